#!/usr/bin/env bash
# zirk-dev cabi: exact plans for a few signatures on each convention, the
# signature form (nesting, arrays, unions, packed and aligned structs,
# variadic extras), and exit 2 with a message and the usage for bad input.
# Usage: bash cabi_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# expect TARGET SIGNATURE: compares the output with the lines on stdin.
expect() {
    cat >"$work/want"
    "$dev" cabi "$1" "$2" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 0 ] || fail "$1 '$2': exit $rc: $(cat "$work/err")"
    cmp -s "$work/want" "$work/out" || {
        fail "$1 '$2': output differs"
        diff "$work/want" "$work/out"
    }
    [ -s "$work/err" ] && fail "$1 '$2': unexpected standard error: $(cat "$work/err")"
}

expect win64 "struct{i32,i32,i32} (struct{i8,i8,i8}, ptr, ..., f32, i8, f64)" <<'EOF'
convention: win64
result: struct size 12 reference: rcx
arg 0: struct size 3 reference copy+0: rdx[0:8]
arg 1: ptr size 8 value: r8[0:8]
arg 2: f64 size 8 variadic value: xmm3[0:8] dup r9
arg 3: i32 size 4 variadic value: stack+32[0:8]
arg 4: f64 size 8 variadic value: stack+40[0:8]
stack 48, copy 16, int regs 4, vec regs 4
EOF

expect linux "struct{f64,i64} (i64, i64, i64, i64, i64, struct{i64,i64}, i64, struct{f32,f32,i32})" <<'EOF'
convention: sysv
result: struct size 16 split: xmm0[0:8] rax[8:16]
arg 0: i64 size 8 value: rdi[0:8]
arg 1: i64 size 8 value: rsi[0:8]
arg 2: i64 size 8 value: rdx[0:8]
arg 3: i64 size 8 value: rcx[0:8]
arg 4: i64 size 8 value: r8[0:8]
arg 5: struct size 16 value: stack+0[0:16]
arg 6: i64 size 8 value: r9[0:8]
arg 7: struct size 12 value: stack+16[0:12]
stack 32, copy 0, int regs 6, vec regs 0
EOF

expect linux-arm64 "struct{i64,i64,i64} (struct{f32[4]}, struct align(16) {i64,i64}, i32)" <<'EOF'
convention: aapcs64
result: struct size 24 reference: x8
arg 0: struct size 16 split: v0[0:4] v1[4:8] v2[8:12] v3[12:16]
arg 1: struct size 16 split: x0[0:8] x1[8:16]
arg 2: i32 size 4 value: x2[0:8]
stack 0, copy 0, int regs 3, vec regs 4
EOF

expect macos-arm64 "void (i32, i32, i32, i32, i32, i32, i32, i32, i8, i16, ptr, ..., i32, f32)" <<'EOF'
convention: apple-arm64
result: none
arg 0: i32 size 4 value: x0[0:8]
arg 1: i32 size 4 value: x1[0:8]
arg 2: i32 size 4 value: x2[0:8]
arg 3: i32 size 4 value: x3[0:8]
arg 4: i32 size 4 value: x4[0:8]
arg 5: i32 size 4 value: x5[0:8]
arg 6: i32 size 4 value: x6[0:8]
arg 7: i32 size 4 value: x7[0:8]
arg 8: i8 size 1 value: stack+0[0:1]
arg 9: i16 size 2 value: stack+2[0:2]
arg 10: ptr size 8 value: stack+8[0:8]
arg 11: i32 size 4 variadic value: stack+16[0:8]
arg 12: f64 size 8 variadic value: stack+24[0:8]
stack 32, copy 0, int regs 8, vec regs 0
EOF

# Layout of the signature form: nested structs and arrays are flattened at
# their C offsets, unions overlap, packed structs have no padding and an
# alignment rounds the size.
expect macos "void (struct{i8, struct{i8, i16}, f32[2]}, union{f32, i32}, struct packed {i8, i32}, struct align(16) {i8}, struct{})" <<'EOF'
convention: sysv
result: none
arg 0: struct size 16 split: rdi[0:8] xmm0[8:16]
arg 1: struct size 4 value: rsi[0:4]
arg 2: struct size 5 value: stack+0[0:5]
arg 3: struct size 16 value: rdx[0:8]
arg 4: struct size 0 value:
stack 16, copy 0, int regs 3, vec regs 1
EOF

# uefi plans as Win64, vexo as System V.
"$dev" cabi uefi "void (f64)" | grep -qx "arg 0: f64 size 8 value: xmm0\[0:8\]" || fail "uefi is not Win64"
"$dev" cabi vexo "void (f64)" | head -1 | grep -qx "convention: sysv" || fail "vexo is not System V"

# 64 arguments plan, 65 do not.
sig64="void ($(printf 'i64, %.0s' $(seq 63))i64)"
"$dev" cabi win64 "$sig64" >"$work/out" 2>&1 || fail "64 arguments refused"
grep -q "^arg 63: i64 size 8 value: stack+504\[0:8\]$" "$work/out" || fail "64 arguments: no 64th argument on the stack"

# Bad input: exit 2, a message naming the problem, the usage, no output.
bad() {
    local what=$1
    shift
    "$dev" cabi "$@" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "$what: exit $rc, expected 2"
    [ -s "$work/out" ] && fail "$what: output on standard output"
    grep -q "^usage: zirk-dev cabi TARGET SIGNATURE" "$work/err" || fail "$what: no usage"
    grep -q "$MSG" "$work/err" || fail "$what: no message '$MSG' in: $(head -1 "$work/err")"
}
MSG="expected a target and a signature" bad "no arguments"
MSG="expected a target and a signature" bad "no signature" win64
MSG="too many arguments" bad "three arguments" win64 "void ()" x
MSG="unknown target 'arm64'" bad "unknown target" arm64 "void ()"
MSG="unknown type at column 7" bad "unknown type" linux "void (i128)"
MSG="expected '}' at column 16" bad "unclosed struct" linux "i32 (struct{i32"
MSG="expected '(' at column 4" bad "no parameter list" linux "i32"
MSG="a parameter cannot be void" bad "void parameter" linux "i32 (void)"
MSG="a member cannot be void" bad "void member" linux "i32 (struct{void})"
MSG="the extra arguments of a variadic call are scalars" bad "struct extra" linux "void (i32, ..., struct{i32})"
MSG="'...' given twice" bad "two ellipses" linux "void (i32, ..., ...)"
MSG="unexpected text after the signature" bad "trailing text" linux "void () x"
MSG="an array member has at least one element" bad "empty array" linux "void (struct{i32[0]})"
MSG="an alignment is a power of two up to 4096" bad "odd alignment" linux "void (struct align(3) {i32})"
MSG="structs nest at most 16 deep" bad "deep nesting" linux "void ($(printf 'struct{%.0s' $(seq 17))i8$(printf '}%.0s' $(seq 17)))"
MSG="a struct has at most 256 scalar members" bad "too many members" linux "void (struct{i8[257]})"
MSG="number too large" bad "huge array" linux "void (struct{i8[99999999999]})"
MSG="type too large" bad "huge struct" linux "void (struct{i64[3000000]})"
MSG="a C call has at most 64 arguments" bad "65 arguments" linux "void ($(printf 'i8, %.0s' $(seq 64))i8)"

[ "$failed" -eq 0 ] && echo "cabi_cli: ok"
exit "$failed"
