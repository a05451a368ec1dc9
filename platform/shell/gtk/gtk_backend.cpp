#include "platform/shell/gtk/gtk_backend.h"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/process/quit_signals_early.h"
#include "platform/shell/gtk/display_loss.h"
#include "platform/shell/gtk/gtk_backend_factory.h"
#include "platform/shell/gtk/icon.h"
#include "platform/shell/gtk/menu.h"
#include "platform/shell/gtk/native_window.h"
#include "platform/shell/gtk/web_sandbox.h"

namespace vq::shell::gtk {
namespace {

// How long quit() gives nested loops to return after their dialogs were
// cancelled before the application is ended from inside them.
constexpr guint kQuitStuckDelayMs = 3000;

// A source that is ready whenever its ready time is set to 0; setting it is
// the one thread-safe call, and repeated wakes merge into one dispatch.
struct WakeSource {
  GSource source;
  BackendHost* host;
};

gboolean dispatch_wake(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  reinterpret_cast<WakeSource*>(source)->host->on_wake();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kWakeFuncs = {nullptr, nullptr, dispatch_wake, nullptr, nullptr, nullptr};

std::string display_error() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    return "cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  }
  return std::string("cannot open display: ") + (display && *display ? display : wayland);
}

const std::string& identifier_of(const AppContext& app) {
  return app.config.identifier.empty() ? app.identity.package_name : app.config.identifier;
}

// Before the display is opened: the program name becomes the windows'
// WM_CLASS and the Wayland application id, so the desktop matches them to
// the desktop entry named after the identifier.
void name_program(const AppContext& app) {
  g_set_prgname(identifier_of(app).c_str());
  // GLib keeps the first application name and warns at a second.
  const std::string& product = app.identity.product_name;
  if (!product.empty() && g_strcmp0(g_get_application_name(), product.c_str()) != 0) {
    g_set_application_name(product.c_str());
  }
}

// Web data (storage, caches) under the application's identifier.
WebKitWebContext* new_web_context(const AppContext& app) {
  const std::string& id = identifier_of(app);
  gchar* data = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// The context's web processes (every window's, the prepared view's) run in
// WebKit's sandbox where the system can start it (the trial says so);
// decided before the first of them starts, as late as that allows.
void decide_sandbox(WebKitWebContext* context, const AppContext& app, SandboxTrial& trial) {
  SandboxSystem system = this_system();
  system.trial_failure = [&trial] { return trial.failure(); };
  const WebSandboxDecision sandbox = decide_web_sandbox(system);
  if (sandbox.sandbox == WebSandbox::Off) {
    std::fprintf(stderr, "%s\n", sandbox_off_notice(app.identity.product_name, sandbox).c_str());
  }
  webkit_web_context_set_sandbox_enabled(context, sandbox.sandbox == WebSandbox::On);
}

#ifdef GDK_WINDOWING_WAYLAND
gboolean on_wayland_hangup(gint, GIOCondition, gpointer) {
  display_lost(std::getenv("WAYLAND_DISPLAY"));
}
#endif

// Calls fn for every toplevel window GTK has, each held for the whole
// walk: what fn does may destroy that window or another one.
template <class Fn>
void for_each_toplevel(Fn fn) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) g_object_ref(item->data);
  for (GList* item = toplevels; item; item = item->next) fn(GTK_WINDOW(item->data));
  g_list_free_full(toplevels, g_object_unref);
}

}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  // Normally done by the core on the main thread already.
  if (host_) shutdown();
}

