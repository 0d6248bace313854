#!/bin/bash
# Native code generation side by side: the time to generate and write a
# 100,000-instruction module against tcc -c and gcc -O0 -c of the same
# program in C, and the run time of the generated code of fib(32), a sieve,
# an array loop and string building (the last two are the virtual machine
# benchmark's programs), stack slots (--opt 0) against the planned path
# (--opt 1), the virtual machine, gcc -O0, -O1 and -O2 and tcc.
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
printf '  zirk-dev build linux --opt 0   %s\n' "$(t "$dev" build "$tmp/big.tac" --target linux --opt 0 -o "$tmp/big")"
printf '  zirk-dev build win64 --opt 0   %s\n' "$(t "$dev" build "$tmp/big.tac" --target win64 --opt 0 -o "$tmp/big.exe")"
printf '  zirk-dev build linux --opt 1   %s\n' "$(t "$dev" build "$tmp/big.tac" --target linux --opt 1 -o "$tmp/big1")"
printf '  zirk-dev build win64 --opt 1   %s\n' "$(t "$dev" build "$tmp/big.tac" --target win64 --opt 1 -o "$tmp/big1.exe")"
command -v tcc >/dev/null && printf '  tcc -c                         %s\n' "$(t tcc -c -o "$tmp/big_tcc.o" "$tmp/big.c")"
command -v gcc >/dev/null && printf '  gcc -O0 -c                     %s\n' "$(t gcc -O0 -c -o "$tmp/big_gcc.o" "$tmp/big.c")"
echo "run time of the generated code (seconds, best of 3): --opt 0 stack slots, --opt 1 planned"
for p in fib sieve array string; do
    src=$here/$p.tac
    [ -f "$src" ] || src=$here/../vm/$p.tac
    "$dev" build "$src" --target linux --opt 0 -o "$tmp/${p}_0" || exit 1
    "$dev" build "$src" --target linux --opt 1 -o "$tmp/${p}_1" || exit 1
    line=$(printf '  %-6s opt0 %s   opt1 %s   vm %s' "$p" "$(t "$tmp/${p}_0")" "$(t "$tmp/${p}_1")" "$(t "$dev" run "$src")")
    if command -v gcc >/dev/null; then
        for o in O0 O1 O2; do
            gcc -$o -o "$tmp/${p}_gcc$o" "$here/$p.c" || exit 1
            line+=$(printf '   gcc -%s %s' "$o" "$(t "$tmp/${p}_gcc$o")")
        done
    fi
    if command -v tcc >/dev/null && tcc -o "$tmp/${p}_tcc" "$here/$p.c" 2>/dev/null; then
        line+=$(printf '   tcc %s' "$(t "$tmp/${p}_tcc")")
    fi
    echo "$line"
done
