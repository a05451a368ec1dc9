/*
 * Simulates a windowing backend for tests. One loop thread, inside run(), executes closures queued
 * in events_. Test threads drive it either by queuing user actions (close_window, choose_quit,
 * minimize, lose_display) or through ask, which runs work on the loop and waits for its result.
 * Window records, the operation log and the loop state live under mutex_. Most changes append to
 * the log, and logging notifies changed_, which ask and wait_until sleep on. windows_ keeps every
 * record in creation order; index_ maps only live ids to positions, so destroyed windows stay in
 * snapshots with exists false. Calls into host_ are made with mutex_ released.
 */
#include "platform/shell/fake/fake_backend.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace vq::shell {

// Searching from the back returns the newest record with the label, live or destroyed.
const FakeWindowState* FakeSnapshot::find(std::string_view label) const {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->label == label) return &*it;
  }
  return nullptr;
}

// Skips destroyed records and returns the earliest live one.
const FakeWindowState* FakeSnapshot::live(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.exists && w.label == label) return &w;
  }
  return nullptr;
}

FakeBackend::FakeBackend() = default;
FakeBackend::~FakeBackend() = default;

void FakeBackend::fail_connect(std::string description) {
  std::lock_guard lock(mutex_);
  connect_error_ = std::move(description);
}

void FakeBackend::quit_while_connecting() {
  std::lock_guard lock(mutex_);
  quit_while_connecting_ = true;
}

void FakeBackend::set_monitors(std::vector<MonitorArea> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

// --- the loop --------------------------------------------------------------

bool FakeBackend::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  // True only while run() is executing and the caller is its thread. Before run starts and after
  // it ends, every caller counts as off the loop.
  return loop_state_ == LoopState::Running && std::this_thread::get_id() == loop_thread_;
}

// Events queued before run starts wait in the queue. Only after the loop has ended are they
// refused, which callers see as false.
bool FakeBackend::enqueue(std::function<void()> event) {
  {
    std::lock_guard lock(mutex_);
    if (loop_state_ != LoopState::Ended) {
      events_.push_back(std::move(event));
      changed_.notify_all();
      return true;
    }
  }
  return false;
}

void FakeBackend::run() {
  {
    std::lock_guard lock(mutex_);
    loop_thread_ = std::this_thread::get_id();
    loop_state_ = LoopState::Running;
    changed_.notify_all();
  }
  // Called without the mutex, before the first queued event runs.
  host_->on_loop_ready();
  for (;;) {
    std::function<void()> event;
    {
      std::unique_lock lock(mutex_);
      // A quit request wins over pending events: once quit_requested_ is set, events still queued
      // are never run.
      changed_.wait(lock, [&] { return quit_requested_ || !events_.empty(); });
      if (quit_requested_) break;
      event = std::move(events_.front());
      events_.pop_front();
    }
    event();
    // The closure and its captures are destroyed outside the lock, before waiters are told an
    // event has finished.
    event = nullptr;
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  // Leftover events are moved out under the lock and destroyed when dropped goes out of scope,
  // after the lock is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    // From here on, enqueue and wake refuse new events, and a waiting ask stops waiting.
    loop_state_ = LoopState::Ended;
    dropped.swap(events_);
    changed_.notify_all();
  }
}

void FakeBackend::quit() {
  std::lock_guard lock(mutex_);
  quit_requested_ = true;
  log_locked("quit");
  changed_.notify_all();
}

void FakeBackend::wake() {
  std::lock_guard lock(mutex_);
  // A real backend has nothing to wake before it is connected.
  if (!host_) log_locked("wake before connect");
  // At most one wake event is queued at a time. Several wakes before it runs collapse into one
  // on_wake call, and wake_pending_ is cleared before on_wake so that a wake requested during it
  // queues again.
  if (wake_pending_ || loop_state_ == LoopState::Ended) return;
  wake_pending_ = true;
  events_.push_back([this] {
    {
      std::lock_guard inner(mutex_);
      wake_pending_ = false;
    }
    host_->on_wake();
  });
  changed_.notify_all();
}

