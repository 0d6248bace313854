// The JPEG decoder's vector kernels give the scalar kernels' bytes: random
// blocks of every magnitude (the transform wraps for corrupt files' huge
// coefficients, and the vector form must wrap alike), blocks with all-zero
// rows and columns (the shortcuts), and colour rows at both chroma rates and
// every tail length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../tac/test_rng.h"
#include "image_jpeg_kernels.h"

namespace {

TEST(JpegKernels, IdctAndStoreMatchScalar) {
    SplitMix64 rng{1};
    const i32 ranges[] = {0, 16, 1024, 32768, 1 << 20, 0x7FFFFFFF};
    for (int round = 0; round < 20000; round++) {
        i32 a[64], b[64];
        i32 range = ranges[round % 6];
        int shape = (round / 6) % 4;
        for (int i = 0; i < 64; i++) {
            i64 v = range ? (i64)(rng.next() % (2 * (u64)range + 1)) - range : 0;
            if (range == 0x7FFFFFFF) v = (i32)rng.next();
            // Shapes: dense, DC only, a few rows with AC only, sparse.
            bool keep = shape == 0 || (shape == 1 && i == 0) || (shape == 2 && (i / 8) % 3 == 0) ||
                        (shape == 3 && rng.next() % 8 == 0);
            a[i] = keep ? (i32)v : 0;
        }
        memcpy(b, a, sizeof a);
        jpeg_idct_scalar(a);
        jpeg_idct_fast(b);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "round " << round;
        u8 pa[8 * 11], pb[8 * 11];
        memset(pa, 0xAA, sizeof pa);
        memset(pb, 0xAA, sizeof pb);
        jpeg_store_scalar(a, pa, 11);
        jpeg_store_fast(b, pb, 11);
        ASSERT_EQ(memcmp(pa, pb, sizeof pa), 0) << "round " << round;
    }
}

// A block through a fused kernel gives the bytes of the scalar transform then
// the scalar store, and is left all zero. The kernel takes the block as
// 32-bit or as 16-bit values (every value then fits).
template <typename T>
void expect_fused(const i32 *coefs, void (*kernel)(T *, u8 *, u32), int round) {
    const T zero[64] = {};
    i32 a[64];
    alignas(16) T b[64];
    for (int i = 0; i < 64; i++) {
        a[i] = coefs[i];
        b[i] = (T)coefs[i];
        ASSERT_EQ(b[i], coefs[i]) << "round " << round;
    }
    u8 pa[8 * 13], pb[8 * 13];
    memset(pa, 0xAA, sizeof pa);
    memset(pb, 0xAA, sizeof pb);
    jpeg_idct_scalar(a);
    jpeg_store_scalar(a, pa, 13);
    kernel(b, pb, 13);
    ASSERT_EQ(memcmp(pa, pb, sizeof pa), 0) << "round " << round;
    ASSERT_EQ(memcmp(b, zero, sizeof b), 0) << "round " << round;
}

// A coefficient of at most range in magnitude (any 32-bit value for the
// widest range), zero one time in zero_one_in.
i32 random_coef(SplitMix64 &rng, i32 range, u32 zero_one_in) {
    i64 v = (i64)(rng.next() % (2 * (u64)range + 1)) - range;
    if (range == 0x7FFFFFFF) v = (i32)rng.next();
    return rng.next() % zero_one_in == 0 ? 0 : (i32)v;
}

// The fused transform and store, the DC-only store and the corner transform
// on blocks of every magnitude: dense ones, DC-only ones and ones whose
// coefficients lie in the top-left 4 x 4 corner.
TEST(JpegKernels, FusedStoresMatchScalar) {
    SplitMix64 rng{3};
    const i32 ranges[] = {1, 16, 1024, 4095, 16383, 32767, 32768, 1 << 20, 0x7FFFFFFF};
    for (int round = 0; round < 30000; round++) {
        i32 range = ranges[round % 9];
        i32 dense[64], dc[64] = {}, corner[64] = {};
        for (int i = 0; i < 64; i++) dense[i] = random_coef(rng, range, 3);
        dc[0] = random_coef(rng, range, 3);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) corner[8 * y + x] = random_coef(rng, range, 4);
        expect_fused(dense, jpeg_idct_store_fast, round);
        expect_fused(dense, jpeg_idct_store_scalar, round);
        expect_fused(dc, jpeg_dc_store, round);
        expect_fused(dc, jpeg_idct_store4_fast, round);
        expect_fused(corner, jpeg_idct_store4_fast, round);
        expect_fused(corner, jpeg_idct_store_fast, round);
        // The 16-bit forms on the blocks that fit 16 bits, those whose row
        // pass overflows included (the 32-bit kernels then take them).
        if (range <= 32767) {
            expect_fused(dense, jpeg_idct_store16_fast, round);
            expect_fused(dc, jpeg_dc_store16, round);
            expect_fused(dc, jpeg_idct_store4_16_fast, round);
            expect_fused(corner, jpeg_idct_store4_16_fast, round);
            expect_fused(corner, jpeg_idct_store16_fast, round);
        }
        if (HasFatalFailure()) return;
    }
}

