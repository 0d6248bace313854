#!/bin/bash
# The written files as their formats' tools see them: readelf and eu-elflint
# on Linux executables (GOT under PT_GNU_RELRO, buffered standard output kept
# by ending through the C library's exit), pefile on Windows executables and
# UEFI applications (an icon read back), the limits the writers refuse, and
# a failed build that leaves no file (an existing one untouched).
# bash formats_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
fx="$tests/writers/fixtures"
for tool in readelf eu-elflint; do
    command -v $tool >/dev/null || skip_check formats "$tool is missing"
done
/usr/bin/python3 -c "import pefile" 2>/dev/null || skip_check formats "python3-pefile is missing"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

build() { "$dev" build "$@" 2>"$tmp/build.err" || fail "build $*: $(cat "$tmp/build.err")"; }

# Linux executables.
for f in "$tests/vm/fixtures/fib.tac" "$tests/vm/fixtures/traps/kinds.tac" "$fx/stdio.tac"; do
    out="$tmp/$(basename "$f" .tac)"
    build "$f" --target linux -o "$out"
    readelf -a -W "$out" >/dev/null 2>"$tmp/readelf.err"
    [ -s "$tmp/readelf.err" ] && fail "readelf on $f: $(cat "$tmp/readelf.err")"
    eu-elflint --gnu-ld "$out" >"$tmp/lint" 2>&1 || fail "eu-elflint on $f: $(cat "$tmp/lint")"
    readelf -l -W "$out" | grep -q GNU_RELRO || fail "$f: no PT_GNU_RELRO"
done
# ARM64 executables and shared objects load on kernels with 64 KiB pages:
# every PT_LOAD is aligned to 64 KiB, its offset and address congruent.
build "$tests/vm/fixtures/fib.tac" --target linux-arm64 -o "$tmp/fib-a64"
build "$fx/solib.tac" --target linux-arm64 --kind so -o "$tmp/libzk-a64.so"
for out in "$tmp/fib-a64" "$tmp/libzk-a64.so"; do
    readelf -a -W "$out" >/dev/null 2>"$tmp/readelf.err"
    [ -s "$tmp/readelf.err" ] && fail "readelf on $out: $(cat "$tmp/readelf.err")"
    loads=0
    while read -r type off va _ _ _ _ align; do
        [ "$type" = LOAD ] || continue
        loads=$((loads + 1))
        [ "$align" = 0x10000 ] && [ $(((off - va) % 65536)) = 0 ] ||
            fail "$(basename "$out"): a segment not aligned to 64 KiB: $type $off $va $align"
    done < <(readelf -l -W "$out" | sed 's/R E/RE/')
    [ "$loads" -ge 2 ] || fail "$(basename "$out"): $loads PT_LOAD segments"
done
chmod +x "$tmp/stdio"  # a zirk-dev built for Windows writes no execute bit
got=$("$tmp/stdio" | cat)
[ "$got" = "buffered line" ] || fail "stdio: the buffered line is lost: '$got'"

# A relocatable object linked by gcc with a C main.
if command -v gcc >/dev/null; then
    build "$fx/objlib.tac" --target linux --kind obj -o "$tmp/objlib.o"
    readelf -a -W "$tmp/objlib.o" >/dev/null 2>"$tmp/readelf.err"
    [ -s "$tmp/readelf.err" ] && fail "readelf on objlib.o: $(cat "$tmp/readelf.err")"
    cat >"$tmp/cmain.c" <<'C'
#include <stdio.h>
long zk_mix(long, long, long);
long zk_hits(void);
long zk_greeting_len(void);
int main(void) {
    long a = zk_mix(6, 7, 2);
    long b = zk_hits();
    printf("%ld %ld %ld\n", a, b, zk_greeting_len());
    return 0;
}
C
    if gcc -o "$tmp/cmain" "$tmp/cmain.c" "$tmp/objlib.o" 2>"$tmp/gcc.err"; then
        [ "$("$tmp/cmain")" = "40 80 15" ] || fail "objlib: the C program printed '$("$tmp/cmain")'"
    else
        fail "gcc cannot link objlib.o: $(cat "$tmp/gcc.err")"
    fi
fi

# A shared object that a gcc-built host opens and calls (its initialiser ran).
if command -v gcc >/dev/null; then
    build "$fx/solib.tac" --target linux --kind so -o "$tmp/libzk.so"
    readelf -a -W "$tmp/libzk.so" >/dev/null 2>"$tmp/readelf.err"
    [ -s "$tmp/readelf.err" ] && fail "readelf on libzk.so: $(cat "$tmp/readelf.err")"
    eu-elflint --gnu-ld "$tmp/libzk.so" >"$tmp/lint" 2>&1 || fail "eu-elflint on libzk.so: $(cat "$tmp/lint")"
    readelf -d "$tmp/libzk.so" | grep -q 'SONAME.*\[libzk.so\]' || fail "libzk.so: no soname"
    cat >"$tmp/host.c" <<'C'
