#!/bin/bash
# A program with a @fan pipeline checks against the thread library and
# lowers: the pipeline is a call of the generated fan function, which hands
# the pieces to the library's fan with the piece runner, and the round trip
# through the TAC text gives the same text. In the Windows build, where the
# thread library's runtime (zirkrt100.dll) exists, the program also runs in
# the machine under Wine: the pieces are summed on the pool's workers and
# the total comes back with no allocation left.
# bash fan_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
. "$2/judge.sh"
src="$2/lower/fan/x2_fan.zirk"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
"$dev" lower "$src" --dump >"$tmp/fan.tac" 2>"$tmp/err" || { echo "FAIL: lower failed: $(head -3 "$tmp/err")"; exit 1; }
# The body of one function of the dump.
body() { awk -v f="fn $1 " 'index($0, f) == 1 { on = 1; next } /^fn / { on = 0 } on' "$tmp/fan.tac"; }
# The fan function returns a struct: its body is the one that writes the
# result into its caller's slot.
body Mill__run | grep -q 'call *@Mill__fan0\$ret,' || fail "Mill.run does not call its fan function"
body 'Mill__fan0$ret' | grep -q "call *@fan\(\$ret\)\?," || fail "the fan function does not hand the pieces to the library's fan"
body 'Mill__fan0$ret' | grep -q "fn_addr *@Mill__worker__sum__fanrun" || fail "the fan function does not pass the piece runner"
body Mill__worker__sum__fanrun | grep -q "call *@Mill__worker__sum," || fail "the piece runner does not call the worker"
"$dev" tac "$tmp/fan.tac" >"$tmp/again.tac" || fail "the TAC text does not read back"
cmp -s "$tmp/fan.tac" "$tmp/again.tac" || fail "the TAC text changes when read back"
if probe_is_emulated "$dev"; then
    dll="$(cd "$(dirname "$dev")/.." && pwd)/runtime/rt/win64"
    [ -e "$dll/zirkrt100.dll" ] || skip_check fan "zirkrt100.dll is not built"
    sed 's|@link("libc.so.6")|@link("msvcrt")|' "$src" >"$tmp/fan.zirk"
    WINEPATH="Z:$(echo "$dll" | tr / '\\')" "$dev" run "$tmp/fan.zirk" --count-allocs >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ "$rc" = 0 ] || fail "the run exits $rc: $(head -3 "$tmp/err")"
    [ "$(cat "$tmp/out")" = 10 ] || fail "the run prints '$(head -3 "$tmp/out")', not 10"
    grep -qx "live allocations: 0" "$tmp/err" || fail "the run leaves $(grep 'live allocations' "$tmp/err" || echo 'no allocation count')"
fi
[ "$fails" = 0 ] || exit 1
echo "fan: ok"
