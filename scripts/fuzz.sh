#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [seconds per target]
# The long run of the fuzz targets that the suite runs briefly: the script engine's (generated and
# mutated scripts with hostile host arrays, on the smallest thread stack), the binary stream's
# (random, written and mutated images) and the server's (configuration images a slave loads, output
# lines a slave hands the main, script trees an import reads), each for the given time (default
# 600 s), side by side, in the sanitizer build (address and undefined behaviour), which it builds
# first. Prints the inputs each target tried. An input that fails, or that the sanitizers stop on, is
# kept in build/sanitize/fuzz/<target>.input: add it to the target's corpus once the fault is mended
# (platform/vbscript/tests/corpus, core/tests/data/binary-stream-corpus, server/tests/data/*-corpus).
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
check_arguments 1 "$@"
cd "$(dirname "$0")/.."
seconds=${1:-600}

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target platform_vbscript_tests core_tests server_tests
out=build/sanitize/fuzz
mkdir -p "$out"

run() {  # name program
    local name=$1 program=$2
    rm -f "$out/$name.input"
    KX_NO_MEMPOOL=1 ORV_FUZZ_SECONDS=$seconds ORV_FUZZ_ARTIFACT="$out/$name.input" \
        "build/sanitize/bin/$program" --gtest_filter='Fuzz.*' >"$out/$name.log" 2>&1
}

run script platform_vbscript_tests &
script=$!
run binary-stream core_tests &
stream=$!
run server server_tests &
server=$!
status=0
for target in "script:$script" "binary-stream:$stream" "server:$server"; do
    name=${target%%:*}
    if wait "${target#*:}"; then
        grep -h 'inputs tried' "$out/$name.log"
    else
        status=1
        echo "$name: FAILED, the input is in $out/$name.input; the log in $out/$name.log"
        grep -h -m 5 -E 'Failure|ERROR: |runtime error' "$out/$name.log" || true
    fi
done
exit $status
