#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "front/arena.h"
#include "front/sys.h"
#include "resident.h"

// A released span is poisoned under the address sanitizer: a test that
// looks at what it reads afterwards opens it first.
#if defined(__SANITIZE_ADDRESS__)
#define ARENA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARENA_TEST_ASAN 1
#endif
#endif
#ifdef ARENA_TEST_ASAN
#include <sanitizer/asan_interface.h>
#define ARENA_TEST_OPEN(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ARENA_TEST_OPEN(p, n) ((void)(p), (void)(n))
#endif

namespace {

struct ArenaFixture : ::testing::Test {
    ZirkArena *a = nullptr;
    void TearDown() override { zirk_arena_destroy(a); }
    // A paged arena whose first `n` bytes are filled with 0x33 (null when
    // it cannot be made).
    u8 *paged_front(u64 n) {
        a = zirk_arena_create(1u << 20);
        u8 *front = a ? static_cast<u8 *>(zirk_arena_alloc(a, n, 16)) : nullptr;
        if (front) memset(front, 0x33, n);
        return front;
    }
};

u64 block_count(const ZirkArena *a) {
    u64 n = 0;
    for (ArenaBlock *b = a->head; b; b = b->next) n++;
    return n;
}

TEST_F(ArenaFixture, FirstBlockSizesAndNextSize) {
    struct Case {
        u64 request, first_cap, next_size;
    } cases[] = {
        {0, 4096, 8192},
        {4095, 4096, 8192},
        {10000, 10000, 20000},
        {200ull << 20, 200ull << 20, 256ull << 20},
        {128ull << 20, 128ull << 20, 256ull << 20},
    };
    for (const Case &c : cases) {
        ZirkArena *x = zirk_arena_create(c.request);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->head->capacity, c.first_cap) << c.request;
        EXPECT_EQ(x->next_size, c.next_size) << c.request;
        EXPECT_EQ(x->head, x->tail);
        EXPECT_EQ(x->last, nullptr);
        EXPECT_FALSE(zirk_arena_out_of_memory(x));
        zirk_arena_destroy(x);
    }
}

TEST_F(ArenaFixture, AlignmentZeroIsOneAndLargeAlignmentsHold) {
    a = zirk_arena_create(0);
    u8 *p = static_cast<u8 *>(zirk_arena_alloc(a, 1, 0));
    u8 *q = static_cast<u8 *>(zirk_arena_alloc(a, 1, 0));
    EXPECT_EQ(q, p + 1);
    void *r = zirk_arena_alloc(a, 8, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 64, 0u);
    void *s = zirk_arena_alloc(a, 8, 4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 4096, 0u);
    EXPECT_EQ(zirk_arena_alloc(a, 8, 3), nullptr);  // not a power of two
}

// At the end of the tail block (its data is 16-aligned): a request that fits exactly, past its alignment's padding, comes from the
// block; a byte more, or padding that
// takes it over, chains a new block. Either way the allocation is the last
// one (a realloc grows it in place), and the bytes handed out raise the
// clean mark, so a zero-filled allocation over them after a rewind clears
// them.
TEST_F(ArenaFixture, AllocAtTheEndOfTheTailBlock) {
    struct Case {
        u64 before, size, align;
        bool same_block;
    } cases[] = {
        {0, 4096, 1, true},     {0, 4097, 1, false},   {1, 4095, 1, true},    {1, 4095, 2, false},
        {1, 4088, 8, true},     {1, 4089, 8, false},   {100, 3996, 1, true},  {100, 3984, 16, true},
        {100, 3985, 16, false}, {4096, 1, 1, false},   {0, 0, 1, true},       {4096, 0, 1, true},
    };
    // The cases at the end of a heap block, and of a paged one (whose clean
    // mark starts at 0) with as many bytes left.
    for (u64 cap : {u64{4096}, u64{1} << 20}) {
        for (const Case &c : cases) {
            u64 before = c.before + cap - 4096;
            SCOPED_TRACE(testing::Message() << before << " then " << c.size << " at " << c.align << " of " << cap);
            zirk_arena_destroy(a);
            a = zirk_arena_create(cap);
            ASSERT_NE(a, nullptr);
            ArenaBlock *first = a->tail;
            if (before) {
                ASSERT_NE(zirk_arena_alloc(a, before, 1), nullptr);
            }
            u8 *p = static_cast<u8 *>(zirk_arena_alloc(a, c.size, c.align));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u);
            EXPECT_EQ(a->tail == first, c.same_block);
            EXPECT_EQ(a->last, p);
            EXPECT_EQ(p + c.size, zirk_arena_block_data(a->tail) + a->tail->used);
            EXPECT_GE(a->tail->clean, a->tail->used);
            // Room left behind it: grown in place.
            if (a->tail->capacity - a->tail->used >= 8) {
                EXPECT_EQ(zirk_arena_realloc(a, p, c.size, c.size + 8, c.align), p);
            }
            memset(p, 0x5A, c.size);
            ArenaBlock *t = a->tail;
            u64 at = static_cast<u64>(p - zirk_arena_block_data(t));
            zirk_arena_rewind(a, t, at);
            u8 *z = static_cast<u8 *>(zirk_arena_zalloc(a, c.size, 1));
            ASSERT_EQ(z, p);
            for (u64 i = 0; i < c.size; i++) ASSERT_EQ(z[i], 0u) << i;
        }
    }
}

