#pragma once
// The launcher thread's body: search path, Node.js and the program file,
// then the attempts to run the Orvanta until one ends the launch, with at
// most one error page at the end.

#include <chrono>
#include <memory>
#include <string>

#include "platform/shell/shell.h"
#include "platform/url/url.h"
#include "src/launcher/attempt.h"
#include "src/launcher/launcher_state.h"
#include "src/system/system.h"
#include "src/windows/opener_queue.h"

namespace vq::launcher {

// Pause after a hand-over to a background copy, before the next start.
inline constexpr std::chrono::milliseconds kRetryPause{800};
// The hand-over to a background copy that gives up instead of starting again.
inline constexpr unsigned kMaxHandoversInARow = 4;

// Runs on the launcher thread (started and detached by the setup step) and
// owns what it is given until it returns (state, system and openers
// shared). Reads the system only through system; openers serve the
// new-window handler of "main". Shows at most one error page.
void run_launcher(shell::AppHandle app, url::Url base_url, std::string program_path,
                  std::shared_ptr<LauncherState> state, std::shared_ptr<const System> system,
                  std::shared_ptr<windows::OpenerQueue> openers);

// Chooses case 5 ("already running" in the log), 4 (a link was seen) or 3
// for a Failed outcome and shows it.
void report_launch_failure(const LaunchContext& launch, const AttemptOutcome& failed);

}  // namespace vq::launcher
