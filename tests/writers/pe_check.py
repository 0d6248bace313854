#!/usr/bin/env python3
"""pe_check.py FILE [SUBSYSTEM] [ICON.ico]: the PE file parses with no pefile
warning (the note that a small file is mostly zero bytes is a guess about
packed content, not about the structure, and is left out), has the wanted
subsystem and, given an icon file, carries its images and group directory."""
import struct
import sys

import pefile

path = sys.argv[1]
pe = pefile.PE(path)
warnings = [w for w in pe.get_warnings() if "makes up" not in w]
if warnings:
    sys.exit(f"{path}: pefile warnings: {warnings}")
if len(sys.argv) > 2 and pe.OPTIONAL_HEADER.Subsystem != int(sys.argv[2]):
    sys.exit(f"{path}: subsystem {pe.OPTIONAL_HEADER.Subsystem}, wanted {sys.argv[2]}")
for fn in pe.DIRECTORY_ENTRY_EXCEPTION if hasattr(pe, "DIRECTORY_ENTRY_EXCEPTION") else []:
    if fn.struct.EndAddress <= fn.struct.BeginAddress:
        sys.exit(f"{path}: empty function range in .pdata")
if len(sys.argv) > 3:
    ico = open(sys.argv[3], "rb").read()
    count = struct.unpack_from("<H", ico, 4)[0]
    images = []
    for k in range(count):
        size, off = struct.unpack_from("<II", ico, 6 + 16 * k + 8)
        images.append(ico[off:off + size])
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for item in entry.directory.entries:
            for lang in item.directory.entries:
                d = lang.data.struct
                found.setdefault(entry.id, []).append(pe.get_data(d.OffsetToData, d.Size))
    if found.get(3) != images:
        sys.exit(f"{path}: RT_ICON images differ from the icon file's")
    group = found.get(14, [b""])[0]
    if struct.unpack_from("<HHH", group, 0) != (0, 1, count):
        sys.exit(f"{path}: bad RT_GROUP_ICON header")
print(f"{path}: ok")
