/*
 * Tests how the launcher builds its search path and finds node. It probes a login shell for its
 * PATH, merges that with the environment's PATH, the home tool folders, the newest nvm version
 * folder and the fixed folders, ranks version names, and walks the result for a file named node.
 * Each probe test runs a generated /bin/sh script as the login shell. The script records its pid,
 * session and background jobs in a temporary folder, so the test can check afterwards that the
 * probe reaped, killed or cut off what it started. Each probe gets a ProbeSlot; closing the slot
 * ends a running probe and refuses later ones.
 */
#include "src/launcher/search_path.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "platform/process/clock.h"
#include "src/launcher/find_node.h"
#include "tests/launcher/test_support.h"
#include "tests/support/wait.h"

namespace vq::launcher {
namespace {

using namespace std::chrono_literals;
using testing_support::ends_soon;
using testing_support::FileMode;
using testing_support::process_exists;
using testing_support::read_file;
using testing_support::system_of;
using testing_support::TempFolder;
using testing_support::write_file;

// For the file checks alone: this machine's files, no environment.
const TestSystem kSystem;

// Copies kFixedFolders into the list that system_of hands to the system under test. The
// expectations below assume these are /opt/homebrew/bin, /usr/local/bin, /usr/bin and /bin, in
// that order.
std::vector<std::string> fixed_folders() {
  return {std::begin(kFixedFolders), std::end(kFixedFolders)};
}

// The probe through a slot of its own that nothing closes.
std::optional<std::string> probe(const System& system) {
  // A new slot for each call and never closed, so only the deadline or the shell's own output can
  // end the probe.
  ProbeSlot slot;
  return probe_login_path(system, slot);
}

// A login shell that checks how it is called, notes its pid and session,
// runs `before`, sets PATH to login_path, runs the probe command it was
// given, then runs `after`.
std::string fake_login_shell(const TempFolder& folder, const std::string& before,
                             const std::string& login_path, const std::string& after) {
  // The script exits 90 unless called with -ilc, and 91 unless its command is exactly the printf
  // that wraps PATH in __VLPATH__ markers, so a probe that calls the shell any other way gets no
  // PATH. It writes $$ to pid and field 6 of /proc/$$/stat, the session id, to session. `before`
  // runs before PATH is set, so its output comes ahead of the markers.
  const std::string path = folder / "login-shell";
  write_file(path,
             "#!/bin/sh\n"
             "[ \"$1\" = -ilc ] || exit 90\n"
             "[ \"$2\" = \"printf '__VLPATH__%s__VLPATH__' \\\"\\$PATH\\\"\" ] || exit 91\n"
             "echo $$ > '" +
                 (folder / "pid") +
                 "'\n"
                 "/usr/bin/cut -d' ' -f6 /proc/$$/stat > '" +
                 (folder / "session") + "'\n" + before + "\n" + "PATH='" + login_path +
                 "'\n"
                 "eval \"$2\"\n" +
                 after + "\n",
             FileMode::Executable);
  return path;
}

TEST(ProbeLoginPath, TakesTheTextBetweenTheFirstTwoMarkers) {
  struct Case {
    const char* name;
    std::string before, login_path, after;
    std::optional<std::string> expected;
  };
  // In the first case `before` prints a partial marker, __VL, that does not count, and `after`
  // prints a third marker. The output is Welcome back, then __VL__VLPATH__/l/a:/l/b__VLPATH__,
  // then bye __VLPATH__, and the result is /l/a:/l/b. A nonzero exit after the markers does not
  // discard the PATH.
  const Case cases[] = {
      {"greeting before, text after", "echo 'Welcome back'; printf '__VL'", "/l/a:/l/b",
       "echo; echo 'bye __VLPATH__'", "/l/a:/l/b"},
      {"shell fails after printing", "", "/l/a", "exit 3", "/l/a"},
      {"empty login PATH", "", "", "", ""},
      {"non-ASCII UTF-8 is fine", "echo 'caf\xc3\xa9'", "/l/\xc3\xa9", "", "/l/\xc3\xa9"},
      {"one marker only", "printf '__VLPATH__/only/one'; exit 0", "", "", std::nullopt},
      {"output not UTF-8 before the markers", "printf 'caf\\351\\n'", "/l/a", "", std::nullopt},
      {"output not UTF-8 between the markers", "", "/l/\xff", "", std::nullopt},
      // The PATH is taken once both markers are in: what comes later is
      // not waited for, nor judged.
      {"output not UTF-8 after the markers", "", "/l/a", "printf '\\377'", "/l/a"},
  };
  // Each case gets a fresh folder, so the pid file read below always belongs to this case's shell.
  for (const auto& c : cases) {
    TempFolder folder;
    const auto shell = fake_login_shell(folder, c.before, c.login_path, c.after);
    EXPECT_EQ(probe(system_of({{"SHELL", shell}})), c.expected) << c.name;
    // Reaped: no zombie is left behind.
    const pid_t pid = std::stoi(read_file(folder / "pid"));
    EXPECT_FALSE(process_exists(pid)) << c.name;
  }
}

TEST(ProbeLoginPath, RunsTheShellInASessionOfItsOwn) {
  TempFolder folder;
  const auto shell = fake_login_shell(folder, "", "/l/a", "");
  ASSERT_EQ(probe(system_of({{"SHELL", shell}})), "/l/a");
  // The session id equals the shell's pid only when the shell leads a session it created itself.
  EXPECT_EQ(std::stoi(read_file(folder / "session")), std::stoi(read_file(folder / "pid")));
}

TEST(ProbeLoginPath, GivesNoneWhenTheShellCannotStart) {
  TempFolder folder;
  const auto not_executable = folder / "not-executable";
  // Written without the executable mode, so starting it fails even though its script would print
  // valid markers.
  write_file(not_executable, "#!/bin/sh\nprintf '__VLPATH__/x__VLPATH__'\n");
  // An empty SHELL is taken as the program's name, without fall-back.
  for (const std::string& shell :
       {std::string(""), std::string("  "), not_executable, folder / "missing"})
    EXPECT_EQ(probe(system_of({{"SHELL", shell}})), std::nullopt) << shell;
}

TEST(ProbeLoginPath, IgnoresAShellThatIsNotUtf8) {
  TempFolder folder;
  const auto shell = fake_login_shell(folder, "", "/from/the/named/shell", "");
  const auto strange_name = folder / "shell-\xff";
  std::filesystem::rename(shell, strange_name);
  // Not valid UTF-8: /bin/zsh runs instead (or nothing, where it is missing).
  EXPECT_NE(probe(system_of({{"SHELL", strange_name}})), "/from/the/named/shell");
  // The renamed shell would have written pid had it run; the missing file shows the probe never
  // ran the file named by a non-UTF-8 SHELL.
  EXPECT_FALSE(std::filesystem::exists(folder / "pid"));
}

TEST(ProbeLoginPath, KillsAHangingShellAtTheDeadline) {
  TempFolder folder;
  // exec replaces the shell with sleep under the same pid, so the pid file names the process that
  // must be killed at the deadline.
  const auto shell = fake_login_shell(folder, "exec /bin/sleep 60", "/l/a", "");
  const auto begin = process::MonotonicClock::now();
  EXPECT_EQ(probe(system_of({{"SHELL", shell}})), std::nullopt);
  // At least kLoginShellDeadline elapsed, so the probe waited out its full deadline before giving
  // none.
  EXPECT_GE(process::MonotonicClock::now() - begin, kLoginShellDeadline);
  EXPECT_FALSE(process_exists(std::stoi(read_file(folder / "pid"))));
}

// The PATH is read while the shell runs and taken as soon as both markers
// are in: neither the shell's exit nor the end of its output is waited for,
// and nothing read is lost because the output did not end.
TEST(ProbeLoginPath, TakesThePathWithoutWaitingForTheEndOfItsOutput) {
  // 300000 bytes of x before the markers exceed a pipe's buffer. A probe that read only after the
  // shell exited would leave the shell blocked on its write.
  const std::string more_than_a_pipe_holds = "head -c 300000 /dev/zero | tr '\\0' x";
  // Exactly kMaxLoginShellOutput bytes before the markers push the markers past what is kept, so
  // the probe gives none.
  const std::string more_than_is_kept =
      "head -c " + std::to_string(kMaxLoginShellOutput) + " /dev/zero | tr '\\0' x";
  struct Case {
    const char* name;
    std::string before, after;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a background job holds the output", "/bin/sleep 60 &", "exit 0", "/l/a"},
      {"prints the PATH, then hangs", "", "exec /bin/sleep 60", "/l/a"},
      {"prints more than a pipe holds first", more_than_a_pipe_holds, "", "/l/a"},
      {"prints more than is kept first", more_than_is_kept, "", std::nullopt},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // The shell notes the pid of its last background job, if any.
    const auto shell = fake_login_shell(
        folder, c.before + "\necho \"$!\" > '" + (folder / "background") + "'", "/l/a", c.after);
    EXPECT_EQ(probe(system_of({{"SHELL", shell}})), c.expected) << c.name;
    EXPECT_FALSE(process_exists(std::stoi(read_file(folder / "pid")))) << c.name;
    // $! is empty when no job was started, so the file holds only a newline (size 1); anything
    // longer is a pid.
    if (const std::string job = read_file(folder / "background"); job.size() > 1) {
      // ends_soon rather than process_exists: the job is an orphan whose zombie is reaped by
      // whoever adopted it, not by this test.
      EXPECT_TRUE(ends_soon(std::stoi(job))) << c.name << ": the background job outlived the probe";
    }
  }
}

// What the login shell's start-up files start stays in its process group,
// and the group goes with the probe: at the deadline and after a clean exit
// alike. Only what leaves for a session of its own is out of reach.
TEST(ProbeLoginPath, EndsTheShellsWholeGroup) {
  struct Case {
    const char* name;
    std::string hang, after;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"hangs until the deadline", "/bin/sleep 60", "", std::nullopt},
      {"prints, then hangs", "", "exec /bin/sleep 60", "/l/a"},
      {"exits at once", "", "exit 0", "/l/a"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // Each shell first starts a background sleep, which stays in the shell's process group, and
    // records its pid in started. `hang` then runs before PATH is set.
    const auto shell = fake_login_shell(
        folder, "/bin/sleep 60 >/dev/null & echo $! > '" + (folder / "started") + "'; " + c.hang,
        "/l/a", c.after);
    EXPECT_EQ(probe(system_of({{"SHELL", shell}})), c.expected) << c.name;
    // The background sleep must end in all three cases, including the clean exit. The probe is
    // expected to end the whole group, not only the shell.
    EXPECT_TRUE(ends_soon(std::stoi(read_file(folder / "started")))) << c.name;
    EXPECT_FALSE(process_exists(std::stoi(read_file(folder / "pid")))) << c.name;
  }
}

TEST(ProbeSlot, AClosedSlotEndsTheRunningProbeAndStartsNoOther) {
  TempFolder folder;
  // It hangs before it prints anything.
  const auto shell = fake_login_shell(
      folder, "/bin/sleep 60 >/dev/null & echo $! > '" + (folder / "started") + "'; /bin/sleep 60",
      "/l/a", "");
  ProbeSlot slot;
  // Starts as a non-empty value, so a nullopt afterwards can only come from the probe.
  std::optional<std::string> result = "not yet";
  const auto begin = process::MonotonicClock::now();
  // The probe runs on its own thread so the test can close the slot while the probe blocks.
  std::thread prober([&] { result = probe_login_path(system_of({{"SHELL", shell}}), slot); });
  // Waits until the shell has started its job, so close() meets a running probe rather than one
  // not yet begun.
  vq::testing::wait_until([&] { return !read_file(folder / "started").empty(); }, 10s, 5ms);
  slot.close();
  prober.join();
  EXPECT_EQ(result, std::nullopt);
  // Taking less than the deadline shows close() cut the wait short.
  EXPECT_LT(process::MonotonicClock::now() - begin, kLoginShellDeadline)
      << "the probe waited for its deadline";
  EXPECT_TRUE(ends_soon(std::stoi(read_file(folder / "started"))));
  EXPECT_FALSE(process_exists(std::stoi(read_file(folder / "pid"))));

  // Closed for good: the next probe starts nothing.
  TempFolder other;
  const auto other_shell = fake_login_shell(other, "", "/l/a", "");
  // The same slot, now closed: no pid file in the other folder means this shell was never started.
  EXPECT_EQ(probe_login_path(system_of({{"SHELL", other_shell}}), slot), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(other / "pid"));
}

TEST(SearchPath, AddCandidateKeepsTheFirstOccurrence) {
  std::vector<std::string> list;
  // Empty folders are dropped and only exact repeats count. /a/ and /A stay apart from /a, giving
  // /a, /b, /a/, /A.
  for (const char* folder : {"/a", "", "/b", "/a", "/a/", "/A", "/b"}) add_candidate(list, folder);
  EXPECT_EQ(list, (std::vector<std::string>{"/a", "/b", "/a/", "/A"}));
}

TEST(SearchPath, JoinsTheSourcesInOrderWithoutDuplicates) {
  TempFolder folder;
  const std::string home = folder / "home";
  // By number, v20.11.1 ranks highest of the three, so only its bin appears in the expectations.
  for (const char* version : {"v18.19.0", "20.9.0", "v20.11.1"})
    std::filesystem::create_directories(home + "/.nvm/versions/node/" + version + "/bin");
  // The login PATH holds an empty piece and a second /l1, and both are dropped. Its /usr/bin keeps
  // the place where it first appears.
  const auto shell = fake_login_shell(folder, "", "/l1::/l2:/l1:/usr/bin", "");
  const std::string fixed_tail = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
  // The home tool folders, in the order build_search_path adds them, with a leading colon for
  // joining.
  const std::string tools = ":" + home + "/.local/bin:" + home + "/.volta/bin:" + home +
                            "/.bun/bin:" + home + "/.npm-global/bin:" + home + "/.velmora/local";

  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string expected;
  };
  // The order is the login PATH, then the environment's PATH, the tool folders, the nvm bin and
  // the fixed folders, each folder at its first place. In every source, /usr/bin and
  // /usr/local/bin are already present, so the fixed tail adds only /opt/homebrew/bin and /bin. A
  // trailing slash on HOME doubles the slash in the tool folders but not in the nvm path. A PATH
  // that is not UTF-8 is dropped whole, /q included, while a non-UTF-8 HOME is kept with U+FFFD in
  // place of the bad byte.
  const Case cases[] = {
      {"every source",
       {{"SHELL", shell}, {"PATH", "/p1:/l2::/p2:/usr/local/bin:"}, {"HOME", home}},
       "/l1:/l2:/usr/bin:/p1:/p2:/usr/local/bin" + tools + ":" + home +
           "/.nvm/versions/node/v20.11.1/bin:/opt/homebrew/bin:/bin"},
      {"home with a trailing slash",
       {{"SHELL", ""}, {"HOME", home + "/"}},
       home + "//.local/bin:" + home + "//.volta/bin:" + home + "//.bun/bin:" + home +
           "//.npm-global/bin:" + home + "//.velmora/local:" + home +
           "/.nvm/versions/node/v20.11.1/bin:" + fixed_tail},
      {"HOME unset",
       {{"SHELL", shell}, {"PATH", "/p1"}},
       "/l1:/l2:/usr/bin:/p1:/opt/homebrew/bin:/usr/local/bin:/bin"},
      {"nothing found", {{"SHELL", ""}}, fixed_tail},
      {"PATH not UTF-8 adds nothing", {{"SHELL", ""}, {"PATH", "/p\xff:/q"}}, fixed_tail},
      {"HOME not UTF-8 is shown with U+FFFD",
       {{"SHELL", ""}, {"HOME", "/h\xff"}},
       "/h\xef\xbf\xbd/.local/bin:/h\xef\xbf\xbd/.volta/bin:/h\xef\xbf\xbd/.bun/bin:"
       "/h\xef\xbf\xbd/.npm-global/bin:/h\xef\xbf\xbd/.velmora/local:" +
           fixed_tail},
  };
  // One open slot serves every case; with SHELL empty, the probe adds nothing.
  ProbeSlot slot;
  for (const auto& c : cases)
    EXPECT_EQ(build_search_path(system_of(c.environment, fixed_folders()), slot), c.expected)
        << c.name;
}

TEST(SearchPath, EmptyHomeGivesRootFoldersAndARelativeVersionsFolder) {
  TempFolder folder;
  std::filesystem::create_directories(folder / ".nvm/versions/node/v22.0.0");
  const auto previous = std::filesystem::current_path();
  // Entering the temporary folder lets the relative versions path from an empty HOME find the
  // version folder. The previous directory is restored before checking, so a failure cannot leave
  // the process elsewhere.
  std::filesystem::current_path(folder.path());
  ProbeSlot slot;
  const auto search_path =
      build_search_path(system_of({{"SHELL", ""}, {"HOME", ""}}, fixed_folders()), slot);
  std::filesystem::current_path(previous);
  // With HOME empty the tool folders start at the root, as in /.local/bin, while the nvm bin has
  // no leading slash.
  EXPECT_EQ(search_path,
            "/.local/bin:/.volta/bin:/.bun/bin:/.npm-global/bin:/.velmora/local:"
            ".nvm/versions/node/v22.0.0/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
}

TEST(VersionKey, ReadsEachPieceThatIsANumber) {
  // The largest uint64_t. The case that uses it shows a piece one above it is dropped, not
  // clamped.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    VersionKey expected;
  };
  // Leading lowercase v's are stripped from the name, then the pieces between dots that are all
  // digits are kept as numbers, with a leading + allowed. For 21.0.0-rc.1 the pieces are 21, 0,
  // 0-rc and 1, and 0-rc is dropped, giving 21, 0, 1. An uppercase V, a minus sign, a space, empty
  // pieces and a piece holding a byte that is not UTF-8 each drop that piece.
  const Case cases[] = {
      {"v20.11.1", {20, 11, 1}},
      {"20.11.1", {20, 11, 1}},
      {"vv20.1", {20, 1}},
      {"V20.1", {1}},
      {"21.0.0-rc.1", {21, 0, 1}},
      {"+5.-1.+.-.x.1 .07", {5, 7}},
      {"18446744073709551615.18446744073709551616", {kMax}},
      {"1..2.", {1, 2}},
      {"system", {}},
      {"v", {}},
      {"", {}},
      {"\xff"
       "1.2",
       {2}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_key(c.name), c.expected) << c.name;
}

TEST(NewestNvmBin, ChoosesTheGreatestKey) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string winner;  // empty: none
  };
  // Keys compare piece by piece as numbers, so 20.11.1 beats 20.9.0. 21.0.0-rc.1 keys as 21, 0, 1,
  // which is above 21, 0, 0. A key that is a prefix of another ranks lower, so 20.1.0 beats 20.1.
  const Case cases[] = {
      {"numbers, not text", {"18.19.0", "20.9.0", "20.11.1"}, "20.11.1"},
      {"with and without v", {"v18.19.0", "20.9.0", "v20.11.1"}, "v20.11.1"},
      {"a dropped piece ranks above a zero", {"21.0.0", "21.0.0-rc.1"}, "21.0.0-rc.1"},
      {"the longer key is greater", {"20.1", "20.1.0"}, "20.1.0"},
      {"an entry with an empty key is still chosen", {"system"}, "system"},
      {"no entry", {}, ""},
  };
  for (const auto& c : cases) {
    TempFolder home;
    const std::string versions = home / ".nvm/versions/node";
    std::filesystem::create_directories(versions);
    for (const auto& entry : c.entries) std::filesystem::create_directory(versions + "/" + entry);
    const auto expected = c.winner.empty()
                              ? std::nullopt
                              : std::optional<std::string>(versions + "/" + c.winner + "/bin");
    // The result is the winning entry's bin under the versions folder. The bin folder is never
    // created here, so its existence is not required.
    EXPECT_EQ(newest_nvm_bin(kSystem, home.str()), expected) << c.name;
  }
}

