#!/usr/bin/env bash
# Usage: erp-server-test.sh PROGRAMS FOLDER [PGSTATE]
# The profile ErpFull through orv-server, as a user runs it: an ERP database made by erp-fixture.sh,
# an empty target, a repository made by orv-repository with erp-config.sql in it; the run must exit 0
# with every job action OK, and the target's tables must then equal the ERP's business tables in
# every column. With PGSTATE (the state file of platform/ado/tests/pg-cluster.sh) the ERP, the target
# and the repository are schemas of that PostgreSQL cluster, the passwords given as the demo gives
# them (ORV_REPOSITORY_PASSWORD, a password file); else SQLite files in FOLDER. Removes FOLDER.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/../fixture
programs=$(cd "$1" && pwd)
folder=$2
state=${3:-}
rm -rf -- "$folder"
mkdir -p -- "$folder"
folder=$(cd "$folder" && pwd)
trap 'rm -rf -- "$folder"' EXIT

literal() { printf "'%s'" "${1//\'/\'\'}"; }
replacement() { literal "$1" | sed -e 's/[\\&|]/\\&/g'; }

login=()
if [[ -z $state ]]; then
    "$fixture/erp-fixture.sh" sqlite "$folder/erp.db" --customers 200 --orders 300
    "$fixture/erp-fixture.sh" sqlite "$folder/target.db" --target
    repository_connection="Driver=SQLite3;Database=$folder/repository.db"
    source_connection="Driver=SQLite3;Database=$folder/erp.db"
    target_connection="Driver=SQLite3;Database=$folder/target.db"
    user=erp
    repository_sql() { sqlite3 -bail "$folder/repository.db" "$@"; }
    repository_query() { sqlite3 -bail "$folder/repository.db" "$1"; }
    erp_sql() { sqlite3 -bail "$folder/erp.db" "$1"; }
    target_sql() { sqlite3 -bail "$folder/target.db" "$1"; }
else
    setting() { sed -n "s/^$1=//p" "$state"; }
    user=$(setting PGUSER)
    conninfo="host=$(setting PGSOCKETDIR) port=$(setting PGPORT) dbname=$(setting PGDATABASE) user=$user"
    odbc="Driver={PostgreSQL Unicode};Servername=$(setting PGSOCKETDIR);Port=$(setting PGPORT);Database=$(setting PGDATABASE)"
    # Schemas of this run's own, so that runs beside each other never meet.
    suffix=$$
    export ORV_REPOSITORY_PASSWORD
    ORV_REPOSITORY_PASSWORD=$(setting PGPASSWORD)
    # The instances' password where libpq looks for one: a file only this run can read.
    export PGPASSFILE=$folder/pgpass
    pgpass_field() { local text=${1//\\/\\\\}; printf '%s' "${text//:/\\:}"; }
    (umask 077 && printf '*:*:*:%s:%s\n' "$(pgpass_field "$user")" "$(pgpass_field "$ORV_REPOSITORY_PASSWORD")" \
        >"$PGPASSFILE")
    psql_in() { psql -X -q -At -v ON_ERROR_STOP=1 "$conninfo options=-csearch_path=$1" "${@:2}"; }
    drop_schemas() {
        psql_in public -c "drop schema if exists erp_$suffix cascade" -c "drop schema if exists target_$suffix cascade" \
            -c "drop schema if exists repository_$suffix cascade" >/dev/null 2>&1 || true
    }
    trap 'drop_schemas; rm -rf -- "$folder"' EXIT
    "$fixture/erp-fixture.sh" postgres "$conninfo" --schema "erp_$suffix" --customers 200 --orders 300
    "$fixture/erp-fixture.sh" postgres "$conninfo" --schema "target_$suffix" --target
    psql_in public -c "create schema repository_$suffix"
    repository_connection="$odbc;ConnSettings={set search_path to repository_$suffix}"
    source_connection="$odbc;ConnSettings={set search_path to erp_$suffix}"
    target_connection="$odbc;ConnSettings={set search_path to target_$suffix}"
    login=("/User:$user")
    repository_sql() { psql_in "repository_$suffix" "$@"; }
    repository_query() { psql_in "repository_$suffix" -c "$1"; }
    erp_sql() { psql_in "erp_$suffix" -c "$1"; }
    target_sql() { psql_in "target_$suffix" -c "$1"; }
fi

# The repository's key pair stays in the run's folder, never in the user's own key folder.
export ORV_SECRET_KEY_FILE=$folder/repository.key
"$programs/orv-repository" create ${state:+--user "$user"} "$repository_connection" >/dev/null
sed -e "s|:source_connection|$(replacement "$source_connection")|" \
    -e "s|:source_user|$(replacement "$user")|" \
    -e "s|:target_connection|$(replacement "$target_connection")|" \
    "$fixture/erp-config.sql" | repository_sql
if [[ -n $state ]]; then
    echo "insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (2, 'User', $(literal "$user"));" |
        repository_sql
fi

status=0
"$programs/orv-server" /Provider:Other "/ConnectionString:$repository_connection" "${login[@]}" /PROFILE:ErpFull \
    /VERBOSE:0 >"$folder/out" 2>"$folder/err" || status=$?
fail() {
    cat "$folder/out" "$folder/err"
    echo "$1" >&2
    exit 1
}
((status == 0)) || fail "orv-server ended with exit status $status"
# Each action ran in a slave of its own and ended OK.
actions=$(repository_query "select NAME || ':' || JOBSTATUS from ORV_JOBACTION order by JOBACTIONID")
[[ $actions == $'Customers:0\nOrderHeads:0\nOrderLines:0' ]] || fail "a job action did not end OK: $actions"

# Every column of every row, as each side's database reads it.
for table in "CUSTOMER CUST_ID" "ORDER_HEAD ORDER_ID" "ORDER_LINE LINE_ID"; do
    set -- $table
    query="select * from $1 order by $2"
    erp=$(erp_sql "$query")
    [[ -n $erp ]] || fail "the ERP's $1 is empty"
    [[ $erp == "$(target_sql "$query")" ]] || fail "the target's $1 differs from the ERP's"
done
echo "ErpFull moved $(erp_sql 'select count(*) from CUSTOMER') customers, $(erp_sql 'select count(*) from ORDER_HEAD')" \
    "order heads and $(erp_sql 'select count(*) from ORDER_LINE') order lines."
