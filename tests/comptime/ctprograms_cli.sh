#!/usr/bin/env bash
# Compile-time code in whole programs: constants computed at compile time
# equal what their C twin (gcc) computes at run time, in the virtual machine
# and natively; a binary file embedded from a folder beside the source has
# the CRC-32 python3's zlib gives; `fib(30)` stands as 832040 in the TAC;
# --zirk-fuel sets the fuel the fuel message names; a check gives the
# checker's messages of a module with compile-time code; `@embed` bounds;
# a TypeInfo's sizes and field offsets equal gcc's and lowering's layouts;
# functions, modules and attributes are values (FnInfo, ModuleInfo,
# @module_api, has_attr) with their messages; type names of imported
# modules (qualified, aliased, hidden) name one type; a type an imported
# generator names through its own import has the TypeInfo it has when the
# caller imports that module.
# Usage: bash ctprograms_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
dir=$tests/comptime/programs
. "$tests/judge.sh"
. "$tests/lower/program_check.sh"
probe_is_emulated "$dev" && skip_check ctprograms "the programs call the Linux C library"
command -v gcc >/dev/null || skip_check ctprograms "gcc is not installed"
command -v python3 >/dev/null || skip_check ctprograms "python3 is not installed"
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

# The table of constants against the C twin.
gcc -O0 -fwrapv -w "$dir/consts.c" -o "$tmp/consts" || fail "consts: the C twin does not build"
"$tmp/consts" >"$tmp/consts.want"
want_rc=$?
check_program consts "$dir/consts/main.zirk" "$want_rc"
native consts "$dir/consts/main.zirk" "$want_rc"
# The constants are literals in the program: no call of their functions is left.
"$dev" lower "$dir/consts/main.zirk" --dump >"$tmp/consts.tac" 2>/dev/null
awk '/^fn main /{m=1} /^fn /&&!/^fn main /{m=0} m' "$tmp/consts.tac" | grep -v "@show\|@shape_text" | grep -q "call  *@" && fail "consts: main still calls the functions of its constants"
grep -q "const_int  *10946 " "$tmp/consts.tac" || fail "consts: F is not the literal 10946"

# TypeInfo sizes, alignments and field offsets (packed, @align, unions,
# tagged unions, a field of a type declared later) equal gcc's layout of the
# C twin and the layout lowering gives the same types.
gcc -w "$dir/layout.c" -o "$tmp/layout" || fail "layout: the C twin does not build"
"$tmp/layout" | sort >"$tmp/layout.want"
"$dev" lower "$dir/layout.zirk" 2>&1 >/dev/null | sort >"$tmp/layout.got"
cmp -s "$tmp/layout.want" "$tmp/layout.got" || fail "layout: TypeInfo differs from gcc: $(diff "$tmp/layout.want" "$tmp/layout.got" | head -5)"
"$dev" layout "$dir/layout.zirk" | sort >"$tmp/layout.lwr"
cmp -s "$tmp/layout.lwr" "$tmp/layout.got" || fail "layout: TypeInfo differs from lowering: $(diff "$tmp/layout.lwr" "$tmp/layout.got" | head -5)"

# Functions, modules and attributes as compile-time values.
cat >"$tmp/handles.want" <<'W'
geo 2 2
area(2) ret true attrs true
norm(1) ret true attrs false
add 2 b true Function
fn_i32_i32_to_i32 true true Function
area w
2 len Value Ptr
true false
true truefalse T2 2 T1
W
"$dev" api "$dir/handles/geo.zirk" 2>/dev/null | grep -v "^fn geo.norm(" >>"$tmp/handles.want"
"$dev" run "$dir/handles/main.zirk" 2>"$tmp/handles.got" >/dev/null || fail "handles: $(head -3 "$tmp/handles.got")"
cmp -s "$tmp/handles.want" "$tmp/handles.got" || fail "handles: $(diff "$tmp/handles.want" "$tmp/handles.got" | head -6)"
cp "$dir/handles/geo.zirk" "$tmp/"
while IFS='|' read -r code message; do
    printf 'import geo from "geo";\nattr marker;\nstruct P { @marker a: u8; }\n@zirk { %s }\npub fn main() -> i32 { return 0; }\n' "$code" >"$tmp/h.zirk"
    "$dev" run "$tmp/h.zirk" >/dev/null 2>"$tmp/err" && fail "handles: '$code' ran"
    grep -qF "h.zirk:4:" "$tmp/err" && grep -qF "error: $message" "$tmp/err" || fail "handles: '$code': $(head -3 "$tmp/err")"
