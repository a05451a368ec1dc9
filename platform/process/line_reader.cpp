#include "platform/process/line_reader.h"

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

LineReader::LineReader(UniqueFd fd) : fd_(std::move(fd)), buffer_(new char[kBufferSize]) {}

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
    ssize_t count;
    do {
      count = ::read(fd_.get(), buffer_.get(), kBufferSize);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      error_ = errno;
      line.clear();
      return LineRead::ReadFailed;
    }
    if (count == 0) {
      if (line.empty()) return LineRead::EndOfStream;
      return finish(line, kept, LineEnd::EndOfStream);
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(count);
  }
}

}  // namespace vq::process
