#!/bin/bash
# zirk-dev run on .tac fixtures: exit codes, trap texts, the limits, and the
# same answer from the plain and the checked loop, and with the optimiser on,
# for every fixture function.
# bash run_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
fx="$2/vm/fixtures"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# expect NAME WANT_EXIT WANT_STDERR_SUBSTRING -- ARGS...
expect() {
    local name="$1" code="$2" text="$3"
    shift 4
    local err
    err=$(ASAN_OPTIONS="${LEAKS_OK:+detect_leaks=0}" "$dev" run "$@" 2>&1 >/dev/null)
    local got=$?
    [ "$got" = "$code" ] || fail "$name: exit $got, wanted $code ($err)"
    case "$err" in *"$text"*) ;; *) fail "$name: stderr lacks '$text': $err" ;; esac
}

expect fib 17 "" -- "$fx/fib.tac"
# Loads and stores through the first page trap, in the plain and the checked
# loop, with the optimiser, as native code stops there (reads of fields and
# pointers at 0 and 8, a store at 4095).
nulls=$(mktemp -d)
trap 'rm -rf "$nulls"' EXIT
cat >"$nulls/null.tac" <<'TAC'
fn field (params=0, locals=0, regs=3):
  result i64
  bb0:
    %r1 = const_int 0
    %r2 = load_field %r1, off=16 at "n.zk":2:5
    ret %r2
fn ptr8 (params=0, locals=0, regs=3):
  result i64
  bb0:
    %r1 = const_int 8
    %r2 = load_ptr %r1 !extra=8 at "n.zk":3:5
    ret %r2
fn store (params=0, locals=0, regs=3):
  result i64
  bb0:
    %r1 = const_int 4095
    store_ptr %r1, %r1 !extra=1 at "n.zk":4:5
    ret %r1
fn fine (params=0, locals=0, regs=3):
  result i64
  bb0:
    %r1 = alloca 8
    %r2 = const_int 7
    store_ptr %r1, %r2 !extra=8
    %r2 = load_ptr %r1 !extra=8
    ret %r2
TAC
for mode in "" --checked --opt; do
    expect "null field $mode" 101 "trap: null pointer read at n.zk:2:5" -- "$nulls/null.tac" --fn field $mode
    expect "null ptr $mode" 101 "trap: null pointer read at n.zk:3:5" -- "$nulls/null.tac" --fn ptr8 $mode
    expect "null store $mode" 101 "trap: null pointer write at n.zk:4:5" -- "$nulls/null.tac" --fn store $mode
    out=$("$dev" run "$nulls/null.tac" --fn fine $mode 2>&1 | tr -d '\r')
    [ "$out" = 7 ] || fail "past the page $mode: '$out'"
