// The lossy WebP decoder's output kernel, scalar and SSE2. The vector form
// does the scalar arithmetic in 16-bit lanes where every value fits (the
// products by the colour constants as high halves of 16-bit products of the
// sample shifted up by 8, the blue sum unsigned with a saturating offset), so
// both give the same bytes for every input.
#include "image_vp8_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
// x86-64 processors always have SSE2, so the vector form is picked at compile time and no run-time
// check is needed. Elsewhere the _fast names at the end forward to the scalar ones.
#define VP8_SSE2 1
#endif

namespace {

// A sample of at most 255 times the largest constant used here, 33050, is about 8.4 million, so
// the product stays far inside 32 bits.
inline i32 mult_hi(i32 v, i32 m) { return (v * m) >> 8; }
// The argument carries 6 fraction bits, so 0..16383 is exactly the span that shifts down to
// 0..255. One mask test covers that common case; a value outside it has a bit above the low 14 set
// and is then split by sign into 0 or 255.
inline u32 clip_yuv(i32 v) { return (v & ~16383) == 0 ? (u32)(v >> 6) : v < 0 ? 0 : 255; }

// The offsets include the centring of chroma at 128 and half a unit of rounding. With u = v = 128,
// y = 16 gives yy = 1192 and red 1192 + 13074 - 14234 = 32, which shifts to 0; y = 235 gives yy =
// 17512 and red 16352, which shifts to 255.
inline u32 yuv_to_pixel(i32 y, i32 u, i32 v) {
    i32 yy = mult_hi(y, 19077);
    u32 r = clip_yuv(yy + mult_hi(v, 26149) - 14234);
    u32 g = clip_yuv(yy - mult_hi(u, 6419) - mult_hi(v, 13320) + 8708);
    u32 b = clip_yuv(yy + mult_hi(u, 33050) - 17685);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

inline u8 clip8(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : (u8)v; }
inline i32 sclip1(i32 v) { return v < -128 ? -128 : v > 127 ? 127 : v; }
// The range of a correction after the shift by 3: a clamped signed byte shifted right by 3 lands
// in -16..15, which is what lets the byte version further down saturate first and shift
// afterwards.
inline i32 sclip2(i32 v) { return v < -16 ? -16 : v > 15 ? 15 : v; }
inline i32 iabs(i32 v) { return v < 0 ? -v : v; }

// Loop filters. p points at q0; step crosses the edge.
void filter2(u8 *p, i32 step) {
    // All four samples are read before the first store, since both corrections depend on the
    // unfiltered values. Only the two pixels touching the edge change.
    i32 p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
    i32 a = 3 * (q0 - p0) + sclip1(p1 - q1);
    // The two roundings differ on purpose, so that a tie moves only one side further. For 100, 100
    // | 110, 110, a = 30 - 10 = 20, a1 = 24 >> 3 = 3 and a2 = 23 >> 3 = 2, which gives 102 | 107.
    i32 a1 = sclip2((a + 4) >> 3), a2 = sclip2((a + 3) >> 3);
    p[-step] = clip8(p0 + a2);
    p[0] = clip8(q0 - a1);
}

// The filter for smooth edges inside a macroblock. It leaves the p1 - q1 term out of a and instead
// moves p1 and q1 by half of the inner correction, rounded up: 100, 100 | 110, 110 has a = 30, a1
// = a2 = 4 and a3 = 2, and becomes 102, 104 | 106, 108.
void filter4(u8 *p, i32 step) {
    i32 p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
    i32 a = 3 * (q0 - p0);
    i32 a1 = sclip2((a + 4) >> 3), a2 = sclip2((a + 3) >> 3), a3 = (a1 + 1) >> 1;
    p[-2 * step] = clip8(p1 + a3);
    p[-step] = clip8(p0 + a2);
    p[0] = clip8(q0 - a1);
    p[step] = clip8(q1 - a3);
}

// The widest filter, for smooth macroblock edges: it spreads one clamped step over three pixels a
// side with weights 27, 18 and 9 in 128. For three pixels of 100 against three of 110, a = 20 and
// the corrections are 4, 3 and 1, giving 101, 103, 104 | 106, 107, 109.
void filter6(u8 *p, i32 step) {
    i32 p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
    i32 q0 = p[0], q1 = p[step], q2 = p[2 * step];
    // With a held to -128..127, the largest correction is 27 in magnitude, so a1 to a3 need no
    // clamp of their own.
    i32 a = sclip1(3 * (q0 - p0) + sclip1(p1 - q1));
    i32 a1 = (27 * a + 63) >> 7, a2 = (18 * a + 63) >> 7, a3 = (9 * a + 63) >> 7;
    p[-3 * step] = clip8(p2 + a3);
    p[-2 * step] = clip8(p1 + a2);
    p[-step] = clip8(p0 + a1);
    p[0] = clip8(q0 - a1);
    p[step] = clip8(q1 - a2);
    p[2 * step] = clip8(q2 - a3);
}

// Small steps across the edge are smoothed, while a step beyond the limit is taken for picture
// content and left alone. It reads two pixels on each side.
inline bool needs_filter(const u8 *p, i32 step, i32 t) {
    return 4 * iabs(p[-step] - p[0]) + iabs(p[-2 * step] - p[step]) <= t;
}

// Besides the step across the edge, each of the six differences between neighbours on the same
// side must stay within it, so textured areas are not blurred. Four pixels on each side of the
// edge have to be readable.
inline bool needs_filter2(const u8 *p, i32 step, i32 t, i32 it) {
    i32 p3 = p[-4 * step], p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
    i32 q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
    if (4 * iabs(p0 - q0) + iabs(p1 - q1) > t) return false;
    return iabs(p3 - p2) <= it && iabs(p2 - p1) <= it && iabs(p1 - p0) <= it && iabs(q3 - q2) <= it &&
           iabs(q2 - q1) <= it && iabs(q1 - q0) <= it;
}

// Decides between filter2 and the wider filters at a position that already passed needs_filter2.
// The comparison is strict, so with a threshold of 0 a perfectly flat side still counts as smooth.
inline bool high_edge_variance(const u8 *p, i32 step, i32 thresh) {
    return iabs(p[-2 * step] - p[-step]) > thresh || iabs(p[step] - p[0]) > thresh;
}

// Inverse DCT of one 4x4 block added to the prediction at dst.
inline i32 mul_20091(i32 a) { return (i32)(((i64)a * 20091) >> 16) + a; }
// The 64-bit product matters in the second pass of the transform: its inputs are sums from the
// first pass that can exceed 100,000 for extreme coefficients, and times 35468 that no longer fits
// 32 bits.
inline i32 mul_35468(i32 a) { return (i32)(((i64)a * 35468) >> 16); }

// Three parts of the nearer chroma row to one of the farther, rounded: near(100, 104) = 406 >> 2 =
// 101. It serves the pixels at the row's ends, which have no second chroma column to blend with.
inline i32 near(i32 a, i32 b) { return (3 * a + b + 2) >> 2; }

// The first pixel, columns from k0 on, and the last pixel of an even row.
void vp8_upsample_pair_tail(const u8 *top_y, const u8 *bottom_y, const u8 *au, const u8 *av, const u8 *bu,
                            const u8 *bv, u32 *top_out, u32 *bottom_out, u32 width, u32 k0) {
    // The top row leans on the a samples and the bottom row on the b samples, hence the swapped
    // arguments below. Width has to be at least 1, because this pixel is written without a test.
    top_out[0] = yuv_to_pixel(top_y[0], near(au[0], bu[0]), near(av[0], bv[0]));
    // A null bottom_y means that only the top row is wanted; bottom_out is then never touched.
    if (bottom_y) bottom_out[0] = yuv_to_pixel(bottom_y[0], near(bu[0], au[0]), near(bv[0], av[0]));
    // Column k blends chroma k - 1 and k into pixels 2k - 1 and 2k. Width 5 runs k = 1..2 and
    // fills pixels 1 to 4; width 6 runs the same columns and leaves pixel 5 to the block after the
    // loop.
    for (u32 k = k0; k <= (width - 1) / 2; k++) {
        i32 u12, u03, v12, v03;
        {
            i32 tl = au[k - 1], t = au[k], l = bu[k - 1], c = bu[k];
            // Each result is a 9:3:3:1 blend of the four surrounding chroma samples, built in two
            // steps. With tl = l = 100 and t = c = 120, avg is 448 and u12 = 888 >> 3 = 111;
            // averaging that with tl gives 105, the same as (9 * 100 + 3 * 120 + 3 * 100 + 120) /
            // 16.
            i32 avg = tl + t + l + c + 8;
            u12 = (avg + 2 * (t + l)) >> 3;
            u03 = (avg + 2 * (tl + c)) >> 3;
        }
        {
            // The same blend for V; the rounding of both steps has to match U and the vector form,
            // so the two shifts must not be merged into one.
            i32 tl = av[k - 1], t = av[k], l = bv[k - 1], c = bv[k];
            i32 avg = tl + t + l + c + 8;
            v12 = (avg + 2 * (t + l)) >> 3;
            v03 = (avg + 2 * (tl + c)) >> 3;
        }
        // The diagonal sums are shared: u12 serves the top-left and bottom-right pixels of the
        // group and u03 the other two, each averaged with the chroma sample closest to the pixel.
        top_out[2 * k - 1] = yuv_to_pixel(top_y[2 * k - 1], (u12 + au[k - 1]) >> 1, (v12 + av[k - 1]) >> 1);
        top_out[2 * k] = yuv_to_pixel(top_y[2 * k], (u03 + au[k]) >> 1, (v03 + av[k]) >> 1);
        if (bottom_y) {
            bottom_out[2 * k - 1] =
                yuv_to_pixel(bottom_y[2 * k - 1], (u03 + bu[k - 1]) >> 1, (v03 + bv[k - 1]) >> 1);
            bottom_out[2 * k] = yuv_to_pixel(bottom_y[2 * k], (u12 + bu[k]) >> 1, (v12 + bv[k]) >> 1);
        }
    }
    if ((width & 1) == 0) {
        // An even row ends on a pixel to the right of the last chroma column's centre, so it
        // blends vertically only, like pixel 0. An odd width has no such pixel, because the loop
        // already reached width - 1.
        u32 k = width / 2 - 1, x = width - 1;
        top_out[x] = yuv_to_pixel(top_y[x], near(au[k], bu[k]), near(av[k], bv[k]));
        if (bottom_y) bottom_out[x] = yuv_to_pixel(bottom_y[x], near(bu[k], au[k]), near(bv[k], av[k]));
    }
}

}  // namespace

// Adds the residual in place, so dst must already hold the prediction. The first pass works down
// the columns of in and stores its results transposed; the second then builds one pixel row per
// step and clamps it to a byte.
void vp8_idct_add_scalar(const i16 *in, u8 *dst, i32 stride) {
    i32 tmp[16];
    for (i32 i = 0; i < 4; i++) {
        i32 a = in[i] + in[8 + i], b = in[i] - in[8 + i];
        i32 c = mul_35468(in[4 + i]) - mul_20091(in[12 + i]);
        i32 d = mul_20091(in[4 + i]) + mul_35468(in[12 + i]);
        // Writing column i as row i of tmp is the transposition: the second pass can again take
        // its four inputs at distances 0, 4, 8 and 12.
        tmp[4 * i + 0] = a + d;
        tmp[4 * i + 1] = b + c;
        tmp[4 * i + 2] = b - c;
        tmp[4 * i + 3] = a - d;
    }
    for (i32 i = 0; i < 4; i++) {
        // The rounding for the final shift by 3 is added once here, since dc feeds all four
        // outputs through a and b. A lone in[0] of 80 gives tmp values of 80, then 84 >> 3 = 10
        // added to each of the 16 pixels.
        i32 dc = tmp[i] + 4;
        i32 a = dc + tmp[8 + i], b = dc - tmp[8 + i];
        i32 c = mul_35468(tmp[4 + i]) - mul_20091(tmp[12 + i]);
        i32 d = mul_20091(tmp[4 + i]) + mul_35468(tmp[12 + i]);
        u8 *row = dst + i * stride;
        row[0] = clip8(row[0] + ((a + d) >> 3));
        row[1] = clip8(row[1] + ((b + c) >> 3));
        row[2] = clip8(row[2] + ((b - c) >> 3));
        row[3] = clip8(row[3] + ((a - d) >> 3));
    }
}

// Each pixel becomes left + top - corner, clamped: 90 + 120 - 100 = 110. The row above, the column
// to the left and the corner between them must hold their final prediction samples before the
// call.
void vp8_predict_tm_scalar(u8 *dst, i32 stride, i32 size) {
    const u8 *top = dst - stride;
    i32 corner = top[-1];
    for (i32 y = 0; y < size; y++) {
        i32 left = dst[y * stride - 1];
        for (i32 x = 0; x < size; x++) dst[y * stride + x] = clip8(left + top[x] - corner);
    }
}

// Gives the same pixels as the full transform when only the first coefficient is non-zero: every
// sum collapses to dc, so one rounded shift serves the whole block.
void vp8_dc_add_scalar(i16 dc, u8 *dst, i32 stride) {
    i32 v = (dc + 4) >> 3;
    for (i32 y = 0; y < 4; y++)
        for (i32 x = 0; x < 4; x++) dst[y * stride + x] = clip8(dst[y * stride + x] + v);
}

// p points at the first pixel after the edge, across steps over the edge and along steps to the
// next position. Rows or columns are just a choice of the two steps, and the edge is 16 positions
// long.
void vp8_filter_simple(u8 *p, i32 across, i32 along, i32 edge_limit) {
    i32 t = 2 * edge_limit + 1;
    for (i32 i = 0; i < 16; i++, p += along)
        if (needs_filter(p, across, t)) filter2(p, across);
}

void vp8_filter_normal_scalar(u8 *p, i32 across, i32 along, i32 count, i32 edge_limit, i32 interior, i32 hev,
                              bool mb_edge) {
    // The limit is doubled and made odd, to compare with 4 |p0 - q0| + |p1 - q1|. With edge_limit
    // 20, t is 41: differences of 10 and 1 pass, 10 and 2 do not.
    i32 t = 2 * edge_limit + 1;
    for (i32 i = 0; i < count; i++, p += along) {
        if (!needs_filter2(p, across, t, interior)) continue;
        // High variance is tested first and takes filter2 on both kinds of edge; mb_edge only
        // chooses the filter for smooth positions.
        if (high_edge_variance(p, across, hev)) filter2(p, across);
        else if (mb_edge) filter6(p, across);
        else filter4(p, across);
    }
}

// Both chroma planes get the same limits over 8 positions each, half the length of a luma edge.
void vp8_filter_chroma_scalar(u8 *u, u8 *v, i32 across, i32 along, i32 edge_limit, i32 interior, i32 hev,
                              bool mb_edge) {
    vp8_filter_normal_scalar(u, across, along, 8, edge_limit, interior, hev, mb_edge);
    vp8_filter_normal_scalar(v, across, along, 8, edge_limit, interior, hev, mb_edge);
}

// The three inner edges must go in rising order: each filter reads four pixels on both sides, so
// the edge at 8 depends on pixels 4 to 7 as the edge at 4 left them. Here vertical means that the
// edge itself runs down the block, so the filter steps across by 1.
void vp8_filter_luma_inner_scalar(u8 *y, i32 stride, bool vertical, i32 edge_limit, i32 interior, i32 hev) {
    for (i32 k = 4; k < 16; k += 4) {
        if (vertical) vp8_filter_normal_scalar(y + k, 1, stride, 16, edge_limit, interior, hev, false);
        else vp8_filter_normal_scalar(y + k * stride, stride, 1, 16, edge_limit, interior, hev, false);
    }
}

// Starting at column 1 makes the tail function do the entire row pair, so it also defines the
// result that the vector form has to reproduce.
void vp8_upsample_pair_scalar(const u8 *top_y, const u8 *bottom_y, const u8 *au, const u8 *av, const u8 *bu,
                              const u8 *bv, u32 *top_out, u32 *bottom_out, u32 width) {
    vp8_upsample_pair_tail(top_y, bottom_y, au, av, bu, bv, top_out, bottom_out, width, 1);
}

#ifdef VP8_SSE2
namespace {

inline __m128i widen(const u8 *p) { return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128()); }

// (tl + t + l + c + 8 + 2 (t + l)) >> 3 and the same with tl + c doubled,
// then each averaged with its near sample: the four chroma values of a pair
// of columns in both rows, for eight columns k .. k + 7.
struct Chroma8 {
    // Odd holds pixels 2k - 1 and even pixels 2k, for eight successive k; interleaving odd with
    // even therefore restores left-to-right pixel order.
    __m128i top_odd, top_even, bottom_odd, bottom_even;
};

// Reads chroma samples k - 1 to k + 7 of both rows, so k must be at least 1. The largest sum is 8
// * 255 + 8 = 2048, well inside a 16-bit lane.
inline Chroma8 upsample8(const u8 *a, const u8 *b, u32 k) {
    __m128i tl = widen(a + k - 1), t = widen(a + k), l = widen(b + k - 1), c = widen(b + k);
    __m128i avg = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(tl, t), _mm_add_epi16(l, c)), _mm_set1_epi16(8));
    // x12 and x03 are u12 and u03 of the scalar tail, with the same two rounding steps in the same
    // order.
    __m128i x12 = _mm_srli_epi16(_mm_add_epi16(avg, _mm_slli_epi16(_mm_add_epi16(t, l), 1)), 3);
    __m128i x03 = _mm_srli_epi16(_mm_add_epi16(avg, _mm_slli_epi16(_mm_add_epi16(tl, c), 1)), 3);
    Chroma8 r;
    r.top_odd = _mm_srli_epi16(_mm_add_epi16(x12, tl), 1);
    r.top_even = _mm_srli_epi16(_mm_add_epi16(x03, t), 1);
    r.bottom_odd = _mm_srli_epi16(_mm_add_epi16(x03, l), 1);
    r.bottom_even = _mm_srli_epi16(_mm_add_epi16(x12, c), 1);
    return r;
}

