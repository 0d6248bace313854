// JPEG decoder: baseline (SOF0) and progressive (SOF2) Huffman-coded DCT
// frames with 8-bit samples and one or three components, into opaque pixels.
//
// Entropy-coded data is unstuffed once per scan (FF 00 -> FF, restart markers
// dropped) so the bit reader never looks for markers. Blocks go through the
// accurate integer inverse DCT, rows first, into byte planes; chroma is taken
// at the nearest sample and converted with the JFIF coefficients in 8-bit
// fixed point. Every table index that comes from the file is bounded by its
// table before use, and every large buffer (unstuffed data, coefficient
// stores, planes, output) is taken with a failing allocation, so a file that
// asks for more memory than there is gives an error value, never a stop.
#include "image_jpeg.h"
#include "image_jpeg_kernels.h"

namespace {

// Error values of JpegResult.error (the interface turns each into null).
enum : i32 {
    JPEG_ERR_SIGNATURE = 1,  // not FF D8
    JPEG_ERR_PRECISION = 2,  // sample precision other than 8
    JPEG_ERR_COMPONENTS = 3, // component count other than 1 or 3
    JPEG_ERR_NO_FRAME = 4,   // no SOF0 (baseline) / SOS before SOF2
    JPEG_ERR_NO_SCAN = 5,    // no scan found or decoded
    JPEG_ERR_ZERO_SIZE = 6,  // width or height 0
    JPEG_ERR_HUFFMAN = 7,    // invalid Huffman code / failed progressive scan
    JPEG_ERR_MALFORMED = 8,  // data ran out, or a malformed segment
    JPEG_ERR_MEMORY = 9,     // planes or output too large for memory or 32-bit lengths
};

// Natural (row-major) index of the k-th coefficient in zigzag order.
const u8 k_zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Reads entropy-coded bytes, most significant bit first.
struct JpegBitReader {
    const u8 *data;
    u32 size;
    u32 pos;
    u64 acc;  // the low nbits bits are the next ones
    i32 nbits;
    u8 ran_out;
};

// Bits of the look-up tables: codes, and codes with their extra bits, of at
// most this many bits are decoded by one look-up.
constexpr i32 k_fast_bits = 10;
constexpr u32 k_fast_size = 1u << k_fast_bits;

struct JpegHuffTable {
    i32 counts[17];
    u8 symbols[256];
    i32 total;
    u16 fast[k_fast_size];  // (length << 8) | symbol for codes of at most k_fast_bits
    // An AC code and its extra bits within k_fast_bits, decoded together: the
    // coefficient, the zero run before it, and the bits of the code alone
    // and with the extra bits (len 0: no entry). Codes without extra bits
    // have value 0: a run of zeros (run 15: sixteen zeros) or, with run 64,
    // the end of the block; progressive scans read those codes themselves.
    struct {
        i16 value;
        u8 run;
        u8 code_len;
        u8 len;
    } ac_fast[k_fast_size];
    // A DC category code and its extra bits: the difference and the bits of
    // both (len 0: no entry).
    struct {
        i16 diff;
        u8 len;
    } dc_fast[k_fast_size];
};

struct JpegQuantTable {
    i32 q[64];  // zigzag order
};

// Wrapping 32-bit arithmetic on signed values (the coefficient stores wrap).
inline i32 wrap_add(i32 a, i32 b) { return (i32)((u32)a + (u32)b); }
inline i32 wrap_mul(i32 a, i32 b) { return (i32)((u32)a * (u32)b); }
inline i32 wrap_shl(i32 a, i32 n) { return (i32)((u32)a << n); }
inline u8 clamp_byte(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : (u8)v; }

void jpeg_bits_init(JpegBitReader *r, const u8 *data, u32 size) {
    r->data = data;
    r->size = size;
    r->pos = 0;
    r->acc = 0;
    r->nbits = 0;
    r->ran_out = 0;
}

// Tops the accumulator up to at least 57 bits while data lasts: away from
// the end, eight bytes are read at once and the whole bytes that fit taken.
inline void jpeg_refill(JpegBitReader *r) {
    if ((u64)r->pos + 8 <= r->size) {
        u64 w;
        memcpy(&w, r->data + r->pos, 8);
        w = __builtin_bswap64(w);
        i32 k = (63 - r->nbits) >> 3;
        if (k > 0) {
            r->acc = (r->acc << (8 * k)) | (w >> (64 - 8 * k));
            r->pos += (u32)k;
            r->nbits += 8 * k;
        }
        return;
    }
    while (r->nbits <= 56 && r->pos < r->size) {
        r->acc = (r->acc << 8) | r->data[r->pos++];
        r->nbits += 8;
    }
}

inline u32 jpeg_get_bits(JpegBitReader *r, i32 n) {
    if (r->nbits < n) {
        jpeg_refill(r);
        if (r->nbits < n) {
            r->ran_out = 1;
            return 0;
        }
    }
    r->nbits -= n;
    return (u32)(r->acc >> r->nbits) & ((1u << n) - 1);
}

// n bits of any count (a corrupt DC category may ask for up to 255): the
// value is that of the last 16 bits at most, and every bit is consumed.
u32 jpeg_get_many_bits(JpegBitReader *r, i32 n) {
    u32 v = 0;
    while (n > 16 && !r->ran_out) {
        jpeg_get_bits(r, 16);
        n -= 16;
    }
    if (!r->ran_out) v = jpeg_get_bits(r, n);
    return v;
}

// The next k_fast_bits bits, zeros past the end of the data.
inline u32 jpeg_peek(JpegBitReader *r) {
    if (r->nbits < k_fast_bits) jpeg_refill(r);
    if (r->nbits >= k_fast_bits) return (u32)(r->acc >> (r->nbits - k_fast_bits)) & (k_fast_size - 1);
    return (u32)(r->acc << (k_fast_bits - r->nbits)) & (k_fast_size - 1);
}

// The hot loops keep the reader's accumulator in locals with top, a copy
// holding its next nbits bits at the top and zeros below: a look-up then
// waits on one shift of top alone, and acc changes only at a refill.
inline u64 jpeg_top(u64 acc, i32 nbits) { return nbits > 0 ? acc << (64 - nbits) : 0; }

inline void jpeg_top_reload(const JpegBitReader *r, u64 &acc, i32 &nbits, u64 &top) {
    acc = r->acc;
    nbits = r->nbits;
    top = jpeg_top(acc, nbits);
}

inline void jpeg_top_refill(JpegBitReader *r, u64 &acc, i32 &nbits, u64 &top) {
    r->acc = acc;
    r->nbits = nbits;
    jpeg_refill(r);
    jpeg_top_reload(r, acc, nbits, top);
}

// Codes longer than the look-up table's bits, one bit at a time.
i32 jpeg_decode_symbol_slow(const JpegHuffTable *t, JpegBitReader *r) {
    i32 offset = 0, base = 0;
    for (i32 len = 1; len <= 16; len++) {
        u32 bit = jpeg_get_bits(r, 1);
        if (r->ran_out) return -1;
        offset = 2 * offset + (i32)bit;
        if (t->counts[len] > 0) {
            if (offset < t->counts[len]) return t->symbols[base + offset];
            offset -= t->counts[len];
            base += t->counts[len];
        }
    }
    return -1;
}

inline i32 jpeg_decode_symbol(const JpegHuffTable *t, JpegBitReader *r) {
    u32 e = t->fast[jpeg_peek(r)];
    if (e != 0 && r->nbits >= (i32)(e >> 8)) {
        r->nbits -= (i32)(e >> 8);
        return (i32)(e & 0xFF);
    }
    return jpeg_decode_symbol_slow(t, r);
}

inline i32 jpeg_extend(u32 v, i32 s) {
    if (s == 0) return 0;
    if (s > 16) s = 16;
    return v >= (1u << (s - 1)) ? (i32)v : (i32)v - (i32)((1u << s) - 1);
}

// Fills a table from its 16 count bytes and its symbols; the caller has
// checked that the counts add up to at most 256.
void jpeg_build_huffman(JpegHuffTable *t, const u8 *count_bytes, const u8 *symbol_bytes) {
    t->counts[0] = 0;
    t->total = 0;
    for (i32 len = 1; len <= 16; len++) {
        t->counts[len] = count_bytes[len - 1];
        t->total += t->counts[len];
    }
    memset(t->symbols, 0, sizeof t->symbols);
    memcpy(t->symbols, symbol_bytes, (size_t)t->total);
    memset(t->fast, 0, sizeof t->fast);
    i32 code = 0, index = 0;
    for (i32 len = 1; len <= k_fast_bits; len++) {
        for (i32 i = 0; i < t->counts[len]; i++) {
            i32 first = code << (k_fast_bits - len), span = 1 << (k_fast_bits - len);
            if (first + span <= (i32)k_fast_size && index < 256) {
                u16 entry = (u16)((len << 8) | t->symbols[index]);
                for (i32 j = 0; j < span; j++) t->fast[first + j] = entry;
            }
            code++;
            index++;
        }
        code <<= 1;
    }
    memset(t->ac_fast, 0, sizeof t->ac_fast);
    memset(t->dc_fast, 0, sizeof t->dc_fast);
    for (u32 i = 0; i < k_fast_size; i++) {
        u32 e = t->fast[i];
        i32 len = (i32)(e >> 8), rs = (i32)(e & 0xFF), s = rs & 15;
        if (len == 0) continue;
        if (rs <= 15 && len + rs <= k_fast_bits) {
            u32 extra = rs == 0 ? 0 : ((u32)i >> (k_fast_bits - len - rs)) & ((1u << rs) - 1);
            t->dc_fast[i].diff = (i16)jpeg_extend(extra, rs);
            t->dc_fast[i].len = (u8)(len + rs);
        }
        if (len + s > k_fast_bits) continue;
        u32 extra = s == 0 ? 0 : ((u32)i >> (k_fast_bits - len - s)) & ((1u << s) - 1);
        t->ac_fast[i].value = (i16)jpeg_extend(extra, s);
        t->ac_fast[i].run = (u8)(rs == 0 ? 64 : rs >> 4);
        t->ac_fast[i].code_len = (u8)len;
        t->ac_fast[i].len = (u8)(len + s);
    }
}

// Copies the entropy-coded bytes without stuffing and restart markers into a
// new buffer, up to the first other marker or the end; *extent is the length
// of input taken. Null when memory is short.
u8 *jpeg_unstuff(const u8 *in, u32 length, u32 *out_length, u32 *extent) {
    // Only the first *out_length bytes are ever read.
    u8 *out = (u8 *)rt_try_alloc_uninit(length > 0 ? (i64)length : 1);
    if (!out) return nullptr;
    u32 n = 0, i = 0;
    while (i < length) {
        // Eight bytes without an FF at once.
        while (i + 8 <= length) {
            u64 w;
            memcpy(&w, in + i, 8);
            u64 x = ~w;  // a zero byte where w has FF
            if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0) break;
            memcpy(out + n, &w, 8);
            n += 8;
            i += 8;
        }
        if (i >= length) break;
        u8 b = in[i];
        if (b != 0xFF) {
            out[n++] = b;
            i++;
            continue;
        }
        if (i + 1 >= length) break;
        u8 next = in[i + 1];
        if (next == 0x00) {
            out[n++] = 0xFF;
            i += 2;
        } else if (next >= 0xD0 && next <= 0xD7) {
            i += 2;
        } else {
            break;
        }
    }
    *out_length = n;
    *extent = i;
    return out;
}

