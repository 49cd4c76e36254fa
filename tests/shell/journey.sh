#!/usr/bin/env bash
# One console journey in the real shell: journey.sh NAME ARTIFACT_DIR SHOT...
# Runs journeys/NAME.js after journeys/prelude.js, the two inside one
# function, against the stand-in runtime with journeys/NAME.settings
# (run-journey.sh), and checks that each SHOT was photographed. The table
# of journeys, and what each one checks, is in this folder's CMakeLists.txt.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
name=${1:?usage: journey.sh NAME ARTIFACT_DIR SHOT...}
artifacts=${2:?usage: journey.sh NAME ARTIFACT_DIR SHOT...}
shift 2
rm -rf "$artifacts"
mkdir -p "$artifacts" || exit 1
# Kept with the photographs: the script the page ran.
driver=$artifacts/driver.js
{
  echo '(() => {'
  cat "$here/journeys/prelude.js" "$here/journeys/$name.js" || exit 1
  echo '})();'
} >"$driver" || exit 1
"$here/run-journey.sh" "$driver" "$here/journeys/$name.settings" "$artifacts" || exit 1
missing=0
for shot in "$@"; do
  [ -s "$artifacts/$shot.png" ] || { echo "no screenshot $shot" >&2; missing=1; }
done
exit $missing