// (s * m) >> 8 for samples s in 0..255: the high half of (s << 8) * m.
inline __m128i mhi(__m128i s, u16 m) { return _mm_mulhi_epu16(_mm_slli_epi16(s, 8), _mm_set1_epi16((i16)m)); }

// Eight pixels' channels (16-bit lanes, clamped by the packs later).
inline void colour8(__m128i y, __m128i u, __m128i v, __m128i *r, __m128i *g, __m128i *b) {
    // Red may wrap on the way, as 19002 + 26046 exceeds a signed lane, but subtracting 14234
    // brings it to at most 30814, so the final 16 bits are right. Green stays between -10952 and
    // 27710. Both can be negative and need the arithmetic shift; blue can still exceed 32767 after
    // its offset and needs the logical one.
    __m128i yy = mhi(y, 19077);
    *r = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(yy, mhi(v, 26149)), _mm_set1_epi16(14234)), 6);
    *g = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(yy, mhi(u, 6419)), mhi(v, 13320)),
                                      _mm_set1_epi16(8708)), 6);
    // yy + (u 33050 >> 8) reaches 51,923: unsigned, and the offset saturates at 0.
    *b = _mm_srli_epi16(_mm_subs_epu16(_mm_add_epi16(yy, mhi(u, 33050)), _mm_set1_epi16(17685)), 6);
}

