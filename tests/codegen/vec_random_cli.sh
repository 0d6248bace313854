#!/bin/bash
# Random vector programs (vec_gen.py): every vector operation on every lane
# type it has, built for linux and linux-arm64 (under qemu-aarch64) with
# --opt 0 and --opt 1, prints what the
# virtual machine's vector interpreter computes. With Wine, one program is
# built for win64 too and exits as the machine does.
# bash vec_random_cli.sh ZIRK_DEV TESTS_DIR   (ZIRK_VEC_ROUNDS: more programs)
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check vec_random "python3 is missing"
probe_is_emulated "$dev" && skip_check vec_random "the Windows build checks this through its Linux twin"
for flag in aes pclmulqdq; do
    grep -qw "$flag" /proc/cpuinfo 2>/dev/null || skip_check vec_random "the processor lacks $flag"
done
if command -v wine >/dev/null; then
    export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-zirk}"
    if [ ! -d "$WINEPREFIX" ]; then wineboot --init >/dev/null 2>&1 || true; fi
else
    echo "vec_random_cli: wine is missing: the win64 build is not run"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$tests/codegen/vec_gen.py" check "$dev" "${ZIRK_VEC_ROUNDS:-12}" "$tmp" || exit 1
echo "vec_random_cli: ok"
