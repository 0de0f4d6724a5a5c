#!/usr/bin/env bash
# A transfer at scale: 1,000,000 and 10,000,000 rows of the 8-column orders table move from a SQLite
# file into PostgreSQL (target match mode 2, write batches of 1,000, the per-object results let go at
# each transaction end as the server does). Three forms, each printing the median and range over the
# runs:
#
# - transfer: the engine and the database adapter in a process of their own, as a slave's action runs
#   them. Peak resident memory and time per row against the goals: under 400 MB at every size, and
#   the time per row at 10,000,000 within 1.2 times that at 1,000,000. Each size runs three ways:
#   without a CRC file (the anchor), with one that the run writes (mode 0), and a rerun in mode 3 that
#   meets every row unchanged through that file; the CRC rows print their ratios to the anchor.
# - profile: orv-server at VERBOSE 0 runs a profile of one data transfer of every row, in a slave:
#   the peak resident memory of the main and of the slave (goal: under 400 MB in every process) and
#   the time per row, start to exit.
# - group: orv-server at VERBOSE 0 runs a profile group of run type parallel whose four profiles each
#   move a quarter of one table of GROUP_ROWS rows (a key-range filter on their class couple), four
#   slaves side by side; against, in the same run, one PostgreSQL COPY of all rows and four COPYs of
#   the four quarters at once (psql's \copy of CSV files exported beforehand), each round running
#   all three in turn. Goals: the group at most 0.8 times the single COPY's time and at most 2.0 times
#   the four COPYs'.
#
# Starts a throw-away PostgreSQL cluster and removes it and every file of the run however it ends;
# the SQLite files and the cluster take some 4 GB of the folder TMPDIR names (default /tmp) at
# 10,000,000 rows. Takes about an hour with the defaults.
#
# Usage: bench/scale.sh [build directory] [runs (5)] [sizes ("1000000 10000000")]
#                       [group rows (4000000)] [forms ("transfer profile group")]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 5 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
runs=${2:-5}
sizes=${3:-"1000000 10000000"}
groupRows=${4:-4000000}
forms=${5:-"transfer profile group"}
. "$here/throwaway-postgres.sh" scale
bench="$build/bin/scale_bench"
serverBench="$build/bin/scale_server_bench"
server="$build/bin/orv-server"

# "name=value" of a transfer's output.
value() { sed -n "s/^$1=//p" <<<"$2"; }
# Median, lowest and highest of the numbers on standard input.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The numbers of a list, one a line.
lines() { sed '/^$/d' <<<"$1"; }

# Whether the form was asked for.
wanted() { [[ " $forms " == *" $1 "* ]]; }
# The SQLite source of `rows` rows, written when missing.
source_of() {
    if [[ ! -e "$work/orders-$1.db" ]]; then
        echo "Writing $1 rows into the SQLite source..." >&2
        "$bench" fill "$work/orders-$1.db" "$1"
    fi
    echo "$work/orders-$1.db"
}
# Seconds since the epoch, with decimals.
now() { date +%s.%N; }
# The orders of the CSV file $1 loaded by psql's \copy.
copy_in() { psql -q -X -v ON_ERROR_STOP=1 -c "\\copy demo_orders from '$1' with (format csv)" >/dev/null; }
# Checks the count of the target's rows after an anchor.
check_count() {
    local count
    count=$(psql -q -X -t -A -c "select count(*) from demo_orders")
    if [[ "$count" != "$1" ]]; then
        echo "COPY loaded $count rows, not $1" >&2
        exit 1
    fi
}
# Runs one profile-run step; its output in `out`, or the script ends.
server_run() {
    if ! out=$("$serverBench" "$server" "$work" "$1" "$2" "$3"); then
        echo "the profile run ($3) did not move $2 rows:" >&2
        echo "$out" >&2
        exit 1
    fi
}
kb_to_mb() { awk -v k="$1" 'BEGIN { print k / 1024 }'; }
per_row() { awk -v s="$1" -v n="$2" 'BEGIN { print s * 1e6 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "missed") }'; }

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

if wanted transfer; then
    kinds="plain crc rerun"
    declare -A label=([plain]="without a CRC file" [crc]="writing a CRC file" [rerun]="rerun, all unchanged")
    declare -A perRow peakOf
    printf '\n%-10s %-22s %-24s %-26s %s\n' rows transfer "peak resident MB" "microseconds per row" \
        "CPU microseconds per row"
    for rows in $sizes; do
        source_of "$rows" >/dev/null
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
fi

