// The parser's behaviour that the launcher and the window shell rely on,
// state by state, with the URL Standard's own examples. The broad
// conformance table lives in conformance_test.cpp.

#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace vq::url {
namespace {

struct ParseCase {
  const char* input;
  const char* base;  // nullptr: parsed as an absolute URL
  const char* href;  // nullptr: parsing fails
};

// Control characters are shown escaped, so that test names stay on one line.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"";
}

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << quoted(c.input);
  if (c.base) *os << " against " << quoted(c.base);
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, WritesOutTheNormalisedForm) {
  const ParseCase& c = GetParam();
  std::optional<Url> base;
  if (c.base) {
    base = parse(c.base);
    ASSERT_TRUE(base) << "base";
  }
  const std::optional<Url> url = parse(c.input, base ? &*base : nullptr);
  if (c.href == nullptr) {
    EXPECT_FALSE(url) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), c.href);
  // The written-out form parses to itself.
  const std::optional<Url> again = parse(url->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->href(), url->href());
}

// The hand-over link: a loopback URL with a port, as a child prints it.
INSTANTIATE_TEST_SUITE_P(
    HandOverLink, ParseTable,
    testing::Values(ParseCase{"http://127.0.0.1:", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://127.0.0.1:3000", nullptr, "http://127.0.0.1:3000/"},
                    ParseCase{"http://127.0.0.1:3000/?token=abc#x", nullptr,
                              "http://127.0.0.1:3000/?token=abc#x"},
                    ParseCase{"http://127.0.0.1:80/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://127.0.0.1:65535/", nullptr, "http://127.0.0.1:65535/"},
                    ParseCase{"http://127.0.0.1:65536/", nullptr, nullptr},
                    ParseCase{"http://127.0.0.1:99999/", nullptr, nullptr},
                    ParseCase{"http://127.0.0.1:3000x/", nullptr, nullptr},
                    ParseCase{"http://127.0.0.1:-1/", nullptr, nullptr},
                    ParseCase{"http://127.0.0.1:3000@evil.example/", nullptr,
                              "http://127.0.0.1:3000@evil.example/"},
                    ParseCase{"  http://127.0.0.1:3000/\r\n", nullptr, "http://127.0.0.1:3000/"},
                    ParseCase{"http://127.0.0.1:30\t00/", nullptr, "http://127.0.0.1:3000/"},
                    ParseCase{"http://127.1:3000/", nullptr, "http://127.0.0.1:3000/"},
                    ParseCase{"http://0x7f.0.0.1/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://2130706433/", nullptr, "http://127.0.0.1/"},
                    ParseCase{"http://127.0.0.1.:3000/", nullptr, "http://127.0.0.1:3000/"},
                    ParseCase{"http://127.0.0.256/", nullptr, nullptr},
                    ParseCase{"http://127.0.0.1:3000/a/../b/./c", nullptr,
                              "http://127.0.0.1:3000/b/c"}));

// The standard's example table of inputs and outputs.
INSTANTIATE_TEST_SUITE_P(
    StandardExamples, ParseTable,
    testing::Values(
        ParseCase{"https:example.org", nullptr, "https://example.org/"},
        ParseCase{"https://////example.com///", nullptr, "https://example.com///"},
        ParseCase{"https://example.com/././foo", nullptr, "https://example.com/foo"},
        ParseCase{"hello:world", "https://example.com/", "hello:world"},
        ParseCase{"https:example.org", "https://example.com/", "https://example.com/example.org"},
        ParseCase{"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
        ParseCase{"example", "https://example.com/demo", "https://example.com/example"},
        ParseCase{"file:///C|/demo", nullptr, "file:///C:/demo"},
        ParseCase{"..", "file:///C:/demo", "file:///C:/"},
        ParseCase{"file://localhost/", nullptr, "file:///"},
        ParseCase{"file://loc%61lhost/", nullptr, "file:///"},
        ParseCase{"https://user:password@example.org/", nullptr,
                  "https://user:password@example.org/"},
        ParseCase{"https://example.org/foo bar", nullptr, "https://example.org/foo%20bar"},
        ParseCase{"https://EXAMPLE.com/../x", nullptr, "https://example.com/x"},
        ParseCase{"https://ex ample.org/", nullptr, nullptr},
        ParseCase{"example", nullptr, nullptr},
        ParseCase{"https://example.com:demo", nullptr, nullptr},
        ParseCase{"http://[www.example.com]/", nullptr, nullptr},
        ParseCase{"https://example.org//", nullptr, "https://example.org//"},
        ParseCase{"https://example.com/[]?[]#[]", nullptr, "https://example.com/[]?[]#[]"},
        ParseCase{"https://example/%?%#%", nullptr, "https://example/%?%#%"},
        ParseCase{"https://example/%25?%25#%25", nullptr, "https://example/%25?%25#%25"},
        ParseCase{"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
        ParseCase{"web+demo:/path/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"}));

// Hosts: IPv6 compression on output, opaque hosts, forbidden code points.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ParseTable,
    testing::Values(ParseCase{"http://[0:f:0:0:f:f:0:0]/", nullptr, "http://[0:f::f:f:0:0]/"},
                    ParseCase{"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
                    ParseCase{"http://[0:0:0:0:0:0:0:1]:8080/", nullptr, "http://[::1]:8080/"},
                    ParseCase{"http://[1:0:1:0:1:0:1:0]/", nullptr, "http://[1:0:1:0:1:0:1:0]/"},
                    ParseCase{"http://[::ffff:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/"},
                    ParseCase{"http://[::1.2.3]/", nullptr, nullptr},
                    ParseCase{"http://[1::2::3]/", nullptr, nullptr},
                    ParseCase{"http://[::1/", nullptr, nullptr},
                    ParseCase{"http://ex%61mple.COM/", nullptr, "http://example.com/"},
                    ParseCase{"http://a%25b/", nullptr, nullptr},
                    ParseCase{"http://a^b/", nullptr, nullptr},
                    ParseCase{"http://ü.example/", nullptr, "http://xn--tda.example/"},
                    ParseCase{"http://xn--a/", nullptr, "http://xn--a/"},
                    ParseCase{"foo://H%41st:80/", nullptr, "foo://H%41st:80/"},
                    ParseCase{"foo://ü/", nullptr, "foo://%C3%BC/"},
                    ParseCase{"foo://a b/", nullptr, nullptr},
                    ParseCase{"http://@/x", nullptr, nullptr},
                    ParseCase{"http://us@er:p:w@host/", nullptr, "http://us%40er:p%3Aw@host/"}));

// Paths, queries, fragments, opaque paths and file URLs.
INSTANTIATE_TEST_SUITE_P(
    PathsAndFile, ParseTable,
    testing::Values(ParseCase{"http://h/%2e%2E/a/.%2e/b", nullptr, "http://h/b"},
                    ParseCase{"http://h/a\\b", nullptr, "http://h/a/b"},
                    ParseCase{"foo://h/a\\b", nullptr, "foo://h/a\\b"},
                    ParseCase{"http://h/?a'b c#d e`", nullptr, "http://h/?a%27b%20c#d%20e%60"},
                    ParseCase{"foo://h/?a'b", nullptr, "foo://h/?a'b"},
                    ParseCase{"sc:a b?c", nullptr, "sc:a b?c"},
                    ParseCase{"sc:a ?c", nullptr, "sc:a%20?c"},
                    ParseCase{"#x", "mailto:a@b", "mailto:a@b#x"},
                    ParseCase{"x", "mailto:a@b", nullptr},
                    ParseCase{"file:c:\\foo\\bar", nullptr, "file:///c:/foo/bar"},
                    ParseCase{"file://C|/x", nullptr, "file:///C:/x"},
                    ParseCase{"/D|/y", "file:///C:/demo", "file:///D:/y"},
                    ParseCase{"/y", "file:///C:/demo", "file:///C:/y"},
                    ParseCase{"../../..", "file:///C:/a/b", "file:///C:/"},
                    ParseCase{"g;x=1/../y", "http://a/b/c/d;p?q", "http://a/b/c/y"},
                    ParseCase{"", "http://a/b?q#f", "http://a/b?q"}));

TEST(UrlGetters, HandOverLinkComponents) {
  const std::optional<Url> url = parse("HTTP://127.0.0.1:3000/app?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->protocol(), "http:");
  EXPECT_EQ(url->host(), "127.0.0.1:3000");
  EXPECT_EQ(url->hostname(), "127.0.0.1");
  EXPECT_EQ(url->port(), "3000");
  EXPECT_EQ(url->port_number(), 3000);
  EXPECT_EQ(url->pathname(), "/app");
  EXPECT_EQ(url->search(), "?x=1");
  EXPECT_EQ(url->hash(), "#top");
  EXPECT_EQ(url->origin(), "http://127.0.0.1:3000");
  EXPECT_FALSE(url->has_credentials());
  EXPECT_TRUE(url->has_host());
}

TEST(UrlGetters, SchemeIsLowerCased) {
  const std::optional<Url> url = parse("HTTPS://Example.COM");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_EQ(url->href(), "https://example.com/");
}

TEST(UrlGetters, CredentialsBeforeTheHost) {
  const std::optional<Url> url = parse("http://127.0.0.1:3000@evil.example/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "evil.example");
  EXPECT_EQ(url->hostname(), "evil.example");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->username(), "127.0.0.1");
  EXPECT_EQ(url->password(), "3000");
  EXPECT_EQ(url->port(), "");
  EXPECT_EQ(url->origin(), "http://evil.example");

  const std::optional<Url> password_only = parse("http://:secret@h/");
  ASSERT_TRUE(password_only);
  EXPECT_TRUE(password_only->has_credentials());
  EXPECT_EQ(password_only->username(), "");
  EXPECT_EQ(password_only->password(), "secret");

  const std::optional<Url> empty_credentials = parse("http://:@h/");
  ASSERT_TRUE(empty_credentials);
  EXPECT_FALSE(empty_credentials->has_credentials());
  EXPECT_EQ(empty_credentials->href(), "http://h/");
}

TEST(UrlGetters, NoHostNoPortOpaqueOrigin) {
  const std::optional<Url> url = parse("mailto:a@b?subject=hi");
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->has_host());
  EXPECT_EQ(url->host(), "");
  EXPECT_EQ(url->port_number(), std::nullopt);
  EXPECT_EQ(url->pathname(), "a@b");
  EXPECT_EQ(url->search(), "?subject=hi");
  EXPECT_EQ(url->origin(), "null");

  const std::optional<Url> empty_query = parse("http://h/?#");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->search(), "");
  EXPECT_EQ(empty_query->hash(), "");
  EXPECT_EQ(empty_query->href(), "http://h/?#");
}

TEST(UrlGetters, BlobOriginComesFromItsPath) {
  EXPECT_EQ(parse("blob:https://whatwg.org/d0360e2f")->origin(), "https://whatwg.org");
  EXPECT_EQ(parse("blob:file:///x")->origin(), "null");
  EXPECT_EQ(parse("blob:ftp://h/")->origin(), "null");
}

TEST(UrlWithFragment, ReplacesAnExistingFragment) {
  const std::optional<Url> url = parse("app://localhost/index.html?x=1#old=1");
  ASSERT_TRUE(url);
  const Url replaced = url->with_fragment("error=%7B%22a%22%3A1%7D");
  EXPECT_EQ(replaced.href(), "app://localhost/index.html?x=1#error=%7B%22a%22%3A1%7D");
  EXPECT_EQ(std::count(replaced.href().begin(), replaced.href().end(), '#'), 1);
  EXPECT_EQ(replaced.hash(), "#error=%7B%22a%22%3A1%7D");
  EXPECT_EQ(replaced.search(), "?x=1");
  // The original is left as it was.
  EXPECT_EQ(url->hash(), "#old=1");
}

TEST(UrlWithFragment, AppendsWhereThereIsNone) {
  const std::optional<Url> url = parse("http://127.0.0.1:3000/");
  ASSERT_TRUE(url);
  const Url replaced = url->with_fragment("a-b_c.d~e%25=f");
  EXPECT_EQ(replaced.href(), "http://127.0.0.1:3000/#a-b_c.d~e%25=f");
  const std::optional<Url> again = parse(replaced.href());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, replaced);
  EXPECT_EQ(replaced.with_fragment("").href(), "http://127.0.0.1:3000/#");
}

TEST(UrlWithFragment, EncodesWithTheFragmentSet) {
  const std::optional<Url> url = parse("sc:opaque#x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->with_fragment("a b\"<>`#ü\t").href(), "sc:opaque#a%20b%22%3C%3E%60#%C3%BC%09");
}

TEST(UrlBytes, IllFormedUtf8IsReplacedNotRejected) {
  const std::optional<Url> in_path =
      parse(std::string("http://h/a\xff"
                        "b"));
  ASSERT_TRUE(in_path);
  EXPECT_EQ(in_path->href(), "http://h/a%EF%BF%BDb");
  // U+FFFD is not allowed in a domain.
  EXPECT_FALSE(
      parse(std::string("http://a\xff"
                        "b/")));
  EXPECT_FALSE(parse("http://a%ffb/"));
  // A NUL byte inside the text is data, not an end.
  const std::optional<Url> nul = parse(std::string("http://h/a\0b", 12));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->href(), "http://h/a%00b");
}

}  // namespace
}  // namespace vq::url
