// The launcher end to end against the window shell's in-memory backend, with
// real child processes: the fixture Orvanta under a fake `node`.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/clock.h"
#include "platform/process/line_reader.h"
#include "platform/url/url.h"
#include "src/launcher/error_record.h"
#include "tests/launcher/launcher_harness.h"
#include "tests/support/wait.h"

namespace vq::launcher {
namespace {

using namespace std::chrono_literals;
using testing_support::ends_soon;
using testing_support::FileMode;
using testing_support::kBaseUrl;
using testing_support::LauncherHarness;
using testing_support::process_exists;
using testing_support::read_file;
using testing_support::write_file;

// The exact records of the six cases, as the page receives them.
std::string case1_json() {
  // The adjacent raw strings join into one JSON line. Tests compare it with EXPECT_EQ, so any
  // wording, key order or spacing here must match the launcher's record byte for byte.
  return R"({"title":"Node.js was not found","body":"Quillmoor runs on Node.js 20 or newer. )"
         R"(Install it, then open Quillmoor again.","link":{"label":"Download Node.js",)"
         R"("url":"https://nodejs.org/en/download"}})";
}
std::string case2_json(const std::string& path_text) {
  // path_text is spliced in unescaped, so paths passed here must hold no character that JSON
  // escapes. For example, folder /tmp/x and "missing.js" give "Expected it at /tmp/x/missing.js.
  // Reinstall…".
  return R"({"title":"The Orvanta file is missing from this app","body":"Expected it at )" +
         path_text + R"(. Reinstall Quillmoor."})";
}
std::string exited_json(const std::string& title, const std::string& status,
                        const std::string& log) {
  // Shared body of the two exit records: only the title differs, and the status text sits inside
  // the parentheses, e.g. "exit status: 5" or "signal: 9 (SIGKILL)".
  std::string json = R"({"title":")" + title + R"(","body":"The Orvanta exited ()" + status +
                     R"(). Quit and open the app again to restart it.")";
  // The "log" key is added only for a non-empty log. A run with no standard error must therefore
  // give a record without the key, not one with an empty string. Callers pass the log already
  // JSON-escaped, with a two-character \n between lines.
  if (!log.empty()) json += R"(,"log":")" + log + "\"";
  return json + "}";
}
std::string case3_json(const std::string& status, const std::string& log = "") {
  // Used when the child ends before handing over a link, including a later start after a
  // background hand-over, where the page lands in "main".
  return exited_json("Quillmoor could not start", status, log);
}
std::string case4_json(const std::string& status, const std::string& log = "") {
  // Used when the child that gave the link ends afterwards; the page then lands in "main".
  return exited_json("Quillmoor stopped", status, log);
}
// Carries no log, even when the child wrote more standard error after the notice.
const std::string kCase5Json =
    R"({"title":"Quillmoor is already running","body":"Another Quillmoor (in a terminal or another )"
    R"(app) holds this computer's agents. Stop it (Ctrl+C in its terminal), then open this app again."})";
// Expected after four starts that each hand over in the background; no fifth start happens.
const std::string kCase6Json =
    R"({"title":"Quillmoor could not be opened","body":"The Orvanta kept handing over without a link )"
    R"(to open. Quit and open the app again."})";

// What the error page in `label` shows: the decoded JSON of its "error="
// fragment on the loading page's URL; empty when it shows none.
std::string error_json_in(const shell::FakeSnapshot& snapshot, const std::string& label) {
  // A missing window yields a marker text that can never equal a record, so comparisons fail with
  // a readable message instead of dereferencing null.
  const auto* window = snapshot.live(label);
  if (!window) return "(no window " + label + ")";
  const std::string prefix = kBaseUrl + "#error=";
  // Only the base URL followed by "#error=" counts; a link URL or the plain loading page gives "".
  if (!window->content_url.starts_with(prefix)) return "";
  // The fragment is percent-encoded, so decoding it gives the JSON text the page parses.
  return url::percent_decode(std::string_view(window->content_url).substr(prefix.size()));
}

