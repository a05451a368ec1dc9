#pragma once
// Buffered line reading from a pipe, with the line rules of the child's
// output streams:
// - a line ends at a line feed, which is removed together with one carriage
//   return directly before it (a carriage return anywhere else stays);
// - the text after the last line feed at the end of the stream is a line
//   too, taken unchanged; a stream that ends right after a line feed gives
//   no further, empty line;
// - a line may be longer than the buffer, but no more than kMaxLineBytes of
//   it are kept: the rest, up to its line feed, is read and dropped, and the
//   line is reported as cut. So whatever a child writes (a flood without
//   line feeds included), the reader holds at most about two buffers;
// - a read interrupted by a signal is repeated;
// - a line that is not valid UTF-8 is reported as such, with its bytes
//   (consumed, so the next read starts with the line after it);
// - with a ReadStop, the reader waits for its pipe and the stop together.
//   Once the stop is requested it takes what the pipe holds at that moment
//   without waiting for more (a last line without its line feed counts as a
//   line, as at the end of the stream) and then reports Stopped. Without the
//   stop it reads to the end of the stream, never less.
//
// A LineReader owns its descriptor and its buffer, and moves whole (with
// whatever it has buffered) from one thread to another; it is used by one
// thread at a time.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/unique_fd.h"
#include "platform/process/read_stop.h"

namespace vq::process {

enum class LineRead {
  Line,         // `line` holds the next line, whole and valid UTF-8
  EndOfStream,  // nothing more: every writer has closed the pipe
  InvalidLine,  // the next line, whole, is not valid UTF-8: `line` holds its bytes
  ReadFailed,   // the read failed (not by a signal); error() tells why
  CutLine,      // the next line was longer than kMaxLineBytes: `line` holds
                // its first kMaxLineBytes bytes, unchecked (a character may
                // be cut in two); the rest has been read and dropped
  Stopped,      // the stop was requested and what the pipe held then has
                // been taken: nothing more is read
};

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // The most of one line that is kept: the bound on what a child's line can
  // make this process hold.
  static constexpr std::size_t kMaxLineBytes = kBufferSize;

  // With stop, the reading ends when the stop is requested (see above).
  explicit LineReader(UniqueFd fd, std::shared_ptr<const ReadStop> stop = nullptr);
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  // Empties `line` and reads the next line into it. Blocks until a whole
  // line, the end of the stream, a failure or the stop.
  LineRead read_line(std::string& line);

  // errno of the last ReadFailed.
  int error() const { return error_; }

  const UniqueFd& fd() const { return fd_; }

 private:
  enum class Fill { Bytes, EndOfStream, Stopped, Failed };
  // Refills the empty buffer with what one read gives.
  Fill fill();

  UniqueFd fd_;
  std::shared_ptr<const ReadStop> stop_;
  bool stopping_ = false;         // the stop has been seen
  std::size_t left_to_take_ = 0;  // once stopping_: what the pipe still holds
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  int error_ = 0;
};

// Reads on to the end of the stream, handing each whole, valid line to
// `take` and passing over the others (invalid or cut), until `take` returns
// true. True when a line was taken; false at the end of the stream, a
// failed read or the stop. Blocks like read_line.
template <class Take>
bool take_whole_line(LineReader& reader, std::string& line, Take take) {
  for (;;) {
    switch (reader.read_line(line)) {
      case LineRead::Line:
        if (take(line)) return true;
        break;
      case LineRead::InvalidLine:
      case LineRead::CutLine:
        break;
      case LineRead::EndOfStream:
      case LineRead::ReadFailed:
      case LineRead::Stopped:
        return false;
    }
  }
}

}  // namespace vq::process
