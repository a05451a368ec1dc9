#pragma once
// What callbacks saw, recorded from any thread (the event loop, workers,
// listeners) and read or waited for from the test's own thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace vq::testing {

// Values in the order they were added. Every member may be called from any
// thread; readers get copies, so nothing they hold changes under them.
template <class T>
class Recorder {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }

  std::vector<T> all() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

  bool has(const T& value) const {
    std::lock_guard lock(mutex_);
    return std::find(values_.begin(), values_.end(), value) != values_.end();
  }

  // Waits until `done(values)` holds, with a bound only a hang reaches;
  // whether it held.
  bool wait_until(const std::function<bool(const std::vector<T>&)>& done,
                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(values_); });
  }

  // Waits until at least `count` values have been added; whether they were.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_until([count](const std::vector<T>& values) { return values.size() >= count; },
                      timeout);
  }

  // Waits until `value` has been added; whether it was.
  bool wait_for(const T& value, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&value](const std::vector<T>& values) {
          return std::find(values.begin(), values.end(), value) != values.end();
        },
        timeout);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<T> values_;
};

}  // namespace vq::testing