done <<'CASES'
@moduleinfo(nope);|@moduleinfo takes a module: the alias of an import in scope
@module_api(nope);|@module_api takes a module: the alias of an import in scope
let i = @typeof(geo.nothing);|@typeof(geo.nothing): module 'geo' has no pub function 'nothing'
@print(@module_api(geo, ["hidden"]));|'hidden' is not a pub function of module 'geo'
let t = @typeof(P); @print(t.fields[0].has_attr(nope));|has_attr() argument must be an attribute
let t = @typeof(P); @print(t.fields[0].has_attr(geo.nope));|module 'geo' has no pub type or attribute 'nope'
__ct_fninfo_into(5, 0 as *__ct_FnInfo);|internal error: a bad id given to the compile-time intrinsic '__ct_fninfo_into'
let m = @moduleinfo(geo); __ct_moduleinfo_into(__ct_module_ref(0), 64 as *__ct_ModuleInfo);|@moduleinfo was given memory outside the compile-time machine
var s: string = ""; let m = @moduleinfo(geo); __ct_module_api_raw(__ct_module_ref(0), 4096, 2, &s);|@module_api was given memory outside the compile-time machine
CASES
# attr() of an attribute an imported module declares, read on that module's function.
printf 'pub attr unit(name: string, scale: i64);\n@unit("km", 1000)\npub fn far(x: i64) -> i64 { return x; }\n' >"$tmp/units.zirk"
printf 'import units from "units";\n@zirk {\n    let m = @moduleinfo(units);\n    let u = m.functions[0].attr(units.unit);\n    @print(m.functions[0].name, " ", u.name, " ", u.scale, "\\n");\n}\npub fn main() -> i32 { return 0; }\n' >"$tmp/um.zirk"
echo "far km 1000" >"$tmp/um.want"
"$dev" run "$tmp/um.zirk" 2>"$tmp/um.got" >/dev/null || fail "attr(): $(head -3 "$tmp/um.got")"
cmp -s "$tmp/um.want" "$tmp/um.got" || fail "attr(): $(diff "$tmp/um.want" "$tmp/um.got" | head -4)"
cp "$dir/handles/gens.zirk" "$tmp/"
printf 'import gens from "gens";\n@zirk { @print(@module_api(gens)); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/g.zirk"
"$dev" run "$tmp/g.zirk" >/dev/null 2>"$tmp/err" && fail "handles: @module_api of a generator naming a const ran"
grep -qF "g.zirk:2:16: error: vm.host: generator 'gens.gen' names 'LIMIT', a const of the module: a script's compile sees only the module's pub types and zirk's builtins" "$tmp/err" || fail "handles: generator check: $(head -3 "$tmp/err")"

# `@target` in run-time code is the literal of the compile's target, in the
# VM and in a native build.
printf '@profile(t1);\nimport out from "out";\npub fn main() -> i32 { let t = @target; out.show("on {t}"); return 0; }\n' >"$tmp/tgt.zirk"
cp "$dir/consts/out.zirk" "$tmp/"
echo "on linux" >"$tmp/tgt.want"
check_program tgt "$tmp/tgt.zirk" 0
native tgt "$tmp/tgt.zirk" 0

