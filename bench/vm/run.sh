#!/bin/bash
# The machine beside lua5.4 and luajit -joff on the same four algorithms, and
# the lowered Zirk twins (BENCH.zirk, the "zirk" column) beside the
# hand-written TAC (BENCH.tac); then the set in set/: programs of other
# shapes written as ordinary Zirk, each with a Lua twin (set/NAME.lua).
# bash bench/vm/run.sh [ZIRK_DEV] [ROUNDS] [OTHER_ZIRK_DEV]   (by hand)
#
# The measure: cycles from perf stat where the machine counts them, else the
# task's CPU time (user + system) from perf stat's task clock, else bash's
# time (to the millisecond); ZIRK_BENCH_METER=time|clock|cycles picks one.
# OTHER_ZIRK_DEV (an older build, say) adds a column that runs the same
# programs plainly.
#
# Against a shared, noisy machine: in each of ROUNDS rounds (default 5) every
# program runs once in each Lua form and twice in each of the machine's forms,
# in mirrored order (plain checked opt ... lua luajit ... opt checked plain,
# the other way round in the next round), so a drift within the round weighs
# on every form alike. A ratio is the median over the rounds of the ratio
# within one round (of the forms' means there); the second table gives the
# ratios of the smallest times instead and, under "missed", each goal missed
# in more than half of the rounds (with the rounds it missed in) or by the
# smallest times (a *). The goals: plain/lua <= 0.5 (lua), plain/jit <= 1
# (jit), checked/plain <= 1.3 (chk), opt/plain <= 1 (opt). A round's ratio
# misses one when it is above it by more than the program's noise, a
# fraction of the goal: the median over the rounds of the difference between
# the two plain runs of the round over their mean (the "a/a" column), or
# ZIRK_BENCH_TOL where that is larger; the smallest times miss it when above
# it by more than ZIRK_BENCH_TOL. Its default, 0.03, is how far the smallest
# times of one program's same prepared code spread here when the code lands
# at other addresses; a smaller difference is callgrind's to judge. Every
# run goes to one processor (the last, or ZIRK_BENCH_CPU).
set -u
dev="${1:-build/native/tools/zirk-dev}"
rounds="${2:-5}"
other="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
tol="${ZIRK_BENCH_TOL:-0.03}"

# ---- the measure (ZIRK_BENCH_METER=time|clock|cycles picks one)
meter="${ZIRK_BENCH_METER:-}"
case $meter in
time | "") unit="CPU seconds (user + system) from bash's time" ;;
clock) unit="CPU seconds (user + system) from perf stat's task clock" ;;
cycles) unit="billions of cycles (user) from perf stat" ;;
*) echo "ZIRK_BENCH_METER is time, clock or cycles, not '$meter'" >&2; exit 2 ;;
esac
if [ -z "$meter" ] && command -v perf >/dev/null 2>&1; then
    if perf stat -x, -o "$tmp/probe" -e cycles:u -- true >/dev/null 2>&1 && grep -q '^[0-9]' "$tmp/probe"; then
        meter=cycles
        unit="billions of cycles (user) from perf stat"
    elif perf stat -x, -o "$tmp/probe" -e task-clock -- true >/dev/null 2>&1 && grep -q '^[0-9]' "$tmp/probe"; then
        meter=clock
        unit="CPU seconds (user + system) from perf stat's task clock"
    fi
fi
meter="${meter:-time}"

# ---- the processor: every run on one (ZIRK_BENCH_CPU=N picks it, =none runs
# unpinned). A shared host's processors are not alike: another guest's load
# lands on some of them, so two forms run on different processors differ by
# more than their code does.
cpu="${ZIRK_BENCH_CPU:-}"
pin=()
if [ "$cpu" != none ] && command -v taskset >/dev/null 2>&1; then
    [ -z "$cpu" ] && cpu=$(($(nproc) - 1))
    if taskset -c "$cpu" true 2>/dev/null; then pin=(taskset -c "$cpu"); else cpu=none; fi
else
    cpu=none
fi

# once KEY FORM ROUND CMD...: one measured run; appends "ROUND VALUE" to
# $tmp/KEY.FORM and the exit code to $tmp/KEY.FORM.rc
once() {
    local key="$1" form="$2" k="$3" t rc
    shift 3
    case $meter in
    cycles | clock)
        local ev=task-clock
        [ $meter = cycles ] && ev=cycles:u
        perf stat -x, -o "$tmp/perf" -e "$ev" -- "${pin[@]}" "$@" >/dev/null 2>&1
        rc=$?
        t=$(awk -F, -v m=$meter '/^[0-9]/ {print (m == "cycles") ? $1 / 1e9 : $1 / 1000; exit}' "$tmp/perf")
        ;;
    *)
        TIMEFORMAT="%U %S"
        t=$( { time "${pin[@]}" "$@" >/dev/null 2>&1; echo "$?" >"$tmp/rc"; } 2>&1 )
        rc=$(cat "$tmp/rc")
        t=$(echo "$t" | awk '{print $1 + $2}')
        ;;
    esac
    echo "$k ${t:-0}" >>"$tmp/$key.$form"
    echo "$rc" >>"$tmp/$key.$form.rc"
}

