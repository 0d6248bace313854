#!/usr/bin/env bash
# zirk-dev trfile: the corpus in fixtures/trfile judged by Python's json
# (trfile_check.py), then unreadable files and usage.
# Usage: bash trfile_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev=$1
tests=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

skipped=
if command -v python3 >/dev/null 2>&1; then
    python3 "$tests/front/trfile_check.py" "$dev" "$tests/front/fixtures/trfile" || failed=1
else
    skipped="python3 is not installed"
fi

# A missing file and a directory: the cannot-read message, exit 2 (as in
# every subcommand).
for bad in "$work/missing.json" "$work"; do
    "$dev" trfile "$bad" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || { echo "FAIL: '$bad': exit $rc, expected 2"; failed=1; }
    grep -qxF "zirk-dev: cannot read '$bad'" "$work/err" || { echo "FAIL: '$bad': $(cat "$work/err")"; failed=1; }
done

for args in "" "a.json b.json"; do
    # shellcheck disable=SC2086
    "$dev" trfile $args >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || { echo "FAIL: 'trfile $args': exit $rc, expected 2"; failed=1; }
    grep -q "usage: zirk-dev trfile FILE" "$work/err" || { echo "FAIL: 'trfile $args': no usage text"; failed=1; }
done

[ "$failed" -eq 0 ] || exit 1
[ -n "$skipped" ] && skip_check trfile_cli "the corpus: $skipped"
echo "trfile_cli: ok"
exit 0