#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv) {
    void *h = dlopen(argv[1], RTLD_NOW);
    if (!h) { printf("dlopen: %s\n", dlerror()); return 1; }
    long (*plus)(long) = (long (*)(long))dlsym(h, "zk_ready_plus");
    long (*len)(void) = (long (*)(void))dlsym(h, "zk_text_len");
    if (!plus || !len) { printf("dlsym failed\n"); return 1; }
    printf("%ld %ld\n", plus(23), len());
    return 0;
}
C
    if gcc -o "$tmp/host" "$tmp/host.c" -ldl 2>"$tmp/gcc.err"; then
        [ "$("$tmp/host" "$tmp/libzk.so")" = "1023 12" ] || fail "libzk.so: the host printed '$("$tmp/host" "$tmp/libzk.so")'"
    else
        fail "gcc cannot build the host: $(cat "$tmp/gcc.err")"
    fi
fi

# A DLL that a mingw-built host loads under Wine and calls (DllMain ran the
# initialiser).
build "$fx/dlllib.tac" --target win64 --kind dll -o "$tmp/zkdll.dll"
/usr/bin/python3 "$tests/writers/pe_check.py" "$tmp/zkdll.dll" 3 >/dev/null || fail "pefile on zkdll.dll"
if command -v x86_64-w64-mingw32-gcc >/dev/null && command -v wine >/dev/null && ! probe_is_emulated "$dev"; then
    cat >"$tmp/whost.c" <<'C'
#include <windows.h>
#include <stdio.h>
/* Leaves -1 in the outgoing stack slots of its caller's next call. */
__attribute__((noinline)) long long fill(long long a, long long b, long long c, long long d, long long e, long long f) {
    return a + b + c + d + e + f;
}
int main(int argc, char **argv) {
    HMODULE h = LoadLibraryA(argv[1]);
    if (!h) { printf("LoadLibrary failed %lu\n", GetLastError()); return 1; }
    long long (*plus)(long long) = (long long (*)(long long))GetProcAddress(h, "zk_ready_plus");
    long long (*len)(void) = (long long (*)(void))GetProcAddress(h, "zk_text_len");
    typedef long long (*pick_fn)(long long, long long, long long, long long, _Bool, signed char);
    pick_fn pick = (pick_fn)GetProcAddress(h, "zk_pick");
    if (!plus || !len || !pick) { printf("GetProcAddress failed\n"); return 1; }
    printf("%lld %lld\n", plus(23), len());
    long long f = fill(-1, -1, -1, -1, -1, -1);
    long long p = pick(1, 2, 3, 4, 0, 5);
    f += fill(-1, -1, -1, -1, -1, -1);
    long long q = pick(1, 2, 3, 4, 1, -7);
    printf("%lld %lld %lld\n", p, q, f);
    return 0;
}
C
    export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-zirk}"
    if [ ! -d "$WINEPREFIX" ]; then wineboot --init >/dev/null 2>&1 || true; fi
    if x86_64-w64-mingw32-gcc -o "$tmp/whost.exe" "$tmp/whost.c" 2>"$tmp/gcc.err"; then
        got=$(cd "$tmp" && wine whost.exe zkdll.dll 2>/dev/null | tr -d '\r')
        [ "$got" = "$(printf '1023 12\n206 95 -12')" ] || fail "zkdll.dll: the host printed '$got'"
    else
        fail "mingw cannot build the host: $(cat "$tmp/gcc.err")"
    fi
fi

# Symbol map beside the file.
build "$tests/vm/fixtures/fib.tac" --target linux --map -o "$tmp/fibm"
head -1 "$tmp/fibm.map" | grep -qx "# zirk symbol map: fibm, linux" || fail "map header: $(head -1 "$tmp/fibm.map")"
grep -Eq '^[0-9a-f]{16} +[0-9]+  fib$' "$tmp/fibm.map" || fail "map lacks fib: $(cat "$tmp/fibm.map")"

