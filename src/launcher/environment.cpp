/*
 * Supplies the host's real environment: a lookup reading process variables through getenv, paired
 * with the fixed folder list.
 */
#include "src/launcher/environment.h"

#include <cstdlib>

namespace vq::launcher {

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    // Unset gives none; set but empty gives an empty string.
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

HostSystem this_host_system() {
  return {process_environment(), {std::begin(kFixedFolders), std::end(kFixedFolders)}};
}

}  // namespace vq::launcher
