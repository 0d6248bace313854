#!/usr/bin/env bash
# Compares the TAC two builds of zirk-dev lower: every .zirk under tests/ and
# examples/ that lowers (for linux and win64) and a generated program of
# LINES lines. Run by hand around a change to lowering that must leave its
# output as it was:
#   tests/lower/tac_compare.sh OLD_ZIRK_DEV NEW_ZIRK_DEV [LINES]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
old=$1 new=$2 lines=${3:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/gen_build.py" "$work/gen" "$lines" >/dev/null || exit 1
files=0 differ=0
while read -r f; do
    for t in linux win64; do
        timeout 60 "$old" lower "$f" --target "$t" --dump >"$work/old.tac" 2>/dev/null || continue
        files=$((files + 1))
        timeout 60 "$new" lower "$f" --target "$t" --dump >"$work/new.tac" 2>/dev/null
        cmp -s "$work/old.tac" "$work/new.tac" || { echo "differs: $f ($t)"; differ=$((differ + 1)); }
    done
done < <(cd "$root" && find "$root/tests" "$root/examples" -name '*.zirk' 2>/dev/null | sort; echo "$work/gen/build.zirk")
echo "tac_compare: $files dumps, $differ differ"
[ "$differ" -eq 0 ]
