/*
 * Turns the host text of a URL into one serialized host. parse_host picks the route: text in
 * brackets goes through the IPv6 parser and serializer, and non-special schemes get the
 * opaque-host check and C0-control encoding. Special schemes are percent-decoded and passed to
 * domain_to_ascii, and the IPv4 parser runs only when the last label looks numeric.
 * domain_to_ascii lower-cases pure ASCII input and sends everything else through ICU's UTS 46
 * conversion, which uses one UIDNA object opened on first use. Every failure returns nullopt, and
 * that ICU object is the only state kept.
 */
#include "platform/url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/url/encoding.h"
#include "platform/url/url.h"

namespace vq::url::detail {
namespace {

// Returned by the IPv6 parser's reader once the pointer passes the end; bytes are read as unsigned
// char (0..255), so it can never equal one.
constexpr int kEof = -1;

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Bytes below 0x20 are all C0 controls. Tab, newline and carriage return are already in the host
// set, so the extra checks add the other controls, '%' and DEL.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Empty pieces are kept, so the result always has at least one element: "a..b." splits into "a",
// "", "b", "". Callers rely on back() existing.
std::vector<std::string_view> strictly_split(std::string_view input, char delimiter) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = input.find(delimiter, start);
    if (at == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, at - start));
    start = at + 1;
  }
}

// Values above this are only ever compared against limits far below it, so
// the number parser saturates here instead of overflowing.
constexpr uint64_t kIpv4NumberCap = uint64_t{1} << 40;

// The IPv4 number parser; nullopt is failure. The validation-error flag of
// the standard only matters to validators and is not kept.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part, as in "1..2", fails rather than reading as zero.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x1F" reads as hex 31 and "017" as octal 15. A lone "0" has fewer
  // than two characters, so it stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix counts as zero, so "0x" gives 0.
  if (input.empty()) return 0;
  uint64_t value = 0;
  for (char ch : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(ch)) return std::nullopt;
      digit = hex_value(ch);
    } else {
      if (!is_ascii_digit(ch)) return std::nullopt;
      digit = ch - '0';
      // An octal part rejects the digits 8 and 9, so "09" fails.
      if (digit >= radix) return std::nullopt;
    }
    // Once the value reaches 2^40, later digits are still checked but no longer added. The value
    // stays below 2^44, so the multiply cannot wrap, and a capped value still exceeds every limit
    // parse_ipv4 compares it with.
    if (value < kIpv4NumberCap)
      value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = strictly_split(input, '.');
  // One trailing dot is ignored, so "1.2.3." looks at "3". An empty input is never a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_ascii_digit(ch);
    // A label made only of digits counts even when it is not a valid octal number, like "09".
    // parse_ipv4 then rejects the host instead of treating it as a domain.
    if (all_digits) return true;
  }
  // Otherwise a hex label such as "0x1f" also marks the host as IPv4.
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = strictly_split(input, '.');
  // Uses the same trailing-dot rule as ends_in_a_number, so "1.2.3.4." parses as four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // Every part except the last must fit in one byte; the last part fills the bytes that remain.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// Writes each of the four bytes in decimal, most significant first, with dots between them.
std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<uint16_t, 8>;

// compress holds the piece index where "::" appeared, so that the pieces written after it can be
// moved to the end once the input is read.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  std::optional<int> compress;
  size_t pointer = 0;
  const auto c = [&]() -> int {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : kEof;
  };
  // A leading colon must be the start of "::". That opens compression at piece 1, and piece 0 is
  // left zero.
  if (c() == ':') {
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c() != kEof) {
    if (piece_index == 8) return std::nullopt;
    // The colon after each piece is consumed below, so a colon here is the second half of "::". A
    // second "::" fails.
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // A piece takes at most four hex digits. For "12345", the fifth digit reaches the final else
    // branch and fails.
    while (length < 4 && is_ascii_hex_digit(c())) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
      ++pointer;
      ++length;
    }
    // A dot means the digits just read start an embedded IPv4 address, so the pointer goes back to
    // reread them as decimal. The address needs two free pieces, so piece_index may be at most 6.
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(c())) return std::nullopt;
        while (is_ascii_digit(c())) {
          const int number = c() - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // Exactly four decimal parts are required. The embedded address must end the input, so the
      // outer loop is left here.
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c() == ':') {
      ++pointer;
      // A single colon at the very end fails. A trailing "::" is handled by the colon branch at
      // the top of the loop.
      if (c() == kEof) return std::nullopt;
    } else if (c() != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Pieces written after "::" move to the end and leave zeros behind them. For "1::2", pieces 0
    // and 2 are written and compress is 2. One swap then puts 2 into piece 7, giving
    // 1:0:0:0:0:0:0:2.
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// The first piece of the longest run (longer than one) of zero pieces.
std::optional<int> ipv6_compressed_piece_index(const Ipv6& address) {
  // Because longest_size starts at 1, a lone zero piece is never compressed. The strict
  // comparisons keep the first of several runs of equal length.
  std::optional<int> longest_index;
  int longest_size = 1;
  std::optional<int> found_index;
  int found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = i;
      ++found_size;
    }
  }
  // A run that reaches piece 7 is only closed here, after the loop.
  if (found_size > longest_size) return found_index;
  return longest_index;
}

