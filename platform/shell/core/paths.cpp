/*
 * Computes the application's paths: the executable's location from /proc/self/exe, a resource
 * folder derived from such a path, relative resource names checked to stay inside that folder, and
 * the configuration folder from environment values the caller passes in.
 */
#include "platform/shell/core/paths.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace vq::shell::detail {

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::from_errno("cannot read /proc/self/exe", ec.value());
  return exe;
}

std::filesystem::path resource_dir_for(const std::filesystem::path& executable,
                                       std::string_view package_name) {
  const std::filesystem::path folder = executable.parent_path();
  // Only the immediate parent is checked: "/usr/bin/app" gives "/usr/share/<package>", while
  // "/home/x/build/app" gives "/home/x/build".
  if (folder.filename() == "bin") {
    return folder.parent_path() / "share" / std::string(package_name);
  }
  return folder;
}

Result<std::filesystem::path> resolve_in(const std::filesystem::path& resource_dir,
                                         std::string_view relative) {
  const std::filesystem::path part{std::string(relative)};
  if (part.empty()) return Error{"empty resource path"};
  if (part.is_absolute()) {
    return Error{"resource path must be relative: " + std::string(relative)};
  }
  // Compares whole elements, so "a/../b" is refused even though it stays inside, while "a..b"
  // passes.
  for (const auto& element : part) {
    if (element == "..") {
      return Error{"resource path leaves the resource folder: " + std::string(relative)};
    }
  }
  return resource_dir / part;
}

Result<std::filesystem::path> config_dir_for(std::optional<std::string_view> xdg_config_home,
                                             std::optional<std::string_view> home,
                                             std::string_view identifier) {
  if (identifier.empty()) return Error{"the application has no identifier"};
  // An empty or relative XDG_CONFIG_HOME is ignored and falls through to HOME.
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    return std::filesystem::path(std::string(*xdg_config_home)) / std::string(identifier);
  }
  // HOME is used as given, without checking that it is absolute.
  if (!home || home->empty()) return Error{"cannot find the configuration folder: HOME is not set"};
  return std::filesystem::path(std::string(*home)) / ".config" / std::string(identifier);
}

}  // namespace vq::shell::detail
