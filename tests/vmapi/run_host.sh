#!/bin/bash
# Runs a C host of the embedding library in a scratch folder with a search
# folder, a file outside it and a link leading out of it.
# usage: run_host.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
source "$(dirname "$0")/host_runner.sh"
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/scripts/sub"
printf 'pub fn seven() -> i64 { return 7; }\n' > "$dir/scripts/util.zirk"
printf 'pub fn leak() -> i64 { return 1; }\n' > "$dir/secret.zirk"
ln -s ../secret.zirk "$dir/scripts/link.zirk"
# A host trap outside a host function ends the process with 101 and its message.
if [ "$runner" != valgrind ]; then
  host_run "$(host_path "$dir")" trap 2>"$dir/trap.err"
  rc=$?
  if [ $rc -ne 101 ] || ! grep -q 'stray trap' "$dir/trap.err"; then
    echo "FAIL: a stray host trap gave exit code $rc"
    exit 1
  fi
fi
host_run "$(host_path "$dir")"
