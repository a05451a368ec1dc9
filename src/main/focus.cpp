#include "src/main/shell_main.h"
#include "src/windows/windows.h"

namespace vq::app {

void focus_existing_window(const shell::AppHandle& app, std::vector<std::string> args,
                           std::string cwd) {
  (void)args;
  (void)cwd;
  auto window = app.window(windows::kMainWindowLabel);
  if (!window) window = app.window(windows::kLoadingWindowLabel);
  if (!window) return;
  // Each request is made whatever became of the one before.
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace vq::app
