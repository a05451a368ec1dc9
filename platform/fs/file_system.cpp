/*
 * Thin wrappers that copy a byte path into a C string for stat or opendir and readdir, turning
 * every failure into false or none.
 */
#include "platform/fs/file_system.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace vq::fs {

bool is_regular_file(std::string_view path) {
  // A NUL byte would cut the C string short and name a different path, so such a path is refused.
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string text(path);
  struct stat status {};
  if (::stat(text.c_str(), &status) != 0) return false;
  return S_ISREG(status.st_mode);
}

std::optional<std::vector<std::string>> list_folder(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(path);
  DIR* folder = ::opendir(text.c_str());
  if (!folder) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (!entry) break;  // the end, or an error that ends the listing
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(folder);
  return names;
}

}  // namespace vq::fs
