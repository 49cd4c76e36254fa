#!/usr/bin/env bash
# Opens the console: runs <build>/bin/brindlecrew with the stand-in runtime
# (<build>/bin/runtime/brindle-runtime, built beside it).
#
# With a display, the window opens and the script ends when it is closed.
# Without one (DISPLAY unset) it starts a virtual display (Xvfb, with openbox
# when installed), waits until the window is mapped and its page painted,
# saves a screenshot as <build>/console.png, prints its path and exits 0.
#
# Usage: scripts/run-console.sh [BUILD_DIR]   (default: build)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-${BRINDLE_BUILD_DIR:-$root/build}}")
shell=$build/bin/brindlecrew
runtime=$build/bin/runtime/brindle-runtime
for f in "$shell" "$runtime"; do
  [ -x "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done

if [ -n "${DISPLAY:-}" ]; then
  exec "$shell"
fi

. "$root/tests/window/lib.sh"
ensure_display || exit 1
"$shell" &
shell_pid=$!
trap 'kill $shell_pid 2>/dev/null; stop_display' EXIT

window=
for _ in $(seq 300); do
  window=$(window_of "$shell_pid")
  [ -n "$window" ] && break
  kill -0 "$shell_pid" 2>/dev/null || { echo "the shell ended before showing its window" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "the window was not mapped within 30 s" >&2; exit 1; }

# Painted: the page has drawn more than a handful of colours, and two
# captures half a second apart agree (fonts and data have settled).
shot=$build/console.png
previous=
for _ in $(seq 40); do
  sleep 0.5
  import -window "$window" "$shot.tmp.png" 2>/dev/null || continue
  read -r colours sum < <(identify -format '%k %#' "$shot.tmp.png" 2>/dev/null || echo "0 -")
  if [ "${colours:-0}" -gt 64 ] && [ "$sum" = "$previous" ]; then break; fi
  previous=$sum
done
mv "$shot.tmp.png" "$shot"
echo "$shot"
