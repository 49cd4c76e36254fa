#!/usr/bin/env bash
# The double-click journey in the real shell: journey-double-click.sh ARTIFACT_DIR
# Runs journey-double-click.js against the stand-in runtime
# (journey-double-click.settings); the clicks are real ones sent to the
# window. Checks that the double click was photographed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${1:?usage: journey-double-click.sh ARTIFACT_DIR}
rm -rf "$artifacts"
# A display of its own: the clicks are real ones at a place on the screen,
# where another test's window on a shared display could take them.
unset DISPLAY
"$here/run-journey.sh" "$here/journey-double-click.js" "$here/journey-double-click.settings" "$artifacts" || exit 1
missing=0
for name in double-click-1; do
  [ -s "$artifacts/$name.png" ] || { echo "no screenshot $name" >&2; missing=1; }
done
exit $missing
