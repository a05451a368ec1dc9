// The bundle icon files in icons/, as the bundle settings list them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "config/built_in_config.h"

namespace vq::config {
namespace {

// Reads a file relative to the source tree as raw bytes. A file that cannot be opened yields an
// empty vector, which the size assertions in each test then catch.
std::vector<uint8_t> read_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(VQ_SOURCE_DIR) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes four bytes starting at at, most significant first, the order PNG and ICNS headers use.
// The caller must ensure at + 4 does not exceed the size.
uint32_t big_endian32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// Reads the same four bytes least significant first, the order of the ICO directory fields.
uint32_t little_endian32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at + 3]} << 24 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 1]} << 8 | b[at];
}
uint16_t little_endian16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at + 1] << 8 | b[at]);
}

struct PngSize {
  const char* path;
  uint32_t size;
};

TEST(BundleIcons, PngFilesHaveTheirSizes) {
  const PngSize cases[] = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const PngSize& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<uint8_t> png = read_file(c.path);
    // The 33 bytes are the signature plus the IHDR chunk's length, type, 13 data bytes and CRC: 8
    // + 4 + 4 + 13 + 4.
    ASSERT_GE(png.size(), 33u);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // The first chunk is IHDR: length 13, then width and height.
    EXPECT_EQ(big_endian32(png, 8), 13u);
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(big_endian32(png, 16), c.size);
    EXPECT_EQ(big_endian32(png, 20), c.size);
    // Byte 25 is the IHDR colour type, after width at 16-19, height at 20-23 and bit depth at 24.
    // The value 6 means RGBA.
    EXPECT_EQ(png[25], 6) << "not RGBA";
  }
}

TEST(BundleIcons, IcoHoldsSmallAndLargeImages) {
  const std::vector<uint8_t> ico = read_file("icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little_endian16(ico, 0), 0);  // reserved
  EXPECT_EQ(little_endian16(ico, 2), 1);  // icon, not cursor
  const uint16_t count = little_endian16(ico, 4);
  // Each directory entry is 16 bytes after the 6-byte header, so the code checks that all count
  // entries fit before reading any of them.
  ASSERT_GE(ico.size(), 6u + 16u * count);
  std::set<uint32_t> sizes;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * size_t{i};
    // ICO stores each dimension in one byte, so a width byte of 0 counts as a 256-pixel image.
    const uint32_t width = ico[entry] == 0 ? 256 : ico[entry];  // 0 stands for 256
    const uint32_t height = ico[entry + 1] == 0 ? 256 : ico[entry + 1];
    EXPECT_EQ(width, height);
    const uint32_t bytes = little_endian32(ico, entry + 8);
    const uint32_t offset = little_endian32(ico, entry + 12);
    // The sum is widened to 64 bits so that a huge offset plus size cannot wrap around and pass
    // the check.
    EXPECT_LE(uint64_t{offset} + bytes, ico.size()) << "image " << i << " outside the file";
    sizes.insert(width);
  }
  EXPECT_TRUE(sizes.contains(16));
  EXPECT_TRUE(sizes.contains(32));
  EXPECT_TRUE(sizes.contains(256));
}

TEST(BundleIcons, IcnsIsOneWellFormedIconFamily) {
  const std::vector<uint8_t> icns = read_file("icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(big_endian32(icns, 4), icns.size());
  // The elements (type, length including their 8-byte header) fill the file.
  std::set<std::string> types;
  size_t at = 8;
  // Walks the elements by their lengths. A length under 8 would stop the walk from advancing, so
  // it fails the test at once.
  while (at + 8 <= icns.size()) {
    const uint32_t length = big_endian32(icns, at + 4);
    ASSERT_GE(length, 8u);
    types.insert(std::string(icns.begin() + at, icns.begin() + at + 4));
    at += length;
  }
  // Landing exactly on the end shows that no element overruns the file and that no bytes trail the
  // last one.
  EXPECT_EQ(at, icns.size());
  EXPECT_TRUE(types.contains("ic08")) << "no 256 x 256 image";
  EXPECT_TRUE(types.contains("ic10")) << "no 1024 x 1024 image";
}

TEST(BundleIcons, ListNamesTheFiveFilesWithTheSmallPngFirst) {
  // A null asset provider is enough here, since only the configuration's icon list is read.
  const shell::AppContext context = build_app_context(nullptr);
  const std::vector<std::string> expected = {"icons/32x32.png", "icons/128x128.png",
                                             "icons/128x128@2x.png", "icons/icon.icns",
                                             "icons/icon.ico"};
  ASSERT_EQ(context.config.bundle.icons, expected);
  for (const std::string& path : context.config.bundle.icons) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VQ_SOURCE_DIR) / path))
        << path;
  }
  const std::vector<uint8_t> first = read_file(context.config.bundle.icons.front());
  ASSERT_GE(first.size(), 24u);
  // A width of 32 at offset 16 shows that the first listed file is the 32-pixel PNG.
  EXPECT_EQ(big_endian32(first, 16), 32u);
}

}  // namespace
}  // namespace vq::config
