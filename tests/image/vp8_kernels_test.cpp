// The lossy WebP decoder's vector output kernel gives the scalar kernel's
// bytes: random planes at every row width up to past several vector steps,
// with and without the lower row, and the clamps' extremes.
// The lossless inverse predictor likewise, mode by mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image_vp8_kernels.h"
#include "image_vp8l_kernels.h"

namespace {

// The next 32 random bits of a 64-bit linear congruential generator.
u32 lcg_next(u64 *state) {
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(*state >> 32);
}

TEST(Vp8Kernels, UpsampledRowsMatchScalar) {
    u64 state = 3;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (u8)(state >> 56);
    };
    for (u32 width = 1; width <= 90; width++) {
        u32 cw = (width + 1) / 2;
        for (int rep = 0; rep < 40; rep++) {
            std::vector<u8> ty(width), by(width), au(cw), av(cw), bu(cw), bv(cw);
            int extreme = rep % 4;
            for (auto *v : {&ty, &by, &au, &av, &bu, &bv})
                for (auto &x : *v) x = extreme == 1 ? 0 : extreme == 2 ? 255 : next();
            bool pair = rep % 2 == 0;
            std::vector<u32> t1(width, 1), b1(width, 1), t2(width, 1), b2(width, 1);
            vp8_upsample_pair_scalar(ty.data(), pair ? by.data() : nullptr, au.data(), av.data(), bu.data(),
                                     bv.data(), t1.data(), pair ? b1.data() : nullptr, width);
            vp8_upsample_pair_fast(ty.data(), pair ? by.data() : nullptr, au.data(), av.data(), bu.data(),
                                   bv.data(), t2.data(), pair ? b2.data() : nullptr, width);
            ASSERT_EQ(t1, t2) << "width " << width << " rep " << rep;
            ASSERT_EQ(b1, b2) << "width " << width << " rep " << rep;
        }
    }
}

// The 4x4 inverse transform added to a prediction: small coefficients (the
// vector form) and large ones up to the 16-bit limits (the scalar fallback).
TEST(Vp8Kernels, InverseTransformMatchesScalar) {
    u64 state = 5;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (u32)(state >> 33);
    };
    const i32 ranges[] = {0, 8, 300, 2047, 2048, 32767};
    for (int round = 0; round < 30000; round++) {
        i16 in[16];
        i32 range = ranges[round % 6];
        for (auto &c : in) c = range ? (i16)((i32)(next() % (2 * (u32)range + 1)) - range) : 0;
        if (round % 7 == 0) in[next() % 16] = -32768;
        u8 a[4 * 9], b[4 * 9];
        for (auto &x : a) x = (u8)next();
        for (int i = 0; i < 36; i++) b[i] = a[i];
        vp8_idct_add_scalar(in, a, 9);
        vp8_idct_add_fast(in, b, 9);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "round " << round;
    }
}

// The loop filter: planes of smooth values with small steps (so every
// filter choice happens: off, high variance, and the wide or narrow one) and
// random ones, both edge directions, luma and chroma lengths, and a range
// of limits.
TEST(Vp8Kernels, LoopFilterMatchesScalar) {
    u64 state = 9;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (u32)(state >> 33);
    };
    const i32 stride = 40;
    for (int round = 0; round < 4000; round++) {
        std::vector<u8> a(stride * 40), b;
        bool smooth = round % 3 != 0;
        i32 base = (i32)(next() % 256);
        for (auto &x : a) {
            i32 v = smooth ? base + (i32)(next() % 9) - 4 : (i32)(next() % 256);
            x = (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        // A step across the edge now and then.
        if (round % 5 == 0)
            for (i32 y = 0; y < 40; y++)
                for (i32 x = 20; x < 40; x++) a[y * stride + x] = (u8)((a[y * stride + x] + 30) & 255);
        b = a;
        std::vector<u8> c = a, e = a, g = a, h = a;
        bool vertical = round % 2 == 0, mb = (round / 2) % 2 == 0;
        i32 count = (round / 4) % 2 ? 16 : 8;
        // Now and then limits past a byte, which the vector form takes in 16-bit lanes.
        i32 limit = 1 + (i32)(next() % (round % 7 == 0 ? 300 : 70));
        i32 interior = 1 + (i32)(next() % (round % 11 == 0 ? 300 : 40));
        i32 hev = (i32)(next() % (round % 13 == 0 ? 300 : 5));
        u8 *pa = a.data() + 12 * stride + 20, *pb = b.data() + 12 * stride + 20;
        i32 across = vertical ? 1 : stride, along = vertical ? stride : 1;
        vp8_filter_normal_scalar(pa, across, along, count, limit, interior, hev, mb);
        vp8_filter_normal_fast(pb, across, along, count, limit, interior, hev, mb);
        ASSERT_EQ(a, b) << "round " << round;
        // The U and V edges of a macroblock at once (V lower left, clear of U).
        vp8_filter_chroma_scalar(c.data() + 12 * stride + 20, c.data() + 28 * stride + 8, across, along, limit,
                                 interior, hev, mb);
        vp8_filter_chroma_fast(e.data() + 12 * stride + 20, e.data() + 28 * stride + 8, across, along, limit,
                               interior, hev, mb);
        ASSERT_EQ(c, e) << "chroma, round " << round;
        // The inner edges of a luma block, in order.
        vp8_filter_luma_inner_scalar(g.data() + 12 * stride + 20, stride, vertical, limit, interior, hev);
        vp8_filter_luma_inner_fast(h.data() + 12 * stride + 20, stride, vertical, limit, interior, hev);
        ASSERT_EQ(g, h) << "luma inner edges, round " << round;
    }
}

}  // namespace

