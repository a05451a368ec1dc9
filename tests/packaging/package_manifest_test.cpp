// The packaging files made from the compiled-in configuration.

#include "tools/package_manifest/package_manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/built_in_config.h"

namespace vq::packaging {
namespace {

// A PNG header of the given size (signature, IHDR length, "IHDR", sizes).
std::vector<uint8_t> png_header(uint32_t width, uint32_t height) {
  // Sixteen fixed bytes: the eight-byte PNG signature, the IHDR length 13 as four big-endian
  // bytes, then the chunk type, so the type starts at index 12 and the width at index 16.
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // Width then height, each as four big-endian bytes: 256 becomes 0, 0, 1, 0.
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(v >> shift));
  }
  // The five remaining IHDR bytes of the PNG format (bit depth, colour type, compression, filter,
  // interlace) complete a 29-byte header.
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0});
  return bytes;
}

// Each bad input below breaks one thing a valid header needs, so a failure points at that one
// check.
TEST(PngSize, ReadsTheHeaderAndRefusesWhatIsNotAPng) {
  auto good = read_png_size(png_header(256, 128));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->width, 256u);
  EXPECT_EQ(good->height, 128u);

  std::vector<uint8_t> wrong_chunk = png_header(32, 32);
  // Index 12 is the 'I' of IHDR, so the chunk type becomes iHDR while every other byte stays
  // valid.
  wrong_chunk[12] = 'i';
  std::vector<uint8_t> wrong_signature = png_header(32, 32);
  // Index 1 is the 'P' of the signature.
  wrong_signature[1] = 'J';
  std::vector<uint8_t> truncated = png_header(32, 32);
  // Twenty bytes end right after the width, so the height is missing.
  truncated.resize(20);
  const std::map<std::string, std::vector<uint8_t>> bad = {
      {"empty", {}},
      {"truncated", truncated},
      {"wrong signature", wrong_signature},
      {"first chunk not IHDR", wrong_chunk},
      {"zero width", png_header(0, 32)},
  };
  for (const auto& [name, bytes] : bad) {
    EXPECT_FALSE(read_png_size(bytes).ok()) << name;
  }
}

// Each case pairs a file name with a square pixel size; the expected folder is the pixel size
// divided by the scale in the name, not the size written in the name.
TEST(HicolorDir, NamesTheThemeFolderByLogicalSizeAndScale) {
  struct Case {
    const char* file;
    uint32_t pixels;
    const char* dir;  // nullptr: refused
  };
  const Case cases[] = {
      {"32x32.png", 32, "32x32"},           {"128x128.png", 128, "128x128"},
      {"128x128@2x.png", 256, "128x128@2"}, {"icon@3x.png", 96, "32x32@3"},
      {"odd@2x.png", 33, nullptr},  // does not divide by its scale
      {"bad@x.png", 64, nullptr},   // no scale digits
      {"bad@0x.png", 64, nullptr},  // zero scale
  };
  for (const Case& c : cases) {
    auto dir = hicolor_dir(c.file, {c.pixels, c.pixels});
    if (c.dir) {
      ASSERT_TRUE(dir.ok()) << c.file << ": " << dir.error().message;
      EXPECT_EQ(*dir, c.dir) << c.file;
    } else {
      EXPECT_FALSE(dir.ok()) << c.file;
    }
  }
  // A non-square image is refused even without a scale.
  EXPECT_FALSE(hicolor_dir("wide.png", {64, 32}).ok());
}

// Icon files served from memory by their list entry.
IconReader reader_of(std::map<std::string, std::vector<uint8_t>> files) {
  // The map is moved into the lambda, so the reader owns its files; a path not in it yields an
  // error as an unreadable file would.
  return [files = std::move(files)](const std::string& relative) -> Result<std::vector<uint8_t>> {
    auto it = files.find(relative);
    if (it == files.end()) return Error{"cannot read " + relative};
    return it->second;
  };
}

