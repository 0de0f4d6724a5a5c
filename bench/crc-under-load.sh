#!/usr/bin/env bash
# A profile run that writes a CRC file, under load, many times: orv-server runs the profile of
# bench/profile.sh (ROWS orders, SQLite file -> PostgreSQL, key match, batches of 1,000, VERBOSE 0)
# with net change through CRC files on, while two busy loops spin and psql's \copy loads the same
# rows into another table of the same cluster. A run fails when orv-server ends with another status
# than 0 or the target does not hold every row; a failing run's output, standard error and the part
# of the server's error log it wrote are kept in KEEP (default: a folder crc-under-load.<time> in the
# current folder). Prints a line per run with its time and the load average, then the counts.
# Starts a throw-away PostgreSQL cluster and removes it, the runs' files and their CRC files however
# it ends. Takes about 15 s a run on a loaded machine.
#
# Usage: bench/crc-under-load.sh [build directory] [rows (1000000)] [runs (50)] [keep folder]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 4 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-"$here/../build/default"}" && pwd)
rows=${2:-1000000}
runs=${3:-50}
keep=${4:-"$PWD/crc-under-load.$(date +%Y%m%d-%H%M%S)"}
[[ $rows =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] ||
    { echo "crc-under-load.sh: ROWS and RUNS must be positive numbers" >&2; exit 2; }
. "$here/throwaway-postgres.sh" crc-under-load
programs=$build/bin
repository=$work/repository.db
# The run's CRC files beside the program, named by the repository's path ("_" for "/").
crc_files() { rm -f -- "$programs/ORVCRC/${repository//\//_}"*; }
busy=()
copier=
stop_load() {
    local pid
    for pid in "${busy[@]}" $copier; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    busy=()
    copier=
}
trap 'stop_load; crc_files; cleanup' EXIT

echo "Writing $rows rows into the SQLite source and the repository..." >&2
TMPDIR="$work" "$programs/profile_bench" "$work" "$programs/orv-server" "$rows" 0
sqlite3 -bail "$repository" "update ORV_SYSPARAM set PARAMVALUE = '1' where PARAMNUMBER =
    (select TYPENUMBER from ORV_SYSPARAMTYPE where TYPENAME = 'ENABLE_NETCHANGE_CRC')"
"$programs/scale_bench" fresh
psql -q -X -v ON_ERROR_STOP=1 -c "create table demo_orders_side (like demo_orders)"
errorLog=$programs/ORVSERVER-2.3.0-ERROR.TXT

ok=0
failed=0
for ((run = 1; run <= runs; run++)); do
    crc_files
    "$programs/scale_bench" fresh
    psql -q -X -v ON_ERROR_STOP=1 -c "truncate demo_orders_side"
    for _ in 1 2; do
        (while :; do :; done) &
        busy+=($!)
    done
    psql -q -X -v ON_ERROR_STOP=1 -c "\\copy demo_orders_side from '$work/orders.csv' with (format csv)" >/dev/null &
    copier=$!
    logSize=$(stat -c %s "$errorLog" 2>/dev/null || echo 0)
    mkdir "$work/run"
    start=$(date +%s.%N)
    status=0
    (cd "$work/run" && exec "$programs/orv-server" /PROFILE:Bench /NoTimeout /VERBOSE:0 /Provider:Other \
        "/ConnectionString:Driver=SQLite3;Database=$repository" >out.txt 2>err.txt </dev/null) || status=$?
    seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    load=$(cut -d' ' -f1 /proc/loadavg)
    wait "$copier" || echo "run $run: the COPY beside it failed" >&2
    copier=
    stop_load
    count=$(psql -q -X -t -A -c "select count(*) from demo_orders")
    if [[ $status != 0 || $count != "$rows" ]]; then
        failed=$((failed + 1))
        mkdir -p "$keep/run$run"
        cp -r "$work/run/." "$keep/run$run/"
        if [[ -f $errorLog ]]; then
            tail -c +$((logSize + 1)) "$errorLog" >"$keep/run$run/error-log.txt"
        fi
        echo "run $run: FAILED with status $status, $count rows, after $seconds s (load $load); kept in $keep/run$run"
    else
        ok=$((ok + 1))
        echo "run $run: ok in $seconds s (load $load)"
    fi
    rm -rf -- "$work/run"
done
echo "runs $runs: ok $ok, failed $failed"