TEST(NewestNvmBin, EqualKeysKeepTheEntryListedFirstAndAnyEntryCounts) {
  TempFolder home;
  const std::string versions = home / ".nvm/versions/node";
  std::filesystem::create_directories(versions + "/vv20.1");
  std::filesystem::create_directories(versions + "/20.1");
  // vv20.1 and 20.1 both key as 20, 1, so the winner is whichever fs::list_folder gives first.
  const auto listed = fs::list_folder(versions);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(newest_nvm_bin(kSystem, home.str()), versions + "/" + listed->front() + "/bin");

  TempFolder other;
  write_file(other / ".nvm/versions/node/stray-file", "x");
  // A plain file in the versions folder still counts as an entry and gets /bin appended.
  EXPECT_EQ(newest_nvm_bin(kSystem, other.str()), other / ".nvm/versions/node/stray-file/bin");

  TempFolder missing;
  EXPECT_EQ(newest_nvm_bin(kSystem, missing.str()), std::nullopt);
  write_file(missing / ".nvm/versions/node", "a file, not a folder");
  // A versions path that is a file gives none, as a missing one does.
  EXPECT_EQ(newest_nvm_bin(kSystem, missing.str()), std::nullopt);
}

TEST(FindNode, TakesTheFirstRegularFileNamedNode) {
  TempFolder root;
  const auto folder = [&](const char* name) { return root / name; };
  std::filesystem::create_directories(folder("folder-named-node/node"));
  std::filesystem::create_directories(folder("empty"));
  write_file(folder("plain/node"), "not executable");
  write_file(folder("real/node-binary"), "#!/bin/sh\n", FileMode::Executable);
  std::filesystem::create_directories(folder("linked"));
  std::filesystem::create_symlink(folder("real/node-binary"), folder("linked/node"));
  std::filesystem::create_directories(folder("dangling"));
  std::filesystem::create_symlink(folder("gone"), folder("dangling/node"));
  write_file(folder("later/node"), "", FileMode::Executable);

  struct Case {
    std::string search_path;
    std::optional<std::string> expected;
  };
  // Folders are tried in order, and the first entry named node that is a regular file after
  // following links wins. The executable bit is not required. A folder named node and a dangling
  // link are passed over. A trailing slash on a folder is not doubled in the result.
  const Case cases[] = {
      {folder("folder-named-node") + ":" + folder("plain"), folder("plain/node")},
      {folder("empty") + ":" + folder("linked") + ":" + folder("later"), folder("linked/node")},
      {folder("dangling") + ":" + folder("later") + ":" + folder("plain"), folder("later/node")},
      {folder("plain") + "/", folder("plain/node")},
      {folder("empty") + "::" + folder("dangling"), std::nullopt},
      {folder("empty"), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_node(kSystem, c.search_path), c.expected) << c.search_path;
}

TEST(FindNode, EmptyPieceMeansTheWorkingDirectory) {
  TempFolder root;
  // An empty, non-executable file is still found.
  write_file(root / "node", "");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root.path());
  // The empty piece between the two colons stands for the working directory, and the result is the
  // bare name node, not an absolute path.
  const auto found = find_node(kSystem, "/nonexistent::/also-not");
  std::filesystem::current_path(previous);
  EXPECT_EQ(found, "node");
}

}  // namespace
}  // namespace vq::launcher
