#!/usr/bin/env bash
# Operator precedence and associativity of `zirk-dev parse --expr`, compared
# with Python's parser on a few thousand random expressions (fixed seed).
# Usage: bash precedence_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
python=$(command -v python3 || true)
if [ -z "$python" ]; then
    echo "precedence_cli: FAIL: python3 is not installed"
    exit 1
fi
"$python" "$tests/front/precedence_check.py" "$dev" 3000 20240611 || exit 1
echo "precedence_cli: ok"