TEST_F(ArenaFixture, OversizedRequestGetsExactBlockAndNextSmallStartsAnother) {
    a = zirk_arena_create(0);
    zirk_arena_alloc(a, 16, 8);
    void *big = zirk_arena_alloc(a, 100000, 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(a->tail->capacity, 16u + 100000u);
    EXPECT_EQ(a->next_size, 16384u);
    EXPECT_EQ(block_count(a), 2u);
    // The big block has at most `align` bytes to spare, so this one chains anew.
    zirk_arena_alloc(a, 32, 8);
    EXPECT_EQ(block_count(a), 3u);
    EXPECT_EQ(a->tail->capacity, 16384u);
}

TEST_F(ArenaFixture, BlocksDoubleAndCap) {
    a = zirk_arena_create(4096);
    // Each request overfills the tail, so each chains one block: 8 KiB, 16 KiB, 32 KiB.
    for (int i = 0; i < 3; i++) zirk_arena_alloc(a, a->tail->capacity - a->tail->used + 1, 1);
    EXPECT_EQ(block_count(a), 4u);
    EXPECT_EQ(a->tail->capacity, 32768u);
    EXPECT_EQ(a->next_size, 65536u);
    // The cap: from 128 MiB up the next size is 256 MiB, and 256 MiB stays.
    const u64 before[] = {64ull << 20, 128ull << 20, 200ull << 20, 256ull << 20};
    const u64 after[] = {128ull << 20, 256ull << 20, 256ull << 20, 256ull << 20};
    for (int i = 0; i < 4; i++) {
        ZirkArena *b = zirk_arena_create(0);
        b->next_size = before[i];
        // An oversized request sizes its own block but still advances next_size.
        ASSERT_NE(zirk_arena_alloc(b, 8192, 1), nullptr);
        EXPECT_EQ(b->next_size, after[i]) << i;
        zirk_arena_destroy(b);
    }
}

TEST_F(ArenaFixture, ReallocGrowsLastInPlaceAndCopiesOthers) {
    a = zirk_arena_create(0);
    char *first = static_cast<char *>(zirk_arena_alloc(a, 8, 8));
    memcpy(first, "abcdefg", 8);
    char *second = static_cast<char *>(zirk_arena_alloc(a, 8, 8));
    memcpy(second, "1234567", 8);
    u64 used = a->tail->used;
    // Growing the last allocation stays in place and moves `used`.
    EXPECT_EQ(zirk_arena_realloc(a, second, 8, 64, 8), second);
    EXPECT_EQ(a->tail->used, used - 8 + 64);
    // Shrinking changes nothing.
    used = a->tail->used;
    EXPECT_EQ(zirk_arena_realloc(a, second, 64, 4, 8), second);
    EXPECT_EQ(a->tail->used, used);
    // Growing an earlier one copies.
    char *moved = static_cast<char *>(zirk_arena_realloc(a, first, 8, 32, 8));
    ASSERT_NE(moved, first);
    EXPECT_STREQ(moved, "abcdefg");
    // Growing the last allocation beyond its block copies into a new one.
    char *grown = static_cast<char *>(zirk_arena_realloc(a, moved, 32, 10000, 8));
    ASSERT_NE(grown, moved);
    EXPECT_STREQ(grown, "abcdefg");
    // A null pointer is a plain allocation.
    EXPECT_NE(zirk_arena_realloc(a, nullptr, 0, 16, 8), nullptr);
}

TEST_F(ArenaFixture, ResetKeepsFirstBlockAndNextSize) {
    a = zirk_arena_create(0);
    u8 *start = static_cast<u8 *>(zirk_arena_alloc(a, 1, 1));
    for (int i = 0; i < 10; i++) zirk_arena_alloc(a, 4000, 8);
    u64 grown = a->next_size;
    a->oom = true;
    zirk_arena_reset(a);
    EXPECT_EQ(block_count(a), 1u);
    EXPECT_EQ(a->next_size, grown);
    EXPECT_FALSE(zirk_arena_out_of_memory(a));
    EXPECT_EQ(a->last, nullptr);
    EXPECT_EQ(zirk_arena_alloc(a, 4, 16), start);
}

// Rewinding to a point of a block frees the blocks chained after it and
// hands out that block's bytes again from the point on, zero-filled where
// asked, with the next block as large as the first one given back.
TEST_F(ArenaFixture, RewindFreesLaterBlocksAndHandsOutFromThePoint) {
    a = zirk_arena_create(4096);
    zirk_arena_alloc(a, 100, 8);
    ArenaBlock *tail = a->tail;
    u64 used = tail->used;
    u8 *mine = static_cast<u8 *>(zirk_arena_alloc(a, 64, 8));
    memset(mine, 0xEE, 64);
    u64 first_later = a->next_size;
    for (int i = 0; i < 12; i++) ASSERT_NE(zirk_arena_alloc(a, 3000, 8), nullptr);
    ASSERT_GE(block_count(a), 4u);
    zirk_arena_rewind(a, tail, used);
    EXPECT_EQ(block_count(a), 1u);
    EXPECT_EQ(a->tail, tail);
    EXPECT_EQ(tail->used, used);
    EXPECT_EQ(a->last, nullptr);
    EXPECT_EQ(a->next_size, first_later);
    u8 *again = static_cast<u8 *>(zirk_arena_zalloc(a, 64, 8));
    EXPECT_EQ(again, mine);
    for (int i = 0; i < 64; i++) ASSERT_EQ(again[i], 0u) << i;
    // Nothing after the block: only the point moves back.
    zirk_arena_rewind(a, tail, used);
    EXPECT_EQ(tail->used, used);
    EXPECT_EQ(a->next_size, first_later);
    EXPECT_FALSE(zirk_arena_out_of_memory(a));
}

TEST_F(ArenaFixture, HugeRequestsFailAsOutOfMemoryWithoutWrapping) {
    a = zirk_arena_create(0);
    void *p = zirk_arena_alloc(a, 16, 8);
    const u64 sizes[] = {UINT64_MAX, UINT64_MAX - 7, UINT64_MAX - 4096 - 32, 1ull << 62};
    for (u64 size : sizes) {
        EXPECT_EQ(zirk_arena_alloc(a, size, 8), nullptr) << size;
        EXPECT_TRUE(zirk_arena_out_of_memory(a));
    }
    // The arena stays usable, the flag sticky until a reset.
    EXPECT_EQ(a->last, p);
    EXPECT_NE(zirk_arena_alloc(a, 16, 8), nullptr);
    EXPECT_TRUE(zirk_arena_out_of_memory(a));
    EXPECT_EQ(zirk_arena_realloc(a, p, 16, UINT64_MAX, 8), nullptr);
}

// Pages the system refuses (more than any address space holds, though the
// size itself is no wrap): the page layer answers null, and the arena sets
// its flag and stays usable, for a first block, a chained one, a carve and
// a growth in place.
TEST_F(ArenaFixture, PagesTheSystemRefusesFailAsOutOfMemory) {
    const u64 sizes[] = {1ull << 50, 1ull << 55, (1ull << 61) + 12345};
    for (u64 size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(zirk_pages_alloc(size), nullptr);
        EXPECT_EQ(zirk_arena_create(size), nullptr);
        ZirkArena *x = zirk_arena_create(1u << 20);
        ASSERT_NE(x, nullptr);
        u8 *p = static_cast<u8 *>(zirk_arena_alloc(x, 1000, 8));
        ASSERT_NE(p, nullptr);
        memset(p, 0x42, 1000);
        EXPECT_EQ(zirk_arena_zalloc(x, size, 8), nullptr);
        EXPECT_TRUE(zirk_arena_out_of_memory(x));
        zirk_arena_clear_oom(x);
        EXPECT_EQ(zirk_arena_carve_reserve(x, size), nullptr);
        EXPECT_TRUE(zirk_arena_out_of_memory(x));
        zirk_arena_clear_oom(x);
        EXPECT_EQ(zirk_arena_realloc(x, p, 1000, size, 8), nullptr);
        EXPECT_TRUE(zirk_arena_out_of_memory(x));
        u8 *q = static_cast<u8 *>(zirk_arena_zalloc(x, 300000, 8));
        ASSERT_NE(q, nullptr);
        for (u64 i = 0; i < 300000; i += 4093) ASSERT_EQ(q[i], 0u) << i;
        for (int i = 0; i < 1000; i++) ASSERT_EQ(p[i], 0x42) << i;
        zirk_arena_destroy(x);
    }
}

TEST(Arena, NullArenaAndMessage) {
    zirk_arena_destroy(nullptr);
    EXPECT_FALSE(zirk_arena_out_of_memory(nullptr));
    EXPECT_STREQ(zirk_arena_oom_message(),
                 "the compiler ran out of memory: the machine has no more to give it for this program.");
}

}  // namespace

