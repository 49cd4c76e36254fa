#!/usr/bin/env bash
# The real shell in a headless Wayland session, as GNOME and sway users run
# it: wayland.sh sway|mutter. Before either, `wayland.sh x` photographs the
# same console under X, for both to compare with.
#
# The shell runs as a native Wayland client (GDK_BACKEND=wayland) with the
# stand-in runtime answering the launch probe 1 s late, and the driver
# wayland-driver.js in the page. The test checks that
#   - the window becomes a toplevel only once the runtime has answered the
#     probe, and soon after (the client's own protocol log, WAYLAND_DEBUG,
#     against the answer's time taken by a wrapper around the runtime), with
#     the package name as its app id, the product name as its title and the
#     900 x 600 minimum;
#   - the page paints: the window's screenshot resembles the same console
#     photographed under X (brindle_image_match; similar, not pixel for
#     pixel);
#   - text typed on the compositor's keyboard reaches the key field;
#   - closing the window through the compositor ends the shell with 0;
#   - under sway, with a settings-portal stand-in on the session bus: a
#     second shell's page turns dark when the portal's colour scheme turns
#     to "prefer dark" while it is open, and the compositor's screenshot
#     shows the dark canvas (scheme.sh checks the rest under X).
# Compositors refuse or dislike root: as root, the session runs as the
# unprivileged user brindle-desk, made here when missing. Screenshots, the
# page's reports and the logs go to BRINDLE_ARTIFACT_DIR/wayland-<compositor>,
# the X photograph and its viewport to BRINDLE_ARTIFACT_DIR/wayland-x.
# Environment (set by CMake): BRINDLE_SHELL_TEST, BRINDLE_RUNTIME,
# BRINDLE_IMAGE_MATCH, BRINDLE_ARTIFACT_DIR.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
compositor=${1:-}
case $compositor in
  x|sway|mutter) ;;
  *) echo "usage: $0 x|sway|mutter" >&2; exit 2 ;;
esac

TYPED=tv-wayland-42
PROBE_LATE_MS=1000
# How far the Wayland screenshot may stray from the X one: the mean
# difference of its colour channels (0-255) and the share of pixels that
# differ clearly (brindle_image_match).
# Measured: 1.6 and 0.015 under sway and mutter; a blank page in the
# page's background colour 11.5 and 0.032, the console moved down by 40 px
# 10.8 and 0.087.
MEAN_LIMIT=4
CHANGED_LIMIT=0.025
DESKTOP_USER=brindle-desk

failures=0
fail() { echo "FAIL ($compositor): $*" >&2; failures=$((failures + 1)); }
# stamp WHAT: a line in the session's timeline (an artifact), to see where
# the time goes on a slow machine.
stamp() { echo "$(date +%T.%3N) $*" >>"$work/out/timeline.log"; }

