#!/bin/bash
# Runs the host_calls C host in a scratch folder: a search folder with a data
# file, a file beside it, a link leading out of it, and a standard-library
# folder with the modules a context may refuse.
# With PICTURE (the picture100 library) the host, this library and picture100
# are copied into one folder and run from there, so that a script's
# @link("picture100") is found beside the library.
# usage: run_calls.sh RUNNER HOST [PICTURE]   (RUNNER: "" natively, "valgrind", or the emulator)
source "$(dirname "$0")/host_runner.sh"
picture=$3
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/scripts/sub" "$dir/stdlib"
printf 'inside' > "$dir/scripts/data.txt"
printf 'nested' > "$dir/scripts/sub/deep.txt"
printf '@zirk const D: string = @embed("deep.txt");\npub fn n() -> i64 { return D.len; }\n' > "$dir/scripts/sub/m.zirk"
printf 'secret' > "$dir/secret.txt"
ln -s ../secret.txt "$dir/scripts/link.txt"
printf 'pub fn n() -> i64 { return 1; }\n' > "$dir/stdlib/collections.zirk"
printf 'pub fn n() -> i64 { return 2; }\n' > "$dir/stdlib/mem.zirk"
printf 'pub fn n() -> i64 { return 3; }\n' > "$dir/stdlib/conv.zirk"
home=""
if [ -n "$picture" ] && [ -f "$picture" ]; then
  mkdir -p "$dir/home"
  lib=$(dirname "$host")/libzirkvm100.so
  [ -n "$runner" ] && [ "$runner" != valgrind ] && lib=$(dirname "$host")/zirkvm100.dll
  cp "$host" "$lib" "$picture" "$dir/home/" || exit 2
  host="$dir/home/$(basename "$host")"
  home=home
  export LD_LIBRARY_PATH="$dir/home${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
host_run "$(host_path "$dir")" $home
