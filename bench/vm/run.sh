#!/bin/bash
# The machine beside lua5.4 and luajit -joff on the same four algorithms, and
# the lowered Zirk twins (BENCH.zirk) beside the hand-written TAC (BENCH.tac).
# bash bench/vm/run.sh [ZIRK_DEV] [RUNS]   (by hand; CPU seconds, best of RUNS)
set -u
dev="${1:-build/native/tools/zirk-dev}"
runs="${2:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
# best CPU time (user + system) of $runs runs, and the exit code
best() {
    local b="" rc=0 t
    for ((k = 0; k < runs; k++)); do
        TIMEFORMAT="%U %S"
        t=$( { time "$@" >/dev/null 2>&1; echo "rc=$?" >&3; } 3>/tmp/zirk-bench-rc.$$ 2>&1 )
        rc=$(sed 's/rc=//' /tmp/zirk-bench-rc.$$)
        t=$(echo "$t" | awk '{print $1 + $2}')
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    rm -f /tmp/zirk-bench-rc.$$
    echo "$b $rc"
}
printf "%-8s %9s %9s %9s %9s %11s %10s %13s %10s\n" bench plain checked zirk lua5.4 luajit-joff lua/plain checked/plain zirk/plain
for b in fib sieve array string; do
    read -r p pc < <(best "$dev" run "$here/$b.tac")
    read -r c cc < <(best "$dev" run --checked "$here/$b.tac")
    read -r z zc < <(best "$dev" run "$here/$b.zirk")
    read -r l lc < <(best lua5.4 "$here/$b.lua")
    read -r j jc < <(best luajit -joff "$here/$b.lua")
    [ "$pc" = "$lc" ] && [ "$cc" = "$pc" ] && [ "$jc" = "$pc" ] && [ "$zc" = "$pc" ] || echo "  ($b: exit codes differ: plain $pc checked $cc lua $lc luajit $jc zirk $zc)"
    printf "%-8s %9.3f %9.3f %9.3f %9.3f %11.3f %10.2f %13.2f %10.2f\n" "$b" "$p" "$c" "$z" "$l" "$j" \
        "$(echo "$l / $p" | bc -l)" "$(echo "$c / $p" | bc -l)" "$(echo "$z / $p" | bc -l)"
done
