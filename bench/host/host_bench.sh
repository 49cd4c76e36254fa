#!/usr/bin/env bash
# Host benchmarks, each against a baseline measured in this same run:
#   start    process start to window mapped: the shell (runtime answering at
#            once) vs a bare WebKitGTK window program; goal <= 1.1x; and
#            process start to a ready console (the page's own mark
#            "console-ready": its start-up refresh has drawn every slot) vs
#            the bare program's load-finished of a static page as large as
#            the console's files, from memory; goal <= 1.2x
#   memory   PSS summed over the shell and WebKit's processes, 10 s and 60 s
#            after the window shows, the shell as shipped (the web process
#            in WebKit's sandbox, on a session bus of this run's own so that
#            xdg-dbus-proxy runs and counts, as on a desktop) vs the bare
#            program at default settings on the same bus (goal <= 0.70x
#            each), with the pages each process wrote alone (Private_Dirty,
#            which other programs' WebKit processes do not move) beside it; and
#            idle CPU from 10 s to 70 s on the status view, the time on a
#            processor of every thread of the program's processes (the
#            kernel's per-thread schedstat, in ns) with its split per process,
#            vs the bare program whose page posts the same three small
#            requests every 5 s to a handler that answers them (goal: no
#            higher; the stand-in's conductor reports the time of its last
#            change as lastUpdatedAt, so its unchanged replies redraw
#            nothing); also the shell without each memory saving and with
#            compositing on, for comparison (not with BRINDLE_BENCH_QUICK)
#   ipc      the two page-to-native channels, script message handler vs fetch
#            to a custom scheme, small / 1 MiB / 16 MiB replies
#   round    page round trip through `bridge` to the runtime's echo mode:
#            small call vs the same page's handler relaying the same request
#            to the same echo runtime from the main thread (a GLib watch on
#            the child's output), in blocks taken in turn (goal <= 1.2x), and
#            vs WebKit's own handler in the same page (the floor);
#            1 MiB and 16 MiB vs the same host's native echo without the
#            runtime (goal <= 1.3x); the page's speed with the JIT on, for
#            comparison
#   stall    the main loop's longest stall while the runtime stops reading
#            under a burst of 64 KiB calls and then crashes (the reliability
#            suite's runtime-faults journey; goal <= 50 ms) vs the same
#            console left alone as long
#   large    the main loop's longest stall while the page sends 16 MiB
#            calls, vs. the console alone
#   sandbox  what WebKit's sandbox for the web process costs: the shell as
#            shipped vs the same shell with the sandbox switched off
#            (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1), taken in turn, on
#            a session bus of its own as on a desktop (so xdg-dbus-proxy
#            runs): start to window mapped, and PSS 10 s after the window
#            shows with bubblewrap's and xdg-dbus-proxy's processes counted
# Usage: host_bench.sh SHELL_TEST RUNTIME BARE_WEBVIEW   (BRINDLE_BENCH_RUNS,
# default 5; BRINDLE_BENCH_SECTIONS, e.g. "ipc,round", default all;
# BRINDLE_BENCH_THREADS=1 adds each program's idle minute per thread)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/shell/lib.sh"
shell=$1 runtime=$2 bare=$3
runs=${BRINDLE_BENCH_RUNS:-5}

work=$(mktemp -d /tmp/brindle-bench.XXXXXX)
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  stop_display
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
ensure_display || exit 1
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
# The product's wait limit for a `bridge` call (the test shell's own default
# is shorter, for quick tests): the timer thread wakes at the limit of a call
# armed while it had nothing to wait for, so the limit moves the idle row.
# Sections that need another set theirs.
export BRINDLE_TEST_BRIDGE_LIMIT_MS=30000

make_resource_folder "$work/app" "$shell" "$runtime"
make_resource_folder "$work/echo" "$shell" "$runtime"
printf 'mode=echo\n' >"$work/echo/runtime/brindle-runtime.settings"
shell_name=$(basename "$shell")

