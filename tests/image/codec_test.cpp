// PNG, BMP and TGA: files written by PIL and ImageMagick (and forms built by
// the fixture generator) decoded through the shared library's image_decode
// and compared with the judges' pixels; hand-made edge cases at codec level.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "image_bmp.h"
#include "image_png.h"
#include "image_tga.h"
#include "image_deflate.h"
#include "image_inflate.h"
#include "picture_lib.h"

namespace {

typedef std::vector<u8> Bytes;

TEST(ImageCodecs, FilesWrittenByTheJudges) {
    std::string why;
    const PictureLib *lib = picture_lib(&why);
    ASSERT_NE(lib, nullptr) << why;
    std::string dir = fixture_dir(&why);
    if (dir.empty()) GTEST_SKIP() << why;
    Bytes manifest;
    ASSERT_TRUE(read_whole(dir + "img/manifest", &manifest));
    std::istringstream lines(std::string(manifest.begin(), manifest.end()));
    std::string name, note;
    int w, h, count = 0;
    while (lines >> name >> w >> h >> note) {
        Bytes file, want;
        ASSERT_TRUE(read_whole(dir + "img/" + name, &file)) << name;
        ASSERT_TRUE(read_whole(dir + "img/" + name + ".bgra", &want)) << name;
        i32 gw = -1, gh = -1;
        PixelBuffer px = lib->decode(file.data(), file.size(), &gw, &gh);
        ASSERT_NE(px, nullptr) << name << " (" << note << ")";
        EXPECT_EQ(gw, w) << name;
        EXPECT_EQ(gh, h) << name;
        Bytes got((u8 *)px, (u8 *)px + (size_t)w * h * 4);
        if (got != want) {
            size_t i = 0;
            while (got[i] == want[i]) i++;
            ADD_FAILURE() << name << " (" << note << "): pixel " << i / 4 << " byte " << i % 4 << " is "
                          << (int)got[i] << ", the judge reads " << (int)want[i];
        }
        lib->free_pixels(px, (u32)w, (u32)h);
        count++;
    }
    EXPECT_GT(count, 400);
}

// --------------------------------------------------------------------------
// PNG edge cases

void be32(Bytes &b, u32 v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((u8)(v >> s));
}

void chunk(Bytes &png, const char *type, const Bytes &data, bool good_crc = true) {
    be32(png, (u32)data.size());
    size_t at = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    be32(png, crc32(0, png.data() + at, data.size() + 4) ^ (good_crc ? 0 : 1));
}

Bytes zlib_of(const Bytes &raw) {
    ByteVec v;
    deflate(raw.data(), raw.size(), 6, COMPRESS_ZLIB, &v);
    Bytes z(v.data, v.data + v.length);
    bytevec_release(&v);
    return z;
}

struct PngParts {
    u32 w = 1, h = 1;
    u8 depth = 8, colour = 0, interlace = 0;
    Bytes raw;  // filtered rows
    Bytes plte, trns;
    bool has_plte = false, has_trns = false, iend = true, good_crc = true;
};

Bytes png_of(const PngParts &p) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    be32(ihdr, p.w);
    be32(ihdr, p.h);
    ihdr.insert(ihdr.end(), {p.depth, p.colour, 0, 0, p.interlace});
    chunk(png, "IHDR", ihdr, p.good_crc);
    if (p.has_plte) chunk(png, "PLTE", p.plte, p.good_crc);
    if (p.has_trns) chunk(png, "tRNS", p.trns, p.good_crc);
    chunk(png, "IDAT", zlib_of(p.raw), p.good_crc);
    if (p.iend) chunk(png, "IEND", {}, p.good_crc);
    return png;
}

u32 decode_one(const Bytes &file, bool *ok) {
    i32 w = 0, h = 0;
    PixelBuffer px = png_decode(file.data(), (u32)file.size(), &w, &h);
    *ok = px != nullptr;
    if (!px) return 0;
    u32 v = px[0];
    rt_free(px, 0);
    return v;
}

