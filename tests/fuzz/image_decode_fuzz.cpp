// libFuzzer target: any byte string through image_decode (every decoder
// behind the content tests). Input starting with the byte 1 is presented
// differently: as the image data of a PNG whose IHDR fields come from the
// input (so the fuzzer reaches the inflater, the filters and the pixel
// conversions without having to find a valid zlib stream). A result must
// carry dimensions within the library's limits, and every pixel must be
// readable. Inputs that announce a large picture (a JPEG frame, a WebP canvas
// or bitstream of more than 2^20 pixels, a kelo header of more than 2^18)
// are passed over: a lossy frame, a progressive JPEG or a kelo file that
// large decodes from a few bytes and only spends time.
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "image_bytebuf.h"
#include "image_codec.h"
#include "image_deflate.h"
#include "image_lz.h"

static void put32(ByteBuf *b, u32 v) {
    for (int s = 24; s >= 0; s -= 8) bytebuf_push(b, (u8)(v >> s));
}

static void put_chunk(ByteBuf *b, const char *type, const u8 *data, u32 n) {
    put32(b, n);
    u32 at = b->length;
    bytebuf_append(b, (const u8 *)type, 4);
    bytebuf_append(b, data, n);
    put32(b, crc32(0, b->data + at, n + 4));
}

static u32 le24(const u8 *p) { return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16; }

// True when nothing in the bytes announces more than 2^20 pixels: a kelo
// header, JPEG start of frame segments, a WebP VP8X canvas, a lossless
// bitstream's header or a lossy frame's start code, wherever they appear.
static bool small_pictures(const u8 *d, size_t n) {
    const u64 limit = u64(1) << 20;
    // kelo's context-mixing stream decodes from zeros past its end, at a few
    // megapixels a second natively and many times slower under the
    // sanitizers: its pictures are held to 2^18 pixels.
    const u64 kelo_limit = u64(1) << 18;
    if (n >= 16 && d[0] == 'K' && d[1] == 'L' && (u64)(d[4] | d[5] << 8) * (u64)(d[6] | d[7] << 8) > kelo_limit)
        return false;
    for (size_t i = 0; i + 10 <= n; i++) {
        u64 w = 0, h = 0;
        if (d[i] == 0xFF && (d[i + 1] == 0xC0 || d[i + 1] == 0xC2)) {
            h = (u32)d[i + 5] << 8 | d[i + 6];
            w = (u32)d[i + 7] << 8 | d[i + 8];
        } else if (d[i] == 0x9D && d[i + 1] == 0x01 && d[i + 2] == 0x2A && i + 7 <= n) {
            w = (d[i + 3] | (u32)d[i + 4] << 8) & 0x3FFF;
            h = (d[i + 5] | (u32)d[i + 6] << 8) & 0x3FFF;
        } else if (i + 18 <= n && memcmp(d + i, "VP8X", 4) == 0) {
            w = le24(d + i + 12) + 1;
            h = le24(d + i + 15) + 1;
        } else if (memcmp(d + i, "VP8L", 4) == 0 && d[i + 8] == 0x2F && i + 13 <= n) {
            u32 bits = d[i + 9] | (u32)d[i + 10] << 8 | (u32)d[i + 11] << 16 | (u32)d[i + 12] << 24;
            w = (bits & 0x3FFF) + 1;
            h = ((bits >> 14) & 0x3FFF) + 1;
        }
        if (w * h > limit) return false;
    }
    return true;
}

static void check(const u8 *bytes, u64 n) {
    i32 w = -1, h = -1;
    PixelBuffer px = image_decode(bytes, n, &w, &h);
    if (!px) {
        if ((w != 0 && w != 1) || h != 0) abort();
        return;
    }
    if (!image_dims_ok((u64)w, (u64)h)) abort();
    // Every pixel is readable (the sanitizer watches the reads).
    u64 sum = 0;
    for (u64 i = 0; i < (u64)w * (u64)h; i++) sum += px[i];
    if (sum > (u64)w * (u64)h * 0xFFFFFFFFull) abort();
    image_free_pixels(px, (u32)w, (u32)h);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    if (data[0] != 1 || size < 15) {
        if (small_pictures(data, size)) check(data, size);
        return 0;
    }
    // A PNG around the input: IHDR from bytes 1..13 (width and height kept
    // small), the rest compressed as its image data.
    u8 ihdr[13];
    memcpy(ihdr, data + 1, 13);
    ihdr[0] = ihdr[1] = ihdr[4] = ihdr[5] = 0;
    ihdr[2] &= 1;
    ihdr[6] &= 1;
    ByteVec z;
    deflate(data + 14, size - 14, 1, COMPRESS_ZLIB, &z);
    ByteBuf png;
    bytebuf_init(&png);
    const u8 sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bytebuf_append(&png, sig, 8);
    put_chunk(&png, "IHDR", ihdr, 13);
    if (ihdr[9] == 3) {
        u8 plte[48];
        for (int i = 0; i < 48; i++) plte[i] = (u8)(i * 5);
        put_chunk(&png, "PLTE", plte, (u32)(3 * (1 + data[0] % 16)));
    }
    put_chunk(&png, "IDAT", z.data, (u32)z.length);
    put_chunk(&png, "IEND", nullptr, 0);
    check(png.data, png.length);
    bytebuf_free(&png);
    bytevec_release(&z);
    return 0;
}
