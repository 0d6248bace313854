#!/bin/bash
# Runs the component host in a scratch folder, then lets python3's JSON tool
# judge the file it saved the board to.
# usage: run_objects.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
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
  *) "$runner" "$host" "Z:$dir" ;;
esac
rc=$?
[ $rc -eq 0 ] || exit $rc
if ! command -v python3 >/dev/null; then
  echo "SKIP: python3 is not installed to judge the saved JSON"
  exit 77
fi
if ! python3 -m json.tool "$dir/board.json" >/dev/null; then
  echo "FAIL: the saved board is not JSON:"
  cat "$dir/board.json"
  exit 1
fi
echo "saved board is JSON ($(wc -c <"$dir/board.json") bytes)"