TEST(ImagePng, SniffAndShortInputs) {
    const u8 sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_FALSE(png_sniff(sig, 7));
    EXPECT_TRUE(png_sniff(sig, 8));
    Bytes b(sig, sig + 8);
    b.resize(32, 0);
    i32 w = 7, h = 7;
    EXPECT_EQ(png_decode(b.data(), 32, &w, &h), nullptr);
    PngParts p;
    p.raw = {0, 0x80};
    Bytes good = png_of(p);
    bool ok;
    EXPECT_EQ(decode_one(good, &ok), 0xFF808080u);
    EXPECT_TRUE(ok);
    good[11] = 12;  // IHDR length field 12
    decode_one(good, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(w, 7);
}

TEST(ImagePng, SamplesAndKeys) {
    struct {
        u8 depth, colour;
        Bytes raw, trns;
        bool has_trns;
        u32 want;
    } cases[] = {
        {1, 0, {0, 0x80}, {}, false, 0xFFFFFFFFu},
        {2, 0, {0, 0x80}, {}, false, 0xFFAAAAAAu},
        {16, 0, {0, 0x12, 0xFF}, {}, false, 0xFF121212u},
        {16, 0, {0, 0x01, 0x00}, {0x01, 0x00}, true, 0x00010101u},
        {16, 0, {0, 0x01, 0xFF}, {0x01, 0x00}, true, 0xFF010101u},
        {8, 0, {0, 7}, {0, 7, 1, 1}, true, 0xFF070707u},  // tRNS of 4 bytes in grey: ignored
        {8, 6, {0, 1, 2, 3, 4}, {0, 0}, true, 0x04010203u},  // tRNS in RGBA: ignored
        {8, 2, {0, 1, 2, 3}, {0, 1, 0, 2, 0, 3}, true, 0x00010203u},
        {8, 4, {0, 9, 200}, {}, false, 0xC8090909u},
    };
    for (auto &c : cases) {
        PngParts p;
        p.depth = c.depth;
        p.colour = c.colour;
        p.raw = c.raw;
        p.trns = c.trns;
        p.has_trns = c.has_trns;
        bool ok;
        EXPECT_EQ(decode_one(png_of(p), &ok), c.want) << (int)c.depth << " " << (int)c.colour;
        EXPECT_TRUE(ok);
    }
}

TEST(ImagePng, PaletteRules) {
    // PIL reads an index past the palette differently (its grey ramp); the
    // library's rule is opaque black, or the tRNS alpha when it covers the index.
    PngParts p;
    p.colour = 3;
    p.has_plte = true;
    p.plte = {10, 20, 30};
    p.raw = {0, 5};
    bool ok;
    EXPECT_EQ(decode_one(png_of(p), &ok), 0xFF000000u);
    p.has_trns = true;
    p.trns = {1, 2, 3, 4, 5, 77};
    EXPECT_EQ(decode_one(png_of(p), &ok), 0x4D000000u);
    p.raw = {0, 0};
    EXPECT_EQ(decode_one(png_of(p), &ok), 0x010A141Eu);
    p.has_trns = false;
    p.plte = {};
    EXPECT_EQ(decode_one(png_of(p), &ok), 0xFF000000u);  // PLTE of length 0: black
    EXPECT_TRUE(ok);
    p.has_plte = false;
    decode_one(png_of(p), &ok);
    EXPECT_FALSE(ok);  // no PLTE at all
}

TEST(ImagePng, StructureFailures) {
    PngParts p;
    p.raw = {0, 1};
    bool ok;
    p.iend = false;
    decode_one(png_of(p), &ok);
    EXPECT_FALSE(ok);
    p.iend = true;
    p.good_crc = false;  // CRCs are not checked
    decode_one(png_of(p), &ok);
    EXPECT_TRUE(ok);
    p.good_crc = true;
    p.raw = {5, 1};  // filter type 5
    decode_one(png_of(p), &ok);
    EXPECT_FALSE(ok);
    p.raw = {0, 1, 2};  // more data than expected
    decode_one(png_of(p), &ok);
    EXPECT_FALSE(ok);
    Bytes cut = png_of(PngParts{});
    cut.resize(cut.size() - 3);  // last chunk runs past the end
    decode_one(cut, &ok);
    EXPECT_FALSE(ok);
    // Image data split over IDAT chunks with another chunk between; then a
    // stray byte after the zlib stream.
    Bytes z = zlib_of({0, 0x42});
    for (bool stray : {false, true}) {
        Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        chunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
        chunk(png, "IDAT", Bytes(z.begin(), z.begin() + 3));
        chunk(png, "tEXt", {'a', 0, 'b'});
        Bytes rest(z.begin() + 3, z.end());
        if (stray) rest.push_back(0);
        chunk(png, "IDAT", rest);
        chunk(png, "IEND", {});
        EXPECT_EQ(decode_one(png, &ok), stray ? 0u : 0xFF424242u);
        EXPECT_EQ(ok, !stray);
    }
}

TEST(ImagePng, HugeDimensionsAreRefusedBeforeAllocation) {
    // A header claiming 2^31 - 1 square in a tiny file: refused at once.
    for (u32 side : {0x7FFFFFFFu, 65536u, 0xFFFFFFFFu}) {
        PngParts p;
        p.w = side;
        p.h = side;
        p.raw = {0, 0};
        bool ok;
        decode_one(png_of(p), &ok);
        EXPECT_FALSE(ok) << side;
    }
}

// Files as other encoders write them: a filter chosen per row and the zlib
// stream cut into many IDAT chunks. The rows are inflated straight into one
// block of the size the header gives, never moved to a larger one (a smooth
// picture compresses far beyond any guess from the input's size).
TEST(ImagePng, RowsOfOtherEncodersInflateIntoOneBlock) {
    const u32 w = 640, h = 480;
    std::vector<u32> want((size_t)w * h);
    Bytes rows((size_t)h * w * 4);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            u8 *p = &rows[((size_t)y * w + x) * 4];
            p[0] = (u8)(x / 3), p[1] = (u8)(y / 2), p[2] = (u8)((x + y) / 5), p[3] = (u8)(255 - y / 4);
            want[(size_t)y * w + x] = (u32)p[3] << 24 | (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
        }
    PngParts parts;
    parts.w = w, parts.h = h, parts.colour = 6;
    const size_t rb = (size_t)w * 4;
    for (u32 y = 0; y < h; y++) {
        u8 f = (u8)(y * 7 % 5);  // none, sub, up, average, Paeth in turn
        parts.raw.push_back(f);
        for (size_t i = 0; i < rb; i++) {
            int a = i >= 4 ? rows[y * rb + i - 4] : 0, b = y ? rows[(y - 1) * rb + i] : 0;
            int c = i >= 4 && y ? rows[(y - 1) * rb + i - 4] : 0, pred = 0;
            if (f == 1) pred = a;
            if (f == 2) pred = b;
            if (f == 3) pred = (a + b) / 2;
            if (f == 4) {
                int q = a + b - c, pa = abs(q - a), pb = abs(q - b), pc = abs(q - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            parts.raw.push_back((u8)(rows[y * rb + i] - pred));
        }
    }
    Bytes z = zlib_of(parts.raw);
    ASSERT_GT(parts.raw.size(), z.size() * 8);
    Bytes whole = png_of(parts);
    Bytes png(whole.begin(), whole.begin() + 33);  // signature and IHDR
    for (size_t at = 0; at < z.size(); at += 8192)
        chunk(png, "IDAT", Bytes(z.begin() + (long)at, z.begin() + (long)std::min(z.size(), at + 8192)));
    chunk(png, "IEND", {});
    i64 moves = inflate_direct_moves();
    i32 gw = 0, gh = 0;
    PixelBuffer px = png_decode(png.data(), (u32)png.size(), &gw, &gh);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(inflate_direct_moves(), moves);
    ASSERT_EQ(gw, (i32)w);
    ASSERT_EQ(gh, (i32)h);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), px));
    rt_free(px, 0);
    // The same stream through inflate, which guesses from the input, moves.
    ByteVec v;
    ASSERT_EQ(inflate(z.data(), z.size(), COMPRESS_ZLIB, (i64)parts.raw.size(), &v), COMPRESS_OK);
    EXPECT_GT(inflate_direct_moves(), moves);
    EXPECT_TRUE(v.length == (i64)parts.raw.size() && std::equal(parts.raw.begin(), parts.raw.end(), v.data));
    bytevec_release(&v);
}

