/*
 * Exercises LauncherState's single child slot and stop_child_process with real /bin/sh children.
 * start_child puts a child into the slot, poll_child takes it out once it has exited, and
 * stop_child_process sets the quitting flag, ends and reaps whatever child the slot holds, and
 * closes the slot so that later starts return SlotClosed. Each script echoes `$$` as its first
 * line and then execs, so the pid it prints stays the pid of the running child. process_exists
 * checks afterwards that no child or zombie is left. One test races a start against a stop from
 * two threads.
 */
#include "src/launcher/launcher_state.h"

#include <signal.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/clock.h"
#include "platform/process/line_reader.h"
#include "tests/launcher/test_support.h"
#include "tests/support/wait.h"

namespace vq::launcher {
namespace {

using namespace std::chrono_literals;
using process::MonotonicClock;
using testing_support::process_exists;

// The stop's clock: this machine's.
const TestSystem kSystem;

// Only standard output is piped; the script runs through sh -c.
process::SpawnOptions shell_child(std::string script) {
  process::SpawnOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", std::move(script)};
  options.standard_output = process::StreamMode::Pipe;
  return options;
}

// Starts the child into the slot and waits for its first line ("ready"),
// so that whatever it set up before is in place.
pid_t start_ready(LauncherState& state, const std::string& script) {
  auto started = state.start_child(shell_child(script));
  EXPECT_EQ(started.kind, LauncherState::StartedChild::Kind::Started);
  process::LineReader reader(std::move(started.standard_output));
  std::string line;
  EXPECT_EQ(reader.read_line(line), process::LineRead::Line);
  // The script echoes its pid first. Because it then uses exec, that pid stays the running child's
  // pid.
  const pid_t pid = std::stoi(line);
  return pid;
}

TEST(StopChildProcess, WithNoChildOnlySetsTheFlag) {
  LauncherState state;
  EXPECT_FALSE(state.quitting());
  // With an empty slot the stop only raises the flag; a second call changes nothing.
  stop_child_process(state, kSystem);
  EXPECT_TRUE(state.quitting());
  stop_child_process(state, kSystem);  // again: nothing more happens
  EXPECT_TRUE(state.quitting());
  EXPECT_EQ(state.poll_child().kind, LauncherState::ChildPoll::Kind::NoChild);
}

TEST(StopChildProcess, AChildThatEndsOnSigtermIsReapedWithoutWaitingTheGracePeriod) {
  LauncherState state;
  // sleep keeps SIGTERM's default action, so it ends on the first signal.
  const pid_t pid = start_ready(state, "echo $$; exec sleep 60");
  const auto begin = MonotonicClock::now();
  stop_child_process(state, kSystem);
  // The stop returns as soon as the child is reaped, well inside the grace period.
  EXPECT_LT(MonotonicClock::now() - begin, kStopGracePeriod);
  EXPECT_FALSE(process_exists(pid));
  EXPECT_EQ(state.poll_child().kind, LauncherState::ChildPoll::Kind::NoChild);
}

TEST(StopChildProcess, AChildThatIgnoresSigtermIsKilledAfterTheGracePeriod) {
  LauncherState state;
  // An ignored signal stays ignored across exec.
  const pid_t pid = start_ready(state, "trap '' TERM; echo $$; exec sleep 60");
  const auto begin = MonotonicClock::now();
  stop_child_process(state, kSystem);
  // The stop only returns after waiting the full grace period and then killing the child.
  EXPECT_GE(MonotonicClock::now() - begin, kStopGracePeriod);
  EXPECT_FALSE(process_exists(pid));
}

TEST(StopChildProcess, AChildThatHasExitedButIsNotReapedIsReaped) {
  LauncherState state;
  auto started = state.start_child(shell_child("echo $$"));
  ASSERT_EQ(started.kind, LauncherState::StartedChild::Kind::Started);
  process::LineReader reader(std::move(started.standard_output));
  std::string line;
  ASSERT_EQ(reader.read_line(line), process::LineRead::Line);
  const pid_t pid = std::stoi(line);
  ASSERT_EQ(reader.read_line(line), process::LineRead::EndOfStream);  // it has gone
  EXPECT_TRUE(process_exists(pid));                                   // as a zombie
  // The stop must reap the exited child still held in the slot.
  stop_child_process(state, kSystem);
  EXPECT_FALSE(process_exists(pid));
}

TEST(LauncherState, PollTakesAnExitedChildSoTheStopFindsNone) {
  LauncherState state;
  auto started = state.start_child(shell_child("exit 4"));
  ASSERT_EQ(started.kind, LauncherState::StartedChild::Kind::Started);
  // Polls for up to 20 s until the child is no longer Running.
  const auto poll =
      vq::testing::read_until([&] { return state.poll_child(); },
                              [](const LauncherState::ChildPoll& p) {
                                return p.kind != LauncherState::ChildPoll::Kind::Running;
                              },
                              20s);
  ASSERT_EQ(poll.kind, LauncherState::ChildPoll::Kind::Exited);
  EXPECT_EQ(poll.status->exit_code(), 4);
  // Once a poll has taken the exit, the slot is empty for every later call.
  EXPECT_EQ(state.poll_child().kind, LauncherState::ChildPoll::Kind::NoChild);
  stop_child_process(state, kSystem);  // finds no child, returns at once
}

TEST(LauncherState, StartFailureLeavesTheSlotEmpty) {
  LauncherState state;
  process::SpawnOptions options;
  options.program = "/nonexistent/node";
  // A start that fails reports the OS error and never fills the slot.
  auto started = state.start_child(options);
  EXPECT_EQ(started.kind, LauncherState::StartedChild::Kind::StartFailed);
  EXPECT_EQ(started.error.os_error, ENOENT);
  EXPECT_EQ(state.poll_child().kind, LauncherState::ChildPoll::Kind::NoChild);
}

TEST(LauncherState, NothingStartsOnceTheStopHasRun) {
  LauncherState state;
  stop_child_process(state, kSystem);
  testing_support::TempFolder folder;
  const std::string marker = folder / "started";
  auto started = state.start_child(shell_child("touch '" + marker + "'"));
  // Refused once the flag is set.
  EXPECT_EQ(started.kind, LauncherState::StartedChild::Kind::SlotClosed);
  // 100 ms after the refusal, the missing marker shows that no shell ran at all.
  process::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A quit racing a start: whichever comes first, no child outlives the stop.
TEST(LauncherState, NoChildSurvivesAStopThatRacesAStart) {
  // A fixed seed keeps the 40 rounds reproducible; each delay falls in 0 to 2999 microseconds.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    LauncherState state;
    const auto start_delay = std::chrono::microseconds(random() % 3000);
    const auto stop_delay = std::chrono::microseconds(random() % 3000);
    pid_t started_pid = -1;
    std::thread launcher([&] {
      process::sleep_for(start_delay);
      // The start can still slip in after this check, so the stop must either close the slot first
      // or end the child it finds.
      if (state.quitting()) return;
      auto started = state.start_child(shell_child("echo $$; exec sleep 60"));
      if (started.kind != LauncherState::StartedChild::Kind::Started) return;
      process::LineReader reader(std::move(started.standard_output));
      std::string line;
      if (reader.read_line(line) == process::LineRead::Line) started_pid = std::stoi(line);
    });
    process::sleep_for(stop_delay);
    stop_child_process(state, kSystem);
    launcher.join();
    // Only when the start won and the child printed its pid.
    if (started_pid > 0) {
      EXPECT_FALSE(process_exists(started_pid)) << "round " << round;
    }
    // Whatever the order, the slot never still holds a running child.
    EXPECT_NE(state.poll_child().kind, LauncherState::ChildPoll::Kind::Running);
  }
}

}  // namespace
}  // namespace vq::launcher
