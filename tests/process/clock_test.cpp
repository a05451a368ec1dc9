/*
 * Checks that sleep_for keeps sleeping for the full time when signals interrupt it, and that a
 * Deadline reports passing with zero time remaining.
 */
#include "platform/process/clock.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vq::process {
namespace {

using namespace std::chrono_literals;

// Counts deliveries, so the test can show the sleep really was interrupted.
std::atomic<int> wakeups{0};
void count_wakeup(int) { wakeups.fetch_add(1); }

TEST(Clock, SleepGoesOnAfterASignal) {
  // sa_flags stays zero, so there is no SA_RESTART, and each signal cuts the sleeper's system call
  // short.
  struct sigaction action {};
  action.sa_handler = count_wakeup;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);

  std::atomic<bool> started{false};
  MonotonicClock::duration slept{};
  std::thread sleeper([&] {
    started = true;
    const auto begin = MonotonicClock::now();
    sleep_for(400ms);
    slept = MonotonicClock::now() - begin;
  });
  while (!started) std::this_thread::yield();
  // Three SIGUSR2 at 50ms intervals land inside the 400ms sleep of that one thread.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(50ms);
    pthread_kill(sleeper.native_handle(), SIGUSR2);
  }
  sleeper.join();
  ::sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_GT(wakeups.load(), 0);
  // Despite the interruptions, the total time slept must still be at least 400ms.
  EXPECT_GE(slept, 400ms);
}

TEST(Clock, DeadlinePassesAndHasNothingLeft) {
  const Deadline soon = Deadline::after(30ms);
  EXPECT_FALSE(soon.passed());
  EXPECT_GT(soon.remaining(), 0ms);
  sleep_for(soon.remaining());
  EXPECT_TRUE(soon.passed());
  // Once passed, the remaining time is exactly zero, never negative.
  EXPECT_EQ(soon.remaining(), MonotonicClock::duration::zero());
}

}  // namespace
}  // namespace vq::process
