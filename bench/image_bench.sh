#!/usr/bin/env bash
# Image library benchmark, run by hand (never a test): inflate and deflate
# MB/s and ratio at levels 1, 6 and 9 beside zlib (the bench tool links -lz),
# and PNG decode megapixels/s beside libpng (through PIL), in one run.
#
# Builds the image library in release mode in build/bench, builds the bench
# tool by hand, generates a corpus (the repository's C++ sources, repeated to
# about 8 MB) and a 1024 x 1024 RGBA PNG written by PIL at level 6.
#
# Usage: bench/image_bench.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=$root/build/bench
work=$build/image-data
mkdir -p "$work"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF > /dev/null
cmake --build "$build" -j6 --target picture > /dev/null
c++ -std=c++20 -O2 -I"$root/runtime/image" -I"$root/compiler" "$root/bench/image_bench.cpp" \
    "$build/runtime/image/libpicture.a" -lz -lpthread -o "$build/image_bench"

corpus=$work/corpus
: > "$corpus"
while [ "$(stat -c %s "$corpus")" -lt 8000000 ]; do
    find "$root/compiler" "$root/runtime" -name '*.cpp' -print0 | sort -z | xargs -0 cat >> "$corpus"
done
"$py" - "$work/photo.png" <<'PY'
import random, sys
from PIL import Image
r = random.Random(1)
w = h = 1024
im = Image.new("RGBA", (w, h))
im.putdata([((x * 255) // w, (y * 255) // h, (x ^ y) & 255 if r.random() < 0.9 else r.randrange(256),
             255 if r.random() < 0.95 else 128) for y in range(h) for x in range(w)])
im.save(sys.argv[1], compress_level=6)
PY
"$build/image_bench" "$corpus" "$work/photo.png" "$runs"
"$py" - "$work/photo.png" "$runs" <<'PY'
import sys, time
from PIL import Image
path, runs = sys.argv[1], int(sys.argv[2])
best = 1e30
for _ in range(runs):
    t = time.perf_counter()
    im = Image.open(path)
    im.load()
    best = min(best, time.perf_counter() - t)
print("png decode (libpng via PIL): %d x %d, %.1f Mpixel/s" % (im.width, im.height, im.width * im.height / 1e6 / best))
PY
# JPEG and WebP decode beside djpeg, dwebp and PIL.
bash "$root/bench/image_lossy_bench.sh" "$runs"
