// libFuzzer target for the URL parser: absolute parsing and parsing against
// fixed bases, with the invariants the standard gives the serializer.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target url_fuzz
//   mkdir -p build/fuzz/url-corpus
//   build/fuzz/tests/url/url_fuzz -max_total_time=300 -timeout=10 \
//       -dict=tests/url/fuzz/url.dict build/fuzz/url-corpus tests/url/fuzz/seeds
//
// A crash or a broken invariant leaves crash-<sha1> in the working
// directory; its input then becomes a case in url_test.cpp's tables.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

using vq::url::Url;

void fail(const char* what, std::string_view href) {
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what, static_cast<int>(href.size()),
               href.data());
  std::abort();
}

void check(const Url& url) {
  const std::string& href = url.href();
  // Written out as printable ASCII: no tab, newline or other control.
  for (char ch : href) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte > 0x7E) fail("byte outside printable ASCII", href);
  }
  // Parsing the written-out form gives the same URL.
  const std::optional<Url> again = vq::url::parse(href);
  if (!again) fail("href does not parse", href);
  if (again->href() != href) fail("href is not stable", href);
  // The getters are slices of href and must agree with it.
  const std::string rebuilt =
      url.protocol() + (url.has_host() ? "//" : "") +
      (url.has_credentials()
           ? url.username() + (url.password().empty() ? "" : ":" + url.password()) + "@"
           : "") +
      url.host();
  if (href.compare(0, rebuilt.size(), rebuilt) != 0) fail("getters disagree with href", href);
  const bool same_components =
      again->protocol() == url.protocol() && again->username() == url.username() &&
      again->password() == url.password() && again->host() == url.host() &&
      again->port_number() == url.port_number() && again->pathname() == url.pathname() &&
      again->search() == url.search() && again->hash() == url.hash() &&
      again->origin() == url.origin();
  if (!same_components) fail("components change when href is parsed again", href);
  const std::string tail = url.pathname() + url.search() + url.hash();
  if (href.find(url.pathname()) == std::string::npos || !href.ends_with(url.hash()) ||
      href.size() < tail.size()) {
    fail("path, query and fragment disagree with href", href);
  }
  const Url with = url.with_fragment("error=%7B%22x%22%7D");
  if (with.hash() != "#error=%7B%22x%22%7D") fail("fragment not replaced", with.href());
  const std::optional<Url> reparsed = vq::url::parse(with.href());
  if (!reparsed || reparsed->href() != with.href()) fail("with_fragment not stable", with.href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Url bases[] = {
      *vq::url::parse("http://user:pass@example.com:8080/a/b/c?q=1#f"),
      *vq::url::parse("file:///C:/dir/file?q"),
      *vq::url::parse("foo://host/a/b"),
      *vq::url::parse("foo:/a/b"),
      *vq::url::parse("sc:opaque?q#f"),
  };
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const std::optional<Url> url = vq::url::parse(input)) check(*url);
  for (const Url& base : bases) {
    if (const std::optional<Url> url = vq::url::parse(input, &base)) check(*url);
  }
  return 0;
}