TEST(ImagePng, InterlacedOneByOne) {
    PngParts p;
    p.interlace = 1;
    p.colour = 2;
    p.raw = {0, 1, 2, 3};  // only pass 1
    bool ok;
    EXPECT_EQ(decode_one(png_of(p), &ok), 0xFF010203u);
}

TEST(ImagePng, Writers) {
    u32 one = 0x80112233u;
    u32 len = 0;
    u8 *f = png_encode_stored(&one, 1, 1, &len);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(len, 73u);
    EXPECT_EQ(f[25], 6);
    EXPECT_EQ(f[33 + 3], 16);  // zlib stream of 16 bytes
    i32 w, h;
    PixelBuffer px = png_decode(f, len, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], one);
    rt_free(px, 0);
    rt_free(f, 0);
    // 65,537 bytes of raw data (height 1, width 16,384): two stored blocks.
    std::vector<u32> row(16384, 0xFF000000u);
    f = png_encode_stored(row.data(), 16384, 1, &len);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f[43], 0);
    EXPECT_EQ(f[43 + 5 + 65535], 1);
    EXPECT_EQ(f[43 + 5 + 65535 + 1], 2);
    rt_free(f, 0);
    // Colour type 2 for opaque images, 6 as soon as one alpha is not 255.
    std::vector<u32> img(50, 0xFF336699u);
    f = png_encode(img.data(), 10, 5, 50, &len);
    EXPECT_EQ(f[25], 2);
    rt_free(f, 0);
    img[7] = 0xFE336699u;
    f = png_encode(img.data(), 10, 5, 50, &len);
    EXPECT_EQ(f[25], 6);
    px = png_decode(f, len, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(memcmp(px, img.data(), 200), 0);
    rt_free(px, 0);
    rt_free(f, 0);
    EXPECT_EQ(png_encode(nullptr, 1, 1, 50, &len), nullptr);
    EXPECT_EQ(png_encode_stored(img.data(), 0, 1, &len), nullptr);
}