// jpeg_dc_diff for the codes the look-up does not cover: apart, so that the
// look-up inlines.
__attribute__((noinline)) bool jpeg_dc_diff_slow(JpegBitReader *r, const JpegHuffTable *dc, i32 *out_diff,
                                                 i32 *err) {
    i32 t = jpeg_decode_symbol(dc, r);
    if (t < 0) {
        *err = JPEG_ERR_HUFFMAN;
        return false;
    }
    *out_diff = t == 0 ? 0 : jpeg_extend(jpeg_get_many_bits(r, t), t);
    if (r->ran_out) {
        *err = JPEG_ERR_MALFORMED;
        return false;
    }
    return true;
}

// The DC difference of a block: a category symbol and its extra bits.
// Returns false with *err set on a bad code or on data that ran out.
inline bool jpeg_dc_diff(JpegBitReader *r, const JpegHuffTable *dc, i32 *out_diff, i32 *err) {
    const auto &f = dc->dc_fast[jpeg_peek(r)];
    if (f.len != 0 && r->nbits >= f.len) {
        r->nbits -= f.len;
        *out_diff = f.diff;
        return true;
    }
    return jpeg_dc_diff_slow(r, dc, out_diff, err);
}

// A block's samples from its dequantised coefficients at dst, the block left
// all zero; extent is past the last zigzag position that may be non-zero.
// Positions 0..9 lie in the top-left 4 x 4 corner.
inline void jpeg_block_out(i32 *b, i32 extent, u8 *dst, u32 stride) {
    if (extent > 10)
        jpeg_idct_store_fast(b, dst, stride);
    else if (extent > 1)
        jpeg_idct_store4_fast(b, dst, stride);
    else
        jpeg_dc_store(b, dst, stride);
}

// A baseline block being decoded: its coefficients as 16-bit values, which
// the transform loads as they are, and the few that do not fit 16 bits
// (corrupt files, unusual quantisers) in full in wide, all zero otherwise.
struct JpegBlock {
    alignas(16) i16 c[64];
    alignas(16) i32 wide[64];
    bool any_wide;
};

// Each position is set at most once a block (the decoders' positions only
// grow), so a full value in wide is never left behind by a later one.
inline void jpeg_block_set(JpegBlock *b, u32 pos, i32 v) {
    b->c[pos] = (i16)v;
    if ((u32)v + 32768u > 0xFFFFu) {
        b->wide[pos] = v;
        b->any_wide = true;
    }
}

// jpeg_block_out for such a block, which is left all zero. With a value
// that does not fit, the block is widened (a position that holds a full
// value keeps it: such values are never zero) and takes the 32-bit kernels.
inline void jpeg_block16_out(JpegBlock *b, i32 extent, u8 *dst, u32 stride) {
    if (b->any_wide) {
        for (i32 j = 0; j < 64; j++)
            if (b->wide[j] == 0) b->wide[j] = b->c[j];
        memset(b->c, 0, sizeof b->c);
        b->any_wide = false;
        jpeg_block_out(b->wide, extent, dst, stride);
    } else if (extent > 10)
        jpeg_idct_store16_fast(b->c, dst, stride);
    else if (extent > 1)
        jpeg_idct_store4_16_fast(b->c, dst, stride);
    else
        jpeg_dc_store16(b->c, dst, stride);
}