// Sixteen pixels from sixteen luma samples and their chroma (two vectors each).
inline void pixels16(const u8 *y, __m128i u0, __m128i u1, __m128i v0, __m128i v1, u32 *out) {
    __m128i yb = _mm_loadu_si128((const __m128i *)y), zero = _mm_setzero_si128();
    __m128i r0, g0, b0, r1, g1, b1;
    colour8(_mm_unpacklo_epi8(yb, zero), u0, v0, &r0, &g0, &b0);
    colour8(_mm_unpackhi_epi8(yb, zero), u1, v1, &r1, &g1, &b1);
    // The saturating pack does the work of clip_yuv: lanes below 0 become 0 and lanes above 255
    // become 255.
    __m128i r8 = _mm_packus_epi16(r0, r1), g8 = _mm_packus_epi16(g0, g1), b8 = _mm_packus_epi16(b0, b1);
    __m128i a8 = _mm_set1_epi8((char)0xFF);
    // Pairing blue with green and red with alpha, then interleaving those pairs, puts the bytes in
    // memory as B, G, R, A, which a little-endian load reads as the scalar form's 0xAARRGGBB.
    __m128i bg_lo = _mm_unpacklo_epi8(b8, g8), bg_hi = _mm_unpackhi_epi8(b8, g8);
    __m128i ra_lo = _mm_unpacklo_epi8(r8, a8), ra_hi = _mm_unpackhi_epi8(r8, a8);
    _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi16(bg_lo, ra_lo));
    _mm_storeu_si128((__m128i *)(out + 4), _mm_unpackhi_epi16(bg_lo, ra_lo));
    _mm_storeu_si128((__m128i *)(out + 8), _mm_unpacklo_epi16(bg_hi, ra_hi));
    _mm_storeu_si128((__m128i *)(out + 12), _mm_unpackhi_epi16(bg_hi, ra_hi));
}


