#!/bin/bash
# Native code generation side by side: the time to generate and write a
# 100,000-instruction module against tcc -c and gcc -O0 -c of the same
# program in C, and the run time of the generated code of fib(32), a sieve,
# an array loop, string building (the last two are the virtual machine
# benchmark's programs), an n-body and a mandelbrot kernel: stack slots
# (--opt 0) against the planned path (--opt 1), the virtual machine, gcc -O0,
# -O1 and -O2 and tcc, with the planned path's ratios to the stack-slot path
# and to gcc -O2. With valgrind installed, callgrind's instruction counts of
# the same programs follow, per iteration of each kernel's inner loop.
# bash bench/codegen/run.sh [ZIRK_DEV]   (default build/native/tools/zirk-dev)
# BENCH_CALLGRIND=0 leaves the instruction counts out.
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
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
python3 "$here/gen_big.py" 100000 "$tmp/big.tac" "$tmp/big.c"
echo "generate and write 100,000 TAC instructions (seconds, best of 3):"
printf '  zirk-dev build linux --opt 0   %s\n' "$(t "$dev" build "$tmp/big.tac" --target linux --opt 0 -o "$tmp/big")"
printf '  zirk-dev build win64 --opt 0   %s\n' "$(t "$dev" build "$tmp/big.tac" --target win64 --opt 0 -o "$tmp/big.exe")"
printf '  zirk-dev build linux --opt 1   %s\n' "$(t "$dev" build "$tmp/big.tac" --target linux --opt 1 -o "$tmp/big1")"
printf '  zirk-dev build win64 --opt 1   %s\n' "$(t "$dev" build "$tmp/big.tac" --target win64 --opt 1 -o "$tmp/big1.exe")"
command -v tcc >/dev/null && printf '  tcc -c                         %s\n' "$(t tcc -c -o "$tmp/big_tcc.o" "$tmp/big.c")"
command -v gcc >/dev/null && printf '  gcc -O0 -c                     %s\n' "$(t gcc -O0 -c -o "$tmp/big_gcc.o" "$tmp/big.c")"

# The kernels and the iterations of their inner loops: fib calls, sieve
# bytes per round, array elements per pass (filling and summing), string
# appends, n-body pairs per step, mandelbrot steps of z.
progs="fib sieve array string nbody mandelbrot"
declare -A iters=([fib]=7049155 [sieve]=9000000 [array]=40000000 [string]=1000000 [nbody]=2000000 [mandelbrot]=13428357)
for p in $progs; do  # the TAC of each: written by hand, or lowered from its Zirk twin
    src=$here/$p.tac
    [ -f "$src" ] || src=$here/../vm/$p.tac
    if [ ! -f "$src" ]; then
        src=$tmp/$p.tac
        "$dev" lower "$here/$p.zirk" --dump >"$src" || exit 1
    fi
    cp "$src" "$tmp/$p.src.tac"
    "$dev" build "$src" --target linux --opt 0 -o "$tmp/${p}_0" || exit 1
    "$dev" build "$src" --target linux --opt 1 -o "$tmp/${p}_1" || exit 1
    if command -v gcc >/dev/null; then
        for o in O0 O1 O2; do gcc -$o -o "$tmp/${p}_gcc$o" "$here/$p.c" -lm || exit 1; done
    fi
    command -v tcc >/dev/null && tcc -o "$tmp/${p}_tcc" "$here/$p.c" -lm 2>/dev/null
    # Every form must give the same exit code.
    "$tmp/${p}_0"; want=$?
    for x in "$tmp/${p}_1" "$tmp/${p}_gcc"*; do
        "$x"; got=$?
        [ "$got" = "$want" ] || { echo "$p: $(basename "$x") exits with $got, --opt 0 with $want"; exit 1; }
    done
done
echo "run time of the generated code (seconds, best of 3): --opt 0 stack slots, --opt 1 planned"
for p in $progs; do
    o0=$(t "$tmp/${p}_0") o1=$(t "$tmp/${p}_1")
    line=$(printf '  %-10s opt0 %s   opt1 %s   vm %s' "$p" "$o0" "$o1" "$(t "$dev" run "$tmp/$p.src.tac")")
    g2=""
    if [ -x "$tmp/${p}_gccO2" ]; then
        for o in O0 O1 O2; do
            g=$(t "$tmp/${p}_gcc$o")
            [ $o = O2 ] && g2=$g
            line+=$(printf '   gcc -%s %s' "$o" "$g")
        done
    fi
    [ -x "$tmp/${p}_tcc" ] && line+=$(printf '   tcc %s' "$(t "$tmp/${p}_tcc")")
    line+=$(printf '   opt1/opt0 %s' "$(ratio "$o1" "$o0")")
    [ -n "$g2" ] && line+=$(printf '   opt1/gcc-O2 %s' "$(ratio "$o1" "$g2")")
    echo "$line"
done
[ "${BENCH_CALLGRIND:-1}" = 0 ] && exit 0
command -v valgrind >/dev/null || { echo "callgrind: valgrind is not installed"; exit 0; }
ir() {  # instructions executed by the program, from callgrind
    valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$@" >/dev/null 2>"$tmp/cg.err"
    sed -n 's/^summary: *//p' "$tmp/cg.out"
}
echo "callgrind instructions per inner-loop iteration (fib: per call); ratio = opt1 / gcc -O2"
for p in $progs; do
    line=$(printf '  %-10s' "$p")
    o2=""
    for f in 0 1 gccO0 gccO2 tcc; do
        [ -x "$tmp/${p}_$f" ] || continue
        n=$(ir "$tmp/${p}_$f")
        per=$(printf '%.1f' "$(echo "$n / ${iters[$p]}" | bc -l)")
        [ $f = gccO2 ] && o2=$n
        [ $f = 1 ] && o1=$n
        line+=$(printf '   %s %s' "$(echo $f | sed 's/^0$/opt0/; s/^1$/opt1/; s/^gcc/gcc-/')" "$per")
    done
    [ -n "$o2" ] && line+=$(printf '   ratio %s' "$(ratio "$o1" "$o2")")
    echo "$line"
done
