// The JPEG decoder's inner kernels, scalar and SSE2. The vector forms do the
// scalar forms' arithmetic lane by lane (32-bit wrapping products and sums,
// the same shortcuts for all-zero lines, saturating packs where the scalar
// code clamps), so they give the same bytes for every input, corrupt ones
// included.
#include "image_jpeg_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define JPEG_SSE2 1
#endif

namespace {

constexpr u32 FIX_0_298631336 = 2446, FIX_0_390180644 = 3196, FIX_0_541196100 = 4433,
              FIX_0_765366865 = 6270, FIX_0_899976223 = 7373, FIX_1_175875602 = 9633,
              FIX_1_501321110 = 12299, FIX_1_847759065 = 15137, FIX_1_961570560 = 16069,
              FIX_2_053119869 = 16819, FIX_2_562915447 = 20995, FIX_3_072711026 = 25172;

inline u8 clamp_byte(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : (u8)v; }

// One pass over 8 values at in[0], in[step], ..., in[7 step]: the outputs
// before descaling, in wrapping 32-bit arithmetic (carried as unsigned).
inline void idct_1d(const i32 *in, i32 step, u32 *out) {
    u32 z2 = (u32)in[2 * step], z3 = (u32)in[6 * step];
    u32 z1 = (z2 + z3) * FIX_0_541196100;
    u32 tmp2 = z1 - z3 * FIX_1_847759065;
    u32 tmp3 = z1 + z2 * FIX_0_765366865;
    z2 = (u32)in[0];
    z3 = (u32)in[4 * step];
    u32 tmp0 = (z2 + z3) << 13;
    u32 tmp1 = (z2 - z3) << 13;
    u32 tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    u32 tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    tmp0 = (u32)in[7 * step];
    tmp1 = (u32)in[5 * step];
    tmp2 = (u32)in[3 * step];
    tmp3 = (u32)in[1 * step];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    u32 z4 = tmp1 + tmp3;
    u32 z5 = (z3 + z4) * FIX_1_175875602;
    tmp0 *= FIX_0_298631336;
    tmp1 *= FIX_2_053119869;
    tmp2 *= FIX_3_072711026;
    tmp3 *= FIX_1_501321110;
    z1 *= 0u - FIX_0_899976223;
    z2 *= 0u - FIX_2_562915447;
    z3 *= 0u - FIX_1_961570560;
    z4 *= 0u - FIX_0_390180644;
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;

    out[0] = tmp10 + tmp3;
    out[7] = tmp10 - tmp3;
    out[1] = tmp11 + tmp2;
    out[6] = tmp11 - tmp2;
    out[2] = tmp12 + tmp1;
    out[5] = tmp12 - tmp1;
    out[3] = tmp13 + tmp0;
    out[4] = tmp13 - tmp0;
}

// (x + round) >> shift as an arithmetic shift of the 32-bit value.
inline i32 descale(u32 x, u32 round, i32 shift) { return (i32)(x + round) >> shift; }

void idct_row(i32 *b, i32 row) {
    i32 *p = b + 8 * row;
    if ((p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0) {
        i32 dc = (i32)((u32)p[0] << 2);
        for (i32 i = 0; i < 8; i++) p[i] = dc;
        return;
    }
    u32 out[8];
    idct_1d(p, 1, out);
    for (i32 i = 0; i < 8; i++) p[i] = descale(out[i], 1024, 11);
}

void idct_col(i32 *b, i32 col) {
    i32 *p = b + col;
    if ((p[8] | p[16] | p[24] | p[32] | p[40] | p[48] | p[56]) == 0) {
        i32 v = descale((u32)p[0], 16, 5);
        for (i32 i = 0; i < 8; i++) p[8 * i] = v;
        return;
    }
    u32 out[8];
    idct_1d(p, 8, out);
    for (i32 i = 0; i < 8; i++) p[8 * i] = descale(out[i], 131072, 18);
}

#ifdef JPEG_SSE2

// The low 32 bits of each lane times a constant (SSE2 has no 32-bit
// multiply-low: two 32x32->64 products, the even and the odd lanes).
inline __m128i mulc(__m128i a, u32 c) {
    __m128i k = _mm_set1_epi32((int)c);
    __m128i even = _mm_mul_epu32(a, k);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), k);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }

// Sixteen vector stores, written out: as a loop the compiler makes it a
// string store, which costs more than the transform on a block this small.
inline void clear_block(i32 *b) {
    __m128i z = _mm_setzero_si128();
    __m128i *p = (__m128i *)b;
    _mm_storeu_si128(p + 0, z), _mm_storeu_si128(p + 1, z), _mm_storeu_si128(p + 2, z), _mm_storeu_si128(p + 3, z);
    _mm_storeu_si128(p + 4, z), _mm_storeu_si128(p + 5, z), _mm_storeu_si128(p + 6, z), _mm_storeu_si128(p + 7, z);
    _mm_storeu_si128(p + 8, z), _mm_storeu_si128(p + 9, z), _mm_storeu_si128(p + 10, z), _mm_storeu_si128(p + 11, z);
    _mm_storeu_si128(p + 12, z), _mm_storeu_si128(p + 13, z), _mm_storeu_si128(p + 14, z), _mm_storeu_si128(p + 15, z);
}
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }

