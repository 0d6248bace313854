#!/bin/bash
# Mach-O files for macos and macos-arm64, judged without a Mac: the load
# commands, the binds of write and exit to libSystem, the export trie and the
# rebases as llvm-objdump reads them; every code-directory page hash and the
# directory's hash recomputed by codesig_check.py; every code word decoded;
# built relocatable objects linked by ld64.lld with C objects from clang; and
# the refusals (an odd string pointer slot, a 65th library).
# bash macho_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
for tool in llvm-objdump-16 llvm-nm-16 python3 clang-14 ld64.lld-14; do
    command -v "$tool" >/dev/null || skip_check macho "$tool is missing"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
build() { "$dev" build "$@" 2>"$tmp/err" || { fail "build $*: $(cat "$tmp/err")"; return 1; }; }
has() {  # has FILE WHAT PATTERN ARGS...: llvm-objdump-16 ARGS of FILE shows PATTERN
    local file="$1" what="$2" pat="$3"
    shift 3
    llvm-objdump-16 --macho "$@" "$file" >"$tmp/dump" 2>&1 || { fail "llvm-objdump $* $file: $(head -3 "$tmp/dump")"; return; }
    grep -Eq "$pat" "$tmp/dump" || fail "$(basename "$file"): $what"
}
# decodes FILE ARCH: every word of __text disassembles
decodes() {
    llvm-objdump-16 --macho -d "$1" >"$tmp/dis" 2>&1 || fail "llvm-objdump -d $1"
    grep -q "<unknown>\|invalid" "$tmp/dis" && fail "$(basename "$1"): words that do not decode"
}

for t in macos macos-arm64; do
    cpu=X86_64
    [ "$t" = macos-arm64 ] && cpu=ARM64
    # An executable that calls the C library and has traps (write, exit).
    exe="$tmp/hello.$t"
    if build "$tests/vm/fixtures/libc.tac" --target "$t" -o "$exe"; then
        has "$exe" "not an executable for $cpu" "MH_MAGIC_64 +$cpu .*EXECUTE" --private-headers
        for lc in LC_MAIN LC_LOAD_DYLINKER LC_UUID LC_DYLD_CHAINED_FIXUPS LC_DYLD_EXPORTS_TRIE LC_BUILD_VERSION LC_CODE_SIGNATURE; do
            has "$exe" "no $lc" "cmd $lc\$" --private-headers
        done
        has "$exe" "libSystem is not loaded" "name /usr/lib/libSystem.B.dylib" --private-headers
        for s in _write _exit _puts; do has "$exe" "$s is not bound to libSystem" "bind .*libSystem +$s\$" --dyld-info; done
        has "$exe" "_main is not exported" "_main" --exports-trie
        llvm-nm-16 "$exe" | grep -q " T _main$" || fail "$t: llvm-nm finds no _main"
        python3 "$tests/writers/codesig_check.py" "$exe" >/dev/null || fail "$t: the code signature does not check"
        decodes "$exe"
    fi
    # A string holding a pointer to another: a chained rebase onto the target's bytes.
    h="$tmp/holder.$t"
    if build "$tests/writers/fixtures/holder.tac" --target "$t" -o "$h"; then
        llvm-objdump-16 --macho --dyld-info "$h" >"$tmp/dump"
        python3 - "$h" "$tmp/dump" <<'PY' || fail "$t: the rebase does not reach the target string"
import re, struct, sys
data = open(sys.argv[1], "rb").read()
m = re.search(r"__const\s+0x[0-9A-F]+\s+0x[0-9A-F]+\s+rebase\s+0x([0-9A-F]+)", open(sys.argv[2]).read(), re.I)
if not m:
    sys.exit(1)
