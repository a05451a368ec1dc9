#!/usr/bin/env bash
# Installs what is needed and builds. Running the application with the sample
# Orvanta follows once the window shell lands.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh
cmake --preset default
cmake --build --preset default
