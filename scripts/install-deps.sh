#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing
# need. Safe to run again: apt skips what is present, npm uses the lock file.
# Usage: scripts/install-deps.sh [run|test|screenshots]   (default: test, the
# full set; screenshots: the run set and what scripts/screenshots.sh needs)
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-test}

run_packages=(
  build-essential cmake pkg-config ninja-build
  libwebkit2gtk-4.1-dev libsimdjson-dev libbrotli-dev libssl-dev
  nlohmann-json3-dev
  xvfb xauth x11-utils xdotool imagemagick
  fonts-noto-cjk
  # WebKit's sandbox for the page's web process.
  bubblewrap xdg-dbus-proxy
)
test_packages=(
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev llvm
  chromium openbox
  # The page tests' browser: Chromium's headless shell (tests/page).
  chromium-headless-shell
  g++-mingw-w64-x86-64-posix wine64 wine python3-pefile icoutils nsis
  # Authenticode signing of the Windows files, and the test's throwaway certificate.
  osslsigncode openssl
  desktop-file-utils appstream dpkg-dev file librsvg2-bin lintian
  # tests/desktop: Wayland sessions (sway with wtype and grim; mutter, whose
  # screenshots come over PipeWire through GStreamer) and the AT-SPI tree.
  sway wtype grim mutter libglib2.0-bin
  pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  dbus-daemon at-spi2-core python3-gi python3-pyatspi
)
screenshot_packages=(pngquant optipng)

packages=("${run_packages[@]}")
[ "$what" = test ] && packages+=("${test_packages[@]}")
[ "$what" = screenshots ] && packages+=("${screenshot_packages[@]}")
# The machine image may carry its own Node.js build (with npm inside), which
# Debian's npm package conflicts with: take Debian's only when there is none.
if [ "$what" = test ] && ! command -v npm >/dev/null; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$what" = test ]; then
  for dir in tests/page tests/json; do
    (cd "$dir" && { [ -d node_modules ] || npm ci --no-audit --no-fund --silent; })
  done
fi
