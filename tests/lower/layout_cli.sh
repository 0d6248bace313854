#!/bin/bash
# zirk-dev layout against gcc: the sizes, alignments and field offsets of
# tests/lower/layouts/*.zirk equal sizeof, _Alignof and offsetof of the C
# twins beside them (plain, packed, packed and aligned, nested, array,
# union and tagged-union types).
# bash layout_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
dir="$2/lower/layouts"
. "$2/judge.sh"
command -v gcc >/dev/null || skip_check layout "gcc is not installed"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
for src in "$dir"/*.zirk; do
    name=$(basename "$src" .zirk)
    gcc -O0 -w "$dir/$name.c" -o "$tmp/$name" || { echo "FAIL: $name: the C twin does not build"; fails=$((fails + 1)); continue; }
    "$tmp/$name" | sort >"$tmp/want"
    "$dev" layout "$src" | tr -d '\r' | sort >"$tmp/got"
    if ! cmp -s "$tmp/want" "$tmp/got"; then
        echo "FAIL: $name: layouts differ from gcc's"
        diff "$tmp/want" "$tmp/got" | head -20
        fails=$((fails + 1))
    fi
done
[ "$fails" = 0 ] || exit 1
echo "layout: ok"
