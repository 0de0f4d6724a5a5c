#!/usr/bin/env bash
# Usage: run-demo.sh [--orders N] [--customers N] [--postgres CONNINFO [--sqlite-repository] [--sealed]]
#                    [--prepare] PROGRAMS FOLDER
# Runs the shop demo: makes FOLDER afresh with a source database of customers and orders (SQLite),
# an empty target database and a repository holding the demo's configuration
# (tools/demo/shop-config.sql), then runs the profile "DemoShop" through orv-server twice and
# prints each run's job log. The second run finds every row unchanged and writes none. PROGRAMS is
# the folder of orv-server, orv-repository and orv-manager. Exits non-zero when a step or a run
# fails. With --prepare it stops once the databases and the repository are made, before the runs.
# Either way it ends by preparing the manager: `orv-manager --add-connection "Shop demo"` stores the
# repository's connection string as the user's connection "Shop demo", in place of an earlier one of
# that name, and selects it for the manager's next login. The repository stays at the same place
# when the demo runs again, so the connection stays valid.
#
# Without --postgres the repository and the target are SQLite files in FOLDER. With it, they are
# the schemas orv_demo and shop_target (made afresh) of the PostgreSQL database that CONNINFO names
# in libpq's form, for example "host=/var/run/postgresql port=5432 dbname=shop user=orv"; the
# login's password, if it needs one, comes from ORV_REPOSITORY_PASSWORD, never from the command line.
# The manager's connection holds no password: the manager finds it in libpq's password file
# (~/.pgpass, mode 0600), which the user keeps.
# With --sqlite-repository the repository stays an SQLite file in FOLDER. With --sealed the target
# logs in as a role of its own, shop_writer_<database>, whose password (made at random) only the
# repository holds, sealed by `orv-repository seal`; no password file serves the target then.
#
# The repository's key pair lies in FOLDER/repository.key (unless ORV_SECRET_KEY_FILE names another
# file), so that a demo made afresh starts with a pair of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
orders=50000
customers=5000
postgres=
prepare=
sqlite_repository=
sealed=
declare -A pg=()
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }
while (($# > 0)); do
    case "$1" in
    -h | --help) usage; exit 0 ;;
    --prepare) prepare=1; shift ;;
    --sqlite-repository) sqlite_repository=1; shift ;;
    --sealed) sealed=1; shift ;;
    --orders | --customers | --postgres)
        (($# >= 2)) || { usage >&2; exit 2; }
        case "$1" in
        --orders) orders=$2 ;;
        --customers) customers=$2 ;;
        --postgres) postgres=$2 ;;
        esac
        shift 2
        ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
    esac