namespace {

// Zero-filled allocations are zero whether their memory is fresh, reused after
// a reset, or partly each: only memory never handed out is left unwritten.
TEST_F(ArenaFixture, ZeroFilledAfterResetAndAcrossTheCleanMark) {
    a = zirk_arena_create(4096);
    ASSERT_NE(a, nullptr);
    u8 *p = static_cast<u8 *>(zirk_arena_alloc(a, 1000, 1));
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, 1000);
    zirk_arena_reset(a);
    struct Case {
        u64 skip, size;  // bytes handed out first (dirty), then the zero-filled size
    };
    const Case cases[] = {{0, 200}, {200, 800}, {990, 100}, {1000, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skip);
        zirk_arena_reset(a);
        if (c.skip) {
            ASSERT_NE(zirk_arena_alloc(a, c.skip, 1), nullptr);
        }
        u8 *z = static_cast<u8 *>(zirk_arena_zalloc(a, c.size, 1));
        ASSERT_NE(z, nullptr);
        for (u64 i = 0; i < c.size; i++) ASSERT_EQ(z[i], 0u) << i;
        memset(z, 0xCD, c.size);
    }
    // A realloc grown in place hands out bytes that a later zalloc must clear.
    zirk_arena_reset(a);
    u8 *r = static_cast<u8 *>(zirk_arena_alloc(a, 16, 1));
    r = static_cast<u8 *>(zirk_arena_realloc(a, r, 16, 1500, 1));
    ASSERT_NE(r, nullptr);
    memset(r, 0xEF, 1500);
    zirk_arena_reset(a);
    u8 *z = static_cast<u8 *>(zirk_arena_zalloc(a, 1600, 1));
    ASSERT_NE(z, nullptr);
    for (u64 i = 0; i < 1600; i++) ASSERT_EQ(z[i], 0u) << i;
}

// Large blocks (pages of the system's) are zero when first handed out and
// after a reset, whether the head block or one chained behind it, and are
// given back by reset and destroy.
TEST_F(ArenaFixture, LargeBlocksAreZeroFreshAndAfterReset) {
    a = zirk_arena_create(1u << 20);
    ASSERT_NE(a, nullptr);
    const u64 sizes[] = {900000, 3u << 20};  // inside the head block, then a block of its own
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        for (u64 n : sizes) {
            u8 *z = static_cast<u8 *>(zirk_arena_zalloc(a, n, 16));
            ASSERT_NE(z, nullptr);
            for (u64 i = 0; i < n; i += 4093) ASSERT_EQ(z[i], 0u) << i;
            ASSERT_EQ(z[n - 1], 0u);
            memset(z, 0x5A, n);
        }
        EXPECT_EQ(block_count(a), 2u);
        zirk_arena_reset(a);
        EXPECT_EQ(block_count(a), 1u);
    }
}

// A large array that outgrows the paged block it ends moves on with its
// bytes, and the pages it left go back to the system; its old place reads
// as zero when a rewind hands it out again. An array with something after
// it in its block gives back the whole pages of its old copy too: what
// lies before and after it keeps its bytes.
TEST_F(ArenaFixture, LargeArrayMovingOnGivesBackItsPages) {
    struct Case {
        bool last;  // nothing allocated after the array in its block
    } cases[] = {{true}, {false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last);
        ZirkArena *x = zirk_arena_create(1u << 20);
        ASSERT_NE(x, nullptr);
        u8 *before = static_cast<u8 *>(zirk_arena_alloc(x, 24, 8));
        memset(before, 0x11, 24);
        ArenaBlock *head = x->tail;
        u64 used = head->used;
        const u64 n = 600 * 1024;
        u8 *arr = static_cast<u8 *>(zirk_arena_alloc(x, n, 16));
        ASSERT_NE(arr, nullptr);
        for (u64 i = 0; i < n; i++) arr[i] = static_cast<u8>(i * 7 + 1);
        u8 *after = c.last ? nullptr : static_cast<u8 *>(zirk_arena_alloc(x, 4096, 8));
        if (after) memset(after, 0x22, 4096);
        u8 *moved = static_cast<u8 *>(zirk_arena_realloc(x, arr, n, 2 * n, 16));
        ASSERT_NE(moved, nullptr);
        ASSERT_NE(moved, arr);
        EXPECT_NE(x->tail, head);
        for (u64 i = 0; i < n; i++) ASSERT_EQ(moved[i], static_cast<u8>(i * 7 + 1)) << i;
        for (int i = 0; i < 24; i++) ASSERT_EQ(before[i], 0x11) << i;
        for (int i = 0; after && i < 4096; i++) ASSERT_EQ(after[i], 0x22) << i;
        long in = resident_pages(arr, n);
        if (in >= 0) {
            EXPECT_EQ(in, 0);
        }
        zirk_arena_rewind(x, head, used);
        u8 *z = static_cast<u8 *>(zirk_arena_zalloc(x, n, 16));
        EXPECT_EQ(z, arr);
        for (u64 i = 0; i < n; i++) ASSERT_EQ(z[i], 0u) << i;
        zirk_arena_destroy(x);
    }
}

