#!/usr/bin/env bash
# A host program's typed glue in a whole program: the dispatch entries of a
# game generator (also of one whose dispatches are computed at compile
# time: found by running it; also of one whose dispatch signatures name its
# own module's types, which a component of the program gets as well) and
# the view entries of its widgets, run in the virtual
# machine (plain, checked loop, --opt) against a stand-in of the embedding
# module that records what the entries hand it; and the compile-time
# refusals of @dispatch_entries, @view_entries and @host_entry with their
# messages.
# Usage: bash hostglue_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
dir=$tests/vmapi/programs
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

for mode in "" --checked --opt; do
    for prog in entries gen_entries gen_shapes; do
        "$dev" run "$dir/$prog.zirk" $mode >"$tmp/out" 2>"$tmp/err"
        rc=$?
        [ "$rc" = 0 ] || fail "$prog $mode: exit $rc ($(head -3 "$tmp/err"))"
    done
done

cp "$dir/vm.zirk" "$dir/game.zirk" "$dir/moves.zirk" "$tmp/"
# Asked for by a generator of the embedding module, the entries name that
# module as the program imports it.
cat "$dir/vm.zirk" >"$tmp/emb.zirk"
printf 'pub @zirk fn gen_dispatch() {\n    @emit @dispatch_entries(game.gen);\n}\n' >>"$tmp/emb.zirk"
cat >"$tmp/aliased.zirk" <<'ZIRK'
import emb from "emb";
import game from "game";
@zirk { emb.gen_dispatch(); }
pub fn main() -> i32 {
    var inst: emb.Instance = emb.Instance { calls: 0; name: ""; kinds: ""; a0: 0; a1: 0; a2: 0; text: ""; ni: 0; nr: 0 };
    let r = hit(&inst, 5, 3, "abcd") or { return 1; };
    if (r != 7 || inst.kinds != "isi") { return 2; }
    return 0;
}
ZIRK
"$dev" run "$tmp/aliased.zirk" >"$tmp/aliased.out" 2>"$tmp/aliased.err"
rc=$?
[ "$rc" = 0 ] || fail "aliased: exit $rc ($(head -3 "$tmp/aliased.err"))"

# Refusals, each at the emit that asked for the entries.
refused() {  # refused NAME EMIT MESSAGE
    printf 'import vm from "vm";\nimport game from "game";\n@zirk {\n    %s\n}\npub fn main() -> i32 { return 0; }\n' "$2" >"$tmp/$1.zirk"
    "$dev" run "$tmp/$1.zirk" >"$tmp/$1.out" 2>"$tmp/$1.err"
    rc=$?
    [ "$rc" != 0 ] || fail "$1: compiled"
    grep -qF "$3" "$tmp/$1.err" || fail "$1: $(head -3 "$tmp/$1.err")"
    grep -q "$1.zirk:4:" "$tmp/$1.err" || fail "$1: not reported at the emit: $(head -3 "$tmp/$1.err")"
}
refused nogen '@emit @dispatch_entries(game.missing);' \
    '@dispatch_entries takes a generator of an imported module (a pub @zirk fn without parameters): `m.g`'
refused novm '@emit @dispatch_entries(vm.host_f64_bits);' '@dispatch_entries takes a generator of an imported module'
refused noview '@emit @view_entries(nothing);' '@view_entries takes an imported module: `m`'
refused nowidget '@emit @view_entries(vm);' "vm.gen_view: 'vm' declares no widget"
refused noentry '@emit pub fn e() -> i64 { return @host_entry(vm.absent); }' \
    '@host_entry takes a pub function of an imported module: `m.f`'
refused externentry '@emit pub fn e() -> i64 { return @host_entry(game.gen); }' \
    '@host_entry takes a pub function of an imported module: `m.f`'
refused ptrentry '@emit pub fn e() -> i64 { return @host_entry(vm.view_release); }' \
    "vm.host: parameter 'data' of 'vm.view_release' does not cross to a script: "