// A block with only its first coefficient: the DC kernels give the whole
// transform's bytes, for every first value from -32768 to 32767.
TEST(Vp8Kernels, DcAddMatchesTransform) {
    u64 state = 9;
    auto next = [&] { return lcg_next(&state); };
    for (i32 dc = -32768; dc <= 32767; dc++) {
        i16 in[16] = {(i16)dc};
        u8 a[4 * 7], b[4 * 7], c[4 * 7];
        for (auto &x : a) x = (u8)next();
        memcpy(b, a, sizeof a);
        memcpy(c, a, sizeof a);
        vp8_idct_add_scalar(in, a, 7);
        vp8_dc_add_scalar((i16)dc, b, 7);
        vp8_dc_add_fast((i16)dc, c, 7);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "dc " << dc;
        ASSERT_EQ(memcmp(a, c, sizeof a), 0) << "dc " << dc;
    }
}

// TrueMotion prediction at each block size, random edges and the extremes
// that clamp at both ends.
TEST(Vp8Kernels, TrueMotionMatchesScalar) {
    u64 state = 13;
    auto next = [&] { return lcg_next(&state); };
    for (int round = 0; round < 20000; round++) {
        i32 size = 4 << (round % 3), stride = 40;
        u8 a[17 * 40], b[17 * 40];
        int kind = (round / 3) % 3;
        for (auto &x : a) x = kind == 0 ? (u8)next() : (next() & 1) ? 255 : 0;
        if (kind == 2) a[0] = (u8)next();
        memcpy(b, a, sizeof a);
        vp8_predict_tm_scalar(a + stride + 1, stride, size);
        vp8_predict_tm_fast(b + stride + 1, stride, size);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "round " << round;
    }
}

// The lossless inverse predictor: every mode over runs of every length and
// start in rows of two widths, random residuals and neighbours with runs of
// the byte extremes (the clamps and the select's ties).
TEST(Vp8lKernels, PredictorMatchesScalar) {
    u64 state = 11;
    auto next = [&] { return lcg_next(&state); };
    const u32 extremes[] = {0, 0xFFFFFFFFu, 0x00FF00FFu, 0xFF00FF00u, 0x80808080u, 0x7F7F7F7Fu, 0x01010101u};
    for (u32 w : {9u, 37u}) {
        for (int round = 0; round < 4000; round++) {
            // The row above, then the row: up[w] is the row's first pixel.
            std::vector<u32> a(2 * w);
            int kind = round % 3;
            for (auto &v : a) v = kind == 0 ? next() : kind == 1 ? extremes[next() % 7] : (next() & 0x03030303u) * 0x3Fu;
            std::vector<u32> b = a;
            u32 mode = (u32)round % 16, x = 1 + next() % (w - 1), end = x + next() % (w - x + 1);
            vp8l_predict_run_scalar(mode, a.data() + w, a.data(), x, end);
            vp8l_predict_run_fast(mode, b.data() + w, b.data(), x, end);
            ASSERT_EQ(a, b) << "mode " << mode << " x " << x << " end " << end << " round " << round;
        }
    }
}
