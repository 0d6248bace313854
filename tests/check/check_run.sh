# Sourced by the command-line checks of `zirk-dev check` ($dev set first): a
# scratch folder $work removed on exit, fail MESSAGE, and
# run EXPECTED_RC ARGS... with the output in $work/out and $work/err.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

run() {
    local want=$1
    shift
    "$dev" check "$@" >"$work/out" 2>"$work/err"
    local rc=$?
    [ "$rc" -eq "$want" ] || fail "check $*: exit $rc, wanted $want: $(cat "$work/err")"
}
