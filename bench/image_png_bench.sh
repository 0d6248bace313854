#!/usr/bin/env bash
# PNG and deflate benchmark, run by hand (never a test): PNG files written by
# ImageMagick and PIL (zlib level 6, a filter chosen per row) decoded by the library
# and by libpng's simplified reader, with the page faults each decode takes;
# then inflate and deflate at levels 1, 6 and 9 beside zlib on a mixed corpus
# (source text, object code, PNG-filtered pixel rows and random bytes), with
# the stream sizes. Needs libpng, zlib and ImageMagick only
# (bench/image_bench.sh adds JPEG and WebP).
#
# Usage: bench/image_png_bench.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
build=$root/build/bench
work=$build/image-png-data
mkdir -p "$work"
for need in /usr/include/png.h:libpng-dev /usr/include/zlib.h:zlib1g-dev /usr/bin/convert:imagemagick; do
    [ -e "${need%%:*}" ] || { echo "image_png_bench: install ${need#*:}" >&2; exit 2; }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF > /dev/null
cmake --build "$build" -j6 --target picture > /dev/null
c++ -std=c++20 -O2 -I"$root/runtime/image" -I"$root/compiler" "$root/bench/image_decode_bench.cpp" \
    "$build/runtime/image/libpicture.a" -lpng -lz -lpthread -o "$build/image_png_bench"

png_opts=(-depth 8 -define png:compression-level=6 -define png:compression-filter=5 -define png:compression-strategy=0)
[ -f "$work/photo.png" ] ||
    convert -size 2048x2048 plasma:fractal -seed 7 -blur 0x2 -attenuate 0.15 +noise Gaussian "${png_opts[@]}" \
            "PNG24:$work/photo.png"
[ -f "$work/alpha.png" ] ||
    convert "$work/photo.png" \( -size 2048x2048 gradient: \) -alpha off -compose copy_opacity -composite \
            "${png_opts[@]}" "PNG32:$work/alpha.png"
[ -f "$work/flat.png" ] ||
    convert -size 2048x2048 gradient:navy-orange "${png_opts[@]}" "PNG24:$work/flat.png"

# The same picture as image_bench.sh, written by PIL (zlib level 6, PIL's own
# choice of filter per row), when /usr/bin/python3 has PIL.
pil=()
if [ -f "$work/pil.png" ] || /usr/bin/python3 -c 'import PIL' 2> /dev/null; then
    [ -f "$work/pil.png" ] || /usr/bin/python3 - "$work" <<'PY'
import random, sys
from PIL import Image, ImageChops, ImageFilter
out = sys.argv[1]
random.seed(7)
n = 2048
def field(seed_size):
    return Image.effect_noise((seed_size, seed_size), 90).resize((n, n), Image.BICUBIC)
rgb = Image.merge("RGB", (field(24), field(32), field(40)))
grain = Image.effect_noise((n, n), 12).convert("RGB")
photo = ImageChops.add(rgb, grain, scale=1.0, offset=-24).filter(ImageFilter.SMOOTH)
photo.save(out + "/pil.png", compress_level=6)
alpha = Image.linear_gradient("L").resize((n, n))
photo.putalpha(alpha)
photo.save(out + "/pil_alpha.png", compress_level=6)
PY
    pil=(png-pil="$work/pil.png" png-pil-alpha="$work/pil_alpha.png")
fi

corpus=$work/corpus
if [ ! -f "$corpus" ]; then
    convert "$work/photo.png" -depth 8 "rgb:$work/photo.rgb"
    convert "$work/flat.png" -depth 8 "rgb:$work/flat.rgb"
    python3 - "$root" "$work" "$corpus" <<'PY'
import os, random, sys
root, work, out = sys.argv[1:4]
def files(top, ends):
    found = []
    for d, _, names in os.walk(top):
        found += [os.path.join(d, n) for n in names if n.endswith(ends)]
    return sorted(found)
def take(paths, limit):
    data = bytearray()
    for p in paths:
        if len(data) >= limit:
            break
        data += open(p, "rb").read()
    return bytes(data[:limit])
random.seed(5)
sources = files(os.path.join(root, "compiler"), (".cpp", ".h")) + files(os.path.join(root, "runtime"), (".cpp", ".h"))
parts = [take(sources, 6 << 20), take(files(os.path.join(root, "build"), (".o", ".obj")), 4 << 20),
         open(os.path.join(work, "photo.rgb"), "rb").read()[:4 << 20], random.randbytes(1 << 20),
         open(os.path.join(work, "flat.rgb"), "rb").read()[:1 << 20]]
open(out, "wb").write(b"".join(parts))
PY
fi
"$build/image_png_bench" "$rounds" "$corpus" "${pil[@]}" png-photo="$work/photo.png" png-alpha="$work/alpha.png" \
    png-flat="$work/flat.png"
