#!/usr/bin/env bash
# Sets the memory pools against the C library's malloc and against mimalloc, both behind the pools'
# front (KX_NO_MEMPOOL; mimalloc through a preloaded shim that replaces malloc only). Runs the three
# in interleaved rounds and prints, per benchmark, the median throughput and the median processor
# time per allocation and free, with the ratios. ManyCells calls malloc and free directly in the
# runs of the C library and of mimalloc. On a busy machine the throughput of many threads
# follows what the scheduler grants; the processor time per operation is the steadier figure.
# Usage: bench/memory.sh [build directory, default build/default] [rounds, default 3]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 2 "$@"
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
    # Columns by the CSV heading. ManyCells runs apart: only its rounds carry the count of cells by
    # which their processor time is divided, and the CSV heading must name every counter.
    for filter in -ManyCells ManyCells; do
        env "$@" "$bin" --benchmark_format=csv --benchmark_min_time=0.5 --benchmark_filter="$filter" 2>/dev/null |
            awk -F, -v a="$allocator" '
                /^name,/ { gsub(/"/, ""); for (i = 1; i <= NF; i++) col[$i] = i; next }
                /^"/ {
                    gsub(/"/, "")
                    per = "cells_per_round" in col ? $col["cells_per_round"] : 1
                    print a "," $1 "," $col["items_per_second"] "," $col["cpu_time"] / per
                }' >>"$out"
    done
}

for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds" >&2
    run pools -u KX_NO_MEMPOOL
    run glibc KX_NO_MEMPOOL=1
    if [ -f "$shim" ]; then
        run mimalloc KX_NO_MEMPOOL=1 LD_PRELOAD="$shim"
    fi
done

median() {  # column of $out: 3 throughput, 4 processor time
    sort -t, -k2,2 -k1,1 -k"$1","$1"g "$out" |
        awk -F, -v c="$1" '{ key = $2 SUBSEP $1; v[key, ++n[key]] = $c; names[$2] = 1 }
            END { for (k in n) { split(k, p, SUBSEP); print p[1] "," p[2] "," v[k, int((n[k] + 1) / 2)] } }'
}

echo "Median of $rounds rounds on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
{ median 3 | sed 's/^/rate,/'; median 4 | sed 's/^/cpu,/'; } | awk -F, '
    { v[$1, $2, $3] = $4; names[$2] = 1 }
    function ratio(a, b) { return a && b ? sprintf("%.2f", a / b) : "-" }
    END {
        printf "%-32s %26s %14s | %26s %14s\n", "", "M allocs+frees per second", "ratio pools/", "ns processor time per op", "ratio (inverse)"
        printf "%-32s %8s %8s %8s %6s %7s | %8s %8s %8s %6s %7s\n", "benchmark", "pools", "glibc", "mimalloc", "glibc", "mimall.", "pools", "glibc", "mimalloc", "glibc", "mimall."
        for (n in names) {
            pr = v["rate", n, "pools"]; gr = v["rate", n, "glibc"]; mr = v["rate", n, "mimalloc"]
            pc = v["cpu", n, "pools"]; gc = v["cpu", n, "glibc"]; mc = v["cpu", n, "mimalloc"]
            printf "%-32s %8.1f %8.1f %8.1f %6s %7s | %8.1f %8.1f %8.1f %6s %7s\n", n, pr / 1e6, gr / 1e6, mr / 1e6,
                ratio(pr, gr), ratio(pr, mr), pc, gc, mc, ratio(gc, pc), ratio(mc, pc)
        }
    }' | (IFS= read -r a; IFS= read -r b; echo "$a"; echo "$b"; sort)
