#!/usr/bin/env bash
# Builds the Windows side with the mingw-w64 cross toolchain into build-win/
# and runs its tests (label `windows`) under Wine: the launcher, the bridge
# over Windows pipes, the start-up probe of a windowed program, the program
# file's resources, and brindlecrew.exe itself against the real WebView2
# loader and against a test double of it. Needs the packages of
# scripts/install-deps.sh and the dotnet client (the WebView2 SDK comes from
# NuGet).
# Usage: scripts/test-windows.sh   (ends with ctest's "tests passed" line)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
command -v dotnet >/dev/null ||
  { echo "test-windows.sh: the dotnet client is needed (the WebView2 SDK comes from NuGet)" >&2; exit 1; }
build=$root/build-win
jobs=$(nproc)

mkdir -p "$build"
# The build signs as a release does, with a throwaway certificate made here
# once per build folder (a root and the code-signing certificate it issued;
# the password in a file of its own): wine.signed_build checks the three
# signed files. A certificate given in the environment is used instead.
if [ -z "${BRINDLE_SIGN_PFX:-}" ]; then
  certificate=$build/test-certificate
  if [ ! -f "$certificate/signer.p12" ]; then
    rm -rf "$certificate"
    mkdir -p "$certificate"
    (
      cd "$certificate"
      quiet() { "$@" >/dev/null 2>&1; }
      quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
        -subj "/CN=Brindlecrew throwaway test root" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
      quiet openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
        -subj "/CN=Brindlecrew throwaway test signer"
      printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
        >signer.ext
      quiet openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -out signer.pem \
        -days 3650 -extfile signer.ext
      (umask 077; openssl rand -base64 24 >password)
      quiet openssl pkcs12 -export -out signer.p12 -inkey signer.key -in signer.pem -certfile root.pem \
        -passout file:password
      rm -f root.key signer.key signer.csr
    ) || { echo "test-windows.sh: cannot make the throwaway certificate" >&2; exit 1; }
  fi
  export BRINDLE_SIGN_PFX=$certificate/signer.p12 BRINDLE_SIGN_PASSWORD_FILE=$certificate/password
fi
# BRINDLE_UNITY_BUILD=ON: compile each target's sources as a few bigger
# files (scripts/test.sh does, to spend less time compiling).
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_UNITY_BUILD="${BRINDLE_UNITY_BUILD:-OFF}" \
  -DBRINDLE_CORE_ONLY=OFF -DBRINDLE_BENCH=OFF -DBRINDLE_TESTS=ON -DBRINDLE_WERROR=ON >"$build/configure.log" \
  || { tail -40 "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { tail -60 "$build/build.log"; exit 1; }

# A Wine prefix of the build's own, no Mono or Gecko installers, no debug
# chatter; one wineserver for the whole run (each test would otherwise start
# and stop its own).
export WINEPREFIX=$build/wine-prefix
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
export WINEARCH=win64
# The shell's windows need a display; no window manager is needed. Always
# one of its own, large enough for the console on a display scaled to 200 %
# (test.sh's shared display is smaller), and set before Wine's first program.
# shellcheck source=tests/shell/lib.sh
. "$root/tests/shell/lib.sh"
unset DISPLAY
BRINDLE_NO_WM=1 BRINDLE_SCREEN=3840x2400 ensure_display
trap 'wineserver --kill >/dev/null 2>&1 || true; stop_display' EXIT
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
wineserver --wait
# scripts/test.sh builds and makes the prefix ahead, beside other suites,
# and runs the tests later.
[ -z "${BRINDLE_WINDOWS_BUILD_ONLY:-}" ] || exit 0
wineserver --persistent
# Wine's own services start with the first program and keep its standard
# streams open: start them here, on /dev/null, not in the first test (ctest
# would wait for the end of that test's output until its timeout).
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

# BRINDLE_JUNIT: where ctest writes its JUnit report (scripts/test.sh counts it).
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L windows --timeout 120 \
  ${BRINDLE_JUNIT:+--output-junit "$BRINDLE_JUNIT"}