// An AC code the look-up does not cover (longer codes, the last bits of the
// data) at position *k of a baseline block: -1 when the block goes on, 0 when
// it ends, or an error.
__attribute__((noinline)) i32 jpeg_ac_slow(JpegBitReader *r, const JpegHuffTable *ac, const JpegQuantTable *q,
                                           JpegBlock *b, i32 *k) {
    i32 rs = jpeg_decode_symbol(ac, r);
    if (rs < 0) return JPEG_ERR_HUFFMAN;
    if (rs == 0) return 0;
    i32 run = rs >> 4, s = rs & 15;
    if (s == 0 && run == 15) {
        *k += 16;
        return *k <= 63 ? -1 : 0;
    }
    *k += run;
    if (*k > 63) return 0;
    if (s > 0) {
        i32 v = jpeg_extend(jpeg_get_bits(r, s), s);
        if (r->ran_out) return JPEG_ERR_MALFORMED;
        jpeg_block_set(b, k_zigzag[*k], wrap_mul(v, q->q[*k]));
    }
    *k += 1;
    return *k <= 63 ? -1 : 0;
}

// One baseline block: its coefficients go into b, which is all zero before
// and after, and its samples to 8 rows of 8 bytes at dst. 0 or an error. The
// bit reader's accumulator is held in locals through the loop.
i32 jpeg_decode_block(JpegBitReader *r, const JpegHuffTable *dc, const JpegHuffTable *ac,
                      const JpegQuantTable *q, i32 *pred, JpegBlock *b, u8 *dst, u32 stride) {
    if (r->nbits < k_fast_bits) jpeg_refill(r);
    u64 acc, top;
    i32 nbits;
    jpeg_top_reload(r, acc, nbits, top);
    // The DC difference as jpeg_dc_diff reads it; a short category code
    // whose extra bits run past the look-up's bits is read here too.
    i32 diff = 0;
    u32 dc_peek = (u32)(top >> (64 - k_fast_bits));
    const auto &fd = dc->dc_fast[dc_peek];
    u32 dc_code = dc->fast[dc_peek];
    i32 dc_len = (i32)(dc_code >> 8), dc_size = (i32)(dc_code & 0xFF);
    if (fd.len != 0 && nbits >= fd.len) {
        nbits -= fd.len;
        top <<= fd.len;
        diff = fd.diff;
    } else if (dc_code != 0 && dc_size >= 1 && dc_size <= 16 && nbits >= dc_len + dc_size) {
        diff = jpeg_extend((u32)((top << dc_len) >> (64 - dc_size)), dc_size);
        nbits -= dc_len + dc_size;
        top <<= dc_len + dc_size;
    } else {
        i32 err = 0;
        if (!jpeg_dc_diff_slow(r, dc, &diff, &err)) return err;
        jpeg_top_reload(r, acc, nbits, top);
    }
    *pred = wrap_add(*pred, diff);
    jpeg_block_set(b, 0, wrap_mul(*pred, q->q[0]));
    i32 k = 1;
    const i32 *qk = q->q;
    for (;;) {
        if (nbits < k_fast_bits) jpeg_top_refill(r, acc, nbits, top);
        // The next k_fast_bits bits, zeros past the end of the data.
        u32 peek = (u32)(top >> (64 - k_fast_bits));
        // A code and its extra bits in the next bits: one look-up. A run
        // past the block's end ends it after the code alone, as below.
        const auto &f = ac->ac_fast[peek];
        if (f.len != 0 && nbits >= f.len) {
            i32 nk = k + f.run;
            if (nk > 63) {
                nbits -= f.code_len;
                break;
            }
            nbits -= f.len;
            top <<= f.len;
            jpeg_block_set(b, k_zigzag[nk], wrap_mul(f.value, qk[nk]));
            k = nk + 1;
            if (k > 63) break;
            continue;
        }
        // A short code whose extra bits run past the look-up's bits (large
        // coefficients): the code by the plain look-up, its bits from top.
        u32 code = ac->fast[peek];
        i32 cl = (i32)(code >> 8), rs = (i32)(code & 0xFF), sz = rs & 15;
        if (code != 0 && sz != 0 && nbits >= cl + sz) {
            i32 nk = k + (rs >> 4);
            if (nk > 63) {
                nbits -= cl;
                break;
            }
            u32 v = (u32)((top << cl) >> (64 - sz));
            nbits -= cl + sz;
            top <<= cl + sz;
            jpeg_block_set(b, k_zigzag[nk], wrap_mul(jpeg_extend(v, sz), qk[nk]));
            k = nk + 1;
            if (k > 63) break;
            continue;
        }
        r->acc = acc;
        r->nbits = nbits;
        i32 slow_k = k;  // k itself stays out of memory
        i32 e = jpeg_ac_slow(r, ac, q, b, &slow_k);
        k = slow_k;
        jpeg_top_reload(r, acc, nbits, top);
        if (e > 0) return e;
        if (e == 0) break;
    }
    r->acc = acc;
    r->nbits = nbits;
    // k is past the last code read.
    jpeg_block16_out(b, k, dst, stride);
    return 0;
}

// Planes to opaque pixels: nearest-sample chroma, JFIF colour conversion,
// one MCU row at a time while its samples are in cache. The planes hold the
// samples of MCU row my, 8 v rows of each component at stride; a component of
// factors h x v is sampled at (x * h / hmax, y * v / vmax) for pixel (x, y).
// Each component is mapped by its own factors (a file may sample Cb and Cr,
// or even Y, at rates of their own); the usual layout, Y at the full rate and
// Cb and Cr alike, keeps the one-map loop.
struct JpegColour {
    u32 width, height, ncomp, hmax, vmax;
    u32 h[3], v[3];
    bool usual;
    // Chroma at the full or half horizontal rate (4:4:4, 4:2:2, 4:2:0) has a
    // row kernel of its own; -1 otherwise.
    i32 chroma_shift;
    u32 *map;  // the column of each pixel in each component
    // The four chroma terms of every sample value, each shifted on its own:
    // R = Y + ((cr 359) >> 8), G = Y - ((cb 88) >> 8) - ((cr 183) >> 8),
    // B = Y + ((cb 454) >> 8), with cb, cr = sample - 128.
    i32 r_cr[256], g_cb[256], g_cr[256], b_cb[256];
};

