#!/usr/bin/env bash
# Usage: scripts/run-tests.sh
# Builds and runs the whole test suite: the default build and the sanitizer build (address and
# undefined behaviour), in build/default and build/sanitize. Installs the packages it needs first.
# The suite holds the link check of README.md and docs/ (scripts/check-links.sh, label docs).
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
check_arguments 0 "$@"
cd "$(dirname "$0")/.."

scripts/install-deps.sh

status=0
for preset in default sanitize; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
for preset in default sanitize; do
    echo "== $preset tests"
    ctest --preset "$preset" || status=1
done
exit $status
