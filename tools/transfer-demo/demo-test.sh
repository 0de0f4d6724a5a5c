#!/usr/bin/env bash
# Usage: demo-test.sh PROGRAM FOLDER
# Runs the transfer demo end to end on SQLite and checks what it says each run did; removes FOLDER.
set -euo pipefail
program=$1
folder=$2
trap 'rm -rf -- "$folder"' EXIT
out=$("$program" --rows 2500 "$folder") || { echo "$out"; echo "the demo failed" >&2; exit 1; }
echo "$out"
expect() {
    grep -qF -- "$1" <<<"$out" || { echo "missing: $1" >&2; exit 1; }
}
expect "read 2500, inserted 2500, updated 0, unchanged 0, failed 0"
expect "read 2500, inserted 0, updated 0, unchanged 2500, failed 0"
expect "The target table holds 2500 rows."
