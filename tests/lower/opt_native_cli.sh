#!/bin/bash
# The optional, T or E and match programs of tests/lower/programs, and the
# x2_ ones, lowered and built for linux, run natively with the output written
# beside them or their C twin's: the native code and the machine agree on
# how these values cross calls. The programs whose calls through a function
# value or a dispatch slot return an optional or `T or E` pair are also built
# in one command from source for every target whose runner is installed
# (linux-arm64 under qemu-aarch64, win64 under Wine), at both optimisation
# levels.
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

for src in "$dir"/opt_*.zirk "$dir"/match_*.zirk "$dir"/x2_*.zirk "$dir"/comp_results.zirk; do
    name=$(basename "$src" .zirk)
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

targets="linux"
command -v qemu-aarch64 >/dev/null && [ -d /usr/aarch64-linux-gnu ] && targets="$targets linux-arm64"
command -v wine >/dev/null && targets="$targets win64"
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-zirk}"
for name in opt_arrays comp_results; do
    # Windows has no libc.so.6: the bare C library name is its C runtime.
    sed 's/@link("libc.so.6")/@link("c")/' "$dir/$name.zirk" >"$tmp/$name.src.zirk"
    for t in $targets; do
        for o in 0 1; do
            out="$tmp/$name.$t.$o"
            [ "$t" = win64 ] && out="$out.exe"
            "$dev" build "$tmp/$name.src.zirk" --target "$t" --opt "$o" -o "$out" >"$tmp/err" 2>&1 ||
                { fail "$name $t --opt $o: build failed: $(head -3 "$tmp/err")"; continue; }
            case "$t" in
            linux) "$out" >"$tmp/got" 2>"$tmp/err" ;;
            linux-arm64) qemu-aarch64 -L /usr/aarch64-linux-gnu "$out" >"$tmp/got" 2>"$tmp/err" ;;
            win64) (cd "$tmp" && wine "$out" 2>"$tmp/err" | tr -d '\r' >"$tmp/got"; exit "${PIPESTATUS[0]}") ;;
            esac
            rc=$?
            [ "$rc" = 0 ] || fail "$name $t --opt $o: exit $rc ($(head -3 "$tmp/err"))"
            cmp -s "$dir/$name.out" "$tmp/got" || fail "$name $t --opt $o: output differs: $(diff "$dir/$name.out" "$tmp/got" | head -5)"
        done
    done
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "opt_native: ok"