// False when memory is short.
bool jpeg_colour_init(JpegColour *c, u32 width, u32 height, u32 ncomp, const u32 h[3], const u32 v[3],
                      u32 hmax, u32 vmax) {
    c->width = width;
    c->height = height;
    c->ncomp = ncomp;
    c->hmax = hmax;
    c->vmax = vmax;
    for (u32 i = 0; i < 3; i++) {
        c->h[i] = h[i];
        c->v[i] = v[i];
    }
    c->map = nullptr;
    c->usual = ncomp != 3 || (h[0] == hmax && v[0] == vmax && h[1] == h[2] && v[1] == v[2]);
    c->chroma_shift = !c->usual || ncomp != 3 ? -1 : h[1] == hmax ? 0 : 2 * h[1] == hmax ? 1 : -1;
    if (ncomp != 3) return true;
    c->map = (u32 *)rt_try_alloc((i64)width * 4 * 3, nullptr);
    if (!c->map) return false;
    for (u32 k = 0; k < 3; k++)
        for (u32 x = 0; x < width; x++) c->map[(size_t)k * width + x] = x * h[k] / hmax;
    for (i32 s = 0; s < 256; s++) {
        i32 d = s - 128;
        c->r_cr[s] = (d * 359) >> 8;
        c->g_cb[s] = -((d * 88) >> 8);
        c->g_cr[s] = -((d * 183) >> 8);
        c->b_cb[s] = (d * 454) >> 8;
    }
    return true;
}

void jpeg_colour_free(JpegColour *c) { rt_free(c->map, 0); }

// The pixel rows of MCU row my from the planes that hold its samples.
void jpeg_colour_rows(const JpegColour *c, PixelBuffer out, u32 my, const u8 *const planes[3], u32 stride) {
    u32 width = c->width, vmax = c->vmax;
    u32 y0 = my * 8 * vmax, y1 = y0 + 8 * vmax;
    if (y1 > c->height) y1 = c->height;
    for (u32 y = y0; y < y1; y++) {
        u32 *dst = out + (size_t)y * width;
        if (c->ncomp == 1) {
            const u8 *yrow = planes[0] + (size_t)(y - y0) * stride;
            for (u32 x = 0; x < width; x++) {
                u32 g = yrow[x];
                dst[x] = 0xFF000000u | (g << 16) | (g << 8) | g;
            }
            continue;
        }
        const u8 *rows[3];
        for (u32 k = 0; k < 3; k++)
            rows[k] = planes[k] + (size_t)(y * c->v[k] / vmax - my * 8 * c->v[k]) * stride;
        if (c->chroma_shift >= 0) {
            // The next row on the same chroma rows (chroma at half the
            // vertical rate) shares their terms.
            if (y + 1 < y1 && c->v[1] == c->v[2] && (y * c->v[1] / vmax) == ((y + 1) * c->v[1] / vmax)) {
                const u8 *ynext = planes[0] + (size_t)((y + 1) * c->v[0] / vmax - my * 8 * c->v[0]) * stride;
                jpeg_ycc_rows2_fast(rows[0], ynext, rows[1], rows[2], (u32)c->chroma_shift, width, dst, dst + width);
                y++;
                continue;
            }
            jpeg_ycc_row_fast(rows[0], rows[1], rows[2], (u32)c->chroma_shift, width, dst);
            continue;
        }
        const i32 *r_cr = c->r_cr, *g_cb = c->g_cb, *g_cr = c->g_cr, *b_cb = c->b_cb;
        if (c->usual) {
            const u32 *m = c->map + width;
            for (u32 x = 0; x < width; x++) {
                i32 yy = rows[0][x];
                u32 cb = rows[1][m[x]], cr = rows[2][m[x]];
                dst[x] = 0xFF000000u | ((u32)clamp_byte(yy + r_cr[cr]) << 16) |
                         ((u32)clamp_byte(yy + g_cb[cb] + g_cr[cr]) << 8) | clamp_byte(yy + b_cb[cb]);
            }
            continue;
        }
        const u32 *my_ = c->map, *mcb = c->map + width, *mcr = c->map + 2 * (size_t)width;
        for (u32 x = 0; x < width; x++) {
            i32 yy = rows[0][my_[x]];
            u32 cb = rows[1][mcb[x]], cr = rows[2][mcr[x]];
            dst[x] = 0xFF000000u | ((u32)clamp_byte(yy + r_cr[cr]) << 16) |
                     ((u32)clamp_byte(yy + g_cb[cb] + g_cr[cr]) << 8) | clamp_byte(yy + b_cb[cb]);
        }
    }
}

// What a decode writes: one MCU row of samples per component, the pixels
// and the colour conversion's tables.
struct JpegOutput {
    u8 *planes[3];
    PixelBuffer pixels;
    JpegColour colour;
    bool have_colour;
};

// 0, or JPEG_ERR_MEMORY with whatever was taken left for jpeg_output_end.
i32 jpeg_output_new(JpegOutput *o, u32 width, u32 height, u32 ncomp, const u32 h[3], const u32 v[3], u32 hmax,
                    u32 vmax, u32 stride) {
    o->planes[0] = o->planes[1] = o->planes[2] = nullptr;
    o->pixels = nullptr;
    o->have_colour = false;
    for (u32 i = 0; i < ncomp; i++) {
        // One MCU row of the component; its blocks cover what the conversion
        // reads.
        o->planes[i] = (u8 *)rt_try_alloc_uninit((i64)stride * 8 * v[i]);
        if (!o->planes[i]) return JPEG_ERR_MEMORY;
    }
    // Every pixel is written, row by row, as its MCU row is done.
    o->pixels = image_alloc_pixels_uninit(width, height);
    if (!o->pixels) return JPEG_ERR_MEMORY;
    o->have_colour = jpeg_colour_init(&o->colour, width, height, ncomp, h, v, hmax, vmax);
    return o->have_colour ? 0 : JPEG_ERR_MEMORY;
}

// Releases the planes and tables; the pixels when keep is false (null is
// then returned).
PixelBuffer jpeg_output_end(JpegOutput *o, bool keep) {
    if (o->have_colour) jpeg_colour_free(&o->colour);
    for (u32 i = 0; i < 3; i++) rt_free(o->planes[i], 0);
    if (!keep && o->pixels) {
        rt_free(o->pixels, 0);
        o->pixels = nullptr;
    }
    return o->pixels;
}


inline u32 be16(const u8 *p) { return ((u32)p[0] << 8) | p[1]; }

// Table slots of one decode.
struct JpegTables {
    JpegQuantTable *quant[4];
    JpegHuffTable *dc[4];
    JpegHuffTable *ac[4];
};

void jpeg_tables_new(JpegTables *t) {
    for (i32 i = 0; i < 4; i++) {
        t->quant[i] = (JpegQuantTable *)rt_alloc(sizeof(JpegQuantTable));
        t->dc[i] = (JpegHuffTable *)rt_alloc(sizeof(JpegHuffTable));
        t->ac[i] = (JpegHuffTable *)rt_alloc(sizeof(JpegHuffTable));
    }
}

void jpeg_tables_free(JpegTables *t) {
    for (i32 i = 0; i < 4; i++) {
        rt_free(t->quant[i], sizeof(JpegQuantTable));
        rt_free(t->dc[i], sizeof(JpegHuffTable));
        rt_free(t->ac[i], sizeof(JpegHuffTable));
    }
}

// Slot 1, 2 or 3 for those numbers, slot 0 for any other.
inline u32 jpeg_pick_slot(u32 number) { return number >= 1 && number <= 3 ? number : 0; }

// DQT payload [p, end): 0 or error 8.
i32 jpeg_read_dqt(const u8 *p, const u8 *end, JpegTables *t) {
    while (p < end) {
        u32 pq = *p++;
        JpegQuantTable *q = t->quant[jpeg_pick_slot(pq & 15)];
        u32 need = pq > 15 ? 128 : 64;
        if ((u32)(end - p) < need) return JPEG_ERR_MALFORMED;
        for (i32 k = 0; k < 64; k++) q->q[k] = pq > 15 ? (i32)be16(p + 2 * k) : p[k];
        p += need;
    }
    return 0;
}

