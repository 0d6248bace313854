#!/usr/bin/env python3
"""Random TAC programs over f32 and f64 for the native comparison:
arithmetic, square roots, conversions between the two and from and to
integers, compares both fused into branches and kept as values (NaN, the
infinities, -0.0 and subnormals among the constants), loads and stores
through an alloca, float locals, counted loops that carry float values
around their back edges, more float values live than there are float
registers, calls that float values live across and calls with float
arguments and results. Each function returns
the bits of its float results (a NaN as one fixed pattern: its sign and
payload are the processor's own) folded into an i64, which main prints.

Usage: float_gen.py SEED COUNT OUTDIR: writes OUTDIR/fSEED_K.tac.
float_gen.py check ZIRK_DEV COUNT WORKDIR: builds COUNT programs for
linux-arm64 under qemu-aarch64 and as many for linux, each with --opt 0 and
--opt 1, and compares every run with the virtual machine's."""
import os
import random
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import planned_gen  # noqa: E402

KIND_NO = {"i64": 5, "u64": 9, "f32": 10, "f64": 11}
F64 = [0.0, -0.0, 1.0, -1.5, 0.1, 3.0, 2.5, 1e300, -1e-300, 5e-324, 1e-310, 65536.0, -7.25,
       float("inf"), float("-inf"), float("nan")]
F32 = [0.0, -0.0, 1.0, -1.5, 0.1, 3.0, 2.5, 1e30, -1e-30, 1e-40, 65536.0, -7.25,
       float("inf"), float("-inf"), float("nan")]
CMPS = ["cmp_eq", "cmp_ne", "cmp_lt", "cmp_le", "cmp_gt", "cmp_ge"]
FARITH = ["add", "sub", "mul", "div"]


def bits(v, kind):
    if kind == "f64":
        return struct.unpack("<q", struct.pack("<d", v))[0]
    return struct.unpack("<I", struct.pack("<f", v))[0]


