#pragma once
// The environment variables the launcher consults (SHELL, PATH, HOME), read
// through one lookup so that tests can give their own values. Child
// processes still get this process's real environment (with PATH replaced
// for the Orvanta); only the launcher's own reads go through the lookup.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vq::launcher {

// The value of a variable as raw bytes, or none when it is unset. Called on
// the launcher thread only.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads this process's environment at the time of each call.
EnvironmentLookup process_environment();

}  // namespace vq::launcher
