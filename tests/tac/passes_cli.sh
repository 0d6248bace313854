#!/usr/bin/env bash
# zirk-dev tac --pass: each whole-module pass over the .tac fixtures, for each
# target where its output differs, against the reviewed expected modules in
# fixtures/expected (table in fixtures/cases.txt). Every output must also read
# back and print unchanged. ZIRK_UPDATE=1 rewrites the expected files.
# Usage: bash passes_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev=$1
dir=$2/tac/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
while read -r fixture passes target mode; do
    case "$fixture" in ''|'#'*) continue ;; esac
    name="${fixture%.tac}.${passes//,/+}.$target.tac"
    flags=()
    if [ "${mode:-}" = report ]; then
        name="${name%.tac}.report"
        flags=(--report)
    fi
    want="$dir/expected/$name"
    if ! "$dev" tac "$dir/$fixture" --pass "$passes" --target "$target" "${flags[@]}" >"$work/out" 2>"$work/err"; then
        fail "$name: exit status $?: $(cat "$work/err")"
        continue
    fi
    if [ -n "${ZIRK_UPDATE:-}" ]; then
        cp "$work/out" "$want"
    elif ! cmp -s "$want" "$work/out"; then
        fail "$name: output differs"
        diff "$want" "$work/out" | head -40
    fi
    if [ -z "${mode:-}" ] && { ! "$dev" tac "$work/out" >"$work/again" 2>"$work/err" || ! cmp -s "$work/out" "$work/again"; }; then
        fail "$name: the output does not read back unchanged: $(cat "$work/err")"
    fi
done <"$dir/cases.txt"
# A reading error names file, line and column and exits 1; a bad command line exits 2.
printf 'fn f (params=0, locals=0, regs=0):\n  bb0:\n    %%r0 = frob\n' >"$work/bad.tac"
"$dev" tac "$work/bad.tac" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "bad.tac: exit $rc"
[ "$(cat "$work/err")" = "$work/bad.tac:3:11: error: unknown opcode 'frob'" ] || fail "bad.tac: $(cat "$work/err")"
[ -s "$work/out" ] && fail "bad.tac: output on an error"
"$dev" tac "$dir/traps.tac" --pass trap,nope >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] || fail "unknown pass: exit $rc"
grep -q "unknown pass 'nope'" "$work/err" || fail "unknown pass: $(head -1 "$work/err")"
"$dev" tac "$dir/traps.tac" --target mars >"$work/out" 2>"$work/err"
[ $? -eq 2 ] || fail "unknown target accepted"
# Output that cannot be written is an error, said as such (not observable
# through the emulator's wrapper, which writes the output itself).
if [ -w /dev/full ] && ! probe_is_emulated "$dev"; then
    "$dev" tac "$dir/dce.tac" >/dev/full 2>"$work/err"
    rc=$?
    [ "$rc" -eq 1 ] || fail "full output: exit $rc"
    grep -q "cannot write the output" "$work/err" || fail "full output: $(cat "$work/err")"
fi
[ "$failed" -eq 0 ] && echo "passes_cli: ok"
exit "$failed"
