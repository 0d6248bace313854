#!/usr/bin/env python3
"""Random TAC programs over every integer width for the native comparison:
registers and locals of i8 to u64, arithmetic, shifts by constant and
register counts, compares feeding branches, casts, division by non-zero
constants and by odd values, add-with-carry chains, loads and stores of 1,
2, 4 and 8 bytes through an alloca, counted loops and calls.
main prints every function's result through the C library's write. Half as
many programs again keep more values live than there are registers through
nested loops (pressure), for loop promotion and its edge moves.

Usage: planned_gen.py SEED COUNT OUTDIR: writes OUTDIR/gSEED_K.tac.
planned_gen.py check ZIRK_DEV COUNT WORKDIR: builds COUNT programs, and one of
every kind's division by a table of constant divisors, for linux with
--opt 0 and --opt 1 and compares each run's output and exit code with the
virtual machine's; under qemu-aarch64 as many for linux-arm64; with Wine,
also COUNT/4 programs folded into their exit codes for win64."""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys

KINDS = ["i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64"]
KIND_NO = {"i8": 2, "i16": 3, "i32": 4, "i64": 5, "u8": 6, "u16": 7, "u32": 8, "u64": 9}
ARITH = ["add", "sub", "mul", "and", "or", "xor"]
DIVISORS = [1, 2, 3, 5, 6, 7, 9, 10, 11, 16, 100, 255, 256, 641, 1000, 1 << 20, (1 << 31) - 1, 1 << 31, 1 << 32,
            12345678901, (1 << 62) + 3, 1 << 62, -3, -1, -8, -(1 << 63), (1 << 63) - 1, -(1 << 63) + 1]
CMPS = ["cmp_eq", "cmp_ne", "cmp_lt", "cmp_le", "cmp_gt", "cmp_ge"]


