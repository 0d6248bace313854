#!/bin/bash
# The ARM64 code generator against the machine and the C compiler, under
# qemu-aarch64: every .tac fixture of the x86-64 comparison built for
# linux-arm64 gives the machine's output and exit code (traps included); a
# program of results returned by calls gives its C twin's output;
# gcc-built AArch64 libraries are called by the C convention; gcc links a
# built relocatable object with a C main that calls a built C entry; a C
# host loads a built shared object; llvm-objdump decodes every word built;
# the bundled example greets.
# bash arm64_native_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check arm64_native "python3 is missing"
command -v qemu-aarch64 >/dev/null || skip_check arm64_native "qemu-aarch64 is missing"
command -v aarch64-linux-gnu-gcc >/dev/null || skip_check arm64_native "aarch64-linux-gnu-gcc is missing"
[ -e /usr/aarch64-linux-gnu/lib/libc.so.6 ] || skip_check arm64_native "the AArch64 C library is missing"
command -v llvm-objdump-14 >/dev/null || skip_check arm64_native "llvm-objdump-14 is missing"
probe_is_emulated "$dev" && skip_check arm64_native "the Windows build checks this through its Linux twin"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
q() { qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH="$tmp" "$@"; }

fixtures=("$tests"/vm/fixtures/*.tac "$tests"/vm/fixtures/traps/*.tac "$tests"/tac/fixtures/*.tac "$tests"/tac/fixtures/opt/*.tac "$tests"/codegen/fixtures/*.tac)
python3 "$tests/codegen/native_compare.py" "$dev" linux-arm64 "$tmp/cmp" "qemu-aarch64 -L /usr/aarch64-linux-gnu" "${fixtures[@]}" ||
    fail "built programs differ from the machine"

# Every word of every built program decodes (the functions found through
# each file's symbol map).
command -v llvm-mc-14 >/dev/null || skip_check arm64_native "llvm-mc-14 is missing"
mkdir -p "$tmp/dec"
exes=()
for tac in "${fixtures[@]}" "$tmp"/cmp/*.tac; do
    case "$tac" in *.lowered.tac) continue ;; esac
    exe="$tmp/dec/$(basename "$tac" .tac).exe"
    "$dev" build "$tac" --target linux-arm64 --map -o "$exe" 2>/dev/null && exes+=("$exe")
done
[ "${#exes[@]}" -gt 100 ] || fail "only ${#exes[@]} fixtures built for the decoding check"
python3 "$tests/codegen/a64_decode_check.py" "${exes[@]}" || fail "built code holds words llvm-mc cannot decode"

# Strings, structs and arrays returned by calls, lowered for this target:
# the output of their C twin, each result read after the next call ran.
prog="$tests/lower/programs/x2_call_results"
if "$dev" lower "$prog.zirk" --target linux-arm64 --dump >"$tmp/results.tac" 2>"$tmp/err" &&
    "$dev" build "$tmp/results.tac" --target linux-arm64 -o "$tmp/results" 2>"$tmp/err"; then
    if aarch64-linux-gnu-gcc -o "$tmp/results.ref" "$prog.c"; then
        want=$(q "$tmp/results.ref")
        got=$(q "$tmp/results" 2>&1)
        [ "$got" = "$want" ] || fail "call results: built program printed '$got', its C twin '$want'"
    else
        fail "gcc cannot build x2_call_results.c"
    fi
else
    fail "call results: $(head -3 "$tmp/err")"
fi

# The bundled example, lowered for this target and built planned and on
# stack slots: it greets with its sum in decimal and hexadecimal.
root="$tests/.."
if "$dev" lower "$root/examples/hello.zirk" --home "$root" --target linux-arm64 --dump >"$tmp/hello.tac" 2>"$tmp/err"; then
    for opt in 1 0; do
        if "$dev" build "$tmp/hello.tac" --target linux-arm64 --opt $opt -o "$tmp/hello" 2>"$tmp/err"; then
            got=$(q "$tmp/hello" 2>&1)
            [ "$got" = "hello, world: 385 (0x181)" ] || fail "hello.zirk --opt $opt printed '$got'"
        else
            fail "build hello.zirk --opt $opt: $(head -3 "$tmp/err")"
        fi
    done
else
    fail "lower hello.zirk: $(head -3 "$tmp/err")"
fi

# A branch over more than 1 MiB of code: the long-branch form runs.
python3 - "$tmp/far.tac" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("fn main (params=0, locals=0, regs=2):\n  result i64\n  bb0:\n    %r1 = const_int 0\n")
    f.write("    branch %r1, bb1, bb2\n  bb1:\n")
    f.write("    %r0 = const_int 1\n" * 140000)
    f.write("    ret %r0\n  bb2:\n    %r0 = const_int 2\n    ret %r0\n")
PY
if "$dev" build "$tmp/far.tac" --target linux-arm64 -o "$tmp/far" 2>"$tmp/err"; then
    q "$tmp/far"
    rc=$?
    [ "$rc" = 2 ] || fail "long branch: exit $rc, not 2"
else
    fail "build long branch: $(cat "$tmp/err")"
fi

# C calls: the x86-64 fixture's library and this target's own cases.
src="$tests/codegen/cabi"
for lib in zkcabi a64cabi; do
    tac="$src/cabi.tac"
    [ "$lib" = a64cabi ] && tac="$src/a64cabi.tac"
    aarch64-linux-gnu-gcc -shared -fPIC -o "$tmp/lib$lib.so" "$src/$lib.c" &&
        aarch64-linux-gnu-gcc -DREFERENCE -o "$tmp/$lib.ref" "$src/$lib.c" || { fail "gcc cannot build $lib.c"; continue; }
    want=$(q "$tmp/$lib.ref")
    # Planned and on stack slots: the callbacks' frames differ between them.
    for opt in 1 0; do
        "$dev" build "$tac" --target linux-arm64 --opt $opt -o "$tmp/$lib.exe" 2>"$tmp/err" || { fail "build $tac --opt $opt: $(cat "$tmp/err")"; continue; }
        got=$(q "$tmp/$lib.exe")
        [ "$got" = "$want" ] || fail "$lib --opt $opt: built program printed '$got', gcc's calls '$want'"
    done
done

# A relocatable object linked by gcc with a C main calling a built C entry,
# and a shared object loaded by a C host.
if "$dev" build "$src/a64entry.tac" --target linux-arm64 --kind obj -o "$tmp/entry.o" 2>"$tmp/err"; then
    if aarch64-linux-gnu-gcc -o "$tmp/entry" "$src/a64entry_main.c" "$tmp/entry.o"; then
        out=$(q "$tmp/entry")
        [ "$out" = "$(printf 'entry 42 17\nmake 3 6 18 4 5 2\npick 206 95 -20')" ] || fail "object: the C main printed '$out'"
    else
        fail "gcc cannot link the built object"
    fi
else
    fail "build object: $(cat "$tmp/err")"
fi
if "$dev" build "$src/a64entry.tac" --target linux-arm64 --kind so -o "$tmp/liba64entry.so" 2>"$tmp/err"; then
    if aarch64-linux-gnu-gcc -o "$tmp/host" "$src/a64entry_main.c" -L"$tmp" -la64entry; then
        out=$(q "$tmp/host")
        [ "$out" = "$(printf 'entry 42 17\nmake 3 6 18 4 5 2\npick 206 95 -20')" ] || fail "shared object: the C host printed '$out'"
    else
        fail "gcc cannot link against the built shared object"
    fi
else
    fail "build shared object: $(cat "$tmp/err")"
fi

if [ "$fails" -ne 0 ]; then
    echo "arm64_native: $fails failure(s)"
    exit 1
fi
echo "arm64_native: ok"
