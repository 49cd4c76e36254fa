#!/usr/bin/env bash
# The keyboard journey in the real shell: journey-keys.sh ARTIFACT_DIR
# Runs journey-keys.js against the stand-in runtime (journey-keys.settings);
# every step is a real key press sent to the window. Checks that the
# milestones were photographed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${1:?usage: journey-keys.sh ARTIFACT_DIR}
rm -rf "$artifacts"
"$here/run-journey.sh" "$here/journey-keys.js" "$here/journey-keys.settings" "$artifacts" || exit 1
missing=0
for name in keys-skip keys-key-sent keys-installing keys-prompt-open keys-approved keys-drawer-closed keys-install; do
  [ -s "$artifacts/$name.png" ] || { echo "no screenshot $name" >&2; missing=1; }
done
exit $missing