// The room past an array's count goes back where the array lies in a paged
// block, of the arena or of its side arena: the bytes it holds stay, and it
// grows there again with what it writes read back. In a heap block (a small
// arena) nothing changes.
TEST_F(ArenaFixture, RoomPastAnArraysCountGoesBackAndCanBeWrittenAgain) {
    struct Case {
        const char *what;
        u64 first;  // the arena's first block
        bool side;  // the array is made in the side arena
        bool paged;
    } cases[] = {{"paged", 1u << 20, false, true}, {"side arena", 1u << 20, true, true}, {"heap block", 200000, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZirkArena *x = zirk_arena_create(c.first);
        ASSERT_NE(x, nullptr);
        ZirkArena *in = c.side ? zirk_arena_side(x) : x;
        ASSERT_NE(in, nullptr);
        if (c.side) {
            // The side arena's first block is small: a paged one follows.
            ASSERT_NE(zirk_arena_alloc(in, 60000, 8), nullptr);
        }
        const u64 cap = c.paged ? 600 * 1024 : 150000, count = 4096 + 100;
        u8 *arr = static_cast<u8 *>(zirk_arena_alloc(in, cap, 16));
        ASSERT_NE(arr, nullptr);
        memset(arr, 0x5A, cap);
        u8 *after = static_cast<u8 *>(zirk_arena_alloc(in, 64, 8));
        ASSERT_NE(after, nullptr);
        memset(after, 0x6B, 64);
        zirk_arena_release_room(x, arr + count, arr + cap);
        for (u64 i = 0; i < count; i++) ASSERT_EQ(arr[i], 0x5A) << i;
        for (int i = 0; i < 64; i++) ASSERT_EQ(after[i], 0x6B) << i;
        long held = resident_pages(arr + count, cap - count);
        if (held >= 0) {
            if (c.paged) EXPECT_EQ(held, 0);
            else EXPECT_GT(held, 0);
        }
        if (!c.paged) {
            for (u64 i = count; i < cap; i++) ASSERT_EQ(arr[i], 0x5A) << i;
        }
        // The array grows into its room again.
        for (u64 i = count; i < cap; i++) arr[i] = static_cast<u8>(i * 13 + 7);
        for (u64 i = count; i < cap; i++) ASSERT_EQ(arr[i], static_cast<u8>(i * 13 + 7)) << i;
        zirk_arena_destroy(x);
    }
}

// Blocks that join another arena, and a carved block at its end, give back
// the pages past what they handed out (a large page may have brought them
// in whole); what was handed out stays, and the rest reads as zero when the
// block is handed out again.
TEST_F(ArenaFixture, JoinedAndCarvedBlocksGiveBackWhatTheyNeverUsed) {
    for (int carved = 0; carved < 2; carved++) {
        SCOPED_TRACE(carved);
        ZirkArena *x = zirk_arena_create(carved ? (4u << 20) : 4096);
        ASSERT_NE(x, nullptr);
        ZirkArena *from = carved ? zirk_arena_carve(x, 1u << 20) : zirk_arena_create(1u << 20);
        ASSERT_NE(from, nullptr);
        u8 *mine = static_cast<u8 *>(zirk_arena_alloc(from, 1000, 8));
        memset(mine, 0x77, 1000);
        ArenaBlock *b = from->head;
        u8 *rest = zirk_arena_block_data(b) + b->clean;
        u64 rest_len = b->capacity - b->clean;
        memset(rest, 0, rest_len);  // in memory now, as a large page's fault would bring it
        if (carved) {
            zirk_arena_carve_end(x, from, true);
        } else {
            zirk_arena_adopt(x, from);
            zirk_arena_destroy(from);
            EXPECT_EQ(x->head, b);  // in front of x's only block
        }
        long in = resident_pages(rest, rest_len);
        if (in >= 0) {
            EXPECT_EQ(in, 0);
        }
        for (int i = 0; i < 1000; i++) ASSERT_EQ(mine[i], 0x77) << i;
        if (!carved) {
            zirk_arena_reset(x);
            ASSERT_EQ(x->head, b);
            u8 *z = static_cast<u8 *>(zirk_arena_zalloc(x, b->capacity, 1));
            ASSERT_NE(z, nullptr);
            for (u64 i = 0; i < b->capacity; i += 509) ASSERT_EQ(z[i], 0u) << i;
            ASSERT_EQ(z[b->capacity - 1], 0u);
        }
        zirk_arena_destroy(x);
    }
}

// A carved arena settled while it lives gives back the pages past what its
// blocks handed out (the carved one and one it chained itself), keeps what
// they hold, and keeps it when it ends and joins its arena.
TEST_F(ArenaFixture, SettledCarvedArenaGivesBackWhatItNeverUsed) {
    ZirkArena *x = zirk_arena_create(4u << 20);
    ASSERT_NE(x, nullptr);
    ZirkArena *sub = zirk_arena_carve(x, 1u << 20);
    ASSERT_NE(sub, nullptr);
    u8 *mine = static_cast<u8 *>(zirk_arena_alloc(sub, 1000, 8));
    ASSERT_NE(mine, nullptr);
    memset(mine, 0x77, 1000);
    u8 *big = static_cast<u8 *>(zirk_arena_alloc(sub, 1100u << 10, 16));  // past the carved block
    ASSERT_NE(big, nullptr);
    memset(big, 0x78, 1100u << 10);
    ArenaBlock *blocks[2] = {sub->head, sub->tail};
    ASSERT_NE(blocks[0], blocks[1]);
    u8 *rest[2];
    u64 rest_len[2];
    for (int k = 0; k < 2; k++) {
        rest[k] = zirk_arena_block_data(blocks[k]) + blocks[k]->clean;
        rest_len[k] = blocks[k]->capacity - blocks[k]->clean;
        memset(rest[k], 0, rest_len[k]);  // in memory now, as a large page's fault would bring it
    }
    zirk_arena_carve_settle(sub);
    zirk_arena_carve_settle(nullptr);
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        long in = resident_pages(rest[k], rest_len[k]);
        if (in >= 0) {
            EXPECT_EQ(in, 0);
        }
    }
    for (int i = 0; i < 1000; i++) ASSERT_EQ(mine[i], 0x77) << i;
    for (u64 i = 0; i < (1100u << 10); i += 997) ASSERT_EQ(big[i], 0x78) << i;
    zirk_arena_carve_end(x, sub, true);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(mine[i], 0x77) << i;
    for (u64 i = 0; i < (1100u << 10); i += 997) ASSERT_EQ(big[i], 0x78) << i;
    zirk_arena_destroy(x);
}

// Settling marks a carved arena, so that its end does not give back the
// same rest a second time (a system call per job); a carved arena that was
// never settled, or was reset since, still gives it back at its end.
TEST_F(ArenaFixture, CarvedArenaRemembersItWasSettled) {
    ZirkArena *x = zirk_arena_create(4u << 20);
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(x->settled);
    for (int settle = 0; settle < 3; settle++) {
        SCOPED_TRACE(settle);
        ZirkArena *sub = zirk_arena_carve(x, 512u << 10);
        ASSERT_NE(sub, nullptr);
        EXPECT_FALSE(sub->settled);
        u8 *mine = static_cast<u8 *>(zirk_arena_alloc(sub, 3000, 8));
        ASSERT_NE(mine, nullptr);
        memset(mine, 0x5a, 3000);
        if (settle) zirk_arena_carve_settle(sub);
        EXPECT_EQ(sub->settled, settle != 0);
        if (settle == 2) {
            zirk_arena_reset(sub);
            EXPECT_FALSE(sub->settled);
            mine = static_cast<u8 *>(zirk_arena_alloc(sub, 3000, 8));
            ASSERT_NE(mine, nullptr);
            memset(mine, 0x5a, 3000);
        }
        ArenaBlock *b = sub->head;
        u8 *rest = zirk_arena_block_data(b) + b->used;
        u64 rest_len = b->capacity - b->used;
        if (!sub->settled) memset(rest, 0, rest_len);  // in memory now, as a large page's fault would bring it
        zirk_arena_carve_end(x, sub, true);
        long in = resident_pages(rest, rest_len);
        if (in >= 0) {
            EXPECT_EQ(in, 0);
        }
        for (int i = 0; i < 3000; i++) ASSERT_EQ(mine[i], 0x5a) << i;
    }
    zirk_arena_destroy(x);
}

