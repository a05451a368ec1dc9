#pragma once
// Showing a launch failure: the embedded loading page, in its failed state,
// in the window "main" when it exists, else in "loading".

#include <optional>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/url/url.h"
#include "src/launcher/error_record.h"

namespace vq::launcher {

// base_url with its fragment replaced by "error=" and the encoded record.
url::Url error_page_url(const url::Url& base_url, const ErrorPageRecord& record);

// Builds the error page URL on base_url (the loading page's own URL), finds
// "main", else "loading", asks the window shell to navigate it there and
// then to show it. With neither window nothing happens. Every failure is
// ignored. Launcher thread; the window operations are carried out on the
// main thread, in the order asked.
void show_error_page(const shell::AppHandle& app, const url::Url& base_url, std::string_view title,
                     std::string_view body, const std::optional<ErrorLink>& link,
                     std::string_view log);
void show_error_page(const shell::AppHandle& app, const url::Url& base_url,
                     const ErrorPageRecord& record);

}  // namespace vq::launcher
