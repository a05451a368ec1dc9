#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: the GLib main loop, the web context
// with the application asset scheme, and the native windows.
//
// Start-up work kept off the path to the first window: connect() makes only
// what every window needs (the web context with its scheme, the shared
// settings, the compiled command-channel scripts, the icon), and last a
// prepared view (PreparedView) for the first window, whose web process so
// starts while the loop starts and the window is built; in WebKit's sandbox
// that start is the slow part (a D-Bus proxy WebKit waits for, then
// bubblewrap). Each window's web view starts loading before the window is
// mapped.
//
// The window after it: once the first window's page has loaded and been
// drawn, and while it is still the only one, one web view is prepared with a web process of
// its own (PreparedView), and the next window that is not a page's
// new-window request takes it. That window then needs neither the start of
// a web process (about 0.3 s) nor a process shared with the first window,
// which would keep the first page's leftovers (some 20 MiB) after the first
// window is gone. Later windows are made related to a live one so they
// share its web process instead of starting another.
//
// Quit always ends the loop. A modal dialog (the print dialog that a page's
// window.print() opens, a file chooser, any GtkDialog run with a loop of its
// own) would keep it from ending, and its grab would swallow Ctrl+Q and the
// close of the application's windows. So: the backend sees every event
// before GTK and takes Ctrl+Q in any window of the process as Quit and the
// close of one of its windows as a close, grab or not; quit() cancels every
// dialog so that nested loops return; and should a nested loop still run
// kQuitStuckDelayMs later, the core is told to end the application from
// there.
//
// Threads: every call except wake() on the main thread (the thread that
// initialised GTK).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/shell/backend.h"
#include "platform/shell/gtk/asset_scheme.h"
#include "platform/shell/gtk/command_channel.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/quit_signals.h"
#include "platform/shell/gtk/web_sandbox.h"
#include "platform/shell/gtk/web_view.h"

namespace vq::shell::gtk {

class NativeWindow;

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  // --- Backend ---
  Result<void> connect(BackendHost& host) override;
  Result<void> create_window(const NativeWindowRequest& request) override;
  void show(NativeWindowId id) override;
  void unminimize(NativeWindowId id) override;
  void focus(NativeWindowId id) override;
  void destroy(NativeWindowId id) override;
  void withdraw_all() override;
  void navigate(NativeWindowId id, const std::string& url) override;
  Result<std::string> current_url(NativeWindowId id) override;
  std::optional<WindowGeometry> geometry(NativeWindowId id) override;
  void apply_geometry(NativeWindowId id, const WindowGeometry& state, StateKinds kinds) override;
  std::vector<MonitorArea> monitors() override;
  void run() override;
  void quit() override;
  void wake() override;
  void shutdown() override;

  // Test access: the web view of the live window with this label, or null.
  WebKitWebView* web_view_for_testing(std::string_view label) const;
  // Test access: whether a prepared view waits for the next window.
  bool has_prepared_view_for_testing() const { return static_cast<bool>(prepared_.view); }

  // --- for the windows ---
  BackendHost* host() const { return host_; }
  const AppContext& app_context() const { return host_->context(); }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  WebKitSettings* settings() const { return settings_.get(); }
  GdkPixbuf* icon() const { return icon_.get(); }
  const CommandChannel& commands() const { return *commands_; }
  WebKitWebView* web_view_of(NativeWindowId id) const;
  void show_about(GtkWindow* parent);

 private:
  NativeWindow* find(NativeWindowId id) const;
  void close_about();
  void dismiss_dialogs();
  static void on_event(GdkEvent* event, gpointer self);
  bool take_event(GdkEvent* event);
  static gboolean on_quit_stuck(gpointer self);
  static gboolean run_pending_closes(gpointer self);
  void watch_display();
  void unwatch_display();
  static void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_first_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  static gboolean prepare_view(gpointer self);

  BackendHost* host_ = nullptr;
  std::shared_ptr<AssetSchemeTarget> scheme_target_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitSettings> settings_;
  GObjectPtr<GdkPixbuf> icon_;
  std::unique_ptr<CommandChannel> commands_;
  std::map<NativeWindowId, std::unique_ptr<NativeWindow>> windows_;
  GtkWidget* about_ = nullptr;  // owned by GTK; tracked to close it at shutdown
  GSource* wake_source_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool quit_requested_ = false;
  std::unique_ptr<QuitSignals> quit_signals_;
  // Started before the display opens, judged before the first web process.
  SandboxTrial sandbox_trial_;
  // The view the next ordinary window takes, once made; made at most once.
  PreparedView prepared_;
  int ordinary_windows_ = 0;              // windows made, not counting new-window requests
  GObjectPtr<WebKitWebView> first_view_;  // watched until drawn after its first load
  SignalConnection first_load_;
  SignalConnection first_draw_;
  guint prepare_source_ = 0;
  guint quit_stuck_source_ = 0;
  // Closes of windows that a dialog's grab held up, carried out from the
  // loop once the dialogs have been dismissed.
  std::vector<NativeWindowId> pending_closes_;
  guint close_source_ = 0;
  GSource* display_watch_ = nullptr;  // Wayland: the compositor's hang-up
};

}  // namespace vq::shell::gtk
