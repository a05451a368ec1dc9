/*
 * Checks that Result holds either a value or an Error. It also checks that Error::from_errno
 * builds its message from the given context, the system's text for the number and the number
 * itself.
 */
#include "platform/base/result.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace vq {
namespace {

TEST(Result, CarriesValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error{"broken"};
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "broken");
  Result<void> done = success();
  EXPECT_TRUE(done.ok());
}

TEST(Result, ErrnoDescriptionNamesTheNumber) {
  const Error e = Error::from_errno("open x", ENOENT);
  EXPECT_EQ(e.message, "open x: No such file or directory (os error 2)");
  EXPECT_EQ(e.os_error, ENOENT);
}

}  // namespace
}  // namespace vq
