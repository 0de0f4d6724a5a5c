#!/usr/bin/env bash
# Usage: scripts/setup-and-run.sh
# Sets everything up on a fresh machine (packages, the default build in build/default) and runs what
# the system can run today.
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
check_arguments 0 "$@"
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

cat <<'TEXT'

Built: the memory pools, the core library, the platform layers (Windows services, COM-lite, data
access, object RPC), the script engine and the integration library with its data transfer
(README.md, "State", lists what exists). The database adapter and the server do not exist yet, so
there is no profile run to start. What exists is exercised by its tests (scripts/run-tests.sh); here
the memory pools' benchmark runs instead, beside glibc's malloc and mimalloc (one round; higher
rates and lower times are better). A warning "Library was built as DEBUG" is about Debian's build of
the benchmark library, not about this build, which is optimised.
TEXT
bench/memory.sh build/default 1
