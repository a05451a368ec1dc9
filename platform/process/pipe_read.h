#pragma once
// Reading a pipe within a deadline, or what it holds so far.

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/process/clock.h"

namespace vq::process {

// Reads fd until every writer has closed it. Fails with os_error ETIMEDOUT
// when the deadline passes first, or with the read's own error; what was
// read so far is then discarded. Interrupted waits and reads are repeated.
Result<std::string> read_to_end_within(const UniqueFd& fd, Deadline deadline);

// What read_some_within found.
enum class PipeChunk {
  Bytes,        // bytes were appended
  Nothing,      // nothing came within the wait (or max_bytes is 0)
  EndOfStream,  // every writer has closed the pipe
};

// Waits up to `wait` (zero: not at all) for fd to be readable, then appends
// what one read gives, at most max_bytes, to bytes. Fails with the wait's or
// the read's error; interrupted waits and reads are repeated.
Result<PipeChunk> read_some_within(const UniqueFd& fd, std::string& bytes, std::size_t max_bytes,
                                   std::chrono::milliseconds wait);

}  // namespace vq::process
