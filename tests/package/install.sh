#!/usr/bin/env bash
# Installs the built package on this machine (root only; CI's machine is
# thrown away) and checks what dpkg put where:
#   install.sh DEB
source "$(dirname "$0")/lib.sh"
need_root
deb=$1
dpkg_retry -i "$deb" >/dev/null || { fail "dpkg -i $deb failed"; finish; }
status=$(dpkg-query -W -f='${Status}' brindlecrew 2>&1)
[ "$status" = "install ok installed" ] || fail "dpkg status is '$status'"
[ "$(readlink -f /usr/bin/brindlecrew)" = /usr/libexec/brindlecrew/brindlecrew ] \
  || fail "/usr/bin/brindlecrew leads to '$(readlink -f /usr/bin/brindlecrew)'"
[ -x /usr/libexec/brindlecrew/brindlecrew ] || fail "the shell is not executable"
[ "$(command -v brindlecrew)" = /usr/bin/brindlecrew ] || fail "brindlecrew is not on the path"
while read -r p; do
  [ -e "$p" ] || [ -L "$p" ] || fail "dpkg lists $p but it is missing"
done < <(dpkg-query -L brindlecrew)
finish
