#pragma once
// The one rule for $XDG_RUNTIME_DIR, applied before any library reads it so
// that every copy of the application (and GLib, WebKit and dconf inside
// it) sees the same folder, whatever other programs create meanwhile:
//
//  - unset, empty or a relative path: unset;
//  - an absolute path to a folder (a link to one included): kept;
//  - an absolute path that does not exist: the folder is created, with its
//    missing parents, mode 0700 (as the platform's own libraries do), and
//    kept; when it cannot be created, unset;
//  - anything else (a file, a path that cannot be looked at): unset.
//
// Without the rule, a copy that finds the folder missing works elsewhere,
// then a library creates it, and the next copy works in it: the two never
// meet.
//
// Whether the folder suits single instance (ours, closed to others,
// writable) is the single-instance facility's own question.

#include <optional>
#include <string>

namespace vq::fs {

// The value the variable should have given its present one; none: unset.
// Creates the folder when the rule says so. Thread-safe.
std::optional<std::string> settled_runtime_folder(const std::optional<std::string>& value);

// Applies settled_runtime_folder to this process's environment. Changes the
// environment: call it first thing in main, before any other thread exists.
void settle_runtime_folder();

}  // namespace vq::fs