# @embed of a binary file from ../data, checked by its CRC-32 at run time.
mkdir -p "$tmp/em/src" "$tmp/em/data"
cp "$dir/embed/src/"*.zirk "$tmp/em/src/"
python3 -c "
import random, zlib, sys
random.seed(45)
b = bytes(random.randrange(256) for _ in range(100000)) + b'\0\xff\0'
open(sys.argv[1], 'wb').write(b)
print(len(b), zlib.crc32(b))" "$tmp/em/data/blob.bin" >"$tmp/embed.want"
check_program embed "$tmp/em/src/main.zirk" 0
native embed "$tmp/em/src/main.zirk" 0

# A file over 16 MiB is refused; so is one that is not there.
head -c 16777217 /dev/zero >"$tmp/em/data/blob.bin"
"$dev" run "$tmp/em/src/main.zirk" >/dev/null 2>"$tmp/err" && fail "embed: a 16 MiB + 1 file was taken"
grep -q 'error: @embed("../data/blob.bin"): the file is larger than 16 MiB' "$tmp/err" || fail "embed bound: $(head -3 "$tmp/err")"
head -c 16777216 /dev/zero >"$tmp/em/data/blob.bin"
out=$("$dev" run "$tmp/em/src/main.zirk" 2>"$tmp/err")
want=$(python3 -c "import zlib; print(16777216, zlib.crc32(bytes(16777216)))")
[ "$out" = "$want" ] || fail "embed: 16 MiB exactly: '$out' $(head -3 "$tmp/err")"
rm "$tmp/em/data/blob.bin"
"$dev" run "$tmp/em/src/main.zirk" >/dev/null 2>"$tmp/err" && fail "embed: a missing file was taken"
grep -q 'error: @embed("../data/blob.bin"): cannot read the file' "$tmp/err" || fail "embed missing: $(head -3 "$tmp/err")"

# fib(30) at compile time: the literal in the TAC, with the fuel raised.
cat >"$tmp/fib.zirk" <<'Z'
fn fib(n: i64) -> i64 { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }
@zirk const F: i64 = fib(30);
pub fn main() -> i32 { return (F % 256) as i32; }
Z
"$dev" lower "$tmp/fib.zirk" --dump --zirk-fuel 100000000 >"$tmp/fib.tac" 2>"$tmp/err" || fail "fib: $(head -3 "$tmp/err")"
grep -q "const_int  *832040 " "$tmp/fib.tac" || fail "fib(30) is not 832040 in the TAC"
"$dev" run "$tmp/fib.zirk" --zirk-fuel 1000 >/dev/null 2>"$tmp/err" && fail "fib: ran on 1000 operations"
grep -q "exceeded its fuel (1000 operations); raise the budget with --zirk-fuel <n>" "$tmp/err" || fail "fuel message: $(head -3 "$tmp/err")"
"$dev" run "$tmp/fib.zirk" --zirk-fuel x >/dev/null 2>"$tmp/err"
[ $? = 2 ] && grep -q "zirk-dev: --zirk-fuel takes a positive number" "$tmp/err" || fail "--zirk-fuel x: $(cat "$tmp/err")"

# The other limits are raised and lowered the same way.
printf 'fn deep(n: i64) -> i64 { if (n == 0) { return 0; } return deep(n - 1) + 1; }\n@zirk const D: i64 = deep(100);\npub fn main() -> i32 { return D as i32; }\n' >"$tmp/deep.zirk"
"$dev" run "$tmp/deep.zirk" >/dev/null 2>&1
[ $? = 100 ] || fail "depth 100 under the default limit"
"$dev" run "$tmp/deep.zirk" --zirk-depth 50 >/dev/null 2>"$tmp/err" && fail "--zirk-depth 50: ran"
grep -q "exceeded its call depth (50 calls); raise it with --zirk-depth <n>" "$tmp/err" || fail "--zirk-depth: $(head -3 "$tmp/err")"
"$dev" run "$tmp/deep.zirk" --zirk-memory 20000 >/dev/null 2>"$tmp/err" && fail "--zirk-memory 20000: ran"
grep -q "exceeded its memory limit (20000 bytes); raise it with --zirk-memory <n>" "$tmp/err" || fail "--zirk-memory: $(head -3 "$tmp/err")"