// True when some window was ever sent to an error page.
bool any_error_page(const std::vector<std::string>& operations) {
  // Scans the whole operation log, so an error page that was later replaced still counts.
  return std::any_of(operations.begin(), operations.end(),
                     [](const std::string& op) { return op.find("#error=") != std::string::npos; });
}

size_t count_of(const std::vector<std::string>& operations, std::string_view prefix) {
  // A prefix match, e.g. "create main " counts every creation of "main" whatever its URL.
  return std::count_if(operations.begin(), operations.end(),
                       [&](const std::string& op) { return op.starts_with(prefix); });
}

// The error page is navigated to and then shown, in that order, last.
void expect_navigated_then_shown(const std::vector<std::string>& operations,
                                 const std::string& label) {
  // A fatal failure here returns from this helper only; the calling test goes on.
  ASSERT_GE(operations.size(), 2u);
  // The navigate must be the second-to-last operation of all windows, and the show the last, so
  // any later operation fails this.
  EXPECT_TRUE(operations[operations.size() - 2].starts_with("navigate " + label + " " + kBaseUrl +
                                                            "#error="))
      << operations[operations.size() - 2];
  EXPECT_EQ(operations.back(), "show " + label);
}

void expect_no_orvanta_left(const LauncherHarness& harness) {
  // Checks every start event, so after hand-overs each of the children must be gone.
  for (const auto& start : harness.events_of("start"))
    EXPECT_FALSE(process_exists(start.pid)) << "Orvanta " << start.pid << " outlived its launch";
}

TEST(LauncherCases, NoNodeShowsCase1InTheLoadingWindow) {
  LauncherHarness harness;
  // No install_node call here; the test expects the not-found record and no "main".
  harness.start();
  harness.wait_for_launcher();
  const auto snapshot = harness.snapshot();
  EXPECT_EQ(error_json_in(snapshot, "loading"), case1_json());
  EXPECT_EQ(snapshot.find("main"), nullptr);
  expect_navigated_then_shown(snapshot.operations, "loading");
}

TEST(LauncherCases, NodeIsLookedForBeforeTheProgramFile) {
  LauncherHarness harness;
  // The program file is also missing, yet case 1 is expected, which fixes the order of the two
  // checks.
  harness.program_path() = harness.folder() / "missing.js";
  harness.start();
  harness.wait_for_launcher();
  EXPECT_EQ(error_json_in(harness.snapshot(), "loading"), case1_json());
}

TEST(LauncherCases, MissingProgramFileShowsCase2WithItsPath) {
  struct Case {
    std::string relative_path;  // inside the test folder
    std::string shown;          // as the body shows it
  };
  // The third name holds byte 0xFF, which is not UTF-8; the body shows it as U+FFFD (EF BF BD).
  const Case cases[] = {
      {"missing.js", "missing.js"},
      {"home", "home"},  // a folder
      {"agents-\xff.js", "agents-\xef\xbf\xbd.js"},
  };
  for (const auto& c : cases) {
    LauncherHarness harness;
    // Steps that would succeed, so only the missing or non-file program path can cause the page.
    harness.install_node("link;wait");
    harness.program_path() = harness.folder() / c.relative_path;
    harness.start();
    harness.wait_for_launcher();
    EXPECT_EQ(error_json_in(harness.snapshot(), "loading"),
              case2_json(harness.folder().str() + "/" + c.shown));
    // No start event: the path is checked before node is ever started.
    EXPECT_TRUE(harness.events_of("start").empty());
  }
}

TEST(LauncherCases, NodeThatCannotBeExecutedShowsCase3WithTheSystemsMessage) {
  LauncherHarness harness;
  // A node that exists but lacks execute permission, so the start itself fails with OS error 13.
  write_file(harness.folder() / "bin/node", "#!/bin/sh\n", FileMode::NotExecutable);
  harness.start();
  harness.wait_for_launcher();
  // The status carries the system's own message, and there is no log because no child ever ran.
  EXPECT_EQ(error_json_in(harness.snapshot(), "loading"),
            case3_json("could not start " + (harness.folder() / "bin/node") +
                       ": Permission denied (os error 13)"));
}

