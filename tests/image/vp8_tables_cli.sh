#!/usr/bin/env bash
# The committed VP8 constant tables are exactly what tools/gen_vp8_tables.py
# writes from tools/vp8_tables.txt.
# Usage: bash vp8_tables_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
tests=$2
root=$(cd "$tests/.." && pwd)
if ! command -v python3 >/dev/null 2>&1; then
    skip_check vp8_tables_cli "python3 is not installed"
fi
if python3 "$root/tools/gen_vp8_tables.py" --check "$root/tools/vp8_tables.txt" \
        "$root/runtime/image/image_vp8_tables.cpp"; then
    echo "1 passed, 0 failed"
    exit 0
fi
echo "FAIL: runtime/image/image_vp8_tables.cpp differs from the generator's output"
echo "0 passed, 1 failed"
exit 1