done
# The bundled example calls the C library by its bare name on every system.
root="$2/.."
out=$("$dev" run "$root/examples/hello.zirk" --home "$root" 2>&1 | tr -d '\r')
[ "$out" = "hello, world: 385 (0x181)" ] || fail "hello.zirk: the machine printed '$out'"
expect spin 7 "" -- "$fx/limits.tac"
expect fuel 101 "trap: instruction limit exceeded at l.zk:2:5"$'\n'"note: the program spent its fuel of 1004 instructions" -- "$fx/limits.tac" --fuel 1004
expect nomain 255 "vm: no main function found" -- "$fx/nomain.tac"
expect depth 101 "trap: stack overflow at l.zk:9:1" -- "$fx/limits.tac" --fn deep 0
expect depth-checked 101 "trap: stack overflow at l.zk:9:1" -- "$fx/limits.tac" --checked --fn deep 0
# hog leaks its blocks on purpose (the process heap keeps no list of them).
LEAKS_OK=1
expect mem 101 "trap: memory limit exceeded at l.zk:12:3" -- "$fx/limits.tac" --fn hog --mem-limit 1000000
expect mem-checked 101 "trap: memory limit exceeded at l.zk:12:3" -- "$fx/limits.tac" --checked --fn hog --mem-limit 1000000
expect storage 255 "vm: 'big' needs 2000000 bytes of frame storage (limit 1048576)" -- "$fx/limits.tac" --fn big
expect time 101 "trap: time budget exceeded" -- "$fx/limits.tac" --fn hog --time-limit 50 --mem-limit 100000000000
LEAKS_OK=
# Workers share the machine's memory limit: four blocks of 8 MiB pass a
# 40 MB limit together and break a 16 MB one (they keep their blocks).
# A process whose workers are still ending when it exits is now and then cut
# short under Wine (a kill, exit 137, or a fault in the emulator's own thread
# teardown, exit 139, after the program's answer): such a run is tried again
# there. The program's own faults are not these codes there.
run_workers() {
    local try
    for try in 1 2 3; do
        err=$(ASAN_OPTIONS=detect_leaks=0 "$dev" run "$fx/workers.tac" "$@" 2>&1 >/dev/null)
        got=$?
        probe_is_emulated "$dev" && { [ $got = 137 ] || [ $got = 139 ]; } || break
    done
}
run_workers --mem-limit 40000000
[ "$got" = 4 ] || fail "workers: exit $got, wanted 4 ($err)"
# A worker's trap ends the process while the other workers still run.
run_workers --mem-limit 16000000
[ "$got" = 101 ] || fail "workers-limit: exit $got, wanted 101 ($err)"
case "$err" in *"trap: memory limit exceeded at w.zk:3:5"*) ;; *) fail "workers-limit: stderr lacks the trap: $err" ;; esac
LEAKS_OK=
# On Linux the bare library name "c" is the system's C library, and the C
# call's own plan is not the program's memory: puts runs under 5000 bytes.
if ! probe_is_emulated "$dev"; then
    expect libc 0 "" -- "$fx/libc.tac" --mem-limit 5000
    [ "$("$dev" run "$fx/libc.tac" 2>/dev/null)" = hello ] || fail "libc: puts wrote nothing"
fi
expect trap 101 "trap: boom at x.zk:1:2" -- "$fx/ops.tac" --fn t_trap
expect div0 101 "trap: division by zero at d.zk:3:4" -- "$fx/ops.tac" --fn t_div0
expect asm 255 "vm error: a #bytecode function runs only natively" -- "$fx/ops.tac" --fn t_asm
expect badfile 2 "error:" -- "$fx/../run_cli.sh"

# Every function of ops.tac: the wanted value, in both loops.
while read -r fn want; do
    plain=$("$dev" run "$fx/ops.tac" --fn "$fn" 2>/dev/null)
    checked=$("$dev" run "$fx/ops.tac" --checked --fn "$fn" 2>/dev/null)
    [ "$plain" = "$want" ] || fail "$fn: plain gives '$plain', wanted $want"
    [ "$checked" = "$plain" ] || fail "$fn: checked gives '$checked', plain '$plain'"
    # With the optimiser on, each function runs inlined and optimised: the same answer.
    opt=$("$dev" run "$fx/ops.tac" --opt --fn "$fn" 2>/dev/null)
    [ "$opt" = "$plain" ] || fail "$fn: --opt gives '$opt', plain '$plain'"
done <<'LIST'
t_add_i32 1
t_div_min -9223372036854775808
t_mod_neg -1
t_fmod -3
t_shr_i8 -64
t_shr_u64 1
t_shifts 240
t_cast_u64 -3446744073709551616
t_cast_i32 -1
t_cmp_u 2
t_str 106
t_heap 7
t_global 15
t_local 66
t_bytes 187
t_vec -42
t_atomic 15
t_wide 7
t_call_ind 42
t_misc 0
LIST
[ "$("$dev" run "$fx/fib.tac" --fn fib 20)" = 6765 ] || fail "fib 20"

if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "run_cli: ok"
