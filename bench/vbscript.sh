#!/usr/bin/env bash
# The script engine against Lua 5.4 on the same workloads: a numeric loop to 10 million, string
# building with Mid/InStr over 100,000 items, a recursive fib(27), 1,000,000 calls of a host
# object's method (through IDispatch in the engine, a method call on a table in Lua), and 40,000
# empty procedures loaded into one module, one text each (as the server adds a filter function per
# evaluation) and all in one text (Lua: as many chunks, and one chunk). A last line gives the time of
# adding 1,000 procedures to an empty module and after 40,000, which should be alike. Each workload
# runs in a fresh process, interleaved over rounds; the medians and their ratio are printed. Both
# sides measure processor time (C clock()), so that other work on the machine does not count.
# Usage: bench/vbscript.sh [build directory] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/default"}
rounds=${2:-5}
runner="$build/bin/vbscript_bench"
[ -x "$runner" ] || { echo "build the vbscript_bench target first" >&2; exit 1; }
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed (scripts/packages/vbscript.txt)" >&2; exit 1; }

lua_workload() {
    lua5.4 - "$1" <<'LUA'
local which = arg[1]
local function timed(f, expected)
    local start = os.clock()
    local r = f()
    local ms = (os.clock() - start) * 1000
    assert(tostring(r) == expected, which .. ": wrong result " .. tostring(r))
    print(string.format("%.1f", ms))
end
if which == "loop" then
    timed(function() local s = 0 for i = 1, 10000000 do s = s + i end return s end, "50000005000000")
elseif which == "strings" then
    timed(function()
        local n = 0
        for i = 1, 100000 do
            local t = "item-" .. i .. "-" .. (i * 7)
            n = n + #string.sub(t, 3, 6) + string.find(t, "-", 1, true)
        end
        return n
    end, "900000")
elseif which == "fib" then
    local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
    timed(function() return fib(27) end, "196418")
elseif which == "procedures" then
    timed(function()
        for i = 1, 40000 do assert(load("function S" .. i .. "() end"))() end
        return 40000
    end, "40000")
elseif which == "procedures-unit" then
    timed(function()
        local parts = {}
        for i = 1, 40000 do parts[i] = "function S" .. i .. "() end" end
        assert(load(table.concat(parts, "\n")))()
        return 40000
    end, "40000")
elseif which == "dispatch" then
    local counter = {}
    function counter:Add(a, b) return a + b end
    timed(function() local s = 0 for i = 1, 1000000 do s = counter:Add(s, 1) end return s end, "1000000")
end
LUA
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-16s %12s %12s %8s\n" workload "engine ms" "lua ms" ratio
for w in loop strings fib dispatch procedures procedures-unit; do
    ours=""
    theirs=""
    for ((r = 0; r < rounds; r++)); do
        ours+="$("$runner" "$w")"$'\n'
        theirs+="$(lua_workload "$w")"$'\n'
    done
    o=$(printf "%s" "$ours" | median)
    l=$(printf "%s" "$theirs" | median)
    awk -v w="$w" -v o="$o" -v l="$l" 'BEGIN { printf "%-16s %12.1f %12.1f %8.2f\n", w, o, l, o / l }'
done
costs=$("$runner" procedure-cost)
awk -v c="$costs" 'BEGIN { split(c, t, " "); printf "AddCode of 1,000 Subs: %.1f ms into an empty module, %.1f ms after 40,000 (%.2f)\n", t[1], t[2], t[2] / t[1] }'
