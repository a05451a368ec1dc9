/*
 * Carries command calls from web pages to the core and back. A page-world script defines a frozen
 * invoke function that numbers each call and dispatches it as a document event. A relay script in
 * a separate world catches that event, adds the frame's URL and origin, and posts it to a message
 * handler registered only in that world. on_message hands the host a CommandCall and replies with
 * its JSON result or an error, which the relay returns as a reply event matched to the waiting
 * promise by id.
 */
#include "platform/shell/gtk/command_channel.h"

#include <memory>
#include <string>

namespace vq::shell::gtk {
namespace {

// The handler exists only in this world, so page scripts cannot post to it directly; they reach it
// only through the document events the relay listens for.
constexpr char kWorld[] = "vq-command-relay";
constexpr char kHandler[] = "vqCommand";

// The page's side. Captures what it uses at document start so later page
// scripts cannot break its own bookkeeping (they can still break their own
// calls, which only hurts themselves).
constexpr char kPageBridge[] = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__VQ_INTERNALS__")) return;
  const CALL = "__vq_command_call__", REPLY = "__vq_command_reply__";
  const parse = JSON.parse, stringify = JSON.stringify;
  const Event = CustomEvent, doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const pending = new Map();
  let next = 0;
  doc.addEventListener(REPLY, (event) => {
    let reply;
    try { reply = parse(event.detail); } catch (_) { return; }
    const waiter = pending.get(reply && reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) {
      waiter.resolve(reply.value === undefined ? null : parse(reply.value));
    } else {
      waiter.reject(String(reply.error));
    }
  });
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    let encoded;
    try { encoded = stringify(args === undefined ? {} : args); } catch (error) {
      reject(String(error));
      return;
    }
    const id = ++next;
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Event(CALL, { detail: stringify({ id, cmd: String(cmd), args: encoded }) }));
  });
  Object.defineProperty(window, "__VQ_INTERNALS__", {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });
})();)JS";

// The window shell's side, in the isolated world.
constexpr char kRelay[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.vqCommand;
  const CALL = "__vq_command_call__", REPLY = "__vq_command_reply__";
  document.addEventListener(CALL, (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (typeof call !== "object" || call === null) return;
    const id = typeof call.id === "number" ? call.id : -1;
    const answer = (body) => document.dispatchEvent(
        new CustomEvent(REPLY, { detail: JSON.stringify(Object.assign({ id }, body)) }));
    handler.postMessage({
      cmd: String(call.cmd), args: String(call.args),
      url: String(location.href), origin: String(location.origin),
    }).then(
      (value) => answer({ ok: true, value: value === undefined ? undefined : JSON.stringify(value) }),
      (error) => answer({ ok: false, error: error && error.message !== undefined ? String(error.message) : String(error) }));
  });
})();)JS";

// A missing or non-string property reads as empty, so a message without "origin" still reaches the
// host, with an empty origin.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  if (value) g_object_unref(value);
  return text;
}

// One per install call, owned by the signal closure and deleted by its destroy notify; the host
// must stay valid while the handler stays connected.
struct Route {
  BackendHost* host;
  NativeWindowId id;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto* route = static_cast<const Route*>(data);
  // Every path replies before returning TRUE, so the page's promise is never left pending.
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed command call");
    return TRUE;
  }
  CommandCall call{string_property(message, "cmd"), string_property(message, "args"),
                   string_property(message, "url"), string_property(message, "origin")};
  Result<std::string> result = route->host->on_command(route->id, call);
  if (!result) {
    webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
    return TRUE;
  }
  // The core's result text is parsed as JSON in the message's context; the relay stringifies it
  // again and the bridge parses that, so a result of {"a":1} reaches the caller as the object {a:
  // 1}.
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), result->c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

// Both scripts run at document start in every frame, so the bridge captures JSON, CustomEvent and
// dispatchEvent before page scripts can replace them.
CommandChannel::CommandChannel()
    : page_bridge_(webkit_user_script_new(kPageBridge, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                          nullptr)),
      relay_(webkit_user_script_new_for_world(kRelay, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
                                              nullptr, nullptr)) {}

CommandChannel::~CommandChannel() {
  webkit_user_script_unref(page_bridge_);
  webkit_user_script_unref(relay_);
}

const char* CommandChannel::world_name() { return kWorld; }

// Each call adds both scripts, registers the handler and connects a new signal with its own Route
// for this window.
SignalConnection CommandChannel::install(WebKitUserContentManager* manager, BackendHost* host,
                                         NativeWindowId id) const {
  webkit_user_content_manager_add_script(manager, page_bridge_);
  webkit_user_content_manager_add_script(manager, relay_);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, kWorld);
  // The detailed signal name limits the callback to messages for this handler; the returned
  // SignalConnection holds the manager and the handler id.
  const gulong handler = g_signal_connect_data(
      manager, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
      G_CALLBACK(on_message), new Route{host, id},
      [](gpointer data, GClosure*) { delete static_cast<Route*>(data); }, GConnectFlags(0));
  return SignalConnection(manager, handler);
}

}  // namespace vq::shell::gtk
