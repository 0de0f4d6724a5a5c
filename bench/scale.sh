#!/usr/bin/env bash
# A transfer at scale: 1,000,000 and 10,000,000 rows of the 8-column orders table move from a SQLite
# file into PostgreSQL through the engine and the database adapter (target match mode 2, write
# batches of 1,000, the per-object results let go at each transaction end as the server does). Each
# transfer runs in a process of its own; the script prints its peak resident memory and its time per
# row, the median and range over the runs, against the goals: under 400 MB at every size, and the
# time per row at 10,000,000 within 1.2 times that at 1,000,000. One more run at the first size keeps
# a CRC file, whose map holds every source row's record, and prints what that adds per row.
#
# For now this measures the transfer in one process, as a slave's action runs it; the form that runs
# a profile through the server and measures its main and slave processes comes when the server's
# slave processes land.
#
# Starts a throw-away PostgreSQL cluster and removes it and every file of the run however it ends;
# the SQLite files and the cluster take some 4 GB of the folder TMPDIR names (default /tmp) at
# 10,000,000 rows. Takes 10 to 20 minutes with the defaults.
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

declare -A perRow
printf '\n%-12s %-28s %-28s %s\n' rows "peak resident MB" "microseconds per row" "CPU microseconds per row"
for rows in $sizes; do
    echo "Writing $rows rows into the SQLite source..." >&2
    "$bench" fill "$work/orders-$rows.db" "$rows"
    peaks="" micros="" cpus=""
    for ((run = 1; run <= runs; run++)); do
        echo "Transfer $run of $runs at $rows rows..." >&2
        out=$("$bench" transfer "$work/orders-$rows.db")
        if [[ $(value read "$out") != "$rows" || $(value failed "$out") != 0 ]]; then
            echo "the transfer did not move $rows rows:" >&2
            echo "$out" >&2
            exit 1
        fi
        peaks+="$(awk -v k="$(value maxrss_kb "$out")" 'BEGIN { print k / 1024 }')"$'\n'
        micros+="$(awk -v s="$(value seconds "$out")" -v n="$rows" 'BEGIN { print s * 1e6 / n }')"$'\n'
        cpus+="$(awk -v s="$(value cpu_seconds "$out")" -v n="$rows" 'BEGIN { print s * 1e6 / n }')"$'\n'
    done
    perRow[$rows]=$(sed '/^$/d' <<<"$micros" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    printf '%-12s %-28s %-28s %s\n' "$rows" "$(sed '/^$/d' <<<"$peaks" | spread)" \
        "$(sed '/^$/d' <<<"$micros" | spread)" "$(sed '/^$/d' <<<"$cpus" | spread)"
    highest=$(sed '/^$/d' <<<"$peaks" | sort -g | tail -n 1)
    printf '  goal: under 400 MB at every run: %s\n' "$(awk -v p="$highest" 'BEGIN { print (p < 400 ? "met" : "missed") }')"
done
read -r -a list <<<"$sizes"
first=${list[0]}
last=${list[${#list[@]} - 1]}
if [[ "$first" != "$last" ]]; then
    printf '  time per row at %s against %s: %.2f x (goal: at most 1.2 x)\n' "$last" "$first" \
        "$(awk -v a="${perRow[$last]}" -v b="${perRow[$first]}" 'BEGIN { print a / b }')"
fi

echo "Transfer at $first rows with a CRC file..." >&2
plain=$("$bench" transfer "$work/orders-$first.db")
crc=$("$bench" transfer "$work/orders-$first.db" "$work/orders.crc")
printf 'with a CRC file at %s rows: peak %.0f MB against %.0f MB without, %.0f bytes more per source row\n' "$first" \
    "$(awk -v k="$(value maxrss_kb "$crc")" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$(value maxrss_kb "$plain")" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$(value maxrss_kb "$crc")" -v b="$(value maxrss_kb "$plain")" -v n="$first" 'BEGIN { print (a - b) * 1024 / n }')"