// One run of the fixture that ends in an error page.
struct FailedRun {
  const char* name;
  // The fixture's step script, handed over through install_node.
  std::string steps;
  const char* window;  // where the page must be
  std::string json;
};

// googletest calls this when printing the parameter, so a failure names the run and its steps
// instead of dumping bytes.
void PrintTo(const FailedRun& run, std::ostream* os) {
  *os << run.name << " (" << run.steps << ")";
}

class FailedRuns : public ::testing::TestWithParam<FailedRun> {};

TEST_P(FailedRuns, ShowTheExactRecordInTheRightWindow) {
  const FailedRun& run = GetParam();
  LauncherHarness harness;
  harness.install_node(run.steps);
  harness.start();
  harness.wait_for_launcher();
  const auto snapshot = harness.snapshot();
  EXPECT_EQ(error_json_in(snapshot, run.window), run.json);
  // The navigation must be followed by the show in the window the run names.
  expect_navigated_then_shown(snapshot.operations, run.window);
  if (std::string(run.window) == "main") {
    // "main" was opened at the link, "loading" is gone, and the page did
    // not touch it.
    const auto links = harness.events_of("link");
    ASSERT_EQ(links.size(), 1u);
    // "main" must have been created at exactly the URL the fixture reported as its link.
    EXPECT_NE(std::find(snapshot.operations.begin(), snapshot.operations.end(),
                        "create main " + links[0].url),
              snapshot.operations.end());
    EXPECT_EQ(snapshot.live("loading"), nullptr);
  } else {
    EXPECT_EQ(snapshot.find("main"), nullptr);
  }
  // Exactly one start: none of these runs hands over in the background, so the launcher never
  // starts again.
  EXPECT_EQ(harness.events_of("start").size(), 1u);
  expect_no_orvanta_left(harness);
}

std::string numbered_lines(int first, int last) {
  std::string lines;
  for (int i = first; i <= last; ++i)
    lines += (i > first ? "\\n" : "") + ("stderr line " + std::to_string(i));
  return lines;
}

// What the tail keeps of the fixture's flood: its first bytes and the mark,
// as the JSON of the record writes them.
std::string flood_beginning_json() {
  std::string flood;
  // Repeats "progress N%\r" with N cycling 0 to 99 until the text reaches kMaxLineBytes, then cuts
  // it to exactly that many bytes.
  for (int i = 0; flood.size() < process::LineReader::kMaxLineBytes; ++i)
    flood += "progress " + std::to_string(i % 100) + "%\r";
  flood.resize(process::LineReader::kMaxLineBytes);
  std::string json;
  // Each carriage return becomes the two-character JSON escape; every other byte is copied as is.
  for (const char c : flood) json += c == '\r' ? std::string("\\r") : std::string(1, c);
  return json + std::string(kCutMark);
}

