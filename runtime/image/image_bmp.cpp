// BMP reader (core and info headers, 1/4/8/16/24/32 bits, bit-field masks) and
// 24-bit writer.
#include "image_bmp.h"

// Turns BMP bytes into top-down 32-bit pixels and such pixels back into a 24-bit BMP. The decoder
// settles header, masks, palette and row size first and checks each against the length, so that
// its pixel loop can read without further tests. Masked pixels pass through make_mask once per
// channel and bmp_scale_channel once per pixel and channel. The byte helpers read and write
// little-endian values at any alignment.
static u32 rd16(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8; }
static u32 rd32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static void wr16(u8 *p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}
static void wr32(u8 *p, u32 v) {
    wr16(p, v);
    wr16(p + 2, v >> 16);
}

bool bmp_sniff(const u8 *bytes, u32 length) {
    return bytes && length >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

struct Mask {
    u32 mask;
    // Count of zero bits below the run.
    u32 shift;
    // Count of set bits in the run, 0 for an empty mask.
    u32 width;
};

// Finds the lowest run of set bits: 0x3E0 gives shift 5 and width 5.
static Mask make_mask(u32 mask) {
    Mask m{mask, 0, 0};
    // A zero mask has no set bit to stop the first loop below.
    if (!mask) return m;
    while (!((mask >> m.shift) & 1)) m.shift++;
    while (m.shift + m.width < 32 && ((mask >> (m.shift + m.width)) & 1)) m.width++;
    return m;
}

// A masked channel scaled to 0..255. A mask whose bits do not form one run
// keeps only the run that starts at its lowest bit, so no channel exceeds 255.
static u32 bmp_scale_channel(u32 pixel, const Mask &m) {
    if (!m.mask || !m.width) return 0;
    u32 v = (pixel & m.mask) >> m.shift;
    // Wide channels keep their top eight bits: 1023 in a 10-bit channel becomes 1023 >> 2 = 255.
    // The final mask drops bits from beyond a gap.
    if (m.width >= 8) return (v >> (m.width - 8)) & 255;
    v &= (1u << m.width) - 1;
    // Maps the channel's largest value to exactly 255: in five bits 31 gives 255 and 16 gives 16 *
    // 255 / 31 = 131.
    return v * 255 / ((1u << m.width) - 1);
}

PixelBuffer bmp_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    // 26 bytes are the 14-byte file header plus the smallest info header, 12 bytes, so the fixed
    // reads up to there stay inside.
    if (length < 26 || !bmp_sniff(bytes, length)) return nullptr;
    u64 offset = rd32(bytes + 10);
    u64 hsize = rd32(bytes + 14);
    // 64-bit values keep the sums and products of file fields below from wrapping before they are
    // compared with the length.
    u64 width, height, bpp, compression = 0, colours_used = 0, entry = 4;
    bool top_down = false;
    if (hsize == 12) {
        width = rd16(bytes + 18);
        height = rd16(bytes + 20);
        bpp = rd16(bytes + 24);
        entry = 3;
    } else {
        if (hsize < 40 || 14 + hsize > length) return nullptr;
        width = rd32(bytes + 18);
        i32 h = (i32)rd32(bytes + 22);
        bpp = rd16(bytes + 28);
        compression = rd32(bytes + 30);
        colours_used = rd32(bytes + 46);
        if (h < 0) {
            top_down = true;
            // Negated in 64 bits because the lowest 32-bit value has no positive 32-bit
            // counterpart; the range check below then rejects it.
            height = (u64)(-(i64)h);
        } else {
            height = (u64)h;
        }
    }
    if (width < 1 || width > 32768 || height < 1 || height > 32768) return nullptr;
    u32 masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    if (compression == 3 || compression == 6) {
        // Headers under 52 bytes are followed by the masks; longer ones hold them inside, at byte
        // 54 of the file.
        if (hsize < 52) {
            if (14 + hsize + 12 > length) return nullptr;
            for (int i = 0; i < 3; i++) masks[i] = rd32(bytes + 14 + hsize + 4 * i);
            if (compression == 6) {
                if (14 + hsize + 16 > length) return nullptr;
                masks[3] = rd32(bytes + 26 + hsize);
            }
        } else {
            for (int i = 0; i < 3; i++) masks[i] = rd32(bytes + 54 + 4 * i);
            if (hsize >= 56) masks[3] = rd32(bytes + 66);
        }
        if (bpp != 16 && bpp != 32) return nullptr;
    } else if (compression == 0) {
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
        if (bpp == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x3E0;
            masks[2] = 0x1F;
        } else if (bpp == 32) {
            // The alpha mask stays 0 here, so the top byte of a plain 32-bit pixel is ignored and
            // the pixel comes out opaque.
            masks[0] = 0xFF0000;
            masks[1] = 0xFF00;
            masks[2] = 0xFF;
        }
    } else {
        return nullptr;  // run-length, JPEG or PNG payloads are not read
    }
    u64 palette_count = 0;
    u64 table = 14 + hsize;
    if (bpp <= 8) {
        palette_count = colours_used;
        // A count of 0 means a full palette, and one too large is cut to it: 16 entries at 4 bits.
        if (palette_count == 0 || palette_count > (u64(1) << bpp)) palette_count = u64(1) << bpp;
        if (table + palette_count * entry > length) return nullptr;
    }
    // Rows are padded to four bytes: 5 pixels of 24 bits give (120 + 31) / 32 * 4 = 16.
    u64 stride = (width * bpp + 31) / 32 * 4;
    if (offset < 14 || offset + height * stride > length) return nullptr;
    PixelBuffer pixels = image_alloc_pixels(width, height);
    if (!pixels) return nullptr;
    Mask m[4];
    for (int i = 0; i < 4; i++) m[i] = make_mask(masks[i]);
    bool alpha_seen = false;
    for (u64 y = 0; y < height; y++) {
        u64 file_row = top_down ? y : height - 1 - y;
        const u8 *row = bytes + offset + file_row * stride;
        u32 *dst = pixels + y * width;
        for (u64 x = 0; x < width; x++) {
            u32 px;
            if (bpp == 24) {
                const u8 *p = row + 3 * x;
                px = 0xFF000000u | (u32)p[2] << 16 | (u32)p[1] << 8 | p[0];
            } else if (bpp == 16 || bpp == 32) {
                u32 v = bpp == 16 ? rd16(row + 2 * x) : rd32(row + 4 * x);
                u32 a = 255;
                if (m[3].mask) {
                    a = bmp_scale_channel(v, m[3]);
                    if (a) alpha_seen = true;
                }
                px = a << 24 | bmp_scale_channel(v, m[0]) << 16 | bmp_scale_channel(v, m[1]) << 8 |
                     bmp_scale_channel(v, m[2]);
            } else {
                u64 k = 8 / bpp;
                u32 b = row[x / k];
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0.
                u64 index = (b >> (8 - bpp * (x % k + 1))) & ((1u << bpp) - 1);
                // A short palette can be smaller than the index range; entry 0 stands in so the
                // read stays within the checked table.
                if (index >= palette_count) index = 0;
                const u8 *e = bytes + table + index * entry;
                px = 0xFF000000u | (u32)e[2] << 16 | (u32)e[1] << 8 | e[0];
            }
            dst[x] = px;
        }
    }
    // Alpha that is zero in all pixels is taken as unused, and the image is made opaque instead of
    // wholly transparent.
    if (m[3].mask && !alpha_seen)
        for (u64 i = 0; i < width * height; i++) pixels[i] |= 0xFF000000u;
    *out_width = (i32)width;
    *out_height = (i32)height;
    return pixels;
}