# A compile-time loop without end stops with the fuel message, and the
# compiler goes on to the next command.
printf '@zirk { while (true) {} }\npub fn main() -> i32 { return 0; }\n' >"$tmp/spin.zirk"
"$dev" run "$tmp/spin.zirk" >/dev/null 2>"$tmp/err"
[ $? = 1 ] || fail "spin: exit $?"
grep -q "spin.zirk:1:.*error: compile-time execution exceeded its fuel (10000000 operations)" "$tmp/err" || fail "spin: $(head -3 "$tmp/err")"

# @print goes to standard error, never to standard output.
printf '@zirk { @print("to stderr"); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/pr.zirk"
out=$("$dev" run "$tmp/pr.zirk" 2>"$tmp/err")
[ -z "$out" ] || fail "@print reached standard output: '$out'"
grep -q "to stderr" "$tmp/err" || fail "@print: $(cat "$tmp/err")"

# A check gives the checker's own messages of a module with compile-time
# code, besides what its compile-time code reports.
printf '@profile(t1);\n@link("libc.so.6")\nextern fn puts(s: *const u8) -> i32;\n@zirk { @compile_error("stop here"); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/chk.zirk"
"$dev" check "$tmp/chk.zirk" --plain >/dev/null 2>"$tmp/err" && fail "check: passed"
grep -q "error: stop here" "$tmp/err" || fail "check: no compile-time error: $(head -3 "$tmp/err")"
grep -q "error: 'libc.so.6' is a platform library" "$tmp/err" || fail "check: the @link message is missing: $(head -5 "$tmp/err")"

# A pure module the program imports runs at compile time; a capability
# module (one with @link) does not.
mkdir -p "$tmp/dep"
printf 'pub fn cube(n: i64) -> i64 { return n * n * n; }\npub const K: i64 = 5;\n' >"$tmp/dep/mathx.zirk"
printf 'import mx from "mathx";\n@zirk const C: i64 = mx.cube(7) + mx.K;\npub fn main() -> i32 { return (C %% 256) as i32; }\n' >"$tmp/dep/main.zirk"
"$dev" run "$tmp/dep/main.zirk" >/dev/null 2>"$tmp/err"
[ $? = 92 ] || fail "pure dependency: exit $?: $(head -3 "$tmp/err")"
"$dev" lower "$tmp/dep/main.zirk" --dump 2>/dev/null | grep -q "const_int  *348 " || fail "pure dependency: 348 is not a literal"
cp "$dir/consts/out.zirk" "$tmp/dep/"
printf 'import out from "out";\n@zirk { out.show("x"); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/dep/cap.zirk"
"$dev" run "$tmp/dep/cap.zirk" >/dev/null 2>"$tmp/err" && fail "capability module: ran at compile time"
grep -qF "cap.zirk:2:9: error: compile-time code cannot call out.show: out is a capability module (it declares extern fn printf of the library libc.so.6); only pure modules run at compile time" "$tmp/err" || fail "capability module: $(head -3 "$tmp/err")"

