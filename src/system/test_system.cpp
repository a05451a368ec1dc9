/*
 * Answers the environment, fixed folders and opener program from the settings given at
 * construction, and leaves file checks, folder listings, the clock and sleep to RealSystem. A name
 * missing from the map reads as an unset variable.
 */
#include "src/system/test_system.h"

#include <utility>

namespace vq {

TestSystem::TestSystem(TestSystemSettings settings) : settings_(std::move(settings)) {}

std::optional<std::string> TestSystem::environment(std::string_view name) const {
  const auto found = settings_.environment.find(std::string(name));
  if (found == settings_.environment.end()) return std::nullopt;
  return found->second;
}

const std::vector<std::string>& TestSystem::fixed_folders() const {
  return settings_.fixed_folders;
}

const std::string& TestSystem::opener_program() const { return settings_.opener_program; }

}  // namespace vq
