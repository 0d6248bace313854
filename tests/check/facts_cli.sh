#!/usr/bin/env bash
# zirk-dev facts: one line per fact in the order received, LINE:COL, kind,
# name and the escaped hover text; exit codes as zirk-dev check's.
# Usage: bash facts_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

printf 'struct P { x: i32 = 3 }\nfn get(p: P) -> i32 {\n    let v = p.x;\n    return v;\n}\n' >"$work/ok.zirk"
"$dev" facts "$work/ok.zirk" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "facts ok: exit $rc: $(cat "$work/err")"
printf '1:1\t11\tP\tstruct P {\\n    x: i32;\\n}\n' >"$work/want_type"
grep -qxF -f "$work/want_type" "$work/out" || fail "no type fact with escaped newlines: $(cat "$work/out")"
printf '2:1\t7\tget\tfn get(p: P) -> i32\n' >"$work/want_fn"
grep -qxF -f "$work/want_fn" "$work/out" || fail "no function fact: $(cat "$work/out")"
printf '3:13\t9\tx\tx: i32 = 3\n' >"$work/want_field"
grep -qxF -f "$work/want_field" "$work/out" || fail "no field fact: $(cat "$work/out")"
# Every line has four fields.
awk -F'\t' 'NF != 4 { bad = 1 } END { exit bad }' "$work/out" || fail "a line without four fields: $(cat "$work/out")"
# A string default with a tab is escaped.
printf 'struct Q { s: string = "a\\tb" }\nfn f(q: Q) -> string { return q.s; }\n' >"$work/tab.zirk"
"$dev" facts "$work/tab.zirk" >"$work/out" 2>"$work/err"
grep -qF 's: string = "a\tb"' "$work/out" || fail "tab not escaped: $(cat "$work/out")"

# Enum accessors (through the enum and through a value) and an `is` test's
# type and variant, each at its own characters.
cat >"$work/acc.zirk" <<'SRC'
enum Color { Red = 1, Green = 2 }
tagged Shape { Dot Box { w: i32 } }
fn f(s: Shape, c: Color) -> bool {
    let o = Color.from_value(2);
    let n = Color.name(c);
    let m = c.desc();
    return s is Shape.Box;
}
SRC
"$dev" facts "$work/acc.zirk" >"$work/out" 2>"$work/err" || fail "accessors: exit $?: $(cat "$work/err")"
{
    printf '4:13\t11\tColor\tenum Color {\\n    Red = 1,\\n    Green = 2,\\n}\n'
    printf '4:13\t8\tfrom_value\tfn Color.from_value(n: integer) -> ?Color\n'
    printf '5:13\t8\tname\tfn Color.name(*const self) -> []const u8\n'
    printf '6:13\t8\tdesc\tfn Color.desc(*const self) -> []const u8\n'
    printf '7:17\t11\tShape\ttagged Shape {\\n    Dot,\\n    Box { w: i32; },\\n}\n'
    printf '7:23\t10\tBox\tShape.Box { w: i32; }\n'
} >"$work/want_acc"
while IFS= read -r line; do
    grep -qxF -- "$line" "$work/out" || fail "missing fact '$line': $(cat "$work/out")"
done <"$work/want_acc"
# The accessor fact follows the enum's own fact at the same place.
grep -n -A1 -xF "$(sed -n 1p "$work/want_acc")" "$work/out" | grep -qF 'from_value' || fail "accessor order: $(cat "$work/out")"

# A dispatch called through a name narrowed to a component constraint checks
# and reports the dispatch's signature.
cat >"$work/disp.zirk" <<'SRC'
type Painter = *component[@dispatch fn paint(scale: i32) -> i32;];
fn f(c: *component) -> i32 {
    if (c is Painter) {
        return c.paint(2);
    }
    return 0;
}
SRC
"$dev" facts "$work/disp.zirk" >"$work/out" 2>"$work/err" || fail "dispatch: exit $?: $(cat "$work/err")"
grep -qxF "$(printf '4:16\t8\tpaint\tfn paint(self, scale: i32) -> i32')" "$work/out" || fail "dispatch fact: $(cat "$work/out")"
sed -i 's/c.paint(2)/c.paint(true)/' "$work/disp.zirk"
"$dev" facts "$work/disp.zirk" >/dev/null 2>"$work/err"
[ $? -eq 1 ] || fail "dispatch argument mismatch not reported"
sed -i 's/c.paint(true)/c.draw(2)/' "$work/disp.zirk"
"$dev" facts "$work/disp.zirk" >/dev/null 2>"$work/err"
[ $? -eq 1 ] || fail "unknown dispatch not reported"

# The operands of a #bytecode function: its parameters and the functions it calls.
cat >"$work/bc.zirk" <<'SRC'
@profile(t0);
#bytecode
fn one() -> i64 { mov(rax, 1); ret(); }
fn add2(a: i64, b: i64) -> i64 { mov(rax, a); add(rax, b); ret(); }
fn again() -> i64 { call(one); ret(); }
SRC
"$dev" facts "$work/bc.zirk" >"$work/out" 2>"$work/err" || fail "bytecode: exit $?: $(cat "$work/err")"
{
    printf '4:43\t2\ta\ta: i64\n'
    printf '4:56\t2\tb\tb: i64\n'
    printf '5:26\t7\tone\tfn one() -> i64\n'
} >"$work/want_bc"
while IFS= read -r line; do
    grep -qxF -- "$line" "$work/out" || fail "missing bytecode fact '$line': $(cat "$work/out")"
done <"$work/want_bc"
grep -q 'rax' "$work/out" && fail "a register got a fact: $(cat "$work/out")"

printf 'fn f() -> i32 { return "a"; }\n' >"$work/bad.zirk"
"$dev" facts "$work/bad.zirk" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "facts bad: exit $rc"
[ -s "$work/err" ] || fail "facts bad: no diagnostic"

"$dev" facts >/dev/null 2>&1
[ $? -eq 2 ] || fail "usage: exit not 2"
"$dev" facts "$work/none.zirk" >/dev/null 2>&1
[ $? -eq 2 ] || fail "unreadable: exit not 2"
exit $failed
