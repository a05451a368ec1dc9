#include "src/launcher/launcher_state.h"

#include <signal.h>

#include <cerrno>

namespace vq::launcher {

Result<process::Child> ProbeSlot::start(const process::SpawnOptions& options) {
  std::lock_guard lock(mutex_);
  if (closed_) return Error::from_errno("spawn", ECANCELED);
  // Only a session of its own makes the shell's pid the id of its group.
  if (options.session != process::SessionMode::NewSession)
    return Error::from_errno("spawn", EINVAL);
  auto child = process::spawn(options);
  if (child) group_ = child->pid();
  return child;
}

void ProbeSlot::end_group() {
  std::lock_guard lock(mutex_);
  end_group_locked();
}

void ProbeSlot::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  end_group_locked();
}

void ProbeSlot::end_group_locked() {
  if (group_ != 0) (void)process::send_signal_to_group(std::exchange(group_, 0), SIGKILL);
}

void LauncherState::set_quitting() {
  std::lock_guard lock(quitting_mutex_);
  quitting_ = true;
}

bool LauncherState::quitting() const {
  std::lock_guard lock(quitting_mutex_);
  return quitting_;
}

LauncherState::StartedChild LauncherState::start_child(
    const process::SpawnOptions& options, std::shared_ptr<process::ReadStop> output_stop) {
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
  child_.emplace(RunningChild{std::move(*child), std::move(output_stop)});
  return started;
}

LauncherState::ChildPoll LauncherState::poll_child() {
  ChildPoll poll;
  std::lock_guard lock(child_mutex_);
  if (!child_) {
    poll.kind = ChildPoll::Kind::NoChild;
    return poll;
  }
  auto exited = child_->child.try_wait();
  if (exited && exited->has_value()) {
    poll.kind = ChildPoll::Kind::Exited;
    poll.status = **exited;
    child_.reset();
    return poll;
  }
  poll.kind = ChildPoll::Kind::Running;
  return poll;
}

LauncherState::ChildLook LauncherState::look_at_child() const {
  std::lock_guard lock(child_mutex_);
  if (!child_) return stop_took_child_ ? ChildLook::TakenByStop : ChildLook::Exited;
  auto exited = child_->child.has_exited();
  return exited && *exited ? ChildLook::Exited : ChildLook::Running;
}

std::optional<LauncherState::RunningChild> LauncherState::close_child_slot() {
  std::lock_guard lock(child_mutex_);
  slot_closed_ = true;
  if (child_) stop_took_child_ = true;
  return std::exchange(child_, std::nullopt);
}

void stop_child_process(LauncherState& state, const System& system) {
  state.set_quitting();
  // Each mutex is released before the next is taken.
  state.probe_slot().close();
  std::optional<LauncherState::RunningChild> running = state.close_child_slot();
  if (!running) return;
  process::Child* child = &running->child;

  // From here no mutex is held.
  (void)child->send_signal(SIGTERM);
  const auto deadline = system.deadline_after(kStopGracePeriod);
  bool ended = false;
  while (!system.passed(deadline)) {
    auto exited = child->try_wait();
    if (exited && exited->has_value()) {
      ended = true;
      break;
    }
    system.sleep_for(kStopPollInterval);
  }
  if (!ended) {
    (void)child->send_signal(SIGKILL);
    (void)child->wait();
  }
  child->release_pipes();
  // Reaped: all it wrote is in its pipes, and whoever else holds them is not
  // waited for.
  if (running->output_stop) running->output_stop->request();
}

}  // namespace vq::launcher
