/*
 * Every read here comes after a poll, so it runs only once the pipe has data or its writers are
 * gone. read_to_end_within repeats this under one deadline up to the end of the stream;
 * read_some_within does it once.
 */
#include "platform/process/pipe_read.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vq::process {
namespace {

// Waits until fd has something to read (or its writers are gone) or the
// deadline passes: true when it has. What the pipe already holds counts even
// when the deadline has just passed. Interrupted waits are repeated.
Result<bool> wait_readable(const UniqueFd& fd, Deadline deadline) {
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms rather than 0. Capped at 60 s to fit poll's int;
    // the loop polls again after a capped wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
    pollfd waiting{fd.get(), POLLIN, 0};
    const int ready =
        ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("poll", errno);
    }
    if (ready > 0) return true;
    // A timeout while time still remains, as after the cap, polls again.
    if (deadline.passed()) return false;
  }
}

}  // namespace

Result<std::string> read_to_end_within(const UniqueFd& fd, Deadline deadline) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    auto readable = wait_readable(fd, deadline);
    if (!readable) return readable.take_error();
    if (!*readable) return Error::from_errno("read", ETIMEDOUT);
    const ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
    if (count < 0) {
      // EAGAIN, which a non-blocking descriptor can give, goes back to waiting.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error::from_errno("read", errno);
    }
    if (count == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

Result<PipeChunk> read_some_within(const UniqueFd& fd, std::string& bytes, std::size_t max_bytes,
                                   std::chrono::milliseconds wait) {
  if (max_bytes == 0) return PipeChunk::Nothing;
  auto readable = wait_readable(fd, Deadline::after(wait));
  if (!readable) return readable.take_error();
  if (!*readable) return PipeChunk::Nothing;
  const std::size_t before = bytes.size();
  // One call appends at most 64 KiB, whatever max_bytes allows; the unused room is trimmed after
  // the read.
  bytes.resize(before + std::min<std::size_t>(max_bytes, 65536));
  ssize_t count;
  do {
    count = ::read(fd.get(), bytes.data() + before, bytes.size() - before);
  } while (count < 0 && errno == EINTR);
  // Trimmed before the error check, so a failed read leaves bytes at its former length.
  bytes.resize(before + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
  if (count < 0) return Error::from_errno("read", errno);
  return count == 0 ? PipeChunk::EndOfStream : PipeChunk::Bytes;
}

}  // namespace vq::process
