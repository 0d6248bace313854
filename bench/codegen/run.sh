#!/bin/bash
# Native code generation side by side: the time to generate and write a
# 100,000-instruction module against tcc -c and gcc -O0 -c of the same
# program in C, and the run time of the generated code of fib(32), a sieve,
# an array loop and string building against the virtual machine and gcc -O0
# (the last two are the virtual machine benchmark's programs).
# bash bench/codegen/run.sh [ZIRK_DEV]   (default build/native/tools/zirk-dev)
set -u
here=$(cd "$(dirname "$0")" && pwd)
dev=${1:-$here/../../build/native/tools/zirk-dev}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
t() {  # seconds of one run of the command, best of three
    local best=""
    for _ in 1 2 3; do
        local s e
        s=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        e=$(date +%s.%N)
        local d
        d=$(echo "$e - $s" | bc)
        if [ -z "$best" ] || [ "$(echo "$d < $best" | bc)" = 1 ]; then best=$d; fi
    done
    printf '%.3f' "$best"
}
python3 "$here/gen_big.py" 100000 "$tmp/big.tac" "$tmp/big.c"
echo "generate and write 100,000 TAC instructions (seconds, best of 3):"
printf '  zirk-dev build linux   %s\n' "$(t "$dev" build "$tmp/big.tac" --target linux -o "$tmp/big")"
printf '  zirk-dev build win64   %s\n' "$(t "$dev" build "$tmp/big.tac" --target win64 -o "$tmp/big.exe")"
command -v tcc >/dev/null && printf '  tcc -c                 %s\n' "$(t tcc -c -o "$tmp/big_tcc.o" "$tmp/big.c")"
command -v gcc >/dev/null && printf '  gcc -O0 -c             %s\n' "$(t gcc -O0 -c -o "$tmp/big_gcc.o" "$tmp/big.c")"
echo "run time of the generated code (seconds, best of 3):"
for p in fib sieve array string; do
    src=$here/$p.tac
    [ -f "$src" ] || src=$here/../vm/$p.tac
    "$dev" build "$src" --target linux -o "$tmp/$p" || exit 1
    gcc -O0 -o "$tmp/${p}_gcc" "$here/$p.c" || exit 1
    printf '  %-6s native %s   vm %s   gcc -O0 %s\n' "$p" "$(t "$tmp/$p")" "$(t "$dev" run "$src")" "$(t "$tmp/${p}_gcc")"
done
