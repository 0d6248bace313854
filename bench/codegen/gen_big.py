#!/usr/bin/env python3
"""gen_big.py N OUT.tac OUT.c: a module of about N TAC instructions (many
small functions of integer arithmetic, compares and branches, each calling
the one before) and the same program in C."""
import sys

n, tac_path, c_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
per = 100
fns = max(1, n // per)
t, c = [], ["#include <stdint.h>"]
for f in range(fns):
    regs = 12
    t.append(f"fn f{f} (params=2, locals=0, regs={regs}):\n  result i64\n  bb0:")
    c.append(f"int64_t f{f}(int64_t a, int64_t b) {{\n    int64_t x = a, y = b, z = 0;")
    body = 0
    k = 0
    while body < per - 12:
        t.append(f"    %r2 = const_int {k * 7 + 3}")
        t.append("    %r3 = add %r0, %r2")
        t.append("    %r4 = mul %r3, %r1")
        t.append("    %r5 = sub %r4, %r0")
        t.append("    %r6 = xor %r5, %r3")
        t.append("    %r7 = cmp_lt %r6, %r4")
        t.append("    %r0 = add %r6, %r7")
        t.append("    %r1 = and %r5, %r4")
        c.append(f"    {{ int64_t r3 = x + {k * 7 + 3}; int64_t r4 = r3 * y; int64_t r5 = r4 - x; int64_t r6 = r5 ^ r3;")
        c.append("      x = r6 + (r6 < r4); y = r5 & r4; }")
        body += 8
        k += 1
    t.append("    %r8 = const_int 0")
    t.append("    %r9 = cmp_gt %r1, %r8")
    t.append("    branch %r9, bb1, bb2")
    t.append("  bb1:")
    if f:
        t.append("    arg %r0, 0\n    arg %r1, 1")
        t.append(f"    %r10 = call @f{f - 1}, argc=2")
        t.append("    ret %r10")
        c.append(f"    if (y > 0) return f{f - 1}(x, y);")
    else:
        t.append("    ret %r0")
        c.append("    if (y > 0) return x;")
    t.append("  bb2:\n    %r11 = add %r0, %r1\n    ret %r11")
    c.append("    return x + y;\n}")
t.append(f"fn main (params=0, locals=0, regs=3):\n  result i64\n  bb0:\n    %r0 = const_int 5\n    arg %r0, 0\n    arg %r0, 1\n"
         f"    %r1 = call @f{fns - 1}, argc=2\n    %r2 = const_int 255\n    %r1 = and %r1, %r2\n    ret %r1")
c.append(f"int main(void) {{ return (int)(f{fns - 1}(5, 5) & 255); }}")
open(tac_path, "w").write("\n".join(t) + "\n")
open(c_path, "w").write("\n".join(c) + "\n")
