#!/usr/bin/env python3
"""Writes the image library's judged fixtures into OUT.

zlib/: streams written by Python's zlib at every level and strategy in raw,
zlib and gzip framing (and a gzip file of several members), each listed in
zlib/manifest as "STREAM ORIGINAL FORMAT".
img/: PNG, BMP and TGA files written by PIL and ImageMagick (or built here
byte by byte where neither writes the form), each beside NAME.bgra, the pixels
the judge reads (B, G, R, A bytes, rows top to bottom), listed in img/manifest
as "FILE WIDTH HEIGHT NOTE". Where a judge reads a form differently from the
library's documented rule, the expected pixels follow the rule and the note
says so.

Exit 0 and a file OUT/MISSING naming the judge when one is not installed."""
import os
import random
import struct
import subprocess
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
missing = []
try:
    from PIL import Image
except ImportError:
    missing.append("python3-pil")
def have_magick():
    try:
        out = subprocess.run(["convert", "-version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    except OSError:
        return False
    return out.startswith(b"Version: ImageMagick")


if not have_magick():
    missing.append("imagemagick")
if missing:
    open(os.path.join(out, "MISSING"), "w").write(" ".join(missing) + "\n")
    sys.exit(0)
if os.path.exists(os.path.join(out, "MISSING")):
    os.remove(os.path.join(out, "MISSING"))

# ---------------------------------------------------------------------------
# zlib streams
zdir = os.path.join(out, "zlib")
os.makedirs(zdir, exist_ok=True)
rnd = random.Random(14)
spec = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_fixtures.py"), "rb").read()
corpus = {
    "text": (spec * 4)[:24000],
    "binary": bytes(rnd.choice([0, 0, 0, 1, 2, 255, rnd.randrange(256)]) for _ in range(20000)),
    "random": bytes(rnd.randrange(256) for _ in range(9000)),
    "runs": b"a" * 40000 + b"ab" * 300 + bytes(range(256)) * 8,
    "empty": b"",
    "one": b"z",
}
strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
              "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
framings = {"raw": -15, "zlib": 15, "gzip": 31}
manifest = []
for name, data in corpus.items():
    open(os.path.join(zdir, name + ".orig"), "wb").write(data)
    for level in range(10):
        for sname, strategy in strategies.items():
            if sname != "default" and level not in (1, 6, 9):
                continue
            for fname, wbits in framings.items():
                c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
                stream = c.compress(data) + c.flush()
                sfile = "%s.%s.%d.%s.z" % (name, fname, level, sname)
                open(os.path.join(zdir, sfile), "wb").write(stream)
                manifest.append("%s %s.orig %s" % (sfile, name, fname))
    # Smaller windows: a zlib header with CINFO below 7.
    for wbits in (9, 12):
        c = zlib.compressobj(9, zlib.DEFLATED, wbits)
        stream = c.compress(data) + c.flush()
        sfile = "%s.zlib.w%d.z" % (name, wbits)
        open(os.path.join(zdir, sfile), "wb").write(stream)
        manifest.append("%s %s.orig zlib" % (sfile, name))
# Several gzip members, one after the other.
parts = [corpus["text"][:5000], b"", corpus["runs"][:3000], corpus["random"][:2000]]
multi = b""
for p in parts:
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    multi += c.compress(p) + c.flush()
open(os.path.join(zdir, "multi.orig"), "wb").write(b"".join(parts))
open(os.path.join(zdir, "multi.gzip.z"), "wb").write(multi)
manifest.append("multi.gzip.z multi.orig gzip")
# A mixed input whose statistics change along the way (text, code-like
# bytes, pixel rows, fixed records), written as zlib.compress writes it at
# level 6: the size the library's level 6 is measured against.
mrnd = random.Random(21)
words = spec.split()
def m_text(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(mrnd.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:n])
def m_code(n):
    ops = [bytes(mrnd.randrange(256) for _ in range(mrnd.randrange(1, 7))) for _ in range(300)]
    out = bytearray()
    while len(out) < n:
        out += mrnd.choice(ops[:40]) if mrnd.random() < 0.6 else mrnd.choice(ops)
        if mrnd.random() < 0.2:
            out += mrnd.randrange(1 << 32).to_bytes(4, "little")
    return bytes(out[:n])
def m_pixels(n):
    out, v = bytearray(), 128
    while len(out) < n:
        v = max(0, min(255, v + mrnd.randrange(-3, 4)))
        out += bytes([v, (v * 3) & 255, 255 - v])
    return bytes(out[:n])
def m_records(n):
    out, i = bytearray(), 0
    while len(out) < n:
        out += i.to_bytes(4, "little") + bytes(6) + mrnd.randrange(1000).to_bytes(2, "little") + b"\xff\xff"
        i += mrnd.randrange(1, 9)
    return bytes(out[:n])
mixed = m_text(60000) + m_code(50000) + m_pixels(60000) + m_records(40000) + m_text(30000) + m_code(40000)
open(os.path.join(zdir, "mixed.orig"), "wb").write(mixed)
open(os.path.join(zdir, "mixed.zlib.6.z"), "wb").write(zlib.compress(mixed, 6))
manifest.append("mixed.zlib.6.z mixed.orig zlib")
open(os.path.join(zdir, "manifest"), "w").write("\n".join(manifest) + "\n")

# ---------------------------------------------------------------------------
# Images
idir = os.path.join(out, "img")
os.makedirs(idir, exist_ok=True)
images = []


def bgra_of(im):
    """BGRA bytes of a PIL image converted to RGBA by PIL."""
    rgba = im.convert("RGBA").tobytes()
    b = bytearray(len(rgba))
    b[0::4], b[1::4], b[2::4], b[3::4] = rgba[2::4], rgba[1::4], rgba[0::4], rgba[3::4]
    return bytes(b)


def add(name, w, h, bgra, note="PIL"):
    assert len(bgra) == w * h * 4, name
    open(os.path.join(idir, name + ".bgra"), "wb").write(bgra)
    images.append("%s %d %d %s" % (name, w, h, note))


def add_pil_read(name, note="PIL"):
    im = Image.open(os.path.join(idir, name))
    im.load()
    bgra = bgra_of(im)
    if name.endswith(".bmp") and im.mode == "RGBA" and not any(bgra[3::4]):
        # A BMP whose alpha mask gives 0 everywhere is opaque by the library's
        # rule; PIL keeps the zeros.
        bgra = bytearray(bgra)
        bgra[3::4] = b"\xff" * (len(bgra) // 4)
        bgra = bytes(bgra)
        note += ",rule:all-alpha-zero-is-opaque"
    add(name, im.width, im.height, bgra, note)


def source(w, h, seed, alpha=False, levels=256):
    r = random.Random(seed)
    im = Image.new("RGBA", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            c = [(x * 37 + y * 11 + r.randrange(levels)) % 256 for _ in range(3)]
            a = r.choice([0, 128, 255, 255, r.randrange(256)]) if alpha else 255
            px.append((c[0], c[1], c[2], a))
    im.putdata(px)
    return im


sizes = [(1, 1), (1, 7), (7, 1), (13, 11), (31, 17)]

# PNG written by PIL: every mode it writes.
for (w, h) in sizes:
    tag = "%dx%d" % (w, h)
    src = source(w, h, w * 100 + h, alpha=True)
    rgb = source(w, h, w * 7 + h).convert("RGB")
    forms = {
        "rgba": src, "rgb": rgb, "l": rgb.convert("L"), "la": src.convert("LA"),
        "bw": rgb.convert("1"), "p": rgb.convert("P", palette=Image.ADAPTIVE, colors=200),
    }
    for fname, im in forms.items():
        n = "pil_%s_%s.png" % (fname, tag)
        im.save(os.path.join(idir, n))
        add_pil_read(n)
    # Palette of 2, 4 and 16 colours: PIL writes 1, 2 and 4 bits per index.
    for bits in (1, 2, 4):
        im = rgb.convert("P", palette=Image.ADAPTIVE, colors=1 << bits)
        n = "pil_p%d_%s.png" % (bits, tag)
        im.save(os.path.join(idir, n), bits=bits)
        add_pil_read(n)
    # Palette with tRNS.
    p = src.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=16)
    n = "pil_ptrns_%s.png" % tag
    p.save(os.path.join(idir, n), transparency=bytes(range(0, 256, 17))[:16])
    add_pil_read(n)
    # Grey and RGB with a transparency key.
    g = rgb.convert("L")
    key = g.getpixel((0, 0))
    n = "pil_lkey_%s.png" % tag
    g.save(os.path.join(idir, n), transparency=key)
    add_pil_read(n)
    k3 = rgb.getpixel((w - 1, h - 1))
    n = "pil_rgbkey_%s.png" % tag
    rgb.save(os.path.join(idir, n), transparency=k3)
    add_pil_read(n)
    # 16-bit grey: PIL reads the samples as integers and clips them when it
    # converts; the library keeps the high byte, so the expected pixels do too.
    r = random.Random(w + h)
    vals = [r.randrange(65536) for _ in range(w * h)]
    im16 = Image.new("I;16", (w, h))
    im16.putdata(vals)
    n = "pil_i16_%s.png" % tag
    im16.save(os.path.join(idir, n))
    back = Image.open(os.path.join(idir, n))
    got = list(back.getdata())
    assert got == vals, n
    add(n, w, h, b"".join(bytes([v >> 8] * 3 + [255]) for v in got), "PIL-samples,high-byte")

# A palette PNG built here whose indices run past its 4-entry PLTE, with a
# tRNS of 6 entries: PIL shows such indices as its grey ramp; by the
# library's rule they are black, opaque unless the tRNS covers them.
def png_chunk(t, data):
    return struct.pack(">I", len(data)) + t + data + struct.pack(">I", zlib.crc32(t + data))


for (w, h) in [(4, 4), (15, 2)]:
    r = random.Random(w + 40 * h)
    idx = [r.randrange(16) for _ in range(w * h)]
    plte = bytes([10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120])
    trns = bytes([255, 128, 0, 7, 99, 33])
    raw = b""
    for y in range(h):
        row = idx[y * w:(y + 1) * w] + [0] * (w % 2)
        raw += b"\0" + bytes(row[i] << 4 | row[i + 1] for i in range(0, len(row), 2))
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 4, 3, 0, 0, 0)) +
            png_chunk(b"PLTE", plte) + png_chunk(b"tRNS", trns) + png_chunk(b"IDAT", zlib.compress(raw)) +
            png_chunk(b"IEND", b""))
    n = "gen_pal_past_end_%dx%d.png" % (w, h)
    open(os.path.join(idir, n), "wb").write(data)
    out = b""
    for v in idx:
        rgb = plte[3 * v:3 * v + 3] if v < 4 else b"\0\0\0"
        a = trns[v] if v < 6 else 255
        out += bytes([rgb[2], rgb[1], rgb[0], a])
    add(n, w, h, out, "rule:index-past-palette-is-black(PIL-shows-a-grey-ramp)")

