/*
 * Tests spawn and the Child it returns by running small /bin/sh scripts that report what the child
 * sees (arguments, working directory, environment, open descriptors, session) on a piped standard
 * output. That output is read to its end under a deadline, and only then does the test wait for
 * the child. Most tests are parameterized through SpawnEither, so each runs once with
 * ParentDeath::Nothing and once with ParentDeath::Terminate, and both start paths must give
 * identical results. Further tests cover waiting, exit codes, signals, moves and reaping, the
 * parent-death signal, and the deadline and bound of the pipe reads.
 */
#include "platform/process/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/clock.h"
#include "platform/process/pipe_read.h"
#include "tests/support/environment.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait.h"

namespace vq::process {
namespace {

using namespace std::chrono_literals;

// The script is the argument right after "-c", so arguments pushed after it become $0, $1 and so
// on inside the script. Only standard output is set to a pipe here; every other stream keeps what
// SpawnOptions gives it.
SpawnOptions shell_command(std::string script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", std::move(script)};
  options.standard_output = StreamMode::Pipe;
  return options;
}

// Runs the child to its end and gives its standard output.
std::string output_of(SpawnOptions options) {
  // On a failed spawn the error is reported and an empty string is returned, so the caller's
  // comparison fails with a readable value instead of a crash. Output is read to its end before
  // wait, so a child that writes more than the pipe holds is never left blocked on a pipe nobody
  // reads.
  auto child = spawn(options);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().message);
  if (!child) return {};
  auto out = child->take_standard_output();
  auto text = read_to_end_within(out, Deadline::after(20s));
  EXPECT_TRUE(text.ok());
  EXPECT_TRUE(child->wait().ok());
  return text.ok() ? *text : std::string();
}

// Both ways of starting a child (posix_spawn, and fork for a child that gets
// the parent-death signal) must give it the same start.
class SpawnEither : public ::testing::TestWithParam<ParentDeath> {};
INSTANTIATE_TEST_SUITE_P(Spawn, SpawnEither,
                         ::testing::Values(ParentDeath::Nothing, ParentDeath::Terminate),
                         [](const auto& info) {
                           // Gives the suffixes "Plain" and "ParentDeath" to the two
                           // instantiations.
                           return info.param == ParentDeath::Nothing ? "Plain" : "ParentDeath";
                         });

TEST_P(SpawnEither, PassesArgumentsWorkingDirectoryAndStreams) {
  const auto folder = std::filesystem::temp_directory_path();
  // With the extra arguments "first arg" and "", the shell sees $0 = "first arg", $# = 1 and $1 =
  // "", so the first line reads "first arg|1||". The read fails at end of input, which prints
  // "stdin at end", and "oops" goes to the separate error pipe.
  auto options = shell_command(
      R"(printf '%s|' "$0" "$#" "$1"; pwd; read line || echo "stdin at end"; echo oops >&2)");
  options.arguments.push_back("first arg");
  options.arguments.push_back("");
  options.working_directory = folder.string();
  options.standard_error = StreamMode::Pipe;
  options.parent_death = GetParam();
  auto child = spawn(options);
  ASSERT_TRUE(child.ok()) << child.error().message;
  auto out = child->take_standard_output();
  auto err = child->take_standard_error();
  EXPECT_EQ(*read_to_end_within(out, Deadline::after(20s)),
            "first arg|1||" + std::filesystem::canonical(folder).string() + "\nstdin at end\n");
  EXPECT_EQ(*read_to_end_within(err, Deadline::after(20s)), "oops\n");
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
}

TEST_P(SpawnEither, ReplacesOneEnvironmentVariableAndKeepsTheRest) {
  // Both variables are set in this process for the test's duration, so the child inherits them
  // unless one is replaced.
  const vq::testing::ScopedEnvironmentVariable kept("VQ_TEST_KEPT", "kept value");
  const vq::testing::ScopedEnvironmentVariable replaced("VQ_TEST_REPLACED", "old");
  auto options = shell_command("env | grep '^VQ_TEST_' | sort");
  options.parent_death = GetParam();
  // The value itself holds "=", and it must reach the child whole.
  options.replaced_variable = EnvironmentVariable{"VQ_TEST_REPLACED", "new=value"};
  EXPECT_EQ(output_of(options), "VQ_TEST_KEPT=kept value\nVQ_TEST_REPLACED=new=value\n");

  // Replacing a variable the environment lacks adds it, even with an empty value, and
  // VQ_TEST_REPLACED then keeps its inherited "old" because each spawn replaces only one variable.
  options.replaced_variable = EnvironmentVariable{"VQ_TEST_ADDED", ""};
  EXPECT_EQ(output_of(options), "VQ_TEST_ADDED=\nVQ_TEST_KEPT=kept value\nVQ_TEST_REPLACED=old\n");
}

TEST_P(SpawnEither, ChildInheritsNoDescriptorOfOurs) {
  // An unrelated pipe open in this process; neither of its ends may show up in the child.
  auto held = make_pipe();
  ASSERT_TRUE(held.ok());
  // The shell lists its own descriptors (ls, its child, opens one of its own).
  auto options = shell_command("ls -1 /proc/$$/fd");
  options.standard_error = StreamMode::Pipe;
  options.parent_death = GetParam();
  auto child = spawn(options);
  ASSERT_TRUE(child.ok());
  auto out = child->take_standard_output();
  auto err = child->take_standard_error();
  auto listing = read_to_end_within(out, Deadline::after(20s));
  ASSERT_TRUE(listing.ok());
  ASSERT_TRUE(child->wait().ok());
  std::set<int> seen;
  std::istringstream lines(*listing);
  // Each line of the listing is one descriptor number.
  for (std::string line; std::getline(lines, line);) seen.insert(std::stoi(line));
  // out and err are this process's ends of the child's own pipes, so they must not leak into the
  // child either.
  for (int ours : {held->read_end.get(), held->write_end.get(), out.get(), err.get()})
    EXPECT_EQ(seen.count(ours), 0u) << "descriptor " << ours << " leaked into the child";
  // Standard input, output and error must all be open in the child.
  EXPECT_EQ(seen.count(0) + seen.count(1) + seen.count(2), 3u);
}

TEST_P(SpawnEither, NewSessionDetachesFromOurs) {
  // exec turns the shell into sleep, so the pid stays alive long enough for getsid to read it.
  auto options = shell_command("exec sleep 30");
  options.standard_output = StreamMode::Null;
  options.session = SessionMode::NewSession;
  options.parent_death = GetParam();
  auto child = spawn(options);
  ASSERT_TRUE(child.ok());
  // In a new session the child is the leader, so its session id equals its own pid and differs
  // from ours.
  EXPECT_EQ(::getsid(child->pid()), child->pid());
  EXPECT_NE(::getsid(child->pid()), ::getsid(0));
  ASSERT_TRUE(child->send_signal(SIGKILL).ok());
  ASSERT_TRUE(child->wait().ok());

  // The same options with Inherit put the child in this process's session.
  options.session = SessionMode::Inherit;
  auto same = spawn(options);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(::getsid(same->pid()), ::getsid(0));
  ASSERT_TRUE(same->send_signal(SIGKILL).ok());
  ASSERT_TRUE(same->wait().ok());
}

TEST_P(SpawnEither, ReportsTheRealStartError) {
  const vq::testing::TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  // The file has a shebang but mode 0644, so executing it fails with EACCES; executing a folder
  // fails the same way.
  const auto not_executable = folder / "node";
  { std::ofstream(not_executable) << "#!/bin/sh\n"; }
  ::chmod(not_executable.c_str(), 0644);

  struct Case {
    std::string program;
    std::optional<std::string> working_directory;
    int expected_errno;
  };
  // The last two cases fail at the working directory, not at the program: a missing folder and an
  // empty path both give ENOENT.
  const Case cases[] = {
      {(folder / "missing").string(), std::nullopt, ENOENT},
      {not_executable.string(), std::nullopt, EACCES},
      {folder.string(), std::nullopt, EACCES},
      {"/bin/true", (folder / "no-such-folder").string(), ENOENT},
      {"/bin/true", std::string(""), ENOENT},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.program = c.program;
    options.working_directory = c.working_directory;
    options.standard_output = StreamMode::Pipe;
    options.parent_death = GetParam();
    auto child = spawn(options);
    ASSERT_FALSE(child.ok()) << c.program;
    // The error code and message must come from the step that failed in the child, with the
    // message that describe_errno gives for it.
    EXPECT_EQ(child.error().os_error, c.expected_errno) << c.program;
    EXPECT_EQ(child.error().message, Error::describe_errno(c.expected_errno));
  }
}

TEST(Child, WaitsWithoutBlockingAndReportsHowItEnded) {
  // The child blocks on read until its piped standard input is closed, so it is surely still
  // running at the first try_wait.
  auto options = shell_command("read line; exit 7");
  options.standard_input = StreamMode::Pipe;
  options.standard_output = StreamMode::Null;
  auto child = spawn(options);
  ASSERT_TRUE(child.ok());
  auto poll = child->try_wait();
  ASSERT_TRUE(poll.ok());
  // Before the child ends, try_wait succeeds but holds no status.
  EXPECT_FALSE(poll->has_value());
  child->take_standard_input().reset();  // end of its input: it exits
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->exited());
  // exit 7 gives an exited status with code 7, which does not count as success.
  EXPECT_EQ(status->exit_code(), 7);
  EXPECT_FALSE(status->success());
  // Reaped: later waits give the recorded status, signals are refused.
  auto again = child->try_wait();
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ((*again)->exit_code(), 7);
  EXPECT_FALSE(child->send_signal(SIGTERM).ok());
}

TEST_P(SpawnEither, SignalEndsItAndIsReported) {
  // A signal blocked in the starting thread stays deliverable in the child.
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // SIGTERM is blocked only around spawn, and the old mask is restored before any ASSERT can
  // return from the test.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"30"};
  options.parent_death = GetParam();
  auto child = spawn(options);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(child.ok());

  ASSERT_TRUE(child->send_signal(SIGTERM).ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  // Ended by SIGTERM, the status must report a signal without a core dump and without a normal
  // exit.
  EXPECT_TRUE(status->signaled());
  EXPECT_EQ(status->signal(), SIGTERM);
  EXPECT_FALSE(status->core_dumped());
  EXPECT_FALSE(status->exited());
}

TEST(Child, MovesWholeAndWaitsOnlyForItsOwnPid) {
  SpawnOptions sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.arguments = {"30"};
  // A long sleeper that stays alive, so a wait that reaped any child would be caught taking it.
  auto other = spawn(sleeper);
  ASSERT_TRUE(other.ok());
  auto quick = spawn(shell_command("exit 3"));
  ASSERT_TRUE(quick.ok());
  Child moved = std::move(*quick);
  // The moved-from Child is left with pid -1.
  EXPECT_EQ(quick->pid(), -1);
  auto status = moved.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exit_code(), 3);
  // The sleeper was not reaped by that wait.
  auto poll = other->try_wait();
  ASSERT_TRUE(poll.ok());
  EXPECT_FALSE(poll->has_value());
  ASSERT_TRUE(other->send_signal(SIGKILL).ok());
  EXPECT_EQ(other->wait()->signal(), SIGKILL);
}

// The kernel's parent-death signal follows the thread that started the
// child: a child must outlive the thread that asked for it.
TEST(ParentDeath, TheChildOutlivesTheThreadThatStartedIt) {
  // The thread spawns and is joined before any check, so the starting thread is gone by the time
  // the child is polled.
  std::optional<Result<Child>> started;
  std::thread([&] {
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.arguments = {"30"};
    options.parent_death = ParentDeath::Terminate;
    started.emplace(spawn(options));
  }).join();
  ASSERT_TRUE(started && started->ok());
  Child& child = **started;
  // Gives a signal tied to the thread's end time to arrive before the child is polled.
  sleep_for(300ms);
  auto poll = child.try_wait();
  ASSERT_TRUE(poll.ok());
  EXPECT_FALSE(poll->has_value()) << "the child ended with its starting thread";
  ASSERT_TRUE(child.send_signal(SIGKILL).ok());
  EXPECT_EQ(child.wait()->signal(), SIGKILL);
}

// The process state is the field right after the last ") " in /proc/<pid>/stat, since the command
// name in parentheses can itself hold spaces or ")". A missing file gives empty text and so false,
// and a zombie ('Z') also counts as not running.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(") ");
  return end != std::string::npos && text[end + 2] != 'Z';
}