# Computed dispatches: what the generator does not emit has no entry, what
# it emits besides dispatches is not kept, and a generator that fails stops
# the compile with its own error, at its own line, called from the emit.
moved() {  # moved NAME GENERATOR MAIN-BODY MESSAGE [PLACE]
    printf 'import vm from "vm";\nimport moves from "moves";\n@zirk {\n    @emit @dispatch_entries(moves.%s);\n}\n' "$2" >"$tmp/$1.zirk"
    printf 'pub fn main() -> i32 {\n    var inst: vm.Instance = vm.Instance { calls: 0; name: ""; kinds: ""; a0: 0; a1: 0; a2: 0; text: ""; ni: 0; nr: 0 };\n    %s\n}\n' "$3" >>"$tmp/$1.zirk"
    "$dev" run "$tmp/$1.zirk" >"$tmp/$1.out" 2>"$tmp/$1.err"
    rc=$?
    if [ -z "$4" ]; then
        [ "$rc" = 0 ] || fail "$1: exit $rc ($(head -3 "$tmp/$1.err"))"
        return
    fi
    [ "$rc" != 0 ] || fail "$1: compiled"
    grep -qF "$4" "$tmp/$1.err" || fail "$1: $(head -3 "$tmp/$1.err")"
    [ -z "${5:-}" ] || grep -qF "$5" "$tmp/$1.err" || fail "$1: not reported at $5: $(head -3 "$tmp/$1.err")"
}
moved swim gen 'swim(&inst, 5, 1, 2) or { return 1; }; return 0;' "'swim' is not defined" "swim.zirk:8:"
moved hush gen 'hush(&inst, 5, 1, 2) or { return 1; }; return 0;' "'hush' is not defined" "hush.zirk:8:"
moved mixed mixed 'let r = ping(&inst, 5, 1, 2) or { return 1; }; if (r != 3 || inst.name != "ping") { return 2; } return 0;' ""
moved helper mixed 'return helper() as i32;' "'helper' is not defined"
moved twice twice 'return 0;' "vm.gen_dispatch: 'moves.twice' emits dispatch 'ping' twice" "twice.zirk:4:"
moved refuses refuses 'return 0;' "moves are not ready" "moves.zirk:34:"
grep -qF "in moves.refuses, called here" "$tmp/refuses.err" || fail "refuses: no note at the emit: $(cat "$tmp/refuses.err")"
moved traps traps 'return 0;' "index out of bounds" "moves.zirk:40:"
moved selfish selfish 'return 0;' "vm.gen_dispatch: 'moves.selfish' asks for its own dispatch entries while they are made" \
    "moves.zirk:47:"
moved pingpong ping_side 'return 0;' "vm.gen_dispatch: 'moves.ping_side' asks for its own dispatch entries while they are made" \
    "moves.zirk:57:"
# A chain of nine generators, each asking for the next one's entries.
{
    for i in 1 2 3 4 5 6 7 8 9; do
        printf 'pub @zirk fn g%s() {\n    @emit @dispatch fn d%s(n: i64, m: i64);\n' $i $i
        [ $i = 9 ] || printf '    @emit @dispatch_entries(chain.g%s);\n' $((i + 1))
        printf '}\n'
    done
} >"$tmp/chain.zirk"
printf 'import vm from "vm";\nimport chain from "chain";\n@zirk {\n    @emit @dispatch_entries(chain.g1);\n}\npub fn main() -> i32 { return 0; }\n' >"$tmp/deep.zirk"
"$dev" run "$tmp/deep.zirk" >"$tmp/deep.out" 2>"$tmp/deep.err"
rc=$?
[ "$rc" != 0 ] || fail "deep: compiled"
grep -qF "vm.gen_dispatch: dispatch entries asked for while dispatch entries are made, more than 8 deep" "$tmp/deep.err" ||
    fail "deep: $(head -3 "$tmp/deep.err")"
# Eight deep is allowed.
sed -i 's/@emit @dispatch_entries(chain.g1);/@emit @dispatch_entries(chain.g2);/' "$tmp/deep.zirk"
"$dev" run "$tmp/deep.zirk" >"$tmp/deep.out" 2>"$tmp/deep.err" || fail "eight deep: $(head -3 "$tmp/deep.err")"

[ $fails -eq 0 ] || exit 1
echo "host glue programs: ok"
