#!/usr/bin/env bash
# Runs the whole test suite: the default build and the sanitizer build (address and undefined
# behaviour). Installs what it needs first.
set -euo pipefail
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
