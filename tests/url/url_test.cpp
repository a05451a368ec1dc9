#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace vq::url {
namespace {
TEST(UrlSmoke, Parses) {
  auto u = parse("http://127.0.0.1:");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "http://127.0.0.1/");
}
}  // namespace
}  // namespace vq::url
