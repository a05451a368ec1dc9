#!/usr/bin/env bash
# Renders the bundle icons in icons/ from icons/mark.svg: 32x32.png,
# 128x128.png, 128x128@2x.png (256 x 256), icon.icns and icon.ico.
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils) and png2icns
# (icnsutils), which tools/setup-debian.sh installs. The results are
# committed; run this again after changing the mark.
set -euo pipefail
cd "$(dirname "$0")/.."

source_svg=icons/mark.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # render SIZE OUTPUT
  rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$source_svg"
}

for size in 16 24 32 48 64 128 256 512 1024; do
  render "$size" "$work/$size.png"
done

cp "$work/32.png" "$work/32x32.png"
cp "$work/128.png" "$work/128x128.png"
cp "$work/256.png" "$work/128x128@2x.png"
# Small sizes as bitmaps for old readers, 256 as an embedded PNG.
icotool --create --output "$work/icon.ico" \
  "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" \
  --raw="$work/256.png"
png2icns "$work/icon.icns" \
  "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" \
  "$work/512.png" "$work/1024.png" >/dev/null

# Everything is made before anything is replaced; each file is swapped in
# with a rename.
for name in 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico; do
  cp "$work/$name" "icons/.$name.tmp"
  mv -f "icons/.$name.tmp" "icons/$name"
done
