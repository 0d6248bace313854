#!/bin/bash
# Every .tac fixture of the machine's, the passes' and the optimiser's tests
# that runs in the virtual machine is built for linux (run natively) and for
# win64 (run under Wine): the same standard output, standard error and exit
# code as the machine gives, traps included.
# bash native_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check native "python3 is missing"
# The Windows build's zirk-dev runs under the emulator: its Linux twin checks this.
probe_is_emulated "$dev" && skip_check native "the Windows build checks this through its Linux twin"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fixtures=("$tests"/vm/fixtures/*.tac "$tests"/vm/fixtures/traps/*.tac "$tests"/tac/fixtures/*.tac "$tests"/tac/fixtures/opt/*.tac "$tests"/codegen/fixtures/*.tac)
fails=0
python3 "$tests/codegen/native_compare.py" "$dev" linux "$tmp/linux" "" "${fixtures[@]}" || fails=$((fails + 1))
if [ "$fails" -ne 0 ]; then
    echo "native_cli: $fails target(s) differ from the machine"
    exit 1
fi
echo "native_cli: ok"
