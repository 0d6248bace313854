#!/bin/bash
# Embedding costs beside Lua 5.4 (liblua5.4-dev), by hand:
#   bench/embed_bench.sh [BUILD_DIR]   (default build/native, built already)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
lib=$build/vmapi
[ -f "$lib/libzirkvm100.so" ] || { echo "no $lib/libzirkvm100.so: build the zirkvm100 target first"; exit 2; }
[ -f /usr/include/lua5.4/lua.h ] || { echo "needs liblua5.4-dev"; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
gcc -O2 -o "$out/embed_bench" "$root/bench/embed_bench.c" -I"$root/compiler/vmapi" -I/usr/include/lua5.4 \
    -L"$lib" -lzirkvm100 -llua5.4 -Wl,-rpath,"$lib"
"$out/embed_bench"
# Component objects: dispatch round trips, saving and restoring 10,000 objects.
gcc -O2 -o "$out/embed_objects_bench" "$root/bench/embed_objects_bench.c" -I"$root/compiler/vmapi" -I/usr/include/lua5.4 \
    -L"$lib" -lzirkvm100 -llua5.4 -Wl,-rpath,"$lib"
"$out/embed_objects_bench"
