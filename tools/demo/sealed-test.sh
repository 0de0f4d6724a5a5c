#!/usr/bin/env bash
# Usage: sealed-test.sh PROGRAMS FOLDER PGSTATE sqlite|postgres
# The shop demo with its target on PostgreSQL (the cluster of PGSTATE, from
# platform/ado/tests/pg-cluster.sh) under a login of its own, and its repository on SQLite or on
# that cluster: the target's password, plain in the repository, moves the demo's rows; sealed by
# `orv-repository seal` it moves them again through orv-server and its slaves, and the password is
# in no process's command line or environment, no console line at any verbose level, no job row and
# no listing; without the key file the run fails naming the instance and the property. Removes
# FOLDER and the CRC files of its runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
programs=$(cd "$1" && pwd)
folder=$2
state=$3
kind=$4
setting() { sed -n "s/^$1=//p" "$state"; }
rm -rf -- "$folder"
mkdir -p -- "$folder"
folder=$(cd "$folder" && pwd)
crc_files=()
trap 'rm -rf -- "$folder"; rm -f -- "${crc_files[@]}"' EXIT

# A database of its own, so that the CRC files, which are named after it, are this test's alone.
cluster="host=$(setting PGSOCKETDIR) port=$(setting PGPORT) user=$(setting PGUSER)"
admin_password=$(setting PGPASSWORD)
database=orv_sealed_$kind
PGPASSWORD=$admin_password psql -X -q -v ON_ERROR_STOP=1 "$cluster dbname=$(setting PGDATABASE)" \
    -c "drop database if exists $database" -c "create database $database" >/dev/null
conninfo="$cluster dbname=$database"
arguments=(--orders 2000 --customers 200 --postgres "$conninfo" --sealed --prepare)
if [[ $kind == sqlite ]]; then
    arguments+=(--sqlite-repository)
fi
export ORV_REPOSITORY_PASSWORD=$admin_password
demo=$folder/demo
out=$("$here/run-demo.sh" "${arguments[@]}" "$programs" "$demo" 2>&1) || {
    echo "$out"
    echo "the demo could not be made" >&2
    exit 1
}
export ORV_SECRET_KEY_FILE=$demo/repository.key

psql_in() { PGPASSWORD=$admin_password psql -X -q -At -v ON_ERROR_STOP=1 "$conninfo options=-csearch_path=$1"; }
target() { psql_in shop_target <<<"$1"; }
odbc="Driver={PostgreSQL Unicode};Servername=$(setting PGSOCKETDIR);Port=$(setting PGPORT);Database=$database"
if [[ $kind == sqlite ]]; then
    repository_connection="Driver=SQLite3;Database=$demo/repository.db"
    login=()
    repository() { sqlite3 -bail "$demo/repository.db" "$1"; }
    crc_name=${demo//\//_}_repository.db
else
    repository_connection="$odbc;ConnSettings={set search_path to orv_demo}"
    login=(/User:"$(setting PGUSER)")
    repository() { psql_in orv_demo <<<"$1"; }
    crc_name=$database
fi
crc_files=("$programs/ORVCRC/$crc_name-ShopSource-ShopTarget-"*)
failures=0
fail() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}

# A password of the test's own, given to the target's login and typed into the repository in plain.
password="w-$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')"
psql_in public <<<"alter role shop_writer_$database password '$password'"
repository "update ORV_CONNECTPARAM set VALUE = '$password' where COMPINSTANCEID = 2 and NAME = 'Password'"
# Replays of a failed action at once, and one only.
repository "update ORV_SYSPARAM set PARAMVALUE = '0' where PARAMNUMBER in (8, 9)"
# The profile's script action keeps its slave a second, so that the looks below cannot miss it
# however busy the machine.
repository $'update ORV_SCRIPT set TEXT = replace(TEXT, \'Sub RunScript(source, target)\', \'Sub RunScript(source, target)\n    Application.SleepSeconds 1\') where NAME = \'CheckTotals\''
[[ $(repository "select count(*) from ORV_SCRIPT where NAME = 'CheckTotals' and TEXT like '%SleepSeconds 1%'") == 1 ]] ||
    fail "the script action was not made to wait"

