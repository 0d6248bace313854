#!/usr/bin/env bash
# A host program's typed glue in a whole program: the dispatch entries of a
# game generator and the view entries of its widgets, run in the virtual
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
    "$dev" run "$dir/entries.zirk" $mode >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ "$rc" = 0 ] || fail "entries $mode: exit $rc ($(head -3 "$tmp/err"))"
done

# Refusals, each at the emit that asked for the entries.
cp "$dir/vm.zirk" "$dir/game.zirk" "$tmp/"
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

[ $fails -eq 0 ] || exit 1
echo "host glue programs: ok"