class Fn:
    def __init__(self, rng, name, callees):
        self.rng = rng
        self.name = name
        self.callees = callees
        self.kinds = {}
        self.lines = []
        self.nreg = 0
        self.nblock = 0
        self.locals = [rng.choice(KINDS) for _ in range(rng.randint(0, 3))]

    def reg(self, kind=None):
        r = self.nreg
        self.nreg += 1
        self.kinds[r] = kind or self.rng.choice(KINDS)
        return r

    def emit(self, s):
        self.lines.append("    " + s)

    def block(self):
        b = self.nblock
        self.nblock += 1
        return b

    def label(self, b):
        self.lines.append(f"  bb{b}:")

    def const(self, kind=None, small=False):
        r = self.reg(kind)
        v = self.rng.choice([0, 1, 2, 3, 7, -1, -2, 127, 128, 255, 256, 65535, 65536, 1 << 31, (1 << 31) - 1,
                             -(1 << 31), 1 << 32, (1 << 63) - 1, -(1 << 63)]) if not small else self.rng.randint(0, 63)
        if self.rng.random() < 0.3 and not small:
            v = self.rng.randint(-(1 << 63), (1 << 63) - 1)
        self.emit(f"%r{r} = const_int {v}")
        return r

    def pick(self, live):
        return self.rng.choice(live)

    def op(self, live, ptr):
        rng = self.rng
        what = rng.randint(0, 13)
        a, b = self.pick(live), self.pick(live)
        if what == 12:
            # An add-with-carry chain of one to three words, the carry-in
            # a known 0 or 1 or a value's low bit.
            c = self.reg("u64")
            if rng.random() < 0.5:
                self.emit(f"%r{c} = const_int {rng.choice([0, 1])}")
            else:
                one = self.reg("u64")
                self.emit(f"%r{one} = const_int 1")
                self.emit(f"%r{c} = and %r{a}, %r{one}")
            sub = rng.choice(["add", "sub"])
            acc = None
            for _ in range(rng.randint(1, 3)):
                x, y = self.pick(live), self.pick(live)
                s_, c2 = self.reg("u64"), self.reg("u64")
                self.emit(f"%r{s_} = addc %r{x}, %r{y}, %r{c}, {sub}")
                self.emit(f"%r{c2} = addc %r{x}, %r{y}, %r{c}, {sub} carry")
                if rng.random() < 0.3:
                    k = self.reg("u64")
                    self.emit(f"%r{k} = const_int {rng.randint(0, 9)}")
                if acc is None:
                    acc = s_
                else:
                    t = self.reg("u64")
                    self.emit(f"%r{t} = xor %r{acc}, %r{s_}")
                    acc = t
                c = c2
            d = self.reg("u64")
            self.emit(f"%r{d} = add %r{acc}, %r{c}")
            return d
        if what == 13:
            # Division by a value that is never 0 (an odd one: -1 among them).
            one = self.reg(self.kinds[b])
            self.emit(f"%r{one} = const_int 1")
            m = self.reg(self.kinds[b])
            self.emit(f"%r{m} = or %r{b}, %r{one}")
            d = self.reg(self.kinds[a])
            self.emit(f"%r{d} = {rng.choice(['div', 'mod'])} %r{a}, %r{m}")
            return d
        if what <= 3:
            d = self.reg()
            self.emit(f"%r{d} = {rng.choice(ARITH)} %r{a}, %r{b}")
            return d
        if what == 4:
            s = self.const("i64", small=True) if rng.random() < 0.7 else b
            d = self.reg()
            self.emit(f"%r{d} = {rng.choice(['shl', 'shr'])} %r{a}, %r{s}")
            return d
        if what == 5:
            d = self.reg("i64")
            self.emit(f"%r{d} = {rng.choice(CMPS)} %r{a}, %r{b}")
            return d
        if what == 6:
            to = rng.choice(KINDS)
            d = self.reg(to)
            frm = self.kinds[a]
            self.emit(f"%r{d} = cast %r{a} !extra={KIND_NO[frm] + 256 * KIND_NO[to]}")
            return d
        if what == 7:
            m = self.reg(self.kinds[a])
            self.emit(f"%r{m} = const_int {rng.choice(DIVISORS)}")
            d = self.reg(self.kinds[a])
            self.emit(f"%r{d} = {rng.choice(['div', 'mod'])} %r{a}, %r{m}")
            return d
        if what == 8:
            w = rng.choice([1, 2, 4, 8])
            off = rng.randrange(0, 64 - 8 + 1, w)
            addr = self.reg("i64")
            o = self.reg("i64")
            self.emit(f"%r{o} = const_int {off}")
            self.emit(f"%r{addr} = add %r{ptr}, %r{o}")
            if rng.random() < 0.5:
                self.emit(f"store_ptr %r{addr}, %r{a} !extra={w}")
                return None
            d = self.reg()
            self.emit(f"%r{d} = load_ptr %r{addr} !extra={w}")
            return d
        if what == 9:
            w = rng.choice([1, 2, 4, 8])
            off = rng.randrange(0, 64 - 8 + 1, w)
            if rng.random() < 0.5:
                self.emit(f"store_field %r{ptr}, %r{a}, off={off} !extra={hex((w << 28) | off)}")
                return None
            d = self.reg()
            signed = 0x100 if rng.random() < 0.5 else 0
            self.emit(f"%r{d} = load_field %r{ptr}, off={off} !extra={hex(w | signed)}")
            return d
        if what == 10 and self.locals:
            i = rng.randrange(len(self.locals))
            if rng.random() < 0.5:
                self.emit(f"store {i}, %r{a}")
                return None
            d = self.reg(self.locals[i])
            self.emit(f"%r{d} = load {i}")
            return d
        if self.callees:
            c = rng.choice(self.callees)
            self.emit(f"arg %r{a}, 0")
            self.emit(f"arg %r{b}, 1")
            d = self.reg("i64")
            self.emit(f"%r{d} = call @{c}, argc=2")
            return d
        return None

    def straight(self, live, ptr, n):
        for _ in range(n):
            d = self.op(live, ptr)
            if d is not None:
                live.append(d)

    def body(self):
        rng = self.rng
        self.kinds[0] = rng.choice(KINDS)
        self.kinds[1] = rng.choice(KINDS)
        self.nreg = 2
        b0 = self.block()
        self.label(b0)
        ptr = self.reg("i64")
        self.emit(f"%r{ptr} = alloca 64")
        live = [0, 1]
        self.straight(live, ptr, rng.randint(2, 6))
        # A counted loop whose body may branch on a compare.
        cnt = self.reg("i64")
        self.emit(f"%r{cnt} = const_int {rng.randint(0, 5)}")
        one = self.reg("i64")
        self.emit(f"%r{one} = const_int 1")
        acc = self.pick(live)
        head, body, other, tail = self.block(), self.block(), self.block(), self.block()
        self.emit(f"jump bb{head}")
        self.label(head)
        zero = self.reg("i64")
        self.emit(f"%r{zero} = const_int 0")
        c = self.reg("i64")
        self.emit(f"%r{c} = cmp_gt %r{cnt}, %r{zero}")
        self.emit(f"branch %r{c}, bb{body}, bb{tail}")
        self.label(body)
        inner = list(live)
        self.straight(inner, ptr, rng.randint(1, 5))
        x, y = self.pick(inner), self.pick(inner)
        t = self.reg("i64")
        self.emit(f"%r{t} = {rng.choice(CMPS)} %r{x}, %r{y}")
        self.emit(f"%r{acc} = {rng.choice(ARITH)} %r{acc}, %r{self.pick(inner)}")
        self.emit(f"%r{cnt} = sub %r{cnt}, %r{one}")
        self.emit(f"branch %r{t}, bb{other}, bb{head}")
        self.label(other)
        self.emit(f"%r{acc} = xor %r{acc}, %r{self.pick(live)}")
        self.emit(f"jump bb{head}")
        self.label(tail)
        self.straight(live, ptr, rng.randint(1, 4))
        res = self.reg("i64")
        src = self.pick(live)
        self.emit(f"%r{res} = cast %r{src} !extra={KIND_NO[self.kinds[src]] + 256 * 5}")
        self.emit(f"ret %r{res}")

    def text(self):
        kinds = " ".join(f"r{r}={k}" for r, k in sorted(self.kinds.items()))
        lk = " ".join(f"l{i}={k}" for i, k in enumerate(self.locals))
        head = f"fn {self.name} (params=2, locals={len(self.locals)}, regs={self.nreg}):\n  result i64\n"
        head += f"  kinds: {kinds} {lk}\n"
        return head + "\n".join(self.lines) + "\n"


