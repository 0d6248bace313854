#!/usr/bin/env bash
# zirk-dev asm: exact output in both ABI modes, assembler errors rendered with
# exit 1, usage and unreadable files with exit 2; then every operand form of
# the assembler compared byte for byte with the GNU assembler (asm_gas.py over
# fixtures/asm/gas_forms.txt).
# Usage: bash asm_gas_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")  # the runs below change directory
tests=$2
fixtures=$tests/front/fixtures/asm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# run NAME ARGS...: the command in the fixture directory (so that diagnostics
# name the file as the expected texts do); output in $work/out and $work/err.
run() {
    (cd "$fixtures" && "$dev" asm "$@") >"$work/out" 2>"$work/err"
}

same() {  # same FILE EXPECTED WHAT
    cmp -s "$1" "$2" || {
        fail "$3 differs"
        diff "$2" "$1"
    }
}

for mode in win64:0 sysv:1; do
    name=${mode%:*}
    run cmd.zirk --mode "${mode#*:}"
    rc=$?
    [ "$rc" -eq 0 ] || fail "cmd.zirk $name: exit $rc"
    same "$work/out" "$fixtures/cmd_$name.expected" "cmd.zirk $name output"
    [ -s "$work/err" ] && fail "cmd.zirk $name: standard error: $(cat "$work/err")"

    run errors.zirk --mode "${mode#*:}"
    rc=$?
    [ "$rc" -eq 1 ] || fail "errors.zirk $name: exit $rc, expected 1"
    same "$work/out" "$fixtures/errors_$name.expected" "errors.zirk $name output"
    same "$work/err" "$fixtures/errors_$name.stderr" "errors.zirk $name diagnostics"
done

# Mode 0 is the default; the option may come first.
run cmd.zirk
same "$work/out" "$fixtures/cmd_win64.expected" "cmd.zirk without --mode"
run --mode 1 cmd.zirk
same "$work/out" "$fixtures/cmd_sysv.expected" "cmd.zirk with --mode first"

# A syntax error stops the file: nothing printed, one diagnostic, exit 1.
printf 'fn ok() { nop(); }\nfn f() { mov(rax 1); }\n' >"$work/syntax.zirk"
"$dev" asm "$work/syntax.zirk" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "syntax error: exit $rc, expected 1"
[ -s "$work/out" ] && fail "syntax error: output $(cat "$work/out")"
grep -q "syntax.zirk:2:18: error: expected ','" "$work/err" || fail "syntax error: $(cat "$work/err")"

# An empty file has no functions.
: >"$work/empty.zirk"
"$dev" asm "$work/empty.zirk" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "empty file: exit $rc"

# Unreadable files: exit 2 and one line on standard error.
for bad in "$work/missing.zirk" "$work"; do
    "$dev" asm "$bad" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "unreadable '$bad': exit $rc, expected 2"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "unreadable '$bad': $(cat "$work/err")"
done

# Usage errors: exit 2 and the usage text.
for args in "" "a.zirk b.zirk" "a.zirk --mode" "a.zirk --mode 2" "--bogus a.zirk"; do
    # shellcheck disable=SC2086
    "$dev" asm $args >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "'asm $args': exit $rc, expected 2"
    grep -q "usage: zirk-dev asm FILE \[--mode 0|1\]" "$work/err" || fail "'asm $args': no usage text"
done

# A whole source file: its #bytecode region, functions counted over the
# module's whole list (main is 0), blobs with their labels.
printf '#code\nfn main() {}\n#bytecode\n@bits(16) @org(0x7C00)\nfn boot() {\n    label(top);\n    jmp(top);\n}\nfn f() {\n    call(g);\n}\nfn g() { nop(); }\n' >"$work/regions.zirk"
printf 'boot\te9fdff\n  label 0 top\nf\te800000000c3\n  reloc 1 3 g\ng\t90c3\n' >"$work/regions.expected"
"$dev" asm "$work/regions.zirk" >"$work/out" 2>"$work/err" || fail "regions.zirk: exit $?"
same "$work/out" "$work/regions.expected" "regions.zirk output"
printf '#code\nfn main() {}\n#bytecode\nfn f() { mov(rax 1); }\n' >"$work/regions_bad.zirk"
"$dev" asm "$work/regions_bad.zirk" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "regions_bad.zirk: exit $rc, expected 1"
grep -q "regions_bad.zirk:4:18: error: expected ','" "$work/err" || fail "regions_bad.zirk: $(cat "$work/err")"

skipped=
if command -v python3 >/dev/null 2>&1; then
    python3 "$tests/front/asm_gas.py" "$dev" "$fixtures/gas_forms.txt"
    rc=$?
    [ "$rc" -eq 77 ] && skipped="binutils is not installed"
    [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ] && failed=1
else
    skipped="python3 is not installed"
fi

[ "$failed" -eq 0 ] || exit 1
[ -n "$skipped" ] && skip_check asm_gas_cli "the GNU assembler comparison: $skipped"
echo "asm_gas_cli: ok"
exit 0