// idct_1d on four lines at once, one per lane.
inline void idct_1d_v(const __m128i *in, __m128i *out) {
    __m128i z2 = in[2], z3 = in[6];
    __m128i z1 = mulc(add(z2, z3), FIX_0_541196100);
    __m128i tmp2 = sub(z1, mulc(z3, FIX_1_847759065));
    __m128i tmp3 = add(z1, mulc(z2, FIX_0_765366865));
    z2 = in[0];
    z3 = in[4];
    __m128i tmp0 = _mm_slli_epi32(add(z2, z3), 13);
    __m128i tmp1 = _mm_slli_epi32(sub(z2, z3), 13);
    __m128i tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3);
    __m128i tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);

    tmp0 = in[7];
    tmp1 = in[5];
    tmp2 = in[3];
    tmp3 = in[1];
    z1 = add(tmp0, tmp3);
    z2 = add(tmp1, tmp2);
    z3 = add(tmp0, tmp2);
    __m128i z4 = add(tmp1, tmp3);
    __m128i z5 = mulc(add(z3, z4), FIX_1_175875602);
    tmp0 = mulc(tmp0, FIX_0_298631336);
    tmp1 = mulc(tmp1, FIX_2_053119869);
    tmp2 = mulc(tmp2, FIX_3_072711026);
    tmp3 = mulc(tmp3, FIX_1_501321110);
    z1 = mulc(z1, 0u - FIX_0_899976223);
    z2 = mulc(z2, 0u - FIX_2_562915447);
    z3 = add(mulc(z3, 0u - FIX_1_961570560), z5);
    z4 = add(mulc(z4, 0u - FIX_0_390180644), z5);
    tmp0 = add(tmp0, add(z1, z3));
    tmp1 = add(tmp1, add(z2, z4));
    tmp2 = add(tmp2, add(z2, z3));
    tmp3 = add(tmp3, add(z1, z4));

    out[0] = add(tmp10, tmp3);
    out[7] = sub(tmp10, tmp3);
    out[1] = add(tmp11, tmp2);
    out[6] = sub(tmp11, tmp2);
    out[2] = add(tmp12, tmp1);
    out[5] = sub(tmp12, tmp1);
    out[3] = add(tmp13, tmp0);
    out[4] = sub(tmp13, tmp0);
}

inline void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The row pass over four rows, their elements k = 0..7 in e[k] (lane = row).
inline void row_pass(__m128i *e) {
    __m128i ac = _mm_or_si128(_mm_or_si128(_mm_or_si128(e[1], e[2]), _mm_or_si128(e[3], e[4])),
                              _mm_or_si128(_mm_or_si128(e[5], e[6]), e[7]));
    __m128i dc_only = _mm_cmpeq_epi32(ac, _mm_setzero_si128());
    __m128i dc = _mm_slli_epi32(e[0], 2);
    __m128i out[8];
    idct_1d_v(e, out);
    __m128i round = _mm_set1_epi32(1024);
    for (int k = 0; k < 8; k++) e[k] = select(dc_only, dc, _mm_srai_epi32(add(out[k], round), 11));
}

// The column pass over four columns, their rows j = 0..7 in r[j] (lane = column).
inline void col_pass(__m128i *r) {
    __m128i ac = _mm_or_si128(_mm_or_si128(_mm_or_si128(r[1], r[2]), _mm_or_si128(r[3], r[4])),
                              _mm_or_si128(_mm_or_si128(r[5], r[6]), r[7]));
    __m128i dc_only = _mm_cmpeq_epi32(ac, _mm_setzero_si128());
    __m128i dc = _mm_srai_epi32(add(r[0], _mm_set1_epi32(16)), 5);
    __m128i out[8];
    idct_1d_v(r, out);
    __m128i round = _mm_set1_epi32(131072);
    for (int j = 0; j < 8; j++) r[j] = select(dc_only, dc, _mm_srai_epi32(add(out[j], round), 18));
}

void idct_sse2(i32 *b) {
    // lo[i], hi[i]: columns 0-3 and 4-7 of row i.
    __m128i lo[8], hi[8];
    for (int i = 0; i < 8; i++) {
        lo[i] = _mm_loadu_si128((const __m128i *)(b + 8 * i));
        hi[i] = _mm_loadu_si128((const __m128i *)(b + 8 * i + 4));
    }
    // Rows 0-3 and 4-7, element-major: e[k] holds element k of four rows.
    for (int half = 0; half < 2; half++) {
        __m128i *l = lo + 4 * half, *h = hi + 4 * half;
        __m128i e[8] = {l[0], l[1], l[2], l[3], h[0], h[1], h[2], h[3]};
        transpose4(e[0], e[1], e[2], e[3]);
        transpose4(e[4], e[5], e[6], e[7]);
        row_pass(e);
        transpose4(e[0], e[1], e[2], e[3]);
        transpose4(e[4], e[5], e[6], e[7]);
        for (int i = 0; i < 4; i++) {
            l[i] = e[i];
            h[i] = e[4 + i];
        }
    }
    col_pass(lo);
    col_pass(hi);
    for (int i = 0; i < 8; i++) {
        _mm_storeu_si128((__m128i *)(b + 8 * i), lo[i]);
        _mm_storeu_si128((__m128i *)(b + 8 * i + 4), hi[i]);
    }
}

