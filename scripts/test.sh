#!/usr/bin/env bash
# Installs what is missing, builds every variant and runs every test:
#   the product build (unit, bridge, window, page and package tests),
#   the sanitizer builds of the core (ASan+UBSan, TSan), short fuzzing runs,
#   and the Windows side cross-built and run under Wine.
# Prints each step's wall time as it ends and a table of them at the end;
# exits non-zero when any suite fails; the last line sums them up.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

# Wall time of each step (installs, each build, each test run), printed as
# the step ends and again in the closing table with the total after installs.
times=()
step_start=0 step_idle=0 step_all=0
# cpu_ticks: "IDLE ALL", the machine's idle (with waiting on disks) and
# total processor ticks so far, from /proc/stat.
cpu_ticks() {
  local _cpu user nice system idle iowait rest
  read -r _cpu user nice system idle iowait rest </proc/stat
  local all=$((user + nice + system + idle + iowait)) r
  for r in $rest; do all=$((all + r)); done
  echo "$((idle + iowait)) $all"
}
start_step() {
  step_start=$SECONDS
  read -r step_idle step_all < <(cpu_ticks)
}
# end_step NAME: records and prints the time since start_step, and how much
# of the processors' time went unused meanwhile (room to run more beside).
end_step() {
  local took=$((SECONDS - step_start)) idle all unused=0
  read -r idle all < <(cpu_ticks)
  [ "$all" -gt "$step_all" ] && unused=$((100 * (idle - step_idle) / (all - step_all)))
  times+=("$(printf '%-16s %4d:%02d  idle %3d %%' "$1" $((took / 60)) $((took % 60)) "$unused")")
  echo "   $1 took $((took / 60))m $((took % 60))s (processors idle $unused %)"
}

start_step
bash scripts/install-deps.sh test || exit 1
end_step install
after_installs=$SECONDS

# One virtual display for every windowed test, unless there is a display:
# the window tests' own helper, without a window manager as before.
. tests/shell/lib.sh
if [ -z "${DISPLAY:-}" ]; then
  BRINDLE_NO_WM=1 ensure_display || exit 1
  trap stop_display EXIT
fi

