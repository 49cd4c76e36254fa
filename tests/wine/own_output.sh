#!/bin/sh
# Runs a Windows test program under Wine with its output going to a file of
# its own, then prints that file and ends with the program's status.
#
# The reliability tests kill runtimes and leave orphans that hold the
# runtime's inherited streams, and Wine's hidden console host of a killed
# runtime can outlive it by minutes. Were the program's output ctest's own
# pipe, ctest would wait for whichever of them ends last, long after the
# test has ended.
out=$(mktemp "${TMPDIR:-/tmp}/brindle-wine-output.XXXXXX") || exit 1
wine "$@" </dev/null >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit "$status"