# PNG written by ImageMagick: Adam7 interlacing, 16-bit colour, grey of 2 and 4
# bits, grey with alpha at 16 bits, forced colour types.
im_forms = [
    ("rgba8", "6", "8"), ("rgb8", "2", "8"), ("grey8", "0", "8"), ("ga8", "4", "8"),
    ("rgba16", "6", "16"), ("rgb16", "2", "16"), ("ga16", "4", "16"), ("grey16", "0", "16"),
    ("grey1", "0", "1"), ("grey2", "0", "2"), ("grey4", "0", "4"), ("pal8", "3", "8"),
]
for (w, h) in sizes + [(8, 8), (9, 9), (33, 5)]:
    tag = "%dx%d" % (w, h)
    base = os.path.join(idir, "src_%s.png" % tag)
    s = source(w, h, w * 3 + h * 5, alpha=True, levels=256)
    if w * h > 1:
        s.putpixel((0, 0), (0, 0, 0, 0))
    s.save(base)
    for fname, ctype, depth in im_forms:
        for interlace in ("None", "PNG"):
            n = "im_%s_%s_%s.png" % (fname, "adam7" if interlace == "PNG" else "plain", tag)
            args = ["convert", base]
            if ctype in ("0", "4"):
                args += ["-colorspace", "Gray"]
            if ctype == "3":
                args += ["-colors", "40"]
            if ctype in ("0", "2", "3"):
                args += ["-background", "black", "-alpha", "remove", "-alpha", "off"]
            args += ["-interlace", interlace, "-depth", depth,
                     "-define", "png:color-type=" + ctype, "-define", "png:bit-depth=" + depth,
                     os.path.join(idir, n)]
            subprocess.run(args, check=True, stderr=subprocess.DEVNULL)
            data = open(os.path.join(idir, n), "rb").read()
            depth_got, ctype_got, il_got = data[24], data[25], data[28]
            im = Image.open(os.path.join(idir, n))
            im.load()
            if depth_got == 16 and ctype_got == 0:
                # PIL reads 16-bit grey as integers; the library keeps the high byte.
                vals = list(im.getdata())
                bgra = b"".join(bytes([v >> 8] * 3 + [255]) for v in vals)
                note = "PIL-samples,high-byte"
            else:
                bgra = bgra_of(im)
                note = "PIL"
            add(n, w, h, bgra, "%s,ct%d,d%d,i%d" % (note, ctype_got, depth_got, il_got))