def program(rng, printing=True, fn_class=None):
    """The functions (of fn_class, Fn when not given) and a main that prints
    each call's result (printing), or one that folds the results into its
    exit code, for targets without the C library of Linux."""
    names = [f"f{i}" for i in range(rng.randint(1, 4))]
    out = []
    for i, n in enumerate(names):
        f = (fn_class or Fn)(rng, n, names[:i])
        f.body()
        out.append(f.text())
    body = []
    r = 0

    def reg():
        nonlocal r
        r += 1
        return r - 1
    if not printing:
        acc, k31 = reg(), reg()
        body += [f"%r{acc} = const_int 0", f"%r{k31} = const_int 31"]
        for n in names:
            for _ in range(2):
                a, b, res = reg(), reg(), reg()
                body += [f"%r{a} = const_int {rng.randint(-300, 300)}", f"%r{b} = const_int {rng.randint(-70000, 70000)}",
                         f"arg %r{a}, 0", f"arg %r{b}, 1", f"%r{res} = call @{n}, argc=2",
                         f"%r{acc} = mul %r{acc}, %r{k31}", f"%r{acc} = add %r{acc}, %r{res}"]
        for sh in (32, 16, 8):
            c, t = reg(), reg()
            body += [f"%r{c} = const_int {sh}", f"%r{t} = shr %r{acc}, %r{c}", f"%r{acc} = xor %r{acc}, %r{t}"]
        m = reg()
        body += [f"%r{m} = const_int 255", f"%r{acc} = and %r{acc}, %r{m}", f"ret %r{acc}"]
        out.append(f"fn main (params=0, locals=0, regs={r}):\n  result i64\n  kinds: r{acc}=u64\n  bb0:\n" +
                   "\n".join("    " + x for x in body) + "\n")
        return "".join(out)
    out.append('fn write (params=3, locals=0, regs=3):\n  result i64\n  link lib="libc.so.6"\n')
    one, nl, nlen = reg(), reg(), reg()
    body += [f"%r{one} = const_int 1", f'%r{nl} = const_str "\\n"', f"%r{nlen} = const_int 1"]
    for n in names:
        for _ in range(2):
            a, b = reg(), reg()
            body += [f"%r{a} = const_int {rng.randint(-300, 300)}", f"%r{b} = const_int {rng.randint(-70000, 70000)}"]
            res, s, p, ln, w = reg(), reg(), reg(), reg(), reg()
            body += [f"arg %r{a}, 0", f"arg %r{b}, 1", f"%r{res} = call @{n}, argc=2",
                     f"%r{s} = int_to_str %r{res} !extra=2", f"%r{p} = load_field %r{s}, off=0",
                     f"%r{ln} = load_field %r{s}, off=8", f"arg %r{one}, 0", f"arg %r{p}, 1", f"arg %r{ln}, 2",
                     f"%r{w} = call @write, argc=3", f"arg %r{one}, 0", f"arg %r{nl}, 1", f"arg %r{nlen}, 2",
                     f"%r{w} = call @write, argc=3"]
    z = reg()
    body += [f"%r{z} = const_int 0", f"ret %r{z}"]
    out.append(f"fn main (params=0, locals=0, regs={r}):\n  result i64\n  bb0:\n" +
               "\n".join("    " + x for x in body) + "\n")
    return "".join(out)