Result<void> FakeBackend::connect(BackendHost& host) {
  bool quit = false;
  {
    std::lock_guard lock(mutex_);
    // A failed connect leaves host_ unset, so the host-facing controls afterwards find no host.
    if (connect_error_) return Error{*connect_error_};
    host_ = &host;
    quit = quit_while_connecting_;
    if (quit) log_locked("user quit");
  }
  // Runs on the connecting thread after the lock is released, like a quit that arrives while
  // connecting.
  if (quit) host.on_quit_requested();
  return success();
}

void FakeBackend::shutdown() {
  std::lock_guard lock(mutex_);
  // Records are kept but marked gone, and index_ is cleared, so every later lookup by id fails.
  for (auto& w : windows_) {
    if (!w.exists) continue;
    w.exists = false;
    w.visible = false;
    w.focused = false;
  }
  index_.clear();
  if (host_) log_locked("shutdown");
  host_ = nullptr;
  changed_.notify_all();
}

// --- primitives (main thread) ------------------------------------------------

void FakeBackend::log_locked(std::string entry) {
  operations_.push_back(std::move(entry));
  changed_.notify_all();
}

// Only live windows are in index_, so a destroyed or unknown id gives nullptr. The pointer is used
// only while mutex_ is held.
FakeWindowState* FakeBackend::window_locked(NativeWindowId id) {
  auto it = index_.find(id);
  if (it == index_.end()) return nullptr;
  return &windows_[it->second];
}

std::optional<NativeWindowId> FakeBackend::live_id_locked(std::string_view label) const {
  for (const auto& [id, pos] : index_) {
    if (windows_[pos].label == label) return id;
  }
  return std::nullopt;
}

// The window's existence is checked again when the event runs. On refusal, content_url is restored
// only when no later navigation has replaced url meanwhile. For a first load, previous is empty.
void FakeBackend::check_navigation_later(NativeWindowId id, std::string url, std::string previous) {
  // The engine asks its policy question after the load has started, on a
  // later turn of the loop.
  enqueue([this, id, url = std::move(url), previous = std::move(previous)] {
    {
      std::lock_guard lock(mutex_);
      if (!window_locked(id)) return;
    }
    const bool allowed = host_->on_navigation(id, url);
    if (allowed) return;
    std::lock_guard lock(mutex_);
    if (FakeWindowState* w = window_locked(id)) {
      if (w->content_url == url) w->content_url = previous;
      log_locked("navigation refused " + w->label + " " + url);
    }
  });
}

Result<void> FakeBackend::create_window(const NativeWindowRequest& request) {
  {
    std::lock_guard lock(mutex_);
    FakeWindowState w;
    w.label = request.label;
    w.content_url = request.content_url;
    w.title = request.title;
    w.inner_size = request.inner_size;
    w.min_inner_size = request.min_inner_size;
    if (request.min_inner_size) {
      // Example: a requested 300x200 with a minimum of 400x100 becomes 400x200.
      w.inner_size.width = std::max(w.inner_size.width, request.min_inner_size->width);
      w.inner_size.height = std::max(w.inner_size.height, request.min_inner_size->height);
    }
    w.resizable = request.resizable;
    w.placement = request.placement;
    w.popup = request.opener.has_value();
    // Centres on the first monitor only, using the inner size. For example, a 1920x1080 monitor at
    // 0,0 and a 1280x860 window give x 320 and y 110. Otherwise, x and y keep their defaults.
    if (request.placement == Placement::Centered && !monitors_.empty()) {
      const MonitorArea& m = monitors_.front();
      w.x = m.x + (m.width - w.inner_size.width) / 2;
      w.y = m.y + (m.height - w.inner_size.height) / 2;
    }
    // The id maps to the position the record is about to take at the end of windows_.
    index_[request.id] = windows_.size();
    windows_.push_back(std::move(w));
    log_locked("create " + request.label + " " + request.content_url);
  }
  // A window with an opener skips the policy check; every other window has its first load checked
  // on a later turn.
  if (!request.opener) check_navigation_later(request.id, request.content_url, std::string());
  return success();
}

