#pragma once
// The command channel between pages and the window shell.
//
// Every frame gets two small scripts at document start:
//  - in the page's own script world, the bridge `window.__VQ_INTERNALS__`
//    with invoke(name, args) -> Promise; it only dispatches a DOM event
//    carrying the name and the JSON-encoded arguments;
//  - in an isolated script world of the window shell's own, a relay that takes
//    such events, adds the frame's URL and origin as that world sees them,
//    and posts them to the message handler, which is registered for the
//    isolated world only.
// The engine does not tell the handler which frame sent a message, and a
// page can replace anything in its own world. It cannot reach the isolated
// world: the relay's `location` and `JSON` are not the page's, and the
// handler is not visible to the page at all. So the caller's origin is never
// a value the page supplied; the page controls only the command name and
// arguments, which are checked (and, in this program, always refused).
//
// Main thread only.

#include <webkit2/webkit2.h>

#include "platform/shell/backend.h"
#include "platform/shell/gtk/gobject_ptr.h"

namespace vq::shell::gtk {

class CommandChannel {
 public:
  CommandChannel();
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Adds the bridge to a web view's content manager and connects its
  // handler; calls go to host.on_command(id, ...). The connection lives as
  // long as the returned value (drop it before the manager).
  SignalConnection install(WebKitUserContentManager* manager, BackendHost* host,
                           NativeWindowId id) const;

  // The isolated world's name (for tests that look inside it).
  static const char* world_name();

 private:
  // Made once, shared by every web view (boxed, reference-counted).
  WebKitUserScript* page_bridge_ = nullptr;
  WebKitUserScript* relay_ = nullptr;
};

}  // namespace vq::shell::gtk
