#!/bin/bash
# Component checks that are no whole program: a dispatch call passes its
# receiver and at most 15 arguments (15 run, 16 are refused with a message,
# never cut), a component with a view builds and frees it,
# the vtable is filled behind its flag once (a second `$vtable` call only
# loads the flag), and `$init_props` runs only for a creation that leaves a
# defaulted prop out (a default reading a given prop), and exists only for a
# component with a default; a prop given or assigned a view of a temporary is
# refused, since the instance outlives the statement; a component whose name
# leaves no room for its generated functions' names is refused, never left
# uninitialised.
# bash comp_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
dir="$2/lower/comp"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for mode in "" --checked --opt; do
    "$dev" run "$dir/dispatch15.zirk" $mode --count-allocs >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ "$rc" = 16 ] || fail "dispatch15 $mode: exit $rc, want 16 (1 + 15): $(head -2 "$tmp/err")"
    grep -qx "live allocations: 0" "$tmp/err" || fail "dispatch15 $mode: an allocation is left"
done

"$dev" run "$dir/dispatch16.zirk" >"$tmp/out" 2>"$tmp/err"
rc=$?
[ "$rc" = 1 ] || fail "dispatch16: exit $rc, want 1"
grep -q "dispatch16.zirk:8:13: error: a dispatch call passes at most 15 arguments after its receiver; this one passes 16" "$tmp/err" ||
    fail "dispatch16: no refusal: $(head -2 "$tmp/err")"

for mode in "" --checked --opt; do
    "$dev" run "$dir/view.zirk" $mode --count-allocs >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ "$rc" = 0 ] || fail "view $mode: exit $rc, want 0: $(head -2 "$tmp/err")"
    grep -qx "live allocations: 0" "$tmp/err" || fail "view $mode: an allocation is left"
done

# The vtable function: the flag's test in its entry, the fill behind it
# ending with the flag set, and nothing stored on the way to its return.
"$dev" lower "$dir/dispatch15.zirk" --dump >"$tmp/tac" || fail "lower dispatch15"
awk '/^fn "?Big\$vtable/ { on = 1; next } /^fn / { on = 0 } on' "$tmp/tac" >"$tmp/vt"
[ -s "$tmp/vt" ] || fail "no Big\$vtable in the lowered text"
grep -q "global_addr" "$tmp/vt" || fail "Big\$vtable reads no global"
[ "$(grep -c "store_field" "$tmp/vt")" -ge 7 ] || fail "Big\$vtable fills fewer than 7 words"
awk '/^ *bb[0-9]+:/ { b = $1 } /store_field/ { print b }' "$tmp/vt" | sort -u >"$tmp/blocks"
[ "$(wc -l <"$tmp/blocks")" = 1 ] || fail "Big\$vtable stores outside its fill block: $(tr '\n' ' ' <"$tmp/blocks")"

for mode in "" --checked --opt; do
    "$dev" run "$dir/props.zirk" $mode >/dev/null 2>"$tmp/err"
    rc=$?
    [ "$rc" = 11 ] || fail "props $mode: exit $rc, want 11 (a = 5, b = a + 1): $(head -2 "$tmp/err")"
done
"$dev" lower "$dir/props.zirk" --dump >"$tmp/props.tac" || fail "lower props"
n=$(awk '/^fn main/ { on = 1; next } /^fn / { on = 0 } on' "$tmp/props.tac" | grep -c 'P\$init_props')
[ "$n" = 1 ] || fail "props: main calls P\$init_props $n times, want 1 (only for the creation without b)"
! grep -q '^fn Q\$init_props' "$tmp/props.tac" || fail "props: Q, with no default, has an \$init_props"

"$dev" lower "$dir/temp_view.zirk" >/dev/null 2>"$tmp/err"
[ $? = 1 ] || fail "temp_view: lowered"
for at in 7:23 10:14; do
    grep -q "temp_view.zirk:$at: error: cannot slice a temporary string: the \[\]const u8 view would outlive it" "$tmp/err" ||
        fail "temp_view: no refusal at $at: $(head -3 "$tmp/err")"
done

long_comp() {
    local name
    name=$(printf 'C%.0s' $(seq "$1"))
    printf '@profile(t1);\ncomponent %s { var s: string = "x"; var k: i64 = 4; }\n' "$name"
    printf 'pub fn main() -> i32 { let c = %s {}; c.s = "longer"; let r = c.k; @drop(c); return r as i32; }\n' "$name"
}
long_comp 287 >"$tmp/long287.zirk"
long_comp 288 >"$tmp/long288.zirk"
"$dev" run "$tmp/long287.zirk" --count-allocs >/dev/null 2>"$tmp/err"
rc=$?
[ "$rc" = 4 ] || fail "a 287-byte component name: exit $rc, want 4: $(head -c 300 "$tmp/err")"
grep -qx "live allocations: 0" "$tmp/err" || fail "a 287-byte component name: an allocation is left"
"$dev" run "$tmp/long288.zirk" >/dev/null 2>"$tmp/err"
[ $? = 1 ] || fail "a 288-byte component name ran"
grep -q "long288.zirk:2:11: error: component name is 288 bytes long" "$tmp/err" || fail "288: $(head -c 300 "$tmp/err")"

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "comp: ok"