// What was handed out before a mark gives its pages back; what came after
// it (in the same block, or in a block joined since) stays as it was, and a
// reset hands the given-back bytes out again as zeroes.
TEST_F(ArenaFixture, MarkedFrontGivesBackItsPagesAndKeepsWhatCameAfter) {
    const u64 n = 400 * 1024;
    u8 *front = paged_front(n);
    ASSERT_NE(front, nullptr);
    ArenaBlock *first = a->head;
    ZirkArenaMark mark;
    ASSERT_TRUE(zirk_arena_mark(a, &mark));
    EXPECT_EQ(mark.count, 1u);
    u8 *after = static_cast<u8 *>(zirk_arena_alloc(a, 8192, 8));
    memset(after, 0x44, 8192);
    ZirkArena *job = zirk_arena_create(1u << 20);
    ASSERT_NE(job, nullptr);
    u8 *joined = static_cast<u8 *>(zirk_arena_alloc(job, 5000, 8));
    memset(joined, 0x55, 5000);
    zirk_arena_adopt(a, job);
    zirk_arena_destroy(job);
    zirk_arena_release_marked(a, &mark);
    EXPECT_EQ(mark.count, 0u);
    EXPECT_EQ(mark.blocks, nullptr);
    long in = resident_pages(front, n);
    if (in >= 0) {
        EXPECT_EQ(in, 0);
    }
    for (int i = 0; i < 8192; i++) ASSERT_EQ(after[i], 0x44) << i;
    for (int i = 0; i < 5000; i++) ASSERT_EQ(joined[i], 0x55) << i;
    // The joined block went in front of the first one; a rewind to the
    // first block's start hands its bytes out again.
    zirk_arena_rewind(a, first, 0);
    EXPECT_EQ(a->tail, first);
    u8 *z = static_cast<u8 *>(zirk_arena_zalloc(a, first->capacity, 1));
    ASSERT_EQ(z, zirk_arena_block_data(first));
    for (u64 i = 0; i < first->capacity; i += 509) ASSERT_EQ(z[i], 0u) << i;
    ASSERT_EQ(z[n - 1], 0u);
}

// The release in two steps: the ranges are listed, the arena goes on
// handing out bytes (in the marked block past the mark, and in new blocks),
// and another thread gives the ranges back: the front's pages go, all that
// came after the mark stays as it was, and the list is freed.
TEST_F(ArenaFixture, MarkedSpansGoBackOnAnotherThreadWhileTheArenaGoesOn) {
    const u64 n = 400 * 1024;
    u8 *front = paged_front(n);
    ASSERT_NE(front, nullptr);
    ZirkArenaMark mark;
    ASSERT_TRUE(zirk_arena_mark(a, &mark));
    u8 *before = static_cast<u8 *>(zirk_arena_alloc(a, 8192, 8));
    memset(before, 0x44, 8192);
    ZirkArenaSpans spans;
    zirk_arena_marked_spans(a, &mark, &spans);
    EXPECT_EQ(mark.count, 0u);
    EXPECT_GE(spans.count, 1u);
    std::thread giver([&spans] { zirk_arena_spans_release(&spans); });
    std::vector<u8 *> later;
    for (int k = 0; k < 64; k++) {
        u8 *p = static_cast<u8 *>(zirk_arena_alloc(a, 40000, 8));
        ASSERT_NE(p, nullptr);
        memset(p, 0x60 + (k & 15), 40000);
        later.push_back(p);
    }
    giver.join();
    EXPECT_EQ(spans.count, 0u);
    EXPECT_EQ(spans.at, nullptr);
    long in = resident_pages(front + 4096, n - 8192);
    if (in >= 0) {
        EXPECT_EQ(in, 0);
    }
    for (int i = 0; i < 8192; i++) ASSERT_EQ(before[i], 0x44) << i;
    for (int k = 0; k < 64; k++)
        for (int i = 0; i < 40000; i += 97) ASSERT_EQ(later[k][i], 0x60 + (k & 15)) << k << " " << i;
}

// A span given back, at any offsets in its pages: the whole pages inside
// leave memory, the pages it shares with bytes outside keep every byte,
// what lay inside reads as zero or as it was, and the block is written
// again there at once.
TEST_F(ArenaFixture, ReleasedSpanGivesBackOnlyItsWholePages) {
    const u64 page = 4096;
    struct Case {
        u64 from, to;  // offsets in a region of 16 pages that starts on a page
        u64 whole;     // pages wholly inside
    } cases[] = {
        {0, 16 * page, 16},
        {page, 5 * page, 4},
        {page + 100, 5 * page, 3},
        {page, 5 * page + 100, 4},
        {page + 1, 5 * page - 1, 2},
        {page + 100, 2 * page + 4000, 0},
        {2 * page + 8, 2 * page + 300, 0},
    };
    a = zirk_arena_create(1u << 20);
    ASSERT_NE(a, nullptr);
    u8 *region = static_cast<u8 *>(zirk_arena_alloc(a, 16 * page, page));
    ASSERT_NE(region, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        memset(region, 0x5a, 16 * page);
        zirk_arena_release_span(region + c.from, region + c.to);
        ARENA_TEST_OPEN(region + c.from, c.to - c.from);
        u64 lo = (c.from + page - 1) / page * page, hi = c.to / page * page;
        if (hi < lo) hi = lo;
        long in = resident_pages(region + lo, hi - lo);
        if (in >= 0) {
            EXPECT_EQ(in, 0);
        }
        EXPECT_EQ(hi - lo, c.whole * page);
        for (u64 i = 0; i < 16 * page; i++) {
            if (i >= lo && i < hi) {
                ASSERT_TRUE(region[i] == 0 || region[i] == 0x5a) << i;
            } else {
                ASSERT_EQ(region[i], 0x5a) << i;
            }
        }
        memset(region + c.from, 0x21, c.to - c.from);
        for (u64 i = c.from; i < c.to; i++) ASSERT_EQ(region[i], 0x21) << i;
    }
}

