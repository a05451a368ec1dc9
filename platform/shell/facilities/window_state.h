#pragma once
// Window state: each window gets the size, position and state saved for its
// label in an earlier run as soon as it is created, and the state of every
// window is saved when the application ends (file format and atomic writing
// in window_state_file.h).
//
// Applying a saved state. The saved position is used only when the saved
// window rectangle overlaps the area of a present monitor by at least one
// pixel; otherwise the window manager places the window, as it always does
// where the display keeps positions to itself (Wayland), or when no position
// was saved. Size, maximized,
// decorations and full screen are applied as saved (a saved size of zero is
// not applied); the window's minimum size stays in force, which the
// WindowHost enforces. Every window is then shown and focused by the window
// shell: visibility is saved (the file keeps "visible") but never applied, so
// no saved state can start the application with no visible window.
//
// Saving. A window's last known state is taken when it asks to close and when
// it is destroyed (the native window still exists then), so windows that went
// before the end are saved too; at exit every live window's current state is
// taken. Labels saved in an earlier run and not seen in this one keep their
// entries. A window whose position the display does not tell keeps the
// position saved before, if any, and is saved without one otherwise; so
// restoring and saving again without a change by the user writes the same
// file, on X11 and on Wayland.
//
// Maximized and full-screen windows. Their saved size and position are the
// window's normal (unmaximized) geometry, so that leaving the maximized state
// in the next run gives back a normal window. A WindowHost reports the
// current geometry, which for a maximized window is the maximized one; the
// keeper therefore remembers the last normal geometry it has seen of each
// window (the state it applied, the window as created, every snapshot taken
// while it was neither maximized nor full screen) and saves that one with the
// maximized or full-screen flag. Moves and resizes made between the last such
// snapshot and the maximizing are not seen (no event reports them).

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/shell/facilities/window_state_file.h"
#include "platform/shell/facility.h"

namespace vq::shell {

// What the facility does, apart from the window shell's builder. Main thread
// only, like the facility hooks that call it.
class WindowStateKeeper {
 public:
  explicit WindowStateKeeper(StateKinds kinds = StateKinds::All) : kinds_(kinds) {}

  // Reads the states saved in file; save() writes to the same file.
  void load(std::filesystem::path file);

  // Applies the state saved for label, if any, to the window just created.
  InitialVisibility apply_saved(WindowHost& host, const std::string& label);

  // The window has been created and shown (or kept hidden): its geometry is
  // its normal one unless a saved state was applied.
  void note_created(const WindowHost& host, const std::string& label);

  // Keeps the current state of a window that is about to go.
  void remember(const WindowHost& host, const std::string& label);

  // Writes the current state of every live window, the last known state of
  // the windows that went, and the loaded entries of labels not seen. An
  // error when no file was loaded or the file could not be written.
  Result<void> save(const WindowHost& host);

  const WindowStates& states() const { return states_; }

 private:
  struct Rectangle {
    int x, y, width, height;
    bool has_position;

    static Rectangle of(const WindowGeometry& g) {
      return {g.x, g.y, g.width, g.height, g.has_position};
    }
    void copy_to(WindowGeometry& g) const {
      g.x = x;
      g.y = y;
      g.width = width;
      g.height = height;
      g.has_position = has_position;
    }
  };

  StateKinds kinds_;
  std::optional<std::filesystem::path> file_;
  // Loaded at start, then overwritten by what this run sees.
  WindowStates states_;
  // The last geometry seen of each window while it was neither maximized nor
  // full screen.
  std::map<std::string, Rectangle, std::less<>> normal_;
};

// True when the rectangle of state overlaps one of the monitors.
bool lies_on_a_monitor(const WindowGeometry& state, const std::vector<MonitorArea>& monitors);

struct WindowStateSettings {
  StateKinds kinds = StateKinds::All;
  // Inside the application's configuration folder (AppHandle::config_dir).
  std::string file_name{kWindowStateFileName};
};

// The window-shell facility: loads the file while the application is built,
// applies states as windows are created, keeps the states of windows that go
// and saves everything on the exit event. A file that cannot be read counts
// as no saved state; one that cannot be written keeps its old content, and
// the exit reports that on standard error in one line naming the file and
// the reason.
std::unique_ptr<Facility> make_window_state_facility(WindowStateSettings settings = {});

}  // namespace vq::shell
