#!/usr/bin/env bash
# The C calling-convention planner judged by real C compilers: every
# signature of cabi_compilers.py is placed by `zirk-dev cabi` and compared
# with the assembly of gcc (System V), x86_64-w64-mingw32-gcc (Win64),
# aarch64-linux-gnu-gcc (AAPCS64) and clang (Apple AArch64, and a second
# opinion on both x86-64 conventions). A compiler that is missing is skipped.
# Usage: bash cabi_compilers_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev=$1
tests=$2
if ! command -v python3 >/dev/null 2>&1; then
    skip_check cabi_compilers "python3 is not installed"
fi
exec python3 "$tests/tac/cabi_compilers.py" "$dev"
