#!/bin/bash
# Runs one cross-built test program under Wine (CMAKE_CROSSCOMPILING_EMULATOR
# of the build-win tree). The prefix and the persistent Wine server are set up
# once per run by the wine_start fixture (tests/win).
export WINEDEBUG=-all
# Without this a crashing program waits in winedbg until its time-out, or
# even exits 0.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-${KESTAL_WINEPREFIX:-/tmp/kestal-wineprefix}}"
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
# Wine's console output ends lines with "\r\n"; strip the "\r".
#
# The first window on a prefix whose desktop has closed starts the desktop's
# explorer.exe, which lives while any program of the prefix has a window and
# keeps what it was handed: this program's standard error and every other
# descriptor it had open, such as a shell's process substitution. ctest's
# pipe stayed open until then, and a test of seven seconds ran into its
# time-out beside the long Qt tests. So the program's output goes through a
# plain pipe, which Wine does not hand on, and its standard error through a
# file of this run, shown when the program has ended.
err=$(mktemp "${TMPDIR:-/tmp}/kestal-wine-run.XXXXXX") || exit 1
show_errors() {
    tr -d '\r' <"$err" >&2
    rm -f "$err"
}
trap show_errors EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
set -o pipefail
"$WINE" "$@" 2>"$err" | tr -d '\r'
