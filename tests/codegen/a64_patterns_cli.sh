#!/bin/bash
# What the ARM64 optimising path makes of a few patterns, judged by
# aarch64-linux-gnu-objdump: u64 x / 8 is an lsr with no udiv, x * 9 an add
# with lsl #3, a two-armed assignment a csel, two neighbouring loads an ldp,
# a sign test a tbz/tbnz, a 128-bit add a carry chain, float loops on
# v20-v31 without slots (an f64 compare fused into the branch), branches on
# a vector's lanes as cbz/cbnz, narrow arithmetic in 32-bit forms, bitfield
# extracts (ubfx/sbfx) and loads that take a cast's extension (ldrsb, ldrh,
# ...), p[i + c] as [x16, #disp], arithmetic cast to u32 in the 32-bit form;
# a loop whose head tests for the exit tested at its bottom (rotated),
# entered through a copy of a head that is register work and its test;
# registers a rare call clobbers saved and reloaded around it; one-armed
# assignments as csel; small arms run on both paths with csel stores; a
# branch on one bit of an and as tbz/tbnz; pointer accesses paired;
# a sign test whose arm
# is pushed past tbz's 32 KiB reach is built again in long-branch form (no
# tbz) and still runs. Every
# program runs under qemu-aarch64 with the machine's exit code, built with
# and without optimisation.
# bash a64_patterns_cli.sh ZIRK_DEV TESTS_DIR
set -u
. "$(dirname "$0")/../judge.sh"
dev="$1"
tests="$2"
command -v python3 >/dev/null || skip_check a64_patterns "python3 is missing"
command -v qemu-aarch64 >/dev/null || skip_check a64_patterns "qemu-aarch64 is missing"
[ -d /usr/aarch64-linux-gnu ] || skip_check a64_patterns "the AArch64 C library is missing"
command -v aarch64-linux-gnu-objdump >/dev/null || skip_check a64_patterns "aarch64-linux-gnu-objdump is missing"
probe_is_emulated "$dev" && skip_check a64_patterns "the Windows build checks this through its Linux twin"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Runs FILE.tac built both ways against the machine's exit code.
runs_as_vm() {
    local tac="$1" name="$2" want got opt
    "$dev" run "$tac" >/dev/null 2>&1
    want=$?
    for opt in 0 1; do
        if ! "$dev" build "$tac" --target linux-arm64 --opt "$opt" -o "$tmp/$name.$opt" 2>"$tmp/err"; then
            fail "$name --opt $opt: build: $(cat "$tmp/err")"
            continue
        fi
        qemu-aarch64 -L /usr/aarch64-linux-gnu "$tmp/$name.$opt" >/dev/null 2>&1
        got=$?
        [ "$got" = "$want" ] || fail "$name --opt $opt: exit $got, the machine's $want"
    done
}

# Builds TAC into the object $tmp/NAME.o and its disassembly $tmp/NAME.s;
# a failed build is a failure named WHAT.
obj_asm() {
    if ! "$dev" build "$1" --target linux-arm64 --kind obj -o "$tmp/$2.o" 2>"$tmp/err"; then
        fail "build $3 object: $(cat "$tmp/err")"
        return 1
    fi
    aarch64-linux-gnu-objdump -d "$tmp/$2.o" >"$tmp/$2.s"
}

# Whether python condition COND holds of disassembly FILE, given ins (each
# instruction's address, mnemonic and branch target or None), cond (the
# conditional branches) and jumps (the b instructions).
branches_hold() {
    python3 - "$1" "$2" <<'PY'
import re, sys
ins = []
for line in open(sys.argv[1]):
    m = re.match(r"\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(\S+)\s*([0-9a-f]*)", line)
    if m: ins.append((int(m.group(1), 16), m.group(2), int(m.group(3), 16) if m.group(3) else None))
cond = [i for i in ins if re.match(r"(b\.|cbn?z|tbn?z)", i[1])]
jumps = [i for i in ins if i[1] == "b"]
try:
    sys.exit(0 if eval("(" + sys.argv[2] + ")") else 1)
except (IndexError, TypeError):
    sys.exit(1)
PY
}

# The disassembly of function FN of an object.
fn_asm() { awk -v f="<$2>:" '$2 == f {on = 1; next} on && /^$/ {exit} on' "$1"; }

