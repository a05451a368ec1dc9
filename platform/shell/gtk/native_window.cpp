#include "platform/shell/gtk/native_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <tuple>

#include "platform/shell/gtk/display_loss.h"
#include "platform/shell/gtk/gtk_backend.h"
#include "platform/shell/gtk/menu.h"

namespace vq::shell::gtk {
namespace {

struct CloseTarget {
  BackendHost* host;
  NativeWindowId id;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  const auto* target = static_cast<const CloseTarget*>(data);
  // The core closes the window itself (never refused); nothing of the
  // window may be touched after this call.
  target->host->on_close_requested(target->id);
  return TRUE;
}

void delete_close_target(gpointer data, GClosure*) { delete static_cast<CloseTarget*>(data); }

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  const auto* target = static_cast<const CloseTarget*>(data);
  // The display has mapped the window: the user can see it now. The core
  // may destroy another window from here, never this one.
  target->host->on_window_on_screen(target->id);
  return FALSE;
}

// Only X11 tells where a window is and moves it where asked; a Wayland
// compositor keeps both to itself (GTK then reports 0,0 and ignores moves).
bool display_places_windows(GtkWidget* widget) {
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}

}  // namespace

NativeWindow::NativeWindow(GtkBackend& backend, const NativeWindowRequest& request,
                           WebKitWebView* related, PreparedView prepared)
    : backend_(backend), id_(request.id), label_(request.label), resizable_(request.resizable) {
  // GTK owns toplevels until they are destroyed; this reference keeps the
  // pointer valid until our own destructor.
  window_ = GObjectPtr<GtkWidget>::borrow(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, request.title.c_str());
  if (request.placement == Placement::Centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = backend.icon()) gtk_window_set_icon(window, icon);

  WebViewSetup setup;
  setup.context = backend.web_context();
  setup.settings = backend.settings();
  setup.related = related;
  setup.prepared = std::move(prepared);
  setup.must_relate = request.opener.has_value();
  setup.commands = &backend.commands();
  setup.host = backend.host();
  setup.id = id_;
  setup.view_of = [&backend](NativeWindowId id) { return backend.web_view_of(id); };
  view_ = std::make_unique<WebView>(std::move(setup));

  accelerators_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window, accelerators_.get());
  BackendHost* host = backend.host();
  const NativeWindowId id = id_;
  MenuActions actions;
  actions.about = [this] { backend_.show_about(this->window()); };
  // These may end this window (or all): they touch nothing of it afterwards.
  actions.quit = [host] { host->on_quit_requested(); };
  actions.close_window = [host, id] { host->on_close_requested(id); };
  actions.minimize = [this] { gtk_window_iconify(this->window()); };
  actions.toggle_fullscreen = [this] { toggle_fullscreen(); };
  actions.edit = [this](const char* command) {
    webkit_web_view_execute_editing_command(web_view(), command);
  };
  menu_bar_ = build_menu_bar(backend.app_context().identity.product_name, accelerators_.get(),
                             std::move(actions));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu_bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_->get()), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);

  // The sizes are the web view's. Its size request is the smallest it may
  // get, so the window's own minimum is that plus the menu bar, and so are
  // the size hints GTK gives the window manager.
  GtkWidget* view = GTK_WIDGET(view_->get());
  const LogicalSize size = request.inner_size;
  if (resizable_ == Resizable::Yes) {
    if (request.min_inner_size) {
      gtk_widget_set_size_request(view, request.min_inner_size->width,
                                  request.min_inner_size->height);
    }
    gtk_window_set_default_size(window, size.width, size.height + menu_bar_height());
  } else {
    // A window that cannot be resized takes its smallest size.
    gtk_widget_set_size_request(view, size.width, size.height);
    gtk_window_set_resizable(window, FALSE);
  }

  delete_event_ = SignalConnection(
      window_.get(),
      g_signal_connect_data(window_.get(), "delete-event", G_CALLBACK(on_delete_event),
                            new CloseTarget{host, id}, delete_close_target, GConnectFlags(0)));
  map_event_ = SignalConnection(
      window_.get(),
      g_signal_connect_data(window_.get(), "map-event", G_CALLBACK(on_map_event),
                            new CloseTarget{host, id}, delete_close_target, GConnectFlags(0)));
  if (display_places_windows(window_.get())) {
    // Ahead of GtkWindow's own handler, which ends the emission.
    configure_event_ = SignalConnection(
        window_.get(),
        g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this));
  }

  // Loading starts before the window is mapped, so the web process starts
  // while the window manager places the window. A window opened for a
  // page's new-window request is loaded by the engine itself.
  if (!request.opener) webkit_web_view_load_uri(view_->get(), request.content_url.c_str());
}

