#!/usr/bin/env bash
# Builds the Debian package of the shell and prints its path.
# Usage: scripts/build-package.sh [build-dir]   (default: build-deb)
# Needs the build tools and dpkg-dev from scripts/install-deps.sh.
# The package holds the shell, its desktop entry, metainfo and icons; the
# stand-in runtime and the tests are never part of it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}
mkdir -p "$dir"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBRINDLE_TESTS=OFF -DBRINDLE_BENCH=OFF >"$dir/configure.log" 2>&1 \
  || { tail -30 "$dir/configure.log" >&2; exit 1; }
if ! cmake --build "$dir" --target brindlecrew -j "$(nproc)" >"$dir/build.log" 2>&1; then
  tail -30 "$dir/build.log" >&2
  echo "build-package: could not build the shell (target brindlecrew)" >&2
  exit 1
fi
out=$(cd "$dir" && cpack -G DEB -B "$PWD/package" 2>&1) || { echo "$out" >&2; exit 1; }
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$out" | tail -1)
[ -n "$deb" ] && [ -f "$deb" ] || { echo "$out" >&2; echo "build-package: no .deb produced" >&2; exit 1; }
echo "$deb"