pat="$tests/codegen/a64_patterns/patterns.tac"
runs_as_vm "$pat" patterns
if obj_asm "$pat" p patterns; then
    fn_asm "$tmp/p.s" udiv8 >"$tmp/udiv8.s"
    grep -q $'\tlsr\t' "$tmp/udiv8.s" && ! grep -q udiv "$tmp/udiv8.s" || fail "u64 x / 8: $(cat "$tmp/udiv8.s")"
    fn_asm "$tmp/p.s" mul9 | grep -Eq $'\tadd\tx[0-9]+, x([0-9]+), x\\1, lsl #3' || fail "x * 9: $(fn_asm "$tmp/p.s" mul9)"
    fn_asm "$tmp/p.s" pick | grep -q $'\tcsel\t' || fail "two-armed assignment: $(fn_asm "$tmp/p.s" pick)"
    fn_asm "$tmp/p.s" pick | grep -Eq $'\tb\\.' && fail "two-armed assignment branches: $(fn_asm "$tmp/p.s" pick)"
    fn_asm "$tmp/p.s" sum2 | grep -q $'\tldp\tx' || fail "neighbouring loads: $(fn_asm "$tmp/p.s" sum2)"
    fn_asm "$tmp/p.s" sign | grep -Eq $'\ttbn?z\t' || fail "sign test: $(fn_asm "$tmp/p.s" sign)"
    # u64 x <= 8191 tests the bits from 13 up: tst with -8192, no compare.
    fn_asm "$tmp/p.s" below8k | grep -Eq $'\ttst\tx[0-9]+, #0xffffffffffffe000' && ! fn_asm "$tmp/p.s" below8k | grep -q $'\tcmp\t' ||
        fail "u64 x <= 8191: $(fn_asm "$tmp/p.s" below8k)"
    # With --opt 0 the same division is a udiv.
    "$dev" build "$pat" --target linux-arm64 --kind obj --opt 0 -o "$tmp/p0.o" &&
        aarch64-linux-gnu-objdump -d "$tmp/p0.o" >"$tmp/p0.s" &&
        fn_asm "$tmp/p0.s" udiv8 | grep -q udiv || fail "--opt 0 is not the stack-slot path"
fi

# A multiply by a known power of two folded into an add or sub is the
# shifted-register form, with no madd/msub.
ma="$tests/codegen/a64_patterns/muladd.tac"
runs_as_vm "$ma" muladd
if obj_asm "$ma" ma muladd; then
    for f in scaled:add:3 unscaled:sub:4; do
        IFS=: read -r fn op sh <<<"$f"
        fn_asm "$tmp/ma.s" "$fn" >"$tmp/f.s"
        grep -Eq $'\t'"$op"$'\tx[0-9]+, x[0-9]+, x[0-9]+, lsl #'"$sh" "$tmp/f.s" && ! grep -Eq $'\t(madd|msub|mul)\t' "$tmp/f.s" ||
            fail "power-of-two multiply-add $fn: $(cat "$tmp/f.s")"
    done
fi

# Carry chains: the high half's adcs/sbcs takes the low half's carry from
# the flags, with no compare to test it again and no cset to keep it.
carry="$tests/codegen/a64_patterns/carry.tac"
runs_as_vm "$carry" carry
if obj_asm "$carry" c carry; then
    for f in add128:adcs sub128:sbcs; do
        fn_asm "$tmp/c.s" "${f%%:*}" >"$tmp/f.s"
        grep -q $'\t'"${f##*:}"$'\t' "$tmp/f.s" && ! grep -q $'\tcmp\t' "$tmp/f.s" || fail "carry chain ${f%%:*}: $(cat "$tmp/f.s")"
        # The low half's carry is never written: one cset, the high half's.
        [ "$(grep -c $'\tcset\t' "$tmp/f.s")" = 1 ] || fail "carry kept in the flags ${f%%:*}: $(cat "$tmp/f.s")"
    done
fi

# Loop promotion: with more live values than the pool holds, every loop
# body (a backward branch's target up to the branch) runs without touching
# a slot below x29; the moves sit on the loops' entry and exit edges.
wide="$tests/codegen/fixtures/promotion_wide.tac"
if obj_asm "$wide" w promotion; then
    python3 - "$tmp/w.s" <<'PY' || fail "a promoted loop touches its slots"
