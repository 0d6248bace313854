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
. "$2/lower/program_check.sh"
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
    check_program "$name" "$src" "$want_rc"
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "programs: ok"
