#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (ctest).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
