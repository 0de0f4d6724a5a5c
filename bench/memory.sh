#!/usr/bin/env bash
# Usage: bench/memory.sh [BUILD_DIRECTORY, default build/default]
# Sets the memory pools against glibc malloc: the same benchmark binary, once with the pools and
# once with KX_NO_MEMPOOL.
set -euo pipefail
. "$(dirname "$0")/../scripts/arguments.sh"
check_arguments 1 "$@"
build=${1:-"$(dirname "$0")/../build/default"}
bin="$build/bin/memory_bench"
echo "== pools"
env -u KX_NO_MEMPOOL "$bin" --benchmark_min_time=0.5
echo "== malloc (KX_NO_MEMPOOL)"
KX_NO_MEMPOOL=1 "$bin" --benchmark_min_time=0.5