// Killed without a chance to act, this process still has its child told
// (SIGTERM, or SIGKILL where asked for); what the child started itself gets
// nothing.
struct DeathCase {
  const char* name;
  ParentDeath parent_death;
  // Read from the "told" file; under SIGKILL the trap never runs and the file is never written, so
  // told stays empty.
  const char* told;  // what the child's TERM trap wrote: nothing for SIGKILL
};
// Prints the case by its name alone in test output.
void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.name; }

// A death test re-runs the test up to its own statement in a new process,
// so each case is a test of its own.
class ParentDeathDeathTest : public ::testing::TestWithParam<DeathCase> {};
// Sigterm expects the trap to write "term"; SIGKILL cannot be trapped, so that case expects
// nothing.
INSTANTIATE_TEST_SUITE_P(Signals, ParentDeathDeathTest,
                         ::testing::Values(DeathCase{"Sigterm", ParentDeath::Terminate, "term"},
                                           DeathCase{"Sigkill", ParentDeath::Kill, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ParentDeathDeathTest, TheChildGetsItsSignalWhenThisProcessIsKilled) {
  // The threadsafe style re-executes the test binary for the death statement, so the dying copy
  // runs in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DeathCase& c = GetParam();
  // Keyed on the test process's pid: the dying copy is that process's child, so it rebuilds the
  // same path through getppid.
  const auto folder_of = [](pid_t test_process) {
    return std::filesystem::temp_directory_path() /
           ("vq-parent-death-" + std::to_string(test_process));
  };
  const auto folder = folder_of(::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Runs in a fresh copy of the test binary, which then dies.
  const auto start_child_and_die = [&] {
    // The dying process is the test process's child.
    const auto dir = folder_of(::getppid());
    // The test's report pipe is inherited by this copy; the children must
    // not keep it open, or the test would wait for them.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      // Every descriptor above standard error gets close-on-exec, so neither the child nor the
      // grandchild keeps the test's report pipe open.
      const int fd = std::stoi(entry.path().filename().string());
      if (fd > STDERR_FILENO) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // The script records the background sleep's pid as "grandchild" and its own as "child",
    // installs the TERM trap, then touches "ready" and loops. The folder is passed in as $0.
    SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c",
                         "sleep 30 & echo $! > \"$0/grandchild\"; echo $$ > \"$0/child\"; "
                         "trap 'echo term > \"$0/told\"; exit 0' TERM; "
                         "touch \"$0/ready\"; while :; do sleep 0.05; done",
                         dir.string()};
    options.parent_death = c.parent_death;
    // A failed spawn exits with 2, so EXPECT_EXIT fails instead of seeing a SIGKILL.
    if (!spawn(options)) std::exit(2);
    // Dying only once "ready" exists ensures the trap is installed before the signal can come.
    vq::testing::wait_until([&] { return std::filesystem::exists(dir / "ready"); }, 20s, 50ms);
    ::raise(SIGKILL);
  };
  EXPECT_EXIT(start_child_and_die(), ::testing::KilledBySignal(SIGKILL), "");
  pid_t child = -1;
  std::ifstream(folder / "child") >> child;
  ASSERT_GT(child, 0);
  EXPECT_TRUE(vq::testing::wait_until([&] { return !running(child); }, 20s, 20ms))
      << "the child outlived this process";
  std::string told;
  // For Sigkill no "told" file exists; the read fails and told stays empty, which matches the
  // expected "".
  std::ifstream(folder / "told") >> told;
  EXPECT_EQ(told, c.told);
  pid_t grandchild = -1;
  std::ifstream(folder / "grandchild") >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Only the direct child gets the parent-death signal; the grandchild must still be running, and
  // it is killed here only for cleanup.
  EXPECT_TRUE(running(grandchild)) << "the child's own child got a signal";
  ::kill(grandchild, SIGKILL);
  std::filesystem::remove_all(folder);
}

TEST(PipeRead, StopsAtTheDeadlineWhileAWriterHoldsThePipe) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.ok());
  // The write end stays open, so "partial" never reaches an end and the read must give up at 200ms
  // with ETIMEDOUT.
  ASSERT_EQ(::write(pipe->write_end.get(), "partial", 7), 7);
  auto result = read_to_end_within(pipe->read_end, Deadline::after(200ms));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().os_error, ETIMEDOUT);

  // What is already there, up to the end, is taken even at a passed deadline.
  auto closed = make_pipe();
  ASSERT_TRUE(closed.ok());
  ASSERT_EQ(::write(closed->write_end.get(), "complete", 8), 8);
  closed->write_end.reset();
  // The deadline already lies a second in the past, yet the buffered bytes and the end after them
  // are still returned.
  auto rest = read_to_end_within(closed->read_end, Deadline(MonotonicClock::now() - 1s));
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, "complete");
}

