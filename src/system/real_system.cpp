/*
 * Implements System over this machine: environment() reads std::getenv at each call,
 * fixed_folders() returns a copy of kFixedFolders made once, file checks and listings go to
 * platform/fs, and the clock and sleep go to platform/process. The opener program is fixed when
 * the program is compiled, through VQ_SYSTEM_OPENER. No member changes after construction.
 */
#include "src/system/real_system.h"

#include <cstdlib>

#include "platform/fs/file_system.h"

// The system opener, set by the build (VQ_SYSTEM_OPENER).
#ifndef VQ_SYSTEM_OPENER
#error "VQ_SYSTEM_OPENER must name the system opener"
#endif

namespace vq {

RealSystem::RealSystem()
    : fixed_folders_(std::begin(kFixedFolders), std::end(kFixedFolders)),
      opener_program_(VQ_SYSTEM_OPENER) {}

std::optional<std::string> RealSystem::environment(std::string_view name) const {
  // getenv needs a NUL-terminated name, which a string_view does not promise, so a temporary
  // std::string is made; the value is then copied out into the result.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

const std::vector<std::string>& RealSystem::fixed_folders() const { return fixed_folders_; }

bool RealSystem::is_regular_file(std::string_view path) const { return fs::is_regular_file(path); }

std::optional<std::vector<std::string>> RealSystem::list_folder(std::string_view path) const {
  return fs::list_folder(path);
}

process::MonotonicClock::time_point RealSystem::now() const {
  return process::MonotonicClock::now();
}

void RealSystem::sleep_for(std::chrono::nanoseconds span) const { process::sleep_for(span); }

const std::string& RealSystem::opener_program() const { return opener_program_; }

}  // namespace vq