Result<void> GtkBackend::connect(BackendHost& host) {
  // From here on things are started that must be stopped on the way out
  // (GTK's and WebKit's helpers, web processes): a quit signal waits for
  // the loop instead of ending the process on the spot.
  process::defer_quit_signals();
  // Runs while the display opens: a few milliseconds that the first window
  // does not wait for.
  sandbox_trial_ = SandboxTrial::start(this_system());
  const AppContext& app = host.context();
  name_program(app);
  // In place before the connection exists: the display may go away while
  // GDK opens it.
  watch_for_display_loss();
  const bool opened = gtk_init_check(nullptr, nullptr);
  display_opened(opened ? gdk_display_get_default() : nullptr);
  if (!opened) return Error{display_error()};
  // Both parts of WM_CLASS, not a capitalised copy in the class part.
  gdk_set_program_class(identifier_of(app).c_str());
  host_ = &host;

  web_context_ = GObjectPtr<WebKitWebContext>::adopt(new_web_context(app));
  scheme_target_ = std::make_shared<AssetSchemeTarget>();
  scheme_target_->host = host_;
  register_asset_scheme(web_context_.get(), scheme_target_);

  settings_ = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // Every window.open reaches the new-window handler, user gesture or not;
  // the handler decides.
  webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), TRUE);

  icon_ = make_window_icon(app.default_window_icon);
  if (icon_) gtk_window_set_default_icon(icon_.get());
  commands_ = std::make_unique<CommandChannel>();

  wake_source_ = g_source_new(&kWakeFuncs, sizeof(WakeSource));
  reinterpret_cast<WakeSource*>(wake_source_)->host = host_;
  g_source_set_priority(wake_source_, G_PRIORITY_DEFAULT);
  g_source_set_ready_time(wake_source_, -1);
  g_source_attach(wake_source_, g_main_context_default());
  quit_signals_ = std::make_unique<QuitSignals>([this] {
    if (host_) host_->on_quit_requested();
  });
  gdk_event_handler_set(on_event, this, nullptr);
  watch_display();
  decide_sandbox(web_context_.get(), app, sandbox_trial_);
  // The program builds its first window as soon as the loop runs, and that
  // window takes this view (see create_window). Its web process starts
  // now, so that the start of WebKit's sandbox overlaps with the rest of
  // the start-up: in the sandbox WebKit holds this thread while it starts
  // the process's D-Bus proxy, and the process needs a while inside
  // bubblewrap before it can load a page.
  prepared_ = PreparedView::make(web_context_.get(), settings_.get());
  return success();
}

void GtkBackend::watch_display() {
  report_display_loss(host_);
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // Ahead of GDK's event source: the main loop dispatches this one for a
    // hang-up that its poll finds. Where GDK meets the broken connection
    // first (a flush before the poll), display_loss.cpp catches it.
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    display_watch_ = g_unix_fd_source_new(fd, GIOCondition(G_IO_HUP | G_IO_ERR));
    g_source_set_priority(display_watch_, G_PRIORITY_HIGH);
    g_source_set_callback(display_watch_, G_SOURCE_FUNC(on_wayland_hangup), nullptr, nullptr);
    g_source_attach(display_watch_, g_main_context_default());
  }
#endif
}

void GtkBackend::unwatch_display() {
  // The handlers stay installed for the process; without a host they only
  // end the process, as GDK's would.
  stop_reporting_display_loss(host_);
  if (display_watch_) {
    g_source_destroy(display_watch_);
    g_source_unref(display_watch_);
    display_watch_ = nullptr;
  }
}

void GtkBackend::wake() { g_source_set_ready_time(wake_source_, 0); }

