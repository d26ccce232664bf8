#!/bin/bash
# The relay's figures in one command: builds the two relay benchmarks in a
# release tree of the dev deployment, then runs, pinned to the given cores,
#   bench_relay --threads 1, then --threads 2: throughput of 100 MiB and
#     64-byte round trips at 1, 10 and 50 connections, the relay beside socat
#     (one thread carrying every connection, then two sharing them);
#   bench_relay_load: 64-byte round trips through the relay and socat while a
#     real main window idles, shows 10,000-entry hub lists, runs a file sync
#     and installs an add-on.
# Everything, with the machine's load (uptime) before and after, is appended
# to bench/relay/results.txt.
#   bench/relay/run.sh [CORES] [BUILD_DIR]   (default: cores 4-7, build/rel-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
cores=${1:-4-7}
tree=${2:-build/rel-bench}
results=bench/relay/results.txt

if [ ! -f "$tree/build.ninja" ]; then
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTAL_DEPLOYMENT=dev -DKESTAL_BUILD_BENCH=ON \
        -DKESTAL_SHARED_PCH=OFF >/dev/null
fi
nice cmake --build "$tree" --target bench_relay bench_relay_load kestal-devservice

{
    echo
    echo "## run of $(date -u +%Y-%m-%dT%H:%M:%S+00:00), commit $(git rev-parse --short HEAD)$(git diff --quiet || echo ' (with local changes)')"
    echo "# taskset -c $cores, $(nproc) cores on the machine; release tree $tree; $(socat -V 2>/dev/null | sed -n 's/^socat version \([^ ]*\).*/socat \1/p')"
    echo "# uptime before: $(uptime)"
    for threads in 1 2; do
        taskset -c "$cores" "$tree/bench/relay/bench_relay" --threads "$threads"
    done
    taskset -c "$cores" "$tree/bench/relay/bench_relay_load"
    echo "# uptime after: $(uptime)"
} 2>&1 | tee -a "$results"
