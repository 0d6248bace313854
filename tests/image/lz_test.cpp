// CRC-32, Huffman code lengths and codes, bit streams, match finder, read_all.
#include <gtest/gtest.h>

#include <vector>

#include "image_lz.h"

namespace {

TEST(ImageCrc, KnownValuesAndPieces) {
    const u8 *s = (const u8 *)"123456789";
    EXPECT_EQ(crc32(0, s, 9), 0xCBF43926u);
    // A CRC resumes by passing the earlier result as the seed, so 4 bytes and then 5 must equal
    // all 9 at once. With no bytes the seed comes back unchanged.
    EXPECT_EQ(crc32(crc32(0, s, 4), s + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32(0x1234, s, 0), 0x1234u);
}

// Runs huff_lengths on a copy of the frequencies. The output starts at 99, above every legal
// limit, so an entry that huff_lengths left unwritten shows up in the comparison.
std::vector<u8> lengths_of(std::vector<i32> f, u32 limit = 15, u32 *used = nullptr) {
    std::vector<u8> out(f.size(), 99);
    u32 m = huff_lengths(f.data(), (u32)f.size(), limit, out.data());
    if (used) *used = m;
    return out;
}

TEST(ImageHuff, Lengths) {
    u32 m = 7;
    EXPECT_EQ(lengths_of({0, 0, 0}, 15, &m), (std::vector<u8>{0, 0, 0}));
    EXPECT_EQ(m, 0u);
    // A lone symbol still yields a complete code: a second symbol with frequency 0 also gets
    // length 1. That partner is index 0, or index 1 when index 0 is the used one.
    EXPECT_EQ(lengths_of({4, 0, 0}, 15, &m), (std::vector<u8>{1, 1, 0}));
    EXPECT_EQ(m, 1u);
    EXPECT_EQ(lengths_of({0, 0, 0, 0, 0, 3}), (std::vector<u8>{1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(lengths_of({1, 1, 1, 1}), (std::vector<u8>{2, 2, 2, 2}));
    EXPECT_EQ(lengths_of({1, 1, 1}), (std::vector<u8>{2, 2, 1}));
    EXPECT_EQ(lengths_of({3, 1, 1, 1, 1}), (std::vector<u8>{1, 3, 3, 3, 3}));
    // Doubling frequencies make the deepest tree: 20 symbols would need up to 19 bits, so the
    // limit of 15 must bite. The 8 rarest share length 15 and the rest take 12 down to 1; 8/2^15 =
    // 2^-12 fills the code exactly.
    std::vector<i32> pow;
    for (int i = 0; i < 20; i++) pow.push_back(1 << i);
    std::vector<u8> want(8, 15);
    for (int l = 12; l >= 1; l--) want.push_back((u8)l);
    EXPECT_EQ(lengths_of(pow), want);
}

TEST(ImageHuffDeathTest, BadArgumentsTrap) {
    i32 f[706] = {1, 1};
    u8 out[706];
    EXPECT_EXIT(huff_lengths(f, 1, 15, out), testing::ExitedWithCode(101),
                "lz.huff_lengths: alphabet outside 2..HUFF_MAX at stdlib/lz:");
    EXPECT_EXIT(huff_lengths(f, 705, 15, out), testing::ExitedWithCode(101), "alphabet outside");
    EXPECT_EXIT(huff_lengths(f, 2, 0, out), testing::ExitedWithCode(101), "lz.huff_lengths: limit outside 1..15");
    EXPECT_EXIT(huff_lengths(f, 2, 16, out), testing::ExitedWithCode(101), "limit outside");
}

TEST(ImageHuff, CanonicalCodes) {
    const u8 lens[4] = {2, 1, 3, 3};
    u16 codes[4];
    // Codes are assigned by length, then by index, so symbol 1 comes first with 0 and symbol 0
    // follows with 10.
    huff_codes(lens, 4, codes);
    // 10, 0, 110, 111 stored reversed: 01, 0, 011, 111.
    EXPECT_EQ(codes[0], 0b01);
    EXPECT_EQ(codes[1], 0b0);
    EXPECT_EQ(codes[2], 0b011);
    EXPECT_EQ(codes[3], 0b111);
}

TEST(ImageBits, WriterAndReader) {
    BitOut o = bitout_new(0);
    EXPECT_EQ(o.cap, 16u);
    // Bits fill each byte from the low end: 5 is padded to one byte, then 0xBEEF goes out as EF,
    // BE.
    bitout_put_bits(&o, 5, 3);
    bitout_align(&o);
    bitout_put_bits(&o, 0xBEEF, 16);
    EXPECT_EQ(o.len, 3u);
    for (int i = 0; i < 100; i++) bitout_put_bits(&o, (u64)i, 7);  // grows past 16
    bitout_put_bits(&o, 1, 1);
    // 100 * 7 + 1 = 701 bits since the last boundary, and 701 mod 8 = 5.
    EXPECT_EQ(bitout_pending_bits(&o), 5u);
    bitout_align(&o);
    ByteVec v = bitout_to_vec(&o);
    EXPECT_EQ((u64)v.length, o.len);
    EXPECT_EQ(v.data[0], 5);
    EXPECT_EQ(v.data[1], 0xEF);
    EXPECT_EQ(v.data[2], 0xBE);

    BitIn in = bitin_new(1024);
    EXPECT_EQ(bitin_fill(&in, v.data, (u64)v.length), (u64)v.length);
    ASSERT_TRUE(bitin_need(&in, 3));
    EXPECT_EQ(bitin_take(&in, 3), 5u);
    bitin_align(&in);
    ASSERT_TRUE(bitin_need(&in, 16));
    // The mark is taken before the read, so the reset makes the same 16 bits readable again.
    BitMark m = bitin_mark(&in);
    EXPECT_EQ(bitin_take(&in, 16), 0xBEEFu);
    bitin_reset(&in, m);
    EXPECT_EQ(bitin_take(&in, 16), 0xBEEFu);
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(bitin_need(&in, 7));
        ASSERT_EQ(bitin_take(&in, 7), (u64)i);
    }
    // Only 4 of the 728 bits are left here, the final 1 and its padding, so the request fails
    // instead of trapping.
    EXPECT_FALSE(bitin_need(&in, 64));
    bytevec_release(&v);
    bitout_free(&o);
    // Freeing twice must be harmless, for the reader below as well.
    bitout_free(&o);
    bitin_free(&in);
    bitin_free(&in);
}

TEST(ImageBitsDeathTest, PutBytesOffBoundaryTraps) {
    EXPECT_EXIT(
        {
            BitOut o = bitout_new(16);
            bitout_put_bits(&o, 1, 3);
            bitout_put_bytes(&o, (const u8 *)"x", 1);
        },
        testing::ExitedWithCode(101), "lz.BitOut.put_bytes: not at a byte boundary at stdlib/lz:");
}

TEST(ImageMatcher, OverlappingMatchAndSlide) {
    const u8 *data = (const u8 *)"abcabcabc";
    Matcher m = matcher(3, 256, 1024, 16, 258);
    matcher_insert(&m, data, 9, 2);
    i64 dist = 0;
    // The match is longer than its distance: from position 3 it runs 6 bytes against position 0,
    // so bytes 3 to 5 serve as both source and target.
    EXPECT_EQ(matcher_find(&m, data, 3, 6, 2, 32768, &dist), 6);
    EXPECT_EQ(dist, 3);
    EXPECT_EQ(match_len(data, 3, 3, 6), 6);
    matcher_free(&m);
    matcher_free(&m);

    Matcher s = matcher(4, 256, 65536, 4, 100);
    s.head[0] = 100;
    s.head[1] = 40000;
    s.prev[5] = 32768;
    s.next = 50000;
    // Sliding subtracts 32768 from stored positions. Those falling below 0 become -1, the empty
    // mark; exactly 32768 becomes 0 and stays valid, and an entry already -1 stays -1.
    matcher_slide(&s, 32768);
    EXPECT_EQ(s.head[0], -1);
    EXPECT_EQ(s.head[1], 40000 - 32768);
    EXPECT_EQ(s.prev[5], 0);
    EXPECT_EQ(s.prev[6], -1);
    EXPECT_EQ(s.next, 50000 - 32768);
    matcher_free(&s);
}

TEST(ImageMatcherDeathTest, BadGeometryTraps) {
    EXPECT_EXIT(matcher(5, 256, 1024, 1, 1), testing::ExitedWithCode(101), "lz.matcher: width is 3 or 4");
    // One value for each way to fail: not a power of two, 2^7 too small, 2^25 too large.
    for (u64 h : {u64(1000), u64(128), u64(1) << 25})
        EXPECT_EXIT(matcher(3, h, 1024, 1, 1), testing::ExitedWithCode(101),
                    "lz.matcher: hash_n is a power of two, 2\\^8..2\\^24");
    EXPECT_EXIT(matcher(3, 256, 3, 1, 1), testing::ExitedWithCode(101), "lz.matcher: win is a power of two");
}

struct Producer {
    i64 left;
};
// Source callback for read_all: hands out at most room bytes and returns 0 once left is used up.
i64 produce(void *state, u8 *dst, i64 room) {
    Producer *p = (Producer *)state;
    i64 n = p->left < room ? p->left : room;
    for (i64 i = 0; i < n; i++) dst[i] = (u8)i;
    p->left -= n;
    return n;
}

TEST(ImageReadAll, CapAndErrors) {
    struct {
        i64 max, available, want;
    } cases[] = {{0, 0, 0}, {0, 1, -1}, {100, 100, 100}, {100, 101, -1}, {1000, 10, 10}, {300000, 200000, 200000}};
    // Exactly max bytes is a success, while one byte more gives -1, even with max 0. The vector
    // must stay within max on failure too.
    for (auto c : cases) {
        ByteVec v = bytevec_new();
        Producer p{c.available};
        EXPECT_EQ(read_all(&v, c.max, 65536, &p, produce), c.want) << c.max << " " << c.available;
        EXPECT_LE(v.length, c.max);
        bytevec_release(&v);
    }
}

}  // namespace
