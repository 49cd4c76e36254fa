#!/usr/bin/env bash
# The web process of the real shell is killed: the console comes back (the
# page loads again and its calls are answered), and the shell keeps running.
# Usage: web_process.sh SHELL_TEST_PROGRAM RUNTIME_PROGRAM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shell/lib.sh"
shell=$1 runtime=$2
start_scratch webproc || exit 1
printf 'scenario=ready\n' >"$work/settings"
make_resource_folder "$work/app" "$shell" "$runtime" "$work/settings"
mkdir -p "$work/data" "$work/cache"
: >"$work/out"
env XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" BRINDLE_TEST_DRIVER="$here/drivers/web-process.js" \
  "$work/app/$(basename "$shell")" >"$work/out" 2>"$work/err" &
shell_pid=$!

# wait_reports N: waits up to 30 s until N "loaded" reports arrived.
wait_reports() {
  for _ in $(seq 300); do
    [ "$(grep -c '"phase":"loaded"' "$work/out")" -ge "$1" ] && return 0
    kill -0 "$shell_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
fail() { echo "FAIL: $*"; cat "$work/out"; tail -20 "$work/err"; exit 1; }

wait_reports 1 || fail "the console never loaded"
web=$(web_process_of "$shell_pid")
[ -n "$web" ] || fail "no web process found"
kill -KILL "$web"
wait_reports 2 || fail "the console did not come back after its web process was killed"
kill -0 "$shell_pid" 2>/dev/null || fail "the shell ended"
grep '"phase":"loaded"' "$work/out" | grep -qv '"once":true' && fail "a call settled other than once"
grep '"phase":"loaded"' "$work/out" | grep -qv '"delivered":50' && fail "calls went unanswered"
echo "PASS: console back after the web process was killed"
cat "$work/out"
