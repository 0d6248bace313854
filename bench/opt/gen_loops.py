#!/usr/bin/env python3
"""gen_loops.py N OUT.tac: one function of N counted loops in a row (4N+1
blocks), each summing base + i * c, where the multiplication is strength-
reducible, and a main that calls it. For timing the optimiser by hand:
  zirk-dev opt OUT.tac --isa 0|1
  zirk-dev build OUT.tac --target linux|linux-arm64 --opt 1 -o OUT"""
import sys

n, path = int(sys.argv[1]), sys.argv[2]
body, bools = [], set()
r = 2
b = 0
for i in range(n):
    z, c, t, x, k, m, s, q, u, x2, o, a = range(r, r + 12)
    r += 12
    bools.add(t)
    h, bd, lt, nx = b + 1, b + 2, b + 3, b + 4
    body.append(f"  bb{b}:\n    %r{z} = const_int 0\n    store 0, %r{z}\n    jump bb{h}")
    body.append(f"  bb{h}:\n    %r{c} = load 0\n    %r{t} = cmp_lt %r{c}, %r0\n    branch %r{t}, bb{bd}, bb{nx}")
    body.append(f"  bb{bd}:\n    %r{x} = load 0\n    %r{k} = const_int {24 + i % 7}\n    %r{m} = mul %r{x}, %r{k}\n"
                f"    %r{s} = add %r{m}, %r1\n    %r{q} = load 1\n    %r{u} = add %r{q}, %r{s}\n"
                f"    store 1, %r{u}\n    jump bb{lt}")
    body.append(f"  bb{lt}:\n    %r{x2} = load 0\n    %r{o} = const_int 1\n    %r{a} = add %r{x2}, %r{o}\n"
                f"    store 0, %r{a}\n    jump bb{h}")
    b += 4
f = r
r += 1
body.append(f"  bb{b}:\n    %r{f} = load 1\n    ret %r{f}")
kinds = " ".join(f"r{v}={'bool' if v in bools else 'i64'}" for v in range(r))
out = [f"fn sum (params=2, locals=2, regs={r}):\n  result i64\n  kinds: {kinds} l0=i64 l1=i64"] + body
out.append("fn main (params=0, locals=0, regs=4):\n  result i64\n  bb0:\n    %r0 = const_int 3\n    %r1 = const_int 5\n"
           "    arg %r0, 0\n    arg %r1, 1\n    %r2 = call @sum, argc=2\n    %r3 = const_int 255\n"
           "    %r2 = and %r2, %r3\n    ret %r2")
open(path, "w").write("\n".join(out) + "\n")