// The normal loop filter on one edge of up to 16 positions at once: l[0..7]
// are the lines p3, p2, p1, p0, q0, q1, q2, q3, a byte per position. The
// scalar filter's integers all fit 16 bits, and its clamps are the packs'
// saturation; each position keeps the filter the scalar form picks for it.
inline __m128i absdiff16(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline __m128i clampv(__m128i v, i16 lo, i16 hi) { return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(lo)), _mm_set1_epi16(hi)); }
// Picks lane by lane without a branch, which works only while each lane of m is all ones or all
// zeros, as the compares produce them.
inline __m128i sel16(__m128i m, __m128i yes, __m128i no) { return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no)); }

// Eight positions in 16-bit lanes: every candidate result is computed for every lane, and the
// masks then choose. The results are left unclamped, so the caller has to pack them with unsigned
// saturation.
void filter_lines_half(__m128i *x, i32 t, i32 it, i32 thresh, bool mb_edge) {
    __m128i p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
    __m128i edge = _mm_add_epi16(_mm_slli_epi16(absdiff16(p0, q0), 2), absdiff16(p1, q1));
    __m128i inner = _mm_max_epi16(_mm_max_epi16(_mm_max_epi16(absdiff16(p3, p2), absdiff16(p2, p1)),
                                                _mm_max_epi16(absdiff16(p1, p0), absdiff16(q3, q2))),
                                  _mm_max_epi16(absdiff16(q2, q1), absdiff16(q1, q0)));
    // Built as the inverse of "greater than", because the scalar tests accept equality. Lanes left
    // at zero here keep their original samples in every select below.
    __m128i on = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(edge, _mm_set1_epi16((i16)t)),
                                               _mm_cmpgt_epi16(inner, _mm_set1_epi16((i16)it))),
                                  _mm_set1_epi16(-1));
    __m128i hev = _mm_cmpgt_epi16(_mm_max_epi16(absdiff16(p1, p0), absdiff16(q1, q0)), _mm_set1_epi16((i16)thresh));
    // The two masks never overlap: use2 marks the positions for filter2, useo those for the wider
    // filter of this kind of edge.
    __m128i use2 = _mm_and_si128(on, hev), useo = _mm_andnot_si128(hev, on);
    __m128i d3 = _mm_mullo_epi16(_mm_sub_epi16(q0, p0), _mm_set1_epi16(3));
    __m128i pq = clampv(_mm_sub_epi16(p1, q1), -128, 127);
    // The high-variance filter: p0 and q0 only.
    __m128i a = _mm_add_epi16(d3, pq);
    __m128i a1 = clampv(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(4)), 3), -16, 15);
    __m128i a2 = clampv(_mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(3)), 3), -16, 15);
    __m128i n2p0 = _mm_add_epi16(p0, a2), n2q0 = _mm_sub_epi16(q0, a1);
    // The inner-edge filter does not move p2 or q2, so they start as the originals and only the
    // macroblock branch replaces them.
    __m128i np2 = p2, np1, np0, nq0, nq1, nq2 = q2;
    if (mb_edge) {
        // The extra clamp belongs to filter6 alone; filter2 uses a as it is, so a must not be
        // clamped earlier.
        __m128i b = clampv(a, -128, 127);
        __m128i r = _mm_set1_epi16(63);
        __m128i b1 = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(27)), r), 7);
        __m128i b2 = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(18)), r), 7);
        __m128i b3 = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(9)), r), 7);
        np2 = _mm_add_epi16(p2, b3);
        np1 = _mm_add_epi16(p1, b2);
        np0 = _mm_add_epi16(p0, b1);
        nq0 = _mm_sub_epi16(q0, b1);
        nq1 = _mm_sub_epi16(q1, b2);
        nq2 = _mm_sub_epi16(q2, b3);
    } else {
        // Starts from d3, without the p1 - q1 term, as filter4 does. c3 is half of the already
        // clamped c1, so the clamp has to come first.
        __m128i c1 = clampv(_mm_srai_epi16(_mm_add_epi16(d3, _mm_set1_epi16(4)), 3), -16, 15);
        __m128i c2 = clampv(_mm_srai_epi16(_mm_add_epi16(d3, _mm_set1_epi16(3)), 3), -16, 15);
        __m128i c3 = _mm_srai_epi16(_mm_add_epi16(c1, _mm_set1_epi16(1)), 1);
        np1 = _mm_add_epi16(p1, c3);
        np0 = _mm_add_epi16(p0, c2);
        nq0 = _mm_sub_epi16(q0, c1);
        nq1 = _mm_sub_epi16(q1, c3);
    }
    x[1] = sel16(useo, np2, p2);
    x[2] = sel16(useo, np1, p1);
    x[3] = sel16(use2, n2p0, sel16(useo, np0, p0));
    x[4] = sel16(use2, n2q0, sel16(useo, nq0, q0));
    x[5] = sel16(useo, nq1, q1);
    x[6] = sel16(useo, nq2, q2);
}

// The same filter on sixteen positions in signed bytes (samples less 128),
// for limits that fit a byte. 4 |p0 - q0| + |p1 - q1| <= 2 limit + 1 is
// 2 |p0 - q0| + (|p1 - q1| >> 1) <= limit, whose saturation at 255 keeps the
// answer while limit < 255. The sums 3 (q0 - p0) + clamp(p1 - q1) are taken
// by saturating adds one term at a time: they move one way from the first
// term, so they saturate exactly when the clamped sum would. Clamping before
// the shifts by 3 leaves the clamped results unchanged, and the adds and
// subtractions of the results saturate as the stores' clamps do.
inline __m128i absdiff8(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
inline __m128i sel8(__m128i m, __m128i yes, __m128i no) { return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no)); }
// Signed bytes into 16-bit lanes (low and high eight).
inline __m128i wide_lo(__m128i v) { return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8); }
// Pairing a byte with itself puts it in the lane's upper half, and the arithmetic shift then
// extends its sign: 0xF0 becomes 0xF0F0 and then 0xFFF0, which is -16.
inline __m128i wide_hi(__m128i v) { return _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8); }
// (v + add) >> 3 of signed bytes, saturated.
inline __m128i sshift3(__m128i v, i8 add) {
    // The saturating add stops at 127 or -128, which shift to 15 and -16, the same bounds as
    // sclip2.
    __m128i w = _mm_adds_epi8(v, _mm_set1_epi8(add));
    return _mm_packs_epi16(_mm_srai_epi16(wide_lo(w), 3), _mm_srai_epi16(wide_hi(w), 3));
}
// (v * m + 63) >> 7 of signed bytes.
inline __m128i tap(__m128i lo, __m128i hi, i16 m) {
    // A signed byte times 27 is at most 3456 in magnitude, so the 16-bit product is exact, and the
    // shifted result always fits a byte without saturating.
    __m128i r = _mm_set1_epi16(63), k = _mm_set1_epi16(m);
    return _mm_packs_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, k), r), 7),
                           _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, k), r), 7));
}