done
if (($# != 2)) || [[ ! $orders =~ ^[1-9][0-9]*$ || ! $customers =~ ^[1-9][0-9]*$ ]] ||
    [[ -z $postgres && -n $sqlite_repository$sealed ]]; then
    usage >&2
    exit 2
fi
programs=$(cd "$1" && pwd)
folder=$2

rm -rf -- "$folder"
mkdir -p -- "$folder"
folder=$(cd "$folder" && pwd)
export ORV_SECRET_KEY_FILE=${ORV_SECRET_KEY_FILE:-$folder/repository.key}

# An SQL literal of a text.
literal() { printf "'%s'" "${1//\'/\'\'}"; }
# The replacement text of sed's s command for a literal.
replacement() { literal "$1" | sed -e 's/[\\&|]/\\&/g'; }

source_connection="Driver=SQLite3;Database=$folder/source.db"
server_login=()
if [[ -z $postgres ]]; then
    repository_connection="Driver=SQLite3;Database=$folder/repository.db"
    target_connection="Driver=SQLite3;Database=$folder/target.db"
    repository_sql() { sqlite3 -bail "$@" "$folder/repository.db"; }
    target_sql() { sqlite3 -bail "$folder/target.db" "$@"; }
    objects_of_note="case when instr(t.NOTE, 'Objects processed: ') > 0
                     then cast(substr(t.NOTE, instr(t.NOTE, 'Objects processed: ') + 19) as integer) end"
else
    for setting in $postgres; do
        pg[${setting%%=*}]=${setting#*=}
    done
    odbc="Driver={PostgreSQL Unicode};Servername=${pg[host]:-};Port=${pg[port]:-5432};Database=${pg[dbname]:-postgres}"
    repository_connection="$odbc;ConnSettings={set search_path to orv_demo}"
    target_connection="$odbc;ConnSettings={set search_path to shop_target}"
    if [[ -n ${pg[user]:-} && -z $sqlite_repository ]]; then
        server_login=("/User:${pg[user]}")
    fi
    # The target's login finds its password where libpq looks for one: a file only we can read.
    export PGPASSFILE=$folder/pgpass
    trap 'rm -f -- "$PGPASSFILE"' EXIT
    pgpass_field() { local text=${1//\\/\\\\}; printf '%s' "${text//:/\\:}"; }
    (umask 077 && printf '*:*:*:%s:%s\n' "$(pgpass_field "${pg[user]:-$USER}")" \
        "$(pgpass_field "${ORV_REPOSITORY_PASSWORD:-}")" >"$PGPASSFILE")
    psql_in() { psql -X -q -v ON_ERROR_STOP=1 "$postgres options=-csearch_path=$1" "${@:2}"; }
    psql_in public -c "drop schema if exists orv_demo cascade" -c "create schema orv_demo" \
        -c "drop schema if exists shop_target cascade" -c "create schema shop_target" 2>&1 | grep -v NOTICE || true
    repository_sql() {
        if [[ ${1:-} == -column ]]; then
            psql_in orv_demo -P footer=off
        else
            psql_in orv_demo
        fi
    }
    target_sql() { psql_in shop_target -At "$@"; }
    objects_of_note="cast(substring(t.NOTE from 'Objects processed: ([0-9]+)') as integer)"
    if [[ -n $sqlite_repository ]]; then
        repository_connection="Driver=SQLite3;Database=$folder/repository.db"
        repository_sql() { sqlite3 -bail "$@" "$folder/repository.db"; }
        objects_of_note="case when instr(t.NOTE, 'Objects processed: ') > 0
                         then cast(substr(t.NOTE, instr(t.NOTE, 'Objects processed: ') + 19) as integer) end"
    fi
fi

echo "Making the shop's databases: $customers customers, $orders orders."
sqlite3 -bail "$folder/source.db" <"$here/shop-tables.sql"
sed -e "s/:customers/$customers/g; s/:orders/$orders/g" "$here/shop-source.sql" | sqlite3 -bail "$folder/source.db"
target_sql <"$here/shop-tables.sql"
# The target's orders have a field of their own, computed by their mapping exit.
target_sql <<<"alter table ORDERS add column TOTAL numeric(14,2);"

repository_login=()
if [[ -n ${pg[user]:-} && -z $sqlite_repository ]]; then
    repository_login=(--user "${pg[user]}")
fi
ORV_REPOSITORY_PASSWORD=${ORV_REPOSITORY_PASSWORD:-} "$programs/orv-repository" create \
    "${repository_login[@]}" "$repository_connection" >/dev/null
sed -e "s|:source_connection|$(replacement "$source_connection")|" \
    -e "s|:target_connection|$(replacement "$target_connection")|" \
    "$here/shop-config.sql" | repository_sql
if [[ -n $sealed ]]; then
    # The target's own login, its password typed in plain once and sealed at once.
    writer_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    # The schema it had rights on is gone already: nothing keeps the role of an earlier demo. Through
    # standard input: a command line is for every local user to read.
    writer=shop_writer_${pg[dbname]:-postgres}
    psql_in public <<SQL
set client_min_messages = warning;
drop role if exists $writer;
create role $writer login password $(literal "$writer_password");
grant usage on schema shop_target to $writer;
grant select, insert, update, delete on all tables in schema shop_target to $writer;
SQL
    echo "insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (2, 'User', '$writer');
          insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (2, 'Password', $(literal "$writer_password"));" |
        repository_sql
    writer_password=
    ORV_REPOSITORY_PASSWORD=${ORV_REPOSITORY_PASSWORD:-} "$programs/orv-repository" seal \
        "${repository_login[@]}" "$repository_connection" >/dev/null
elif [[ -n $postgres && -n ${pg[user]:-} ]]; then
    echo "insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (2, 'User', $(literal "${pg[user]}"));" |
        repository_sql
fi
# The user exits come from their files (tools/demo/scripts), as a developer keeps them; the import's
# lines go to import.log (never to the null device, where the server would log to a file of its own).
ORV_REPOSITORY_PASSWORD=${ORV_REPOSITORY_PASSWORD:-} "$programs/orv-server" /Provider:Other \
    "/ConnectionString:$repository_connection" "${server_login[@]}" "/IMPORTSCRIPT:$here/scripts" \
    /VERBOSE:0 >"$folder/import.log"
echo "Made the repository with the profile DemoShop and its user exits."

# The CRC files of an earlier demo on this repository describe another target: a new one starts
# without them. They are named by the repository: its file's path with "_" for "/", or its database.
if [[ -z $postgres || -n $sqlite_repository ]]; then
    crc_repository=$folder/repository.db
    crc_repository=${crc_repository//\//_}
else
    crc_repository=${pg[dbname]:-postgres}
fi
rm -f -- "$programs/ORVCRC/$crc_repository-ShopSource-ShopTarget-"*.crc \
    "$programs/ORVCRC/$crc_repository-ShopSource-ShopTarget-"*.crc.sum
# The manager's connection: the repository's string (with the login's user on PostgreSQL, never its
# password), through standard input.
manager_connection=$repository_connection
if [[ -n $postgres && -z $sqlite_repository && -n ${pg[user]:-} ]]; then
    manager_connection="$manager_connection;UID=${pg[user]}"
fi
prepare_manager() {
    if [[ ! -x $programs/orv-manager ]]; then
        echo "orv-manager is not in $programs: the manager's connection was not stored" >&2
        exit 1
    fi
    printf '%s' "$manager_connection" | "$programs/orv-manager" --add-connection "Shop demo"
    echo
    echo "The manager's connection \"Shop demo\" names this repository and is selected for its next login."
    if [[ -n $postgres && -z $sqlite_repository ]]; then
        echo "The manager reads the login's password from libpq's password file (~/.pgpass, mode 0600)."
    fi
}
if [[ -n $prepare ]]; then
    prepare_manager
    exit 0
fi

job_log() {
    repository_sql -column -header <<SQL
select a.JOBID as job, a.NAME as action,
       case a.JOBSTATUS when 0 then 'OK' when 1 then 'logged' when 2 then 'warning' when 3 then 'error'
                        when 4 then 'fatal' else 'status ' || a.JOBSTATUS end as status,
       (select $objects_of_note from ORV_TRANSACTION t
        where t.JOBACTIONID = a.JOBACTIONID and t.NOTE like 'Summary%') as objects,
       a.ELAPSEDTIME as seconds, coalesce(a.NOTE, '') as note
from orv_jobaction_view a where a.JOBID = (select max(JOBID) from ORV_JOB) order by a.JOBACTIONID;
SQL
}

run() {
    echo
    echo "== Run $1 of the profile DemoShop =="
    local status=0
    # The server prints a line per object at verbose 1: every 10,000th is enough here.
    ORV_REPOSITORY_PASSWORD=${ORV_REPOSITORY_PASSWORD:-} "$programs/orv-server" /Provider:Other \
        "/ConnectionString:$repository_connection" "${server_login[@]}" /PROFILE:DemoShop /VERBOSE:1 |
        awk -F'[(/)]' '!/^Object \(/ || $2 % 10000 == 0 || $2 == $3' || status=$?
    echo
    echo "Job log of run $1:"
    job_log
    # Exit status 1: the run ended with warnings, as the job log shows; above it, it failed.
    if ((status > 1)); then
        echo "run $1 of DemoShop failed (exit status $status)" >&2
        exit 1
    fi
}

run 1
run 2
echo
echo "The target holds $(target_sql <<<'select count(*) from CUSTOMERS;') customers and" \
    "$(target_sql <<<'select count(*) from ORDERS;') orders. The second run read every row, found each" \
    "unchanged through the CRC files of the first and wrote none (0 objects processed)."
prepare_manager
