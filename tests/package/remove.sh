#!/usr/bin/env bash
# Removes the installed package and checks that nothing of it is left:
#   remove.sh DEB
# Shared folders (/usr/share/icons/...) stay; every file of the package and
# the shell's own folder must go.
source "$(dirname "$0")/lib.sh"
need_root
deb=$1
dpkg_retry -r brindlecrew >/dev/null || fail "dpkg -r brindlecrew failed"
status=$(dpkg-query -W -f='${db:Status-Status}' brindlecrew 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "dpkg status after removal is '$status'"
while read -r mode _ _ _ _ path _; do
  [[ $mode == d* ]] && continue
  p=${path#.}
  if [ -e "$p" ] || [ -L "$p" ]; then fail "$p is left after removal"; fi
done < <(dpkg-deb -c "$deb")
[ ! -e /usr/libexec/brindlecrew ] || fail "/usr/libexec/brindlecrew is left: $(find /usr/libexec/brindlecrew)"
finish
