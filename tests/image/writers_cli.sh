# The image library's writers and compressor judged from the outside:
# zirk-dev deflate at every level and framing inflates with Python's zlib to
# the input; every PNG the two writers give passes pngcheck and libpng's
# pngfix and reads back in
# PIL to the same pixels; BMP and TGA (raw and run-length) read back in PIL
# and ImageMagick; zirk-dev image decode and inflate refuse bad input with
# one line and exit 1.
# bash writers_cli.sh ZIRK_DEV TESTS_DIR
set -u
zd=$1
. "$2/judge.sh"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
command -v "$py" > /dev/null || skip_check writers "python3 missing"
"$py" -c "import PIL" 2> /dev/null || skip_check writers "python3-pil missing"
command -v pngcheck > /dev/null || skip_check writers "pngcheck missing"
command -v pngfix > /dev/null || skip_check writers "libpng-tools missing"
convert -version 2> /dev/null | grep -q "^Version: ImageMagick" || skip_check writers "imagemagick missing"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail=0
bad() { echo "writers: FAIL: $*"; fail=1; }

# Corpus: text, binary, incompressible and long runs.
"$py" - "$t" <<'PY'
import os, random, sys
t = sys.argv[1]
r = random.Random(5)
words = [b"pixel ", b"row ", b"the ", b"deflate\n", b"zlib ", b"of "]
open(t + "/text", "wb").write(b"".join(r.choice(words) for _ in range(30000)))
open(t + "/binary", "wb").write(bytes(r.choice([0, 0, 1, 7, 255, r.randrange(256)]) for _ in range(60000)))
open(t + "/random", "wb").write(os.urandom(80000))
open(t + "/runs", "wb").write(b"x" * 200000 + bytes(range(256)) * 40 + b"y" * 70000)
open(t + "/empty", "wb").write(b"")
PY
for f in text binary random runs empty; do
    for fmt in raw zlib gzip; do
        flag=""
        [ $fmt = raw ] || flag=--$fmt
        for level in 1 2 3 4 5 6 7 8 9; do
            "$zd" deflate --level $level $flag "$t/$f" "$t/$f.$fmt.$level" || bad "deflate $f $fmt $level"
        done
    done
done
"$py" - "$t" <<'PY' || fail=1
import sys, zlib
t = sys.argv[1]
bad = 0
for f in ["text", "binary", "random", "runs", "empty"]:
    data = open(t + "/" + f, "rb").read()
    for fmt, wbits in [("raw", -15), ("zlib", 15), ("gzip", 31)]:
        for level in range(1, 10):
            s = open("%s/%s.%s.%d" % (t, f, fmt, level), "rb").read()
            d = zlib.decompressobj(wbits)
            out = d.decompress(s) + d.flush()
            if out != data or not d.eof or d.unused_data:
                print("writers: FAIL: zlib reads %s %s level %d differently" % (f, fmt, level))
                bad = 1
sys.exit(bad)
PY
# The default level is 6.
"$zd" deflate --zlib "$t/text" "$t/text.default" && cmp -s "$t/text.default" "$t/text.zlib.6" || bad "default level is not 6"
"$zd" deflate --level 0 "$t/text" "$t/x" 2> /dev/null; [ $? = 1 ] || bad "level 0 should give exit 1"
# Two framings at once is a usage error, not the last one given.
for cmd in deflate inflate; do
    "$zd" $cmd --zlib --gzip "$t/text.zlib.6" "$t/x" 2> /dev/null; [ $? = 2 ] || bad "$cmd --zlib --gzip should give exit 2"
done
# Our inflater on a gzip file of zlib's, and its refusal of a cut one.
"$py" -c "
import zlib
d = open('$t/text', 'rb').read()
c = zlib.compressobj(9, 8, 31)
open('$t/py.gz', 'wb').write(c.compress(d) + c.flush())
"
"$zd" inflate --gzip "$t/py.gz" "$t/py.out" && cmp -s "$t/py.out" "$t/text" || bad "inflate of a gzip file from zlib"
head -c 100 "$t/py.gz" > "$t/cut.gz"
out=$("$zd" inflate --gzip "$t/cut.gz" "$t/cut.out" 2>&1); rc=$?
[ $rc = 1 ] && [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || bad "cut stream: exit $rc, '$out'"
case "$out" in *"truncated input"*) ;; *) bad "cut stream message: $out" ;; esac

