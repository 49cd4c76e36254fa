#!/usr/bin/env bash
# Renders the committed raster icons from the SVG sources.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
# Sizes below 32 px come from the simplified drawing, which stays legible.
# The Windows icon holds PNG-encoded 32-bit images in the order the program
# file's icon group lists them: 32, 16, 24, 48, 64, 256.
# Usage: icons/render.sh [output-dir]   (default: the folder of this script)
set -euo pipefail
cd "$(dirname "$0")"
out=${1:-.}
mkdir -p "$out"

render() { # size source output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png "$2" --output "$3"
}

for size in 16 24; do
  render "$size" brindlecrew-small.svg "$out/${size}x${size}.png"
done
for size in 32 48 64 128 256 512; do
  render "$size" brindlecrew.svg "$out/${size}x${size}.png"
done
cp "$out/256x256.png" "$out/128x128@2x.png"

order=(32 16 24 48 64 256)
args=()
for size in "${order[@]}"; do args+=("--raw=$out/${size}x${size}.png"); done
icotool --create --output "$out/icon.ico" "${args[@]}"