// A mark of a small arena (heap blocks only) releases nothing, and dropping
// a mark leaves the arena as it was.
TEST_F(ArenaFixture, MarkOfHeapBlocksKeepsTheirBytes) {
    a = zirk_arena_create(4096);
    ASSERT_NE(a, nullptr);
    u8 *p = static_cast<u8 *>(zirk_arena_alloc(a, 3000, 8));
    memset(p, 0x66, 3000);
    ZirkArenaMark mark;
    ASSERT_TRUE(zirk_arena_mark(a, &mark));
    zirk_arena_mark_drop(&mark);
    EXPECT_EQ(mark.count, 0u);
    ASSERT_TRUE(zirk_arena_mark(a, &mark));
    zirk_arena_release_marked(a, &mark);
    for (int i = 0; i < 3000; i++) ASSERT_EQ(p[i], 0x66) << i;
    zirk_arena_release_marked(nullptr, &mark);
}

// A heap block is taken from the heap as it is (memory the heap gave out
// before and got back dirty): whatever a zero-filled allocation hands out
// from it reads zero, in the first block and in a chained one.
TEST_F(ArenaFixture, HeapBlocksZeroFillOverReusedHeapMemory) {
    const u64 sizes[] = {4096, 65536, 200000};
    for (u64 size : sizes) {
        SCOPED_TRACE(size);
        for (int round = 0; round < 4; round++) {
            void *dirt = malloc(size + sizeof(ArenaBlock));
            ASSERT_NE(dirt, nullptr);
            memset(dirt, 0xAB, size + sizeof(ArenaBlock));
            free(dirt);
            ZirkArena *x = zirk_arena_create(size);
            ASSERT_NE(x, nullptr);
            u8 *plain = static_cast<u8 *>(zirk_arena_alloc(x, 100, 1));
            ASSERT_NE(plain, nullptr);
            memset(plain, 0x11, 100);
            u8 *z = static_cast<u8 *>(zirk_arena_zalloc(x, size - 200, 8));
            ASSERT_NE(z, nullptr);
            for (u64 i = 0; i < size - 200; i++) ASSERT_EQ(z[i], 0u) << i;
            u8 *next = static_cast<u8 *>(zirk_arena_zalloc(x, 1000, 8));  // a chained block
            ASSERT_NE(next, nullptr);
            for (u64 i = 0; i < 1000; i++) ASSERT_EQ(next[i], 0u) << i;
            ZirkArena *sub = zirk_arena_carve(x, 4096);  // carved out of a heap block
            ASSERT_NE(sub, nullptr);
            u8 *c = static_cast<u8 *>(zirk_arena_zalloc(sub, 4096, 1));
            ASSERT_NE(c, nullptr);
            for (u64 i = 0; i < 4096; i++) ASSERT_EQ(c[i], 0u) << i;
            zirk_arena_carve_end(x, sub, true);
            zirk_arena_destroy(x);
        }
    }
}

// Spans reserved on one thread and opened on others: disjoint, zero where
// they hand out, kept by the arena they were reserved from.
TEST_F(ArenaFixture, ReservedSpansOpenOnOtherThreads) {
    a = zirk_arena_create(4u << 20);
    ASSERT_NE(a, nullptr);
    u8 *dirty = static_cast<u8 *>(zirk_arena_alloc(a, 8192, 8));
    memset(dirty, 0x5A, 8192);
    zirk_arena_rewind(a, a->head, 0);  // the next spans lie over old bytes
    const u64 sizes[] = {5000, 100, 70000, 4096};
    enum { N = 4 };
    void *at[N];
    for (int k = 0; k < N; k++) {
        at[k] = zirk_arena_carve_reserve(a, sizes[k]);
        ASSERT_NE(at[k], nullptr);
    }
    for (int k = 1; k < N; k++) ASSERT_GT(static_cast<u8 *>(at[k]), static_cast<u8 *>(at[k - 1]));
    ZirkArena *subs[N] = {};
    u8 *made[N] = {};
    std::thread helpers[N];
    for (int k = 0; k < N; k++)
        helpers[k] = std::thread([&, k] {
            subs[k] = zirk_arena_carve_open(at[k], sizes[k]);
            if (!subs[k]) return;
            u64 n = sizes[k] < 4096 ? 4096 : sizes[k];
            u8 *z = static_cast<u8 *>(zirk_arena_zalloc(subs[k], n, 1));
            bool zero = z != nullptr;
            for (u64 i = 0; zero && i < n; i++) zero = z[i] == 0;
            if (zero) {
                memset(z, 0x30 + k, n);
                made[k] = z;
            }
        });
    for (std::thread &t : helpers) t.join();
    for (int k = 0; k < N; k++) {
        SCOPED_TRACE(k);
        ASSERT_NE(subs[k], nullptr);
        ASSERT_NE(made[k], nullptr);
        EXPECT_EQ(static_cast<void *>(subs[k]->head), at[k]);
    }
    for (int k = 0; k < N; k++) {
        u64 n = sizes[k] < 4096 ? 4096 : sizes[k];
        for (u64 i = 0; i < n; i++) ASSERT_EQ(made[k][i], 0x30 + k) << k << " " << i;
        zirk_arena_carve_end(a, subs[k], true);
    }
    EXPECT_EQ(zirk_arena_carve_open(nullptr, 4096), nullptr);
}

