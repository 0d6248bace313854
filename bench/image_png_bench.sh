#!/usr/bin/env bash
# PNG and deflate benchmark, run by hand (never a test): PNG files written by
# ImageMagick (zlib level 6, a filter chosen per row) decoded by the library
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

corpus=$work/corpus
if [ ! -f "$corpus" ]; then
    : > "$corpus"
    find "$root/compiler" "$root/runtime" -name '*.cpp' -print0 | sort -z | xargs -0 cat | head -c 6291456 >> "$corpus"
    find "$root/build" -name '*.o' -print0 2>/dev/null | sort -z | head -z -n 40 | xargs -0 cat | head -c 4194304 >> "$corpus"
    convert "$work/photo.png" -depth 8 rgb:- | head -c 4194304 >> "$corpus"
    head -c 1048576 /dev/urandom >> "$corpus"
    convert "$work/flat.png" -depth 8 rgb:- | head -c 1048576 >> "$corpus"
fi
"$build/image_png_bench" "$rounds" "$corpus" png-photo="$work/photo.png" png-alpha="$work/alpha.png" \
    png-flat="$work/flat.png"