# reports PATTERN: how many of the page's reports match.
reports() { grep -c -- "$1" "$work/out/reports.log" 2>/dev/null; }
# wait_report PATTERN SECONDS: waits for a report matching PATTERN.
wait_report() {
  local deadline=$(( $(date +%s) + $2 ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    [ "$(reports "$1")" -gt 0 ] && return 0
    kill -0 "$shell_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# ---------------------------------------------------------------- session
# Runs as the desktop user inside a D-Bus session of its own: the
# compositor, the shell in it, and the checks that need the session.
session() {
  work=$1
  export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$HOME" "$work/out"
  chmod 700 "$XDG_RUNTIME_DIR"
  stamp "session started"
  # The session's own processes, ended with it (also when it fails early).
  session_pids=()
  trap 'kill "${session_pids[@]}" 2>/dev/null' EXIT
  case $compositor in
    sway)
      printf '%s\n' 'output HEADLESS-1 resolution 1280x800' 'default_border none' 'xwayland disable' >"$work/sway.config"
      WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$work/sway.config" >"$work/out/compositor.log" 2>&1 &
      session_pids+=($!)
      ;;
    mutter)
      # Screen casts travel over PipeWire.
      pipewire >"$work/out/pipewire.log" 2>&1 &
      session_pids+=($!)
      wireplumber >"$work/out/wireplumber.log" 2>&1 &
      session_pids+=($!)
      mutter --headless --wayland --no-x11 --virtual-monitor 1920x1080 --wayland-display wayland-brindle \
        >"$work/out/compositor.log" 2>&1 &
      session_pids+=($!)
      ;;
  esac
  local socket= ipc=
  for _ in $(seq 200); do
    socket=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -1)
    ipc=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -1)
    [ -n "$socket" ] && { [ "$compositor" = mutter ] || [ -n "$ipc" ]; } && break
    sleep 0.1
  done
  [ -n "$socket" ] || { fail "the compositor never opened its socket: $(tail -5 "$work/out/compositor.log")"; return 1; }
  stamp "compositor up"
  export WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc
  if [ "$compositor" = sway ]; then
    # A keyboard that stays for the whole session: the headless seat has
    # none, so between two wtype calls it would lose its keyboard, GTK would
    # let its own go, and keys typed while GTK took the next one were lost.
    wtype -s 3600000 >/dev/null 2>&1 &
    session_pids+=($!)
  else
    gdbus wait --session --timeout 20 org.gnome.Mutter.ScreenCast || fail "mutter's screen cast never came"
  fi

  WAYLAND_DEBUG=client GDK_BACKEND=wayland BRINDLE_TEST_PROBE_LIMIT_MS=20000 \
    BRINDLE_TEST_DRIVER="$work/bin/wayland-driver.js" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    "$work/app/$(basename "$BRINDLE_SHELL_TEST")" >"$work/out/reports.log" 2>"$work/out/protocol.log" &
  shell_pid=$!
  stamp "shell started"

  if wait_report '"settled":true' 60; then
    stamp "page settled"
    grep -m1 '"settled"' "$work/out/reports.log" >"$work/out/viewport"
    case $compositor in
      sway) grim "$work/out/wayland.png" ;;
      mutter) /usr/bin/python3 "$work/bin/mutter_remote.py" shot "$work/out/wayland.png" ;;
    esac || fail "no screenshot"
    stamp "photographed"
    # The first key that reaches the page makes it ready for typing.
    for _ in 1 2 3 4 5; do
      case $compositor in
        sway) wtype -k Shift_L ;;
        mutter) /usr/bin/python3 "$work/bin/mutter_remote.py" keys shift ;;
      esac
      wait_report '"ready"' 2 && break
    done
    stamp "ready for keys"
    if [ "$(reports '"ready":true')" -gt 0 ]; then
      case $compositor in
        sway) wtype -d 10 "$TYPED" ;;
        mutter) /usr/bin/python3 "$work/bin/mutter_remote.py" keys "$TYPED" ;;
      esac
      wait_report "\"typed\":\"$TYPED\"" 10 && stamp "typed" || fail "typed $TYPED, the key field got: $(grep typed "$work/out/reports.log" | tail -1)"
    else
      fail "no key reached the page: $(cat "$work/out/reports.log")"
    fi
    case $compositor in
      sway) swaymsg -q '[app_id=brindlecrew] kill' ;;
      mutter) /usr/bin/python3 "$work/bin/mutter_remote.py" keys alt+F4 ;;
    esac
  else
    fail "the page never settled: $(cat "$work/out/reports.log")"
  fi
  local status=124
  for _ in $(seq 100); do kill -0 "$shell_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$shell_pid" 2>/dev/null; then
    kill "$shell_pid"
    fail "the shell was still running 10 s after its window was closed"
  else
    wait "$shell_pid"
    status=$?
  fi
  stamp "shell ended"
  [ "$status" = 0 ] || fail "closing the window ended the shell with $status"

  # From the client's protocol log: when the window became a toplevel, and
  # what it said about itself. The log's clock is the real-time clock's
  # microseconds in 32 bits, shown in milliseconds, so it wraps every
  # 4294967.296 ms: the answer's time is cut down the same way.
  local log=$work/out/protocol.log shown answered
  shown=$(grep -m1 'get_toplevel(' "$log" | grep -o '^\[ *[0-9]*\.[0-9]*\]' | tr -d '[] ')
  answered=$(cat "$work/app/runtime/answered" 2>/dev/null)
  if [ -n "$shown" ] && [ -n "$answered" ]; then
    local after_ms
    after_ms=$(awk -v s="$shown" -v a="$answered" 'BEGIN {
      w = 4294967.296; d = s - (a % 4294967296) / 1000
      if (d < -w / 2) d += w; if (d > w / 2) d -= w; printf "%d", d }')
    echo "window shown ${after_ms} ms after the runtime answered the probe (${PROBE_LATE_MS} ms late)"
    [ "$after_ms" -ge 0 ] || fail "the window was shown $((-after_ms)) ms before the probe's answer"
    [ "$after_ms" -lt 5000 ] || fail "the window was shown only ${after_ms} ms after the probe's answer"
  else
    fail "no toplevel in the protocol log [$shown], or no probe answer [$answered]"
  fi
  grep -q 'set_app_id("brindlecrew")' "$log" || fail "app id: $(grep -o 'set_app_id([^)]*)' "$log")"
  grep -q 'set_title("Brindlecrew")' "$log" || fail "title: $(grep -o 'set_title([^)]*)' "$log" | head -1)"
  # With client-side decorations the minimum height includes the title bar.
  local min
  min=$(grep -o 'set_min_size([0-9]*, [0-9]*)' "$log" | tail -1 | tr -dc '0-9 ,')
  [ "${min%%,*}" = 900 ] && [ "${min##*, }" -ge 600 ] || fail "minimum size: [$min], expected 900 by 600 or more"
  [ "$compositor" = sway ] && scheme_follows_portal
  return "$failures"
}

