#!/bin/sh
# Instructions to the first frame, counted by callgrind: the same on a loaded
# machine as on a quiet one, unlike the wall clock. Runs PROGRAM (the launcher
# or bench_floor) in a fresh private folder and home, inside the namespaces of
# tests/support/isolate, until its first frame is out, and prints the
# instructions of each thread up to then.
#   bench/startup/instructions.sh PROGRAM
# The launcher's count stops where it releases its start-up memory after the
# login dialog's first frame; the floor's where it quits after its own.
set -e
if [ -z "$KESTAL_ISOLATED" ]; then
    exec "$(dirname "$0")/../../tests/support/isolate" "$(readlink -f "$0")" "$(readlink -f "$1")"
fi
program=$1
# A short folder of its own, whatever the caller's TMPDIR: the launcher's
# single-instance socket lives in the TMPDIR given below.
root=$(mktemp -d /tmp/ksc-XXXXXX)
mkdir -p "$root/app" "$root/home" "$root/config" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
cp "$program" "$root/app/"
[ -d "$(dirname "$program")/resources" ] && cp -r "$(dirname "$program")/resources" "$root/app/"
echo '{"devCaPemPath": ""}' > "$root/trust.json"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" \
    QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1 KESTAL_STARTUP_MARK=1 \
    KESTAL_DEPLOYMENT_OVERRIDE="$root/trust.json"
case $(basename "$program") in
    bench_floor) stop='QCoreApplication::quit*'; args=--quit ;;
    *) stop='kestal::platform::releaseFreedHeap*'; args= ;;
esac
valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$root/cg" "--dump-before=$stop" \
    "$root/app/$(basename "$program")" $args > /dev/null 2> "$root/err" &
pid=$!
# Picture threads release their heap too and dump first; the main thread's
# dump is the one whose file ends in -01.
while ! ls "$root"/cg.*-01 > /dev/null 2>&1; do
    kill -0 $pid 2> /dev/null || break
    sleep 0.2
done
sleep 1
kill $pid 2> /dev/null || true
wait $pid 2> /dev/null || true
echo "# $(basename "$program"): instructions up to the first frame"
main=$(ls "$root"/cg.*-01 | head -1)
echo "main_thread $(sed -n 's/^summary: //p' "$main")"
# Other threads: what they did before the main thread's dump, or in all when
# they were not dumped then (they end early or run on past it).
for f in "$root"/cg-*; do
    [ "$f" = "$root/cg-01" ] && continue
    echo "thread_$(basename "$f" | sed 's/cg-//') $(sed -n 's/^summary: //p' "$f")"
done
rm -rf "$root"
