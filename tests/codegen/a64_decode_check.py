#!/usr/bin/env python3
"""Every word of the functions of built Linux ARM64 executables decodes as an
A64 instruction. The functions are found through each file's symbol map
(EXE.map, written by `zirk-dev build --map`); their words are handed to
`llvm-mc-14 --disassemble -triple=aarch64`, which reports any word it cannot
decode. Usage: a64_decode_check.py EXE..."""
import struct
import subprocess
import sys

BASE = 0x400000  # the executable writer's image base: file offset = address - base
bad = 0
for exe in sys.argv[1:]:
    data = open(exe, "rb").read()
    words = []
    for line in open(exe + ".map"):
        if line.startswith("#"):
            continue
        parts = line.split()
        addr, size = int(parts[0], 16), int(parts[1])
        off = addr - BASE
        for at in range(off, off + size - size % 4, 4):
            words.append(struct.unpack_from("<I", data, at)[0])
    if not words:
        continue
    text = "\n".join("0x%02x 0x%02x 0x%02x 0x%02x" % tuple(w.to_bytes(4, "little")) for w in words)
    p = subprocess.run(["llvm-mc-14", "--disassemble", "-triple=aarch64", "-mattr=+aes,+crypto"],
                       input=text.encode(), capture_output=True)
    if p.returncode != 0 or b"invalid instruction encoding" in p.stderr:
        bad += 1
        first = [l for l in p.stderr.decode(errors="replace").splitlines() if "invalid" in l][:1]
        print(f"{exe}: a word does not decode {first}")
print(f"{len(sys.argv) - 1} files, {bad} with words that do not decode")
sys.exit(1 if bad else 0)
