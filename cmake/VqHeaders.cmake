# Layers the build enforces.
#
# No target has the repository root (or any other source folder) on its
# include path. Each library stages its own headers into include folders of
# its own in the build tree, under their path from the repository root, so
# the spelling stays #include "platform/base/result.h" while a file reaches
# only the headers of its own library and of the libraries it links. The
# staged files are symbolic links to the sources: an edit rebuilds what
# includes them, and a quote include inside a staged header finds no
# neighbours but the library's own.
#
# vq_library_headers(<target> [FROM <folder>] [PUBLIC <file>...] [PRIVATE <file>...])
#   <target> is a library added before the call. Files are paths or globs
#   relative to FROM (default: the current source folder); PUBLIC defaults to
#   every *.h in that folder. PRIVATE files are left out of PUBLIC: they
#   reach only the library's own sources and <target>_internals, an
#   INTERFACE library (made when PRIVATE is given) for the library's own
#   tests, which links <target> too. An INTERFACE <target> gets its PUBLIC
#   files as INTERFACE include folder.
#
#   A library added later needs only this instead of
#   target_include_directories(... ${VQ_ROOT}), and target_link_libraries
#   for every library whose headers it includes:
#     add_library(vq_thing STATIC thing.cpp)
#     vq_library_headers(vq_thing)
#     target_link_libraries(vq_thing PUBLIC vq_base)
#
# vq_check_include_dirs()
#   Called once at the end of the top-level CMakeLists.txt: fails the
#   configure step when a target names a source folder as include folder.

set(VQ_STAGED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/vq-include)
# Staged afresh at every configure, so a header or library removed or renamed
# leaves no link behind.
file(REMOVE_RECURSE ${VQ_STAGED_INCLUDE_DIR})

# Links each file under <stage>/<its path from the repository root>.
function(_vq_stage_headers stage)
  foreach(file IN LISTS ARGN)
    file(RELATIVE_PATH rel ${VQ_ROOT} ${file})
    if(rel MATCHES "^\\.\\./")
      message(FATAL_ERROR "vq_library_headers: ${file} lies outside the repository")
    endif()
    get_filename_component(dir ${stage}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${file} ${stage}/${rel} SYMBOLIC)
  endforeach()
endfunction()

# Expands paths and globs relative to <base> into absolute, existing files.
function(_vq_expand_headers out base)
  set(files)
  foreach(pattern IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${pattern})
      set(pattern ${base}/${pattern})
    endif()
    file(GLOB matches CONFIGURE_DEPENDS ${pattern})
    if(NOT matches)
      message(FATAL_ERROR "vq_library_headers: nothing matches ${pattern}")
    endif()
    foreach(match IN LISTS matches)
      get_filename_component(match ${match} ABSOLUTE)  # folds ".."
      list(APPEND files ${match})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(vq_library_headers target)
  cmake_parse_arguments(ARG "" "FROM" "PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_FROM)
    set(ARG_FROM ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT ARG_PUBLIC)
    set(ARG_PUBLIC *.h)
  endif()
  _vq_expand_headers(private ${ARG_FROM} ${ARG_PRIVATE})
  _vq_expand_headers(public ${ARG_FROM} ${ARG_PUBLIC})
  if(private)
    list(REMOVE_ITEM public ${private})
  endif()

  set(root ${VQ_STAGED_INCLUDE_DIR}/${target})
  _vq_stage_headers(${root}/public ${public})
  file(MAKE_DIRECTORY ${root}/public)

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    if(private)
      message(FATAL_ERROR "vq_library_headers: ${target} has no sources to keep PRIVATE headers for")
    endif()
    target_include_directories(${target} INTERFACE ${root}/public)
    return()
  endif()
  target_include_directories(${target} PUBLIC ${root}/public)
  if(private)
    _vq_stage_headers(${root}/private ${private})
    target_include_directories(${target} PRIVATE ${root}/private)
    add_library(${target}_internals INTERFACE)
    target_include_directories(${target}_internals INTERFACE ${root}/private)
    target_link_libraries(${target}_internals INTERFACE ${target})
  endif()
endfunction()

function(_vq_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vq_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vq_check_include_dirs)
  _vq_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    set(dirs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${target} INCLUDE_DIRECTORIES)
      if(own)
        list(APPEND dirs ${own})
      endif()
    endif()
    get_target_property(usage ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(usage)
      list(APPEND dirs ${usage})
    endif()
    foreach(dir IN LISTS dirs)
      string(GENEX_STRIP "${dir}" plain)
      if(NOT plain OR NOT IS_ABSOLUTE "${plain}")
        continue()
      endif()
      cmake_path(IS_PREFIX VQ_ROOT "${plain}" NORMALIZE in_sources)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${plain}" NORMALIZE in_build)
      if(in_sources AND NOT in_build)
        message(FATAL_ERROR
          "${target} has the source folder ${plain} on its include path. Stage the "
          "library's headers with vq_library_headers() (cmake/VqHeaders.cmake) and link "
          "the libraries whose headers it includes.")
      endif()
    endforeach()
  endforeach()
endfunction()