import re, sys
ins = []
for line in open(sys.argv[1]):
    m = re.match(r"\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(\S+)\s*(.*)", line)
    if m:
        ins.append((int(m.group(1), 16), m.group(2), m.group(3)))
loops = 0
for at, op, args in ins:
    t = re.match(r"([0-9a-f]+) <", args.split(",")[-1].strip())
    if not (op.startswith("b.") or op in ("b", "cbz", "cbnz")) or not t or int(t.group(1), 16) > at:
        continue
    loops += 1
    body = [x for x in ins if int(t.group(1), 16) <= x[0] <= at]
    bad = [x for x in body if "[x29, #-" in x[2]]
    if bad:
        print("loop at %x: %s" % (at, bad[0]))
        sys.exit(1)
sys.exit(0 if loops >= 2 else 1)
PY
fi

# Compares of i32 and u32 values take the 32-bit form.
cmp32="$tests/codegen/fixtures/compares32.tac"
runs_as_vm "$cmp32" compares32
if obj_asm "$cmp32" k compares; then
    fn_asm "$tmp/k.s" main | grep -Eq $'\tcmp\tw[0-9]+, w[0-9]+' || fail "32-bit compare: $(fn_asm "$tmp/k.s" main)"
    fn_asm "$tmp/k.s" main | grep -Eq $'\tcbn?z\tw[0-9]+' || fail "32-bit zero test: $(fn_asm "$tmp/k.s" main)"
fi

# Float loops: f64 and f32 values live in v20-v31, the arithmetic, loads
# and stores are on d and s registers, the f64 compare is fused into the
# loop's branch (fcmp and b.cond, no cset), nothing touches a slot and the
# leaves have no frame.
fl="$tests/codegen/a64_patterns/floats.tac"
runs_as_vm "$fl" floats
if obj_asm "$fl" fl floats; then
    fn_asm "$tmp/fl.s" dot >"$tmp/dot.s"
    fn_asm "$tmp/fl.s" scale >"$tmp/scale.s"
    for f in dot scale; do
        grep -q '\[x29, #-' "$tmp/$f.s" && fail "float loop $f touches a slot: $(cat "$tmp/$f.s")"
        grep -q $'\tstp\tx29' "$tmp/$f.s" && fail "float leaf $f has a frame: $(cat "$tmp/$f.s")"
    done
    grep -Eq $'\tfmul\td2[0-9], d' "$tmp/dot.s" && grep -Eq $'\tfadd\td2[0-9], d' "$tmp/dot.s" &&
        grep -Eq $'\tldr\td2[0-9], \\[x' "$tmp/dot.s" || fail "f64 loop: $(cat "$tmp/dot.s")"
    grep -A1 $'\tfcmp\td' "$tmp/dot.s" | grep -Eq $'\tb\\.' && ! grep -q $'\tcset\t' "$tmp/dot.s" ||
        fail "f64 compare not fused into its branch: $(cat "$tmp/dot.s")"
    # The loaded f32 is only multiplied and stored: its upper half is never
    # read, so no sxtl follows the ldr s. Its factor 0.5 is one fmov #imm.
    grep -Eq $'\tfmov\ts2[0-9], #5' "$tmp/scale.s" || fail "f32 constant: $(cat "$tmp/scale.s")"
    grep -Eq $'\tfmul\ts2[0-9], s' "$tmp/scale.s" && grep -Eq $'\tstr\ts2[0-9], \\[x' "$tmp/scale.s" &&
        ! grep -q $'\tsxtl\t' "$tmp/scale.s" || fail "f32 loop: $(cat "$tmp/scale.s")"
fi

# Branches on any/all lanes of a vector test the lanes' folded byte with
# cbz/cbnz, no cset between; the if-converted one selects on it.
vb="$tests/codegen/fixtures/vec_branches.tac"
runs_as_vm "$vb" vec_branches
if obj_asm "$vb" vb vec_branches; then
    fn_asm "$tmp/vb.s" lanes >"$tmp/lanes.s"
    ! grep -q $'\tcset\t' "$tmp/lanes.s" && [ "$(grep -A1 $'\tumov\tw0' "$tmp/lanes.s" | grep -Ec $'\tcbn?z\tw0')" -ge 6 ] &&
        grep -q $'\tcsel\t' "$tmp/lanes.s" || fail "vector lane branches: $(cat "$tmp/lanes.s")"
