#!/bin/bash
# A string and a struct returned by calls, direct ones and ones through
# function values and vtables, are in the caller's own slots as the callee returns:
# with a call of a function that writes over the stack below the caller put
# right after each call in the lowered text (as a signal handler run at that
# moment would), the program prints the values the callees returned in the
# machine, built natively for x86-64 and, under qemu-aarch64, for ARM64, at
# both optimisation levels (the frames of such functions packed as others).
# bash results_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
. "$2/judge.sh"
src="$2/lower/results/ret_window.zirk"
probe_is_emulated "$dev" && skip_check results "the program binds the Linux C library"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
want="word 7 40 41 42
shout 8 5 10 15
word 9 1 2 3
label 4 6 12 18"
skipped=

# lowered TARGET OUT: the program lowered for TARGET with the scribbling
# call after every call of word and pair in main.
lowered() {
    "$dev" lower "$src" --target "$1" --dump >"$tmp/plain.tac" 2>"$tmp/err" || { fail "$1: lower failed: $(head -3 "$tmp/err")"; return 1; }
    awk '/^fn / { inmain = ($2 == "main") }
         { print }
         inmain && (/= call +@(word|pair)(\$ret)?,/ || /= call_ind /) { print "    call       @scribble, argc=0" }' "$tmp/plain.tac" >"$2"
    [ "$(grep -c '@scribble, argc=0' "$2")" -ge 9 ] || { fail "$1: the scribbling calls were not put in"; return 1; }
}

if lowered linux "$tmp/x.tac"; then
    got=$("$dev" run "$tmp/x.tac" 2>&1)
    [ "$got" = "$want" ] || fail "machine: printed '$got', not '$want'"
    if [ "$(uname -s)-$(uname -m)" = Linux-x86_64 ]; then
        for opt in 0 1; do
            if "$dev" build "$tmp/x.tac" --target linux --opt $opt --map -o "$tmp/x" 2>"$tmp/err"; then
                got=$("$tmp/x" 2>&1)
                [ "$got" = "$want" ] || fail "x86-64 --opt $opt: printed '$got', not '$want'"
                # Nothing reaches the functions returning the old way: only
                # their bodies are built, each shown by its function's name.
                for f in word pair shout spread; do
                    n=$(grep -c " $f\$" "$tmp/x.map")
                    [ "$n" = 1 ] || fail "x86-64 --opt $opt: $f is in the symbol map $n times, not once"
                done
            else
                fail "x86-64 --opt $opt: build failed: $(head -3 "$tmp/err")"
            fi
        done
    else
        skipped="$skipped x86-64"
    fi
fi

if command -v qemu-aarch64 >/dev/null && [ -e /usr/aarch64-linux-gnu/lib/libc.so.6 ]; then
    if lowered linux-arm64 "$tmp/a.tac"; then
        for opt in 0 1; do
            if "$dev" build "$tmp/a.tac" --target linux-arm64 --opt $opt -o "$tmp/a" 2>"$tmp/err"; then
                got=$(qemu-aarch64 -L /usr/aarch64-linux-gnu "$tmp/a" 2>&1)
                [ "$got" = "$want" ] || fail "ARM64 --opt $opt: printed '$got', not '$want'"
            else
                fail "ARM64 --opt $opt: build failed: $(head -3 "$tmp/err")"
            fi
        done
    fi
else
    skipped="$skipped ARM64"
fi

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
[ -n "$skipped" ] && skip_check results "no way to run the native code for:$skipped (the others passed)"
echo "results: ok"
