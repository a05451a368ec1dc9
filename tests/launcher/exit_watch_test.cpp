// Letting go of a dead Orvanta's output: the watch of an attempt and the
// stop at exit, with a process the child left behind on its output.
#include "src/launcher/exit_watch.h"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/process/clock.h"
#include "platform/process/line_reader.h"
#include "src/launcher/launcher_state.h"
#include "tests/launcher/test_support.h"
#include "tests/support/wait.h"

namespace vq::launcher {
namespace {

using namespace std::chrono_literals;
using testing_support::process_runs;

const TestSystem kSystem;

// A child in the slot, stored with its readers' stop, that runs `first`,
// prints its pid, leaves a background job (its pid on the second line) that
// holds the child's output for a minute, and then runs for a minute too.
struct ChildWithHelper {
  std::shared_ptr<process::ReadStop> stop;
  std::optional<process::LineReader> output;
  pid_t child = -1;
  pid_t helper = -1;

  ChildWithHelper(LauncherState& state, const std::string& first) {
    auto made = process::ReadStop::make();
    EXPECT_TRUE(made.ok());
    stop = *made;
    process::SpawnOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", first + "echo $$; sleep 60 & echo $!; exec sleep 60"};
    options.standard_output = process::StreamMode::Pipe;
    auto started = state.start_child(options, stop);
    EXPECT_EQ(started.kind, LauncherState::StartedChild::Kind::Started);
    output.emplace(std::move(started.standard_output), stop);
    std::string line;
    if (output->read_line(line) == process::LineRead::Line) child = std::stoi(line);
    if (output->read_line(line) == process::LineRead::Line) helper = std::stoi(line);
  }
  ~ChildWithHelper() {
    if (helper > 0) ::kill(helper, SIGKILL);
  }

  // Whether the reader of the output ends while the helper still holds it.
  bool output_let_go() {
    if (!stop->requested()) return false;
    std::string line;
    return output->read_line(line) == process::LineRead::Stopped && process_runs(helper);
  }
};

TEST(ExitWatch, StopsTheReadersOnlyOnceTheChildHasExited) {
  auto state = std::make_shared<LauncherState>();
  ChildWithHelper run(*state, "");
  ASSERT_GT(run.child, 0);
  ASSERT_GT(run.helper, 0);
  auto watch = ExitWatch::start(state, run.stop);
  ASSERT_TRUE(watch.ok());
  // Several looks and a grace go by: while the child runs its pipes stay.
  process::sleep_for(3 * (kExitWatchInterval + kOutputGrace));
  EXPECT_FALSE(run.stop->requested()) << "stopped while the child ran";
  ::kill(run.child, SIGKILL);  // exited, not reaped
  EXPECT_TRUE(vq::testing::wait_until([&] { return run.stop->requested(); }, 20s));
  EXPECT_TRUE(run.output_let_go());
  stop_child_process(*state, kSystem);  // reaps it
}

// The stop at exit stops the readers itself, once it has reaped the child,
// and the watch leaves them be meanwhile: the child, still being stopped,
// must not meet a closed pipe.
TEST(ExitWatch, LeavesTheReadersToTheStopAtExit) {
  auto state = std::make_shared<LauncherState>();
  // It takes the whole grace period of the stop: SIGTERM is ignored (from
  // before its first line on; an ignored signal stays ignored across exec).
  ChildWithHelper run(*state, "trap '' TERM; ");
  ASSERT_GT(run.child, 0);
  ASSERT_GT(run.helper, 0);
  auto watch = ExitWatch::start(state, run.stop);
  ASSERT_TRUE(watch.ok());
  std::thread stopping([&] { stop_child_process(*state, kSystem); });
  process::sleep_for(3 * (kExitWatchInterval + kOutputGrace));
  EXPECT_TRUE(process_runs(run.child));
  EXPECT_FALSE(run.stop->requested()) << "stopped while the stop at exit still waited";
  stopping.join();
  EXPECT_FALSE(process_runs(run.child));
  EXPECT_TRUE(run.output_let_go());
}

}  // namespace
}  // namespace vq::launcher