TEST(ImagePng, QualityToLevel) {
    // The zlib header's FLEVEL tells the level: 1 -> 0, 2..5 -> 1, 6 -> 2, 7..9 -> 3.
    std::vector<u32> img(64, 0xFF102030u);
    struct {
        u32 quality;
        u8 flg;
    } cases[] = {{0, 0x01}, {1, 0x01}, {13, 0x01}, {14, 0x5E}, {50, 0x5E}, {63, 0x9C}, {76, 0xDA}, {100, 0xDA}, {1000, 0xDA}};
    for (auto c : cases) {
        u32 len;
        u8 *f = png_encode(img.data(), 8, 8, c.quality, &len);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f[42], c.flg) << c.quality;
        rt_free(f, 0);
    }
}

// --------------------------------------------------------------------------
// BMP edge cases

void le(Bytes &b, u32 v, int n) {
    for (int i = 0; i < n; i++) b.push_back((u8)(v >> (8 * i)));
}

Bytes bmp_file(u32 hsize, i32 w, i32 h, u32 bpp, u32 comp, const Bytes &after_header, const Bytes &pixels,
               u32 colours_used = 0) {
    Bytes b = {'B', 'M'};
    le(b, 0, 4);
    le(b, 0, 4);
    le(b, 14 + hsize + (u32)after_header.size(), 4);
    le(b, hsize, 4);
    le(b, (u32)w, 4);
    le(b, (u32)h, 4);
    le(b, 1, 2);
    le(b, bpp, 2);
    le(b, comp, 4);
    le(b, 0, 4);
    le(b, 2835, 4);
    le(b, 2835, 4);
    le(b, colours_used, 4);
    le(b, 0, 4);
    b.resize(14 + hsize, 0);
    b.insert(b.end(), after_header.begin(), after_header.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

PixelBuffer bmp_of(const Bytes &b, i32 *w, i32 *h) { return bmp_decode(b.data(), (u32)b.size(), w, h); }

TEST(ImageBmp, HeaderChecks) {
    i32 w = 5, h = 5;
    Bytes b25(25, 0);
    b25[0] = 'B';
    b25[1] = 'M';
    EXPECT_TRUE(bmp_sniff(b25.data(), 2));
    EXPECT_EQ(bmp_of(b25, &w, &h), nullptr);
    Bytes px = {1, 2, 3, 0};
    for (u32 hs : {16u, 24u, 39u}) EXPECT_EQ(bmp_of(bmp_file(hs, 1, 1, 24, 0, {}, px), &w, &h), nullptr) << hs;
    PixelBuffer p = bmp_of(bmp_file(64, 1, 1, 24, 0, {}, px), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xFF030201u);
    rt_free(p, 0);
    EXPECT_EQ(bmp_of(bmp_file(40, 1, 1, 24, 1, {}, px), &w, &h), nullptr);  // run-length: refused
    EXPECT_EQ(bmp_of(bmp_file(40, 1, 1, 24, 2, {}, px), &w, &h), nullptr);
    EXPECT_EQ(bmp_of(bmp_file(40, -1, 1, 24, 0, {}, px), &w, &h), nullptr);  // too wide
    EXPECT_EQ(bmp_of(bmp_file(40, 32769, 1, 24, 0, {}, Bytes(32769 * 3 + 3)), &w, &h), nullptr);
    p = bmp_of(bmp_file(40, 32768, 1, 24, 0, {}, Bytes(32768 * 3)), &w, &h);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(w, 32768);
    rt_free(p, 0);
    // A huge image claimed by a tiny file: refused, nothing allocated.
    EXPECT_EQ(bmp_of(bmp_file(40, 32768, 32768, 32, 0, {}, px), &w, &h), nullptr);
}

TEST(ImageBmp, TopDownAndDepths) {
    i32 w, h;
    Bytes rows = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0};
    PixelBuffer p = bmp_of(bmp_file(40, 1, -3, 24, 0, {}, rows), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(p[0], 0xFF010101u);
    EXPECT_EQ(p[2], 0xFF030303u);
    rt_free(p, 0);
    // 32 bpp without compression: every alpha 255.
    p = bmp_of(bmp_file(40, 1, 1, 32, 0, {}, {9, 8, 7, 0}), &w, &h);
    EXPECT_EQ(p[0], 0xFF070809u);
    rt_free(p, 0);
    // 16 bpp 555: 0x7FFF white, 0x4210 grey 131.
    p = bmp_of(bmp_file(40, 2, 1, 16, 0, {}, {0xFF, 0x7F, 0x10, 0x42}), &w, &h);
    EXPECT_EQ(p[0], 0xFFFFFFFFu);
    EXPECT_EQ(p[1], 0xFF838383u);
    rt_free(p, 0);
    // 8 bpp with colours used 0 needs a 1,024-byte colour table.
    EXPECT_EQ(bmp_of(bmp_file(40, 1, 1, 8, 0, Bytes(64), {0, 0, 0, 0}), &w, &h), nullptr);
    // An index beyond a 16-entry table takes entry 0.
    Bytes table(16 * 4, 0);
    table[0] = 50;
    p = bmp_of(bmp_file(40, 1, 1, 8, 0, table, {200, 0, 0, 0}, 16), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xFF000032u);
    rt_free(p, 0);
    // 1 bpp, width 9: pixel 8 is bit 7 of the row's second byte.
    Bytes two = {0, 0, 0, 0, 255, 255, 255, 0};
    p = bmp_of(bmp_file(40, 9, 1, 1, 0, two, {0x00, 0x80, 0, 0}), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[7], 0xFF000000u);
    EXPECT_EQ(p[8], 0xFFFFFFFFu);
    rt_free(p, 0);
    // 124-byte header, alpha mask: kept when some alpha is not 0, else opaque.
    Bytes masks;
    for (u32 m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) le(masks, m, 4);
    for (u8 a : {0x40, 0x00}) {
        Bytes f = bmp_file(124, 1, 1, 32, 3, {}, {1, 2, 3, a});
        memcpy(f.data() + 54, masks.data(), 16);
        p = bmp_of(f, &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0] >> 24, a ? a : 255u);
        rt_free(p, 0);
    }
    // Core header (12 bytes): u16 fields and 3-byte colour entries.
    Bytes core = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    core.insert(core.end(), {0, 0, 0, 10, 20, 30, 0x80, 0, 0, 0});
    p = bmp_of(core, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xFF1E140Au);
    rt_free(p, 0);
}

TEST(ImageBmp, Encoder) {
    u32 one = 0x7F010203u, len = 0;
    u8 *f = bmp_encode(&one, 1, 1, &len);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(len, 58u);
    EXPECT_EQ(f[54], 3);
    EXPECT_EQ(f[55], 2);
    EXPECT_EQ(f[56], 1);
    EXPECT_EQ(f[57], 0);
    rt_free(f, 0);
    std::vector<u32> px(12, 0xFF000000u);
    for (u32 w : {3u, 4u}) {
        f = bmp_encode(px.data(), w, 2, &len);
        EXPECT_EQ(len, 54u + 12 * 2) << w;
        rt_free(f, 0);
    }
    EXPECT_EQ(bmp_encode(nullptr, 1, 1, &len), nullptr);
    EXPECT_EQ(bmp_encode(px.data(), 70000, 70000, &len), nullptr);  // file past 2^32
}

// --------------------------------------------------------------------------
// TGA edge cases

Bytes tga_header(u8 type, u8 cmap_type, u16 first, u16 cmap_len, u8 entry, u16 w, u16 h, u8 depth, u8 desc) {
    Bytes b = {0, cmap_type, type};
    le(b, first, 2);
    le(b, cmap_len, 2);
    b.push_back(entry);
    le(b, 0, 4);
    le(b, w, 2);
    le(b, h, 2);
    b.push_back(depth);
    b.push_back(desc);
    return b;
}

PixelBuffer tga_of(const Bytes &b, i32 *w, i32 *h) { return tga_decode(b.data(), (u32)b.size(), w, h); }

TEST(ImageTga, HeaderValidation) {
    Bytes h17(17, 0);
    EXPECT_FALSE(tga_sniff(h17.data(), 17));
    for (u8 type : {0, 32, 12}) {
        Bytes b = tga_header(type, 0, 0, 0, 0, 1, 1, 24, 0);
        b.resize(30, 0);
        EXPECT_FALSE(tga_sniff(b.data(), (u32)b.size())) << (int)type;
    }
    Bytes g16 = tga_header(3, 0, 0, 0, 0, 1, 1, 16, 0);
    g16.insert(g16.end(), {1, 2});
    EXPECT_TRUE(tga_sniff(g16.data(), (u32)g16.size()));
    i32 w, h;
    EXPECT_EQ(tga_of(g16, &w, &h), nullptr);
    // RLE, 24-bit, 100 bytes of data: at most 3,200 pixels pass the test.
    for (u16 height : {100, 101}) {
        Bytes b = tga_header(10, 0, 0, 0, 0, 32, height, 24, 0);
        b.resize(18 + 100, 0);
        EXPECT_EQ(tga_sniff(b.data(), (u32)b.size()), height == 100);
    }
    // A type 2 image with a colour map present: the map is skipped.
    Bytes m = tga_header(2, 1, 0, 2, 24, 1, 1, 24, 0);
    m.insert(m.end(), {9, 9, 9, 8, 8, 8, 1, 2, 3});
    PixelBuffer p = tga_of(m, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xFF030201u);
    rt_free(p, 0);
}

TEST(ImageTga, OrientationAndAlpha) {
    i32 w, h;
    struct {
        u8 desc;
        u32 first, last;  // output pixels 0 and 3 of a 2 x 2 image
    } cases[] = {{0x20, 1, 4}, {0x00, 3, 2}, {0x10, 4, 1}, {0x30, 2, 3}};
    for (auto c : cases) {
        Bytes b = tga_header(3, 0, 0, 0, 0, 2, 2, 8, c.desc);
        b.insert(b.end(), {1, 2, 3, 4});
        PixelBuffer p = tga_of(b, &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0] & 255, c.first) << (int)c.desc;
        EXPECT_EQ(p[3] & 255, c.last) << (int)c.desc;
        rt_free(p, 0);
    }
    for (u8 desc : {0, 8}) {
        Bytes b = tga_header(2, 0, 0, 0, 0, 1, 1, 32, desc);
        b.insert(b.end(), {1, 2, 3, 0x40});
        PixelBuffer p = tga_of(b, &w, &h);
        EXPECT_EQ(p[0] >> 24, desc ? 0x40u : 255u);
        rt_free(p, 0);
    }
    // 16-bit: attribute bits make bit 15 the alpha; 15-bit is always opaque.
    for (u8 depth : {16, 15})
        for (u8 desc : {0, 1}) {
            Bytes b = tga_header(2, 0, 0, 0, 0, 2, 1, depth, desc);
            b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0x7F});
            PixelBuffer p = tga_of(b, &w, &h);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p[0], 0xFFFFFFFFu);
            EXPECT_EQ(p[1], (depth == 16 && desc) ? 0x00FFFFFFu : 0xFFFFFFFFu);
            rt_free(p, 0);
        }
}

