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
# Wine's console output ends lines with "\r\n"; strip the "\r" but keep the
# program's own exit code (exec: the program is this process).
exec > >(tr -d '\r') 2> >(tr -d '\r' >&2)
exec "$WINE" "$@"
