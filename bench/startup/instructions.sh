#!/bin/sh
# Instructions to the first frame, counted by callgrind: far steadier on a
# loaded machine than the wall clock, but not the same from run to run (one
# binary gave 164.0 to 181.6 M), so it is counted over several runs and
# reported as their median and spread. Each run starts PROGRAM (the launcher or bench_floor) in
# a fresh private folder and home, inside the namespaces of
# tests/support/isolate, until its first frame is out, and prints the
# instructions of each thread up to then.
#   bench/startup/instructions.sh PROGRAM [RUNS]      (RUNS defaults to 5)
# The launcher's count stops where it releases its start-up memory after the
# login dialog's first frame; the floor's where it quits after its own.
set -e
if [ -z "$KESTAL_ISOLATED" ]; then
    exec "$(dirname "$0")/../../tests/support/isolate" "$(readlink -f "$0")" "$(readlink -f "$1")" "${2:-5}"
fi
program=$1
runs=${2:-5}
case $(basename "$program") in
    bench_floor) stop='QCoreApplication::quit*'; args=--quit ;;
    *) stop='kestal::platform::releaseFreedHeap*'; args= ;;
esac

# One run: "main_thread N" and "thread_K N" lines.
count() {
    # A short folder of its own, whatever the caller's TMPDIR: the launcher's
    # single-instance socket lives in the TMPDIR given below.
    root=$(mktemp -d /tmp/ksc-XXXXXX)
    mkdir -p "$root/app" "$root/home" "$root/config" "$root/runtime" "$root/tmp"
    chmod 700 "$root/runtime"
    cp "$program" "$root/app/"
    [ -d "$(dirname "$program")/resources" ] && cp -r "$(dirname "$program")/resources" "$root/app/"
    echo '{"devCaPemPath": ""}' > "$root/trust.json"
    (
        export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime" \
            TMPDIR="$root/tmp" QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1 KESTAL_STARTUP_MARK=1 \
            KESTAL_DEPLOYMENT_OVERRIDE="$root/trust.json"
        valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$root/cg" "--dump-before=$stop" \
            "$root/app/$(basename "$program")" $args > /dev/null 2> "$root/err" &
        pid=$!
        # Picture threads release their heap too and dump first; the main
        # thread's dump is the one whose file ends in -01.
        while ! ls "$root"/cg.*-01 > /dev/null 2>&1; do
            kill -0 $pid 2> /dev/null || break
            sleep 0.2
        done
        sleep 1
        kill $pid 2> /dev/null || true
        wait $pid 2> /dev/null || true
    )
    main=$(ls "$root"/cg.*-01 2> /dev/null | head -1)
    if [ -z "$main" ]; then
        echo "# no dump of the main thread; callgrind said:" >&2
        cat "$root/err" >&2
        rm -rf "$root"
        return 1
    fi
    echo "main_thread $(sed -n 's/^summary: //p' "$main")"
    # Other threads: what they did before the main thread's dump, or in all
    # when they were not dumped then (they end early or run on past it).
    for f in "$root"/cg-*; do
        [ "$f" = "$root/cg-01" ] && continue
        [ -e "$f" ] || continue
        echo "thread_$(basename "$f" | sed 's/cg-//') $(sed -n 's/^summary: //p' "$f")"
    done
    rm -rf "$root"
}

# "median M (min, max, spread max-min = S M, P % of the median)" of the
# numbers on standard input, in millions.
summary() {
    sort -n | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "no runs"; exit }
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median %.1f M (min %.1f, max %.1f, n=%d; spread %.1f M, %.1f %% of the median)\n",
            m / 1e6, v[1] / 1e6, v[NR] / 1e6, NR, (v[NR] - v[1]) / 1e6, m ? 100 * (v[NR] - v[1]) / m : 0 }'
}

echo "# $(basename "$program"): instructions up to the first frame, $runs runs"
all=$(mktemp /tmp/ksc-runs-XXXXXX)
i=1
while [ $i -le "$runs" ]; do
    count | sed "s/^/run=$i /" | tee -a "$all"
    i=$((i + 1))
done
echo "# main thread: $(awk '$2 == "main_thread" { print $3 }' "$all" | summary)"
echo "# all threads: $(awk '{ sum[$1] += $3 } END { for (r in sum) print sum[r] }' "$all" | summary)"
rm -f "$all"
