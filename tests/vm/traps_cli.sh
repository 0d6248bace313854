#!/bin/bash
# Traps and stack overflows end a program in the machine: exactly the trap
# text on standard error and exit code 101. Each fixture of fixtures/traps
# runs as written (the machine raises the trap itself) and after the trap
# pass for the host (linux: the trap routine writes the text through libc's
# write and ends the process with exit(101); win64, for the Windows build's
# probe: WriteFile and ExitProcess); both must give the same. The stack
# guard's handler, run with a made-up fault, reports "trap: stack overflow"
# only for a fault inside the stack range; deep recursions stop at the
# machine's 64 MiB of frames.
# bash traps_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
# The machine can run the trap routine of the platform it runs on.
host=linux
probe_is_emulated "$dev" && host=win64
fx="$2/vm/fixtures/traps"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# expect NAME WANT_EXIT WANT_STDERR WANT_STDOUT -- RUN_ARGS...: exact texts.
expect() {
    local name="$1" code="$2" err="$3" out="$4"
    shift 5
    "$dev" run "$@" >"$tmp/out" 2>"$tmp/err"
    local got=$?
    [ "$got" = "$code" ] || fail "$name: exit $got, wanted $code ($(cat "$tmp/err"))"
    [ "$(cat "$tmp/err")" = "$err" ] || fail "$name: stderr '$(cat "$tmp/err")', wanted '$err'"
    [ "$(cat "$tmp/out")" = "$out" ] || fail "$name: stdout '$(cat "$tmp/out")', wanted '$out'"
}

# lower FIXTURE TARGET PASSES OUT: the module after the passes.
lower() {
    "$dev" tac "$fx/$1" --pass "$3" --target "$2" >"$tmp/$4" 2>"$tmp/pass.err" ||
        fail "$1: --pass $3 --target $2 failed: $(cat "$tmp/pass.err")"
}

lower kinds.tac $host trap kinds.tac
grep -q '^fn __zirk_trap ' "$tmp/kinds.tac" || fail "kinds: no trap routine after the pass"
grep -q '^ *trap ' "$tmp/kinds.tac" && fail "kinds: a trap is left after the pass"

# Every kind of check, as written and lowered: FN ARGS | stderr.
while IFS='|' read -r call text; do
    # shellcheck disable=SC2086
    for mod in "$fx/kinds.tac" "$tmp/kinds.tac"; do
        for loop in "" --checked; do
            expect "$call ($mod $loop)" 101 "$text" "" -- "$mod" $loop --fn $call
        done
    done
done <<'LIST'
t_index|trap: index out of bounds at k.zk:3:7
t_div|trap: division by zero at k.zk:4:9
t_null|trap: call through a null function pointer at k.zk:5:1
t_unwrap|trap: unwrap of none at k.zk:6:2
t_cut|trap: cut at the zero byte at k.zk:7:1
t_unreachable|trap: unreachable function
t_after|trap: assertion failed at k.zk:8:3
pick -- -1|trap: negative count at k.zk:10:4
pick 10|trap: count too large at k.zk:11:4
outer 12|trap: count too large at k.zk:11:4
LIST
for mod in "$fx/kinds.tac" "$tmp/kinds.tac"; do
    expect "no trap ($mod)" 0 "" 18 -- "$mod" --fn outer 9
    expect "main ($mod)" 101 "trap: count too large at k.zk:11:4" "" -- "$mod"
done

# Loops over a global fixed array whose bound runs one past the end trap at
# the last access, with the same text in both loops and the optimiser's mode;
# the loops within the bounds run through.
gl="$fx/global_loop.zirk"
for loop in "" --checked --opt "--checked --opt"; do
    # shellcheck disable=SC2086
    {
        expect "step_past $loop" 101 "trap: index out of bounds at $gl:12:9" "" -- "$gl" $loop --fn step_past
        expect "range_past $loop" 101 "trap: index out of bounds at $gl:20:26" "" -- "$gl" $loop --fn range_past
        expect "down_past $loop" 101 "trap: index out of bounds at $gl:28:28" "" -- "$gl" $loop --fn down_past
        expect "in_range $loop" 0 "" 4983 -- "$gl" $loop --fn in_range
    }
done

# The trap hook: set, it gets the text after it is written; unset or a stub,
# not. The fixture's hook writes through libc (traps_vm_test drives the
# hook of the Windows routine).
if [ "$host" = linux ]; then
    lower hook.tac linux trap hook.tac
    expect hook-set 101 "trap: hooked at h.zk:2:5"$'\n'"hook: trap: hooked at h.zk:2:5" "" -- "$tmp/hook.tac" --fn t_set
    expect hook-main 101 "trap: hooked at h.zk:2:5"$'\n'"hook: trap: hooked at h.zk:2:5" "" -- "$tmp/hook.tac"
    expect hook-unset 101 "trap: not hooked at h.zk:3:5" "" -- "$tmp/hook.tac" --fn t_unset
fi

# UEFI's routine writes nothing and never returns: the fuel ends it, and the
# code behind the check never runs.
lower kinds.tac uefi trap kinds-uefi.tac
expect uefi 101 "trap: instruction limit exceeded at ?:0:0" "" -- "$tmp/kinds-uefi.tac" --fuel 100000 --fn t_after

# The stack guard's POSIX handler (probe is appended to the guarded module);
# the Windows handler takes an exception record, which traps_vm_test drives.
if [ "$host" = linux ]; then
    lower guard.tac linux trap,stack-guard guard.tac
    cat "$fx/guard_probe.part" >>"$tmp/guard.tac"
    for d in 16 0 0x1000000; do
        expect "guard inside ($d)" 101 "trap: stack overflow" "" -- "$tmp/guard.tac" --fn probe -- "$d"
    done
    for d in 0x1000001 -1; do
        expect "guard outside ($d)" 0 "" 7 -- "$tmp/guard.tac" --fn probe -- "$d"
    done
fi

# Deep recursion, in both loops, as written and after the trap pass.
lower deep.tac $host trap deep.tac
for mod in "$fx/deep.tac" "$tmp/deep.tac"; do
    for loop in "" --checked; do
        expect "down $loop" 101 "trap: stack overflow at d.zk:4:9" "" -- "$mod" $loop --fn down 0
        expect "big $loop" 101 "trap: stack overflow at d.zk:8:3" "" -- "$mod" $loop --fn big 0
        expect "ind $loop" 101 "trap: stack overflow at d.zk:12:5" "" -- "$mod" $loop --fn ind 0
        expect "deep main $loop" 101 "trap: stack overflow at d.zk:4:9" "" -- "$mod" $loop
    done
done

# Recursions whose calls are their callers' last act: without end, with a
# value or none, they stop at the 64 MiB of frames with the text of their
# call in every loop; a sum 100000 deep returns, one 1000000 deep is past the
# limit in every loop.
tl="$fx/tail.zirk"
for loop in "" --checked --opt "--checked --opt"; do
    # shellcheck disable=SC2086
    {
        expect "tail runaway $loop" 101 "trap: stack overflow at $tl:11:12" "" -- "$tl" $loop --fn runaway
        expect "tail runaway_void $loop" 101 "trap: stack overflow at $tl:16:5" "" -- "$tl" $loop --fn runaway_void
        expect "tail sum_to 100000 $loop" 0 "" 5000050000 -- "$tl" $loop --fn sum_to 100000
        expect "tail sum_to 1000000 $loop" 101 "trap: stack overflow at $tl:23:12" "" -- "$tl" $loop --fn sum_to 1000000
    }
done

if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "traps_cli: ok"
