#!/bin/bash
# Runs a C host of the embedding library in a scratch folder with a search
# folder, a file outside it and a link leading out of it.
# usage: run_host.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
runner=$1
host=$2
if [ "$runner" = valgrind ] && ! command -v valgrind >/dev/null; then
  echo "SKIP: valgrind is not installed"
  exit 77
fi
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/scripts/sub"
printf 'pub fn seven() -> i64 { return 7; }\n' > "$dir/scripts/util.zirk"
printf 'pub fn leak() -> i64 { return 1; }\n' > "$dir/secret.zirk"
ln -s ../secret.zirk "$dir/scripts/link.zirk"
arg=$dir
# A host trap outside a host function ends the process with 101 and its message.
if [ "$runner" != valgrind ]; then
  [ -n "$runner" ] && arg="Z:$dir"
  $runner "$host" "$arg" trap 2>"$dir/trap.err"
  rc=$?
  if [ $rc -ne 101 ] || ! grep -q 'stray trap' "$dir/trap.err"; then
    echo "FAIL: a stray host trap gave exit code $rc"
    exit 1
  fi
fi
case "$runner" in
  "") exec "$host" "$arg" ;;
  valgrind) exec valgrind -q --error-exitcode=9 --leak-check=full --suppressions="$(dirname "$0")/valgrind.supp" "$host" "$arg" ;;
  *)
    # Under Wine the scratch folder is reached through the Z: drive.
    exec "$runner" "$host" "Z:$dir" ;;
esac
