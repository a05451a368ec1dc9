#include "platform/process/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/utf8.h"

namespace vq::process {

LineReader::LineReader(UniqueFd fd) : fd_(std::move(fd)), buffer_(new char[kBufferSize]) {}

LineRead LineReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.get() + begin_;
      const std::size_t available = end_ - begin_;
      const void* feed = std::memchr(start, '\n', available);
      if (feed) {
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
        line.append(start, length);
        begin_ += length + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return utf8::is_valid(line) ? LineRead::Line : LineRead::InvalidLine;
      }
      line.append(start, available);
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
      return utf8::is_valid(line) ? LineRead::Line : LineRead::InvalidLine;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(count);
  }
}

}  // namespace vq::process
