/*
 * Wraps the 32 x 32 pixel table compiled into the program as the shell's default window icon.
 */
#include "config/default_window_icon.h"

#include <array>
#include <cstddef>

namespace vq::config {
namespace {

// Four bytes per pixel, RGBA: 32 x 32 x 4 = 4096 bytes.
constexpr size_t kByteCount = kDefaultWindowIconSize * kDefaultWindowIconSize * 4;

// Drawn at build time by tools/window_icon.
constexpr std::array<uint8_t, kByteCount> kPixels = {
#include "config/default_window_icon_rgba.inc"
};

}  // namespace

shell::DefaultWindowIcon default_window_icon() {
  return shell::DefaultWindowIcon{kDefaultWindowIconSize, kDefaultWindowIconSize, kPixels};
}

}  // namespace vq::config
