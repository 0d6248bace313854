// The nine exports of the shared library: content tests, extension rules,
// encoder numbers, free exports, and files by UTF-8 path.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "front/base.h"
#include "picture_lib.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

typedef std::vector<u8> Bytes;

const PictureLib *lib_or_fail() {
    std::string why;
    const PictureLib *lib = picture_lib(&why);
    EXPECT_NE(lib, nullptr) << why;
    return lib;
}

// Files by UTF-8 path from the test's side (the library opens them its own way).
FILE *open_utf8(const std::string &path, const char *mode) {
#ifdef _WIN32
    int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring w(n, 0);
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &w[0], n);
    std::wstring m(mode, mode + strlen(mode));
    return _wfopen(w.c_str(), m.c_str());
#else
    return fopen(path.c_str(), mode);
#endif
}

bool put_file(const std::string &path, const Bytes &b) {
    FILE *f = open_utf8(path, "wb");
    if (!f) return false;
    bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

bool get_file(const std::string &path, Bytes *b) {
    FILE *f = open_utf8(path, "rb");
    if (!f) return false;
    b->clear();
    int c;
    while ((c = fgetc(f)) != EOF) b->push_back((u8)c);
    fclose(f);
    return true;
}

bool exists(const std::string &path) {
    FILE *f = open_utf8(path, "rb");
    if (f) fclose(f);
    return f != nullptr;
}

const u32 k_pixels[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu, 0x00000000u, 0xFF123456u};

Bytes encoded(const PictureLib *lib, ImageEncodeType type, i64 quality, const u32 *px = k_pixels, u32 w = 3,
              u32 h = 2) {
    u64 len = 77;
    u8 *b = lib->encode_quality(type, quality, px, w, h, &len);
    if (!b) {
        EXPECT_EQ(len, 0u);
        return {};
    }
    Bytes out(b, b + len);
    EXPECT_EQ(lib->free_buf(b, len), 0);
    return out;
}

TEST(ImageInterface, DecodeResults) {
    const PictureLib *lib = lib_or_fail();
    if (!lib) return;
    i32 w = 9, h = 9;
    u8 bm[2] = {'B', 'M'};
    EXPECT_EQ(lib->decode(nullptr, 10, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    w = h = 9;
    EXPECT_EQ(lib->decode(bm, 0, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    w = h = 9;
    EXPECT_EQ(lib->decode(bm, u64(1) << 32, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(lib->decode(bm, 2, &w, &h), nullptr);
    EXPECT_EQ(w, 1);  // recognised, not decodable
    EXPECT_EQ(h, 0);
    Bytes zeros(100, 0);
    EXPECT_EQ(lib->decode(zeros.data(), zeros.size(), &w, &h), nullptr);
    EXPECT_EQ(w, 0);
}

TEST(ImageInterface, ContentTestsInOrder) {
    const PictureLib *lib = lib_or_fail();
    if (!lib) return;
    // Each signature alone: recognised (width 1) but not decodable.
    std::vector<Bytes> sigs = {
        {'B', 'M', 1, 2},
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0},
        {0xFF, 0xD8, 0, 0},
        {'K', 'L', '3', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'K', 'L', '4', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'K', 'L', '4', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0xF7, 0, 0, 0},  // only bit 3 of byte 12 counts
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
        {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0},  // TGA header, no pixel data
    };
    for (const Bytes &s : sigs) {
        i32 w = 0, h = 0;
        EXPECT_EQ(lib->decode(s.data(), s.size(), &w, &h), nullptr);
        EXPECT_EQ(w, s[0] == 0 ? 0 : 1) << (int)s[0];  // the TGA header needs its pixel
    }
    // KL4D with bit 3 of byte 12 set, a kelo magic in 15 bytes, RIFF without
    // WEBP or in 11 bytes, one byte short of a PNG signature, one byte FF:
    // not recognised.
    std::vector<Bytes> not_sigs = {
        {'K', 'L', '4', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0},
        {'K', 'L', '3', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'},
        {0xFF},
        {'B'},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A},
    };
    for (const Bytes &s : not_sigs) {
        i32 w = 5, h = 5;
        EXPECT_EQ(lib->decode(s.data(), s.size(), &w, &h), nullptr);
        EXPECT_EQ(w, 0);
    }
    // A TGA that decodes: 1 x 1, 24 bits.
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3};
    i32 w = 0, h = 0;
    PixelBuffer px = lib->decode(tga.data(), tga.size(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0xFF030201u);
    EXPECT_EQ(lib->free(px), 0);
}

TEST(ImageInterface, EncodeNumbersAndQuality) {
    const PictureLib *lib = lib_or_fail();
    if (!lib) return;
    u64 len = 5;
    EXPECT_EQ(lib->encode(6, k_pixels, 3, 2, &len), nullptr);
    EXPECT_EQ(len, 0u);
    len = 5;
    EXPECT_EQ(lib->encode(-1, k_pixels, 3, 2, &len), nullptr);
    EXPECT_EQ(len, 0u);
    len = 5;
    EXPECT_EQ(lib->encode(IMAGE_ENCODE_BMP, nullptr, 3, 2, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(lib->encode(IMAGE_ENCODE_BMP, k_pixels, 0, 2, &len), nullptr);
    // PNG: quality 0 or below gives the stored form; above 100 is 100.
    Bytes stored = encoded(lib, IMAGE_ENCODE_PNG, 0);
    EXPECT_EQ(encoded(lib, IMAGE_ENCODE_PNG, -5), stored);
    EXPECT_EQ(stored[42], 0x01);  // zlib header 78 01 of the stored writer
    EXPECT_EQ(encoded(lib, IMAGE_ENCODE_PNG, 500), encoded(lib, IMAGE_ENCODE_PNG, 100));
    // TGA: quality 0 raw, 1 run-length.
    EXPECT_EQ(encoded(lib, IMAGE_ENCODE_TGA, 0)[2], 2);
    EXPECT_EQ(encoded(lib, IMAGE_ENCODE_TGA, 1)[2], 10);
    // BMP ignores the quality.
    EXPECT_EQ(encoded(lib, IMAGE_ENCODE_BMP, 0), encoded(lib, IMAGE_ENCODE_BMP, 77));
    // image_encode is quality 0; every buffer goes back through image_free too.
    u8 *b = lib->encode(IMAGE_ENCODE_PNG, k_pixels, 3, 2, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bytes(b, b + len), stored);
    EXPECT_EQ(lib->free(b), 0);
    EXPECT_EQ(lib->free(nullptr), 0);
    EXPECT_EQ(lib->free_pixels(nullptr, 3, 2), 0);
    EXPECT_EQ(lib->free_buf(nullptr, 9), 0);
    // Round trips through every encoder that exists.
    for (ImageEncodeType t : {IMAGE_ENCODE_BMP, IMAGE_ENCODE_PNG, IMAGE_ENCODE_TGA})
        for (i64 q : {i64(0), i64(1), i64(60), i64(100)}) {
            Bytes f = encoded(lib, t, q);
            i32 w, h;
            PixelBuffer px = lib->decode(f.data(), f.size(), &w, &h);
            ASSERT_NE(px, nullptr) << t << " " << q;
            ASSERT_EQ(w, 3);
            ASSERT_EQ(h, 2);
            for (int i = 0; i < 6; i++) {
                u32 want = t == IMAGE_ENCODE_BMP ? (k_pixels[i] | 0xFF000000u) : k_pixels[i];
                EXPECT_EQ(px[i], want) << t << " " << q << " " << i;
            }
            lib->free_pixels(px, 3, 2);
        }
}

struct TempFolder {
    std::string dir = temp_dir("iface");
};

TEST(ImageInterface, LoadAndSaveByUtf8Path) {
    const PictureLib *lib = lib_or_fail();
    if (!lib) return;
    std::string dir = TempFolder().dir;
    // Non-ASCII names: Latin, Cyrillic, CJK and an astral-plane character.
    for (std::string stem : {"plain", "caf\xC3\xA9", "\xD0\xBA\xD0\xBE\xD1\x82", "\xE7\x94\xBB\xE5\x83\x8F",
                             "\xF0\x9F\x96\xBC"}) {
        for (const char *ext : {".png", ".PNG", ".bmp", ".BMP", ".tga", ".TGA"}) {
            std::string path = dir + stem + ext;
            ASSERT_EQ(lib->save(path.c_str(), k_pixels, 3, 2), 1) << path;
            ASSERT_TRUE(exists(path)) << path;
            i32 w = 0, h = 0;
            PixelBuffer px = lib->load(path.c_str(), &w, &h);
            ASSERT_NE(px, nullptr) << path;
            EXPECT_EQ(w, 3);
            EXPECT_EQ(h, 2);
            EXPECT_EQ(px[5], 0xFF123456u);
            lib->free_pixels(px, 3, 2);
            px = lib->load_bmp(path.c_str(), &w, &h);  // a forward: reads every format
            ASSERT_NE(px, nullptr);
            lib->free(px);
        }
    }
    // What the extensions write.
    Bytes f;
    ASSERT_TRUE(get_file(dir + "plain.BMP", &f));
    EXPECT_EQ(f[28], 24);
    ASSERT_TRUE(get_file(dir + "plain.png", &f));
    EXPECT_EQ(f[42], 0x01);  // stored image data
    ASSERT_TRUE(get_file(dir + "plain.tga", &f));
    EXPECT_EQ(f[2], 2);  // uncompressed
    // kelo: ".kl3" is version 3, ".kl4" version 4 at quality 50; both read back.
    for (const char *ext : {".kl3", ".KL3", ".kl4", ".KL4"}) {
        std::string path = dir + "plain" + ext;
        ASSERT_EQ(lib->save(path.c_str(), k_pixels, 3, 2), 1) << ext;
        ASSERT_TRUE(get_file(path, &f));
        EXPECT_EQ(memcmp(f.data(), ext[3] == '3' ? "KL3D" : "KL4D", 4), 0) << ext;
        if (ext[3] == '4') {
            EXPECT_EQ(f[8], 50);
        }
        i32 w = 0, h = 0;
        PixelBuffer px = lib->load(path.c_str(), &w, &h);
        ASSERT_NE(px, nullptr) << ext;
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        lib->free(px);
    }
    for (const char *ext : {".jpg", ".JPG", ".jpeg", ".webp", ".WEBP", ".Png", ".bMP", ".kl5", "", ".png.txt"}) {
        std::string q = dir + "none" + ext;
        EXPECT_EQ(lib->save(q.c_str(), k_pixels, 3, 2), 0) << ext;
        EXPECT_FALSE(exists(q)) << ext;
    }
    std::string zero = dir + "zero.png";
    EXPECT_EQ(lib->save(zero.c_str(), k_pixels, 0, 2), 0);
    EXPECT_FALSE(exists(zero));
    EXPECT_EQ(lib->save((dir + "no/such/dir.png").c_str(), k_pixels, 3, 2), 0);
    // Invalid UTF-8 opens nothing, on every platform.
    for (const char *bad : {"\xFF.png", "\xC0\xAE.png", "\xED\xA0\x80.png", "\xE2\x82.png"}) {
        std::string q = dir + bad;
        EXPECT_EQ(lib->save(q.c_str(), k_pixels, 3, 2), 0);
        i32 w = -1, h = -1;
        EXPECT_EQ(lib->load(q.c_str(), &w, &h), nullptr);
        remove(q.c_str());
    }
}

TEST(ImageInterface, LoadFallsBackOnTheExtension) {
    const PictureLib *lib = lib_or_fail();
    if (!lib) return;
    std::string dir = temp_dir("ext");
    Bytes bmp = encoded(lib, IMAGE_ENCODE_BMP, 0);
    Bytes tga = encoded(lib, IMAGE_ENCODE_TGA, 0);
    Bytes png = encoded(lib, IMAGE_ENCODE_PNG, 0);
    // BMP bytes under a .png name load as BMP.
    ASSERT_TRUE(put_file(dir + "really_bmp.png", bmp));
    i32 w = -1, h = -1;
    PixelBuffer px = lib->load((dir + "really_bmp.png").c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    lib->free(px);
    // A damaged PNG is tried twice and gives null, width and height untouched.
    Bytes bad = png;
    bad[40] ^= 0xFF;
    bad[45] ^= 0xFF;
    ASSERT_TRUE(put_file(dir + "bad.png", bad));
    w = h = -1;
    EXPECT_EQ(lib->load((dir + "bad.png").c_str(), &w, &h), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    // Unrecognised bytes: a mixed-case name gives null, ".TGA" tries TGA.
    Bytes junk(64, 7);
    ASSERT_TRUE(put_file(dir + "junk.Png", junk));
    EXPECT_EQ(lib->load((dir + "junk.Png").c_str(), &w, &h), nullptr);
    // A TGA file under ".TGA" decodes by content.
    ASSERT_TRUE(put_file(dir + "t.TGA", tga));
    px = lib->load((dir + "t.TGA").c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    lib->free(px);
    // Missing file, empty file, null path: null, outputs untouched.
    w = h = -1;
    EXPECT_EQ(lib->load((dir + "missing.png").c_str(), &w, &h), nullptr);
    ASSERT_TRUE(put_file(dir + "empty.png", {}));
    EXPECT_EQ(lib->load((dir + "empty.png").c_str(), &w, &h), nullptr);
    EXPECT_EQ(lib->load(nullptr, &w, &h), nullptr);
    EXPECT_EQ(lib->load(dir.c_str(), &w, &h), nullptr);  // a folder
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}

// Calls from several threads at once through the exports: the allocator's
// lock keeps every buffer intact.
TEST(ImageInterface, OverlappingCallsFromThreads) {
    const PictureLib *lib = lib_or_fail();
    if (!lib) return;
    std::vector<int> bad(4, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; t++) {
        pool.emplace_back([lib, t, &bad] {
            std::vector<u32> px(40 * 30);
            for (size_t i = 0; i < px.size(); i++) px[i] = (u32)(i * 2654435761u) ^ (u32)t;
            for (int round = 0; round < 40; round++) {
                u64 len = 0;
                u8 *f = lib->encode_quality(round % 2 ? IMAGE_ENCODE_PNG : IMAGE_ENCODE_TGA, round % 3, px.data(), 40,
                                            30, &len);
                i32 w = 0, h = 0;
                PixelBuffer back = f ? lib->decode(f, len, &w, &h) : nullptr;
                if (!back || w != 40 || h != 30 || memcmp(back, px.data(), px.size() * 4) != 0) bad[t]++;
                lib->free(back);
                lib->free_buf(f, len);
            }
        });
    }
    for (auto &th : pool) th.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// Only the low 32 bits of a file's size count: 4 GiB + 21 bytes reads as its
// first 21 bytes, exactly 4 GiB as empty. Sparse files, natively only.
TEST(ImageInterface, SizesPastFourGiB) {
#ifdef _WIN32
    GTEST_SKIP() << "sparse 4 GiB files are made natively only";
#else
    const PictureLib *lib = lib_or_fail();
    if (!lib) return;
    std::string dir = temp_dir("big");
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 7, 8, 9};
    for (u64 extra : {u64(21), u64(0)}) {
        std::string path = dir + "big" + std::to_string(extra) + ".tga";
        ASSERT_TRUE(put_file(path, tga));
        if (truncate(path.c_str(), (off_t)((u64(1) << 32) + extra)) != 0) GTEST_SKIP() << "no sparse files here";
        i32 w = -1, h = -1;
        PixelBuffer px = lib->load(path.c_str(), &w, &h);
        if (extra) {
            ASSERT_NE(px, nullptr);
            EXPECT_EQ(px[0], 0xFF090807u);
            lib->free(px);
        } else {
            EXPECT_EQ(px, nullptr);
            EXPECT_EQ(w, -1);
        }
        remove(path.c_str());
    }
#endif
}

}  // namespace