void GtkBackend::run() {
  // A quit that came before the loop: the loop never runs.
  if (quit_requested_) return;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<GtkBackend*>(self)->host_->on_loop_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

void GtkBackend::quit() {
  quit_requested_ = true;
  if (!loop_) return;
  g_main_loop_quit(loop_);
  // A dialog run with a nested loop (gtk_dialog_run) keeps this loop from
  // ending until it returns; cancelled, it returns at once.
  dismiss_dialogs();
  if (!quit_stuck_source_)
    quit_stuck_source_ = g_timeout_add(kQuitStuckDelayMs, on_quit_stuck, this);
}

// Dispatched only while some loop still runs on the default context after
// quit(): the outer loop has ended otherwise, and shutdown removes it.
gboolean GtkBackend::on_quit_stuck(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  self->quit_stuck_source_ = 0;
  if (self->host_) self->host_->on_quit_stuck();
  return G_SOURCE_REMOVE;
}

void GtkBackend::dismiss_dialogs() {
  for_each_toplevel([](GtkWindow* window) {
    // As if cancelled by the user: whoever runs the dialog cleans it up.
    if (GTK_IS_DIALOG(window)) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
  });
}

void GtkBackend::on_event(GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (self->host_ && self->take_event(event)) return;
  gtk_main_do_event(event);
}

bool GtkBackend::take_event(GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS: {
      // The menus' Ctrl+Q, from every window of the process: a dialog's
      // included, and whatever has the grab.
      const guint modifiers = event->key.state & gtk_accelerator_get_default_mod_mask();
      if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->key.keyval) != GDK_KEY_q) {
        return false;
      }
      host_->on_quit_requested();
      return true;
    }
    case GDK_DELETE: {
      // GTK drops the close of a window while another one holds the grab (a
      // modal dialog); closing a window of the application is never refused.
      GtkWidget* grab = gtk_grab_get_current();
      if (!grab) return false;
      for (const auto& [id, w] : windows_) {
        GtkWidget* window = GTK_WIDGET(w->window());
        if (gtk_widget_get_window(window) != event->any.window) continue;
        if (gtk_widget_get_toplevel(grab) == window) return false;
        // The dialogs go first and the close follows from the loop, so
        // that a nested loop inside this window's web view has returned
        // before the window is destroyed.
        dismiss_dialogs();
        pending_closes_.push_back(id);
        if (!close_source_) close_source_ = g_idle_add(run_pending_closes, this);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

gboolean GtkBackend::run_pending_closes(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  self->close_source_ = 0;
  for (NativeWindowId id : std::exchange(self->pending_closes_, {})) {
    if (self->host_) self->host_->on_close_requested(id);
  }
  return G_SOURCE_REMOVE;
}

void GtkBackend::shutdown() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                        nullptr);
  if (quit_stuck_source_) g_source_remove(std::exchange(quit_stuck_source_, 0));
  if (close_source_) g_source_remove(std::exchange(close_source_, 0));
  pending_closes_.clear();
  unwatch_display();
  quit_signals_.reset();
  sandbox_trial_ = SandboxTrial();
  close_about();
  windows_.clear();
  if (wake_source_) {
    g_source_destroy(wake_source_);
    g_source_unref(wake_source_);
    wake_source_ = nullptr;
  }
  if (prepare_source_) g_source_remove(std::exchange(prepare_source_, 0));
  first_load_.disconnect();
  first_draw_.disconnect();
  first_view_.reset();
  prepared_ = PreparedView{};
  if (scheme_target_) scheme_target_->host = nullptr;
  commands_.reset();
  settings_.reset();
  web_context_.reset();
  icon_.reset();
  host_ = nullptr;
}

NativeWindow* GtkBackend::find(NativeWindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebKitWebView* GtkBackend::web_view_of(NativeWindowId id) const {
  NativeWindow* w = find(id);
  return w ? w->web_view() : nullptr;
}

WebKitWebView* GtkBackend::web_view_for_testing(std::string_view label) const {
  for (const auto& [id, w] : windows_) {
    if (w->label() == label) return w->web_view();
  }
  return nullptr;
}

Result<void> GtkBackend::create_window(const NativeWindowRequest& request) {
  WebKitWebView* related = nullptr;
  PreparedView prepared;
  if (request.opener) {
    related = web_view_of(*request.opener);
    if (!related) return Error{"the window that asked for a new window is gone"};
  } else if (prepared_.view) {
    prepared = std::move(prepared_);
  } else if (!windows_.empty()) {
    related = windows_.rbegin()->second->web_view();
  }
  auto window = std::make_unique<NativeWindow>(*this, request, related, std::move(prepared));
  if (!request.opener && ++ordinary_windows_ == 1) {
    first_view_ = GObjectPtr<WebKitWebView>::borrow(window->web_view());
    first_load_ = SignalConnection(first_view_.get(),
                                   g_signal_connect(first_view_.get(), "load-changed",
                                                    G_CALLBACK(on_first_load_changed), this));
  }
  windows_[request.id] = std::move(window);
  return success();
}

// The first page comes first: a web process started while it is still being
// painted would hold up the painting. So the view is prepared once the first
// window has been drawn after its load, when the loop has nothing else to do.
void GtkBackend::on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->first_load_.disconnect();
  self->first_draw_ =
      SignalConnection(view, g_signal_connect_after(view, "draw", G_CALLBACK(on_first_draw), self));
}

