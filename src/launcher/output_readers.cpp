#include "src/launcher/output_readers.h"

#include "platform/base/utf8.h"

namespace vq::launcher {

void StderrTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() == kMaxLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> StderrTail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void BackgroundFlag::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
}

bool BackgroundFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void collect_stderr_tail(process::LineReader reader, std::shared_ptr<StderrTail> tail) {
  std::string line;
  for (;;) {
    switch (reader.read_line(line)) {
      case process::LineRead::Line:
        tail->push(std::move(line));
        break;
      case process::LineRead::InvalidLine:
        tail->push(utf8::to_text_lossy(line));
        break;
      case process::LineRead::CutLine:
        // The cut may fall inside a character: that part is no error of the
        // Orvanta's.
        tail->push(utf8::to_text_lossy(utf8::without_cut_character(line)) + std::string(kCutMark));
        break;
      case process::LineRead::EndOfStream:
      case process::LineRead::ReadFailed:
      case process::LineRead::Stopped:
        return;
    }
  }
}

void watch_background_notice(process::LineReader standard_output,
                             std::shared_ptr<BackgroundFlag> flag) {
  std::string line;
  // Every line is read to the end: the Orvanta must never meet a closed pipe.
  process::take_whole_line(standard_output, line, [&](const std::string& whole) {
    if (whole.find(kBackgroundNotice) != std::string::npos) flag->set();
    return false;
  });
}

}  // namespace vq::launcher
