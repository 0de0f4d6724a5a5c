#!/usr/bin/env bash
# A profile run of one data transfer through orv-server and its slave process (1,000,000 orders from
# a SQLite file into PostgreSQL, key match, batches of 1,000, log level 0, VERBOSE 0) against the
# bare engine moving the same rows in the same run (transfer_bench's mode 2 transfer); prints both
# times and the ratio (goal: at most 1.10); the first run adds a run at VERBOSE 1 (a progress line
# per object, its output into a file) for information. Starts a throw-away PostgreSQL cluster and
# removes it and every file of the run however it ends; runs three times to show the spread. Takes
# several minutes.
#
# Usage: bench/profile.sh [build directory] [rows]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 2 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-"$here/../build/default"}" && pwd)
rows=${2:-1000000}
. "$here/throwaway-postgres.sh" profile
export TMPDIR="$work"
for run in 1 2 3; do
    echo "== run $run"
    mkdir "$work/run$run"
    "$build/bin/profile_bench" "$work/run$run" "$build/bin/orv-server" "$rows" $([ "$run" = 1 ] && echo verbose)
    rm -rf -- "$work/run$run"
done
