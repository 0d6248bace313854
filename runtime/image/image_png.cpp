// PNG reader (every colour type and bit depth, tRNS, Adam7) and two writers:
// stored DEFLATE blocks, or per-row filters compressed by the library's deflate.
#include "image_png.h"

#include "image_bytebuf.h"
#include "image_deflate.h"
#include "image_inflate.h"

// Turns PNG bytes into 32-bit ARGB pixels and back. Decoding checks the header, joins the IDAT
// data, inflates it to the exact size the header implies, then takes each pass through in-place
// unfiltering and conversion to pixels. Both encoders lay out filtered rows, wrap them in a zlib
// stream and hand that to one shared routine that writes the chunks. The row layout, one filter
// byte followed by packed samples, links the size calculation, the unfiltering and the conversion,
// so these must change together. No mutable state outlives a call.
static const u8 k_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The shifted bytes are widened to u32 first: as a promoted int, a top byte of 0x80 or more would
// be shifted into the sign bit.
static u32 rd32be(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
static void wr32be(u8 *p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

bool png_sniff(const u8 *bytes, u32 length) {
    return bytes && length >= 8 && memcmp(bytes, k_signature, 8) == 0;
}

// Adam7 passes; a plain image is one pass with start (0, 0) and step (1, 1).
static const u8 k_adam7[7][4] = {  // x start, y start, x step, y step
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

static const u8 k_plain[4] = {0, 0, 1, 1};

// Counts the pixels a pass takes along one axis, rounding up. The start test comes first because
// the unsigned subtraction would wrap: with start 4 and step 8, size 5 gives (5 - 4 + 7) / 8 = 1,
// while size 4 gives 0.
static u64 png_pass_size(u64 size, u64 start, u64 step) {
    return start >= size ? 0 : (size - start + step - 1) / step;
}

// Rows end on a byte boundary: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, the last 6 bits
// being padding.
static u64 png_row_bytes(u64 pixels, u64 bits) { return (pixels * bits + 7) / 8; }

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. The order
// of the tests settles ties as a, then b, then c, and reader and writer must agree on it. For a =
// 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is returned.
static u32 paeth(u32 a, u32 b, u32 c) {
    i32 p = (i32)a + (i32)b - (i32)c;
    i32 pa = p > (i32)a ? p - (i32)a : (i32)a - p;
    i32 pb = p > (i32)b ? p - (i32)b : (i32)b - p;
    i32 pc = p > (i32)c ? p - (i32)c : (i32)c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the filters of consecutive rows in place; false for a filter type above 4.
static bool png_unfilter(u8 *rows, u64 count, u64 bpp, u64 row_bytes) {
    // The first row of a pass has no row above it, so a zeroed row stands in; this relies on
    // rt_alloc returning cleared memory.
    u8 *zero = (u8 *)rt_alloc((i64)row_bytes + 1);
    const u8 *prior = zero + 1;
    bool ok = true;
    for (u64 r = 0; r < count && ok; r++) {
        u8 *row = rows + r * (row_bytes + 1);
        u8 type = row[0];
        u8 *x = row + 1;
        switch (type) {
        case 0: break;
        case 1:
            // The first bpp bytes have no left neighbour and stay as they are. The index must
            // ascend, since x[i - bpp] has to be restored before it is added.
            for (u64 i = bpp; i < row_bytes; i++) x[i] = (u8)(x[i] + x[i - bpp]);
            break;
        case 2:
            for (u64 i = 0; i < row_bytes; i++) x[i] = (u8)(x[i] + prior[i]);
            break;
        case 3:
            for (u64 i = 0; i < row_bytes; i++) {
                u32 a = i >= bpp ? x[i - bpp] : 0;
                // The sum is formed in u32, so its ninth bit survives the halving: 200 and 100
                // give 150, not the 22 that a byte sum would leave.
                x[i] = (u8)(x[i] + ((a + prior[i]) >> 1));
            }
            break;
        case 4:
            for (u64 i = 0; i < row_bytes; i++) {
                u32 a = i >= bpp ? x[i - bpp] : 0, c = i >= bpp ? prior[i - bpp] : 0;
                x[i] = (u8)(x[i] + paeth(a, prior[i], c));
            }
            break;
        default: ok = false; break;
        }
        // The next row predicts from restored bytes, not filtered ones, so rows have to be
        // processed from top to bottom.
        prior = x;
    }
    rt_free(zero, (i64)row_bytes + 1);
    return ok;
}

// Reads the i-th sample of a row, unscaled. Samples below 8 bits are packed from the high end of
// the byte: at depth 2, sample 1 starts at bit 2, so the byte is shifted right by 8 - 2 - 2 = 4
// and masked with 3.
static u32 png_sample(const u8 *row, u64 i, u32 depth) {
    if (depth == 8) return row[i];
    if (depth == 16) return (u32)row[2 * i] << 8 | row[2 * i + 1];
    u64 bit = i * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// Maps a sample to 0..255. Small depths are stretched so that the largest value becomes 255 (at
// depth 4, 5 becomes 5 * 255 / 15 = 85); 16-bit samples keep their high byte.
static u32 png_scale_sample(u32 v, u32 depth) {
    if (depth == 8) return v;
    if (depth == 16) return v >> 8;
    return v * 255 / ((1u << depth) - 1);
}

// Header fields and transparency data that the pixel converters need. The palette and trns
// pointers are borrowed from blocks png_decode owns, and are set just before conversion begins.
struct PngInfo {
    u32 width, height, depth, colour, channels;
    const u8 *palette;
    u32 palette_count;
    const u8 *trns;
    u32 trns_len;
    bool has_trns;
    bool key;  // a grey or RGB transparency key is set
    u32 key_r, key_g, key_b;
};

static u32 convert_pixel(const PngInfo &p, const u8 *row, u64 x) {
    u32 d = p.depth;
    u32 r, g, b, a = 255;
    switch (p.colour) {
    case 0: {
        u32 v = png_sample(row, x, d);
        r = g = b = png_scale_sample(v, d);
        // The key is compared with the raw sample, before scaling: 16-bit values 0x1200 and 0x1234
        // both scale to 0x12, yet only one of them can match.
        if (p.key && v == p.key_r) a = 0;
        break;
    }
    case 2: {
        u32 vr = png_sample(row, 3 * x, d), vg = png_sample(row, 3 * x + 1, d), vb = png_sample(row, 3 * x + 2, d);
        r = png_scale_sample(vr, d);
        g = png_scale_sample(vg, d);
        b = png_scale_sample(vb, d);
        if (p.key && vr == p.key_r && vg == p.key_g && vb == p.key_b) a = 0;
        break;
    }
    case 3: {
        u32 index = png_sample(row, x, d);
        r = g = b = 0;
        // An index past the palette becomes black instead of reading beyond the entries that were
        // loaded.
        if (index < p.palette_count) {
            r = p.palette[3 * index];
            g = p.palette[3 * index + 1];
            b = p.palette[3 * index + 2];
        }
        // tRNS may be shorter than the palette; indices beyond it keep alpha 255.
        if (p.has_trns && index < p.trns_len) a = p.trns[index];
        break;
    }
    case 4:
        r = g = b = png_scale_sample(png_sample(row, 2 * x, d), d);
        a = png_scale_sample(png_sample(row, 2 * x + 1, d), d);
        break;
    // Colour type 6, the last one left after png_decode has rejected 1, 5 and anything above 6.
    default:
        r = png_scale_sample(png_sample(row, 4 * x, d), d);
        g = png_scale_sample(png_sample(row, 4 * x + 1, d), d);
        b = png_scale_sample(png_sample(row, 4 * x + 2, d), d);
        a = png_scale_sample(png_sample(row, 4 * x + 3, d), d);
        break;
    }
    return a << 24 | r << 16 | g << 8 | b;
}

// convert_pixel over a whole row for the common 8-bit layouts without a
// transparency key or palette: false for the others.
static bool convert_row_8(const PngInfo &p, const u8 *row, u64 width, u32 *dst) {
    if (p.depth != 8 || p.key) return false;
    switch (p.colour) {
    case 0:
        // Multiplying by 0x010101 copies the grey byte into red, green and blue: 0x80 becomes
        // 0x808080.
        for (u64 x = 0; x < width; x++) dst[x] = 0xFF000000u | (u32)row[x] * 0x010101u;
        return true;
    case 2:
        for (u64 x = 0; x < width; x++, row += 3)
            dst[x] = 0xFF000000u | (u32)row[0] << 16 | (u32)row[1] << 8 | row[2];
        return true;
    case 4:
        for (u64 x = 0; x < width; x++, row += 2) dst[x] = (u32)row[1] << 24 | (u32)row[0] * 0x010101u;
        return true;
    case 6:
        for (u64 x = 0; x < width; x++, row += 4)
            dst[x] = (u32)row[3] << 24 | (u32)row[0] << 16 | (u32)row[1] << 8 | row[2];
        return true;
    default: return false;
    }
}

PixelBuffer png_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    // 33 bytes are the signature (8) plus a whole IHDR chunk: length 4, type 4, data 13 and CRC 4.
    // The fixed offsets read below depend on this check.
    if (length < 33 || !png_sniff(bytes, length)) return nullptr;
    if (memcmp(bytes + 12, "IHDR", 4) != 0 || rd32be(bytes + 8) != 13) return nullptr;
    PngInfo p{};
    p.width = rd32be(bytes + 16);
    p.height = rd32be(bytes + 20);
    p.depth = bytes[24];
    p.colour = bytes[25];
    u32 interlace = bytes[28];
    if (p.width == 0 || p.height == 0 || bytes[26] != 0 || bytes[27] != 0 || interlace > 1) return nullptr;
    // Samples per pixel by colour type; 0 marks types 1 and 5, which PNG does not define.
    static const u8 k_channels[7] = {1, 0, 3, 1, 2, 0, 4};
    if (p.colour > 6 || k_channels[p.colour] == 0) return nullptr;
    u32 d = p.depth;
    if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) return nullptr;
    if (p.colour == 3 && d == 16) return nullptr;
    if ((p.colour == 2 || p.colour == 4 || p.colour == 6) && d < 8) return nullptr;
    // Refused before anything is allocated: a pixel buffer past the library's
    // 32-bit lengths.
    if (!image_dims_ok(p.width, p.height)) return nullptr;
    p.channels = k_channels[p.colour];
    u64 bits = (u64)p.channels * d;
    // Distance in bytes to the left neighbour used by the filters. It rounds up to at least 1, so
    // for 1-bit grey the neighbour is the previous byte, not the previous pixel.
    u64 bpp = (bits + 7) / 8;
    u32 passes = interlace ? 7 : 1;
    u64 expected = 0;
    for (u32 i = 0; i < passes; i++) {
        const u8 *a = interlace ? k_adam7[i] : k_plain;
        u64 pw = png_pass_size(p.width, a[0], a[2]), ph = png_pass_size(p.height, a[1], a[3]);
        // An empty pass adds nothing, not even filter bytes. The conversion loop skips the same
        // passes, which keeps its offsets in step with this total.
        if (pw && ph) expected += ph * (png_row_bytes(pw, bits) + 1);
    }
    if (expected >= (u64(1) << 32)) return nullptr;

    // The IDAT chunks joined in one block taken at once: other encoders
    // write many of them (one per 8 to 64 KiB).
    u64 idat_total = 0;
    for (u64 at = 33; at + 12 <= length;) {
        u64 n = rd32be(bytes + at);
        // The offsets are u64, so adding a chunk length close to 2^32 cannot wrap past the bounds
        // test.
        if (at + 12 + n > length || memcmp(bytes + at + 4, "IEND", 4) == 0) break;
        if (memcmp(bytes + at + 4, "IDAT", 4) == 0) idat_total += n;
        at += 12 + n;
    }
    ByteBuf idat;
    bytebuf_init(&idat);
    if (idat_total > 0 && !bytebuf_reserve(&idat, idat_total)) return nullptr;
    u8 *palette = (u8 *)rt_alloc(768);
    u8 *trns = (u8 *)rt_alloc(256);
    bool has_plte = false, iend = false;
    u64 off = 33;
    while (!iend && off + 12 <= length) {
        u64 n = rd32be(bytes + off);
        // A chunk that runs past the input ends the walk with iend still false, so a truncated
        // file decodes to null.
        if (off + 12 + n > length) break;
        const u8 *type = bytes + off + 4, *data = bytes + off + 8;
        if (memcmp(type, "IDAT", 4) == 0) {
            if (!bytebuf_append(&idat, data, (u32)n)) {
                bytebuf_free(&idat);
                rt_free(palette, 768);
                rt_free(trns, 256);
                return nullptr;
            }
        } else if (memcmp(type, "PLTE", 4) == 0) {
            // A PLTE of unusable length is skipped; if no usable one turns up, a colour type 3
            // image is refused after the walk.
            if (n <= 768 && n % 3 == 0) {
                memcpy(palette, data, n);
                p.palette_count = (u32)(n / 3);
                has_plte = true;
            }
        } else if (memcmp(type, "tRNS", 4) == 0) {
            // One alpha byte per palette entry, or one 16-bit key sample per channel for grey (2
            // bytes) and RGB (6 bytes). Other combinations are ignored.
            if ((p.colour == 3 && n <= 256) || (p.colour == 0 && n == 2) || (p.colour == 2 && n == 6)) {
                memcpy(trns, data, n);
                p.trns_len = (u32)n;
                p.has_trns = true;
            }
        } else if (memcmp(type, "IEND", 4) == 0) {
            iend = true;
        }
        off += 12 + n;
    }
    PixelBuffer pixels = nullptr;
    ByteVec raw = bytevec_new();
    if (iend && idat.length > 0 && !(p.colour == 3 && !has_plte)) {
        // Straight into one block of the size the header gives.
        CompressError e = inflate_sized(idat.data, idat.length, COMPRESS_ZLIB, (i64)expected, &raw);
        // The length must match exactly: the pass loop computes its row addresses from the header
        // alone and does not check them against raw again.
        if (e == COMPRESS_OK && (u64)raw.length == expected)
            pixels = image_alloc_pixels_uninit(p.width, p.height);  // the passes cover every pixel
    }
    bytebuf_free(&idat);
    if (pixels) {
        p.palette = palette;
        p.trns = trns;
        if (p.has_trns && (p.colour == 0 || p.colour == 2)) {
            p.key = true;
            // Key samples are 16-bit big-endian whatever the depth, so for 8-bit images the value
            // sits in the second byte.
            p.key_r = (u32)trns[0] << 8 | trns[1];
            if (p.colour == 2) {
                p.key_g = (u32)trns[2] << 8 | trns[3];
                p.key_b = (u32)trns[4] << 8 | trns[5];
            }
        }
        u64 at = 0;
        for (u32 i = 0; i < passes && pixels; i++) {
            const u8 *a = interlace ? k_adam7[i] : k_plain;
            u64 pw = png_pass_size(p.width, a[0], a[2]), ph = png_pass_size(p.height, a[1], a[3]);
            if (!pw || !ph) continue;
            u64 rb = png_row_bytes(pw, bits);
            u8 *rows = raw.data + at;
            // Each pass is unfiltered by its own call, so its first row predicts from zeros and
            // not from the previous pass.
            if (!png_unfilter(rows, ph, bpp, rb)) {
                // Clearing the pointer after the free lets the shared cleanup below run and then
                // return null.
                rt_free(pixels, 0);
                pixels = nullptr;
                break;
            }
            for (u64 y = 0; y < ph; y++) {
                const u8 *row = rows + y * (rb + 1) + 1;
                // Pass row y lands on image row y * step + start; in the second to last Adam7
                // pass, for instance, x starts at 1 with step 2 and fills the odd columns.
                u32 *dst = pixels + (y * a[3] + a[1]) * p.width;
                // The fast path writes consecutive pixels, so it fits only a plain image, where
                // the x step is 1.
                if (!interlace && convert_row_8(p, row, pw, dst)) continue;
                for (u64 x = 0; x < pw; x++) dst[x * a[2] + a[0]] = convert_pixel(p, row, x);
            }
            at += ph * (rb + 1);
        }
    }
    bytevec_release(&raw);
    rt_free(palette, 768);
    rt_free(trns, 256);
    if (!pixels) return nullptr;
    *out_width = (i32)p.width;
    *out_height = (i32)p.height;
    return pixels;
}

// ---------------------------------------------------------------------------
// Writers

static u8 *png_build_file(const u8 *z, u64 zlen, u32 width, u32 height, u8 colour, u32 *out_length) {
    // Bytes around the zlib data: signature 8, IHDR chunk 25, IDAT length, type and CRC 12, IEND
    // chunk 12, together 57.
    u64 size = zlen + 57;
    if (size > 0xFFFFFFFFu) return nullptr;
    // The cleared block supplies the fields not written below: the compression, filter and
    // interlace bytes of IHDR and the zero length of IEND. The caller owns the result.
    u8 *f = (u8 *)rt_try_alloc((i64)size, nullptr);
    if (!f) return nullptr;
    memcpy(f, k_signature, 8);
    wr32be(f + 8, 13);
    memcpy(f + 12, "IHDR", 4);
    wr32be(f + 16, width);
    wr32be(f + 20, height);
    f[24] = 8;
    f[25] = colour;
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes here.
    wr32be(f + 29, crc32(0, f + 12, 17));
    wr32be(f + 33, (u32)zlen);
    memcpy(f + 37, "IDAT", 4);
    memcpy(f + 41, z, zlen);
    wr32be(f + 41 + zlen, crc32(0, f + 37, 4 + zlen));
    memcpy(f + 49 + zlen, "IEND", 4);
    wr32be(f + 53 + zlen, crc32(0, f + 49 + zlen, 4));
    *out_length = (u32)size;
    return f;
}

// Builds the zlib stream by hand: rows with filter type 0, cut into uncompressed blocks. The size
// is therefore known up front and one allocation holds the stream.
u8 *png_encode_stored(const u32 *pixels, u32 width, u32 height, u32 *out_length) {
    if (!pixels || width == 0 || height == 0) return nullptr;
    u64 row = 1 + 4 * (u64)width;
    u64 raw_size = row * height;
    u64 blocks = raw_size == 0 ? 1 : (raw_size + 65534) / 65535;
    // Two bytes of zlib header, five of header per block, the rows themselves and the four-byte
    // Adler-32.
    u64 zsize = 2 + 5 * blocks + raw_size + 4;
    if (zsize + 57 > 0xFFFFFFFFu) return nullptr;
    u8 *raw = (u8 *)rt_try_alloc((i64)raw_size, nullptr);
    if (!raw) return nullptr;
    for (u64 y = 0; y < height; y++) {
        // The skipped byte is the row's filter type; it stays 0 (no filter) because the allocation
        // is cleared.
        u8 *dst = raw + y * row + 1;
        const u8 *src = (const u8 *)(pixels + y * width);
        for (u64 x = 0; x < width; x++) {
            // Pixels lie in memory as B, G, R, A on a little-endian machine, while PNG wants R, G,
            // B, A.
            dst[4 * x] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    u8 *z = (u8 *)rt_try_alloc((i64)zsize, nullptr);
    if (!z) {
        rt_free(raw, 0);
        return nullptr;
    }
    u8 *w = z;
    *w++ = 0x78;
    *w++ = 0x01;
    u64 left = raw_size;
    const u8 *src = raw;
    do {
        // A stored block holds at most 65535 bytes, as its length field has 16 bits. For 70000 raw
        // bytes the first block takes 65535 with the final flag 0, the second 4465 with the flag
        // 1.
        u32 n = left < 65535 ? (u32)left : 65535;
        *w++ = left <= 65535 ? 1 : 0;
        // The length goes out low byte first, followed by its complement, as DEFLATE requires; the
        // zlib checksum further down is big-endian.
        w[0] = (u8)n;
        w[1] = (u8)(n >> 8);
        w[2] = (u8)~n;
        w[3] = (u8)(~n >> 8);
        memcpy(w + 4, src, n);
        w += 4 + n;
        src += n;
        left -= n;
    } while (left > 0);
    // The checksum is taken over the raw rows, filter bytes included, not over the block headers.
    wr32be(w, adler32(raw, raw_size));
    rt_free(raw, 0);
    u8 *file = png_build_file(z, zsize, width, height, 6, out_length);
    rt_free(z, 0);
    return file;
}

// Sums the bytes as signed magnitudes, so 255 counts as 1 and 128 as 128. A low sum means
// residuals close to zero, which tend to compress better.
static u32 filter_cost(const u8 *row, u64 n) {
    u32 cost = 0;
    for (u64 i = 0; i < n; i++) cost += row[i] < 128 ? row[i] : 256 - row[i];
    return cost;
}

// Tries the five filters on each row, keeps the cheapest by filter_cost and compresses the result.
// Failing to get the large row buffer returns null, whereas the small per-row buffers come from
// rt_alloc, which ends the process when memory runs out.
u8 *png_encode(const u32 *pixels, u32 width, u32 height, u32 quality, u32 *out_length) {
    if (!pixels || width == 0 || height == 0) return nullptr;
    u64 count = (u64)width * height;
    bool opaque = true;
    // A single pixel with alpha below 255 switches the whole image from RGB to RGBA.
    for (u64 i = 0; i < count && opaque; i++) opaque = (pixels[i] >> 24) == 255;
    u64 ch = opaque ? 3 : 4;
    u64 rb = ch * width;
    u64 filtered_size = height * (rb + 1);
    if (filtered_size >= (u64(1) << 32)) return nullptr;
    u8 *filtered = (u8 *)rt_try_alloc((i64)filtered_size, nullptr);
    if (!filtered) return nullptr;
    u8 *cur = (u8 *)rt_alloc((i64)rb);
    // Starts zeroed, which is the row above the first one that the decoder assumes as well.
    u8 *prior = (u8 *)rt_alloc((i64)rb);
    u8 *cand = (u8 *)rt_alloc((i64)rb * 5);
    for (u64 y = 0; y < height; y++) {
        const u8 *src = (const u8 *)(pixels + y * width);
        for (u64 x = 0; x < width; x++) {
            cur[ch * x] = src[4 * x + 2];
            cur[ch * x + 1] = src[4 * x + 1];
            cur[ch * x + 2] = src[4 * x];
            if (ch == 4) cur[ch * x + 3] = src[4 * x + 3];
        }
        u32 best = 0, best_cost = 0;
        for (u32 t = 0; t < 5; t++) {
            u8 *o = cand + t * rb;
            for (u64 i = 0; i < rb; i++) {
                // Predictions use the unfiltered bytes of cur and prior, matching what the decoder
                // has restored by the time it reaches this byte.
                u32 a = i >= ch ? cur[i - ch] : 0, b = prior[i], c = i >= ch ? prior[i - ch] : 0;
                u32 pred = t == 0 ? 0 : t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) >> 1 : paeth(a, b, c);
                o[i] = (u8)(cur[i] - pred);
            }
            u32 cost = filter_cost(o, rb);
            // The strict comparison keeps the lower filter number on a tie.
            if (t == 0 || cost < best_cost) {
                best = t;
                best_cost = cost;
            }
        }
        u8 *dst = filtered + y * (rb + 1);
        dst[0] = (u8)best;
        memcpy(dst + 1, cand + best * rb, rb);
        memcpy(prior, cur, rb);
    }
    rt_free(cur, 0);
    rt_free(prior, 0);
    rt_free(cand, 0);
    u32 q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    // Spreads quality 1..100 over levels 1..9: 1 gives 1, 75 gives 74 * 8 / 99 + 1 = 6, and 100
    // gives 9.
    i64 level = (i64)((q - 1) * 8 / 99 + 1);
    ByteVec z;
    u8 *file = nullptr;
    if (deflate(filtered, filtered_size, level, COMPRESS_ZLIB, &z) == COMPRESS_OK) {
        file = png_build_file(z.data, (u64)z.length, width, height, opaque ? 2 : 6, out_length);
        bytevec_release(&z);
    }
    rt_free(filtered, 0);
    return file;
}
