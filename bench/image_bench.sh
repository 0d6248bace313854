#!/usr/bin/env bash
# Image library benchmark, run by hand (never a test): every decoder and
# inflate/deflate beside the reference libraries, in memory, in one process
# (bench/image_decode_bench.cpp). The pictures are 2048 x 2048 and
# photo-like (smooth colour fields with fine noise), written by PIL and
# cwebp; the corpus mixes source text, object code and stored-looking binary
# records up to 16 MiB.
#
# Usage: bench/image_bench.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
build=$root/build/bench
work=$build/image-data
mkdir -p "$work"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
for need in /usr/include/turbojpeg.h:libturbojpeg0-dev /usr/include/webp/decode.h:libwebp-dev \
            /usr/include/png.h:libpng-dev /usr/include/zlib.h:zlib1g-dev /usr/bin/cwebp:webp; do
    [ -e "${need%%:*}" ] || { echo "image_bench: install ${need#*:}" >&2; exit 2; }
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIRK_TESTS=OFF > /dev/null
cmake --build "$build" -j6 --target picture > /dev/null
c++ -std=c++20 -O2 -I"$root/runtime/image" -I"$root/compiler" "$root/bench/image_decode_bench.cpp" \
    "$build/runtime/image/libpicture.a" -lturbojpeg -lwebp -lpng -lz -lpthread -o "$build/image_decode_bench"

if [ ! -f "$work/photo.png" ]; then
    "$py" - "$work" <<'PY'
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
photo.save(out + "/photo.png", compress_level=6)
photo.save(out + "/baseline.jpg", quality=90, subsampling=2)
photo.save(out + "/progressive.jpg", quality=90, subsampling=2, progressive=True)
alpha = Image.linear_gradient("L").resize((n, n))
rgba = photo.copy()
rgba.putalpha(alpha)
rgba.save(out + "/alpha.png")
PY
    cwebp -quiet -q 80 "$work/photo.png" -o "$work/lossy.webp"
    cwebp -quiet -q 80 "$work/alpha.png" -o "$work/alpha.webp"
    cwebp -quiet -lossless "$work/photo.png" -o "$work/lossless.webp"
fi
corpus=$work/corpus16
if [ ! -f "$corpus" ]; then
    : > "$corpus"
    while [ "$(stat -c %s "$corpus")" -lt 16777216 ]; do
        find "$root/compiler" "$root/runtime" -name '*.cpp' -print0 | sort -z | xargs -0 cat >> "$corpus"
        find "$build" -name '*.o' -print0 | sort -z | head -z -n 20 | xargs -0 cat >> "$corpus"
        head -c 1048576 /dev/urandom >> "$corpus"
    done
    truncate -s 16777216 "$corpus"
fi
"$build/image_decode_bench" "$rounds" "$corpus" jpeg="$work/baseline.jpg" jpeg-progressive="$work/progressive.jpg" \
    webp-lossy="$work/lossy.webp" webp-lossy-alpha="$work/alpha.webp" webp-lossless="$work/lossless.webp" \
    png="$work/photo.png"
