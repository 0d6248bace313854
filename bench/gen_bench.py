#!/usr/bin/env python3
"""Writes one program three times, in Zirk, C and Lua, for the parse benchmark.

Each unit is a record type and a function with a loop, a branch, arithmetic
and a literal, written in each language's own way and taking the same number
of lines (16), so the three files have the same line count and a similar size.

Usage: gen_bench.py OUT_DIR [LINES]
"""
import os
import sys

ZIRK = """\
struct S{i} {{
    a: i64;
    b: f64;
}}

fn work{i}(x: i64, y: i64) -> i64 {{
    var t: i64 = x * {i} + y;
    for (k in 0..y) {{
        if (t % 3 == 0 && k != {i}) {{
            t = t + k * 2 - (t >> 4);
        }} else {{
            t = t - (k << 1) + "label {i}".len;
        }}
    }}
    return t + S{i} {{ a: t, b: 1.5 }}.a;
}}
"""

C = """\
struct S{i} {{
    long a;
    double b;
}};

long work{i}(long x, long y) {{
    long t = x * {i} + y;
    for (long k = 0; k < y; k++) {{
        if (t % 3 == 0 && k != {i}) {{
            t = t + k * 2 - (t >> 4);
        }} else {{
            t = t - (k << 1) + (long)sizeof("label {i}");
        }}
    }}
    return t + ((struct S{i}){{ t, 1.5 }}).a;
}}
"""

LUA = """\
S{i} = {{
    a = 0,
    b = 0.0,
}}

function work{i}(x, y)
    local t = x * {i} + y
    for k = 0, y - 1 do
        if t % 3 == 0 and k ~= {i} then
            t = t + k * 2 - (t >> 4)
        else
            t = t - (k << 1) + #"label {i}"
        end
    end
    return t + ({{ a = t, b = 1.5 }}).a
end
"""

UNIT_LINES = 16


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    out = sys.argv[1]
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    units = lines // UNIT_LINES
    os.makedirs(out, exist_ok=True)
    for name, unit in (("bench.zirk", ZIRK), ("bench.c", C), ("bench.lua", LUA)):
        assert unit.count("\n") == UNIT_LINES, name
        with open(os.path.join(out, name), "w") as f:
            for i in range(units):
                f.write(unit.format(i=i))
    return 0


if __name__ == "__main__":
    sys.exit(main())
