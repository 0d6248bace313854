// The function working region: marks, nesting, and the heap-like calls
// inside and outside an open stage.
#include "tac/opt_mem.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

namespace {

// Under the address sanitizer every block of the region is a heap block of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_heap_blocks = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool k_heap_blocks = true;
#else
constexpr bool k_heap_blocks = false;
#endif
#else
constexpr bool k_heap_blocks = false;
#endif

// The frame region: marks nest (a release gives back only what was taken
// since its mark, arrays below it keep their bytes), a stage's blocks come
// back to the next stage on the thread, and the heap-like calls keep a
// block's bytes as it grows, in place, by a move or past the region's share
// onto the heap, while heap blocks from before the stage are freed and
// grown as the heap's own.
TEST(OptFrame, MarksNestAndHeapLikeCallsKeepTheirBytes) {
    u8 *outside = (u8 *)opt_malloc(100);  // no stage open: the heap's
    ASSERT_NE(outside, nullptr);
    memset(outside, 0x5a, 100);
    for (u32 round = 0; round < 3; round++) {
        OptFrameMark outer = opt_frame_mark();
        u8 *a = (u8 *)opt_frame(1000);
        ASSERT_NE(a, nullptr);
        memset(a, 0xab, 1000);
        OptFrameMark inner = opt_frame_mark();
        u8 *big = (u8 *)opt_frame((size_t)1 << (18 + round));  // beyond the first block
        ASSERT_NE(big, nullptr);
        memset(big, 0xcd, (size_t)1 << (18 + round));
        opt_frame_release(inner);
        u8 *z = (u8 *)opt_frame_zero(4096);
        ASSERT_NE(z, nullptr);
        for (u32 i = 0; i < 4096; i++) ASSERT_EQ(z[i], 0) << "round " << round;
        for (u32 i = 0; i < 1000; i++) ASSERT_EQ(a[i], 0xab) << "round " << round;
        memset(z, 0x77, 4096);  // dirty memory for the next round's zero-filled array
        opt_frame_release(outer);
    }

    u8 *first = nullptr;
    for (u32 stage = 0; stage < 3; stage++) {
        OptFrameMark m = opt_frame_open();
        u32 *g = (u32 *)opt_malloc(sizeof(u32));
        ASSERT_NE(g, nullptr);
        u32 *h = nullptr;
        u32 cap = 1, hn = 0;
        for (u32 n = 1; n <= 200000; n++) {  // ends past the region's share: the heap's
            if (n > cap) {
                cap *= 2;
                g = (u32 *)opt_realloc(g, sizeof(u32) * cap);
                ASSERT_NE(g, nullptr);
            }
            g[n - 1] = n * 7;
            if (n % 1000 == 0) {  // another block in between: g then moves
                h = (u32 *)opt_realloc(h, sizeof(u32) * (hn + 1));
                ASSERT_NE(h, nullptr);
                h[hn++] = n;
            }
        }
        for (u32 n = 1; n <= 200000; n++) ASSERT_EQ(g[n - 1], n * 7) << "stage " << stage;
        for (u32 k = 0; k < hn; k++) ASSERT_EQ(h[k], 1000 * (k + 1)) << "stage " << stage;
        u8 *c = (u8 *)opt_calloc(300, 7);
        ASSERT_NE(c, nullptr);
        for (u32 i = 0; i < 2100; i++) ASSERT_EQ(c[i], 0) << "stage " << stage;
        memset(c, 0x33, 2100);
        void *heap = malloc(64);  // a heap block freed inside the stage
        ASSERT_NE(heap, nullptr);
        opt_free(heap);
        outside = (u8 *)opt_realloc(outside, 100 + 50 * (stage + 1));
        ASSERT_NE(outside, nullptr);
        for (u32 i = 0; i < 100; i++) ASSERT_EQ(outside[i], 0x5a) << "stage " << stage;
        // The product overflows (the sanitizer's calloc reports it itself).
        if (!k_heap_blocks) {
            EXPECT_EQ(opt_calloc((size_t)1 << 40, (size_t)1 << 40), nullptr);
        }
        opt_free(g), opt_free(h), opt_free(c);
        opt_frame_close(m);
    }
    // A stage starts where the last one began: its memory came back.
    for (u32 stage = 0; stage < 3; stage++) {
        OptFrameMark m = opt_frame_open();
        u8 *small = (u8 *)opt_malloc(48);
        ASSERT_NE(small, nullptr);
        if (stage == 0) {
            first = small;
        } else if (!k_heap_blocks) {
            EXPECT_EQ(small, first) << "stage " << stage;
        }
        opt_free(small);
        opt_frame_close(m);
    }
    opt_free(outside);
    opt_frame_drop();
}

}  // namespace
