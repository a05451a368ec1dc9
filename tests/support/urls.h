#pragma once
// URLs that tests write out in full.

#include <gtest/gtest.h>

#include <string_view>

#include "platform/url/url.h"

namespace vq::testing {

// The URL of `text`; a text that does not parse fails the test.
inline url::Url parsed(std::string_view text) {
  auto parsed_url = url::parse(text);
  EXPECT_TRUE(parsed_url.has_value()) << text;
  return *parsed_url;
}

}  // namespace vq::testing
