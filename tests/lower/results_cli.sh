#!/bin/bash
# A string and a struct returned by calls, direct ones, ones through
# function values and vtables, calls into another module and direct calls
# of component methods, are in the caller's own slots as the callee returns:
# with a call of a function that writes over the stack below the caller put
# right after each call in the lowered text (as a signal handler run at that
# moment would), the program prints the values the callees returned in the
# machine, built natively for x86-64 and, under qemu-aarch64, for ARM64, at
# both optimisation levels (the frames of such functions packed as others).
# bash results_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
. "$2/judge.sh"
dir="$2/lower/results"
probe_is_emulated "$dev" && skip_check results "the program binds the Linux C library"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
skipped=
have_arm64=
command -v qemu-aarch64 >/dev/null && [ -e /usr/aarch64-linux-gnu/lib/libc.so.6 ] && have_arm64=1

# lowered SRC TARGET OUT FNS CALLERS MIN: SRC lowered for TARGET with the
# scribbling call after every call of a function matching FNS (or through a
# value) in the functions matching CALLERS; at least MIN of them.
lowered() {
    "$dev" lower "$1" --target "$2" --dump >"$tmp/plain.tac" 2>"$tmp/err" || { fail "$1 $2: lower failed: $(head -3 "$tmp/err")"; return 1; }
    awk -v fns="$4" -v callers="$5" \
        '/^fn / { inmain = ($2 ~ ("^(" callers ")$")) }
         { print }
         inmain && ($0 ~ ("= call +@(" fns ")(\\$ret)?,") || /= call_ind /) { print "    call       @scribble, argc=0" }' \
        "$tmp/plain.tac" >"$3"
    [ "$(grep -c '@scribble, argc=0' "$3")" -ge "$6" ] || { fail "$1 $2: the scribbling calls were not put in"; return 1; }
}

# check NAME SRC WANT FNS CALLERS MIN MAPFNS: the program in the machine and
# natively; each of MAPFNS is in the x86-64 symbol map once (only the body
# that writes into the caller's slot is built, shown by its function's name).
check() {
    local name="$1" src="$2" want="$3" fns="$4" callers="$5" min="$6" mapfns="$7" got opt f n
    if lowered "$src" linux "$tmp/x.tac" "$fns" "$callers" "$min"; then
        got=$("$dev" run "$tmp/x.tac" 2>&1)
        [ "$got" = "$want" ] || fail "$name machine: printed '$got', not '$want'"
        if [ "$(uname -s)-$(uname -m)" = Linux-x86_64 ]; then
            for opt in 0 1; do
                if "$dev" build "$tmp/x.tac" --target linux --opt $opt --map -o "$tmp/x" 2>"$tmp/err"; then
                    got=$("$tmp/x" 2>&1)
                    [ "$got" = "$want" ] || fail "$name x86-64 --opt $opt: printed '$got', not '$want'"
                    for f in $mapfns; do
                        n=$(grep -cE " ([A-Za-z0-9_]+\.)?$f\$" "$tmp/x.map")
                        [ "$n" = 1 ] || fail "$name x86-64 --opt $opt: $f is in the symbol map $n times, not once"
                    done
                else
                    fail "$name x86-64 --opt $opt: build failed: $(head -3 "$tmp/err")"
                fi
            done
        else
            skipped="$skipped x86-64"
        fi
    fi
    if [ -n "$have_arm64" ]; then
        if lowered "$src" linux-arm64 "$tmp/a.tac" "$fns" "$callers" "$min"; then
            for opt in 0 1; do
                if "$dev" build "$tmp/a.tac" --target linux-arm64 --opt $opt -o "$tmp/a" 2>"$tmp/err"; then
                    got=$(qemu-aarch64 -L /usr/aarch64-linux-gnu "$tmp/a" 2>&1)
                    [ "$got" = "$want" ] || fail "$name ARM64 --opt $opt: printed '$got', not '$want'"
                else
                    fail "$name ARM64 --opt $opt: build failed: $(head -3 "$tmp/err")"
                fi
            done
        fi
    else
        skipped="$skipped ARM64"
    fi
}

check ret_window "$dir/ret_window.zirk" "word 7 40 41 42
shout 8 5 10 15
word 9 1 2 3
label 4 6 12 18" "word|pair" main 9 "word pair shout spread"

# Calls of another module's functions (by name, of its @export functions,
# and through values) and component methods, and of this module's component
# methods from outside and from one of its methods. A call of an @export
# function that still went through a function copying its result after the
# return gets the scribbling call in that function too.
check ret_import "$dir/ret_import.zirk" "mk 7 4 40 400
mk 8 3 30 300
tag 5 21 22 23
name 6 2 5 8
ex 11 31 32 33
name 9 9 12 15
15" "mk|trio|ex_word|ex_trio|Tally__tag|Tally__sums|Local__name|Local__spread" \
    "main|Local__both|lib[.]ex_word[$]ret|lib[.]ex_trio[$]ret" 12 \
    "mk trio Tally__tag Tally__sums Local__name Local__spread"

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
[ -n "$skipped" ] && skip_check results "no way to run the native code for:$skipped (the others passed)"
echo "results: ok"
