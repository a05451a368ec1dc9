#pragma once
// Replacing a file so that a reader (or a crash) sees the old content or the
// new, never a mix: the bytes go to a fresh temporary file in the same
// folder, are synced, and the temporary file is renamed over the target;
// then the folder is synced so the rename itself is durable. On failure the
// temporary file is removed and the target is left as it was.
//
// Thread-safe; each call uses its own uniquely named temporary file.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace vq::fs {

Result<void> write_file_atomically(const std::string& path, std::string_view bytes,
                                   mode_t mode = 0600);

// Removes the temporary files that writes of path left behind when the
// process was killed during them: regular files of this user in path's
// folder named like write_file_atomically's ("<name>.tmp." and six letters
// or digits). Nothing else is touched. Errors are ignored. Must not run
// while this process writes path.
void remove_leftover_temporary_files(const std::string& path);

}  // namespace vq::fs