# Type names of imported modules: a qualified name, an alias of the
# imported module and a local alias of it are one type; a hidden name the
# module also names plainly is that type, one it names only hidden stays.
mkdir -p "$tmp/tn"
printf 'pub struct V { x: i64; y: i64; }\npub type VA = V;\npub struct W { v: V; k: i32; }\n' >"$tmp/tn/geo.zirk"
cat >"$tmp/tn/names.zirk" <<'EOF2'
import { W } from "geo";
import geo from "geo";
type L = geo.VA;
@zirk {
    let a = geo.VA;
    let l = L;
    let f: type = @typeof(W).fields[0].type;
    @print(a, " ", l, " ", a == geo.V, " ", l == geo.V, " ", @typeof(l).fields.len, " ", f, " ", f == geo.V, "|");
}
pub fn main() -> i32 { return 0; }
EOF2
# (Compile-time printing goes to standard error.)
"$dev" run "$tmp/tn/names.zirk" >/dev/null 2>"$tmp/err" || fail "type names: $(head -3 "$tmp/err")"
[ "$(cat "$tmp/err")" = "geo.V geo.V true true 2 geo.V true|" ] || fail "type names: $(head -3 "$tmp/err")"
printf 'import { W } from "geo";\n@zirk { let f: type = @typeof(W).fields[0].type; @print(f, " ", @sizeof(f), "|"); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/tn/hidden.zirk"
"$dev" run "$tmp/tn/hidden.zirk" >/dev/null 2>"$tmp/err" || fail "hidden type name: $(head -3 "$tmp/err")"
[ "$(cat "$tmp/err")" = "geo.~V 16|" ] || fail "hidden type name: $(head -3 "$tmp/err")"

# A type an imported generator names through its own module's import, which
# the caller does not import: its TypeInfo (fields with offsets and types,
# variants), @has_field and @field_type answer as when the caller imports
# that module itself.
mkdir -p "$tmp/fq"
cat >"$tmp/fq/shapes.zirk" <<'EOF2'
pub const N: i64 = 3;
pub struct In { a: u8; b: i32; }
pub struct S { tag: u8; at: In; v: i64; arr: [N]u16; w: bool; }
pub enum Col : u8 { Red = 1; Green = 5; Blue = 9; }
pub fn S.total(self) -> i64 { return self.v; }
fn S.hidden(self) -> i64 { return 0; }
pub fn S.pick(self, by: In, c: Col, n: [N]u16) -> ?*In { return null; }
EOF2
cat >"$tmp/fq/glib.zirk" <<'EOF2'
import sh from "shapes";
@zirk fn show_fields(t: type) {
    let info = @typeof(t);
    @print(info.size, " ", info.align, " ", info.kind == TypeKind.Struct, ":");
    var i: i64 = 0;
    while (i < info.fields.len) {
        let f = info.fields[i];
        @print(" ", f.name, "@", f.offset, "/", f.size, "=", @typeof(f.type).size, "~", @typeof(f.type).kind == TypeKind.Struct);
        i = i + 1;
    }
    @print("|");
}
pub @zirk fn show() {
    show_fields(sh.S);
    show_fields(@field_type(sh.S, "at"));
    @print(@has_field(sh.S, "v"), " ", @has_field(sh.S, "nope"), " ", @typeof(@field_type(sh.S, "arr")).size, "|");
    let e = @typeof(sh.Col);
    @print(e.kind == TypeKind.Enum, " ", e.size, ":");
    var i: i64 = 0;
    while (i < e.variants.len) {
        @print(" ", e.variants[i].name, "=", e.variants[i].value);
        i = i + 1;
    }
    @print("|");
}
EOF2
printf 'import glib from "glib";\n@zirk { glib.show(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/fq/via.zirk"
printf 'import glib from "glib";\nimport sh from "shapes";\n@zirk { glib.show(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/fq/direct.zirk"
fq_want='32 8 true: tag@0/1=1~false at@4/8=8~true v@16/8=8~false arr@24/6=6~false w@30/1=1~false|8 4 true: a@0/1=1~false b@4/4=4~false|true false 6|true 1: Red=1 Green=5 Blue=9|'
for p in direct via; do
    "$dev" run "$tmp/fq/$p.zirk" >/dev/null 2>"$tmp/err" || fail "foreign type info ($p): $(head -3 "$tmp/err")"
    [ "$(cat "$tmp/err")" = "$fq_want" ] || fail "foreign type info ($p): $(head -3 "$tmp/err")"