NativeWindow::~NativeWindow() {
  delete_event_.disconnect();
  map_event_.disconnect();
  configure_event_.disconnect();
  view_->disconnect();
  gtk_widget_destroy(window_.get());
  view_.reset();
  accelerators_.reset();
  window_.reset();
}

void NativeWindow::show() { gtk_widget_show(window_.get()); }
void NativeWindow::hide() { gtk_widget_hide(window_.get()); }
void NativeWindow::unminimize() { gtk_window_deiconify(window()); }
// Presenting also shows and unminimizes, as the window manager allows.
void NativeWindow::focus() { gtk_window_present(window()); }

void NativeWindow::navigate(const std::string& url) {
  webkit_web_view_load_uri(web_view(), url.c_str());
}

Result<std::string> NativeWindow::current_url() const {
  const gchar* uri = webkit_web_view_get_uri(web_view());
  if (!uri) return Error{"the web view has no URL"};
  return std::string(uri);
}

int NativeWindow::menu_bar_height() const {
  if (gtk_widget_get_realized(menu_bar_)) return gtk_widget_get_allocated_height(menu_bar_);
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(menu_bar_, &minimum, &natural);
  return natural;
}

gboolean NativeWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  if (!display_connection_lost()) {
    int x = 0, y = 0;
    gtk_window_get_position(self->window(), &x, &y);
    self->last_position_.emplace(x, y);
  }
  return FALSE;
}

WindowGeometry NativeWindow::geometry() const {
  WindowGeometry g;
  if (display_places_windows(window_.get())) {
    if (display_connection_lost() && last_position_) {
      std::tie(g.x, g.y) = *last_position_;
    } else {
      gtk_window_get_position(window(), &g.x, &g.y);
    }
  } else {
    g.has_position = false;
  }
  GtkWidget* view = GTK_WIDGET(view_->get());
  if (gtk_widget_get_realized(view)) {
    g.width = gtk_widget_get_allocated_width(view);
    g.height = gtk_widget_get_allocated_height(view);
  } else {
    // Never shown: the size the window would take, which leaves out the
    // decorations as the web view's allocation does.
    gtk_window_get_size(window(), &g.width, &g.height);
    g.height = std::max(g.height - menu_bar_height(), 0);
  }
  GdkWindow* native = gtk_widget_get_window(window_.get());
  const GdkWindowState state = native ? gdk_window_get_state(native) : GdkWindowState(0);
  g.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  g.visible = gtk_widget_get_visible(window_.get());
  g.decorated = gtk_window_get_decorated(window());
  return g;
}

void NativeWindow::apply_geometry(const WindowGeometry& state, StateKinds kinds) {
  GtkWindow* w = window();
  if (has_kind(kinds, StateKinds::Decorations)) gtk_window_set_decorated(w, state.decorated);
  if (has_kind(kinds, StateKinds::Size) && state.width > 0 && state.height > 0) {
    if (resizable_ == Resizable::No) {
      gtk_widget_set_size_request(GTK_WIDGET(view_->get()), state.width, state.height);
    } else {
      // The web view's size request keeps the minimum size in force.
      gtk_window_resize(w, state.width, state.height + menu_bar_height());
    }
  }
  if (has_kind(kinds, StateKinds::Position) && state.has_position &&
      display_places_windows(window_.get())) {
    gtk_window_set_position(w, GTK_WIN_POS_NONE);
    gtk_window_move(w, state.x, state.y);
  }
  if (has_kind(kinds, StateKinds::Maximized)) {
    state.maximized ? gtk_window_maximize(w) : gtk_window_unmaximize(w);
  }
  if (has_kind(kinds, StateKinds::Fullscreen)) {
    state.fullscreen ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
  }
}

void NativeWindow::toggle_fullscreen() {
  GdkWindow* native = gtk_widget_get_window(window_.get());
  const bool full = native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN);
  full ? gtk_window_unfullscreen(window()) : gtk_window_fullscreen(window());
}

}  // namespace vq::shell::gtk
