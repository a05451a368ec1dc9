#pragma once
// One window's web view: a prepared one when the backend has it, else one
// made related to a live web view where the engine allows it (so it shares
// that web process instead of starting one), with the command channel
// installed and the policy hooks that ask the core before every navigation
// and on every new-window request. When its web process ends, the page is
// reloaded (within a ReloadBudget), so the window is not left blank. Main
// thread.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/shell/backend.h"
#include "platform/shell/core/reload_budget.h"
#include "platform/shell/gtk/command_channel.h"
#include "platform/shell/gtk/gobject_ptr.h"

namespace vq::shell::gtk {

// A web view made before any window asks for it, on an empty document, so
// that its web process is already running when a window takes it. It has a
// content manager of its own; the command channel and the hooks come with
// the window. The empty document leaves no entry in the history: the first
// page of the window starts a history of its own.
struct PreparedView {
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebView> view;

  static PreparedView make(WebKitWebContext* context, WebKitSettings* settings);
};

struct WebViewSetup {
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  // A live web view to share a web process with (the opener, for a window
  // opened for a page's new-window request); may be null.
  WebKitWebView* related = nullptr;
  bool must_relate = false;  // true for a window opened for a new-window request
  // Taken over when set; `related` is then not used.
  PreparedView prepared;
  const CommandChannel* commands = nullptr;
  BackendHost* host = nullptr;
  NativeWindowId id = 0;
  // The web view of another window (for an allowed new-window request).
  std::function<WebKitWebView*(NativeWindowId)> view_of;
};

class WebView {
 public:
  explicit WebView(WebViewSetup setup);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* get() const { return view_.get(); }
  // Disconnects every hook; called before the widget is destroyed.
  void disconnect();

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);

  BackendHost* host_;
  NativeWindowId id_;
  std::function<WebKitWebView*(NativeWindowId)> view_of_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  SignalConnection policy_;
  SignalConnection create_;
  SignalConnection terminated_;
  ReloadBudget reloads_;
  SignalConnection commands_;
  // A new-window action the handler allowed: the "create" that follows for
  // it must not ask again.
  std::string allowed_new_window_;
};

}  // namespace vq::shell::gtk
