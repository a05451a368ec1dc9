#pragma once
// System: everything the launcher and the windows read of, or ask of, the
// machine they run on, behind one small interface, so that tests can give
// their own. RealSystem (real_system.h) is this machine's; TestSystem
// (test_system.h) is the one tests give.
//
// What goes through it: the environment variables read (SHELL, PATH, HOME,
// VL_AGENTS_SCRIPT), the fixed folders that close every search path, the
// file checks of the Node.js and program search, the monotonic clock of the
// launcher's and the opener queue's waits, and the program that opens
// outside links. Child processes themselves are still started through
// platform/process; they get this process's real environment (with PATH
// replaced for the Orvanta), whatever environment() answers.
//
// Ownership: the entry point makes one and shares it (std::shared_ptr to
// const) with the setup step, the launcher thread, the opener queue and the
// exit handling; it lives as long as the last of them.
//
// Threads: every call is const and may be made from any thread at once: the
// main thread (setup, exit), the launcher thread and the opener queue's
// worker.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/clock.h"

namespace vq {

class System {
 public:
  virtual ~System() = default;

  // The value of an environment variable as raw bytes, or none when it is
  // unset. Read at the time of each call.
  virtual std::optional<std::string> environment(std::string_view name) const = 0;

  // The folders that close every search path, in order.
  virtual const std::vector<std::string>& fixed_folders() const = 0;

  // True when the path's status, with symbolic links followed, says
  // regular file (as fs::is_regular_file).
  virtual bool is_regular_file(std::string_view path) const = 0;
  // The names in a folder, without "." and ".."; none when it cannot be
  // opened (as fs::list_folder).
  virtual std::optional<std::vector<std::string>> list_folder(std::string_view path) const = 0;

  // The monotonic clock. Deadlines taken from it are also handed to the
  // reads of platform/process, which measure them on
  // process::MonotonicClock, so every implementation keeps that clock.
  virtual process::MonotonicClock::time_point now() const = 0;
  // Sleeps for span, on through signals.
  virtual void sleep_for(std::chrono::nanoseconds span) const = 0;

  // The program that opens outside links, executed as given; empty: none
  // (each start of it fails, which the opener queue ignores).
  virtual const std::string& opener_program() const = 0;

  // A deadline span from now, and whether it has passed, on now()'s clock.
  process::Deadline deadline_after(process::MonotonicClock::duration span) const {
    return process::Deadline(now() + span);
  }
  bool passed(const process::Deadline& deadline) const { return now() >= deadline.at(); }
};

}  // namespace vq