if wanted profile; then
    printf '\n%-10s %-34s %-24s %s\n' rows "profile run through orv-server" "peak resident MB" "microseconds per row"
    declare -A profilePerRow
    for rows in $sizes; do
        file=$(source_of "$rows")
        mains="" slaves="" micros=""
        for ((run = 1; run <= runs; run++)); do
            echo "Profile run $run of $runs at $rows rows through orv-server..." >&2
            server_run "$file" "$rows" single
            mains+="$(kb_to_mb "$(value main_maxrss_kb "$out")")"$'\n'
            slaves+="$(kb_to_mb "$(value slave_maxrss_kb "$out")")"$'\n'
            micros+="$(per_row "$(value seconds "$out")" "$rows")"$'\n'
        done
        profilePerRow[$rows]=$(lines "$micros" | median)
        printf '%-10s %-34s %-24s %s\n' "$rows" "main process" "$(lines "$mains" | spread)" \
            "$(lines "$micros" | spread)"
        printf '%-10s %-34s %-24s\n' "$rows" "slave process" "$(lines "$slaves" | spread)"
        highest=$( (lines "$mains"; lines "$slaves") | sort -g | tail -n 1)
        printf '  goal: under 400 MB in every process of every run: %s (highest %.1f MB)\n' \
            "$(awk -v p="$highest" 'BEGIN { print (p < 400 ? "met" : "missed") }')" "$highest"
    done
    read -r -a list <<<"$sizes"
    if [[ "${list[0]}" != "${list[${#list[@]} - 1]}" ]]; then
        printf '  profile run: time per row at %s against %s: %.2f x (goal: at most 1.2 x)\n' \
            "${list[${#list[@]} - 1]}" "${list[0]}" \
            "$(ratio "${profilePerRow[${list[${#list[@]} - 1]}]}" "${profilePerRow[${list[0]}]}")"
    fi
fi

if wanted group; then
    rows=$groupRows
    file=$(source_of "$rows")
    echo "Exporting the rows and their quarters as CSV for COPY..." >&2
    sqlite3 -csv "$file" "select * from demo_orders" >"$work/all.csv"
    for quarter in 0 1 2 3; do
        sqlite3 -csv "$file" "select * from demo_orders where id >= $((1 + quarter * rows / 4)) and id < \
$((1 + (quarter + 1) * rows / 4))" >"$work/quarter$quarter.csv"
    done
    singles="" fours="" groups="" mains="" slaves="" atOnce="" toSingle="" toFour=""
    printf '\n%s rows, four quarters by key range; each round: one COPY, four COPYs at once, the group\n' "$rows"
    printf '%-6s %-6s %10s %12s %10s %12s %12s\n' round load "COPY s" "4 COPYs s" "group s" "x one COPY" \
        "x 4 COPYs"
    for ((run = 1; run <= runs; run++)); do
        echo "Run $run of $runs at $rows rows: one COPY, four COPYs at once, the parallel group..." >&2
        load=$(cut -d' ' -f1 /proc/loadavg)
        "$bench" fresh
        start=$(now)
        copy_in "$work/all.csv"
        single=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
        check_count "$rows"

        "$bench" fresh
        start=$(now)
        pids=()
        for quarter in 0 1 2 3; do
            copy_in "$work/quarter$quarter.csv" &
            pids+=($!)
        done
        for pid in "${pids[@]}"; do
            wait "$pid"
        done
        four=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
        check_count "$rows"

        server_run "$file" "$rows" parallel
        group=$(value seconds "$out")
        singles+="$single"$'\n'
        fours+="$four"$'\n'
        groups+="$group"$'\n'
        toSingle+="$(ratio "$group" "$single")"$'\n'
        toFour+="$(ratio "$group" "$four")"$'\n'
        mains+="$(kb_to_mb "$(value main_maxrss_kb "$out")")"$'\n'
        slaves+="$(value slave_maxrss_kb "$out" | tr ',' '\n' | while read -r kb; do kb_to_mb "$kb"; done)"$'\n'
        atOnce+="$(value slaves_at_once "$out")"$'\n'
        printf '%-6s %-6s %10.2f %12.2f %10.2f %12s %12s\n' "$run" "$load" "$single" "$four" "$group" \
            "$(ratio "$group" "$single")" "$(ratio "$group" "$four")"
    done
    printf 'median (range) over %s rounds\n' "$runs"
    printf '%-52s %s s\n' "PostgreSQL COPY of all rows (psql \\copy, CSV)" "$(lines "$singles" | spread)"
    printf '%-52s %s s\n' "four COPYs of the quarters at once" "$(lines "$fours" | spread)"
    printf '%-52s %s s\n' "parallel group through orv-server, VERBOSE 0" "$(lines "$groups" | spread)"
    printf '  slaves alive at once (most seen): %s\n' "$(lines "$atOnce" | sort -g | tr '\n' ' ')"
    printf '  group against the single COPY: %s x (goal: at most 0.8 x, %s)\n' "$(lines "$toSingle" | spread)" \
        "$(met "$(lines "$toSingle" | median)" 0.8)"
    printf '  group against the four COPYs: %s x (goal: at most 2.0 x, %s)\n' "$(lines "$toFour" | spread)" \
        "$(met "$(lines "$toFour" | median)" 2.0)"
    printf '  peak resident MB: main %s, slaves %s\n' "$(lines "$mains" | spread)" "$(lines "$slaves" | spread)"
fi
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
