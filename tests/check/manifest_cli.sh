#!/usr/bin/env bash
# zirk-dev api, manifest and manifest-check: the texts on stdout, and the
# check's exit code (0 compatible, 1 breaking, 2 usage or unreadable).
# Usage: bash manifest_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

printf 'pub struct P { x: i32, y: i32 = 1 }\npub fn open(p: P) -> i32 { return p.x; }\n' >"$work/geo.zirk"
"$dev" api "$work/geo.zirk" >"$work/api" 2>"$work/err" || fail "api: exit $?: $(cat "$work/err")"
printf 'struct geo.P { x: i32; y: i32 = 1 }\nfn geo.open(p: P) -> i32\n' >"$work/want"
cmp -s "$work/api" "$work/want" || fail "api text: $(cat "$work/api")"

"$dev" manifest "$work/geo.zirk" >"$work/old" 2>"$work/err" || fail "manifest: exit $?"
printf 'zirkapi 1\nlibrary geo\nabi 1\nfn geo.open(p: P) -> i32\nstruct geo.P { x: i32; y: i32 }\n' >"$work/want"
cmp -s "$work/old" "$work/want" || fail "manifest text: $(cat "$work/old")"

"$dev" manifest-check "$work/old" "$work/old" >"$work/out" 2>&1
[ $? -eq 0 ] || fail "self check: not compatible: $(cat "$work/out")"
[ -s "$work/out" ] && fail "self check: output: $(cat "$work/out")"

printf 'pub struct P { x: i32, y: i32 = 1 }\n' >"$work/geo.zirk"
"$dev" manifest "$work/geo.zirk" >"$work/new"
"$dev" manifest-check "$work/old" "$work/new" >"$work/out" 2>&1
[ $? -eq 1 ] || fail "removed fn: exit not 1"
grep -qxF 'removed: fn geo.open(p: P) -> i32' "$work/out" || fail "removed fn: $(cat "$work/out")"

"$dev" manifest-check "$work/old" >/dev/null 2>&1
[ $? -eq 2 ] || fail "usage: exit not 2"
"$dev" manifest-check "$work/old" "$work/none" >/dev/null 2>&1
[ $? -eq 2 ] || fail "unreadable: exit not 2"
exit $failed
