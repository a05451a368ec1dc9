#!/usr/bin/env bash
# Installs what is needed, builds, and runs the application with the sample
# Orvanta from the tests (a small page served on 127.0.0.1), so the loading
# window and then the Orvanta's page appear. Needs a desktop session (or any
# X display in DISPLAY).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh
cmake --preset default
cmake --build --preset default --target velmora-quillmoor
export VL_AGENTS_SCRIPT="$PWD/tests/fixtures/orvanta.js"
# Hold the sample's link back for a moment so the loading window can be seen.
export ORVANTA_STEPS="${ORVANTA_STEPS:-sleep:1500;link;wait}"
exec build/default/src/main/velmora-quillmoor
