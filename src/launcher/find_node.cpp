#include "src/launcher/find_node.h"

namespace vq::launcher {

std::optional<std::string> find_node(const System& system, std::string_view search_path) {
  for (;;) {
    const auto colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    std::string candidate(folder);
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    candidate += "node";
    if (system.is_regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

}  // namespace vq::launcher
