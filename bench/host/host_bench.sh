#!/usr/bin/env bash
# Host benchmarks, each against a baseline measured in this same run:
#   start    process start to window mapped: the shell (runtime answering at
#            once) vs a bare WebKitGTK window program; goal <= 1.1x
#   memory   PSS summed over the shell and WebKit's processes, 10 s after the
#            window shows (goal <= 200 MB); also the bare program, and the
#            shell with compositing on, for comparison
#   ipc      the two page-to-native channels, script message handler vs fetch
#            to a custom scheme, small / 1 MiB / 16 MiB replies
#   round    page round trip through `bridge` to the runtime's echo mode:
#            small call (goal <= 1 ms); 1 MiB and 16 MiB vs the same host's
#            native echo without the runtime (goal <= 1.3x)
#   stall    the main loop's longest stall while the runtime stops reading
#            under a burst of 64 KiB calls and then crashes (the reliability
#            suite's runtime-faults journey; goal <= 50 ms) vs the same
#            console left alone as long
#   large    the main loop's longest stall while the page sends 16 MiB
#            calls, vs. the console alone
# Usage: host_bench.sh SHELL_TEST RUNTIME BARE_WEBVIEW   (BRINDLE_BENCH_RUNS, default 5)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/window/lib.sh"
shell=$1 runtime=$2 bare=$3
runs=${BRINDLE_BENCH_RUNS:-5}

work=$(mktemp -d /tmp/brindle-bench.XXXXXX)
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  stop_display
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
ensure_display || exit 1
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache

make_resource_folder "$work/app" "$shell" "$runtime"
make_resource_folder "$work/echo" "$shell" "$runtime"
printf 'mode=echo\n' >"$work/echo/runtime/brindle-runtime.settings"
shell_name=$(basename "$shell")

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# map_time TITLE COMMAND...: ms from start to the window being mapped; the
# process is left running in $pid.
map_time() {
  local title=$1; shift
  local start=$(now_ms)
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 3000); do
    if xdotool search --all --pid "$pid" --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
      echo $(( $(now_ms) - start ))
      return 0
    fi
    sleep 0.01
  done
  echo 999999
}

stop_pid() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
  sleep 1  # WebKit's processes end shortly after
}

