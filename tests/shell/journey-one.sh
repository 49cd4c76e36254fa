#!/usr/bin/env bash
# The first console journey in the real shell: journey-one.sh ARTIFACT_DIR
# Runs journey-one.js against the stand-in runtime (journey-one.settings) and
# checks that each view it passes through was photographed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${1:?usage: journey-one.sh ARTIFACT_DIR}
rm -rf "$artifacts"
"$here/run-journey.sh" "$here/journey-one.js" "$here/journey-one.settings" "$artifacts" || exit 1
missing=0
for name in key-onboarded key-signed-in status-view gates-drawer gates-approved; do
  [ -s "$artifacts/$name.png" ] || { echo "no screenshot $name" >&2; missing=1; }
done
exit $missing
