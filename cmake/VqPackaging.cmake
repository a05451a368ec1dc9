# Installing and packaging. The product's values (name, version, description,
# Debian and RPM fields, the desktop entry, the icon list) are not repeated
# here: vq_package_manifest_gen writes them at build time from the
# compiled-in configuration, and the install step and cpack read its files.
#
#   cmake --build <build> --target package     # .deb and .rpm in <build>
#   cpack --config <build>/CPackConfig.cmake -B <folder>

set(VQ_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging)
file(GLOB VQ_PACKAGE_ICONS CONFIGURE_DEPENDS ${VQ_ROOT}/icons/*.png)
add_custom_command(
  OUTPUT ${VQ_PACKAGE_FILES}/cpack-project.cmake ${VQ_PACKAGE_FILES}/install-bundle.cmake
  COMMAND vq_package_manifest_gen ${VQ_ROOT} ${VQ_PACKAGE_FILES}
          $<TARGET_FILE_NAME:velmora-quillmoor>
  DEPENDS vq_package_manifest_gen ${VQ_PACKAGE_ICONS}
  COMMENT "Writing the packaging files from the compiled-in configuration"
  VERBATIM)
add_custom_target(vq_package_files ALL
  DEPENDS ${VQ_PACKAGE_FILES}/cpack-project.cmake ${VQ_PACKAGE_FILES}/install-bundle.cmake)

# <prefix>/bin is what the program's path resolver recognises as installed:
# its resource folder is then <prefix>/share/<package name>.
install(TARGETS velmora-quillmoor RUNTIME DESTINATION bin)
# The program's library, where the installed first stage looks for it (and
# nothing else does: it is the program's own, not a library for others).
install(TARGETS velmora-quillmoor-program LIBRARY DESTINATION lib/${VQ_PROGRAM_FOLDER})
install(SCRIPT ${VQ_PACKAGE_FILES}/install-bundle.cmake)

# "All package formats of the platform": on Linux, the two that CPack builds
# here. AppImage and the other platforms' formats are not built.
set(CPACK_GENERATOR DEB RPM)
set(CPACK_PROJECT_CONFIG_FILE ${VQ_PACKAGE_FILES}/cpack-project.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Dependencies: only the shared libraries the binaries link, as the packaging
# tools compute them (dpkg-shlibdeps; rpmbuild's automatic requirements).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# Sanitizer builds link the program's library to the executable; it comes in
# the package itself and provides nothing to others.
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%global __requires_exclude ^libvelmora-quillmoor-program[.]so")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
