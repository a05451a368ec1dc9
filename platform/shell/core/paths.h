#pragma once
// Where the application finds its resources and keeps its configuration.
//
// Resource folder: when the executable lies in "<prefix>/bin" (an installed
// copy), the resource folder is "<prefix>/share/<package name>"; otherwise
// (a build tree) it is the executable's own folder.
//
// Configuration folder: $XDG_CONFIG_HOME when it is set and absolute, else
// $HOME/.config; followed by the application identifier.
//
// Thread-safe (pure functions; executable_path reads /proc/self/exe).

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/result.h"

namespace vq::shell::detail {

Result<std::filesystem::path> executable_path();

std::filesystem::path resource_dir_for(const std::filesystem::path& executable,
                                       std::string_view package_name);

// `relative` inside `resource_dir`; absolute paths and ".." parts are refused
// so nothing outside the folder can be named.
Result<std::filesystem::path> resolve_in(const std::filesystem::path& resource_dir,
                                         std::string_view relative);

// Environment values are passed in (none: unset).
Result<std::filesystem::path> config_dir_for(std::optional<std::string_view> xdg_config_home,
                                             std::optional<std::string_view> home,
                                             std::string_view identifier);

}  // namespace vq::shell::detail