// Takes the edge limit itself, not the doubled and odd t. Only l[1] to l[6] are rewritten; l[0]
// and l[7] serve the interior test.
void filter_lines_bytes(__m128i *l, i32 limit, i32 it, i32 thresh, bool mb_edge) {
    __m128i p3 = l[0], p2 = l[1], p1 = l[2], p0 = l[3], q0 = l[4], q1 = l[5], q2 = l[6], q3 = l[7];
    __m128i ad10 = absdiff8(p1, p0), ad01 = absdiff8(q1, q0);
    // There is no byte shift in SSE2, so the halving shifts 16-bit lanes and the mask drops the
    // bit that falls in from the neighbouring byte. With limit 20, differences of 10 and 1 give 20
    // + 0 and pass; 10 and 2 give 21 and fail, matching 41 and 42 against t = 41.
    __m128i edge = _mm_adds_epu8(_mm_adds_epu8(absdiff8(p0, q0), absdiff8(p0, q0)),
                                 _mm_and_si128(_mm_srli_epi16(absdiff8(p1, q1), 1), _mm_set1_epi8(0x7F)));
    __m128i inner = _mm_max_epu8(_mm_max_epu8(_mm_max_epu8(absdiff8(p3, p2), absdiff8(p2, p1)),
                                              _mm_max_epu8(ad10, absdiff8(q3, q2))),
                                 _mm_max_epu8(absdiff8(q2, q1), ad01));
    __m128i zero = _mm_setzero_si128();
    // A saturating subtraction leaves zero exactly when the value is within its limit, so a
    // position is on when both remainders are zero.
    __m128i on = _mm_cmpeq_epi8(_mm_or_si128(_mm_subs_epu8(edge, _mm_set1_epi8((char)limit)),
                                             _mm_subs_epu8(inner, _mm_set1_epi8((char)it))),
                                zero);
    // When no position passes, all lines would be selected unchanged, so the filter arithmetic can
    // be skipped.
    if (_mm_movemask_epi8(on) == 0) return;
    // The zero test finds positions at or below the threshold; inverting it gives the strict
    // "greater than" of the scalar form.
    __m128i hev = _mm_xor_si128(
        _mm_cmpeq_epi8(_mm_subs_epu8(_mm_max_epu8(ad10, ad01), _mm_set1_epi8((char)thresh)), zero),
        _mm_set1_epi8(-1));
    __m128i use2 = _mm_and_si128(on, hev), useo = _mm_andnot_si128(hev, on);
    // Flipping the top bit maps 0..255 to -128..127 without changing differences, and makes signed
    // saturation coincide with the clamp to a byte.
    __m128i sign = _mm_set1_epi8((char)0x80);
    __m128i s2 = _mm_xor_si128(p2, sign), s1 = _mm_xor_si128(p1, sign), s0 = _mm_xor_si128(p0, sign);
    __m128i t0 = _mm_xor_si128(q0, sign), t1 = _mm_xor_si128(q1, sign), t2 = _mm_xor_si128(q2, sign);
    __m128i d = _mm_subs_epi8(t0, s0);
    // The outer difference comes first, then d three times. For 100, 100 | 110, 110 this runs -10,
    // 0, 10, 20, the a of filter2.
    __m128i a = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(_mm_subs_epi8(s1, t1), d), d), d);
    // The high-variance filter: p0 and q0 only.
    __m128i n2p0 = _mm_adds_epi8(s0, sshift3(a, 3)), n2q0 = _mm_subs_epi8(t0, sshift3(a, 4));
    __m128i np2 = s2, np1, np0, nq0, nq1, nq2 = t2;
    if (mb_edge) {
        __m128i lo = wide_lo(a), hi = wide_hi(a);
        __m128i b1 = tap(lo, hi, 27), b2 = tap(lo, hi, 18), b3 = tap(lo, hi, 9);
        np2 = _mm_adds_epi8(s2, b3);
        np1 = _mm_adds_epi8(s1, b2);
        np0 = _mm_adds_epi8(s0, b1);
        nq0 = _mm_subs_epi8(t0, b1);
        nq1 = _mm_subs_epi8(t1, b2);
        nq2 = _mm_subs_epi8(t2, b3);
    } else {
        // The inner-edge filter has its own sum without the outer difference, so a cannot be
        // reused here.
        __m128i d3 = _mm_adds_epi8(_mm_adds_epi8(d, d), d);
        __m128i w = _mm_adds_epi8(d3, _mm_set1_epi8(4));
        // c1 is kept in 16-bit lanes because its rounded half, c3, needs an arithmetic shift that
        // SSE2 lacks for bytes.
        __m128i c1lo = _mm_srai_epi16(wide_lo(w), 3), c1hi = _mm_srai_epi16(wide_hi(w), 3);
        __m128i one = _mm_set1_epi16(1);
        __m128i c1 = _mm_packs_epi16(c1lo, c1hi);
        __m128i c3 = _mm_packs_epi16(_mm_srai_epi16(_mm_add_epi16(c1lo, one), 1),
                                     _mm_srai_epi16(_mm_add_epi16(c1hi, one), 1));
        np1 = _mm_adds_epi8(s1, c3);
        np0 = _mm_adds_epi8(s0, sshift3(d3, 3));
        nq0 = _mm_subs_epi8(t0, c1);
        nq1 = _mm_subs_epi8(t1, c3);
    }
    // The filtered values are flipped back to unsigned samples, while the fallbacks p2 to q2 were
    // never flipped.
    l[1] = sel8(useo, _mm_xor_si128(np2, sign), p2);
    l[2] = sel8(useo, _mm_xor_si128(np1, sign), p1);
    l[3] = sel8(use2, _mm_xor_si128(n2p0, sign), sel8(useo, _mm_xor_si128(np0, sign), p0));
    l[4] = sel8(use2, _mm_xor_si128(n2q0, sign), sel8(useo, _mm_xor_si128(nq0, sign), q0));
    l[5] = sel8(useo, _mm_xor_si128(nq1, sign), q1);
    l[6] = sel8(useo, _mm_xor_si128(nq2, sign), q2);
}