// The same transform on 16-bit inputs, which is how real files' blocks come:
// every product of an output is formed by the 16-bit multiply-add, and the
// odd and even parts are regrouped so that each output is a sum of such
// products. Sums and products modulo 2^32 do not depend on the grouping, and
// the all-zero shortcuts give what the full formulas give for such inputs,
// so the bytes are those of the scalar form. False (nothing written) when an
// input or a row-pass output does not fit 16 bits; the 32-bit form then runs.
inline __m128i pair(i16 a, i16 b) { return _mm_set1_epi32((i32)(u16)a | (i32)((u32)(u16)b << 16)); }

// The last stage of a pass: the even part's sums with the odd part's.
inline void butterfly(__m128i tmp10, __m128i tmp11, __m128i tmp12, __m128i tmp13, __m128i o0, __m128i o1,
                      __m128i o2, __m128i o3, __m128i *out) {
    out[0] = add(tmp10, o3);
    out[7] = sub(tmp10, o3);
    out[1] = add(tmp11, o2);
    out[6] = sub(tmp11, o2);
    out[2] = add(tmp12, o1);
    out[5] = sub(tmp12, o1);
    out[3] = add(tmp13, o0);
    out[4] = sub(tmp13, o0);
}

// Eight lines at once (lane = line), 16-bit inputs in[0..7]; outputs before
// descaling as 32-bit lines 0-3 (lo) and 4-7 (hi).
inline void idct_1d_16(const __m128i *in, __m128i *lo, __m128i *hi) {
    const __m128i k04p = pair(8192, 8192), k04m = pair(8192, -8192);
    const __m128i k26a = pair(4433, -10704), k26b = pair(10703, 4433);
    // Odd part: outputs tmp0..tmp3 as combinations of in7, in5, in3, in1.
    const __m128i t0_71 = pair(-11363, 2260), t0_53 = pair(9633, -6436);
    const __m128i t1_71 = pair(9633, 6437), t1_53 = pair(2261, -11362);
    const __m128i t2_71 = pair(-6436, 9633), t2_53 = pair(-11362, -2259);
    const __m128i t3_71 = pair(2260, 11363), t3_53 = pair(6437, 9633);
    __m128i p04[2] = {_mm_unpacklo_epi16(in[0], in[4]), _mm_unpackhi_epi16(in[0], in[4])};
    __m128i p26[2] = {_mm_unpacklo_epi16(in[2], in[6]), _mm_unpackhi_epi16(in[2], in[6])};
    __m128i p71[2] = {_mm_unpacklo_epi16(in[7], in[1]), _mm_unpackhi_epi16(in[7], in[1])};
    __m128i p53[2] = {_mm_unpacklo_epi16(in[5], in[3]), _mm_unpackhi_epi16(in[5], in[3])};
    for (int h = 0; h < 2; h++) {
        __m128i *out = h ? hi : lo;
        __m128i tmp0 = _mm_madd_epi16(p04[h], k04p), tmp1 = _mm_madd_epi16(p04[h], k04m);
        __m128i tmp2 = _mm_madd_epi16(p26[h], k26a), tmp3 = _mm_madd_epi16(p26[h], k26b);
        __m128i tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3);
        __m128i tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);
        __m128i o0 = add(_mm_madd_epi16(p71[h], t0_71), _mm_madd_epi16(p53[h], t0_53));
        __m128i o1 = add(_mm_madd_epi16(p71[h], t1_71), _mm_madd_epi16(p53[h], t1_53));
        __m128i o2 = add(_mm_madd_epi16(p71[h], t2_71), _mm_madd_epi16(p53[h], t2_53));
        __m128i o3 = add(_mm_madd_epi16(p71[h], t3_71), _mm_madd_epi16(p53[h], t3_53));
        butterfly(tmp10, tmp11, tmp12, tmp13, o0, o1, o2, o3, out);
    }
}

// Transposes eight vectors of eight 16-bit lanes.
inline void transpose8x16(__m128i *v) {
    __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Packs two vectors of 32-bit lanes to 16 bits (saturating), and gathers in
// *bad what tells the lanes that do not fit: a lane fits when it plus 2^15
// (wrapping) lies in 0..65535, so its bits 16..31 are zero in the OR of all.
inline __m128i pack16(__m128i a, __m128i b, __m128i *bad) {
    const __m128i half = _mm_set1_epi32(32768);
    *bad = _mm_or_si128(*bad, _mm_or_si128(_mm_add_epi32(a, half), _mm_add_epi32(b, half)));
    return _mm_packs_epi32(a, b);
}

inline bool all_fit(__m128i bad) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(bad, 16), _mm_setzero_si128())) == 0xFFFF;
}

