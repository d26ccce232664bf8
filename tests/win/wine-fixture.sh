#!/bin/bash
# The Wine side of a ctest run of build-win. "start" makes the template prefix
# that every test copies (KESTAL_WINE_TEMPLATE), and the prefix the platform
# layer's test programs share (WINEPREFIX) with a persistent Wine server;
# "stop" ends that server.
set -u
: "${WINEPREFIX:?WINEPREFIX must be set}"
: "${KESTAL_WINE_TEMPLATE:?KESTAL_WINE_TEMPLATE must be set}"
here=$(dirname "$0")
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
LOG="$WINEPREFIX.log"

case "${1:-}" in
start)
    # A server left over from an earlier, interrupted run of this prefix.
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    "$here/wine-prefix" template "$KESTAL_WINE_TEMPLATE" || exit 1
    "$here/wine-prefix" copy "$KESTAL_WINE_TEMPLATE" "$WINEPREFIX" || exit 1
    : >"$LOG"
    # The persistent server, and Wine's own services started once here, all
    # writing to the log: nothing of theirs holds a later test's output pipe.
    "$WINESERVER" -p >>"$LOG" 2>&1 </dev/null
    "$WINE" cmd /c exit >>"$LOG" 2>&1 </dev/null
    echo "wine_start: template $KESTAL_WINE_TEMPLATE and prefix $WINEPREFIX ready"
    ;;
stop)
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    echo "wine_stop: server ended"
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
