#include "platform/shell/gtk/web_view.h"

#include <utility>

namespace vq::shell::gtk {
namespace {

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

WebKitWebView* new_view(const WebViewSetup& setup, WebKitUserContentManager* content,
                        WebKitWebView* related) {
  if (related) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content, "settings", setup.settings,
                                        nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context,
                                      "user-content-manager", content, "settings", setup.settings,
                                      nullptr));
}

}  // namespace

PreparedView PreparedView::make(WebKitWebContext* context, WebKitSettings* settings) {
  PreparedView prepared;
  prepared.content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  prepared.view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                   prepared.content.get(), "settings", settings, nullptr)));
  // The engine starts a web process only for a load. An empty document,
  // unlike a load of the URL about:blank, leaves nothing in the history.
  webkit_web_view_load_html(prepared.view.get(), "", "about:blank");
  return prepared;
}

WebView::WebView(WebViewSetup setup)
    : host_(setup.host), id_(setup.id), view_of_(std::move(setup.view_of)) {
  if (setup.prepared.view) {
    content_ = std::move(setup.prepared.content);
    view_ = std::move(setup.prepared.view);
  } else {
    content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    view_ = GObjectPtr<WebKitWebView>::adopt(new_view(setup, content_.get(), setup.related));
  }
  // The command channel tells windows apart by content manager. Should the
  // engine make a related view share its relative's manager, an ordinary
  // window gives up the shared process rather than its own channel.
  if (setup.related && !setup.must_relate &&
      webkit_web_view_get_user_content_manager(view_.get()) != content_.get()) {
    view_ = GObjectPtr<WebKitWebView>::adopt(new_view(setup, content_.get(), nullptr));
  }
  WebKitUserContentManager* used = webkit_web_view_get_user_content_manager(view_.get());
  commands_ = setup.commands->install(used, host_, id_);
  policy_ = SignalConnection(view_.get(), g_signal_connect(view_.get(), "decide-policy",
                                                           G_CALLBACK(on_decide_policy), this));
  create_ = SignalConnection(view_.get(),
                             g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this));
  terminated_ =
      SignalConnection(view_.get(), g_signal_connect(view_.get(), "web-process-terminated",
                                                     G_CALLBACK(on_web_process_terminated), this));
}

WebView::~WebView() { disconnect(); }

void WebView::disconnect() {
  policy_.disconnect();
  create_.disconnect();
  terminated_.disconnect();
  commands_.disconnect();
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Main frame and frames alike, redirects included (the request is
      // then the redirect's target), whoever started it.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (!self->host_->on_navigation(self->id_, request_uri(action))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;  // the engine's default: go on
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = request_uri(action);
      if (self->host_->on_new_window(self->id_, uri, WindowFeatures{}) == NewWindowAnswer::Allow) {
        self->allowed_new_window_ = std::move(uri);
        webkit_policy_decision_use(decision);
      } else {
        // Deny (or Create: the handler made its own window): nothing opens.
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Whatever the reason (a crash, the engine's memory limit, an end asked for
// through the engine's API), the page is gone and the window blank; a reload
// starts a new web process on the same URL.
void WebView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (!self->reloads_.take(ReloadBudget::Clock::now())) return;
  webkit_web_view_reload(view);
}

GtkWidget* WebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const std::string uri = request_uri(action);
  // The features a page asks for are known only once the new view exists;
  // the handler gets none.
  NewWindowAnswer answer;
  if (!self->allowed_new_window_.empty() && self->allowed_new_window_ == uri) {
    answer = NewWindowAnswer::Allow;
  } else {
    answer = self->host_->on_new_window(self->id_, uri, WindowFeatures{});
  }
  self->allowed_new_window_.clear();
  if (answer != NewWindowAnswer::Allow) return nullptr;
  std::optional<NativeWindowId> popup = self->host_->open_popup(self->id_, uri, WindowFeatures{});
  if (!popup) return nullptr;
  WebKitWebView* view = self->view_of_(*popup);
  return view ? GTK_WIDGET(view) : nullptr;
}

}  // namespace vq::shell::gtk
