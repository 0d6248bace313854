#!/usr/bin/env python3
"""gen_loops.py N OUT.tac [--mix]: one function of N counted loops in a row
(4N+1 blocks), each summing base + i * c, where the multiplication is
strength-reducible, and a main that calls it. For timing the optimiser by hand:
  zirk-dev opt OUT.tac --isa 0|1
  zirk-dev build OUT.tac --target linux|linux-arm64 --opt 1 -o OUT
With --mix the loops take three shapes in turn: a loop with its own counter
and nothing else reading it (a count-down loop on ARM64; its two loads of the
base are merged when hoisted), a sum over base + (i + 1) * c (reduced on ARM64
only), and a read of base + i * 8 through a pointer (the scale folds into the
address). The mixed function reads memory through its base: it is for the
optimiser and the code generators, not for running."""
import sys

n, path = int(sys.argv[1]), sys.argv[2]
mix = "--mix" in sys.argv[3:]
body, bools = [], set()
r = 2
b = 0
locals_n = 3 if mix else 2  # the counter, the sum and (mixed) the base kept in a local
for i in range(n):
    z, c, t, x, k, m, s, q, u, x2, o, a, e, y, v, v2, q3, u3 = range(r, r + 18)
    r += 18 if mix else 12  # the last six only in the mixed shapes
    bools.add(t)
    h, bd, lt, nx = b + 1, b + 2, b + 3, b + 4
    shape = i % 3 if mix else 1
    ctr = 0
    if shape == 0:
        ctr = locals_n
        locals_n += 1
    keep = "    store 2, %r1\n" if mix and i == 0 else ""
    body.append(f"  bb{b}:\n{keep}    %r{z} = const_int 0\n    store {ctr}, %r{z}\n    jump bb{h}")
    body.append(f"  bb{h}:\n    %r{c} = load {ctr}\n    %r{t} = cmp_lt %r{c}, %r0\n    branch %r{t}, bb{bd}, bb{nx}")
    if shape == 0:
        body.append(f"  bb{bd}:\n    %r{q} = load 1\n    %r{v} = load 2\n    %r{u} = add %r{q}, %r{v}\n"
                    f"    store 1, %r{u}\n    jump bb{lt}")
    elif shape == 1 and not mix:
        body.append(f"  bb{bd}:\n    %r{x} = load 0\n    %r{k} = const_int {24 + i % 7}\n    %r{m} = mul %r{x}, %r{k}\n"
                    f"    %r{s} = add %r{m}, %r1\n    %r{q} = load 1\n    %r{u} = add %r{q}, %r{s}\n"
                    f"    store 1, %r{u}\n    jump bb{lt}")
    elif shape == 1:
        body.append(f"  bb{bd}:\n    %r{x} = load 0\n    %r{e} = const_int 1\n    %r{y} = add %r{x}, %r{e}\n"
                    f"    %r{k} = const_int {24 + i % 7}\n    %r{m} = mul %r{y}, %r{k}\n"
                    f"    %r{s} = add %r{m}, %r1\n    %r{q} = load 1\n    %r{u} = add %r{q}, %r{s}\n"
                    f"    store 1, %r{u}\n    jump bb{lt}")
    else:
        body.append(f"  bb{bd}:\n    %r{x} = load 0\n    %r{k} = const_int 8\n    %r{m} = mul %r{x}, %r{k}\n"
                    f"    %r{s} = add %r{m}, %r1\n    %r{y} = load_ptr %r{s} !extra=8\n    %r{q} = load 1\n"
                    f"    %r{u} = add %r{q}, %r{y}\n    store 1, %r{u}\n    jump bb{lt}")
    extra = f"    %r{v2} = load 2\n    %r{q3} = load 1\n    %r{u3} = add %r{q3}, %r{v2}\n    store 1, %r{u3}\n" if shape == 0 else ""
    body.append(f"  bb{lt}:\n{extra}    %r{x2} = load {ctr}\n    %r{o} = const_int 1\n    %r{a} = add %r{x2}, %r{o}\n"
                f"    store {ctr}, %r{a}\n    jump bb{h}")
    b += 4
f = r
r += 1
body.append(f"  bb{b}:\n    %r{f} = load 1\n    ret %r{f}")
kinds = " ".join(f"r{v}={'bool' if v in bools else 'i64'}" for v in range(r))
lkinds = " ".join(f"l{v}=i64" for v in range(locals_n))
out = [f"fn sum (params=2, locals={locals_n}, regs={r}):\n  result i64\n  kinds: {kinds} {lkinds}"] + body
out.append("fn main (params=0, locals=0, regs=4):\n  result i64\n  bb0:\n    %r0 = const_int 3\n    %r1 = const_int 5\n"
           "    arg %r0, 0\n    arg %r1, 1\n    %r2 = call @sum, argc=2\n    %r3 = const_int 255\n"
           "    %r2 = and %r2, %r3\n    ret %r2")
open(path, "w").write("\n".join(out) + "\n")