# run_form PROGRAM FORM ROUND: PROGRAM is NAME (the four) or set/NAME
run_form() {
    local b="$1" f="$2" k="$3" key="${1//\//_}" src lua
    case $b in
    set/*) src="$here/$b.zirk" ;;
    *) src="$here/$b.tac" ;;
    esac
    lua="$here/$b.lua"
    case $f in
    plain) once "$key" "$f" "$k" "$dev" run "$src" ;;
    checked) once "$key" "$f" "$k" "$dev" run --checked "$src" ;;
    opt) once "$key" "$f" "$k" "$dev" run --opt "$src" ;;
    zirk) once "$key" "$f" "$k" "$dev" run "$here/$b.zirk" ;;
    other) once "$key" "$f" "$k" "$other" run "$src" ;;
    lua) once "$key" "$f" "$k" lua5.4 "$lua" ;;
    luajit) once "$key" "$f" "$k" luajit -joff "$lua" ;;
    esac
}

reverse() { local out="" w; for w in "$@"; do out="$w $out"; done; echo "$out"; }

# round PROGRAM K MACHINE_FORMS...: the program's runs of round K
round() {
    local b="$1" k="$2" f order
    shift 2
    if ((k % 2 == 0)); then order="$* lua luajit $(reverse "$@")"
    else order="$(reverse "$@") lua luajit $*"; fi
    for f in $order; do run_form "$b" "$f" "$k"; done
}

# The statistics of KEY: median FORM, least FORM, and ratio NUM DEN GOAL,
# which prints the median over the rounds of NUM's mean / DEN's mean in the
# round, the rounds whose ratio is above GOAL, the rounds, and the ratio of
# the smallest values.
median() { awk '{print $2}' "$tmp/$1.$2" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# noise KEY: the median over the rounds of |a - b| / mean for the round's two plain runs
noise() {
    awk '{v[$1] = v[$1] " " $2} END {for (k in v) {n = split(v[k], x, " "); if (n == 2 && x[1] + x[2] > 0) print 2 * (x[1] > x[2] ? x[1] - x[2] : x[2] - x[1]) / (x[1] + x[2])}}' "$tmp/$1.plain" |
        sort -g | awk '{v[NR] = $1} END {print NR ? ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) : 0}'
}
least() { awk 'NR == 1 || $2 < m {m = $2} END {print m}' "$tmp/$1.$2"; }
ratio() {
    awk -v goal="$4" '
        FNR == 1 {file++}
        file == 1 {s1[$1] += $2; n1[$1]++; if (!(1 in m1) || $2 < m1[1]) m1[1] = $2}
        file == 2 {s2[$1] += $2; n2[$1]++; if (!(1 in m2) || $2 < m2[1]) m2[1] = $2}
        END {
            n = 0; over = 0
            for (k in s1) if (k in s2 && s2[k] > 0) {
                r = (s1[k] / n1[k]) / (s2[k] / n2[k]); v[++n] = r
                if (r > goal) over++
            }
            for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {t = v[j]; v[j] = v[j - 1]; v[j - 1] = t}
            med = n ? ((n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2) : 0
            printf "%.6f %d %d %.6f\n", med, over, n, (m2[1] > 0) ? m1[1] / m2[1] : 0
        }' "$tmp/$1.$2" "$tmp/$1.$3"
}

# table TITLE PROGRAMS FORMS RATIOS: the two tables of a section. Each ratio
# is NAME=NUM/DEN/GOAL (GOAL 0: shown, not judged); the geometric means of
# the ratios close both tables.
table() {
    local title="$1" progs="$2" forms="$3" ratios="$4" b f r key name num den goal
    local -A glog=() gmin=()
    local n=0
    printf "%-10s" "$title"
    for f in $forms; do printf " %9s" "$f"; done
    for r in $ratios; do printf " %13s" "${r%%=*}"; done
    echo
    : >"$tmp/minrows"
    for b in $progs; do
        key="${b//\//_}"
        printf "%-10s" "${b#set/}"
        for f in $forms; do printf " %9.3f" "$(median "$key" "$f")"; done
        local missed="" mrow aa tolb
        aa=$(noise "$key")
        tolb=$(awk -v a="$aa" -v t="$tol" 'BEGIN {printf "%.6f", (a > t) ? a : t}')
        mrow=$(printf "%-10s %9.3f %6.3f" "${b#set/}" "$(least "$key" plain)" "$aa")
        for r in $ratios; do
            name="${r%%=*}"; r="${r#*=}"
            num="${r%%/*}"; r="${r#*/}"; den="${r%%/*}"; goal="${r#*/}"
            local judged
            judged=$(awk -v g="$goal" -v t="$tolb" 'BEGIN {printf "%.6f", g * (1 + t)}')
            [ "$goal" = 0 ] && judged=1e9
            read -r med over cnt mr <<<"$(ratio "$key" "$num" "$den" "$judged")"
            printf " %13.2f" "$med"
            mrow="$mrow$(printf " %13.2f" "$mr")"
            glog[$name]=$(echo "${glog[$name]:-0} + l($med)" | bc -l)
            gmin[$name]=$(echo "${gmin[$name]:-0} + l($mr)" | bc -l)
            # The smallest times are judged with ZIRK_BENCH_TOL alone: the noise
            # of a busy machine only ever adds to a time.
            local star=""
            [ "$goal" != 0 ] && star=$(awk -v a="$mr" -v g="$goal" -v t="$tol" 'BEGIN {if (a > g * (1 + t)) printf "*"}')
            if ((2 * over > cnt)) || [ -n "$star" ]; then
                local tag
                case $name in plain/lua) tag=lua ;; plain/jit) tag=jit ;; checked/plain) tag=chk ;; opt/plain) tag=opt ;; *) tag=$name ;; esac
                missed="$missed $tag:$over/$cnt$star"
            fi
        done
        echo
        echo "$mrow $missed" >>"$tmp/minrows"
        n=$((n + 1))
    done
    printf "%-10s" geomean
    for f in $forms; do printf " %9s" ""; done
    for r in $ratios; do printf " %13.2f" "$(echo "e(${glog[${r%%=*}]} / $n)" | bc -l)"; done
    echo
    printf "%-10s %9s %6s" "(smallest)" plain a/a
    for r in $ratios; do printf " %13s" "${r%%=*}"; done
    echo "  missed"
    cat "$tmp/minrows"
    printf "%-10s %9s %6s" geomean "" ""
    for r in $ratios; do printf " %13.2f" "$(echo "e(${gmin[${r%%=*}]} / $n)" | bc -l)"; done
    echo
}

