#!/usr/bin/env bash
# Runs lintian on the built package; any error or warning fails:
#   lintian.sh DEB
# Informational and pedantic tags are printed but do not fail.
source "$(dirname "$0")/lib.sh"
deb=$1
[ -f "$deb" ] || { fail "no $deb"; finish; }
command -v lintian >/dev/null || { fail "lintian is not installed (scripts/install-deps.sh test)"; finish; }
# lintian says so when it runs as root; that line is no finding.
if out=$(lintian --display-info --fail-on error,warning "$deb" 2>&1); then
  grep -E '^[EWIPX]: ' <<<"$out" || true
else
  fail "lintian: $(grep -v 'running with root privileges' <<<"$out")"
fi
finish
