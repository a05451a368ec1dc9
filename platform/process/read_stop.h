#pragma once
// ReadStop: tells the readers of a child's pipes to stop waiting for the
// end of their streams. A process the child left behind may hold a pipe's
// write end for as long as it lives; once the child itself is gone, its
// readers must not wait for that process.
//
// A reader that sees the stop takes only what is already in its pipe, without
// waiting for more, and then ends (LineRead::Stopped). The stop is a
// descriptor (the read end of a pipe whose write end request() closes), so a
// reader waits for its pipe and the stop in one poll.
//
// Shared (std::shared_ptr) by whoever requests the stop and the readers it
// stops; every call is thread-safe, from any thread.

#include <memory>
#include <mutex>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

namespace vq::process {

class ReadStop {
 public:
  // Both descriptors are close-on-exec. Fails when no pipe can be made.
  static Result<std::shared_ptr<ReadStop>> make();

  ReadStop(const ReadStop&) = delete;
  ReadStop& operator=(const ReadStop&) = delete;

  // Stops the readers; a second call does nothing. Never blocks.
  void request();
  bool requested() const;

  // Readable (at its end of file) once the stop has been requested; for
  // poll. Stays open as long as this object.
  int fd() const { return read_end_.get(); }

 private:
  ReadStop(UniqueFd read_end, UniqueFd write_end);

  UniqueFd read_end_;
  mutable std::mutex mutex_;
  UniqueFd write_end_;  // under mutex_; closed by request()
};

}  // namespace vq::process