addr = int(m.group(1), 16)
ncmds = struct.unpack_from("<I", data, 16)[0]
at = 32
for _ in range(ncmds):
    cmd, size = struct.unpack_from("<II", data, at)
    if cmd == 0x19:
        nsects = struct.unpack_from("<I", data, at + 64)[0]
        for k in range(nsects):
            s = at + 72 + 80 * k
            saddr, ssize, soff = struct.unpack_from("<QQI", data, s + 32)
            if saddr <= addr < saddr + ssize:
                o = soff + addr - saddr
                sys.exit(0 if data[o:o + 14] == b"target string\n" else 1)
    at += size
sys.exit(1)
PY
    fi
    # A dynamic library with two exports, its install name and signature.
    lib="$tmp/liba64entry.$t.dylib"
    if build "$tests/codegen/cabi/a64entry.tac" --target "$t" --kind dylib -o "$lib"; then
        has "$lib" "not a dylib" "MH_MAGIC_64 +$cpu .*DYLIB" --private-headers
        has "$lib" "no install name" "name @rpath/liba64entry.$t.dylib" --private-headers
        has "$lib" "no @loader_path search path" "path @loader_path" --private-headers
        llvm-objdump-16 --macho --exports-trie "$lib" >"$tmp/dump"
        grep -q "_zk_entry" "$tmp/dump" && grep -q "_zk_calls" "$tmp/dump" || fail "$t: the dylib's exports are missing"
        has "$lib" "strlen is not bound" "bind .* _strlen\$" --dyld-info
        python3 "$tests/writers/codesig_check.py" "$lib" >/dev/null || fail "$t: the dylib's code signature does not check"
        decodes "$lib"
    fi
    # A relocatable object linked with a C main by ld64.lld.
    arch=x86_64
    [ "$t" = macos-arm64 ] && arch=arm64
    if build "$tests/codegen/cabi/a64entry.tac" --target "$t" --kind obj -o "$tmp/entry.$t.o"; then
        clang-14 -target "$arch-apple-macos11" -c "$tests/writers/fixtures/macho_cmain.c" -o "$tmp/cmain.$t.o" ||
            fail "clang cannot compile the C main for $arch"
        ld64.lld-14 -arch "$arch" -platform_version macos 11.0 14.0 -undefined dynamic_lookup -o "$tmp/linked.$t" \
            "$tmp/cmain.$t.o" "$tmp/entry.$t.o" 2>"$tmp/err" || fail "$t: ld64.lld cannot link the object: $(cat "$tmp/err")"
        [ -e "$tmp/linked.$t" ] && { llvm-nm-16 "$tmp/linked.$t" | grep -q " T _zk_entry$" || fail "$t: the linked program has no _zk_entry"; }
    fi
    # Refusals with a message.
    sed 's/reloc \[1\]+8 -> \[2\]/reloc [1]+3 -> [2]/' "$tests/writers/fixtures/holder.tac" >"$tmp/odd.tac"
    if "$dev" build "$tmp/odd.tac" --target "$t" -o "$tmp/odd" 2>"$tmp/err"; then
        fail "$t: a string pointer at an odd slot was written"
    else
        grep -q "cannot be chained" "$tmp/err" || fail "$t: odd slot refused without its message: $(cat "$tmp/err")"
    fi
    python3 - "$tmp/libs.tac" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(65):
        f.write(f'fn f{i} (params=0, locals=0, regs=1):\n  result i64\n  link lib="/opt/l{i}.dylib"\n')
    f.write("fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n")
    for i in range(65):
        f.write(f"    %r0 = call @f{i}, argc=0\n")
    f.write("    ret %r0\n")
PY
    if "$dev" build "$tmp/libs.tac" --target "$t" -o "$tmp/libs" 2>"$tmp/err"; then
        fail "$t: a program importing from 65 libraries was written"
    else
        grep -q "more than 64 libraries" "$tmp/err" || fail "$t: 65 libraries refused without its message: $(cat "$tmp/err")"
    fi
done

if [ "$fails" -ne 0 ]; then
    echo "macho: $fails failure(s)"
    exit 1
fi
echo "macho: ok"
