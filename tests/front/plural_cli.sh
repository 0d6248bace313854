#!/usr/bin/env bash
# zirk-dev plural-rules against CLDR: the compiled table must be exactly the
# rows tools/gen_plurals.py derives from cldr-core 48.2.0's
# supplemental/plurals.json (installed into the build directory when missing;
# skipped with a message when npm or the registry is unreachable).
# Usage: bash plural_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev=$1
tests=$2
root=$(cd "$tests/.." && pwd)
cldr=$(cd "$(dirname "$dev")/.." && pwd)/cldr
plurals=$cldr/node_modules/cldr-core/supplemental/plurals.json
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v python3 >/dev/null 2>&1; then
    skip_check plural_cli "python3 is not installed"
fi
if [ ! -f "$plurals" ]; then
    if ! command -v npm >/dev/null 2>&1; then
        skip_check plural_cli "npm is not installed"
    fi
    mkdir -p "$cldr"
    if ! (cd "$cldr" && npm install --no-save --no-audit --no-fund cldr-core@48.2.0 >"$work/npm.log" 2>&1); then
        tail -3 "$work/npm.log"
        skip_check plural_cli "cannot install cldr-core 48.2.0 (registry unreachable?)"
    fi
fi

failed=0
"$dev" plural-rules >"$work/table" || { echo "FAIL: zirk-dev plural-rules exit $?"; failed=1; }
python3 "$root/tools/gen_plurals.py" --rows "$plurals" >"$work/cldr" || failed=1
if ! cmp -s "$work/table" "$work/cldr"; then
    echo "FAIL: the compiled plural rules differ from CLDR's"
    diff "$work/cldr" "$work/table" | head -20
    failed=1
fi
rows=$(wc -l <"$work/table")
[ "$rows" -eq 224 ] || { echo "FAIL: $rows rows, expected 224"; failed=1; }
# The table's ends and the rows quoted as examples.
for row in 'af	one:n = 1;' 'zu	one:i = 0 or n = 1;' 'ja	' 'zh	' 'de	one:i = 1 and v = 0;' \
    'cy	zero:n = 0;one:n = 1;two:n = 2;few:n = 3;many:n = 6;' \
    'ar	zero:n = 0;one:n = 1;two:n = 2;few:n % 100 = 3..10;many:n % 100 = 11..99;'; do
    grep -qxF "$row" "$work/table" || { echo "FAIL: no row '$row'"; failed=1; }
done
# Rows in code order, a code with a subtag right before the bare code it
# extends, and a longer language code after the shorter one (ko kok-Latn kok).
order=" $(cut -f1 "$work/table" | tr '\n' ' ')"
for run in ' af ak am an ar ars as asa ast az ' ' ko kok-Latn kok ks ' ' ps pt-PT pt rm ' ' zh zu '; do
    case "$order" in
    *"$run"*) ;;
    *) echo "FAIL: the rows are not in the order '$run'"; failed=1 ;;
    esac
done
"$dev" plural-rules extra >/dev/null 2>&1 && { echo "FAIL: plural-rules took an argument"; failed=1; }

[ "$failed" -eq 0 ] && echo "plural_cli: ok ($rows rows agree with CLDR)"
exit "$failed"