def divisions():
    """One program: every integer kind's division and remainder by each of
    DIVISORS (a constant) of dividends around zero and the kinds' limits."""
    dividends = [0, 1, -1, 5, -5, 12345, -12345, 127, -128, 255, 32767, -32768, 65535, (1 << 31) - 1, -(1 << 31),
                 (1 << 32) - 1, (1 << 63) - 1, -(1 << 63), 0x5555555555555555]
    out = []
    for kind in KINDS:
        calls = []
        for i, d in enumerate(DIVISORS):
            for op in ("div", "mod"):
                name = f"{op}_{kind}_{i}"
                out.append(f"fn {name} (params=1, locals=0, regs=3):\n  result i64\n  kinds: r0={kind} r1={kind} r2={kind}\n"
                           f"  bb0:\n    %r1 = const_int {d}\n    %r2 = {op} %r0, %r1\n    ret %r2\n")
                calls.append(name)
        # One caller per kind keeps each frame small.
        body = ["%r0 = const_int 1", '%r1 = const_str "\\n"', "%r2 = const_int 1"]
        r = 3
        for name in calls:
            for a in dividends:
                body += [f"%r{r} = const_int {a}", f"arg %r{r}, 0", f"%r{r + 1} = call @{name}, argc=1",
                         f"%r{r + 2} = int_to_str %r{r + 1} !extra=2", f"%r{r + 3} = load_field %r{r + 2}, off=0",
                         f"%r{r + 4} = load_field %r{r + 2}, off=8", "arg %r0, 0", f"arg %r{r + 3}, 1",
                         f"arg %r{r + 4}, 2", f"%r{r + 5} = call @write, argc=3", "arg %r0, 0", "arg %r1, 1",
                         "arg %r2, 2", f"%r{r + 5} = call @write, argc=3"]
                r += 6
        body += [f"%r{r} = const_int 0", f"ret %r{r}"]
        out.append(f"fn run_{kind} (params=0, locals=0, regs={r + 1}):\n  result i64\n  bb0:\n" +
                   "\n".join("    " + x for x in body) + "\n")
    out.append('fn write (params=3, locals=0, regs=3):\n  result i64\n  link lib="libc.so.6"\n')
    main = [f"%r0 = call @run_{kind}, argc=0" for kind in KINDS] + ["ret %r0"]
    out.append("fn main (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n" + "\n".join("    " + x for x in main) + "\n")
    return "".join(out)


