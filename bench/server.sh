#!/usr/bin/env bash
# The server's configuration load from a repository of 1,000 class couples with 20 field couples
# each, recording the configuration image, against plain SELECTs of the same rows through the
# data-access layer, on SQLite and on PostgreSQL: first seven interleaved rounds of both (each
# round's ratio, then their median and range; goals: at most 2.0 times on SQLite, 1.5 on
# PostgreSQL), then three runs of every benchmark, with the image replayed as a slave does and the
# load's parts. Then the run log: 100,000 transaction records written by the main's output writer
# against one batch insert of the same rows (goal: at most 1.5 times), with rows per second. Starts
# a throw-away PostgreSQL cluster and removes it and every file of the run however it ends. Takes a
# few minutes.
#
# Usage: bench/server.sh [build directory]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 1 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
. "$here/throwaway-postgres.sh" server
export TMPDIR="$work"
# The load and its anchor in seven interleaved rounds on each database, each round's ratio, then
# their median and range; then three runs of every benchmark, which show where the time goes.
"$build/bin/server_config_bench" --rounds=7
for run in 1 2 3; do
    echo "== run $run"
    "$build/bin/server_config_bench" --benchmark_min_time=2
    "$build/bin/server_runlog_bench"
done
