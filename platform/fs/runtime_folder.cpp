/*
 * Decides the value of XDG_RUNTIME_DIR and writes it back to this process's environment, creating
 * the folder and its parents when it is missing.
 */
#include "platform/fs/runtime_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace vq::fs {
namespace {

bool is_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir -p with mode 0700 for every folder it makes. Another process making
// the same folders at the same moment is fine.
bool make_folders(const std::string& path) {
  // Starting at index 1 skips the root's slash: "/run/user/5" tries "/run", "/run/user", then the
  // whole path. A part ending in '/' comes from a doubled slash and is skipped.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 &&
        errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST is also what mkdir returns for a file of that name, so the whole path is checked to be
  // a folder at the end.
  return is_folder(path);
}

}  // namespace

std::optional<std::string> settled_runtime_folder(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  struct stat status {};
  if (::stat(value->c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return value;
    return std::nullopt;
  }
  // Only a missing path leads to creation; any other stat failure unsets the variable.
  if (errno != ENOENT) return std::nullopt;
  if (!make_folders(*value)) return std::nullopt;
  return value;
}

void settle_runtime_folder() {
  const char* present = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> value =
      present ? std::optional<std::string>(present) : std::nullopt;
  const std::optional<std::string> settled = settled_runtime_folder(value);
  // When the value is unchanged, the environment is left untouched.
  if (settled == value) return;
  if (settled) {
    ::setenv("XDG_RUNTIME_DIR", settled->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace vq::fs
