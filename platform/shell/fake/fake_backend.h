#pragma once
// An in-memory Backend for tests: no display, no engine. It runs the same
// core as the real backend (use it through Builder(std::shared_ptr<Backend>)),
// so start-up, run events, exit order, the task queue and window requests
// behave as they do on screen; only the primitives are simulated.
//
// Its loop runs on the thread that calls App::run. Every test control below
// may be called from any thread: it is queued into that loop behind
// everything queued before it, so ordering is what the real loop gives.
// Controls that return an answer wait for it (bounded by a timeout); called
// on the loop thread itself they run in place.
//
// Simulated engine behaviour, kept in line with the GTK backend:
//  - create_window/navigate set the window's URL at once (as the engine's
//    "current URL" does) and consult the navigation filter on a later turn
//    of the loop; a refused navigation puts the previous URL back.
//  - focus presents the window: shows it, unminimizes it and focuses it.
//  - a shown window comes on screen on a later turn of the loop (as the
//    display maps it), unless the test holds the screen.
//  - an unparsable URL passes the filter without asking (the core decides).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell/backend.h"

namespace vq::shell {

struct FakeWindowState {
  std::string label;
  std::string content_url;  // full URL: "quillmoor://localhost/index.html"
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  Resizable resizable = Resizable::Yes;
  Placement placement = Placement::Default;
  int x = 0;
  int y = 0;
  bool visible = false;
  bool on_screen = false;  // reported to the core as on screen
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool exists = true;  // false once destroyed (the entry is kept)
  bool popup = false;  // opened for a page's new-window request
};

struct FakeSnapshot {
  // Every window ever created, in creation order.
  std::vector<FakeWindowState> windows;
  // What the core asked of the backend and what the test simulated, in
  // order: "create loading quillmoor://localhost/index.html", "show
  // loading", "focus loading", "navigate main <url>", "navigation refused
  // main <url>", "destroy loading", "apply_geometry main", "quit",
  // "user close main", "user quit", "user minimize main", "withdraw main"
  // (one per live window), "display lost", "shutdown"; and "wake before
  // connect", which a real backend could not do.
  std::vector<std::string> operations;
  bool loop_running = false;
  bool loop_ended = false;

  // The most recent window with this label (existing or not), or null.
  const FakeWindowState* find(std::string_view label) const;
  // The existing window with this label, or null.
  const FakeWindowState* live(std::string_view label) const;
};

class FakeBackend final : public Backend {
 public:
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout kDefaultTimeout{10000};

  FakeBackend();
  ~FakeBackend() override;

  // Before Builder::build: makes connect() fail with this description (as a
  // missing display does).
  void fail_connect(std::string description);
  // Before Builder::build: a quit arrives while connect() runs, before the
  // loop exists (as a quit signal during start-up does).
  void quit_while_connecting();
  // The screens the facilities see; one 1920 x 1080 screen by default.
  void set_monitors(std::vector<MonitorArea> monitors);

  // --- test controls (any thread) ----------------------------------------
  // False when the loop has already ended.
  bool close_window(std::string label);  // as the user would
  bool choose_quit();                    // the menu's Quit
  bool minimize(std::string label);      // as the user would
  // From now on shown windows come on screen only through put_on_screen, as
  // with a window manager that takes its time to map them.
  void hold_screen();
  // The window comes on screen (the display has mapped it).
  bool put_on_screen(std::string label);
  // The display goes away: the core ends the process from the loop (use it
  // in a death test).
  bool lose_display();

  // A navigation that a page (or the user) starts in the window: whether the
  // filter let it go on. None when the window does not exist, the loop has
  // ended or the timeout passed.
  std::optional<bool> simulate_navigation(std::string label, std::string url,
                                          Timeout timeout = kDefaultTimeout);
  // A page's new-window request: the core's answer (an Allow also opens a
  // popup window, as the engine would).
  std::optional<NewWindowAnswer> simulate_new_window(std::string label, std::string url,
                                                     WindowFeatures features = {},
                                                     Timeout timeout = kDefaultTimeout);
  // A command call from a frame of the window with this URL and origin.
  std::optional<Result<std::string>> simulate_command(std::string label, std::string frame_url,
                                                      std::string frame_origin, std::string name,
                                                      std::string args_json = "{}",
                                                      Timeout timeout = kDefaultTimeout);
  // A request of the application asset scheme by path ("/index.html").
  std::optional<AssetResponse> request_asset(std::string path, Timeout timeout = kDefaultTimeout);

  // Waits until `condition` holds for the current state; false on timeout.
  // The condition runs under the backend's lock: keep it a plain check.
  bool wait_until(const std::function<bool(const FakeSnapshot&)>& condition,
                  Timeout timeout = kDefaultTimeout);
  // Waits until everything queued into the loop before this call, and the
  // tasks it ran, has been handled. False on timeout or when the loop ended.
  bool settle(Timeout timeout = kDefaultTimeout);
  FakeSnapshot snapshot() const;

  // --- Backend ---------------------------------------------------------
  Result<void> connect(BackendHost& host) override;
  Result<void> create_window(const NativeWindowRequest& request) override;
  void show(NativeWindowId id) override;
  void unminimize(NativeWindowId id) override;
  void focus(NativeWindowId id) override;
  void destroy(NativeWindowId id) override;
  void withdraw_all() override;
  void navigate(NativeWindowId id, const std::string& url) override;
  Result<std::string> current_url(NativeWindowId id) override;
  std::optional<WindowGeometry> geometry(NativeWindowId id) override;
  void apply_geometry(NativeWindowId id, const WindowGeometry& state, StateKinds kinds) override;
  std::vector<MonitorArea> monitors() override;
  void run() override;
  void quit() override;
  void wake() override;
  void shutdown() override;

 private:
  enum class LoopState { NotStarted, Running, Ended };

  bool enqueue(std::function<void()> event);
  // Runs `work` in the loop and waits for its result.
  template <class T>
  std::optional<T> ask(std::function<T()> work, Timeout timeout);
  bool on_loop_thread() const;
  // Under mutex_.
  FakeWindowState* window_locked(NativeWindowId id);
  std::optional<NativeWindowId> live_id_locked(std::string_view label) const;
  FakeSnapshot snapshot_locked() const;
  void log_locked(std::string entry);
  void check_navigation_later(NativeWindowId id, std::string url, std::string previous);
  void report_on_screen(NativeWindowId id);  // loop thread

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // any state change, event handled, loop end
  std::deque<std::function<void()>> events_;
  LoopState loop_state_ = LoopState::NotStarted;
  bool quit_requested_ = false;
  bool screen_held_ = false;
  bool wake_pending_ = false;
  std::thread::id loop_thread_;
  std::optional<std::string> connect_error_;
  bool quit_while_connecting_ = false;
  std::vector<MonitorArea> monitors_{{0, 0, 1920, 1080}};
  std::map<NativeWindowId, size_t> index_;  // id -> windows_ position
  std::vector<FakeWindowState> windows_;
  std::vector<std::string> operations_;

  BackendHost* host_ = nullptr;  // loop thread only
};

}  // namespace vq::shell
