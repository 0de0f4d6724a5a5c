#!/usr/bin/env bash
# Sets the object RPC against raw sockets between two processes: small round-trip calls per
# second with one and with eight calling threads against a socketpair ping-pong of the same bytes,
# and a 1 MB byte array in and out against a raw 1 MB transfer each way, each with the processor
# time per call of both processes; prints every round with the load average, then medians, ranges
# and ratios.
# Usage: bench/remoting.sh [build directory] [rounds] [1|8|mb: only that phase; rpc1|rpc8|rpcmb:
# only its calls, without the anchor, for profiling]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
exec "$build/bin/remoting_bench" "${2:-5}" ${3:+"$3"}
