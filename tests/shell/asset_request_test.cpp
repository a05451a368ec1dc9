/*
 * Exercises serve_asset, which turns a request path into an AssetResponse from an in-memory asset
 * map, and apply_page_policy, which builds a page's Content-Security-Policy header and fills the
 * nonce placeholders in its body. The fixture fills a MapAssets with a page, a script, an image, a
 * style sheet and a binary file, and gives a shipped policy. Each serve() call uses a fresh
 * counting random source, so nonces are predictable. The tests cover path lookup and its
 * fallbacks, which responses carry the policy, how nonces and hashes join their directives, random
 * failure, extra headers and percent decoding.
 */
#include "platform/shell/core/asset_request.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/shell/csp_placeholders.h"
#include "tests/shell/test_context.h"

namespace vq::shell::detail {
namespace {

using testing::MapAssets;

// Shaped like a CSP sha256 source: 43 filler characters plus "=" padding make the 44 base64
// characters of a 32-byte digest. It is registered as a global script hash, so the page header
// must carry it unchanged.
const std::string kScriptHash = "'sha256-" + std::string(43, 'A') + "='";
const std::string kStyleHash = "'sha256-" + std::string(43, 'B') + "='";

std::string text_of(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// Returns the first header whose name is exactly equal (case-sensitive), or nullptr when there is
// none. The tests read nullptr as "header not sent".
const std::string* header(const AssetResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Every copy of the returned function shares one counter through the shared_ptr, and each call
// yields the next value. With the default start the first nonce is 1000, which is why the
// shipped-policy test expects 'nonce-1000'.
RandomSource counting_random(uint64_t start = 1000) {
  auto next = std::make_shared<uint64_t>(start);
  return [next]() -> std::optional<uint64_t> { return (*next)++; };
}

class AssetRequest : public ::testing::Test {
 protected:
  AssetRequest() {
    // The only page that holds the style nonce placeholder. Its "<style" opening is how the
    // fallback cases recognise that the index page was served.
    assets.files["/index.html"] = "<style nonce=\"__VQ_STYLE_NONCE__\">p{}</style>index";
    assets.files["/about.html"] = "about page";
    assets.files["/docs/index.html"] = "docs index";
    assets.files["/loading.js"] = "console.log(1)";
    assets.files["/logo.svg"] = "<svg/>";
    // A file name with a space, reachable only through the escaped path "/a%20b.css".
    assets.files["/a b.css"] = "p{}";
    assets.files["/data.bin"] = "\x01\x02";
    // Only a script hash is global. So the composed header gains this hash in script-src, and
    // style-src gains only the nonce.
    assets.global_hashes = {{CspSourceHash::Kind::Script, kScriptHash}};
    policy.content_security_policy = testing::kShippedPolicy;
  }
  // A fresh counting source on each call makes every page start its nonces at 1000. A failed
  // result is reported through EXPECT and replaced by an empty response, so the calling test goes
  // on.
  AssetResponse serve(std::string_view path) {
    auto r = serve_asset(assets, policy, path, counting_random());
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : AssetResponse{};
  }
  MapAssets assets;
  SecurityPolicy policy;
};

TEST_F(AssetRequest, PathRulesAndFallbacks) {
  struct Case {
    std::string path;
    std::string body_start;  // identifies which file was served
    std::string type;
  };
  // Each case names the file it expects by its body prefix and type. The lookup tries the path as
  // given, then with ".html", then with "/index.html", and last the index page. For example,
  // "/docs" matches neither "/docs" nor "/docs.html" and lands on "/docs/index.html".
  // "//loading.js" shows that only one leading slash is dropped before lookup.
  const Case cases[] = {
      {"", "<style", "text/html"},  // bare origin
      {"/", "<style", "text/html"},
      {"/index.html", "<style", "text/html"},
      {"/index", "<style", "text/html"},  // ".html" fallback
      {"/about", "about page", "text/html"},
      {"/about/", "about page", "text/html"},  // one trailing "/" dropped
      {"/docs", "docs index", "text/html"},    // "/index.html" fallback
      {"/docs/", "docs index", "text/html"},
      {"/missing", "<style", "text/html"},  // last resort: the index page
      {"/loading.js", "console.log", "text/javascript"},
      {"/logo.svg", "<svg/>", "image/svg+xml"},
      {"/a%20b.css", "p{}", "text/css"},  // percent-escapes decoded
      {"/%6Coading.js", "console.log", "text/javascript"},
      {"/data.bin", "\x01\x02", "application/octet-stream"},
      {"//loading.js", "console.log", "text/javascript"},  // only one leading "/" dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = serve(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text_of(r).substr(0, c.body_start.size()), c.body_start);
    EXPECT_EQ(r.content_type, c.type);
  }
}

// Once "/index.html" is removed, the last-resort fallback has nothing to serve. The result is a
// 404 with an empty body and no policy header.
TEST_F(AssetRequest, NotFoundWhenNoKeyMatches) {
  assets.files.erase("/index.html");
  AssetResponse r = serve("/nothing");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(header(r, "Content-Security-Policy"), nullptr);
}

// The policy header is decided by the file actually served, not by the path asked for. So unknown
// or extensionless paths that fall back to an HTML file get it, and scripts, images and style
// sheets do not.
TEST_F(AssetRequest, PolicyOnlyOnPages) {
  for (const char* path : {"/loading.js", "/logo.svg", "/a%20b.css"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(header(serve(path), "Content-Security-Policy"), nullptr);
  }
  // The fallback to "/index.html" makes it a page, so it gets the policy.
  for (const char* path : {"", "/index", "/missing", "/about"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(header(serve(path), "Content-Security-Policy"), nullptr);
  }
}

// Shows the shipped policy after composition. The counting source's 1000 is appended to style-src
// as a nonce, the global script hash is appended to script-src, and the other directives are kept.
// The body's placeholder is replaced by the same number.
TEST_F(AssetRequest, PageOfTheShippedPolicy) {
  AssetResponse r = serve("/index.html");
  ASSERT_NE(header(r, "Content-Security-Policy"), nullptr);
  EXPECT_EQ(*header(r, "Content-Security-Policy"),
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-1000'; "
            "script-src 'self' " +
                kScriptHash + "; img-src 'self' data:");
  EXPECT_EQ(text_of(r), "<style nonce=\"1000\">p{}</style>index");
}

// Uses the system random source. The regexes take the nonce from the page's style tag and from the
// header's style-src, and the two must agree within each load. The set holding two entries shows
// the two loads drew different nonces.
TEST_F(AssetRequest, TwoLoadsGetDifferentNoncesMatchingTheirHeader) {
  std::set<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    auto r = serve_asset(assets, policy, "/", system_random_u64);
    ASSERT_TRUE(r.ok());
    std::smatch in_page, in_header;
    const std::string page = text_of(*r);
    const std::string* csp = header(*r, "Content-Security-Policy");
    ASSERT_NE(csp, nullptr);
    ASSERT_TRUE(std::regex_search(page, in_page, std::regex("nonce=\"([0-9]+)\"")));
    ASSERT_TRUE(std::regex_search(*csp, in_header, std::regex("style-src [^;]*'nonce-([0-9]+)'")));
    EXPECT_EQ(in_page[1].str(), in_header[1].str());
    seen.insert(in_page[1].str());
  }
  EXPECT_EQ(seen.size(), 2u);
}

// Calls apply_page_policy directly, with counting starting at 1. Script placeholders are numbered
// first, in page order, then style ones. So the page S|T|S gets 1 and 2 for the scripts and 3 for
// the style, and the body becomes "1|3|2". The header is rebuilt from trimmed directives joined by
// "; ".
TEST(PagePolicy, CompositionRules) {
  struct Case {
    const char* name;
    std::string policy;
    std::string page;
    std::vector<CspSourceHash> hashes;
    std::vector<std::string> no_additions;
    std::string header;
    std::string body;
  };
  // S and T are the exact placeholder strings the composer searches for. Each occurrence gets its
  // own nonce.
  const std::string S = std::string(kScriptNoncePlaceholder);
  const std::string T = std::string(kStyleNoncePlaceholder);
  const Case cases[] = {
      {"nothing to add leaves the policy as written (trimmed)",
       "  default-src 'self' ;img-src data: ; ",
       "plain",
       {},
       {},
       "default-src 'self'; img-src data:",
       "plain"},
      {"each placeholder gets its own nonce, in page order, scripts then styles",
       "script-src 'self'",
       S + "|" + T + "|" + S,
       {},
       {},
       "script-src 'self' 'nonce-1' 'nonce-2'; style-src 'self' 'nonce-3'",
       "1|3|2"},
      {"'self' is added once, hashes follow the nonces",
       "script-src https://cdn.example",
       S,
       {{CspSourceHash::Kind::Script, "'sha256-x'"}, {CspSourceHash::Kind::Style, "'sha256-y'"}},
       {},
       "script-src https://cdn.example 'self' 'nonce-1' 'sha256-x'; style-src 'self' 'sha256-y'",
       "1"},
      {"a missing directive is created",
       "default-src 'self'",
       T,
       {},
       {},
       "default-src 'self'; style-src 'self' 'nonce-1'",
       "1"},
      {"barred directives get nothing, placeholders are still replaced",
       "script-src 'none'",
       S,
       {{CspSourceHash::Kind::Script, "'sha256-x'"}},
       {"script-src"},
       "script-src 'none'",
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecurityPolicy policy;
    policy.content_security_policy = c.policy;
    policy.no_additions_to = c.no_additions;
    auto r = apply_page_policy(policy, c.hashes, std::vector<uint8_t>(c.page.begin(), c.page.end()),
                               counting_random(1));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->header_value, c.header);
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), c.body);
  }
}

// A random source that returns nullopt makes a page fail with this message, because a page needs a
// nonce. A script needs none, so it is served even with the same broken source.
TEST_F(AssetRequest, RandomFailureIsReported) {
  RandomSource broken = []() -> std::optional<uint64_t> { return std::nullopt; };
  auto r = serve_asset(assets, policy, "/index.html", broken);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "failed to get random bytes");
  // Nothing random is needed for a script.
  EXPECT_TRUE(serve_asset(assets, policy, "/loading.js", broken).ok());
}

// Extra headers are added to every response, both to the page that carries the policy and to the
// image that does not.
TEST_F(AssetRequest, ExtraResponseHeadersOnEveryFile) {
  policy.extra_response_headers["X-Test"] = "1";
  for (const char* path : {"/index.html", "/logo.svg"}) {
    const AssetResponse r = serve(path);
    ASSERT_NE(header(r, "X-Test"), nullptr) << path;
  }
}

// A valid %XX pair decodes to its raw byte, with hex digits in either case. A trailing "%" or a
// "%" not followed by two hex digits is copied as it stands, so "100%" and "%zz%4" come back
// unchanged.
TEST(PercentDecode, Escapes) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace vq::shell::detail