# ---------------------------------------------------------------------------
# BMP
for (w, h) in [(1, 1), (9, 3), (13, 11), (31, 17)]:
    tag = "%dx%d" % (w, h)
    rgb = source(w, h, w * 5 + h).convert("RGB")
    rgba = source(w, h, w * 5 + h + 1, alpha=True)
    for fname, im in {"rgb": rgb, "l": rgb.convert("L"), "bw": rgb.convert("1"),
                      "p": rgb.convert("P", palette=Image.ADAPTIVE, colors=100)}.items():
        n = "pil_%s_%s.bmp" % (fname, tag)
        im.save(os.path.join(idir, n))
        add_pil_read(n)
    pngsrc = os.path.join(idir, "src_%s.png" % tag)
    rgba.save(pngsrc)
    # ImageMagick: core header (BMP2), 4-bit palette, 32-bit with alpha bit fields.
    for fname, args in {
        "bmp2": ["-alpha", "off", "-type", "TrueColor", "BMP2:"],
        "bmp3": ["-alpha", "off", "-type", "TrueColor", "BMP3:"],
        "pal4": ["-alpha", "off", "-colors", "12", "-type", "Palette", "BMP3:"],
        "pal1": ["-alpha", "off", "-monochrome", "BMP3:"],
        "argb": ["-type", "TrueColorAlpha", "BMP:"],
    }.items():
        n = "im_%s_%s.bmp" % (fname, tag)
        subprocess.run(["convert", pngsrc] + args[:-1] + [args[-1] + os.path.join(idir, n)],
                       check=True, stderr=subprocess.DEVNULL)
        add_pil_read(n, "PIL,hs%d" % struct.unpack_from("<I", open(os.path.join(idir, n), "rb").read(), 14))

    # Bit-field forms built here: 16-bit 555 without compression, 565 and 4444
    # bit fields, 32-bit bit fields with and without alpha, top-down rows, and
    # masks given after a 40-byte header or inside a 56/108/124-byte one.
    src = list(rgba.getdata())

    def bmp(bpp, comp, masks, hsize, top_down=False, alpha_zero=False):
        stride = (w * bpp + 31) // 32 * 4
        rows = []
        for y in range(h):
            row = bytearray()
            for x in range(w):
                r, g, b, a = src[y * w + x]
                if alpha_zero:
                    a = 0
                v = 0
                for mask, c in zip(masks, (r, g, b, a)):
                    if not mask:
                        continue
                    shift = (mask & -mask).bit_length() - 1
                    width = bin(mask >> shift).count("1")
                    v |= ((c >> (8 - width)) if width <= 8 else (c << (width - 8))) << shift
                row += struct.pack("<H" if bpp == 16 else "<I", v)
            row += b"\0" * (stride - len(row))
            rows.append(bytes(row))
        if not top_down:
            rows.reverse()
        extra = b""
        hdr = struct.pack("<IiiHHIIiiII", hsize, w, -h if top_down else h, 1, bpp, comp,
                          stride * h, 2835, 2835, 0, 0)
        if hsize > 40:
            tail = struct.pack("<IIII", *masks) + b"\0" * (hsize - 56)
            hdr += tail[: hsize - 40]
        elif comp in (3, 6):
            extra = struct.pack("<III", *masks[:3]) + (struct.pack("<I", masks[3]) if comp == 6 else b"")
        off = 14 + len(hdr) + len(extra)
        pixels = b"".join(rows)
        return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + hdr + extra + pixels

    def expected(bpp, masks, alpha_zero=False):
        b = bytearray()
        any_alpha = masks[3] and not alpha_zero and any(p[3] >> (8 - min(8, bin(masks[3]).count("1"))) for p in src)
        for (r, g, bl, a) in src:
            vals = []
            for mask, c in zip(masks, (r, g, bl, a)):
                if not mask:
                    vals.append(0)
                    continue
                width = bin(mask).count("1")
                if width >= 8:
                    vals.append(c)
                else:
                    v = c >> (8 - width)
                    vals.append(v * 255 // ((1 << width) - 1))
            if alpha_zero:
                vals[3] = 0
            alpha = vals[3] if (masks[3] and any_alpha) else 255
            b += bytes([vals[2], vals[1], vals[0], alpha])
        return bytes(b)

    cases = [
        ("rgb555", 16, 0, (0x7C00, 0x3E0, 0x1F, 0), 40, False),
        ("bf565", 16, 3, (0xF800, 0x7E0, 0x1F, 0), 40, False),
        ("bf4444", 16, 6, (0xF00, 0xF0, 0xF, 0xF000), 40, False),
        ("bf32", 32, 3, (0xFF0000, 0xFF00, 0xFF, 0), 40, True),
        ("bf32a", 32, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 124, False),
        ("bf32a56", 32, 3, (0xFF00, 0xFF0000, 0xFF000000, 0xFF), 56, True),
        ("bf32a108", 32, 6, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 108, False),
    ]
    for fname, bpp, comp, masks, hsize, td in cases:
        n = "gen_%s_%s.bmp" % (fname, tag)
        open(os.path.join(idir, n), "wb").write(bmp(bpp, comp, masks, hsize, td))
        # PIL reads only some of these forms; the pixels follow the channel
        # scaling rule (v x 255 / (2^width - 1) below 8 bits).
        add(n, w, h, expected(bpp, masks), "rule,checked-by-PIL-where-it-reads")
        try:
            im = Image.open(os.path.join(idir, n))
            im.load()
            if bpp == 32 and comp == 3 and masks[3] == 0:
                assert bgra_of(im) == expected(bpp, masks), n
        except (OSError, ValueError):
            pass
    n = "gen_bf32zero_%s.bmp" % tag
    open(os.path.join(idir, n), "wb").write(bmp(32, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 124, False, True))
    add(n, w, h, expected(32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), True), "rule:all-alpha-zero-is-opaque")

