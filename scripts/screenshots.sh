#!/usr/bin/env bash
# Makes the README's screenshots of the console in docs/screenshots/: the key
# view and the status view with the gates drawer open, each in the light and
# the dark colour scheme. They come from the real shell and the stand-in
# runtime (scenario "ready": signed in, every source reachable, three gates
# waiting) through run.sh's screenshot mode, and are then made small
# (pngquant, optipng). Run it after a change of the page; it needs no display.
# Usage: scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh screenshots
out=docs/screenshots
mkdir -p "$out"
settings=$(mktemp)
trap 'rm -f "$settings"' EXIT
printf 'scenario=ready\n' >"$settings"
# From the title bar the tab order reaches the navigation's links: key,
# status, gates.
to_gates="Tab Tab Tab Return"

for scheme in light dark; do
  options=(--settings "$settings")
  [ "$scheme" = dark ] && options+=(--dark)
  env -u DISPLAY -u GTK_THEME bash scripts/run.sh "${options[@]}" --out "$out/key-$scheme.png" >/dev/null
  env -u DISPLAY -u GTK_THEME bash scripts/run.sh "${options[@]}" --keys "$to_gates" --out "$out/gates-$scheme.png" >/dev/null
  # The scheme asked for is the one photographed: the page's canvas is
  # dark (#0e1b24) or light (#eef6fb), so the capture's mean is far from
  # the middle either way.
  for shot in "$out/key-$scheme.png" "$out/gates-$scheme.png"; do
    mean=$(convert "$shot" -colorspace Gray -format '%[fx:mean]' info:)
    if awk -v m="$mean" -v s="$scheme" 'BEGIN { exit !(s == "dark" ? m > 0.35 : m < 0.65) }'; then
      echo "screenshots: $shot should show the $scheme scheme, but its mean brightness is $mean" >&2
      exit 1
    fi
  done
  # The keys missed when the page did not change.
  if [ "$(compare -metric AE "$out/key-$scheme.png" "$out/gates-$scheme.png" null: 2>&1 || true)" = 0 ]; then
    echo "screenshots: the keys \"$to_gates\" did not open the gates drawer" >&2
    exit 1
  fi
done

for shot in "$out"/{key,gates}-{light,dark}.png; do
  pngquant --quality 50-85 --speed 1 --strip --force --output "$shot" "$shot"
  optipng -quiet -o5 "$shot"
  echo "$shot $(stat -c %s "$shot") bytes"
done
