#pragma once
// One native window: a GtkWindow holding the default menu bar and one web
// view. Sizes, given and reported, are the web view's: what the page gets as
// its innerWidth x innerHeight, in logical pixels; the menu bar is added to
// the window around them, and the window manager's or compositor's
// decorations lie outside. Positions are the window's top-left corner on X11
// (its frame's, with the window manager's decorations); Wayland neither
// tells nor takes them, so there none is reported or applied. Created
// hidden; the core decides when to show it. Main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/shell/backend.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/web_view.h"

namespace vq::shell::gtk {

class GtkBackend;

class NativeWindow {
 public:
  // `related`: a live web view to share a web process with (required and
  // used as the opener when request.opener is set). `prepared`, when it
  // holds a view, becomes the window's web view instead.
  NativeWindow(GtkBackend& backend, const NativeWindowRequest& request, WebKitWebView* related,
               PreparedView prepared = {});
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  const std::string& label() const { return label_; }
  WebKitWebView* web_view() const { return view_->get(); }
  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }

  void show();
  void hide();
  void unminimize();
  void focus();
  void navigate(const std::string& url);
  Result<std::string> current_url() const;
  WindowGeometry geometry() const;
  void apply_geometry(const WindowGeometry& state, StateKinds kinds);
  void toggle_fullscreen();

 private:
  // The menu bar's height as laid out, or as it will be before that.
  int menu_bar_height() const;
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);

  GtkBackend& backend_;
  const NativeWindowId id_;
  const std::string label_;
  const Resizable resizable_;
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<GtkAccelGroup> accelerators_;
  std::unique_ptr<WebView> view_;
  GtkWidget* menu_bar_ = nullptr;  // owned by the window
  SignalConnection delete_event_;
  SignalConnection map_event_;
  SignalConnection configure_event_;
  // X11: where the frame was after the window last moved or changed size.
  // The frame's position is asked of the X server, which is gone once the
  // display is lost; GDK then falls back on the client area's origin.
  std::optional<std::pair<int, int>> last_position_;
};

}  // namespace vq::shell::gtk
