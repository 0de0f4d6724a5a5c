#!/usr/bin/env bash
# A profile run of one data transfer through orv-server and its slave process (1,000,000 orders from
# a SQLite file into PostgreSQL, key match, batches of 1,000, log level 0, VERBOSE 0) against two
# anchors in the same run, in ROUNDS interleaved rounds (default 5): one PostgreSQL COPY of the same
# rows (psql's \copy of a CSV export; goal: at most 1.8 times) and the bare engine moving them
# (transfer_bench's mode 2 transfer; goal: at most 1.10 times). Each round prints the three times and
# both ratios with the load average, then the medians and ranges follow, the last line ending
# "<ratio> x one COPY"; the first round adds a run at VERBOSE 1 (a progress line per object, its
# output into a file) and its ratio to VERBOSE 0 (goal: at most 1.20). Starts a throw-away
# PostgreSQL cluster and removes it and every file of the run however it ends. Takes several minutes.
#
# With --demo: the shop demo's configuration (tools/demo, the profile DemoShop: customers and
# orders, one customer per ten orders, from one SQLite file into another, net change through CRC
# files) with ROWS orders, run by orv-server at VERBOSE 0 and at VERBOSE 1 (the default, a line per
# object, into a file), each into an empty target, against SQLite's own bulk path on the same rows
# (one INSERT ... SELECT per table from the attached source in one transaction, the orders' TOTAL
# computed there as the demo's mapping exit computes it); prints the three times, orv-server's ratio
# to the bulk path and VERBOSE 1's ratio to VERBOSE 0 (goal: at most 1.20), three times.
#
# Usage: bench/profile.sh [--demo] [build directory] [rows] [rounds]
set -euo pipefail
demo=
if [[ ${1:-} == --demo ]]; then
    demo=1
    shift
fi
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 3 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-"$here/../build/default"}" && pwd)
rows=${2:-1000000}
rounds=${3:-5}

if [[ -z $demo ]]; then
    . "$here/throwaway-postgres.sh" profile
    export TMPDIR="$work"
    mkdir "$work/run"
    "$build/bin/profile_bench" "$work/run" "$build/bin/orv-server" "$rows" "$rounds"
    exit 0
fi

[[ $rows =~ ^[1-9][0-9]*$ ]] || { echo "profile.sh: ROWS must be a positive number" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-profile-demo-bench.XXXXXX")
# The instance manager that the runs start meets them in the run's folder.
export XDG_RUNTIME_DIR="$work"
programs=$build/bin
demo=$work/demo
# The CRC files of the demo's repository (named by its path, "_" for "/") beside the program.
crc=$programs/ORVCRC/${demo//\//_}_repository.db-ShopSource-ShopTarget-
crc_files() { rm -f -- "$crc"*.crc "$crc"*.crc.sum; }
trap 'crc_files; rm -rf -- "$work"' EXIT
trap 'exit 130' INT TERM HUP
export ODBCSYSINI="$build/odbc"
customers=$(((rows + 9) / 10))
now() { date +%s.%N; }
# The seconds from $1 to $2; $1 over $2.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
counts() { sqlite3 "$demo/target.db" "select (select count(*) from CUSTOMERS) || ' ' || (select count(*) from ORDERS)"; }
expected="$customers $rows"

# orv-server on the demo's repository into an empty target, its output into $2; the seconds it took.
server_run() {
    cp "$demo/target-empty.db" "$demo/target.db"
    crc_files
    local start
    start=$(now)
    "$programs/orv-server" /Provider:Other "/ConnectionString:Driver=SQLite3;Database=$demo/repository.db" \
        /PROFILE:DemoShop "/VERBOSE:$1" >"$2" </dev/null
    seconds "$start" "$(now)"
}

for run in 1 2 3; do
    echo "== run $run"
    echo "Making the demo's databases: $customers customers, $rows orders..." >&2
    # The demo's connection for the manager goes to a store of the run's own, not the user's.
    XDG_CONFIG_HOME=$work/config "$here/../tools/demo/run-demo.sh" --prepare --orders "$rows" --customers "$customers" "$programs" "$demo" >/dev/null
    cp "$demo/target.db" "$demo/target-empty.db"

    echo "SQLite's own bulk path..." >&2
    start=$(now)
    sqlite3 -bail "$demo/target.db" "attach '$demo/source.db' as source; begin;
        insert into CUSTOMERS select * from source.CUSTOMERS; insert into ORDERS select *, AMOUNT * QUANTITY from source.ORDERS;
        commit;"
    bulk=$(seconds "$start" "$(now)")
    [[ $(counts) == "$expected" ]] || { echo "the bulk path did not move every row" >&2; exit 1; }

    echo "orv-server at VERBOSE 0..." >&2
    quiet=$(server_run 0 /dev/null)
    [[ $(counts) == "$expected" ]] || { echo "the run at VERBOSE 0 did not move every row" >&2; exit 1; }
    echo "orv-server at VERBOSE 1..." >&2
    verbose=$(server_run 1 "$work/verbose.out")
    [[ $(counts) == "$expected" ]] || { echo "the run at VERBOSE 1 did not move every row" >&2; exit 1; }
    lines=$(grep -c '^Object (' "$work/verbose.out" || true)
    ((lines == customers + rows)) || { echo "VERBOSE 1 printed $lines object lines of $((customers + rows))" >&2; exit 1; }

    printf '\nthe profile DemoShop: %d customers and %d orders, SQLite file -> SQLite file\n' "$customers" "$rows"
    printf '%-52s %9.2f s\n' "SQLite's bulk path (INSERT ... SELECT, one transaction)" "$bulk"
    printf '%-52s %9.2f s   %.2f x the bulk path\n' "orv-server, VERBOSE 0 (start to exit)" "$quiet" \
        "$(ratio "$quiet" "$bulk")"
    printf '%-52s %9.2f s   %.3f x VERBOSE 0 (goal: at most 1.20)\n' "orv-server, VERBOSE 1, $lines lines into a file" \
        "$verbose" "$(ratio "$verbose" "$quiet")"
done
