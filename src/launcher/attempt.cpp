#include "src/launcher/attempt.h"

#include <thread>

#include "platform/process/line_reader.h"
#include "platform/process/read_stop.h"
#include "src/launcher/exit_watch.h"
#include "src/launcher/handover_link.h"
#include "src/launcher/start_thread.h"
#include "src/launcher/status_text.h"
#include "src/windows/windows.h"

namespace vq::launcher {
namespace {

AttemptOutcome outcome_of(AttemptOutcome::Kind kind) {
  AttemptOutcome outcome;
  outcome.kind = kind;
  return outcome;
}

process::SpawnOptions orvanta_command(const LaunchContext& launch) {
  process::SpawnOptions command;
  command.program = launch.node_path;
  command.arguments = {launch.program_path, std::string(kNoOpenOption)};
  command.replaced_variable = process::EnvironmentVariable{"PATH", launch.search_path};
  // HOME is read anew for each attempt; set but empty still counts (and then
  // the start fails).
  if (auto home = launch.system->environment("HOME")) command.working_directory = std::move(*home);
  command.standard_input = process::StreamMode::Null;
  command.standard_output = process::StreamMode::Pipe;
  command.standard_error = process::StreamMode::Pipe;
  // Should this process die without stopping it (SIGKILL, a crash), the
  // Orvanta still gets its SIGTERM.
  command.parent_death = process::ParentDeath::Terminate;
  return command;
}

}  // namespace

void deliver_handover_link(const shell::AppHandle& app, const url::Url& link, AttemptOrder order,
                           const std::shared_ptr<windows::OpenerQueue>& openers) {
  if (order == AttemptOrder::Later) {
    if (auto main = app.window(windows::kMainWindowLabel)) {
      (void)main->navigate(link);
      return;
    }
  }
  (void)app.post([app, link, openers] { windows::open_main_window(app, link, openers); });
}

std::optional<process::WaitStatus> watch_child(LauncherState& state, const System& system) {
  for (;;) {
    const auto poll = state.poll_child();
    switch (poll.kind) {
      case LauncherState::ChildPoll::Kind::NoChild:
        return std::nullopt;
      case LauncherState::ChildPoll::Kind::Exited:
        return poll.status;
      case LauncherState::ChildPoll::Kind::Running:
        break;
    }
    system.sleep_for(kChildPollInterval);
  }
}

AttemptOutcome judge_exit(LinkSeen link_seen, const process::WaitStatus& status,
                          const BackgroundFlag& flag, const StderrTail& tail) {
  if (link_seen == LinkSeen::Yes && status.success()) {
    return outcome_of(flag.is_set() ? AttemptOutcome::Kind::Retry : AttemptOutcome::Kind::Done);
  }
  AttemptOutcome failed = outcome_of(AttemptOutcome::Kind::Failed);
  const auto lines = tail.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) failed.log_text += '\n';
    failed.log_text += lines[i];
  }
  failed.status_text = exit_status_text(status);
  failed.link_seen = link_seen;
  return failed;
}

AttemptOutcome run_orvanta_attempt(const LaunchContext& launch, AttemptOrder order) {
  // An early way out only: what keeps a child from outliving the application
  // is the closed slot (launcher_state.h).
  if (launch.state->quitting()) return outcome_of(AttemptOutcome::Kind::Quit);

  // Ends the readers once the Orvanta is gone, whoever else holds its pipes.
  auto output_stop = process::ReadStop::make();
  if (!output_stop) {
    AttemptOutcome failed = outcome_of(AttemptOutcome::Kind::Failed);
    failed.status_text = start_failure_text(launch.node_path, output_stop.error());
    return failed;
  }
  const std::shared_ptr<process::ReadStop> stop = std::move(*output_stop);

  auto started = launch.state->start_child(orvanta_command(launch), stop);
  switch (started.kind) {
    case LauncherState::StartedChild::Kind::SlotClosed:
      return outcome_of(AttemptOutcome::Kind::Quit);
    case LauncherState::StartedChild::Kind::StartFailed: {
      AttemptOutcome failed = outcome_of(AttemptOutcome::Kind::Failed);
      failed.status_text = start_failure_text(launch.node_path, started.error);
      return failed;
    }
    case LauncherState::StartedChild::Kind::Started:
      break;
  }

  // A reader that cannot be started ends the launcher without a page; the
  // child stays in the slot for the stop at exit.
  auto tail = std::make_shared<StderrTail>();
  auto stderr_reader =
      start_thread([reader = process::LineReader(std::move(started.standard_error), stop),
                    tail]() mutable { collect_stderr_tail(std::move(reader), std::move(tail)); });
  if (!stderr_reader) return outcome_of(AttemptOutcome::Kind::Quit);
  // Without it the link search could wait on a helper of a dead Orvanta;
  // treated like a reader that cannot be started.
  auto watch = ExitWatch::start(launch.state, stop);
  if (!watch) {
    stderr_reader->detach();
    return outcome_of(AttemptOutcome::Kind::Quit);
  }

  process::LineReader standard_output(std::move(started.standard_output), stop);
  std::string line_buffer;
  const std::optional<url::Url> link = read_handover_link(standard_output, line_buffer);
  const LinkSeen link_seen = link ? LinkSeen::Yes : LinkSeen::No;
  if (link) deliver_handover_link(launch.app, *link, order, launch.openers);

  auto flag = std::make_shared<BackgroundFlag>();
  auto continuation_reader = start_thread([reader = std::move(standard_output), flag]() mutable {
    watch_background_notice(std::move(reader), std::move(flag));
  });
  if (!continuation_reader) {
    stderr_reader->detach();
    return outcome_of(AttemptOutcome::Kind::Quit);
  }

  const auto status = watch_child(*launch.state, *launch.system);
  // When quitting nobody waits for the readers. An Orvanta reaped here is
  // gone, so they stop now; one taken by the stop at exit has them stopped
  // there once it is reaped.
  if (!status || launch.state->quitting()) {
    if (status) stop->request();
    continuation_reader->detach();
    stderr_reader->detach();
    return outcome_of(AttemptOutcome::Kind::Quit);
  }
  // They end with their streams, or with the stop that the watch requests
  // shortly after the exit.
  continuation_reader->join();
  stderr_reader->join();
  return judge_exit(link_seen, *status, *flag, *tail);
}

}  // namespace vq::launcher
