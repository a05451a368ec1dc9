#include "platform/process/quit_signals_early.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace vq::process {
namespace {

// Lock-free atomics are safe to touch from a signal handler.
std::atomic<bool> deferred{false};
std::atomic<int> recorded{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_quit_signal(int signal_number) {
  if (!deferred.load()) _exit(0);
  recorded.store(signal_number);
}

}  // namespace

void take_quit_signals_early() {
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  // Whatever the process is in the middle of goes on undisturbed.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

void defer_quit_signals() { deferred.store(true); }

int take_deferred_quit_signal() { return recorded.exchange(0); }

}  // namespace vq::process
