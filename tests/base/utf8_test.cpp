/*
 * Table-driven tests for the UTF-8 helpers. is_valid and to_text_lossy are checked against the
 * same inputs, and trim_white_space and is_blank against multibyte white space.
 * without_cut_character is checked against byte strings that end partway through a character. Each
 * case puts its name into the failure output.
 */
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

namespace vq::utf8 {
namespace {

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
  bool valid;
};

TEST(Utf8, ValidityAndLossyConversion) {
  // Expected outputs join this sequence once per replacement, so the number of fffd copies in a
  // case is the number of replacements to_text_lossy must emit.
  const std::string fffd = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"ascii", "abc", "abc", true},
      {"two byte", "\xC3\xA9", "\xC3\xA9", true},
      {"four byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"lone continuation", "a\x80z", "a" + fffd + "z", false},
      {"overlong", "\xC0\xAF", fffd + fffd, false},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd, false},
      {"truncated three byte is one subpart", "\xE2\x82z", fffd + "z", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, false},
      {"truncated at end", "ok\xF0\x9F\x98", "ok" + fffd, false},
      {"nul is valid", std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(c.input), c.valid) << c.name;
    EXPECT_EQ(to_text_lossy(c.input), c.expected) << c.name;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  // Leading ASCII controls and trailing multibyte white space are both removed, so trimming must
  // handle whole sequences, not only single ASCII bytes.
  EXPECT_EQ(trim_white_space(" \t\r\nabc \xC2\xA0"), "abc");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x y\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "a"),
            "\xE2\x80\x8B"
            "a");  // ZWSP is not White_Space
  EXPECT_TRUE(is_blank(" \t \xE2\x80\x83"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" a "));
}

TEST(Utf8, LeavesOutOnlyACharacterCutShortByTheEnd) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"ok\xC3", "ok"},
      {"ok\xE2\x82", "ok"},
      {"ok\xF0\x9F\x98", "ok"},
      {"ok\xC3\xA9", "ok\xC3\xA9"},                  // whole
      {"ok\xF0\x9F\x98\x80", "ok\xF0\x9F\x98\x80"},  // whole, four bytes
      {"ok\xFF", "ok\xFF"},                          // ill-formed, not cut: stays
      {"ok\xE2\x41", "ok\xE2\x41"},                  // ill-formed before the end
      {"ok\xED\xA0", "ok\xED\xA0"},                  // a surrogate's beginning is no character
      {"\x80\x80", "\x80\x80"},
  };
  // PrintToString shows the bytes escaped, since many of these inputs are not printable text.
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(without_cut_character(bytes), expected) << ::testing::PrintToString(bytes);
}

}  // namespace
}  // namespace vq::utf8