class FloatFn(planned_gen.Fn):
    """One function of two i64 parameters returning an i64, with float
    values made from its parameters and constants."""

    def __init__(self, rng, name, callees):
        super().__init__(rng, name, callees)
        self.locals = [rng.choice(["f32", "f64"]) for _ in range(rng.randint(0, 3))]

    def fconst(self, kind):
        r = self.reg(kind)
        self.emit(f"%r{r} = const_int {bits(self.rng.choice(F64 if kind == 'f64' else F32), kind)}")
        return r

    def fop(self, live, ptr):
        """One float operation on live (a dict kind -> registers); its
        result, or None."""
        rng = self.rng
        kind = rng.choice(["f32", "f64"])
        vals = live[kind]
        a, b = rng.choice(vals), rng.choice(vals)
        what = rng.randint(0, 14)
        if what <= 4:
            d = self.reg(kind)
            self.emit(f"%r{d} = {rng.choice(FARITH)} %r{a}, %r{b}")
            return kind, d
        if what == 5:
            d = self.reg(kind)
            self.emit(f"%r{d} = fsqrt %r{a} !extra={4 if kind == 'f32' else 8}")
            return kind, d
        if what == 6:
            other = "f64" if kind == "f32" else "f32"
            d = self.reg(other)
            self.emit(f"%r{d} = cast %r{a} !extra={KIND_NO[kind] | KIND_NO[other] << 8}")
            return other, d
        if what == 7:
            # Through the alloca, as a pointer or as a field.
            off = 8 * rng.randint(0, 7)
            w = 4 if kind == "f32" else 8
            d = self.reg(kind)
            if rng.random() < 0.5:
                self.emit(f"store_field %r{ptr}, %r{a}, off={off} !extra={hex(w << 28 | off)}")
                self.emit(f"%r{d} = load_field %r{ptr}, off={off} !extra={w}")
            else:
                k, p = self.reg("i64"), self.reg("i64")
                self.emit(f"%r{k} = const_int {off}")
                self.emit(f"%r{p} = add %r{ptr}, %r{k}")
                self.emit(f"store_ptr %r{p}, %r{a} !extra={w}")
                self.emit(f"%r{d} = load_ptr %r{p} !extra={w}")
            return kind, d
        if what == 8 and kind in self.locals:
            i = self.locals.index(kind)
            d = self.reg(kind)
            self.emit(f"store {i}, %r{a}")
            self.emit(f"%r{d} = load {i}")
            return kind, d
        if what == 9:
            # A compare kept as a value, added into the integer result.
            t = self.reg("i64")
            self.emit(f"%r{t} = {rng.choice(CMPS)} %r{a}, %r{b}")
            self.emit(f"%r{self.acc} = add %r{self.acc}, %r{t}")
            return None
        if what == 10:
            # An integer from a value known to be finite, and back.
            f, h, i = self.reg(kind), self.reg(kind), self.reg("i64")
            self.emit(f"%r{f} = cast %r{rng.choice([0, 1])} !extra={KIND_NO['i64'] | KIND_NO[kind] << 8}")
            self.emit(f"%r{h} = mul %r{f}, %r{self.half[kind]}")
            self.emit(f"%r{i} = cast %r{h} !extra={KIND_NO[kind] | KIND_NO['i64'] << 8}")
            self.emit(f"%r{self.acc} = xor %r{self.acc}, %r{i}")
            return kind, h
        if what == 11:
            u, d = self.reg("u64"), self.reg(kind)
            self.emit(f"%r{u} = cast %r{rng.choice([0, 1])} !extra={KIND_NO['i64'] | KIND_NO['u64'] << 8}")
            self.emit(f"%r{d} = cast %r{u} !extra={KIND_NO['u64'] | KIND_NO[kind] << 8}")
            return kind, d
        if what == 12 and self.callees:
            # A call that the float values live across.
            r = self.reg("i64")
            self.emit(f"arg %r0, 0")
            self.emit(f"arg %r1, 1")
            self.emit(f"%r{r} = call @{rng.choice(self.callees)}, argc=2")
            self.emit(f"%r{self.acc} = add %r{self.acc}, %r{r}")
            return None
        if what == 13:
            # A call of this function's float helper: float arguments, a
            # float result of either kind.
            x, y = rng.choice(live["f64"]), rng.choice(live["f32"])
            kind = rng.choice(["f32", "f64"])
            d = self.reg(kind)
            self.emit(f"arg %r{x}, 0")
            self.emit(f"arg %r{y}, 1")
            self.emit(f"%r{d} = call @__{self.name}_{kind}, argc=2")
            return kind, d
        return kind, self.fconst(kind)

    def text(self):
        # The helpers: (f64, f32) -> f32 and -> f64, which a name starting
        # with two underscores keeps from being inlined.
        out = super().text()
        for kind in ("f32", "f64"):
            out += (f"fn __{self.name}_{kind} (params=2, locals=0, regs=5):\n  result {kind}\n"
                    f"  kinds: r0=f64 r1=f32 r2=f64 r3=f64 r4={kind}\n  bb0:\n"
                    f"    %r2 = cast %r1 !extra={KIND_NO['f32'] | KIND_NO['f64'] << 8}\n    %r3 = sub %r0, %r2\n"
                    f"    %r4 = cast %r3 !extra={KIND_NO['f64'] | KIND_NO[kind] << 8}\n    ret %r4\n")
        return out

    def straight(self, live, ptr, n):
        for _ in range(n):
            got = self.fop(live, ptr)
            if got:
                live[got[0]].append(got[1])

    def fold(self, x, kind):
        """acc = acc * 31 + the bits of x (NaN as 0x7ff8dead)."""
        t, b, m, keep, nm, alt, r = (self.reg("i64") for _ in range(7))
        self.emit(f"%r{t} = cmp_eq %r{x}, %r{x}")
        self.emit(f"%r{b} = or %r{x}, %r{self.zero}")
        self.emit(f"%r{m} = sub %r{self.zero}, %r{t}")
        self.emit(f"%r{keep} = and %r{b}, %r{m}")
        self.emit(f"%r{nm} = sub %r{t}, %r{self.one}")
        self.emit(f"%r{alt} = and %r{self.nan}, %r{nm}")
        self.emit(f"%r{r} = or %r{keep}, %r{alt}")
        self.emit(f"%r{self.acc} = mul %r{self.acc}, %r{self.k31}")
        self.emit(f"%r{self.acc} = add %r{self.acc}, %r{r}")

    def body(self):
        rng = self.rng
        self.kinds[0] = self.kinds[1] = "i64"
        self.nreg = 2
        self.label(self.block())
        ptr = self.reg("i64")
        self.emit(f"%r{ptr} = alloca 64")
        self.acc, self.zero, self.one, self.nan, self.k31 = (self.reg("i64") for _ in range(5))
        for r, v in ((self.acc, 0), (self.zero, 0), (self.one, 1), (self.nan, 0x7FF8DEAD), (self.k31, 31)):
            self.emit(f"%r{r} = const_int {v}")
        self.half = {}
        for kind in ("f32", "f64"):
            self.half[kind] = self.reg(kind)
            self.emit(f"%r{self.half[kind]} = const_int {bits(0.5, kind)}")
        live = {"f32": [], "f64": []}
        for kind in ("f32", "f64"):
            for p in (0, 1):
                d = self.reg(kind)
                self.emit(f"%r{d} = cast %r{p} !extra={KIND_NO['i64'] | KIND_NO[kind] << 8}")
                live[kind].append(d)
            live[kind].append(self.fconst(kind))
        # Many values at once some of the time: more than the float registers.
        self.straight(live, ptr, rng.randint(2, 30 if rng.random() < 0.3 else 8))
        # A counted loop carrying two float accumulators; its body branches
        # on a float compare.
        cnt = self.reg("i64")
        self.emit(f"%r{cnt} = const_int {rng.randint(0, 6)}")
        acc = {k: rng.choice(live[k]) for k in ("f32", "f64")}
        head, body, other, tail = self.block(), self.block(), self.block(), self.block()
        self.emit(f"jump bb{head}")
        self.label(head)
        c = self.reg("i64")
        self.emit(f"%r{c} = cmp_gt %r{cnt}, %r{self.zero}")
        self.emit(f"branch %r{c}, bb{body}, bb{tail}")
        self.label(body)
        inner = {k: list(v) for k, v in live.items()}
        self.straight(inner, ptr, rng.randint(1, 6))
        kind = rng.choice(["f32", "f64"])
        x, y = rng.choice(inner[kind]), rng.choice(inner[kind])
        for k in ("f32", "f64"):
            self.emit(f"%r{acc[k]} = {rng.choice(FARITH)} %r{acc[k]}, %r{rng.choice(inner[k])}")
        self.emit(f"%r{cnt} = sub %r{cnt}, %r{self.one}")
        t = self.reg("i64")
        self.emit(f"%r{t} = {rng.choice(CMPS)} %r{x}, %r{y}")
        self.emit(f"branch %r{t}, bb{other}, bb{head}")
        self.label(other)
        self.emit(f"%r{acc[kind]} = add %r{acc[kind]}, %r{rng.choice(live[kind])}")
        self.emit(f"jump bb{head}")
        self.label(tail)
        self.straight(live, ptr, rng.randint(1, 4))
        for k in ("f32", "f64"):
            for x in rng.sample(live[k], min(len(live[k]), 4)) + [acc[k]]:
                self.fold(x, k)
        self.emit(f"ret %r{self.acc}")


def check(dev, count, work):
    os.makedirs(work, exist_ok=True)
    jobs = []
    if shutil.which("qemu-aarch64") and os.path.isdir("/usr/aarch64-linux-gnu"):
        qemu = ("qemu-aarch64", "-L", "/usr/aarch64-linux-gnu")
        jobs += [(os.path.join(work, f"a{k}.tac"),
                  lambda k=k: planned_gen.program(random.Random(k * 7927 + 30), fn_class=FloatFn), "linux-arm64", qemu)
                 for k in range(count)]
    else:
        print("float_gen: qemu-aarch64 or the aarch64 C library is missing: linux-arm64 not run")
    jobs += [(os.path.join(work, f"x{k}.tac"),
              lambda k=k: planned_gen.program(random.Random(k * 6949 + 30), fn_class=FloatFn), "linux", ())
             for k in range(count)]
    fails = planned_gen.run_jobs(dev, jobs)
    print(f"{len(jobs)} programs, {fails} failures")
    return 1 if fails else 0


def main():
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    planned_gen.write_programs(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], "f", FloatFn)


if __name__ == "__main__":
    main()
