#!/usr/bin/env bash
# What a screen reader hears in the real shell (atspi_tree.py): the shell
# with the stand-in runtime as on a new machine, on an X display, in a D-Bus
# session of its own where the accessibility bus starts on demand. The
# stand-in's second and third gates have the ids "a/b" and "a.b".
# Environment (set by CMake): BRINDLE_SHELL_TEST, BRINDLE_RUNTIME,
# BRINDLE_CHROMIUM_TREE, BRINDLE_ARTIFACT_DIR.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shell/lib.sh"

# A display of its own: the accessibility bus marks the display's root
# window, which other tests on a shared display must not meet.
unset DISPLAY
start_scratch atspi || exit 1
# A new machine, with two gates whose ids differ only in "/" and ".": each
# card's buttons must still be described by their own gate's title.
printf 'scenario=fresh\ngate_ids=review/console-views.v2,a/b,a.b\n' >"$work/runtime.settings"
make_resource_folder "$work/app" "$BRINDLE_SHELL_TEST" "$BRINDLE_RUNTIME" "$work/runtime.settings"
out=$BRINDLE_ARTIFACT_DIR/atspi
rm -rf "$out"
mkdir -p "$out"
# The accessibility tools need Debian's python, whatever else is on the path.
dbus-run-session -- /usr/bin/python3 "$here/atspi_tree.py" \
  "$work/app/$(basename "$BRINDLE_SHELL_TEST")" "$work" "$BRINDLE_CHROMIUM_TREE" "$out"