// DHT payload [p, end); progressive selects among four DC and four AC slots,
// baseline among DC 0, DC 1, AC 0, AC 1 (every other pair fills DC 0).
i32 jpeg_read_dht(const u8 *p, const u8 *end, JpegTables *t, bool progressive) {
    while (p < end) {
        u32 tcth = *p++;
        u32 tc = tcth >> 4, th = tcth & 15;
        if (end - p < 16) return JPEG_ERR_MALFORMED;
        const u8 *counts = p;
        p += 16;
        u32 total = 0;
        for (i32 i = 0; i < 16; i++) total += counts[i];
        if (total > 256 || (u32)(end - p) < total) return JPEG_ERR_MALFORMED;
        JpegHuffTable *table;
        if (progressive) {
            table = tc == 1 ? t->ac[jpeg_pick_slot(th)] : t->dc[jpeg_pick_slot(th)];
        } else if (tc == 0 && th <= 1) {
            table = t->dc[th];
        } else if (tc == 1 && th <= 1) {
            table = t->ac[th];
        } else {
            table = t->dc[0];
        }
        jpeg_build_huffman(table, counts, p);
        p += total;
    }
    return 0;
}

// Plane geometry of a frame; false when a plane would not fit 32-bit lengths.
bool jpeg_plane_size(u32 width, u32 height, u32 hmax, u32 vmax, u32 *mcux, u32 *mcuy,
                     u32 *stride, u32 *rows) {
    *mcux = (width + 8 * hmax - 1) / (8 * hmax);
    *mcuy = (height + 8 * vmax - 1) / (8 * vmax);
    u64 s = (u64)*mcux * hmax * 8, r = (u64)*mcuy * vmax * 8;
    if (s * r > 0xFFFFFFFFu) return false;
    *stride = (u32)s;
    *rows = (u32)r;
    return true;
}

// ---------------------------------------------------------------------------
// Progressive path

struct JpegComponent {
    i64 id, h, v, tq;
    i64 blocks_per_line, block_lines;
    i64 blocks_across, blocks_down;
    i32 *coefs;
    i64 dc_pred;
    // The coefficients are taken from the allocator uncleared: the first scan
    // of a component clears them, block by block as it writes them when it is
    // a first DC scan that visits every block (clearing), otherwise whole
    // before it starts; cleared is set once that scan has run.
    bool cleared, clearing;
};

struct JpegScan {
    i64 ns;
    i64 comp[4];
    i64 dc[4];
    i64 ac[4];
    i64 ss, se, ah, al;
    i64 eobrun;
};

// The bit reader's accumulator held in locals through a refinement scan's
// block (the reader itself is written only around a refill or a long code and
// at the end), with the reads of jpeg_get_bits and jpeg_decode_symbol.
struct JpegLocalBits {
    JpegBitReader *r;
    u64 acc;
    i32 nbits;
};

inline void jpeg_local_refill(JpegLocalBits &s) {
    s.r->acc = s.acc;
    s.r->nbits = s.nbits;
    jpeg_refill(s.r);
    s.acc = s.r->acc;
    s.nbits = s.r->nbits;
}

inline u32 jpeg_local_bits(JpegLocalBits &s, i32 n) {
    if (s.nbits < n) {
        jpeg_local_refill(s);
        if (s.nbits < n) {
            s.r->ran_out = 1;
            return 0;
        }
    }
    s.nbits -= n;
    return (u32)(s.acc >> s.nbits) & ((1u << n) - 1);
}

inline i32 jpeg_local_symbol(const JpegHuffTable *t, JpegLocalBits &s) {
    if (s.nbits < k_fast_bits) jpeg_local_refill(s);
    u32 peek = s.nbits >= k_fast_bits ? (u32)(s.acc >> (s.nbits - k_fast_bits)) & (k_fast_size - 1)
                                      : (u32)(s.acc << (k_fast_bits - s.nbits)) & (k_fast_size - 1);
    u32 e = t->fast[peek];
    if (e != 0 && s.nbits >= (i32)(e >> 8)) {
        s.nbits -= (i32)(e >> 8);
        return (i32)(e & 0xFF);
    }
    s.r->acc = s.acc;
    s.r->nbits = s.nbits;
    i32 v = jpeg_decode_symbol_slow(t, s.r);
    s.acc = s.r->acc;
    s.nbits = s.r->nbits;
    return v;
}

// Refines a non-zero coefficient by one correction bit.
inline void jpeg_refine(JpegLocalBits &s, i32 *c, i32 p1) {
    if (jpeg_local_bits(s, 1) && (*c & p1) == 0) *c = *c >= 0 ? wrap_add(*c, p1) : wrap_add(*c, -p1);
}

// A block of a DC scan (first or refining): small, so the scan loops take it
// inline.
inline bool jpeg_progressive_dc(JpegBitReader *r, const JpegScan *scan, JpegComponent *comp, i32 *b,
                                const JpegHuffTable *dc) {
    i32 al = (i32)scan->al;
    if (scan->ah == 0) {
        i32 err = 0, diff = 0;
        if (!jpeg_dc_diff(r, dc, &diff, &err)) return false;
        if (comp->clearing) memset(b, 0, 64 * sizeof *b);
        comp->dc_pred = wrap_add((i32)comp->dc_pred, diff);
        b[0] = wrap_shl((i32)comp->dc_pred, al);
    } else if (jpeg_get_bits(r, 1)) {
        b[0] |= 1 << al;
    }
    return !r->ran_out;
}

