#pragma once
// The line protocol between the facility tests and their probe programs:
// probes print one line per event, with byte strings in hex.

#include <unistd.h>

#include <string>

namespace vq::testing {

// Bytes as lower-case hex; "-" for none, so a field is never empty.
inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out.empty() ? "-" : out;
}

// One line on standard output, written at once (probes may be killed).
inline void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

}  // namespace vq::testing