# Runs DemoShop at a verbose level; its output in $folder/out, its exit status in $status. While it
# runs, every process of it is looked at: the password must be in no command line or environment.
seen_slave=0
run() {
    status=0
    "$programs/orv-server" /Provider:Other "/ConnectionString:$repository_connection" "${login[@]}" \
        /PROFILE:DemoShop "/VERBOSE:$1" >"$folder/out" 2>&1 &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        # The main and the slaves it starts, which are its children.
        for child in "$pid" $(pgrep -P "$pid" || true); do
            local proc=/proc/$child
            if grep -qsF -- "$password" "$proc/cmdline" "$proc/environ"; then
                fail "the password lies in $proc/cmdline or environ ($(tr '\0' ' ' <"$proc/cmdline"))"
            fi
            if tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qx -- -slave; then
                seen_slave=1
            fi
        done
        sleep 0.01
    done
    wait "$pid" || status=$?
    crc_files=("$programs/ORVCRC/$crc_name-ShopSource-ShopTarget-"*)
    if grep -qF -- "$password" "$folder/out"; then
        fail "verbose $1: the password is in the console output"
    fi
}
moved() { [[ $(target 'select count(*) from CUSTOMERS') == 200 && $(target 'select count(*) from ORDERS') == 2000 ]]; }
# The next run finds an empty target and no CRC files: it moves every row again.
empty_target() {
    target 'delete from ORDERS; delete from CUSTOMERS'
    rm -f -- "${crc_files[@]}"
}

run 0
((status <= 1)) && moved || { cat "$folder/out"; fail "the plain password did not move the rows (exit $status)"; }

tool_login=()
if [[ $kind == postgres ]]; then
    tool_login=(--user "$(setting PGUSER)")
fi
sealing=$("$programs/orv-repository" seal "${tool_login[@]}" "$repository_connection" 2>&1) || fail "seal failed: $sealing"
[[ $sealing == "sealed: the connect parameter Password of instance 2 (ShopTarget)" ]] || fail "seal said: $sealing"
[[ $(repository "select VALUE from ORV_CONNECTPARAM where COMPINSTANCEID = 2 and NAME = 'Password'") == sealed:* ]] ||
    fail "the password was not sealed in place"

empty_target
seen_slave=0
run 2
((status <= 1)) && moved || { cat "$folder/out"; fail "the sealed password did not move the rows (exit $status)"; }
((seen_slave == 1)) || fail "no slave of the run was seen"
grep -q "^Component types:" "$folder/out" || fail "verbose 2 printed no listing"
for level in 1 0; do
    run "$level"
    ((status <= 1)) || { cat "$folder/out"; fail "verbose $level: the run failed (exit $status)"; }
done
for row in "NOTE from ORV_JOB" "NOTE from ORV_JOBACTION" "NOTE || SOURCE || TARGET from ORV_TRANSACTION"; do
    if repository "select $row" | grep -qF -- "$password"; then
        fail "the password is in a job row ($row)"
    fi
done

# Without its key file the main cannot open the value: the run fails, naming the instance and the
# property in its output and in the job log, never the value.
mv "$ORV_SECRET_KEY_FILE" "$folder/moved.key"
empty_target
run 0
expected="The sealed value of the property Password of the component instance OleDB.ShopTarget cannot be opened"
((status == 3)) || fail "without the key file the run exited with $status"
grep -qF -- "$expected: there is no key file $ORV_SECRET_KEY_FILE" "$folder/out" || {
    cat "$folder/out"
    fail "the main did not say why the value cannot be opened"
}
[[ $(repository "select count(*) from ORV_JOBACTION where NOTE like '%(5283)%Password%OleDB.ShopTarget%'") != 0 ]] ||
    fail "the job log does not name the instance and the property"
[[ $(target 'select count(*) from ORDERS') == 0 ]] || fail "rows moved without the key"

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "ok: the sealed password moved the demo's rows ($kind repository) and was seen nowhere"
