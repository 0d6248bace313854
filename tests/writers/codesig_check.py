#!/usr/bin/env python3
"""Checks the embedded code signature of 64-bit Mach-O files.

Written from the format's public description: the LC_CODE_SIGNATURE load
command (0x1d) points at a big-endian super blob (magic 0xfade0cc0) whose index
holds a code directory (slot 0, magic 0xfade0c02). Every code slot must be the
SHA-256 of its page of the file below codeLimit. For each file prints
"cdhash <hex>", the SHA-256 of the whole code directory, or "FAIL: ..." and
exits 1.
"""
import hashlib
import struct
import sys

LC_CODE_SIGNATURE = 0x1D


def check(path):
    data = open(path, "rb").read()
    magic, _cpu, _sub, _ftype, ncmds, _sizeofcmds = struct.unpack_from("<IiiIII", data, 0)
    if magic != 0xFEEDFACF:
        return "not a 64-bit Mach-O file"
    at = 32
    sig = None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == LC_CODE_SIGNATURE:
            sig = struct.unpack_from("<II", data, at + 8)
        at += size
    if sig is None:
        return "no LC_CODE_SIGNATURE"
    dataoff, datasize = sig
    if dataoff % 16 or dataoff + datasize > len(data):
        return "signature outside the file or misaligned"
    blob = data[dataoff:dataoff + datasize]
    smagic, slen, count = struct.unpack_from(">III", blob, 0)
    if smagic != 0xFADE0CC0:
        return "super blob magic %#x" % smagic
    if slen > datasize or count < 1:
        return "super blob length %d (reserved %d), count %d" % (slen, datasize, count)
    cd_at = None
    for i in range(count):
        stype, soff = struct.unpack_from(">II", blob, 12 + 8 * i)
        if stype == 0:
            cd_at = soff
    if cd_at is None:
        return "no code directory"
    (cmagic, clen, version, flags, hash_off, ident_off, nspecial, ncode, limit,
     hsize, htype, _platform, pagelog) = struct.unpack_from(">IIIIIIIII4B", blob, cd_at)
    if cmagic != 0xFADE0C02:
        return "code directory magic %#x" % cmagic
    if cd_at + clen > slen:
        return "code directory beyond the super blob"
    if version < 0x20400:
        return "code directory version %#x" % version
    if not flags & 0x2:
        return "not ad hoc (flags %#x)" % flags
    if hsize != 32 or htype != 2:
        return "hash size %d type %d: not SHA-256" % (hsize, htype)
    if limit != dataoff:
        return "code limit %d, signature at %d" % (limit, dataoff)
    page = 1 << pagelog
    if ncode != (limit + page - 1) // page:
        return "%d code slots for a limit of %d" % (ncode, limit)
    cd = blob[cd_at:cd_at + clen]
    ident_end = cd.index(b"\0", ident_off)
    if ident_end >= hash_off or nspecial != 0:
        return "identifier runs into the slots, or special slots present"
    if hash_off + 32 * ncode > clen:
        return "slots beyond the code directory"
    for i in range(ncode):
        want = hashlib.sha256(data[i * page:min((i + 1) * page, limit)]).digest()
        got = cd[hash_off + 32 * i:hash_off + 32 * (i + 1)]
        if want != got:
            return "slot %d: %s, page hashes to %s" % (i, got.hex(), want.hex())
    if any(blob[slen:]):
        return "bytes after the super blob are not zero"
    print("cdhash %s %s" % (hashlib.sha256(cd).hexdigest(), cd[ident_off:ident_end].decode()))
    return None


def main():
    bad = 0
    for path in sys.argv[1:]:
        why = check(path)
        if why:
            print("FAIL: %s: %s" % (path, why))
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main())
