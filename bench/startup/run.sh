#!/bin/sh
# The start-up bench in one command: the launcher of a release tree beside the
# floor, pinned to two cores, the machine's load printed before and after,
# the report appended to results.txt beside this script.
#   bench/startup/run.sh [BUILD_DIR] [RUNS] [--against OTHER_KESTAL]
# BUILD_DIR defaults to build/rel (cmake --preset release -B build/rel
# -DKESTAL_DEPLOYMENT=dev -DKESTAL_BUILD_BENCH=ON; targets Kestal, bench_startup),
# RUNS to 15; KESTAL_BENCH_CPUS picks the cores (default 4,5).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/rel}" && pwd)
runs=${2:-15}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
cpus=${KESTAL_BENCH_CPUS:-4,5}
out=$here/results.txt
{
    echo
    echo "# ==== bench/startup/run.sh $build $runs $*, cores $cpus, $(git -C "$here" rev-parse --short HEAD 2> /dev/null)"
    echo "# uptime at start: $(uptime)"
} >> "$out"
taskset -c "$cpus" "$build/bench/startup/bench_startup" "$build/src/Kestal" "$runs" --out "$out" "$@"
echo "# uptime at end: $(uptime)" >> "$out"
