#!/usr/bin/env bash
# zirk-dev linkcheck FILE.zirk DIR: a mingw-built DLL whose exports objdump
# lists, a program linking a symbol it has and one it lacks, and a library
# that is nowhere.
# Usage: bash linkcheck_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
. "$2/judge.sh"
command -v x86_64-w64-mingw32-gcc >/dev/null || skip_check linkcheck "mingw-w64 is not installed"
command -v objdump >/dev/null || skip_check linkcheck "objdump is not installed"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

printf '__declspec(dllexport) int f(int x) { return x + 1; }\n' >"$tmp/lib.c"
x86_64-w64-mingw32-gcc -shared -o "$tmp/mylib.dll" "$tmp/lib.c" || { echo "FAIL: the DLL does not build"; exit 1; }
# The judge: the DLL exports f and no h.
objdump -p "$tmp/mylib.dll" | grep -q '^	\[ *0\] f$' || fail "objdump does not list f: $(objdump -p "$tmp/mylib.dll" | grep -A3 Ordinal)"
objdump -p "$tmp/mylib.dll" | grep -q '\] h$' && fail "objdump lists h"

ext() { printf '@link("%s")\nextern fn %s(x: i32) -> i32;\n' "$1" "$2"; }
{ ext mylib f; printf 'pub fn main() -> i32 { return f(1); }\n'; } >"$tmp/good.zirk"
{ ext mylib f; ext mylib h; ext mylib k; printf 'pub fn main() -> i32 { return f(1) + h(2) + k(3); }\n'; } >"$tmp/bad.zirk"
{ ext nolib g; printf 'pub fn main() -> i32 { return g(1); }\n'; } >"$tmp/none.zirk"

"$dev" linkcheck "$tmp/good.zirk" "$tmp" >"$tmp/out" 2>&1 || fail "good: $(cat "$tmp/out")"
"$dev" linkcheck "$tmp/bad.zirk" "$tmp" >"$tmp/out" 2>&1
[ $? = 1 ] || fail "bad: not refused"
grep -q "error: unresolved symbol 'h' in 'mylib.dll'" "$tmp/out" || fail "bad: h: $(cat "$tmp/out")"
grep -q "error: unresolved symbol 'k' in 'mylib.dll'" "$tmp/out" || fail "bad: every missing symbol: $(cat "$tmp/out")"
grep -q "'f'" "$tmp/out" && fail "bad: f reported: $(cat "$tmp/out")"
"$dev" linkcheck "$tmp/none.zirk" "$tmp" >"$tmp/out" 2>&1
[ $? = 1 ] || fail "none: not refused"
grep -q "error: cannot find library 'nolib.dll'" "$tmp/out" || fail "none: $(cat "$tmp/out")"
# A file that is no DLL is no library.
printf 'not a dll' >"$tmp/junk.dll"
{ ext junk f; printf 'pub fn main() -> i32 { return f(1); }\n'; } >"$tmp/junk.zirk"
"$dev" linkcheck "$tmp/junk.zirk" "$tmp" >"$tmp/out" 2>&1
[ $? = 1 ] || fail "junk: not refused"
"$dev" linkcheck "$tmp/good.zirk" >/dev/null 2>&1
[ $? = 2 ] || fail "usage: no DIR accepted"

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "linkcheck: ok"
