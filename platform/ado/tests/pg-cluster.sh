#!/usr/bin/env bash
# Usage: pg-cluster.sh start|stop|restart STATEFILE
# A throw-away PostgreSQL cluster for the tests and the benchmark of the data-access layer.
#
#   pg-cluster.sh start STATEFILE    stop what an earlier run left under STATEFILE, then initdb into a
#                                    fresh private folder, start the server on a Unix socket in that
#                                    folder only, and write NAME=value lines to STATEFILE
#   pg-cluster.sh stop STATEFILE     stop that server and remove its folder and STATEFILE
#   pg-cluster.sh restart STATEFILE  stop that server (its sessions end at once) and start it again
#                                    with the same data; returns once it takes connections
#
# As root the cluster runs as the `postgres` system user, since the server refuses to run as root.
# No TCP port is opened, so clusters of concurrent runs cannot collide.
set -euo pipefail
. "$(dirname "$0")/../../../scripts/arguments.sh"
check_arguments 2 "$@"

command=${1:-}
state=${2:-}
if [[ -z "$command" || -z "$state" ]]; then
    echo "usage: $0 start|stop|restart STATEFILE" >&2
    exit 2
fi

as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

bindir() {
    if [[ -n "${ORV_PG_BINDIR:-}" ]]; then
        echo "$ORV_PG_BINDIR"
        return
    fi
    local dir
    dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [[ -z "$dir" ]]; then
        dir=$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/initdb)")
    fi
    if [[ ! -x "$dir/initdb" ]]; then
        echo "pg-cluster: no PostgreSQL server programs found (install postgresql or set ORV_PG_BINDIR)" >&2
        exit 1
    fi
    echo "$dir"
}

stop_cluster() {
    [[ -f "$state" ]] || return 0
    local dir
    dir=$(sed -n 's/^PGDIR=//p' "$state")
    if [[ -n "$dir" && -d "$dir" ]]; then
        if [[ -f "$dir/data/postmaster.pid" ]]; then
            as_owner "$(bindir)/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
        fi
        rm -rf -- "$dir"
    fi
    rm -f -- "$state"
}

case "$command" in
stop)
    stop_cluster
    ;;
restart)
    dir=$(sed -n 's/^PGDIR=//p' "$state")
    as_owner "$(bindir)/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w -t 60 restart >/dev/null
    ;;
start)
    stop_cluster
    bin=$(bindir)
    # As root the folder lies in /tmp, whose path the postgres user can always walk.
    if [[ $(id -u) -eq 0 ]]; then
        dir=$(mktemp -d /tmp/orv-pg.XXXXXX)
    else
        dir=$(mktemp -d "${TMPDIR:-/tmp}/orv-pg.XXXXXX")
    fi
    chmod 700 "$dir"
    # The password carries the characters that would break an unquoted connection string.
    password="pw;{x}=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
    printf '%s\n' "$password" >"$dir/pwfile"
    if [[ $(id -u) -eq 0 ]]; then
        chown -R postgres: "$dir"
    fi
    if ! as_owner "$bin/initdb" -D "$dir/data" -U orvtest --pwfile="$dir/pwfile" -E UTF8 --locale=C \
        --auth-local=scram-sha-256 --auth-host=reject --no-sync >"$dir/initdb.log" 2>&1; then
        cat "$dir/initdb.log" >&2
        rm -rf -- "$dir"
        exit 1
    fi
    rm -f -- "$dir/pwfile"
    if ! as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-k $dir -c listen_addresses= -p 5432 -c fsync=off -c max_connections=200" start >/dev/null; then
        cat "$dir/server.log" >&2
        rm -rf -- "$dir"
        exit 1
    fi
    umask 077
    {
        echo "PGDIR=$dir"
        echo "PGSOCKETDIR=$dir"
        echo "PGPORT=5432"
        echo "PGUSER=orvtest"
        echo "PGPASSWORD=$password"
        echo "PGDATABASE=postgres"
    } >"$state.tmp"
    mv -f -- "$state.tmp" "$state"
    ;;
*)
    echo "usage: $0 start|stop|restart STATEFILE" >&2
    exit 2
    ;;
esac