// Each value is one run. Its name becomes the test name through the lambda at the end. Notable
// cases: the already-running words count only on standard error; a background notice without a
// link is no hand-over; an invalid stdout line before the link is skipped.
INSTANTIATE_TEST_SUITE_P(
    Launcher, FailedRuns,
    ::testing::Values(
        FailedRun{"ExitZeroWithoutLink", "exit:0", "loading", case3_json("exit status: 0")},
        FailedRun{"ExitWithStderr", "stderr-lines:2;exit:5", "loading",
                  case3_json("exit status: 5", "stderr line 1\\nstderr line 2")},
        FailedRun{"LinkThenExitOne", "noise;link;eprint:boom;exit:1", "main",
                  case4_json("exit status: 1", "boom")},
        FailedRun{"LinkThenSigkill", "link;signal:SIGKILL", "main",
                  case4_json("signal: 9 (SIGKILL)")},
        FailedRun{"AlreadyRunningBeforeLink", "already-running;eprint:more;exit:1", "loading",
                  kCase5Json},
        FailedRun{"AlreadyRunningAfterLink", "link;already-running;exit:1", "main", kCase5Json},
        FailedRun{"AlreadyRunningOnStdoutOnly", "print:already running;exit:1", "loading",
                  case3_json("exit status: 1")},
        FailedRun{"LastFortyStderrLines", "stderr-lines:45;exit:1", "loading",
                  case3_json("exit status: 1", numbered_lines(6, 45))},
        FailedRun{"InvalidStderrLineIsKeptWithReplacements",
                  "eprint:a;invalid-stderr;eprint:b;exit:1", "loading",
                  case3_json("exit status: 1", "a\\nbad \xEF\xBF\xBD\xEF\xBF\xBD\\nb")},
        FailedRun{"InvalidStdoutLineBeforeTheLinkIsSkipped", "invalid-stdout;link;eprint:x;exit:1",
                  "main", case4_json("exit status: 1", "x")},
        FailedRun{"FloodsWithoutLineFeedsKeepTheirBeginnings",
                  "stdout-flood:33554432;link;stderr-flood:33554432;exit:1", "main",
                  case4_json("exit status: 1", flood_beginning_json())},
        FailedRun{"StdoutClosedChildStillWatched", "close-stdout;sleep:700;eprint:late;exit:2",
                  "loading", case3_json("exit status: 2", "late")},
        FailedRun{"NoticeWithoutLinkIsNoHandOver", "background;exit:0", "loading",
                  case3_json("exit status: 0")}),
    [](const ::testing::TestParamInfo<FailedRun>& info) { return std::string(info.param.name); });

// Stray bytes that are not UTF-8, before and after the link, change
// nothing: the link is found, the Orvanta keeps running and logging (its
// standard error is still read), and the log shows the lines with U+FFFD.
TEST(LauncherOutput, StrayBytesChangeNothing) {
  LauncherHarness harness;
  // The step "gate:" holds the run until this file is written, which the test does later.
  const std::string gate = harness.folder() / "gate";
  harness.install_node(
      "invalid-stdout;invalid-stderr;sleep:300;console-error:still logging;link;"
      "invalid-stdout;invalid-stderr;sleep:300;console-error:logging on;gate:" +
      gate + ";exit:1");
  harness.start();
  ASSERT_TRUE(harness.wait_for_window("main"));
  // "main" opened at the first link, even with invalid bytes around it.
  EXPECT_EQ(harness.snapshot().live("main")->content_url, harness.events_of("link").at(0).url);
  // Gives the steps after the link time to run. The child must still exist and no error page may
  // appear, so reading kept going after the invalid lines.
  process::sleep_for(1s);
  EXPECT_TRUE(process_exists(harness.events_of("start").at(0).pid)) << "the Orvanta ended early";
  EXPECT_FALSE(any_error_page(harness.operations()));
  // Releases the gate, letting the child exit with status 1.
  write_file(gate, "");
  harness.wait_for_launcher();
  // Each invalid-stderr step gives "bad " followed by two replacement characters, as in the
  // parameterized case.
  const std::string bad = "bad \xEF\xBF\xBD\xEF\xBF\xBD";
  // Lines appear in step order, both invalid lines included, with nothing before the link lost.
  EXPECT_EQ(error_json_in(harness.snapshot(), "main"),
            case4_json("exit status: 1", bad + "\\nstill logging\\n" + bad + "\\nlogging on"));
}

