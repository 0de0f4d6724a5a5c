#!/usr/bin/env bash
# What a user exit costs: a profile run through orv-server moving 100,000 orders between two SQLite
# files in a slave, without exits and with an empty OnBeforeDataTransferObject in the couple's mapping
# script, and one hook call (the difference over the objects) against the same empty procedure run
# through the bare script facade with three arguments made the server's way; prints both ratios
# (goal: a hook call at most 2 x the facade's), and the same hook called through the server's script
# host in process. Runs three times to show the spread; every file of the run is removed however it
# ends.
#
# Usage: bench/user-exit.sh [build directory] [rows]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 2 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-"$here/../build/default"}" && pwd)
rows=${2:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-user-exit-bench.XXXXXX")
# The instance manager that the runs start meets them in the run's folder.
export XDG_RUNTIME_DIR="$work"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
for run in 1 2 3; do
    echo "== run $run"
    mkdir "$work/run$run"
    "$build/bin/user_exit_bench" "$work/run$run" "$build/bin/orv-server" "$rows"
    rm -rf -- "$work/run$run"
done
