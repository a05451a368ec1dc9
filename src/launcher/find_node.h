#pragma once
// Finding the Node.js runtime on the search path. Launcher thread.

#include <optional>
#include <string>
#include <string_view>

#include "src/system/system.h"

namespace vq::launcher {

// The first "<folder>/node" along search_path (split again at every ":",
// exactly as the Orvanta will read its PATH) that system says is a regular
// file, links followed. Nothing else is asked of it: not its permissions, not its
// version. An empty folder gives the relative "node".
std::optional<std::string> find_node(const System& system, std::string_view search_path);

}  // namespace vq::launcher