NLOCALS = 3


def pressure(rng, printing=True):
    """One program of more live values than registers: loops nested two
    deep, each using a few of 12 to 20 values that all live through the
    function, with branches (some to blocks of stores into locals only, for
    conditional moves), calls inside some loops and calls on the unlikely
    side of equality tests, so that the scan leaves values in memory, loop
    promotion moves them on loop edges and rare calls save and reload
    caller-saved registers."""
    nv = rng.randint(12, 20)
    lines, blocks = [], [[]]
    r_one, r_sum, r_ten = nv, nv + 1, nv + 2
    nreg = nv + 3

    def emit(x):
        blocks[-1].append(x)

    def new_block():
        blocks.append([])
        return len(blocks) - 1

    def reg():
        nonlocal nreg
        nreg += 1
        return nreg - 1
    emit(f"%r{r_one} = const_int 1")
    emit(f"%r{r_ten} = const_int 10")
    for i in range(nv):
        emit(f"%r{i} = const_int {rng.randint(-50, 50)}")
        emit(f"%r{i} = add %r{i}, %r{r_one}")

    def body(depth):
        for _ in range(rng.randint(2, 5)):
            a, b, d = rng.randrange(nv), rng.randrange(nv), rng.randrange(nv)
            op = rng.choice(["add", "sub", "xor", "and", "or", "mul"])
            emit(f"%r{d} = {op} %r{a}, %r{b}")
            if op == "mul":
                m = reg()
                emit(f"%r{m} = const_int 65535")
                emit(f"%r{d} = and %r{d}, %r{m}")
        if rng.random() < 0.3:
            a = rng.randrange(nv)
            c = reg()
            emit(f"arg %r{a}, 0")
            # Half of them to a callee that stays a call: the values living
            # across it change home around it.
            emit(f"%r{c} = call @{'keep' if a % 2 else 'id'}, argc=1")
            d = rng.randrange(nv)
            emit(f"%r{d} = add %r{d}, %r{c}")
        if rng.random() < 0.2:  # a call on the unlikely side of an equality test
            a, d = rng.randrange(nv), rng.randrange(nv)
            m, z, t, c = reg(), reg(), reg(), reg()
            emit(f"%r{m} = const_int 3")
            emit(f"%r{z} = and %r{a}, %r{m}")
            emit(f"%r{m} = const_int 0")
            emit(f"%r{t} = cmp_eq %r{z}, %r{m}")
            here = len(blocks) - 1
            then_b = new_block()
            if rng.random() < 0.5:
                emit(f"arg %r{a}, 0")
                emit(f"%r{c} = call @seldom, argc=1")
            else:  # arguments in any order, in the registers others are passed in
                for q, v in enumerate([a] + rng.sample(range(nv), 3)):
                    emit(f"arg %r{v}, {q}")
                emit(f"%r{c} = call @seldom4, argc=4")
            emit(f"%r{d} = add %r{d}, %r{c}")
            join = new_block()
            blocks[here].append(f"branch %r{t}, bb{then_b}, bb{join}")
            blocks[then_b].append(f"jump bb{join}")
        if rng.random() < 0.4:
            a, b = rng.randrange(nv), rng.randrange(nv)
            t = reg()
            emit(f"%r{t} = cmp_lt %r{a}, %r{b}")
            here = len(blocks) - 1
            then_b = new_block()
            if rng.random() < 0.5:
                d = rng.randrange(nv)
                emit(f"%r{d} = sub %r{d}, %r{a}")
            else:  # stores only: conditional moves
                for q in rng.sample(range(NLOCALS), rng.randint(1, 3)):
                    emit(f"store {q}, %r{rng.randrange(nv)}")
            join = new_block()
            blocks[here].append(f"branch %r{t}, bb{then_b}, bb{join}")
            blocks[then_b].append(f"jump bb{join}")
        if rng.random() < 0.3:
            d = rng.randrange(nv)
            emit(f"%r{d} = load {rng.randrange(NLOCALS)}")
        if depth < 2 and rng.random() < 0.7:
            loop(depth + 1)

    def loop(depth):
        i, n, t = reg(), reg(), reg()
        emit(f"%r{i} = const_int 0")
        emit(f"%r{n} = const_int {rng.randint(1, 12)}")
        pre = len(blocks) - 1
        head = new_block()
        blocks[pre].append(f"jump bb{head}")
        body(depth)
        emit(f"%r{i} = add %r{i}, %r{r_one}")
        emit(f"%r{t} = cmp_lt %r{i}, %r{n}")
        last = len(blocks) - 1
        out = new_block()
        blocks[last].append(f"branch %r{t}, bb{head}, bb{out}")
    for _ in range(rng.randint(1, 3)):
        loop(1)
    for q in range(NLOCALS):
        d = rng.randrange(nv)
        emit(f"%r{d} = load {q}")
        emit(f"%r{d} = add %r{d}, %r{r_one}")
    emit(f"%r{r_sum} = const_int 0")
    for i in range(nv):
        emit(f"%r{r_sum} = mul %r{r_sum}, %r{r_ten}")
        emit(f"%r{r_sum} = add %r{r_sum}, %r{i}")
    emit(f"ret %r{r_sum}")
    kinds = " ".join(f"l{q}=i64" for q in range(NLOCALS))
    text = f"fn run (params=0, locals={NLOCALS}, regs={nreg}):\n  result i64\n  kinds: {kinds}\n"
    for k, blk in enumerate(blocks):
        text += f"  bb{k}:\n" + "".join(f"    {x}\n" for x in blk)
    text += "fn id (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
    # Calls itself where it never does, so that it is not inlined.
    text += ("fn keep (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int 99999\n"
             "    %r2 = cmp_eq %r0, %r1\n    branch %r2, bb1, bb2\n  bb1:\n    arg %r0, 0\n"
             "    %r0 = call @keep, argc=1\n    ret %r0\n  bb2:\n    ret %r0\n")
    text += ("fn seldom (params=1, locals=0, regs=5):\n  result i64\n  bb0:\n    %r1 = const_int 7\n"
             "    %r2 = xor %r0, %r1\n    %r3 = const_int 99999\n    %r4 = cmp_eq %r0, %r3\n"
             "    branch %r4, bb1, bb2\n  bb1:\n    arg %r2, 0\n    %r2 = call @seldom, argc=1\n    ret %r2\n"
             "  bb2:\n    ret %r2\n")
    # Each argument weighed by its position.
    text += ("fn seldom4 (params=4, locals=0, regs=7):\n  result i64\n  bb0:\n    %r4 = const_int 3\n"
             "    %r5 = mul %r0, %r4\n    %r5 = add %r5, %r1\n    %r5 = mul %r5, %r4\n    %r5 = add %r5, %r2\n"
             "    %r5 = mul %r5, %r4\n    %r5 = add %r5, %r3\n    %r6 = const_int 99999\n    %r6 = cmp_eq %r0, %r6\n"
             "    branch %r6, bb1, bb2\n  bb1:\n    arg %r1, 0\n    arg %r0, 1\n    arg %r3, 2\n    arg %r2, 3\n"
             "    %r5 = call @seldom4, argc=4\n    ret %r5\n  bb2:\n    ret %r5\n")
    main = ["%r0 = call @run, argc=0"]
    if printing:
        text += 'fn write (params=3, locals=0, regs=3):\n  result i64\n  link lib="libc.so.6"\n'
        main += ["%r1 = int_to_str %r0 !extra=2", "%r2 = load_field %r1, off=0", "%r3 = load_field %r1, off=8",
                 "%r4 = const_int 1", "arg %r4, 0", "arg %r2, 1", "arg %r3, 2", "%r5 = call @write, argc=3",
                 "%r0 = const_int 0"]
    main.append("ret %r0")
    text += "fn main (params=0, locals=0, regs=6):\n  result i64\n  bb0:\n" + "".join(f"    {x}\n" for x in main)
    return text


