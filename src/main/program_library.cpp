/*
 * Builds the library path from the executable path alone, by pointer slicing. It finds the
 * executable's folder and that folder's own name. When the name is exactly "bin", the path goes up
 * one level into lib/<folder>; otherwise the library sits beside the executable. A negative or
 * truncated snprintf result gives false.
 */
#include "src/main/program_library.h"

#include <cstdio>
#include <cstring>

namespace vq::app {

bool program_library_path(const char* executable, const char* folder, const char* library,
                          char* out, std::size_t out_size) {
  if (executable[0] != '/') return false;
  // The executable's folder: everything before its last '/' ("" for "/x").
  const char* last_slash = std::strrchr(executable, '/');
  const int folder_length = static_cast<int>(last_slash - executable);
  // That folder's own name: after the '/' before it.
  const char* name = executable + folder_length;
  while (name > executable && name[-1] != '/') --name;
  const bool installed =
      static_cast<int>(last_slash - name) == 3 && std::strncmp(name, "bin", 3) == 0;
  // The precision is name - executable - 1, which drops "/bin". For "/usr/bin/vq", name is at
  // offset 5, so "/usr" is kept; for "/bin/vq", nothing is kept, giving "/lib/…".
  const int written =
      installed
          ? std::snprintf(out, out_size, "%.*s/lib/%s/%s", static_cast<int>(name - executable) - 1,
                          executable, folder, library)
          : std::snprintf(out, out_size, "%.*s/%s", folder_length, executable, library);
  return written > 0 && static_cast<std::size_t>(written) < out_size;
}

}  // namespace vq::app
