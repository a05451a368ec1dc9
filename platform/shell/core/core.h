#pragma once
// The portable heart of the window shell: the one main-thread task queue,
// the window registry, start-up and exit order, run-event delivery and the
// hooks a backend reports into. Everything native is behind Backend.
//
// Ownership. A Core is shared by App, every AppHandle and every Window
// handle; it may outlive the event loop (a detached thread can keep a
// handle). Native resources are released on the main thread when the loop
// ends (or when the App goes without running), never in ~Core.
//
// Threads. Members marked "main thread" are only called there; post(),
// window(), the window requests and the path helpers are callable from any
// thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/backend.h"
#include "platform/shell/facility.h"
#include "platform/shell/shell.h"

namespace vq::shell::detail {

class Core final : public std::enable_shared_from_this<Core>,
                   public BackendHost,
                   public WindowHost {
 public:
  Core(std::shared_ptr<Backend> backend, AppContext context,
       std::vector<std::unique_ptr<Facility>> facilities, SetupStep setup);
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Main thread (the builder's). Starts the facilities in order, ending the
  // process with status 0 when one hands over, then connects the backend.
  Result<void> start();
  // Main thread: the calling thread becomes the main thread.
  int run(RunCallback callback);
  // Main thread: releases native resources if run() never did. Idempotent.
  void finish();

  AppHandle handle();

  // --- AppHandle ---
  Result<void> post(std::function<void()> task);
  std::optional<Window> window(std::string_view label);
  Result<Window> build_window(WindowSpec spec);
  Result<std::filesystem::path> resolve_resource(std::string_view relative) const;
  Result<std::filesystem::path> config_dir() const;
  bool on_main_thread() const;

  // --- Window ---
  enum class WindowOp { Show, Unminimize, Focus, Navigate };
  Result<void> window_op(NativeWindowId id, WindowOp op, std::string url = {});
  Result<void> destroy_later(NativeWindowId id);
  Result<std::string> current_url(NativeWindowId id);

  // --- BackendHost (main thread) ---
  void on_loop_ready() override;
  void on_wake() override;
  void on_close_requested(NativeWindowId id) override;
  void on_window_on_screen(NativeWindowId id) override;
  void on_quit_requested() override;
  void on_quit_stuck() override;
  [[noreturn]] void on_display_lost() override;
  bool on_navigation(NativeWindowId id, std::string_view url) override;
  NewWindowAnswer on_new_window(NativeWindowId id, std::string_view url,
                                const WindowFeatures& features) override;
  std::optional<NativeWindowId> open_popup(NativeWindowId opener, std::string_view url,
                                           const WindowFeatures& features) override;
  Result<std::string> on_command(NativeWindowId id, const CommandCall& call) override;
  AssetResponse on_asset_request(std::string_view path) override;
  const AppContext& context() const override { return context_; }

  // --- WindowHost (main thread) ---
  std::vector<std::string> window_labels() const override;
  std::optional<WindowGeometry> geometry(const std::string& label) const override;
  void apply_geometry(const std::string& label, const WindowGeometry& state,
                      StateKinds kinds) override;
  std::vector<MonitorArea> monitors() const override;

 private:
  enum class LoopState { NotStarted, Running, Ended };

  struct WindowEntry {
    // Immutable once registered; shared so the handlers can be called
    // without holding the registry lock.
    std::shared_ptr<const WindowSpec> spec;
    bool closing = false;
    // Shown, and whether the display has put it on screen since.
    bool shown = false;
    bool on_screen = false;
    // The program destroyed it while it was the only window on screen and
    // another one was on its way there: it goes once that one is there.
    bool destroy_when_replaced = false;
  };

  // Who ends a window: the user's close ends the application when it leaves
  // nothing on screen; the program's destroy waits for a successor that is
  // on its way to the screen.
  enum class DestroyCause { Program, User };

  Result<Window> create_window(WindowSpec spec, std::string content_url,
                               std::optional<NativeWindowId> opener);
  void destroy_now(NativeWindowId id, DestroyCause cause);
  void emit(RunEventKind kind, std::string label = {});
  // The exit event: facilities, then (with the display still there) every
  // window withdrawn, then the run callback. Each step at most once, so a
  // display lost on the way out finishes what is left.
  void deliver_exit();
  void drain_queue();
  void close_queue();
  std::shared_ptr<const WindowSpec> spec_of(NativeWindowId id) const;
  std::optional<NativeWindowId> id_of(const std::string& label) const;
  bool is_live(NativeWindowId id) const;
  std::string content_url_for(const WindowContent& content) const;

  const std::shared_ptr<Backend> backend_;
  const AppContext context_;
  std::vector<std::unique_ptr<Facility>> facilities_;  // main thread
  SetupStep setup_;                                    // main thread; one-shot
  RunCallback callback_;                               // main thread

  std::atomic<std::thread::id> main_thread_;

  // The main-thread task queue: FIFO, one priority; closed when the loop
  // ends.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool queue_closed_ = false;
  bool backend_connected_ = false;  // wake() only once connect() has succeeded

  // The window registry; written on the main thread only, read anywhere.
  mutable std::mutex windows_mutex_;
  std::map<NativeWindowId, WindowEntry> windows_;
  NativeWindowId next_window_id_ = 1;

  // Main thread.
  LoopState loop_state_ = LoopState::NotStarted;
  bool ready_ = false;     // Ready delivered: queued tasks may run
  bool quitting_ = false;  // the loop has been asked to end
  bool backend_released_ = false;
  bool display_lost_ = false;
  bool facilities_saw_exit_ = false;
  bool windows_withdrawn_ = false;
  bool callback_saw_exit_ = false;
};

}  // namespace vq::shell::detail
