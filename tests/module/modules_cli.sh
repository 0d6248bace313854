#!/usr/bin/env bash
# zirk-dev check over a whole program: imports beside the importing file and
# in the home directory's stdlib (--home DIR, by default the repository), and
# the resolver's errors rendered at the import that caused them.
# Usage: bash modules_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
fixtures=$2/module/fixtures
. "$(dirname "$0")/../check/check_run.sh"

for d in stubs reexport twin four comp xlate; do
    run 0 "$fixtures/$d/main.zirk" --plain
    [ -s "$work/err" ] && fail "$d: unexpected diagnostics: $(cat "$work/err")"
done

# The home directory's stdlib: found with --home, missing without it.
run 0 "$fixtures/homeuse/main.zirk" --home "$fixtures/home"
run 1 "$fixtures/homeuse/main.zirk" --plain
grep -q "homeuse/main.zirk:1:8: error: cannot resolve module path" "$work/err" || fail "no home: $(cat "$work/err")"

# The repository's own stdlib is the default home.
printf 'import locale from "locale";\nfn main() -> i32 { return 0; }\n' >"$work/std.zirk"
run 0 "$work/std.zirk" --plain
printf 'import locale from "locale";\nfn main() -> i32 { return 0; }\n' >"$work/std2.zirk"
run 1 "$work/std2.zirk" --plain --home "$work"

run 1 "$fixtures/cycle/main.zirk" --plain
grep -q "cycle/b.zirk:1:8: error: circular import" "$work/err" || fail "cycle: $(cat "$work/err")"

# The rich style shows the note naming the paths tried.
run 1 "$fixtures/missing/main.zirk" --home "$fixtures/home"
grep -q "main.zirk:3:8" "$work/err" || fail "missing: position: $(cat "$work/err")"
grep -q "looked for '.*home/stdlib/nothere.zirk', '.*missing/nothere.zirk'" "$work/err" ||
    fail "missing: tried paths: $(cat "$work/err")"

run 1 "$fixtures/t0/main.zirk" --plain
grep -q "t0/main.zirk:2:8: error: t0 module 'main' cannot import t2 module 'lib'" "$work/err" || fail "t0: $(cat "$work/err")"

run 1 "$fixtures/windowed/main.zirk" --plain
grep -q "windowed/lib.zirk:4:1: error: @windowed goes in the root file's #resource region" "$work/err" ||
    fail "windowed: $(cat "$work/err")"

# A type error in an imported module is reported in that module's file.
printf 'pub fn f() -> i32 { let x: i32 = "a"; return x; }\n' >"$work/lib.zirk"
printf 'import lib from "lib";\nfn main() -> i32 { return lib.f(); }\n' >"$work/main.zirk"
run 1 "$work/main.zirk" --plain
grep -q "lib.zirk:1:21: error:" "$work/err" || fail "type error in import: $(cat "$work/err")"

# A selective import brings only the names it lists.
cp "$fixtures/stubs/geo.zirk" "$work/geo.zirk"
printf 'import { Point } from "geo";\nfn main() -> i32 {\n    let q = Point { x: 3, y: 4 };\n    return len(q);\n}\n' >"$work/sel.zirk"
run 1 "$work/sel.zirk" --plain
grep -q "sel.zirk:4:12: error: 'len' is not defined" "$work/err" || fail "selective: $(cat "$work/err")"

exit $failed