void FakeBackend::show(NativeWindowId id) {
  std::lock_guard lock(mutex_);
  if (FakeWindowState* w = window_locked(id)) {
    w->visible = true;
    log_locked("show " + w->label);
    // Only a window not yet on screen queues a report. While hold_screen is in effect, none is
    // queued, and the test reports it with put_on_screen.
    if (!w->on_screen && !screen_held_) {
      events_.push_back([this, id] { report_on_screen(id); });
      changed_.notify_all();
    }
  }
}

void FakeBackend::report_on_screen(NativeWindowId id) {
  {
    std::lock_guard lock(mutex_);
    FakeWindowState* w = window_locked(id);
    // Checked again because the window may have been hidden or destroyed after the report was
    // queued; each window is reported at most once.
    if (!w || !w->exists || !w->visible || w->on_screen) return;
    w->on_screen = true;
  }
  if (host_) host_->on_window_on_screen(id);
}

void FakeBackend::hold_screen() {
  std::lock_guard lock(mutex_);
  screen_held_ = true;
}

bool FakeBackend::put_on_screen(std::string label) {
  return enqueue([this, label = std::move(label)] {
    std::optional<NativeWindowId> id;
    {
      std::lock_guard lock(mutex_);
      id = live_id_locked(label);
    }
    if (id) report_on_screen(*id);
  });
}

void FakeBackend::unminimize(NativeWindowId id) {
  std::lock_guard lock(mutex_);
  if (FakeWindowState* w = window_locked(id)) {
    w->minimized = false;
    log_locked("unminimize " + w->label);
  }
}

void FakeBackend::focus(NativeWindowId id) {
  std::lock_guard lock(mutex_);
  FakeWindowState* target = window_locked(id);
  if (!target) return;
  // Leaves one focused live window; focusing also shows and unminimizes the target.
  for (auto& [other, pos] : index_) windows_[pos].focused = false;
  target->focused = true;
  target->visible = true;
  target->minimized = false;
  log_locked("focus " + target->label);
}

void FakeBackend::destroy(NativeWindowId id) {
  std::lock_guard lock(mutex_);
  FakeWindowState* w = window_locked(id);
  if (!w) return;
  w->exists = false;
  w->visible = false;
  w->focused = false;
  log_locked("destroy " + w->label);
  // The record stays in windows_, so snapshots still show it with exists false.
  index_.erase(id);
}

// Windows stay live and keep their ids; they are only hidden and unfocused.
void FakeBackend::withdraw_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [id, pos] : index_) {
    FakeWindowState& w = windows_[pos];
    w.visible = false;
    w.focused = false;
    log_locked("withdraw " + w.label);
  }
}

void FakeBackend::navigate(NativeWindowId id, const std::string& url) {
  std::string previous;
  {
    std::lock_guard lock(mutex_);
    FakeWindowState* w = window_locked(id);
    if (!w) return;
    // The new URL is in place at once; the later policy check may put previous back.
    previous = std::exchange(w->content_url, url);
    log_locked("navigate " + w->label + " " + url);
  }
  check_navigation_later(id, url, std::move(previous));
}

Result<std::string> FakeBackend::current_url(NativeWindowId id) {
  std::lock_guard lock(mutex_);
  FakeWindowState* w = window_locked(id);
  if (!w) return Error{"the window no longer exists"};
  return w->content_url;
}

