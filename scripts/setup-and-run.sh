#!/usr/bin/env bash
# Sets everything up on a fresh machine (packages, build) and runs what the system can run today.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

cat <<'TEXT'

Built: libKXMemory (the memory pools).
The integration server does not exist yet, so there is no profile run to start. What exists can be
exercised through its tests (scripts/run-tests.sh) and its benchmark:
TEXT
bench/memory.sh build/default
