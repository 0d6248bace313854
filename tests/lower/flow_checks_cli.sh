#!/bin/bash
# Runtime checks of indexing, slicing and division end the run with their
# trap line at the right FILE:LINE:COL and exit 101 under profile t1; under
# t0 the lowered text has no index or slice check; loop proofs remove the
# checks of a proven loop (counted in the lowered text of one function).
# bash flow_checks_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# name | body of main (line 4 of the file) | the trap's words | the text the trap's column points at
cases=(
"index_array|var a: [4]i64 = [1, 2, 3, 4]; var i: i64 = 4; return a[i] as i32;|index out of bounds|a[i]"
"index_negative|var a: [4]i64 = [1, 2, 3, 4]; var i: i64 = -1; let s: []i64 = a; return s[i] as i32;|index out of bounds|s[i]"
"index_string|let s = \"abc\"; var i: i64 = 3; return s[i] as i32;|index out of bounds|s[i]"
"index_compound|var a: [3]i32; var i: i64 = 3; a[i] += 1; return 0;|index out of bounds|a[i]"
"slice_reversed|var a: [4]i64; var lo: i64 = 3; var hi: i64 = 1; let v = a[lo..hi]; return v.len as i32;|slice range out of bounds|a[lo"
"slice_wraps|var a: [4]i64; var lo: i64 = 1; var hi: i64 = -9223372036854775807 - 1; let v = a[lo..hi]; return v.len as i32;|slice range out of bounds|a[lo"
"slice_past_end|let s = \"abc\"; var lo: i64 = 4; let v = s[lo..]; return v.len as i32;|slice range out of bounds|s[lo"
"slice_inclusive_end|var a: [4]i64; var hi: i64 = 4; let v = a[1..=hi]; return v.len as i32;|slice range out of bounds|a[1"
"slice_negative|var a: [4]i64; var lo: i64 = -1; let v = a[lo..2]; return v.len as i32;|slice range out of bounds|a[lo"
"divide|var x: i64 = 7; var y: i64 = 0; return (x / y) as i32;|division by zero|x / y"
"divide_compound|var x: i32 = 7; var y: i32 = 0; x %= y; return x;|division by zero|x %="
"index_volatile|var a: [4]u32; let p = &a as *volatile [4]u32; var i: i64 = 4; p[i] = 1; return 0;|index out of bounds|p[i]"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name body words at <<<"$c"
    line="    $body"
    pre=${line%%"$at"*}
    pos="4:$((${#pre} + 1))"
    src="$tmp/$name.zirk"
    printf '@profile(t1);\n@runtime;\npub fn main() -> i32 {\n    %s\n}\n' "$body" >"$src"
    for mode in "" --checked --opt; do
        "$dev" run "$src" $mode >"$tmp/out" 2>"$tmp/err"
        rc=$?
        [ "$rc" = 101 ] || fail "$name $mode: exit $rc, not 101 ($(head -2 "$tmp/err"))"
        grep -qxF "trap: $words at $src:$pos" "$tmp/err" || fail "$name $mode: no line 'trap: $words at $src:$pos' in: $(head -2 "$tmp/err")"
    done
    # Under t0 no index or slice check is left; division keeps its check.
    "$dev" lower "$src" --profile t0 --dump >"$tmp/t0.tac" || { fail "$name: t0 lowering failed"; continue; }
    n=$(grep -c '^    trap ' "$tmp/t0.tac")
    case "$words" in
    "division by zero") [ "$n" = 1 ] || fail "$name t0: $n division checks, not 1" ;;
    *) [ "$n" = 0 ] || fail "$name t0: $n checks left" ;;
    esac
done

