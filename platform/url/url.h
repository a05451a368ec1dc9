#pragma once
// URL parsing and serialisation after the WHATWG URL Standard (the basic URL
// parser without state override, and the URL serializer).
//
// A Url is an immutable value; copies are cheap enough for the handful of
// URLs this program handles. Every function here is thread-safe and never
// throws: failure is an empty optional.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::url {

class Url {
 public:
  // The serialised URL, as the serializer writes it out (with fragment).
  const std::string& href() const { return href_; }

  // The standard's API getters, in their exact forms.
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  std::string host() const;  // host and ":port" when a port is set
  std::string hostname() const;
  std::string port() const;  // "" when null
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"
  std::string origin() const;  // "null" for opaque origins

  // The scheme, lower case, without ":".
  std::string_view scheme() const;
  bool has_credentials() const;
  bool has_host() const;
  std::optional<uint16_t> port_number() const;

  // A copy whose fragment is replaced: everything from an existing "#" is
  // dropped, then "#" and `fragment` (percent-encoded with the fragment
  // percent-encode set) are appended.
  Url with_fragment(std::string_view fragment) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  // Component boundaries inside href_, set when the URL is written out.
  std::string href_;
  uint32_t scheme_end_ = 0;               // index of the ':' after the scheme
  uint32_t username_end_ = 0;             // end of the username (equals host_start_
                                          // when there are no credentials)
  uint32_t host_start_ = 0;               // start of the serialised host
  uint32_t host_end_ = 0;                 // end of the serialised host
  uint32_t pathname_start_ = 0;           // after a "/." that keeps a path from
                                          // reading as a host
  uint32_t pathname_end_ = 0;             // '?' or '#' or the end
  std::optional<uint32_t> search_start_;  // index of '?'
  std::optional<uint32_t> hash_start_;    // index of '#'
  std::optional<uint16_t> port_;
  bool has_host_ = false;  // host non-null: "//" follows the scheme
  bool has_opaque_path_ = false;
};

// Parses `input` as an absolute URL, or relative to `base` when given
// (borrowed for the call only). `input` is UTF-8; an ill-formed sequence
// counts as U+FFFD, as the standard's string of scalar values would hold.
// Non-ASCII domains go through UTS 46 (ICU), ASCII ones are lower-cased.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The percent-decoding of `input`: "%XX" becomes the byte XX; a "%" not
// followed by two hex digits stays as it is. Thread-safe.
std::string percent_decode(std::string_view input);

}  // namespace vq::url