gboolean GtkBackend::on_first_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  self->first_draw_.disconnect();
  if (!self->prepare_source_) {
    self->prepare_source_ = g_idle_add_full(G_PRIORITY_LOW, prepare_view, self, nullptr);
  }
  return FALSE;
}

gboolean GtkBackend::prepare_view(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  self->prepare_source_ = 0;
  self->first_view_.reset();
  // Only while the first window is the only one: a later window has already
  // found its web process.
  if (self->ordinary_windows_ == 1 && self->windows_.size() == 1) {
    self->prepared_ = PreparedView::make(self->web_context_.get(), self->settings_.get());
  }
  return G_SOURCE_REMOVE;
}

void GtkBackend::show(NativeWindowId id) {
  if (NativeWindow* w = find(id)) w->show();
}
void GtkBackend::unminimize(NativeWindowId id) {
  if (NativeWindow* w = find(id)) w->unminimize();
}
void GtkBackend::focus(NativeWindowId id) {
  if (NativeWindow* w = find(id)) w->focus();
}
void GtkBackend::destroy(NativeWindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  if (about_ && gtk_window_get_transient_for(GTK_WINDOW(about_)) == it->second->window()) {
    close_about();
  }
  // Out of the map first: destroying widgets may re-enter the backend.
  std::unique_ptr<NativeWindow> gone = std::move(it->second);
  windows_.erase(it);
  gone.reset();
}

void GtkBackend::withdraw_all() {
  // Every toplevel GTK has, dialogs such as About included.
  for_each_toplevel([](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
  // Sent now: the main thread may block next.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void GtkBackend::navigate(NativeWindowId id, const std::string& url) {
  if (NativeWindow* w = find(id)) w->navigate(url);
}
Result<std::string> GtkBackend::current_url(NativeWindowId id) {
  NativeWindow* w = find(id);
  if (!w) return Error{"the window no longer exists"};
  return w->current_url();
}
std::optional<WindowGeometry> GtkBackend::geometry(NativeWindowId id) {
  NativeWindow* w = find(id);
  if (!w) return std::nullopt;
  return w->geometry();
}
void GtkBackend::apply_geometry(NativeWindowId id, const WindowGeometry& state, StateKinds kinds) {
  if (NativeWindow* w = find(id)) w->apply_geometry(state, kinds);
}

std::vector<MonitorArea> GtkBackend::monitors() {
  std::vector<MonitorArea> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    areas.push_back(MonitorArea{r.x, r.y, r.width, r.height});
  }
  return areas;
}

void GtkBackend::show_about(GtkWindow* parent) {
  close_about();
  about_ = show_about_dialog(parent, host_->context());
  g_signal_connect(about_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkBackend*>(self)->about_ = nullptr;
                   }),
                   this);
}

void GtkBackend::close_about() {
  if (about_) gtk_widget_destroy(about_);  // its "destroy" handler clears about_
  about_ = nullptr;
}

std::shared_ptr<Backend> make_gtk_backend() { return std::make_shared<GtkBackend>(); }

}  // namespace vq::shell::gtk
