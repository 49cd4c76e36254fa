#!/usr/bin/env bash
# Long forms of the load tests: a soak of 100,000 calls (up to 1,000 in
# flight, a mix of runtime faults) and 500 calls timing out together at the
# production limit of 30 s. Prints the figure lines; exits non-zero on a
# failure. With --windows the same tests, cross-built for Windows (build-win,
# as scripts/test-windows.sh configures it), run under Wine against the
# Windows stand-in runtime and print the same figure lines.
# Usage: scripts/soak.sh [--windows] [CALLS]
set -uo pipefail
cd "$(dirname "$0")/.."
windows=0
if [ "${1:-}" = --windows ]; then windows=1; shift; fi
calls=${1:-100000}

if [ $windows = 0 ]; then
  dir=build-rel/product
  cmake -S . -B "$dir" -G Ninja -DBRINDLE_CORE_ONLY=ON -DBRINDLE_BENCH=OFF >/dev/null || exit 1
  cmake --build "$dir" --target brindle_reliability_tests brindle-runtime >/dev/null || exit 1
  run=("$dir/tests/reliability/brindle_reliability_tests")
else
  dir=build-win
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
      -DBRINDLE_CORE_ONLY=OFF -DBRINDLE_BENCH=OFF -DBRINDLE_TESTS=ON >/dev/null || exit 1
  fi
  cmake --build "$dir" --target windows_reliability_test brindle-runtime >/dev/null || exit 1
  export WINEPREFIX=$PWD/$dir/wine-prefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64
  [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
  # Wine's services start with its first program and keep that program's
  # standard streams open: start them here, off the pipe below, with a
  # wineserver that outlives this first program (and ends 30 s after the last).
  wineserver -p30
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
  run=(wine "$dir/tests/wine/windows_reliability_test.exe")
fi
BRINDLE_SOAK_CALLS=$calls BRINDLE_TIMEOUT_LIMIT_MS=30000 \
  "${run[@]}" --gtest_filter='Load.*' </dev/null 2>&1 | tr -d '\r' | tee "$dir/soak.log" |
  grep -E '^\[figures\]|Failure|FAILED|OK \]'
[ "${PIPESTATUS[0]}" -eq 0 ]
