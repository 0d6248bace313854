#!/bin/bash
# An if whose condition is settled at compile time lowers only the branch
# that runs: the strings of the branches that cannot run are nowhere in the
# lowered text, those of the branches that run are.
# bash static_if_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
src="$2/lower/programs/x_static_if.zirk"
tac=$(mktemp) || exit 2
trap 'rm -f "$tac"' EXIT
fails=0
"$dev" lower "$src" --dump >"$tac" || { echo "FAIL: lower failed"; exit 1; }
for dead in debug never one many; do
    ! grep -q "\"$dead\\\\n\"" "$tac" || { echo "FAIL: the branch printing '$dead' was lowered"; fails=$((fails + 1)); }
done
for live in release two fast short run-time; do
    grep -q "\"$live\\\\n\"" "$tac" || { echo "FAIL: the branch printing '$live' is missing"; fails=$((fails + 1)); }
done
[ "$fails" = 0 ] || exit 1
echo "static_if: ok"
