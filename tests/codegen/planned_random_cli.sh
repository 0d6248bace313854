#!/bin/bash
# Random programs over every integer width (planned_gen.py) built for linux
# on the stack-slot path (--opt 0) and the planned path (--opt 1): each run
# prints what the virtual machine prints and exits as it does. With Wine, a
# quarter as many are built for win64 too and exit as the machine does.
# bash planned_random_cli.sh ZIRK_DEV TESTS_DIR   (ZIRK_RANDOM_CASES: more programs)
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check planned_random "python3 is missing"
probe_is_emulated "$dev" && skip_check planned_random "the Windows build checks this through its Linux twin"
if command -v wine >/dev/null; then
    export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$HOME/.wine-zirk}"
    if [ ! -d "$WINEPREFIX" ]; then wineboot --init >/dev/null 2>&1 || true; fi
else
    echo "planned_random_cli: wine is missing: the win64 builds are not run"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$tests/codegen/planned_gen.py" check "$dev" "${ZIRK_RANDOM_CASES:-400}" "$tmp" || exit 1
echo "planned_random_cli: ok"
