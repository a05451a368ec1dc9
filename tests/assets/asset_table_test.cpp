/*
 * Checks the compiled-in asset table against the page files in the source tree, and uses a fixture
 * table for the decoding, ordering and CSP-hash rules the compiled-in data cannot show.
 * fetch_asset decodes a stored Brotli stream, list_assets hands back the stored bytes themselves,
 * and page_csp_hashes puts the global hashes first and then any the page lists. The loading page
 * is also scanned so that its only inline content stays the style nonce placeholder.
 */
#include "src/assets/asset_table.h"

#include <glib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/brotli/brotli.h"
#include "platform/shell/csp_placeholders.h"

namespace vq {
namespace {

using shell::CspSourceHash;
using ::testing::ElementsAre;

// The page files as they are in the source tree (VQ_DIST_DIR is set by the build).
std::vector<uint8_t> read_dist_file(const std::string& name) {
  // The file is opened in binary so its bytes compare exactly with the decoded assets. A missing
  // file is reported, and the empty vector it yields then fails the comparison.
  std::ifstream in(std::string(VQ_DIST_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// SHA-256 through GLib, not the packer's OpenSSL, so the two are checked
// against each other.
std::string independent_script_hash(const std::vector<uint8_t>& plain) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, plain.data(), static_cast<gssize>(plain.size()));
  // A SHA-256 digest is 32 bytes; size goes in as the buffer's capacity and comes back as the
  // digest's length.
  guint8 digest[32];
  gsize size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, size);
  std::string source = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return source;
}

const std::map<std::string, std::string> kKeyToFile = {
    {"/index.html", "index.html"},
    {"/loading.js", "loading.js"},
    {"/logo.svg", "logo.svg"},
};

TEST(CompiledInAssets, EveryAssetDecodesToItsDistFile) {
  const AssetTable table = assemble_asset_table();
  for (const auto& [key, file] : kKeyToFile) {
    SCOPED_TRACE(key);
    const std::optional<std::vector<uint8_t>> fetched = table.fetch_asset(key);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_TRUE(*fetched == read_dist_file(file)) << "differs from dist/" << file;
  }
}

TEST(CompiledInAssets, ListsTheThreeKeysWithTheirCompressedBytes) {
  const AssetTable table = assemble_asset_table();
  const auto listed = table.list_assets();
  std::map<std::string, std::span<const uint8_t>> by_key;
  for (const auto& [key, stored] : listed) by_key.emplace(std::string(key), stored);
  // Both counts are checked: listed catches extra entries, and by_key catches a key listed twice,
  // since emplace keeps only the first.
  ASSERT_EQ(listed.size(), 3u);
  ASSERT_EQ(by_key.size(), 3u);

  for (const auto& [key, file] : kKeyToFile) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(by_key.contains(key));
    const std::span<const uint8_t> stored = by_key.at(key);
    const std::vector<uint8_t> plain = read_dist_file(file);
    // Stored as a Brotli stream of the file, not as the file itself.
    EXPECT_LT(stored.size(), plain.size());
    // The Brotli decoder is called directly rather than through fetch_asset, so the stored bytes
    // are checked on their own.
    const std::optional<std::vector<uint8_t>> decoded = brotli::decode(stored);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == plain);
  }
}

TEST(CompiledInAssets, GlobalHashIsTheSha256OfLoadingJs) {
  const AssetTable table = assemble_asset_table();
  const std::string expected = independent_script_hash(read_dist_file("loading.js"));
  // 53 characters is "'sha256-" (8), the 44 base64 characters of 32 bytes, and the closing quote
  // (1); a wrong digest length changes this count.
  ASSERT_EQ(expected.size(), 53u);

  // "/index.html" lists nothing of its own, so it gets the global hash alone.
  EXPECT_THAT(table.page_csp_hashes("/index.html"),
              ElementsAre(CspSourceHash{CspSourceHash::Kind::Script, expected}));
  // An unlisted key gets the global hashes too.
  EXPECT_THAT(table.page_csp_hashes("/logo.svg"),
              ElementsAre(CspSourceHash{CspSourceHash::Kind::Script, expected}));
  // A key absent from the table still gets the global hashes, so the answer does not depend on the
  // asset existing.
  EXPECT_THAT(table.page_csp_hashes("/not-there.html"),
              ElementsAre(CspSourceHash{CspSourceHash::Kind::Script, expected}));
}

TEST(CompiledInAssets, KeysMatchOnlyAsExactBytes) {
  const AssetTable table = assemble_asset_table();
  // The fallbacks ("/index" to "/index.html", "" to the page) are the asset
  // scheme's business, not the table's.
  const std::string_view misses[] = {
      "",
      "/",
      "index.html",
      "/index",
      "/INDEX.HTML",
      "/index.html/",
      "/index.html ",
      "//index.html",
      std::string_view("/index.html\0", 12),
      "/dist/index.html",
  };
  // Each key must miss: empty, bare slash, no slash, wrong case, a trailing slash or space, a
  // doubled slash, an embedded NUL ("/index.html" is 11 bytes, and the NUL makes 12), and a folder
  // prefix.
  for (const std::string_view key : misses) {
    EXPECT_FALSE(table.fetch_asset(key).has_value()) << "key \"" << key << "\"";
  }
}

