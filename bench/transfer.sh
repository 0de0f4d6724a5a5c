#!/usr/bin/env bash
# Moves 1,000,000 rows of an 8-column business table from a SQLite file into PostgreSQL through the
# engine and the database adapter, beside PostgreSQL's COPY loading the same rows in the same run,
# and prints the ratio; then reruns the transfer over the unchanged rows with the CRC file and prints
# its time against the full run. Starts a throw-away PostgreSQL cluster and removes it and every file
# of the run however it ends. Takes a few minutes.
#
# Usage: bench/transfer.sh [build directory] [rows] [phases: a comma-separated subset of copy, mode2,
#        rerun, bulk (mode 2 in write batches of 10,000), mode3; rerun needs mode2]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 3 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
rows=${2:-1000000}
phases=${3:-}
. "$here/throwaway-postgres.sh" transfer
"$build/bin/transfer_bench" "$work" "$rows" ${phases:+"$phases"}
