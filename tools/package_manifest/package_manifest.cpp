/*
 * Builds the Linux packaging outputs from an application context: PNG icons are read through a
 * caller-supplied reader, their headers are checked and each is mapped to a hicolor theme folder,
 * then the desktop entry, a CPack project file and an install script are produced as text.
 * place_icons yields the IconPlacement list that both cpack_project_file and install_script take,
 * so it runs first; its folders decide which paths the RPM leaves unclaimed and where icons land
 * at install time. The functions keep no state between calls, and failures come back as an Error
 * rather than as partial text.
 */
#include "tools/package_manifest/package_manifest.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace vq::packaging {
namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Reads the first four bytes as an unsigned big-endian number, so bytes 00 00 01 00 give 256;
// there is no size check, so the caller must pass at least four bytes.
uint32_t big_endian_32(std::span<const uint8_t> bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// Desktop entry string values: backslash and control characters escaped.
std::string desktop_value(std::string_view text) {
  std::string out;
  // Only these four characters are rewritten; every other byte, including other control
  // characters, is copied as is.
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    // The separator goes only between items, so an empty list gives "" and {"libc6", "curl"} with
    // ", " gives "libc6, curl".
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Debian and RPM both accept this alphabet in package names; it also keeps
// the name safe as the desktop entry's Exec value and as a path part.
bool is_plain_package_name(std::string_view name) {
  // Uppercase letters fail the test below as well, so "my-app" passes while "My-App" and "-app"
  // are refused.
  if (name.empty() || name.front() == '-' || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::string version_text(const shell::SemanticVersion& v) {
  // Major, minor and patch join with dots, so 1.2.3 with pre-release "beta.1" becomes
  // "1.2.3~beta.1".
  std::string text =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  // Debian and RPM order "~" before anything, as Semantic Versioning orders
  // a pre-release before its release.
  if (!v.pre_release.empty()) text += "~" + v.pre_release;
  return text;
}

}  // namespace

// The 24-byte minimum covers the 8-byte signature, the 4-byte chunk length, the chunk type at
// offset 12 and width and height at offsets 16 and 20; the chunk length itself is not read.
Result<PngSize> read_png_size(std::span<const uint8_t> bytes) {
  // Signature, then the first chunk: length, "IHDR", width, height.
  if (bytes.size() < 24 || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    return Error{"not a PNG file"};
  if (std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return Error{"PNG file without a header chunk"};
  PngSize size{big_endian_32(bytes.subspan(16, 4)), big_endian_32(bytes.subspan(20, 4))};
  if (size.width == 0 || size.height == 0) return Error{"PNG file of zero size"};
  return size;
}

Result<std::string> hicolor_dir(std::string_view file_name, PngSize size) {
  if (size.width != size.height) return Error{"icon " + std::string(file_name) + " is not square"};
  uint32_t scale = 1;
  // The last four characters are dropped without checking that they are ".png"; a name shorter
  // than four characters leaves an empty stem.
  std::string_view stem =
      file_name.substr(0, file_name.size() - std::min<size_t>(4, file_name.size()));
  if (size_t at = stem.rfind('@'); at != std::string_view::npos && stem.ends_with("x")) {
    std::string_view digits = stem.substr(at + 1, stem.size() - at - 2);
    // At most two digits keeps stoul far from overflow; "@0x" passes here and is refused just
    // below.
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      return Error{"icon " + std::string(file_name) + " has an unreadable scale"};
    scale = static_cast<uint32_t>(std::stoul(std::string(digits)));
  }
  if (scale == 0 || size.width % scale != 0)
    return Error{"icon " + std::string(file_name) + " does not divide by its scale"};
  uint32_t logical = size.width / scale;
  std::string dir = std::to_string(logical) + "x" + std::to_string(logical);
  // Scale 1, whether written "@1x" or absent, gives the plain folder, such as "32x32".
  if (scale > 1) dir += "@" + std::to_string(scale);
  return dir;
}

Result<std::vector<uint8_t>> read_file_below(const std::filesystem::path& root,
                                             const std::string& relative) {
  std::ifstream in(root / relative, std::ios::binary);
  if (!in) return Error{"cannot read " + (root / relative).string()};
  // Copies every byte of the stream into memory; relative is joined to root as given.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<std::vector<IconPlacement>> place_icons(const shell::BundleSettings& bundle,
                                               const IconReader& read_icon) {
  std::vector<IconPlacement> placements;
  for (const std::string& entry : bundle.icons) {
    // The suffix test is case-sensitive, so "icon.PNG" is passed over like .icns and .ico entries.
    if (!std::string_view(entry).ends_with(".png")) continue;
    Result<std::vector<uint8_t>> bytes = read_icon(entry);
    if (!bytes) return bytes.take_error();
    Result<PngSize> size = read_png_size(*bytes);
    if (!size) return Error{entry + ": " + size.error().message};
    std::string name = std::filesystem::path(entry).filename().string();
    Result<std::string> dir = hicolor_dir(name, *size);
    if (!dir) return dir.take_error();
    for (const IconPlacement& earlier : placements) {
      if (earlier.theme_dir == *dir)
        return Error{entry + " and " + earlier.source + " both belong in " + *dir};
    }
    placements.push_back({entry, *dir});
  }
  // A list holding only .icns or .ico entries ends here with an error.
  if (placements.empty()) return Error{"the icon list names no PNG icon"};
  return placements;
}

std::string desktop_file_name(const shell::AppContext& context) {
  return context.config.identifier + ".desktop";
}

std::string desktop_entry(const shell::AppContext& context) {
  const shell::BundleSettings& bundle = context.config.bundle;
  // The desktop needs a category to list the program in its menus; without
  // one in the settings it goes under Utility.
  std::string category = bundle.category.value_or("Utility");
  // Name, Comment and Categories pass through desktop_value; Exec, Icon and StartupWMClass are
  // written raw, and the package name behind Exec is checked only in cpack_project_file.
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + desktop_value(context.identity.product_name) + "\n";
  // A short description that is present but empty also yields no Comment line.
  std::string comment = bundle.short_description.value_or(context.identity.description);
  if (!comment.empty()) text += "Comment=" + desktop_value(comment) + "\n";
  text += "Exec=" + context.identity.package_name + "\n";
  text += "Icon=" + context.config.identifier + "\n";
  text += "Terminal=false\n";
  // Categories is one value followed by a semicolon, so a configured category string is written as
  // a single entry.
  text += "Categories=" + desktop_value(category) + ";\n";
  text += "StartupNotify=true\n";
  // The program names its windows' WM_CLASS after the identifier.
  text += "StartupWMClass=" + context.config.identifier + "\n";
  return text;
}

// Backslash, double quote and dollar get a backslash so CMake neither ends the argument early nor
// expands ${...}; a$b"c becomes "a\$b\"c".
std::string cmake_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::string> cpack_project_file(const shell::AppContext& context,
                                       const std::vector<IconPlacement>& icons) {
  const shell::BundleSettings& bundle = context.config.bundle;
  const auto& linux_ = bundle.linux_;
  // Every check runs before any text is built, so a refusal never leaves a partial file behind.
  if (!bundle.active) return Error{"packaging is off in the bundle settings"};
  if (!is_plain_package_name(context.identity.package_name))
    return Error{"package name \"" + context.identity.package_name +
                 "\" is not a plain package name"};
  // Values this step has no way to carry: refuse rather than drop them.
  struct Unsupported {
    bool present;
    const char* what;
  };
  // Each row pairs a presence test with the wording for the error; the first present row is the
  // only one reported.
  const Unsupported unsupported[] = {
      {!bundle.resources.empty(), "extra resources"},
      {!bundle.external_binaries.empty(), "external programs"},
      {!bundle.file_associations.empty(), "file associations"},
      {!linux_.deb_files.empty(), "Debian extra files"},
      {linux_.deb_desktop_template.has_value(), "a Debian desktop file template"},
      {linux_.deb_changelog.has_value(), "a Debian change log"},
      {linux_.deb_pre_install_script || linux_.deb_post_install_script ||
           linux_.deb_pre_remove_script || linux_.deb_post_remove_script,
       "Debian install or remove scripts"},
      {!linux_.rpm_files.empty(), "RPM extra files"},
      {linux_.rpm_desktop_template.has_value(), "an RPM desktop file template"},
      {linux_.rpm_pre_install_script || linux_.rpm_post_install_script ||
           linux_.rpm_pre_remove_script || linux_.rpm_post_remove_script,
       "RPM install or remove scripts"},
  };
  for (const Unsupported& u : unsupported) {
    if (u.present) return Error{std::string("the packaging step cannot carry ") + u.what};
  }

  std::string out =
      "# Generated from the compiled-in configuration; cpack reads it for each "
      "generator.\n";
  // Appends one set() line with the value quoted, so spaces or quotes in descriptions stay within
  // one argument.
  auto set = [&out](std::string_view name, std::string_view value) {
    out += "set(" + std::string(name) + " " + cmake_quote(value) + ")\n";
  };
  const shell::SemanticVersion& v = context.identity.version;
  set("CPACK_PACKAGE_NAME", context.identity.package_name);
  set("CPACK_PACKAGE_VERSION", version_text(v));
  set("CPACK_PACKAGE_VERSION_MAJOR", std::to_string(v.major));
  set("CPACK_PACKAGE_VERSION_MINOR", std::to_string(v.minor));
  set("CPACK_PACKAGE_VERSION_PATCH", std::to_string(v.patch));
  // The same fallback as the desktop entry's Comment, so both describe the program alike; it also
  // stands in for a missing long description twice below.
  std::string summary = bundle.short_description.value_or(context.identity.description);
  set("CPACK_PACKAGE_DESCRIPTION_SUMMARY", summary);
  set("CPACK_PACKAGE_DESCRIPTION", bundle.long_description.value_or(summary));
  // With no publisher the vendor stays empty rather than CPack's placeholder.
  set("CPACK_PACKAGE_VENDOR", bundle.publisher.value_or(""));
  set("CPACK_PACKAGE_HOMEPAGE_URL", bundle.homepage.value_or(""));

  // Debian. The maintainer field is required; with no publisher and no
  // authors, the product answers for itself.
  std::string maintainer = bundle.publisher.value_or(
      context.identity.authors.empty() ? context.identity.product_name : context.identity.authors);
  set("CPACK_DEBIAN_PACKAGE_MAINTAINER", maintainer);
  set("CPACK_DEBIAN_FILE_NAME", "DEB-DEFAULT");

  // RPM.
  set("CPACK_RPM_FILE_NAME", "RPM-DEFAULT");
  set("CPACK_RPM_PACKAGE_RELEASE", linux_.rpm_release);
  // An RPM without an Epoch tag has epoch 0; CPack writes the tag only when
  // it is not 0.
  set("CPACK_RPM_PACKAGE_EPOCH", std::to_string(linux_.rpm_epoch));
  set("CPACK_RPM_PACKAGE_DESCRIPTION", bundle.long_description.value_or(summary));

  // Relations and optional fields: what the settings leave out is not
  // written, so nothing is declared that they do not declare.
  const std::pair<const char*, const std::vector<std::string>*> relations[] = {
      {"CPACK_DEBIAN_PACKAGE_DEPENDS", &linux_.deb_depends},
      {"CPACK_DEBIAN_PACKAGE_RECOMMENDS", &linux_.deb_recommends},
      {"CPACK_DEBIAN_PACKAGE_PROVIDES", &linux_.deb_provides},
      {"CPACK_DEBIAN_PACKAGE_CONFLICTS", &linux_.deb_conflicts},
      {"CPACK_DEBIAN_PACKAGE_REPLACES", &linux_.deb_replaces},
      {"CPACK_RPM_PACKAGE_REQUIRES", &linux_.rpm_depends},
      {"CPACK_RPM_PACKAGE_SUGGESTS", &linux_.rpm_recommends},
      {"CPACK_RPM_PACKAGE_PROVIDES", &linux_.rpm_provides},
      {"CPACK_RPM_PACKAGE_CONFLICTS", &linux_.rpm_conflicts},
      {"CPACK_RPM_PACKAGE_OBSOLETES", &linux_.rpm_obsoletes},
  };
  // Empty lists write no line at all; deb_depends {"libc6", "libgtk-3-0"} becomes "libc6,
  // libgtk-3-0".
  for (const auto& [name, items] : relations) {
    if (!items->empty()) set(name, join(*items, ", "));
  }
  const std::pair<const char*, const std::optional<std::string>*> optional_fields[] = {
      {"CPACK_DEBIAN_PACKAGE_SECTION", &linux_.deb_section},
      {"CPACK_DEBIAN_PACKAGE_PRIORITY", &linux_.deb_priority},
      {"CPACK_DEBIAN_PACKAGE_HOMEPAGE", &bundle.homepage},
      {"CPACK_RPM_COMPRESSION_TYPE", &linux_.rpm_compression},
      {"CPACK_RPM_PACKAGE_LICENSE", &bundle.license},
      {"CPACK_RPM_PACKAGE_URL", &bundle.homepage},
  };
  // The homepage feeds three variables; each optional field is written only when set, even if set
  // to an empty string.
  for (const auto& [name, value] : optional_fields) {
    if (value->has_value()) set(name, **value);
  }

  // Folders that belong to the system or to the icon theme, not to us.
  std::string shared = "/usr/share/applications;/usr/share/icons;/usr/share/icons/hicolor";
  // Both the size folder and its apps subfolder are listed, so theme_dir "128x128@2" adds
  // /usr/share/icons/hicolor/128x128@2 and its /apps.
  for (const IconPlacement& icon : icons) {
    shared += ";/usr/share/icons/hicolor/" + icon.theme_dir;
    shared += ";/usr/share/icons/hicolor/" + icon.theme_dir + "/apps";
  }
  // Written without cmake_quote because theme_dir holds only digits, "x" and "@", and the
  // semicolons must stay as CMake list separators.
  out += "set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION \"" + shared + "\")\n";
  return out;
}

std::string install_script(const shell::AppContext& context,
                           const std::vector<IconPlacement>& icons,
                           const std::filesystem::path& source_root,
                           const std::filesystem::path& out_dir) {
  const std::string& id = context.config.identifier;
  // file(INSTALL) adds DESTDIR on its own, while the resource folder made at the end spells
  // $ENV{DESTDIR} itself because file(MAKE_DIRECTORY) does not add it.
  std::string out = "# Generated from the compiled-in configuration; run at install time.\n";
  out +=
      "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE FILES " +
      cmake_quote((out_dir / desktop_file_name(context)).string()) + ")\n";
  // Each icon is renamed to <identifier>.png, the name the desktop entry's Icon line asks for, in
  // its own size folder.
  for (const IconPlacement& icon : icons) {
    out += "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/" +
           icon.theme_dir + "/apps\" TYPE FILE RENAME " + cmake_quote(id + ".png") + " FILES " +
           cmake_quote((source_root / icon.source).string()) + ")\n";
  }
  // The resource folder, where the program looks for the Orvanta's file.
  out += "file(MAKE_DIRECTORY \"$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/" +
         context.identity.package_name + "\")\n";
  return out;
}

}  // namespace vq::packaging
