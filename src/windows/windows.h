#pragma once
// The main window, its navigation filter, and what happens to links that a
// page wants to open in a new window (in "loading" and "main" alike).

#include <memory>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/url/url.h"
#include "src/windows/opener_queue.h"

namespace vq::windows {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kLoadingWindowLabel = "loading";
inline constexpr std::string_view kWindowTitle = "Velmora Quillmoor";
inline constexpr shell::LogicalSize kMainWindowSize{1280, 860};
inline constexpr shell::LogicalSize kMainWindowMinimumSize{720, 540};

// Builds "main" at the hand-over link (an outside URL, loaded unchanged),
// with its new-window handler on openers, then asks for "loading" to be
// destroyed; the destroy is queued, so "main" is on screen before "loading"
// goes. When "main" cannot be built (among other causes: it exists already)
// nothing more happens and "loading" stays. Failures are ignored. Main
// thread (posted there by the launcher thread).
void open_main_window(const shell::AppHandle& app, const url::Url& link,
                      std::shared_ptr<OpenerQueue> openers);

// The navigation filter of "main": lets through "http", "https" and the
// application asset scheme, nothing else. Main thread.
bool allow_navigation(const url::Url& target);

// The new-window handler of both windows: hands the URL to
// open_external_url and always answers Deny, so no window opens inside the
// application. Main thread.
shell::NewWindowAnswer handle_new_window(OpenerQueue& openers, const url::Url& target,
                                         const shell::WindowFeatures& features);
// handle_new_window on openers, as a window's handler; it shares openers.
shell::NewWindowHandler new_window_handler(std::shared_ptr<OpenerQueue> openers);

// Hands an "http", "https" or "mailto" URL (as the parser writes it out) to
// the system opener through openers; other schemes are dropped. The opener
// runs on the opener queue's worker (opener_queue.h), never waited for
// here: at most kOpenerLimits.running at once, further links wait in a
// bounded queue and are dropped when it is full. The opener's standard
// streams are the null device. Every failure is ignored. At exit the entry
// point stops openers (OpenerQueue::stop), so no opener outlives the
// application and later links are dropped. Any thread; called on the main
// thread.
void open_external_url(OpenerQueue& openers, const url::Url& url);

}  // namespace vq::windows
