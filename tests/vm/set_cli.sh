#!/bin/bash
# The machine's benchmark set (bench/vm/set): every program, lowered by the
# compiler, prints what its Lua twin prints, in the plain loop, the checked
# loop and with the optimiser on. The twin's output is the judge.
# bash set_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
set_dir="$2/../bench/vm/set"
command -v lua5.4 >/dev/null 2>&1 || skip_check set_cli "lua5.4 is not installed"
fails=0
count=0
for z in "$set_dir"/*.zirk; do
    b=$(basename "$z" .zirk)
    want=$(lua5.4 "$set_dir/$b.lua" 2>&1)
    for mode in "" --checked --opt; do
        got=$("$dev" run $mode "$z" 2>&1)
        rc=$?
        count=$((count + 1))
        if [ "$rc" != 0 ] || [ "$got" != "$want" ]; then
            echo "FAIL: $b ${mode:-plain}: exit $rc, '$got', the twin gives '$want'"
            fails=$((fails + 1))
        fi
    done
done
# the nineteen programs of the set, DeltaBlue the last added
[ "$count" -ge 57 ] || { echo "FAIL: only $count runs (is the set there?)"; fails=$((fails + 1)); }
[ -f "$set_dir/deltablue.zirk" ] || { echo "FAIL: deltablue.zirk is missing from the set"; fails=$((fails + 1)); }
echo "set_cli: $count runs, $fails failed"
[ "$fails" = 0 ]
