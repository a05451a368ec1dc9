#include "platform/shell/facilities/window_state.h"

#include <algorithm>

namespace vq::shell {

bool lies_on_a_monitor(const WindowGeometry& state, const std::vector<MonitorArea>& monitors) {
  // 64-bit sums: saved values are bounded, monitor areas come from the host.
  const int64_t left = state.x, top = state.y;
  const int64_t right = left + std::max(state.width, 1);
  const int64_t bottom = top + std::max(state.height, 1);
  return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorArea& monitor) {
    const int64_t m_left = monitor.x, m_top = monitor.y;
    const int64_t m_right = m_left + monitor.width, m_bottom = m_top + monitor.height;
    return left < m_right && m_left < right && top < m_bottom && m_top < bottom;
  });
}

void WindowStateKeeper::load(std::filesystem::path file) {
  states_ = load_window_states(file);
  file_ = std::move(file);
}

InitialVisibility WindowStateKeeper::apply_saved(WindowHost& host, const std::string& label) {
  const auto saved = states_.find(label);
  if (saved == states_.end()) return InitialVisibility::Shown;
  const WindowGeometry& state = saved->second;

  unsigned kinds =
      static_cast<unsigned>(kinds_) &
      static_cast<unsigned>(StateKinds::Size | StateKinds::Position | StateKinds::Maximized |
                            StateKinds::Decorations | StateKinds::Fullscreen);
  if (state.width <= 0 || state.height <= 0) kinds &= ~static_cast<unsigned>(StateKinds::Size);
  if (!state.has_position || !lies_on_a_monitor(state, host.monitors())) {
    kinds &= ~static_cast<unsigned>(StateKinds::Position);
  }
  if (kinds != 0) host.apply_geometry(label, state, static_cast<StateKinds>(kinds));
  // Saved states hold normal geometry (see remember). Without the saved
  // position the window's own is taken when it has been created, unless none
  // was saved.
  if (has_kind(static_cast<StateKinds>(kinds), StateKinds::Size) &&
      (has_kind(static_cast<StateKinds>(kinds), StateKinds::Position) || !state.has_position)) {
    normal_.insert_or_assign(label, Rectangle::of(state));
  }

  // A saved "visible": false is kept in the file but never applied: nothing
  // on this desktop would bring a window started hidden back, and the
  // application would run with no window at all.
  return InitialVisibility::Shown;
}

void WindowStateKeeper::note_created(const WindowHost& host, const std::string& label) {
  if (normal_.count(label) != 0) return;
  const auto state = host.geometry(label);
  if (state && !state->maximized && !state->fullscreen) {
    normal_.insert_or_assign(label, Rectangle::of(*state));
  }
}

void WindowStateKeeper::remember(const WindowHost& host, const std::string& label) {
  auto state = host.geometry(label);
  if (!state) return;
  if (!state->maximized && !state->fullscreen) {
    normal_.insert_or_assign(label, Rectangle::of(*state));
  } else if (const auto normal = normal_.find(label); normal != normal_.end()) {
    // The host reports the maximized geometry; keep the normal one.
    normal->second.copy_to(*state);
  }
  if (!state->has_position) {
    // Where the display never told the position, the one saved before (if
    // any) stays; none is made up.
    if (const auto before = states_.find(label);
        before != states_.end() && before->second.has_position) {
      state->x = before->second.x;
      state->y = before->second.y;
      state->has_position = true;
    }
  }
  states_.insert_or_assign(label, *state);
}

Result<void> WindowStateKeeper::save(const WindowHost& host) {
  if (!file_) return Error{"no window-state file"};
  for (const auto& label : host.window_labels()) remember(host, label);
  return save_window_states(*file_, states_);
}

}  // namespace vq::shell
