#pragma once
// What the launcher reads of the system it runs on, beyond the values the
// setup step hands it: the environment variables SHELL, PATH and HOME, and
// the fixed folders that close every search path. Both go through
// HostSystem so that tests can give their own (this machine's /usr/bin may
// well hold a node). Child processes still get this process's real
// environment, with PATH replaced for the Orvanta.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::launcher {

// The value of a variable as raw bytes, or none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads this process's environment at the time of each call.
EnvironmentLookup process_environment();

inline constexpr std::string_view kFixedFolders[] = {
    "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};

// Owned by the launcher thread; used there only.
struct HostSystem {
  EnvironmentLookup environment;
  std::vector<std::string> fixed_folders;
};

// This process's environment and the four fixed folders.
HostSystem this_host_system();

}  // namespace vq::launcher
