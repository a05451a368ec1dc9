#pragma once
// Monotonic deadlines and sleeps that survive signals.
//
// Every function here is thread-safe and may be called from any thread.

#include <chrono>

namespace vq::process {

// The clock every deadline in this program is measured on: monotonic, never
// set back by the user or by time synchronisation.
using MonotonicClock = std::chrono::steady_clock;

// A point on the monotonic clock by which something must have happened.
class Deadline {
 public:
  static Deadline after(MonotonicClock::duration span) {
    return Deadline(MonotonicClock::now() + span);
  }
  explicit Deadline(MonotonicClock::time_point at) : at_(at) {}

  MonotonicClock::time_point at() const { return at_; }
  // True once the clock is at or after the deadline.
  bool passed() const { return MonotonicClock::now() >= at_; }
  // Time left, zero once passed.
  MonotonicClock::duration remaining() const {
    const auto left = at_ - MonotonicClock::now();
    return left > MonotonicClock::duration::zero() ? left : MonotonicClock::duration::zero();
  }

 private:
  MonotonicClock::time_point at_;
};

// Sleeps for span; a sleep that a signal cuts short goes on for the time
// that is left.
void sleep_for(std::chrono::nanoseconds span);

}  // namespace vq::process
