#!/usr/bin/env bash
# Long forms of the load tests: a soak of 100,000 calls (up to 1,000 in
# flight, a mix of runtime faults) and 500 calls timing out together at the
# production limit of 30 s. Prints the figure lines; exits non-zero on a
# failure. Usage: scripts/soak.sh [CALLS]
set -uo pipefail
cd "$(dirname "$0")/.."
dir=build-rel/product
cmake -S . -B "$dir" -G Ninja -DBRINDLE_CORE_ONLY=ON -DBRINDLE_BENCH=OFF >/dev/null || exit 1
cmake --build "$dir" --target brindle_reliability_tests brindle-runtime >/dev/null || exit 1
BRINDLE_SOAK_CALLS=${1:-100000} BRINDLE_TIMEOUT_LIMIT_MS=30000 \
  "$dir/tests/reliability/brindle_reliability_tests" --gtest_filter='Load.*' 2>&1 | tee "$dir/soak.log" |
  grep -E '^\[figures\]|Failure|FAILED|OK \]'
[ "${PIPESTATUS[0]}" -eq 0 ]