passed=0 failed=0 skipped=0 broken=()
# add_junit NAME REPORT: adds the tests of ctest's JUnit report: passed,
# failed, and skipped (neither). A missing report, or one without a test,
# means the suite did not run: one failure.
add_junit() {
  local name=$1 counts p f s
  if ! counts=$(python3 - "$2" 2>/dev/null <<'PY'
import sys
import xml.etree.ElementTree as tree
statuses = [case.get("status") for case in tree.parse(sys.argv[1]).getroot().iter("testcase")]
if not statuses:
    sys.exit(1)
print(statuses.count("run"), statuses.count("fail"), len(statuses) - statuses.count("run") - statuses.count("fail"))
PY
  ); then
    echo "   no test report from $name"
    broken+=("$name"); failed=$((failed + 1)); return
  fi
  read -r p f s <<<"$counts"
  echo "   $name: $p passed, $f failed, $s skipped"
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
  [ "$f" -eq 0 ] || broken+=("$name")
}
# ctest_into NAME BUILD_DIR [ctest args...]: runs ctest, its output in
# BUILD_DIR/ctest-NAME.log and its JUnit report beside it; prints the lines
# that say how each test went.
ctest_into() {
  local name=$1 dir=$2; shift 2
  # ctest reads a relative report path from the build folder: give it a whole one.
  local report
  report=$(cd "$dir" && pwd)/ctest-$name.xml
  rm -f "$report"
  ctest --test-dir "$dir" --output-on-failure --output-junit "$report" -j "${ctest_jobs:-$jobs}" "$@" 2>&1 \
    | tee "$dir/ctest-$name.log" | grep -E '^\s*[0-9]+/[0-9]+ Test|tests passed|tests failed|\*\*\*' || true
}
# ctest_counts NAME BUILD_DIR: after ctest_into, adds its counts and prints
# what failing tests printed.
ctest_counts() {
  local name=$1 dir=$2
  local log="$dir/ctest-$name.log"
  # ctest's own sums of test time per label (tests run side by side count
  # in full), which show what the wall time went on.
  sed -n '/^Label Time Summary:/,/^$/p' "$log" | sed '/^$/d; s/^/   /'
  local before=${#broken[@]}
  add_junit "$name" "$(cd "$dir" && pwd)/ctest-$name.xml"
  if [ ${#broken[@]} -ne "$before" ]; then
    # What the failing tests printed (ctest --output-on-failure), for the record.
    echo "-- output of the failing tests in $name:"
    grep -vE '^\s*[0-9]+/[0-9]+ Test .*Passed' "$log" | grep -vE '^(Test project|\s*Start )' | tail -n 200
  fi
}
# run_ctest NAME BUILD_DIR [ctest args...]: runs ctest as a step, adds its counts.
run_ctest() {
  echo "== $1"
  start_step
  ctest_into "$@"
  end_step "$1"
  ctest_counts "$1" "$2"
}
# compile DIR [cmake args...]: configures and builds one variant into DIR
# (its configure.log and build.log); status 0 when built. Every variant is a
# unity build: each target's sources compile as a few bigger files, which
# parses the shared headers (the JSON library, GoogleTest) once per target
# rather than once per file: about a third less compiling.
compile() {
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DBRINDLE_WERROR=ON -DCMAKE_UNITY_BUILD=ON "$@" >"$dir/configure.log" 2>&1 \
    && cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1
}
# build NAME DIR [cmake args...]: compiles one variant now.
build() {
  local name=$1 dir=$2; shift 2
  echo "== build $name"
  start_step
  if ! compile "$dir" "$@"; then
    end_step "build $name"
    tail -40 "$dir/configure.log" "$dir/build.log" 2>/dev/null
    broken+=("build $name"); failed=$((failed + 1)); return 1
  fi
  end_step "build $name"
}
# compile_later NAME DIR [cmake args...]: compiles one variant in the
# background chain (see below), leaving "STATUS SECONDS" in DIR/compiled.
compile_later() {
  local name=$1 dir=$2 started=$SECONDS status; shift 2
  mkdir -p "$dir"
  rm -f "$dir/compiled"
  compile "$dir" "$@"; status=$?
  echo "$status $((SECONDS - started))" >"$dir/compiled"
}
# built NAME DIR: after the background chain, reports how compiling the
# variant went, as build does; status 0 when built.
built() {
  local name=$1 dir=$2 status=1 took=0
  echo "== build $name${beside:+ (compiled beside the product tests)}"
  [ -f "$dir/compiled" ] && read -r status took <"$dir/compiled"
  times+=("$(printf '%-16s %4d:%02d%s' "build $name" $((took / 60)) $((took % 60)) "$beside")")
  echo "   build $name took $((took / 60))m $((took % 60))s"
  if [ "$status" -ne 0 ]; then
    tail -40 "$dir/configure.log" "$dir/build.log" 2>/dev/null
    broken+=("build $name"); failed=$((failed + 1)); return 1
  fi
}

export BRINDLE_ARTIFACTS=$root/build/artifacts
mkdir -p build
# The core's sanitizer builds and the Windows cross build compile at the
# lowest priority while the product's tests run, in one chain so that at
# most one of them holds memory at a time. The product's tests keep the
# processor whenever they want it; the compiles take the time those tests
# spend waiting on windows, pages and children. The fuzz targets build in
# the ASan build, whose instrumentation they share (a build of their own
# compiled the whole core once more for three small programs).
asan_args=(-DBRINDLE_CORE_ONLY=ON -DBRINDLE_BENCH=OFF '-DBRINDLE_SANITIZE=address;undefined' -DBRINDLE_FUZZ=ON
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
tsan_args=(-DBRINDLE_CORE_ONLY=ON -DBRINDLE_BENCH=OFF -DBRINDLE_SANITIZE=thread
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
rm -f build-win/compiled
beside=
# The product's tests need no debug information (the package strips it, and
# GCC's code is the same with or without it): a quarter less compiling.
if build product build -DBRINDLE_TESTS=ON -DBRINDLE_BENCH=ON \
    '-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG' '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG'; then
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    compile_later asan build-asan "${asan_args[@]}"
    compile_later tsan build-tsan "${tsan_args[@]}"
    # The Windows suite's own script, which stops after its build here.
    started=$SECONDS
    mkdir -p build-win
    BRINDLE_WINDOWS_BUILD_ONLY=1 BRINDLE_UNITY_BUILD=ON bash scripts/test-windows.sh >build/windows-build.log 2>&1
    echo "$? $((SECONDS - started))" >build-win/compiled
  ) &
  chain=$!
  beside="  (beside the product tests)"
  run_ctest product build -E '^fuzz' --timeout 600
  # What is left of the compiles once the product's tests are over.
  start_step
  wait "$chain"
  end_step "builds after"
else
  compile_later asan build-asan "${asan_args[@]}"
  compile_later tsan build-tsan "${tsan_args[@]}"
fi

fuzzing=
if built asan build-asan; then
  run_ctest asan build-asan -L 'unit|bridge'
  # The fuzz targets side by side, each for its set time whatever else runs,
  # at the lowest priority beside the TSan and Windows suites: Wine's tests
  # leave more than half of the processors' time unused, which the fuzzers
  # take, so their run is no step of its own. The Windows tests keep the
  # processors whenever they want them.
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    fuzz_started=$SECONDS
    ctest_jobs=3 ctest_into fuzz build-asan -L fuzz >build-asan/fuzz-lines.log
    echo $((SECONDS - fuzz_started)) >build-asan/fuzz-took
  ) &
  fuzzing=$!
fi
if built tsan build-tsan; then
  TSAN_OPTIONS=halt_on_error=1 run_ctest tsan build-tsan -L 'unit|bridge'
fi
# The Windows suite's script runs ctest itself and leaves its JUnit report
# where BRINDLE_JUNIT says; a build or set-up failure leaves none.
if [ -f build-win/compiled ]; then
  read -r _ took <build-win/compiled
  times+=("$(printf '%-16s %4d:%02d%s' "build windows" $((took / 60)) $((took % 60)) "$beside")")
fi
echo "== windows"
start_step
windows_report=$root/build/ctest-windows.xml
rm -f "$windows_report"
BRINDLE_JUNIT=$windows_report BRINDLE_UNITY_BUILD=ON bash scripts/test-windows.sh >build/windows.log 2>&1 && w_ok=1 || w_ok=0
end_step "windows"
grep -h 'Total Test time' build/windows.log | sed 's/^/   windows tests: /'
before=${#broken[@]}
add_junit windows "$windows_report"
if [ "$w_ok" -eq 0 ]; then
  tail -40 build/windows.log
  # Failed without a failing test (a build or set-up step): one failure.
  if [ ${#broken[@]} -eq "$before" ]; then broken+=(windows); failed=$((failed + 1)); fi
fi

if [ -n "$fuzzing" ]; then
  echo "== fuzz (beside the TSan and Windows suites)"
  wait "$fuzzing"
  cat build-asan/fuzz-lines.log
  took=$(cat build-asan/fuzz-took 2>/dev/null || echo 0)
  times+=("$(printf '%-16s %4d:%02d  (beside the TSan and Windows suites)' fuzz $((took / 60)) $((took % 60)))")
  echo "   fuzz took $((took / 60))m $((took % 60))s"
  ctest_counts fuzz build-asan
fi

echo "== times (wall)"
printf '   %s\n' "${times[@]}"
total=$((SECONDS - after_installs))
echo "   total after installs: $((total / 60))m $((total % 60))s"
[ ${#broken[@]} -eq 0 ] || echo "failed suites: ${broken[*]}"
[ "$skipped" -eq 0 ] || echo "$skipped skipped (counted neither way)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
