#!/usr/bin/env python3
"""Builds TAC fixtures natively and compares every run with the virtual
machine's: standard output, standard error and exit code.

A fixture with `main` runs as it is; every other function without
parameters (and not generated, "__...") runs as the main of a copy whose
own main is renamed. Usage: native_compare.py ZIRK_DEV TARGET WORKDIR RUNNER FIXTURE...
RUNNER is "" to run natively, else a command prefix such as "wine".
NATIVE_BUILD_ARGS (environment) is added to every build command, such as
"--opt 1" for the planned path."""
import concurrent.futures
import os
import re
import subprocess
import sys

dev, target, work, runner = sys.argv[1:5]
fixtures = sys.argv[5:]
build_args = os.environ.get("NATIVE_BUILD_ARGS", "").split()
FN = re.compile(r"^fn (\S+) \(params=(\d+),")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def functions(text):
    """(name, params, has_result, dead) of every function of a TAC text."""
    out = []
    lines = text.split("\n")
    for i, line in enumerate(lines):
        m = FN.match(line)
        if m:
            head = []
            for nxt in lines[i + 1:]:
                if not nxt.startswith("  ") or nxt.startswith("  bb"):
                    break
                head.append(nxt.strip())
            has_result = any(h.startswith("result") for h in head)
            # An extern (its library named) has no body to run.
            if any(h.startswith("link ") for h in head):
                continue
            dead = any(h.startswith("flags:") and "dead" in h for h in head)
            out.append((m.group(1), int(m.group(2)), has_result, dead))
    return out


def variant(text, fn, has_result):
    """The module with a main that calls `fn` and returns the low byte of its
    result (a Windows exit code keeps 32 bits, which Wine folds its own way)."""
    text = re.sub(r"^fn main \(", "fn main__orig (", text, flags=re.M)
    text = re.sub(r"@main\b", "@main__orig", text)
    call = f"    %r0 = call @{fn}, argc=0\n" if has_result else f"    call @{fn}, argc=0\n    %r0 = const_int 0\n"
    mask = "    %r1 = const_int 255\n    %r0 = and %r0, %r1\n"
    return text.rstrip("\n") + f"\nfn main (params=0, locals=0, regs=2):\n  result i64\n  bb0:\n{call}{mask}    ret %r0\n"


def run(cmd, timeout=60):
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=timeout)
        return p.returncode & 0xFF, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return None, b"", b"timeout"


def normal(err):
    # The stack guard of a native program cannot know the source position
    # of the overflowing call: only the trap text's start is compared.
    if err.startswith(b"trap: stack overflow"):
        return b"trap: stack overflow"
    return err


# Fixtures that a native build must refuse, with the text of the refusal.
REFUSED = {
    "dce.tac": b"has no code on this target: 'ext'",  # the address of an extern without a library
}


# Functions that are not run: they allocate without end, which only the
# machine's own memory limit stops.
NOT_RUN = {("limits.tac", "hog")}

# Functions whose answer is the machine's own host: the CPU features of the
# x86-64 machine running the virtual machine are not an ARM64 target's.
HOST_ONLY = {("cpu.tac", "probe")}


def refused(path, err):
    want = REFUSED.get(os.path.basename(path))
    return want is not None and want in err


fails = 0
cases = 0
os.makedirs(work, exist_ok=True)
jobs = []
for index, path in enumerate(fixtures):
    text = open(path).read()
    fns = functions(text)
    # Fixtures of two folders may share a name (guard.tac): the work files
    # of each carry its place in the list, or two threads would build and
    # run one executable.
    base = f"{index}.{os.path.splitext(os.path.basename(path))[0]}"
    todo = []
    # A module that links the C library of a POSIX system runs only there;
    # a vexo program reaches libraries only as vexo shared objects.
    if target in ("win64", "uefi") and re.search(r'lib="lib[^"]*\.so', text):
        continue
    if target == "vexo" and 'lib="' in text:
        continue
    # zirkrt100's threads are the machine's own answer; a native program
    # needs the library itself, which only the Windows build makes. A bare
    # "c" or "m" is the system's C library on Linux and its C runtime on
    # Windows, whose standard output is in text mode: each "\n" it writes
    # reaches the pipe as "\r\n".
    if 'lib="zirkrt100"' in text:
        continue
    bare_c = re.search(r'lib="(c|m)"', text) is not None
    if target not in ("linux", "linux-arm64", "win64") and bare_c:
        continue
    text_mode = target == "win64" and bare_c
    if any(n == "main" and p == 0 for n, p, _, _ in fns):
        todo.append(("main", path))
    for name, params, has_result, dead in fns:
        # A function marked dead has no body on a native target.
        if params or dead or name == "main" or name.startswith("__") or not IDENT.match(name):
            continue
        if (os.path.basename(path), name) in NOT_RUN:
            continue
        if target.endswith("arm64") and (os.path.basename(path), name) in HOST_ONLY:
            continue
        vpath = os.path.join(work, f"{base}.{name}.tac")
        with open(vpath, "w") as f:
            f.write(variant(text, name, has_result))
        todo.append((name, vpath))
    jobs.extend((path, base, name, tac, text_mode) for name, tac in todo)


def check(job):
    """None when the native run matches the machine's, else a message."""
    path, base, name, tac, text_mode = job
    # The reference is the machine running the module after the trap
    # pass, whose trap routine calls the program's trap hook as native
    # code does.
    lowered = os.path.join(work, f"{base}.{name}.lowered.tac")
    low = run([dev, "tac", tac, "--pass", "trap", "--target", "linux"])
    ref = tac
    if low[0] == 0:
        with open(lowered, "wb") as f:
            f.write(low[1])
        ref = lowered
    want = run([dev, "run", ref])
    if want[0] == 255 and b"vm" in want[2]:
        return "skip"  # the machine refuses it (a #bytecode body, a limit of its own)
    exe = os.path.join(work, f"{base}.{name}.{target}.exe")
    b = run([dev, "build", tac, "--target", target, "-o", exe] + build_args)
    if b[0] != 0 and refused(path, b[2]):
        return "skip"
    # vexo has no stack guard (the kernel's own fault ends the program) and
    # no allocator unless the module brings rt_alloc.
    if target == "vexo" and (want[2].startswith(b"trap: stack overflow") or
                             (b[0] != 0 and b"no allocator for this target" in b[2])):
        return "skip"
    if b[0] != 0:
        return f"FAIL {path} {name}: build failed: {b[2].decode(errors='replace').strip()}"
    def native():
        r = run((runner.split() if runner else []) + [exe])
        return (r[0], r[1].replace(b"\r\n", b"\n"), r[2]) if text_mode else r
    got = native()
    # Wine under a heavy load now and then loses a run (its client ends
    # with no output); a fault of the program gives the same answer twice.
    # A run that timed out is not run again.
    if runner and got[0] is not None and (got[0], got[1], normal(got[2])) != (want[0], want[1], normal(want[2])):
        got = native()
    if (got[0], got[1], normal(got[2])) != (want[0], want[1], normal(want[2])):
        return (f"FAIL {path} {name}: native exit {got[0]} out {got[1][:200]!r} err {got[2][:200]!r}; "
                f"vm exit {want[0]} out {want[1][:200]!r} err {want[2][:200]!r}")
    return None


with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    for res in pool.map(check, jobs):
        if res == "skip":
            continue
        cases += 1
        if res:
            print(res)
            fails += 1
print(f"{cases} cases, {fails} failures")
sys.exit(1 if fails else 0)
