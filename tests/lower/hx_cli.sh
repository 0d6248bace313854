#!/bin/bash
# zirk-dev hx: the plan line and glue text of a type of a checked file, and a
# refusal with its sentence and exit code 1.
# bash hx_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
src="$2/lower/layouts/types.zirk"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
out=$("$dev" hx --mode 1 Point "$src" 2>&1 | tr -d '\r')
case "$out" in "plan Point: struct, i64 slots 2, string slots 0, param flat 1, result flat 1"*) ;; *) fail "Point: $out" ;; esac
case "$out" in *"fn __hx_r1(r: *const i64, rs: *const string, b: i64, z: i64) -> Point {"*) ;; *) fail "Point reader: $out" ;; esac
out=$("$dev" hx --mode 0 Mixed "$src" 2>&1)
rc=$?
[ "$rc" = 1 ] || fail "Mixed: exit $rc"
case "$out" in *"does not cross: a pointer stays in the game"*) ;; *) fail "Mixed: $out" ;; esac
"$dev" hx --mode 3 Point "$src" >/dev/null 2>&1
[ $? = 2 ] || fail "a bad mode is not a usage error"
[ "$fails" = 0 ] || exit 1
echo "hx: ok"
