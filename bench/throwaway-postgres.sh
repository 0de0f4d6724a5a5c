# Sourced by the benchmarks that need PostgreSQL: makes the run's folder `work` (named after the
# benchmark), starts a throw-away cluster in it with the client's variables exported, and removes
# both however the run ends. Needs `here` (the bench folder) and `build` to be set.
# Usage: . "$here/throwaway-postgres.sh" <benchmark name>
cluster="$here/../platform/ado/tests/pg-cluster.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-$1-bench.XXXXXX")
# The instance manager that the runs start meets them in the run's folder.
export XDG_RUNTIME_DIR="$work"
cleanup() {
    "$cluster" stop "$work/pg.state" >/dev/null 2>&1 || true
    rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "Starting a throw-away PostgreSQL cluster (a few seconds)..." >&2
"$cluster" start "$work/pg.state"
while IFS='=' read -r name value; do
    case "$name" in
    PGSOCKETDIR) export PGHOST="$value" ;;
    PGPORT | PGUSER | PGPASSWORD | PGDATABASE) export "$name=$value" ;;
    esac
done <"$work/pg.state"
# The drivers of the build tree: Debian's configuration turns on the PostgreSQL driver's log in /tmp.
export ODBCSYSINI="$build/odbc"
