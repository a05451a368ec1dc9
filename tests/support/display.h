#pragma once
// Which display a display test runs on.

#include <cstdlib>

namespace vq::testing {

// The display tests run on X11 and on Wayland (tests/support/with-display.sh
// --wayland leaves only WAYLAND_DISPLAY set).
inline bool on_wayland() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (!x11 || !*x11) && wayland && *wayland;
}

}  // namespace vq::testing
