#!/bin/bash
# Coroutine frames across runs: the generator equals its Lua twin under
# lua5.4; a frame saved with @frame_save through the serial module's text
# writer at the fourth step and loaded with @frame_load in a new run resumes
# at the fifth, in the plain loop, the checked loop and with --opt, and
# built natively the same record is written and resumed from; tampered
# records are refused with their codes (1 a pointer outside the frame, 2 a
# layout that does not fit, 3 an unknown point) or trap on the index they
# carry, never read out of bounds; values with no saved form are refused
# when the frame builtins are lowered; a component's frame round-trips in its
# component's own code, its pointers into the instance as "self" offsets.
# bash coframes_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
dir="$2/lower/coframes"
. "$2/judge.sh"
probe_is_emulated "$dev" && skip_check coframes "the programs call the Linux C library"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

if command -v lua5.4 >/dev/null; then
    lua5.4 "$dir/co_gen.lua" >"$tmp/gen.want"
    "$dev" run "$2/lower/programs/co_gen.zirk" >"$tmp/gen.got" || fail "co_gen does not run"
    cmp -s "$tmp/gen.want" "$tmp/gen.got" || fail "co_gen differs from its Lua twin: $(diff "$tmp/gen.want" "$tmp/gen.got" | head -3)"
else
    lua_missing=1
fi

src="$dir/co_frames.zirk"
want_steps=$'step 1\nstep 2\nstep 3\nstep 4'
want_rest=$'step 5\nstep 6'
for mode in "" --checked --opt; do
    "$dev" run "$src" $mode </dev/null >"$tmp/rec" 2>"$tmp/steps" || { fail "save run $mode: exit $?"; continue; }
    [ "$(cat "$tmp/steps")" = "$want_steps" ] || fail "save run $mode: steps $(cat "$tmp/steps" | tr '\n' ' ')"
    grep -qx 'step' "$tmp/rec" || fail "save run $mode: the record names no point 'step'"
    "$dev" run "$src" $mode --count-allocs <"$tmp/rec" >"$tmp/out" 2>"$tmp/err" || fail "load run $mode: exit $?"
    [ "$(grep '^step' "$tmp/err")" = "$want_rest" ] || fail "load run $mode: does not resume at step 5: $(head -3 "$tmp/err")"
    head -1 "$tmp/out" | grep -q '^4 total=10 last=4 arr=3,4,2 flag=0 small=204 tag=7$' || fail "load run $mode: $(head -1 "$tmp/out")"
    tail -1 "$tmp/out" | grep -qx 'done 1' || fail "load run $mode: the coroutine does not finish"
    grep -qx 'live allocations: 0' "$tmp/err" || fail "load run $mode: $(grep 'live allocations' "$tmp/err")"
done

# Built natively, the program writes the machine's record (the text writer
# formats its numbers through string results of calls) and resumes from it.
if [ "$(uname -s)-$(uname -m)" = Linux-x86_64 ]; then
    "$dev" run "$src" </dev/null >"$tmp/rec" 2>/dev/null
    if "$dev" lower "$src" --dump >"$tmp/cf.tac" 2>"$tmp/err" && "$dev" build "$tmp/cf.tac" --target linux -o "$tmp/cf" >"$tmp/err" 2>&1; then
        "$tmp/cf" </dev/null >"$tmp/rec.nat" 2>"$tmp/steps" || fail "native save run: exit $?"
        cmp -s "$tmp/rec" "$tmp/rec.nat" || fail "native save run: the record differs: $(diff "$tmp/rec" "$tmp/rec.nat" | head -3)"
        [ "$(cat "$tmp/steps")" = "$want_steps" ] || fail "native save run: steps $(tr '\n' ' ' <"$tmp/steps")"
        "$tmp/cf" <"$tmp/rec.nat" >"$tmp/out" 2>"$tmp/err" || fail "native load run: exit $?"
        [ "$(grep '^step' "$tmp/err")" = "$want_rest" ] || fail "native load run: does not resume at step 5: $(head -3 "$tmp/err")"
    else
        fail "co_frames does not build natively: $(head -3 "$tmp/err")"
    fi
else
    native_missing=1
fi

