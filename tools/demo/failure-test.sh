#!/usr/bin/env bash
# Usage: failure-test.sh PROGRAMS FOLDER [PGSTATE]
# A failing run of the shop demo is explained: each case of the table below breaks one thing of a
# small demo that ran well (tools/demo/run-demo.sh), runs orv-server or orv-repository as a user
# would, and checks the exit status, the message number on standard error and, where a job was
# started, the status of the job and of its actions in the job log; nothing that a failure left
# half-made is there to be used later. With PGSTATE (the state file of
# platform/ado/tests/pg-cluster.sh) the cases of a repository on PostgreSQL run too. Removes FOLDER.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
programs=$(cd "$1" && pwd)
folder=$2
state=${3:-}
trap 'rm -rf -- "$folder"' EXIT

"$here/run-demo.sh" --orders 20 --customers 2 "$programs" "$folder" >/dev/null 2>&1 || {
    echo "the demo itself failed" >&2
    exit 1
}
folder=$(cd "$folder" && pwd)
# The CRC files that the cases' runs write beside the program, named by the repository's path.
crc=$programs/ORVCRC/${folder//\//_}_repository.db-ShopSource-ShopTarget-
trap 'rm -rf -- "$folder"; rm -f -- "$crc"*.crc "$crc"*.crc.sum' EXIT
good=$folder/good
mkdir "$good"
cp "$folder"/{repository,source,target}.db "$good"
# Replays without their delay (REPLAY_DELAY, 10 s in a new repository).
sqlite3 -bail "$good/repository.db" "update ORV_SYSPARAM set PARAMVALUE = '0' where PARAMNUMBER = 9"
failures=0

# Each case starts from the good demo's files.
fresh() {
    cp "$good"/*.db "$folder"
    rm -f -- "$folder"/missing.db
}
repo() { sqlite3 -bail "$folder/repository.db" "$1"; }
target_connection() {
    repo "update ORV_CONNECTPARAM set VALUE = '$1' where COMPINSTANCEID = 2 and NAME = 'ConnectionString'"
}
server() {
    "$programs/orv-server" /Provider:Other "/ConnectionString:Driver=SQLite3;Database=$1" /PROFILE:"$2" /VERBOSE:0
}
# The statuses of the last job and of its actions, "job|action,action,...", when it is newer than
# the good demo's two jobs.
last_job() {
    repo "select j.JOBSTATUS || '|' || coalesce((select group_concat(a.JOBSTATUS, ',') from
              (select JOBSTATUS from ORV_JOBACTION where JOBID = j.JOBID order by JOBACTIONID) a), '')
          from ORV_JOB j where j.JOBID = (select max(JOBID) from ORV_JOB) and j.JOBID > 2"
}

# check NAME EXIT MESSAGE JOB COMMAND...: runs COMMAND; its exit status must be EXIT, its standard
# error must hold "(MESSAGE): ", the last job must be JOB ("" when none was started).
check() {
    local name=$1 exit=$2 message=$3 job=$4 status=0
    shift 4
    "$@" >"$folder/out" 2>"$folder/err" || status=$?
    local seen
    seen=$(last_job 2>/dev/null || echo "no repository")
    if ((status != exit)) || ! grep -q "($message): " "$folder/err" || [[ $seen != "$job" ]]; then
        echo "FAILED: $name: exit $status (expected $exit), job '$seen' (expected '$job'); standard error:"
        sed 's/^/    /' "$folder/err" | head -n 20
        failures=$((failures + 1))
    else
        echo "ok: $name: exit $status, message $message, job '${job:-none}'"
    fi
}

# What breaks the demo, then: name, exit status, message number, the last job's status and its
# actions' (0 ok, 2 warning, 3 error, 4 fatal; the profile's own job when the profile is missing).
fresh
check "the repository path names no file" 3 5256 "" server "$folder/missing.db" DemoShop
[[ ! -e $folder/missing.db ]] || { echo "FAILED: a run made the missing repository file"; failures=$((failures + 1)); }
check "the repository's folder does not exist" 3 5256 "" server "$folder/none/repository.db" DemoShop

fresh
repo "PRAGMA foreign_keys = OFF; drop view orv_profile_view; drop table ORV_PROFILE;" 2>/dev/null ||
    repo "PRAGMA foreign_keys = OFF; drop table ORV_PROFILE;"
check "the repository lacks a table" 3 3005 "" server "$folder/repository.db" DemoShop

fresh
check "the profile does not exist" 3 5089 "3|" server "$folder/repository.db" NoSuchProfile

fresh
sqlite3 -bail "$folder/target.db" "drop table ORDERS"
check "the target lacks the table ORDERS" 1 5165 "2|0,2,2" server "$folder/repository.db" DemoShop

# Every action is tried three times (two replays) before the run gives up.
fresh
target_connection "Driver={PostgreSQL Unicode};Servername=127.0.0.1;Port=1;Database=shop"
check "the target refuses connections (PostgreSQL on a closed port)" 3 5164 "4|3,3,4" \
    server "$folder/repository.db" DemoShop

fresh
head -c 8192 /dev/zero | tr '\0' 'x' >"$folder/target.db"
check "the target file is not a database" 3 5164 "4|3,3,4" server "$folder/repository.db" DemoShop

fresh
target_connection "Driver=SQLite3;Database=$folder/none/target.db"
check "the target's folder does not exist" 3 5164 "4|3,3,4" server "$folder/repository.db" DemoShop

# orv-repository create that cannot finish leaves nothing a later run could take for a repository.
create() { "$programs/orv-repository" create "$@"; }
tables() { sqlite3 "$1" "select count(*) from sqlite_master where type = 'table'"; }
rm -f -- "$folder/partial.db"
sqlite3 -bail "$folder/partial.db" "create table ORV_PROFILE (PROFILEID integer primary key)"
check_create() {
    local name=$1 exit=$2 status=0
    shift 2
    create "$@" >"$folder/out" 2>"$folder/err" || status=$?
    if ((status != exit)) || ! grep -q "^orv-repository: " "$folder/err"; then
        echo "FAILED: $name: exit $status (expected $exit)"
        sed 's/^/    /' "$folder/err" | head -n 5
        failures=$((failures + 1))
    else
        echo "ok: $name: exit $status"
    fi
}
check_create "create on a database holding part of a repository" 2 "$folder/partial.db"
[[ $(tables "$folder/partial.db") == 1 ]] || { echo "FAILED: create changed the partial database"; failures=$((failures + 1)); }
fresh
check "the server on that partial database" 3 3005 "" server "$folder/partial.db" DemoShop
check_create "create in a folder that does not exist" 4 "$folder/none/repository.db"
[[ ! -e $folder/none ]] || { echo "FAILED: create made the folder"; failures=$((failures + 1)); }

if [[ -n $state ]]; then
    setting() { sed -n "s/^$1=//p" "$state"; }
    odbc="Driver={PostgreSQL Unicode};Servername=$(setting PGSOCKETDIR);Port=$(setting PGPORT);Database=$(setting PGDATABASE)"
    conninfo="host=$(setting PGSOCKETDIR) port=$(setting PGPORT) dbname=$(setting PGDATABASE) user=$(setting PGUSER)"
    psql_run() { PGPASSWORD=$(setting PGPASSWORD) psql -X -q -At -v ON_ERROR_STOP=1 "$conninfo" -c "$1"; }
    # A login that may connect but not create tables: create fails at its first table and rolls back.
    psql_run "set client_min_messages = warning; drop schema if exists orv_refused cascade;
              drop role if exists orv_reader; create role orv_reader login password 'reader';
              create schema orv_refused; grant usage on schema orv_refused to orv_reader"
    status=0
    ORV_REPOSITORY_PASSWORD=reader create --user orv_reader "$odbc;ConnSettings={set search_path to orv_refused}" \
        >"$folder/out" 2>"$folder/err" || status=$?
    left=$(psql_run "select count(*) from information_schema.tables where table_schema = 'orv_refused'")
    if ((status != 4)) || [[ $left != 0 ]] || ! grep -q "^orv-repository: .*permission denied" "$folder/err"; then
        echo "FAILED: create by a login without the right to create tables: exit $status, $left tables left"
        sed 's/^/    /' "$folder/err" | head -n 5
        failures=$((failures + 1))
    else
        echo "ok: create by a login without the right to create tables: exit 4, nothing left"
    fi
    # The server with a wrong password for its repository.
    status=0
    ORV_REPOSITORY_PASSWORD=wrong "$programs/orv-server" /Provider:Other \
        "/ConnectionString:$odbc;ConnSettings={set search_path to orv_refused}" /User:orv_reader \
        /PROFILE:DemoShop /VERBOSE:0 >"$folder/out" 2>"$folder/err" || status=$?
    if ((status != 3)) || ! grep -q "(5086): " "$folder/err"; then
        echo "FAILED: the repository refuses the login: exit $status"
        sed 's/^/    /' "$folder/err" | head -n 5
        failures=$((failures + 1))
    else
        echo "ok: the repository refuses the login: exit 3, message 5086"
    fi
    psql_run "set client_min_messages = warning; drop schema orv_refused cascade; drop role orv_reader"
fi

if ((failures > 0)); then
    echo "$failures case(s) failed" >&2
    exit 1
fi
