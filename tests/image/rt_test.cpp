// The allocator, memory helpers, byte views, byte vector and ByteBuf.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "image_bytebuf.h"
#include "image_rt.h"

namespace {

// Checks the runtime's allocator, memory helpers, ByteVec and ByteBuf through exact sizes,
// contents and trap messages. The allocator tests look behind the returned pointer: header() steps
// back 16 bytes to this struct, whose cls holds the size class, or -1 for a block too large for
// one. Freed blocks go to free lists shared by the whole process, so a test cannot assume that its
// first block is newly carved. Traps end the process with code 101 and are therefore checked in
// death tests, which run the statement in a child process.
struct Header {
    u64 tag;
    i64 cls;
};
// Valid only for a pointer the allocator returned, since it addresses the 16 bytes in front of it.
Header *header(void *block) { return (Header *)((u8 *)block - 16); }

bool all_zero(const void *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (((const u8 *)p)[i]) return false;
    return true;
}

TEST(ImageAlloc, SizesAndClasses) {
    EXPECT_EQ(rt_alloc(0), nullptr);
    EXPECT_EQ(rt_alloc(-5), nullptr);
    // Unlike rt_alloc, the step form turns a size of 0 into a real block of one 16-byte step.
    void *step0 = rt_alloc_step(0);
    ASSERT_NE(step0, nullptr);
    EXPECT_EQ(header(step0)->cls, 1);
    EXPECT_TRUE(all_zero(step0, 16));
    struct {
        i64 size;
        i64 cls;
    } cases[] = {{1, 1}, {16, 1}, {17, 2}, {1024, 64}, {1025, -1}, {100000, -1}};
    // The class is the size in 16-byte steps, rounded up: 17 bytes need 2 steps and 1024 need 64,
    // the largest class. From 1025 on the header holds -1.
    for (auto c : cases) {
        void *b = rt_alloc(c.size);
        ASSERT_NE(b, nullptr) << c.size;
        EXPECT_EQ((uintptr_t)b % 16, 0u);
        EXPECT_EQ(header(b)->cls, c.cls) << c.size;
        EXPECT_TRUE(all_zero(b, (size_t)c.size));
        rt_free(b, c.size);
    }
    rt_free(step0, 0);
    // Freeing null must simply return.
    rt_free(nullptr, 5);
}

TEST(ImageAlloc, FreedBlockComesBackZeroed) {
    u8 *a = (u8 *)rt_alloc(200);
    memset(a, 0xAB, 200);
    rt_free(a, 200);
    u8 *b = (u8 *)rt_alloc(200);
    // Getting the same address back proves that the block was reused, so the zero check below
    // tests clearing and not untouched memory.
    EXPECT_EQ(a, b);
    // 208 is 200 rounded up to 13 steps of 16: the padding after the requested bytes must read as
    // zero too.
    EXPECT_TRUE(all_zero(b, 208));
    rt_free(b, 0);
}

TEST(ImageAlloc, ChunkCarving) {
    // Take 1,024-byte blocks until one starts a fresh chunk (earlier frees of
    // that class are used up first); from there 63 of them fill the chunk but
    // for 16 bytes and the 64th takes a new one.
    std::vector<void *> blocks;
    u8 *cur = nullptr, *end = nullptr;
    u8 *chunk_start = nullptr;
    // The guard ends the search if no fresh chunk ever turns up; the assertion after the loop then
    // fails.
    for (int guard = 0; guard < 100000 && !chunk_start; guard++) {
        u8 *before = nullptr;
        rt_chunk_bounds(&before, &end);
        void *b = rt_alloc_step(1024);
        blocks.push_back(b);
        rt_chunk_bounds(&cur, &end);
        // If cur did not move, the block came from a free list. If its header lies at the old cur,
        // it was carved from the current chunk. Only when neither holds did the block open a new
        // chunk.
        if (cur != before && (u8 *)b - 16 != before) chunk_start = (u8 *)b - 16;
    }
    ASSERT_NE(chunk_start, nullptr);
    // Starts at 1 because the block that opened the chunk is the first of the 63.
    for (int i = 1; i < 63; i++) blocks.push_back(rt_alloc_step(1024));
    rt_chunk_bounds(&cur, &end);
    // Each block takes 1024 bytes plus its 16-byte header, so 63 of them use 65520 bytes.
    EXPECT_EQ(cur - chunk_start, 63 * 1040);
    EXPECT_EQ(end - cur, 16);
    void *next = rt_alloc_step(1024);
    EXPECT_NE((u8 *)next - 16, cur);  // the 16 bytes left stay unused
    blocks.push_back(next);
    for (void *b : blocks) rt_free(b, 1024);
}

TEST(ImageAlloc, TryAllocReportsExhaustion) {
    bool failed = false;
    EXPECT_EQ(rt_try_alloc(0, &failed), nullptr);
    // Null for a size of 0 is not a failure; the flag is what tells the two cases apart.
    EXPECT_FALSE(failed);
    EXPECT_EQ(rt_try_alloc(INT64_MAX, &failed), nullptr);
    EXPECT_TRUE(failed);
    void *b = rt_try_alloc(10, &failed);
    EXPECT_NE(b, nullptr);
    // The flag was still true from the call before, so this shows that a successful call resets
    // it.
    EXPECT_FALSE(failed);
    rt_free(b, 10);
}

TEST(ImageAlloc, ForeignAndDoubleFreesAreIgnored) {
    u8 *a = (u8 *)rt_alloc(64);
    rt_free(a, 64);
    rt_free(a, 64);  // tag word already 0: left alone
    u8 *b = (u8 *)rt_alloc(64);
    u8 *c = (u8 *)rt_alloc(64);
    // Had the second free queued the block again, both allocations would return the same address.
    EXPECT_NE(b, c);  // the block reached its free list once
    alignas(16) u8 foreign[64] = {0};
    // Passing foreign + 16 keeps the header that rt_free looks at inside the array, where its tag
    // word is 0.
    rt_free(foreign + 16, 0);
    rt_free(b, 0);
    rt_free(c, 0);
}

TEST(ImageAllocDeathTest, CorruptedHeaderTraps) {
    // The values just outside the classes 1 to 64. Only cls is overwritten, so the tag still marks
    // the block as the allocator's own.
    for (i64 bad : {i64(0), i64(65)}) {
        EXPECT_EXIT(
            {
                void *b = rt_alloc(32);
                header(b)->cls = bad;
                rt_free(b, 32);
            },
            testing::ExitedWithCode(101),
            "trap: rt_free: a block's header is corrupted \\(written past the block before it\\?\\) at "
            "stdlib/zirkrt100:");
    }
}

TEST(ImageAllocDeathTest, OutOfMemoryStops) {
    // The same request only sets the flag in rt_try_alloc; here it ends the process.
    EXPECT_EXIT(rt_alloc(INT64_MAX), testing::ExitedWithCode(101), "trap: out of memory");
}

// Overlapping calls from several threads: every block stays intact and
// distinct (the allocator is guarded by a lock).
TEST(ImageAlloc, ThreadsShareTheAllocator) {
    const int threads = 4, rounds = 20000;
    std::vector<std::thread> pool;
    // Each thread writes only its own element, and the counts are read after the joins, so they
    // need no lock.
    std::vector<int> bad(threads, 0);
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t, &bad] {
            std::vector<u8 *> live;
            for (int i = 0; i < rounds; i++) {
                // Sizes run from 1 to 300, which spreads the calls over classes 1 to 19 and makes
                // the threads compete for the same free lists.
                i64 size = 1 + (i * 37 + t * 11) % 300;
                u8 *b = (u8 *)rt_alloc(size);
                if (!all_zero(b, (size_t)size)) bad[t]++;
                // t + 1 is never 0 and differs per thread, so a block also handed to another
                // thread shows up as a wrong first byte later.
                memset(b, t + 1, (size_t)size);
                live.push_back(b);
                // Holding about 50 blocks before freeing the oldest mixes frees with allocations
                // and leaves time for an overwrite to happen.
                if (live.size() > 50) {
                    u8 *old = live.front();
                    live.erase(live.begin());
                    if (old[0] != t + 1) bad[t]++;
                    rt_free(old, 0);
                }
            }
            for (u8 *b : live) {
                if (b[0] != t + 1) bad[t]++;
                rt_free(b, 0);
            }
        });
    }
    for (auto &th : pool) th.join();
    for (int t = 0; t < threads; t++) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

