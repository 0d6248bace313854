#!/usr/bin/env bash
# Lowering benchmark, run by hand (never a test): parse, check and lower a
# generated module (the parse benchmark's generator) with `zirk-dev lower`,
# next to `zirk-dev check` alone (so the lowering share shows), `tcc -c` and
# `gcc -O0 -c` of the same program in C, all measured in the same run; then
# the TAC instructions per source line and the lowering work at each scale.
#
# Usage: bench/lower_bench.sh [LINES] [RUNS] [SCALES]
#   defaults: 100000 lines, 5 runs, scales "1 2"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lines=${1:-100000}
runs=${2:-5}
scales=${3:-1 2}
build=$root/build/bench
work=$build/data-lower
mkdir -p "$work"

for tool in gcc tcc python3 cmake ninja; do
    command -v "$tool" >/dev/null || { echo "lower_bench: $tool is not installed"; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF >/dev/null
cmake --build "$build" --target zirk-dev >/dev/null
zirk=${ZIRK_DEV:-$build/tools/zirk-dev}

. "$root/bench/timing.sh"

row() {
    local name=$1 file=$2
    shift 2
    local s l
    s=$(median_time "$@")
    l=$(wc -l <"$file")
    awk -v name="$name" -v s="$s" -v l="$l" 'BEGIN { printf "%-22s %9.1f ms %10.0f lines/s\n", name, s * 1e3, l / s }'
    echo "$s" >"$work/last_time"
}

for scale in $scales; do
    dir=$work/x$scale
    python3 "$root/bench/gen_bench.py" "$dir" $(( lines * scale ))
    "$zirk" lower "$dir/bench.zirk"
    gcc -O0 -c -o "$dir/bench.o" "$dir/bench.c"
    tcc -c -o "$dir/bench.o" "$dir/bench.c"
    echo "== ${scale}x: $(wc -l <"$dir/bench.zirk") lines; whole process, median of $runs =="
    row "zirk-dev check" "$dir/bench.zirk" "$zirk" check "$dir/bench.zirk"
    tk=$(cat "$work/last_time")
    row "zirk-dev lower" "$dir/bench.zirk" "$zirk" lower "$dir/bench.zirk"
    tz=$(cat "$work/last_time")
    row "tcc -c" "$dir/bench.c" tcc -c -o "$dir/bench.o" "$dir/bench.c"
    tt=$(cat "$work/last_time")
    row "gcc -O0 -c" "$dir/bench.c" gcc -O0 -c -o "$dir/bench.o" "$dir/bench.c"
    tg=$(cat "$work/last_time")
    "$zirk" lower "$dir/bench.zirk" --stats
    awk -v z="$tz" -v k="$tk" -v t="$tt" -v g="$tg" \
        'BEGIN { printf "lowering alone %.1f ms; ratios: gcc -O0/zirk %.2f, tcc/zirk %.2f (above 1: zirk is faster)\n",
                 (z - k) * 1e3, g / z, t / z }'
done
