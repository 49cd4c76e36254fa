#!/usr/bin/env bash
# One window test of the real shell: window_test.sh CASE
# Environment (set by CMake): BRINDLE_SHELL_TEST, BRINDLE_RUNTIME,
# BRINDLE_X_CLOSE, BRINDLE_LISTENER, BRINDLE_ARTIFACT_DIR.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
case_name=$1

start_scratch window || exit 1
app=$work/app
shell_name=$(basename "$BRINDLE_SHELL_TEST")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() {  # expect_eq WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}

# start_shell [VAR=value...]: runs the shell from $app with its storage in
# $work; standard output and error go to $work/stdout and $work/stderr.
# These cases read the shell's own lines on stderr, so the accessibility
# bridges stay off (GTK's and the web process's): on a shared display an
# accessibility bus left by another program adds lines of its own. What a
# screen reader hears is desktop.atspi's part, on a display of its own.
start_shell() {
  started_ms=$(now_ms)
  env XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" NO_AT_BRIDGE=1 WEBKIT_A11Y_BUS_ADDRESS= "$@" \
    "$app/$shell_name" >"$work/stdout" 2>"$work/stderr" &
  shell_pid=$!
}

# wait_mapped LIMIT_S: sets mapped_after_ms and window; fails when the shell
# ends or the limit passes first.
wait_mapped() {
  local deadline=$(( $(now_ms) + $1 * 1000 ))
  window=
  while [ "$(now_ms)" -lt "$deadline" ]; do
    window=$(window_of "$shell_pid")
    if [ -n "$window" ]; then
      mapped_after_ms=$(( $(now_ms) - started_ms ))
      return 0
    fi
    kill -0 "$shell_pid" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# wait_exit LIMIT_S: sets status (124 when the shell is still running).
wait_exit() {
  local deadline=$(( $(date +%s) + $1 ))
  while kill -0 "$shell_pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.05; done
  if kill -0 "$shell_pid" 2>/dev/null; then
    status=124
    kill "$shell_pid"
  else
    wait "$shell_pid"
    status=$?
  fi
  shell_pid=
}

# A runtime that records its input and, after the real stand-in ended at
# the end of that input, its exit status.
recording_runtime() {
  make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME" "${1:-}"
  mv "$app/runtime/brindle-runtime" "$app/runtime/brindle-runtime-real"
  cat >"$app/runtime/brindle-runtime" <<'SCRIPT'
#!/bin/sh
dir=$(dirname "$0")
/usr/bin/tee "$dir/input.log" | "$dir/brindle-runtime-real"
echo "$?" >"$dir/ended"
SCRIPT
  chmod +x "$app/runtime/brindle-runtime"
}

settings() { printf '%s\n' "$@" >"$work/settings"; echo "$work/settings"; }

probe_line='{"args":{},"id":"__launch_probe","op":"app.info"}'

case $case_name in
  missing-runtime)
    # No runtime: the window shows without waiting for the (long) probe
    # limit, and every call is answered not-ready by the shell.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" ""
    start_shell BRINDLE_TEST_PROBE_LIMIT_MS=60000 BRINDLE_TEST_DRIVER="$here/drivers/not-ready.js"
    wait_mapped 30 || fail "window never mapped"
    [ "${mapped_after_ms:-99999}" -lt 30000 ] || fail "mapped after ${mapped_after_ms} ms"
    wait_exit 60
    expect_eq "exit status" "$status" 0
    expect_eq "report" "$(cat "$work/stdout")" \
      '{"reply":"{\"id\":\"w-1\",\"ok\":false,\"reasonCode\":\"RUNTIME_NOT_READY\"}","notJson":"BRIDGE_ARGS_INVALID","notText":true,"missing":true,"unknown":true}'
    expect_eq "stderr" "$(cat "$work/stderr")" ""
    ;;

  silent-runtime)
    # A runtime that never answers the probe: the window shows only once the
    # probe's limit has passed.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME" "$(settings probe=silent)"
    start_shell BRINDLE_TEST_PROBE_LIMIT_MS=5000 BRINDLE_TEST_DRIVER="$here/drivers/settle-and-quit.js"
    wait_mapped 60 || fail "window never mapped"
    [ "${mapped_after_ms:-0}" -ge 5000 ] || fail "mapped after ${mapped_after_ms} ms, before the 5000 ms probe limit"
    wait_exit 60
    expect_eq "exit status" "$status" 0
    expect_eq "report" "$(cat "$work/stdout")" '{"ok":true,"id":"w-2"}'
    ;;

  integrity-refusal)
    # The probe's integrity code: exit 78 with the refusal line, no window.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME" "$(settings probe=ARTIFACT_DIGEST_MISMATCH)"
    start_shell
    seen=
    for _ in $(seq 600); do
      kill -0 "$shell_pid" 2>/dev/null || break
      [ -n "$(window_of "$shell_pid")" ] && seen=yes
      sleep 0.05
    done
    wait_exit 5
    expect_eq "exit status" "$status" 78
    expect_eq "window seen" "$seen" ""
    printf 'startup integrity check failed: ARTIFACT_DIGEST_MISMATCH; refusing to start\n' >"$work/expected"
    cmp -s "$work/stderr" "$work/expected" || fail "stderr: [$(cat "$work/stderr")]"
    expect_eq "stdout" "$(cat "$work/stdout")" ""
    ;;

  normal-start)
    # A normal run writes nothing on stderr; the runtime's first line is the
    # probe; the window opens at its configured size.
    recording_runtime
    start_shell BRINDLE_TEST_DRIVER="$here/drivers/settle-and-quit.js"
    wait_mapped 30 || fail "window never mapped"
    if [ -n "$window" ]; then
      size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
      expect_eq "window size" "$size" "1280x800"
      expect_eq "window class" "$(xprop -id "$window" WM_CLASS)" 'WM_CLASS(STRING) = "brindlecrew", "brindlecrew"'
      # What the window manager is told: the minimum size, and our icons.
      xprop -id "$window" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 900 by 600' \
        || fail "minimum size: $(xprop -id "$window" WM_NORMAL_HINTS)"
      icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
      for want in 'Icon (32 x 32)' 'Icon (128 x 128)'; do
        case $icons in *"$want"*) ;; *) fail "window icons: [$icons] without $want" ;; esac
      done
    fi
    wait_exit 60
    expect_eq "exit status" "$status" 0
    expect_eq "stderr" "$(cat "$work/stderr")" ""
    expect_eq "report" "$(cat "$work/stdout")" '{"ok":true,"id":"w-2"}'
    expect_eq "first runtime line" "$(head -1 "$app/runtime/input.log")" "$probe_line"
    ;;

  close-window)
    # Closing the window ends the shell at once with 0; the runtime is not
    # ended but sees the end of its input and ends by itself.
    recording_runtime
    start_shell
    wait_mapped 30 || fail "window never mapped"
    [ -e "$app/runtime/ended" ] && fail "runtime ended while the shell ran"
    closed_ms=$(now_ms)
    "$BRINDLE_X_CLOSE" "$window"
    wait_exit 10
    expect_eq "exit status" "$status" 0
    took=$(( $(now_ms) - closed_ms ))
    [ "$took" -lt 8000 ] || fail "the shell took $took ms to end after the close"
    for _ in $(seq 100); do [ -e "$app/runtime/ended" ] && break; sleep 0.05; done
    expect_eq "runtime's own exit at the end of its input" "$(cat "$app/runtime/ended" 2>/dev/null)" 0
    expect_eq "stderr" "$(cat "$work/stderr")" ""
    ;;

  page-security)
    # What the page may not do: inline script, connections, frames and form
    # posts (the listener receives nothing), new windows, leaving the own
    # origin.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME"
    : >"$work/connections"
    "$BRINDLE_LISTENER" "$work/connections" >"$work/port" &
    listener_pid=$!
    for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
    sed "s/__PORT__/$(cat "$work/port")/g" "$here/drivers/security.js" >"$work/security.js"
    start_shell BRINDLE_TEST_DRIVER="$work/security.js"
    # The shell's own processes (WebKit's web and network processes): once
    # they are gone, nothing the page asked for can still reach the listener.
    wait_mapped 30 || fail "window never mapped"
    helpers=$(pgrep -P "$shell_pid")
    wait_exit 90
    expect_eq "exit status" "$status" 0
    expect_eq "report" "$(cat "$work/stdout")" \
      '{"inlineScriptRan":false,"inlineHandlerRan":false,"evalRan":false,"fetchOwnOriginBlocked":true,"fetchLoopbackBlocked":true,"socketBlocked":true,"openOtherOrigin":false,"openOwnOrigin":false,"bridgeWritable":false,"bridgeFrozen":true,"stayedAfterFormPost":true,"stayedOnPage":true,"violations":["connect-src","frame-src","script-src","script-src-attr","script-src-elem"]}'
    # shellcheck disable=SC2086 # one argument per process id
    wait_gone $helpers || fail "WebKit's processes outlived the shell by 10 s"
    expect_eq "connections the listener received" "$(wc -l <"$work/connections")" 0
    ;;

  storage-restart)
    # Local storage survives closing and starting the shell again.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME"
    value="kept-$RANDOM-$RANDOM"
    sed "s/__VALUE__/$value/" "$here/drivers/storage.js" >"$work/storage.js"
    start_shell BRINDLE_TEST_DRIVER="$work/storage.js"
    wait_exit 60
    expect_eq "first run" "$(cat "$work/stdout")" '{"before":null}'
    start_shell BRINDLE_TEST_DRIVER="$work/storage.js"
    wait_exit 60
    expect_eq "second run" "$(cat "$work/stdout")" "{\"before\":\"$value\"}"
    ;;

  web-sandbox)
    # The page's web process runs in WebKit's sandbox: a file in the user's
    # home folder that the shell reads is not there for the web process
    # (looked up through /proc/PID/root, the process's own view of the file
    # system), while the CJK font the console needs is there and drawn with;
    # and the page answers. With WebKit's sandbox switched off by its own
    # variable the file is there, so the check can fail.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME"
    home_dir=$(mktemp -d "${HOME:?}/.brindle-sandbox-test.XXXXXX")
    trap 'rm -rf "$home_dir"; end_scratch' EXIT
    secret=$home_dir/secret
    echo "not for the page" >"$secret"
    font=$(fc-match -f '%{file}' 'Noto Sans CJK SC')
    for sandbox in on off; do
      start_shell $([ "$sandbox" = off ] && echo WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1) \
        BRINDLE_TEST_DRIVER="$here/drivers/settle-and-quit.js"
      wait_mapped 30 || fail "sandbox $sandbox: window never mapped"
      web=$(web_process_of "$shell_pid")
      if [ -z "$web" ]; then
        fail "sandbox $sandbox: no web process found"
      else
        seen=$(cat "/proc/$web/root$secret" 2>/dev/null)
        own=$(cat "/proc/$shell_pid/root$secret" 2>/dev/null)
        expect_eq "sandbox $sandbox: the shell reads the file" "$own" "not for the page"
        if [ "$sandbox" = on ]; then
          expect_eq "sandbox on: the web process reads the file" "$seen" ""
          [ "$(readlink "/proc/$web/ns/mnt")" != "$(readlink "/proc/$shell_pid/ns/mnt")" ] \
            || fail "sandbox on: the web process shares the shell's mounts"
          # The page's Chinese text is drawn with the CJK font from inside.
          [ -n "$font" ] && [ -r "/proc/$web/root$font" ] || fail "sandbox on: the web process lacks the CJK font [$font]"
          for _ in $(seq 100); do
            grep -qF "$font" "/proc/$web/maps" 2>/dev/null && break
            sleep 0.05
          done
          grep -qF "$font" "/proc/$web/maps" 2>/dev/null || fail "sandbox on: the web process never loaded the CJK font $font"
        else
          expect_eq "sandbox off: the web process reads the file" "$seen" "not for the page"
        fi
      fi
      wait_exit 60
      expect_eq "sandbox $sandbox: exit status" "$status" 0
      expect_eq "sandbox $sandbox: report" "$(cat "$work/stdout")" '{"ok":true,"id":"w-2"}'
      expect_eq "sandbox $sandbox: stderr" "$(cat "$work/stderr")" ""
    done
    # Where bubblewrap cannot make its namespaces (a kernel or container
    # without user namespaces for users), the start fails with its reason
    # and 101, where WebKit would end the process at its first web process.
    # A stand-in mounted over bubblewrap for this run alone fails as the
    # real one does there; mounting needs root.
    if [ "$(id -u)" = 0 ]; then
      refusal="bwrap: No permissions to create new namespace, likely because the kernel does not allow non-privileged user namespaces."
      printf '#!/bin/sh\necho "%s" >&2\nexit 1\n' "$refusal" >"$work/bwrap"
      chmod +x "$work/bwrap"
      start_shell unshare -m --propagation private sh -c 'mount --bind "$0" /usr/bin/bwrap && exec "$1"' "$work/bwrap"
      wait_mapped 10 && fail "no sandbox: the window was shown"
      wait_exit 30
      expect_eq "no sandbox: exit status" "$status" 101
      expect_eq "no sandbox: stderr" "$(cat "$work/stderr")" "Failed to setup app: cannot start the page's sandbox: $refusal"
    else
      echo "not root: the start without a usable sandbox is not tried"
    fi
    ;;

  two-instances)
    # Started twice: two windows, each shell with a runtime of its own.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME"
    start_shell
    first_pid=$shell_pid
    wait_mapped 30 || fail "first window never mapped"
    first_window=$window
    start_shell
    wait_mapped 30 || fail "second window never mapped"
    [ -n "$first_window" ] && [ "$window" != "$first_window" ] || fail "one window for two shells"
    first_runtime=$(pgrep -P "$first_pid" -x brindle-runtime)
    second_runtime=$(pgrep -P "$shell_pid" -x brindle-runtime)
    [ -n "$first_runtime" ] && [ -n "$second_runtime" ] && [ "$first_runtime" != "$second_runtime" ] \
      || fail "runtimes: [$first_runtime] [$second_runtime]"
    kill "$first_pid"
    wait_exit 1
    ;;

  no-display)
    # The host cannot start: exit 101 with the reason, no runtime launched.
    recording_runtime
    env DISPLAY=invalid:99 XDG_DATA_HOME="$work/data" "$app/$shell_name" >"$work/stdout" 2>"$work/stderr"
    status=$?
    expect_eq "exit status" "$status" 101
    expect_eq "stderr" "$(cat "$work/stderr")" "failed to start Brindlecrew: cannot open the display"
    [ -e "$app/runtime/input.log" ] && fail "the runtime was launched"
    ;;

  thread-failure)
    # A thread of the shell's own that cannot start ends start-up with a line
    # and 101, before the window is shown: the four workers start first,
    # then the bridge's three threads (timer, writer, reader). With all seven
    # the shell starts as usual, which shows that the count hits them.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME"
    for after in 0 2 4 5 6; do
      start_shell LD_PRELOAD="$BRINDLE_FAIL_THREADS" BRINDLE_FAIL_THREADS_AFTER=$after
      wait_mapped 20 && fail "$after threads: the window was shown"
      wait_exit 20
      expect_eq "$after threads: exit status" "$status" 101
      # The preloaded library is not in the web process's sandbox: the loader
      # there says so and goes on without it.
      line=$(grep -v "^ERROR: ld.so: object '$BRINDLE_FAIL_THREADS' from LD_PRELOAD cannot be preloaded" "$work/stderr" | head -1)
      case $after in
        0|2) expected="Failed to setup app: cannot start a worker thread: Resource temporarily unavailable" ;;
        *) expected="Failed to setup app: error encountered during setup hook: cannot start the bridge's threads" ;;
      esac
      expect_eq "$after threads: stderr" "$line" "$expected"
    done
    start_shell LD_PRELOAD="$BRINDLE_FAIL_THREADS" BRINDLE_FAIL_THREADS_AFTER=7
    wait_mapped 30 || fail "7 threads: the window never mapped"
    kill "$shell_pid"
    wait_exit 5
    ;;

  focus-scroll)
    # Tab and Shift+Tab, typed with xdotool, through the key view and the
    # status view of the smallest window (900 x 600): every control that takes
    # the focus stands, focus ring included, below the sticky source bar and
    # above the window's lower edge. The driver reports each focus on a
    # control as "focus", a focus on no control as "nofocus" (see
    # drivers/focus-scroll.js); each key waits for its report, and only
    # controls count toward the stops.
    make_resource_folder "$app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME" "$(settings scenario=ready)"
    start_shell BRINDLE_TEST_DRIVER="$here/drivers/focus-scroll.js"
    reports() { grep -c "$1" "$work/stdout"; }
    # press KEY PATTERN [LIMIT_MS]: types KEY, then waits up to LIMIT_MS
    # (5000) for one more report line matching PATTERN ('focus"' matches
    # both kinds of focus report; a Tab that leaves the page reports nothing).
    press() {
      local before deadline
      before=$(reports "$2")
      deadline=$(( $(now_ms) + ${3:-5000} ))
      xdotool key --clearmodifiers "$1"
      while [ "$(now_ms)" -lt "$deadline" ]; do
        [ "$(reports "$2")" -gt "$before" ] && return 0
        sleep 0.05
      done
      return 1
    }
    for _ in $(seq 600); do [ "$(reports '"ready"')" -gt 0 ] && break; sleep 0.05; done
    if wait_mapped 30 && [ "$(reports '"ready"')" -gt 0 ]; then
      timeout 10 xdotool windowsize --sync "$window" 900 600
      timeout 10 xdotool windowactivate --sync "$window" 2>/dev/null || timeout 10 xdotool windowfocus --sync "$window"
      shots=$BRINDLE_ARTIFACT_DIR/focus-scroll
      mkdir -p "$shots"
      for i in $(seq 14); do
        press Tab 'focus"'
        # The fourth stop is the key input, the control seen half below the edge.
        [ "$i" = 4 ] && import -window "$window" "$shots/key-input-focused.png" 2>/dev/null
      done
      for _ in $(seq 14); do press shift+Tab 'focus"'; done
      press F2 '"view"' 30000 || fail "the driver did not turn to the status view"
      for _ in $(seq 9); do press Tab 'focus"'; done
      for _ in $(seq 9); do press shift+Tab 'focus"'; done
      cp "$work/stdout" "$shots/reports.log"
      [ "$(reports '"focus"')" -ge 30 ] || fail "only $(reports '"focus"') focus stops reported"
      hidden=$(grep '"ok":false' "$work/stdout")
      [ -z "$hidden" ] || fail "focus ring not fully visible: $hidden"
    else
      fail "no window, or the driver never got ready: $(cat "$work/stdout")"
    fi
    kill "$shell_pid" 2>/dev/null
    wait_exit 5
    ;;

  journey)
    # The journey hooks themselves: the example driver through run-journey.sh.
    artifacts=$BRINDLE_ARTIFACT_DIR/journey-example
    rm -rf "$artifacts"
    BRINDLE_JOURNEY_TIMEOUT=90 "$here/run-journey.sh" "$here/example-driver.js" "$(settings scenario=fresh)" "$artifacts" \
      || fail "the example journey failed"
    [ -s "$artifacts/status-view.png" ] || fail "no screenshot"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "--- stderr of the last run:" >&2
  cat "$work/stderr" >&2 2>/dev/null
  exit 1
fi
echo "ok: $case_name"
