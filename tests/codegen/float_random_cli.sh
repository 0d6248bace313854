#!/bin/bash
# Random programs over f32 and f64 (float_gen.py) built with --opt 0 and
# --opt 1 for linux-arm64 under qemu-aarch64 and for linux: each run prints
# what the virtual machine prints and exits as it does.
# bash float_random_cli.sh ZIRK_DEV TESTS_DIR   (ZIRK_RANDOM_CASES: more programs)
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check float_random "python3 is missing"
probe_is_emulated "$dev" && skip_check float_random "the Windows build checks this through its Linux twin"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$tests/codegen/float_gen.py" check "$dev" "${ZIRK_RANDOM_CASES:-300}" "$tmp" || exit 1
echo "float_random_cli: ok"