fi

# Lane forms without an A64 vector instruction (8-byte minimum, maximum,
# average and high half of the product) and lane widths that leave nothing
# (widening 8-byte lanes, narrowing 1-byte ones) give the machine's lanes.
runs_as_vm "$tests/codegen/a64_patterns/vec_wide_lanes.tac" vec_wide_lanes

# The instructions ("op args") of the loop the last backward conditional
# branch of a disassembly closes.
loop_text() {
    python3 - "$1" <<'PY'
import re, sys
ins = []
for line in open(sys.argv[1]):
    m = re.match(r"\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+(\S+)\s*(.*)", line)
    if m:
        ins.append((int(m.group(1), 16), m.group(2), m.group(3)))
body = []
for at, op, args in ins:
    t = re.match(r"([0-9a-f]+) <", args.split(",")[-1].strip())
    if op.startswith("b.") and t and int(t.group(1), 16) < at:
        body = [x for x in ins if int(t.group(1), 16) <= x[0] <= at]
for _, op, args in body:
    print(op + " " + args)
PY
}

# Vector loops: the running vectors live in v20-v31 (zeroed by movi), the
# lane operations write their destination's register, a vector loaded from
# memory goes straight into its home, and the loop touches no slot and
# stores no vector; the lanes read after it come out by umov/smov.
vl="$tests/codegen/fixtures/vec_loop.tac"
runs_as_vm "$vl" vec_loop
if obj_asm "$vl" vl vec_loop; then
    fn_asm "$tmp/vl.s" sums >"$tmp/sums.s"
    loop_text "$tmp/sums.s" >"$tmp/sumsl.s"
    python3 - "$tmp/sums.s" "$tmp/sumsl.s" <<'PY' || fail "vector loop: $(cat "$tmp/sums.s")"
import re, sys
text = [x.strip() for x in open(sys.argv[2])]
ok = text and not any("[x29" in x or x.startswith("str q") for x in text)
for want in (r"^add v2\d\.4s, v2\d\.4s, v2\d\.4s", r"^sub v2\d\.2d", r"^eor v2\d\.16b", r"^orr v2\d\.16b",
             r"^and v2\d\.16b", r"^ldr q2\d, \[x"):
    ok = ok and any(re.match(want, x) for x in text)
every = []
for line in open(sys.argv[1]):
    m = re.match(r"\s*[0-9a-f]+:\s+[0-9a-f]{8}\s+(\S+)\s*(.*)", line)
    if m:
        every.append(m.group(1) + " " + m.group(2))
ok = ok and any(x.startswith("movi v2") for x in every) and any(x.startswith("smov x") for x in every)
ok = ok and any(x.startswith("umov w") for x in every)
sys.exit(0 if ok else 1)
PY
fi