def run(cmd):
    try:
        # Generous: the sanitizer build of the large divisions program takes
        # a few seconds on its own and many times that on a loaded machine.
        p = subprocess.run(cmd, capture_output=True, timeout=240)
        return p.returncode & 0xFF, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return None, b"", b"timeout"


def compare(dev, path, text, target="linux", runner=()):
    """None when both builds of the program run as the machine runs it, else
    a message naming the first output lines that differ."""
    with open(path, "w") as f:
        f.write(text)
    want = run([dev, "run", path])
    for opt in ("0", "1"):
        exe = f"{path}.{opt}.exe"
        b = run([dev, "build", path, "--target", target, "--opt", opt, "-o", exe])
        if b[0] != 0:
            return f"FAIL {path} --opt {opt}: build failed: {b[2].decode(errors='replace').strip()}"
        got = run(list(runner) + [exe])
        if got[:2] != want[:2] and runner:
            got = run(list(runner) + [exe])  # once more: the emulator itself fails now and then under load
        if got[:2] != want[:2]:
            lines = [i for i, (x, y) in enumerate(zip(got[1].split(b"\n"), want[1].split(b"\n"))) if x != y]
            return (f"FAIL {path} --opt {opt}: native exit {got[0]}, vm exit {want[0]}, output lines {lines[:10]} "
                    f"differ; vm err {want[2][:200]!r}")
        os.remove(exe)
    os.remove(path)
    return None


