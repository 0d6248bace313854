#!/bin/bash
# Code generation on the worker pool gives the same files as on one thread:
# every fixture and source program, and a generated program of many
# functions (several windows of the pool), built for linux, win64 and
# linux-arm64 at --opt 0 and --opt 1 with ZIRK_THREADS=1, 3 and 8, compared
# byte for byte. A program the build refuses is refused the same way.
# bash threads_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check threads "python3 is missing"
probe_is_emulated "$dev" && skip_check threads "the Windows build checks this through its Linux twin"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$tests/../bench/gen_build.py" "$tmp/gen" 4000 >/dev/null || { echo "threads_cli: the generator failed"; exit 1; }
programs=("$tmp/gen/build.zirk" "$tests"/codegen/fixtures/*.tac "$tests"/tac/fixtures/opt/*.tac "$tests"/vm/fixtures/*.tac
          "$tests"/lower/programs/*.zirk)
fails=0 built=0
for p in "${programs[@]}"; do
    for target in linux win64 linux-arm64; do
        for opt in 0 1; do
            ZIRK_THREADS=1 "$dev" build "$p" --target "$target" --opt $opt -o "$tmp/one" >"$tmp/one.err" 2>&1
            rc1=$?
            for n in 3 8; do
                ZIRK_THREADS=$n "$dev" build "$p" --target "$target" --opt $opt -o "$tmp/many" >"$tmp/many.err" 2>&1
                rc2=$?
                if [ "$rc1" != "$rc2" ] || ! cmp -s "$tmp/one.err" "$tmp/many.err"; then
                    echo "threads_cli: $p ($target, --opt $opt): 1 thread exits $rc1, $n threads $rc2, or their messages differ"
                    fails=$((fails + 1))
                elif [ "$rc1" = 0 ] && ! cmp -s "$tmp/one" "$tmp/many"; then
                    echo "threads_cli: $p ($target, --opt $opt): the files of 1 and $n threads differ"
                    fails=$((fails + 1))
                fi
            done
            [ "$rc1" = 0 ] && built=$((built + 1))
            rm -f "$tmp/one" "$tmp/many"
        done
    done
done
# The generated program alone guarantees a build on every target.
[ "$built" -ge 6 ] || { echo "threads_cli: only $built builds succeeded"; exit 1; }
if ZIRK_THREADS=0 "$dev" build "$tmp/gen/build.zirk" --target linux -o "$tmp/x" 2>"$tmp/bad.err" || [ -e "$tmp/x" ]; then
    echo "threads_cli: ZIRK_THREADS=0 was taken"
    fails=$((fails + 1))
fi
grep -q "ZIRK_THREADS takes 1 to 16, not '0'" "$tmp/bad.err" || { echo "threads_cli: no message for ZIRK_THREADS=0"; fails=$((fails + 1)); }
if [ "$fails" -ne 0 ]; then
    echo "threads_cli: $fails difference(s)"
    exit 1
fi
echo "threads_cli: ok ($built builds)"
