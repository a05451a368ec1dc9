#pragma once
// UTF-8 checks and lossy conversion for text that comes from the
// environment, the file system or a child's pipes.

#include <string>
#include <string_view>

namespace vq::utf8 {

// True when bytes are well-formed UTF-8 (no surrogates, no overlongs, at
// most U+10FFFF).
bool is_valid(std::string_view bytes);

// Bytes as text, every ill-formed sequence replaced by U+FFFD. Each maximal
// subpart of an ill-formed sequence becomes one U+FFFD (the common
// "substitution of maximal subparts" practice).
std::string to_text_lossy(std::string_view bytes);

// bytes without a character that its end cuts short: when the bytes end
// inside a multi-byte sequence that is well-formed as far as it goes, that
// beginning of a character is left out. Anything else stays as it is.
std::string_view without_cut_character(std::string_view bytes);

// Trims Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// True when text holds nothing but Unicode White_Space characters.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace vq::utf8