// The 16-bit rows of b and the row pass's 16-bit results in w (lane = line
// of the column pass); false when either does not fit.
// The row pass on rows already in 16-bit lanes (row i in v[i], clobbered).
inline bool row_pass_16v(__m128i *v, __m128i *w) {
    __m128i bad = _mm_setzero_si128();
    // Rows: lane = row after the transpose.
    transpose8x16(v);
    __m128i lo[8], hi[8];
    idct_1d_16(v, lo, hi);
    __m128i r1 = _mm_set1_epi32(1024);
    for (int k = 0; k < 8; k++)
        w[k] = pack16(_mm_srai_epi32(add(lo[k], r1), 11), _mm_srai_epi32(add(hi[k], r1), 11), &bad);
    return all_fit(bad);
}

inline bool row_pass_16(const i32 *b, __m128i *w) {
    __m128i v[8], bad = _mm_setzero_si128();
    for (int i = 0; i < 8; i++)
        v[i] = pack16(_mm_loadu_si128((const __m128i *)(b + 8 * i)), _mm_loadu_si128((const __m128i *)(b + 8 * i + 4)),
                      &bad);
    if (!all_fit(bad)) return false;
    return row_pass_16v(v, w);
}

bool idct_sse2_16(i32 *b) {
    __m128i w[8], lo[8], hi[8];
    if (!row_pass_16(b, w)) return false;
    // Columns: lane = column again.
    transpose8x16(w);
    idct_1d_16(w, lo, hi);
    __m128i r2 = _mm_set1_epi32(131072);
    // lo[j] holds columns 0-3 of row j, hi[j] columns 4-7.
    for (int j = 0; j < 8; j++) {
        _mm_storeu_si128((__m128i *)(b + 8 * j), _mm_srai_epi32(add(lo[j], r2), 18));
        _mm_storeu_si128((__m128i *)(b + 8 * j + 4), _mm_srai_epi32(add(hi[j], r2), 18));
    }
    return true;
}

// The column pass's outputs (row j: columns 0-3 in lo[j], 4-7 in hi[j])
// descaled, + 128 and packed to bytes as store_sse2 packs them.
inline void store_columns(const __m128i *lo, const __m128i *hi, u8 *dst, u32 stride) {
    __m128i r2 = _mm_set1_epi32(131072), bias = _mm_set1_epi32(128);
    for (int j = 0; j < 8; j++) {
        __m128i a = add(_mm_srai_epi32(add(lo[j], r2), 18), bias);
        __m128i c = add(_mm_srai_epi32(add(hi[j], r2), 18), bias);
        __m128i p = _mm_packs_epi32(a, c);
        _mm_storel_epi64((__m128i *)(dst + (size_t)j * stride), _mm_packus_epi16(p, p));
    }
}

// idct_sse2_16 with the samples packed to bytes as store_sse2 packs them and
// the block cleared in place of the 32-bit results; false (b untouched) when
// the block does not fit 16 bits.
// The column pass over the row pass's results w and the packed store.
inline void col_pass_store_16(__m128i *w, u8 *dst, u32 stride) {
    __m128i lo[8], hi[8];
    transpose8x16(w);
    idct_1d_16(w, lo, hi);
    store_columns(lo, hi, dst, stride);
}

bool idct_store_sse2_16(i32 *b, u8 *dst, u32 stride) {
    __m128i w[8];
    if (!row_pass_16(b, w)) return false;
    clear_block(b);
    col_pass_store_16(w, dst, stride);
    return true;
}

// The same from a block held as 16-bit values: loaded as they are, with no
// test of the inputs. False (b untouched) when a row-pass output does not fit.
bool idct_store16_sse2(i16 *b, u8 *dst, u32 stride) {
    __m128i v[8], w[8];
    for (int i = 0; i < 8; i++) v[i] = _mm_load_si128((const __m128i *)(b + 8 * i));
    if (!row_pass_16v(v, w)) return false;
    // Written out: as a loop this becomes a string store (see clear_block).
    __m128i z = _mm_setzero_si128(), *p = (__m128i *)b;
    _mm_store_si128(p + 0, z), _mm_store_si128(p + 1, z), _mm_store_si128(p + 2, z), _mm_store_si128(p + 3, z);
    _mm_store_si128(p + 4, z), _mm_store_si128(p + 5, z), _mm_store_si128(p + 6, z), _mm_store_si128(p + 7, z);
    col_pass_store_16(w, dst, stride);
    return true;
}

// idct_1d_16 for lines whose inputs 4..7 are zero: the products of the zero
// inputs drop out of each output's sum, which is otherwise the same sum
// modulo 2^32. p02 holds pairs (in0, in2), p13 pairs (in1, in3), four lines.
inline void idct_1d_16_corner(__m128i p02, __m128i p13, __m128i *out) {
    __m128i tmp10 = _mm_madd_epi16(p02, pair(8192, 10703)), tmp13 = _mm_madd_epi16(p02, pair(8192, -10703));
    __m128i tmp11 = _mm_madd_epi16(p02, pair(8192, 4433)), tmp12 = _mm_madd_epi16(p02, pair(8192, -4433));
    __m128i o0 = _mm_madd_epi16(p13, pair(2260, -6436)), o1 = _mm_madd_epi16(p13, pair(6437, -11362));
    __m128i o2 = _mm_madd_epi16(p13, pair(9633, -2259)), o3 = _mm_madd_epi16(p13, pair(11363, 9633));
    butterfly(tmp10, tmp11, tmp12, tmp13, o0, o1, o2, o3, out);
}

