#include "platform/fs/runtime_folder.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_files.h"

namespace vq::fs {
namespace {

namespace stdfs = std::filesystem;

// Every copy must come to the same answer: so a folder that is missing is
// made (the next copy finds it), and what no library could use is unset.
TEST(RuntimeFolder, Rule) {
  const vq::testing::TempFolder root;
  { std::ofstream(root / "file") << "x"; }
  stdfs::create_directory(root / "folder");
  ::chmod((root / "folder").c_str(), 0777);
  stdfs::create_symlink(root / "folder", root / "link");
  enum class Expect { Unset, Kept, Made };
  struct Case {
    const char* what;
    std::optional<std::string> value;
    Expect expect;
  };
  const Case cases[] = {
      {"unset", std::nullopt, Expect::Unset},
      {"empty", "", Expect::Unset},
      {"relative", "run/user", Expect::Unset},
      {"relative dot", ".", Expect::Unset},
      {"a file", (root / "file").string(), Expect::Unset},
      {"under a file", (root / "file" / "run").string(), Expect::Unset},
      {"a folder open to all (kept: single instance judges it)", (root / "folder").string(),
       Expect::Kept},
      {"a link to a folder", (root / "link").string(), Expect::Kept},
      {"missing", (root / "missing").string(), Expect::Made},
      {"missing with its parents", (root / "a" / "b" / "run").string(), Expect::Made},
      {"missing, with a trailing slash", (root / "slash").string() + "/", Expect::Made},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> settled = settled_runtime_folder(c.value);
    if (c.expect == Expect::Unset) {
      EXPECT_EQ(settled, std::nullopt);
      continue;
    }
    EXPECT_EQ(settled, c.value);
    struct stat status {};
    ASSERT_EQ(::stat(c.value->c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    if (c.expect == Expect::Made) {
      EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
  }
  // Made with its parents, each closed to others.
  struct stat parent {};
  ASSERT_EQ(::stat((root / "a").c_str(), &parent), 0);
  EXPECT_EQ(parent.st_mode & 0777, 0700u);
  // A second copy finds what the first made and keeps it.
  EXPECT_EQ(settled_runtime_folder((root / "missing").string()), (root / "missing").string());
}

}  // namespace
}  // namespace vq::fs
