#!/bin/bash
# Interpolated floats print the texts Python's repr gives for the same values:
# a program of random and boundary bit patterns (read as f64 and f32 through
# a pointer, so the compiler's literal reading is no part of it) runs in the
# virtual machine, and Python formats the same bits: repr for f64, and for f32
# the shortest digits that read back as the same f32, laid out as repr does.
# bash lit_floats_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev="$1"
. "$2/judge.sh"
probe_is_emulated "$dev" && skip_check lit_floats "the program calls the Linux C library"
command -v python3 >/dev/null || skip_check lit_floats "python3 is not installed"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import random, struct, sys
out = sys.argv[1]
rnd = random.Random(20261227)
def bits64(x): return struct.unpack('<Q', struct.pack('<d', x))[0]
d = [0.0, -0.0, 1.0, -1.5, 0.1, 0.2 + 0.1, 1e16, 1e15, 9999999999999998.0, 1e-4, 1e-5, 9.999e-5,
     123456.789, 5e-324, -5e-324, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
     float('inf'), float('-inf'), 1e22, 1e23, 2.0**63, 2.0**-1074 * 3, 0.5, 100.0, 1e100, 1.2345e-300, 7e-10]
b64 = [bits64(x) for x in d] + [0x7ff8000000000000]
b64 += [rnd.getrandbits(64) for _ in range(160)]
b64 += [bits64(rnd.uniform(-1e6, 1e6)) for _ in range(60)]
b64 += [bits64(float(rnd.randint(-10**9, 10**9)) / 10**rnd.randint(0, 9)) for _ in range(60)]
b32 = [0, 0x80000000, 0x3f800000, 0x3dcccccd, 0x7f7fffff, 0x00000001, 0x00800000, 0x7f800000, 0xff800000, 0x4b189680]
b32 += [rnd.getrandbits(32) for _ in range(120)]
b32 = [b for b in b32 if (b >> 23) & 0xFF != 0xFF or b & 0x7FFFFF == 0]  # NaN payloads print one way: tested in f64
def fmt_repr_like(digits, decpt, neg):
    s = '-' if neg else ''
    n = len(digits)
    if decpt < -3 or decpt > 16:
        m = digits[0] + ('.' + digits[1:] if n > 1 else '')
        x = decpt - 1
        return s + m + 'e' + ('-' if x < 0 else '+') + '%02d' % abs(x)
    if decpt <= 0: return s + '0.' + '0' * -decpt + digits
    if decpt >= n: return s + digits + '0' * (decpt - n) + '.0'
    return s + digits[:decpt] + '.' + digits[decpt:]
def repr32(b):
    x = struct.unpack('<f', struct.pack('<I', b))[0]
    if x != x: return 'nan'
    if x in (float('inf'), float('-inf')): return repr(x)
    if x == 0: return '-0.0' if b >> 31 else '0.0'
    for p in range(1, 10):
        t = '%.*e' % (p - 1, x)
        try:
            if struct.pack('<f', float(t)) == struct.pack('<I', b): break
        except OverflowError:
            pass
    mant, exp = t.split('e')
    neg = mant.startswith('-')
    digits = mant.lstrip('-').replace('.', '').rstrip('0') or '0'
    return fmt_repr_like(digits, int(exp) + 1, neg)
with open(out + '/want', 'w') as w:
    for b in b64: w.write(repr(struct.unpack('<d', struct.pack('<Q', b))[0]) + '\n')
    for b in b32: w.write(repr32(b) + '\n')
with open(out + '/floats.zirk', 'w') as z:
    z.write('@profile(t1);\n@runtime;\n@link("c")\nextern fn printf(fmt: *const u8, ...) -> i32;\n')
    z.write('const B64: [%d]u64 = [%s];\n' % (len(b64), ', '.join('0x%x' % b for b in b64)))
    z.write('const B32: [%d]u32 = [%s];\n' % (len(b32), ', '.join('0x%x' % b for b in b32)))
    z.write('''fn f64_of(b: u64) -> f64 {
    var x: u64 = b;
    let p = &x as *f64;
    return *p;
}
fn f32_of(b: u32) -> f32 {
    var x: u32 = b;
    let p = &x as *f32;
    return *p;
}
pub fn main() -> i32 {
    var i: i64 = 0;
    while (i < %d) {
        let v = f64_of(B64[i]);
        let s = "{v}";
        printf("%%s\\n", &s[0]);
        i += 1;
    }
    i = 0;
    while (i < %d) {
        let v = f32_of(B32[i]);
        let s = "{v}";
        printf("%%s\\n", &s[0]);
        i += 1;
    }
    return 0;
}
''' % (len(b64), len(b32)))
PY
[ $? = 0 ] || { echo "lit_floats: FAIL: the generator failed"; exit 1; }
for mode in "" --checked --opt; do
    "$dev" run "$tmp/floats.zirk" $mode --count-allocs >"$tmp/got" 2>"$tmp/err" || { echo "lit_floats $mode: FAIL: the program failed: $(head -3 "$tmp/err")"; exit 1; }
    if ! cmp -s "$tmp/want" "$tmp/got"; then
        echo "lit_floats $mode: FAIL: texts differ from Python's (want, got):"
        diff "$tmp/want" "$tmp/got" | head -10
        exit 1
    fi
    grep -qx "live allocations: 0" "$tmp/err" || { echo "lit_floats $mode: FAIL: $(grep 'live allocations' "$tmp/err")"; exit 1; }
done
# Without the stdlib folder the module is refused with a message, not run.
if "$dev" run "$tmp/floats.zirk" --home "$tmp/none" >/dev/null 2>"$tmp/err2"; then
    echo "lit_floats: FAIL: a module whose float formatters are missing ran"; exit 1
fi
grep -q "stdlib module conv" "$tmp/err2" || { echo "lit_floats: FAIL: no message about conv: $(head -2 "$tmp/err2")"; exit 1; }
echo "lit_floats: ok ($(wc -l <"$tmp/want") values)"
