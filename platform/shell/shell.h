#pragma once
// The window shell: native windows with web views, the main-thread event
// loop, the application asset scheme, facilities and the command channel.
// src/ uses only this interface; GTK and WebKit stay in platform/shell/gtk,
// and platform/shell/fake holds the in-memory test double.
//
// Threads. "Main thread" is the thread that runs App::run. Unless a function
// says otherwise it may be called from any thread; window requests made on
// another thread are queued to the main thread and carried out there in the
// order in which they were made. Requests made on the main thread are
// carried out in place, except Window::destroy, which is always queued.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/app_context.h"
#include "platform/url/url.h"

namespace vq::shell {

namespace detail {
class Core;
}

// The application asset scheme: the embedded files are served on
// "quillmoor://localhost/<path>".
inline constexpr std::string_view kAppAssetScheme = "quillmoor";
inline constexpr std::string_view kAppAssetHost = "localhost";

// Sizes and positions are logical (device-independent) pixels.
struct LogicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

enum class Resizable { Yes, No };
enum class Placement { Default, Centered };

// A new-window handler's answer: Allow lets the web view open the window
// itself, Create means the handler made the window to use, Deny opens
// nothing and the page gets no window.
enum class NewWindowAnswer { Allow, Create, Deny };

// What a page asked for with its new-window request.
struct WindowFeatures {
  std::optional<int> x, y, width, height;
};

// What a window shows: an asset of the application asset scheme
// ("index.html") or an outside URL, loaded unchanged.
struct WindowContent {
  enum class Kind { AppAsset, External };
  Kind kind = Kind::AppAsset;
  std::string target;

  static WindowContent app_asset(std::string path) { return {Kind::AppAsset, std::move(path)}; }
  static WindowContent external(const url::Url& url) { return {Kind::External, url.href()}; }
};

// Consulted on the main thread before every navigation of the window's web
// view (main frame, frames, redirects; whoever started it). True lets it go
// on. A URL text the parser cannot read is let through without asking.
using NavigationFilter = std::function<bool(const url::Url& target)>;

// Called on the main thread for every new-window request of the window's
// pages (links with a new-window target, window.open). A request whose URL
// the parser cannot read is refused without calling it.
using NewWindowHandler =
    std::function<NewWindowAnswer(const url::Url& target, const WindowFeatures& features)>;

struct WindowSpec {
  std::string label;  // unique among live windows
  WindowContent content;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  Resizable resizable = Resizable::Yes;
  Placement placement = Placement::Default;
  NavigationFilter navigation_filter;   // empty: every navigation allowed
  NewWindowHandler new_window_handler;  // empty: every request denied
};

// A handle to one window, cheap to copy, usable from any thread. It does not
// keep the window alive: once the window is gone every request fails.
class Window {
 public:
  const std::string& label() const { return label_; }

  Result<void> show() const;
  Result<void> unminimize() const;
  Result<void> set_focus() const;
  // Always queued to the event loop, even from the main thread. A window on
  // screen that is the only one there while another shown window has not
  // come on screen yet (the window it hands over to) stays until that one
  // has: the user never faces an empty screen, and a close of it meanwhile
  // ends the application.
  Result<void> destroy() const;
  Result<void> navigate(const url::Url& target) const;
  // The web view's current URL. On the main thread answered in place; from
  // another thread queued and waited for (never call it from a thread the
  // main thread may wait on).
  Result<std::string> current_url() const;

 private:
  friend class detail::Core;
  Window(std::shared_ptr<detail::Core> core, std::string label, uint64_t id)
      : core_(std::move(core)), label_(std::move(label)), id_(id) {}
  std::shared_ptr<detail::Core> core_;
  std::string label_;
  uint64_t id_ = 0;
};

// The application, as seen from the program's code. Cheap to copy, usable
// from any thread.
class AppHandle {
 public:
  // Queues task to run on the main thread, after everything queued before
  // it. Fails once the event loop has ended; the task is then destroyed
  // without running (its captures are freed either way).
  Result<void> post(std::function<void()> task) const;

  // The live window with this label, if any.
  std::optional<Window> window(std::string_view label) const;

  // Main thread only. Builds, shows and returns a window; a label already in
  // use is refused with an error.
  Result<Window> build_window(WindowSpec spec) const;

  // A path inside the application's resource folder: the executable's folder
  // in a build tree, else the installed data folder.
  Result<std::filesystem::path> resolve_resource(std::string_view relative) const;

  // The application's configuration folder: $XDG_CONFIG_HOME (else
  // ~/.config) followed by the identifier.
  Result<std::filesystem::path> config_dir() const;

  // The context the application was built from.
  const AppContext& context() const;

  bool on_main_thread() const;

 private:
  friend class detail::Core;
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

enum class RunEventKind {
  Ready,  // after the setup step
  // The last window closed, or the user closed the last one on screen
  // (others not there yet); never prevented here.
  ExitRequested,
  Exit,  // the loop has ended; the process ends after this
  WindowCreated,
  WindowCloseRequested,
  WindowDestroyed,
};

struct RunEvent {
  RunEventKind kind;
  std::string window_label;  // for the window events
};

// Called on the main thread for every run event, after the facilities.
using RunCallback = std::function<void(const AppHandle&, const RunEvent&)>;
// The one-shot setup step: main thread, when the loop is ready.
using SetupStep = std::function<Result<void>(const AppHandle&)>;

class Facility;

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;

  // Runs the event loop on the calling thread, which becomes the main thread.
  // When the loop is ready: creates the configured windows, calls
  // prepare_assets once, runs the setup step (an error is reported as
  // "Failed to setup app: <description>" on standard error and the process
  // ends abnormally), then delivers Ready. When the last window closes or
  // Quit is chosen: facilities see Exit, then every window is taken off the
  // screen at once, then `callback`, then windows and web views are cleaned
  // up. Returns the exit status (0). When the connection to the display is
  // lost: facilities see Exit, then `callback`, and the process ends there
  // with status 1, without returning.
  int run(RunCallback callback);

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::Core> core);
  std::shared_ptr<detail::Core> core_;
};

// Which backend runs the windows.
class Backend;

class Builder {
 public:
  // Over `backend`: the GTK backend (platform/shell/gtk/gtk_backend_factory.h)
  // or the in-memory test double.
  explicit Builder(std::shared_ptr<Backend> backend);
  ~Builder();
  Builder(Builder&&) noexcept;

  // Facilities start in registration order while the app is built and see
  // every run event before the run callback.
  Builder& add_facility(std::unique_ptr<Facility> facility);
  Builder& setup(SetupStep step);

  // Starts the facilities (a later copy of the application hands over and
  // the process ends with status 0 here, before any display or bus is
  // opened), connects to the display and returns the application, or why it
  // could not be built.
  Result<App> build(AppContext context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Flushes standard streams and ends the process at once with status, without
// running destructors of objects other threads may still use. In
// AddressSanitizer builds it first runs the leak check, which _exit would
// skip; a leak ends the process with status 23 instead.
[[noreturn]] void end_process(int status);

}  // namespace vq::shell
