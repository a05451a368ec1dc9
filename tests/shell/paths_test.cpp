/*
 * Checks the path helpers against literal inputs: where an executable's resources live, that
 * resolve_in refuses names that leave its root, and how the config folder falls back from the XDG
 * path to the home folder.
 */
#include "platform/shell/core/paths.h"

#include <gtest/gtest.h>

namespace vq::shell::detail {
namespace {

TEST(ResourceFolder, InstalledCopyAndBuildTree) {
  struct Case {
    const char* exe;
    const char* folder;
  };
  const Case cases[] = {
      {"/usr/bin/velmora-quillmoor", "/usr/share/velmora-quillmoor"},
      {"/opt/vq/bin/app", "/opt/vq/share/velmora-quillmoor"},
      {"/home/u/src/build/default/src/velmora-quillmoor", "/home/u/src/build/default/src"},
      {"/home/u/binaries/app", "/home/u/binaries"},
  };
  // An executable in a bin folder maps to the sibling share folder named for the package, whatever
  // the executable is called; anywhere else it maps to its own folder.
  for (const auto& c : cases) {
    EXPECT_EQ(resource_dir_for(c.exe, "velmora-quillmoor"), std::filesystem::path(c.folder))
        << c.exe;
  }
}

TEST(ResourceFolder, ResolveStaysInside) {
  auto ok = resolve_in("/r", "velmora-agents.js");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, std::filesystem::path("/r/velmora-agents.js"));
  EXPECT_TRUE(resolve_in("/r", "sub/x.js").ok());
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x"}) {
    EXPECT_FALSE(resolve_in("/r", bad).ok()) << bad;
  }
}

TEST(ConfigFolder, XdgThenHome) {
  using P = std::filesystem::path;
  auto at = [](std::optional<std::string_view> xdg, std::optional<std::string_view> home) {
    return config_dir_for(xdg, home, "org.example.app");
  };
  EXPECT_EQ(*at("/x/cfg", "/home/u"), P("/x/cfg/org.example.app"));
  // A relative XDG path is ignored, like an empty or unset one.
  EXPECT_EQ(*at("relative/cfg", "/home/u"), P("/home/u/.config/org.example.app"));
  EXPECT_EQ(*at("", "/home/u"), P("/home/u/.config/org.example.app"));
  EXPECT_EQ(*at(std::nullopt, "/home/u"), P("/home/u/.config/org.example.app"));
  // No home and no XDG path, or an empty identifier, gives an error.
  EXPECT_FALSE(at(std::nullopt, std::nullopt).ok());
  EXPECT_FALSE(config_dir_for("/x", "/h", "").ok());
}

}  // namespace
}  // namespace vq::shell::detail
