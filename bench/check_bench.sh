#!/usr/bin/env bash
# Check benchmark, run by hand (never a test): parse plus type check of the
# generated 100,000-line program of gen_bench.py, next to `gcc -fsyntax-only`
# on the same program in C, measured in the same run. Prints the best of RUNS
# wall-clock times of the whole processes (`zirk-dev check` and gcc), then
# the in-process parse and check times apart, with peak memory; then a
# program of 50 modules compiled whole next to `gcc -O0 -c`.
#
# Usage: bench/check_bench.sh [LINES] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lines=${1:-100000}
runs=${2:-5}
build=$root/build/bench
work=$build/data
mkdir -p "$work"

for tool in gcc python3 cmake ninja; do
    command -v "$tool" >/dev/null || { echo "check_bench: $tool is not installed"; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF >/dev/null
cmake --build "$build" --target zirkc zirk-dev >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -I"$root/compiler" "$root/bench/check_bench.cpp" \
    "$build/compiler/libzirkc.a" -o "$build/check_bench"
python3 "$root/bench/gen_bench.py" "$work" "$lines"

"$build/tools/zirk-dev" check "$work/bench.zirk"
gcc -fsyntax-only "$work/bench.c"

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

echo "== whole process, best of $runs =="
tz=$(best_time "$build/tools/zirk-dev" check "$work/bench.zirk")
tc=$(best_time gcc -fsyntax-only "$work/bench.c")
awk -v z="$tz" -v c="$tc" -v l="$(wc -l <"$work/bench.zirk")" 'BEGIN {
    printf "%-22s %9.2f ms %12.0f lines/s\n", "zirk-dev check", z * 1e3, l / z
    printf "%-22s %9.2f ms %12.0f lines/s\n", "gcc -fsyntax-only", c * 1e3, l / c
    printf "ratio: gcc / zirk %.2f (above 1: zirk is faster)\n", c / z }'
echo "== in process (zirk), best of $runs =="
"$build/check_bench" "$work/bench.zirk" "$runs"

# A program of 50 generated modules compiled whole (read, checked, lowered
# and merged) by `zirk-dev lower`, beside `gcc -O0 -c` of the same program in
# one C file; then the work at 25 and 50 modules, which grows linearly.
mods=$work/modules50
python3 "$root/bench/gen_modules.py" "$mods" 50
"$build/tools/zirk-dev" lower "$mods/main.zirk"
echo "== 50 modules compiled whole, best of $runs =="
tz=$(best_time "$build/tools/zirk-dev" lower "$mods/main.zirk")
tc=$(best_time gcc -O0 -c "$mods/modules.c" -o "$work/modules.o")
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
mz=$(peak "$build/tools/zirk-dev" lower "$mods/main.zirk")
mc=$(peak gcc -O0 -c "$mods/modules.c" -o "$work/modules.o")
awk -v z="$tz" -v c="$tc" -v mz="$mz" -v mc="$mc" 'BEGIN {
    printf "%-22s %9.2f ms  peak %8d KiB\n", "zirk-dev lower", z * 1e3, mz
    printf "%-22s %9.2f ms  peak %8d KiB\n", "gcc -O0 -c", c * 1e3, mc }'
python3 "$root/bench/gen_modules.py" "$work/modules25" 25
w25=$("$build/tools/zirk-dev" lower "$work/modules25/main.zirk" --stats | sed 's/.*instructions \([0-9]*\),.*/\1/')
w50=$("$build/tools/zirk-dev" lower "$mods/main.zirk" --stats | sed 's/.*instructions \([0-9]*\),.*/\1/')
echo "instructions of the merged program: 25 modules $w25, 50 modules $w50"
