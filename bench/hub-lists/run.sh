#!/bin/sh
# The hub lists bench in one command: a release tree's bench on two pinned
# cores, the machine's load printed before and after, the report appended to
# results.txt beside this script.
#   bench/hub-lists/run.sh [BUILD_DIR] [RUNS] [more bench_hub_lists options]
# BUILD_DIR defaults to build/rel (cmake --preset release -B build/rel
# -DKESTAL_DEPLOYMENT=dev -DKESTAL_BUILD_BENCH=ON; target bench_hub_lists),
# RUNS to 2; KESTAL_BENCH_CPUS picks the cores (default 6,7).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/rel}" && pwd)
runs=${2:-2}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
cpus=${KESTAL_BENCH_CPUS:-6,7}
out=$here/results.txt
{
    echo
    echo "# ==== bench/hub-lists/run.sh $build $runs $*, cores $cpus, $(git -C "$here" rev-parse --short HEAD 2> /dev/null)"
    echo "# uptime at start: $(uptime)"
} >> "$out"
i=0
while [ $i -lt "$runs" ]; do
    taskset -c "$cpus" "$build/bench/hub-lists/bench_hub_lists" --out "$out" "$@"
    i=$((i + 1))
done
echo "# uptime at end: $(uptime)" >> "$out"
