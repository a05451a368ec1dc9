#pragma once
// The two reader threads of one run of the Orvanta and the records through
// which they report to the launcher thread. Each run (retries included) gets
// a new StderrTail and BackgroundFlag, shared by reference counting between
// the launcher thread and one reader; whichever lets go last frees it.
// Each record has its own mutex, held only for one append, one set or one
// read; no other lock is ever held with it.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/process/line_reader.h"
#include "src/launcher/error_record.h"

namespace vq::launcher {

// Printed on standard output by an Orvanta that has handed over to a copy of
// itself running in the background.
inline constexpr std::string_view kBackgroundNotice = "now runs in the background";

// The last lines of the Orvanta's standard error, oldest first, as text:
// a line that is not valid UTF-8 has each ill-formed sequence replaced by
// U+FFFD, and a line longer than the reader keeps is its beginning followed
// by kCutMark. So the tail holds at most kMaxLines lines of a bounded size.
class StderrTail {
 public:
  static constexpr std::size_t kMaxLines = 40;

  // Appends line, first dropping the oldest when kMaxLines are held. Any
  // thread.
  void push(std::string line);
  // A copy of the lines, oldest first. Any thread.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// Whether the Orvanta printed the background notice. False until set; once
// set it stays set.
class BackgroundFlag {
 public:
  void set();
  bool is_set() const;

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
};

// Both readers read until the end of their stream, a failed read or their
// reader's stop, never less: a pipe closed early would make the Orvanta's
// next write to it fail (and Node.js end the Orvanta for it), so the stop
// comes only once the Orvanta has exited (exit_watch.h). Nothing a line
// holds ends a reader.

// Body of the standard-error reader thread: keeps every line of its reader
// (owned) in tail (as StderrTail says), then closes the pipe and lets go of
// tail.
void collect_stderr_tail(process::LineReader standard_error, std::shared_ptr<StderrTail> tail);

// Body of the standard-output continuation reader thread: goes on with the
// launcher thread's own reader (owned, with what it has buffered) and sets
// flag for every whole, valid UTF-8 line that contains kBackgroundNotice;
// other lines are skipped.
void watch_background_notice(process::LineReader standard_output,
                             std::shared_ptr<BackgroundFlag> flag);

}  // namespace vq::launcher
