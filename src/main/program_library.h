#pragma once
// Where the first stage finds the program's library: an absolute path built
// from the executable's own path only, never from a search path or the
// current folder.
//
//  - <prefix>/bin/<name> (installed): <prefix>/lib/<folder>/<library>,
//    as the resource folder is then <prefix>/share/<package>;
//  - anywhere else (a build tree): <library> next to the executable.
//
// Plain C strings and no allocation, so the first stage links nothing but
// the C library. Any thread.

#include <cstddef>

namespace vq::app {

// Writes the path into out (NUL-terminated). False when the executable path
// is not absolute or the path does not fit in out_size bytes.
bool program_library_path(const char* executable, const char* folder, const char* library,
                          char* out, std::size_t out_size);

}  // namespace vq::app
