#!/bin/bash
# Runs the host_reuse C host: natively, under valgrind, or under the emulator.
# usage: run_reuse.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
runner=$1
host=$2
if [ "$runner" = valgrind ] && ! command -v valgrind >/dev/null; then
  echo "SKIP: valgrind is not installed"
  exit 77
fi
case "$runner" in
  "") exec "$host" ;;
  valgrind) exec valgrind -q --error-exitcode=9 --leak-check=full --suppressions="$(dirname "$0")/valgrind.supp" "$host" ;;
  *) exec "$runner" "$host" ;;
esac
