#!/usr/bin/env bash
# Checks that a release can be rebuilt from its source: two clean builds of
# the last commit (HEAD; uncommitted changes play no part), each in a fresh
# checkout at a different path, with SOURCE_DATE_EPOCH at the last commit's
# time and no signing certificate, must give byte-identical
#   brindlecrew.exe, the Windows installer and the Debian package.
# Exits 0 when every file matches; otherwise names the first that differs.
# Needs what scripts/install-deps.sh and scripts/test-windows.sh need (the
# dotnet client for the WebView2 SDK); takes two full builds of each side.
# Not part of scripts/test.sh: run it by hand or in a release job.
# Usage: scripts/check-reproducible.sh [WORK-DIR]   (default: a new folder in /tmp, removed afterwards)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
# A release is checked unsigned: a signature holds its own signing time.
unset BRINDLE_SIGN_PFX BRINDLE_SIGN_PASSWORD_FILE BRINDLE_SIGN_TIMESTAMP_URL
# Same locale and time zone for both builds; the paths are what differ.
export LC_ALL=C.UTF-8 TZ=UTC
jobs=$(nproc)

keep=${1:-}
work=${keep:-$(mktemp -d /tmp/brindle-reproducible.XXXXXX)}
mkdir -p "$work"
cleanup() {
  for dir in "$work"/first "$work"/second-build-elsewhere; do
    [ -d "$dir" ] && git -C "$repo" worktree remove --force "$dir" >/dev/null 2>&1 || true
  done
  [ -n "$keep" ] || rm -rf "$work"
}
trap cleanup EXIT

# One clean build of both sides in a fresh checkout at $1; its files listed
# in $1.files as "name<TAB>path".
build() {
  local src=$1 log=$1.log
  git -C "$repo" worktree add --detach "$src" "$commit" >/dev/null 2>&1
  {
    cmake -S "$src" -B "$src/build-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw64.cmake" \
      -DBRINDLE_CORE_ONLY=OFF -DBRINDLE_BENCH=OFF -DBRINDLE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
      nice -n 10 cmake --build "$src/build-win" --target brindlecrew brindlecrew-installer -j "$jobs" &&
      deb=$(nice -n 10 bash "$src/scripts/build-package.sh" "$src/build-deb")
  } >"$log" 2>&1 || { tail -40 "$log" >&2; echo "check-reproducible: the build in $src failed (log: $log)" >&2; return 1; }
  local version
  version=$(sed -n 's/^project(brindlecrew VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  printf '%s\t%s\n' \
    brindlecrew.exe "$src/build-win/bin/brindlecrew.exe" \
    "brindlecrew-$version-windows-x64.exe" "$src/build-win/brindlecrew-$version-windows-x64.exe" \
    "$(basename "$deb")" "$deb" >"$src.files"
}

echo "check-reproducible: $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, in $work"
build "$work/first"
build "$work/second-build-elsewhere"

status=0
while IFS=$'\t' read -r name first; do
  second=$(awk -F'\t' -v n="$name" '$1 == n { print $2 }' "$work/second-build-elsewhere.files")
  if [ ! -f "$first" ] || [ ! -f "$second" ]; then
    echo "check-reproducible: $name missing from a build"; status=1; break
  fi
  if cmp -s "$first" "$second"; then
    echo "same: $name ($(stat -c %s "$first") bytes, sha256 $(sha256sum "$first" | cut -c1-16)...)"
  else
    echo "check-reproducible: $name differs between the two builds (first difference: $(cmp "$first" "$second" | sed 's/.*differ: //'))"
    status=1
    break
  fi
done <"$work/first.files"
[ $status = 0 ] && echo "check-reproducible: every file is the same in both builds"
exit $status
