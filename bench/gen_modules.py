#!/usr/bin/env python3
"""Writes a program of N modules into DIR: m0.zirk .. m{N-1}.zirk, each with a
struct, a module variable and a few functions calling into the module before
it, and main.zirk importing every module; and the same program as one C file,
modules.c. Usage: gen_modules.py DIR N [FUNCTIONS]"""
import os
import sys


def module(i, fns):
    out = []
    if i:
        out.append(f'import prev from "m{i - 1}";\n')
    out.append(f"pub struct S{i} {{ a: i64; b: i64; }}\n")
    out.append(f"pub var hits: i64 = {i};\n")
    for k in range(fns):
        call = f"prev.f0(x - 1)" if i and k == 0 else (f"f{k - 1}(x)" if k else "x")
        out.append(f"pub fn f{k}(x: i64) -> i64 {{\n")
        out.append(f"    var s = S{i} {{ a: x, b: {k} }};\n")
        out.append(f"    var t: i64 = 0;\n    while (t < 3) {{ s.a = s.a + s.b * t; t += 1; }}\n")
        out.append(f"    hits += 1;\n    return s.a + {call};\n}}\n")
    return "".join(out)


def c_module(i, fns):
    out = [f"struct S{i} {{ long long a, b; }};\nstatic long long hits{i} = {i};\n"]
    for k in range(fns):
        call = f"m{i - 1}_f0(x - 1)" if i and k == 0 else (f"m{i}_f{k - 1}(x)" if k else "x")
        out.append(f"long long m{i}_f{k}(long long x) {{\n")
        out.append(f"    struct S{i} s = {{ x, {k} }};\n    long long t = 0;\n")
        out.append("    while (t < 3) { s.a = s.a + s.b * t; t += 1; }\n")
        out.append(f"    hits{i} += 1;\n    return s.a + {call};\n}}\n")
    return "".join(out)


def main():
    d, n = sys.argv[1], int(sys.argv[2])
    fns = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    os.makedirs(d, exist_ok=True)
    c = []
    for i in range(n):
        with open(os.path.join(d, f"m{i}.zirk"), "w") as f:
            f.write(module(i, fns))
        c.append(c_module(i, fns))
    imports = "".join(f'import m{i} from "m{i}";\n' for i in range(n))
    with open(os.path.join(d, "main.zirk"), "w") as f:
        f.write(imports + f"pub fn main() -> i32 {{ return (m{n - 1}.f{fns - 1}(3) % 100) as i32; }}\n")
    c.append(f"int main(void) {{ return (int)(m{n - 1}_f{fns - 1}(3) % 100); }}\n")
    with open(os.path.join(d, "modules.c"), "w") as f:
        f.write("".join(c))


main()
