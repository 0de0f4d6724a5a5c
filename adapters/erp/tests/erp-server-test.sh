#!/usr/bin/env bash
# Usage: erp-server-test.sh PROGRAMS FOLDER [PGSTATE]
# The profiles ErpFull and ErpNet through orv-server, as a user runs them: an ERP database made by
# erp-fixture.sh, an empty target, a repository made by orv-repository with erp-config.sql in it.
#  1. ErpFull exits 0 with every job action OK; the target's tables equal the ERP's business tables in
#     every column, and every event of the three tables is marked transferred ('T').
#  2. Twice: inserts, updates (one of a row inserted in the same round) and deletes over the three
#     tables, then ErpNet: it exits 0, the target equals the ERP again, the new events are marked and
#     no event is left unmarked; the job's summary rows count the changes of each table.
#  3. ErpNet without changes moves nothing.
#  4. A trigger of the target refuses one customer: ErpNet ends with the error, the customers' new
#     events stay unmarked while the other tables' are marked; without the trigger the next ErpNet
#     moves and marks them.
#  5. A connection script gives ORDER_HEAD the vector attribute LINES and the order heads' mapping
#     script writes each order's number of lines into the target: ErpFull gives every order its
#     count, 0 for an order without lines.
# With PGSTATE (the state file of platform/ado/tests/pg-cluster.sh) the ERP, the target and the
# repository are schemas of that PostgreSQL cluster, the passwords given as the demo gives them
# (ORV_REPOSITORY_PASSWORD, a password file); else SQLite files in FOLDER. Removes FOLDER.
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
    dialect=sqlite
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
    dialect=postgres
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

fail() {
    cat "$folder/out" "$folder/err" 2>/dev/null || true
    echo "$1" >&2
    exit 1
}
# Runs the profile; its exit status in `status`.
run() {
    status=0
    "$programs/orv-server" /Provider:Other "/ConnectionString:$repository_connection" "${login[@]}" "/PROFILE:$1" \
        /VERBOSE:0 >"$folder/out" 2>"$folder/err" || status=$?
}
# The last job's actions, each "name:status".
actions() {
    repository_query "select NAME || ':' || JOBSTATUS from ORV_JOBACTION where JOBID = (select max(JOBID) from
        ORV_JOB) order by JOBACTIONID" | tr '\n' ' '
}
# The objects each action of the last job processed, "name:count", as its summary row counts them.
processed() {
    repository_query "select a.NAME || '|' || t.NOTE from ORV_TRANSACTION t join ORV_JOBACTION a on a.JOBACTIONID =
        t.JOBACTIONID where a.JOBID = (select max(JOBID) from ORV_JOB) and t.TRANSACTYPE = 3 order by t.TRANSACTIONID" |
        awk -F'|' 'NF > 1 { name = $1 } match($0, /Objects processed: [0-9]+/) {
            printf "%s%s:%s", sep, name, substr($0, RSTART + 19, RLENGTH - 19); sep = " " }'
}
expect_actions() {
    local seen
    seen=$(actions)
    [[ $seen == "$1" ]] || fail "$2: the job actions are '$seen', not '$1'"
}
expect_processed() {
    local seen
    seen=$(processed)
    [[ $seen == "$1" ]] || fail "$2: the summary rows count '$seen', not '$1'"
}
# Every column of every row, as each side's database reads it.
expect_equal() {
    local table
    for table in "CUSTOMER CUST_ID" "ORDER_HEAD ORDER_ID" "ORDER_LINE LINE_ID"; do
        set -- $table
        local query="select * from $1 order by $2"
        local erp
        erp=$(erp_sql "$query")
        [[ -n $erp ]] || fail "$step: the ERP's $1 is empty"
        [[ $erp == "$(target_sql "$query")" ]] || fail "$step: the target's $1 differs from the ERP's"
    done
}
# The events of the three tables not yet transferred, "table:count" each.
unmarked() {
    local table list=""
    for table in CUSTOMER ORDER_HEAD ORDER_LINE; do
        list+="$table:$(erp_sql "select count(*) from E_$table where tfr_status <> 'T'") "
    done
    echo "${list% }"
}
expect_unmarked() {
    local seen
    seen=$(unmarked)
    [[ $seen == "$1" ]] || fail "$2: the events not transferred are '$seen', not '$1'"
}

