#pragma once
// The seam between the portable window-shell core (platform/shell/core) and
// a native backend: the GTK backend (platform/shell/gtk) or the in-memory
// test double (platform/shell/fake). The core owns the order of things
// (start-up, run events, exit, the main-thread task queue, the window
// registry); a backend only supplies primitives.
//
// Threads. Every Backend call except wake() is made on the main thread, and
// every BackendHost call is made by the backend on the main thread from
// inside its loop (or inside a Backend call).
//
// Lifetime. The core owns the backend (shared) and outlives every call it
// makes; connect() hands the backend its host, shutdown() takes it back.
// After shutdown() the backend calls nothing on the host again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/app_context.h"
#include "platform/shell/facility.h"
#include "platform/shell/shell.h"

namespace vq::shell {

// The core's number for a native window; never reused within a process.
using NativeWindowId = uint64_t;

// What a backend is asked to create: a native window with one web view,
// hidden until show().
struct NativeWindowRequest {
  NativeWindowId id = 0;
  std::string label;
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  Resizable resizable = Resizable::Yes;
  Placement placement = Placement::Default;
  // Full URL text the window shows. The backend loads it, except for a
  // window opened for a page's new-window request (opener set), whose engine
  // loads the requested URL into the new web view itself.
  std::string content_url;
  // For a window opened for a page's new-window request: the window whose
  // page asked for it (its web view is the opener).
  std::optional<NativeWindowId> opener;
};

// One HTTP-like response of the application asset scheme.
struct AssetResponse {
  int status = 200;
  std::string content_type;  // empty for the not-found response
  std::vector<uint8_t> body;
  // Header names and values in order ("Content-Security-Policy", ...).
  std::vector<std::pair<std::string, std::string>> headers;
};

// A page's command call, with what the backend itself knows about the caller.
struct CommandCall {
  std::string name;       // as the page called it ("plugin:window|close")
  std::string args_json;  // the JSON-encoded arguments, as sent
  // The calling frame's URL, as the backend's trusted side read it (never a
  // value the page supplied).
  std::string frame_url;
  // The calling frame's origin as the engine serialises it ("null" for
  // opaque origins), read on the same trusted side.
  std::string frame_origin;
};

// The core, as a backend sees it.
class BackendHost {
 public:
  virtual ~BackendHost() = default;

  // The loop has started; called once, before anything else the loop does.
  virtual void on_loop_ready() = 0;
  // wake() was called: run the queued main-thread tasks.
  virtual void on_wake() = 0;
  // The user asked to close the window (title-bar button, Window > Close).
  virtual void on_close_requested(NativeWindowId id) = 0;
  // The shown window has come on screen (the display mapped it), so the
  // user can see it. May be reported again after later maps.
  virtual void on_window_on_screen(NativeWindowId id) = 0;
  // Quit was chosen (menu item or its shortcut).
  virtual void on_quit_requested() = 0;
  // The backend was asked to quit but its loop cannot end: a nested loop it
  // cannot unwind (a modal dialog's) still runs. The core ends the
  // application from here: the exit event, then the process ends with
  // status 0, without returning.
  virtual void on_quit_stuck() = 0;
  // The connection to the display is gone; the backend cannot go on. The
  // core ends the process from inside this call (with a failure status) and
  // never returns to the backend. Main thread, from wherever the backend
  // noticed the loss, the loop running or not.
  [[noreturn]] virtual void on_display_lost() = 0;
  // A navigation of the window's web view is about to start (any frame,
  // redirects included). True lets it go on.
  virtual bool on_navigation(NativeWindowId id, std::string_view url) = 0;
  // A page of the window asked for a new window.
  virtual NewWindowAnswer on_new_window(NativeWindowId id, std::string_view url,
                                        const WindowFeatures& features) = 0;
  // After an Allow answer: registers and creates the window that the page
  // gets (via create_window with `opener` set). None when it could not be
  // made; the page then gets no window.
  virtual std::optional<NativeWindowId> open_popup(NativeWindowId opener, std::string_view url,
                                                   const WindowFeatures& features) = 0;
  // A page's command call: the JSON result, or the refusal text.
  virtual Result<std::string> on_command(NativeWindowId id, const CommandCall& call) = 0;
  // A request of the application asset scheme, by its URL's path (still
  // percent-encoded, without query or fragment).
  virtual AssetResponse on_asset_request(std::string_view path) = 0;
  virtual const AppContext& context() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Connects to the display and prepares what every window needs. An error
  // fails Builder::build.
  virtual Result<void> connect(BackendHost& host) = 0;

  // Creates the native window and its web view, hidden, and starts loading
  // request.content_url.
  virtual Result<void> create_window(const NativeWindowRequest& request) = 0;
  virtual void show(NativeWindowId id) = 0;
  virtual void unminimize(NativeWindowId id) = 0;
  virtual void focus(NativeWindowId id) = 0;
  // Removes the native window and its web view at once.
  virtual void destroy(NativeWindowId id) = 0;
  // Takes every window of the application off the screen at once, without
  // destroying any, and makes sure the display is told before returning (the
  // caller may block next). Used on the way out.
  virtual void withdraw_all() = 0;
  virtual void navigate(NativeWindowId id, const std::string& url) = 0;
  virtual Result<std::string> current_url(NativeWindowId id) = 0;
  virtual std::optional<WindowGeometry> geometry(NativeWindowId id) = 0;
  virtual void apply_geometry(NativeWindowId id, const WindowGeometry& state, StateKinds kinds) = 0;
  virtual std::vector<MonitorArea> monitors() = 0;

  // Runs the loop on the calling thread until quit(). The first thing the
  // loop does is host.on_loop_ready(). A quit() that came before it (from
  // connect(), say) ends the loop at once.
  virtual void run() = 0;
  // Ends the loop once control returns to it, also when a modal dialog runs
  // a loop of its own inside it: such dialogs are dismissed (or, should one
  // not end, the backend reports on_quit_stuck).
  virtual void quit() = 0;
  // Any thread: asks the loop to call host.on_wake() soon. Calls made before
  // that happens may be merged into one.
  virtual void wake() = 0;
  // After the loop (or instead of it): removes every remaining window and
  // web view, releases what connect() made and forgets the host.
  virtual void shutdown() = 0;
};

}  // namespace vq::shell
