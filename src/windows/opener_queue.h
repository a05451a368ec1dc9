#pragma once
// Runs the system opener for outside links off the main thread.
//
// The opener may take as long as it likes: xdg-open, when it finds no
// desktop it knows, runs the browser in the foreground and ends only when
// the browser does. So links are queued to one worker thread, which starts
// each opener, reaps it by its own pid and never lets more than a few run at
// once. The queue is bounded: a page that asks for links faster than the
// openers end loses the surplus (dropped, not queued), so neither the page
// nor the window ever waits and nothing is forked without bound.
//
// At exit (stop) the links still waiting are dropped and each opener still
// running gets SIGTERM, to its own pid only: a browser it started lives on
// in its own right, the opener itself does not outlive the application.
//
// Threads: enqueue() from any thread; it takes the queue's lock only for a
// push, never while an opener starts or is waited for. stop() from any
// thread but the worker; it waits for the worker, which is bounded by
// kOpenerEndGrace plus a SIGKILL and its reap.
//
// Ownership: the application has one, made by the entry point and shared
// (std::shared_ptr) with the windows' new-window handlers, the launcher
// thread (which opens "main") and the exit handling, which stops it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/system/system.h"

namespace vq::windows {

struct OpenerLimits {
  size_t running = 0;  // openers alive at once
  size_t waiting = 0;  // links waiting for a free slot; further links are dropped
};

// The application's limits, here and nowhere else.
inline constexpr OpenerLimits kOpenerLimits{4, 64};
// How often the worker looks for ended openers while any runs.
inline constexpr std::chrono::milliseconds kOpenerReapInterval{50};
// At stop: how long openers get to end on SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kOpenerEndGrace{1000};

class OpenerQueue {
 public:
  // The opener is system's opener_program(), executed as given (no PATH
  // search); each link's arguments follow it. Its standard streams are the
  // null device. The grace at stop is measured on system's clock.
  explicit OpenerQueue(std::shared_ptr<const System> system, OpenerLimits limits = kOpenerLimits);
  ~OpenerQueue();  // stop()
  OpenerQueue(const OpenerQueue&) = delete;
  OpenerQueue& operator=(const OpenerQueue&) = delete;

  enum class Queued { Yes, DroppedFull, DroppedStopped };
  // Queues one run of the opener with these arguments, starting the worker
  // with the first link. Never waits for an opener.
  Queued enqueue(std::vector<std::string> arguments);

  // Drops the waiting links, ends the running openers (SIGTERM to each pid,
  // SIGKILL to those still there after kOpenerEndGrace), reaps them and
  // joins the worker. Later links are dropped. Safe to call again.
  void stop();

 private:
  void work();

  const std::shared_ptr<const System> system_;
  const OpenerLimits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::string>> waiting_;  // guarded by mutex_
  bool stopping_ = false;                         // guarded by mutex_
  std::thread worker_;                            // started under mutex_, joined by stop()
};

}  // namespace vq::windows