bool jpeg_decode_block_progressive(JpegBitReader *r, JpegScan *scan, JpegComponent *comp,
                                   i32 *b, const JpegHuffTable *dc, const JpegHuffTable *ac) {
    i32 al = (i32)scan->al, ss = (i32)scan->ss, se = (i32)scan->se;
    if (ss == 0) return jpeg_progressive_dc(r, scan, comp, b, dc);
    if (scan->ah == 0) {
        if (scan->eobrun > 0) {
            scan->eobrun--;
            return true;
        }
        // The accumulator in locals as in baseline blocks; the reader is
        // written around refills and the codes the look-up does not cover.
        u64 acc, top;
        i32 nbits;
        jpeg_top_reload(r, acc, nbits, top);
        for (i32 k = ss; k <= se;) {
            if (nbits < k_fast_bits) jpeg_top_refill(r, acc, nbits, top);
            // A code and its extra bits in one look-up, as in baseline blocks.
            const auto &f = ac->ac_fast[(u32)(top >> (64 - k_fast_bits))];
            if (f.len != 0 && f.value != 0 && nbits >= f.len) {
                if (k + f.run > 63) return false;
                nbits -= f.len;
                top <<= f.len;
                k += f.run;
                b[k] = wrap_shl(f.value, al);
                k++;
                continue;
            }
            r->acc = acc;
            r->nbits = nbits;
            i32 rs = jpeg_decode_symbol(ac, r);
            if (rs < 0) return false;
            i32 run = rs >> 4, s = rs & 15;
            if (s > 0) {
                if (k + run > 63) return false;
                k += run;
                b[k] = wrap_shl(jpeg_extend(jpeg_get_bits(r, s), s), al);
                k++;
            } else if (run < 15) {
                scan->eobrun = (1 << run) - 1;
                if (run > 0) scan->eobrun += jpeg_get_bits(r, run);
                return !r->ran_out;
            } else {
                k += 16;
            }
            jpeg_top_reload(r, acc, nbits, top);
        }
        r->acc = acc;
        r->nbits = nbits;
        return !r->ran_out;
    }
    // AC refinement. The non-zero coefficients are found through a mask of
    // the block's non-zero positions, kept as new ones are set.
    JpegLocalBits bits{r, r->acc, r->nbits};
    i32 p1 = 1 << al;
    i32 k = ss;
    bool ok = true;
    u64 nz = jpeg_nonzero_mask_fast(b);
    const u64 upto_se = se == 63 ? ~0ull : (1ull << (se + 1)) - 1;
    if (scan->eobrun == 0) {
        for (; k <= se; k++) {
            i32 rs = jpeg_local_symbol(ac, bits);
            if (rs < 0) {
                ok = false;
                break;
            }
            i32 run = rs >> 4, s = rs & 15, value = 0;
            if (s > 0) {
                value = jpeg_local_bits(bits, 1) ? p1 : -p1;
            } else if (run != 15) {
                scan->eobrun = 1 << run;
                if (run > 0) scan->eobrun += jpeg_local_bits(bits, run);
                break;
            }
            // Walking k..se, each non-zero coefficient is refined and each
            // zero one counts against the run; the walk stops at the zero
            // after the run (or past se).
            u64 ahead = upto_se & ~((1ull << k) - 1);
            u64 zeros = ahead & ~nz;
            for (; run > 0 && zeros; run--) zeros &= zeros - 1;
            i32 stop = zeros ? __builtin_ctzll(zeros) : se + 1;
            u64 refine = nz & ahead & (stop == 64 ? ~0ull : (1ull << stop) - 1);
            for (; refine; refine &= refine - 1) jpeg_refine(bits, &b[__builtin_ctzll(refine)], p1);
            k = stop;
            if (value != 0 && k <= se) {
                b[k] = value;
                nz |= 1ull << k;
            }
            if (r->ran_out) {
                ok = false;
                break;
            }
        }
    }
    if (ok && scan->eobrun > 0) {
        if (k <= se)
            for (u64 refine = nz & upto_se & ~((1ull << k) - 1); refine; refine &= refine - 1)
                jpeg_refine(bits, &b[__builtin_ctzll(refine)], p1);
        scan->eobrun--;
    }
    r->acc = bits.acc;
    r->nbits = bits.nbits;
    return ok && !r->ran_out;
}

inline void jpeg_restart(JpegBitReader *r) { r->nbits &= ~7; }

// Decodes one scan whose entropy data starts at start; the offset past its
// data, or 0 on failure.
u32 jpeg_decode_scan(const u8 *data, u32 length, u32 start, JpegScan *scan, JpegComponent *comps,
                     u32 restart, u32 mcux, u32 mcuy, JpegTables *t) {
    u32 ulen = 0, taken = 0;
    u8 *unstuffed = jpeg_unstuff(data + start, length - start, &ulen, &taken);
    if (!unstuffed) return 0;
    u32 extent = start + taken;
    JpegBitReader reader;
    jpeg_bits_init(&reader, unstuffed, ulen);
    for (i64 i = 0; i < scan->ns; i++) comps[scan->comp[i]].dc_pred = 0;
    scan->eobrun = 0;
    u32 count = 0;
    bool ok = true;
    if (scan->ns == 1) {
        JpegComponent *c = &comps[scan->comp[0]];
        const JpegHuffTable *dc = t->dc[jpeg_pick_slot((u32)scan->dc[0])];
        const JpegHuffTable *ac = t->ac[jpeg_pick_slot((u32)scan->ac[0])];
        for (i64 row = 0; ok && row < c->blocks_down; row++) {
            for (i64 col = 0; col < c->blocks_across; col++) {
                if (restart > 0 && count > 0 && count % restart == 0) {
                    jpeg_restart(&reader);
                    c->dc_pred = 0;
                    scan->eobrun = 0;
                }
                i32 *b = c->coefs + (size_t)(row * c->blocks_per_line + col) * 64;
                // The scan walks the blocks 256 bytes apart, one cache line of
                // each at most touched by most scans: asked for well ahead.
                __builtin_prefetch(b + 16 * 64 + scan->ss, 1);
                bool done = scan->ss == 0 ? jpeg_progressive_dc(&reader, scan, c, b, dc)
                                          : jpeg_decode_block_progressive(&reader, scan, c, b, dc, ac);
                if (!done) {
                    ok = false;
                    break;
                }
                count++;
            }
        }
    } else {
        for (u32 my = 0; ok && my < mcuy; my++) {
            for (u32 mx = 0; ok && mx < mcux; mx++) {
                if (restart > 0 && count > 0 && count % restart == 0) {
                    jpeg_restart(&reader);
                    for (i64 i = 0; i < scan->ns; i++) comps[scan->comp[i]].dc_pred = 0;
                }
                for (i64 i = 0; ok && i < scan->ns; i++) {
                    JpegComponent *c = &comps[scan->comp[i]];
                    const JpegHuffTable *dc = t->dc[jpeg_pick_slot((u32)scan->dc[i])];
                    for (i64 by = 0; ok && by < c->v; by++) {
                        for (i64 bx = 0; bx < c->h; bx++) {
                            i64 block = ((my * c->v + by) * c->blocks_per_line + mx * c->h + bx);
                            __builtin_prefetch(c->coefs + (size_t)(block + 8 * c->h) * 64, 1);
                            // Scans of several components are DC scans.
                            if (!jpeg_progressive_dc(&reader, scan, c, c->coefs + (size_t)block * 64, dc)) {
                                ok = false;
                                break;
                            }
                        }
                    }
                }
                count++;
            }
        }
    }
    rt_free(unstuffed, ulen);
    return ok ? extent : 0;
}

JpegResult jpeg_error(i32 e) { return JpegResult{nullptr, e}; }

inline size_t jpeg_coef_bytes(const JpegComponent *c) { return (size_t)(c->blocks_per_line * c->block_lines) * 256; }