// A reserve tells whether its span lies over pages nobody touched: past the
// clean mark of a block of fresh pages none of which is in memory there, or
// of a span carved over such pages; not over bytes handed out before (a
// rewind), in a heap block, in a block advised to take large pages, or over
// a page in memory that nothing handed out (what a large page's first touch
// brings in). Such a span, opened with the answer,
// gives back at its settle only what it handed out and took back, keeps
// what it holds, and leaves the pages past it as they are; opened without
// the answer it gives back everything past what it holds, as before.
TEST_F(ArenaFixture, ReserveTellsWhetherItsSpanWasNeverTouched) {
    struct Case {
        u64 first;   // the owner's first block
        u64 dirty;   // bytes handed out and rewound before the reserve
        u64 touch;   // past 0: a byte written there, never handed out
        bool expect;
    };
    const Case cases[] = {
        {1u << 20, 0, 0, true},  // too small to hold a large page
        {1u << 20, 8192, 0, false},
        {64u << 10, 0, 0, false},  // a heap block
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        {16u << 20, 0, 0, false},  // advised to take large pages
        // May take large pages where the system gives them to all: the
        // pages in memory tell.
        {4u << 20, 0, 12000, false},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        SCOPED_TRACE(c.dirty);
        SCOPED_TRACE(c.touch);
        ZirkArena *x = zirk_arena_create(c.first);
        ASSERT_NE(x, nullptr);
        if (c.dirty) {
            memset(zirk_arena_alloc(x, c.dirty, 8), 0x5a, c.dirty);
            zirk_arena_rewind(x, x->head, 0);
        }
        if (c.touch) zirk_arena_block_data(x->head)[c.touch] = 0;
        bool untouched = !c.expect;
        void *at = zirk_arena_carve_reserve(x, 16384, &untouched);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(untouched, c.expect);
        ZirkArena *sub = zirk_arena_carve_open(at, 16384, untouched);
        ASSERT_NE(sub, nullptr);
        const u8 *z = static_cast<const u8 *>(zirk_arena_zalloc(sub, 16384, 1));
        ASSERT_NE(z, nullptr);
        for (u64 i = 0; i < 16384; i++) ASSERT_EQ(z[i], 0u) << i;
        zirk_arena_carve_end(x, sub, false);
        zirk_arena_destroy(x);
    }
    // Spans reserved from an untouched carved span are untouched in turn,
    // and a span reserved after bytes of the carved one were handed out and
    // taken back is not.
    ZirkArena *x = zirk_arena_create(1u << 20);
    ASSERT_NE(x, nullptr);
    bool untouched = false;
    void *at = zirk_arena_carve_reserve(x, 768u << 10, &untouched);
    ASSERT_TRUE(untouched);
    ZirkArena *spans = zirk_arena_carve_open(at, 768u << 10, untouched);
    ASSERT_NE(spans, nullptr);
    const u64 span = 512u << 10;
    void *job_at = zirk_arena_carve_reserve(spans, span, &untouched);
    ASSERT_NE(job_at, nullptr);
    EXPECT_TRUE(untouched);
    ZirkArena *job = zirk_arena_carve_open(job_at, span, untouched);
    ASSERT_NE(job, nullptr);
    u8 *kept = static_cast<u8 *>(zirk_arena_alloc(job, 100000, 8));
    ASSERT_NE(kept, nullptr);
    memset(kept, 0x41, 100000);
    ArenaBlock *b = job->head;
    u64 keep_used = b->used;
    u8 *back = static_cast<u8 *>(zirk_arena_alloc(job, 200000, 8));  // handed out, then taken back
    ASSERT_NE(back, nullptr);
    memset(back, 0x42, 200000);
    zirk_arena_rewind(job, b, keep_used);
    u8 *beyond = zirk_arena_block_data(b) + b->clean + 4096;  // past what it ever handed out
    u64 beyond_len = 65536;
    memset(beyond, 0, beyond_len);  // in memory: a settle that looked only at its clean mark leaves it
    zirk_arena_carve_settle(job);
    long in = resident_pages(back + 4096, 200000 - 8192);
    if (in >= 0) {
        EXPECT_EQ(in, 0);
    }
    in = resident_pages(beyond, beyond_len);
    if (in >= 0) {
        EXPECT_GE(in, static_cast<long>(beyond_len / 4096) - 1);
    }
    for (int i = 0; i < 100000; i++) ASSERT_EQ(kept[i], 0x41) << i;
    zirk_arena_carve_end(spans, job, true);
    zirk_arena_rewind(spans, spans->head, 0);
    void *again = zirk_arena_carve_reserve(spans, 4096, &untouched);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(untouched);  // over bytes the job handed out
    zirk_arena_carve_end(x, spans, false);
    zirk_arena_destroy(x);
}

// Room lent to an arena from bytes of its owner nobody reads again: the
// arena writes there before new pages of its own (the tail moves at once,
// from a carved block or one of its own), a zero-filled allocation there
// reads zero, what the old tail had left is taken once the lent room is
// used up, and a span too small to lend is refused. Released marked bytes
// spare what the lent blocks hold, and the arenas end without freeing a
// lent block.
TEST_F(ArenaFixture, LentRoomIsWrittenFirstAndOutlivesTheFrontRelease) {
    for (int carved = 0; carved < 2; carved++) {
        SCOPED_TRACE(carved);
        ZirkArena *x = zirk_arena_create(8u << 20);
        ASSERT_NE(x, nullptr);
        const u64 n = 2u << 20;
        u8 *front = static_cast<u8 *>(zirk_arena_alloc(x, n, 4096));
        ASSERT_NE(front, nullptr);
        memset(front, 0x33, n);
        ZirkArenaMark mark;
        ASSERT_TRUE(zirk_arena_mark(x, &mark));
        ZirkArena *job = carved ? zirk_arena_carve(x, 512u << 10) : zirk_arena_create(512u << 10);
        ASSERT_NE(job, nullptr);
        u8 *mine = static_cast<u8 *>(zirk_arena_alloc(job, 1000, 8));
        ASSERT_NE(mine, nullptr);
        memset(mine, 0x11, 1000);
        EXPECT_FALSE(zirk_arena_lend(job, front, front + 4096));
        u8 *lent = front + (1u << 20);
        ASSERT_TRUE(zirk_arena_lend(job, lent, lent + (256u << 10)));
        u8 *z = static_cast<u8 *>(zirk_arena_zalloc(job, 8192, 8));
        ASSERT_TRUE(z >= lent && z + 8192 <= lent + (256u << 10));
        for (int i = 0; i < 8192; i++) ASSERT_EQ(z[i], 0u) << i;
        memset(z, 0x22, 8192);
        u8 *more = static_cast<u8 *>(zirk_arena_alloc(job, 200u << 10, 8));
        ASSERT_TRUE(more > z && more + (200u << 10) <= lent + (256u << 10));
        memset(more, 0x23, 200u << 10);
        // Past the lent room: what the first block had left, right after `mine`.
        u8 *back = static_cast<u8 *>(zirk_arena_alloc(job, 100u << 10, 8));
        ASSERT_TRUE(back > mine && back < mine + (64u << 10));
        memset(back, 0x24, 100u << 10);
        if (carved) {
            zirk_arena_carve_settle(job);
            zirk_arena_carve_end(x, job, true);
        } else {
            zirk_arena_adopt(x, job);
            zirk_arena_destroy(job);
        }
        zirk_arena_release_marked(x, &mark);
        long in = resident_pages(front, 1u << 20);
        if (in >= 0) {
            EXPECT_EQ(in, 0);
        }
        for (int i = 0; i < 1000; i++) ASSERT_EQ(mine[i], 0x11) << i;
        for (int i = 0; i < 8192; i++) ASSERT_EQ(z[i], 0x22) << i;
        for (u64 i = 0; i < (200u << 10); i += 97) ASSERT_EQ(more[i], 0x23) << i;
        for (u64 i = 0; i < (100u << 10); i += 97) ASSERT_EQ(back[i], 0x24) << i;
        zirk_arena_destroy(x);
    }
}

}  // namespace

