# LeakSanitizer's suppressions for the system libraries' one-time
# allocations, as a test ENVIRONMENT entry, for tests that load GTK or WebKit
# or run the application (empty outside AddressSanitizer builds). The system
# libraries keep no frame pointers, so only the slower full unwinding shows
# the path of an allocation made through them, which the suppressions need
# to tell theirs from ours; ten frames are enough for that and keep the
# start of WebKit from slowing down by half.
set(VQ_LSAN_ENV "")
if(VQ_SANITIZE MATCHES "address")
  get_filename_component(vq_source_root "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  set(VQ_LSAN_ENV
    "LSAN_OPTIONS=suppressions=${vq_source_root}/tests/support/lsan-system-libs.supp:print_suppressions=0:fast_unwind_on_malloc=0:malloc_context_size=10")
endif()

# Test helpers shared by every test folder.
#
# vq_gtest(<target> SOURCES ... [LIBS ...] [DISPLAY] [WM] [LOCK <resource>]
#          [TIMEOUT <seconds>] [LABELS ...])
#   Builds a GoogleTest executable. Without DISPLAY each test case becomes its
#   own ctest test. With DISPLAY the whole executable runs as one ctest test
#   under tests/support/with-display.sh, which starts a private Xvfb (and
#   openbox with WM) inside dbus-run-session, and once more as
#   <target>_wayland (label wayland) under a headless Weston compositor.
#   LOCK serialises tests that share a fixed resource (such as the
#   single-instance socket). Every test gets vq_test_headers.
#
# vq_test_headers: the headers under tests/ (test doubles, harnesses,
# helpers), staged like a library's (cmake/VqHeaders.cmake) so that tests
# share them as #include "tests/support/temp_files.h". A test executable
# made without vq_gtest links it itself.
function(vq_add_test_headers)
  if(TARGET vq_test_headers)
    return()
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${VQ_ROOT}/tests ${VQ_ROOT}/tests/*.h)
  add_library(vq_test_headers INTERFACE)
  vq_library_headers(vq_test_headers FROM ${VQ_ROOT}/tests PUBLIC ${headers})
endfunction()

function(vq_gtest target)
  cmake_parse_arguments(ARG "DISPLAY;WM" "LOCK;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  vq_add_test_headers()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} vq_test_headers GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Only a hang may break the bound, and sanitizer builds run several times
  # slower (WebKit's start most of all).
  if(VQ_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(ARG_DISPLAY)
    # GLib, GTK and WebKit are not built for ThreadSanitizer; the tsan test
    # preset leaves the display tests out by this label.
    list(APPEND ARG_LABELS display)
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_DISPLAY)
    set(wrapper ${VQ_ROOT}/tests/support/with-display.sh)
    if(ARG_WM)
      set(wrapper ${wrapper} --wm)
    endif()
    add_test(NAME ${target} COMMAND ${wrapper} $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES ${props})
    add_test(NAME ${target}_wayland
             COMMAND ${VQ_ROOT}/tests/support/with-display.sh --wayland $<TARGET_FILE:${target}>)
    set_tests_properties(${target}_wayland PROPERTIES ${props})
    set_property(TEST ${target}_wayland APPEND PROPERTY LABELS wayland)
  else()
    # Listing the cases loads every library the executable links; in
    # sanitizer builds on a busy machine that can take longer than the
    # default 5 seconds.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# vq_fuzz(<target> SOURCES ... [LIBS ...] SEEDS <folder> [ARGS ...])
#   Builds a libFuzzer executable (only with VQ_FUZZ) and adds the ctest test
#   <target>_seeds (label fuzz), which runs it once over every seed in
#   <folder> (ARGS are passed too) without fuzzing. How to fuzz each target
#   for real is at the top of its source.
function(vq_fuzz target)
  if(NOT VQ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  # -runs=0: the corpus is executed, nothing is mutated and nothing written.
  add_test(NAME ${target}_seeds COMMAND ${target} -runs=0 ${ARG_ARGS} ${ARG_SEEDS})
  set_tests_properties(${target}_seeds PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
