#!/bin/bash
# The Wine side of a ctest run of build-win: "start" makes a fresh prefix and
# leaves a persistent Wine server up, "stop" ends it. WINEPREFIX comes from
# the test's environment (one folder under the build tree).
set -u
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEPREFIX WINEDEBUG=-all
# winedbg off: a crashing test exits instead of waiting in the debugger;
# mscoree/mshtml off: the first start does not offer to install Mono or Gecko.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
LOG="$WINEPREFIX.log"

case "${1:-}" in
start)
    # A server left over from an earlier, interrupted run of this prefix.
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    rm -rf "$WINEPREFIX"
    : >"$LOG"
    # Window functions fail unless the graphics driver is "null"; the value is
    # read when the server starts, so write it, then let that server end.
    if ! "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$LOG" 2>&1; then
        echo "wine_start: making the prefix failed:" >&2
        tr -d '\r' <"$LOG" >&2
        exit 1
    fi
    "$WINESERVER" -w
    # The persistent server, and Wine's own services started once here, all
    # writing to the log: nothing of theirs holds a later test's output pipe.
    "$WINESERVER" -p >>"$LOG" 2>&1 </dev/null
    "$WINE" cmd /c exit >>"$LOG" 2>&1 </dev/null
    echo "wine_start: prefix $WINEPREFIX ready"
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