std::string serialize_ipv6(const Ipv6& address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  const std::optional<int> compress = ipv6_compressed_piece_index(address);
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Zero pieces after the compressed position are skipped until the first non-zero piece.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // A run at piece 0 writes "::" because no earlier piece wrote a colon. Elsewhere, the
      // previous piece's trailing colon supplies the first one, so 1:0:0:0:0:0:0:2 becomes
      // "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (address[i] >> shift) & 0xF;
      // Leading zero nibbles are dropped, but the last nibble always prints, so 0 shows as "0" and
      // 0x00ab as "ab".
      if (leading && nibble == 0 && shift != 0) continue;
      leading = false;
      out.push_back(kHex[nibble]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char ch : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  std::string out;
  // Control bytes that passed the check, DEL and every non-ASCII byte become %XX. '%' stays as it
  // is, so existing escapes are kept unchanged.
  append_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

// Unicode ToASCII as the standard calls it (beStrict false): CheckHyphens
// false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
// Transitional_Processing false, VerifyDnsLength false, IgnoreInvalidPunycode
// false. ICU has no switches for the hyphen and DNS-length checks; it always
// records them, so exactly those errors are ignored here.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// ICU's UTS 46 object is immutable once opened and may be shared by threads.
const UIDNA* uts46() {
  // Opened once, on the first call, as a function-local static. A failed open stores null, and
  // every convert_name call then returns nullopt.
  static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                        &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UIDNA, decltype(&uidna_close)>(opened, &uidna_close);
  }();
  return idna.get();
}

enum class IdnaDirection { kToAscii, kToUnicode };

// One whole-name conversion; nullopt when ICU itself fails (not on recorded
// errors, which go to `errors`).
std::optional<std::string> convert_name(std::string_view name, IdnaDirection direction,
                                        uint32_t& errors) {
  const UIDNA* idna = uts46();
  // The size cap keeps name.size() * 2 + 16, and the int32_t lengths that ICU takes, from
  // overflowing.
  if (idna == nullptr || name.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
  const auto run = [&](std::string& out, UIDNAInfo& info, UErrorCode& status) {
    const auto size = static_cast<int32_t>(out.size());
    return direction == IdnaDirection::kToAscii
               ? uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()),
                                        out.data(), size, &info, &status)
               : uidna_nameToUnicodeUTF8(idna, name.data(), static_cast<int32_t>(name.size()),
                                         out.data(), size, &info, &status);
  };
  // The first guess is twice the input plus 16 bytes. If ICU reports the buffer too small, the
  // length it returns is the size needed, and the call runs once more with exactly that much room.
  std::string out(name.size() * 2 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = run(out, info, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = run(out, info, status);
  }
  // The length checks also reject a second call that still did not fit.
  if (U_FAILURE(status) || length < 0 || static_cast<size_t>(length) > out.size()) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(length));
  // errors is written only on success.
  errors = info.errors;
  return out;
}

// Only "xn" is compared without case; the two hyphens must match exactly.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  uint32_t errors = 0;
  std::optional<std::string> ascii = convert_name(domain, IdnaDirection::kToAscii, errors);
  // Any error outside the ignored set fails the domain. The hyphen, empty-label and length errors
  // do not.
  if (!ascii || (errors & ~kIgnoredErrors) != 0) return std::nullopt;
  // With CheckHyphens false UTS 46 still refuses a label that begins with
  // "xn--" after Punycode decoding. ICU reports that only as the ignored
  // hyphen error, so the decoded labels are looked at here.
  if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0) {
    uint32_t unicode_errors = 0;
    // Converting back to Unicode decodes the Punycode labels, so a label that still begins "xn--"
    // after decoding can be found.
    const std::optional<std::string> unicode =
        convert_name(*ascii, IdnaDirection::kToUnicode, unicode_errors);
    if (!unicode) return std::nullopt;
    for (std::string_view label : strictly_split(*unicode, '.')) {
      if (starts_with_ace_prefix(label)) return std::nullopt;
    }
  }
  return ascii;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  std::string result;
  if (ascii) {
    // The standard keeps an ASCII domain as it is, lower-cased, whatever
    // UTS 46 would say about it (web compatibility).
    result.reserve(domain.size());
    // Pure ASCII never reaches ICU: "EXAMPLE.com" becomes "example.com".
    for (char ch : domain) result.push_back(ascii_lower(ch));
  } else {
    // Ill-formed UTF-8 would decode to U+FFFD, which UTS 46 refuses.
    if (!utf8::is_valid(domain)) return std::nullopt;
    std::optional<std::string> converted = unicode_to_ascii(domain);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  // An empty result fails; on the ASCII route only an empty domain gives one.
  if (result.empty()) return std::nullopt;
  for (char ch : result) {
    // Runs on both routes. For example, "a%zz.com" still holds '%' after percent_decode and fails
    // here.
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return result;
}

std::optional<Host> parse_host(std::string_view input, HostParseMode mode) {
  // A leading '[' means IPv6 in both modes. "[" alone, or text without a closing ']', fails.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const std::optional<Ipv6> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::kIpv6, serialize_ipv6(*address)};
  }
  if (mode == HostParseMode::kOpaque) {
    std::optional<std::string> opaque = parse_opaque_host(input);
    if (!opaque) return std::nullopt;
    // In opaque mode, empty input is allowed and gives the empty host.
    return Host{opaque->empty() ? HostKind::kEmpty : HostKind::kOpaque, std::move(*opaque)};
  }
  // Special schemes cannot have an empty host. Percent-decoding lets "%41.com" reach the domain
  // step as "A.com", which is lower-cased to "a.com".
  if (input.empty()) return std::nullopt;
  std::optional<std::string> ascii_domain = domain_to_ascii(percent_decode(input));
  if (!ascii_domain) return std::nullopt;
  // Only a numeric last label sends the host to IPv4. "1.2.3.foo" stays a domain, while "foo.1"
  // fails because "foo" is not an IPv4 number.
  if (ends_in_a_number(*ascii_domain)) {
    const std::optional<uint32_t> ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::nullopt;
    return Host{HostKind::kIpv4, serialize_ipv4(*ipv4)};
  }
  return Host{HostKind::kDomain, std::move(*ascii_domain)};
}

}  // namespace vq::url::detail
