# Shared helpers of the package checks; sourced, not run.
# Exit status 77 tells CTest the check was skipped (SKIP_RETURN_CODE).
set -euo pipefail

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $*"; exit 77; }
# finish: exit status of the whole check, after every case has run.
finish() {
  if [ "$failures" -gt 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
}
need_root() {
  [ "$(id -u)" -eq 0 ] || skip "installing a package needs root (this check runs in CI as root on a throw-away machine)"
}
# dpkg_retry ARGS...: dpkg, retried while another package tool holds its lock.
dpkg_retry() {
  local out
  for _ in $(seq 30); do
    if out=$(dpkg "$@" 2>&1); then echo "$out"; return 0; fi
    grep -q 'lock' <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 2
  done
  echo "$out" >&2; return 1
}
# desktop_key FILE KEY: value of KEY in the [Desktop Entry] group.
desktop_key() {
  awk -F= -v key="$2" '/^\[/{group=$0} group=="[Desktop Entry]" && $1==key {sub(/^[^=]*=/, ""); print; exit}' "$1"
}