void filter_lines(__m128i *l, i32 t, i32 it, i32 thresh, bool mb_edge) {
    // Undoes t = 2 * limit + 1. The byte form needs limits that fit a byte, and an edge limit
    // below 255, since a sum saturated at 255 would otherwise pass. The strengths from
    // vp8_filter_strengths reach at most 2 * 63 + 63 = 189; larger arguments take the 16-bit route
    // below.
    i32 limit = (t - 1) / 2;
    if (limit >= 0 && limit < 255 && it >= 0 && it < 256 && thresh >= 0 && thresh < 256) {
        filter_lines_bytes(l, limit, it, thresh, mb_edge);
        return;
    }
    __m128i zero = _mm_setzero_si128(), lo[8], hi[8];
    for (int k = 0; k < 8; k++) {
        lo[k] = _mm_unpacklo_epi8(l[k], zero);
        hi[k] = _mm_unpackhi_epi8(l[k], zero);
    }
    filter_lines_half(lo, t, it, thresh, mb_edge);
    filter_lines_half(hi, t, it, thresh, mb_edge);
    for (int k = 1; k < 7; k++) l[k] = _mm_packus_epi16(lo[k], hi[k]);
}


// The 4x4 inverse transform in 16-bit lanes: the products by 20091/65536 and
// 35468/65536 are high halves of 16-bit products (35468 taken as
// 35468 - 65536 plus the value itself). Exact while no sum passes 16 bits,
// which holds when every input is at most 2047 in magnitude; other blocks
// take the scalar form.
inline __m128i m1v(__m128i a) { return _mm_add_epi16(_mm_mulhi_epi16(a, _mm_set1_epi16(20091)), a); }
inline __m128i m2v(__m128i a) { return _mm_add_epi16(_mm_mulhi_epi16(a, _mm_set1_epi16((i16)(35468 - 65536))), a); }

// Columns of four 16-bit lanes (low half of each vector) transposed.
inline void transpose4x16(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
    // Only the low four lanes of each input are read. Afterwards a and c still carry the following
    // line in their upper halves, so users must again look at the low four lanes only.
    __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpacklo_epi16(c, d);
    __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    a = u0;
    b = _mm_srli_si128(u0, 8);
    c = u1;
    d = _mm_srli_si128(u1, 8);
}

// Returns false before touching dst when a coefficient is out of range, so the caller can run the
// scalar form on the intact prediction.
bool idct_add_sse2(const i16 *in, u8 *dst, i32 stride) {
    __m128i v0 = _mm_loadu_si128((const __m128i *)in), v1 = _mm_loadu_si128((const __m128i *)(in + 8));
    __m128i lim = _mm_set1_epi16(2047);
    __m128i big = _mm_or_si128(_mm_cmpgt_epi16(_mm_max_epi16(_mm_sub_epi16(_mm_setzero_si128(), v0), v0), lim),
                               _mm_cmpgt_epi16(_mm_max_epi16(_mm_sub_epi16(_mm_setzero_si128(), v1), v1), lim));
    // -32768 is its own negation, so it is looked for apart.
    big = _mm_or_si128(big, _mm_or_si128(_mm_cmpeq_epi16(v0, _mm_set1_epi16(-32768)),
                                         _mm_cmpeq_epi16(v1, _mm_set1_epi16(-32768))));
    if (_mm_movemask_epi8(big)) return false;
    // Each vector holds two rows of coefficients; shifting by 8 bytes brings the second row into
    // the low lanes. What remains in the upper lanes of r0 and r2 is dropped by the transposition.
    __m128i r0 = v0, r1 = _mm_srli_si128(v0, 8), r2 = v1, r3 = _mm_srli_si128(v1, 8);
    __m128i a = _mm_add_epi16(r0, r2), b = _mm_sub_epi16(r0, r2);
    __m128i c = _mm_sub_epi16(m2v(r1), m1v(r3)), d = _mm_add_epi16(m1v(r1), m2v(r3));
    __m128i s0 = _mm_add_epi16(a, d), s1 = _mm_add_epi16(b, c), s2 = _mm_sub_epi16(b, c), s3 = _mm_sub_epi16(a, d);
    // After this, s0 to s3 correspond to tmp[i], tmp[4 + i], tmp[8 + i] and tmp[12 + i] of the
    // scalar form, with i as the lane, so the second pass handles all four rows at once.
    transpose4x16(s0, s1, s2, s3);
    __m128i dc = _mm_add_epi16(s0, _mm_set1_epi16(4));
    a = _mm_add_epi16(dc, s2);
    b = _mm_sub_epi16(dc, s2);
    c = _mm_sub_epi16(m2v(s1), m1v(s3));
    d = _mm_add_epi16(m1v(s1), m2v(s3));
    __m128i o0 = _mm_srai_epi16(_mm_add_epi16(a, d), 3), o1 = _mm_srai_epi16(_mm_add_epi16(b, c), 3);
    __m128i o2 = _mm_srai_epi16(_mm_sub_epi16(b, c), 3), o3 = _mm_srai_epi16(_mm_sub_epi16(a, d), 3);
    // The outputs so far hold one pixel column each; transposing again gives one residual row per
    // vector for the adds.
    transpose4x16(o0, o1, o2, o3);
    __m128i zero = _mm_setzero_si128();
    __m128i *rows[4] = {&o0, &o1, &o2, &o3};
    for (int i = 0; i < 4; i++) {
        u8 *row = dst + i * stride;
        i32 px;
        // Exactly four bytes are loaded and stored, so pixels to the right of the block are left
        // alone, and the copy works at any alignment.
        __builtin_memcpy(&px, row, 4);
        __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(px), zero), *rows[i]);
        px = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        __builtin_memcpy(row, &px, 4);
    }
    return true;
}

// Sixteen rows of eight bytes (row i at rows[i]) into eight columns of
// sixteen bytes, and back.
void transpose_16x8(const __m128i *rows, __m128i *cols) {
    // Only the low eight bytes of each row take part. Interleaving by bytes, then by 16 and 32
    // bits, collects equal columns; the last step joins rows 0-7 with rows 8-15, so byte i of
    // cols[c] is byte c of rows[i].
    __m128i t[8], u[8], v[8];
    for (int i = 0; i < 8; i++) t[i] = _mm_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);
    for (int i = 0; i < 4; i++) {
        u[2 * i] = _mm_unpacklo_epi16(t[2 * i], t[2 * i + 1]);
        u[2 * i + 1] = _mm_unpackhi_epi16(t[2 * i], t[2 * i + 1]);
    }
    for (int h = 0; h < 2; h++) {
        __m128i *a = u + 4 * h;
        v[4 * h + 0] = _mm_unpacklo_epi32(a[0], a[2]);
        v[4 * h + 1] = _mm_unpackhi_epi32(a[0], a[2]);
        v[4 * h + 2] = _mm_unpacklo_epi32(a[1], a[3]);
        v[4 * h + 3] = _mm_unpackhi_epi32(a[1], a[3]);
    }
    for (int i = 0; i < 4; i++) {
        cols[2 * i] = _mm_unpacklo_epi64(v[i], v[4 + i]);
        cols[2 * i + 1] = _mm_unpackhi_epi64(v[i], v[4 + i]);
    }
}

