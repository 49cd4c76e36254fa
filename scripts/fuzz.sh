#!/usr/bin/env bash
# Longer fuzzing runs: scripts/fuzz.sh [SECONDS] (default 3600) runs each
# libFuzzer target for SECONDS, one after the other, from the committed seeds
# plus what earlier runs found (kept in build-fuzz/tests/fuzz/work/). Crash
# inputs land in build-fuzz/tests/fuzz/work/<target>/crashes/. Exits non-zero
# when any target found a fault.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DBRINDLE_CORE_ONLY=ON -DBRINDLE_BENCH=OFF -DBRINDLE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build "$dir" --target fuzz_request fuzz_reply_reader fuzz_page_path || exit 1
failed=0
for target in fuzz_request fuzz_reply_reader fuzz_page_path; do
  work=$dir/tests/fuzz/work/$target
  mkdir -p "$work/corpus" "$work/crashes"
  echo "== $target for $seconds s"
  if "$dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$work/crashes/" "$work/corpus" "tests/fuzz/corpus/$target" >"$work/run.log" 2>&1; then
    grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$work/run.log"
  else
    failed=1
    grep -E -A30 'ERROR|deadly signal|abort' "$work/run.log" | head -40
  fi
done
exit $failed