// Ends a helper the fixture Orvanta left behind (ours to end) when the test
// is over, however it ends.
struct HelperKilledAtEnd {
  pid_t pid;
  ~HelperKilledAtEnd() {
    // The guard matters: kill with pid 0 or -1 signals a whole group or every process the user may
    // signal, and helper_of gives -1 on failure.
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

// The pid of the helper that the fixture Orvanta leaves behind on its
// standard output and error (its "grandchild" step).
pid_t helper_of(LauncherHarness& harness) {
  // Returns -1 when no grandchild event arrives in time.
  if (!harness.wait_for_events("grandchild", 1)) return -1;
  return harness.events_of("grandchild").at(0).pid;
}

// A helper that the Orvanta leaves on its standard output and error outlives
// it by a minute: the error page comes all the same, with the Orvanta's own
// last lines, while the helper still runs; the helper itself is left alone.
TEST(LauncherOutput, AHelperOnTheStreamsDoesNotHoldUpTheErrorPage) {
  struct Case {
    const char* name;
    std::string steps;
    std::string window;
    std::string json;
  };
  const Case cases[] = {
      {"before the link", "grandchild:60000;eprint:first;eprint:last words;exit:1", "loading",
       case3_json("exit status: 1", "first\\nlast words")},
      {"after the link", "link;grandchild:60000;eprint:last words;exit:1", "main",
       case4_json("exit status: 1", "last words")},
  };
  for (const auto& c : cases) {
    LauncherHarness harness;
    harness.install_node(c.steps);
    harness.start();
    // Built before any assertion, so the helper is killed even when an ASSERT ends the loop body
    // early.
    const HelperKilledAtEnd helper{helper_of(harness)};
    ASSERT_GT(helper.pid, 0) << c.name;
    // The page must appear while the helper still holds the streams, not after the helper ends.
    EXPECT_TRUE(harness.wait_until([&](const shell::FakeSnapshot& s) {
      return s.live(c.window) && s.live(c.window)->content_url.find("#error=") != std::string::npos;
    })) << c.name
        << ": no error page while the helper runs";
    harness.wait_for_launcher();
    EXPECT_EQ(error_json_in(harness.snapshot(), c.window), c.json) << c.name;
    // The launcher must leave the helper running; only its own child is ended.
    EXPECT_TRUE(testing_support::process_runs(helper.pid)) << c.name << ": the helper was ended";
    expect_no_orvanta_left(harness);
  }
}

// Forty lines of a megabyte of control characters: each line is cut by the
// reader, and the record is cut to what a page address can carry, keeping
// the newest lines.
TEST(LauncherOutput, AHugeLogStillReachesThePage) {
  LauncherHarness harness;
  // Forty lines of 1048576 control bytes each, then exit 1.
  harness.install_node("control-lines:40:1048576;exit:1");
  harness.start();
  harness.wait_for_launcher();
  const auto snapshot = harness.snapshot();
  expect_navigated_then_shown(snapshot.operations, "loading");
  const auto* loading = snapshot.live("loading");
  ASSERT_NE(loading, nullptr);
  // The whole URL stays within the base, one byte for '#', and kMaxErrorFragmentBytes.
  EXPECT_LE(loading->content_url.size(), kBaseUrl.size() + 1 + kMaxErrorFragmentBytes);
  const std::string json = error_json_in(snapshot, "loading");
  const std::string start = case3_json("exit status: 1", std::string(kCutMark));
  // Dropping the last two characters (the closing quote and brace) from case3_json with log
  // kCutMark leaves the log opening with the mark, so the oldest lines were dropped and marked.
  EXPECT_TRUE(json.starts_with(start.substr(0, start.size() - 2))) << json.substr(0, 300);
  EXPECT_NE(json.find("\\n40:\\u0001"), std::string::npos);
  // The last line ends with the mark the reader put at its cut.
  EXPECT_TRUE(json.ends_with("\\u0001" + std::string(kCutMark) + "\"}"))
      << json.substr(json.size() - 100);
  expect_no_orvanta_left(harness);
}

TEST(LauncherHandOver, OpensMainAtTheLinkThenDestroysLoading) {
  LauncherHarness harness;
  harness.install_node("noise;link;wait");
  harness.start();
  ASSERT_TRUE(harness.wait_for_window("main"));
  // "loading" goes only after "main" exists; the order check below confirms it.
  ASSERT_TRUE(harness.wait_until(
      [](const shell::FakeSnapshot& s) { return s.live("loading") == nullptr; }));
  const auto snapshot = harness.snapshot();
  const auto links = harness.events_of("link");
  ASSERT_EQ(links.size(), 1u);
  const auto* main = snapshot.live("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->content_url, links[0].url);
  EXPECT_TRUE(main->content_url.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(main->title, "Velmora Quillmoor");
  // The main window's fixed geometry and options as the launcher builds them.
  EXPECT_EQ(main->inner_size, (shell::LogicalSize{1280, 860}));
  EXPECT_EQ(main->min_inner_size, (shell::LogicalSize{720, 540}));
  EXPECT_EQ(main->resizable, shell::Resizable::Yes);
  EXPECT_EQ(main->placement, shell::Placement::Default);
  const auto& ops = snapshot.operations;
  const auto created = std::find(ops.begin(), ops.end(), "create main " + main->content_url);
  const auto destroyed = std::find(ops.begin(), ops.end(), "destroy loading");
  ASSERT_NE(created, ops.end());
  ASSERT_NE(destroyed, ops.end());
  // Iterator order in the operation log shows that "main" was created before "loading" was
  // destroyed.
  EXPECT_LT(created, destroyed);

  // The Orvanta got the program file and "--no-open", HOME as its working
  // directory and the search path as its PATH.
  const auto start = harness.events_of("start").at(0).line;
  EXPECT_NE(start.find("\"argv\":[\"" + harness.program_path() + "\",\"--no-open\"]"),
            std::string::npos)
      << start;
  EXPECT_NE(start.find("\"cwd\":\"" + harness.home() + "\""), std::string::npos) << start;
  const std::string home = harness.home();
  // The exact search path in order: the test's bin first, the home-based folders, then the fixed
  // folder last.
  const std::string search_path = (harness.folder() / "bin") + ":" + home + "/.local/bin:" + home +
                                  "/.volta/bin:" + home + "/.bun/bin:" + home +
                                  "/.npm-global/bin:" + home +
                                  "/.velmora/local:" + (harness.folder() / "fixed");
  EXPECT_NE(start.find("\"path\":\"" + search_path + "\""), std::string::npos) << start;

  // A quit after a good hand-over must show no page and leave no child.
  harness.quit();
  EXPECT_FALSE(any_error_page(harness.operations()));
  expect_no_orvanta_left(harness);
}

TEST(LauncherHandOver, FourBackgroundHandOversGiveCase6WithoutAFifthStart) {
  LauncherHarness harness;
  // Every start runs the same steps: link, background notice, exit 0.
  harness.install_node("link;background;exit:0");
  harness.start();
  harness.wait_for_launcher();
  const auto snapshot = harness.snapshot();
  EXPECT_EQ(harness.events_of("start").size(), 4u);
  EXPECT_EQ(error_json_in(snapshot, "main"), kCase6Json);
  // "main" was opened once and navigated to each later link.
  const auto links = harness.events_of("link");
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(count_of(snapshot.operations, "create main "), 1u);
  // Three navigations: the first link creates "main" and the later three navigate it.
  EXPECT_EQ(count_of(snapshot.operations, "navigate main http://127.0.0.1:"), 3u);
  expect_navigated_then_shown(snapshot.operations, "main");
  expect_no_orvanta_left(harness);
}

TEST(LauncherHandOver, LaterLinksNavigateMainAndACleanExitEndsSilently) {
  LauncherHarness harness;
  // Separate step scripts for each start, keyed by start number.
  harness.install_node({{"ORVANTA_STEPS_1", "link;background;exit:0"},
                        {"ORVANTA_STEPS_2", "link;background;exit:0"},
                        {"ORVANTA_STEPS_3", "link;background;exit:0"},
                        {"ORVANTA_STEPS_4", "link;exit:0"}});
  harness.start();
  harness.wait_for_launcher();
  const auto snapshot = harness.snapshot();
  EXPECT_EQ(harness.events_of("start").size(), 4u);
  // The fourth start exits cleanly without a background notice, so the launcher ends with no page.
  EXPECT_FALSE(any_error_page(snapshot.operations));
  ASSERT_NE(snapshot.live("main"), nullptr);
  EXPECT_EQ(snapshot.live("main")->content_url, harness.events_of("link").back().url);
  EXPECT_EQ(count_of(snapshot.operations, "create main "), 1u);
  // No error page, so every navigation of "main" here is to a later link.
  EXPECT_EQ(count_of(snapshot.operations, "navigate main "), 3u);
}

TEST(LauncherHandOver, AFailureAfterAHandOverShowsCase3InMain) {
  LauncherHarness harness;
  harness.install_node(
      {{"ORVANTA_STEPS_1", "link;background;exit:0"}, {"ORVANTA_STEPS_2", "eprint:gone;exit:3"}});
  harness.start();
  harness.wait_for_launcher();
  EXPECT_EQ(error_json_in(harness.snapshot(), "main"), case3_json("exit status: 3", "gone"));
}

TEST(LauncherHandOver, MainIsOpenedAgainWhenItIsGoneAtALaterLink) {
  LauncherHarness harness;
  const std::string gate = harness.folder() / "gate";
  // The first child waits at the gate after its link until "main" has been closed.
  harness.install_node({{"ORVANTA_STEPS_1", "link;gate:" + gate + ";background;exit:0"},
                        {"ORVANTA_STEPS_2", "link;wait"}});
  harness.start();
  ASSERT_TRUE(harness.wait_for_window("main"));
  ASSERT_TRUE(harness.wait_until(
      [](const shell::FakeSnapshot& s) { return s.live("loading") == nullptr; }));
  // Another window keeps the application running while the user closes
  // "main".
  const auto app = harness.handle();
  // The window is built through a task posted on the app handle. The post's result is checked;
  // build_window's result is discarded.
  ASSERT_TRUE(app.post([app] {
                   shell::WindowSpec other;
                   other.label = "other";
                   (void)app.build_window(std::move(other));
                 })
                  .ok());
  // On screen, or closing "main" would leave the user no window and end it.
  ASSERT_TRUE(harness.wait_until([](const shell::FakeSnapshot& s) {
    const shell::FakeWindowState* other = s.live("other");
    return other && other->on_screen;
  }));
  // Closes "main" as a user would, while "other" keeps the application running.
  ASSERT_TRUE(harness.fake().close_window("main"));
  ASSERT_TRUE(
      harness.wait_until([](const shell::FakeSnapshot& s) { return s.live("main") == nullptr; }));
  // Lets the first child announce the background and exit, so the second start gives a new link.
  write_file(gate, "");

  ASSERT_TRUE(harness.wait_for_events("link", 2));
  // "main" must come back at the second link rather than a navigation of a window that is gone.
  ASSERT_TRUE(harness.wait_until([&](const shell::FakeSnapshot& s) {
    return s.live("main") && s.live("main")->content_url == harness.events_of("link").back().url;
  }));
  // Two creations: the launcher opened "main" again instead of navigating it.
  EXPECT_EQ(count_of(harness.operations(), "create main "), 2u);
  harness.quit();
  expect_no_orvanta_left(harness);
}

TEST(LauncherQuit, QuittingMidRunShowsNothingAndLeavesNoProcess) {
  LauncherHarness harness;
  // The child keeps writing standard error, so the quit must stop a busy reader too.
  harness.install_node("link;stderr-forever");
  harness.start();
  ASSERT_TRUE(harness.wait_for_window("main"));
  process::sleep_for(300ms);
  harness.quit();
  EXPECT_FALSE(any_error_page(harness.operations()));
  // A single start: the quit does not count as a run ending that needs a new start.
  ASSERT_EQ(harness.events_of("start").size(), 1u);
  expect_no_orvanta_left(harness);
}

TEST(LauncherQuit, QuittingDuringTheProbeStartsNoOrvanta) {
  LauncherHarness harness;
  harness.install_node("link;wait");
  const std::string shell = harness.folder() / "slow-login-shell";
  // The script sleeps one second before printing its marker text, so the quit at 200 ms falls
  // inside the probe.
  write_file(shell, "#!/bin/sh\nsleep 1\nprintf '__VLPATH____VLPATH__'\n", FileMode::Executable);
  // The launcher takes the login shell for the probe from SHELL.
  harness.environment()["SHELL"] = shell;
  harness.start();
  process::sleep_for(200ms);
  harness.quit();  // returns once the launcher thread has ended too
  EXPECT_TRUE(harness.events_of("start").empty());
  EXPECT_FALSE(any_error_page(harness.operations()));
}

// A login shell that starts a child and hangs: a quit ends both, though
// neither is the Orvanta.
TEST(LauncherQuit, QuittingDuringTheProbeEndsWhatTheLoginShellStarted) {
  LauncherHarness harness;
  harness.install_node("link;wait");
  const std::string shell = harness.folder() / "hanging-login-shell";
  // The script backgrounds a sleep and writes its pid, writes its own pid, then execs sleep, so
  // the shell's pid stays alive as that sleep.
  write_file(shell,
             "#!/bin/sh\n/bin/sleep 60 &\necho $! > '" + (harness.folder() / "started") + "'\n" +
                 "echo $$ > '" + (harness.folder() / "shell") + "'\nexec /bin/sleep 60\n",
             FileMode::Executable);
  harness.environment()["SHELL"] = shell;
  harness.start();
  // The shell writes its own pid after its child's.
  const std::string login_shell =
      vq::testing::read_until([&] { return read_file(harness.folder() / "shell"); },
                              [](const std::string& pid) { return !pid.empty(); }, 20s);
  const std::string started = read_file(harness.folder() / "started");
  ASSERT_FALSE(started.empty());
  ASSERT_FALSE(login_shell.empty());
  harness.quit();
  // std::stoi reads the pid and ignores the trailing newline that echo wrote.
  EXPECT_TRUE(ends_soon(std::stoi(started))) << "the login shell's child outlived the application";
  EXPECT_TRUE(ends_soon(std::stoi(login_shell))) << "the login shell outlived the application";
  EXPECT_TRUE(harness.events_of("start").empty());
}

// A quit while a helper of the Orvanta holds its streams ends the launcher
// with the application, the link search included.
TEST(LauncherQuit, AHelperOnTheStreamsDoesNotHoldUpTheQuit) {
  const std::pair<const char*, std::string> cases[] = {
      {"before the link", "grandchild:60000;wait"},
      {"after the link", "link;grandchild:60000;wait"},
  };
  for (const auto& [name, steps] : cases) {
    LauncherHarness harness;
    harness.install_node(steps);
    harness.start();
    // Guard set before any assertion, so the helper dies however the round ends.
    const HelperKilledAtEnd helper{helper_of(harness)};
    ASSERT_GT(helper.pid, 0) << name;
    std::atomic<bool> quit{false};
    // The quit runs on a second thread so this thread can notice a hang and free it.
    std::thread quitting([&] {
      harness.quit();  // returns once the launcher thread has ended too
      quit = true;
    });
    const bool ended = vq::testing::wait_until([&] { return quit.load(); }, 20s);
    // Sampled before any kill, so it shows whether the quit left the helper running.
    const bool helper_ran = testing_support::process_runs(helper.pid);
    if (!ended) ::kill(helper.pid, SIGKILL);  // lets the launcher go
    // Joined after the possible kill, which lets a stuck quit return.
    quitting.join();
    EXPECT_TRUE(ended) << name << ": the quit waited for the helper";
    EXPECT_TRUE(helper_ran) << name;
    EXPECT_FALSE(any_error_page(harness.operations())) << name;
    expect_no_orvanta_left(harness);
  }
}

TEST(LauncherQuit, AnOrvantaThatIgnoresSigtermIsKilledAfterFiveSeconds) {
  LauncherHarness harness;
  // The child ignores SIGTERM from its first step, before giving the link.
  harness.install_node("ignore-term;link;wait");
  harness.start();
  ASSERT_TRUE(harness.wait_for_window("main"));
  const auto begin = process::MonotonicClock::now();
  harness.quit();
  // The quit can only return after the grace period, once the kill has followed the ignored
  // SIGTERM.
  EXPECT_GE(process::MonotonicClock::now() - begin, kStopGracePeriod);
  EXPECT_FALSE(any_error_page(harness.operations()));
  expect_no_orvanta_left(harness);
}

}  // namespace
}  // namespace vq::launcher
