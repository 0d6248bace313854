// The DEFLATE compressor and the inflater: exact streams of the edge cases,
// round trips, and every stream Python's zlib writes (fed whole and one byte
// at a time), damaged and cut streams.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image_deflate.h"
#include "image_inflate.h"
#include "picture_lib.h"

namespace {

typedef std::vector<u8> Bytes;

Bytes deflate_bytes(const Bytes &in, i64 level, u8 format) {
    ByteVec v;
    EXPECT_EQ(deflate(in.data(), in.size(), level, format, &v), COMPRESS_OK);
    Bytes out(v.data, v.data + v.length);
    bytevec_release(&v);
    return out;
}

CompressError inflate_bytes(const Bytes &in, u8 format, i64 max_out, Bytes *out) {
    ByteVec v;
    CompressError e = inflate(in.data(), in.size(), format, max_out, &v);
    if (e == COMPRESS_OK) {
        out->assign(v.data, v.data + v.length);
        bytevec_release(&v);
    }
    return e;
}

// Streams fed to one Inflater in pieces of the given size; the output is read
// after every piece. Returns the error, COMPRESS_TRUNCATED when the stream
// did not end.
CompressError inflate_in_pieces(const Bytes &in, u8 format, size_t piece, Bytes *out) {
    Inflater f;
    inflater_new(&f, format);
    out->clear();
    u8 buf[70000];
    CompressError e = COMPRESS_OK;
    size_t at = 0;
    while (e == COMPRESS_OK) {
        size_t n = in.size() - at < piece ? in.size() - at : piece;
        u64 taken = 0;
        e = inflater_write(&f, in.data() + at, n, &taken);
        at += taken;
        u64 got;
        while ((got = inflater_read(&f, buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + got);
        if (f.failed) e = (CompressError)f.error;
        if (at == in.size() && e == COMPRESS_OK) {
            if (!inflater_is_done(&f)) e = COMPRESS_TRUNCATED;
            break;
        }
    }
    inflater_free(&f);
    return e;
}

Bytes hex(const char *s) {
    Bytes b;
    unsigned v;
    std::istringstream in(s);
    while (in >> std::hex >> v) b.push_back((u8)v);
    return b;
}

Bytes text_corpus(size_t n) {
    const char *words[] = {"pixel ", "buffer ", "deflate ", "the ", "of ", "row\n", "zlib ", "image "};
    std::mt19937 r(7);
    Bytes b;
    while (b.size() < n)
        for (const char *c = words[r() % 8]; *c; c++) b.push_back((u8)*c);
    b.resize(n);
    return b;
}

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    Bytes b(n);
    for (auto &c : b) c = (u8)r();
    return b;
}

TEST(ImageDeflate, EmptyAndOneByteStreams) {
    Bytes empty;
    EXPECT_EQ(deflate_bytes(empty, 6, COMPRESS_RAW), hex("01 00 00 FF FF"));
    EXPECT_EQ(deflate_bytes(empty, 6, COMPRESS_ZLIB), hex("78 9C 01 00 00 FF FF 00 00 00 01"));
    EXPECT_EQ(deflate_bytes(empty, 6, COMPRESS_GZIP),
              hex("1F 8B 08 00 00 00 00 00 00 FF 01 00 00 FF FF 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(deflate_bytes(empty, 1, COMPRESS_ZLIB)[1], 0x01);
    EXPECT_EQ(deflate_bytes(empty, 1, COMPRESS_GZIP)[8], 4);
    EXPECT_EQ(deflate_bytes(empty, 9, COMPRESS_GZIP)[8], 2);
    const u8 second[10] = {0, 0x01, 0x5E, 0x5E, 0x5E, 0x5E, 0x9C, 0xDA, 0xDA, 0xDA};
    for (int level = 1; level <= 9; level++)
        EXPECT_EQ(deflate_bytes(empty, level, COMPRESS_ZLIB)[1], second[level]) << level;
    EXPECT_EQ(deflate_bytes(Bytes{'a'}, 6, COMPRESS_ZLIB), hex("78 9C 01 01 00 FE FF 61 00 62 00 62"));
}

TEST(ImageDeflate, LevelOutsideRange) {
    ByteVec v{};
    EXPECT_EQ(deflate((const u8 *)"x", 1, 0, COMPRESS_ZLIB, &v), COMPRESS_BAD_LEVEL);
    EXPECT_EQ(deflate((const u8 *)"x", 1, 10, COMPRESS_ZLIB, &v), COMPRESS_BAD_LEVEL);
    Deflater d;
    EXPECT_EQ(deflater_new(&d, -1, COMPRESS_RAW), COMPRESS_BAD_LEVEL);
}

TEST(ImageDeflateDeathTest, MisuseTraps) {
    EXPECT_EXIT(
        {
            Deflater d;
            deflater_new(&d, 6, COMPRESS_RAW);
            deflater_finish(&d);
            deflater_push(&d, (const u8 *)"x", 1);
        },
        testing::ExitedWithCode(101), "compress.Deflater.push: after finish at stdlib/compress:");
    EXPECT_EXIT(
        {
            Deflater d;
            deflater_new(&d, 6, COMPRESS_RAW);
            deflater_finish(&d);
            deflater_finish(&d);
        },
        testing::ExitedWithCode(101), "compress.Deflater.finish: called twice");
}

// Block types and stored lengths of a raw stream made only of stored blocks
// (false when a coded block appears: the walk cannot skip it).
bool stored_blocks(const Bytes &s, std::vector<u32> *lens, std::vector<int> *finals) {
    size_t bit = 0;
    auto take = [&](int n) {
        u32 v = 0;
        for (int i = 0; i < n; i++, bit++) v |= (u32)((s[bit / 8] >> (bit % 8)) & 1) << i;
        return v;
    };
    for (;;) {
        int final = (int)take(1);
        if (take(2) != 0) return false;
        bit = (bit + 7) / 8 * 8;
        size_t at = bit / 8;
        u32 len = s[at] | s[at + 1] << 8;
        lens->push_back(len);
        finals->push_back(final);
        bit += 32 + 8 * (size_t)len;
        if (final) return true;
    }
}

TEST(ImageDeflate, IncompressibleInputIsStored) {
    Bytes in = random_bytes(70000, 1);
    Bytes s = deflate_bytes(in, 6, COMPRESS_RAW);
    std::vector<u32> lens;
    std::vector<int> finals;
    ASSERT_TRUE(stored_blocks(s, &lens, &finals));
    ASSERT_EQ(lens.size(), 3u);  // two full buffers of 32,768 symbols, then the rest
    EXPECT_GT(lens[0], 32768u);
    EXPECT_GT(lens[1], 32768u);
    EXPECT_EQ(lens[0] + lens[1] + lens[2], 70000u);
    EXPECT_EQ(finals, (std::vector<int>{0, 0, 1}));
    // Compressible input is coded.
    Bytes t = deflate_bytes(text_corpus(5000), 6, COMPRESS_RAW);
    EXPECT_EQ((t[0] >> 1) & 3, 2);
}

TEST(ImageDeflate, FullLastBufferEndsWithEmptyStoredBlock) {
    // 32,768 literals and nothing else: one block that fills the buffer, then
    // the empty final stored block. A sequence of distinct 16-bit counters in
    // which no 3 bytes repeat makes every symbol a literal.
    Bytes in;
    for (u32 i = 0; in.size() < 32768; i++) {
        u32 v = (i * 40503u) & 0xFFFF;
        in.push_back((u8)(v >> 8));
        in.push_back((u8)v);
    }
    Bytes s = deflate_bytes(in, 1, COMPRESS_RAW);
    Bytes back;
    ASSERT_EQ(inflate_bytes(s, COMPRESS_RAW, 1 << 20, &back), COMPRESS_OK);
    EXPECT_EQ(back, in);
    // The stream ends with an empty final stored block: 1, 00, pad, 00 00 FF FF.
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(Bytes(s.end() - 4, s.end()), hex("00 00 FF FF"));
}

TEST(ImageDeflate, PiecesGiveTheSameStream) {
    Bytes in = text_corpus(200000);
    for (size_t i = 0; i < 5000; i++) in[i * 37 % in.size()] = (u8)i;
    for (int level : {1, 6, 9}) {
        Bytes whole = deflate_bytes(in, level, COMPRESS_GZIP);
        Deflater d;
        ASSERT_EQ(deflater_new(&d, level, COMPRESS_GZIP), COMPRESS_OK);
        std::mt19937 r(level);
        for (size_t at = 0; at < in.size();) {
            size_t n = r() % 3000;
            if (n > in.size() - at) n = in.size() - at;
            deflater_push(&d, in.data() + at, n);
            at += n;
        }
        deflater_finish(&d);
        ByteVec v = bitout_to_vec(&d.out);
        EXPECT_EQ(Bytes(v.data, v.data + v.length), whole) << level;
        bytevec_release(&v);
        deflater_free(&d);
        deflater_free(&d);
        Bytes back;
        ASSERT_EQ(inflate_bytes(whole, COMPRESS_GZIP, (i64)in.size(), &back), COMPRESS_OK);
        EXPECT_EQ(back, in);
    }
}

TEST(ImageDeflate, RoundTripsEveryLevelAndFraming) {
    Bytes runs(100000, 'a');
    Bytes corpora[] = {text_corpus(50000), random_bytes(20000, 3), runs, Bytes{}, Bytes{'q'}};
    for (const Bytes &in : corpora)
        for (int level = 1; level <= 9; level++)
            for (u8 format : {COMPRESS_RAW, COMPRESS_ZLIB, COMPRESS_GZIP}) {
                Bytes s = deflate_bytes(in, level, format), back;
                ASSERT_EQ(inflate_bytes(s, format, (i64)in.size(), &back), COMPRESS_OK) << level;
                ASSERT_EQ(back, in);
                ASSERT_EQ(inflate_in_pieces(s, format, 1, &back), COMPRESS_OK);
                ASSERT_EQ(back, in);
            }
}

TEST(ImageInflate, EdgeCases) {
    Bytes out;
    EXPECT_EQ(inflate_bytes(hex("78 9C 03 00 00 00 00 01"), COMPRESS_ZLIB, 0, &out), COMPRESS_OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(inflate_bytes(hex("78 9C 03 00 00 00 00 02"), COMPRESS_ZLIB, 0, &out), COMPRESS_CHECKSUM);
    struct {
        const char *stream;
        u8 format;
        CompressError want;
    } cases[] = {
        {"78 9D 03 00 00 00 00 01", COMPRESS_ZLIB, COMPRESS_CORRUPT},  // check fails
        {"78 BB 03 00 00 00 00 01", COMPRESS_ZLIB, COMPRESS_CORRUPT},  // preset dictionary
        {"88 98 03 00 00 00 00 01", COMPRESS_ZLIB, COMPRESS_CORRUPT},  // CINFO 8
        {"79 9C 03 00", COMPRESS_ZLIB, COMPRESS_CORRUPT},              // method 9
        {"78 9C 03 00 00 00 00 01 00", COMPRESS_ZLIB, COMPRESS_CORRUPT},  // trailing byte
        {"07 00", COMPRESS_RAW, COMPRESS_CORRUPT},                         // BTYPE 3
        {"01 05 00 FA FE", COMPRESS_RAW, COMPRESS_CORRUPT},                // LEN/NLEN disagree
        {"01 00 00 FF FF", COMPRESS_RAW, COMPRESS_OK},                     // LEN 0
        {"1F 8B 09", COMPRESS_GZIP, COMPRESS_CORRUPT},                     // wrong method, before 10 bytes
        {"1F 8B 08 20 00 00 00 00 00 FF", COMPRESS_GZIP, COMPRESS_CORRUPT},  // reserved flag
        {"", COMPRESS_ZLIB, COMPRESS_TRUNCATED},
    };
    for (auto &c : cases) EXPECT_EQ(inflate_bytes(hex(c.stream), c.format, 100, &out), c.want) << c.stream;
}

TEST(ImageInflate, MaxOut) {
    Bytes in = text_corpus(1000), out;
    Bytes s = deflate_bytes(in, 6, COMPRESS_ZLIB);
    EXPECT_EQ(inflate_bytes(s, COMPRESS_ZLIB, 1000, &out), COMPRESS_OK);
    EXPECT_EQ(inflate_bytes(s, COMPRESS_ZLIB, 999, &out), COMPRESS_TOO_LARGE);
    EXPECT_EQ(inflate_bytes(s, COMPRESS_ZLIB, 0, &out), COMPRESS_TOO_LARGE);
    Bytes big(300000, 'x');
    EXPECT_EQ(inflate_bytes(deflate_bytes(big, 9, COMPRESS_RAW), COMPRESS_RAW, 299999, &out), COMPRESS_TOO_LARGE);
}

TEST(ImageInflateDeathTest, NegativeMaxOutTraps) {
    EXPECT_EXIT(
        {
            ByteVec v;
            inflate((const u8 *)"", 0, COMPRESS_RAW, -1, &v);
        },
        testing::ExitedWithCode(101), "compress.inflate: negative max_out at stdlib/compress:");
}

// Hand-made coded blocks: bits written LSB first.
struct BitWriter {
    Bytes b;
    size_t bit = 0;
    void put(u32 v, int n) {
        for (int i = 0; i < n; i++, bit++) {
            if (bit % 8 == 0) b.push_back(0);
            b.back() |= (u8)(((v >> i) & 1) << (bit % 8));
        }
    }
    // A Huffman code, most significant bit first.
    void code(u32 c, int n) {
        for (int i = n - 1; i >= 0; i--) put((c >> i) & 1, 1);
    }
};

// A fixed block: literal 'a' then a match of length 3 at distance d.
Bytes fixed_match(u32 dist_code, u32 extra, int extra_bits) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    w.code(0x30 + 'a', 8);
    w.code(1, 7);  // symbol 257: length 3
    w.code(dist_code, 5);
    w.put(extra, extra_bits);
    w.code(0, 7);  // end of block
    return w.b;
}

TEST(ImageInflate, DistanceRules) {
    Bytes out;
    EXPECT_EQ(inflate_bytes(fixed_match(0, 0, 0), COMPRESS_RAW, 100, &out), COMPRESS_OK);
    EXPECT_EQ(out, (Bytes{'a', 'a', 'a', 'a'}));
    // Distance 2 reaches before the first byte, inside the window.
    EXPECT_EQ(inflate_bytes(fixed_match(1, 0, 0), COMPRESS_RAW, 100, &out), COMPRESS_CORRUPT);
    // Distance codes 30 and 31 are invalid.
    EXPECT_EQ(inflate_bytes(fixed_match(30, 0, 0), COMPRESS_RAW, 100, &out), COMPRESS_CORRUPT);
    // A 256-byte window (header 08 1D): distance 256 decodes, 257 fails.
    for (u32 dist : {256u, 257u}) {
        Bytes in(300, 'k'), s = {0x08, 0x1D};
        BitWriter w;
        w.put(0, 1);
        w.put(0, 2);
        w.b.push_back(0x2C);  // stored LEN 300 after the pad
        w.b.push_back(0x01);
        w.b.push_back(0xD3);
        w.b.push_back(0xFE);
        w.b.insert(w.b.end(), in.begin(), in.end());
        w.bit = w.b.size() * 8;
        w.put(1, 1);
        w.put(1, 2);
        w.code(1, 7);
        // distance code 15: base 193, 6 extra bits; code 16: base 257, 7 bits.
        if (dist == 256) {
            w.code(15, 5);
            w.put(dist - 193, 6);
        } else {
            w.code(16, 5);
            w.put(0, 7);
        }
        w.code(0, 7);
        s.insert(s.end(), w.b.begin(), w.b.end());
        Bytes full = in;
        full.insert(full.end(), 3, 'k');
        u32 a = adler32(full.data(), full.size());
        for (int sh = 24; sh >= 0; sh -= 8) s.push_back((u8)(a >> sh));
        EXPECT_EQ(inflate_bytes(s, COMPRESS_ZLIB, 1000, &out), dist == 256 ? COMPRESS_OK : COMPRESS_CORRUPT);
    }
}

TEST(ImageInflate, DynamicHeaderRules) {
    // A dynamic block with only literals and no distance codes; one with a
    // single one-bit distance code; an incomplete literal/length code.
    auto dynamic = [](int dist_lengths_mode) {
        BitWriter w;
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);  // HLIT 257
        w.put(0, 5);  // HDIST 1
        w.put(14, 4); // HCLEN 18: up to code-length symbol 1
        // Code-length code: symbols 1 and 18 and 0? Use lengths 0 (for 0), 1..: give
        // symbol 18 length 1, symbol 1 length 2, symbol 0 length 2.
        const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        u8 cl[19] = {0};
        cl[18] = 1;
        cl[1] = 2;
        cl[0] = 2;
        for (int i = 0; i < 18; i++) w.put(cl[order[i]], 3);
        // Canonical codes: 18 -> 0, 0 -> 10, 1 -> 11.
        auto len1 = [&] { w.code(3, 2); };
        auto zero = [&] { w.code(2, 2); };
        auto zeros = [&](u32 n) {  // 11..138 zeros
            w.code(0, 1);
            w.put(n - 11, 7);
        };
        // Lengths: 'a' (97) and 256 get 1 bit; everything else 0.
        zeros(97);
        len1();
        zeros(138);
        zeros(20);
        len1();  // symbol 256
        if (dist_lengths_mode == 0) zero();
        else len1();
        if (dist_lengths_mode == 2) {
            // incomplete literal code: replace nothing, but the stream below
            // is built differently
        }
        // Data: 'a' = code 0, 256 = code 1.
        w.code(0, 1);
        w.code(0, 1);
        w.code(1, 1);
        return w.b;
    };
    Bytes out;
    EXPECT_EQ(inflate_bytes(dynamic(0), COMPRESS_RAW, 10, &out), COMPRESS_OK);
    EXPECT_EQ(out, (Bytes{'a', 'a'}));
    EXPECT_EQ(inflate_bytes(dynamic(1), COMPRESS_RAW, 10, &out), COMPRESS_OK);
    // Literal/length code with three codes of lengths 1, 2 (incomplete).
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);
    w.put(0, 5);
    w.put(14, 4);
    const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    u8 cl[19] = {0};
    cl[18] = 1;
    cl[1] = 3;
    cl[2] = 3;
    cl[0] = 2;
    for (int i = 0; i < 18; i++) w.put(cl[order[i]], 3);
    // codes: 18 -> 0, 0 -> 10, 1 -> 110, 2 -> 111
    w.code(0, 1);
    w.put(97 - 11, 7);
    w.code(6, 3);  // 'a' length 1
    w.code(0, 1);
    w.put(127, 7);
    w.code(0, 1);
    w.put(20 - 11, 7);
    w.code(7, 3);  // 256 length 2: code space not full
    w.code(2, 2);  // one distance length 0
    EXPECT_EQ(inflate_bytes(w.b, COMPRESS_RAW, 10, &out), COMPRESS_CORRUPT);
}

TEST(ImageInflate, GzipMembers) {
    Bytes a = text_corpus(3000), b = random_bytes(500, 9), out;
    Bytes s = deflate_bytes(a, 6, COMPRESS_GZIP), t = deflate_bytes(b, 1, COMPRESS_GZIP);
    Bytes both = s;
    both.insert(both.end(), t.begin(), t.end());
    ASSERT_EQ(inflate_bytes(both, COMPRESS_GZIP, 1 << 20, &out), COMPRESS_OK);
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(out, want);
    Bytes zeros = s;
    zeros.insert(zeros.end(), 4, 0);
    EXPECT_EQ(inflate_bytes(zeros, COMPRESS_GZIP, 1 << 20, &out), COMPRESS_CORRUPT);
    // Header fields: FEXTRA, FNAME, FCOMMENT and FHCRC, right and wrong.
    for (bool good : {true, false}) {
        Bytes g = {0x1F, 0x8B, 0x08, 0x1E, 0, 0, 0, 0, 0, 3, 3, 0, 'x', 'y', 'z', 'n', 'a', 'm', 'e', 0, 'c', 0};
        u32 crc = crc32(0, g.data(), g.size());
        g.push_back((u8)(crc ^ (good ? 0 : 1)));
        g.push_back((u8)(crc >> 8));
        g.insert(g.end(), s.begin() + 10, s.end());
        EXPECT_EQ(inflate_bytes(g, COMPRESS_GZIP, 1 << 20, &out), good ? COMPRESS_OK : COMPRESS_CHECKSUM);
        if (good) {
            EXPECT_EQ(out, a);
            Bytes pieces;
            EXPECT_EQ(inflate_in_pieces(g, COMPRESS_GZIP, 1, &pieces), COMPRESS_OK);
            EXPECT_EQ(pieces, a);
        }
    }
}

TEST(ImageInflate, CutStreamsAreTruncatedAndResume) {
    Bytes in = text_corpus(4000);
    for (u8 format : {COMPRESS_ZLIB, COMPRESS_GZIP}) {
        Bytes s = deflate_bytes(in, 6, format), out;
        for (size_t cut = 0; cut < s.size(); cut++) {
            Bytes part(s.begin(), s.begin() + (long)cut);
            ASSERT_EQ(inflate_bytes(part, format, 1 << 20, &out), COMPRESS_TRUNCATED) << cut;
        }
        // The rest given later to the same Inflater completes the stream.
        Inflater f;
        inflater_new(&f, format);
        u64 taken = 0;
        size_t half = s.size() / 2;
        ASSERT_EQ(inflater_write(&f, s.data(), half, &taken), COMPRESS_OK);
        ASSERT_EQ(inflater_write(&f, s.data() + half, s.size() - half, &taken), COMPRESS_OK);
        Bytes got(8000);
        u64 n = inflater_read(&f, got.data(), got.size());
        got.resize(n);
        EXPECT_EQ(got, in);
        EXPECT_TRUE(inflater_is_done(&f));
        inflater_free(&f);
        inflater_free(&f);
    }
}

// Every bit of some streams flipped in turn: an error value or (rarely) a
// stream that still checks out, never a crash, a hang or output past max_out.
TEST(ImageInflate, FlippedBitsNeverCrash) {
    Bytes small = text_corpus(600);
    Bytes streams[] = {deflate_bytes(small, 6, COMPRESS_ZLIB), deflate_bytes(small, 1, COMPRESS_GZIP),
                       deflate_bytes(Bytes(700, 'r'), 9, COMPRESS_RAW), deflate_bytes(random_bytes(100, 4), 6, COMPRESS_ZLIB)};
    u8 formats[] = {COMPRESS_ZLIB, COMPRESS_GZIP, COMPRESS_RAW, COMPRESS_ZLIB};
    int errors = 0, total = 0;
    for (int k = 0; k < 4; k++) {
        for (size_t bit = 0; bit < streams[k].size() * 8; bit++) {
            Bytes s = streams[k], out;
            s[bit / 8] ^= (u8)(1 << (bit % 8));
            CompressError e = inflate_bytes(s, formats[k], 1000, &out);
            total++;
            if (e != COMPRESS_OK) {
                errors++;
                EXPECT_TRUE(e >= COMPRESS_CORRUPT && e <= COMPRESS_TOO_LARGE);
            } else {
                EXPECT_LE(out.size(), 1000u);
            }
        }
    }
    // zlib and gzip flips are caught by the checksums; raw ones mostly by structure.
    EXPECT_GT(errors, total * 9 / 10);
}

// The streams Python's zlib wrote (fixtures zlib/manifest: stream, original,
// framing on each line); false with the reason when there are no fixtures,
// a failure of the test when they are there but cannot be read.
struct ZlibCase {
    std::string stream;
    Bytes s, want;
    u8 format;
};
bool zlib_cases(std::vector<ZlibCase> *out, std::string *why) {
    std::string dir = fixture_dir(why);
    if (dir.empty()) return false;
    std::vector<u8> manifest;
    if (!read_whole(dir + "zlib/manifest", &manifest)) {
        ADD_FAILURE() << "no " << dir << "zlib/manifest";
        return false;
    }
    std::istringstream lines(std::string(manifest.begin(), manifest.end()));
    std::string stream, orig, framing;
    while (lines >> stream >> orig >> framing) {
        ZlibCase c;
        c.stream = stream;
        if (!read_whole(dir + "zlib/" + stream, &c.s) || !read_whole(dir + "zlib/" + orig, &c.want)) {
            ADD_FAILURE() << "cannot read " << stream << " or " << orig;
            return false;
        }
        c.format = framing == "raw" ? COMPRESS_RAW : framing == "zlib" ? COMPRESS_ZLIB : COMPRESS_GZIP;
        out->push_back(c);
    }
    return true;
}

TEST(ImageInflate, StreamsWrittenByZlib) {
    std::string why;
    std::vector<ZlibCase> cases;
    if (!zlib_cases(&cases, &why)) GTEST_SKIP() << why;
    int count = 0;
    for (const ZlibCase &c : cases) {
        const Bytes &s = c.s, &want = c.want;
        const std::string &stream = c.stream;
        u8 format = c.format;
        Bytes out;
        ASSERT_EQ(inflate_bytes(s, format, (i64)want.size(), &out), COMPRESS_OK) << stream;
        ASSERT_EQ(out, want) << stream;
        ASSERT_EQ(inflate_in_pieces(s, format, 1, &out), COMPRESS_OK) << stream;
        ASSERT_EQ(out, want) << stream;
        ASSERT_EQ(inflate_in_pieces(s, format, 777, &out), COMPRESS_OK) << stream;
        ASSERT_EQ(out, want) << stream;
        count++;
    }
    EXPECT_GT(count, 300);
}

// The one-shot path against the streaming one on one input: a stream the
// one-shot path takes must give the streaming path's bytes, and inflate's
// answer (code and bytes) must be the streaming path's.
void expect_paths_agree(const Bytes &s, u8 format, i64 max_out, const std::string &what, bool *direct_out) {
    ByteVec a = bytevec_new(), b = bytevec_new(), c = bytevec_new();
    bool direct = inflate_direct(s.data(), s.size(), format, max_out, &a);
    CompressError e = inflate_streaming(s.data(), s.size(), format, max_out, &b);
    CompressError e2 = inflate(s.data(), s.size(), format, max_out, &c);
    EXPECT_EQ(e2, e) << what;
    if (direct) {
        EXPECT_EQ(e, COMPRESS_OK) << what;
        EXPECT_LE(a.length, max_out) << what;
    }
    if (e == COMPRESS_OK) {
        EXPECT_EQ(Bytes(c.data, c.data + c.length), Bytes(b.data, b.data + b.length)) << what;
        if (direct) {
            EXPECT_EQ(Bytes(a.data, a.data + a.length), Bytes(b.data, b.data + b.length)) << what;
        }
        bytevec_release(&b);
        bytevec_release(&c);
    }
    if (direct) bytevec_release(&a);
    *direct_out = direct;
}

TEST(ImageInflate, OneShotAgreesWithStreaming) {
    std::string why;
    std::vector<ZlibCase> cases;
    if (!zlib_cases(&cases, &why)) GTEST_SKIP() << why;
    std::mt19937 r(37);
    int count = 0;
    for (const ZlibCase &c : cases) {
        const Bytes &s = c.s, &want = c.want;
        const std::string &stream = c.stream;
        u8 format = c.format;
        i64 size = (i64)want.size();
        bool direct = false;
        // Whole streams go the one-shot way, with a tight, a loose and a short cap.
        expect_paths_agree(s, format, size, stream, &direct);
        EXPECT_TRUE(direct) << stream;
        expect_paths_agree(s, format, INT64_MAX / 2, stream + " loose", &direct);
        EXPECT_TRUE(direct) << stream;
        if (size > 0) {
            expect_paths_agree(s, format, size - 1, stream + " short", &direct);
            EXPECT_FALSE(direct) << stream;
        }
        // Cut, extended and damaged streams.
        for (int k = 0; k < 4; k++) {
            size_t cut = s.size() * (size_t)k / 4 + r() % 3;
            if (cut >= s.size()) continue;
            Bytes t(s.begin(), s.begin() + (long)cut);
            expect_paths_agree(t, format, size, stream + " cut " + std::to_string(cut), &direct);
            EXPECT_FALSE(direct) << stream << " cut " << cut;
        }
        Bytes longer = s;
        longer.push_back(0);
        expect_paths_agree(longer, format, size, stream + " extended", &direct);
        for (int k = 0; k < 6; k++) {
            Bytes t = s;
            size_t at = r() % t.size();
            t[at] ^= (u8)(1u << (r() % 8));
            expect_paths_agree(t, format, size + 64, stream + " flip " + std::to_string(at), &direct);
        }
        count++;
    }
    EXPECT_GT(count, 300);
}

// Level 1 against Python's zlib at level 1 on the judged inputs: the stream
// is at most 1% (and 8 bytes) larger.
TEST(ImageDeflate, LevelOneCloseToZlib) {
    std::string why;
    std::string dir = fixture_dir(&why);
    if (dir.empty()) GTEST_SKIP() << why;
    for (const char *name : {"runs", "text", "binary", "random"}) {
        Bytes orig, theirs;
        ASSERT_TRUE(read_whole(dir + "zlib/" + name + ".orig", &orig)) << name;
        ASSERT_TRUE(read_whole(dir + "zlib/" + name + ".zlib.1.default.z", &theirs)) << name;
        size_t ours = deflate_bytes(orig, 1, COMPRESS_ZLIB).size();
        EXPECT_LE(ours * 100, theirs.size() * 101 + 800) << name;
    }
}

// Level 6 against zlib.compress at level 6 on an input whose statistics
// change along the way: at most 1% (and 8 bytes) larger, and it inflates back.
TEST(ImageDeflate, LevelSixCloseToZlibOnMixedInput) {
    std::string why;
    std::string dir = fixture_dir(&why);
    if (dir.empty()) GTEST_SKIP() << why;
    Bytes orig, theirs, back;
    ASSERT_TRUE(read_whole(dir + "zlib/mixed.orig", &orig));
    ASSERT_TRUE(read_whole(dir + "zlib/mixed.zlib.6.z", &theirs));
    Bytes ours = deflate_bytes(orig, 6, COMPRESS_ZLIB);
    EXPECT_LE(ours.size() * 100, theirs.size() * 101 + 800) << ours.size() << " against " << theirs.size();
    ASSERT_EQ(inflate_bytes(ours, COMPRESS_ZLIB, (i64)orig.size(), &back), COMPRESS_OK);
    EXPECT_EQ(back, orig);
}

}  // namespace