// The list mixes PNGs with .icns and .ico entries; only the three PNGs are placed, in the order
// they appear in the list, so the @2x icon comes first.
TEST(PlaceIcons, KeepsTheListOrderAndPassesOverOtherPlatformsFormats) {
  const IconReader read_icon = reader_of({{"icons/32x32.png", png_header(32, 32)},
                                          {"icons/128x128.png", png_header(128, 128)},
                                          {"icons/128x128@2x.png", png_header(256, 256)}});
  shell::BundleSettings bundle;
  bundle.icons = {"icons/128x128@2x.png", "icons/icon.icns", "icons/32x32.png", "icons/icon.ico",
                  "icons/128x128.png"};
  auto placed = place_icons(bundle, read_icon);
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  ASSERT_EQ(placed->size(), 3u);
  EXPECT_EQ((*placed)[0].source, "icons/128x128@2x.png");
  EXPECT_EQ((*placed)[0].theme_dir, "128x128@2");
  EXPECT_EQ((*placed)[1].theme_dir, "32x32");
  EXPECT_EQ((*placed)[2].theme_dir, "128x128");
}

// Each case must fail as a whole rather than place the good icons and drop the bad ones.
TEST(PlaceIcons, RefusesMissingUnreadableAndCollidingIcons) {
  const IconReader read_icon = reader_of({{"a/32.png", png_header(32, 32)},
                                          {"b/32.png", png_header(32, 32)},
                                          {"broken.png", {1, 2, 3}}});
  // Both 32-pixel icons map to the 32x32 folder and collide; a list with no PNG leaves nothing to
  // place and is refused as well.
  const std::map<std::string, std::vector<std::string>> cases = {
      {"missing file", {"a/32.png", "gone.png"}},
      {"not a PNG inside", {"broken.png"}},
      {"two icons for one folder", {"a/32.png", "b/32.png"}},
      {"no PNG at all", {"icons/icon.icns", "icons/icon.ico"}},
  };
  for (const auto& [name, icons] : cases) {
    shell::BundleSettings bundle;
    bundle.icons = icons;
    EXPECT_FALSE(place_icons(bundle, read_icon).ok()) << name;
  }
}

// Each test gets its own context built from the compiled-in configuration, so a test that changes
// it does not affect the next one.
class ProgramContext : public ::testing::Test {
 protected:
  shell::AppContext context = config::build_app_context(nullptr);
};

// Reads the real icon files below the source tree, so the shipped configuration and its images are
// checked together.
TEST_F(ProgramContext, TheProgramsIconsGoToTheThemeWithThe32PixelIconFirst) {
  auto placed = place_icons(context.config.bundle, [](const std::string& relative) {
    return read_file_below(VQ_SOURCE_DIR, relative);
  });
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  ASSERT_EQ(placed->size(), 3u);
  EXPECT_EQ((*placed)[0].source, "icons/32x32.png");
  EXPECT_EQ((*placed)[0].theme_dir, "32x32");
  EXPECT_EQ((*placed)[1].theme_dir, "128x128");
  EXPECT_EQ((*placed)[2].theme_dir, "128x128@2");
}

TEST_F(ProgramContext, DesktopEntryStartsTheProgramByItsPackageName) {
  EXPECT_EQ(desktop_file_name(context), "com.velmora.quillmoor.desktop");
  EXPECT_EQ(desktop_entry(context),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velmora Quillmoor\n"
            "Comment=Velmora Quillmoor for macOS, Windows and Linux\n"
            "Exec=velmora-quillmoor\n"
            "Icon=com.velmora.quillmoor\n"
            "Terminal=false\n"
            "Categories=Utility;\n"
            "StartupNotify=true\n"
            "StartupWMClass=com.velmora.quillmoor\n");
}

// A newline becomes the two characters backslash and n, and a backslash is doubled, so the value
// stays on its Name line.
TEST_F(ProgramContext, DesktopEntryEscapesValuesThatWouldBreakItsLines) {
  context.identity.product_name = "Two\nLines \\ here";
  const std::string entry = desktop_entry(context);
  EXPECT_NE(entry.find("Name=Two\\nLines \\\\ here\n"), std::string::npos) << entry;
}

