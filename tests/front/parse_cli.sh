#!/usr/bin/env bash
# zirk-dev parse: exit codes (0 module, 1 none, 2 usage or unreadable file),
# the rendered diagnostic on standard error, --dump on standard output, and
# --expr; a file of several regions is read whole, with file line numbers;
# --tests merges the #test region's tests and fixtures, or stops at the first
# step that reports.
# Usage: bash parse_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
fixtures=$2/front/fixtures/test_region
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# run EXPECTED_RC ARGS...: runs zirk-dev parse, output in $work/out and $work/err.
run() {
    local want=$1
    shift
    "$dev" parse "$@" >"$work/out" 2>"$work/err"
    local rc=$?
    [ "$rc" -eq "$want" ] || fail "parse $*: exit $rc, wanted $want"
}

printf 'fn add(a: i64, b: i64) -> i64 {\n  return a + b;\n}\n' >"$work/ok.zirk"
printf 'fn f(a: i32 b: i32) {}\n' >"$work/bad.zirk"

run 0 "$work/ok.zirk"
[ -s "$work/out" ] && fail "ok: output without --dump"
[ -s "$work/err" ] && fail "ok: unexpected standard error: $(cat "$work/err")"

run 0 "$work/ok.zirk" --dump
grep -q '^fn add(a: i64, b: i64) -> i64 {$' "$work/out" || fail "dump: no function line: $(cat "$work/out")"
grep -q 'return (a + b);' "$work/out" || fail "dump: no return line: $(cat "$work/out")"

run 1 "$work/bad.zirk" --dump
[ -s "$work/out" ] && fail "bad: a dump of a failed parse"
grep -q "bad.zirk:1:13: error: expected ','" "$work/err" || fail "bad: diagnostic: $(cat "$work/err")"
# Not a terminal: no colour escapes.
grep -q $'\x1b\\[' "$work/err" && fail "bad: colour on a file"

# Regions: code, view and bytecode in one module; errors at their file lines.
printf '#code\nfn main() {}\n#view\ncomponent Counter {}\n#bytecode\n@bits(16) fn boot() { nop(); }\n' >"$work/regions.zirk"
run 0 "$work/regions.zirk" --dump
grep -q '^fn main() {$' "$work/out" || fail "regions: no main: $(cat "$work/out")"
grep -q '^fn boot();$' "$work/out" || fail "regions: no bytecode function: $(cat "$work/out")"
printf 'fn main() {}\n#view\n\ncomponent {}\n' >"$work/view.zirk"
run 1 "$work/view.zirk"
grep -q "view.zirk:4:11: error: expected component name" "$work/err" || fail "view: diagnostic: $(cat "$work/err")"
printf 'fn main() {}\n#shader\n#view\n' >"$work/order.zirk"
run 1 "$work/order.zirk"
grep -q "order.zirk:3:1: error: region out of order" "$work/err" || fail "order: diagnostic: $(cat "$work/err")"

run 0 --expr 'a - b - c * d'
[ "$(cat "$work/out")" = "((a - b) - (c * d))" ] || fail "expr: $(cat "$work/out")"
run 1 --expr 'a +'
grep -q "expected expression" "$work/err" || fail "expr error: $(cat "$work/err")"
run 1 --expr 'a b'

run 2 "$work/missing.zirk"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "missing: standard error: $(cat "$work/err")"
run 2
run 2 --dump
run 2 "$work/ok.zirk" "$work/ok.zirk"
run 2 --expr
# A file the source manager cannot hold (4 GiB or more) is refused before it
# is read (a sparse file: nothing is written to disk).
truncate -s 4G "$work/huge.zirk"
run 2 "$work/huge.zirk"
grep -qxF "zirk-dev: '$work/huge.zirk' is too large to read (4 GiB or more)" "$work/err" ||
    fail "huge: $(cat "$work/err")"
rm -f "$work/huge.zirk"

# Floods: 100,000 attributes before one declaration are one report; 10,000
# misplaced `yield from` stop at the default error limit; a quoted line is
# cut around its caret. Standard error stays small.
python3 -c 'print("@a " * 100000 + "fn f() {}")' >"$work/attrs.zirk" 2>/dev/null ||
    { printf '@a %.0s' $(seq 100000); echo 'fn f() {}'; } >"$work/attrs.zirk"
