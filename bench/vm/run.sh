#!/bin/bash
# The machine beside lua5.4 and luajit -joff on the same four algorithms, and
# the lowered Zirk twins (BENCH.zirk, the "zirk" column) beside the
# hand-written TAC (BENCH.tac).
# bash bench/vm/run.sh [ZIRK_DEV] [ROUNDS] [OTHER_ZIRK_DEV]   (by hand)
# CPU seconds (user + system), the median of ROUNDS rounds; each round runs
# every program once in every form in turn, so a busy machine slows all
# forms alike. OTHER_ZIRK_DEV (an older build, say) adds a plain column.
set -u
dev="${1:-build/native/tools/zirk-dev}"
rounds="${2:-5}"
other="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
forms="plain checked opt zirk lua luajit"
[ -n "$other" ] && forms="$forms other"

# one timed run: appends the CPU time to $tmp/$b.$form and the exit code to $tmp/$b.$form.rc
once() {
    local b="$1" form="$2" t
    shift 2
    TIMEFORMAT="%U %S"
    t=$( { time "$@" >/dev/null 2>&1; echo "$?" >"$tmp/rc"; } 2>&1 )
    echo "$t" | awk '{print $1 + $2}' >>"$tmp/$b.$form"
    cat "$tmp/rc" >>"$tmp/$b.$form.rc"
}
median() { sort -g "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for ((k = 0; k < rounds; k++)); do
    for b in fib sieve array string; do
        once "$b" plain "$dev" run "$here/$b.tac"
        once "$b" checked "$dev" run --checked "$here/$b.tac"
        once "$b" opt "$dev" run --opt "$here/$b.tac"
        once "$b" zirk "$dev" run "$here/$b.zirk"
        once "$b" lua lua5.4 "$here/$b.lua"
        once "$b" luajit luajit -joff "$here/$b.lua"
        [ -n "$other" ] && once "$b" other "$other" run "$here/$b.tac"
    done
done

printf "%-8s" bench
for f in $forms; do printf " %9s" "$f"; done
printf " %10s %10s %13s %10s\n" plain/lua plain/jit checked/plain zirk/plain
for b in fib sieve array string; do
    rcs=$(for f in $forms; do sort -u "$tmp/$b.$f.rc"; done | sort -u | wc -l)
    [ "$rcs" = 1 ] || echo "  ($b: exit codes differ between forms)"
    printf "%-8s" "$b"
    for f in $forms; do
        m=$(median "$tmp/$b.$f")
        eval "m_$f=$m"
        printf " %9.3f" "$m"
    done
    printf " %10.2f %10.2f %13.2f %10.2f\n" "$(echo "$m_plain / $m_lua" | bc -l)" "$(echo "$m_plain / $m_luajit" | bc -l)" \
        "$(echo "$m_checked / $m_plain" | bc -l)" "$(echo "$m_zirk / $m_plain" | bc -l)"
done
