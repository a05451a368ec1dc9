/*
 * Tests decode against streams made by the reference Brotli encoder. It round trips empty, text,
 * random and highly repetitive input. It also checks that decode refuses, with an empty optional,
 * every truncation, trailing bytes and corrupt headers. The local encode helper sizes its buffer
 * with BrotliEncoderMaxCompressedSize and then shrinks it to the size actually written.
 */
#include "platform/brotli/brotli.h"

#include <brotli/encode.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vq::brotli {
namespace {

// Compresses in one call with the default window. A failed compression is recorded as a non-fatal
// test failure, and the round-trip test passes quality 5 instead of the default 11.
std::vector<uint8_t> encode(const std::vector<uint8_t>& plain, int quality = 11) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    plain.size(), plain.data(), &size, out.data()));
  out.resize(size);
  return out;
}

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> random_bytes(size_t size) {
  // A fixed seed makes the random bytes the same on every run, so a failure can be reproduced.
  std::mt19937 generator(7);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(generator());
  return out;
}

TEST(BrotliDecode, RoundTripsWhatTheEncoderWrote) {
  const struct {
    const char* name;
    std::vector<uint8_t> plain;
  } cases[] = {
      {"empty", {}},
      {"short text", bytes("Starting the Orvanta on this computer\xE2\x80\xA6")},
      // Larger than the decoder's ring buffer: output arrives in many chunks.
      {"incompressible 3 MiB", random_bytes(3u << 20)},
      // Tiny input that expands a thousandfold.
      {"4 MiB of one byte", std::vector<uint8_t>(4u << 20, 'q')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A nullopt means decode refused the stream, and the ASSERT stops this case before the
    // dereference below.
    const std::optional<std::vector<uint8_t>> decoded = decode(encode(c.plain, 5));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == c.plain);
  }
}

TEST(BrotliDecode, EveryTruncationGivesNone) {
  const std::vector<uint8_t> stream = encode(bytes("hello hello hello, a short stream"));
  // Lengths run from 0 to one short of the full stream, so the empty input is included and only
  // the complete stream is left out.
  for (size_t length = 0; length < stream.size(); ++length) {
    EXPECT_FALSE(decode(std::span(stream).first(length)).has_value()) << "length " << length;
  }
}

TEST(BrotliDecode, BytesAfterTheStreamGiveNone) {
  const std::vector<uint8_t> stream = encode(bytes("one stream"));
  std::vector<uint8_t> one_more = stream;
  one_more.push_back(0x00);
  std::vector<uint8_t> two_streams = stream;
  two_streams.insert(two_streams.end(), stream.begin(), stream.end());
  // 0x06 alone is a complete empty stream.
  const std::vector<uint8_t> empty_then_zero = {0x06, 0x00};

  // All three hold a complete stream followed by more bytes, and decode must refuse the extra data
  // rather than ignore it.
  EXPECT_FALSE(decode(one_more).has_value());
  EXPECT_FALSE(decode(two_streams).has_value());
  EXPECT_FALSE(decode(empty_then_zero).has_value());
}

TEST(BrotliDecode, CorruptStreamsGiveNone) {
  std::vector<uint8_t> bad_start = encode(bytes("hello hello hello"));
  bad_start[0] = 0xff;
  const std::vector<uint8_t> cases[] = {
      {0x11},                    // reserved window size
      {0xff, 0xff, 0xff, 0xff},  // non-zero padding bits
      bad_start,
      bytes("<!doctype html>"),  // plain bytes, never compressed
  };
  for (const auto& stream : cases) {
    EXPECT_FALSE(decode(stream).has_value()) << stream.size() << " bytes";
  }
}

}  // namespace
}  // namespace vq::brotli
