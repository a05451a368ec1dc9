#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds, and runs every
# test (ctest); then the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, whose leak check also covers the application in the end-to-end tests. The sanitizer
# pass leaves out the repeats under Wayland (label wayland), which run the
# same code on another display backend, to stay well inside CI's time. Two
# at a time: WebKit under the sanitizers is slow to start, and the waits of
# the display tests are sized for a machine that is not overloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh
tools/check-format.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
cmake --preset asan
cmake --build --preset asan
ctest --preset asan --label-exclude wayland --parallel 2