// The caller owns the returned block; the length is written only on success.
u8 *bmp_encode(const u32 *pixels, u32 width, u32 height, u32 *out_length) {
    if (!pixels || width == 0 || height == 0) return nullptr;
    // Adding width % 4 rounds 3 * width up to a multiple of four: width 5 gives 15 + 1 = 16.
    u64 row_size = (u64)width * 3 + width % 4;
    u64 file_size = 54 + row_size * height;
    if (file_size > 0xFFFFFFFFu) return nullptr;  // the header's sizes are 32-bit
    u8 *file = (u8 *)rt_try_alloc((i64)file_size, nullptr);
    if (!file) return nullptr;
    file[0] = 'B';
    file[1] = 'M';
    wr32(file + 2, (u32)file_size);
    wr32(file + 10, 54);
    wr32(file + 14, 40);
    wr32(file + 18, width);
    // A positive height marks the rows as bottom-up, which the loop below must match.
    wr32(file + 22, height);
    wr16(file + 26, 1);
    wr16(file + 28, 24);
    wr32(file + 34, (u32)(row_size * height));
    wr32(file + 38, 2835);
    wr32(file + 42, 2835);
    for (u64 y = 0; y < height; y++) {
        u8 *dst = file + 54 + row_size * (height - 1 - y);
        // Pixel bytes already lie in the file's blue, green, red order, so three are copied and
        // alpha is dropped.
        const u8 *src = (const u8 *)(pixels + y * width);
        for (u64 x = 0; x < width; x++) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
    *out_length = (u32)file_size;
    return file;
}
