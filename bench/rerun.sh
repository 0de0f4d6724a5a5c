#!/usr/bin/env bash
# A rerun over unchanged rows: the 8-column orders table in a SQLite file moved once into a SQLite
# target with the CRC file written (mode 0), then, in interleaved rounds, the rerun in mode 3 that
# reads every row, meets it unchanged through that file and skips it, beside the anchor, the
# source's own full scan (every column of every row through the data-access layer). Each step runs
# in a process of its own; prints every round with its ratio and the rerun's peak resident memory,
# then medians and ranges. Goals: the rerun at most 1.5 times the scan, and under 100 MB resident
# at every size.
#
# The files lie in a folder of TMPDIR (default /tmp), removed however the run ends: some 2 GB at
# 10,000,000 rows, whose first transfer takes several minutes.
#
# Usage: bench/rerun.sh [build directory] [rounds (5)] [sizes ("1000000 10000000")]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 3 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
rounds=${2:-5}
sizes=${3:-"1000000 10000000"}
bench="$build/bin/rerun_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-rerun-bench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
trap 'exit 130' INT TERM HUP
export ODBCSYSINI="$build/odbc"

# "name=value" of a step's output.
value() { sed -n "s/^$1=//p" <<<"$2"; }
# Median, lowest and highest of the numbers on standard input.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
lines() { sed '/^$/d' <<<"$1"; }
# Runs a step; its output in `out`, or the script ends.
step() {
    if ! out=$("$bench" "$@"); then
        echo "rerun_bench $* failed:" >&2
        echo "$out" >&2
        exit 1
    fi
}

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for rows in $sizes; do
    source="$work/orders-$rows.db" target="$work/target-$rows.db" crc="$work/orders-$rows.crc"
    echo "Writing $rows rows into the SQLite source, and the first transfer with its CRC file..." >&2
    "$bench" fill "$source" "$rows"
    step first "$source" "$target" "$crc"
    scans="" reruns="" ratios="" peaks="" scanPeaks=""
    printf '\n%s rows: round, load, scan s, rerun s, rerun/scan, rerun peak MB\n' "$rows"
    for ((round = 1; round <= rounds; round++)); do
        load=$(cut -d' ' -f1 /proc/loadavg)
        # Either order in turn, so that neither always runs on a warmer cache.
        if ((round % 2)); then
            step scan "$source"; scan=$out
            step rerun "$source" "$target" "$crc"; rerun=$out
        else
            step rerun "$source" "$target" "$crc"; rerun=$out
            step scan "$source"; scan=$out
        fi
        if [[ $(value unchanged "$rerun") != "$rows" || $(value read "$scan") != "$rows" ]]; then
            echo "the rerun did not meet $rows rows unchanged:" >&2
            echo "$rerun" >&2
            exit 1
        fi
        s=$(value seconds "$scan") r=$(value seconds "$rerun")
        peak=$(awk -v k="$(value maxrss_kb "$rerun")" 'BEGIN { print k / 1024 }')
        ratio=$(awk -v a="$r" -v b="$s" 'BEGIN { printf "%.2f", a / b }')
        printf '  %d  %s  %s  %s  %s  %.1f\n' "$round" "$load" "$s" "$r" "$ratio" "$peak"
        scans+="$s"$'\n' reruns+="$r"$'\n' ratios+="$ratio"$'\n' peaks+="$peak"$'\n'
        scanPeaks+="$(awk -v k="$(value maxrss_kb "$scan")" 'BEGIN { print k / 1024 }')"$'\n'
    done
    printf '%s rows, medians and ranges of %d rounds\n' "$rows" "$rounds"
    printf '  source scan              %s s, peak %s MB\n' "$(lines "$scans" | spread)" "$(lines "$scanPeaks" | spread)"
    printf '  rerun, all unchanged     %s s, peak %s MB\n' "$(lines "$reruns" | spread)" "$(lines "$peaks" | spread)"
    printf '  rerun against the scan   %s x (goal: at most 1.5 x)\n' "$(lines "$ratios" | spread)"
    highest=$(lines "$peaks" | sort -g | tail -n 1)
    printf '  rerun under 100 MB in every round: %s (highest %.1f MB)\n' \
        "$(awk -v p="$highest" 'BEGIN { print (p < 100 ? "met" : "missed") }')" "$highest"
    rm -f -- "$source" "$target" "$crc" "$crc.sum"
done
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
