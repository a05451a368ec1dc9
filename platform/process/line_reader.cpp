#include "platform/process/line_reader.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/utf8.h"

namespace vq::process {
namespace {

// One byte beyond the bound is kept while the line is open: a carriage
// return there may still turn out to go with the line feed.
constexpr std::size_t kHeldWhileOpen = LineReader::kMaxLineBytes + 1;

enum class LineEnd { Feed, EndOfStream };
// Whether the line ran past what is kept while it was read.
enum class Kept { Whole, Cut };

LineRead finish(std::string& line, Kept kept, LineEnd end) {
  if (kept == Kept::Whole && end == LineEnd::Feed && !line.empty() && line.back() == '\r')
    line.pop_back();
  if (kept == Kept::Cut || line.size() > LineReader::kMaxLineBytes) {
    line.resize(LineReader::kMaxLineBytes);
    return LineRead::CutLine;
  }
  return utf8::is_valid(line) ? LineRead::Line : LineRead::InvalidLine;
}

}  // namespace

LineReader::LineReader(UniqueFd fd, std::shared_ptr<const ReadStop> stop)
    : fd_(std::move(fd)), stop_(std::move(stop)), buffer_(new char[kBufferSize]) {}

LineReader::Fill LineReader::fill() {
  std::size_t wanted = kBufferSize;
  if (stop_ && !stopping_) {
    pollfd waiting[2] = {{fd_.get(), POLLIN, 0}, {stop_->fd(), POLLIN, 0}};
    while (::poll(waiting, 2, -1) < 0) {
      if (errno != EINTR) {
        error_ = errno;
        return Fill::Failed;
      }
    }
    if (waiting[1].revents != 0) {
      // Only what is there now: whoever still holds the pipe may write on
      // for as long as it likes.
      stopping_ = true;
      int held = 0;
      if (::ioctl(fd_.get(), FIONREAD, &held) != 0 || held < 0) held = 0;
      left_to_take_ = static_cast<std::size_t>(held);
    }
  }
  if (stopping_) {
    if (left_to_take_ == 0) return Fill::Stopped;
    // Never more than the pipe holds, so the read cannot wait.
    wanted = std::min(wanted, left_to_take_);
  }
  ssize_t count;
  do {
    count = ::read(fd_.get(), buffer_.get(), wanted);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    error_ = errno;
    return Fill::Failed;
  }
  if (count == 0) return Fill::EndOfStream;
  if (stopping_) left_to_take_ -= std::min(left_to_take_, static_cast<std::size_t>(count));
  begin_ = 0;
  end_ = static_cast<std::size_t>(count);
  return Fill::Bytes;
}

LineRead LineReader::read_line(std::string& line) {
  line.clear();
  // Cut once the line has run past what is kept: from then on its bytes are
  // only skipped, up to its line feed.
  Kept kept = Kept::Whole;
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.get() + begin_;
      const std::size_t available = end_ - begin_;
      const void* feed = std::memchr(start, '\n', available);
      const std::size_t length =
          feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : available;
      if (kept == Kept::Whole) {
        const std::size_t room = kHeldWhileOpen - line.size();
        line.append(start, std::min(length, room));
        if (length > room) kept = Kept::Cut;
      }
      if (feed) {
        begin_ += length + 1;
        return finish(line, kept, LineEnd::Feed);
      }
      begin_ = end_ = 0;
    }
    switch (fill()) {
      case Fill::Bytes:
        break;
      case Fill::Failed:
        line.clear();
        return LineRead::ReadFailed;
      case Fill::EndOfStream:
        if (line.empty()) return LineRead::EndOfStream;
        return finish(line, kept, LineEnd::EndOfStream);
      case Fill::Stopped:
        // The beginning of a line that nobody will finish is a line too.
        if (line.empty()) return LineRead::Stopped;
        return finish(line, kept, LineEnd::EndOfStream);
    }
  }
}

}  // namespace vq::process