# The other vector operations in a loop: a vector loaded through a folded
# address (base + i * 16 as one ldr q), shifts by a known count in their
# immediate forms, maximum, minimum, widening, narrowing straight into the
# home, a saturating add and a splat of the counter, all on v20-v31, with no
# slot, no stored vector and no general register moved for them; a lane
# read and written at a run-time index through the spill slot with
# ldrsh/strh in the register-offset form; two vectors stored side by side
# as one stp q, and a copy from base + 32 loading through the displacement.
vn="$tests/codegen/fixtures/vec_lanes.tac"
runs_as_vm "$vn" vec_lanes
if obj_asm "$vn" vn vec_lanes; then
    fn_asm "$tmp/vn.s" mix >"$tmp/mix.s"
    loop_text "$tmp/mix.s" >"$tmp/mixl.s"
    ok=1
    for want in '^shl v2[0-9]\.8h, v2[0-9]\.8h, #3$' '^sshr v2[0-9]\.4s, v2[0-9]\.4s, #5$' '^umax v2[0-9]\.16b' \
        '^smin v2[0-9]\.8h' '^sxtl v2[0-9]\.8h, v2[0-9]\.8b' '^sqxtn v2[0-9]\.4h' '^sqxtn2 v2[0-9]\.8h' \
        '^uqadd v2[0-9]\.16b' '^dup v2[0-9]\.4s, w' '^sub v2[0-9]\.4s' '^ldr q2[0-9], \[x[0-9]+, x[0-9]+, lsl #4\]'; do
        grep -Eq "$want" "$tmp/mixl.s" || ok=0
    done
    grep -Eq '\[x29|^str q|^(ushl|sshl) |v1[6-9]' "$tmp/mixl.s" && ok=0
    [ "$(wc -l <"$tmp/mixl.s")" -le 16 ] || ok=0
    [ "$ok" = 1 ] || fail "vector operations in a loop: $(cat "$tmp/mixl.s")"
    fn_asm "$tmp/vn.s" lanes >"$tmp/lanes2.s"
    loop_text "$tmp/lanes2.s" >"$tmp/lanesl.s"
    grep -Eq '^ldrsh x[0-9]+, \[x2, x[0-9]+, lsl #1\]' "$tmp/lanesl.s" &&
        grep -Eq '^strh w[0-9]+, \[x2, x[0-9]+, lsl #1\]' "$tmp/lanesl.s" &&
        grep -Eq '^add v2[0-9]\.8h' "$tmp/lanesl.s" && grep -Eq '^ldr q2[0-9], \[x2\]' "$tmp/lanesl.s" ||
        fail "vector lanes at a run-time index: $(cat "$tmp/lanesl.s")"
    fn_asm "$tmp/vn.s" pairs >"$tmp/pairs.s"
    grep -Eq $'\tstp\tq2[0-9], q2[0-9], \\[x[0-9]+, #16\\]' "$tmp/pairs.s" && ! grep -Eq $'\t(str|ldr)\tq2' "$tmp/pairs.s" &&
        grep -Eq $'\tldr\tq16, \\[x[0-9]+, #32\\]' "$tmp/pairs.s" ||
        fail "two vectors stored side by side: $(cat "$tmp/pairs.s")"
fi

# Narrow values: arithmetic whose result is read only through its low half
# takes the 32-bit form; a right shift of a narrow value is one bitfield
# extract (u32 >> 5, i32 >> 3), with no extension before it; a compare with
# a value already extended for its kind reads its register as it is.
wid="$tests/codegen/fixtures/widths.tac"
runs_as_vm "$wid" widths
if obj_asm "$wid" n widths; then
    fn_asm "$tmp/n.s" main >"$tmp/nm.s"
    grep -Eq $'\t(add|sub|eor)\tw[0-9]+, w[0-9]+' "$tmp/nm.s" || fail "32-bit arithmetic: $(cat "$tmp/nm.s")"
    grep -Eq $'\tubfx\tx[0-9]+, x[0-9]+, #5, #27' "$tmp/nm.s" || fail "u32 >> 5 as ubfx: $(cat "$tmp/nm.s")"
    grep -Eq $'\tsbfx\tx[0-9]+, x[0-9]+, #3, #29' "$tmp/nm.s" || fail "i32 >> 3 as sbfx: $(cat "$tmp/nm.s")"
    # The u8 from a shift and a cast is compared as it is, not by uxtb.
    grep -Eq $'\tcmp\tx[0-9]+, w[0-9]+, uxtb' "$tmp/nm.s" && fail "compare of extended values: $(cat "$tmp/nm.s")"
fi
# (x >> 4) & 255 of a u32 is one ubfx; (x >> 28) & 255 too, of 4 bits
# (`fields`, built as the program's main).
sed -e 's/^fn main (/fn main__orig (/' -e 's/^fn fields (/fn main (/' "$wid" >"$tmp/fields.tac"
if obj_asm "$tmp/fields.tac" nf fields; then
    fn_asm "$tmp/nf.s" main >"$tmp/nf.s.main"
    mv "$tmp/nf.s.main" "$tmp/nf.s"
    grep -Eq $'\tubfx\tx[0-9]+, x[0-9]+, #4, #8' "$tmp/nf.s" || fail "bitfield extract: $(cat "$tmp/nf.s")"
    grep -Eq $'\tubfx\tx[0-9]+, x[0-9]+, #28, #4' "$tmp/nf.s" || fail "bitfield extract past 32 bits: $(cat "$tmp/nf.s")"
fi

