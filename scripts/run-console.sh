#!/usr/bin/env bash
# Opens the console: runs <build>/bin/brindlecrew with the stand-in runtime
# (<build>/bin/runtime/brindle-runtime, built beside it).
#
# With a display, the window opens and the script ends when it is closed.
# Without one (DISPLAY unset) it starts a virtual display (Xvfb, with openbox
# when installed), waits until the window is mapped and its page painted,
# saves a screenshot as <build>/console.png, prints its path and exits 0.
# The screenshot's console starts with empty storage, as on a new machine.
#
# Usage: scripts/run-console.sh [options] [BUILD_DIR]   (default: build)
#   --dark           ask for the dark colour scheme as a user does in the
#                    GTK settings (gtk-application-prefer-dark-theme, in a
#                    settings file of the run's own)
#   --settings FILE  the stand-in runtime's settings (runtime-sim/README.md),
#                    e.g. a line "scenario=ready"; the runtime then runs from
#                    a folder of its own
# Screenshot mode only:
#   --keys "KEY..."  once the page has settled, click its title bar and type
#                    these keys (xdotool names, e.g. "Tab Tab Return"), then
#                    wait for it to settle again
#   --out FILE       save the screenshot as FILE
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '11,20s/^# \{0,1\}//p' "$0" >&2; exit 2; }
dark= settings= keys= out= build=
while [ $# -gt 0 ]; do
  case $1 in
    --dark) dark=1; shift ;;
    --settings) [ $# -ge 2 ] || usage; settings=$(realpath "$2"); shift 2 ;;
    --keys) [ $# -ge 2 ] || usage; keys=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    -*) usage ;;
    *) [ -z "$build" ] || usage; build=$1; shift ;;
  esac
done
build=$(realpath "${build:-${BRINDLE_BUILD_DIR:-$root/build}}")
shell=$build/bin/brindlecrew
runtime=$build/bin/runtime/brindle-runtime
for f in "$shell" "$runtime" ${settings:+"$settings"}; do
  [ -f "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done

. "$root/tests/shell/lib.sh"
scratch=
if [ -n "$dark" ]; then
  scratch=$(mktemp -d /tmp/brindle-console.XXXXXX)
  mkdir -p "$scratch/config/gtk-3.0"
  printf '%s\n' '[Settings]' 'gtk-application-prefer-dark-theme=1' >"$scratch/config/gtk-3.0/settings.ini"
  export XDG_CONFIG_HOME=$scratch/config
fi
if [ -n "$settings" ]; then
  # The runtime reads its settings beside its executable: a resource folder
  # of its own keeps the build folder's runtime as it is.
  [ -n "$scratch" ] || scratch=$(mktemp -d /tmp/brindle-console.XXXXXX)
  make_resource_folder "$scratch/app" "$shell" "$runtime" "$settings"
  shell=$scratch/app/brindlecrew
fi

if [ -n "${DISPLAY:-}" ]; then
  "$shell"
  status=$?
  [ -n "$scratch" ] && rm -rf "$scratch"
  exit $status
fi

[ -n "$scratch" ] || scratch=$(mktemp -d /tmp/brindle-console.XXXXXX)
ensure_display || exit 1
XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache "$shell" &
shell_pid=$!
# WebKit's own processes outlive the shell briefly; let them go first.
trap 'kill $shell_pid 2>/dev/null; stop_display; sleep 0.5; rm -rf "$scratch"' EXIT

window=
for _ in $(seq 300); do
  window=$(window_of "$shell_pid")
  [ -n "$window" ] && break
  kill -0 "$shell_pid" 2>/dev/null || { echo "the shell ended before showing its window" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "the window was not mapped within 30 s" >&2; exit 1; }

shot=${out:-$build/console.png}
mkdir -p "$(dirname "$shot")"
# settle: captures into $shot.tmp.png until the page has drawn more than a
# handful of colours and two captures half a second apart agree (fonts and
# data have settled).
settle() {
  local previous= colours sum
  for _ in $(seq 40); do
    sleep 0.5
    import -window "$window" "$shot.tmp.png" 2>/dev/null || continue
    read -r colours sum < <(identify -format '%k %#' "$shot.tmp.png" 2>/dev/null || echo "0 -")
    if [ "${colours:-0}" -gt 64 ] && [ "$sum" = "$previous" ]; then return 0; fi
    previous=$sum
  done
}
settle
if [ -n "$keys" ]; then
  # A click on the title bar gives the page the keyboard and starts the tab
  # order there, whatever had the focus before.
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool mousemove --window "$window" 8 8 click 1
  # shellcheck disable=SC2086 # one word per key
  xdotool key --delay 120 $keys
  settle
fi
mv "$shot.tmp.png" "$shot"
echo "$shot"
