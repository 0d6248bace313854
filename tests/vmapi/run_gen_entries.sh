#!/bin/bash
# Runs the generated-entries C host with a scratch folder for its modules,
# once as the embedding runs scripts by default and once with the machine's
# optimiser (ZIRK_VM_OPT=1).
# usage: run_gen_entries.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
source "$(dirname "$0")/host_runner.sh"
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
for opt in 0 1; do
  ZIRK_VM_OPT=$opt host_run "$(host_path "$dir")"
  rc=$?
  [ $rc -eq 0 ] || { echo "FAIL: ZIRK_VM_OPT=$opt exit $rc"; exit $rc; }
done
echo "generated dispatch entries: ok"