TEST(ImageMem, HelpersAndViews) {
    u8 buf[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A front-to-back copy would read bytes it had already overwritten and give 0, 1, 0, 1, 0 from
    // index 2 on, not 0, 1, 2, 3, 4.
    mem_copy(buf + 2, buf, 5);  // overlapping, back to front
    const u8 want[10] = {0, 1, 0, 1, 2, 3, 4, 7, 8, 9};
    EXPECT_EQ(memcmp(buf, want, 10), 0);
    // Now the destination lies below the source, so this overlap needs the front-to-back order.
    mem_copy(buf, buf + 1, 3);
    EXPECT_EQ(buf[0], 1);
    mem_fill(buf, 7, 0);
    EXPECT_EQ(buf[0], 1);
    mem_fill(buf, 7, 2);
    EXPECT_EQ(buf[1], 7);
    // A negative count must write nothing, just like 0.
    mem_zero(buf, -3);
    EXPECT_EQ(buf[1], 7);
    EXPECT_TRUE(bytes_ends_with(cstr_view("photo.png"), cstr_view(".png")));
    EXPECT_FALSE(bytes_ends_with(cstr_view("png"), cstr_view(".png")));
    // A null string gives an empty view, equal to that of "".
    EXPECT_TRUE(bytes_equal(cstr_view(nullptr), cstr_view("")));
    EXPECT_EQ(cstr_len(nullptr), 0);
    EXPECT_EQ(cstr_len("abc"), 3);
}

TEST(ImageVec, CapacityAndTruncate) {
    ByteVec v = bytevec_with_cap(0);
    // Capacity 0 allocates nothing, so the vector holds no block yet.
    EXPECT_EQ(v.data, nullptr);
    v = bytevec_with_cap(10);
    EXPECT_NE(v.data, nullptr);
    EXPECT_EQ(v.capacity, 10);
    u8 data[3] = {1, 2, 3};
    EXPECT_TRUE(bytevec_append(&v, data, 3));
    // Truncating only shortens: 5 is past the length of 3 and changes nothing.
    bytevec_truncate(&v, 5);
    EXPECT_EQ(v.length, 3);
    bytevec_truncate(&v, 1);
    EXPECT_EQ(v.length, 1);
    bytevec_release(&v);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.capacity, 0);
}

