/*
 * The stop is a pipe: request() closes its write end under the mutex, and from then on the read
 * end shows end of file to whoever polls it.
 */
#include "platform/process/read_stop.h"

#include "platform/process/child.h"

namespace vq::process {

Result<std::shared_ptr<ReadStop>> ReadStop::make() {
  auto pipe = make_pipe();
  if (!pipe) return pipe.take_error();
  return std::shared_ptr<ReadStop>(
      new ReadStop(std::move(pipe->read_end), std::move(pipe->write_end)));
}

ReadStop::ReadStop(UniqueFd read_end, UniqueFd write_end)
    : read_end_(std::move(read_end)), write_end_(std::move(write_end)) {}

void ReadStop::request() {
  std::lock_guard lock(mutex_);
  write_end_.reset();
}

bool ReadStop::requested() const {
  std::lock_guard lock(mutex_);
  // The stop counts as requested exactly when the write end has been closed.
  return !write_end_.valid();
}

}  // namespace vq::process