JpegResult jpeg_decode_progressive(const u8 *data, u32 length, i32 *out_width, i32 *out_height) {
    JpegTables t;
    jpeg_tables_new(&t);
    JpegComponent comps[3];
    memset(comps, 0, sizeof comps);
    u32 ncomp = 0, width = 0, height = 0, hmax = 1, vmax = 1, restart = 0;
    u32 mcux = 0, mcuy = 0, stride = 0, rows = 0, scans = 0;
    bool frame = false;
    i32 err = 0;

    u64 off = 2;
    while (err == 0 && off + 3 < length) {
        u8 b = data[off], m = data[off + 1];
        if (b != 0xFF || m == 0xFF) {
            off++;
            continue;
        }
        if (m == 0x00 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
            off += 2;
            continue;
        }
        if (m == 0xD9) break;
        u32 len = be16(data + off + 2);
        if (len < 2 || (u64)off + 2 + len > length) {
            err = JPEG_ERR_MALFORMED;
            break;
        }
        const u8 *p = data + off + 4, *end = data + off + 2 + len;
        if (m == 0xC2) {
            if (len < 8 || p[0] != 8) {
                err = JPEG_ERR_PRECISION;
                break;
            }
            height = be16(p + 1);
            width = be16(p + 3);
            u32 n = p[5];
            if (n != 1 && n != 3) {
                err = JPEG_ERR_COMPONENTS;
                break;
            }
            if (len < 8 + 3 * n) {
                err = JPEG_ERR_MALFORMED;
                break;
            }
            // A second frame header replaces the first.
            for (u32 i = 0; i < 3; i++) rt_free(comps[i].coefs, 0);
            memset(comps, 0, sizeof comps);
            frame = false;
            ncomp = n;
            hmax = vmax = 1;
            for (u32 i = 0; i < n; i++) {
                const u8 *c = p + 6 + 3 * i;
                comps[i].id = c[0];
                comps[i].h = c[1] >> 4;
                comps[i].v = c[1] & 15;
                comps[i].tq = c[2] & 3;
                if (comps[i].h < 1 || comps[i].h > 4 || comps[i].v < 1 || comps[i].v > 4) {
                    err = JPEG_ERR_MALFORMED;
                    break;
                }
            }
            if (err) break;
            if (n == 1) comps[0].h = comps[0].v = 1;
            for (u32 i = 0; i < n; i++) {
                if ((u32)comps[i].h > hmax) hmax = (u32)comps[i].h;
                if ((u32)comps[i].v > vmax) vmax = (u32)comps[i].v;
            }
            if (width == 0 || height == 0) {
                err = JPEG_ERR_ZERO_SIZE;
                break;
            }
            if (!jpeg_plane_size(width, height, hmax, vmax, &mcux, &mcuy, &stride, &rows)) {
                err = JPEG_ERR_MEMORY;
                break;
            }
            for (u32 i = 0; i < n; i++) {
                JpegComponent *c = &comps[i];
                c->blocks_per_line = c->h * mcux;
                c->block_lines = c->v * mcuy;
                u64 cw = ((u64)width * c->h + hmax - 1) / hmax;
                u64 ch = ((u64)height * c->v + vmax - 1) / vmax;
                c->blocks_across = (i64)((cw + 7) / 8);
                c->blocks_down = (i64)((ch + 7) / 8);
                u64 bytes = (u64)c->blocks_per_line * c->block_lines * 256;
                c->coefs = bytes > 0xFFFFFFFFu ? nullptr : (i32 *)rt_try_alloc_uninit((i64)bytes);
                if (!c->coefs) {
                    err = JPEG_ERR_MEMORY;
                    break;
                }
            }
            if (err) break;
            frame = true;
        } else if (m == 0xDB) {
            err = jpeg_read_dqt(p, end, &t);
        } else if (m == 0xC4) {
            err = jpeg_read_dht(p, end, &t, true);
        } else if (m == 0xDD) {
            if (len > 3) restart = be16(p);
        } else if (m == 0xDA) {
            if (!frame) {
                err = JPEG_ERR_NO_FRAME;
                break;
            }
            u32 ns = len >= 3 ? p[0] : 0;
            if (ns < 1 || ns > ncomp || len < 6 + 2 * ns) {
                err = JPEG_ERR_MALFORMED;
                break;
            }
            JpegScan scan;
            memset(&scan, 0, sizeof scan);
            scan.ns = ns;
            for (u32 i = 0; i < ns; i++) {
                i64 found = -1;
                for (u32 c = 0; c < ncomp; c++)
                    if (comps[c].id == p[1 + 2 * i]) found = c;
                if (found < 0) {
                    err = JPEG_ERR_MALFORMED;
                    break;
                }
                scan.comp[i] = found;
                scan.dc[i] = p[2 + 2 * i] >> 4;
                scan.ac[i] = p[2 + 2 * i] & 15;
            }
            if (err) break;
            const u8 *q = p + 1 + 2 * ns;
            scan.ss = q[0];
            scan.se = q[1];
            scan.ah = q[2] >> 4;
            scan.al = q[2] & 15;
            bool valid = scan.ss <= scan.se && scan.se <= 63 && (scan.ss != 0 || scan.se == 0) &&
                         (scan.ss == 0 || ns == 1) && scan.al < 14;
            if (!valid) {
                err = JPEG_ERR_MALFORMED;
                break;
            }
            // A first DC scan of several components visits every block of
            // each; one of one component every block its picture covers.
            for (u32 i = 0; i < ns; i++) {
                JpegComponent *c = &comps[scan.comp[i]];
                if (c->cleared) continue;
                bool every = ns > 1 || (c->blocks_across == c->blocks_per_line && c->blocks_down == c->block_lines);
                c->clearing = scan.ss == 0 && scan.ah == 0 && every;
                if (!c->clearing) memset(c->coefs, 0, jpeg_coef_bytes(c));
            }
            u32 next = jpeg_decode_scan(data, length, (u32)(off + 2 + len), &scan, comps, restart, mcux,
                                        mcuy, &t);
            if (next == 0) {
                err = JPEG_ERR_HUFFMAN;
                break;
            }
            for (u32 i = 0; i < ns; i++) {
                comps[scan.comp[i]].cleared = true;
                comps[scan.comp[i]].clearing = false;
            }
            scans++;
            off = next;
            continue;
        }
        if (err) break;
        off += 2 + len;
    }
    if (err == 0 && (!frame || scans == 0)) err = JPEG_ERR_NO_SCAN;
    for (u32 i = 0; err == 0 && i < ncomp; i++)
        if (!comps[i].cleared) memset(comps[i].coefs, 0, jpeg_coef_bytes(&comps[i]));
    JpegOutput o{};
    if (err == 0) {
        u32 hs[3] = {1, 1, 1}, vs[3] = {1, 1, 1};
        for (u32 i = 0; i < ncomp; i++) {
            hs[i] = (u32)comps[i].h;
            vs[i] = (u32)comps[i].v;
        }
        err = jpeg_output_new(&o, width, height, ncomp, hs, vs, hmax, vmax, stride);
    }
    if (err == 0) {
        // Only the non-zero coefficients are dequantised into the block, which
        // the transforms leave all zero again; a block's extent picks the
        // transform as in baseline blocks.
        alignas(16) i32 block[64];
        jpeg_zero_block(block);
        for (u32 my = 0; my < mcuy; my++) {
            for (u32 i = 0; i < ncomp; i++) {
                JpegComponent *c = &comps[i];
                const JpegQuantTable *q = t.quant[c->tq];
                for (i64 by = (i64)my * c->v; by < (i64)(my + 1) * c->v; by++) {
                    for (i64 bx = 0; bx < c->blocks_per_line; bx++) {
                        const i32 *src = c->coefs + (size_t)(by * c->blocks_per_line + bx) * 64;
                        u64 nz = jpeg_nonzero_mask_fast(src);
                        for (u64 m = nz; m; m &= m - 1) {
                            i32 k = __builtin_ctzll(m);
                            block[k_zigzag[k]] = wrap_mul(src[k], q->q[k]);
                        }
                        u8 *dst = o.planes[i] + (size_t)(by - (i64)my * c->v) * 8 * stride + (size_t)bx * 8;
                        jpeg_block_out(block, nz ? 64 - __builtin_clzll(nz) : 0, dst, stride);
                    }
                }
            }
            jpeg_colour_rows(&o.colour, o.pixels, my, o.planes, stride);
        }
    }
    PixelBuffer pixels = jpeg_output_end(&o, err == 0);
    for (u32 i = 0; i < 3; i++) rt_free(comps[i].coefs, 0);
    jpeg_tables_free(&t);
    if (err) return jpeg_error(err);
    *out_width = (i32)width;
    *out_height = (i32)height;
    return JpegResult{pixels, 0};
}

}  // namespace