# A second shell under sway, with the settings-portal stand-in on the
# session bus saying "no preference": the page starts light, turns dark when
# the portal's value turns to "prefer dark", and the screenshot shows the
# page's dark canvas where the console leaves the page bare.
scheme_follows_portal() {
  local out=$work/out/scheme-reports.log canvas
  mkfifo "$work/portal-in"
  /usr/bin/python3 "$work/bin/settings_portal.py" 0 <"$work/portal-in" >"$work/out/portal.log" 2>&1 &
  session_pids+=($!)
  exec 4>"$work/portal-in"
  for _ in $(seq 100); do grep -q ready "$work/out/portal.log" && break; sleep 0.05; done
  GDK_BACKEND=wayland BRINDLE_TEST_DRIVER="$work/bin/scheme-driver.js" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" "$work/app/$(basename "$BRINDLE_SHELL_TEST")" >"$out" 2>/dev/null &
  shell_pid=$!
  session_pids+=("$shell_pid")
  local seen=
  for _ in $(seq 300); do grep -qs '"scheme":"loaded"' "$out" && { seen=1; break; }; sleep 0.1; done
  if [ -z "$seen" ] || ! grep -q '"scheme":"loaded","dark":false' "$out"; then
    fail "the page did not start light under a portal with no preference: $(cat "$out")"
  else
    echo "set 1" >&4
    seen=
    for _ in $(seq 100); do grep -q '"scheme":"changed","dark":true' "$out" && { seen=1; break; }; sleep 0.1; done
    if [ -z "$seen" ]; then
      fail "the page did not turn dark when the portal's value changed: $(cat "$out")"
    else
      # The page reports the change when its style has changed; the
      # compositor shows the new frame a little later, more so on a busy
      # machine: photograph until it does, for up to 5 s.
      for _ in $(seq 25); do
        grim "$work/out/wayland-dark.png"
        canvas=$(convert "$work/out/wayland-dark.png" -format '%[hex:p{6,400}]' info: | cut -c1-6)
        [ "$canvas" = 0E1B24 ] && break
        sleep 0.2
      done
      [ "$canvas" = 0E1B24 ] || fail "the dark page's canvas shows $canvas under sway 5 s after the change, expected 0E1B24"
    fi
  fi
  exec 4>&-
  kill "$shell_pid" 2>/dev/null
  wait "$shell_pid" 2>/dev/null
}

if [ "${2:-}" = --session ]; then
  session "$3"
  exit $?
fi

# ---------------------------------------------------------------- test
. "$here/../shell/lib.sh"
reference=$BRINDLE_ARTIFACT_DIR/wayland-x
artifacts=$BRINDLE_ARTIFACT_DIR/wayland-$compositor
if [ "$compositor" = x ]; then
  # The photograph gets a display of its own, without other tests' windows
  # over it.
  unset DISPLAY
  export BRINDLE_NO_WM=1
  start_scratch "wayland-$compositor" || exit 1
else
  # The Wayland session needs no X display.
  work=$(mktemp -d "/tmp/brindle-wayland-$compositor.XXXXXX")
  # WebKit's own processes outlive the shell briefly, as in end_scratch.
  trap 'sleep 0.5; rm -rf "$work"' EXIT