void transpose_8x16(const __m128i *cols, __m128i *rows) {
    // The reverse of transpose_16x8, with valid data only in the low eight bytes of each row. Some
    // upper halves still hold the next row, so callers store or combine the low halves only.
    __m128i t[8], u[8];
    for (int i = 0; i < 4; i++) {
        t[2 * i] = _mm_unpacklo_epi8(cols[2 * i], cols[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi8(cols[2 * i], cols[2 * i + 1]);
    }
    // t[0], t[2], t[4], t[6]: rows 0-7 of column pairs; t[1], ...: rows 8-15.
    for (int h = 0; h < 2; h++) {
        u[4 * h + 0] = _mm_unpacklo_epi16(t[h], t[2 + h]);
        u[4 * h + 1] = _mm_unpackhi_epi16(t[h], t[2 + h]);
        u[4 * h + 2] = _mm_unpacklo_epi16(t[4 + h], t[6 + h]);
        u[4 * h + 3] = _mm_unpackhi_epi16(t[4 + h], t[6 + h]);
        __m128i *a = u + 4 * h;
        __m128i w0 = _mm_unpacklo_epi32(a[0], a[2]), w1 = _mm_unpackhi_epi32(a[0], a[2]);
        __m128i w2 = _mm_unpacklo_epi32(a[1], a[3]), w3 = _mm_unpackhi_epi32(a[1], a[3]);
        __m128i *r = rows + 8 * h;
        r[0] = w0;
        r[1] = _mm_srli_si128(w0, 8);
        r[2] = w1;
        r[3] = _mm_srli_si128(w1, 8);
        r[4] = w2;
        r[5] = _mm_srli_si128(w2, 8);
        r[6] = w3;
        r[7] = _mm_srli_si128(w3, 8);
    }
}

}  // namespace

// The vector form either does the whole block or nothing, so falling back never adds the residual
// twice.
void vp8_idct_add_fast(const i16 *in, u8 *dst, i32 stride) {
    if (!idct_add_sse2(in, dst, stride)) vp8_idct_add_scalar(in, dst, stride);
}

void vp8_predict_tm_fast(u8 *dst, i32 stride, i32 size) {
    // The row above less the corner in 16-bit lanes, plus each row's left
    // sample, packed with saturation.
    const u8 *top = dst - stride;
    __m128i zero = _mm_setzero_si128(), corner = _mm_set1_epi16(top[-1]);
    __m128i t0, t1 = zero;
    // Sizes 4 and 8 both load eight bytes of the row above, so those must be readable even for a
    // 4-pixel block; the store below still writes only size bytes per row.
    if (size == 16) {
        __m128i t = _mm_loadu_si128((const __m128i *)top);
        t0 = _mm_sub_epi16(_mm_unpacklo_epi8(t, zero), corner);
        t1 = _mm_sub_epi16(_mm_unpackhi_epi8(t, zero), corner);
    } else {
        t0 = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)top), zero), corner);
    }
    for (i32 y = 0; y < size; y++) {
        u8 *row = dst + y * stride;
        // Each row's left sample lies outside the block, so the rows already written do not affect
        // it. The sums range over -255..510, and the pack clamps them.
        __m128i left = _mm_set1_epi16(row[-1]);
        __m128i lo = _mm_add_epi16(t0, left);
        if (size == 16) {
            _mm_storeu_si128((__m128i *)row, _mm_packus_epi16(lo, _mm_add_epi16(t1, left)));
        } else if (size == 8) {
            _mm_storel_epi64((__m128i *)row, _mm_packus_epi16(lo, lo));
        } else {
            i32 px = _mm_cvtsi128_si32(_mm_packus_epi16(lo, lo));
            __builtin_memcpy(row, &px, 4);
        }
    }
}

// Needs no scalar fallback: the shifted value is at most 4096 in magnitude, so adding a sample
// cannot leave a 16-bit lane.
void vp8_dc_add_fast(i16 dc, u8 *dst, i32 stride) {
    __m128i v = _mm_set1_epi16((i16)((dc + 4) >> 3)), zero = _mm_setzero_si128();
    for (int i = 0; i < 4; i++) {
        u8 *row = dst + i * stride;
        i32 px;
        __builtin_memcpy(&px, row, 4);
        __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(px), zero), v);
        px = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        __builtin_memcpy(row, &px, 4);
    }
}

void vp8_filter_normal_fast(u8 *p, i32 across, i32 along, i32 count, i32 edge_limit, i32 interior, i32 hev,
                            bool mb_edge) {
    i32 t = 2 * edge_limit + 1;
    __m128i l[8];
    if (along == 1 && (count == 16 || count == 8)) {
        // A horizontal edge: each line is a row of the plane.
        for (int k = 0; k < 8; k++) {
            const u8 *row = p + (k - 4) * across;
            l[k] = count == 16 ? _mm_loadu_si128((const __m128i *)row) : _mm_loadl_epi64((const __m128i *)row);
        }
        filter_lines(l, t, interior, hev, mb_edge);
        for (int k = 1; k < 7; k++) {
            u8 *row = p + (k - 4) * across;
            // With count 8 the upper lanes were loaded as zero and are not stored, so only the
            // eight positions of the edge change.
            if (count == 16) _mm_storeu_si128((__m128i *)row, l[k]);
            else _mm_storel_epi64((__m128i *)row, l[k]);
        }
        return;
    }
    // Here the eight lines are pixel columns, so they must be transposed before the shared filter
    // can take them. For count 8 the remaining rows are zero filler.
    if (across == 1 && (count == 16 || count == 8)) {
        // A vertical edge: eight bytes of each row around it, transposed.
        __m128i rows[16];
        for (int i = 0; i < 16; i++)
            rows[i] = i < count ? _mm_loadl_epi64((const __m128i *)(p + i * along - 4)) : _mm_setzero_si128();
        transpose_16x8(rows, l);
        filter_lines(l, t, interior, hev, mb_edge);
        transpose_8x16(l, rows);
        // All eight bytes of a row go back, including the outermost ones, which the filter
        // returned unchanged.
        for (int i = 0; i < count; i++) _mm_storel_epi64((__m128i *)(p + i * along - 4), rows[i]);
        return;
    }
    // Other step or length combinations have no vector layout here and take the scalar loop, with
    // the same result.
    vp8_filter_normal_scalar(p, across, along, count, edge_limit, interior, hev, mb_edge);
}