# pss_tree PID: PSS in kB summed over PID and its descendants, leaving out
# the runtime (not a part of the shell's footprint).
pss_tree() {
  local total=0 p
  for p in $(ps -eo pid=,ppid=,comm= | awk -v root="$1" '
      { parent[$1] = $2; name[$1] = $3 }
      END {
        for (p in parent) {
          q = p; keep = 0
          while (q != "" && q != 0 && q != 1) {
            if (name[q] == "brindle-runtime") break
            if (q == root) { keep = 1; break }
            q = parent[q]
          }
          if (keep) print p
        }
      }'); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$(( total + ${kb:-0} ))
  done
  echo "$total"
}

echo "== start: process start to window mapped (median of $runs, ms)"
map_time Bare "$bare" window >/dev/null; stop_pid
map_time Brindlecrew "$work/app/$shell_name" >/dev/null; stop_pid
: >"$work/bare.txt"; : >"$work/shell.txt"
for _ in $(seq "$runs"); do
  map_time Bare "$bare" window >>"$work/bare.txt"; stop_pid
  map_time Brindlecrew "$work/app/$shell_name" >>"$work/shell.txt"; stop_pid
done
bare_ms=$(median <"$work/bare.txt") shell_ms=$(median <"$work/shell.txt")
echo "bare webview   $bare_ms ms   ($(tr '\n' ' ' <"$work/bare.txt"))"
echo "shell          $shell_ms ms   ($(tr '\n' ' ' <"$work/shell.txt"))"
echo "start ratio    $(ratio "$shell_ms" "$bare_ms") (goal <= 1.10)"

echo "== memory: PSS 10 s after the window shows (MB)"
measure_memory() {  # TITLE COMMAND...
  local title=$1; shift
  map_time "$title" "$@" >/dev/null
  sleep 10
  awk -v kb="$(pss_tree "$pid")" 'BEGIN {printf "%.1f", kb / 1024}'
  stop_pid
}
shell_mb=$(measure_memory Brindlecrew "$work/app/$shell_name")
composited_mb=$(measure_memory Brindlecrew env BRINDLE_TEST_HARDWARE_ACCELERATION=1 "$work/app/$shell_name")
bare_mb=$(measure_memory Bare "$bare" window)
echo "shell                   $shell_mb MB (goal <= 200)"
echo "shell, compositing on   $composited_mb MB"
echo "bare webview            $bare_mb MB"
echo "memory ratio vs bare    $(ratio "$shell_mb" "$bare_mb")"

echo "== ipc: page to native channel, median ms (small: batch mean)"
ipc=$(timeout 600 "$bare" ipc)
echo "$ipc"
field() { sed -E "s/.*\"$2\":([0-9.e+-]+).*/\1/" <<<"$1"; }
for size in 16 1048576 16777216; do
  h=$(field "$ipc" "handler_$size") f=$(field "$ipc" "fetch_$size")
  echo "reply $size B: handler $(printf %.3f "$h") ms, fetch $(printf %.3f "$f") ms, fetch/handler $(ratio "$f" "$h")"
done

echo "== round trip through bridge to the runtime's echo mode"
report=$(BRINDLE_TEST_DRIVER=$here/drivers/roundtrip.js BRINDLE_TEST_BRIDGE_LIMIT_MS=120000 \
  timeout 900 "$work/echo/$shell_name" 2>/dev/null)
echo "$report"
small=$(field "$report" small_ms)
echo "small call     $(printf %.3f "$small") ms (goal <= 1)"
for size in 1048576 16777216; do
  b=$(field "$report" "bridge_${size}_ms") n=$(field "$report" "native_${size}_ms")
  echo "$size B: bridge $(printf %.1f "$b") ms, native echo $(printf %.1f "$n") ms, ratio $(ratio "$b" "$n") (goal <= 1.30)"
done
echo "== stall: the main loop's longest stall (ms, median of $runs)"
stall_of() {  # DRIVER: the driver's worstStallMs
  BRINDLE_TEST_DRIVER=$1 BRINDLE_TEST_BRIDGE_LIMIT_MS=2000 timeout 120 "$work/echo/$shell_name" 2>/dev/null |
    sed -nE 's/.*"worstStallMs":([0-9]+).*/\1/p'
}
: >"$work/idle.txt"; : >"$work/faults.txt"
for _ in $(seq "$runs"); do
  stall_of "$here/drivers/idle-stall.js" >>"$work/idle.txt"
  stall_of "$here/../../tests/reliability/drivers/runtime-faults.js" >>"$work/faults.txt"
done
idle_ms=$(median <"$work/idle.txt") faults_ms=$(median <"$work/faults.txt")
echo "console alone  $idle_ms ms   ($(tr '\n' ' ' <"$work/idle.txt"))"
echo "runtime faults $faults_ms ms   ($(tr '\n' ' ' <"$work/faults.txt")) (goal <= 50)"
echo "stall ratio    $(ratio "$faults_ms" "$idle_ms")"
echo "== large page messages: the main loop's longest stall over eight 16 MiB calls (ms, median of $runs)"
: >"$work/large.txt"
for _ in $(seq "$runs"); do
  BRINDLE_TEST_DRIVER=$here/drivers/large-messages.js BRINDLE_TEST_BRIDGE_LIMIT_MS=120000 \
    timeout 300 "$work/echo/$shell_name" 2>/dev/null | sed -nE 's/.*"worstStallMs":([0-9]+).*/\1/p' >>"$work/large.txt"
done
large_ms=$(median <"$work/large.txt")
echo "16 MiB messages $large_ms ms   ($(tr '\n' ' ' <"$work/large.txt")), console alone $idle_ms ms, ratio $(ratio "$large_ms" "$idle_ms")"
echo "load average during the run: $(cut -d' ' -f1-3 /proc/loadavg)"
