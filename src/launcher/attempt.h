#pragma once
// One run of the Orvanta (run_orvanta_attempt) and its steps: start it
// under Node.js, take the hand-over link from its standard output and hand
// it to the window shell, watch the child until it exits, judge the exit.
// Everything here runs on the launcher thread, apart from the two reader
// threads it starts (output_readers.h) and the watch that stops them once
// the Orvanta has exited (exit_watch.h).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/process/child.h"
#include "platform/shell/shell.h"
#include "platform/url/url.h"
#include "src/launcher/launcher_state.h"
#include "src/launcher/output_readers.h"
#include "src/system/system.h"
#include "src/windows/opener_queue.h"

namespace vq::launcher {

// Pause between two polls of the running Orvanta.
inline constexpr std::chrono::milliseconds kChildPollInterval{300};
// The option the Orvanta is always started with.
inline constexpr std::string_view kNoOpenOption = "--no-open";

// Only the first attempt of a launch opens "main"; a later one (after a
// hand-over to a background copy) navigates it.
enum class AttemptOrder { First, Later };
enum class LinkSeen { No, Yes };

struct AttemptOutcome {
  enum class Kind {
    // The application is ending (the stop at exit took the child or
    // closed the slot, or quitting was set when the child exited); also a
    // reader thread that could not be started. Nothing is shown.
    Quit,
    // A link, then exit code 0 without the background notice.
    Done,
    // A link, the background notice, then exit code 0.
    Retry,
    // The start failed, or the child exited without a link or with any
    // status but code 0.
    Failed,
  };
  Kind kind = Kind::Quit;
  // For Failed.
  std::string status_text;
  std::string log_text;
  LinkSeen link_seen = LinkSeen::No;
};

// What the launcher thread holds for the attempts of one launch.
struct LaunchContext {
  shell::AppHandle app;
  url::Url base_url;
  std::string program_path;  // raw bytes, untrimmed
  std::shared_ptr<LauncherState> state;
  std::shared_ptr<const System> system;
  // For the new-window handler of "main".
  std::shared_ptr<windows::OpenerQueue> openers;
  std::string node_path;
  std::string search_path;
};

AttemptOutcome run_orvanta_attempt(const LaunchContext& launch, AttemptOrder order);

// First attempt: posts open_main_window with the link (and openers for its
// new-window handler) to the main thread. Later attempt: navigates "main"
// to the link, or posts open_main_window when "main" is gone. Does not wait;
// failures are ignored.
void deliver_handover_link(const shell::AppHandle& app, const url::Url& link, AttemptOrder order,
                           const std::shared_ptr<windows::OpenerQueue>& openers);

// Polls the child every kChildPollInterval (the first poll at once, the
// pauses on system's clock) until it has exited, reaped and taken out of
// the slot: its status. None when the slot was found empty (the stop at
// exit took the child).
std::optional<process::WaitStatus> watch_child(LauncherState& state, const System& system);

// Turns an exit into Done, Retry or Failed. Reads flag and tail, which the
// readers must have finished with.
AttemptOutcome judge_exit(LinkSeen link_seen, const process::WaitStatus& status,
                          const BackgroundFlag& flag, const StderrTail& tail);

}  // namespace vq::launcher