step="ErpFull"
run ErpFull
((status == 0)) || fail "$step: orv-server ended with exit status $status"
expect_actions "Customers:0 OrderHeads:0 OrderLines:0 " "$step"
expect_equal
expect_unmarked "CUSTOMER:0 ORDER_HEAD:0 ORDER_LINE:0" "$step"

# Two rounds of changes: 3 inserts, 4 updates (one of a row inserted in the same round), 2 deletes.
rounds=(
    "insert into CUSTOMER (CUST_ID, NAME, CITY, CREDIT, NOTE, CHANGED) values (1001, 'Newcomer', 'Cork', 10.5, 'new',
        '2024-05-01 10:00:00');
     update CUSTOMER set CITY = 'Bern' where CUST_ID = 1001;
     update CUSTOMER set NAME = 'O''Hara', CREDIT = 99.75 where CUST_ID = 5;
     insert into ORDER_HEAD (ORDER_ID, CUST_ID, ORDERED, STATUS) values (1001, 1001, '2024-05-01 11:00:00', 'OPEN');
     update ORDER_HEAD set STATUS = 'HELD' where ORDER_ID = 3;
     insert into ORDER_LINE (LINE_ID, ORDER_ID, ITEM, QTY, PRICE) values (5001, 1001, 'Widget', 2, 4.5);
     update ORDER_LINE set QTY = 7 where LINE_ID = 10;
     delete from ORDER_LINE where LINE_ID = 11;
     delete from CUSTOMER where CUST_ID = 8;"
    "insert into CUSTOMER (CUST_ID, NAME, CITY, CREDIT, NOTE, CHANGED) values (1002, 'Second', 'Graz', 1, null,
        '2024-05-02 10:00:00');
     update CUSTOMER set NOTE = 'changed in its round' where CUST_ID = 1002;
     update CUSTOMER set CITY = null where CUST_ID = 6;
     insert into ORDER_HEAD (ORDER_ID, CUST_ID, ORDERED, STATUS) values (1002, 6, '2024-05-02 11:00:00', 'OPEN');
     update ORDER_HEAD set CUST_ID = 1002 where ORDER_ID = 4;
     insert into ORDER_LINE (LINE_ID, ORDER_ID, ITEM, QTY, PRICE) values (5002, 1002, 'Gadget', 1, 12.25);
     update ORDER_LINE set PRICE = 3.75 where LINE_ID = 12;
     delete from ORDER_LINE where LINE_ID = 13;
     delete from ORDER_HEAD where ORDER_ID = 9;"
)
events=("CUSTOMER:4 ORDER_HEAD:2 ORDER_LINE:3" "CUSTOMER:3 ORDER_HEAD:3 ORDER_LINE:3")
counts=("Customers:4 OrderHeads:2 OrderLines:3" "Customers:3 OrderHeads:3 OrderLines:3")
for round in 0 1; do
    step="ErpNet, round $((round + 1))"
    erp_sql "${rounds[$round]}"
    expect_unmarked "${events[$round]}" "$step, before"
    run ErpNet
    ((status == 0)) || fail "$step: orv-server ended with exit status $status"
    expect_actions "Customers:0 OrderHeads:0 OrderLines:0 " "$step"
    expect_equal
    expect_unmarked "CUSTOMER:0 ORDER_HEAD:0 ORDER_LINE:0" "$step"
    expect_processed "${counts[$round]}" "$step"
done

step="ErpNet without changes"
run ErpNet
((status == 0)) || fail "$step: orv-server ended with exit status $status"
expect_actions "Customers:0 OrderHeads:0 OrderLines:0 " "$step"
expect_processed "Customers:0 OrderHeads:0 OrderLines:0" "$step"
expect_equal

step="ErpNet refused by the target"
if [[ $dialect == sqlite ]]; then
    target_sql "create trigger REFUSE before insert on CUSTOMER when new.NAME = 'Refused' begin
        select raise(abort, 'this customer is refused'); end;"
