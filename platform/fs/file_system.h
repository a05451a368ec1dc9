#pragma once
// File status and folder listing on raw (byte) paths. Thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::fs {

// True when the path's status, with symbolic links followed, says regular
// file. Everything else is false: a missing path, a folder, a device, a
// dangling link, a path that cannot be reached, a path holding a NUL byte.
bool is_regular_file(std::string_view path);

// The names in a folder, in the order the file system lists them, without
// "." and "..". None when the folder cannot be opened. An error while
// listing ends the listing; the names read so far are kept.
std::optional<std::vector<std::string>> list_folder(std::string_view path);

}  // namespace vq::fs
