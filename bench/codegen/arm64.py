#!/usr/bin/env python3
"""The ARM64 optimising path against the stack-slot path and gcc -O2, counted
rather than timed (user-mode emulation is no timing): for each benchmark
kernel (the float ones, nbody and mandelbrot, from their lowered Zirk
sources) the .text bytes of its own functions (the runtime's __zirk_* left out;
gcc's object's .text), and the instructions of its hot loop, found in the
disassembly of the kernel's function as the most deeply nested loop a
backward branch closes (fib has none: its whole body). Every build is run
under qemu-aarch64 and must exit as the virtual machine does.
Usage: arm64.py [ZIRK_DEV]"""
import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
dev = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "../../build/native/tools/zirk-dev")
KERNELS = [("fib", "fib"), ("sieve", "main"), ("array", "main"), ("string", "main"), ("nbody", "advance"),
           ("mandelbrot", "main")]
QEMU = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]


def disasm(obj):
    out = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "--no-show-raw-insn", obj], capture_output=True,
                         text=True, check=True).stdout
    fns, cur = {}, None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            cur = fns.setdefault(m.group(1), [])
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m and cur is not None:
            cur.append((int(m.group(1), 16), m.group(2), m.group(3)))
    return fns


def hot_loop(ins):
    """Instructions of the hot loop: of the loops the backward branches
    close, the most deeply nested (the first of them); a function without a
    loop counts its whole body."""
    loops = []
    for at, op, args in ins:
        if not (op == "b" or op.startswith("b.") or op in ("cbz", "cbnz", "tbz", "tbnz")):
            continue
        m = re.search(r"\b([0-9a-f]+) <", args)
        if m and int(m.group(1), 16) <= at:
            body = [i for i in ins if int(m.group(1), 16) <= i[0] <= at]
            # The frame's and an alloca's zeroing are no kernel's loop.
            if not any(o == "stp" and "xzr, xzr" in a for _, o, a in body):
                loops.append((int(m.group(1), 16), at))
    if not loops:
        return len([i for i in ins if i[1] != "nop"])
    depth = lambda l: sum(1 for o in loops if o != l and o[0] <= l[0] and l[1] <= o[1])
    best = max(loops, key=lambda l: (depth(l), -l[0]))
    return (best[1] - best[0]) // 4 + 1


def text_size(fns):
    return sum(4 * len([i for i in ins if True]) for name, ins in fns.items() if not name.startswith("__zirk"))


def main():
    tmp = tempfile.mkdtemp()
    print(f"{'kernel':8} {'.text opt0':>10} {'opt1':>6} {'gcc-O2':>7} {'opt1/opt0':>9} {'opt1/gcc':>8}   "
          f"{'loop opt0':>9} {'opt1':>5} {'gcc-O2':>6}")
    for name, fn in KERNELS:
        src = os.path.join(here, name + ".tac")
        if not os.path.exists(src):
            src = os.path.join(here, "../vm", name + ".tac")
        if not os.path.exists(src):
            # A Zirk kernel: its lowered TAC.
            src = os.path.join(tmp, name + ".tac")
            with open(src, "w") as f:
                subprocess.run([dev, "lower", os.path.join(here, name + ".zirk"), "--dump"], stdout=f, check=True)
        want = subprocess.run([dev, "run", src], capture_output=True).returncode
        sizes, loops = [], []
        for opt in ("0", "1"):
            exe, obj = os.path.join(tmp, f"{name}{opt}"), os.path.join(tmp, f"{name}{opt}.o")
            subprocess.run([dev, "build", src, "--target", "linux-arm64", "--opt", opt, "-o", exe], check=True)
            got = subprocess.run(QEMU + [exe], capture_output=True).returncode
            if got != want:
                print(f"{name} --opt {opt}: exit {got}, the machine's {want}")
                return 1
            subprocess.run([dev, "build", src, "--target", "linux-arm64", "--opt", opt, "--kind", "obj", "-o", obj],
                           check=True)
            fns = disasm(obj)
            sizes.append(text_size(fns))
            loops.append(hot_loop(fns[fn]))
        gobj = os.path.join(tmp, name + "_gcc.o")
        subprocess.run(["aarch64-linux-gnu-gcc", "-O2", "-c", "-o", gobj, os.path.join(here, name + ".c")], check=True)
        gfns = disasm(gobj)
        sizes.append(sum(4 * len(v) for v in gfns.values()))
        # gcc may inline the kernel's function into main: its loops are then there.
        loops.append(hot_loop(gfns.get(fn) or gfns["main"]))
        print(f"{name:8} {sizes[0]:>10} {sizes[1]:>6} {sizes[2]:>7} {sizes[1] / sizes[0]:>9.2f} {sizes[1] / sizes[2]:>8.2f}   "
              f"{loops[0]:>9} {loops[1]:>5} {loops[2]:>6}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
