#include "src/launcher/exit_watch.h"

#include "src/launcher/start_thread.h"

namespace vq::launcher {

Result<std::unique_ptr<ExitWatch>> ExitWatch::start(std::shared_ptr<const LauncherState> state,
                                                    std::shared_ptr<process::ReadStop> stop) {
  std::unique_ptr<ExitWatch> made(new ExitWatch);
  auto thread = start_thread([state = std::move(state), stop = std::move(stop),
                              shared = made->shared_] { watch(*state, *stop, *shared); });
  if (!thread) return thread.take_error();
  made->thread_ = std::move(*thread);
  return made;
}

ExitWatch::~ExitWatch() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ending = true;
  }
  shared_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ExitWatch::watch(const LauncherState& state, process::ReadStop& stop, Shared& shared) {
  // Waits for span; true when the watch is ending meanwhile.
  const auto ending_within = [&shared](std::chrono::milliseconds span) {
    std::unique_lock lock(shared.mutex);
    return shared.changed.wait_for(lock, span, [&shared] { return shared.ending; });
  };
  for (;;) {
    if (ending_within(kExitWatchInterval)) return;
    const auto look = state.look_at_child();
    if (look == LauncherState::ChildLook::TakenByStop) return;
    if (look == LauncherState::ChildLook::Exited) break;
  }
  if (ending_within(kOutputGrace)) return;
  stop.request();
}

}  // namespace vq::launcher
