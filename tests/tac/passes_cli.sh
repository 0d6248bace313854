#!/usr/bin/env bash
# zirk-dev tac --pass: each whole-module pass over the .tac fixtures, for each
# target where its output differs, against the reviewed expected modules in
# fixtures/expected (table in fixtures/cases.txt). Every output must also read
# back and print unchanged. ZIRK_UPDATE=1 rewrites the expected files.
# Usage: bash passes_cli.sh ZIRK_DEV TESTS_DIR
set -u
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
[ "$failed" -eq 0 ] && echo "passes_cli: ok"
exit "$failed"
