/*
 * Tests is_regular_file and list_folder against entries the fixture creates in a fresh temporary
 * folder.
 */
#include "platform/fs/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_files.h"

namespace vq::fs {
namespace {

namespace stdfs = std::filesystem;

class FileSystemTest : public ::testing::Test {
 protected:
  const vq::testing::TempFolder folder_;
  // Built from folder_, which is why folder_ must be declared first: members are initialized in
  // declaration order.
  const stdfs::path root_ = folder_.path();
};

TEST_F(FileSystemTest, RegularFileTest) {
  { std::ofstream(root_ / "file") << "x"; }
  stdfs::create_directory(root_ / "folder");
  stdfs::create_symlink(root_ / "file", root_ / "link");
  stdfs::create_symlink(root_ / "gone", root_ / "dangling");
  ::mkfifo((root_ / "fifo").c_str(), 0600);
  struct Case {
    std::string path;
    bool regular;
  };
  // A link to a file counts as regular because it is followed, while a dangling link does not. A
  // path with an embedded NUL is rejected rather than cut short to the file's path, and an empty
  // path gives false.
  const Case cases[] = {
      {(root_ / "file").string(), true},
      {(root_ / "link").string(), true},
      {(root_ / "folder").string(), false},
      {(root_ / "dangling").string(), false},
      {(root_ / "missing").string(), false},
      {(root_ / "fifo").string(), false},
      {"/dev/null", false},
      {(root_ / "file").string() + std::string("\0x", 2), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_regular_file(c.path), c.regular) << c.path;
}

TEST_F(FileSystemTest, ListsNamesWithoutDots) {
  { std::ofstream(root_ / "a file") << "x"; }
  stdfs::create_directory(root_ / "v20.1.0");
  stdfs::create_symlink(root_ / "gone", root_ / "\xff link");
  // The names exclude "." and "..", and they include a dangling link and a name that is not UTF-8.
  // The order is unspecified, which is why the list is sorted before comparing.
  auto names = list_folder(root_.string());
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a file", "v20.1.0", "\xff link"}));
  // Both a missing path and a plain file give no list.
  EXPECT_FALSE(list_folder((root_ / "missing").string()).has_value());
  EXPECT_FALSE(list_folder((root_ / "a file").string()).has_value());
}

}  // namespace
}  // namespace vq::fs
