#pragma once
// The icon of every window that is created without one of its own: the
// product's mark at 32 x 32 (blue tile, white arrow, long shadow).

#include <cstdint>

#include "platform/shell/app_context.h"

namespace vq::config {

inline constexpr uint32_t kDefaultWindowIconSize = 32;

// Refers to constant pixel data of the program (RGBA, straight alpha, top
// row first) that lives as long as the process; nothing copies or changes
// it. Callable from any thread.
shell::DefaultWindowIcon default_window_icon();

}  // namespace vq::config
