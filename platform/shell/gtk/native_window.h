#pragma once
// One native window: a GtkWindow holding the default menu bar and one web
// view. Sizes are the window's content area (menu bar included), in logical
// pixels. Created hidden; the core decides when to show it. Main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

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
  GtkBackend& backend_;
  const NativeWindowId id_;
  const std::string label_;
  const Resizable resizable_;
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<GtkAccelGroup> accelerators_;
  std::unique_ptr<WebView> view_;
  SignalConnection delete_event_;
};

}  // namespace vq::shell::gtk