bench="fib sieve array string"
set_names=""
for f in "$here"/set/*.zirk; do set_names="$set_names set/$(basename "$f" .zirk)"; done
bforms="plain checked opt zirk"
sforms="plain checked opt"
[ -n "$other" ] && bforms="$bforms other" && sforms="$sforms other"

# ---- exactness first: every form's output must equal lua5.4's (the set),
# every form's exit code the plain run's (the four)
for b in $set_names; do
    lua5.4 "$here/$b.lua" >"$tmp/want" 2>&1
    for form in plain checked opt checked-opt luajit; do
        case $form in
        plain) "$dev" run "$here/$b.zirk" >"$tmp/got" 2>&1 ;;
        checked) "$dev" run --checked "$here/$b.zirk" >"$tmp/got" 2>&1 ;;
        opt) "$dev" run --opt "$here/$b.zirk" >"$tmp/got" 2>&1 ;;
        checked-opt) "$dev" run --checked --opt "$here/$b.zirk" >"$tmp/got" 2>&1 ;;
        luajit) luajit -joff "$here/$b.lua" >"$tmp/got" 2>&1 ;;
        esac
        cmp -s "$tmp/want" "$tmp/got" || echo "  (${b#set/}: $form output differs from lua5.4's)"
    done
done

for ((k = 0; k < rounds; k++)); do
    for b in $bench; do round "$b" "$k" $bforms; done
    for b in $set_names; do round "$b" "$k" $sforms; done
done

for b in $bench $set_names; do
    key="${b//\//_}"
    forms="$sforms"
    case $b in set/*) ;; *) forms="$bforms" ;; esac
    rcs=$(for f in $forms; do sort -u "$tmp/$key.$f.rc"; done | sort -u | wc -l)
    [ "$rcs" = 1 ] || echo "  (${b#set/}: exit codes differ between forms)"
done

echo "measure: $unit; processor $cpu; $rounds rounds; a round misses a goal by more than the a/a noise (at least $tol) of it, the smallest times by more than $tol"
echo
common="plain/lua=plain/lua/0.5 plain/jit=plain/luajit/1 checked/plain=checked/plain/1.3 opt/plain=opt/plain/1"
extra=""
[ -n "$other" ] && extra=" other/plain=other/plain/0"
table bench "$bench" "$bforms lua luajit" "$common zirk/plain=zirk/plain/0$extra"
echo
table set "$set_names" "$sforms lua luajit" "$common$extra"
