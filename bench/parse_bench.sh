#!/usr/bin/env bash
# Parse benchmark, run by hand (never a test): scan and parse throughput of a
# generated 100,000-line program, next to `gcc -fsyntax-only` on the same
# program in C and `luac5.4 -p` on it in Lua, measured in the same run.
#
# Builds the compiler library and zirk-dev in release mode in build/bench,
# builds the in-process bench tool by hand, generates the three files and
# prints, for each tool, the best of RUNS wall-clock times (whole process:
# start, read, parse) with lines and MB per second, then the in-process scan
# and parse figures.
#
# Usage: bench/parse_bench.sh [LINES] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lines=${1:-100000}
runs=${2:-5}
build=$root/build/bench
work=$build/data
mkdir -p "$work"

for tool in gcc luac5.4 python3 cmake ninja; do
    command -v "$tool" >/dev/null || { echo "parse_bench: $tool is not installed"; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF >/dev/null
cmake --build "$build" --target zirkc zirk-dev >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -I"$root/compiler" "$root/bench/parse_bench.cpp" \
    "$build/compiler/libzirkc.a" -o "$build/parse_bench"
python3 "$root/bench/gen_bench.py" "$work" "$lines"

# Every tool must accept its file before it is timed.
"$build/tools/zirk-dev" parse "$work/bench.zirk"
gcc -fsyntax-only "$work/bench.c"
luac5.4 -p "$work/bench.lua"

# best_time CMD...: the shortest wall-clock time in seconds over $runs runs.
best_time() {
    local best="" t0 t1 t
    for _ in $(seq "$runs"); do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        t=$(( t1 - t0 ))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    awk -v ns="$best" 'BEGIN { printf "%.6f", ns / 1e9 }'
}

# row NAME FILE SECONDS
row() {
    local n l b
    l=$(wc -l <"$2")
    b=$(wc -c <"$2")
    awk -v name="$1" -v s="$3" -v l="$l" -v b="$b" \
        'BEGIN { printf "%-22s %9.2f ms %12.0f lines/s %8.1f MB/s  (%d lines, %.2f MB)\n",
                 name, s * 1e3, l / s, b / 1e6 / s, l, b / 1e6 }'
}

echo "== whole process, best of $runs =="
tz=$(best_time "$build/tools/zirk-dev" parse "$work/bench.zirk")
tc=$(best_time gcc -fsyntax-only "$work/bench.c")
tl=$(best_time luac5.4 -p "$work/bench.lua")
row "zirk-dev parse" "$work/bench.zirk" "$tz"
row "gcc -fsyntax-only" "$work/bench.c" "$tc"
row "luac5.4 -p" "$work/bench.lua" "$tl"
awk -v z="$tz" -v c="$tc" -v l="$tl" \
    'BEGIN { printf "ratios: gcc / zirk %.2f, luac / zirk %.2f (above 1: zirk is faster)\n", c / z, l / z }'

echo "== in process (zirk), best of $runs =="
"$build/parse_bench" "$work/bench.zirk" "$runs"
