#!/usr/bin/env bash
# Runs one page journey in the real shell: run-journey.sh DRIVER SETTINGS ARTIFACT_DIR
#
# Sets up a resource folder of its own (brindlecrew-test, the stand-in runtime
# and SETTINGS as its settings file), starts a virtual display when DISPLAY is
# unset, runs the shell with DRIVER injected into the page, and exits with the
# driver's verdict: 0 when it reported {"verdict":"pass"}, 1 otherwise.
# A report {"screenshot":"NAME"} saves ARTIFACT_DIR/NAME.png before the
# driver's call returns. With "keys":"KEY ..." (xdotool key names) or
# "type":"TEXT" (letters, digits, "-") in the same report, those real key
# presses are sent to the window first, so a driver can work the page with
# the keyboard alone; the name "-" sends the keys without a photograph. The
# keys are sent, not yet taken in, when the call returns: a driver waits for
# the page's own key events before it looks or asks for a photograph. With
# "click":"X Y N" (whole CSS pixels from the window's top-left corner, N
# clicks 150 ms apart, as one real multiple click) the pointer goes there
# and clicks the first button. Every
# report line is kept in ARTIFACT_DIR/report.log, the shell's standard error
# in ARTIFACT_DIR/stderr.log.
#
# Environment: BRINDLE_BUILD_DIR (default: build/ of the repository) or
# BRINDLE_SHELL_TEST and BRINDLE_RUNTIME naming the two programs;
# BRINDLE_JOURNEY_TIMEOUT in seconds (default 120).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 DRIVER.js SETTINGS ARTIFACT_DIR" >&2
  exit 2
fi
driver=$(realpath "$1") settings=$(realpath "$2")
mkdir -p "$3" && artifacts=$(realpath "$3")
build=${BRINDLE_BUILD_DIR:-$here/../../build}
shell=${BRINDLE_SHELL_TEST:-$build/bin/brindlecrew-test}
runtime=${BRINDLE_RUNTIME:-$build/bin/runtime/brindle-runtime}
for f in "$driver" "$settings" "$shell" "$runtime"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 2; }
done

start_scratch journey || exit 1

# Sends the "keys" and "type" members of a screenshot report as real key
# presses, or its "click" member as real clicks (XTEST), to the shell's
# window, focused first, in one xdotool run
# (a loaded machine pays for every process started). Only names of the
# listed characters pass, each as its own argument.
send_keys() {
  local window=$1 line=$2 command=()
  [[ $line =~ \"keys\":\"([A-Za-z0-9_+ ]+)\" ]] && read -ra command <<<"key --clearmodifiers --delay 40 ${BASH_REMATCH[1]}"
  [[ $line =~ \"type\":\"([A-Za-z0-9-]+)\" ]] && command=(type --delay 20 "${BASH_REMATCH[1]}")
  [[ $line =~ \"click\":\"([0-9]+)\ ([0-9]+)\ ([1-3])\" ]] \
    && command=(mousemove --window "$window" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" sleep 0.3 click --repeat "${BASH_REMATCH[3]}" --delay 150 1)
  [ ${#command[@]} -eq 0 ] && return
  xdotool windowfocus "$window" "${command[@]}" 2>>"$artifacts/stderr-keys.log"
}

# mapped_window: the shell's window once it is mapped (it is shown after the
# launch probe, so a first report can come before); nothing after 20 s.
mapped_window() {
  local window deadline=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$deadline" ]; do
    window=$(window_of "$shell_pid")
    [ -n "$window" ] && { echo "$window"; return; }
    kill -0 "$shell_pid" 2>/dev/null || return
    sleep 0.05
  done
}

make_resource_folder "$work/app" "$shell" "$runtime" "$settings"
mkdir -p "$work/sync" "$work/data" "$work/cache"
: >"$artifacts/report.log"
mkfifo "$work/out"
env XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  BRINDLE_TEST_DRIVER="$driver" BRINDLE_TEST_SYNC_DIR="$work/sync" \
  "$work/app/$(basename "$shell")" >"$work/out" 2>"$artifacts/stderr.log" &
shell_pid=$!
exec 3<"$work/out"

verdict=
shots=0
partial=
deadline=$((SECONDS + ${BRINDLE_JOURNEY_TIMEOUT:-120}))
while [ "$SECONDS" -lt "$deadline" ]; do
  if ! IFS= read -r -t 1 -u 3 chunk; then
    # Timed out reading (go on) or the shell ended (stop). A time-out can
    # fall in the middle of a line: read leaves the part it got in `chunk`,
    # which is kept so that the line arrives whole.
    partial+=$chunk
    kill -0 "$shell_pid" 2>/dev/null || break
    continue
  fi
  line=$partial$chunk
  partial=
  printf '%s\n' "$line" >>"$artifacts/report.log"
  case $line in
    '{"screenshot":"'*)
      name=
      [[ $line =~ ^\{\"screenshot\":\"([A-Za-z0-9._-]+)\" ]] && name=${BASH_REMATCH[1]}
      shots=$((shots + 1))
      # The shell has one window for its whole run: found once.
      [ -n "${window:-}" ] || window=$(mapped_window)
      if [ -n "$window" ]; then
        send_keys "$window" "$line"
      fi
      if [ "$name" = "-" ]; then
        : # key presses only, no photograph
      elif [ -n "$window" ] && [ -n "$name" ]; then
        import -window "$window" "$artifacts/$name.png" 2>>"$artifacts/stderr-import.log" \
          || echo "screenshot $name failed" >&2
      else
        echo "screenshot $name: no window to capture" >&2
      fi
      : >"$work/sync/ack-$shots"
      ;;
    '{"verdict":"pass"'*) verdict=pass ;;
    '{"verdict":'*) verdict=fail ;;
  esac
done
if kill -0 "$shell_pid" 2>/dev/null; then
  [ -z "$verdict" ] && echo "journey timed out" >&2
  kill "$shell_pid" 2>/dev/null
fi
wait "$shell_pid" 2>/dev/null
if [ "$verdict" = pass ]; then
  echo "journey passed: $artifacts"
  exit 0
fi
echo "journey failed (${verdict:-no verdict}); reports in $artifacts/report.log" >&2
tail -5 "$artifacts/report.log" >&2
exit 1
