#!/usr/bin/env bash
# The console follows the desktop's light or dark preference, set the ways a
# desktop sets it, in the real shell under X: scheme.sh
#
# Each case starts the shell in a D-Bus session of its own, with or without a
# settings-portal stand-in (settings_portal.py) and with the user's GTK
# settings file, and checks what the page reports (scheme-driver.js:
# `prefers-color-scheme`, and the animations and font settings that travel
# with it) and what the window shows (the page's canvas colour at a point
# the console leaves bare). One case changes the portal's value while the
# window is open: the page must turn dark, and back. Every capture from the
# window's map on must show the scheme's own canvas colour at that point,
# never the toolkit's grey or white.
# Environment (set by CMake): BRINDLE_SHELL_TEST, BRINDLE_RUNTIME,
# BRINDLE_ARTIFACT_DIR. Screenshots and the page's reports go to
# BRINDLE_ARTIFACT_DIR/scheme.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${BRINDLE_SCHEME_IN_SESSION:-}" ]; then
  export BRINDLE_SCHEME_IN_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi
. "$here/../shell/lib.sh"

LIGHT_CANVAS=EEF6FB
DARK_CANVAS=0E1B24
artifacts=${BRINDLE_ARTIFACT_DIR:-/tmp}/scheme
mkdir -p "$artifacts"
failures=0
fail() { echo "FAIL ($case): $*" >&2; failures=$((failures + 1)); }

# A display of its own: the window is photographed, and another test's
# window on a shared display would cover it.
unset DISPLAY
start_scratch scheme || exit 1
make_resource_folder "$work/app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME"
shell_name=$(basename "$BRINDLE_SHELL_TEST")

# canvas_at FILE: the colour (RRGGBB) of a point the console leaves bare,
# left of its cards halfway down.
canvas_at() {
  local height
  height=$(identify -format '%h' "$1" 2>/dev/null) || return
  convert "$1" -format "%[hex:p{6,$((height / 2))}]" info: 2>/dev/null | cut -c1-6
}

# reports PATTERN: how many of the page's reports match.
reports() { grep -c -- "$1" "$work/out" 2>/dev/null; }
wait_report() {  # PATTERN SECONDS
  local deadline=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(reports "$1")" -gt 0 ] && return 0
    kill -0 "$shell_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# check_report WHY DARK: the page's last report of that kind gave the
# scheme DARK (true/false) and the canvas colour that goes with it.
check_report() {
  local line want_bg
  line=$(grep -- "\"scheme\":\"$1\"" "$work/out" | tail -1)
  [ "$2" = true ] && want_bg="rgb(14, 27, 36)" || want_bg="rgb(238, 246, 251)"
  case $line in
    *"\"dark\":$2,"*"\"background\":\"$want_bg\""*) ;;
    *) fail "page reported [$line], expected dark $2 on $want_bg" ;;
  esac
}

# check_window NAME DARK: the window, photographed as NAME, shows the canvas
# colour of that scheme.
check_window() {
  local want=$LIGHT_CANVAS got
  [ "$2" = true ] && want=$DARK_CANVAS
  import -window "$window" "$artifacts/$case-$1.png" 2>/dev/null
  got=$(canvas_at "$artifacts/$case-$1.png")
  [ "$got" = "$want" ] || fail "window $1: canvas $got, expected $want"
}

