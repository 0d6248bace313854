#!/bin/bash
# The machine beside lua5.4 and luajit -joff on the same four algorithms, and
# the lowered Zirk twins (BENCH.zirk, the "zirk" column) beside the
# hand-written TAC (BENCH.tac); then the set in set/: programs of other
# shapes written as ordinary Zirk, each with a Lua twin (set/NAME.lua).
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

# ---- the set: ordinary programs lowered by the compiler, each beside its Lua twin
# Every form's output must equal the twin's; the table gives the ratios and
# their geometric means.
set_names=""
for f in "$here"/set/*.zirk; do set_names="$set_names $(basename "$f" .zirk)"; done
for b in $set_names; do
    lua5.4 "$here/set/$b.lua" >"$tmp/$b.want" 2>&1
    for form in plain checked opt luajit; do
        case $form in
        plain) "$dev" run "$here/set/$b.zirk" >"$tmp/$b.got" 2>&1 ;;
        checked) "$dev" run --checked "$here/set/$b.zirk" >"$tmp/$b.got" 2>&1 ;;
        opt) "$dev" run --opt "$here/set/$b.zirk" >"$tmp/$b.got" 2>&1 ;;
        luajit) luajit -joff "$here/set/$b.lua" >"$tmp/$b.got" 2>&1 ;;
        esac
        cmp -s "$tmp/$b.want" "$tmp/$b.got" || echo "  ($b: $form output differs from lua5.4's)"
    done
done
for ((k = 0; k < rounds; k++)); do
    for b in $set_names; do
        once "$b" plain "$dev" run "$here/set/$b.zirk"
        once "$b" checked "$dev" run --checked "$here/set/$b.zirk"
        once "$b" opt "$dev" run --opt "$here/set/$b.zirk"
        once "$b" lua lua5.4 "$here/set/$b.lua"
        once "$b" luajit luajit -joff "$here/set/$b.lua"
        [ -n "$other" ] && once "$b" other "$other" run "$here/set/$b.zirk"
    done
done
sforms="plain checked opt lua luajit"
[ -n "$other" ] && sforms="$sforms other"
echo
printf "%-8s" set
for f in $sforms; do printf " %9s" "$f"; done
printf " %10s %10s %13s %10s\n" plain/lua plain/jit checked/plain opt/plain
glua=0; gjit=0; gchk=0; gopt=0; n=0
for b in $set_names; do
    printf "%-8s" "$b"
    for f in $sforms; do
        m=$(median "$tmp/$b.$f")
        eval "m_$f=$m"
        printf " %9.3f" "$m"
    done
    rl=$(echo "$m_plain / $m_lua" | bc -l); rj=$(echo "$m_plain / $m_luajit" | bc -l)
    rc=$(echo "$m_checked / $m_plain" | bc -l); ro=$(echo "$m_opt / $m_plain" | bc -l)
    printf " %10.2f %10.2f %13.2f %10.2f\n" "$rl" "$rj" "$rc" "$ro"
    glua=$(echo "$glua + l($rl)" | bc -l); gjit=$(echo "$gjit + l($rj)" | bc -l)
    gchk=$(echo "$gchk + l($rc)" | bc -l); gopt=$(echo "$gopt + l($ro)" | bc -l)
    n=$((n + 1))
done
printf "%-8s" geomean
for f in $sforms; do printf " %9s" ""; done
printf " %10.2f %10.2f %13.2f %10.2f\n" "$(echo "e($glua / $n)" | bc -l)" "$(echo "e($gjit / $n)" | bc -l)" \
    "$(echo "e($gchk / $n)" | bc -l)" "$(echo "e($gopt / $n)" | bc -l)"
