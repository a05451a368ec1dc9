#pragma once
// The URL Standard's host parser and host serializer. Internal to vq_url.
// Thread-safe; never throws.

#include <optional>
#include <string>
#include <string_view>

namespace vq::url::detail {

enum class HostKind { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

enum class HostParseMode {
  kSpecial,  // the URL's scheme is special: domains, IPv4, IPv6
  kOpaque,   // not special: opaque hosts and IPv6
};

struct Host {
  HostKind kind = HostKind::kEmpty;
  std::string serialized;  // as the host serializer writes it out
};

// Parses `input` (UTF-8, may hold percent-encoded bytes); nullopt on failure.
std::optional<Host> parse_host(std::string_view input, HostParseMode mode);

// The standard's domain parser with beStrict false: an ASCII domain is only
// lower-cased; other input goes through ICU's UTS 46 ToASCII with the
// standard's options (labels beginning "xn--" must decode). Fails on an empty
// result or a forbidden domain code point.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vq::url::detail
