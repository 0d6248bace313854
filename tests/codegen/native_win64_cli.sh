#!/bin/bash
# The fixtures of native_cli.sh built for win64 and run under Wine: the same
# standard output, standard error and exit code as the virtual machine.
# bash native_win64_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check native_win64 "python3 is missing"
command -v wine >/dev/null || skip_check native_win64 "wine is missing"
# The Windows build's zirk-dev runs under the emulator already; the
# programs it builds are run the same way.
probe_is_emulated "$dev" && skip_check native_win64 "the Windows build checks this through its Linux twin"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-zirk}"
# A prefix made now would say so on the first program's standard error.
if [ ! -d "$WINEPREFIX" ]; then wineboot --init >/dev/null 2>&1 || true; fi
fixtures=("$tests"/vm/fixtures/*.tac "$tests"/vm/fixtures/traps/*.tac "$tests"/tac/fixtures/*.tac "$tests"/tac/fixtures/opt/*.tac "$tests"/codegen/fixtures/*.tac)
python3 "$tests/codegen/native_compare.py" "$dev" win64 "$tmp" wine "${fixtures[@]}" || exit 1
# The bundled example names the C library bare (`@link("c")`), which is the
# system's C runtime on Windows: the program starts and greets.
root="$tests/.."
"$dev" lower "$root/examples/hello.zirk" --home "$root" --target win64 --dump >"$tmp/hello.tac" 2>"$tmp/err" ||
    { echo "FAIL: lower hello.zirk: $(cat "$tmp/err")"; exit 1; }
"$dev" build "$tmp/hello.tac" --target win64 -o "$tmp/hello.exe" 2>"$tmp/err" ||
    { echo "FAIL: build hello.zirk: $(cat "$tmp/err")"; exit 1; }
got=$(cd "$tmp" && wine hello.exe 2>&1 | tr -d '\r')
[ "$got" = "hello, world: 385 (0x181)" ] || { echo "FAIL: hello.exe printed '$got'"; exit 1; }
echo "native_win64_cli: ok"
