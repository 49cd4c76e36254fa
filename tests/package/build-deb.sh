#!/usr/bin/env bash
# Builds the Debian package of an already built tree into OUT_DIR:
#   build-deb.sh BUILD_DIR OUT_DIR
source "$(dirname "$0")/lib.sh"
build=$1 out=$2
rm -rf "$out"; mkdir -p "$out"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  fail "cpack could not build the package"
fi
ls "$out"/*.deb
finish