#ifdef __linux__
namespace {

// The VmFlags of the mapping holding `p`, from /proc/self/smaps.
std::string vm_flags_of(const void *p) {
    FILE *f = fopen("/proc/self/smaps", "r");
    if (!f) return "";
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    char line[512];
    bool inside = false;
    std::string flags;
    while (fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0;
        if (sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && strchr(line, '-') < strchr(line, ' ')) {
            inside = at >= lo && at < hi;
            continue;
        }
        if (inside && strncmp(line, "VmFlags:", 8) == 0) {
            flags = line + 8;
            break;
        }
    }
    fclose(f);
    return flags;
}

bool has_flag(const std::string &flags, const char *flag) {
    std::string f = std::string(" ") + flag;
    return flags.find(f + " ") != std::string::npos || flags.find(f + "\n") != std::string::npos;
}

}  // namespace

// An arena told to take small pages maps its large blocks without large
// pages, and so does its side arena, whether it was made before or after;
// an arena not told so keeps asking for large pages for its large blocks.
TEST(ArenaSmallPages, LargeBlocksOfArenaAndSideTakeNoLargePages) {
    struct Case {
        bool small;
        bool side_first;  // the side arena exists before the call
    };
    const Case cases[] = {{false, false}, {true, false}, {true, true}};
    const u64 big = 16ull << 20;
    for (const Case &k : cases) {
        ZirkArena *a = zirk_arena_create(65536);
        ASSERT_NE(a, nullptr);
        if (k.side_first) {
            ASSERT_NE(zirk_arena_side(a), nullptr);
        }
        if (k.small) zirk_arena_small_pages(a);
        ZirkArena *side = zirk_arena_side(a);
        ASSERT_NE(side, nullptr);
        void *p = zirk_arena_alloc(a, big, 64);
        void *q = zirk_arena_alloc(side, big, 64);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(q, nullptr);
        static_cast<u8 *>(p)[0] = 1;
        static_cast<u8 *>(q)[0] = 1;
        for (void *r : {p, q}) {
            std::string flags = vm_flags_of(r);
            ASSERT_FALSE(flags.empty());
            if (k.small) {
                EXPECT_TRUE(has_flag(flags, "nh")) << flags;
                EXPECT_FALSE(has_flag(flags, "hg")) << flags;
            } else {
                EXPECT_FALSE(has_flag(flags, "nh")) << flags;
            }
        }
        zirk_arena_destroy(a);
    }
}
#endif

// A table for look-ups before writes is zero whether its memory was handed
// out before (cleared) or never (written once a page, so that each of its
// pages is in memory as soon as it is made), and the clean mark covers it.
TEST_F(ArenaFixture, WrittenTableIsZeroAndItsFreshPagesAreInMemory) {
    struct Case {
        u64 dirty, skip, size;  // bytes scribbled before a reset, bytes handed out after it, the table's size
    };
    const Case cases[] = {
        {0, 0, 64},          {0, 100, 4096 * 5},      {3000, 0, 2000},       {3000, 2990, 20},
        {20000, 4000, 9000}, {20000, 100, 4096 * 12}, {70000, 70000, 4096},  {0, 4095, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dirty << " " << c.skip << " " << c.size);
        zirk_arena_destroy(a);
        a = zirk_arena_create(1u << 20);
        ASSERT_NE(a, nullptr);
        zirk_arena_small_pages(a);
        if (c.dirty) {
            u8 *d = static_cast<u8 *>(zirk_arena_alloc(a, c.dirty, 1));
            ASSERT_NE(d, nullptr);
            memset(d, 0xA5, c.dirty);
            zirk_arena_reset(a);
        }
        if (c.skip) {
            ASSERT_NE(zirk_arena_alloc(a, c.skip, 1), nullptr);
        }
        u8 *t = static_cast<u8 *>(zirk_arena_zalloc_written(a, c.size, 8));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 8, 0u);
        // Asked before anything reads it (a read would bring the pages in).
        long in = resident_pages(t, c.size);
        if (in >= 0) {
            uintptr_t from = (reinterpret_cast<uintptr_t>(t) + 4095) & ~uintptr_t{4095};
            uintptr_t to = (reinterpret_cast<uintptr_t>(t) + c.size) & ~uintptr_t{4095};
            EXPECT_EQ(in, to > from ? static_cast<long>((to - from) / 4096) : 0L);
        }
        for (u64 i = 0; i < c.size; i++) ASSERT_EQ(t[i], 0u) << i;
        EXPECT_GE(a->tail->clean, a->tail->used);
        // What follows is zero-filled as before.
        memset(t, 0x3C, c.size);
        u8 *z = static_cast<u8 *>(zirk_arena_zalloc(a, 5000, 1));
        ASSERT_NE(z, nullptr);
        for (u64 i = 0; i < 5000; i++) ASSERT_EQ(z[i], 0u) << i;
    }
    // The typed form, and the same null as the other arrays when the count overflows.
    u32 *x = zirk_arena_table<u32>(a, 3000);
    ASSERT_NE(x, nullptr);
    for (u32 i = 0; i < 3000; i++) ASSERT_EQ(x[i], 0u) << i;
    EXPECT_EQ(zirk_arena_table<u64>(a, UINT64_MAX / 4), nullptr);
}

// A block of many megabytes, made when an allocation does not fit the one
// before, may hold little for a long while: its first two megabytes come as
// small pages, so a first use that reaches a large page's start brings in
// what it writes, not the whole large page (2 MiB held for a few KiB).
TEST_F(ArenaFixture, LittleUseOfAFreshLargeBlockBringsInOnlyItsPages) {
    const u64 large = 2u << 20;
    struct Case {
        u64 block;  // the arena's first block
        u64 past;   // bytes written past the first large page's start
    } cases[] = {{16u << 20, 4096}, {16u << 20, 64u << 10}, {64u << 20, 256u << 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.past);
        ZirkArena *x = zirk_arena_create(c.block);
        ASSERT_NE(x, nullptr);
        u8 *head = static_cast<u8 *>(zirk_arena_alloc(x, 16, 16));
        ASSERT_NE(head, nullptr);
        uintptr_t start = reinterpret_cast<uintptr_t>(head);
        uintptr_t edge = (start + large - 1) & ~(large - 1);
        u64 n = edge - start + c.past;
        u8 *rest = static_cast<u8 *>(zirk_arena_alloc(x, n, 1));
        ASSERT_EQ(rest, head + 16);
        memset(head, 0x5a, 16 + n);
        long in = resident_pages(head, 16 + n + large);
        if (in >= 0) {
            EXPECT_LE(in, static_cast<long>((16 + n) / 4096 + 2));
        }
        zirk_arena_destroy(x);
    }
}