# Images: sources of several shapes, with and without transparency.
"$py" - "$t" <<'PY'
import random, sys
from PIL import Image
t = sys.argv[1]
r = random.Random(3)
for (w, h) in [(1, 1), (1, 9), (9, 1), (17, 13), (64, 33), (257, 3)]:
    for alpha in (0, 1):
        im = Image.new("RGBA", (w, h))
        px = []
        for y in range(h):
            for x in range(w):
                v = ((x // 4) * 40 + y * 3) % 256 if r.random() < 0.7 else r.randrange(256)
                a = r.choice([0, 90, 255]) if alpha else 255
                px.append((v, (v * 3) % 256, (v + x) % 256, a))
        im.putdata(px)
        raw = bytearray(im.tobytes())
        raw[0::4], raw[2::4] = raw[2::4], raw[0::4]   # RGBA -> BGRA
        open("%s/src_%dx%d_%d.bgra" % (t, w, h, alpha), "wb").write(bytes(raw))
PY
for src in "$t"/src_*.bgra; do
    base=$(basename "$src" .bgra)
    dims=${base#src_}; dims=${dims%_*}; w=${dims%x*}; h=${dims#*x}
    for job in "png 0" "png 1" "png 50" "png 100" "bmp 0" "tga 0" "tga 1"; do
        set -- $job
        out="$t/$base.q$2.$1"
        "$zd" image encode "$1" "$src" "$w" "$h" "$out" --quality "$2" || { bad "encode $job $base"; continue; }
        if [ "$1" = png ]; then
            pngcheck -q "$out" > /dev/null || bad "pngcheck refuses $out"
            pngfix --quiet "$out" > /dev/null || bad "libpng's pngfix refuses $out"
        else
            convert "$out" -depth 8 BGRA:"$t/im.bgra" 2> /dev/null || bad "ImageMagick cannot read $out"  # reads it at all
        fi
        # PIL reads the file back to the source pixels (BMP drops alpha).
        "$py" - "$out" "$src" "$1" <<'PY' || bad "PIL reads $out differently"
import sys
from PIL import Image
path, src, kind = sys.argv[1:]
im = Image.open(path).convert("RGBA")
raw = bytearray(im.tobytes())
raw[0::4], raw[2::4] = raw[2::4], raw[0::4]
want = bytearray(open(src, "rb").read())
if kind == "bmp":
    want[3::4] = b"\xff" * (len(want) // 4)
sys.exit(0 if bytes(raw) == bytes(want) else 1)
PY
        # And the library reads its own file back.
        r=$("$zd" image decode "$out" "$t/back.bgra") || bad "decode $out"
        [ "$r" = "$w $h" ] || bad "decode $out gave '$r'"
        if [ "$1" = bmp ]; then
            "$py" -c "
import sys
a = bytearray(open('$src', 'rb').read()); a[3::4] = b'\xff' * (len(a) // 4)
sys.exit(0 if bytes(a) == open('$t/back.bgra', 'rb').read() else 1)" || bad "bmp round trip $base"
        else
            cmp -s "$src" "$t/back.bgra" || bad "round trip $out"
        fi
    done
done
# Encoder numbers by name and number; wrong sizes.
src="$t/src_9x1_0.bgra"
"$zd" image encode 1 "$src" 9 1 "$t/n.png" && cmp -s "$t/n.png" "$t/src_9x1_0.q0.png" || bad "type 1 is png"
"$zd" image encode kelo4 "$src" 9 1 "$t/k.kl4" && "$zd" image encode 3 "$src" 9 1 "$t/k3.kl4" &&
    cmp -s "$t/k.kl4" "$t/k3.kl4" || bad "type 3 is kelo4"
"$zd" image encode 6 "$src" 9 1 "$t/x" 2> /dev/null; [ $? = 1 ] || bad "type 6 should give exit 1"
"$zd" image encode png "$src" 8 1 "$t/x" 2> /dev/null; [ $? = 2 ] || bad "a wrong size should give exit 2"
# Decode refusals: unrecognised bytes, and recognised bytes that do not decode.
printf 'hello world, not an image' > "$t/junk"
out=$("$zd" image decode "$t/junk" "$t/o" 2>&1); rc=$?
[ $rc = 1 ] && [ "$out" = "zirk-dev: $t/junk: not a recognised image" ] || bad "junk: $rc '$out'"
printf 'BM' > "$t/bm"
out=$("$zd" image decode "$t/bm" "$t/o" 2>&1); rc=$?
[ $rc = 1 ] && [ "$out" = "zirk-dev: $t/bm: recognised but could not be decoded" ] || bad "BM: $rc '$out'"
[ $fail = 0 ] && echo "writers: ok"
exit $fail
