# Shared by the scripts that run the real shell (window tests, run-journey.sh,
# the reliability and bench scripts): a display, a scratch folder and a
# resource folder of its own for each run, and finding the shell's window.

# ensure_display: starts Xvfb (and openbox when installed, unless
# BRINDLE_NO_WM is set) when DISPLAY is unset, its screen BRINDLE_SCREEN
# pixels large (1920x1080 unless set). Sets XVFB_PID.
ensure_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local number_file number=
  number_file=$(mktemp)
  # Xvfb takes the first free display number itself and writes it on fd 3:
  # runs that start at the same moment never share a display (choosing a
  # number here from the lock files let two of them do so about every
  # second time).
  Xvfb -displayfd 3 -screen 0 "${BRINDLE_SCREEN:-1920x1080}x24" -nolisten tcp -noreset \
    3>"$number_file" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    number=$(head -1 "$number_file")
    [ -n "$number" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$number_file"
  if [ -z "$number" ]; then
    kill "$XVFB_PID" 2>/dev/null
    echo "cannot start a virtual display" >&2
    return 1
  fi
  export DISPLAY=:$number
  if [ -z "${BRINDLE_NO_WM:-}" ] && command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    WM_PID=$!
  fi
  return 0
}

stop_display() {
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  return 0
}

# start_scratch NAME: a scratch folder in $work and a display. When the
# script ends, the processes in $shell_pid and $listener_pid (those set) are
# ended, the display stopped and the folder removed.
start_scratch() {
  work=$(mktemp -d "/tmp/brindle-$1.XXXXXX")
  trap end_scratch EXIT
  ensure_display
}
end_scratch() {
  [ -n "${shell_pid:-}" ] && kill "$shell_pid" 2>/dev/null
  [ -n "${listener_pid:-}" ] && kill "$listener_pid" 2>/dev/null
  stop_display
  # WebKit's own processes outlive the shell briefly; let them go first.
  sleep 0.5
  rm -rf "$work"
}

# make_resource_folder DIR SHELL RUNTIME [SETTINGS]: the shell and, when
# RUNTIME is not empty, the runtime in DIR/runtime with the settings beside it.
make_resource_folder() {
  local dir=$1 shell=$2 runtime=$3 settings=${4:-}
  mkdir -p "$dir"
  cp "$shell" "$dir/"
  if [ -n "$runtime" ]; then
    mkdir -p "$dir/runtime"
    cp "$runtime" "$dir/runtime/brindle-runtime"
    if [ -n "$settings" ]; then cp "$settings" "$dir/runtime/brindle-runtime.settings"; fi
  fi
}

# window_of PID: the id of the visible window titled Brindlecrew that belongs
# to that process; nothing when there is none. xdotool's search walks the
# whole window tree and dies with BadWindow when another client's window goes
# away under it (a fifth of the searches on a display shared with starting
# and ending programs), so a search that died is made again.
window_of() {
  local out
  for _ in $(seq 50); do
    out=$(xdotool search --all --pid "$1" --onlyvisible --name '^Brindlecrew$' 2>&1)
    case $out in
      *'X Error'*) sleep 0.02 ;;
      *) break ;;
    esac
  done
  grep -m1 -E '^[0-9]+$' <<<"$out"
}

# now_ms: milliseconds since the epoch.
now_ms() { date +%s%3N; }

# wait_gone PID...: waits until none of the processes is alive (at most
# 10 s); fails when one still is. WebKit's web and network processes end a
# little after the shell that started them.
wait_gone() {
  local deadline=$(( $(now_ms) + 10000 )) pid alive
  while [ "$(now_ms)" -lt "$deadline" ]; do
    alive=
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=yes; done
    [ -z "$alive" ] && return 0
    sleep 0.05
  done
  return 1
}

# web_process_of PID: the id of the WebKit web process that descends from
# PID (the program itself, not the sandbox's bwrap processes around it);
# nothing when there is none.
web_process_of() {
  ps -eo pid=,ppid=,comm= | awk -v root="$1" '
      { parent[$1] = $2; name[$1] = $3 }
      END {
        for (p in parent) {
          if (name[p] != "WebKitWebProces") continue
          for (q = parent[p]; q != "" && q > 1; q = parent[q]) if (q == root) { print p; exit }
        }
      }'
}
