#pragma once
// ExitWatch: lets go of the output streams of an Orvanta that has exited.
//
// The Orvanta's readers (its standard-error reader, the launcher thread's
// own link search, the continuation reader) read to the end of their
// streams. A process that the Orvanta started with its standard output or
// error (a helper started with inherited stdio) holds those streams open for
// as long as it lives, so their end may never come while the Orvanta itself
// is long gone. The watch looks at the Orvanta every kExitWatchInterval,
// without reaping it; once it has exited, the readers get kOutputGrace to
// reach the end of their streams, and then the watch requests their stop:
// they take what the pipes already hold and end. While the Orvanta runs the
// stop is never requested, so it never meets a closed pipe.
//
// When the stop at exit has taken the Orvanta, the watch ends without the
// stop: the stop at exit requests it once it has reaped the Orvanta (see
// launcher_state.h).
//
// Ownership: the launcher thread owns the watch for one attempt; the watch's
// own thread shares the state and the stop. Destroying the watch ends its
// thread (at once, without requesting the stop) and joins it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/result.h"
#include "platform/process/read_stop.h"
#include "src/launcher/launcher_state.h"

namespace vq::launcher {

// Pause between two looks at the Orvanta.
inline constexpr std::chrono::milliseconds kExitWatchInterval{100};
// After the Orvanta's exit, how long its readers may still wait for the end
// of their streams.
inline constexpr std::chrono::milliseconds kOutputGrace{250};

class ExitWatch {
 public:
  // Starts the watch of the child in state's slot, which must hold the
  // attempt's child (stored with stop). Fails when its thread cannot be
  // started. Launcher thread.
  static Result<std::unique_ptr<ExitWatch>> start(std::shared_ptr<const LauncherState> state,
                                                  std::shared_ptr<process::ReadStop> stop);

  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;
  };
  ExitWatch() = default;
  static void watch(const LauncherState& state, process::ReadStop& stop, Shared& shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

}  // namespace vq::launcher
