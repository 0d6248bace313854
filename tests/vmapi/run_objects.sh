#!/bin/bash
# Runs the component host in a scratch folder, then lets python3's JSON tool
# judge the file it saved the board to.
# usage: run_objects.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
source "$(dirname "$0")/host_runner.sh"
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
host_run "$(host_path "$dir")"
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
