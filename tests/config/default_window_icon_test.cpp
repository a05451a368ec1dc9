#include "config/default_window_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace vq::config {
namespace {

using Pixel = std::array<uint8_t, 4>;

constexpr Pixel kTile = {0x17, 0x95, 0xCF, 0xFF};
constexpr Pixel kShadow = {0x13, 0x7C, 0xAC, 0xFF};
constexpr Pixel kWhite = {0xFF, 0xFF, 0xFF, 0xFF};

class DefaultWindowIconTest : public ::testing::Test {
 protected:
  Pixel at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * icon.width + static_cast<size_t>(x)) * 4;
    return {icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
  }
  // The share of white in an opaque pixel that mixes white with the tile or
  // the shadow (whose red values, 0x17 and 0x13, are close enough to read it
  // within about 1 %).
  static double white_share(const Pixel& p) { return (p[0] - 0x15) / double(0xFF - 0x15); }

  const shell::DefaultWindowIcon icon = default_window_icon();
};

TEST_F(DefaultWindowIconTest, Is32By32RgbaWithEveryByte) {
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.size(), size_t{icon.width} * icon.height * 4);
  // Constant data: the context refers to it, never to a copy.
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());
}

TEST_F(DefaultWindowIconTest, TileHasRoundedTransparentCornersAndNoHoles) {
  for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_EQ(at(x, y)[3], 0) << x << "," << y;
  }
  int transparent = 0, partial = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t alpha = at(x, y)[3];
      // The rounding is the same in all four corners.
      EXPECT_EQ(alpha, at(31 - x, y)[3]) << x << "," << y;
      EXPECT_EQ(alpha, at(x, 31 - y)[3]) << x << "," << y;
      if (alpha == 0xFF) continue;
      const bool in_corner = (x < 8 || x > 23) && (y < 8 || y > 23);
      EXPECT_TRUE(in_corner) << "not opaque at " << x << "," << y;
      (alpha == 0 ? transparent : partial)++;
    }
  }
  EXPECT_EQ(transparent, 32);
  EXPECT_GT(partial, 0) << "the rounding is not smoothed";
}

TEST_F(DefaultWindowIconTest, ShowsTileArrowAndShadowColours) {
  EXPECT_EQ(at(1, 16), kTile);     // left of the middle bar
  EXPECT_EQ(at(16, 16), kWhite);   // inside the head
  EXPECT_EQ(at(8, 10), kWhite);    // upper bar
  EXPECT_EQ(at(8, 21), kWhite);    // lower bar
  EXPECT_EQ(at(26, 26), kShadow);  // below the head's lower edge
  EXPECT_EQ(at(26, 5), kTile);     // above the head: no shadow
}

// The arrow is symmetric about the line between rows 15 and 16. Left of the
// shadow (x < 13) the pixels match exactly; further right the shadow
// changes the colour behind the arrow's edges, so there only the share of
// white is compared.
TEST_F(DefaultWindowIconTest, ArrowIsMirrorSymmetricAboutTheMiddleLine) {
  int white = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Pixel upper = at(x, y), lower = at(x, 31 - y);
      SCOPED_TRACE(testing::Message() << "x " << x << ", rows " << y << " and " << 31 - y);
      EXPECT_EQ(upper == kWhite, lower == kWhite);
      if (upper == kWhite) white += 2;
      if (x < 13) {
        EXPECT_EQ(upper, lower);
      } else if (upper[3] == 0xFF && lower[3] == 0xFF) {
        EXPECT_NEAR(white_share(upper), white_share(lower), 0.03);
      }
    }
  }
  EXPECT_GT(white, 100) << "too little of the arrow is pure white";
}

TEST_F(DefaultWindowIconTest, ShadowLiesBelowTheMiddleLineOnly) {
  int shadow_below = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (at(x, y) != kShadow) continue;
      EXPECT_GE(y, 16) << "shadow above the middle line at " << x << "," << y;
      if (at(x, 31 - y) == kTile) ++shadow_below;
    }
  }
  EXPECT_GT(shadow_below, 50) << "the shadow should break the symmetry";
}

}  // namespace
}  // namespace vq::config
