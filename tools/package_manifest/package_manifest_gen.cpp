// Build-time generator of the Linux packaging files from the compiled-in
// configuration.
//
//   vq_package_manifest_gen <source root> <output folder> <executable file name>
//
// Writes, into the output folder: cpack-project.cmake, install-bundle.cmake
// and the desktop entry.

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/built_in_config.h"
#include "platform/fs/atomic_file.h"
#include "tools/package_manifest/package_manifest.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "vq_package_manifest_gen: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    return fail("usage: vq_package_manifest_gen <source root> <output folder> <executable>");
  const std::filesystem::path source_root = argv[1];
  const std::filesystem::path out_dir = argv[2];
  const std::string executable = argv[3];

  const vq::shell::AppContext context = vq::config::build_app_context(nullptr);
  // The desktop entry starts the program by its package name.
  if (executable != context.identity.package_name)
    return fail("the executable is named \"" + executable + "\", the package \"" +
                context.identity.package_name + "\"");

  auto icons = vq::packaging::place_icons(
      context.config.bundle, [&source_root](const std::string& relative) {
        return vq::packaging::read_file_below(source_root, relative);
      });
  if (!icons) return fail(icons.error().message);
  auto project = vq::packaging::cpack_project_file(context, *icons);
  if (!project) return fail(project.error().message);

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) return fail("cannot create " + out_dir.string() + ": " + ec.message());
  const std::pair<std::string, std::string> files[] = {
      {"cpack-project.cmake", *project},
      {"install-bundle.cmake",
       vq::packaging::install_script(context, *icons, source_root, out_dir)},
      {vq::packaging::desktop_file_name(context), vq::packaging::desktop_entry(context)},
  };
  for (const auto& [name, text] : files) {
    vq::Result<void> written = vq::fs::write_file_atomically((out_dir / name).string(), text, 0644);
    if (!written) return fail(written.error().message);
  }
  return 0;
}
