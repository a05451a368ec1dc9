#pragma once
// Helpers for the launcher's tests: temporary folders with files in them,
// and systems whose environment is given per test.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/system/test_system.h"
#include "tests/support/temp_files.h"
#include "tests/support/wait.h"

namespace vq::launcher::testing_support {

using vq::testing::read_file;

// Launcher tests build command lines and PATH texts from folder paths, so
// their folder hands out paths as text.
class TempFolder : public vq::testing::TempFolder {
 public:
  std::string operator/(std::string_view relative) const { return (path() / relative).string(); }
};

enum class FileMode { Executable, NotExecutable };

// Writes text to path (creating its folders) with the given mode.
inline void write_file(const std::string& path, const std::string& text,
                       FileMode mode = FileMode::NotExecutable) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
  ::chmod(path.c_str(), mode == FileMode::Executable ? 0755 : 0644);
}

// A system with SHELL, PATH and HOME as a test sets them (a variable not in
// the map is unset) and these fixed folders; no opener.
inline TestSystem system_of(std::map<std::string, std::string> environment,
                            std::vector<std::string> fixed_folders = {}) {
  return TestSystem({std::move(environment), std::move(fixed_folders), {}});
}

// True while a process with this pid exists (a zombie counts).
inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// True while a process with this pid runs: it exists and has not ended (an
// orphan that ended stays a zombie until whoever adopted it reaps it).
inline bool process_runs(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// Waits, with a bound only a hang would reach, until pid no longer runs.
inline bool ends_soon(pid_t pid) {
  return vq::testing::wait_until([pid] { return !process_runs(pid); }, std::chrono::seconds(10));
}

}  // namespace vq::launcher::testing_support