# Trap instructions of function F in the lowered text of a module.
checks_of() { awk -v f="fn $2 " 'index($0, f) == 1 { on = 1; next } /^fn / { on = 0 } on && /^    trap / { n++ } END { print n + 0 }' "$1"; }
cat >"$tmp/proofs.zirk" <<'Z'
@profile(t1);
@runtime;
fn whole(xs: []i64) -> i64 { var s: i64 = 0; for (i in 0..xs.len) { s += xs[i]; } return s; }
fn from_one(xs: []i64) -> i64 { var s: i64 = 0; for (i in 1..xs.len) { s += xs[i]; } return s; }
fn text(t: string) -> i64 { var s: i64 = 0; for (i in 0..t.len) { s += t[i] as i64; } return s; }
fn fixed(a: [10]i64) -> i64 { var s: i64 = 0; for (i in 0..10) { s += a[i]; } return s; }
fn fixed_incl(a: [10]i64) -> i64 { var s: i64 = 0; for (i in 0..=9) { s += a[i] + a[i]; } return s; }
fn fixed_plus(a: [10]i64) -> i64 { var s: i64 = 0; for (i in 0..9) { s += a[i + 1] + a[1 + i]; } return s; }
fn reassigned(xs: []i64, ys: []i64) -> i64 { var v = xs; var s: i64 = 0; for (i in 0..v.len) { s += v[i]; v = ys; } return s; }
fn addressed(xs: []i64) -> i64 { var v = xs; let p = &v; var s: i64 = 0; for (i in 0..v.len) { s += v[i]; } return s; }
fn other_len(xs: []i64, ys: []i64) -> i64 { var s: i64 = 0; for (i in 0..xs.len) { s += ys[i]; } return s; }
fn fixed_over(a: [10]i64) -> i64 { var s: i64 = 0; for (i in 0..=10) { s += a[i]; } return s; }
fn fixed_minus(a: [10]i64) -> i64 { var s: i64 = 0; for (i in 0..10) { s += a[i - 1]; } return s; }
fn literal(a: [10]i64) -> i64 { return a[9] + a[0]; }
fn local_arr() -> i64 { var a: [5]i64; var n: i64 = 0; for (i in 0..a.len) { for (j in 0..a.len) { n += a[i] * a[j]; } } return n; }
fn other_name(xs: []i64) -> i64 { var s: i64 = 0; for (i in 0..xs.len) { let ys = xs; s += ys[i]; } return s; }
fn assigned_later(xs: []i64, ys: []i64) -> i64 { var v = xs; var s: i64 = 0; for (i in 0..v.len) { s += v[i]; } v = ys; return s + v.len; }
pub fn main() -> i32 { return 0; }
Z
"$dev" lower "$tmp/proofs.zirk" --dump >"$tmp/proofs.tac" || fail "the proofs module does not lower"
for want in whole:0 from_one:0 text:0 fixed:0 fixed_incl:0 fixed_plus:0 literal:0 local_arr:0 \
            reassigned:1 addressed:1 other_len:1 fixed_over:1 fixed_minus:1 other_name:1 assigned_later:1; do
    f=${want%%:*} n=${want##*:}
    got=$(checks_of "$tmp/proofs.tac" "$f")
    [ "$got" = "$n" ] || fail "proof of $f: $got index checks, not $n"
done

# The walk over a task's data reports every slice it can't reach: one
# nested deeper than 8 structs, and any when the thread module is missing.
cat >"$tmp/task.zirk" <<'Z'
@profile(t1);
@runtime;
struct L8 { s: []i32; }
struct L7 { x: L8; }
struct L6 { x: L7; }
struct L5 { x: L6; }
struct L4 { x: L5; }
struct L3 { x: L4; }
struct L2 { x: L3; }
struct L1 { x: L2; y: []u8; }
struct L0 { x: L1; }
pub fn main() -> i32 {
    var a: L0;
    @__task_slices(&a, 0, "");
    var v: []i64;
    @__task_slices(&v, 2, "v");
    var n: i64 = 0;
    @__task_slices(&n, 1, "");
    return 0;
}
Z
"$dev" lower "$tmp/task.zirk" >"$tmp/task.out" 2>&1 && fail "a task's unreachable slices lower without a report"
for want in "14:5: error: the task's data holds the slice '.x.x.x.x.x.x.x.x.s' more than 8 structs deep" \
            "14:5: error: the task's data holds the slice '.x.y', but the program has no '__threads.task_copy' to copy it" \
            "16:5: error: the task's data holds the slice 'v', but the program has no '__threads.task_freeze' to freeze it"; do
    grep -qF "$want" "$tmp/task.out" || fail "no report '$want' in: $(cat "$tmp/task.out")"
done
[ "$(grep -c 'error' "$tmp/task.out")" = 3 ] || fail "task slices: not exactly three reports: $(cat "$tmp/task.out")"

# A whole 12-byte struct stored into a global is copied as 8 bytes and 4,
# never 8 bytes at offset 8 (past the global's end).
cat >"$tmp/copy12.zirk" <<'Z'
@profile(t1);
@runtime;
struct T { a: i32; b: i32; c: i32; }
var g: T;
var after: T;
pub fn main() -> i32 {
    var t = T { a: 1, b: 2, c: 3 };
    g = t;
    g = T { a: 4, b: 5, c: 6 };
    after = g;
    return g.c + after.a;
}
Z
"$dev" lower "$tmp/copy12.zirk" --dump >"$tmp/copy12.tac" || fail "the 12-byte copy does not lower"
grep -q 'off=8 !extra=0x40000008' "$tmp/copy12.tac" || fail "no 4-byte store at offset 8 of a 12-byte struct"
grep -q 'off=8 !extra=0x80000008' "$tmp/copy12.tac" && fail "an 8-byte store at offset 8 of a 12-byte struct"
"$dev" run "$tmp/copy12.zirk" --checked >/dev/null 2>&1
[ "$?" = 10 ] || fail "the 12-byte copies run to a wrong result"

# Volatile places: each access is one volatile load or store of the place's
# own width; a compound assignment is one load and one store.
cat >"$tmp/vol.zirk" <<'Z'
@profile(t1);
@runtime;
struct R { a: u32; b: u16; c: u8; arr: [4]u32; }
var mem: R;
pub fn main() -> i32 {
    let p = &mem as *volatile R;
    p.a = 1;
    p.b += 2;
    p.c = 3;
    p.arr[1] |= 4;
    return (p.a + p.arr[1]) as i32;
}
Z
"$dev" lower "$tmp/vol.zirk" --dump >"$tmp/vol.tac" || fail "the volatile module does not lower"
for want in "load_volatile.*!extra=0x2:1" "store_volatile.*!extra=0x2:1" "store_volatile.*!extra=0x1:1" \
            "load_volatile.*!extra=0x4:3" "store_volatile.*!extra=0x4:2" "load_volatile:4" "store_volatile:4" "load_ptr:0" "store_ptr:0"; do
    n=$(awk '/^fn main/{on=1} on' "$tmp/vol.tac" | grep -c -- "${want%:*}")
    [ "$n" = "${want##*:}" ] || fail "volatile: $n of '${want%:*}', not ${want##*:}"
done
"$dev" run "$tmp/vol.zirk" >/dev/null 2>&1
[ "$?" = 5 ] || fail "the volatile accesses run to a wrong result"

# A compound assignment's place is evaluated once: one that calls outside
# an index is refused (a call inside an index runs once, see the programs).
cat >"$tmp/place.zirk" <<'Z'
@profile(t1);
@runtime;
struct P { x: i64; }
var g: P;
fn f() -> *P { return &g; }
pub fn main() -> i32 {
    f().x += 1;
    return 0;
}
Z
"$dev" lower "$tmp/place.zirk" >"$tmp/place.out" 2>&1 && fail "a compound assignment through a call lowers"
grep -qF "place.zirk:7:5: error: a compound assignment's place may not call a function outside an index" "$tmp/place.out" ||
    fail "no report of the compound place: $(cat "$tmp/place.out")"

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "flow_checks: ok"
