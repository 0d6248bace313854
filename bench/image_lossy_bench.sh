#!/usr/bin/env bash
# JPEG and WebP decode benchmark, run by hand (never a test): megapixels/s of
# the image library's image_decode beside the reference libraries, in memory
# in one process (bench/image_decode_bench.cpp: TurboJPEG tjDecompress2 with
# the accurate integer IDCT and plain upsampling, libwebp WebPDecodeBGRA),
# single-threaded, malloc thresholds fixed, alternating rounds.
#
# Then kelo: encode and decode megapixels/s of version 4 at three qualities
# (and of version 3 and the context-mixing mode), each beside cwebp/dwebp and
# cjpeg/djpeg at the quality whose PSNR (ImageMagick's compare) comes
# closest, with the file sizes at that PSNR.
#
# Builds the image library in release mode in build/bench, writes a 2048 x
# 2048 picture with PIL, and encodes it with cjpeg (baseline 4:2:0 and
# progressive) and cwebp (lossy, lossy with alpha, lossless).
#
# Usage: bench/image_lossy_bench.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
build=$root/build/bench
work=$build/lossy-data
mkdir -p "$work"
py=/usr/bin/python3
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF > /dev/null
cmake --build "$build" -j6 --target picture > /dev/null
for need in /usr/include/turbojpeg.h:libturbojpeg0-dev /usr/include/webp/decode.h:libwebp-dev \
            /usr/include/png.h:libpng-dev /usr/include/zlib.h:zlib1g-dev; do
    [ -e "${need%%:*}" ] || { echo "image_lossy_bench: install ${need#*:}" >&2; exit 2; }
done
c++ -std=c++20 -O2 -I"$root/runtime/image" -I"$root/compiler" "$root/bench/image_decode_bench.cpp" \
    "$build/runtime/image/libpicture.a" -lturbojpeg -lwebp -lpng -lz -lpthread -o "$build/image_decode_bench"
c++ -std=c++20 -O2 -I"$root/runtime/image" -I"$root/compiler" "$root/bench/image_kelo_bench.cpp" \
    "$build/runtime/image/libpicture.a" -lpthread -o "$build/image_kelo_bench"

"$py" - "$work" <<'PY'
import math, random, sys
from PIL import Image
r = random.Random(2)
w = h = 2048
im = Image.new("RGBA", (w, h))
im.putdata([(int(127 + 120 * math.sin(x / 37.0 + y / 91.0)), (x * 255) // w, (y * 255) // h ^ r.randrange(24),
             255 - ((x + y) >> 5) % 64) for y in range(h) for x in range(w)])
im.save(sys.argv[1] + "/photo.png")
im.convert("RGB").save(sys.argv[1] + "/photo.ppm")
PY
cd "$work"
cjpeg -quality 85 photo.ppm > base.jpg
cjpeg -quality 85 -progressive photo.ppm > prog.jpg
cwebp -quiet -q 80 photo.ppm -o lossy.webp
cwebp -quiet -q 80 photo.png -o alpha.webp
cwebp -quiet -lossless -z 6 photo.png -o lossless.webp
"$build/image_decode_bench" "$runs" - jpeg=base.jpg jpeg-progressive=prog.jpg webp-lossy=lossy.webp \
    webp-lossy-alpha=alpha.webp webp-lossless=lossless.webp
echo "(median of $runs alternating rounds)"

# kelo beside the two lossy formats, on a 1024 x 1024 part of the picture
# and on ImageMagick's wizard drawing scaled to 1024 x 1364 (both opaque).
convert photo.png -crop 1024x1024+0+0 -alpha off kphoto.ppm
convert wizard: -resize '1024x1364!' -alpha off kwizard.ppm
for pic in kphoto kwizard; do
    size=$(identify -format "%wx%h" $pic.ppm)
    w=${size%x*}
    h=${size#*x}
    convert $pic.ppm -alpha opaque -depth 8 bgra:$pic.bgra
    convert $pic.ppm $pic.png
    "$build/image_kelo_bench" "$runs" $pic.bgra "$w" "$h" "$pic" 3:30 3:60 3:90 2:0 4:90 > $pic.kelo.txt
    "$py" - "$runs" "$pic" "$w" "$h" <<'PY'
import subprocess, sys, time
runs, pic, w, h = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
mp = w * h / 1e6
def best(cmd):
    b = 1e30
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        b = min(b, time.perf_counter() - t)
    return b
def psnr(img):
    r = subprocess.run(["compare", "-metric", "PSNR", pic + ".png", img, "null:"], capture_output=True, text=True)
    v = r.stderr.split()[0]
    return 99.0 if v == "inf" else float(v)
# The tools over a grid of qualities: (PSNR, bytes, quality).
grid = {"cwebp": [], "cjpeg": []}
for q in range(5, 101, 5):
    subprocess.run(["cwebp", "-quiet", "-q", str(q), pic + ".ppm", "-o", "t.webp"], check=True)
    subprocess.run(["dwebp", "-quiet", "t.webp", "-o", "t.webp.png"], check=True)
    grid["cwebp"].append((psnr("t.webp.png"), len(open("t.webp", "rb").read()), q))
    subprocess.run(["cjpeg", "-quality", str(q), "-outfile", "t.jpg", pic + ".ppm"], check=True, stderr=subprocess.DEVNULL)
    subprocess.run(["djpeg", "-outfile", "t.jpg.ppm", "t.jpg"], check=True)
    grid["cjpeg"].append((psnr("t.jpg.ppm"), len(open("t.jpg", "rb").read()), q))
def tool_speed(tool, q):
    if tool == "cwebp":
        subprocess.run(["cwebp", "-quiet", "-q", str(q), pic + ".ppm", "-o", "s.webp"], check=True)
        return (mp / best(["cwebp", "-quiet", "-q", str(q), pic + ".ppm", "-o", "s.webp"]),
                mp / best(["dwebp", "-quiet", "-pam", "s.webp", "-o", "/dev/null"]))
    subprocess.run(["cjpeg", "-quality", str(q), "-outfile", "s.jpg", pic + ".ppm"], check=True, stderr=subprocess.DEVNULL)
    return (mp / best(["cjpeg", "-quality", str(q), "-outfile", "s.jpg", pic + ".ppm"]),
            mp / best(["djpeg", "-outfile", "/dev/null", "s.jpg"]))
names = {"2": "v3", "3": "v4", "4": "v4cm"}
print("\n%s (%dx%d): Mpixel/s, best of %d (the tools as whole processes)" % (pic, w, h, runs))
print("%-9s %6s %8s %6s %6s | %-9s %6s %8s %6s %6s" % ("kelo", "PSNR", "bytes", "enc", "dec", "at PSNR", "PSNR", "bytes", "enc", "dec"))
for line in open(pic + ".kelo.txt"):
    t, q, size, enc, dec, path = line.split()
    subprocess.run(["convert", "-size", "%dx%d" % (w, h), "-depth", "8", "bgra:" + path + ".bgra", "k.png"], check=True)
    p = psnr("k.png")
    for i, tool in enumerate(("cwebp", "cjpeg")):
        tp, tb, tq = min(grid[tool], key=lambda e: abs(e[0] - p))
        te, td = tool_speed(tool, tq)
        head = "%-9s %6.2f %8s %6s %6s" % ("%s q%s" % (names[t], q), p, size, enc, dec) if i == 0 else " " * 39
        print("%s | %-9s %6.2f %8d %6.1f %6.1f" % (head, "%s q%d" % (tool, tq), tp, tb, te, td))
PY
done
