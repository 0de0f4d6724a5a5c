#!/usr/bin/env bash
# Usage: demo-test.sh PROGRAMS FOLDER [PGSTATE]
# Runs the shop demo with 5,000 orders of 500 customers and checks what a user sees: both runs of
# DemoShop succeed, the target holds every row with its values, and the second run writes nothing.
# With PGSTATE (the state file of platform/ado/tests/pg-cluster.sh) the repository and the target
# are on that PostgreSQL cluster. The manager's connection goes to the user's store of
# XDG_CONFIG_HOME, which the caller sets to a folder of the test's. Removes FOLDER.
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
    totals_right="select count(*) from ORDERS where TOTAL = AMOUNT * QUANTITY"
else
    target() { sqlite3 -bail "$folder/target.db" "$1"; }
    repository() { sqlite3 -bail "$folder/repository.db" "$1"; }
    orders_text="select ID, CUSTOMERID, CODE, printf('%.2f', AMOUNT), QUANTITY, ORDEREDAT, PAID from ORDERS order by ID"
    totals_right="select count(*) from ORDERS where printf('%.2f', TOTAL) = printf('%.2f', AMOUNT * QUANTITY)"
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

# The customers' mapping exits ran: every name in capitals, and each customer without an e-mail
# address (every 50th) noted as a warning of the first run's Customers action.
[[ $(target "select count(*) from CUSTOMERS where NAME = upper(NAME) and NAME like 'CUSTOMER %'") == 500 ]] ||
    fail "the exit did not change the customers' names"
# The orders' mapping exit computed the target's own field.
[[ $(target "$totals_right") == 5000 ]] || fail "the orders' totals were not computed"
[[ $(repository "select count(*) from ORV_TRANSACTION where JOBSTATUS = 2 and NOTE like 'Customer % has no e-mail address'") == 10 ]] ||
    fail "the exit's warnings are not in the job log"
# Two jobs of DemoShop: the first with that warning, the second without; the second processed nothing.
[[ $(repository "select JOBSTATUS from ORV_JOB where PROFILENAME = 'DemoShop' order by JOBID" | tr '\n' ' ') == "2 0 " ]] ||
    fail "a job did not end as it should"
[[ $(repository "select JOBSTATUS from ORV_JOBACTION order by JOBACTIONID" | tr '\n' ' ') == "2 0 0 0 0 0 " ]] ||
    fail "an action did not end as it should"
# The script action after the transfers counted both sides, in each run.
[[ $(grep -c '^Totals: the target holds 500 of 500 customers and 5000 of 5000 orders\.$' <<<"$out") == 2 ]] ||
    fail "the script action did not report the totals"
grep -Eq '^ *1 *\|? *Orders *\|? *OK *\|? *5000 ' <<<"$out" || fail "the first run's job log lacks its orders"
grep -Eq '^ *2 *\|? *Orders *\|? *OK *\|? *0 ' <<<"$out" || fail "the second run wrote orders"
[[ ! -e $folder/pgpass ]] || fail "the password file outlived the demo"
# The manager was prepared: the connection "Shop demo" selected in the user's store (the test's own),
# which only the user reads.
store=${XDG_CONFIG_HOME:?names the test\'s own user store}/orv23/registry.txt
grep -q '^"Shop demo"=hex:' "$store" || fail "the manager's connection was not stored"
[[ $(stat -c %a "$store") == 600 ]] || fail "the user's store is readable by others"
grep -q "^The manager's connection \"Shop demo\" names this repository" <<<"$out" ||
    fail "the demo did not say that it prepared the manager"
echo "$out" | tail -n 8