TEST(ImageVecDeathTest, NegativeSizesTrap) {
    EXPECT_EXIT(bytevec_with_cap(-1), testing::ExitedWithCode(101),
                "trap: Vec.with_cap: negative capacity at stdlib/collections:");
    EXPECT_EXIT(
        {
            ByteVec v = bytevec_new();
            bytevec_truncate(&v, -1);
        },
        testing::ExitedWithCode(101), "trap: Vec.truncate: negative length at stdlib/collections:");
}

TEST(ImageByteBuf, GrowthAndLimits) {
    ByteBuf b;
    bytebuf_init(&b);
    EXPECT_TRUE(bytebuf_reserve(&b, 1));
    // The first reservation jumps to 16384 however little is asked for; one byte more than that
    // doubles it to 32768.
    EXPECT_EQ(b.capacity, 16384u);
    EXPECT_TRUE(bytebuf_reserve(&b, 16385));
    EXPECT_EQ(b.capacity, 32768u);
    bytebuf_free(&b);
    bytebuf_init(&b);
    for (u32 i = 0; i < 16384; i++) ASSERT_TRUE(bytebuf_push(&b, (u8)i));
    EXPECT_EQ(b.capacity, 16384u);
    // The buffer is exactly full here, so this push has to grow it; the loop below checks that the
    // old bytes came through.
    EXPECT_TRUE(bytebuf_push(&b, 0xEE));
    EXPECT_EQ(b.capacity, 32768u);
    EXPECT_EQ(b.length, 16385u);
    for (u32 i = 0; i < 16384; i++) ASSERT_EQ(b.data[i], (u8)i);
    EXPECT_EQ(b.data[16384], 0xEE);
    u8 *before = b.data;
    // One byte past 2^31 is refused, and the refusal must leave data and capacity alone so that
    // the buffer stays usable.
    EXPECT_FALSE(bytebuf_reserve(&b, (u64(1) << 31) + 1));
    EXPECT_EQ(b.data, before);
    EXPECT_EQ(b.capacity, 32768u);
    EXPECT_TRUE(bytebuf_append(&b, (const u8 *)"xyz", 3));
    // The length was 16385 before the append, so the new bytes start at that index.
    EXPECT_EQ(memcmp(b.data + 16385, "xyz", 3), 0);
    bytebuf_free(&b);
    EXPECT_EQ(b.data, nullptr);
}

}  // namespace
