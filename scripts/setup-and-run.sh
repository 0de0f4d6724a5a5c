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

Built: the memory pools, the core library and the platform layer (README.md, "State", lists what
exists). The integration server does not exist yet, so there is no profile run to start. What exists
is exercised by its tests (scripts/run-tests.sh); here the memory pools' benchmark runs instead,
with the pools and then with glibc's malloc (lower times are better). Its warning "Library was built
as DEBUG" is about Debian's build of the benchmark library, not about this build, which is optimised.
TEXT
bench/memory.sh build/default
