#include "platform/process/pipe_read.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vq::process {

Result<std::string> read_to_end_within(const UniqueFd& fd, Deadline deadline) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    // What is already in the pipe is taken even when the deadline has just
    // passed: only waiting for more is bounded.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
    pollfd waiting{fd.get(), POLLIN, 0};
    const int ready =
        ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("poll", errno);
    }
    if (ready == 0) {
      if (deadline.passed()) return Error::from_errno("read", ETIMEDOUT);
      continue;
    }
    const ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error::from_errno("read", errno);
    }
    if (count == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

}  // namespace vq::process

namespace vq::process {

Result<PipeChunk> read_some_within(const UniqueFd& fd, std::string& bytes, std::size_t max_bytes,
                                   std::chrono::milliseconds wait) {
  if (max_bytes == 0) return PipeChunk::Nothing;
  const Deadline deadline = Deadline::after(wait);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
    pollfd waiting{fd.get(), POLLIN, 0};
    const int ready =
        ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("poll", errno);
    }
    if (ready == 0) {
      if (deadline.passed()) return PipeChunk::Nothing;
      continue;
    }
    break;
  }
  const std::size_t before = bytes.size();
  bytes.resize(before + std::min<std::size_t>(max_bytes, 65536));
  ssize_t count;
  do {
    count = ::read(fd.get(), bytes.data() + before, bytes.size() - before);
  } while (count < 0 && errno == EINTR);
  bytes.resize(before + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
  if (count < 0) return Error::from_errno("read", errno);
  return count == 0 ? PipeChunk::EndOfStream : PipeChunk::Bytes;
}

}  // namespace vq::process
