#!/usr/bin/env bash
# zirk-dev opt: each optimiser fixture in fixtures/opt (table in
# fixtures/opt/cases.txt: FIXTURE ISA [inline]) against its reviewed expected
# module in fixtures/opt/expected; the output must read back unchanged, and
# every "# call NAME ARGS..." line of the fixture must give the same answer
# from the optimised module as from the module as written.
# ZIRK_UPDATE=1 rewrites the expected files.
# Usage: bash opt_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
dir=$2/tac/fixtures/opt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
while read -r fixture isa mode; do
    case "$fixture" in ''|'#'*) continue ;; esac
    flags=(--isa "$isa")
    name="${fixture%.tac}.$isa"
    if [ "${mode:-}" = inline ]; then
        flags+=(--inline)
        name="$name.inline"
    fi
    want="$dir/expected/$name.tac"
    if ! "$dev" opt "$dir/$fixture" "${flags[@]}" >"$work/out" 2>"$work/err"; then
        fail "$name: exit status $?: $(cat "$work/err")"
        continue
    fi
    if [ -n "${ZIRK_UPDATE:-}" ]; then
        cp "$work/out" "$want"
    elif ! diff -u "$want" "$work/out" >"$work/diff"; then
        fail "$name: differs from expected/$name.tac"
        cat "$work/diff"
    fi
    "$dev" tac "$work/out" >"$work/back" 2>&1 || fail "$name: output does not read back: $(cat "$work/back")"
    cmp -s "$work/out" "$work/back" || fail "$name: output does not print back unchanged"
    while read -r _ _ fn args; do
        # shellcheck disable=SC2086
        plain=$("$dev" run "$dir/$fixture" --fn "$fn" -- $args 2>&1)
        # shellcheck disable=SC2086
        opt=$("$dev" opt "$dir/$fixture" "${flags[@]}" --run --call "$fn" $args 2>&1)
        [ "$plain" = "$opt" ] || fail "$name: $fn $args gives '$opt', as written '$plain'"
    done < <(grep '^# call ' "$dir/$fixture")
done <"$dir/cases.txt"
[ "$failed" = 0 ] && echo "opt fixtures: ok"
exit "$failed"
