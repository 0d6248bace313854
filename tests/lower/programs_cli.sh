#!/bin/bash
# Every program of tests/lower/programs runs in the virtual machine with the
# output and exit code of its C twin (gcc -O0 -fwrapv) or, where C has no
# counterpart, the output in NAME.out beside it, in the plain and the
# checked loop and with the optimiser on, leaves no allocation alive, and its
# lowered module round-trips through the TAC text and runs the same.
# bash programs_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
dir="$2/lower/programs"
. "$2/judge.sh"
probe_is_emulated "$dev" && skip_check programs "the programs call the Linux C library"
command -v gcc >/dev/null || skip_check programs "gcc is not installed"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for src in "$dir"/*.zirk; do
    name=$(basename "$src" .zirk)
    if [ ! -e "$dir/$name.c" ] && [ -e "$dir/$name.out" ]; then
        # No C counterpart (optionals, tagged unions): the expected output
        # is written beside the program, and it ends with exit code 0.
        cp "$dir/$name.out" "$tmp/$name.want"
        want_rc=0
    else
        gcc -O0 -fwrapv -w "$dir/$name.c" -o "$tmp/$name" || { fail "$name: the C twin does not build"; continue; }
        "$tmp/$name" >"$tmp/$name.want"
        want_rc=$?
    fi
    for mode in "" --checked --opt; do
        "$dev" run "$src" $mode --count-allocs >"$tmp/$name.got" 2>"$tmp/$name.err"
        rc=$?
        [ "$rc" = "$want_rc" ] || fail "$name $mode: exit $rc, the C twin's $want_rc ($(head -3 "$tmp/$name.err"))"
        cmp -s "$tmp/$name.want" "$tmp/$name.got" || fail "$name $mode: output differs: $(diff "$tmp/$name.want" "$tmp/$name.got" | head -5)"
        grep -qx "live allocations: 0" "$tmp/$name.err" || fail "$name $mode: $(grep 'live allocations' "$tmp/$name.err" || echo 'no allocation count')"
    done
    # The lowered module through the TAC text: read back it writes the same
    # text, and runs as the source does.
    "$dev" lower "$src" --dump >"$tmp/$name.tac" || { fail "$name: lower failed"; continue; }
    "$dev" tac "$tmp/$name.tac" >"$tmp/$name.again.tac" || { fail "$name: the TAC text does not read back"; continue; }
    cmp -s "$tmp/$name.tac" "$tmp/$name.again.tac" || fail "$name: the TAC text changes when read back"
    "$dev" run "$tmp/$name.tac" >"$tmp/$name.got" 2>/dev/null
    rc=$?
    [ "$rc" = "$want_rc" ] || fail "$name (.tac): exit $rc, the C twin's $want_rc"
    cmp -s "$tmp/$name.want" "$tmp/$name.got" || fail "$name (.tac): output differs"
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "programs: ok"