# A record the two runs agree on, then tampered with.
"$dev" run "$src" </dev/null >"$tmp/rec" 2>/dev/null
echo tail | "$dev" run "$src" >"$tmp/tail" 2>/dev/null
grep -qx 'i k 1' "$tmp/tail" || fail "the tail record holds no loop index k = 1"
check_refused() {  # NAME SED-SCRIPT RECORD WANT-EXIT WANT-LINE
    sed "$2" "$3" >"$tmp/bad"
    cmp -s "$tmp/bad" "$3" && { fail "$1: the edit changed nothing"; return; }
    # A trap ends the run where it stands, with the frame's strings alive:
    # the sanitizer's leak report is no finding there.
    local leaks=
    [ "$4" = 101 ] && leaks=detect_leaks=0
    ASAN_OPTIONS="$leaks" "$dev" run "$src" <"$tmp/bad" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    [ "$rc" = "$4" ] || fail "$1: exit $rc, not $4"
    grep -q "$5" "$tmp/out" "$tmp/err" || fail "$1: no '$5' ($(cat "$tmp/out" "$tmp/err" | head -2))"
}
check_refused "pointer outside the frame" 's/^i frame 40$/i frame 4000/' "$tmp/rec" 3 'load failed 1'
check_refused "negative pointer offset" 's/^i frame 40$/i frame -8/' "$tmp/rec" 3 'load failed 1'
check_refused "point layout" 's/^u point_layout .*/u point_layout 12/' "$tmp/rec" 3 'load failed 2'
check_refused "unknown point" 's/^step$/stop/' "$tmp/rec" 3 'load failed 3'
check_refused "point number of another layout" 's/^u layout .*/u layout 1/; s/^step$/#0/' "$tmp/rec" 3 'load failed 2'
check_refused "missing point layout" '/^u point_layout/d' "$tmp/rec" 3 'load failed 3'
check_refused "index out of range" 's/^i k 1$/i k 7/' "$tmp/tail" 101 'trap: index out of bounds'
check_refused "truncated text" 's/^s tag 7$/s tag 70000/' "$tmp/rec" 3 'load failed 3'

# A component's coroutine frame, saved and loaded in the component's own
# code: a pointer into the instance is saved as a "self" offset and points
# into the new instance after the load.
src="$dir/cc_frames.zirk"
want_rest=$'4 total=0 bonus=1001\n5 total=5 bonus=1002\n6 total=11 bonus=1003\ndone 1 layout 1'
for mode in "" --checked --opt; do
    "$dev" run "$src" $mode </dev/null >"$tmp/crec" 2>"$tmp/steps" || { fail "component save $mode: exit $?"; continue; }
    [ "$(cat "$tmp/steps")" = "$want_steps" ] || fail "component save $mode: steps $(cat "$tmp/steps" | tr '\n' ' ')"
    grep -qx 'i self 48' "$tmp/crec" || fail "component save $mode: the pointer into the instance is no self offset"
    "$dev" run "$src" $mode --count-allocs <"$tmp/crec" >"$tmp/out" 2>"$tmp/err" || fail "component load $mode: exit $?"
    [ "$(cat "$tmp/out")" = "$want_rest" ] || fail "component load $mode: $(head -3 "$tmp/out")"
    grep -qx 'live allocations: 0' "$tmp/err" || fail "component load $mode: $(grep 'live allocations' "$tmp/err")"
done
check_refused "self offset past the instance" 's/^i self 48$/i self 4800/' "$tmp/crec" 3 'load failed 1'
check_refused "negative self offset" 's/^i self 48$/i self -8/' "$tmp/crec" 3 'load failed 1'
# Outside its component's code a component's frame has no instance to load into.
printf '@profile(t1);\nimport serial from "serial";\ncomponent C { var x: i64 = 0; co fn run() { x = x + 1; yield; } var own: run; }\nfn f(g: *C__run, rd: *serial.Reader) { @frame_load(g, rd) or { }; }\n' >"$tmp/outside.zirk"
"$dev" lower "$tmp/outside.zirk" >/dev/null 2>"$tmp/err" && fail "component frame loaded outside: lowered"
grep -q "error: a component's frame is loaded in its component's own code, which gives it its instance" "$tmp/err" ||
    fail "component frame loaded outside: $(head -1 "$tmp/err")"

# A frame whose values have no saved form is refused once, at the builtin.
while IFS='|' read -r type want; do
    printf '@profile(t1);\nimport serial from "serial";\nco fn w(v: %s, u: []const u8) { yield; }\nfn f(g: *w, wr: *serial.Writer) { @frame_save(g, wr) or { }; }\n' "$type" >"$tmp/nf.zirk"
    "$dev" lower "$tmp/nf.zirk" >/dev/null 2>"$tmp/err" && fail "no saved form ($type): lowered"
    [ "$(grep -c "can't be saved" "$tmp/err")" = 1 ] || fail "no saved form ($type): $(cat "$tmp/err")"
    grep -q "error: frame of 'w' can't be saved: 'v' is $want, which a frame doesn't save yet" "$tmp/err" ||
        fail "no saved form ($type): $(head -1 "$tmp/err")"
done <<'CASES'
[]i64|a slice
?*i64|an optional
fn(i64) -> i64|of a type with no saved form
CASES

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
[ -n "${lua_missing:-}" ] && skip_check coframes "lua5.4 is not installed (the frame records passed)"
[ -n "${native_missing:-}" ] && skip_check coframes "this host cannot run x86-64 Linux code (the machine's records passed)"
echo "coframes: ok"
