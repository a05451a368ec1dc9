#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing
# Velmora Quillmoor needs. Packages already installed are skipped; nothing is
# done when all are present. Runs apt-get as root, through sudo otherwise.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libicu-dev libssl-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev
  # tests: private displays, window manager, session bus, X inspection
  xvfb xauth openbox dbus dbus-x11 x11-utils xdotool wmctrl procps util-linux
  # tests under Wayland: a headless compositor
  weston
  # end-to-end tests read what the user sees through the accessibility bus
  at-spi2-core python3-gi python3-pyatspi gir1.2-atspi-2.0 libglib2.0-bin
  # ... and read the screen's pixels (GDK through introspection)
  gir1.2-gtk-3.0
  # the system opener for links (xdg-open)
  xdg-utils
  # WebKit's sandbox for web processes (WebKit's package depends on them too)
  bubblewrap xdg-dbus-proxy
  # benchmarks: the X probe reads windows (Damage) and types keys (XTest)
  libx11-dev libxdamage-dev libxtst-dev
  # icons
  librsvg2-bin icoutils icnsutils
  # packages: .deb (dpkg-shlibdeps), .rpm (rpmbuild), desktop entry and icon
  # theme checks
  dpkg-dev rpm desktop-file-utils hicolor-icon-theme
  # fuzzing (clang's libFuzzer)
  clang libclang-rt-14-dev
  # the formatting check (tools/check-format.sh)
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js runs the test fixtures and the sample Orvanta; any installed
# Node.js 18 or newer serves, Debian's own is the fall-back.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
