#!/bin/bash
# Runs the host_entries C host with a scratch folder for the modules it writes.
# usage: run_entries.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
runner=$1
host=$2
if [ "$runner" = valgrind ] && ! command -v valgrind >/dev/null; then
  echo "SKIP: valgrind is not installed"
  exit 77
fi
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
case "$runner" in
  "") "$host" "$dir" ;;
  valgrind) valgrind -q --error-exitcode=9 --leak-check=full --suppressions="$(dirname "$0")/valgrind.supp" "$host" "$dir" ;;
  *) "$runner" "$host" "Z:$dir" ;;  # under Wine the scratch folder is on drive Z:
esac
