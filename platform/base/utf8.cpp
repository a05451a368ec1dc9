#include "platform/base/utf8.h"

#include <cstdint>

namespace vq::utf8 {
namespace {

// Length of the valid sequence at the start of s, or the length of its
// maximal ill-formed subpart negated (at least 1).
int next_sequence(std::string_view s, char32_t* out) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  int length;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -i;
    const unsigned char b = byte(i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return -i;
    cp = (cp << 6) | (b & 0x3F);
  }
  *out = cp;
  return length;
}

char32_t decode_at(std::string_view s, size_t pos, int* length) {
  char32_t cp = 0;
  *length = next_sequence(s.substr(pos), &cp);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    int length;
    decode_at(bytes, pos, &length);
    if (length < 0) return false;
    pos += static_cast<size_t>(length);
  }
  return true;
}

std::string_view without_cut_character(std::string_view bytes) {
  // A character is at most four bytes: its lead is among the last three.
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const size_t start = bytes.size() - back;
    const auto lead = static_cast<unsigned char>(bytes[start]);
    if (lead < 0x80) return bytes;
    if (lead < 0xC0) continue;  // a continuation byte: the lead is further back
    if (lead < 0xC2 || lead > 0xF4) return bytes;
    char32_t ignored;
    // Ill-formed only because the bytes ran out.
    if (next_sequence(bytes.substr(start), &ignored) == -static_cast<int>(back))
      return bytes.substr(0, start);
    return bytes;
  }
  return bytes;
}

std::string to_text_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    int length;
    decode_at(bytes, pos, &length);
    if (length > 0) {
      text.append(bytes.substr(pos, static_cast<size_t>(length)));
      pos += static_cast<size_t>(length);
    } else {
      text.append("\xEF\xBF\xBD");
      pos += static_cast<size_t>(-length);
    }
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    int length;
    const char32_t cp = decode_at(text, begin, &length);
    if (length < 0 || !is_white_space(cp)) break;
    begin += static_cast<size_t>(length);
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    int length;
    const char32_t cp = decode_at(text, start, &length);
    if (length < 0 || start + static_cast<size_t>(length) != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vq::utf8
