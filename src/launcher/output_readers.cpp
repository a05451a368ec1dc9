#include "src/launcher/output_readers.h"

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

void collect_stderr_tail(UniqueFd standard_error, std::shared_ptr<StderrTail> tail) {
  process::LineReader reader(std::move(standard_error));
  std::string line;
  while (reader.read_line(line) == process::LineRead::Line) tail->push(std::move(line));
}

void watch_background_notice(process::LineReader standard_output, std::shared_ptr<BackgroundFlag> flag) {
  std::string line;
  while (standard_output.read_line(line) == process::LineRead::Line) {
    if (line.find(kBackgroundNotice) != std::string::npos) flag->set();
  }
}

}  // namespace vq::launcher
