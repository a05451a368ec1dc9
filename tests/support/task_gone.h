#pragma once
// Lets the thread that posts a task to an event loop wait until the task is
// gone: run, or dropped unrun when the loop closes (the loop frees every
// task either way). A task that borrows the poster's frame must be gone
// before that frame ends.

#include <chrono>
#include <memory>
#include <semaphore>
#include <utility>

namespace vq::testing {

class TaskGone {
 public:
  TaskGone()
      : gone_(std::make_shared<std::binary_semaphore>(0)),
        token_(nullptr, [gone = gone_](void*) { gone->release(); }) {}

  // Captured by the posted task, once: when the last copy of the task is
  // destroyed, the waiter wakes.
  std::shared_ptr<void> take_token() { return std::move(token_); }

  void wait() { gone_->acquire(); }
  bool wait_for(std::chrono::milliseconds limit) { return gone_->try_acquire_for(limit); }

 private:
  std::shared_ptr<std::binary_semaphore> gone_;
  std::shared_ptr<void> token_;
};

}  // namespace vq::testing
