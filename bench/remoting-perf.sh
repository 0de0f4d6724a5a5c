#!/usr/bin/env bash
# Counts, per small call, what each side of the object RPC costs the kernel while calls flow:
# context switches, CPU time and the system calls of the stream (futex, sendmsg, recvfrom,
# epoll_wait, epoll_ctl), from `perf stat` attached for two seconds to the calling process and
# to the test server. Needs perf (Debian: linux-perf) and the right to trace (root, or
# kernel.perf_event_paranoid <= 1 with access to tracefs).
# Usage: bench/remoting-perf.sh [build directory] [rpc1|rpc8|rpcmb]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
phase=${2:-rpc8}
events=context-switches,task-clock
for call in futex sendmsg recvfrom epoll_wait epoll_ctl; do
    events+=",syscalls:sys_enter_$call"
done
work=$(mktemp -d)
bench=
cleanup() {
    [[ -n $bench ]] && kill "$bench" 2>/dev/null && wait "$bench" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Enough rounds that the calls outlast the two seconds counted.
"$build/bin/remoting_bench" 8 "$phase" >"$work/bench.out" &
bench=$!
sleep 1.5
server=$(pgrep -P "$bench" rpc_test_server)
perf stat -x, -e "$events" -p "$bench" -o "$work/client" -- sleep 2 &
perf stat -x, -e "$events" -p "$server" -o "$work/server" -- sleep 2 &
wait %2 %3
wait "$bench"
bench=
sed -n '/^medians/,$p' "$work/bench.out"
rate=$(grep -m1 'rpc calls/s' "$work/bench.out" | awk '{print $4}')
for side in client server; do
    echo "== $side, per call (at $rate calls/s)"
    # task-clock is in ms; the rest are counts.
    awk -F, -v calls="$rate" '
        $1 ~ /^[0-9.]+$/ {
            name = $3; sub(/^syscalls:sys_enter_/, "", name)
            if ($3 == "task-clock") printf "  %-18s %8.1f us\n", "cpu", $1 * 1000 / (2 * calls)
            else printf "  %-18s %8.2f\n", name, $1 / (2 * calls)
        }' "$work/$side"
done
