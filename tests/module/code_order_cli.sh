#!/usr/bin/env bash
# zirk-dev's code is laid out from tools/zirk-dev.order: the functions a
# Linux build runs lie together at the start of the code, and those only the
# other targets' builds run come after them. Each touch of the code maps the
# 64 KiB around it, so a function of another target placed among a Linux
# build's would be mapped into that build's memory with them.
# It is registered only for builds linked from the order (tests/CMakeLists.txt).
# Usage: bash code_order_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
. "$tests/judge.sh"
command -v nm >/dev/null || skip_check code_order "nm is missing"
command -v python3 >/dev/null || skip_check code_order "python3 is missing"
nm -S --defined-only "$dev" | python3 -c '
import sys
order = open(sys.argv[1]).read().split("\n")
cut = [i for i, l in enumerate(order) if l.startswith("# Only the other targets")]
if len(cut) != 1:
    sys.exit("FAIL: the order file has no group of the other targets\x27 functions")
linux = [l for l in order[:cut[0]] if l and not l.startswith("#")]
others = [l for l in order[cut[0] + 1:] if l and not l.startswith("#")]
if len(linux) < 100 or len(others) < 10:
    sys.exit("FAIL: %d functions of a Linux build and %d of the others listed" % (len(linux), len(others)))
at = {}
sizeless = {}
for line in sys.stdin:
    p = line.split()
    if len(p) == 4 and p[2] in "tTwW":
        at.setdefault(p[3], (int(p[0], 16), int(p[1], 16)))
    elif len(p) == 3 and p[1] in "tT":
        sizeless.setdefault(p[2], int(p[0], 16))
# Laid out from the list, the code starts with its first function.
first = [n for n in linux if n in at][:1]
if not first or at[first[0]][0] != min(x for x, _ in at.values()):
    sys.exit("FAIL: this zirk-dev is not laid out from the order file")
a = [at[n] for n in linux if n in at]
b = [at[n] for n in others if n in at]
end_linux = max(x + s for x, s in a)
first_other = min(x for x, _ in b)
if first_other < end_linux:
    sys.exit("FAIL: another target\x27s function at 0x%x, inside the Linux build\x27s code (up to 0x%x)" % (first_other, end_linux))
# The start and exit code of the C runtime, which every run executes and which
# carries no size, lies among the functions of a Linux build too.
start_linux = min(x for x, _ in a)
for n in ("register_tm_clones", "frame_dummy"):
    if n in sizeless and not start_linux <= sizeless[n] < end_linux:
        sys.exit("FAIL: %s at 0x%x, outside the Linux build\x27s code (0x%x to 0x%x)" % (n, sizeless[n], start_linux, end_linux))
# The Linux group is one stretch: nothing unlisted among its functions.
span = end_linux - min(x for x, _ in a)
size = sum(s for _, s in a)
if span > size + size // 8 + 65536:
    sys.exit("FAIL: the Linux build\x27s %d bytes of code spread over %d" % (size, span))
print("code_order: %d functions, %d bytes of code, in %d bytes" % (len(a), size, span))
' "$tests/../tools/zirk-dev.order"
