#!/usr/bin/env bash
# The second console journey in the real shell: journey-two.sh ARTIFACT_DIR
# Runs journey-two.js against the stand-in runtime (journey-two.settings) and
# checks that each stage it passes through was photographed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${1:?usage: journey-two.sh ARTIFACT_DIR}
rm -rf "$artifacts"
"$here/run-journey.sh" "$here/journey-two.js" "$here/journey-two.settings" "$artifacts" || exit 1
missing=0
for name in hosts-chosen hosts-installing hosts-installed remove-confirm host-removed paired install-view; do
  [ -s "$artifacts/$name.png" ] || { echo "no screenshot $name" >&2; missing=1; }
done
exit $missing
