#!/usr/bin/env bash
# Checks the desktop entry, the AppStream metainfo and the icon set:
#   check-metadata.sh APP_ID VERSION DESKTOP METAINFO ICONS_DIR
# The configured desktop entry and metainfo pass their validators and name
# each other; the metainfo's newest release is the version being built; the
# committed rasters are what icons/render.sh makes from the SVG sources now,
# and the Windows icon holds PNG images in the program file's order.
source "$(dirname "$0")/lib.sh"
app_id=$1 version=$2 desktop=$3 metainfo=$4 icons=$5

# desktop-file-validate exits 0 on warnings; a warning is a defect here too.
if ! out=$(desktop-file-validate "$desktop" 2>&1) || grep -Eq 'error:|warning:' <<<"$out"; then
  fail "desktop-file-validate: $out"
fi
[ "$(basename "$desktop")" = "$app_id.desktop" ] || fail "desktop entry is not named $app_id.desktop"
[ "$(desktop_key "$desktop" Icon)" = "$app_id" ] || fail "desktop entry's Icon is not the themed name $app_id"

out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
xml_first() { # first text of the element matching the sed pattern
  sed -n "s|.*$1.*|\\1|p" "$metainfo" | head -1
}
[ "$(xml_first '<id>\([^<]*\)</id>')" = "$app_id" ] || fail "metainfo id is not $app_id"
[ "$(xml_first '<launchable type="desktop-id">\([^<]*\)</launchable>')" = "$app_id.desktop" ] \
  || fail "metainfo does not launch $app_id.desktop"
newest=$(xml_first '<release version="\([^"]*\)"')
[ "$newest" = "$version" ] || fail "metainfo's newest release is '$newest', the build is $version (add a <release> entry)"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no default screenshot"
grep -Eq '<lang( [^>]*)?>zh_CN</lang>' "$metainfo" || fail "metainfo does not name the console's language zh_CN"

# The rasters must be the current rendering of the sources. Pixels are
# compared with a small tolerance, so a newer librsvg's anti-aliasing does
# not count as a stale icon while an edited drawing does.
fresh=$(mktemp -d); trap 'rm -rf "$fresh"' EXIT
if ! "$icons/render.sh" "$fresh" >"$fresh/render.log" 2>&1; then
  fail "icons/render.sh failed: $(cat "$fresh/render.log")"
else
  for f in "$fresh"/*.png; do
    name=$(basename "$f")
    differing=$(compare -metric AE -fuzz 4% "$f" "$icons/$name" null: 2>&1 || true)
    [ "$differing" = 0 ] || fail "icons/$name differs from the rendering of its source in $differing pixels (run icons/render.sh)"
  done
fi
for size in 16 24 32 48 64 128 256 512; do
  info=$(file -b "$icons/${size}x${size}.png")
  [[ $info == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] || fail "${size}x${size}.png is: $info"
done
[[ $(file -b "$icons/128x128@2x.png") == "PNG image data, 256 x 256, 8-bit/color RGBA"* ]] || fail "128x128@2x.png is not 256 px RGBA"

# icon.ico: six PNG-encoded 32-bit images, in the order 32, 16, 24, 48, 64,
# 256, each the committed PNG of its size.
ico=$(python3 - "$icons" <<'PY'
import struct, sys
folder = sys.argv[1]
data = open(folder + '/icon.ico', 'rb').read()
reserved, kind, count = struct.unpack_from('<HHH', data, 0)
out = [f'type={kind}']
for i in range(count):
    w, h, _, _, planes, bits, size, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * i)
    w, h = w or 256, h or 256
    image = data[offset:offset + size]
    if image[:8] != b'\x89PNG\r\n\x1a\n':
        kind_of = 'bmp'
    else:
        try:
            same = image == open(f'{folder}/{w}x{h}.png', 'rb').read()
        except OSError:
            same = False
        kind_of = 'png' if same else 'other-png'
    out.append(f'{w}x{h}/{bits}/{kind_of}')
print(' '.join(out))
PY
)
expected="type=1 32x32/32/png 16x16/32/png 24x24/32/png 48x48/32/png 64x64/32/png 256x256/32/png"
[ "$ico" = "$expected" ] || fail "icon.ico holds '$ico', expected '$expected'"
finish
