#!/usr/bin/env bash
# A slave's start: orv-server -slave from its creation to the return of its first Init3 with the
# image of a small configuration (an SQLite repository), against a bare posix_spawn over a socketpair
# with one byte there and back. Medians of 20 and their ratio, three runs to show the spread; no goal.
#
# Usage: bench/slave.sh [build directory]
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 1 "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-slave-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
for run in 1 2 3; do
    echo "== run $run"
    "$build/bin/slave_start_bench" "$build/bin/orv-server"
done
