// The JPEG decoder's vector kernels give the scalar kernels' bytes: random
// blocks of every magnitude (the transform wraps for corrupt files' huge
// coefficients, and the vector form must wrap alike), blocks with all-zero
// rows and columns (the shortcuts), and colour rows at both chroma rates and
// every tail length.
#include <gtest/gtest.h>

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
}

}  // namespace