else
    target_sql "create function REFUSE() returns trigger language plpgsql as \$\$ begin
        if new.NAME = 'Refused' then raise exception 'this customer is refused'; end if; return new; end \$\$;
        create trigger REFUSE before insert on CUSTOMER for each row execute function REFUSE();"
fi
erp_sql "insert into CUSTOMER (CUST_ID, NAME, CITY, CREDIT, NOTE, CHANGED) values (1003, 'Refused', 'Oslo', 0, null,
        '2024-05-03 10:00:00');
     update CUSTOMER set CITY = 'Oslo' where CUST_ID = 10;
     insert into ORDER_HEAD (ORDER_ID, CUST_ID, ORDERED, STATUS) values (1003, 10, '2024-05-03 11:00:00', 'OPEN');
     update ORDER_LINE set QTY = 1 where LINE_ID = 20;"
run ErpNet
((status != 0)) || fail "$step: orv-server ended with exit status 0"
seen=$(actions)
[[ $seen != "Customers:0 "* && $seen == *" OrderHeads:0 OrderLines:0 " ]] ||
    fail "$step: the job actions are '$seen'"
expect_unmarked "CUSTOMER:2 ORDER_HEAD:0 ORDER_LINE:0" "$step"
expect_processed "Customers:2 OrderHeads:1 OrderLines:1" "$step"
grep -q "this customer is refused" "$folder/out" "$folder/err" <(repository_query "select NOTE from ORV_TRANSACTION") ||
    fail "$step: the target's refusal is not reported"
if [[ $dialect == sqlite ]]; then
    target_sql "drop trigger REFUSE"
else
    target_sql "drop trigger REFUSE on CUSTOMER; drop function REFUSE();"
fi
step="ErpNet after the refusal"
run ErpNet
((status == 0)) || fail "$step: orv-server ended with exit status $status"
expect_actions "Customers:0 OrderHeads:0 OrderLines:0 " "$step"
expect_processed "Customers:2 OrderHeads:0 OrderLines:0" "$step"
expect_unmarked "CUSTOMER:0 ORDER_HEAD:0 ORDER_LINE:0" "$step"
expect_equal

step="ErpFull with the lines of each order"
erp_sql "delete from ORDER_LINE where ORDER_ID = 2"
target_sql "alter table ORDER_HEAD add LINE_COUNT integer"
repository_sql <<'SQL'
insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (10, 'ErpLines', 5, 0,
'Sub OnOpenConnection(connection)
    connection.Classes("ORDER_HEAD").AddVectorAttribute "LINES", "ORDER_LINE", "ORDER_ID", "ORDER_ID"
End Sub
');
insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (1, 10, 'CONNECTION');
insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (11, 'OrderHeads', 3, 0,
'Sub OnBeforeSave(s, t, isNew)
    t.LINE_COUNT = s.LINES.Count
End Sub
');
update ORV_CLASSCOUPLE set SCRIPTID = 11 where CLASSCOUPLEID = 2;
SQL
run ErpFull
((status == 0)) || fail "$step: orv-server ended with exit status $status"
expect_actions "Customers:0 OrderHeads:0 OrderLines:0 " "$step"
lines=$(erp_sql "select h.ORDER_ID || ':' || (select count(*) from ORDER_LINE l where l.ORDER_ID = h.ORDER_ID)
    from ORDER_HEAD h order by h.ORDER_ID")
[[ $lines == *$'\n2:0\n'* ]] || fail "$step: the ERP's order 2 has lines"
[[ $lines == "$(target_sql "select ORDER_ID || ':' || LINE_COUNT from ORDER_HEAD order by ORDER_ID")" ]] ||
    fail "$step: the target's line counts differ from the ERP's lines"

echo "ErpFull and ErpNet moved $(erp_sql 'select count(*) from CUSTOMER') customers," \
    "$(erp_sql 'select count(*) from ORDER_HEAD') order heads and $(erp_sql 'select count(*) from ORDER_LINE') order lines."
