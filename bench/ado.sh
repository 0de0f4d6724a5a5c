#!/usr/bin/env bash
# Usage: bench/ado.sh [BUILD_DIRECTORY, default build/default]
# Sets inserting 100,000 rows through the data-access layer (prepared and bound, one transaction)
# against the databases' own fastest paths: the sqlite3 shell's .import and PostgreSQL's COPY.
# Starts a throw-away PostgreSQL cluster for the run.
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 1 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
state=$(mktemp -u /tmp/orv-ado-bench.XXXXXX.state)
trap '"$here/../platform/ado/tests/pg-cluster.sh" stop "$state"' EXIT
"$here/../platform/ado/tests/pg-cluster.sh" start "$state"
csv=$(mktemp /tmp/orv-ado-bench.XXXXXX.csv)
ORV_BENCH_PG_STATE="$state" "$build/bin/ado_insert_bench" --benchmark_format=console \
    --benchmark_out="$csv" --benchmark_out_format=csv
echo
awk -F, '/^"BM_/ { gsub(/"/, "", $1); split($1, n, "/"); t[n[1]] = $3 }
    END {
        printf "SQLite:     layer %.0f ms, sqlite3 .import %.0f ms, ratio %.2f\n",
            t["BM_SQLite_Layer"], t["BM_SQLite_ShellImport"], t["BM_SQLite_Layer"] / t["BM_SQLite_ShellImport"]
        printf "PostgreSQL: layer %.0f ms, COPY %.0f ms, ratio %.2f\n",
            t["BM_PostgreSQL_Layer"], t["BM_PostgreSQL_Copy"], t["BM_PostgreSQL_Layer"] / t["BM_PostgreSQL_Copy"]
    }' "$csv"
rm -f "$csv"
