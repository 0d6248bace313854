#!/usr/bin/env python3
"""The C calling-convention planner judged by real C compilers.

For a table of signatures (explicit edge cases plus a generated set from a
fixed seed) this writes one C file per target, compiles it to assembly with
that target's compiler and follows the assembly byte by byte:

  callee side  f_K(args) { P[0] = &a0; ...; sink(); return R_K; }
               the address of each parameter's home escapes, so the compiler
               spills every incoming register piece there (or points into the
               incoming stack area); the result is loaded from R_K before ret.
  caller side  c_K(void) { v_K(A_K_0, A_K_1, ...); }
               at the call, the argument registers and the outgoing stack area
               hold the bytes of the globals A_K_i.

Each byte is tracked as its origin (incoming register byte, incoming stack
byte, byte behind an incoming pointer, byte of a global). The bytes found are
compared with where `zirk-dev cabi TARGET SIGNATURE` places them.

usage: cabi_compilers.py ZIRK_DEV [--keep DIR] [--only TARGET]
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SEED = 0x2C0FFEE
RANDOM_SIGNATURES = 240

# ---------------------------------------------------------------------------
# Types

SCALARS = {
    'bool': (1, '_Bool'), 'i8': (1, 'signed char'), 'i16': (2, 'short'),
    'i32': (4, 'int'), 'i64': (8, 'long long'), 'u8': (1, 'unsigned char'),
    'u16': (2, 'unsigned short'), 'u32': (4, 'unsigned int'),
    'u64': (8, 'unsigned long long'), 'f32': (4, 'float'), 'f64': (8, 'double'),
    'ptr': (8, 'void *'),
}
PROMOTED = {'bool': 'i32', 'i8': 'i32', 'i16': 'i32', 'u8': 'u32', 'u16': 'u32', 'f32': 'f64'}


def align_up(v, a):
    return (v + a - 1) // a * a


class Scalar:
    def __init__(self, name):
        self.name = name
        self.size, self.ctype = SCALARS[name]
        self.align = self.size

    def sig(self):
        return self.name

    def cdecl(self, var):
        return '%s %s' % (self.ctype, var)

    def leaves(self):
        return [(0, self.size)]


class Void:
    name = 'void'
    size = 0

    def sig(self):
        return 'void'


class Agg:
    """struct or union of members (type, count), laid out as C does."""

    def __init__(self, members, union=False, packed=False, min_align=1):
        self.members, self.union, self.packed, self.min_align = members, union, packed, min_align
        cur = size = 0
        align = 1
        self.offsets = []
        for t, n in members:
            a = 1 if packed else t.align
            off = 0 if union else align_up(cur, a)
            self.offsets.append(off)
            cur = off + t.size * n
            size = max(size, cur)
            align = max(align, a)
        self.align = max(align, min_align)
        self.size = align_up(size, self.align)
        self.name = 'struct'

    def sig(self):
        word = 'union' if self.union else 'struct'
        if self.packed:
            word += ' packed '
        if self.min_align > 1:
            word += ' align(%d) ' % self.min_align
        return '%s{%s}' % (word, ','.join(t.sig() + ('[%d]' % n if n > 1 else '') for t, n in self.members))

    def body(self):
        parts = []
        for i, (t, n) in enumerate(self.members):
            decl = t.cdecl('m%d%s' % (i, '[%d]' % n if n > 1 else ''))
            parts.append(decl + ';')
        word = 'union' if self.union else 'struct'
        if self.packed:
            word += ' __attribute__((packed))'
        # A declared alignment is the struct's own, not a member's: the
        # members keep their natural alignment, which AAPCS64 passes by.
        if self.min_align > 1:
            word += ' __attribute__((aligned(%d)))' % self.min_align
        return '%s { %s }' % (word, ' '.join(parts))

    def cdecl(self, var):
        return '%s %s' % (self.body(), var)

    def leaves(self):
        out = []
        for (t, n), off in zip(self.members, self.offsets):
            for e in range(n):
                out += [(off + e * t.size + o, s) for o, s in t.leaves()]
        return out


def meaningful(t):
    """Byte offsets of a value that hold data (padding excluded)."""
    return sorted({o + i for o, s in t.leaves() for i in range(s)})


class TypeParser:
    """The signature form of `zirk-dev cabi`, for writing the edge cases."""

    def __init__(self, text):
        self.toks = re.findall(r'\.\.\.|\w+|[(){}\[\],]', text)
        self.i = 0

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else ''

    def take(self, want=None):
        t = self.peek()
        if want is not None and t != want:
            raise ValueError('expected %s, got %r' % (want, t))
        self.i += 1
        return t

    def type(self):
        w = self.take()
        if w == 'void':
            return Void()
        if w in SCALARS:
            return Scalar(w)
        union = w == 'union'
        packed, min_align = False, 1
        while self.peek() in ('packed', 'align'):
            if self.take() == 'packed':
                packed = True
            else:
                self.take('(')
                min_align = int(self.take())
                self.take(')')
        self.take('{')
        members = []
        while self.peek() != '}':
            t = self.type()
            n = 1
            if self.peek() == '[':
                self.take()
                n = int(self.take())
                self.take(']')
            members.append((t, n))
            if self.peek() == ',':
                self.take()
        self.take('}')
        return Agg(members, union, packed, min_align)

    def signature(self):
        res = self.type()
        self.take('(')
        params, extras, variadic = [], [], False
        while self.peek() != ')':
            if self.peek() == '...':
                self.take()
                variadic = True
            else:
                (extras if variadic else params).append(self.type())
            if self.peek() == ',':
                self.take()
        self.take(')')
        return Sig(res, params, variadic, extras)


class Sig:
    def __init__(self, res, params, variadic=False, extras=()):
        self.res, self.params, self.variadic, self.extras = res, list(params), variadic, list(extras)

    def text(self):
        items = [t.sig() for t in self.params]
        if self.variadic:
            items.append('...')
            items += [t.sig() for t in self.extras]
        return '%s (%s)' % (self.res.sig(), ', '.join(items))


# ---------------------------------------------------------------------------
# The table of signatures

EDGE_CASES = [
    'i64 (i64, i64, i64, i64, i64)',
    'struct{i32,i32,i32} (i64)',
    'void (ptr, ..., f32)',
    'void (struct{i8,i8,i8})',
    'void (struct{f64,i64})',
    'struct{f32,f32,i32} (struct{f32,f32,i32})',
    'void (i64, i64, i64, i64, i64, struct{i64,i64}, i64)',
    'struct{i64,i64,i64} (struct{i64,i64,i64}, i32)',
    'struct{f32,f32,f32,f32} (struct{f32,f32,f32,f32})',
    'void (ptr, ..., i32)',
    'void (i8, i8, i8, i8, i8, i8, i8, i8, i8)',
    'i8 (bool, i8, i16, i32, i64, u8, u16, u32, u64, f32, f64, ptr)',
    'f32 (f32, f32, f32, f32, f32, f32, f32, f32, f32, f64, f32, i16)',
    'f64 (f64, f64, f64, f64, f64, f64, f64, f64, f64, f64)',
    # registers running out part-way through a struct
    'void (f64, f64, f64, f64, f64, f64, f64, struct{f64,f64}, f64)',
    'void (f64, f64, f64, f64, f64, f64, struct{f64,f64,f64}, f64)',
    'void (i64, i64, i64, i64, i64, i64, i64, struct{i64,i64}, i64)',
    'void (struct{f64,f64}, struct{f64,f64}, struct{f64,f64}, struct{f64,f64}, struct{f64,f64})',
    # named stack arguments at their natural size (Apple) or in 8-byte slots
    'void (f32, f32, f32, f32, f32, f32, f32, f32, f32, struct{f32,f32}, i8)',
    'void (f32, f32, f32, f32, f32, f32, f32, f32, f32, struct{f32,f32,f32}, f32)',
    'void (i32, i32, i32, i32, i32, i32, i32, i32, i8, struct{i64}, i16, i8, f32, struct{i8,i8,i8})',
    # over-aligned and packed structs
    'void (i64, struct align(16) {i64,i64}, i64)',
    'u64 (i32, struct align(16) {i8}, i32)',
    'void (i64, i64, i64, i64, i64, i64, i64, i64, i8, struct align(16) {i8,i16}, i8)',
    'void (i64, i64, i64, i64, i64, i64, i64, struct align(16) {i64,i64})',
    'void (i64, i64, i64, i64, i64, i64, i64, i64, i32, struct align(16) {i64,i64}, i8)',
    'void (f64, f64, f64, f64, f64, f64, f64, f64, i8, struct align(16) {f32,f32,f32,f32}, i8)',
    'void (f64, f64, f64, f64, f64, f64, f64, f64, i8, struct{f64,f64}, i8, struct{f32}, i16, struct{f32,f32,f32})',
    'void (f64, f64, f64, f64, f64, f64, f64, f64, i8, struct{i8,i8,i8}, i8, struct{i32}, struct packed {i8,i16})',
    'void (struct packed {i8,i32}, struct packed {i8,i16,f32})',
    'struct packed {i8,i64} (struct packed {f32,f32})',
    # unions
    'union{f32,i32} (union{f32,i32}, union{f64,i64})',
    'union{f32,f32[2]} (union{f32,f32[2]}, union{f64,f64})',
    'union{f32[4],f32[4]} (union{f32[4],f32[4]})',
    # struct results of every small size and mix
    'struct{i8} ()', 'struct{i8,i8} ()', 'struct{i8,i8,i8} ()', 'struct{i16,i16} ()',
    'struct{i8,i8,i8,i8,i8} ()', 'struct{f32} ()', 'struct{f64} ()', 'struct{f32,f32} ()',
    'struct{f32,f32,f32} ()', 'struct{f64,f32} ()', 'struct{f32,f64} ()', 'struct{i32,f32} ()',
    'struct{f32,i8} ()', 'struct{f64,f64} ()', 'struct{i64,f64} ()', 'struct{f64,f64,f64,f64} (i8)',
    'struct{f32[3]} ()', 'struct{i8[9]} ()', 'struct{ptr,i32} ()',
    # Win64 sizes 1, 2, 4, 8 and beyond the fourth position
    'struct{f32} (struct{f32}, struct{f64}, struct{i16}, struct{i8,i8,i8,i8,i8})',
    'void (i64, i64, i64, i64, struct{i32,i32}, struct{i64,i64}, f32, struct{i8,i8,i8})',
    'struct{i64,i64} (i64, i64, i64, i64)',
    'struct{f64,f64,f64,f64} (struct{f64,f64,f64,f64}, struct{f32[3]}, struct{struct{f32,f32},f32})',
    # variadic calls
    'i32 (ptr, ..., f64, i32, f32, i8, u16, bool, ptr, i64, f64, f64, f64, f64, f64, f64, f64, f64)',
    'void (f64, ..., f64, f64, f64, f64)',
    'void (i32, ..., i8, i8, i8, i8, i8, i8, i8, i8, i8, f32)',
    'struct{i64,i64,i64} (struct{i64,i64,i64}, ..., f32, ptr)',
    'f64 (struct{f32,f32}, f64, ..., f32, f32, f32, f32, f32, f32, f32, f32)',
    'void (i64, i64, i64, i64, i64, i64, ..., i64, f64)',
]

SCALAR_NAMES = list(SCALARS)


def random_struct(rng, depth=0):
    style = rng.random()
    if style < 0.25:  # floating-point aggregates, homogeneous or nearly
        k = rng.choice(['f32', 'f64'])
        n = rng.randint(1, 5)
        members = [(Scalar(k if rng.random() < 0.85 else rng.choice(['f32', 'f64'])), 1) for _ in range(n)]
        if rng.random() < 0.3:
            members = [(Scalar(k), rng.randint(2, 4))]
        return Agg(members)
    members = []
    for _ in range(rng.randint(1, 5)):
        r = rng.random()
        if r < 0.7 or depth >= 2:
            members.append((Scalar(rng.choice(SCALAR_NAMES)), 1))
        elif r < 0.85:
            members.append((Scalar(rng.choice(SCALAR_NAMES)), rng.randint(2, 4)))
        else:
            members.append((random_struct(rng, depth + 1), 1))
    agg = Agg(members, packed=depth == 0 and rng.random() < 0.04)
    return agg if agg.size <= 72 else Agg(members[:1])


def random_type(rng):
    return random_struct(rng) if rng.random() < 0.4 else Scalar(rng.choice(SCALAR_NAMES))


def random_signature(rng):
    r = rng.random()
    res = Void() if r < 0.3 else Scalar(rng.choice(SCALAR_NAMES)) if r < 0.6 else random_struct(rng)
    if rng.random() < 0.25:
        params = [random_type(rng) for _ in range(rng.randint(1, 4))]
        extras = [Scalar(rng.choice(SCALAR_NAMES)) for _ in range(rng.randint(1, 10))]
        return Sig(res, params, True, extras)
    return Sig(res, [random_type(rng) for _ in range(rng.randint(0, 12))])


def signature_table():
    sigs = [TypeParser(s).signature() for s in EDGE_CASES]
    rng = random.Random(SEED)
    sigs += [random_signature(rng) for _ in range(RANDOM_SIGNATURES)]
    return sigs


# ---------------------------------------------------------------------------
# C source of the probes

def c_source(sigs):
    out = ['void *P[64];', 'void sink(void);']
    typedefs = {}

    def decl(t, var):
        """Declaration of a top-level value: aggregates through one typedef
        each, so that a parameter and its global have the same type."""
        if isinstance(t, Void):
            return 'void ' + var
        if not isinstance(t, Agg):
            return t.cdecl(var)
        name = typedefs.get(t.sig())
        if name is None:
            name = typedefs[t.sig()] = 'T_%d' % len(typedefs)
            out.append('typedef %s %s;' % (t.body(), name))
        return '%s %s' % (name, var)

    for k, s in enumerate(sigs):
        args = s.params + s.extras
        res_decl = decl(s.res, '').strip()
        if not isinstance(s.res, Void):
            out.append('%s;' % decl(s.res, 'R_%d' % k))
        for i, t in enumerate(args):
            out.append('%s;' % decl(t, 'A_%d_%d' % (k, i)))
        # callee side: the fixed parameters only
        if not s.variadic:
            plist = ', '.join(decl(t, 'a%d' % i) for i, t in enumerate(s.params)) or 'void'
            body = ' '.join('P[%d] = (void *)&a%d;' % (i, i) for i in range(len(s.params)))
            ret = '' if isinstance(s.res, Void) else ' return R_%d;' % k
            out.append('%s f_%d(%s) { %s sink();%s }' % (res_decl, k, plist, body, ret))
        # caller side: a call with the values of the globals
        plist = ', '.join(decl(t, '').strip() for t in s.params)
        if s.variadic:
            plist += ', ...'
        out.append('%s v_%d(%s);' % (res_decl, k, plist or 'void'))
        call_args = ', '.join('A_%d_%d' % (k, i) for i in range(len(args)))
        out.append('void c_%d(void) { v_%d(%s); }' % (k, k, call_args))
    return '\n'.join(out) + '\n'


# ---------------------------------------------------------------------------
# Byte-level machine
#
# A register or memory byte is an origin tuple:
#   ('reg', R, j)          byte j of incoming register R (callee side)
#   ('stk', o)             byte o of the incoming argument area (callee side)
#   ('ind', key, j)        byte j behind a pointer that arrived in key
#                          (('reg', R) or ('stk', o))
#   ('glob', name, j)      byte j of a global
#   ('addr', base, off, j) byte j of the address base + off
#   ('cvt', origin, j)     byte j of a float conversion of the value at origin
#   ('c', value)           a constant byte
#   None                   unknown


def addr_bytes(base, off):
    return [('addr', base, off, j) for j in range(8)]


def const_bytes(v, n):
    return [('c', (v >> (8 * j)) & 0xFF) for j in range(n)]


def as_addr(b):
    """The address held in 8 bytes, as (base, offset), or None."""
    if len(b) < 8 or any(x is None for x in b[:8]):
        return None
    b0 = b[0]
    if b0[0] == 'addr' and all(x[0] == 'addr' and x[1:3] == b0[1:3] and x[3] == j for j, x in enumerate(b[:8])):
        return (b0[1], b0[2])
    if b0[0] == 'reg' and all(x == ('reg', b0[1], j) for j, x in enumerate(b[:8])):
        return (('ind', ('reg', b0[1])), 0)
    if b0[0] == 'stk' and all(x == ('stk', b0[1] + j) for j, x in enumerate(b[:8])):
        return (('ind', ('stk', b0[1])), 0)
    return None


class Machine:
    """Registers as byte lists, memory as a map of (base, offset) to byte.

    `callee`: the state at a function's entry (incoming registers and stack
    area known by origin); otherwise everything starts unknown. `ra_size`:
    bytes of the return address at the entry stack pointer. Registers in
    `callee_saved` survive a call, those in `saved_low` keep that many low
    bytes."""

    def __init__(self, gprs, vecs, sp, callee, ra_size, callee_saved, saved_low=None):
        self.callee, self.ra = callee, ra_size
        self.callee_saved = callee_saved
        self.saved_low = saved_low or {}
        self.regs = {}
        for r in gprs:
            self.regs[r] = [('reg', r, j) for j in range(8)] if callee else [None] * 8
        for r in vecs:
            self.regs[r] = [('reg', r, j) for j in range(16)] if callee else [None] * 16
        self.regs[sp] = addr_bytes(('sp', 0), 0)
        self.sp = sp
        self.mem = {}
        self.frames = 0
        self.unknown = []

    def new_frame(self):
        self.frames += 1
        return ('sp', self.frames)

    def load(self, addr, n, mem=None):
        """n bytes at addr, from `mem` (a snapshot) or the current memory."""
        if addr is None:
            return [None] * n
        mem = self.mem if mem is None else mem
        base, off = addr
        out = []
        for i in range(n):
            o = off + i
            v = mem.get((base, o), 'none')
            if v == 'none':
                if base == ('sp', 0) and self.callee and o >= self.ra:
                    v = ('stk', o - self.ra)
                elif base[0] == 'glob':
                    v = ('glob', base[1], o)
                elif base[0] == 'ind':
                    v = ('ind', base[1], o)
                else:
                    v = None
            out.append(v)
        return out

    def store(self, addr, data):
        if addr is None:
            self.unknown.append('store to an unknown address')
            return
        base, off = addr
        for i, v in enumerate(data):
            self.mem[(base, off + i)] = v

    def clobber(self):
        for r, v in self.regs.items():
            if r == self.sp or r in self.callee_saved:
                continue
            keep = self.saved_low.get(r, 0)
            self.regs[r] = v[:keep] + [None] * (len(v) - keep)


def shift_bytes(b, n, right, fill=('c', 0)):
    w = len(b)
    if right:
        return b[n:] + [fill] * min(n, w)
    return [('c', 0)] * min(n, w) + b[:w - n]


def or_bytes(a, b):
    out = []
    for x, y in zip(a, b):
        if x == ('c', 0):
            out.append(y)
        elif y == ('c', 0):
            out.append(x)
        else:
            out.append(None)
    return out


def and_bytes(a, mask):
    out = []
    for j, x in enumerate(a):
        m = (mask >> (8 * j)) & 0xFF
        out.append(x if m == 0xFF else ('c', 0) if m == 0 else None)
    return out


def split_operands(s):
    ops, depth, cur = [], 0, ''
    for ch in s:
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            depth -= 1
        if ch == ',' and depth == 0:
            ops.append(cur.strip())
            cur = ''
        else:
            cur += ch
    if cur.strip():
        ops.append(cur.strip())
    return ops


def parse_int(s):
    s = s.strip()
    neg = s.startswith('-')
    if neg:
        s = s[1:]
    v = int(s, 16) if s.lower().startswith('0x') else int(s)
    return -v if neg else v


def sym_offset(s):
    """'sym', 'sym+8', '8+sym', 'sym-4' -> (sym, offset); a plain number -> (None, n)."""
    s = s.strip()
    if re.fullmatch(r'-?(0x[0-9a-fA-F]+|\d+)', s):
        return None, parse_int(s)
    m = re.fullmatch(r'(-?\d+)\+([\w.$]+)', s)
    if m:
        return m.group(2), int(m.group(1))
    m = re.fullmatch(r'([\w.$]+)(([+-]\d+)*)', s)
    if m:
        off = sum(int(x) for x in re.findall(r'[+-]\d+', m.group(2))) if m.group(2) else 0
        return m.group(1), off
    return '?', 0


# ---------------------------------------------------------------------------
# x86-64 (AT&T syntax)

X86_GPR = ['rax', 'rbx', 'rcx', 'rdx', 'rsi', 'rdi', 'rbp', 'rsp'] + ['r%d' % i for i in range(8, 16)]
X86_VEC = ['xmm%d' % i for i in range(16)]
X86_REG = {}
for _r, _l in (('rax', 'a'), ('rbx', 'b'), ('rcx', 'c'), ('rdx', 'd')):
    X86_REG.update({_r: (_r, 0, 8), 'e%sx' % _l: (_r, 0, 4), '%sx' % _l: (_r, 0, 2),
                    '%sl' % _l: (_r, 0, 1), '%sh' % _l: (_r, 1, 1)})
for _r in ('rsi', 'rdi', 'rbp', 'rsp'):
    _b = _r[1:]
    X86_REG.update({_r: (_r, 0, 8), 'e' + _b: (_r, 0, 4), _b: (_r, 0, 2), _b + 'l': (_r, 0, 1)})
for _i in range(8, 16):
    _r = 'r%d' % _i
    X86_REG.update({_r: (_r, 0, 8), _r + 'd': (_r, 0, 4), _r + 'w': (_r, 0, 2), _r + 'b': (_r, 0, 1)})
for _v in X86_VEC:
    X86_REG[_v] = (_v, 0, 16)

SUFFIX_WIDTH = {'b': 1, 'w': 2, 'l': 4, 'q': 8}


class X86:
    def __init__(self, callee, win64):
        saved = ['rbx', 'rbp', 'r12', 'r13', 'r14', 'r15'] + (['rsi', 'rdi'] + X86_VEC[6:] if win64 else [])
        self.m = Machine(X86_GPR, X86_VEC, 'rsp', callee, 8, set(saved))

    # operands
    def reg(self, op):
        return X86_REG.get(op[1:]) if op.startswith('%') else None

    def mem_addr(self, op):
        mt = re.fullmatch(r'([^(]*)(?:\((%\w+)?(?:,(%\w+)(?:,(\d+))?)?\))?', op)
        if not mt:
            return None
        disp, base, index = mt.group(1), mt.group(2), mt.group(3)
        sym, off = sym_offset(disp) if disp else (None, 0)
        if index:
            return None
        if base == '%rip' or (base is None and sym):
            return (('glob', sym), off) if sym and sym != '?' else None
        if base is None:
            return None
        r = self.reg(base)
        a = as_addr(self.m.regs[r[0]]) if r else None
        return (a[0], a[1] + off) if a and sym is None else None

    def read(self, op, n):
        if op.startswith('$'):
            try:
                return const_bytes(parse_int(op[1:]), n)
            except ValueError:
                return [None] * n
        r = self.reg(op)
        if r:
            name, off, w = r
            b = self.m.regs[name][off:off + min(n, w)]
            return b + [None] * (n - len(b))
        return self.m.load(self.mem_addr(op), n)

    def write(self, op, data, zero_upper=False):
        r = self.reg(op)
        if r:
            name, off, w = r
            full = self.m.regs[name]
            data = (list(data) + [None] * w)[:w]
            if name.startswith('xmm'):
                full = data + ([('c', 0)] * (16 - w) if zero_upper else full[w:])
                self.m.regs[name] = full[:16]
                return
            if w == 4:  # a 32-bit write clears the upper half
                self.m.regs[name] = data + [('c', 0)] * 4
                return
            new = list(full)
            new[off:off + w] = data
            self.m.regs[name] = new
            return
        self.m.store(self.mem_addr(op), list(data))

    def width(self, op):
        r = self.reg(op)
        return r[2] if r else None

    def is_vec(self, op):
        r = self.reg(op)
        return bool(r) and r[0].startswith('xmm')

    def lanes(self, op, size):
        b = self.read(op, 16)
        return [b[i:i + size] for i in range(0, 16, size)]

    def push(self, data):
        a = as_addr(self.m.regs['rsp'])
        a = (a[0], a[1] - 8)
        self.m.regs['rsp'] = addr_bytes(*a)
        self.m.store(a, data)

    def pop(self):
        a = as_addr(self.m.regs['rsp'])
        data = self.m.load(a, 8)
        self.m.regs['rsp'] = addr_bytes(a[0], a[1] + 8)
        return data

    def step(self, mn, ops):
        """Executes one instruction; returns ('call', target), ('ret',) or None."""
        m = self.m
        if mn in ('ret', 'retq'):
            return ('ret',)
        if mn in ('call', 'callq', 'jmp'):
            return ('call', ops[0].lstrip('*'))
        if mn.startswith('nop') or mn in ('endbr64',):
            return None
        if mn in ('leave', 'leaveq'):
            m.regs['rsp'] = list(m.regs['rbp'])
            m.regs['rbp'] = self.pop()
            return None
        if mn in ('push', 'pushq'):
            self.push(self.read(ops[0], 8))
            return None
        if mn in ('pop', 'popq'):
            self.write(ops[-1], self.pop())
            return None
        if mn in ('lea', 'leaq'):
            a = self.mem_addr(ops[0])
            self.write(ops[1], addr_bytes(*a) if a else [None] * 8)
            return None
        base = mn
        if mn[-1] in SUFFIX_WIDTH and mn[:-1] in ('mov', 'add', 'sub', 'and', 'or', 'xor', 'shr', 'shl', 'sal', 'sar'):
            base = mn[:-1]
        w = SUFFIX_WIDTH.get(mn[-1]) if base != mn else None
        if base in ('add', 'sub') and ops[0].startswith('$'):
            r = self.reg(ops[1])
            a = as_addr(m.regs[r[0]]) if r and r[2] == 8 else None
            if a:
                d = parse_int(ops[0][1:])
                m.regs[r[0]] = addr_bytes(a[0], a[1] + (d if base == 'add' else -d))
            else:
                self.write(ops[1], [None] * 8)
            return None
        if base == 'and' and ops[0].startswith('$'):
            r = self.reg(ops[1])
            if r and r[0] == 'rsp':
                m.regs['rsp'] = addr_bytes(m.new_frame(), 0)
                return None
            n = w or self.width(ops[1])
            self.write(ops[1], and_bytes(self.read(ops[1], n), parse_int(ops[0][1:]) & ((1 << (8 * n)) - 1)))
            return None
        if base in ('xor', 'pxor', 'xorps', 'xorpd') and ops[0] == ops[1]:
            n = 16 if self.is_vec(ops[1]) else (w or self.width(ops[1]))
            self.write(ops[1], [('c', 0)] * n)
            return None
        if base == 'or':
            n = w or self.width(ops[1])
            self.write(ops[1], or_bytes(self.read(ops[0], n), self.read(ops[1], n)))
            return None
        if base in ('shr', 'shl', 'sal', 'sar'):
            if len(ops) == 1:
                ops = ['$1'] + ops
            n = w or self.width(ops[1])
            b = self.read(ops[1], n)
            cnt = parse_int(ops[0][1:]) if ops[0].startswith('$') else None
            if cnt is None or cnt % 8:
                self.write(ops[1], [None] * n)
            else:
                fill = None if base == 'sar' else ('c', 0)
                self.write(ops[1], shift_bytes(b, cnt // 8, base in ('shr', 'sar'), fill))
            return None
        if base in ('mov', 'movabsq', 'movabs') or (mn == 'movq' and not any(self.is_vec(o) for o in ops)):
            n = w or self.width(ops[1]) or self.width(ops[0]) or 8
            self.write(ops[1], self.read(ops[0], n))
            return None
        mz = re.fullmatch(r'mov([zs])([bwl])([wlq])', mn)
        if mz and mn not in ('movsd', 'movsl'):
            sw, dw = SUFFIX_WIDTH[mz.group(2)], SUFFIX_WIDTH[mz.group(3)]
            fill = ('c', 0) if mz.group(1) == 'z' else None
            self.write(ops[1], self.read(ops[0], sw) + [fill] * (dw - sw))
            return None
        if mn in ('cltq', 'cwtl'):
            self.write('%rax', self.read('%rax', 4 if mn == 'cltq' else 2) + [None] * (4 if mn == 'cltq' else 2))
            return None
        return self.sse(mn, ops)

    def sse(self, mn, ops):
        src, dst = (ops + [None, None])[:2]
        if mn in ('movss', 'movsd', 'movd', 'movq'):
            n = {'movss': 4, 'movsd': 8, 'movd': 4, 'movq': 8}[mn]
            data = self.read(src, n)
            if self.is_vec(dst):
                # loads and gpr moves clear the rest; movss/movsd between xmm merge
                merge = mn in ('movss', 'movsd') and self.is_vec(src)
                if merge:
                    self.write(dst, data + self.read(dst, 16)[n:])
                else:
                    self.write(dst, data, zero_upper=True)
            else:
                self.write(dst, data + ([('c', 0)] * 4 if mn == 'movd' and self.width(dst) == 8 else []))
            return None
        if mn in ('movaps', 'movups', 'movapd', 'movupd', 'movdqa', 'movdqu', 'lddqu'):
            self.write(dst, self.read(src, 16))
            return None
        if mn in ('movlps', 'movlpd', 'movhps', 'movhpd'):
            high = mn.startswith('movh')
            if self.is_vec(dst):
                cur = self.read(dst, 16)
                data = self.read(src, 8)
                self.write(dst, cur[:8] + data if high else data + cur[8:])
            else:
                b = self.read(src, 16)
                self.write(dst, b[8:] if high else b[:8])
            return None
        if mn in ('movhlps', 'movlhps'):
            s, d = self.read(src, 16), self.read(dst, 16)
            self.write(dst, s[8:] + d[8:] if mn == 'movhlps' else d[:8] + s[:8])
            return None
        if mn in ('unpcklps', 'unpckhps', 'punpckldq', 'punpckhdq'):
            s, d = self.lanes(src, 4), self.lanes(dst, 4)
            lo = mn in ('unpcklps', 'punpckldq')
            r = [d[0], s[0], d[1], s[1]] if lo else [d[2], s[2], d[3], s[3]]
            self.write(dst, sum(r, []))
            return None
        if mn in ('unpcklpd', 'unpckhpd', 'punpcklqdq', 'punpckhqdq'):
            s, d = self.lanes(src, 8), self.lanes(dst, 8)
            lo = 'l' in mn[-3:-1] or mn in ('unpcklpd', 'punpcklqdq')
            self.write(dst, (d[0] + s[0]) if lo else (d[1] + s[1]))
            return None
        if mn in ('shufps', 'pshufd', 'shufpd'):
            imm = parse_int(src[1:])
            s, d = ops[1], ops[2]
            if mn == 'shufpd':
                sl, dl = self.lanes(s, 8), self.lanes(d, 8)
                self.write(d, dl[imm & 1] + sl[(imm >> 1) & 1])
                return None
            sl, dl = self.lanes(s, 4), self.lanes(d, 4)
            if mn == 'pshufd':
                r = [sl[(imm >> (2 * i)) & 3] for i in range(4)]
            else:
                r = [dl[imm & 3], dl[(imm >> 2) & 3], sl[(imm >> 4) & 3], sl[(imm >> 6) & 3]]
            self.write(d, sum(r, []))
            return None
        if mn in ('movshdup', 'movsldup', 'movddup'):
            if mn == 'movddup':
                s = self.read(src, 8)
                self.write(dst, s + s)
                return None
            s = self.lanes(src, 4)
            k = 1 if mn == 'movshdup' else 0
            self.write(dst, s[k] + s[k] + s[k + 2] + s[k + 2])
            return None
        if mn in ('psrldq', 'pslldq', 'psrlq', 'psllq'):
            n = parse_int(src[1:])
            b = self.read(dst, 16)
            if mn in ('psrldq', 'pslldq'):
                self.write(dst, shift_bytes(b, n, mn == 'psrldq'))
            elif n % 8:
                self.write(dst, [None] * 16)
            else:
                right = mn == 'psrlq'
                self.write(dst, shift_bytes(b[:8], n // 8, right) + shift_bytes(b[8:], n // 8, right))
            return None
        if mn == 'insertps':
            imm = parse_int(src[1:])
            s, d = ops[1], ops[2]
            lane = self.read(s, 4) if not self.is_vec(s) else self.lanes(s, 4)[(imm >> 6) & 3]
            dl = self.lanes(d, 4)
            dl[(imm >> 4) & 3] = lane
            for i in range(4):
                if imm & (1 << i):
                    dl[i] = [('c', 0)] * 4
            self.write(d, sum(dl, []))
            return None
        if mn in ('cvtss2sd', 'cvtsd2ss'):
            s = self.read(src, 4 if mn == 'cvtss2sd' else 8)
            n = 8 if mn == 'cvtss2sd' else 4
            self.write(dst, [('cvt', s[0], j) for j in range(n)] + self.read(dst, 16)[n:])
            return None
        # Anything else: its destination becomes unknown.
        self.m.unknown.append('%s %s' % (mn, ', '.join(ops)))
        if ops:
            d = ops[-1]
            if self.reg(d):
                self.write(d, [None] * 16)
        return None


# ---------------------------------------------------------------------------
# AArch64

A64_GPR = ['x%d' % i for i in range(31)] + ['sp']
A64_VEC = ['v%d' % i for i in range(32)]
FP_WIDTH = {'b': 1, 'h': 2, 's': 4, 'd': 8, 'q': 16}


class A64:
    def __init__(self, callee, apple):
        self.apple = apple
        saved = ['x%d' % i for i in range(19, 31)]
        # v8-v15 keep their low 8 bytes across calls
        self.m = Machine(A64_GPR, A64_VEC, 'sp', callee, 0, set(saved), {'v%d' % i: 8 for i in range(8, 16)})

    def reg(self, op):
        """(register, byte offset, width) of a register operand, or None."""
        op = op.strip()
        mt = re.fullmatch(r'([xw])(\d+)', op)
        if mt:
            return ('x' + mt.group(2), 0, 8 if mt.group(1) == 'x' else 4)
        if op in ('sp', 'wsp'):
            return ('sp', 0, 8)
        if op in ('xzr', 'wzr'):
            return ('zr', 0, 8 if op == 'xzr' else 4)
        if op == 'fp':
            return ('x29', 0, 8)
        if op == 'lr':
            return ('x30', 0, 8)
        mt = re.fullmatch(r'([bhsdq])(\d+)', op)
        if mt:
            return ('v' + mt.group(2), 0, FP_WIDTH[mt.group(1)])
        mt = re.fullmatch(r'v(\d+)\.(\d*)([bhsd])', op)
        if mt:
            n = int(mt.group(2) or 1) * FP_WIDTH[mt.group(3)]
            return ('v' + mt.group(1), 0, n)
        mt = re.fullmatch(r'v(\d+)\.([bhsd])\[(\d+)\]', op)
        if mt:
            e = FP_WIDTH[mt.group(2)]
            return ('v' + mt.group(1), e * int(mt.group(3)), e)
        return None

    def rd(self, op, n=None):
        r = self.reg(op)
        if r is None:
            return None
        name, off, w = r
        n = n or w
        if name == 'zr':
            return [('c', 0)] * n
        b = self.m.regs[name][off:off + n]
        return b + [None] * (n - len(b))

    def wr(self, op, data, lane_insert=False):
        name, off, w = self.reg(op)
        if name == 'zr':
            return
        data = (list(data) + [None] * w)[:w]
        if name.startswith('v'):
            if lane_insert:
                new = list(self.m.regs[name])
                new[off:off + w] = data
                self.m.regs[name] = new
            else:  # scalar and whole-vector writes clear the rest
                self.m.regs[name] = data + [('c', 0)] * (16 - w)
            return
        self.m.regs[name] = data + [('c', 0)] * (8 - w)

    def imm(self, s):
        return parse_int(s.strip().lstrip('#'))

    def lo12(self, s):
        """:lo12:sym+off or sym@PAGEOFF(+off) -> (sym, off), else None."""
        s = s.strip().lstrip('#')
        mt = re.fullmatch(r':lo12:(.+)', s)
        if mt:
            return sym_offset(mt.group(1))
        mt = re.fullmatch(r'([\w.$]+)@PAGEOFF(.*)', s)
        if mt:
            off = sum(int(x) for x in re.findall(r'[+-]\d+', mt.group(2))) if mt.group(2) else 0
            return mt.group(1), off
        return None

    def base_plus(self, reg_op, extra):
        """Address of [reg_op, extra]: extra is an immediate or a lo12 symbol part."""
        if extra is not None:
            lo = self.lo12(extra)
            if lo:
                return (('glob', lo[0]), lo[1])
        b = self.rd(reg_op, 8)
        a = as_addr(b) if b else None
        if a is None:
            return None
        return (a[0], a[1] + (self.imm(extra) if extra is not None else 0))

    def mem(self, ops, i):
        """Memory operand at ops[i] (plus a post-index at ops[i+1]); returns
        (address to use, writeback register, address after writeback)."""
        op = ops[i].strip()
        pre = op.endswith('!')
        inner = op.rstrip('!').strip()[1:-1]
        parts = [p.strip() for p in inner.split(',')]
        a = self.base_plus(parts[0], parts[1] if len(parts) > 1 else None)
        if pre:
            return a, parts[0], a
        if len(ops) > i + 1 and a is not None:
            return a, parts[0], (a[0], a[1] + self.imm(ops[i + 1]))
        return a, None, None

    def writeback(self, reg_op, a):
        if reg_op and a:
            self.wr(reg_op, addr_bytes(*a))

    def step(self, mn, ops):
        m = self.m
        if mn == 'ret':
            return ('ret',)
        if mn in ('bl', 'b', 'blr', 'br'):
            return ('call', ops[0])
        if mn in ('nop', 'hint', 'bti', 'paciasp', 'autiasp', 'pacibsp', 'autibsp'):
            return None
        if mn == 'adrp':
            sym = re.sub(r'@PAGE$', '', ops[1].strip())
            self.wr(ops[0], [('page', sym, j) for j in range(8)])
            return None
        if mn in ('add', 'sub') and len(ops) == 3:
            lo = self.lo12(ops[2]) if mn == 'add' else None
            if lo:
                self.wr(ops[0], addr_bytes(('glob', lo[0]), lo[1]))
                return None
            try:
                d = self.imm(ops[2])
            except ValueError:
                d = None
            a = as_addr(self.rd(ops[1], 8) or [None])
            if d is not None and a:
                self.wr(ops[0], addr_bytes(a[0], a[1] + (d if mn == 'add' else -d)))
            else:
                self.wr(ops[0], [None] * 8)
            return None
        if mn in ('ldr', 'ldur', 'ldrb', 'ldurb', 'ldrh', 'ldurh', 'ldrsb', 'ldursb', 'ldrsh', 'ldursh', 'ldrsw', 'ldursw'):
            r = self.reg(ops[0])
            n = {'b': 1, 'h': 2}.get(mn[-1], 4 if mn.endswith('sw') else r[2])
            if mn.endswith('sb'):
                n = 1
            elif mn.endswith('sh'):
                n = 2
            a, wb, after = self.mem(ops, 1)
            data = m.load(a, n)
            signed = 'ldrs' in mn or 'ldurs' in mn
            if signed:
                data = data + [None] * (r[2] - n)
            self.wr(ops[0], data)
            self.writeback(wb, after)
            return None
        if mn in ('str', 'stur', 'strb', 'sturb', 'strh', 'sturh'):
            r = self.reg(ops[0])
            n = {'b': 1, 'h': 2}.get(mn[-1], r[2])
            a, wb, after = self.mem(ops, 1)
            m.store(a, self.rd(ops[0], n))
            self.writeback(wb, after)
            return None
        if mn in ('ldp', 'stp', 'ldpsw'):
            r = self.reg(ops[0])
            n = 4 if mn == 'ldpsw' else r[2]
            a, wb, after = self.mem(ops, 2)
            if mn == 'stp':
                m.store(a, self.rd(ops[0], n) + self.rd(ops[1], n))
            else:
                data = m.load(a, 2 * n)
                fill = [None] * (8 - n) if mn == 'ldpsw' else []
                self.wr(ops[0], data[:n] + fill)
                self.wr(ops[1], data[n:] + fill)
            self.writeback(wb, after)
            return None
        if mn in ('ld1', 'st1'):
            regs = re.findall(r'v(\d+)\.(\d+)([bhsd])', ops[0])
            first, last = int(regs[0][0]), int(regs[-1][0])
            names = ['v%d' % (r % 32) for r in range(first, last + 1)] if '-' in ops[0] else ['v' + r[0] for r in regs]
            n = int(regs[0][1]) * FP_WIDTH[regs[0][2]]
            a, wb, after = self.mem(ops, 1)
            for j, name in enumerate(names):
                at = (a[0], a[1] + j * n) if a else None
                if mn == 'st1':
                    m.store(at, self.rd('%s.%d%s' % (name, int(regs[0][1]), regs[0][2]), n))
                else:
                    self.wr('%s.%d%s' % (name, int(regs[0][1]), regs[0][2]), m.load(at, n))
            self.writeback(wb, after)
            return None
        if mn in ('mov', 'fmov', 'orr', 'umov', 'ins', 'dup', 'smov'):
            if mn == 'orr':
                if len(ops) == 3 and self.reg(ops[1]) and self.reg(ops[1])[0] == 'zr' and self.reg(ops[2]):
                    ops = [ops[0], ops[2]]
                elif len(ops) == 3 and self.reg(ops[1]) and self.reg(ops[2]):
                    self.wr(ops[0], or_bytes(self.rd(ops[1]), self.rd(ops[2])))
                    return None
                else:
                    self.wr(ops[0], [None] * 16)
                    return None
            d, s = ops[0], ops[1]
            rd, rs = self.reg(d), self.reg(s)
            if rs is None:
                try:
                    v = self.imm(s)
                    self.wr(d, const_bytes(v, rd[2]) if mn == 'mov' else [None] * rd[2])
                except ValueError:
                    self.wr(d, [None] * 16)
                return None
            lane_dst = '[' in d
            if mn == 'dup' and '[' in s and '.' in d and '[' not in d:
                e = self.rd(s)
                self.wr(d, e * (rd[2] // len(e)))
                return None
            data = self.rd(s, min(rd[2], rs[2]) if rd[2] <= rs[2] else rs[2])
            if mn == 'smov':
                data = data + [None] * (rd[2] - len(data))
            self.wr(d, data, lane_insert=lane_dst)
            return None
        if mn in ('lsr', 'lsl', 'asr'):
            r = self.reg(ops[0])
            n = r[2]
            cnt = self.imm(ops[2]) if not self.reg(ops[2]) else None
            b = self.rd(ops[1])
            if cnt is None or cnt % 8:
                self.wr(ops[0], [None] * n)
            else:
                fill = None if mn == 'asr' else ('c', 0)
                self.wr(ops[0], shift_bytes(b, cnt // 8, mn != 'lsl', fill))
            return None
        if mn in ('ubfx', 'sbfx', 'ubfiz'):
            lsb, width = self.imm(ops[2]), self.imm(ops[3])
            n = self.reg(ops[0])[2]
            b = self.rd(ops[1], 8)
            if lsb % 8 or width % 8:
                self.wr(ops[0], [None] * n)
                return None
            if mn == 'ubfiz':
                out = [('c', 0)] * (lsb // 8) + b[:width // 8]
            else:
                out = b[lsb // 8:lsb // 8 + width // 8]
            fill = ('c', 0) if mn != 'sbfx' else None
            self.wr(ops[0], (out + [fill] * n)[:n])
            return None
        if mn in ('uxtb', 'uxth', 'sxtb', 'sxth', 'sxtw'):
            k = {'b': 1, 'h': 2, 'w': 4}[mn[-1]]
            n = self.reg(ops[0])[2]
            fill = ('c', 0) if mn[0] == 'u' else None
            self.wr(ops[0], self.rd(ops[1], k) + [fill] * (n - k))
            return None
        if mn == 'and' and len(ops) == 3 and not self.reg(ops[2]):
            self.wr(ops[0], and_bytes(self.rd(ops[1]), self.imm(ops[2])))
            return None
        if mn in ('bfi', 'bfxil'):
            lsb, width = self.imm(ops[2]), self.imm(ops[3])
            d = self.rd(ops[0], 8)
            s = self.rd(ops[1], 8)
            n = self.reg(ops[0])[2]
            if lsb % 8 or width % 8:
                self.wr(ops[0], [None] * n)
                return None
            if mn == 'bfi':
                d[lsb // 8:lsb // 8 + width // 8] = s[:width // 8]
            else:
                d[:width // 8] = s[lsb // 8:lsb // 8 + width // 8]
            self.wr(ops[0], d[:n])
            return None
        if mn in ('fcvt',):
            s = self.rd(ops[1])
            n = self.reg(ops[0])[2]
            self.wr(ops[0], [('cvt', s[0], j) for j in range(n)])
            return None
        if mn == 'ext':
            n = self.imm(ops[3])
            a, b = self.rd(ops[1], 16), self.rd(ops[2], 16)
            self.wr(ops[0], (a + b)[n:n + 16])
            return None
        if mn in ('zip1', 'zip2', 'trn1', 'trn2', 'uzp1', 'uzp2'):
            r = self.reg(ops[0])
            es = FP_WIDTH[ops[0].strip()[-1]]
            total = r[2]
            a, b = self.rd(ops[1], total), self.rd(ops[2], total)
            la = [a[i:i + es] for i in range(0, total, es)]
            lb = [b[i:i + es] for i in range(0, total, es)]
            k = len(la)
            if mn.startswith('zip'):
                base = 0 if mn == 'zip1' else k // 2
                out = sum(([la[base + i], lb[base + i]] for i in range(k // 2)), [])
            elif mn.startswith('trn'):
                o = 0 if mn == 'trn1' else 1
                out = sum(([la[2 * i + o], lb[2 * i + o]] for i in range(k // 2)), [])
            else:
                o = 0 if mn == 'uzp1' else 1
                out = [la[i] for i in range(o, k, 2)] + [lb[i] for i in range(o, k, 2)]
            self.wr(ops[0], sum(out, []))
            return None
        m.unknown.append('%s %s' % (mn, ', '.join(ops)))
        if ops and self.reg(ops[0]):
            self.wr(ops[0], [None] * 16)
        return None


# ---------------------------------------------------------------------------
# Targets

TARGETS = [
    # name, compiler command, architecture, Win64 flag, Apple flag
    ('linux', ['gcc', '-fno-pic', '-fcf-protection=none', '-fno-stack-protector'], 'x86', False, False),
    ('win64', ['x86_64-w64-mingw32-gcc'], 'x86', True, False),
    ('linux-arm64', ['aarch64-linux-gnu-gcc', '-fno-pic', '-fno-section-anchors', '-fno-stack-protector',
                     '-mbranch-protection=none'], 'a64', False, False),
    ('macos-arm64', ['clang', '--target=arm64-apple-macos'], 'a64', False, True),
    # second opinions on the x86-64 conventions
    ('linux', ['clang', '--target=x86_64-linux-gnu', '-fno-pic'], 'x86', False, False),
    ('win64', ['clang', '--target=x86_64-windows-gnu'], 'x86', True, False),
]
COMMON_FLAGS = ['-O1', '-S', '-o', '-', '-fno-common', '-fno-optimize-sibling-calls',
                '-fno-asynchronous-unwind-tables', '-w']


def functions_of(asm, arch, apple):
    """Function name -> list of (mnemonic, operands) of the probe functions."""
    fns, cur = {}, None
    for line in asm.splitlines():
        if arch == 'x86':
            line = line.split('#', 1)[0]
        else:
            line = line.split('//', 1)[0].split(';', 1)[0]
        line = line.strip()
        if not line:
            continue
        mt = re.fullmatch(r'([\w.$]+):', line)
        if mt:
            name = mt.group(1)
            if apple and name.startswith('_'):
                name = name[1:]
            if re.fullmatch(r'[fc]_\d+', name):
                cur = fns.setdefault(name, [])
            elif not name.startswith(('.L', 'L', 'Lloh')) and not re.fullmatch(r'\.?L\w*', name):
                cur = None
            continue
        if cur is None or line.startswith('.'):
            continue
        parts = line.split(None, 1)
        mn = parts[0].lower()
        ops = split_operands(parts[1]) if len(parts) > 1 else []
        if apple:
            ops = [re.sub(r'(?<![\w.$])_([A-Za-z])', r'\1', o) for o in ops]
        cur.append((mn, ops))
    return fns


class Trace:
    """What one probe function shows: memory and registers at the first call,
    and at the return."""

    def __init__(self, instrs, arch, callee, win64, apple):
        self.arch = arch
        cpu = X86(callee, win64) if arch == 'x86' else A64(callee, apple)
        self.cpu = cpu
        self.at_call = None
        self.at_ret = None
        for mn, ops in instrs:
            try:
                ev = cpu.step(mn, ops)
            except Exception as e:  # an operand form the tracer does not know
                cpu.m.unknown.append('%s %s (%s)' % (mn, ', '.join(ops), e))
                ev = None
            if ev and ev[0] == 'call' and self.at_call is None:
                self.at_call = (dict((k, list(v)) for k, v in cpu.m.regs.items()), dict(cpu.m.mem))
                cpu.m.clobber()
            elif ev and ev[0] == 'ret':
                self.at_ret = (dict((k, list(v)) for k, v in cpu.m.regs.items()), dict(cpu.m.mem))
                break

    def load(self, snap, addr, n):
        return self.cpu.m.load(addr, n, snap[1])


# ---------------------------------------------------------------------------
# Plans from zirk-dev

PIECE_RE = re.compile(r'(\S+?)\[(\d+):(\d+)\](?: dup (\w+))?')


ARG_RE = re.compile(r'arg (\d+): (\S+) size (\d+)( variadic)? (?:(value|split)|reference copy\+(\d+)):(.*)')
RESULT_RE = re.compile(r'result: (?:(none)|struct size (\d+) reference: (\w+)|(\S+) size (\d+) (?:value|split):(.*))')


def parse_plan(text):
    """The records of `zirk-dev cabi` output."""
    plan = {'args': []}
    for line in text.splitlines():
        mt = RESULT_RE.fullmatch(line)
        if mt:
            if mt.group(1):
                plan['result'] = ('none',)
            elif mt.group(3):
                plan['result'] = ('memory', mt.group(3))
            else:
                plan['result'] = ('regs', pieces(mt.group(6)))
            continue
        mt = ARG_RE.fullmatch(line)
        if mt:
            plan['args'].append({'ref': mt.group(6) is not None, 'pieces': pieces(mt.group(7)),
                                 'kind': mt.group(2), 'size': int(mt.group(3))})
            continue
        mt = re.fullmatch(r'stack (\d+), copy (\d+), int regs (\d+), vec regs (\d+)', line)
        if mt:
            plan['stack'], plan['copy'], plan['int'], plan['vec'] = map(int, mt.groups())
    return plan


def pieces(text):
    out = []
    for mt in PIECE_RE.finditer(text):
        loc = mt.group(1)
        stack = int(loc[len('stack+'):]) if loc.startswith('stack+') else None
        out.append({'loc': loc, 'stack': stack, 'lo': int(mt.group(2)), 'hi': int(mt.group(3)), 'dup': mt.group(4)})
    return out


PLANS = {}


def zirk_plan(zirk_dev, target, sig):
    key = (target, sig.text())
    if key not in PLANS:
        p = subprocess.run([zirk_dev, 'cabi', target, sig.text()], capture_output=True, text=True)
        if p.returncode != 0:
            raise SystemExit('zirk-dev cabi %s "%s" failed: %s' % (target, sig.text(), p.stderr.strip()))
        PLANS[key] = parse_plan(p.stdout)
    return PLANS[key]


# ---------------------------------------------------------------------------
# Comparison

def piece_of(plist, x):
    for pc in plist:
        if pc['lo'] <= x < pc['hi']:
            return pc
    return None


def check_callee(k, sig, plan, tr, problems):
    if tr.at_call is None:
        problems.append('f_%d: no call to sink found' % k)
        return
    for i, t in enumerate(sig.params):
        a = as_addr(tr.load(tr.at_call, (('glob', 'P'), 8 * i), 8))
        if a is None:
            problems.append('f_%d arg %d: its address was not found' % (k, i))
            continue
        ap = plan['args'][i]
        bad = []
        for x in meaningful(t):
            got = tr.load(tr.at_call, (a[0], a[1] + x), 1)[0]
            if ap['ref']:
                pc = ap['pieces'][0]
                key = ('stk', pc['stack']) if pc['stack'] is not None else ('reg', pc['loc'])
                want = ('ind', key, x)
            else:
                pc = piece_of(ap['pieces'], x)
                if pc is None:
                    want = 'no place in the plan'
                elif pc['stack'] is not None:
                    want = ('stk', pc['stack'] + x - pc['lo'])
                else:
                    want = ('reg', pc['loc'], x - pc['lo'])
            if got != want:
                bad.append((x, want, got))
        if bad:
            problems.append('f_%d arg %d (%s): %s' % (k, i, t.sig(), describe(bad)))
    if isinstance(sig.res, Void):
        return
    if tr.at_ret is None:
        problems.append('f_%d: no return found' % k)
        return
    r = plan['result']
    bad = []
    for x in meaningful(sig.res):
        want = ('glob', 'R_%d' % k, x)
        if r[0] == 'memory':
            reg = r[1]
            got = tr.load(tr.at_ret, (('ind', ('reg', reg)), x), 1)[0]
        elif r[0] == 'regs':
            pc = piece_of(r[1], x)
            if pc is None:
                got = 'no place in the plan'
            else:
                got = tr.at_ret[0][pc['loc']][x - pc['lo']]
        else:
            got = 'no result in the plan'
        if got != want:
            bad.append((x, want, got))
    if bad:
        problems.append('f_%d result (%s): %s' % (k, sig.res.sig(), describe(bad)))


WIN64_INT = ['rcx', 'rdx', 'r8', 'r9']


def check_caller(k, sig, plan, tr, arch, win64, problems):
    if tr.at_call is None:
        problems.append('c_%d: no call found' % k)
        return
    regs = tr.at_call[0]
    sp = as_addr(regs['rsp' if arch == 'x86' else 'sp'])
    args = sig.params + sig.extras
    for i, t in enumerate(args):
        ap = plan['args'][i]
        extra = i >= len(sig.params)
        name = 'A_%d_%d' % (k, i)
        promoted_float = extra and t.name == 'f32'
        xs = range(8) if promoted_float else meaningful(t)

        def want_of(x):
            if promoted_float:
                return ('cvt', ('glob', name, 0), x)
            return ('glob', name, x)

        def at(loc_piece, off):
            if loc_piece['stack'] is not None:
                return tr.load(tr.at_call, (sp[0], sp[1] + loc_piece['stack'] + off), 1)[0]
            return regs[loc_piece['loc']][off]

        bad = []
        if ap['ref']:
            pc = ap['pieces'][0]
            if pc['stack'] is not None:
                ptr = tr.load(tr.at_call, (sp[0], sp[1] + pc['stack']), 8)
            else:
                ptr = regs[pc['loc']][:8]
            a = as_addr(ptr)
            for x in xs:
                got = tr.load(tr.at_call, (a[0], a[1] + x), 1)[0] if a else 'no address'
                if got != want_of(x):
                    bad.append((x, want_of(x), got))
        else:
            for x in xs:
                pc = piece_of(ap['pieces'], x)
                got = at(pc, x - pc['lo']) if pc else 'no place in the plan'
                if got != want_of(x):
                    bad.append((x, want_of(x), got))
                if pc and pc['dup']:
                    got = regs[pc['dup']][x - pc['lo']]
                    if got != want_of(x):
                        bad.append((x, ('dup', want_of(x)), got))
            # Win64: an unnamed float is also copied to the integer register
            # of its position, and the plan must say so; a named one is read
            # from its vector register (some compilers copy it all the same),
            # so the plan asks for no copy.
            for pc in ap['pieces'] if win64 else []:
                if not pc['loc'].startswith('xmm') or int(pc['loc'][3:]) > 3:
                    continue
                twin = WIN64_INT[int(pc['loc'][3:])]
                copied = extra and all(regs[twin][x - pc['lo']] == want_of(x) for x in xs)
                if copied != bool(pc['dup']):
                    bad.append((0, 'dup %s' % ('yes' if copied else 'no'), 'dup %s' % (pc['dup'] or 'no')))
        if bad:
            problems.append('c_%d arg %d (%s): %s' % (k, i, t.sig(), describe(bad)))
    r = plan.get('result')
    if r and r[0] == 'memory':
        if as_addr(regs[r[1]]) is None:
            problems.append('c_%d: the result pointer register %s holds no address' % (k, r[1]))


def check_al(k, sig, plan, tr, target, problems):
    """System V: AL carries the number of vector registers of a variadic call."""
    if target != 'linux' or not sig.variadic or tr.at_call is None:
        return
    al = tr.at_call[0]['rax'][0]
    if al != ('c', plan['vec']):
        problems.append('c_%d: AL is %s, the plan uses %d vector registers' % (k, al, plan['vec']))


def describe(bad):
    shown = ', '.join('byte %d wanted %s found %s' % b for b in bad[:4])
    return shown + (' (+%d more)' % (len(bad) - 4) if len(bad) > 4 else '')


def run_target(zirk_dev, target, cmd, arch, win64, apple, sigs, keep, tag):
    """Compiles the probes for one target and compares every signature.
    Returns None when the compiler fails, else a list of (signature, lines)
    for the signatures whose placement disagrees."""
    with tempfile.TemporaryDirectory() as tmp:
        cfile = os.path.join(keep or tmp, 'cabi_%s.c' % tag)
        with open(cfile, 'w') as f:
            f.write(c_source(sigs))
        p = subprocess.run(cmd + COMMON_FLAGS + [cfile], capture_output=True, text=True)
        if p.returncode != 0:
            print('%s: %s failed:\n%s' % (target, ' '.join(cmd), p.stderr[:3000]))
            return None
        asm = p.stdout
        if keep:
            with open(os.path.join(keep, 'cabi_%s.s' % tag), 'w') as f:
                f.write(asm)
    fns = functions_of(asm, arch, apple)
    problems = []
    for k, sig in enumerate(sigs):
        plan = zirk_plan(zirk_dev, target, sig)
        lines = []
        traces = []
        if not sig.variadic:
            tr = Trace(fns.get('f_%d' % k, []), arch, True, win64, apple)
            check_callee(k, sig, plan, tr, lines)
            traces.append(tr)
        tr = Trace(fns.get('c_%d' % k, []), arch, False, win64, apple)
        check_caller(k, sig, plan, tr, arch, win64, lines)
        check_al(k, sig, plan, tr, target, lines)
        traces.append(tr)
        if lines:
            for t in traces:
                if t.cpu.m.unknown:
                    lines.append('(instructions not followed: %s)' % '; '.join(t.cpu.m.unknown[:6]))
            problems.append((sig, lines))
    return problems


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith('-'):
        print(__doc__)
        return 2
    zirk_dev = args[0]
    keep = only = None
    if '--keep' in args:
        keep = args[args.index('--keep') + 1]
        os.makedirs(keep, exist_ok=True)
    if '--only' in args:
        only = args[args.index('--only') + 1]
    sigs = signature_table()
    passed = failed = 0
    missing = []
    for n, (target, cmd, arch, win64, apple) in enumerate(TARGETS):
        if only and target != only:
            continue
        if shutil.which(cmd[0]) is None:
            print('%s: skipped: the compiler %s is not installed' % (target, cmd[0]))
            missing.append(cmd[0])
            continue
        problems = run_target(zirk_dev, target, cmd, arch, win64, apple, sigs, keep, '%d_%s' % (n, target))
        if problems is None:
            failed += 1
            continue
        print('%s (%s): %d signatures, %d disagree' % (target, ' '.join(cmd), len(sigs), len(problems)))
        for sig, lines in problems[:40]:
            print('  %s' % sig.text())
            for line in lines:
                print('    ' + line)
        passed += len(sigs) - len(problems)
        failed += len(problems)
    print('%d passed, %d failed' % (passed, failed))
    if failed:
        return 1
    # A missing compiler is a visible skip (77), a failure under CI.
    if missing:
        if os.environ.get('CI'):
            print('FAIL: not installed: %s (the test command installs every judge)' % ' '.join(missing))
            return 1
        return 77
    return 0


if __name__ == '__main__':
    sys.exit(main())