// idct_store_sse2_16 for a block whose non-zero coefficients lie in rows and
// columns 0..3: rows 4..7 stay zero through the row pass, and both passes
// take the four-input form. False (b untouched) when a value does not fit.
// The corner's transform and store from its rows 0, 1 (v01: columns 0..3
// of each) and 2, 3 (v23) in 16-bit lanes; false (nothing written) when a
// row-pass output does not fit.
inline bool idct_store4_16v(__m128i v01, __m128i v23, u8 *dst, u32 stride) {
    __m128i bad = _mm_setzero_si128(), zero = _mm_setzero_si128();
    // Columns 0..3 of rows 0..3 (lane = row): c02 pairs column 0 with 2,
    // c13 column 1 with 3.
    __m128i a0 = _mm_unpacklo_epi16(v01, _mm_srli_si128(v01, 8));  // r0c0 r1c0 r0c1 r1c1 ...
    __m128i a1 = _mm_unpacklo_epi16(v23, _mm_srli_si128(v23, 8));  // r2c0 r3c0 r2c1 r3c1 ...
    __m128i cols01 = _mm_unpacklo_epi32(a0, a1);                    // c0 r0..3, c1 r0..3
    __m128i cols23 = _mm_unpackhi_epi32(a0, a1);                    // c2 r0..3, c3 r0..3
    __m128i c02 = _mm_unpacklo_epi16(cols01, cols23);
    __m128i c13 = _mm_unpacklo_epi16(_mm_srli_si128(cols01, 8), _mm_srli_si128(cols23, 8));
    __m128i out[8];
    idct_1d_16_corner(c02, c13, out);
    // out[k]: element k of rows 0..3; rows 4..7 are zero.
    __m128i r1024 = _mm_set1_epi32(1024);
    __m128i w[8];
    for (int k = 0; k < 8; k++) {
        __m128i d = _mm_srai_epi32(add(out[k], r1024), 11);
        w[k] = pack16(d, zero, &bad);
    }
    if (!all_fit(bad)) return false;
    // Rows 0..3 across the eight columns (lane = column) in w[0..3].
    transpose8x16(w);
    __m128i lo[8], hi[8];
    idct_1d_16_corner(_mm_unpacklo_epi16(w[0], w[2]), _mm_unpacklo_epi16(w[1], w[3]), lo);
    idct_1d_16_corner(_mm_unpackhi_epi16(w[0], w[2]), _mm_unpackhi_epi16(w[1], w[3]), hi);
    store_columns(lo, hi, dst, stride);
    return true;
}

bool idct_store4_sse2_16(i32 *b, u8 *dst, u32 stride) {
    __m128i bad = _mm_setzero_si128();
    __m128i q0 = _mm_loadu_si128((const __m128i *)(b + 0)), q1 = _mm_loadu_si128((const __m128i *)(b + 8));
    __m128i q2 = _mm_loadu_si128((const __m128i *)(b + 16)), q3 = _mm_loadu_si128((const __m128i *)(b + 24));
    __m128i v01 = pack16(q0, q1, &bad), v23 = pack16(q2, q3, &bad);
    if (!all_fit(bad) || !idct_store4_16v(v01, v23, dst, stride)) return false;
    __m128i z = _mm_setzero_si128();
    _mm_storeu_si128((__m128i *)(b + 0), z);
    _mm_storeu_si128((__m128i *)(b + 8), z);
    _mm_storeu_si128((__m128i *)(b + 16), z);
    _mm_storeu_si128((__m128i *)(b + 24), z);
    return true;
}

// The same from a block held as 16-bit values: columns 0..3 of rows 0..3.
bool idct_store4_16_sse2(i16 *b, u8 *dst, u32 stride) {
    __m128i r0 = _mm_loadl_epi64((const __m128i *)(b + 0)), r1 = _mm_loadl_epi64((const __m128i *)(b + 8));
    __m128i r2 = _mm_loadl_epi64((const __m128i *)(b + 16)), r3 = _mm_loadl_epi64((const __m128i *)(b + 24));
    if (!idct_store4_16v(_mm_unpacklo_epi64(r0, r1), _mm_unpacklo_epi64(r2, r3), dst, stride)) return false;
    __m128i z = _mm_setzero_si128();
    _mm_storel_epi64((__m128i *)(b + 0), z);
    _mm_storel_epi64((__m128i *)(b + 8), z);
    _mm_storel_epi64((__m128i *)(b + 16), z);
    _mm_storel_epi64((__m128i *)(b + 24), z);
    return true;
}

void store_sse2(const i32 *b, u8 *dst, u32 stride) {
    __m128i bias = _mm_set1_epi32(128);
    for (int y = 0; y < 8; y++) {
        __m128i a = add(_mm_loadu_si128((const __m128i *)(b + 8 * y)), bias);
        __m128i c = add(_mm_loadu_si128((const __m128i *)(b + 8 * y + 4)), bias);
        // Signed then unsigned saturation: the clamp to 0..255.
        __m128i w = _mm_packs_epi32(a, c);
        _mm_storel_epi64((__m128i *)(dst + (size_t)y * stride), _mm_packus_epi16(w, w));
    }
}

