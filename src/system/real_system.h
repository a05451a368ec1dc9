#pragma once
// RealSystem: this machine, as the application sees it (system.h).

#include "src/system/system.h"

namespace vq {

inline constexpr std::string_view kFixedFolders[] = {"/opt/homebrew/bin", "/usr/local/bin",
                                                     "/usr/bin", "/bin"};

// This process's environment, the four fixed folders, the file system
// through platform/fs, process::MonotonicClock, and the system opener the
// build names (/usr/bin/xdg-open; /usr/bin/open on macOS). Holds nothing
// that changes: any thread.
class RealSystem : public System {
 public:
  RealSystem();

  std::optional<std::string> environment(std::string_view name) const override;
  const std::vector<std::string>& fixed_folders() const override;
  bool is_regular_file(std::string_view path) const override;
  std::optional<std::vector<std::string>> list_folder(std::string_view path) const override;
  process::MonotonicClock::time_point now() const override;
  void sleep_for(std::chrono::nanoseconds span) const override;
  const std::string& opener_program() const override;

 private:
  std::vector<std::string> fixed_folders_;
  std::string opener_program_;
};

}  // namespace vq
