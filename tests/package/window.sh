#!/usr/bin/env bash
# Starts the installed shell the way a desktop does, through its bin/ link,
# with the stand-in runtime in the installed runtime/ folder, and checks
# that it found that runtime (the launch probe went out and was answered)
# and mapped its window with the class its desktop entry names:
#   window.sh SIM APP_ID
# Runs on a display of its own, so no other window can be mistaken for ours.
source "$(dirname "$0")/lib.sh"
need_root
sim=$1 app_id=$2
[ -x "$sim" ] || skip "the stand-in runtime is not built ($sim)"
[ -x /usr/bin/brindlecrew ] || { fail "the package is not installed"; finish; }
if [ -z "${BRINDLE_OWN_DISPLAY:-}" ]; then
  BRINDLE_OWN_DISPLAY=1 exec xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp -noreset' "$0" "$@"
fi

runtime_dir=/usr/libexec/brindlecrew/runtime
work=$(mktemp -d)
shell_pid=
cleanup() {
  set +e
  if [ -n "$shell_pid" ]; then kill "$shell_pid"; wait "$shell_pid"; fi 2>/dev/null
  rm -f "$runtime_dir/brindle-runtime" "$runtime_dir/brindle-runtime.sim"
  rm -rf "$work"
}
trap cleanup EXIT

# The runtime the shell starts is a recorder around the stand-in: it keeps
# every line in each direction. The shell hands the runtime a reduced
# environment, so the recorder uses full paths only.
install -m 0755 "$sim" "$runtime_dir/brindle-runtime.sim"
cat >"$runtime_dir/brindle-runtime" <<SH
#!/bin/sh
/usr/bin/tee -a "$work/to-runtime" | "$runtime_dir/brindle-runtime.sim" | /usr/bin/tee -a "$work/from-runtime"
SH
chmod 0755 "$runtime_dir/brindle-runtime"
: >"$work/to-runtime"; : >"$work/from-runtime"

# Started by name from the path, from an unrelated folder, with the small
# environment a desktop launcher gives.
(cd "$work" && exec env -i DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$work" PATH=/usr/bin:/bin brindlecrew \
   >"$work/stdout" 2>"$work/stderr") &
shell_pid=$!

# Wait for the window, but stop at once when the shell has exited.
window=
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name '^Brindlecrew$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  if ! kill -0 "$shell_pid" 2>/dev/null; then
    wait "$shell_pid" && status=0 || status=$?
    shell_pid=
    fail "the shell exited with status $status before mapping its window; stderr: $(cat "$work/stderr")"
    finish
  fi
  sleep 0.1
done
[ -n "$window" ] || { fail "no visible window titled Brindlecrew within 60 s; stderr: $(cat "$work/stderr")"; finish; }

# The desktop groups the window under the entry whose StartupWMClass is
# the window's class (instance or class name of WM_CLASS).
wm_class=$(desktop_key "/usr/share/applications/$app_id.desktop" StartupWMClass)
classes=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')
[[ $classes == *"\"$wm_class\""* ]] || fail "window WM_CLASS is $classes, the desktop entry says $wm_class"

probe='{"args":{},"id":"__launch_probe","op":"app.info"}'
first=$(head -1 "$work/to-runtime")
[ "$first" = "$probe" ] || fail "the runtime's first input line is '$first', expected the launch probe"
answer=$(python3 - "$work/from-runtime" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    try:
        reply = json.loads(line)
    except ValueError:
        continue
    if isinstance(reply, dict) and reply.get('id') == '__launch_probe':
        print('ok' if reply.get('ok') is True else 'not ok: ' + line.strip())
        break
else:
    print('none')
PY
)
[ "$answer" = ok ] || fail "the runtime's answer to the probe: $answer"
kill -0 "$shell_pid" 2>/dev/null || fail "the shell is no longer running"
finish
