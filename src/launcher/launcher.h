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
#include "src/launcher/environment.h"
#include "src/launcher/launcher_state.h"

namespace vq::launcher {

// Pause after a hand-over to a background copy, before the next start.
inline constexpr std::chrono::milliseconds kRetryPause{800};
// The hand-over to a background copy that gives up instead of starting again.
inline constexpr unsigned kMaxHandoversInARow = 4;

// Runs on the launcher thread (started and detached by the setup step) and
// owns what it is given until it returns. Shows at most one error page.
void run_launcher(shell::AppHandle app, url::Url base_url, std::string program_path,
                  std::shared_ptr<LauncherState> state, HostSystem system = this_host_system());

// Chooses case 5 ("already running" in the log), 4 (a link was seen) or 3
// for a Failed outcome and shows it.
void report_launch_failure(const LaunchContext& launch, const AttemptOutcome& failed);

}  // namespace vq::launcher