# want SECTION: true when BRINDLE_BENCH_SECTIONS (a comma-separated list,
# default all) names it.
want() { [[ ",${BRINDLE_BENCH_SECTIONS:-start,memory,ipc,round,stall,large,sandbox}," == *",$1,"* ]]; }
field() { sed -E "s/.*\"$2\":([0-9.e+-]+).*/\1/" <<<"$1"; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
# met FIGURE GOAL: whether FIGURE is within GOAL (at most).
met() { awk -v r="$1" -v g="$2" 'BEGIN {print (r <= g ? "met" : "not met")}'; }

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

# tree_pids PID: PID and its descendants, leaving out the runtime (not a
# part of the shell's footprint).
tree_pids() {
  ps -eo pid=,ppid=,comm= | awk -v root="$1" '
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
      }'
}

# sum_tree PID FILE PROGRAM: the number awk's PROGRAM prints from each
# /proc/P/FILE, summed over tree_pids PID (a process gone meanwhile counts 0).
sum_tree() {
  local total=0 p n
  for p in $(tree_pids "$1"); do
    n=$(awk "$3" "/proc/$p/$2" 2>/dev/null)
    total=$(( total + ${n:-0} ))
  done
  echo "$total"
}
# pss_tree PID: PSS in kB summed over tree_pids.
pss_tree() { sum_tree "$1" smaps_rollup '/^Pss:/ {print $2}'; }

# foreign_webkit PID: how many WebKit processes run outside PID's tree (some
# other program's, a test's). PSS divides each shared page between every
# process that maps it, so theirs take a share of the libraries off ours.
foreign_webkit() {
  local ours=" $(tree_pids "$1" | tr '\n' ' ') " count=0 p
  for p in $(pgrep -f '/WebKit(Web|Network)Process'); do
    [[ $ours == *" $p "* ]] || count=$((count + 1))
  done
  echo "$count"
}

if want start; then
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
r=$(ratio "$shell_ms" "$bare_ms")
echo "start ratio    $r (goal <= 1.10: $(met "$r" 1.10); baseline: the bare program's window mapped, this run)"
echo "== start to a ready console: process start to the page's own mark that the start-up refresh has drawn every slot (median of $runs, ms)"
# The bare program's page: static, as many bytes as the console's page,
# style sheet and script together, loaded from memory; its time is WebKit's
# load-finished. The page as built: the build's surface/ beside its bin/.
page=$(dirname "$shell")/../surface
page_bytes=$(cat "$page/index.html" "$page/app.css" "$page/app.js" | wc -c)
# ready_time: ms from start to the time that the started program prints
# (ms since the epoch), 999999 when it prints none.
ready_time() {
  local start=$(now_ms) at
  at=$("$@" 2>/dev/null | sed -nE 's/^\{"readyEpochMs":([0-9]+).*/\1/p; s/^([0-9]+)$/\1/p' | head -1)
  [ -n "$at" ] && echo $(( at - start )) || echo 999999
}
: >"$work/bare-ready.txt"; : >"$work/shell-ready.txt"
for _ in $(seq "$runs"); do
  ready_time timeout 60 "$bare" ready "$page_bytes" >>"$work/bare-ready.txt"
  ready_time env BRINDLE_TEST_DRIVER="$here/drivers/ready.js" timeout 60 "$work/app/$shell_name" >>"$work/shell-ready.txt"
  sleep 1  # WebKit's processes end shortly after