// One placed icon is passed in, so its theme folder must appear as an install destination under
// hicolor.
TEST_F(ProgramContext, CpackFileCarriesTheIdentityAndTheLinuxSettings) {
  auto text = cpack_project_file(context, {{"icons/32x32.png", "32x32"}});
  ASSERT_TRUE(text.ok()) << text.error().message;
  for (const char* line : {
           "set(CPACK_PACKAGE_NAME \"velmora-quillmoor\")",
           "set(CPACK_PACKAGE_VERSION \"0.1.0\")",
           "set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"Velmora Quillmoor for macOS, Windows and "
           "Linux\")",
           "set(CPACK_RPM_PACKAGE_RELEASE \"1\")",
           "set(CPACK_RPM_PACKAGE_EPOCH \"0\")",
           "/usr/share/icons/hicolor/32x32/apps",
       }) {
    EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
  }
  // None declared: the packaging tools compute the library dependencies.
  EXPECT_EQ(text->find("PACKAGE_DEPENDS"), std::string::npos) << *text;
  EXPECT_EQ(text->find("PACKAGE_REQUIRES"), std::string::npos) << *text;
}

TEST_F(ProgramContext, CpackFileCarriesDeclaredRelationsAndAPreRelease) {
  // The Debian dependencies are joined with a comma and a space into one field.
  context.config.bundle.linux_.deb_depends = {"xdg-utils", "nodejs (>= 20)"};
  context.identity.version.pre_release = "beta.1";
  auto text = cpack_project_file(context, {});
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("set(CPACK_DEBIAN_PACKAGE_DEPENDS \"xdg-utils, nodejs (>= 20)\")"),
            std::string::npos)
      << *text;
  // "~" sorts a pre-release before its release in both package managers.
  EXPECT_NE(text->find("set(CPACK_PACKAGE_VERSION \"0.1.0~beta.1\")"), std::string::npos);
}

// Each change is a captureless lambda converted to a function pointer and applied to a fresh
// context, so only that one setting differs from the working configuration.
TEST_F(ProgramContext, CpackFileRefusesWhatThePackagesCannotCarry) {
  using Change = void (*)(shell::AppContext&);
  const std::map<std::string, Change> cases = {
      {"packaging off", [](shell::AppContext& c) { c.config.bundle.active = false; }},
      {"extra resources", [](shell::AppContext& c) { c.config.bundle.resources = {"x"}; }},
      {"Debian extra files",
       [](shell::AppContext& c) { c.config.bundle.linux_.deb_files = {"x"}; }},
      {"RPM install script",
       [](shell::AppContext& c) { c.config.bundle.linux_.rpm_post_install_script = "x.sh"; }},
      {"package name with a space",
       [](shell::AppContext& c) { c.identity.package_name = "velmora quillmoor"; }},
      {"package name with a quote", [](shell::AppContext& c) { c.identity.package_name = "v\"q"; }},
  };
  for (const auto& [name, change] : cases) {
    // Built anew rather than taken from the fixture, because the fixture's context would carry
    // over every earlier change in the loop.
    shell::AppContext changed = config::build_app_context(nullptr);
    change(changed);
    EXPECT_FALSE(cpack_project_file(changed, {}).ok()) << name;
  }
}

// Each result is wrapped in double quotes, and a quote, a backslash or a dollar sign gains a
// backslash so CMake takes it literally.
TEST(CmakeQuote, EscapesWhatCmakeWouldInterpret) {
  const std::map<std::string, std::string> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"${HOME}", "\"\\${HOME}\""},
      {"a\\b", "\"a\\\\b\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cmake_quote(in), out) << in;
}

// Icons are taken from the source folder /src and go to their theme folder renamed to the icon
// name; the desktop file is taken from the output folder /out.
TEST_F(ProgramContext, InstallScriptPlacesEveryIconUnderTheIconName) {
  const std::string script =
      install_script(context, {{"icons/32x32.png", "32x32"}, {"icons/128x128@2x.png", "128x128@2"}},
                     "/src", "/out");
  for (const char* part : {
           "share/applications\" TYPE FILE FILES \"/out/com.velmora.quillmoor.desktop\")",
           "share/icons/hicolor/32x32/apps\" TYPE FILE RENAME \"com.velmora.quillmoor.png\" "
           "FILES \"/src/icons/32x32.png\")",
           "share/icons/hicolor/128x128@2/apps\" TYPE FILE RENAME \"com.velmora.quillmoor.png\" "
           "FILES \"/src/icons/128x128@2x.png\")",
           "share/velmora-quillmoor\")",
       }) {
    EXPECT_NE(script.find(part), std::string::npos) << part << "\n" << script;
  }
}

}  // namespace
}  // namespace vq::packaging
