#!/usr/bin/env bash
# A transfer at scale: 1,000,000 and 10,000,000 rows of the 8-column orders table move from a SQLite
# file into PostgreSQL through the engine and the database adapter (target match mode 2, write
# batches of 1,000, the per-object results let go at each transaction end as the server does). Each
# transfer runs in a process of its own; the script prints its peak resident memory and its time per
# row, the median and range over the runs, against the goals: under 400 MB at every size, and the
# time per row at 10,000,000 within 1.2 times that at 1,000,000. Each size runs three ways: without a
# CRC file (the anchor), with one that the run writes (mode 0), and a rerun in mode 3 that meets every
# row unchanged through that file; the CRC rows print their ratios to the anchor.
#
# For now this measures the transfer in one process, as a slave's action runs it; the form that runs
# a profile through the server and measures its main and slave processes comes when the server's
# slave processes land.
#
# Starts a throw-away PostgreSQL cluster and removes it and every file of the run however it ends;
# the SQLite files and the cluster take some 4 GB of the folder TMPDIR names (default /tmp) at
# 10,000,000 rows. Takes 30 to 40 minutes with the defaults.
#
# Usage: bench/scale.sh [build directory] [runs per size (3)] [sizes ("1000000 10000000")]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 3 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
runs=${2:-3}
sizes=${3:-"1000000 10000000"}
. "$here/throwaway-postgres.sh" scale
bench="$build/bin/scale_bench"

# "name=value" of a transfer's output.
value() { sed -n "s/^$1=//p" <<<"$2"; }
# Median, lowest and highest of the numbers on standard input.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The numbers of a list, one a line.
lines() { sed '/^$/d' <<<"$1"; }

kinds="plain crc rerun"
declare -A label=([plain]="without a CRC file" [crc]="writing a CRC file" [rerun]="rerun, all unchanged")
declare -A perRow peakOf
printf '\n%-10s %-22s %-24s %-26s %s\n' rows transfer "peak resident MB" "microseconds per row" \
    "CPU microseconds per row"
for rows in $sizes; do
    echo "Writing $rows rows into the SQLite source..." >&2
    "$bench" fill "$work/orders-$rows.db" "$rows"
    declare -A peaks=() micros=() cpus=()
    for ((run = 1; run <= runs; run++)); do
        for kind in $kinds; do
            echo "Transfer $run of $runs at $rows rows, ${label[$kind]}..." >&2
            case $kind in
                plain) out=$("$bench" transfer "$work/orders-$rows.db") ;;
                crc) rm -f "$work/orders.crc" "$work/orders.crc.sum"
                     out=$("$bench" transfer "$work/orders-$rows.db" "$work/orders.crc") ;;
                rerun) out=$("$bench" transfer "$work/orders-$rows.db" "$work/orders.crc" rerun) ;;
            esac
            moved=$(value read "$out")
            [[ $kind == rerun ]] && moved=$(value unchanged "$out")
            if [[ $(value read "$out") != "$rows" || "$moved" != "$rows" || $(value failed "$out") != 0 ]]; then
                echo "the transfer ($kind) did not move $rows rows:" >&2
                echo "$out" >&2
                exit 1
            fi
            peaks[$kind]+="$(awk -v k="$(value maxrss_kb "$out")" 'BEGIN { print k / 1024 }')"$'\n'
            micros[$kind]+="$(awk -v s="$(value seconds "$out")" -v n="$rows" 'BEGIN { print s * 1e6 / n }')"$'\n'
            cpus[$kind]+="$(awk -v s="$(value cpu_seconds "$out")" -v n="$rows" 'BEGIN { print s * 1e6 / n }')"$'\n'
        done
    done
    for kind in $kinds; do
        perRow[$kind,$rows]=$(lines "${micros[$kind]}" | median)
        peakOf[$kind,$rows]=$(lines "${peaks[$kind]}" | median)
        printf '%-10s %-22s %-24s %-26s %s\n' "$rows" "$kind" "$(lines "${peaks[$kind]}" | spread)" \
            "$(lines "${micros[$kind]}" | spread)" "$(lines "${cpus[$kind]}" | spread)"
    done
    for kind in crc rerun; do
        printf '  %s against %s: peak %.2f x (%+.0f bytes a row), time per row %.2f x\n' "$kind" plain \
            "$(awk -v a="${peakOf[$kind,$rows]}" -v b="${peakOf[plain,$rows]}" 'BEGIN { print a / b }')" \
            "$(awk -v a="${peakOf[$kind,$rows]}" -v b="${peakOf[plain,$rows]}" -v n="$rows" \
                'BEGIN { print (a - b) * 1048576 / n }')" \
            "$(awk -v a="${perRow[$kind,$rows]}" -v b="${perRow[plain,$rows]}" 'BEGIN { print a / b }')"
    done
    highest=$(for kind in $kinds; do lines "${peaks[$kind]}"; done | sort -g | tail -n 1)
    printf '  goal: under 400 MB at every run: %s\n' "$(awk -v p="$highest" 'BEGIN { print (p < 400 ? "met" : "missed") }')"
    unset peaks micros cpus
done
read -r -a list <<<"$sizes"
first=${list[0]}
last=${list[${#list[@]} - 1]}
if [[ "$first" != "$last" ]]; then
    for kind in $kinds; do
        printf '  %s: time per row at %s against %s: %.2f x (goal: at most 1.2 x)\n' "$kind" "$last" "$first" \
            "$(awk -v a="${perRow[$kind,$last]}" -v b="${perRow[$kind,$first]}" 'BEGIN { print a / b }')"
    done
fi