# ---------------------------------------------------------------------------
# TGA
for (w, h) in [(1, 1), (7, 3), (13, 11), (31, 17)]:
    tag = "%dx%d" % (w, h)
    rgb = source(w, h, w * 9 + h, levels=3).convert("RGB")   # few levels: runs for RLE
    rgba = source(w, h, w * 9 + h + 1, alpha=True, levels=3)
    forms = {"rgb": rgb, "rgba": rgba, "l": rgb.convert("L"),
             "p": rgb.convert("P", palette=Image.ADAPTIVE, colors=20)}
    for fname, im in forms.items():
        for comp in (None, "tga_rle"):
            n = "pil_%s_%s%s.tga" % (fname, "rle_" if comp else "", tag)
            kw = {"compression": comp} if comp else {}
            im.save(os.path.join(idir, n), **kw)
            add_pil_read(n)
        n = "pil_%s_top_%s.tga" % (fname, tag)
        im.save(os.path.join(idir, n), orientation=1)
        add_pil_read(n)
    # TGA written by ImageMagick, raw and run-length.
    pngsrc = os.path.join(idir, "src_%s.png" % tag)
    rgba.save(pngsrc)
    for fname, args in {"rle32": ["-compress", "RLE"], "raw32": ["-compress", "None"],
                        "rle24": ["-alpha", "off", "-compress", "RLE"],
                        "rlegrey": ["-colorspace", "Gray", "-alpha", "off", "-compress", "RLE"]}.items():
        n = "im_%s_%s.tga" % (fname, tag)
        subprocess.run(["convert", pngsrc] + args + [os.path.join(idir, n)], check=True,
                       stderr=subprocess.DEVNULL)
        # PIL is the reader here: ImageMagick 6.9's own TGA reader gives
        # different pixels for one file from run to run (and reads rows in
        # stored order whatever the descriptor's origin bit says).
        add_pil_read(n, "written-by-ImageMagick,PIL")
    # 15/16-bit true colour, raw and RLE, with attribute bits or none; PIL
    # scales 5-bit channels by bit replication, the library by x 255 / 31.
    src = list(rgba.getdata())
    for depth, attr in ((16, 1), (16, 0), (15, 0)):
        for rle in (False, True):
            px = []
            for (r, g, b, a) in src:
                v = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) | (0x8000 if a >= 128 else 0)
                px.append(v)
            data = bytearray()
            rows = [px[y * w:(y + 1) * w] for y in range(h)][::-1]
            for row in rows:
                if rle:
                    x = 0
                    while x < w:
                        run = 1
                        while x + run < w and run < 128 and row[x + run] == row[x]:
                            run += 1
                        if run >= 2:
                            data += bytes([(run - 1) | 128]) + struct.pack("<H", row[x])
                        else:
                            data += bytes([0]) + struct.pack("<H", row[x])
                        x += run
                else:
                    data += b"".join(struct.pack("<H", v) for v in row)
            hdr = struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, w, h, depth, attr)
            n = "gen_d%d_a%d_%s%s.tga" % (depth, attr, "rle_" if rle else "", tag)
            open(os.path.join(idir, n), "wb").write(hdr + bytes(data))
            bgra = bytearray()
            for (r, g, b, a) in src:
                c = [((c >> 3) * 255) // 31 for c in (b, g, r)]
                alpha = 255 if not (attr and depth == 16) else (255 if a >= 128 else 0)
                bgra += bytes(c + [alpha])
            add(n, w, h, bytes(bgra), "rule:5-bit-x255/31")
    # Extension area: attribute type 2 (no alpha) and 4 (premultiplied).
    for atype in (2, 3, 4):
        body = bytearray(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 8))
        pix = []
        for y in range(h - 1, -1, -1):
            for x in range(w):
                r, g, b, a = src[y * w + x]
                if atype == 4:
                    r, g, b = (r * a // 255, g * a // 255, b * a // 255)
                pix.append((r, g, b, a))
        for (r, g, b, a) in pix:
            body += bytes([b, g, r, a])
        ext_off = len(body)
        ext = bytearray(495)
        struct.pack_into("<H", ext, 0, 495)
        ext[494] = atype
        body += ext + struct.pack("<II", ext_off, 0) + b"TRUEVISION-XFILE.\0"
        n = "gen_ext%d_%s.tga" % (atype, tag)
        open(os.path.join(idir, n), "wb").write(bytes(body))
        bgra = bytearray()
        for y in range(h):
            for x in range(w):
                r, g, b, a = pix[(h - 1 - y) * w + x]
                if atype == 2:
                    a = 255
                elif atype == 4:
                    if a == 0:
                        r = g = b = 0
                    elif a != 255:
                        r, g, b = (min(255, (c * 255 + a // 2) // a) for c in (r, g, b))
                bgra += bytes([b, g, r, a])
        add(n, w, h, bytes(bgra), "rule:extension-attribute-type")

# Colour-mapped TGA built here: map entries of 15, 16, 24 and 32 bits, 8- and
# 16-bit indices, a first index of 3, raw and run-length, mirrored rows.
for (w, h) in [(5, 3), (16, 9)]:
    r = random.Random(w * h)
    cmap = [(r.randrange(256), r.randrange(256), r.randrange(256), r.choice([0, 200, 255])) for _ in range(20)]
    idx = [3 + r.randrange(20) if r.random() < 0.6 else 5 for _ in range(w * h)]
    for entry in (15, 16, 24, 32):
        for depth in (8, 16):
            for rle in (False, True):
                for desc_bits in (0, 8 if entry == 32 else 1):
                    desc = desc_bits | 0x30  # top to bottom, right to left
                    hdr = struct.pack("<BBBHHBHHHHBB", 0, 1, 9 if rle else 1, 3, 20, entry, 0, 0, w, h, depth, desc)
                    esize = (entry + 7) // 8
                    mapbytes = bytearray()
                    for (cr, cg, cb, ca) in cmap:
                        if esize == 2:
                            v = (cr >> 3) << 10 | (cg >> 3) << 5 | (cb >> 3) | (0x8000 if ca >= 128 else 0)
                            mapbytes += struct.pack("<H", v)
                        else:
                            mapbytes += bytes([cb, cg, cr] + ([ca] if esize == 4 else []))
                    fmt = "<B" if depth == 8 else "<H"
                    data = bytearray()
                    if rle:
                        i = 0
                        while i < len(idx):  # runs may cross rows
                            n = 1
                            while i + n < len(idx) and n < 128 and idx[i + n] == idx[i]:
                                n += 1
                            if n >= 2:
                                data += bytes([(n - 1) | 128]) + struct.pack(fmt, idx[i])
                            else:
                                data += bytes([0]) + struct.pack(fmt, idx[i])
                            i += n
                    else:
                        data = b"".join(struct.pack(fmt, v) for v in idx)
                    n = "gen_cmap_e%d_i%d_%s%d_%dx%d.tga" % (entry, depth, "rle_" if rle else "", desc_bits, w, h)
                    open(os.path.join(idir, n), "wb").write(hdr + bytes(mapbytes) + bytes(data))
                    alpha = desc_bits != 0
                    pal = []
                    for (cr, cg, cb, ca) in cmap:
                        if esize == 2:
                            c = [((v >> 3) * 255) // 31 for v in (cb, cg, cr)]
                            a = 0 if (alpha and entry == 16 and ca < 128) else 255
                        else:
                            c = [cb, cg, cr]
                            a = ca if (entry == 32 and alpha) else 255
                        pal.append(bytes(c + [a]))
                    out = bytearray(w * h * 4)
                    for i, v in enumerate(idx):
                        x, y = i % w, i // w
                        at = (y * w + (w - 1 - x)) * 4
                        out[at:at + 4] = pal[v - 3]
                    add(n, w, h, bytes(out), "rule:colour-map")

open(os.path.join(idir, "manifest"), "w").write("\n".join(images) + "\n")
print("fixtures: %d streams, %d images" % (len(manifest), len(images)))