done
bare_ms=$(median <"$work/bare-ready.txt") shell_ms=$(median <"$work/shell-ready.txt")
echo "bare webview, load-finished of a static $page_bytes B page  $bare_ms ms   ($(tr '\n' ' ' <"$work/bare-ready.txt"))"
echo "shell, console ready                                   $shell_ms ms   ($(tr '\n' ' ' <"$work/shell-ready.txt"))"
r=$(ratio "$shell_ms" "$bare_ms")
echo "ready ratio    $r (goal <= 1.20: $(met "$r" 1.20); baseline: the bare program's load-finished, this run)"
fi
# start_bus: a session bus of this run's own, its sockets in a runtime
# folder of its own, as a desktop session has: with one WebKit puts D-Bus
# for the sandboxed web process through xdg-dbus-proxy.
start_bus() {
  [ -n "${bus_pid:-}" ] && return 0
  export XDG_RUNTIME_DIR=$work/run
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  bus_pid=$(sed -n 2p <<<"$bus")
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
}
stop_bus() {
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  bus_pid=
  unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
}
if want memory; then
echo "== memory: PSS at 10 s and 60 s after the window shows (MB), idle CPU from 10 s to 70 s on the status view; the sandbox on, on a session bus"
# What the idle minute's polls bring back decides what the page redraws.
echo "   (the stand-in runtime's conductor gives lastUpdatedAt as the time of its last change, as a conductor does, not"
echo "   the time of each poll: a poll that finds nothing new changes no text in the view)"
start_bus
# cpu_threads PID: one line "TID PROCESS THREAD NS RUNS" for each thread of
# PID and its descendants (leaving out the runtime, like pss_tree): NS is the
# thread's time on a processor so far in nanoseconds and RUNS the times it
# was put on one (the first and third fields of its schedstat); PROCESS and
# THREAD are the names of its process and its own.
cpu_threads() {
  local p t name thread ns runs
  for p in $(tree_pids "$1"); do
    name=$(cat "/proc/$p/comm" 2>/dev/null) || continue
    for t in /proc/"$p"/task/*; do
      read -r thread <"$t/comm" 2>/dev/null || continue
      read -r ns _ runs <"$t/schedstat" 2>/dev/null && echo "${t##*/} ${name// /_} ${thread// /_} $ns $runs"
    done
  done
}
# cpu_between READINGS: from cpu_threads readings made one after another into
# one file, each ended by a line "-", the processor time from the first
# reading to the last in ms: "TOTAL SPLIT ENDED", SPLIT the time per process
# name ("name=ms,..."), ENDED the threads of the first reading missing from
# the last. A thread counts up to its last reading (a thread that ends loses
# at most the time since the reading before); one that started after the
# first reading counts whole.
cpu_between() {
  awk '$1 == "-" {
         readings++; if (readings == 1) for (t in last) first[t] = last[t]
         delete alive; for (t in now) alive[t] = 1; delete now; next
       }
       { last[$1] = $4; name[$1] = $2; now[$1] = 1 }
       END {
         for (t in last) { ms = (last[t] - (t in first ? first[t] : 0)) / 1e6; total += ms; split_[name[t]] += ms }
         for (t in first) if (!(t in alive)) ended++
         for (n in split_) list = list (list == "" ? "" : ",") n "=" sprintf("%.1f", split_[n])
         printf "%.1f %s %d", total, list, ended
       }' "$1"
}
# cpu_thread_table READINGS: per thread, as cpu_between counts it, the ms
# and the times it was put on a processor, busiest first.
cpu_thread_table() {
  awk '$1 == "-" { readings++; if (readings == 1) for (t in ns) { ns0[t] = ns[t]; runs0[t] = runs[t] }; next }
       { ns[$1] = $4; runs[$1] = $5; label[$1] = $2 "/" $3 }
       END {
         for (t in ns) {
           ms = (ns[t] - (t in ns0 ? ns0[t] : 0)) / 1e6
           if (ms > 0) printf "    %8.2f ms %5d runs  %s (%s)\n", ms, runs[t] - (t in runs0 ? runs0[t] : 0), label[t], t
         }
       }' "$1" | sort -rn
}
# private_tree PID: Private_Dirty in kB summed over tree_pids: the pages
# each process wrote and no other maps (its heaps, its copy of a library's
# relocated data), which other programs cannot move. Private_Clean can:
# a library's pages are private while no other program maps them and
# shared once one does.
private_tree() { sum_tree "$1" smaps_rollup '/^Private_Dirty:/ {n += $2} END {print n + 0}'; }
# runtime_ns PID: the time on a processor so far, in ns, of the runtime
# that PID started (every thread), 0 when it has none.
runtime_ns() {
  local r t ns total=0
  for r in $(pgrep -P "$1" -x brindle-runtime); do
    for t in /proc/"$r"/task/*; do
      read -r ns _ <"$t/schedstat" 2>/dev/null && total=$(( total + ns ))
    done
  done
  echo "$total"
}
# measure_memory TITLE COMMAND...: "PSS@10 PSS@60 CPU% OTHERS CPU_MS SPLIT
# ENDED PRIVATE@10 PRIVATE@60" for one program; OTHERS: the most WebKit
# processes of others seen at a reading; CPU_MS, SPLIT and ENDED as
# cpu_between gives them for the minute from 10 s to 70 s, CPU% that time
# over the minute as measured; PRIVATE as private_tree, in MB. The runtime's
# own time in that minute, outside the total (the shell's footprint, as
# for PSS), joins SPLIT when there is a runtime.
measure_memory() {
  local title=$1; shift
  map_time "$title" "$@" >/dev/null
  sleep 10
  local at10 at60 others10 others60 cpu start second private10 private60 total split ended
  at10=$(pss_tree "$pid"); others10=$(foreign_webkit "$pid"); private10=$(private_tree "$pid")
  [ "$title" = Brindlecrew ] && [ -z "${breakdown_done:-}" ] && pss_breakdown "$pid" >"$work/breakdown.txt"
  start=$(now_ms)
  local runtime_before runtime_after
  runtime_before=$(runtime_ns "$pid")
  { cpu_threads "$pid"; echo -; } >"$work/cpu"
  # A reading each second, so that a thread that ends is missed by at most
  # its last second.
  for second in $(seq 60); do
    sleep "$(awk -v t=$(( start + second * 1000 - $(now_ms) )) 'BEGIN {print (t > 0 ? t / 1000 : 0)}')"
    { cpu_threads "$pid"; echo -; } >>"$work/cpu"
    if [ "$second" -eq 50 ]; then
      at60=$(pss_tree "$pid"); others60=$(foreign_webkit "$pid"); private60=$(private_tree "$pid")
    fi
  done
  cpu=$(cpu_between "$work/cpu")
  runtime_after=$(runtime_ns "$pid")
  if [ "$runtime_after" -gt 0 ]; then
    read -r total split ended <<<"$cpu"
    cpu="$total $split,brindle-runtime(outside_the_total)=$(awk -v n=$(( runtime_after - runtime_before )) 'BEGIN {printf "%.1f", n / 1e6}') $ended"
  fi
  [ -n "${BRINDLE_BENCH_THREADS:-}" ] && { echo "$title, per thread:"; cpu_thread_table "$work/cpu"; } >&2
  awk -v a="$at10" -v b="$at60" -v c="${cpu%% *}" -v o=$(( others10 > others60 ? others10 : others60 )) \
    -v ms=$(( $(now_ms) - start )) 'BEGIN {printf "%.1f %.1f %.3f %d", a / 1024, b / 1024, 100 * c / ms, o}'
  echo " $cpu $(awk -v a="$private10" -v b="$private60" 'BEGIN {printf "%.1f %.1f", a / 1024, b / 1024}')"
  stop_pid
}
memory_row() {  # LABEL "PSS@10 PSS@60 CPU% OTHERS CPU_MS SPLIT ENDED PRIVATE@10 PRIVATE@60" BARE_FIGURES [GOALS]
  local label=$1 goals=${4:-}
  set -- $2 $3
  local verdict="" shared=""
  if [ -n "$goals" ]; then
    verdict=$(awk -v a="$1" -v b="$2" -v c="$5" -v ba="${10}" -v bb="${11}" -v bc="${14}" 'BEGIN {
      ok10 = a / ba <= 0.70; ok60 = b / bb <= 0.70; okc = c <= bc
      printf "   goal <= 0.70x at 10 s: %s, at 60 s: %s; CPU no higher than bare: %s",
        ok10 ? "met" : "not met", ok60 ? "met" : "not met", okc ? "met" : "not met" }')
  fi
  if [ "$4" -gt 0 ] || [ "${13}" -gt 0 ]; then
    shared="   NOT VALID: other WebKit processes ran during a reading (here $4, for the bare program ${13})"
  fi
  printf '%-34s %7.1f MB (%sx)  %7.1f MB (%sx)  CPU %6.3f %% = %6.1f ms (%sx)%s%s\n' "$label" "$1" "$(ratio "$1" "${10}")" \
    "$2" "$(ratio "$2" "${11}")" "$3" "$5" "$(ratio "$5" "${14}")" "$verdict" "$shared"
  printf '%-34s private dirty %7.1f MB (%sx)  %7.1f MB (%sx)   (pages written by one process alone)\n' "" "$8" "$(ratio "$8" "${17}")" \
    "$9" "$(ratio "$9" "${18}")"
  printf '%-34s ms per process: %s%s\n' "" "${6//,/, }" "$([ "$7" -gt 0 ] && echo "; threads that ended within the minute (each missing at most its last second): $7")"
}
# pss_breakdown PID: where the PSS of tree_pids PID goes, in MB: per process
# name, and per kind of mapping summed over the processes (WebKit's and
# JavaScriptCore's libraries, the GL driver, fonts, heap and anonymous
# memory, shared memory, other libraries, the rest), each with the part of
# it that is Private_Dirty (written by that process alone: a library's
# relocated data, heaps), which other programs' processes do not move; the
# rest of a library's or a font's PSS is its pages read, shared out.
pss_breakdown() {
  local p
  for p in $(tree_pids "$1"); do
    awk -v proc="$(cat "/proc/$p/comm" 2>/dev/null)" '
      /^[0-9a-f]+-[0-9a-f]+ / {
        file = $6
        kind = "rest"
        if (file ~ /libwebkit2gtk|libjavascriptcoregtk/) kind = "WebKit and JavaScriptCore libraries"
        else if (file ~ /libLLVM|_dri\.so|libgallium|libGL|libEGL|libgbm|libglapi|libdrm|libvulkan/) kind = "GL driver (Mesa, LLVM)"
        else if (file ~ /\/fonts\//) kind = "fonts"
        else if (file == "" || file ~ /^\[(heap|anon)/) kind = "heap and anonymous"
        else if (file ~ /^\/SYSV|^\/memfd:|^\/dev\/shm/) kind = "shared memory (window surfaces, buffers)"
        else if (file ~ /\.so/) kind = "other libraries"
      }
      /^Pss:/ { print "pss process " proc, $2; print "pss mapping " kind, $2 }
      /^Private_Dirty:/ { print "dirty process " proc, $2; print "dirty mapping " kind, $2 }' "/proc/$p/smaps" 2>/dev/null
  done | awk '{ n = $NF; what = $1; $1 = ""; $NF = ""; sub(/^ /, ""); sum[what, $0] += n; keys[$0] = 1 }
    END { for (k in keys) printf "%8.1f MB  (private dirty %5.1f MB)  %s\n", sum["pss", k] / 1024, sum["dirty", k] / 1024, k }' |
    sort -k7,7 -k1,1rn
}
# The shell idles on the status view: a driver that only sets the fragment.
status_view=$here/drivers/status-view.js
bare_mem=$(measure_memory Bare "$bare" window)
shell_mem=$(measure_memory Brindlecrew env BRINDLE_TEST_DRIVER="$status_view" "$work/app/$shell_name")
memory_row "bare webview" "$bare_mem" "$bare_mem"
memory_row "shell" "$shell_mem" "$bare_mem" goals
awk -v s="${shell_mem%% *}" -v b="${bare_mem%% *}" 'BEGIN {
  printf "goal at 10 s: 0.70 x %.1f MB = %.1f MB; the shell %s by %.1f MB\n", b, 0.7 * b, (s <= 0.7 * b ? "is under it" : "is over it"), (s > 0.7 * b ? s - 0.7 * b : 0.7 * b - s) }'
echo "where the shell's PSS at 10 s goes (read just after the row's reading at 10 s):"
sed 's/^/    /' "$work/breakdown.txt"
breakdown_done=1
if [ -z "${BRINDLE_BENCH_QUICK:-}" ]; then
  for saving in dmabuf jit media monitor dmabuf,jit,media,monitor; do
    figures=$(measure_memory Brindlecrew env BRINDLE_TEST_DRIVER="$status_view" BRINDLE_TEST_MEMORY_SAVINGS_OFF=$saving \
      "$work/app/$shell_name")
    memory_row "shell without $saving" "$figures" "$bare_mem"
  done
  memory_row "shell, compositing on" \
    "$(measure_memory Brindlecrew env BRINDLE_TEST_DRIVER="$status_view" BRINDLE_TEST_HARDWARE_ACCELERATION=1 \
      "$work/app/$shell_name")" "$bare_mem"
fi
stop_bus
fi
if want ipc; then
echo "== ipc: page to native channel, median ms (small: batch mean)"
ipc=$(timeout 600 "$bare" ipc)
echo "$ipc"
for size in 16 1048576 16777216; do
  h=$(field "$ipc" "handler_$size") f=$(field "$ipc" "fetch_$size")
  echo "reply $size B: handler $(printf %.3f "$h") ms, fetch $(printf %.3f "$f") ms, fetch/handler $(ratio "$f" "$h")"
done
fi
if want round; then
echo "== round trip through bridge to the runtime's echo mode"
round_trips() {  # extra environment for the shell: one JSON line of figures
  env "$@" BRINDLE_TEST_DRIVER=$here/drivers/roundtrip.js BRINDLE_TEST_BRIDGE_LIMIT_MS=120000 \
    BRINDLE_TEST_RELAY_CHILD="$work/echo/runtime/brindle-runtime" \
    timeout 900 "$work/echo/$shell_name" 2>/dev/null
}
report=$(round_trips)
echo "$report"
small=$(field "$report" small_ms)
r=$(printf %.2f "$(field "$report" small_ratio)")
echo "small call     $(printf %.3f "$small") ms, the same page's handler relaying to the same echo runtime from the main thread $(printf %.3f "$(field "$report" relay_small_ms)") ms, ratio $r (goal <= 1.20: $(met "$r" 1.20))"
echo "               WebKit's own handler in the same page (no process crossed) $(printf %.3f "$(field "$report" handler_small_ms)") ms, ratio $(printf %.2f "$(field "$report" handler_small_ratio)")"
echo "               of which the host's own path (\`test.echo\`: a worker, no runtime) $(printf %.3f "$(field "$report" host_small_ms)") ms"
if [ -n "${ipc:-}" ]; then
  echo "               (the bare program's handler, JIT on, no page, calls taken in turn with fetches: $(printf %.3f "$(field "$ipc" handler_16)") ms)"
fi
for size in 1048576 16777216; do
  b=$(field "$report" "bridge_${size}_ms") n=$(field "$report" "native_${size}_ms") r=$(ratio "$b" "$n")
  echo "$size B: bridge $(printf %.1f "$b") ms, native echo $(printf %.1f "$n") ms, ratio $r (goal <= 1.30: $(met "$r" 1.30))"
done
# The page's own speed without the JavaScript JIT (the product) against
# with it.
jit=$(round_trips BRINDLE_TEST_MEMORY_SAVINGS_OFF=jit)
echo "with the JIT: $jit"
echo "small call without / with the JIT $(ratio "$small" "$(field "$jit" small_ms)"), 16 MiB bridge $(ratio "$(field "$report" bridge_16777216_ms)" "$(field "$jit" bridge_16777216_ms)")"
fi
if want stall; then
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
echo "runtime faults $faults_ms ms   ($(tr '\n' ' ' <"$work/faults.txt")) (goal <= 50: $(met "$faults_ms" 50))"
echo "stall ratio    $(ratio "$faults_ms" "$idle_ms")"
fi
if want large; then
echo "== large page messages: the main loop's longest stall over eight 16 MiB calls (ms, median of $runs)"
: >"$work/large.txt"
for _ in $(seq "$runs"); do
  BRINDLE_TEST_DRIVER=$here/drivers/large-messages.js BRINDLE_TEST_BRIDGE_LIMIT_MS=120000 \
    timeout 300 "$work/echo/$shell_name" 2>/dev/null | sed -nE 's/.*"worstStallMs":([0-9]+).*/\1/p' >>"$work/large.txt"
done
large_ms=$(median <"$work/large.txt")
echo "16 MiB messages $large_ms ms   ($(tr '\n' ' ' <"$work/large.txt")), console alone $idle_ms ms, ratio $(ratio "$large_ms" "$idle_ms")"
fi
if want sandbox; then
echo "== sandbox: the web process in WebKit's sandbox vs out of it (the shell, median of $runs, taken in turn)"
# pss_named PID NAME...: PSS in kB summed over the processes of tree_pids PID
# whose name is one of NAME.
pss_named() {
  local root=$1 total=0 p n; shift
  for p in $(tree_pids "$root"); do
    [[ " $* " == *" $(cat "/proc/$p/comm" 2>/dev/null) "* ]] || continue
    n=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
    total=$(( total + ${n:-0} ))
  done
  echo "$total"
}
start_bus
for mode in on off; do
  : >"$work/start-$mode.txt"; : >"$work/pss-$mode.txt"; : >"$work/helpers-$mode.txt"; : >"$work/private-$mode.txt"
done
others=0
for _ in $(seq "$runs"); do
  for mode in on off; do
    switch=()
    [ "$mode" = off ] && switch=(WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    map_time Brindlecrew env "${switch[@]}" "$work/app/$shell_name" >>"$work/start-$mode.txt"
    sleep 10
    pss_tree "$pid" >>"$work/pss-$mode.txt"
    sum_tree "$pid" smaps_rollup '/^Private_(Clean|Dirty):/ {n += $2} END {print n}' >>"$work/private-$mode.txt"
    pss_named "$pid" bwrap xdg-dbus-proxy >>"$work/helpers-$mode.txt"
    seen=$(foreign_webkit "$pid")
    [ "$seen" -gt "$others" ] && others=$seen
    stop_pid
  done
done
stop_bus
mb() { median <"$1" | awk '{printf "%.1f", $1 / 1024}'; }
on_ms=$(median <"$work/start-on.txt") off_ms=$(median <"$work/start-off.txt")
echo "start, sandbox on   $on_ms ms   ($(tr '\n' ' ' <"$work/start-on.txt"))"
echo "start, sandbox off  $off_ms ms   ($(tr '\n' ' ' <"$work/start-off.txt"))"
echo "start ratio on/off  $(ratio "$on_ms" "$off_ms")"
on_mb=$(mb "$work/pss-on.txt") off_mb=$(mb "$work/pss-off.txt")
echo "PSS at 10 s, sandbox on   $on_mb MB, of which bwrap and xdg-dbus-proxy $(mb "$work/helpers-on.txt") MB"
echo "PSS at 10 s, sandbox off  $off_mb MB"
echo "memory ratio on/off       $(ratio "$on_mb" "$off_mb")$([ "$others" -gt 0 ] && echo "   NOT VALID: other WebKit processes ran during a reading (up to $others)")"
# Pages no other process maps: a figure that other programs' WebKit
# processes do not move.
on_mb=$(mb "$work/private-on.txt") off_mb=$(mb "$work/private-off.txt")
echo "private memory at 10 s, sandbox on $on_mb MB, off $off_mb MB, ratio $(ratio "$on_mb" "$off_mb")"
fi
echo "load average during the run: $(cut -d' ' -f1-3 /proc/loadavg)"