# Windows executables and a UEFI application.
build "$tests/vm/fixtures/fib.tac" --target win64 -o "$tmp/fib.exe"
build "$tests/vm/fixtures/traps/kinds.tac" --target win64 -o "$tmp/kinds.exe"
build "$fx/efi.tac" --target uefi -o "$tmp/efi.efi"
/usr/bin/python3 "$tests/writers/pe_check.py" "$tmp/fib.exe" 3 >/dev/null || fail "pefile on fib.exe"
/usr/bin/python3 "$tests/writers/pe_check.py" "$tmp/kinds.exe" 3 >/dev/null || fail "pefile on kinds.exe"
/usr/bin/python3 "$tests/writers/pe_check.py" "$tmp/efi.efi" 10 >/dev/null || fail "pefile on efi.efi"
# Unwind records: one per function with code and one for the entry stub,
# each function's describing its frame (rbp pushed and set as frame pointer).
if command -v llvm-readobj-14 >/dev/null; then
    build "$tests/codegen/fixtures/strings.tac" --target win64 --map -o "$tmp/str.exe"
    for exe in kinds str; do
        [ -e "$tmp/$exe.exe.map" ] || build "$tests/vm/fixtures/traps/kinds.tac" --target win64 --map -o "$tmp/$exe.exe"
        llvm-readobj-14 --unwind "$tmp/$exe.exe" >"$tmp/unwind" 2>&1 || fail "llvm-readobj on $exe.exe"
        grep -qiE "error|warning" "$tmp/unwind" && fail "llvm-readobj on $exe.exe: $(grep -iE 'error|warning' "$tmp/unwind")"
        want=$(($(grep -c '^[0-9a-f]' "$tmp/$exe.exe.map") + 1))
        [ "$(grep -c 'RuntimeFunction {' "$tmp/unwind")" = "$want" ] || fail "$exe.exe: not $want unwind entries"
        [ "$(grep -c 'PUSH_NONVOL reg=RBP' "$tmp/unwind")" = $((want - 1)) ] || fail "$exe.exe: a function record lacks push rbp"
        [ "$(grep -c 'SET_FPREG reg=RBP' "$tmp/unwind")" = $((want - 1)) ] || fail "$exe.exe: a function record lacks the frame register"
    done
    # The string code saves rsi and rdi, which the records describe.
    grep -q 'SAVE_NONVOL reg=RSI' "$tmp/unwind" || fail "str.exe: the save of rsi is not described"
fi

# An icon with two images, read back from the resource section.
/usr/bin/python3 - "$tmp/two.ico" "$tmp/bad.ico" <<'PY'
import struct, sys
imgs = [bytes([i]) * (40 + 16 * i) for i in (1, 2)]
def ico(images, lie=0):
    head = struct.pack("<HHH", 0, 1, len(images))
    off = 6 + 16 * len(images)
    ents, data = b"", b""
    for k, im in enumerate(images):
        ents += struct.pack("<BBBBHHII", 16 * (k + 1), 16 * (k + 1), 0, 0, 1, 32, len(im) + lie, off)
        off += len(im)
        data += im
    return head + ents + data
open(sys.argv[1], "wb").write(ico(imgs))
open(sys.argv[2], "wb").write(ico(imgs, lie=0x7FFFFFF0))  # sizes beyond the file
PY
build "$tests/vm/fixtures/fib.tac" --target win64 --windowed --icon "$tmp/two.ico" -o "$tmp/icon.exe"
/usr/bin/python3 "$tests/writers/pe_check.py" "$tmp/icon.exe" 2 "$tmp/two.ico" >/dev/null || fail "icon not read back"
"$dev" build "$tests/vm/fixtures/fib.tac" --target win64 --icon "$tmp/bad.ico" -o "$tmp/bad.exe" 2>"$tmp/err" &&
    fail "an icon whose images lie outside the file was accepted"
grep -q "not a usable ICO" "$tmp/err" || fail "bad icon message: $(cat "$tmp/err")"
[ -e "$tmp/bad.exe" ] && fail "a refused build left a file"

# A call no import can bind fails by name, and an existing file stays.
echo old >"$tmp/keep"
"$dev" build "$fx/noimport.tac" --target linux -o "$tmp/keep" 2>"$tmp/err" && fail "noimport built"
grep -q "'lonely'" "$tmp/err" || fail "noimport message: $(cat "$tmp/err")"
[ "$(cat "$tmp/keep")" = old ] || fail "a failed build changed the existing file"
ls "$tmp" | grep -q '^keep\.tmp' && fail "a failed build left a temporary file"

# 64 libraries are accepted, a 65th is refused with a message (the C
# library or kernel32.dll, which the trap routine and the stack guard
# import, is one of them).
libs() {
    {
        for i in $(seq 1 "$1"); do
            printf 'fn f%d (params=0, locals=0, regs=0):\n  result i64\n  link lib="libz%d.%s"\n' "$i" "$i" "$2"
        done
        printf 'fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n'
        for i in $(seq 1 "$1"); do printf '    %%r0 = call @f%d, argc=0\n' "$i"; done
        printf '    ret %%r0\n'
    } >"$tmp/libs$1.tac"
}
for t in linux:so win64:dll; do
    libs 63 "${t#*:}"
    build "$tmp/libs63.tac" --target "${t%:*}" -o "$tmp/libs63.${t%:*}"
    libs 64 "${t#*:}"
    "$dev" build "$tmp/libs64.tac" --target "${t%:*}" -o "$tmp/libs65" 2>"$tmp/err" && fail "${t%:*}: 65 libraries accepted"
    grep -q "more than 64 libraries" "$tmp/err" || fail "${t%:*}: 65 libraries: $(cat "$tmp/err")"
done
[ "$(readelf -d "$tmp/libs63.linux" | grep -c NEEDED)" = 64 ] || fail "64 libraries: not 64 DT_NEEDED"

if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "formats_cli: ok"
