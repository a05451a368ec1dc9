#pragma once
// The program's entry point and the routines the window shell calls back on
// the main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/shell.h"
#include "src/launcher/launcher_state.h"
#include "src/system/system.h"
#include "src/windows/opener_queue.h"

namespace vq::app {

// Starts the application: creates the system (this machine's RealSystem),
// the opener queue over it and the LauncherState, shared by the setup step,
// the launcher thread and the exit handling; registers the single instance
// and window state facilities (in that order) and the setup step,
// builds the window shell from the compiled-in context and runs its event
// loop. `builder` is over the GTK backend (main) or over the test double,
// with nothing else configured yet. Returns the process's exit status (101
// when the window shell cannot be built).
int shell_main(shell::Builder builder);

// The run callback: on the exit event stops openers (ending the system
// openers still running) and stops the Orvanta (its grace on system's
// clock); ignores every other event (an exit request is never prevented).
// Main thread.
void handle_run_event(launcher::LauncherState& state, windows::OpenerQueue& openers,
                      const System& system, const shell::AppHandle& app,
                      const shell::RunEvent& event);

// The setup step: opens "loading" (its new-window handler on openers), reads
// its URL as the error page's base, decides the program path (system's
// VL_AGENTS_SCRIPT) and starts the launcher thread (detached), which shares
// state, system and openers. Main thread, once, when the event loop is
// ready.
Result<void> setup_shell(const shell::AppHandle& app,
                         std::shared_ptr<launcher::LauncherState> state,
                         std::shared_ptr<const System> system,
                         std::shared_ptr<windows::OpenerQueue> openers);

// The program path from VL_AGENTS_SCRIPT's raw value: the value untrimmed
// when it is valid UTF-8 and not blank, else none (use the resource).
std::optional<std::string> program_path_from_environment(const char* value);

// The single-instance callback: brings "main", else "loading", to the front
// (unminimize, show, set focus, each tried whatever became of the one
// before). A window-shell worker thread; args and cwd are never read.
void focus_existing_window(const shell::AppHandle& app, std::vector<std::string> args,
                           std::string cwd);

}  // namespace vq::app
