#include "src/windows/opener_queue.h"

#include <signal.h>

#include <system_error>
#include <utility>

#include "platform/process/child.h"

namespace vq::windows {
namespace {

// Reaps the openers that have ended. A check that fails means the pid is no
// longer ours to wait for: it is forgotten rather than retried for ever.
void reap_ended(std::vector<process::Child>& running) {
  std::erase_if(running, [](process::Child& opener) {
    auto ended = opener.try_wait();
    return !ended || ended->has_value();
  });
}

void end_all(const System& system, std::vector<process::Child>& running) {
  for (auto& opener : running) (void)opener.send_signal(SIGTERM);
  const auto deadline = system.deadline_after(kOpenerEndGrace);
  for (;;) {
    reap_ended(running);
    if (running.empty()) return;
    if (system.passed(deadline)) break;
    system.sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& opener : running) {
    (void)opener.send_signal(SIGKILL);
    (void)opener.wait();
  }
  running.clear();
}

}  // namespace

OpenerQueue::OpenerQueue(std::shared_ptr<const System> system, OpenerLimits limits)
    : system_(std::move(system)), limits_(limits) {}

OpenerQueue::~OpenerQueue() { stop(); }

OpenerQueue::Queued OpenerQueue::enqueue(std::vector<std::string> arguments) {
  std::lock_guard lock(mutex_);
  if (stopping_) return Queued::DroppedStopped;
  // Full: this link is dropped; the page is never made to wait.
  if (waiting_.size() >= limits_.waiting) return Queued::DroppedFull;
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      return Queued::DroppedStopped;  // no thread to run it: dropped
    }
  }
  waiting_.push_back(std::move(arguments));
  wake_.notify_one();
  return Queued::Yes;
}

void OpenerQueue::stop() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
    worker = std::move(worker_);
    wake_.notify_one();
  }
  if (worker.joinable()) worker.join();
}

void OpenerQueue::work() {
  // Owned by this thread alone.
  std::vector<process::Child> running;
  std::unique_lock lock(mutex_);
  const auto may_start = [&] { return !waiting_.empty() && running.size() < limits_.running; };
  for (;;) {
    lock.unlock();
    reap_ended(running);
    lock.lock();
    if (stopping_) break;
    if (may_start()) {
      process::SpawnOptions options;
      options.program = system_->opener_program();
      options.arguments = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      // A failure to start is ignored, like the opener's own outcome.
      if (auto opener = process::spawn(options)) running.push_back(std::move(*opener));
      lock.lock();
      continue;
    }
    if (running.empty()) {
      wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    } else {
      wake_.wait_for(lock, kOpenerReapInterval, [&] { return stopping_ || may_start(); });
    }
  }
  lock.unlock();
  end_all(*system_, running);
}

}  // namespace vq::windows