# Narrow loads read only by a cast to a kind of their size take the cast's
# extension: ldrsb, ldrb, ldrsh, ldrh, ldrsw, with no extension after them;
# a four-byte load into an i16 keeps its sxth.
ext="$tests/codegen/fixtures/ext_loads.tac"
runs_as_vm "$ext" ext_loads
if obj_asm "$ext" el ext_loads; then
    fn_asm "$tmp/el.s" main >"$tmp/elm.s"
    for ld in ldrsb ldrb ldrsh ldrh ldrsw; do
        grep -Eq $'\t'"$ld"$'\t[xw][0-9]+, \\[x[0-9]+' "$tmp/elm.s" || fail "extending load $ld: $(cat "$tmp/elm.s")"
    done
    grep -Eq $'\t(sxtb|uxtb|uxth|sxtw)\t' "$tmp/elm.s" && fail "an extension after an extending load: $(cat "$tmp/elm.s")"
    grep -Eq $'\tsxth\t' "$tmp/elm.s" || fail "the i16 of a four-byte load lost its extension: $(cat "$tmp/elm.s")"
fi

# p[i + c]: the index's add becomes the access's displacement from
# x16 = p + (i << 3), which two neighbouring loads share.
dsp="$tests/codegen/fixtures/displaced.tac"
runs_as_vm "$dsp" displaced
if obj_asm "$dsp" dp displaced; then
    fn_asm "$tmp/dp.s" near >"$tmp/dpn.s"
    [ "$(grep -Ec $'\tadd\tx16, x[0-9]+, x[0-9]+, lsl #3' "$tmp/dpn.s")" = 2 ] || fail "x16 address: $(cat "$tmp/dpn.s")"
    for m in 'ldr'$'\t''x[0-9]+, \[x16, #8\]' 'ldr'$'\t''x[0-9]+, \[x16, #16\]' 'str'$'\t''x[0-9]+, \[x16, #24\]'; do
        grep -Eq $'\t'"$m" "$tmp/dpn.s" || fail "displacement $m: $(cat "$tmp/dpn.s")"
    done
    fn_asm "$tmp/dp.s" far | grep -Eq $'\tldursw\tx[0-9]+, \\[x16, #-4\\]' || fail "negative displacement: $(fn_asm "$tmp/dp.s" far)"
fi

# Arithmetic read only by a cast to u32 is the 32-bit form, the cast gone
# (no mov wd, wn after it, nor before the u32's widening); the cast to i32
# stays a sxtw.
u32c="$tests/codegen/fixtures/u32_casts.tac"
runs_as_vm "$u32c" u32_casts
if obj_asm "$u32c" uc u32_casts; then
    fn_asm "$tmp/uc.s" mix >"$tmp/ucm.s"
    for op in add sub mul eor; do
        grep -Eq $'\t'"$op"$'\tw[0-9]+, w[0-9]+, w[0-9]+' "$tmp/ucm.s" || fail "u32 cast of $op: $(cat "$tmp/ucm.s")"
    done
    grep -Eq $'\tmov\tw[0-9]+, w[0-9]+' "$tmp/ucm.s" && fail "a u32 cast left: $(cat "$tmp/ucm.s")"
    grep -Eq $'\tsxtw\t' "$tmp/ucm.s" || fail "the i32 cast: $(cat "$tmp/ucm.s")"
fi

# A rotated loop: the head that loads and tests sits below the body, the
# loop's one conditional branch is its last instruction and goes back, and
# the entry reaches the test by a forward b with no other branch back.
rt="$tests/codegen/a64_patterns/rotate.tac"
runs_as_vm "$rt" rotate
if obj_asm "$rt" rt rotate; then
    fn_asm "$tmp/rt.s" walk >"$tmp/walk.s"
    branches_hold "$tmp/walk.s" 'len(cond) == 1 and cond[0][2] is not None and cond[0][2] < cond[0][0] and
        len(jumps) == 1 and jumps[0][0] < cond[0][2] and cond[0][2] < jumps[0][2] < cond[0][0]' ||
        fail "rotated loop: $(cat "$tmp/walk.s")"
fi

