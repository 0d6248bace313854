// The lossless WebP decoder's inverse predictor, scalar and SSE2. The vector
// form adds four residuals at once where the prediction needs no pixel of
// the run itself (modes 0, 2, 3, 4, 8, 9; mode 1 as a running sum over four
// lanes), and otherwise takes one pixel at a time with the channels in byte
// or 16-bit lanes: the floor average as the rounding one less the carried
// low bit, the select's sums of differences by psadbw, the clamps by the
// saturating pack.
#include "image_vp8l_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define VP8L_SSE2 1
#endif

namespace {

inline u32 average2(u32 a, u32 b) { return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b); }
inline i32 channel(u32 p, i32 shift) { return (i32)((p >> shift) & 0xFF); }
inline u32 clamp255(i32 v) { return v < 0 ? 0 : v > 255 ? 255 : (u32)v; }
inline i32 iabs(i32 v) { return v < 0 ? -v : v; }

u32 select(u32 l, u32 t, u32 tl) {
    i32 pl = 0, pt = 0;
    for (i32 s = 0; s < 32; s += 8) {
        pl += iabs(channel(t, s) - channel(tl, s));
        pt += iabs(channel(l, s) - channel(tl, s));
    }
    return pl < pt ? l : t;
}

u32 clamp_add_subtract_full(u32 a, u32 b, u32 c) {
    u32 out = 0;
    for (i32 s = 0; s < 32; s += 8) out |= clamp255(channel(a, s) + channel(b, s) - channel(c, s)) << s;
    return out;
}

u32 clamp_add_subtract_half(u32 a, u32 b) {
    u32 out = 0;
    for (i32 s = 0; s < 32; s += 8) {
        i32 ca = channel(a, s);
        out |= clamp255(ca + (ca - channel(b, s)) / 2) << s;
    }
    return out;
}

u32 predict(u32 mode, u32 l, u32 t, u32 tr, u32 tl) {
    switch (mode) {
    case 1: return l;
    case 2: return t;
    case 3: return tr;
    case 4: return tl;
    case 5: return average2(average2(l, tr), t);
    case 6: return average2(l, tl);
    case 7: return average2(l, t);
    case 8: return average2(tl, t);
    case 9: return average2(t, tr);
    case 10: return average2(average2(l, tl), average2(t, tr));
    case 11: return select(l, t, tl);
    case 12: return clamp_add_subtract_full(l, t, tl);
    case 13: return clamp_add_subtract_half(average2(l, t), tl);
    default: return 0xFF000000u;
    }
}

#ifdef VP8L_SSE2
inline __m128i load1(const u32 *p) { return _mm_cvtsi32_si128((i32)*p); }
inline __m128i load4(const u32 *p) { return _mm_loadu_si128((const __m128i *)p); }

// (a + b) >> 1 per byte, rounded down.
inline __m128i avg_floor(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Modes whose prediction needs no pixel of the run: four at a time.
template <class P> inline void run_up(u32 *row, const u32 *up, u32 x, u32 end, P pred) {
    for (; x + 4 <= end; x += 4)
        _mm_storeu_si128((__m128i *)(row + x), _mm_add_epi8(load4(row + x), pred(up + x)));
    for (; x < end; x++)
        *(i32 *)(row + x) = _mm_cvtsi128_si32(_mm_add_epi8(load1(row + x), pred(up + x)));
}

// Modes that predict from the left neighbour: one pixel at a time, the
// left one kept in a register.
template <class P> inline void run_left(u32 *row, const u32 *up, u32 x, u32 end, P pred) {
    __m128i l = load1(row + x - 1);
    for (; x < end; x++) {
        l = _mm_add_epi8(load1(row + x), pred(l, up + x));
        *(i32 *)(row + x) = _mm_cvtsi128_si32(l);
    }
}
#endif

}  // namespace

void vp8l_predict_run_scalar(u32 mode, u32 *row, const u32 *up, u32 x, u32 end) {
    for (; x < end; x++) row[x] = vp8l_add_pixels(row[x], predict(mode, row[x - 1], up[x], up[x + 1], up[x - 1]));
}

void vp8l_predict_run_fast(u32 mode, u32 *row, const u32 *up, u32 x, u32 end) {
#ifdef VP8L_SSE2
    const __m128i zero = _mm_setzero_si128();
    switch (mode) {
    case 1: {
        // A running sum over each four: each lane plus all lanes before it
        // plus the last pixel of the four before.
        __m128i l = _mm_shuffle_epi32(load1(row + x - 1), 0);
        for (; x + 4 <= end; x += 4) {
            __m128i v = load4(row + x);
            v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi8(v, l);
            _mm_storeu_si128((__m128i *)(row + x), v);
            l = _mm_shuffle_epi32(v, 0xFF);
        }
        for (; x < end; x++) row[x] = vp8l_add_pixels(row[x], row[x - 1]);
        break;
    }
    case 2: run_up(row, up, x, end, [](const u32 *u) { return load4(u); }); break;
    case 3: run_up(row, up, x, end, [](const u32 *u) { return load4(u + 1); }); break;
    case 4: run_up(row, up, x, end, [](const u32 *u) { return load4(u - 1); }); break;
    case 8: run_up(row, up, x, end, [](const u32 *u) { return avg_floor(load4(u - 1), load4(u)); }); break;
    case 9: run_up(row, up, x, end, [](const u32 *u) { return avg_floor(load4(u), load4(u + 1)); }); break;
    case 5:
        run_left(row, up, x, end, [](__m128i l, const u32 *u) { return avg_floor(avg_floor(l, load1(u + 1)), load1(u)); });
        break;
    case 6: run_left(row, up, x, end, [](__m128i l, const u32 *u) { return avg_floor(l, load1(u - 1)); }); break;
    case 7: run_left(row, up, x, end, [](__m128i l, const u32 *u) { return avg_floor(l, load1(u)); }); break;
    case 10:
        run_left(row, up, x, end, [](__m128i l, const u32 *u) {
            return avg_floor(avg_floor(l, load1(u - 1)), avg_floor(load1(u), load1(u + 1)));
        });
        break;
    case 11:
        run_left(row, up, x, end, [](__m128i l, const u32 *u) {
            __m128i t = load1(u), tl = load1(u - 1);
            // Left when the sum of |top - top-left| is below that of |left - top-left|.
            __m128i take_left = _mm_cmplt_epi32(_mm_sad_epu8(t, tl), _mm_sad_epu8(l, tl));
            return _mm_or_si128(_mm_and_si128(take_left, l), _mm_andnot_si128(take_left, t));
        });
        break;
    case 12:
        run_left(row, up, x, end, [zero](__m128i l, const u32 *u) {
            __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(load1(u), zero), _mm_unpacklo_epi8(load1(u - 1), zero));
            return _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), d), zero);
        });
        break;
    case 13:
        run_left(row, up, x, end, [zero](__m128i l, const u32 *u) {
            __m128i a = _mm_unpacklo_epi8(avg_floor(l, load1(u)), zero);
            __m128i d = _mm_sub_epi16(a, _mm_unpacklo_epi8(load1(u - 1), zero));
            // d / 2 rounded toward zero.
            __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
            return _mm_packus_epi16(_mm_add_epi16(a, half), zero);
        });
        break;
    default: run_up(row, up, x, end, [](const u32 *) { return _mm_set1_epi32((i32)0xFF000000u); }); break;
    }
#else
    vp8l_predict_run_scalar(mode, row, up, x, end);
#endif
}
