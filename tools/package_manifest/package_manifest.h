#pragma once
// Turns the compiled-in application context into what the Linux packaging
// step needs, so the packages carry the program's own values rather than a
// second copy of them:
//   - a CPack project file (package name, version, description, Debian and
//     RPM fields),
//   - the desktop entry,
//   - an install script that places the desktop entry, the icons of the icon
//     list in the hicolor theme and the (empty) resource folder.
// Pure functions over values; thread-safe.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/app_context.h"

namespace vq::packaging {

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Width and height from a PNG file's header chunk.
Result<PngSize> read_png_size(std::span<const uint8_t> bytes);

// One icon of the icon list as the hicolor theme holds it.
struct IconPlacement {
  std::string source;     // the icon list's entry, relative to the source root
  std::string theme_dir;  // "32x32", "128x128@2"
};

// The hicolor folder for an icon: "<w>x<h>", or "<w/s>x<h/s>@<s>" for a file
// named "...@<s>x.png". Square sizes only.
Result<std::string> hicolor_dir(std::string_view file_name, PngSize size);

// The PNG entries of the icon list, in the list's order, with their theme
// folders. The other formats of the list (.icns, .ico) belong to macOS and
// Windows bundles and are passed over. `read_icon` gives a file's bytes by
// the list's relative path.
using IconReader = std::function<Result<std::vector<uint8_t>>(const std::string& relative)>;
Result<std::vector<IconPlacement>> place_icons(const shell::BundleSettings& bundle,
                                               const IconReader& read_icon);

// Reads a whole file below `root`.
Result<std::vector<uint8_t>> read_file_below(const std::filesystem::path& root,
                                             const std::string& relative);

// The desktop entry's file name and icon name: the application identifier.
std::string desktop_file_name(const shell::AppContext& context);

// The desktop entry text.
std::string desktop_entry(const shell::AppContext& context);

// The CPack project file: set() lines read by cpack for each generator.
// Fails for a setting this packaging step cannot carry (packaging off, extra
// files, install scripts, desktop templates), so such a value is never
// silently dropped.
// `icons` are the theme folders the package fills; the RPM must not claim
// them, as they belong to the icon theme.
Result<std::string> cpack_project_file(const shell::AppContext& context,
                                       const std::vector<IconPlacement>& icons);

// The install script (run by `cmake --install` and by cpack).
// `out_dir` holds the generated desktop entry; `source_root` the icons.
std::string install_script(const shell::AppContext& context,
                           const std::vector<IconPlacement>& icons,
                           const std::filesystem::path& source_root,
                           const std::filesystem::path& out_dir);

// A CMake quoted argument holding exactly `text`.
std::string cmake_quote(std::string_view text);

}  // namespace vq::packaging