TEST(LoadingPage, CarriesTheStylePlaceholderAndNothingElseInline) {
  const std::string page = as_text(read_dist_file("index.html"));
  const std::string style = "<style nonce=\"" + std::string(shell::kStyleNoncePlaceholder) + "\">";
  // Exactly one style element, carrying the window shell's placeholder.
  EXPECT_EQ(page.find("<style"), page.find(style));
  EXPECT_NE(page.find(style), std::string::npos);
  EXPECT_EQ(page.find("<style", page.find(style) + 1), std::string::npos);
  // One script, loaded from its file; no style attributes, no inline handlers.
  EXPECT_NE(page.find("<script src=\"loading.js\"></script>\n</body>"), std::string::npos);
  // Searching on from one past the first "<script" finds any second script element, inline or not.
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string::npos);
  // An inline style attribute or on-event handler would need its own CSP allowance, so any
  // whitespace-preceded style= or on<letters>= fails the test.
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\sstyle\s*=)")));
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)")));
}

// A table built from a fixture, for what the compiled-in one cannot show.
class FixtureTable : public ::testing::Test {
 protected:
  // Two single-byte streams; the tests expect the first to decode to no bytes and the second to
  // fail decoding.
  static constexpr uint8_t kEmptyStream[] = {0x06};
  static constexpr uint8_t kReservedWindow[] = {0x11};
  static constexpr AssetCspHash kGlobal[] = {
      {CspSourceHash::Kind::Script, "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"},
  };
  static constexpr AssetCspHash kPageOwn[] = {
      {CspSourceHash::Kind::Style, "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"},
      {CspSourceHash::Kind::Script, "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='"},
  };

  FixtureTable() {
    // The compiled-in page, cut short by one byte and with one byte too many.
    const auto listed = assemble_asset_table().list_assets();
    for (const auto& [key, stored] : listed) {
      if (key == "/index.html") page_ = stored;
    }
    // page_ views the compiled-in stored bytes of "/index.html", and longer_ copies them with one
    // zero byte appended.
    longer_.assign(page_.begin(), page_.end());
    longer_.push_back(0);
    // The keys are deliberately unsorted (z before a) so the listing test can tell table order
    // from key order.
    entries_ = {
        {"/z-first.txt", kEmptyStream}, {"/truncated.html", page_.first(page_.size() - 1)},
        {"/trailing.html", longer_},    {"/corrupt.css", kReservedWindow},
        {"/a-last.html", page_},
    };
    // "/truncated.html" lists no hashes of its own, so it must get the global ones alone, like a
    // key that is not listed.
    pages_ = {{"/a-last.html", kPageOwn}, {"/truncated.html", {}}};
  }

  AssetTable table() const { return AssetTable(entries_, kGlobal, pages_); }

  std::span<const uint8_t> page_;
  std::vector<uint8_t> longer_;
  std::vector<AssetEntry> entries_;
  std::vector<AssetPageHashes> pages_;
};

// A stream cut one byte short and one with a trailing byte must both fail, so decoding requires
// the whole stream and nothing after it.
TEST_F(FixtureTable, StoredBytesThatDoNotDecodeGiveNone) {
  const AssetTable t = table();
  EXPECT_FALSE(t.fetch_asset("/truncated.html").has_value());
  EXPECT_FALSE(t.fetch_asset("/trailing.html").has_value());
  EXPECT_FALSE(t.fetch_asset("/corrupt.css").has_value());
  // Intact entries of the same table still decode.
  EXPECT_EQ(t.fetch_asset("/z-first.txt"), std::vector<uint8_t>{});
  EXPECT_EQ(t.fetch_asset("/a-last.html"), read_dist_file("index.html"));
  EXPECT_FALSE(t.fetch_asset("/missing").has_value());
}

TEST_F(FixtureTable, ListsEntriesInTheTablesOwnOrder) {
  const auto listed = table().list_assets();
  ASSERT_EQ(listed.size(), entries_.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].first, entries_[i].key);
    // The data pointers are compared, so list_assets must hand back the very stored bytes, not
    // copies.
    EXPECT_EQ(listed[i].second.data(), entries_[i].stored.data());
    EXPECT_EQ(listed[i].second.size(), entries_[i].stored.size());
  }
}

TEST_F(FixtureTable, PageHashesFollowTheGlobalOnesInOrder) {
  const AssetTable t = table();
  const CspSourceHash global{CspSourceHash::Kind::Script, std::string(kGlobal[0].source)};
  EXPECT_THAT(
      t.page_csp_hashes("/a-last.html"),
      ElementsAre(global,
                  CspSourceHash{CspSourceHash::Kind::Style, std::string(kPageOwn[0].source)},
                  CspSourceHash{CspSourceHash::Kind::Script, std::string(kPageOwn[1].source)}));
  EXPECT_THAT(t.page_csp_hashes("/truncated.html"), ElementsAre(global));
  EXPECT_THAT(t.page_csp_hashes("/z-first.txt"), ElementsAre(global));
}

TEST(AssetTable, EmptyTableFindsNothing) {
  // With no entries, no global hashes and no pages, page_csp_hashes has nothing to add and returns
  // empty.
  const AssetTable table({}, {}, {});
  EXPECT_FALSE(table.fetch_asset("/index.html").has_value());
  EXPECT_TRUE(table.list_assets().empty());
  EXPECT_TRUE(table.page_csp_hashes("/index.html").empty());
}

}  // namespace
}  // namespace vq
