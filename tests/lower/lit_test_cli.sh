#!/bin/bash
# zirk-dev test: each program of tests/lower/testing runs its #test region
# through the virtual machine's test driver with the output beside it (NAME.out)
# in the plain loop, the checked loop and with the optimiser; the exit code is
# 0 only when every test passed.
# bash lit_test_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
dir="$2/lower/testing"
. "$2/judge.sh"
probe_is_emulated "$dev" && skip_check lit_test "the check compares the native zirk-dev's output"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
cd "$dir" || exit 2
for src in *.zirk; do
    name=$(basename "$src" .zirk)
    want_rc=0
    grep -q '^FAILED$' "$name.out" && want_rc=1
    for mode in "" --checked --opt; do
        "$dev" test "$src" $mode >"$tmp/got" 2>"$tmp/err"
        rc=$?
        [ "$rc" = "$want_rc" ] || fail "$name $mode: exit $rc, not $want_rc ($(head -3 "$tmp/err"))"
        cmp -s "$name.out" "$tmp/got" || fail "$name $mode: output differs: $(diff "$name.out" "$tmp/got" | head -6)"
    done
done
# The float formatter comes from --home DIR's stdlib: a folder without one
# refuses the file that interpolates a float.
"$dev" test passing.zirk --home "$tmp/none" >/dev/null 2>"$tmp/err"
[ $? = 1 ] || fail "--home without a stdlib: exit not 1"
grep -q "stdlib module conv" "$tmp/err" || fail "--home without a stdlib: no message ($(head -2 "$tmp/err"))"
# A file that does not check is refused with exit 1 and its diagnostic.
printf 'fn f() -> i64 {\n    return 0;\n}\n#test\ntest "x" {\n    @assert(nope == 1);\n}\n' >"$tmp/bad.zirk"
"$dev" test "$tmp/bad.zirk" >/dev/null 2>"$tmp/err"
[ $? = 1 ] || fail "a test file that does not check: exit not 1"
grep -q "nope" "$tmp/err" || fail "a test file that does not check: no diagnostic ($(head -2 "$tmp/err"))"
[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "lit_test: ok"
