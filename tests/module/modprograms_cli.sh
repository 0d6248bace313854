#!/usr/bin/env bash
# Whole programs of several modules compiled by the compile driver and run in
# the virtual machine: each folder of tests/module/programs runs with the
# output and exit code of its C twin (gcc), in the plain and the checked loop
# and with the optimiser on, leaves no allocation alive, and its merged module
# round-trips through the TAC text. Also the bundled example, --home and
# ZIRK_TIMING's stage lines.
# Usage: bash modprograms_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
dir=$tests/module/programs
. "$tests/judge.sh"
. "$tests/lower/program_check.sh"
probe_is_emulated "$dev" && skip_check modprograms "the programs call the Linux C library"
command -v gcc >/dev/null || skip_check modprograms "gcc is not installed"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for main in "$dir"/*/main.zirk; do
    name=$(basename "$(dirname "$main")")
    gcc -O0 -fwrapv -w "$dir/$name.c" -o "$tmp/$name" || { fail "$name: the C twin does not build"; continue; }
    "$tmp/$name" >"$tmp/$name.want"
    want_rc=$?
    check_program "$name" "$main" "$want_rc"
done

# A struct reaches main only through another module's functions (a hidden
# stub of a module main does not import).
"$dev" run "$tests/module/fixtures/reexport/main.zirk" >/dev/null 2>"$tmp/err"
rc=$?
[ "$rc" = 3 ] || fail "reexport: exit $rc, wanted 3: $(cat "$tmp/err")"

# The bundled example imports conv from the repository's stdlib.
out=$("$dev" run "$tests/../examples/hello.zirk" 2>"$tmp/err")
[ $? = 0 ] || fail "hello: $(cat "$tmp/err")"
[ "$out" = "hello, world: 385 (0x181)" ] || fail "hello: printed '$out'"

# --home DIR: the standard library is DIR/stdlib; conv is not in a home without it.
mkdir -p "$tmp/home/stdlib"
printf 'pub fn hex(v: i64) -> string { return "h{v}"; }\n' >"$tmp/home/stdlib/conv.zirk"
printf 'import conv from "conv";\npub fn main() -> i32 { let s = conv.hex(5); return s.len as i32; }\n' >"$tmp/h.zirk"
"$dev" run "$tmp/h.zirk" --home "$tmp/home" >/dev/null 2>"$tmp/err"
[ $? = 2 ] || fail "--home: the home's conv was not used: $(cat "$tmp/err")"
"$dev" run "$tmp/h.zirk" >/dev/null 2>"$tmp/err"
[ $? = 1 ] || fail "default home: conv.hex(5) is \"5\": $(cat "$tmp/err")"
"$dev" run "$tmp/h.zirk" --home "$tmp" >/dev/null 2>"$tmp/err"
[ $? = 1 ] || fail "home without conv: compiled"
grep -q "h.zirk:1:8: error: cannot resolve module path" "$tmp/err" || fail "home without conv: $(cat "$tmp/err")"

# Stage timing: a line per stage and module, one totals line per compile.
ZIRK_TIMING=1 "$dev" lower "$dir/shapes/main.zirk" >/dev/null 2>"$tmp/err" || fail "timing: $(cat "$tmp/err")"
for stage in parse prepare lower; do
    grep -q "^\[timing\]   $stage  *[0-9.]* ms" "$tmp/err" || fail "timing: no $stage line: $(cat "$tmp/err")"
done
[ "$(grep -c '^\[timing\] totals: parse [0-9.]* ms ([0-9]*%) stubs [0-9.]* ms ([0-9]*%) comptime [0-9.]* ms ([0-9]*%) style [0-9.]* ms ([0-9]*%) typecheck [0-9.]* ms ([0-9]*%) prepare [0-9.]* ms ([0-9]*%) lower [0-9.]* ms ([0-9]*%) merge [0-9.]* ms ([0-9]*%); [0-9.]* ms in all$' "$tmp/err")" = 1 ] ||
    fail "timing: totals: $(cat "$tmp/err")"
for stage in prepare "  typecheck" "  stubs"; do
    [ "$(grep -c "^\[timing\]   $stage  *[0-9.]* ms  .*shapes.zirk$" "$tmp/err")" = 1 ] || fail "timing: $stage per module: $(cat "$tmp/err")"
done
"$dev" lower "$dir/shapes/main.zirk" >/dev/null 2>"$tmp/err"
[ -s "$tmp/err" ] && fail "no timing without ZIRK_TIMING: $(cat "$tmp/err")"

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "modprograms: ok"
