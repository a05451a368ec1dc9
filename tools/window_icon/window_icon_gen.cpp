// Draws the default window icon, the product's mark at 32 x 32, and writes
// its RGBA bytes as a C++ initializer list (comma-separated numbers) to the
// file named on the command line. Run by the build; the output is never
// committed.
//
// The picture: a blue tile with rounded corners, a white arrow pointing
// right (a triangular head and three bars), and a darker long shadow cast
// at 45 degrees from the head's lower right edge. Each pixel is sampled on
// a 16 x 16 grid: its alpha is the share of samples inside the tile, its
// colour the mean colour of those samples (straight alpha).
//
// The arrow is tested through the distance from the horizontal middle line
// only, and every coordinate is a binary fraction, so the arrow comes out
// exactly mirror-symmetric; the shadow deliberately is not.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/atomic_file.h"

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 16;  // per axis; a power of two keeps sample positions exact

struct Rgb {
  double r, g, b;
};
constexpr Rgb kTile{0x17, 0x95, 0xCF};
constexpr Rgb kShadow{0x13, 0x7C, 0xAC};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};

// Tile: the whole square, corners rounded. At this radius exactly eight
// pixels of each corner lie wholly outside the rounding.
constexpr double kCornerRadius = 8.0;

// Arrow, around the middle line y = 16.
constexpr double kMiddle = 16.0;
constexpr double kHeadBack = 14.0;       // x of the head's back edge
constexpr double kHeadHalfHeight = 9.0;  // back edge spans y 7 to 25
constexpr double kHeadTip = 28.0;        // x of the tip
constexpr double kBarHalfHeight = 1.25;
constexpr double kOuterBarOffset = 5.0;  // outer bars centred on y 11 and y 21
// Bars reach a quarter pixel beyond their rows, which gives their long
// edges the same soft fringe as the head's slanted ones. Their right ends
// lie inside the head.
constexpr double kMiddleBarLeft = 3.75;
constexpr double kMiddleBarRight = 24.0;
constexpr double kOuterBarLeft = 5.75;
constexpr double kOuterBarRight = 17.0;

bool inside_tile(double x, double y) {
  const double cx = std::fmin(std::fmax(x, kCornerRadius), kSize - kCornerRadius);
  const double cy = std::fmin(std::fmax(y, kCornerRadius), kSize - kCornerRadius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kCornerRadius * kCornerRadius;
}

// A bar with a round left end; d is the distance from the middle line and
// offset the bar's centre line measured the same way.
bool inside_bar(double x, double d, double offset, double left, double right) {
  const double dy = d - offset;
  if (x > right || std::fabs(dy) > kBarHalfHeight) return false;
  const double cap_x = left + kBarHalfHeight;
  if (x >= cap_x) return true;
  return (x - cap_x) * (x - cap_x) + dy * dy <= kBarHalfHeight * kBarHalfHeight;
}

bool inside_arrow(double x, double y) {
  const double d = std::fabs(y - kMiddle);
  // Head: half height shrinks linearly from the back edge to the tip.
  if (x >= kHeadBack && x <= kHeadTip &&
      d * (kHeadTip - kHeadBack) <= kHeadHalfHeight * (kHeadTip - x)) {
    return true;
  }
  return inside_bar(x, d, 0.0, kMiddleBarLeft, kMiddleBarRight) ||
         inside_bar(x, d, kOuterBarOffset, kOuterBarLeft, kOuterBarRight);
}

// The head's lower right edge, from (14, 25) to (28, 16), swept down and to
// the right at 45 degrees.
bool inside_shadow(double x, double y) {
  const double back_x = kHeadBack, back_y = kMiddle + kHeadHalfHeight;
  const double tip_x = kHeadTip, tip_y = kMiddle;
  const bool below_edge = (tip_y - back_y) * (x - back_x) - (tip_x - back_x) * (y - back_y) <= 0;
  const double diagonal = x - y;
  return below_edge && diagonal >= back_x - back_y && diagonal <= tip_x - tip_y;
}

std::vector<uint8_t> draw() {
  std::vector<uint8_t> rgba(kSize * kSize * 4);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      int covered = 0;
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (2.0 * sx + 1) / (2.0 * kSamples);
          const double y = py + (2.0 * sy + 1) / (2.0 * kSamples);
          if (!inside_tile(x, y)) continue;
          const Rgb& c = inside_arrow(x, y) ? kWhite : inside_shadow(x, y) ? kShadow : kTile;
          ++covered;
          sum.r += c.r;
          sum.g += c.g;
          sum.b += c.b;
        }
      }
      uint8_t* p = &rgba[(py * kSize + px) * 4];
      if (covered > 0) {
        p[0] = static_cast<uint8_t>(std::lround(sum.r / covered));
        p[1] = static_cast<uint8_t>(std::lround(sum.g / covered));
        p[2] = static_cast<uint8_t>(std::lround(sum.b / covered));
      }
      p[3] = static_cast<uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  const std::vector<uint8_t> rgba = draw();
  std::string text = "// Generated by vq_window_icon_gen; do not edit.\n";
  for (int row = 0; row < kSize; ++row) {
    for (int i = 0; i < kSize * 4; ++i) {
      text += std::to_string(rgba[row * kSize * 4 + i]);
      text += i + 1 < kSize * 4 ? "," : ",\n";
    }
  }
  if (auto written = vq::fs::write_file_atomically(argv[1], text, 0644); !written) {
    std::fprintf(stderr, "%s: %s\n", argv[0], written.error().message.c_str());
    return 1;
  }
  return 0;
}
