#pragma once
// The main window, its navigation filter, and what happens to links that a
// page wants to open in a new window (in "loading" and "main" alike).

#include <string_view>

#include "platform/shell/shell.h"
#include "platform/url/url.h"

namespace vq::windows {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kLoadingWindowLabel = "loading";
inline constexpr std::string_view kWindowTitle = "Velmora Quillmoor";
inline constexpr shell::LogicalSize kMainWindowSize{1280, 860};
inline constexpr shell::LogicalSize kMainWindowMinimumSize{720, 540};

// Builds "main" at the hand-over link (an outside URL, loaded unchanged),
// then asks for "loading" to be destroyed; the destroy is queued, so "main"
// is on screen before "loading" goes. When "main" cannot be built (among
// other causes: it exists already) nothing more happens and "loading"
// stays. Failures are ignored. Main thread (posted there by the launcher
// thread).
void open_main_window(const shell::AppHandle& app, const url::Url& link);

// The navigation filter of "main": lets through "http", "https" and the
// application asset scheme, nothing else. Main thread.
bool allow_navigation(const url::Url& target);

// The new-window handler of both windows: hands the URL to
// open_external_url and always answers Deny, so no window opens inside the
// application. Main thread.
shell::NewWindowAnswer handle_new_window(const url::Url& target, const shell::WindowFeatures& features);

// Hands an "http", "https" or "mailto" URL (as the parser writes it out) to
// the system opener and waits for the opener to end; other schemes are
// dropped. The opener's standard streams are the null device. Every failure
// is ignored. Main thread (it blocks it while the opener runs).
void open_external_url(const url::Url& url);

}  // namespace vq::windows
