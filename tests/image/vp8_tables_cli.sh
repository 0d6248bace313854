#!/usr/bin/env bash
# The committed VP8 constant tables are exactly what tools/gen_vp8_tables.py
# writes from tools/vp8_tables.txt, and the generator refuses a data file
# whose table has a value too few.
# Usage: bash vp8_tables_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
tests=$2
root=$(cd "$tests/.." && pwd)
if ! command -v python3 >/dev/null 2>&1; then
    skip_check vp8_tables_cli "python3 is not installed"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen=$root/tools/gen_vp8_tables.py
data=$root/tools/vp8_tables.txt
passed=0
failed=0
if python3 "$gen" --check "$data" "$root/runtime/image/image_vp8_tables.cpp"; then
    passed=$((passed + 1))
else
    echo "FAIL: runtime/image/image_vp8_tables.cpp differs from the generator's output"
    failed=$((failed + 1))
fi
# Drop the last value of the sub-block mode probabilities.
awk '/^@ bmode_probs/ {in_b = 1} /^@ zigzag/ {in_b = 0}
     in_b && /^[0-9]/ {last = NR} {lines[NR] = $0}
     END {for (i = 1; i <= NR; i++) { if (i == last) sub(/ [0-9]+$/, "", lines[i]); print lines[i] }}' \
    "$data" >"$work/short.txt"
if python3 "$gen" "$work/short.txt" "$work/out.cpp" 2>"$work/err"; then
    echo "FAIL: a table with a value too few was accepted"
    failed=$((failed + 1))
elif grep -q "bmode_probs has 899 values" "$work/err"; then
    passed=$((passed + 1))
else
    echo "FAIL: unexpected refusal: $(cat "$work/err")"
    failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
