#include "src/main/shell_main.h"

#include <cstdio>
#include <utility>

#include "config/built_in_config.h"
#include "platform/shell/facilities/single_instance.h"
#include "platform/shell/facilities/window_state.h"
#include "platform/shell/facility.h"
#include "src/assets/asset_table.h"
#include "src/system/real_system.h"
#include "src/windows/windows.h"

namespace vq::app {

void handle_run_event(launcher::LauncherState& state, windows::OpenerQueue& openers,
                      const System& system, const shell::AppHandle& app,
                      const shell::RunEvent& event) {
  (void)app;
  if (event.kind != shell::RunEventKind::Exit) return;
  // Openers first: ending them is quick, the Orvanta may take its 5 seconds.
  openers.stop();
  launcher::stop_child_process(state, system);
}

int shell_main(shell::Builder builder) {
  std::shared_ptr<const System> system = std::make_shared<const RealSystem>();
  auto openers = std::make_shared<windows::OpenerQueue>(system);
  auto state = std::make_shared<launcher::LauncherState>();

  shell::SingleInstanceSettings single_instance;
  // A copy started while this one ends waits for its stop of the Orvanta.
  single_instance.options.ending_copy_stop = launcher::kStopGracePeriod;
  builder.add_facility(
      shell::make_single_instance_facility(focus_existing_window, single_instance));
  builder.add_facility(shell::make_window_state_facility(shell::WindowStateSettings{}));
  builder.setup([state, system, openers](const shell::AppHandle& app) mutable {
    // The setup step's references go when it returns, on success and failure.
    return setup_shell(app, std::exchange(state, nullptr), std::exchange(system, nullptr),
                       std::exchange(openers, nullptr));
  });

  auto context = config::build_app_context(std::make_unique<AssetTable>(assemble_asset_table()));
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "failed to build Velmora Quillmoor: %s\n", app.error().message.c_str());
    return 101;
  }
  return app->run(
      [state, system, openers](const shell::AppHandle& handle, const shell::RunEvent& event) {
        handle_run_event(*state, *openers, *system, handle, event);
      });
}

}  // namespace vq::app