void vp8_filter_luma_inner_fast(u8 *y, i32 stride, bool vertical, i32 edge_limit, i32 interior, i32 hev) {
    // The block loaded once: lines 0 .. 15 (columns when vertical), the edge
    // at k filtering lines k - 4 .. k + 3 where the edge before left them.
    i32 t = 2 * edge_limit + 1;
    __m128i rows[16], l[16];
    for (int i = 0; i < 16; i++) rows[i] = _mm_loadu_si128((const __m128i *)(y + i * stride));
    if (!vertical) {
        // Each call gets a window of eight lines that overlaps the previous one by four. Filtering
        // in place in the shared array carries the changes on to the next edge, so the order 4, 8,
        // 12 has to stay.
        for (int k = 4; k < 16; k += 4) filter_lines(rows + k - 4, t, interior, hev, false);
        for (int i = 1; i < 15; i++) _mm_storeu_si128((__m128i *)(y + i * stride), rows[i]);
        return;
    }
    __m128i high[16], lo[16], hi[16];
    // The transposition reads only the low half of a row, so columns 8-15 are moved down and
    // handled as a second set, ending up at l[8] to l[15].
    for (int i = 0; i < 16; i++) high[i] = _mm_srli_si128(rows[i], 8);
    transpose_16x8(rows, l);
    transpose_16x8(high, l + 8);
    for (int k = 4; k < 16; k += 4) filter_lines(l + k - 4, t, interior, hev, false);
    transpose_8x16(l, lo);
    transpose_8x16(l + 8, hi);
    // Joins the two transposed halves into full 16-pixel rows; all 16 are written, because a
    // vertical edge touches every row.
    for (int i = 0; i < 16; i++) _mm_storeu_si128((__m128i *)(y + i * stride), _mm_unpacklo_epi64(lo[i], hi[i]));
}

void vp8_filter_chroma_fast(u8 *u, u8 *v, i32 across, i32 along, i32 edge_limit, i32 interior, i32 hev,
                            bool mb_edge) {
    // U in the low eight lanes, V in the high eight: one pass for both.
    i32 t = 2 * edge_limit + 1;
    __m128i l[8];
    if (along == 1) {
        for (int k = 0; k < 8; k++)
            l[k] = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(u + (k - 4) * across)),
                                      _mm_loadl_epi64((const __m128i *)(v + (k - 4) * across)));
        filter_lines(l, t, interior, hev, mb_edge);
        for (int k = 1; k < 7; k++) {
            _mm_storel_epi64((__m128i *)(u + (k - 4) * across), l[k]);
            // V is in the upper half, and the store takes the lower one, so the upper half is
            // copied down first.
            _mm_storel_epi64((__m128i *)(v + (k - 4) * across), _mm_unpackhi_epi64(l[k], l[k]));
        }
        return;
    }
    if (across == 1) {
        __m128i rows[16];
        // U rows fill positions 0-7 and V rows positions 8-15, so a single transposition and one
        // filter pass serve both planes.
        for (int i = 0; i < 8; i++) {
            rows[i] = _mm_loadl_epi64((const __m128i *)(u + i * along - 4));
            rows[8 + i] = _mm_loadl_epi64((const __m128i *)(v + i * along - 4));
        }
        transpose_16x8(rows, l);
        filter_lines(l, t, interior, hev, mb_edge);
        transpose_8x16(l, rows);
        for (int i = 0; i < 8; i++) {
            _mm_storel_epi64((__m128i *)(u + i * along - 4), rows[i]);
            _mm_storel_epi64((__m128i *)(v + i * along - 4), rows[8 + i]);
        }
        return;
    }
    vp8_filter_chroma_scalar(u, v, across, along, edge_limit, interior, hev, mb_edge);
}

void vp8_upsample_pair_fast(const u8 *top_y, const u8 *bottom_y, const u8 *au, const u8 *av, const u8 *bu,
                            const u8 *bv, u32 *top_out, u32 *bottom_out, u32 width) {
    // Columns k = 1 .. (width - 1) / 2 give pixels 2k - 1 and 2k; eight
    // columns at a time, and the scalar form does the first pixel, the
    // columns left over and the last pixel of an even row.
    u32 kmax = width >= 1 ? (width - 1) / 2 : 0, k = 1;
    // The last column of a batch, k + 7, must still be within kmax. Width 17 has kmax 8: one batch
    // covers pixels 1 to 16 and the tail adds pixel 0. Width 16 has kmax 7 and goes to the tail
    // entirely.
    for (; k + 7 <= kmax; k += 8) {
        Chroma8 u = upsample8(au, bu, k), v = upsample8(av, bv, k);
        u32 x = 2 * k - 1;
        // Interleaving odd and even lanes gives the chroma for pixels x to x + 15 in order, split
        // into two vectors of eight.
        pixels16(top_y + x, _mm_unpacklo_epi16(u.top_odd, u.top_even), _mm_unpackhi_epi16(u.top_odd, u.top_even),
                 _mm_unpacklo_epi16(v.top_odd, v.top_even), _mm_unpackhi_epi16(v.top_odd, v.top_even), top_out + x);
        if (bottom_y)
            pixels16(bottom_y + x, _mm_unpacklo_epi16(u.bottom_odd, u.bottom_even),
                     _mm_unpackhi_epi16(u.bottom_odd, u.bottom_even), _mm_unpacklo_epi16(v.bottom_odd, v.bottom_even),
                     _mm_unpackhi_epi16(v.bottom_odd, v.bottom_even), bottom_out + x);
    }
    // k is now the first column not yet done, so the tail continues there without a gap or an
    // overlap.
    vp8_upsample_pair_tail(top_y, bottom_y, au, av, bu, bv, top_out, bottom_out, width, k);
}
#else
// Without SSE2 each _fast function forwards to its scalar counterpart, so callers use the same
// names and get the same pixels on every platform.
void vp8_idct_add_fast(const i16 *in, u8 *dst, i32 stride) { vp8_idct_add_scalar(in, dst, stride); }
void vp8_dc_add_fast(i16 dc, u8 *dst, i32 stride) { vp8_dc_add_scalar(dc, dst, stride); }
void vp8_predict_tm_fast(u8 *dst, i32 stride, i32 size) { vp8_predict_tm_scalar(dst, stride, size); }

void vp8_filter_luma_inner_fast(u8 *y, i32 stride, bool vertical, i32 edge_limit, i32 interior, i32 hev) {
    vp8_filter_luma_inner_scalar(y, stride, vertical, edge_limit, interior, hev);
}

void vp8_filter_normal_fast(u8 *p, i32 across, i32 along, i32 count, i32 edge_limit, i32 interior, i32 hev,
                            bool mb_edge) {
    vp8_filter_normal_scalar(p, across, along, count, edge_limit, interior, hev, mb_edge);
}

void vp8_filter_chroma_fast(u8 *u, u8 *v, i32 across, i32 along, i32 edge_limit, i32 interior, i32 hev,
                            bool mb_edge) {
    vp8_filter_chroma_scalar(u, v, across, along, edge_limit, interior, hev, mb_edge);
}

void vp8_upsample_pair_fast(const u8 *top_y, const u8 *bottom_y, const u8 *au, const u8 *av, const u8 *bu,
                            const u8 *bv, u32 *top_out, u32 *bottom_out, u32 width) {
    vp8_upsample_pair_scalar(top_y, bottom_y, au, av, bu, bv, top_out, bottom_out, width);
}
#endif
