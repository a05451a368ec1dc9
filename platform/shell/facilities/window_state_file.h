#pragma once
// The window-state file: one JSON object mapping each window label to its
// saved state,
//   {"main": {"x": 10, "y": 20, "width": 1280, "height": 860,
//             "maximized": false, "visible": true, "decorated": true,
//             "fullscreen": false}, ...}
// "x" and "y" are left out together when no position is known (a Wayland
// compositor never tells one): such an entry restores everything else.
// Reading never fails: a missing, unreadable, empty, truncated or otherwise
// broken file means no saved state, and an entry of the wrong shape means no
// saved state for that window only. Writing is atomic: the old file or the
// new one is in place at every moment.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/facility.h"

namespace vq::shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// Saved state by window label.
using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// Text with a NUL byte in it is broken as a whole. An entry is kept only
// when it is an object holding all eight members, or all but both of "x" and
// "y", with the right JSON types (integers for the numbers, booleans for the
// flags), positions within +-1,000,000 and sizes within 0..1,000,000.
WindowStates parse_window_states(std::string_view text);

std::string format_window_states(const WindowStates& states);

// The states saved in file; none when the file is missing, not a regular
// file, larger than 4 MiB or broken.
WindowStates load_window_states(const std::filesystem::path& file);

// Writes the states to a temporary file next to file (mode 0600), syncs it,
// renames it over file and syncs the folder. Missing folders are created with
// mode 0700. On failure the old file stays as it was and no temporary file is
// left behind.
Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace vq::shell
