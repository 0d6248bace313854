#!/usr/bin/env python3
"""Writes one whole program twice, in Zirk and C, for the build benchmark.

The units are the parse benchmark's (a record type and a function with a
loop, a branch, arithmetic and a literal, 16 lines each) followed by a second
kind of unit with nested loops, a struct array and calls between units, and a
`main` that calls every function and returns a checksum, so that nothing is
dead and both programs compute the same exit code.

Usage: gen_build.py OUT_DIR [LINES]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_bench  # noqa: E402  (the parse benchmark's units come first)

ZIRK_UNIT = gen_bench.ZIRK + """\
struct P{i} {{
    x: i64;
    y: i64;
}}

fn grid{i}(n: i64) -> i64 {{
    var ps: [4]P{i};
    var s: i64 = 0;
    for (r in 0..4) {{
        ps[r] = P{i} {{ x: r * n, y: r + {i} }};
    }}
    for (r in 0..4) {{
        for (c in 0..n) {{
            s = s + ps[r].x * c - ps[r].y + work{i}(c, 2);
        }}
    }}
    return s;
}}
"""

# The C twin's label length leaves out the terminator, as Zirk's `.len` does.
C_UNIT = gen_bench.C.replace('(long)sizeof("label {i}")', '(long)(sizeof("label {i}") - 1)') + """\
struct P{i} {{
    long x;
    long y;
}};

long grid{i}(long n) {{
    struct P{i} ps[4];
    long s = 0;
    for (long r = 0; r < 4; r++) {{
        ps[r] = (struct P{i}){{ r * n, r + {i} }};
    }}
    for (long r = 0; r < 4; r++) {{
        for (long c = 0; c < n; c++) {{
            s = s + ps[r].x * c - ps[r].y + work{i}(c, 2);
        }}
    }}
    return s;
}}
"""

UNIT_LINES = 34


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 0 if sys.argv[1:2] in (["-h"], ["--help"]) else 2
    out = sys.argv[1]
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    units = max(1, lines // (UNIT_LINES + 1))
    os.makedirs(out, exist_ok=True)
    assert ZIRK_UNIT.count("\n") == UNIT_LINES and C_UNIT.count("\n") == UNIT_LINES
    with open(os.path.join(out, "build.zirk"), "w") as f:
        for i in range(units):
            f.write(ZIRK_UNIT.format(i=i))
        f.write("pub fn main() -> i32 {\n    var total: i64 = 0;\n")
        for i in range(units):
            f.write(f"    total = total ^ grid{i}({i % 5});\n")
        f.write("    return (total & 127) as i32;\n}\n")
    with open(os.path.join(out, "build.c"), "w") as f:
        for i in range(units):
            f.write(C_UNIT.format(i=i))
        f.write("int main(void) {\n    long total = 0;\n")
        for i in range(units):
            f.write(f"    total = total ^ grid{i}({i % 5});\n")
        f.write("    return (int)(total & 127);\n}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
