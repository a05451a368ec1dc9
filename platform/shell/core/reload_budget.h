#pragma once
// How often a web view whose web process ended (a crash, an engine fault,
// memory pressure) gets its page back by a reload: at most kReloadsPerPeriod
// times within any kReloadPeriod. A page that ends its web process each time
// it loads is thus not reloaded for ever; its window then stays as the engine
// left it. One budget per web view; not thread-safe (main thread).

#include <chrono>
#include <deque>

namespace vq::shell {

inline constexpr std::size_t kReloadsPerPeriod = 3;
inline constexpr std::chrono::seconds kReloadPeriod{60};

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // True, and counted, when one more reload is allowed at `now`.
  bool take(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= kReloadPeriod) recent_.pop_front();
    if (recent_.size() >= kReloadsPerPeriod) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> recent_;  // at most kReloadsPerPeriod entries
};

}  // namespace vq::shell
