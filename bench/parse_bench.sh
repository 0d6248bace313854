#!/usr/bin/env bash
# Parse benchmark, run by hand (never a test): what a user pays to have a
# whole source file read, scanned, parsed into a tree and the tree freed,
# next to `gcc -fsyntax-only` on the same program in C, `luac5.4 -p` on it in
# Lua and `tcc -c` on the C, all measured in the same run.
#
# Builds the compiler library and zirk-dev in release mode in build/bench,
# builds the in-process bench tool by hand, then for each scale (1x is LINES
# lines) generates the three files and prints, for each tool, the median of
# RUNS wall-clock times of the whole process, and its peak memory (maximum
# resident set size from /usr/bin/time -v) in MiB and in bytes per source
# byte. The in-process figures of the largest scale follow.
#
# Usage: bench/parse_bench.sh [LINES] [RUNS] [SCALES]
#   defaults: 100000 lines, 5 runs, scales "1 4 16"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lines=${1:-100000}
runs=${2:-5}
scales=${3:-1 4 16}
build=$root/build/bench
work=$build/data
mkdir -p "$work"

for tool in gcc luac5.4 tcc python3 cmake ninja /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "parse_bench: $tool is not installed"; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF >/dev/null
cmake --build "$build" --target zirkc zirk-dev >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -I"$root/compiler" "$root/bench/parse_bench.cpp" \
    "$build/compiler/libzirkc.a" -o "$build/parse_bench"
zirk=${ZIRK_DEV:-$build/tools/zirk-dev}

. "$root/bench/timing.sh"

# peak_kib CMD...: maximum resident set size of one run, in KiB.
peak_kib() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

# row NAME FILE CMD...
row() {
    local name=$1 file=$2
    shift 2
    local s kib b l
    s=$(median_time "$@")
    kib=$(peak_kib "$@")
    b=$(wc -c <"$file")
    l=$(wc -l <"$file")
    awk -v name="$name" -v s="$s" -v k="$kib" -v b="$b" -v l="$l" \
        'BEGIN { printf "%-20s %9.1f ms %10.0f lines/s %7.1f MB/s %8.1f MiB %6.1f B/B\n",
                 name, s * 1e3, l / s, b / 1e6 / s, k / 1024, k * 1024 / b }'
    echo "$s" >"$work/last_time"
}

for scale in $scales; do
    dir=$work/x$scale
    python3 "$root/bench/gen_bench.py" "$dir" $(( lines * scale ))
    # Every tool must accept its file before it is timed.
    "$zirk" parse "$dir/bench.zirk"
    gcc -fsyntax-only "$dir/bench.c"
    luac5.4 -p "$dir/bench.lua"
    tcc -c -o "$dir/bench.o" "$dir/bench.c"
    echo "== ${scale}x: $(wc -l <"$dir/bench.zirk") lines, $(wc -c <"$dir/bench.zirk") bytes;" \
         "whole process, median of $runs; peak memory, bytes per source byte =="
    row "zirk-dev parse" "$dir/bench.zirk" "$zirk" parse "$dir/bench.zirk"
    tz=$(cat "$work/last_time")
    row "gcc -fsyntax-only" "$dir/bench.c" gcc -fsyntax-only "$dir/bench.c"
    tc=$(cat "$work/last_time")
    row "luac5.4 -p" "$dir/bench.lua" luac5.4 -p "$dir/bench.lua"
    tl=$(cat "$work/last_time")
    row "tcc -c" "$dir/bench.c" tcc -c -o "$dir/bench.o" "$dir/bench.c"
    tt=$(cat "$work/last_time")
    awk -v z="$tz" -v c="$tc" -v l="$tl" -v t="$tt" \
        'BEGIN { printf "ratios: gcc/zirk %.2f, luac/zirk %.2f, tcc/zirk %.2f (above 1: zirk is faster)\n",
                 c / z, l / z, t / z }'
done

echo "== in process (zirk), largest scale, median of $runs =="
"$build/parse_bench" "$dir/bench.zirk" "$runs"
