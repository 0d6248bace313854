#!/usr/bin/env bash
# zirk-dev style: a styled module printed as `parse --dump` prints it, then
# the view trees with the inserted props; exit codes (0 styled, 1 after
# errors, 2 usage or unreadable file) and the rendered diagnostics.
# Usage: bash style_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
fixtures=$2/front/fixtures/style
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# run EXPECTED_RC ARGS...: runs zirk-dev style, output in $work/out and $work/err.
run() {
    local want=$1
    shift
    "$dev" style "$@" >"$work/out" 2>"$work/err"
    local rc=$?
    [ "$rc" -eq "$want" ] || fail "style $*: exit $rc, wanted $want"
}

run 0 "$fixtures/styled.zirk"
diff -u "$fixtures/styled.expected" "$work/out" >"$work/diff" || fail "styled: output differs: $(cat "$work/diff")"
[ -s "$work/err" ] && fail "styled: unexpected standard error: $(cat "$work/err")"

# The module part is the tree printer's: it equals the parse dump except for
# the styled literal and the folded constants.
"$dev" parse "$fixtures/styled.zirk" --dump >"$work/parsed" 2>/dev/null || fail "styled: parse failed"
sed -n '/^view of /q;p' "$work/out" >"$work/module"
diff "$work/parsed" "$work/module" >"$work/changes"
[ "$(grep -c '^[<>]' "$work/changes")" -eq 6 ] || fail "styled: unexpected changes: $(cat "$work/changes")"
grep -q '^> const BASE = 8;$' "$work/changes" || fail "styled: BASE not folded: $(cat "$work/changes")"
grep -q '^<     let b = Button { label: "ok" };$' "$work/changes" || fail "styled: literal: $(cat "$work/changes")"

run 1 "$fixtures/bad.zirk"
[ -s "$work/out" ] && fail "bad: output after errors: $(cat "$work/out")"
grep -q "bad.zirk:7:11: error: prop 'size' is 'u8': 300 does not fit" "$work/err" || fail "bad: fit: $(cat "$work/err")"
grep -q "bad.zirk:8:5: error: unknown prop 'colour' in Button" "$work/err" || fail "bad: prop: $(cat "$work/err")"
grep -q "bad.zirk:10:1: error: unknown component 'Missing' in #style" "$work/err" || fail "bad: rule: $(cat "$work/err")"
[ "$(grep -c ': error: ' "$work/err")" -eq 3 ] || fail "bad: error count: $(cat "$work/err")"
grep -q '^    7 |     size: 300;$' "$work/err" || fail "bad: no source line: $(cat "$work/err")"
grep -q $'\x1b\\[' "$work/err" && fail "bad: colour on a file"

run 1 "$fixtures/syntax.zirk"
grep -q "syntax.zirk:3:15: error: expected '{' after the component name" "$work/err" ||
    fail "syntax: $(cat "$work/err")"

# No #style region: the module prints as parsed.
printf 'fn main() {\n  return;\n}\n' >"$work/plain.zirk"
run 0 "$work/plain.zirk"
"$dev" parse "$work/plain.zirk" --dump >"$work/parsed"
cmp -s "$work/parsed" "$work/out" || fail "plain: differs from the parse dump"

run 2
grep -q '^usage: zirk-dev style FILE$' "$work/err" || fail "usage: $(cat "$work/err")"
run 2 "$fixtures/styled.zirk" extra
run 2 --dump
run 2 "$work/missing.zirk"
grep -q "zirk-dev: cannot read '$work/missing.zirk'" "$work/err" || fail "missing: $(cat "$work/err")"

exit $failed
