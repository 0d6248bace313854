#!/bin/bash
# The machine's benchmarks (bench/vm) with the function optimiser off and on
# (`run --opt`: the machine's inliner mode and optimiser form); by hand.
# bash bench/opt/run.sh [ZIRK_DEV] [RUNS]   (CPU seconds, best of RUNS)
set -u
dev="${1:-build/native/tools/zirk-dev}"
runs="${2:-5}"
here="$(cd "$(dirname "$0")/../vm" && pwd)"
best() {
    local b="" t
    for ((k = 0; k < runs; k++)); do
        TIMEFORMAT="%U %S"
        t=$( { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{print $1 + $2}')
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}
printf "%-8s %9s %9s %7s\n" bench off on gain
for b in fib sieve array string; do
    "$dev" run "$here/$b.tac" >/dev/null 2>&1; want=$?
    "$dev" run --opt "$here/$b.tac" >/dev/null 2>&1; got=$?
    [ "$want" = "$got" ] || echo "  ($b: exit code $got with the optimiser, $want without)"
    off=$(best "$dev" run "$here/$b.tac")
    on=$(best "$dev" run --opt "$here/$b.tac")
    printf "%-8s %9.3f %9.3f %6.2fx\n" "$b" "$off" "$on" "$(echo "$off / $on" | bc -l)"
done
