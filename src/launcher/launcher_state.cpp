#include "src/launcher/launcher_state.h"

#include <signal.h>

#include "platform/process/clock.h"

namespace vq::launcher {

void LauncherState::set_quitting() {
  std::lock_guard lock(quitting_mutex_);
  quitting_ = true;
}

bool LauncherState::quitting() const {
  std::lock_guard lock(quitting_mutex_);
  return quitting_;
}

LauncherState::StartedChild LauncherState::start_child(const process::SpawnOptions& options) {
  StartedChild started;
  std::lock_guard lock(child_mutex_);
  if (slot_closed_) {
    started.kind = StartedChild::Kind::SlotClosed;
    return started;
  }
  auto child = process::spawn(options);
  if (!child) {
    started.kind = StartedChild::Kind::StartFailed;
    started.error = child.take_error();
    return started;
  }
  started.kind = StartedChild::Kind::Started;
  started.standard_output = child->take_standard_output();
  started.standard_error = child->take_standard_error();
  child_ = std::move(*child);
  return started;
}

LauncherState::ChildPoll LauncherState::poll_child() {
  ChildPoll poll;
  std::lock_guard lock(child_mutex_);
  if (!child_) {
    poll.kind = ChildPoll::Kind::NoChild;
    return poll;
  }
  auto exited = child_->try_wait();
  if (exited && exited->has_value()) {
    poll.kind = ChildPoll::Kind::Exited;
    poll.status = **exited;
    child_.reset();
    return poll;
  }
  poll.kind = ChildPoll::Kind::Running;
  return poll;
}

std::optional<process::Child> LauncherState::close_child_slot() {
  std::lock_guard lock(child_mutex_);
  slot_closed_ = true;
  return std::exchange(child_, std::nullopt);
}

void stop_child_process(LauncherState& state) {
  state.set_quitting();
  // The quitting mutex is released before the child mutex is taken.
  std::optional<process::Child> child = state.close_child_slot();
  if (!child) return;

  // From here no mutex is held.
  (void)child->send_signal(SIGTERM);
  const auto deadline = process::Deadline::after(kStopGracePeriod);
  bool ended = false;
  while (!deadline.passed()) {
    auto exited = child->try_wait();
    if (exited && exited->has_value()) {
      ended = true;
      break;
    }
    process::sleep_for(kStopPollInterval);
  }
  if (!ended) {
    (void)child->send_signal(SIGKILL);
    (void)child->wait();
  }
  child->release_pipes();
}

}  // namespace vq::launcher