// What the pipe holds, a bounded piece at a time, without waiting for its
// end; the end once every writer has closed it.
TEST(PipeRead, ReadSomeTakesWhatThePipeHoldsUpToTheBound) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.ok());
  ASSERT_EQ(::write(pipe->write_end.get(), "abcdef", 6), 6);
  std::string bytes;
  const auto read = [&](std::size_t max_bytes, std::chrono::milliseconds wait) {
    // Each chunk is appended to bytes, so bytes grows across the calls.
    auto chunk = read_some_within(pipe->read_end, bytes, max_bytes, wait);
    EXPECT_TRUE(chunk.ok());
    return chunk.ok() ? *chunk : PipeChunk::EndOfStream;
  };
  // A bound of 4 takes "abcd" and leaves "ef" in the pipe.
  EXPECT_EQ(read(4, 0ms), PipeChunk::Bytes);
  EXPECT_EQ(bytes, "abcd");
  // A zero bound takes nothing, even though bytes are waiting.
  EXPECT_EQ(read(0, 0ms), PipeChunk::Nothing);
  EXPECT_EQ(read(100, 20s), PipeChunk::Bytes);
  EXPECT_EQ(bytes, "abcdef");
  EXPECT_EQ(read(100, 50ms), PipeChunk::Nothing);  // a writer holds it, silent
  pipe->write_end.reset();
  // With the last writer closed and nothing left, the end is reported and bytes is unchanged.
  EXPECT_EQ(read(100, 20s), PipeChunk::EndOfStream);
  EXPECT_EQ(bytes, "abcdef");
}

}  // namespace
}  // namespace vq::process
