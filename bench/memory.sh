#!/usr/bin/env bash
# Sets the memory pools against the C library's malloc and against mimalloc, both behind the pools'
# front (KX_NO_MEMPOOL; mimalloc through a preloaded shim that replaces malloc only). Runs the three
# in interleaved rounds and prints each benchmark's median throughput and the ratios.
# Usage: bench/memory.sh [build directory, default build/default] [rounds, default 3]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
rounds=${2:-3}
bin="$build/bin/memory_bench"
shim="$build/lib/libmimalloc_shim.so"
out=$(mktemp /tmp/orv-memory-bench.XXXXXX)
trap 'rm -f "$out"' EXIT

run() {  # allocator, then the environment to run the benchmark with
    local allocator=$1
    shift
    env "$@" "$bin" --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null |
        awk -F, -v a="$allocator" '/^"/ { gsub(/"/, "", $1); print a "," $1 "," $7 }' >>"$out"
}

for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds" >&2
    run pools -u KX_NO_MEMPOOL
    run glibc KX_NO_MEMPOOL=1
    if [ -f "$shim" ]; then
        run mimalloc KX_NO_MEMPOOL=1 LD_PRELOAD="$shim"
    fi
done

echo "Million allocations and frees per second, median of $rounds rounds ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
sort -t, -k2,2 -k1,1 -k3,3g "$out" | awk -F, '
    { key = $2 SUBSEP $1; v[key, ++n[key]] = $3; names[$2] = 1 }
    function median(key) { return n[key] ? v[key, int((n[key] + 1) / 2)] / 1e6 : 0 }
    END {
        printf "%-40s %9s %9s %9s %12s %15s\n", "benchmark", "pools", "glibc", "mimalloc", "pools/glibc", "pools/mimalloc"
        for (name in names) {
            p = median(name SUBSEP "pools"); g = median(name SUBSEP "glibc"); m = median(name SUBSEP "mimalloc")
            printf "%-40s %9.1f %9.1f %9.1f %12.2f %15s\n", name, p, g, m, g ? p / g : 0, m ? sprintf("%.2f", p / m) : "-"
        }
    }' | (read -r header; echo "$header"; sort)
