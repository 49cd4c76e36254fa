#!/usr/bin/env bash
# Installs what is missing, builds every variant and runs every test:
#   the product build (unit, bridge, window, page and package tests),
#   the sanitizer builds of the core (ASan+UBSan, TSan), short fuzzing runs,
#   and the Windows side cross-built and run under Wine.
# Exits non-zero when any suite fails; the last line sums them up.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh test || exit 1

# One virtual display for every windowed test, unless there is a display:
# the window tests' own helper, without a window manager as before.
. tests/window/lib.sh
if [ -z "${DISPLAY:-}" ]; then
  BRINDLE_NO_WM=1 ensure_display || exit 1
  trap stop_display EXIT
fi

passed=0 failed=0 broken=()
# add_counts LINE: adds the counts of ctest's "N% tests passed, F tests failed
# out of T" line; sets $fails.
add_counts() {
  local total
  fails=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$1")
  total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$1")
  passed=$((passed + total - fails)); failed=$((failed + fails))
}
# run_ctest NAME BUILD_DIR [ctest args...]: runs ctest, adds its counts.
run_ctest() {
  local name=$1 dir=$2; shift 2
  local log="$dir/ctest-$name.log"
  echo "== $name"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" | grep -E '^\s*[0-9]+/[0-9]+ Test|tests passed|tests failed|\*\*\*' || true
  local line fails
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$log"; then echo "   (no tests in $name)"; return; fi
    broken+=("$name"); failed=$((failed + 1)); return
  fi
  add_counts "$line"
  if [ "$fails" -ne 0 ]; then
    broken+=("$name")
    # What the failing tests printed (ctest --output-on-failure), for the record.
    echo "-- output of the failing tests in $name:"
    grep -vE '^\s*[0-9]+/[0-9]+ Test .*Passed' "$log" | grep -vE '^(Test project|\s*Start )' | tail -n 200
  fi
}
# build NAME DIR [cmake args...]: configures and builds one variant.
build() {
  local name=$1 dir=$2; shift 2
  echo "== build $name"
  mkdir -p "$dir"
  if ! { cmake -S "$root" -B "$dir" -G Ninja -DBRINDLE_WERROR=ON "$@" >"$dir/configure.log" 2>&1 \
         && cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; }; then
    tail -40 "$dir/configure.log" "$dir/build.log" 2>/dev/null
    broken+=("build $name"); failed=$((failed + 1)); return 1
  fi
}

export BRINDLE_ARTIFACTS=$root/build/artifacts
mkdir -p build
if build product build -DBRINDLE_TESTS=ON -DBRINDLE_BENCH=ON; then
  run_ctest product build -E '^fuzz' --timeout 600
fi

if build asan build-asan -DBRINDLE_CORE_ONLY=ON -DBRINDLE_BENCH=OFF '-DBRINDLE_SANITIZE=address;undefined' \
     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; then
  run_ctest asan build-asan -L 'unit|bridge'
fi
if build tsan build-tsan -DBRINDLE_CORE_ONLY=ON -DBRINDLE_BENCH=OFF -DBRINDLE_SANITIZE=thread \
     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; then
  TSAN_OPTIONS=halt_on_error=1 run_ctest tsan build-tsan -L 'unit|bridge'
fi
if [ -f tests/fuzz/CMakeLists.txt ]; then
  if build fuzz build-fuzz -DBRINDLE_CORE_ONLY=ON -DBRINDLE_BENCH=OFF -DBRINDLE_FUZZ=ON \
       -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; then
    run_ctest fuzz build-fuzz -L fuzz
  fi
fi
if [ -x scripts/test-windows.sh ]; then
  echo "== windows"
  bash scripts/test-windows.sh >build/windows.log 2>&1 && w_ok=1 || w_ok=0
  w=$(grep -E 'tests passed, [0-9]+ tests failed out of' build/windows.log | tail -1)
  fails=0
  if [ -n "$w" ]; then echo "   $w"; add_counts "$w"; fi
  if [ "$w_ok" -eq 0 ]; then
    tail -40 build/windows.log; broken+=(windows)
    # A build or set-up failure has no test counts: count it as one failure.
    [ "$fails" -ne 0 ] || failed=$((failed + 1))
  fi
fi

[ ${#broken[@]} -eq 0 ] || echo "failed suites: ${broken[*]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