run 1 "$work/attrs.zirk"
[ "$(grep -c 'error:' "$work/err")" -eq 1 ] || fail "attribute flood: $(grep -c 'error:' "$work/err") errors"
[ "$(wc -c <"$work/err")" -lt 1000 ] || fail "attribute flood: $(wc -c <"$work/err") bytes of standard error"
{ printf 'co fn f() { '; for _ in $(seq 10000); do printf 'yield from g(); '; done; echo '}'; } >"$work/yields.zirk"
run 1 "$work/yields.zirk"
[ "$(grep -c 'error:' "$work/err")" -eq 100 ] || fail "yield flood: $(grep -c 'error:' "$work/err") errors"
grep -qxF '... further errors suppressed (--max-errors 100)' "$work/err" || fail "yield flood: no suppression line"
[ "$(wc -c <"$work/err")" -lt 100000 ] || fail "yield flood: $(wc -c <"$work/err") bytes of standard error"

# --tests: the tests become functions after the support externs, table rows
# bind their parameters, fixtures join the module; without --tests the #test
# region is not read.
run 0 "$fixtures/tests_ok.zirk" --tests --dump
[ -s "$work/err" ] && fail "tests: unexpected standard error: $(cat "$work/err")"
for line in '^import m from "m";$' '^struct Pair {$' '^const N = 3;$' '^let start: i64 = 1;$' \
    '^extern fn __zt_assert_fail_cmp(a: \*const u8, a: i64, a: i64);$' '^extern fn __zt_abort();$' \
    '^fn helper() -> i64 {$' '^fn __test_adds_1___2() -> i64 {$' '^fn __test_t_0() -> i64 {$' \
    '^fn __test_t_1() -> i64 {$' '^    let a = 3;$' '^fn __zt_setup() -> i64 {$' \
    '__zt_at(".*tests_ok.zirk:16");'; do
    grep -q -- "$line" "$work/out" || fail "tests: no line $line in: $(cat "$work/out")"
done
# The support externs come first, in their order, before the tests.
order=$(grep -o '^\(extern \)\?fn [a-z_0-9]*' "$work/out" | sed 's/^extern //' | tr '\n' ' ')
[ "$order" = "fn add fn __zt_assert_fail_cmp fn __zt_assert_fail fn __zt_fail fn __zt_trap_begin fn __zt_trap_end fn __zt_assert_err_fail fn __zt_at fn __zt_abort fn helper fn __test_adds_1___2 fn __test_t_0 fn __test_t_1 fn __zt_setup " ] ||
    fail "tests: function order: $order"
run 0 "$fixtures/tests_ok.zirk" --dump --tests
run 0 "$fixtures/tests_ok.zirk" --dump
grep -q '__test_\|^struct Pair\|^import m' "$work/out" && fail "no --tests: the #test region was read: $(cat "$work/out")"
run 0 "$fixtures/tests_ok.zirk" --tests
[ -s "$work/out" ] && fail "tests: output without --dump"
run 0 "$work/regions.zirk" --tests --dump
grep -q '__zt_' "$work/out" && fail "tests: externs without a #test region: $(cat "$work/out")"

# A syntax error inside a fixture struct is reported at its file position.
run 1 "$fixtures/fixture_error.zirk" --tests --dump
[ -s "$work/out" ] && fail "fixture error: a dump of a failed merge"
grep -q "fixture_error.zirk:7:7: error: expected ':'" "$work/err" || fail "fixture error: $(cat "$work/err")"
grep -q '^    7 |     b i64$' "$work/err" || fail "fixture error: quoted line: $(cat "$work/err")"
run 0 "$fixtures/fixture_error.zirk"

# Clashes: each one reported, nothing printed.
run 1 "$fixtures/clash.zirk" --tests --dump
[ -s "$work/out" ] && fail "clash: a dump of a failed merge"
grep -q "clash.zirk:3:1: error: #test const 'N' (.*clash.zirk:3) has the name of the #code fn 'N' declared at .*clash.zirk:1; rename one of them" \
    "$work/err" || fail "clash: const: $(cat "$work/err")"
grep -q "clash.zirk:4:1: error: #test let 'helper' (.*clash.zirk:4) has the name of the #test fn 'helper' declared at .*clash.zirk:5; rename one of them" \
    "$work/err" || fail "clash: let: $(cat "$work/err")"

# Duplicate tests: every one reported.
run 1 "$fixtures/duplicate.zirk" --tests
grep -q "duplicate.zirk:4:1: error: test \"a-b\" has the name of test \"a b\" at .*duplicate.zirk:3 once spaces and punctuation become '_' (__test_a_b): rename one" \
    "$work/err" || fail "duplicate: a-b: $(cat "$work/err")"
grep -q "duplicate.zirk:6:1: error: setup is already defined at .*duplicate.zirk:5" "$work/err" ||
    fail "duplicate: setup: $(cat "$work/err")"
run 2 "$fixtures/tests_ok.zirk" --tests --tests

[ "$failed" -eq 0 ] && echo "parse_cli: all passed"
exit "$failed"
