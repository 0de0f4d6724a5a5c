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
# own loop takes minutes there. Then the property editors, the configurator, the profile editors
# and the component editors, as with "properties", "config", "profiles" and "components" below.
# Takes about ten minutes in all.
#
# With "monitor": the job monitor's grid over a job action of 1,000,000 transactions, its first page
# against the plain SELECT of that page, pages at the start, the middle and the end against the plain
# SELECT of the first page (goal: at most 1.5x each), and the resident memory after scrolling through
# every row against the grid over an empty action, for the grid's model and for the main window
# (goal: within 100 MB).
#
# With "config": the configurator over a repository of 200 types with 5 instances each, 100 type
# couples, 5,000 profiles, 200 groups and 1,000 scripts of 4 KB: the window opened to a shown tree
# and its Refresh, each against the plain SELECTs of the same rows, and the "Profiles" list docked
# against its SELECT (goal: at most 1.5x each).
#
# With "output": the shop demo with 50,000 orders on SQLite, DemoShop at VERBOSE 2 from the execution
# dialog's Start until its last line is in the output window, against orv-server running the profile
# with its console output written to a file, both on fresh targets (goal: at most 1.2x, median of
# three); then a script action printing 100,000 lines: how late the window thread's 10 ms timer fired
# at the worst (goal: never over 100 ms) and the resident memory after the run (goal: within 50 MB).
#
# With "properties": the property editors: an owner with 2,000 type-level properties and an instance
# with 2,000 overrides loaded by the instance-level grid against the two plain SELECTs (goal: at most
# 1.5x), the save after one changed value against that SELECT plus one keyed UPDATE in a transaction
# (goal: at most 2x), and a tree-grid frame loading 5,000 lines against the SELECT of its rows (goal:
# at most 1.5x).
#
# With "scripts": the script editors' two cases alone, as in the full run.
#
# With "admin": the purge of the jobs ended before a day, half of 100 jobs with 1,000,000 transactions,
# against the same three DELETE statements through platform/ado (goal: at most 1.1x), and a find over
# the 1,000,000 transactions until its first hit is shown, against the plain SELECT of the find (goal:
# at most 1.5x).
#
# With "profiles": the profile editors: a profile of 500 actions loaded by the action grid against the
# plain SELECT of its actions, the save after one toggle against the same deletes and inserts run
# plainly in one transaction, and the group editor's tree over 5,000 profiles and 500 groups of 10
# members against the plain SELECTs of those rows (goal: at most 1.5x each).
#
# With "components": a type whose model instance has 2,000 classes, 1,000 of them with scripts, its
# class list loaded with the meta information cached against the plain SELECT of the type's script
# rows, and one of its 2,000 instances saved as the model against the same writes as plain statements
# in one transaction (goal: at most 1.5x each).
#
# With "couples": the type couple editor over a type couple of 2,000 class couples (five field
# couples each): its load against the plain SELECTs of the same rows (goal: at most 1.5x), and the save
# after one class couple's batch size changed against that SELECT plus the couple's writes in one
# transaction (goal: at most 2x).
#
# With "pairs": the deferred actions of one class couple, 10,000 of them, shown by their frame against
# the plain SELECT of the same rows (goal: at most 1.5x).
#
# Usage: bench/manager.sh [monitor | config | properties | scripts | profiles | components | couples |
#     pairs | output | admin] [build directory]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 2 "$@"
phase=all
case "${1:-}" in
monitor | config | properties | scripts | profiles | components | couples | pairs | output | admin)
    phase=$1
    shift
    ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-"$here/../build/default"}" && pwd)
. "$here/throwaway-postgres.sh" manager
export TMPDIR="$work"
sqlite=$(mktemp -d /dev/shm/orv-manager-bench.XXXXXX)
trap 'rm -rf -- "$sqlite"; cleanup' EXIT

# Google Benchmark programs over the run's repositories: program, repetitions, further flags.
run_bench() {
    local program=$1 repetitions=$2
    shift 2
    ORV_BENCH_FOLDER="$sqlite" "$build/bin/$program" --benchmark_format=console \
        --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true "$@"
}

case $phase in
monitor)
    # The main window's settings stay in the run's folder.
    export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" HOME="$work"
    run_bench manager_monitor_bench 5 --benchmark_min_time=0.5
    ;;
config)
    run_bench manager_config_bench 5 --benchmark_enable_random_interleaving=true
    ;;
properties)
    run_bench properties_bench 9 --benchmark_enable_random_interleaving=true
    ;;
scripts)
    run_bench script_editor_bench 9 --benchmark_enable_random_interleaving=true
    ;;
profiles)
    run_bench profiles_bench 9 --benchmark_enable_random_interleaving=true
    ;;
admin)
    run_bench manager_admin_bench 5 --benchmark_enable_random_interleaving=true
    ;;
components)
    run_bench components_bench 9 --benchmark_enable_random_interleaving=true
    ;;
couples)
    run_bench couples_bench 5 --benchmark_enable_random_interleaving=true
    ;;
pairs)
    run_bench couple_pair_bench 9 --benchmark_enable_random_interleaving=true
    ;;
output)
    # The server's state and options, and the manager's, stay in the run's folder.
    export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" HOME="$work"
    "$here/../tools/demo/run-demo.sh" --orders 50000 --prepare "$build/bin" "$work/demo" >/dev/null
    cp -- "$work/demo/target.db" "$work/demo/target.prepared"
    crc=${work}/demo/repository.db
    trap 'rm -f -- "$build/bin/ORVCRC/${crc//\//_}-"*; rm -rf -- "$sqlite"; cleanup' EXIT
    ORV_BENCH_DEMO="$work/demo" ORV_BENCH_PROGRAMS="$build/bin" "$build/bin/manager_output_bench"
    ;;
all)
    run_bench manager_bench 9 --benchmark_enable_random_interleaving=true
    run_bench script_editor_bench 9 --benchmark_enable_random_interleaving=true
    run_bench properties_bench 9 --benchmark_enable_random_interleaving=true
    run_bench profiles_bench 9 --benchmark_enable_random_interleaving=true
    run_bench manager_config_bench 5 --benchmark_enable_random_interleaving=true
    run_bench components_bench 9 --benchmark_enable_random_interleaving=true
    ;;
esac
