#!/bin/bash
# C calls from built code: a gcc-built shared object (Linux) and a
# mingw-built DLL (under Wine) with structs of 1 to 24 bytes by value and as
# results, mixed eightbytes, a float pair, variadic doubles and a callback
# through a C entry. The built program must print what gcc's own calls print.
# Under Wine also a C++ exception unwinds through built frames by their
# unwind records.
# bash cabi_native_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
src="$2/codegen/cabi"
command -v gcc >/dev/null || skip_check cabi_native "gcc is missing"
probe_is_emulated "$dev" && skip_check cabi_native "the Windows build checks this through its Linux twin"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

gcc -shared -fPIC -o "$tmp/libzkcabi.so" "$src/zkcabi.c" && gcc -DREFERENCE -o "$tmp/ref" "$src/zkcabi.c" ||
    fail "gcc cannot build the C side"
"$dev" build "$src/cabi.tac" --target linux -o "$tmp/cabi" 2>"$tmp/err" || fail "build linux: $(cat "$tmp/err")"
want=$("$tmp/ref")
got=$("$tmp/cabi")
[ "$got" = "$want" ] || fail "linux: built program printed '$got', gcc's calls '$want'"

if command -v x86_64-w64-mingw32-gcc >/dev/null && command -v wine >/dev/null; then
    export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-zirk}"
    if [ ! -d "$WINEPREFIX" ]; then wineboot --init >/dev/null 2>&1 || true; fi
    x86_64-w64-mingw32-gcc -shared -o "$tmp/zkcabi.dll" "$src/zkcabi.c" &&
        x86_64-w64-mingw32-gcc -DREFERENCE -o "$tmp/ref.exe" "$src/zkcabi.c" || fail "mingw cannot build the C side"
    sed 's/libzkcabi\.so/zkcabi.dll/' "$src/cabi.tac" >"$tmp/wcabi.tac"
    "$dev" build "$tmp/wcabi.tac" --target win64 -o "$tmp/wcabi.exe" 2>"$tmp/err" || fail "build win64: $(cat "$tmp/err")"
    want=$(cd "$tmp" && wine ref.exe 2>/dev/null | tr -d '\r')
    got=$(cd "$tmp" && wine wcabi.exe 2>/dev/null | tr -d '\r')
    [ "$got" = "$want" ] || fail "win64: built program printed '$got', mingw's calls '$want'"
    # A C++ exception thrown below two built frames and caught above them.
    if x86_64-w64-mingw32-g++ -shared -static-libgcc -static-libstdc++ -o "$tmp/zkthrow.dll" "$2/codegen/unwind/zkthrow.cpp"; then
        "$dev" build "$2/codegen/unwind/unwind.tac" --target win64 -o "$tmp/unwind.exe" 2>"$tmp/err" || fail "build unwind: $(cat "$tmp/err")"
        (cd "$tmp" && wine unwind.exe >/dev/null 2>&1)
        rc=$?
        [ "$rc" = 48 ] || fail "win64: the exception did not unwind through the built frames (exit $rc)"
    else
        fail "mingw cannot build the throwing library"
    fi
fi

if [ "$fails" -ne 0 ]; then
    echo "$fails failure(s)"
    exit 1
fi
echo "cabi_native_cli: ok"
