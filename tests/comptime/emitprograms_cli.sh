#!/usr/bin/env bash
# Programs that generate their own declarations with @emit, in the virtual
# machine (plain and checked loop, with --opt, through the TAC text) and
# natively: an enum and its names from a CSV file (the names equal
# `cut -d, -f1` of it), struct copies made by a compile-time for over a
# TypeInfo whose sizes and offsets equal gcc's, one program per kind of
# emitted declaration or member with the output it implies, and a generator
# of an imported module emitting into its caller (naming its own module's
# functions and consts), and templates calling a generator's function
# parameter.
# Usage: bash emitprograms_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
dir=$tests/comptime/programs/emit
. "$tests/judge.sh"
. "$tests/lower/program_check.sh"
probe_is_emulated "$dev" && skip_check emitprograms "the programs call the Linux C library"
command -v gcc >/dev/null || skip_check emitprograms "gcc is not installed"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

native() {  # native NAME SOURCE WANT_RC: lowered, built for Linux and run
    local name=$1 src=$2 want_rc=$3 rc
    "$dev" lower "$src" --target linux --dump >"$tmp/$name.n.tac" 2>"$tmp/$name.err" || { fail "$name: lower: $(head -3 "$tmp/$name.err")"; return; }
    "$dev" build "$tmp/$name.n.tac" --target linux -o "$tmp/$name.bin" 2>"$tmp/$name.err" || { fail "$name: build: $(head -3 "$tmp/$name.err")"; return; }
    "$tmp/$name.bin" >"$tmp/$name.got"
    rc=$?
    [ "$rc" = "$want_rc" ] || fail "$name native: exit $rc, wanted $want_rc"
    cmp -s "$tmp/$name.want" "$tmp/$name.got" || fail "$name native: output differs: $(diff "$tmp/$name.want" "$tmp/$name.got" | head -5)"
}

# The enum of a CSV file's first column; main returns the last variant's value.
cut -d, -f1 "$dir/colors.csv" >"$tmp/csv.want"
n=$(wc -l <"$dir/colors.csv")
check_program csv "$dir/csv_enum.zirk" $((n - 1))
native csv "$dir/csv_enum.zirk" $((n - 1))

# Struct copies against the C twin.
gcc -O0 -w "$dir/layout.c" -o "$tmp/layout" || fail "layout: the C twin does not build"
"$tmp/layout" >"$tmp/layout.want"
check_program layout "$dir/layout.zirk" 0
native layout "$dir/layout.zirk" 0

# One program per kind.
for src in "$dir"/kind_*.zirk; do
    name=$(basename "$src" .zirk)
    [ "$name" = kind_test ] && continue
    cp "$dir/$name.want" "$tmp/$name.want"
    # The link module binds its library in a Linux branch.
    if [ "$name" = kind_link ]; then
        "$dev" run "$src" --target linux >"$tmp/$name.got" 2>"$tmp/$name.err" || fail "$name: $(head -3 "$tmp/$name.err")"
        cmp -s "$tmp/$name.want" "$tmp/$name.got" || fail "$name: output differs"
    else
        check_program "$name" "$src" 0
    fi
    native "$name" "$src" 0
done

# A generator's function parameter called plainly in a template calls the
# function passed, also from a generator of another module and when its
# type names one of the generator's `type` parameters.
cp "$dir/fnparam.want" "$tmp/fnparam.want"
check_program fnparam "$dir/fnparam.zirk" 0
native fnparam "$dir/fnparam.zirk" 0

# An error in what an imported generator emits is reported in the
# generator's module, with one note at the call.
printf 'import gen_lib from "gen_lib";\n@zirk { gen_lib.twice(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/twice.zirk"
cp "$dir/gen_lib.zirk" "$tmp/"
"$dev" run "$tmp/twice.zirk" >/dev/null 2>"$tmp/err" && fail "twice: a name emitted twice was taken"
grep -q "gen_lib.zirk:17:5: error: \`same\` is already defined at .*gen_lib.zirk:16 (emitted by the call of gen_lib.twice at .*twice.zirk:2)" "$tmp/err" || fail "twice: $(head -3 "$tmp/err")"
[ "$(grep -c 'note: in gen_lib.twice, called here' "$tmp/err")" = 1 ] || fail "twice notes: $(cat "$tmp/err")"

# What an imported generator emits runs in its caller: a function of the
# generator's module that is not pub cannot be named there.
printf 'fn hidden() -> i64 { return 1; }\npub @zirk fn g() { @emit pub fn h() -> i64 { return hidden(); } }\n' >"$tmp/hid_lib.zirk"
printf 'import hid_lib from "hid_lib";\n@zirk { hid_lib.g(); }\npub fn main() -> i32 { return h() as i32; }\n' >"$tmp/hid.zirk"
"$dev" run "$tmp/hid.zirk" >/dev/null 2>"$tmp/err" && fail "hid: a hidden function was named at the call site"
grep -q "hid_lib.zirk:2:53: error: function 'hidden' of the generator's module cannot be named at the call site (it must be pub, and the generator called as \`module.generator(...)\`)" "$tmp/err" || fail "hid: $(head -3 "$tmp/err")"
grep -q "hid.zirk:2:9: note: in hid_lib.g, called here" "$tmp/err" || fail "hid note: $(cat "$tmp/err")"

