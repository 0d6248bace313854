#!/usr/bin/env python3
"""Random vector programs for the native comparison: every vector operation
on every lane type, on 16-byte vectors of random and edge-case lanes (0, 1,
the signed and unsigned limits), each result fed to a second random
operation of another lane type, with shift counts,
lane indexes (past the end included) and splat and set values known when
compiling or only at run time, and branches on any or all lanes. Each
function folds its vectors' bytes into a 64-bit result that main prints:
the virtual machine computes every operation with its vector interpreter,
so the native builds (--opt 0 and --opt 1) must print what it prints.

Usage: vec_gen.py check ZIRK_DEV ROUNDS WORKDIR: ROUNDS programs, each with
one function per operation and lane type, for linux and, under qemu-aarch64,
linux-arm64 (and with Wine, one
folded into its exit code for win64)."""
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planned_gen import run_jobs  # noqa: E402

LANES = ["i8x16", "i16x8", "i32x4", "i64x2", "u8x16", "u16x8", "u32x4", "u64x2"]
WIDTH = {"i8x16": 1, "i16x8": 2, "i32x4": 4, "i64x2": 8, "u8x16": 1, "u16x8": 2, "u32x4": 4, "u64x2": 8}
UNARY = ["copy", "not", "neg", "widen_lo", "widen_hi", "aes_imc"]
BINARY = ["add", "sub", "mul", "and", "or", "xor", "eq", "lt", "gt", "narrow", "narrow_us", "min", "max",
          "aes_enc", "aes_enc_last", "aes_dec", "aes_dec_last", "clmul_lo", "clmul_hi", "avg", "add_sat",
          "sub_sat", "mul_hi", "madd", "zip_lo", "zip_hi", "even", "odd"]
SCALAR = ["get", "any", "all", "min_lanes", "max_lanes"]
OPS = UNARY + BINARY + ["shl", "shr", "splat", "set", "aes_keygen"] + SCALAR
# The lane types an operation is defined for (all when it is not named).
NARROWER = ["i8x16", "i16x8", "i32x4", "u8x16", "u16x8", "u32x4"]
ONLY = {"widen_lo": NARROWER, "widen_hi": NARROWER, "min": NARROWER, "max": NARROWER,
        "narrow": ["i16x8", "i32x4", "u16x8", "u32x4"], "narrow_us": ["i16x8", "i32x4", "u16x8", "u32x4"],
        "avg": ["u8x16", "u16x8"], "add_sat": ["i8x16", "i16x8", "u8x16", "u16x8"],
        "sub_sat": ["i8x16", "i16x8", "u8x16", "u16x8"], "mul_hi": ["i16x8", "u16x8"], "madd": ["i16x8"],
        "clmul_lo": ["u64x2"], "clmul_hi": ["u64x2"]}
for _op in ("aes_enc", "aes_enc_last", "aes_dec", "aes_dec_last", "aes_imc", "aes_keygen"):
    ONLY[_op] = ["u8x16"]
# Operations of every lane type that a result is fed to.
CHAIN = ["add", "sub", "mul", "xor", "eq", "lt", "gt", "zip_lo", "zip_hi", "even", "odd"]


def lane_value(rng, w):
    top = 1 << (8 * w)
    return rng.choice([0, 1, top - 1, top >> 1, (top >> 1) - 1, rng.randrange(top), rng.randrange(top)])


def signed64(x):
    x &= (1 << 64) - 1
    return x - (1 << 64) if x >> 63 else x


