#pragma once
// Adapts the portable asset-scheme handling to WebKit: registers the
// application asset scheme on a web context, marked secure and local (only
// the application's own pages and the program may load it), and answers its
// requests with the core's responses. Main thread.

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/shell/backend.h"

namespace vq::shell::gtk {

// Where requests go; the backend clears `host` when it shuts down, after
// which requests are answered with an error. Shared with the engine, which
// may keep the context (and so the handler) a little longer.
struct AssetSchemeTarget {
  BackendHost* host = nullptr;
};

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<AssetSchemeTarget> target);

}  // namespace vq::shell::gtk
