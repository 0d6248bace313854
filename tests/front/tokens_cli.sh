#!/usr/bin/env bash
# zirk-dev tokens: exact output on a fixture, the exit code and the one
# standard-error line for a file that cannot be read, usage errors, and a
# clean run over the bundled example.
# Usage: bash tokens_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
fixtures=$tests/front/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# Exact output.
"$dev" tokens "$fixtures/tokens_small.zirk" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "fixture: exit $rc"
cmp -s "$work/out" "$fixtures/tokens_small.expected" || {
    fail "fixture: output differs"
    diff "$fixtures/tokens_small.expected" "$work/out"
}
[ -s "$work/err" ] && fail "fixture: unexpected standard error: $(cat "$work/err")"

# A file that cannot be read: exit 2, one line on standard error, nothing out.
for bad in "$work/missing.zirk" "$work"; do
    "$dev" tokens "$bad" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "unreadable '$bad': exit $rc, expected 2"
    lines=$(wc -l <"$work/err")
    [ "$lines" -eq 1 ] || fail "unreadable '$bad': $lines lines on standard error, expected 1"
    [ -s "$work/out" ] && fail "unreadable '$bad': output on standard output"
done

# Usage errors: exit 2 and the usage text.
for args in "tokens" "tokens a b"; do
    # shellcheck disable=SC2086
    "$dev" $args >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "'$args': exit $rc, expected 2"
    grep -q "usage: zirk-dev tokens FILE" "$work/err" || fail "'$args': no usage line"
done

# An empty file is just the end of text.
: >"$work/empty.zirk"
out=$("$dev" tokens "$work/empty.zirk")
[ "$out" = "$(printf '1:1\tTOK_EOF\t')" ] || fail "empty file: '$out'"

# The bundled example scans cleanly, ending in one TOK_EOF line.
example=$tests/../examples/hello.zirk
"$dev" tokens "$example" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "example: exit $rc"
[ "$(tail -n 1 "$work/out" | cut -f2)" = "TOK_EOF" ] || fail "example: last line is not TOK_EOF"
[ "$(cut -f2 "$work/out" | grep -c TOK_EOF)" -eq 1 ] || fail "example: TOK_EOF more than once"
grep -q "	TOK_ERROR	" "$work/out" && fail "example: error tokens"

[ "$failed" -eq 0 ] && echo "tokens_cli: ok"
exit "$failed"