bool jpeg_sniff(const u8 *bytes, u32 length) {
    return bytes && length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

JpegResult jpeg_decode(const u8 *data, u32 length, i32 *out_width, i32 *out_height) {
    if (!jpeg_sniff(data, length)) return jpeg_error(JPEG_ERR_SIGNATURE);
    JpegTables t;
    jpeg_tables_new(&t);
    u32 width = 0, height = 0, ncomp = 0, hmax = 1, vmax = 1, restart = 0;
    u32 ch[4] = {0}, cv[4] = {0}, cq[4] = {0}, sdc[4] = {0}, sac[4] = {0};
    bool frame = false, scan = false;
    u32 scan_start = 0;
    i32 err = 0;

    u64 off = 2;
    while (off + 1 < length) {
        u8 b = data[off], m = data[off + 1];
        if (b != 0xFF || m == 0x00) {
            off++;
            continue;
        }
        if (m == 0xD9) break;
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
            off += 2;
            continue;
        }
        if (length - off < 4) break;
        u32 len = be16(data + off + 2);
        bool read = m == 0xC0 || m == 0xDB || m == 0xC4 || m == 0xDD || m == 0xDA;
        if (m == 0xC2) {
            jpeg_tables_free(&t);
            return jpeg_decode_progressive(data, length, out_width, out_height);
        }
        if (!read) {
            off += 2 + len;
            continue;
        }
        if (len < 2 || (u64)off + 2 + len > length) {
            err = JPEG_ERR_MALFORMED;
            break;
        }
        const u8 *p = data + off + 4, *end = data + off + 2 + len;
        if (m == 0xC0) {
            if (len < 11) break;
            if (p[0] != 8) {
                err = JPEG_ERR_PRECISION;
                break;
            }
            height = be16(p + 1);
            width = be16(p + 3);
            ncomp = p[5];
            if (ncomp != 1 && ncomp != 3) {
                err = JPEG_ERR_COMPONENTS;
                break;
            }
            if (len < 8 + 3 * ncomp) {
                err = JPEG_ERR_MALFORMED;
                break;
            }
            hmax = vmax = 1;
            for (u32 i = 0; i < ncomp; i++) {
                const u8 *c = p + 6 + 3 * i;
                ch[i] = c[1] >> 4;
                cv[i] = c[1] & 15;
                cq[i] = c[2];
                if (ch[i] > hmax) hmax = ch[i];
                if (cv[i] > vmax) vmax = cv[i];
            }
            frame = true;
        } else if (m == 0xDB) {
            err = jpeg_read_dqt(p, end, &t);
        } else if (m == 0xC4) {
            err = jpeg_read_dht(p, end, &t, false);
        } else if (m == 0xDD) {
            if (len > 3) restart = be16(p);
        } else {  // SOS: only the first scan of the file is decoded
            u32 ns = len >= 3 ? p[0] : 0;
            if (ns > 4 || len < 3 + 2 * ns) {
                err = JPEG_ERR_MALFORMED;
                break;
            }
            for (u32 i = 0; i < ns; i++) {
                sdc[i] = p[2 + 2 * i] >> 4;
                sac[i] = p[2 + 2 * i] & 15;
            }
            scan = true;
            scan_start = (u32)(off + 2 + len);
            break;
        }
        if (err) break;
        off += 2 + len;
    }
    if (err == 0 && !frame) err = JPEG_ERR_NO_FRAME;
    if (err == 0 && !scan) err = JPEG_ERR_NO_SCAN;
    if (err == 0 && (width == 0 || height == 0)) err = JPEG_ERR_ZERO_SIZE;
    if (err) {
        jpeg_tables_free(&t);
        return jpeg_error(err);
    }

    if (ncomp == 1) ch[0] = cv[0] = hmax = vmax = 1;
    // A component with a zero factor has no blocks, so nothing would write
    // the samples its pixels read.
    for (u32 i = 0; i < ncomp; i++)
        if (ch[i] == 0 || cv[i] == 0) err = JPEG_ERR_MALFORMED;
    u32 mcux, mcuy, stride, rows;
    u32 ulen = 0;
    u8 *unstuffed = nullptr;
    JpegOutput o{};
    if (err) {
    } else if (!jpeg_plane_size(width, height, hmax, vmax, &mcux, &mcuy, &stride, &rows)) {
        err = JPEG_ERR_MEMORY;
    } else {
        u32 taken = 0;
        unstuffed = jpeg_unstuff(data + scan_start, length - scan_start, &ulen, &taken);
        if (!unstuffed) err = JPEG_ERR_MEMORY;
        if (err == 0) err = jpeg_output_new(&o, width, height, ncomp, ch, cv, hmax, vmax, stride);
    }
    if (err == 0) {
        JpegBitReader reader;
        jpeg_bits_init(&reader, unstuffed, ulen);
        i32 pred[4] = {0, 0, 0, 0};
        JpegBlock block;
        memset(&block, 0, sizeof block);
        u32 count = 0;
        for (u32 my = 0; my < mcuy && err == 0; my++) {
            for (u32 mx = 0; mx < mcux && err == 0; mx++, count++) {
                if (restart > 0 && count > 0 && count % restart == 0) {
                    jpeg_restart(&reader);
                    pred[0] = pred[1] = pred[2] = pred[3] = 0;
                }
                for (u32 i = 0; i < ncomp && err == 0; i++) {
                    const JpegQuantTable *q = t.quant[jpeg_pick_slot(cq[i])];
                    const JpegHuffTable *dc = t.dc[sdc[i] == 1 ? 1 : 0];
                    const JpegHuffTable *ac = t.ac[sac[i] == 1 ? 1 : 0];
                    for (u32 by = 0; by < cv[i] && err == 0; by++) {
                        for (u32 bx = 0; bx < ch[i]; bx++) {
                            u8 *dst = o.planes[i] + (size_t)by * 8 * stride + (size_t)(mx * ch[i] + bx) * 8;
                            err = jpeg_decode_block(&reader, dc, ac, q, &pred[i], &block, dst, stride);
                            if (err) break;
                        }
                    }
                }
            }
            if (err == 0) jpeg_colour_rows(&o.colour, o.pixels, my, o.planes, stride);
        }
        if (err == 0 && reader.ran_out) err = JPEG_ERR_MALFORMED;
    }
    PixelBuffer pixels = jpeg_output_end(&o, err == 0);
    rt_free(unstuffed, 0);
    jpeg_tables_free(&t);
    if (err) return jpeg_error(err);
    *out_width = (i32)width;
    *out_height = (i32)height;
    return JpegResult{pixels, 0};
}
