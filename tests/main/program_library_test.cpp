// Where the first stage looks for the program's library: only beside the
// executable or, installed, in <prefix>/lib/<folder>/.

#include "src/main/program_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kFolder = "velmora-quillmoor";
constexpr const char* kLibrary = "libprogram.so";

TEST(ProgramLibraryPath, FollowsTheExecutablesFolder) {
  struct Case {
    const char* executable;
    const char* expected;
  };
  const Case cases[] = {
      // A build tree: beside the executable.
      {"/home/u/build/src/main/vq", "/home/u/build/src/main/libprogram.so"},
      // Installed.
      {"/usr/bin/vq", "/usr/lib/velmora-quillmoor/libprogram.so"},
      {"/opt/vq/bin/vq", "/opt/vq/lib/velmora-quillmoor/libprogram.so"},
      {"/bin/vq", "/lib/velmora-quillmoor/libprogram.so"},
      // Only a folder named exactly "bin" counts as installed.
      {"/usr/sbin/vq", "/usr/sbin/libprogram.so"},
      {"/home/u/bins/vq", "/home/u/bins/libprogram.so"},
      {"/home/u/xbin/vq", "/home/u/xbin/libprogram.so"},
      {"/home/bin/u/vq", "/home/bin/u/libprogram.so"},
      {"/vq", "/libprogram.so"},
  };
  for (const Case& c : cases) {
    char out[256];
    ASSERT_TRUE(vq::app::program_library_path(c.executable, kFolder, kLibrary, out, sizeof out))
        << c.executable;
    EXPECT_STREQ(out, c.expected) << c.executable;
  }
}

TEST(ProgramLibraryPath, RefusesARelativeExecutableAndAPathThatDoesNotFit) {
  char out[256];
  EXPECT_FALSE(vq::app::program_library_path("vq", kFolder, kLibrary, out, sizeof out));
  EXPECT_FALSE(vq::app::program_library_path("bin/vq", kFolder, kLibrary, out, sizeof out));

  const std::string expected = "/usr/lib/velmora-quillmoor/libprogram.so";
  // One byte short of the terminating NUL, then just enough.
  EXPECT_FALSE(
      vq::app::program_library_path("/usr/bin/vq", kFolder, kLibrary, out, expected.size()));
  ASSERT_TRUE(
      vq::app::program_library_path("/usr/bin/vq", kFolder, kLibrary, out, expected.size() + 1));
  EXPECT_EQ(out, expected);
}

}  // namespace