done
# Its pub methods, as @has_method and a TypeInfo's methods (by their own
# names) tell them.
printf 'import sh from "shapes";\npub @zirk fn hm() { @print(@has_method(sh.S, "total"), " ", @has_method(sh.S, "hidden"), " ", @has_method(sh.S, "nope"), "|"); }\n' >"$tmp/fq/glib3.zirk"
printf 'import glib3 from "glib3";\n@zirk { glib3.hm(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/fq/hmvia.zirk"
printf 'import glib3 from "glib3";\nimport sh from "shapes";\n@zirk { glib3.hm(); let ms = @typeof(sh.S).methods; @print(ms.len, " ", ms[0].name, "|"); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/fq/hmdirect.zirk"
"$dev" run "$tmp/fq/hmvia.zirk" >/dev/null 2>"$tmp/err" || fail "foreign type methods: $(head -3 "$tmp/err")"
[ "$(cat "$tmp/err")" = "true false false|" ] || fail "foreign type methods: $(head -3 "$tmp/err")"
"$dev" run "$tmp/fq/hmdirect.zirk" >/dev/null 2>"$tmp/err" || fail "imported type methods: $(head -3 "$tmp/err")"
[ "$(cat "$tmp/err")" = "true false false|2 total|" ] || fail "imported type methods: $(head -3 "$tmp/err")"
# A TypeInfo's methods: names, parameters and results name the same types
# with and without the caller's own import of the module.
cat >"$tmp/fq/glib4.zirk" <<'EOF2'
import sh from "shapes";
pub @zirk fn ms() {
    let ms = @typeof(sh.S).methods;
    @print(ms.len, ":");
    var i: i64 = 0;
    while (i < ms.len) {
        let m = ms[i];
        @print(" ", m.name, "/", m.params.len, "/", m.ret == i64, @typeof(m.ret).size, " ", m.recv);
        if (m.params.len == 3) { @print(" ret=", @inner_type(@inner_type(m.ret)) == sh.In); }
        var k: i64 = 0;
        while (k < m.params.len) {
            let p = m.params[k];
            @print(" ", p.name, "=", p.type == sh.In, p.type == sh.Col, @typeof(p.type).size);
            if (k == 2) { @print(@inner_type(p.type) == u16, @typeof(p.type).len); }
            k = k + 1;
        }
        i = i + 1;
    }
    @print("|");
}
EOF2
printf 'import glib4 from "glib4";\n@zirk { glib4.ms(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/fq/msvia.zirk"
printf 'import glib4 from "glib4";\nimport sh from "shapes";\n@zirk { glib4.ms(); }\npub fn main() -> i32 { return 0; }\n' >"$tmp/fq/msdirect.zirk"
ms_want='2: total/0/true8 Value pick/3/false8 Value ret=true by=truefalse8 c=falsetrue1 n=falsefalse6true3|'
for p in direct via; do
    "$dev" run "$tmp/fq/ms$p.zirk" >/dev/null 2>"$tmp/err" || fail "foreign type method infos ($p): $(head -3 "$tmp/err")"
    [ "$(cat "$tmp/err")" = "$ms_want" ] || fail "foreign type method infos ($p): $(head -3 "$tmp/err")"
done

# A struct emitted with those fields and their types is laid out alike.
cat >"$tmp/fq/glib2.zirk" <<'EOF2'
import sh from "shapes";
pub @zirk fn copy() {
    let info = @typeof(sh.S);
    @emit pub struct Copy {
        comptime for (f in info.fields) { ${f.name}: ${f.type}; }
    }
    @emit pub fn copy_size() -> i64 { var c: Copy; c.at.b = 7; return @sizeof(Copy) + c.at.b as i64; }
}
EOF2
printf 'import glib2 from "glib2";\n@zirk { glib2.copy(); }\npub fn main() -> i32 { return copy_size() as i32; }\n' >"$tmp/fq/copy.zirk"
"$dev" run "$tmp/fq/copy.zirk" >/dev/null 2>"$tmp/err"
rc=$?
[ "$rc" = 39 ] || fail "foreign type's fields emitted: exit $rc: $(head -3 "$tmp/err")"

[ "$fails" = 0 ] || exit 1
echo "ctprograms: all passed"