std::optional<WindowGeometry> FakeBackend::geometry(NativeWindowId id) {
  std::lock_guard lock(mutex_);
  FakeWindowState* w = window_locked(id);
  if (!w) return std::nullopt;
  // has_position is left at its default of true, so this host always reports a position.
  return WindowGeometry{w->x,         w->y,       w->inner_size.width, w->inner_size.height,
                        w->maximized, w->visible, w->decorated,        w->fullscreen};
}

// Only the kinds named are changed; a size is raised to the minimum, and visibility is never
// touched.
void FakeBackend::apply_geometry(NativeWindowId id, const WindowGeometry& state, StateKinds kinds) {
  std::lock_guard lock(mutex_);
  FakeWindowState* w = window_locked(id);
  if (!w) return;
  if (has_kind(kinds, StateKinds::Size)) {
    w->inner_size = {state.width, state.height};
    if (w->min_inner_size) {
      w->inner_size.width = std::max(w->inner_size.width, w->min_inner_size->width);
      w->inner_size.height = std::max(w->inner_size.height, w->min_inner_size->height);
    }
  }
  if (has_kind(kinds, StateKinds::Position)) {
    w->x = state.x;
    w->y = state.y;
  }
  if (has_kind(kinds, StateKinds::Maximized)) w->maximized = state.maximized;
  if (has_kind(kinds, StateKinds::Decorations)) w->decorated = state.decorated;
  if (has_kind(kinds, StateKinds::Fullscreen)) w->fullscreen = state.fullscreen;
  log_locked("apply_geometry " + w->label);
}

std::vector<MonitorArea> FakeBackend::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

// --- test controls -----------------------------------------------------------

template <class T>
std::optional<T> FakeBackend::ask(std::function<T()> work, Timeout timeout) {
  // On the loop thread, work runs directly; queuing it and waiting would block the loop on itself.
  if (on_loop_thread()) return work();
  struct Box {
    std::optional<T> value;
  };
  // The box is shared so that a closure still queued after a timeout writes into a live object.
  auto box = std::make_shared<Box>();
  const bool queued = enqueue([this, box, work = std::move(work)] {
    T result = work();
    std::lock_guard lock(mutex_);
    box->value.emplace(std::move(result));
    changed_.notify_all();
  });
  if (!queued) return std::nullopt;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout,
                    [&] { return box->value.has_value() || loop_state_ == LoopState::Ended; });
  // Empty when the wait timed out or the loop ended before the result arrived.
  return std::move(box->value);
}

bool FakeBackend::close_window(std::string label) {
  return enqueue([this, label = std::move(label)] {
    std::optional<NativeWindowId> id;
    {
      std::lock_guard lock(mutex_);
      id = live_id_locked(label);
      log_locked("user close " + label);
    }
    // The log entry is written even when no live window has the label; the host is asked only
    // about a live one.
    if (id && host_) host_->on_close_requested(*id);
  });
}

bool FakeBackend::choose_quit() {
  return enqueue([this] {
    {
      std::lock_guard lock(mutex_);
      log_locked("user quit");
    }
    if (host_) host_->on_quit_requested();
  });
}

bool FakeBackend::lose_display() {
  return enqueue([this] {
    {
      std::lock_guard lock(mutex_);
      log_locked("display lost");
    }
    if (host_) host_->on_display_lost();
  });
}

bool FakeBackend::minimize(std::string label) {
  return enqueue([this, label = std::move(label)] {
    std::lock_guard lock(mutex_);
    if (auto id = live_id_locked(label)) {
      FakeWindowState* w = window_locked(*id);
      // Not null: live_id_locked returns only ids present in index_.
      w->minimized = true;
      w->focused = false;
      log_locked("user minimize " + label);
    }
  });
}

