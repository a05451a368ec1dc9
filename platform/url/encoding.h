#pragma once
// Percent-encoding pieces shared by the URL parser and the host parser.
// Internal to vq_url. Everything here works on bytes: a code point outside
// ASCII is in every percent-encode set, so encoding its UTF-8 bytes one by
// one gives the same text as encoding the code point.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vq::url::detail {

// The percent-encode sets of the URL Standard, each including the ones
// before it as the standard defines them (query and fragment are siblings).
enum class EncodeSet : uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
};

namespace tables {
using ByteSet = std::array<bool, 256>;

constexpr ByteSet make_set(EncodeSet set) {
  ByteSet in{};
  for (int b = 0; b < 256; ++b) in[b] = b < 0x20 || b > 0x7E;
  auto add = [&](std::string_view chars) {
    for (char ch : chars) in[static_cast<unsigned char>(ch)] = true;
  };
  switch (set) {
    case EncodeSet::kC0Control:
      break;
    case EncodeSet::kFragment:
      add(" \"<>`");
      break;
    case EncodeSet::kUserinfo:
      add("/:;=@[\\]|");
      [[fallthrough]];
    case EncodeSet::kPath:
      add("?^`{}");
      [[fallthrough]];
    case EncodeSet::kQuery:
      add(" \"#<>");
      break;
    case EncodeSet::kSpecialQuery:
      add(" \"#<>'");
      break;
  }
  return in;
}

inline constexpr ByteSet kSets[] = {
    make_set(EncodeSet::kC0Control), make_set(EncodeSet::kFragment),
    make_set(EncodeSet::kQuery),     make_set(EncodeSet::kSpecialQuery),
    make_set(EncodeSet::kPath),      make_set(EncodeSet::kUserinfo),
};
}  // namespace tables

inline bool in_set(EncodeSet set, unsigned char byte) {
  return tables::kSets[static_cast<size_t>(set)][byte];
}

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`.
inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_set(set, byte)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

inline void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char ch : bytes) append_encoded(out, static_cast<unsigned char>(ch), set);
}

inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(int c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(int c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace vq::url::detail
