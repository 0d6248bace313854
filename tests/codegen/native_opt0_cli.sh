#!/bin/bash
# The fixtures of native_cli.sh built with --opt 0 (every function on stack
# slots, as written; native_cli.sh builds them planned, the default) for
# linux, run natively, for linux-arm64, run under qemu-aarch64, and for
# win64, run under Wine: the same standard output, standard error and exit
# code as the machine gives.
# bash native_opt0_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check native_opt0 "python3 is missing"
probe_is_emulated "$dev" && skip_check native_opt0 "the Windows build checks this through its Linux twin"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fixtures=("$tests"/vm/fixtures/*.tac "$tests"/vm/fixtures/traps/*.tac "$tests"/tac/fixtures/*.tac "$tests"/tac/fixtures/opt/*.tac "$tests"/codegen/fixtures/*.tac)
export NATIVE_BUILD_ARGS="--opt 0"
fails=0
missing=""
python3 "$tests/codegen/native_compare.py" "$dev" linux "$tmp/linux" "" "${fixtures[@]}" || fails=$((fails + 1))
if command -v qemu-aarch64 >/dev/null && [ -d /usr/aarch64-linux-gnu ]; then
    python3 "$tests/codegen/native_compare.py" "$dev" linux-arm64 "$tmp/arm64" "qemu-aarch64 -L /usr/aarch64-linux-gnu" "${fixtures[@]}" ||
        fails=$((fails + 1))
else
    missing="${missing:+$missing; }qemu-aarch64 or the aarch64 C library is missing: linux-arm64 not run"
fi
if command -v wine >/dev/null; then
    export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-zirk}"
    if [ ! -d "$WINEPREFIX" ]; then wineboot --init >/dev/null 2>&1 || true; fi
    python3 "$tests/codegen/native_compare.py" "$dev" win64 "$tmp/win64" wine "${fixtures[@]}" || fails=$((fails + 1))
else
    missing="${missing:+$missing; }wine is missing: win64 not run"
fi
if [ "$fails" -ne 0 ]; then
    echo "native_opt0_cli: $fails target(s) differ from the machine"
    exit 1
fi
# What could not be judged shows as a skip once the rest has run.
[ -z "$missing" ] || skip_check native_opt0 "$missing"
echo "native_opt0_cli: ok"
