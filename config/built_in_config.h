#pragma once
// The compiled-in configuration: the BuiltInConfig record and the rest of
// the application context the window shell is built from.

#include <memory>

#include "platform/shell/app_context.h"
#include "platform/shell/asset_provider.h"

namespace vq::config {

// Assembles the context from literal values; nothing is read at run time.
// Takes ownership of the asset table; the caller moves the result into the
// window shell. Called once, on the main thread, before the window shell is
// built.
shell::AppContext build_app_context(std::unique_ptr<shell::AssetProvider> assets);

}  // namespace vq::config
