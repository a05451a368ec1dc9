#pragma once
// Facilities: pieces of the window shell that hook into its start-up, window
// creation and run events (single instance, window state). Registered on the
// Builder in order; each hook is called in registration order.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/shell.h"

namespace vq::shell {

// The state of one window, as the window-state facility keeps it. Positions
// are the outer window's top-left corner on the screen; the size is the web
// content's (the window's menu bar and decorations lie outside it).
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;  // inner size
  int height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  // False when no position is known (x and y are then 0): a Wayland
  // compositor never tells a window where it is.
  bool has_position = true;

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Kinds of window state, as bit flags.
enum class StateKinds : unsigned {
  None = 0,
  Size = 1u << 0,
  Position = 1u << 1,
  Maximized = 1u << 2,
  Visible = 1u << 3,
  Decorations = 1u << 4,
  Fullscreen = 1u << 5,
  All = (1u << 6) - 1,
};
constexpr StateKinds operator|(StateKinds a, StateKinds b) {
  return static_cast<StateKinds>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_kind(StateKinds set, StateKinds kind) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(kind)) != 0;
}

// Main-thread access to native windows for facilities.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::optional<WindowGeometry> geometry(const std::string& label) const = 0;
  // Applies the chosen kinds of state to the window; the window's minimum
  // size stays in force, and a position is applied only where the display
  // lets a window be placed. Visibility is not changed here (see
  // Facility::on_window_created).
  virtual void apply_geometry(const std::string& label, const WindowGeometry& state,
                              StateKinds kinds) = 0;
  virtual std::vector<MonitorArea> monitors() const = 0;
};

enum class FacilityStart {
  Continue,
  // This copy handed over to a running one: the process ends with status 0
  // before any window exists.
  EndProcess,
};

enum class InitialVisibility { Shown, Hidden };

class Facility {
 public:
  virtual ~Facility() = default;

  // While the application is built, before the display is connected and
  // before any window (main thread). Tasks posted from here run once the
  // loop is ready. An error fails the build.
  virtual Result<FacilityStart> on_build(const AppHandle& app) = 0;

  // Right after a window is created and before it is first shown (main
  // thread). Hidden keeps the window hidden; otherwise the window shell shows
  // and focuses it.
  virtual InitialVisibility on_window_created(WindowHost& host, const std::string& label) {
    (void)host;
    (void)label;
    return InitialVisibility::Shown;
  }

  // Every run event, before the run callback (main thread). Window events
  // arrive while the native window still exists, so its state can be read.
  virtual void on_run_event(WindowHost& host, const AppHandle& app, const RunEvent& event) {
    (void)host;
    (void)app;
    (void)event;
  }
};

}  // namespace vq::shell
