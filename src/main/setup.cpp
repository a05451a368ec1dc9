/*
 * Builds the loading window and takes the base URL from its current address. It then picks the
 * program script's path: VL_AGENTS_SCRIPT when that is usable, else the bundled resource. These
 * go, with the shared state, system and opener queue, to a detached launcher thread. Any failure
 * before that thread starts is returned as the error; a thread that cannot be started ends the
 * process with status 1.
 */
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/base/utf8.h"
#include "src/launcher/launcher.h"
#include "src/main/shell_main.h"
#include "src/windows/windows.h"

namespace vq::app {

namespace {

constexpr std::string_view kProgramResource = "velmora-agents.js";

shell::WindowSpec loading_window_spec(std::shared_ptr<windows::OpenerQueue> openers) {
  shell::WindowSpec spec;
  spec.label = std::string(windows::kLoadingWindowLabel);
  spec.content = shell::WindowContent::app_asset("index.html");
  spec.title = std::string(windows::kWindowTitle);
  spec.inner_size = {520, 420};
  spec.resizable = shell::Resizable::No;
  spec.placement = shell::Placement::Centered;
  spec.new_window_handler = windows::new_window_handler(std::move(openers));
  // No navigation filter: every navigation in this window is allowed.
  return spec;
}

}  // namespace

std::optional<std::string> program_path_from_environment(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  // Text that is invalid UTF-8 or blank counts as unset, so the bundled resource is used instead.
  if (!utf8::is_valid(text) || utf8::is_blank(text)) return std::nullopt;
  return std::string(text);
}

Result<void> setup_shell(const shell::AppHandle& app,
                         std::shared_ptr<launcher::LauncherState> state,
                         std::shared_ptr<const System> system,
                         std::shared_ptr<windows::OpenerQueue> openers) {
  // openers is copied here because the same queue is moved into the launcher thread below.
  auto loading = app.build_window(loading_window_spec(openers));
  if (!loading) return loading.take_error();

  // Answered in place: the setup step runs on the main thread.
  auto current = loading->current_url();
  if (!current) return current.take_error();
  auto base_url = url::parse(*current);
  if (!base_url) return Error{"the loading window's URL does not parse: " + *current};

  std::string program_path;
  // A variable that is present but unusable falls back exactly as an absent one does.
  const auto variable = system->environment("VL_AGENTS_SCRIPT");
  if (auto from_environment =
          program_path_from_environment(variable ? variable->c_str() : nullptr)) {
    program_path = std::move(*from_environment);
  } else {
    auto resource = app.resolve_resource(kProgramResource);
    if (!resource) return resource.take_error();
    program_path = resource->string();
  }

  // Never joined: the launcher ends by itself, or with the process.
  try {
    // The app handle is copied and everything else is moved into the lambda, so the detached
    // thread owns its arguments once setup_shell returns.
    std::thread([app, base = std::move(*base_url), program = std::move(program_path),
                 state = std::move(state), system = std::move(system),
                 openers = std::move(openers)]() mutable {
      launcher::run_launcher(std::move(app), std::move(base), std::move(program), std::move(state),
                             std::move(system), std::move(openers));
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "failed to start the launcher thread: %s\n", error.what());
    shell::end_process(1);
  }
  return success();
}

}  // namespace vq::app
