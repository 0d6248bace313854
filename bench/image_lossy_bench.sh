#!/usr/bin/env bash
# JPEG and WebP decode benchmark, run by hand (never a test): megapixels/s of
# the image library beside djpeg and dwebp (whole runs of the tools, writing
# to /dev/null, so their figures include process start-up) and beside PIL's
# in-process decoders (libjpeg-turbo, libwebp), in one run.
#
# Builds the image library in release mode in build/bench, writes a 2048 x
# 2048 picture with PIL, and encodes it with cjpeg (baseline 4:2:0 and
# progressive) and cwebp (lossy, lossy with alpha, lossless).
#
# Usage: bench/image_lossy_bench.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=$root/build/bench
work=$build/lossy-data
mkdir -p "$work"
py=/usr/bin/python3
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF > /dev/null
cmake --build "$build" -j6 --target picture > /dev/null
c++ -std=c++20 -O2 -I"$root/runtime/image" -I"$root/compiler" "$root/bench/image_lossy_bench.cpp" \
    "$build/runtime/image/libpicture.a" -lpthread -o "$build/image_lossy_bench"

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
files="base.jpg prog.jpg lossy.webp alpha.webp lossless.webp"
"$build/image_lossy_bench" "$runs" $files > ours.txt
"$py" - "$runs" ours.txt $files <<'PY'
import subprocess, sys, time
from PIL import Image
runs, ours = int(sys.argv[1]), {}
for line in open(sys.argv[2]):
    name, w, h, mps = line.split()
    ours[name] = (int(w) * int(h), float(mps))
def best(f):
    b = 1e30
    for _ in range(runs):
        t = time.perf_counter()
        f()
        b = min(b, time.perf_counter() - t)
    return b
print("%-14s %10s %10s %10s %8s %8s" % ("file", "ours", "tool", "PIL", "vs tool", "vs PIL"))
for name in sys.argv[3:]:
    px, mps = ours[name]
    if name.endswith(".jpg"):
        cmd = ["djpeg", "-dct", "int", "-nosmooth", "-outfile", "/dev/null", name]
    else:
        cmd = ["dwebp", "-quiet", "-pam", name, "-o", "/dev/null"]
    tool = px / 1e6 / best(lambda: subprocess.run(cmd, check=True))
    pil = px / 1e6 / best(lambda: Image.open(name).load())
    print("%-14s %10.1f %10.1f %10.1f %8.2f %8.2f" % (name, mps, tool, pil, mps / tool, mps / pil))
print("(megapixels per second, best of %d; tool = djpeg / dwebp as processes)" % runs)
PY
