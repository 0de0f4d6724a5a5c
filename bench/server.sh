#!/usr/bin/env bash
# The server's configuration load from a repository of 1,000 class couples with 20 field couples
# each, recording the configuration image, against plain SELECTs of the same rows through the
# data-access layer, on SQLite and on PostgreSQL, then the image replayed as a slave does; prints the
# times, the ratios (goal: a load at most twice the SELECTs) and the image size. Then the run log:
# 100,000 transaction records written by the main's output writer against one batch insert of the
# same rows (goal: at most 1.5 times), with rows per second. Starts a throw-away
# PostgreSQL cluster and removes it and every file of the run however it ends; runs three times to
# show the spread. Takes a few minutes.
#
# Usage: bench/server.sh [build directory]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 1 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
. "$here/throwaway-postgres.sh" server
export TMPDIR="$work"
# Three runs, to show the spread.
for run in 1 2 3; do
    echo "== run $run"
    "$build/bin/server_config_bench" --benchmark_min_time=2
    "$build/bin/server_runlog_bench"
done