# The types an imported generator's templates name through its own imports:
# the caller that does not import that module gets an import of it (once,
# for both calls); a type that is not pub, or one of a relative import,
# cannot be named at the call site.
mkdir -p "$tmp/q/sub"
printf 'pub struct Vec { x: i64; y: i64; }\npub tagged Sh { Dot; Box { w: i64; h: i64; } }\n' >"$tmp/q/mathy.zirk"
printf 'pub struct W { a: i64; }\n' >"$tmp/q/sub/other.zirk"
cat >"$tmp/q/lib1.zirk" <<'EOF2'
import mx from "mathy";
import rel from "./sub/other";
struct Hidden { a: i64; }
pub struct Pt { a: i64; }
pub @zirk fn mk(name: []const u8) {
    @emit pub fn $name(v: mx.Vec) -> i64 { return v.x + v.y; }
    @emit pub fn ${name}_of(x: i64, y: i64) -> i64 { let v = mx.Vec { x: x, y: y }; let p = Pt { a: 1 }; return $name(v) + p.a; }
}
pub @zirk fn hid() { @emit pub fn h(v: Hidden) -> i64 { return v.a; } }
pub @zirk fn relg() { @emit pub fn rr(v: rel.W) -> i64 { return v.a; } }
pub @zirk fn hidsz() { let s = @sizeof(Hidden); }
pub type MV = mx.Vec;
pub @zirk fn qsz() { let t = mx.Vec; @print(@sizeof(mx.Vec), " ", @sizeof(MV), " ", @alignof(mx.Vec), " ", @sizeof(t), " ", @typeof(t).kind == TypeKind.Struct, "|"); }
pub @zirk fn qtag() { @print(@sizeof(mx.Sh), "|"); }
pub @zirk fn qrel() { let s = @sizeof(rel.W); }
EOF2
printf 'import lib1 from "lib1";\n@zirk { lib1.mk("sum"); lib1.mk("sum2"); }\npub fn main() -> i32 { return (sum_of(2, 3) + sum2_of(1, 1)) as i32; }\n' >"$tmp/q/viaimp.zirk"
: >"$tmp/viaimp.want"
check_program viaimp "$tmp/q/viaimp.zirk" 9
native viaimp "$tmp/q/viaimp.zirk" 9
printf 'import lib1 from "lib1";\n@zirk { lib1.hid(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/q/hid.zirk"
"$dev" run "$tmp/q/hid.zirk" >/dev/null 2>"$tmp/err" && fail "hidden type: named at the call site"
grep -q "lib1.zirk:9:40: error: type 'Hidden' of the generator's module cannot be named at the call site (it must be pub, and the generator called as \`module.generator(...)\`)" "$tmp/err" || fail "hidden type: $(head -3 "$tmp/err")"
printf 'import lib1 from "lib1";\n@zirk { lib1.hidsz(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/q/hidsz.zirk"
"$dev" run "$tmp/q/hidsz.zirk" >/dev/null 2>"$tmp/err" && fail "hidden type in compile-time code: named at the call site"
grep -q "lib1.zirk:11:40: error: type 'Hidden' of the generator's module cannot be named at the call site" "$tmp/err" || fail "hidden type in compile-time code: $(head -3 "$tmp/err")"
printf 'import lib1 from "lib1";\n@zirk { lib1.relg(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/q/rel.zirk"
"$dev" run "$tmp/q/rel.zirk" >/dev/null 2>"$tmp/err" && fail "relative import type: named at the call site"
grep -q "lib1.zirk:10:42: error: type 'rel.W' comes from a relative import of the generator's module, which the call site cannot name" "$tmp/err" || fail "relative import type: $(head -3 "$tmp/err")"