# run_case NAME PORTAL DARK [GTK SETTINGS LINES...]: PORTAL is the portal's
# color-scheme ("-": no portal; "1/v1": a version-1 portal without ReadOne).
run_case() {
  case=$1
  local portal=$2 dark=$3 want=$LIGHT_CANVAS shots=0 got
  shift 3
  [ "$dark" = true ] && want=$DARK_CANVAS
  rm -rf "$work/config" "$work/data" "$work/cache"
  mkdir -p "$work/config/gtk-3.0"
  if [ $# -gt 0 ]; then printf '%s\n' '[Settings]' "$@" >"$work/config/gtk-3.0/settings.ini"; fi
  portal_pid=
  if [ "$portal" != - ]; then
    local args=("${portal%/v1}")
    [ "$portal" != "${portal%/v1}" ] && args+=(--version 1)
    rm -f "$work/portal-in" "$work/portal-out"
    mkfifo "$work/portal-in"
    /usr/bin/python3 "$here/settings_portal.py" "${args[@]}" <"$work/portal-in" >"$work/portal-out" 2>&1 &
    portal_pid=$!
    exec 4>"$work/portal-in"
    for _ in $(seq 100); do grep -q ready "$work/portal-out" 2>/dev/null && break; sleep 0.05; done
    grep -q ready "$work/portal-out" || fail "the portal stand-in did not start: $(cat "$work/portal-out")"
  fi
  : >"$work/out"
  env -u GTK_THEME XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    NO_AT_BRIDGE=1 WEBKIT_A11Y_BUS_ADDRESS= BRINDLE_TEST_DRIVER="$here/scheme-driver.js" \
    "$work/app/$shell_name" >"$work/out" 2>"$artifacts/$case-stderr.log" &
  shell_pid=$!
  # From the map on, as fast as captures go, until the page has reported.
  window=
  for _ in $(seq 600); do
    window=$(window_of "$shell_pid")
    [ -n "$window" ] && break
    sleep 0.01
  done
  if [ -z "$window" ]; then
    fail "the window was never mapped"
  else
    while [ "$shots" -lt 40 ]; do
      shots=$((shots + 1))
      import -window "$window" "$work/first.png" 2>/dev/null || continue
      got=$(canvas_at "$work/first.png")
      if [ "$got" != "$want" ]; then
        cp "$work/first.png" "$artifacts/$case-frame-$shots.png"
        fail "capture $shots after the map shows $got where the canvas ($want) belongs"
        break
      fi
      [ "$(reports '"scheme":"loaded"')" -gt 0 ] && [ "$shots" -ge 5 ] && break
    done
    if wait_report '"scheme":"loaded"' 30; then
      check_report loaded "$dark"
      check_window loaded "$dark"
    else
      fail "the page never reported"
    fi
  fi
  [ "$case" = live ] && live_change
  kill "$shell_pid" 2>/dev/null
  wait "$shell_pid" 2>/dev/null
  if [ -n "$portal_pid" ]; then
    exec 4>&-
    wait "$portal_pid" 2>/dev/null
  fi
  cp "$work/out" "$artifacts/$case-reports.log"
}

# The portal's value changes while the window is open: dark, then back.
live_change() {
  echo "set 1" >&4
  if wait_report '"scheme":"changed".*"dark":true' 10; then
    check_report changed true
    check_window changed-dark true
  else
    fail "the page did not turn dark when the portal's value changed to 1"
  fi
  echo "set 0" >&4
  if wait_report '"scheme":"changed".*"dark":false' 10; then
    check_report changed false
    check_window changed-light false
  else
    fail "the page did not turn light again when the portal's value changed to 0"
  fi
}

run_case none - false
run_case portal-dark 1 true
run_case portal-v1-dark 1/v1 true
run_case portal-light 2 false
run_case gtk-setting - true gtk-application-prefer-dark-theme=1
run_case gtk-theme - true gtk-theme-name=Adwaita-dark
run_case live 0 false
# The rest of what WebKit passes on with the scheme: the animations setting
# and the font, under every memory saving the product makes.
run_case gtk-others - true gtk-application-prefer-dark-theme=1 gtk-enable-animations=false "gtk-font-name=DejaVu Serif 11"
line=$(tail -1 "$work/out" 2>/dev/null)
line=$(tail -1 "$artifacts/gtk-others-reports.log")
case $line in *'"reducedMotion":true'*) ;; *) fail "animations off did not reach the page: $line" ;; esac
case $line in *'DejaVu Serif'*) ;; *) fail "the GTK font did not reach the page: $line" ;; esac

[ "$failures" -eq 0 ] && { echo "scheme: all cases passed"; exit 0; }
echo "scheme: $failures failures; see $artifacts" >&2
exit 1
