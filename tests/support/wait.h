#pragma once
// Waiting for something another thread or process does in its own time.
// The timeouts are bounds only a hang reaches, never measurements.

#include <chrono>
#include <thread>
#include <type_traits>

namespace vq::testing {

// Asks `done` every `step` until it holds or `timeout` has passed; whether
// it held.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Reads with `read` every `step` until `done(value)` holds or `timeout` has
// passed; the last value read.
template <class Read, class Done>
auto read_until(Read&& read, Done&& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(10))
    -> std::decay_t<std::invoke_result_t<Read&>> {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto value = read();
  while (!done(value) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(step);
    value = read();
  }
  return value;
}

}  // namespace vq::testing