# The types an imported generator's compile-time code names through its
# module's imports: sized as the caller imports that module, or through the
# import the compile gives the caller; a tagged union only when the caller
# imports its module itself; one of a relative import not at all.
printf 'import lib1 from "lib1";\n@zirk { lib1.qsz(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/q/qsz.zirk"
"$dev" run "$tmp/q/qsz.zirk" >/dev/null 2>"$tmp/err" || fail "qualified type sizes: $(head -3 "$tmp/err")"
[ "$(cat "$tmp/err")" = "16 16 8 16 true|" ] || fail "qualified type sizes: $(head -3 "$tmp/err")"
printf 'import lib1 from "lib1";\nimport m2 from "mathy";\n@zirk { lib1.qsz(); lib1.qtag(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/q/qtag.zirk"
"$dev" run "$tmp/q/qtag.zirk" >/dev/null 2>"$tmp/err" || fail "qualified tagged union: $(head -3 "$tmp/err")"
[ "$(cat "$tmp/err")" = "16 16 8 16 true|24|" ] || fail "qualified tagged union: $(head -3 "$tmp/err")"
printf 'import lib1 from "lib1";\n@zirk { lib1.qtag(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/q/qtag2.zirk"
"$dev" run "$tmp/q/qtag2.zirk" >/dev/null 2>"$tmp/err" && fail "tagged union of the generator's import: named at the call site"
grep -q "lib1.zirk:14:38: error: tagged union 'mx.Sh' of the generator's module's import cannot be named at the call site (the caller must import that module)" "$tmp/err" || fail "tagged union of the generator's import: $(head -3 "$tmp/err")"
grep -q "qtag2.zirk:2:9: note: in lib1.qtag, called here" "$tmp/err" || fail "tagged union note: $(cat "$tmp/err")"
printf 'import lib1 from "lib1";\n@zirk { lib1.qrel(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/q/qrel.zirk"
"$dev" run "$tmp/q/qrel.zirk" >/dev/null 2>"$tmp/err" && fail "relative import type in compile-time code: named at the call site"
grep -q "lib1.zirk:15:39: error: type 'rel.W' comes from a relative import of the generator's module, which the call site cannot name" "$tmp/err" || fail "relative import type in compile-time code: $(head -3 "$tmp/err")"

# A name a later block emits through a generator of another module: the
# note names the generator by its module's file stem.
printf 'pub @zirk fn getter(f: []const u8) { @emit pub fn get_${f}() -> i64 { return 3; } }\n' >"$tmp/glib2.zirk"
printf 'import g2 from "glib2";\n@zirk { let v = get_width(); }\n@zirk { g2.getter("width"); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/later.zirk"
"$dev" run "$tmp/later.zirk" >/dev/null 2>"$tmp/err" && fail "later: a name used before its block ran was found"
grep -q "later.zirk:2:17: error: this @zirk code cannot run yet: it uses 'get_width', which a later @zirk block emits (the block at line 3)" "$tmp/err" || fail "later: $(head -3 "$tmp/err")"
grep -q "later.zirk:3:2: note: this @zirk block emits 'get_width' (through glib2.getter); it runs later" "$tmp/err" || fail "later note: $(cat "$tmp/err")"

# A thread's block emits the thread nested in it: the thread rewrite makes
# its worker and piece runner, the splice is the literal 10. (Threads run
# where the runtime library exists: the Windows build.)
"$dev" lower "$dir/thread_lower.zirk" --dump >"$tmp/th.tac" 2>"$tmp/err" || fail "thread: $(head -3 "$tmp/err")"
grep -q '^fn Mill__worker__sum ' "$tmp/th.tac" || fail "thread: no Mill__worker__sum"
grep -q 'fn_addr *@Mill__worker__sum__fanrun' "$tmp/th.tac" || fail "thread: the fan does not run the emitted worker"
awk '/^fn Mill__worker__sum /{m=1;next} /^fn /{m=0} m' "$tmp/th.tac" | grep -q 'const_int *10 ' || fail "thread: the splice is not 10"

# A thread template with @zirk blocks of its own, and a nested thread emitted twice.
printf 'thread T { fn f() {} @zirk { @emit thread W { fn g() {} @zirk { } } } }\npub fn main() -> i32 { return 0; }\n' >"$tmp/th1.zirk"
"$dev" run "$tmp/th1.zirk" >/dev/null 2>"$tmp/err" && fail "th1: a thread template with a @zirk block was taken"
grep -q "th1.zirk:1:30: error: a thread an @emit thread generates has no @zirk blocks of its own: generate what they would make in the generator" "$tmp/err" || fail "th1: $(head -3 "$tmp/err")"
printf 'thread T { fn f() {} @zirk { @emit thread W { fn g() {} } @emit thread W { fn h() {} } } }\npub fn main() -> i32 { return 0; }\n' >"$tmp/th2.zirk"
"$dev" run "$tmp/th2.zirk" >/dev/null 2>"$tmp/err" && fail "th2: a thread emitted twice was taken"
grep -q "th2.zirk:1:59: error: thread \`W\` is already declared in \`T\`" "$tmp/err" || fail "th2: $(head -3 "$tmp/err")"

# Emitted tests run with the module's tests; a failing one fails.
out=$("$dev" test "$dir/kind_test.zirk" 2>&1)
[ $? = 0 ] && [ "$(printf '%s\n' "$out" | tail -1)" = "3 passed, 0 failed" ] || fail "emitted tests: $out"
printf '%s\n' "$out" | grep -qx "test square_of_3 ... ok" || fail "emitted tests: no square_of_3: $out"
sed 's/\$v \* \$v)/$v * $v + 1)/' "$dir/kind_test.zirk" >"$tmp/failing.zirk"
out=$("$dev" test "$tmp/failing.zirk" 2>&1) && fail "a failing emitted test passed: $out"
printf '%s\n' "$out" | tail -1 | grep -qx "1 passed, 2 failed" || fail "failing emitted tests: $out"

[ "$fails" = 0 ] || exit 1
echo "emitprograms: ok"
