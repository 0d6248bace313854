#!/bin/bash
# Runs the generated-entries C host with a scratch folder for its modules,
# once as the embedding runs scripts by default and once with the machine's
# optimiser (ZIRK_VM_OPT=1).
# usage: run_gen_entries.sh RUNNER HOST   (RUNNER: "" natively, "valgrind", or the emulator)
runner=$1
host=$2
if [ "$runner" = valgrind ] && ! command -v valgrind >/dev/null; then
  echo "SKIP: valgrind is not installed"
  exit 77
fi
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
for opt in 0 1; do
  case "$runner" in
    "") ZIRK_VM_OPT=$opt "$host" "$dir" ;;
    valgrind) ZIRK_VM_OPT=$opt valgrind -q --error-exitcode=9 --leak-check=full --suppressions="$(dirname "$0")/valgrind.supp" "$host" "$dir" ;;
    *) ZIRK_VM_OPT=$opt "$runner" "$host" "Z:$dir" ;;  # under Wine the scratch folder is on drive Z:
  esac
  rc=$?
  [ $rc -eq 0 ] || { echo "FAIL: ZIRK_VM_OPT=$opt exit $rc"; exit $rc; }
done
echo "generated dispatch entries: ok"
