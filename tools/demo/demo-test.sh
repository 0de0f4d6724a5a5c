#!/usr/bin/env bash
# Usage: demo-test.sh PROGRAMS FOLDER [PGSTATE]
# Runs the shop demo with 5,000 orders of 500 customers and checks what a user sees: both runs of
# DemoShop succeed, the target holds every row with its values, and the second run writes nothing.
# With PGSTATE (the state file of platform/ado/tests/pg-cluster.sh) the repository and the target
# are on that PostgreSQL cluster. Removes FOLDER.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
programs=$1
folder=$2
state=${3:-}
trap 'rm -rf -- "$folder"' EXIT

arguments=(--orders 5000 --customers 500)
if [[ -n $state ]]; then
    setting() { sed -n "s/^$1=//p" "$state"; }
    conninfo="host=$(setting PGSOCKETDIR) port=$(setting PGPORT) dbname=$(setting PGDATABASE) user=$(setting PGUSER)"
    arguments+=(--postgres "$conninfo")
    export ORV_REPOSITORY_PASSWORD
    ORV_REPOSITORY_PASSWORD=$(setting PGPASSWORD)
    export PGPASSWORD=$ORV_REPOSITORY_PASSWORD
    psql_in() { psql -X -q -At -v ON_ERROR_STOP=1 "$conninfo options=-csearch_path=$1" -c "$2"; }
    target() { psql_in shop_target "$1"; }
    repository() { psql_in orv_demo "$1"; }
    orders_text="select ID, CUSTOMERID, CODE, to_char(AMOUNT, 'FM999999990.00'), QUANTITY,
                        to_char(ORDEREDAT, 'YYYY-MM-DD HH24:MI:SS'), case when PAID then 1 else 0 end
                 from ORDERS order by ID"
else
    target() { sqlite3 -bail "$folder/target.db" "$1"; }
    repository() { sqlite3 -bail "$folder/repository.db" "$1"; }
    orders_text="select ID, CUSTOMERID, CODE, printf('%.2f', AMOUNT), QUANTITY, ORDEREDAT, PAID from ORDERS order by ID"
fi

out=$("$here/run-demo.sh" "${arguments[@]}" "$programs" "$folder" 2>&1) || {
    echo "$out"
    echo "the demo failed" >&2
    exit 1
}
fail() {
    echo "$out"
    echo "$1" >&2
    exit 1
}

[[ $(target 'select count(*) from CUSTOMERS') == 500 ]] || fail "not every customer arrived"
# Row by row the same values, each read through its own database's types.
diff <(sqlite3 -separator '|' "$folder/source.db" \
    "select ID, CUSTOMERID, CODE, printf('%.2f', AMOUNT), QUANTITY, ORDEREDAT, PAID from ORDERS order by ID") \
    <(target "$orders_text") >/dev/null || fail "the target's orders differ from the source's"

# Two jobs of DemoShop, each with its two actions ended well; the second processed nothing.
[[ $(repository "select count(*) from ORV_JOB where PROFILENAME = 'DemoShop' and JOBSTATUS = 0") == 2 ]] ||
    fail "a job did not end well"
[[ $(repository "select count(*) from ORV_JOBACTION where JOBSTATUS = 0") == 4 ]] ||
    fail "an action did not end well"
grep -Eq '^ *1 *\|? *Orders *\|? *OK *\|? *5000 ' <<<"$out" || fail "the first run's job log lacks its orders"
grep -Eq '^ *2 *\|? *Orders *\|? *OK *\|? *0 ' <<<"$out" || fail "the second run wrote orders"
[[ ! -e $folder/pgpass ]] || fail "the password file outlived the demo"
echo "$out" | tail -n 8
