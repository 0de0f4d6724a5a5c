#!/usr/bin/env bash
# The manager's data set against the data-access layer on a repository, SQLite and PostgreSQL in one
# run: 50,000 ORV_PROFILE rows opened by a Dataset against Connection::Execute taking the same
# statement's rows into vectors (goal: at most 1.3x); 5,000 edits posted one by one against a prepared
# UPDATE by key, and 5,000 inserts against a prepared INSERT (goal: at most 1.5x each). Each write is
# a statement of its own, committed. Every case runs nine times in shuffled order and the medians are
# compared. The SQLite repository lies in /dev/shm: the disk's sync at each commit, which both sides
# pay alike, would drown the difference in the noise of a shared disk. Starts a throw-away PostgreSQL
# cluster and removes it and every file of the run however it ends. Then the script editors: a global
# script of 50,000 lines (2 MB) opened by its editor against the plain SELECT of its row plus a bare
# setText of the editor control (goal: at most 1.5x), and 10,000 hits replaced with "All" against a
# bare findFirst/replace loop over the same text (goal: at most 1.5x), once each: the editor control's
# own loop takes minutes there. Takes about ten minutes in all.
#
# Then the property editors: an owner with 2,000 type-level properties and an instance with 2,000
# overrides loaded by the instance-level grid against the two plain SELECTs (goal: at most 1.5x), the
# save after one changed value against that SELECT plus one keyed UPDATE in a transaction (goal: at
# most 2x), and a tree-grid frame loading 5,000 lines against the SELECT of its rows (goal: at most
# 1.5x). With "properties": that part alone.
#
# With "monitor": the job monitor's grid over a job action of 1,000,000 transactions, its first page
# against the plain SELECT of that page, pages at the start, the middle and the end against the plain
# SELECT of the first page (goal: at most 1.5x each), and the resident memory after scrolling through
# every row against the grid over an empty action.
#
# Usage: bench/manager.sh [monitor|properties] [build directory]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 2 "$@"
monitor=0
programs=(manager_bench script_editor_bench properties_bench)
if [[ "${1:-}" == monitor ]]; then
    monitor=1
    shift
elif [[ "${1:-}" == properties ]]; then
    programs=(properties_bench)
    shift
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-"$here/../build/default"}" && pwd)
. "$here/throwaway-postgres.sh" manager
export TMPDIR="$work"
sqlite=$(mktemp -d /dev/shm/orv-manager-bench.XXXXXX)
trap 'rm -rf -- "$sqlite"; cleanup' EXIT
if ((monitor)); then
    ORV_BENCH_FOLDER="$sqlite" "$build/bin/manager_monitor_bench" --benchmark_format=console --benchmark_repetitions=5 \
        --benchmark_min_time=0.5 --benchmark_report_aggregates_only=true
    exit 0
fi
for program in "${programs[@]}"; do
    ORV_BENCH_FOLDER="$sqlite" "$build/bin/$program" --benchmark_format=console --benchmark_repetitions=9 \
        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
done