TEST(ImageTga, RunLengthAndColourMap) {
    i32 w, h;
    // A run crossing from one row into the next decodes (PIL refuses it).
    Bytes b = tga_header(11, 0, 0, 0, 0, 2, 2, 8, 0x20);
    b.insert(b.end(), {0x82, 7, 0x00, 9});
    PixelBuffer p = tga_of(b, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[2] & 255, 7u);
    EXPECT_EQ(p[3] & 255, 9u);
    rt_free(p, 0);
    // A packet longer than the pixels left.
    b = tga_header(11, 0, 0, 0, 0, 2, 2, 8, 0);
    b.insert(b.end(), {0x84, 7});
    EXPECT_EQ(tga_of(b, &w, &h), nullptr);
    // Colour index first + length is outside the map.
    b = tga_header(1, 1, 5, 2, 24, 1, 1, 8, 0);
    b.insert(b.end(), {1, 1, 1, 2, 2, 2, 6});
    p = tga_of(b, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xFF020202u);
    rt_free(p, 0);
    b.back() = 7;
    EXPECT_EQ(tga_of(b, &w, &h), nullptr);
    // Extension area with attribute type 2 ignores alpha; 4 unpremultiplies.
    for (u8 attr : {2, 4}) {
        Bytes f = tga_header(2, 0, 0, 0, 0, 1, 1, 32, 8);
        f.insert(f.end(), {0, 0, 64, 128});
        u32 ext = (u32)f.size();
        Bytes area(495, 0);
        area[0] = 0xEF;
        area[1] = 0x01;
        area[494] = attr;
        f.insert(f.end(), area.begin(), area.end());
        le(f, ext, 4);
        le(f, 0, 4);
        const char *sig = "TRUEVISION-XFILE.";
        f.insert(f.end(), sig, sig + 18);
        p = tga_of(f, &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], attr == 2 ? 0xFF400000u : 0x80800000u);
        rt_free(p, 0);
        f[ext] = 0x10;  // extension size below 495
        EXPECT_EQ(tga_of(f, &w, &h), nullptr);
    }
}

TEST(ImageTga, Encoder) {
    u32 len;
    u32 one = 0x11223344u;
    u8 *f = tga_encode(&one, 1, 1, 0, &len);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(len, 48u);
    rt_free(f, 0);
    u32 same[3] = {5, 5, 5};
    f = tga_encode(same, 3, 1, 1, &len);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(len, 18u + 5 + 26);
    EXPECT_EQ(f[18], 0x82);
    rt_free(f, 0);
    u32 abb[3] = {1, 2, 2};
    f = tga_encode(abb, 3, 1, 1, &len);
    EXPECT_EQ(f[18], 0x00);
    EXPECT_EQ(f[23], 0x81);
    rt_free(f, 0);
    EXPECT_EQ(tga_encode(&one, 65536, 1, 0, &len), nullptr);
    EXPECT_EQ(tga_encode(&one, 65535, 65535, 1, &len), nullptr);  // working size past 2^32 - 1
}

}  // namespace