fi
rm -rf "$artifacts"
mkdir -p "$artifacts" "$work/out" "$work/bin" "$work/runtime"
echo scenario=ready >"$work/settings"
[ "$compositor" = x ] || echo "probe=late:$PROBE_LATE_MS" >>"$work/settings"
make_resource_folder "$work/app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME" "$work/settings"
# The runtime's first line is the probe's answer: the wrapper notes when it
# came (microseconds of the real-time clock) and passes everything on.
mv "$work/app/runtime/brindle-runtime" "$work/app/runtime/brindle-runtime-real"
cat >"$work/app/runtime/brindle-runtime" <<'SCRIPT'
#!/bin/sh
dir=$(dirname "$0")
"$dir/brindle-runtime-real" | { IFS= read -r first; date +%s%6N >"$dir/answered"; printf '%s\n' "$first"; exec cat; }
SCRIPT
chmod +x "$work/app/runtime/brindle-runtime"

if [ "$compositor" = x ]; then
  # The console under X, photographed once it has settled.
  XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache BRINDLE_TEST_DRIVER=$here/wayland-driver.js \
    "$work/app/$(basename "$BRINDLE_SHELL_TEST")" >"$work/out/reports.log" 2>/dev/null &
  shell_pid=$!
  if wait_report '"settled":true' 60 && window=$(window_of "$shell_pid") && [ -n "$window" ]; then
    import -window "$window" "$artifacts/x.png" || fail "no screenshot under X"
    # A painted console has hundreds of colours (text is smoothed); the
    # window's bare background has one.
    colours=$(identify -format '%k' "$artifacts/x.png" 2>/dev/null)
    [ "${colours:-0}" -gt 100 ] || fail "the console did not paint under X: ${colours:-no} colours"
    grep -m1 '"settled"' "$work/out/reports.log" >"$artifacts/viewport"
  else
    fail "the console never settled under X: $(cat "$work/out/reports.log")"
  fi
  [ "$failures" = 0 ] || exit 1
  echo "ok: the X photograph"
  exit 0
fi
[ -s "$reference/x.png" ] || { echo "FAIL: no photograph under X in $reference (wayland.sh x)" >&2; exit 1; }
cp "$here/wayland.sh" "$here/wayland-driver.js" "$here/mutter_remote.py" "$here/settings_portal.py" \
  "$here/scheme-driver.js" "$work/bin/"

# The Wayland session, as the desktop user when this runs as root.
run_as=()
if [ "$(id -u)" = 0 ]; then
  # Another test may be adding the same user at this moment.
  for _ in $(seq 20); do
    id -u "$DESKTOP_USER" >/dev/null 2>&1 && break
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$DESKTOP_USER" 2>/dev/null \
      || sleep 0.5
  done
  chown -R "$DESKTOP_USER:" "$work"
  run_as=(runuser -u "$DESKTOP_USER" --)
fi
"${run_as[@]}" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  BRINDLE_SHELL_TEST="$BRINDLE_SHELL_TEST" \
  dbus-run-session -- bash "$work/bin/wayland.sh" "$compositor" --session "$work" 2>&1 \
  | grep -v '^dbus-daemon\[' | tee "$work/session.log"
session_failures=$(grep -c '^FAIL' "$work/session.log")
failures=$((failures + session_failures))
cp -r "$work/out/." "$artifacts/"

# The page painted: the Wayland screenshot resembles the X one.
if [ -s "$artifacts/wayland.png" ]; then
  [ "$(cat "$reference/viewport")" = "$(cat "$work/out/viewport")" ] \
    || fail "viewports differ: X $(cat "$reference/viewport"), Wayland $(cat "$work/out/viewport")"
  match=$("$BRINDLE_IMAGE_MATCH" "$reference/x.png" "$artifacts/wayland.png")
  echo "screenshot against X: $match"
  read -r _ x y _ mean _ changed <<<"$match"
  awk -v m="$mean" -v c="$changed" -v ml="$MEAN_LIMIT" -v cl="$CHANGED_LIMIT" 'BEGIN { exit !(m < ml && c < cl) }' \
    || fail "the Wayland screenshot does not resemble the X one ($match)"
else
  fail "no screenshot under $compositor"
fi

if [ "$failures" -gt 0 ]; then
  echo "artifacts: $artifacts" >&2
  exit 1
fi
echo "ok: wayland $compositor"
