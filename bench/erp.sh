#!/usr/bin/env bash
# The ERP adapter against the database adapter on the same databases, SQLite and PostgreSQL in one
# run, the ratio (ERP / database adapter) of each pair printed at the end: opening a database of 500
# business tables with their four companions each (goal 1.1 at most: the ERP reads two schema
# rowsets where the database adapter reads four), reading 100,000 customers from the read view
# (goal 1.2), saving 100,000 customers in write batches of 1,000 (goal 1.2), reading 100,000 order
# heads with the vector attribute of their 5 lines each in batches of 1,000 against plain reads of
# the heads and the lines (goal 1.5). Then a net-change transfer of the customers after 1% of them
# changed against a full transfer of them into the same target, in process through the engine (goal
# 0.05: a twentieth of its time). Each benchmark counts the statements it sent. Makes the databases
# with adapters/erp/fixture/erp-fixture.sh, starts a throw-away PostgreSQL cluster, and removes both
# and every file of the run however it ends. Takes several minutes.
#
# Usage: bench/erp.sh [build directory] [benchmark options, e.g. --benchmark_filter=Read]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
build=$(cd "$build" && pwd)
shift $(($# > 0 ? 1 : 0))
. "$here/throwaway-postgres.sh" erp
. "$here/../adapters/erp/fixture/erp-fixture.sh"

# 500 business tables of six columns, each with its companions and triggers.
wide_schema() {
    local i
    for ((i = 1; i <= 500; ++i)); do
        erp_business_table "$1" "$(printf 'T%03d' "$i")" ID "ID integer not null | CODE varchar(20) |
            AMOUNT decimal(12,2) | NOTE varchar(200) | CHANGED timestamp | QTY integer"
    done
}

echo "Making the databases: 500 business tables, 100,000 customers, 100,000 orders of 5 lines (a few minutes)..." >&2
{ echo "begin;"; wide_schema sqlite; echo "commit;"; } | sqlite3 -bail "$work/wide.db"
{ echo "set client_min_messages = warning; create schema wide; set search_path to wide;"; wide_schema postgres; } |
    psql -X -q -v ON_ERROR_STOP=1 --single-transaction >/dev/null
erp_main sqlite "$work/erp.db" --customers 100000 --orders 1 --lines 1
erp_main postgres "dbname=$PGDATABASE" --schema erp --customers 100000 --orders 1 --lines 1
erp_main sqlite "$work/orders.db" --customers 1000 --orders 100000 --lines 5
erp_main postgres "dbname=$PGDATABASE" --schema orders --customers 1000 --orders 100000 --lines 5
erp_main sqlite "$work/target.db" --target
erp_main postgres "dbname=$PGDATABASE" --schema target --target
psql -X -q -c "vacuum analyze" >/dev/null
"$build/bin/erp_bench" "$work" "$@"
