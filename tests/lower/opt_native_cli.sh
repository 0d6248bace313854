#!/bin/bash
# The optional, T or E and match programs of tests/lower/programs, and the
# x2_ ones, lowered and built for linux, run natively with the output written
# beside them or their C twin's: the native code and the machine agree on
# how these values cross calls.
# opt_arrays is left out: its call through a function value returning an
# optional needs the code generator's pair marker on the indirect call,
# which the TAC text cannot carry.
# bash opt_native_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
dir="$2/lower/programs"
. "$2/judge.sh"
probe_is_emulated "$dev" && skip_check opt_native "the programs call the Linux C library"
[ "$(uname -s)-$(uname -m)" = Linux-x86_64 ] || skip_check opt_native "native linux programs need an x86-64 Linux host"
command -v gcc >/dev/null || skip_check opt_native "gcc is not installed"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for src in "$dir"/opt_*.zirk "$dir"/match_*.zirk "$dir"/x2_*.zirk; do
    name=$(basename "$src" .zirk)
    [ "$name" = opt_arrays ] && continue
    want="$dir/$name.out"
    if [ ! -e "$want" ]; then
        gcc -O0 -fwrapv -w "$dir/$name.c" -o "$tmp/$name.twin" || { fail "$name: the C twin does not build"; continue; }
        "$tmp/$name.twin" >"$tmp/$name.want"
        want="$tmp/$name.want"
    fi
    "$dev" lower "$src" --dump >"$tmp/$name.tac" 2>"$tmp/err" || { fail "$name: lower failed: $(head -3 "$tmp/err")"; continue; }
    "$dev" build "$tmp/$name.tac" --target linux -o "$tmp/$name" >"$tmp/err" 2>&1 || { fail "$name: build failed: $(head -3 "$tmp/err")"; continue; }
    "$tmp/$name" >"$tmp/$name.got" 2>"$tmp/err"
    rc=$?
    [ "$rc" = 0 ] || fail "$name: exit $rc ($(head -3 "$tmp/err"))"
    cmp -s "$want" "$tmp/$name.got" || fail "$name: output differs: $(diff "$want" "$tmp/$name.got" | head -5)"
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "opt_native: ok"