# A rotated loop whose head is register work and its test: the entry runs
# a copy of the head, so the function has no b, one conditional branch
# forward past the loop and one back, the last, and the compare twice.
rc="$tests/codegen/a64_patterns/rotate_copy.tac"
runs_as_vm "$rc" rotate_copy
if obj_asm "$rc" rc rotate_copy; then
    fn_asm "$tmp/rc.s" count >"$tmp/count.s"
    branches_hold "$tmp/count.s" 'not jumps and len(cond) == 2 and len([i for i in ins if i[1] == "cmp"]) == 2 and
        cond[0][2] > cond[1][0] and cond[1][2] < cond[1][0] and cond[0][0] < cond[1][2]' ||
        fail "rotated loop entered by a copy: $(cat "$tmp/count.s")"
fi

# A call in a rare arm of a loop with more sums than registers preserved
# across calls: sums kept in registers the call clobbers (x3-x15) are stored
# just before the bl and loaded just after it.
rk="$tests/codegen/fixtures/rare_calls.tac"
runs_as_vm "$rk" rare_calls
if obj_asm "$rk" rk rare_calls; then
    fn_asm "$tmp/rk.s" scan >"$tmp/scan.s"
    python3 - "$tmp/scan.s" <<'PY' || fail "registers saved around a rare call: $(cat "$tmp/scan.s")"
import re, sys
ins = [l.split("\t")[2:] for l in open(sys.argv[1]) if l.count("\t") >= 2]
ops = [(i[0].strip(), i[1].strip() if len(i) > 1 else "") for i in ins]
k = next(i for i, o in enumerate(ops) if o[0] == "bl")
def caller_saved(arg, op):
    m = re.match(r"x(\d+), \[x29, #-\d+\]", arg)
    return m and 3 <= int(m.group(1)) <= 15 and m.group(1)
before = {caller_saved(a, o) for o, a in ops[max(0, k - 8):k] if o in ("stur", "str") and caller_saved(a, o)}
after = {caller_saved(a, o) for o, a in ops[k + 1:k + 10] if o in ("ldur", "ldr") and caller_saved(a, o)}
sys.exit(0 if before and before <= after else 1)
PY
fi

# One-armed assignments (a then arm in a loop, an else arm): each a csel
# between the arm's value and the local's own; no branch but the loop's.
tr="$tests/codegen/fixtures/triangles.tac"
runs_as_vm "$tr" triangles
if obj_asm "$tr" tr triangles; then
    for f in clampsum lowfirst; do
        fn_asm "$tmp/tr.s" $f >"$tmp/$f.s"
        grep -q $'\tcsel\t' "$tmp/$f.s" || fail "one-armed assignment in $f: $(cat "$tmp/$f.s")"
    done
    [ "$(grep -Ec $'\t(b\\.|cbn?z|tbn?z)' "$tmp/clampsum.s")" = 1 ] || fail "clampsum branches: $(cat "$tmp/clampsum.s")"
    grep -Eq $'\t(b|b\\.[a-z]+|cbn?z|tbn?z)\t' "$tmp/lowfirst.s" && fail "lowfirst branches: $(cat "$tmp/lowfirst.s")"
fi

# Branches on one bit of an and with a power of two: tbz/tbnz on that bit,
# with no and left; an i32 and with its sign bit keeps the and.
bt="$tests/codegen/fixtures/bit_tests.tac"
runs_as_vm "$bt" bit_tests
if obj_asm "$bt" bt bit_tests; then
    for f in bit3:3 bit40:40 top32:31 countbits:0; do
        fn_asm "$tmp/bt.s" "${f%%:*}" >"$tmp/f.s"
        grep -Eq $'\ttbn?z\t[wx][0-9]+, #'"${f##*:}"', ' "$tmp/f.s" && ! grep -Eq $'\t(and|ands|tst)\t' "$tmp/f.s" ||
            fail "bit test ${f%%:*}: $(cat "$tmp/f.s")"
    done
    fn_asm "$tmp/bt.s" sign32 | grep -q $'\tand\t' || fail "i32 sign-bit mask: $(fn_asm "$tmp/bt.s" sign32)"
fi

# A sign test with an arm of 9,000 instructions (36 KiB): the first attempt's
# tbz does not reach; the retry has none and the program runs.
python3 - "$tmp/far.tac" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("fn farsign (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int 0\n")
    f.write("    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n  bb1:\n")
    for k in range(9000):
        f.write(f"    %r1 = const_int {k * 7 + 3}\n")
    f.write("    %r1 = and %r1, %r0\n    ret %r1\n  bb2:\n    %r1 = const_int 2\n    ret %r1\n")
    f.write("fn main (params=0, locals=0, regs=5):\n  result i64\n  bb0:\n    %r0 = const_int -5\n    arg %r0, 0\n")
    f.write("    %r1 = call @farsign, argc=1\n    %r2 = const_int 5\n    arg %r2, 0\n    %r3 = call @farsign, argc=1\n")
    f.write("    %r4 = add %r1, %r3\n    ret %r4\n")
