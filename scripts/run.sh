#!/usr/bin/env bash
# Installs what is missing, builds the shell and the stand-in runtime, and
# opens the operator console. Without a display it starts a virtual one,
# saves a screenshot under build/ and prints its path.
# Usage: scripts/run.sh [options]   (those of scripts/run-console.sh: --dark,
#   --settings FILE, and for the screenshot --keys "KEY..." and --out FILE)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target brindlecrew brindle-runtime
exec bash scripts/run-console.sh "$@" build
