#!/usr/bin/env bash
# Build benchmark, run by hand (never a test): one generated program
# (bench/gen_build.py) of several sizes, built from source to a Linux
# executable by `zirk-dev build` at --opt 0 and --opt 1, beside tcc and
# gcc -O0 compiling and linking its C twin, in the same run. Prints the
# median wall time, peak memory and executable size of each, the ratios to
# tcc, and the stage shares of the zirk builds (ZIRK_TIMING). Code
# generation spreads its per-function stages over the machine's processors
# (at most 8); the "1 thr" rows are built with ZIRK_THREADS=1, and their
# executables must equal those of several threads.
#
# Usage: bench/build_bench.sh [SIZES] [RUNS]
#   defaults: sizes "10000 100000 1000000" lines, 3 runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=${1:-10000 100000 1000000}
runs=${2:-3}
build=$root/build/bench
work=$build/data-build
mkdir -p "$work"
for tool in gcc tcc python3 cmake ninja /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "build_bench: $tool is not installed"; exit 1; }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF >/dev/null
cmake --build "$build" --target zirk-dev -j 8 >/dev/null
zirk=${ZIRK_DEV:-$build/tools/zirk-dev}
. "$root/bench/timing.sh"

# peak KB of one run of the command
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf '%-9s %-12s %9s %9s %10s %10s %8s\n' lines tool seconds "x tcc" "peak KB" "exe bytes" "B/src B"
for n in $sizes; do
    d=$work/$n
    python3 "$root/bench/gen_build.py" "$d" "$n"
    src=$(stat -c %s "$d/build.zirk")
    t_tcc=$(median_time tcc "$d/build.c" -o "$d/tcc.exe")
    row() {
        local name=$1 t=$2 mem=$3 exe=$4 per=$5
        printf '%-9s %-12s %9.3f %9.2f %10s %10s %8s\n' "$n" "$name" "$t" "$(echo "$t / $t_tcc" | bc -l)" "$mem" \
            "$(stat -c %s "$exe")" "$per"
    }
    row tcc "$t_tcc" "$(peak tcc "$d/build.c" -o "$d/tcc.exe")" "$d/tcc.exe" -
    if [ "$n" -le 100000 ]; then
        t=$(median_time gcc -O0 -w "$d/build.c" -o "$d/gcc.exe")
        row "gcc -O0" "$t" "$(peak gcc -O0 -w "$d/build.c" -o "$d/gcc.exe")" "$d/gcc.exe" -
    fi
    for opt in 0 1; do
        exe=$d/zirk$opt.exe
        t=$(median_time "$zirk" build "$d/build.zirk" --target linux --opt $opt -o "$exe")
        mem=$(peak "$zirk" build "$d/build.zirk" --target linux --opt $opt -o "$exe")
        row "zirk --opt $opt" "$t" "$mem" "$exe" "$(( mem * 1024 / src ))"
        a=0; "$exe" || a=$?
        b=0; "$d/tcc.exe" || b=$?
        [ "$a" = "$b" ] || echo "build_bench: the zirk --opt $opt executable exits $a, the C twin $b"
    done
    for opt in 0 1; do
        exe=$d/zirk${opt}t.exe
        t=$(ZIRK_THREADS=1 median_time "$zirk" build "$d/build.zirk" --target linux --opt $opt -o "$exe")
        mem=$(ZIRK_THREADS=1 peak "$zirk" build "$d/build.zirk" --target linux --opt $opt -o "$exe")
        row "--opt $opt 1 thr" "$t" "$mem" "$exe" "$(( mem * 1024 / src ))"
        cmp -s "$exe" "$d/zirk$opt.exe" || echo "build_bench: the --opt $opt executables of 1 thread and of several differ"
    done
    for opt in 0 1; do
        echo "  --opt $opt stages: $(ZIRK_TIMING=1 "$zirk" build "$d/build.zirk" --target linux --opt $opt -o "$d/t.exe" 2>&1 | grep '^\[timing\] totals' | sed 's/^\[timing\] totals: //')"
    done
done
