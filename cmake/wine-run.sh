#!/bin/sh
# Runs one cross-built test program under Wine. The prefix and the Wine
# server are set up once per run by the wine_start fixture (tests/win).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
export WINEPREFIX="${WINEPREFIX:-${KESTAL_WINEPREFIX:-/tmp/kestal-wineprefix}}"
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
exec "$WINE" "$@"
