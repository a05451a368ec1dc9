#pragma once
// Buffered line reading from a pipe, with the line rules of the child's
// output streams:
// - a line ends at a line feed, which is removed together with one carriage
//   return directly before it (a carriage return anywhere else stays);
// - the text after the last line feed at the end of the stream is a line
//   too, taken unchanged; a stream that ends right after a line feed gives
//   no further, empty line;
// - a line may be longer than the buffer: it is assembled across reads;
// - a read interrupted by a signal is repeated;
// - a line that is not valid UTF-8 is reported as such (its bytes are
//   consumed, so the next read starts with the line after it).
//
// A LineReader owns its descriptor and its buffer, and moves whole (with
// whatever it has buffered) from one thread to another; it is used by one
// thread at a time.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/unique_fd.h"

namespace vq::process {

enum class LineRead {
  Line,         // `line` holds the next line, valid UTF-8
  EndOfStream,  // nothing more: every writer has closed the pipe
  InvalidLine,  // the next line was not valid UTF-8; it has been consumed
  ReadFailed,   // the read failed (not by a signal); error() tells why
};

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(UniqueFd fd);
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  // Empties `line` and reads the next line into it. Blocks until a whole
  // line, the end of the stream or a failure.
  LineRead read_line(std::string& line);

  // errno of the last ReadFailed.
  int error() const { return error_; }

  const UniqueFd& fd() const { return fd_; }

 private:
  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  int error_ = 0;
};

}  // namespace vq::process