// (c * k) >> 8 for c = sample - 128 in each 32-bit lane: the 16-bit
// multiply-add takes c (low half) times k plus its sign half times 0.
inline __m128i term(__m128i c, i32 k) { return _mm_srai_epi32(_mm_madd_epi16(c, _mm_set1_epi32(k)), 8); }

// Four pixels' R, G, B (32-bit lanes) from Y and centred Cb, Cr.
inline void ycc4(__m128i y, __m128i cb, __m128i cr, __m128i *r, __m128i *g, __m128i *b) {
    *r = add(y, term(cr, 359));
    *g = sub(sub(y, term(cb, 88)), term(cr, 183));
    *b = add(y, term(cb, 454));
}

// Eight bytes as two vectors of four 32-bit lanes, less 128 when centred.
inline void widen8(__m128i bytes8, bool centre, __m128i *lo, __m128i *hi) {
    __m128i zero = _mm_setzero_si128();
    __m128i w = _mm_unpacklo_epi8(bytes8, zero);
    *lo = _mm_unpacklo_epi16(w, zero);
    *hi = _mm_unpackhi_epi16(w, zero);
    if (centre) {
        __m128i k = _mm_set1_epi32(128);
        *lo = sub(*lo, k);
        *hi = sub(*hi, k);
    }
}

// The three chroma terms of eight centred Cb, Cr samples in 16-bit lanes:
// (c k) >> 8 is the high half of 2c times 128 k (exact: 2c and 128 k fit
// 16 bits for k < 256), and 359 = 256 + 103, 454 = 256 + 198.
inline void chroma_terms(__m128i cb, __m128i cr, __m128i *rt, __m128i *gt, __m128i *bt) {
    __m128i cb2 = _mm_add_epi16(cb, cb), cr2 = _mm_add_epi16(cr, cr);
    *rt = _mm_add_epi16(cr, _mm_mulhi_epi16(cr2, _mm_set1_epi16(103 * 128)));
    *gt = _mm_add_epi16(_mm_mulhi_epi16(cb2, _mm_set1_epi16(88 * 128)), _mm_mulhi_epi16(cr2, _mm_set1_epi16(183 * 128)));
    *bt = _mm_add_epi16(cb, _mm_mulhi_epi16(cb2, _mm_set1_epi16(198 * 128)));
}

inline __m128i centre16(__m128i bytes, bool high) {
    __m128i zero = _mm_setzero_si128();
    __m128i w = high ? _mm_unpackhi_epi8(bytes, zero) : _mm_unpacklo_epi8(bytes, zero);
    return _mm_sub_epi16(w, _mm_set1_epi16(128));
}

// The chroma terms of sixteen pixels from x (0: the first eight, 1: the
// last), in 16-bit lanes.
struct ChromaTerms16 {
    __m128i r[2], g[2], b[2];
};

inline ChromaTerms16 chroma16(const u8 *cb, const u8 *cr, u32 shift, u32 x) {
    ChromaTerms16 t;
    if (shift) {
        // Eight chroma samples, each for two pixels.
        __m128i cbb = _mm_loadl_epi64((const __m128i *)(cb + x / 2));
        __m128i crb = _mm_loadl_epi64((const __m128i *)(cr + x / 2));
        __m128i rt, gt, bt;
        chroma_terms(centre16(cbb, false), centre16(crb, false), &rt, &gt, &bt);
        t.r[0] = _mm_unpacklo_epi16(rt, rt), t.r[1] = _mm_unpackhi_epi16(rt, rt);
        t.g[0] = _mm_unpacklo_epi16(gt, gt), t.g[1] = _mm_unpackhi_epi16(gt, gt);
        t.b[0] = _mm_unpacklo_epi16(bt, bt), t.b[1] = _mm_unpackhi_epi16(bt, bt);
    } else {
        __m128i cbb = _mm_loadu_si128((const __m128i *)(cb + x));
        __m128i crb = _mm_loadu_si128((const __m128i *)(cr + x));
        chroma_terms(centre16(cbb, false), centre16(crb, false), &t.r[0], &t.g[0], &t.b[0]);
        chroma_terms(centre16(cbb, true), centre16(crb, true), &t.r[1], &t.g[1], &t.b[1]);
    }
    return t;
}

// Sixteen pixels of Y samples at y with their chroma terms: Y plus a term
// stays within -256..511, and the unsigned pack clamps.
inline void pixels16(const u8 *y, const ChromaTerms16 &t, u32 *dst) {
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi8((char)0xFF);
    __m128i yb = _mm_loadu_si128((const __m128i *)y);
    __m128i y0 = _mm_unpacklo_epi8(yb, zero), y1 = _mm_unpackhi_epi8(yb, zero);
    __m128i r8 = _mm_packus_epi16(_mm_add_epi16(y0, t.r[0]), _mm_add_epi16(y1, t.r[1]));
    __m128i g8 = _mm_packus_epi16(_mm_sub_epi16(y0, t.g[0]), _mm_sub_epi16(y1, t.g[1]));
    __m128i b8 = _mm_packus_epi16(_mm_add_epi16(y0, t.b[0]), _mm_add_epi16(y1, t.b[1]));
    __m128i bg0 = _mm_unpacklo_epi8(b8, g8), bg1 = _mm_unpackhi_epi8(b8, g8);
    __m128i ra0 = _mm_unpacklo_epi8(r8, alpha), ra1 = _mm_unpackhi_epi8(r8, alpha);
    _mm_storeu_si128((__m128i *)(dst + 0), _mm_unpacklo_epi16(bg0, ra0));
    _mm_storeu_si128((__m128i *)(dst + 4), _mm_unpackhi_epi16(bg0, ra0));
    _mm_storeu_si128((__m128i *)(dst + 8), _mm_unpacklo_epi16(bg1, ra1));
    _mm_storeu_si128((__m128i *)(dst + 12), _mm_unpackhi_epi16(bg1, ra1));
}