def vector(rng):
    """16 bytes as two signed 64-bit halves, built from lanes of a random width."""
    w = rng.choice([1, 2, 4, 8])
    v = 0
    for i in range(16 // w):
        v |= lane_value(rng, w) << (8 * w * i)
    lo, hi = v & ((1 << 64) - 1), v >> 64
    return [signed64(lo), signed64(hi)]


def offset_sum(pick, dst, base, off):
    """%r{dst} = %r{base} + off, the offset a constant or loaded at run time."""
    out = [f"%r26 = const_int {off}"]
    if pick(0.5):
        out += ["%r27 = alloca 8", "store_field %r27, %r26, off=0", "%r26 = load_field %r27, off=0"]
    return out + [f"%r{dst} = add %r{base}, %r26"]


def function(rng, name, op, lane, shapes=None):
    """shapes (a second generator, or None for the plain form) picks how
    operands alias, whether vectors live across a call, whether vectors are
    copied through one buffer at offsets and whether a vector B is an
    immediate."""
    body = [f"%r{r} = alloca 16" for r in (1, 2, 3, 4)]
    pick = (lambda p: shapes.random() < p) if shapes else (lambda p: False)
    # Half the functions fill their vectors in memory of their own and copy
    # them in and out, so that the vectors themselves may live in registers.
    copied = rng.random() < 0.5
    # Or they copy them from one buffer at its address plus an offset (known,
    # or loaded at run time), which the copy may fold into its access.
    summed = copied and pick(0.5)
    if summed:
        body.append("%r25 = alloca 48")
    for r in (1, 2, 3):
        # Or r1 is filled by a copy between two addresses made by adds.
        via = not copied and r == 1 and rng.random() < 0.4
        m = r + 12 if copied or via else r
        # Some copies go through the upper half: an address made by an add.
        up = 16 if copied and not summed and rng.random() < 0.5 or via else 0
        if (copied and not summed) or via:
            body.append(f"%r{m} = alloca 32")
        base = 16 * (r - 1) if summed else up
        for off, half in zip((0, 8), vector(rng)):
            body += [f"%r8 = const_int {half}", f"store_field %r{25 if summed else m}, %r8, off={base + off}"]
        if summed:
            body += offset_sum(pick, 27 + r, 25, base)
            body.append(f"vec.copy.i8x16 [%r{r}] <- %r{27 + r}")
        elif via:
            body += [f"%r22 = const_int {up}", f"%r23 = add %r{m}, %r22", "%r19 = const_int 0", "%r18 = add %r1, %r19",
                     "vec.copy.i8x16 [%r18] <- %r23"]
        elif copied and up:
            body += [f"%r22 = const_int {up}", f"%r23 = add %r{m}, %r22", f"vec.copy.i8x16 [%r{r}] <- %r23"]
        elif copied:
            body.append(f"vec.copy.i8x16 [%r{r}] <- %r{m}")
    bits = 8 * WIDTH[lane]
    # Vectors living across a call stay out of vector registers.
    if pick(0.25):
        body += ["%r20 = const_int 1", "arg %r20, 0", "%r20 = call @vec_nop, argc=1"]
    # Half the functions take their shift counts, lane indexes and lane
    # values from memory, so that they are known only at run time.
    late = rng.random() < 0.5
    if late:
        body.append("%r20 = alloca 8")

    def scalar(r, value):
        if not late:
            return [f"%r{r} = const_int {value}"]
        return [f"%r21 = const_int {value}", "store_field %r20, %r21, off=0", f"%r{r} = load_field %r20, off=0"]
    if op in UNARY:
        body.append(f"vec.{op}.{lane} [%r3] <- %r1")
    elif op in BINARY:
        form = shapes.choice(["plain", "dst_a", "dst_b", "same", "imm_b"]) if shapes else "plain"
        if form == "dst_a":
            body += ["vec.copy.i8x16 [%r3] <- %r1", f"vec.{op}.{lane} [%r3] <- %r3, %r2"]
        elif form == "dst_b":
            body += ["vec.copy.i8x16 [%r3] <- %r2", f"vec.{op}.{lane} [%r3] <- %r1, %r3"]
        elif form == "same":
            body.append(f"vec.{op}.{lane} [%r3] <- %r1, %r1")
        elif form == "imm_b":  # a B that is no register reads as zero
            body.append(f"vec.{op}.{lane} [%r3] <- %r1, 0")
        elif summed:  # A read straight from the buffer r1 came from
            body += offset_sum(pick, 31, 25, 0) + [f"vec.{op}.{lane} [%r3] <- %r31, %r2"]
        else:
            body.append(f"vec.{op}.{lane} [%r3] <- %r1, %r2")
    elif op in ("shl", "shr"):
        n = rng.choice([0, 1, bits - 1, bits, bits + 3, rng.randrange(bits)])
        body += scalar(9, n) + [f"vec.{op}.{lane} [%r3] <- %r1, %r9"]
    elif op == "splat":
        body += scalar(9, signed64(lane_value(rng, WIDTH[lane]) - rng.choice([0, 1 << 20]))) + [
            f"vec.splat.{lane} [%r3] <- %r9"]
    elif op == "set":
        i = rng.choice([0, 16 // WIDTH[lane] - 1, 16 // WIDTH[lane], rng.randrange(16 // WIDTH[lane])])
        # The vector set is a copy of r1, or r1 itself.
        t = rng.choice([1, 3])
        if t == 3:
            body.append(f"vec.copy.i8x16 [%r3] <- %r1")
        body += scalar(9, signed64(lane_value(rng, WIDTH[lane]))) + scalar(10, i) + [
            f"vec.set.{lane} [%r{t}] <- %r10, %r9"]  # lane index, value
        if t == 1:
            body.append(f"vec.copy.i8x16 [%r3] <- %r1")
    elif op == "aes_keygen":
        body.append(f"vec.aes_keygen.{lane} [%r3] <- %r1, {rng.randrange(256)}")
    body += ["%r11 = const_int 1469598103934665603", "%r12 = const_int 1099511628211"]
    tail = ""
    if op in SCALAR:
        if op == "get":
            i = rng.choice([0, 16 // WIDTH[lane] - 1, 16 // WIDTH[lane], 99])
            body += scalar(10, i) + [f"%r5 = vec_get.get.{lane} %r1, %r10"]
        elif op in ("any", "all") and rng.random() < 0.5:
            # A branch on the lanes tests them itself.
            body += [f"%r5 = vec_get.{op}.{lane} %r1", "branch %r5, bb1, bb2"]
            tail = "  bb1:\n    %r11 = xor %r11, %r12\n    ret %r11\n  bb2:\n    ret %r11\n"
        else:
            body.append(f"%r5 = vec_get.{op}.{lane} %r1")
        if not tail:
            body += ["%r11 = xor %r11, %r5", "%r11 = mul %r11, %r12"]
    else:
        # The result feeds one more operation, of a lane type of its own.
        op2, lane2 = rng.choice(CHAIN), rng.choice(LANES)
        if pick(0.25):
            body += ["%r20 = const_int 1", "arg %r20, 0", "%r20 = call @vec_nop, argc=1"]
        body.append(f"vec.{op2}.{lane2} [%r4] <- %r3, %r2")
        paired = copied and not summed and rng.random() < 0.3
        if paired:
            # Both results side by side in one buffer: a store pair.
            body += ["%r17 = alloca 48", "%r22 = const_int 16", "%r23 = add %r17, %r22", "vec.copy.i8x16 [%r23] <- %r3",
                     "%r19 = const_int 32", "%r18 = add %r17, %r19", "vec.copy.i8x16 [%r18] <- %r4"]
            for off in (16, 24, 32, 40):
                body += [f"%r5 = load_field %r17, off={off}", "%r11 = xor %r11, %r5", "%r11 = mul %r11, %r12"]
        for r in () if paired else (3, 4):
            m, up = r, 0
            if summed:
                # Stored at an offset, and perhaps copied on from memory to
                # memory (both addresses folded).
                m = r + 14
                body += [f"%r{m} = alloca 48"] + offset_sum(pick, 32, m, 16) + [f"vec.copy.i8x16 [%r32] <- %r{r}"]
                if pick(0.5):
                    body += ["%r35 = alloca 32"] + offset_sum(pick, 33, m, 16) + offset_sum(pick, 34, 35, 0)
                    body += ["vec.copy.i8x16 [%r34] <- %r33", "%r36 = const_int 16", f"%r{m} = sub %r35, %r36"]
                body += ["%r36 = const_int 16", f"%r{m} = add %r{m}, %r36"]
            elif copied:
                m = r + 14
                up = 16 if rng.random() < 0.5 else 0
                body.append(f"%r{m} = alloca 32")
                if up:
                    body += [f"%r22 = const_int {up}", f"%r23 = add %r{m}, %r22", f"vec.copy.i8x16 [%r23] <- %r{r}"]
                else:
                    body.append(f"vec.copy.i8x16 [%r{m}] <- %r{r}")
            for off in (up, up + 8):
                body += [f"%r5 = load_field %r{m}, off={off}", "%r11 = xor %r11, %r5", "%r11 = mul %r11, %r12"]
    if not tail:
        body.append("ret %r11")
    return (f"fn {name} (params=0, locals=0, regs=40):\n  result i64\n  bb0:\n" +
            "\n".join("    " + x for x in body) + "\n" + tail)


def program(rng, printing=True, shapes=None):
    # A call the optimiser does not inline (it recurses).
    out, names = ["fn vec_nop (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int 1\n"
                  "    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n  bb1:\n    ret %r1\n  bb2:\n"
                  "    %r2 = sub %r0, %r1\n    arg %r2, 0\n    %r2 = call @vec_nop, argc=1\n    ret %r2\n"], []
    for op in OPS:
        for lane in ONLY.get(op, LANES):
            name = f"v_{op}_{lane}"
            out.append(function(rng, name, op, lane, shapes))
            names.append(name)
    body, r = [], 0

    def reg():
        nonlocal r
        r += 1
        return r - 1
    acc = reg()
    body.append(f"%r{acc} = const_int 0")
    if printing:
        out.append('fn write (params=3, locals=0, regs=3):\n  result i64\n  link lib="libc.so.6"\n')
        one, nl, nlen = reg(), reg(), reg()
        body += [f"%r{one} = const_int 1", f'%r{nl} = const_str "\\n"', f"%r{nlen} = const_int 1"]
    for n in names:
        res = reg()
        body.append(f"%r{res} = call @{n}, argc=0")
        if printing:
            s, p, ln, w = reg(), reg(), reg(), reg()
            body += [f"%r{s} = int_to_str %r{res} !extra=2", f"%r{p} = load_field %r{s}, off=0",
                     f"%r{ln} = load_field %r{s}, off=8", f"arg %r{one}, 0", f"arg %r{p}, 1", f"arg %r{ln}, 2",
                     f"%r{w} = call @write, argc=3", f"arg %r{one}, 0", f"arg %r{nl}, 1", f"arg %r{nlen}, 2",
                     f"%r{w} = call @write, argc=3"]
        else:
            m = reg()
            body += [f"%r{m} = const_int 31", f"%r{acc} = mul %r{acc}, %r{m}", f"%r{acc} = add %r{acc}, %r{res}"]
    if printing:
        body += [f"%r{acc} = const_int 0"]
    body.append(f"ret %r{acc}")
    out.append(f"fn main (params=0, locals=0, regs={r}):\n  result i64\n  bb0:\n" +
               "\n".join("    " + x for x in body) + "\n")
    return "".join(out)


def check(dev, rounds, work):
    os.makedirs(work, exist_ok=True)
    # Every other program varies the operands' forms too.
    def shaped(k):
        return random.Random(k * 7919 + 5) if k % 2 else None
    jobs = [(os.path.join(work, f"v{k}.tac"),
             lambda k=k: program(random.Random(k * 6151 + 28), shapes=shaped(k)), "linux", ())
            for k in range(rounds)]
    if shutil.which("qemu-aarch64") and os.path.isdir("/usr/aarch64-linux-gnu"):
        qemu = ("qemu-aarch64", "-L", "/usr/aarch64-linux-gnu")
        jobs += [(os.path.join(work, f"a{k}.tac"),
                  lambda k=k: program(random.Random(k * 6151 + 28), shapes=shaped(k)), "linux-arm64", qemu)
                 for k in range(rounds)]
    else:
        print("vec_gen: qemu-aarch64 or the aarch64 C library is missing: linux-arm64 not run")
    if shutil.which("wine"):
        jobs.append((os.path.join(work, "w.tac"), lambda: program(random.Random(28), printing=False), "win64",
                     ("wine",)))
        jobs.append((os.path.join(work, "w1.tac"),
                     lambda: program(random.Random(6151 + 28), printing=False, shapes=shaped(1)), "win64", ("wine",)))
    fails = run_jobs(dev, jobs)
    print(f"{len(jobs)} programs of {sum(len(ONLY.get(op, LANES)) for op in OPS)} functions, {fails} failures")
    return 1 if fails else 0


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] != "check":
        sys.exit(__doc__)
    sys.exit(check(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