std::optional<bool> FakeBackend::simulate_navigation(std::string label, std::string url,
                                                     Timeout timeout) {
  // An empty outer optional (timeout) and an empty inner one (no live window or no host) both come
  // out as nullopt.
  auto answer = ask<std::optional<bool>>(
      [this, label = std::move(label), url = std::move(url)]() -> std::optional<bool> {
        std::optional<NativeWindowId> id;
        {
          std::lock_guard lock(mutex_);
          id = live_id_locked(label);
        }
        if (!id || !host_) return std::nullopt;
        const bool allowed = host_->on_navigation(*id, url);
        std::lock_guard lock(mutex_);
        if (FakeWindowState* w = window_locked(*id)) {
          if (allowed) {
            // An allowed navigation sets the URL here; a refused one leaves the URL as it was.
            w->content_url = url;
          } else {
            log_locked("navigation refused " + label + " " + url);
          }
        }
        return allowed;
      },
      timeout);
  return answer ? *answer : std::nullopt;
}

std::optional<NewWindowAnswer> FakeBackend::simulate_new_window(std::string label, std::string url,
                                                                WindowFeatures features,
                                                                Timeout timeout) {
  auto answer = ask<std::optional<NewWindowAnswer>>(
      [this, label = std::move(label), url = std::move(url),
       features]() -> std::optional<NewWindowAnswer> {
        std::optional<NativeWindowId> id;
        {
          std::lock_guard lock(mutex_);
          id = live_id_locked(label);
        }
        if (!id || !host_) return std::nullopt;
        const NewWindowAnswer result = host_->on_new_window(*id, url, features);
        // The popup is opened only when the host allows it.
        if (result == NewWindowAnswer::Allow) host_->open_popup(*id, url, features);
        return result;
      },
      timeout);
  return answer ? *answer : std::nullopt;
}

std::optional<Result<std::string>> FakeBackend::simulate_command(
    std::string label, std::string frame_url, std::string frame_origin, std::string name,
    std::string args_json, Timeout timeout) {
  // The call is built on the caller's thread and copied into the closure.
  CommandCall call{std::move(name), std::move(args_json), std::move(frame_url),
                   std::move(frame_origin)};
  auto answer = ask<std::optional<Result<std::string>>>(
      [this, label = std::move(label), call]() -> std::optional<Result<std::string>> {
        std::optional<NativeWindowId> id;
        {
          std::lock_guard lock(mutex_);
          id = live_id_locked(label);
        }
        if (!id || !host_) return std::nullopt;
        return host_->on_command(*id, call);
      },
      timeout);
  return answer ? std::move(*answer) : std::nullopt;
}

std::optional<AssetResponse> FakeBackend::request_asset(std::string path, Timeout timeout) {
  auto answer = ask<std::optional<AssetResponse>>(
      [this, path = std::move(path)]() -> std::optional<AssetResponse> {
        if (!host_) return std::nullopt;
        return host_->on_asset_request(path);
      },
      timeout);
  return answer ? std::move(*answer) : std::nullopt;
}

bool FakeBackend::wait_until(const std::function<bool(const FakeSnapshot&)>& condition,
                             Timeout timeout) {
  std::unique_lock lock(mutex_);
  // The condition is tested on a fresh snapshot under mutex_ at every notification; false on
  // timeout.
  return changed_.wait_for(lock, timeout, [&] { return condition(snapshot_locked()); });
}

bool FakeBackend::settle(Timeout timeout) {
  // Two rounds: the first lets queued wake events run their tasks, the
  // second catches the wake those tasks' own posts queued behind it.
  for (int round = 0; round < 2; ++round) {
    // On the loop thread, settle cannot wait for the loop, so it fails.
    if (on_loop_thread()) return false;
    auto done = ask<bool>([] { return true; }, timeout);
    if (!done) return false;
  }
  return true;
}

FakeSnapshot FakeBackend::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_locked();
}

FakeSnapshot FakeBackend::snapshot_locked() const {
  FakeSnapshot s;
  // Copies, so the snapshot stays valid after the lock is released.
  s.windows = windows_;
  s.operations = operations_;
  s.loop_running = loop_state_ == LoopState::Running;
  s.loop_ended = loop_state_ == LoopState::Ended;
  return s;
}

}  // namespace vq::shell