TEST(JpegKernels, NonZeroMaskMatchesScalar) {
    SplitMix64 rng{4};
    for (int round = 0; round < 5000; round++) {
        i32 b[64];
        u32 density = (u32)(round % 9);
        for (int i = 0; i < 64; i++) b[i] = rng.next() % 8 < density ? (i32)rng.next() | (i32)(rng.next() & 1) : 0;
        if (round == 1) b[63] = INT32_MIN;
        ASSERT_EQ(jpeg_nonzero_mask_fast(b), jpeg_nonzero_mask_scalar(b)) << "round " << round;
    }
}

TEST(JpegKernels, ColourRowsMatchScalar) {
    SplitMix64 rng{2};
    for (u32 shift = 0; shift <= 1; shift++) {
        for (u32 width = 0; width <= 70; width++) {
            std::vector<u8> y(width + 8), cb(width + 8), cr(width + 8);
            for (int rep = 0; rep < 20; rep++) {
                for (auto *v : {&y, &cb, &cr})
                    for (auto &x : *v) x = (u8)rng.next();
                std::vector<u32> a(width + 1, 7), b(width + 1, 7);
                jpeg_ycc_row_scalar(y.data(), cb.data(), cr.data(), shift, width, a.data());
                jpeg_ycc_row_fast(y.data(), cb.data(), cr.data(), shift, width, b.data());
                ASSERT_EQ(a, b) << "shift " << shift << " width " << width;
                // Two rows on the same chroma: each as the one-row form gives it.
                std::vector<u8> y2(width + 8);
                for (auto &x : y2) x = (u8)rng.next();
                std::vector<u32> a2(width + 1, 7), b0(width + 1, 7), b2(width + 1, 7);
                jpeg_ycc_row_scalar(y2.data(), cb.data(), cr.data(), shift, width, a2.data());
                jpeg_ycc_rows2_fast(y.data(), y2.data(), cb.data(), cr.data(), shift, width, b0.data(), b2.data());
                ASSERT_EQ(a, b0) << "rows2 shift " << shift << " width " << width;
                ASSERT_EQ(a2, b2) << "rows2 shift " << shift << " width " << width;
            }
        }
    }
    // Every Y, Cb, Cr triple at the clamps' edges.
    std::vector<u8> y(256 * 8), cb(256 * 8), cr(256 * 8);
    for (u32 i = 0; i < y.size(); i++) {
        y[i] = (u8)(i & 255);
        cb[i] = (u8)((i * 37) & 255);
        cr[i] = (u8)((i * 101 + i / 256) & 255);
    }
    std::vector<u32> a(y.size()), b(y.size());
    jpeg_ycc_row_scalar(y.data(), cb.data(), cr.data(), 0, (u32)y.size(), a.data());
    jpeg_ycc_row_fast(y.data(), cb.data(), cr.data(), 0, (u32)y.size(), b.data());
    EXPECT_EQ(a, b);
    // Every Cb, Cr pair, with Y at both ends and between, at both rates.
    std::vector<u8> ya(512), cba(512), cra(512);
    std::vector<u32> pa(512), pb(512);
    for (u32 yv : {0u, 1u, 128u, 254u, 255u}) {
        for (u32 c = 0; c < 256; c++) {
            for (u32 i = 0; i < 256; i++) {
                ya[i] = ya[256 + i] = (u8)(yv == 128 ? (i * 7 + c) & 255 : yv);
                cba[i] = (u8)c;
                cra[i] = (u8)i;
                cba[256 + i] = (u8)i;
                cra[256 + i] = (u8)c;
            }
            for (u32 shift = 0; shift <= 1; shift++) {
                jpeg_ycc_row_scalar(ya.data(), cba.data(), cra.data(), shift, 512 >> shift, pa.data());
                jpeg_ycc_row_fast(ya.data(), cba.data(), cra.data(), shift, 512 >> shift, pb.data());
                ASSERT_EQ(pa, pb) << "y " << yv << " c " << c << " shift " << shift;
                std::fill(pb.begin(), pb.end(), 7u);
                std::vector<u32> pc(512, 7);
                jpeg_ycc_rows2_fast(ya.data(), ya.data(), cba.data(), cra.data(), shift, 512 >> shift, pb.data(),
                                    pc.data());
                u32 n = 512 >> shift;
                ASSERT_TRUE(std::equal(pa.begin(), pa.begin() + n, pb.begin()) &&
                            std::equal(pa.begin(), pa.begin() + n, pc.begin()))
                    << "rows2 y " << yv << " c " << c << " shift " << shift;
            }
        }
    }
}

}  // namespace
