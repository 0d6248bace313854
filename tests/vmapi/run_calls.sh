#!/bin/bash
# Runs the host_calls C host in a scratch folder: a search folder with a data
# file, a file beside it, a link leading out of it, and a standard-library
# folder with the modules a context may refuse.
# usage: run_calls.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
runner=$1
host=$2
if [ "$runner" = valgrind ] && ! command -v valgrind >/dev/null; then
  echo "SKIP: valgrind is not installed"
  exit 77
fi
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/scripts/sub" "$dir/stdlib"
printf 'inside' > "$dir/scripts/data.txt"
printf 'nested' > "$dir/scripts/sub/deep.txt"
printf 'secret' > "$dir/secret.txt"
ln -s ../secret.txt "$dir/scripts/link.txt"
printf 'pub fn n() -> i64 { return 1; }\n' > "$dir/stdlib/collections.zirk"
printf 'pub fn n() -> i64 { return 2; }\n' > "$dir/stdlib/mem.zirk"
printf 'pub fn n() -> i64 { return 3; }\n' > "$dir/stdlib/conv.zirk"
case "$runner" in
  "") exec "$host" "$dir" ;;
  valgrind) exec valgrind -q --error-exitcode=9 --leak-check=full --suppressions="$(dirname "$0")/valgrind.supp" "$host" "$dir" ;;
  *) exec "$runner" "$host" "Z:$dir" ;;  # under Wine the scratch folder is on drive Z:
esac
