#include "src/launcher/error_page.h"

#include "src/windows/windows.h"

namespace vq::launcher {

url::Url error_page_url(const url::Url& base_url, const ErrorPageRecord& record) {
  return base_url.with_fragment(error_page_fragment(record));
}

void show_error_page(const shell::AppHandle& app, const url::Url& base_url, std::string_view title,
                     std::string_view body, const std::optional<ErrorLink>& link,
                     std::string_view log) {
  show_error_page(app, base_url,
                  ErrorPageRecord{std::string(title), std::string(body), link, std::string(log)});
}

void show_error_page(const shell::AppHandle& app, const url::Url& base_url,
                     const ErrorPageRecord& record) {
  const url::Url page = error_page_url(base_url, record);
  auto window = app.window(windows::kMainWindowLabel);
  if (!window) window = app.window(windows::kLoadingWindowLabel);
  if (!window) return;
  (void)window->navigate(page);
  (void)window->show();
}

}  // namespace vq::launcher