PY
runs_as_vm "$tmp/far.tac" far
if obj_asm "$tmp/far.tac" far far; then
    fn_asm "$tmp/far.s" farsign >"$tmp/farsign.s"
    [ "$(wc -l <"$tmp/farsign.s")" -gt 9000 ] || fail "the far arm was not kept: $(wc -l <"$tmp/farsign.s") lines"
    grep -Eq $'\ttbn?z\t' "$tmp/farsign.s" && fail "a tbz is left where it cannot reach"
    grep -Eq $'\tb\\.(ge|lt)\t' "$tmp/farsign.s" || fail "the long form has no b.ge/b.lt: $(head -12 "$tmp/farsign.s")"
fi

# Small arms (a few register instructions and stores, then on to the
# branch's other target) run on both paths, each store a csel, with no
# branch left in sweep's loop body or in lowarm; keeps's arm writes a value
# the other path reads and stays a branch; preset's one-armed select takes
# the constant stored before it.
sa="$tests/codegen/fixtures/small_arms.tac"
runs_as_vm "$sa" small_arms
if obj_asm "$sa" sa small_arms; then
    fn_asm "$tmp/sa.s" sweep >"$tmp/sas.s"
    [ "$(grep -c $'\tcsel\t' "$tmp/sas.s")" = 2 ] && [ "$(grep -Ec $'\t(b\\.|cbn?z|tbn?z)' "$tmp/sas.s")" = 1 ] ||
        fail "small arm in a loop: $(cat "$tmp/sas.s")"
    fn_asm "$tmp/sa.s" lowarm >"$tmp/sal.s"
    grep -q $'\tcsel\t' "$tmp/sal.s" && ! grep -Eq $'\t(b\\.|cbn?z|tbn?z)' "$tmp/sal.s" ||
        fail "small else arm: $(cat "$tmp/sal.s")"
    fn_asm "$tmp/sa.s" keeps | grep -q $'\tcsel\t' && fail "an arm whose value the other path reads became a csel: $(fn_asm "$tmp/sa.s" keeps)"
    # preset's csel takes the constant stored before the branch: one mov
    # of 5 into a scratch register and no move of it into the local's home.
    fn_asm "$tmp/sa.s" preset >"$tmp/sap.s"
    grep -Eq $'\tcsel\tx[0-9]+, x[0-9]+, x(9|2), ' "$tmp/sap.s" && [ "$(grep -c '#0x5' "$tmp/sap.s")" = 1 ] &&
        ! grep -Eq $'\t(b\\.|cbn?z|tbn?z)' "$tmp/sap.s" || fail "select of an earlier constant: $(cat "$tmp/sap.s")"
fi

# Pointer accesses at neighbouring displacements from one base: an ldp at
# #16, an stp of two values made before the stores; a later store whose
# value is made after the earlier store stays two str.
pp="$tests/codegen/fixtures/ptr_pairs.tac"
runs_as_vm "$pp" ptr_pairs
if obj_asm "$pp" pp ptr_pairs; then
    fn_asm "$tmp/pp.s" loads | grep -Eq $'\tldp\tx[0-9]+, x[0-9]+, \\[x[0-9]+, #16\\]' ||
        fail "pointer load pair: $(fn_asm "$tmp/pp.s" loads)"
    fn_asm "$tmp/pp.s" stores | grep -Eq $'\tstp\tx[0-9]+, x[0-9]+, \\[x[0-9]+\\]' ||
        fail "pointer store pair: $(fn_asm "$tmp/pp.s" stores)"
    fn_asm "$tmp/pp.s" late | grep -q $'\tstp\t' && fail "store pair before its value is made: $(fn_asm "$tmp/pp.s" late)"
fi

if [ "$fails" -ne 0 ]; then
    echo "a64_patterns: $fails failure(s)"
    exit 1
fi
echo "a64_patterns: ok"
