#pragma once
// TestSystem: the system (system.h) as a test gives it. The environment,
// the fixed folders and the opener are the test's own, so that nothing of
// this machine's Node.js, login shell or desktop is reached; files and the
// clock are this machine's (RealSystem's), since the launcher's tests run
// real children on files in their own temporary folders.

#include <map>
#include <string>
#include <vector>

#include "src/system/real_system.h"

namespace vq {

struct TestSystemSettings {
  // A variable not in the map is unset.
  std::map<std::string, std::string> environment = {};
  std::vector<std::string> fixed_folders = {};
  // Empty: no opener (every link is dropped as an opener that cannot start).
  std::string opener_program = {};
};

// Holds nothing that changes after construction: any thread.
class TestSystem : public RealSystem {
 public:
  explicit TestSystem(TestSystemSettings settings = {});

  std::optional<std::string> environment(std::string_view name) const override;
  const std::vector<std::string>& fixed_folders() const override;
  const std::string& opener_program() const override;

 private:
  TestSystemSettings settings_;
};

}  // namespace vq