def check(dev, count, work):
    os.makedirs(work, exist_ok=True)
    jobs = [(os.path.join(work, f"c{k}.tac"), lambda k=k: program(random.Random(k * 7919 + 28))) for k in range(count)]
    jobs.append((os.path.join(work, "divisions.tac"), divisions))
    jobs += [(os.path.join(work, f"p{k}.tac"), lambda k=k: pressure(random.Random(k * 6007 + 28)))
             for k in range(count // 2)]
    jobs = [(path, make, "linux", ()) for path, make in jobs]
    # Under qemu-aarch64 the linux-arm64 builds of as many, and the divisions.
    if shutil.which("qemu-aarch64") and os.path.isdir("/usr/aarch64-linux-gnu"):
        qemu = ("qemu-aarch64", "-L", "/usr/aarch64-linux-gnu")
        for k in range(count):
            jobs.append((os.path.join(work, f"a{k}.tac"), lambda k=k: program(random.Random(k * 15485863 + 28)),
                         "linux-arm64", qemu))
        jobs.append((os.path.join(work, "a_divisions.tac"), divisions, "linux-arm64", qemu))
    else:
        print("planned_gen: qemu-aarch64 or the aarch64 C library is missing: linux-arm64 not run")
    # Under Wine the win64 builds of a quarter as many, folded into exit codes.
    if shutil.which("wine"):
        for k in range(count // 4):
            jobs.append((os.path.join(work, f"w{k}.tac"),
                         lambda k=k: program(random.Random(k * 104729 + 28), printing=False), "win64", ("wine",)))
    fails = run_jobs(dev, jobs)
    print(f"{len(jobs)} programs, {fails} failures")
    return 1 if fails else 0


def run_jobs(dev, jobs):
    """Compares every (path, make, target, runner) job on four threads,
    printing each failure; answers the number of failures."""
    fails = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for res in pool.map(lambda j: compare(dev, j[0], j[1](), j[2], j[3]), jobs):
            if res:
                print(res)
                fails += 1
    return fails


def main():
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    write_programs(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3])


def write_programs(seed, count, outdir, prefix="g", fn_class=None):
    """OUTDIR/<prefix>SEED_K.tac for K below COUNT."""
    os.makedirs(outdir, exist_ok=True)
    for k in range(count):
        rng = random.Random(seed * 1000003 + k)
        with open(os.path.join(outdir, f"{prefix}{seed}_{k}.tac"), "w") as f:
            f.write(program(rng, fn_class=fn_class))


if __name__ == "__main__":
    main()
