#!/usr/bin/env bash
# Writes 100,000 rows of an 8-column table through the data-access layer, one row at a time and as a
# batch, beside the databases' own bulk paths in the same run (sqlite3's .import, PostgreSQL's COPY,
# and COPY into a temporary table + INSERT ... ON CONFLICT for a batch of inserts and updates by key),
# and prints the ratios. Each case runs three times in shuffled order; the medians are compared (the
# slow ODBC cases run once). The benchmark starts a throw-away PostgreSQL cluster of its own and stops
# it however it ends. Takes about three to four minutes.
#
# Usage: bench/ado.sh [build directory]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 1 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
csv=$(mktemp /tmp/orv-ado-bench.XXXXXX.csv)
trap 'rm -f "$csv"' EXIT
"$build/bin/ado_insert_bench" --benchmark_format=console --benchmark_repetitions=3 \
    --benchmark_enable_random_interleaving=true --benchmark_out="$csv" --benchmark_out_format=csv
echo
awk -F, '/^"BM_/ {
        gsub(/"/, "", $1); split($1, n, "/")
        if ($1 ~ /_median$/ || !(n[1] in t)) t[n[1]] = $3
    }
    function line(label, layer, anchor, name) {
        printf "%-52s %8.0f ms   %-22s %8.0f ms   ratio %6.2f\n", label, t[layer], name, t[anchor], t[layer] / t[anchor]
    }
    END {
        line("SQLite, layer one row at a time", "BM_SQLite_OneAtATime", "BM_SQLite_Import", ".import")
        line("SQLite, layer batch", "BM_SQLite_Batch", "BM_SQLite_Import", ".import")
        line("PostgreSQL, layer one row at a time", "BM_PostgreSQL_OneAtATime", "BM_PostgreSQL_Copy", "COPY")
        line("PostgreSQL, layer batch", "BM_PostgreSQL_Batch", "BM_PostgreSQL_Copy", "COPY")
        line("PostgreSQL, layer over ODBC one row at a time", "BM_PostgreSQL_OdbcOneAtATime", "BM_PostgreSQL_Copy", "COPY")
        line("PostgreSQL, layer over ODBC batch", "BM_PostgreSQL_OdbcBatch", "BM_PostgreSQL_Copy", "COPY")
        line("PostgreSQL, mixed batch (inserts, updates by key)", "BM_PostgreSQL_MixedBatch", "BM_PostgreSQL_CopyMerge", "COPY + ON CONFLICT")
    }' "$csv"
