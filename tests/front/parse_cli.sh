#!/usr/bin/env bash
# zirk-dev parse: exit codes (0 module, 1 none, 2 usage or unreadable file),
# the rendered diagnostic on standard error, --dump on standard output, and
# --expr; a file of several regions is read whole, with file line numbers.
# Usage: bash parse_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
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

[ "$failed" -eq 0 ] && echo "parse_cli: all passed"
exit "$failed"
