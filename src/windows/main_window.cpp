/*
 * Builds the "main" window from fixed labels, title and sizes, then removes "loading";
 * allow_navigation is the filter that window is given.
 */
#include "src/windows/windows.h"

namespace vq::windows {

void open_main_window(const shell::AppHandle& app, const url::Url& link,
                      std::shared_ptr<OpenerQueue> openers) {
  shell::WindowSpec spec;
  spec.label = std::string(kMainWindowLabel);
  spec.content = shell::WindowContent::external(link);
  spec.title = std::string(kWindowTitle);
  spec.inner_size = kMainWindowSize;
  spec.min_inner_size = kMainWindowMinimumSize;
  spec.resizable = shell::Resizable::Yes;
  spec.placement = shell::Placement::Default;
  spec.navigation_filter = allow_navigation;
  spec.new_window_handler = new_window_handler(std::move(openers));
  // "loading" is destroyed only after "main" is built, so a failed build leaves the user a window.
  // A missing "loading" is skipped, and a failed destroy is ignored.
  if (!app.build_window(std::move(spec))) return;
  if (auto loading = app.window(kLoadingWindowLabel)) (void)loading->destroy();
}

bool allow_navigation(const url::Url& target) {
  const std::string_view scheme = target.scheme();
  // Only exact scheme matches pass; anything else, such as "mailto" or "file", is refused.
  return scheme == "http" || scheme == "https" || scheme == shell::kAppAssetScheme;
}

}  // namespace vq::windows