void ycc_row_sse2(const u8 *y, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *dst) {
    u32 x = 0;
    for (; x + 16 <= width; x += 16) pixels16(y + x, chroma16(cb, cr, shift, x), dst + x);
    for (; x + 8 <= width; x += 8) {
        __m128i yb = _mm_loadl_epi64((const __m128i *)(y + x));
        __m128i cbb, crb;
        if (shift) {
            // Four chroma samples, each for two pixels.
            i32 cb4, cr4;
            __builtin_memcpy(&cb4, cb + x / 2, 4);
            __builtin_memcpy(&cr4, cr + x / 2, 4);
            cbb = _mm_cvtsi32_si128(cb4);
            crb = _mm_cvtsi32_si128(cr4);
            cbb = _mm_unpacklo_epi8(cbb, cbb);
            crb = _mm_unpacklo_epi8(crb, crb);
        } else {
            cbb = _mm_loadl_epi64((const __m128i *)(cb + x));
            crb = _mm_loadl_epi64((const __m128i *)(cr + x));
        }
        __m128i y0, y1, cb0, cb1, cr0, cr1;
        widen8(yb, false, &y0, &y1);
        widen8(cbb, true, &cb0, &cb1);
        widen8(crb, true, &cr0, &cr1);
        __m128i r0, g0, b0, r1, g1, b1;
        ycc4(y0, cb0, cr0, &r0, &g0, &b0);
        ycc4(y1, cb1, cr1, &r1, &g1, &b1);
        __m128i r8 = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_setzero_si128());
        __m128i g8 = _mm_packus_epi16(_mm_packs_epi32(g0, g1), _mm_setzero_si128());
        __m128i b8 = _mm_packus_epi16(_mm_packs_epi32(b0, b1), _mm_setzero_si128());
        __m128i bg = _mm_unpacklo_epi8(b8, g8);
        __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8((char)0xFF));
        _mm_storeu_si128((__m128i *)(dst + x), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128((__m128i *)(dst + x + 4), _mm_unpackhi_epi16(bg, ra));
    }
    if (x < width) jpeg_ycc_row_scalar(y + x, cb + (x >> shift), cr + (x >> shift), shift, width - x, dst + x);
}

// Two rows that share their chroma samples: each sixteen pixels' chroma
// terms formed once for both rows.
void ycc_rows2_sse2(const u8 *ya, const u8 *yb, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *da,
                    u32 *db) {
    u32 x = 0;
    for (; x + 16 <= width; x += 16) {
        ChromaTerms16 t = chroma16(cb, cr, shift, x);
        pixels16(ya + x, t, da + x);
        pixels16(yb + x, t, db + x);
    }
    if (x < width) {
        ycc_row_sse2(ya + x, cb + (x >> shift), cr + (x >> shift), shift, width - x, da + x);
        ycc_row_sse2(yb + x, cb + (x >> shift), cr + (x >> shift), shift, width - x, db + x);
    }
}

#endif

}  // namespace

void jpeg_idct_scalar(i32 *b) {
    for (i32 r = 0; r < 8; r++) idct_row(b, r);
    for (i32 c = 0; c < 8; c++) idct_col(b, c);
}

void jpeg_store_scalar(const i32 *b, u8 *dst, u32 stride) {
    for (i32 y = 0; y < 8; y++)
        for (i32 x = 0; x < 8; x++) dst[(size_t)y * stride + x] = clamp_byte((i32)((u32)b[8 * y + x] + 128));
}

void jpeg_ycc_row_scalar(const u8 *y, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *dst) {
    for (u32 x = 0; x < width; x++) {
        i32 yy = y[x], c_b = (i32)cb[x >> shift] - 128, c_r = (i32)cr[x >> shift] - 128;
        i32 r = yy + ((c_r * 359) >> 8);
        i32 g = yy - ((c_b * 88) >> 8) - ((c_r * 183) >> 8);
        i32 b = yy + ((c_b * 454) >> 8);
        dst[x] = 0xFF000000u | ((u32)clamp_byte(r) << 16) | ((u32)clamp_byte(g) << 8) | clamp_byte(b);
    }
}

void jpeg_zero_block(i32 *b) {
#ifdef JPEG_SSE2
    clear_block(b);
#else
    memset(b, 0, 64 * sizeof(i32));
#endif
}

void jpeg_idct_store_scalar(i32 *b, u8 *dst, u32 stride) {
    jpeg_idct_scalar(b);
    jpeg_store_scalar(b, dst, stride);
    memset(b, 0, 64 * sizeof(i32));
}

void jpeg_dc_store(i32 *b, u8 *dst, u32 stride) {
    // The row pass gives row 0 the value dc << 2 and the other rows zeros;
    // the column pass then takes each column's shortcut.
    u32 v = (u32)((i32)(((u32)b[0] << 2) + 16) >> 5) + 128;
    u8 s = clamp_byte((i32)v);
    for (i32 y = 0; y < 8; y++) memset(dst + (size_t)y * stride, s, 8);
    b[0] = 0;
}

void jpeg_dc_store16(i16 *b, u8 *dst, u32 stride) {
    i32 w[64];
    w[0] = b[0];
    jpeg_dc_store(w, dst, stride);
    b[0] = 0;
}

// A 16-bit block through the 32-bit kernels: widened, transformed and
// stored, then cleared.
static void idct_store16_wide(i16 *b, u8 *dst, u32 stride) {
    alignas(16) i32 w[64];
    for (i32 j = 0; j < 64; j++) w[j] = b[j];
    jpeg_idct_store_fast(w, dst, stride);
    memset(b, 0, 64 * sizeof(i16));
}

u64 jpeg_nonzero_mask_scalar(const i32 *b) {
    u64 m = 0;
    for (i32 j = 0; j < 64; j++)
        if (b[j] != 0) m |= 1ull << j;
    return m;
}

#ifdef JPEG_SSE2
u64 jpeg_nonzero_mask_fast(const i32 *b) {
    // Sixteen coefficients at a time: their zero tests packed to bytes.
    u64 zeros = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i *p = (const __m128i *)(b + i);
        __m128i z0 = _mm_cmpeq_epi32(_mm_loadu_si128(p), zero), z1 = _mm_cmpeq_epi32(_mm_loadu_si128(p + 1), zero);
        __m128i z2 = _mm_cmpeq_epi32(_mm_loadu_si128(p + 2), zero), z3 = _mm_cmpeq_epi32(_mm_loadu_si128(p + 3), zero);
        __m128i z = _mm_packs_epi16(_mm_packs_epi32(z0, z1), _mm_packs_epi32(z2, z3));
        zeros |= (u64)(u32)_mm_movemask_epi8(z) << i;
    }
    return ~zeros;
}

void jpeg_idct_store4_fast(i32 *b, u8 *dst, u32 stride) {
    if (!idct_store4_sse2_16(b, dst, stride)) jpeg_idct_store_fast(b, dst, stride);
}

void jpeg_idct_store_fast(i32 *b, u8 *dst, u32 stride) {
    if (idct_store_sse2_16(b, dst, stride)) return;
    idct_sse2(b);
    store_sse2(b, dst, stride);
    jpeg_zero_block(b);
}
void jpeg_idct_fast(i32 *b) {
    if (!idct_sse2_16(b)) idct_sse2(b);
}
void jpeg_idct_store16_fast(i16 *b, u8 *dst, u32 stride) {
    if (!idct_store16_sse2(b, dst, stride)) idct_store16_wide(b, dst, stride);
}
void jpeg_idct_store4_16_fast(i16 *b, u8 *dst, u32 stride) {
    if (!idct_store4_16_sse2(b, dst, stride)) idct_store16_wide(b, dst, stride);
}
void jpeg_store_fast(const i32 *b, u8 *dst, u32 stride) { store_sse2(b, dst, stride); }
void jpeg_ycc_row_fast(const u8 *y, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *dst) {
    ycc_row_sse2(y, cb, cr, shift, width, dst);
}
void jpeg_ycc_rows2_fast(const u8 *ya, const u8 *yb, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *da,
                         u32 *db) {
    ycc_rows2_sse2(ya, yb, cb, cr, shift, width, da, db);
}
#else
void jpeg_idct_store16_fast(i16 *b, u8 *dst, u32 stride) { idct_store16_wide(b, dst, stride); }
void jpeg_idct_store4_16_fast(i16 *b, u8 *dst, u32 stride) { idct_store16_wide(b, dst, stride); }
void jpeg_idct_store4_fast(i32 *b, u8 *dst, u32 stride) { jpeg_idct_store_scalar(b, dst, stride); }
u64 jpeg_nonzero_mask_fast(const i32 *b) { return jpeg_nonzero_mask_scalar(b); }
void jpeg_idct_store_fast(i32 *b, u8 *dst, u32 stride) { jpeg_idct_store_scalar(b, dst, stride); }
void jpeg_idct_fast(i32 *b) { jpeg_idct_scalar(b); }
void jpeg_store_fast(const i32 *b, u8 *dst, u32 stride) { jpeg_store_scalar(b, dst, stride); }
void jpeg_ycc_row_fast(const u8 *y, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *dst) {
    jpeg_ycc_row_scalar(y, cb, cr, shift, width, dst);
}
void jpeg_ycc_rows2_fast(const u8 *ya, const u8 *yb, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *da,
                         u32 *db) {
    jpeg_ycc_row_scalar(ya, cb, cr, shift, width, da);
    jpeg_ycc_row_scalar(yb, cb, cr, shift, width, db);
}
#endif
