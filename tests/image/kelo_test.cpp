// kelo: bit codes, tables and colour conversions against their listed values;
// round trips of version 3, version 4 and the context-mixing mode through the
// shared library; golden files that pin the bytes on every build; hostile
// files (cut, flipped, lying about sizes) refused or decoded without fault.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image_kelo.h"
#include "picture_lib.h"

namespace {

typedef std::vector<u8> Bytes;
typedef std::vector<u32> Pixels;
const double k_pi = 3.14159265358979323846;

std::string bits_of(const Kelo3BitWriter &w) {
    std::string s;
    for (u32 i = 0; i < w.length; i++)
        for (int b = 7; b >= 0; b--) s += (w.data[i] >> b) & 1 ? '1' : '0';
    for (int b = 7; b > w.bit; b--) s += (w.pending >> b) & 1 ? '1' : '0';
    return s;
}

TEST(Kelo3Bits, CodesAsListed) {
    struct Case {
        int kind;  // 0 ue, 1 se, 2 rice
        i64 value;
        int k;
        const char *bits;
    } cases[] = {
        {0, 0, 0, "1"},     {0, 1, 0, "010"},   {0, 2, 0, "011"}, {0, 3, 0, "00100"}, {0, 6, 0, "00111"},
        {1, -1, 0, "011"},  {1, 1, 0, "010"},   {1, 0, 0, "1"},   {2, 5, 1, "1101"},  {2, 0, 0, "0"},
    };
    for (const Case &c : cases) {
        Kelo3BitWriter w;
        kelo3_bw_init(&w);
        if (c.kind == 0) kelo3_put_ue(&w, (u32)c.value);
        else if (c.kind == 1) kelo3_put_se(&w, (i32)c.value);
        else kelo3_put_rice(&w, (u32)c.value, c.k);
        EXPECT_EQ(bits_of(w), c.bits) << c.kind << " " << c.value;
        kelo3_bw_flush(&w);
        Kelo3BitReader r;
        kelo3_br_init(&r, w.data, w.length);
        if (c.kind == 0) EXPECT_EQ(kelo3_get_ue(&r), (u32)c.value);
        else if (c.kind == 1) EXPECT_EQ(kelo3_get_se(&r), (i32)c.value);
        else EXPECT_EQ(kelo3_get_rice(&r, c.k), (u32)c.value);
        kelo3_bw_free(&w);
    }
    Kelo3BitWriter w;
    kelo3_bw_init(&w);
    kelo3_put_bits(&w, 5, 3);
    kelo3_bw_flush(&w);
    ASSERT_EQ(w.length, 1u);
    EXPECT_EQ(w.data[0], 0xA0);
    kelo3_bw_free(&w);
    // Large values come back, and a run of zeros past the end ends.
    for (u32 v : {1000u, 65535u, 0xFFFFFFFEu}) {
        kelo3_bw_init(&w);
        kelo3_put_ue(&w, v);
        kelo3_bw_flush(&w);
        Kelo3BitReader r;
        kelo3_br_init(&r, w.data, w.length);
        EXPECT_EQ(kelo3_get_ue(&r), v);
        kelo3_bw_free(&w);
    }
    Kelo3BitReader r;
    kelo3_br_init(&r, nullptr, 0);
    EXPECT_EQ(kelo3_get_ue(&r), 0u);
    EXPECT_EQ(kelo3_get_rice(&r, 2), 0u);
    EXPECT_TRUE(r.exhausted);
    // Modes against a predicted 2.
    const u8 m3[1] = {0x20}, m1[1] = {0x10}, m8[1] = {0x70};
    kelo3_br_init(&r, m3, 1);
    EXPECT_EQ(kelo3_get_mode(&r, 2), 3u);
    kelo3_br_init(&r, m1, 1);
    EXPECT_EQ(kelo3_get_mode(&r, 2), 1u);
    kelo3_br_init(&r, m8, 1);
    EXPECT_EQ(kelo3_get_mode(&r, 2), 8u);
}

TEST(Kelo3Tables, MatricesScansAndWindows) {
    EXPECT_EQ(kelo3_cos_q14(0), 16384);
    EXPECT_EQ(kelo3_cos_q14(16), 0);
    EXPECT_EQ(kelo3_cos_q14(32), -16384);
    EXPECT_EQ(kelo3_cos_q14(-1), 16305);
    i32 m8[64], m16[256];
    kelo3_dct8_matrix(m8);
    kelo3_dct16_matrix(m16);
    const i32 row1[8] = {8034, 6811, 4551, 1598, -1598, -4551, -6812, -8035};
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(m8[j], 5793);
        EXPECT_EQ(m8[8 + j], row1[j]);
    }
    EXPECT_EQ(m16[16], 5765);
    EXPECT_EQ(m16[17], 5543);
    EXPECT_EQ(m16[18], 5108);
    EXPECT_EQ(m16[30], -5544);
    EXPECT_EQ(m16[31], -5766);
    const i32 row8[4] = {4096, -4097, -4097, 4096};
    for (int j = 0; j < 16; j++) {
        EXPECT_EQ(m16[j], 4096);
        EXPECT_EQ(m16[8 * 16 + j], row8[j % 4]);
    }
    const i32 zz8[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                         33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                         28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                         23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
    i32 scan[256];
    kelo_zigzag(scan, 8);
    for (int i = 0; i < 64; i++) EXPECT_EQ(scan[i], zz8[i]) << i;
    kelo_zigzag(scan, 16);
    const i32 zz16[16] = {0, 16, 1, 2, 17, 32, 48, 33, 18, 3, 4, 19, 34, 49, 64, 80};
    for (int i = 0; i < 16; i++) EXPECT_EQ(scan[i], zz16[i]);
    EXPECT_EQ(scan[254], 239);
    EXPECT_EQ(scan[255], 255);
    struct {
        i32 a, w;
    } win[] = {{0, 1024},  {100, 928}, {256, 798}, {512, 619}, {513, 621},
               {1024, 374}, {2048, 136}, {4096, 18}, {8192, 0},   {9000, 0}};
    for (auto &c : win) EXPECT_EQ(kelo3_window(c.a), c.w) << c.a;
    i32 *t8 = kelo3_weight_table(8);
    const i32 w8[4][8] = {{47, 100, 165, 212, 212, 165, 100, 47},
                          {100, 212, 352, 452, 452, 352, 212, 100},
                          {165, 352, 583, 749, 749, 583, 352, 165},
                          {212, 452, 749, 962, 962, 749, 452, 212}};
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) EXPECT_EQ(t8[i * 8 + j], w8[i < 4 ? i : 7 - i][j]) << i << "," << j;
    rt_free(t8, 0);
    i32 *t16 = kelo3_weight_table(16);
    const i32 w16[16] = {29, 46, 68, 92, 118, 143, 162, 173, 173, 162, 143, 118, 92, 68, 46, 29};
    for (int j = 0; j < 16; j++) EXPECT_EQ(t16[j], w16[j]);
    EXPECT_EQ(t16[7 * 16 + 7], 1008);
    EXPECT_EQ(t16[8 * 16 + 8], 1008);
    rt_free(t16, 0);
}

TEST(KeloColour, ConversionsAsListed) {
    struct {
        u32 rgb, y3, cb3, cr3, back3;
    } v3[] = {{0xFF0000, 77, 84, 255, 0xFF0300}, {0xC86432, 124, 85, 183, 0xC9642F},
              {0xFFFFFF, 255, 128, 128, 0xFFFFFF}, {0x808080, 128, 128, 128, 0x808080}};
    for (auto &c : v3) {
        Pixels px(4, 0xFF000000u | c.rgb), out(4);
        u8 y[4], cb[1], cr[1];
        kelo3_rgb_to_ycc(px.data(), 2, 2, y, cb, cr);
        EXPECT_EQ(y[0], c.y3);
        EXPECT_EQ(cb[0], c.cb3);
        EXPECT_EQ(cr[0], c.cr3);
        kelo3_ycc_to_rgb(y, cb, cr, 2, 2, out.data());
        EXPECT_EQ(out[3], 0xFF000000u | c.back3) << std::hex << c.rgb;
    }
    // Version 4: white and red, in both chroma layouts.
    for (bool full : {false, true}) {
        Pixels px = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, out(4);
        u8 y[4], cb[4], cr[4];
        kelo4_rgb_to_ycc(px.data(), 2, 2, y, cb, cr, full);
        EXPECT_EQ(y[0], 255);
        EXPECT_EQ(cb[0], 128);
        EXPECT_EQ(cr[0], 128);
        kelo4_ycc_to_rgb(y, cb, cr, 2, 2, out.data(), full);
        EXPECT_EQ(out[0], 0xFFFFFFFFu);
        px.assign(4, 0xFFFF0000u);
        kelo4_rgb_to_ycc(px.data(), 2, 2, y, cb, cr, full);
        EXPECT_EQ(y[0], 76);
        EXPECT_EQ(cb[0], 85);
        EXPECT_EQ(cr[0], 255);
    }
}

TEST(KeloPlanes, ShiftAndRoundUp) {
    u8 in[100], out[100], back[100];
    for (int i = 0; i < 100; i++) in[i] = (u8)i;
    kelo_plane_shift(in, out, 10, 10, 8, 8);
    EXPECT_EQ(out[0], in[88]);
    kelo_plane_shift(out, back, 10, 10, 10 - 8, 10 - 8);
    EXPECT_EQ(memcmp(in, back, 100), 0);
    EXPECT_EQ(kelo_posmod(-3, 10), 7);
    EXPECT_EQ(kelo_posmod(5, 0), 0);
    EXPECT_EQ(kelo4_round_up(0, 16), 1);
    EXPECT_EQ(kelo4_round_up(17, 16), 32);
    EXPECT_EQ(kelo4_round_up(16, 8), 16);
}

TEST(Kelo4Tables, TransformsAndQuantiser) {
    i32 m16[256];
    kelo4_dct16_matrix(m16);
    const i32 row1[8] = {5765, 5543, 5109, 4478, 3675, 2731, 1682, 568};
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(m16[16 + j], row1[j]);
        EXPECT_EQ(m16[16 + 15 - j], -row1[j]);
    }
    // Every entry is the nearest integer to the scaled DCT-II basis.
    for (int k = 0; k < 16; k++)
        for (int m = 0; m < 16; m++) {
            double s = k == 0 ? std::sqrt(0.5) : 1.0;
            double v = 16384 * std::sqrt(2.0 / 16) * s * std::cos((2 * m + 1) * k * k_pi / 32);
            EXPECT_EQ(m16[k * 16 + m], (i32)std::lround(v)) << k << "," << m;
        }
    for (int k = 0; k < 8; k++)
        for (int m = 0; m < 8; m++) {
            double s = k == 0 ? std::sqrt(0.5) : 1.0;
            double v = 16384 * std::sqrt(2.0 / 8) * s * std::cos((2 * m + 1) * k * k_pi / 16);
            EXPECT_EQ(kelo4_dct8[k * 8 + m], (i32)std::lround(v)) << k << "," << m;
        }
    // A flat residual block of 100 is one DC coefficient.
    i32 in[256], out[256], back[256];
    for (int i = 0; i < 64; i++) in[i] = 100;
    kelo_fdct(in, out, 8, kelo4_dct8);
    EXPECT_EQ(out[0], 800);
    for (int i = 1; i < 64; i++) EXPECT_EQ(out[i], 0);
    kelo_idct(out, back, 8, kelo4_dct8);
    for (int i = 0; i < 64; i++) EXPECT_EQ(back[i], 100);
    i32 s8[64], s16[256];
    kelo4_steps(s8, 35, 8);
    kelo4_steps(s16, 35, 16);
    EXPECT_EQ(s8[1], 35);
    EXPECT_EQ(s8[63], 70);
    EXPECT_EQ(s16[255], 83);
    // Quantiser with step 35 (dead zone 23) and the DC's half-away rounding.
    i32 steps[64], levels[64], coefs[64];
    for (int i = 0; i < 64; i++) steps[i] = 35;
    const i32 c[8] = {22, 23, 45, 46, 80, 81, -46, -23};
    const i32 l[8] = {0, 1, 1, 2, 2, 3, -2, -1};
    memset(coefs, 0, sizeof coefs);
    for (int i = 0; i < 8; i++) coefs[1 + i] = c[i];
    coefs[0] = -17;
    kelo_quantize(coefs, levels, 8, 35, steps);
    EXPECT_EQ(levels[0], 0);
    for (int i = 0; i < 8; i++) EXPECT_EQ(levels[1 + i], l[i]) << c[i];
    coefs[0] = -18;
    kelo_quantize(coefs, levels, 8, 35, steps);
    EXPECT_EQ(levels[0], -1);
    // Zeroing with lambda 204: 30 keeps its level, 24 loses it.
    memset(coefs, 0, sizeof coefs);
    coefs[1] = 30;
    coefs[2] = 24;
    kelo_quantize(coefs, levels, 8, 35, steps);
    kelo_rd_zero(levels, coefs, 8, 35, steps);
    EXPECT_EQ(levels[1], 1);
    EXPECT_EQ(levels[2], 0);
    // The version-3 step 72 gives levels 0, 1, 2, 3 for 47, 48, 96, 168.
    for (int i = 0; i < 64; i++) steps[i] = 72;
    memset(coefs, 0, sizeof coefs);
    coefs[1] = 47, coefs[2] = 48, coefs[3] = 96, coefs[4] = 168, coefs[5] = -48;
    kelo_quantize(coefs, levels, 8, 72, steps);
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(levels[2], 1);
    EXPECT_EQ(levels[3], 2);
    EXPECT_EQ(levels[4], 3);
    EXPECT_EQ(levels[5], -1);
    EXPECT_EQ(kelo4_quality_q[50], 28);
    EXPECT_EQ(kelo4_quality_q[100], 6);
    EXPECT_EQ(kelo4_quality_q[1], 128);
}

TEST(KeloCm, SquashAndStretch) {
    EXPECT_EQ(cm_squash(2048), 4095);
    EXPECT_EQ(cm_squash(-2048), 1);
    EXPECT_EQ(cm_squash(0), 2047);
    i16 s[4096];
    cm_stretch_build(s);
    struct {
        int i, v;
    } rows[] = {{0, -2047}, {1, -2047}, {2, -1984}, {3, -1856}, {100, -951}, {1000, -292}, {2046, 0},
                {2047, 0},  {2048, 1},  {3000, 258}, {4000, 963}, {4094, 1984}, {4095, 2047}};
    for (auto &r : rows) EXPECT_EQ(s[r.i], r.v) << r.i;
}

// ---- Images ----

// A deterministic test picture: a smooth gradient, a noisy band, a flat
// area and hard edges; alpha (when asked) falls off to the right.
Pixels picture(u32 w, u32 h, bool alpha) {
    Pixels px((size_t)w * h);
    u32 seed = 12345;
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            u32 noise = (seed >> 16) & 63;
            u32 r = (x * 255 / (w > 1 ? w - 1 : 1)), g = (y * 255 / (h > 1 ? h - 1 : 1)), b = 128;
            if (y % 40 > 30) r = (r + noise) & 255, g = (g + noise) & 255, b += noise;
            if (x > w / 2 && y > h / 2) r = 40, g = 200, b = 90;
            if ((x / 7 + y / 11) % 5 == 0) b = 230;
            u32 a = 255;
            if (alpha) a = x < w / 2 ? 255 : x > w * 7 / 8 ? 0 : 255 - (x - w / 2) * 255 / (w * 3 / 8 + 1);
            px[(size_t)y * w + x] = a << 24 | r << 16 | g << 8 | b;
        }
    return px;
}

double psnr(const Pixels &a, const Pixels &b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int s = 0; s < 24; s += 8) {
            double d = (double)((a[i] >> s) & 255) - (double)((b[i] >> s) & 255);
            se += d * d;
        }
    if (se == 0) return 999;
    return 10 * std::log10(255.0 * 255.0 * 3 * (double)a.size() / se);
}

struct Coded {
    Bytes file;
    Pixels back;
    i32 w = 0, h = 0;
};

Coded round_trip(const PictureLib *lib, ImageEncodeType type, i64 q, const Pixels &px, u32 w, u32 h) {
    Coded c;
    u64 len = 0;
    u8 *f = lib->encode_quality(type, q, px.data(), w, h, &len);
    if (!f) return c;
    c.file.assign(f, f + len);
    lib->free_buf(f, len);
    PixelBuffer d = lib->decode(c.file.data(), c.file.size(), &c.w, &c.h);
    if (d) {
        c.back.assign(d, d + (size_t)c.w * c.h);
        lib->free_pixels(d, (u32)c.w, (u32)c.h);
    }
    return c;
}

TEST(Kelo, RoundTripsOfEverySize) {
    std::string why;
    const PictureLib *lib = picture_lib(&why);
    ASSERT_NE(lib, nullptr) << why;
    const u32 sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 3}, {17, 5}, {33, 31}, {64, 64}, {65, 47}};
    for (auto &s : sizes) {
        Pixels px = picture(s[0], s[1], false);
        for (ImageEncodeType type : {IMAGE_ENCODE_KELO3, IMAGE_ENCODE_KELO4, IMAGE_ENCODE_KELO4CM}) {
            Coded c = round_trip(lib, type, 0, px, s[0], s[1]);
            ASSERT_FALSE(c.file.empty()) << type << " " << s[0] << "x" << s[1];
            ASSERT_EQ(c.w, (i32)s[0]);
            ASSERT_EQ(c.h, (i32)s[1]);
            for (u32 p : c.back) ASSERT_EQ(p >> 24, 255u);
            // Same input, same bytes.
            Coded again = round_trip(lib, type, 0, px, s[0], s[1]);
            EXPECT_EQ(again.file, c.file);
            if (type == IMAGE_ENCODE_KELO4CM) {
                EXPECT_EQ(c.back, px) << "opaque pixels are exact";
            } else if (s[0] >= 8 && s[1] >= 8) {
                EXPECT_GT(psnr(px, c.back), 15.0) << type << " " << s[0] << "x" << s[1];
            }
            // A one-pixel-wide or -high image has no chroma: grey pixels.
            if (type != IMAGE_ENCODE_KELO4CM && (s[0] == 1 || s[1] == 1)) {
                for (u32 p : c.back) EXPECT_TRUE(((p >> 16) & 255) == (p & 255) && ((p >> 8) & 255) == (p & 255));
            }
        }
    }
}

TEST(Kelo, QualityRaisesSizeAndFidelity) {
    std::string why;
    const PictureLib *lib = picture_lib(&why);
    ASSERT_NE(lib, nullptr) << why;
    // Grey, so that the chroma planes' half resolution takes no part.
    const u32 w = 96, h = 80;
    Pixels px = picture(w, h, false);
    for (u32 &p : px) p = 0xFF000000u | ((p >> 8) & 255) * 0x010101u;
    size_t last_size = 0;
    double last_psnr = 0, first_psnr = 0;
    for (i64 q = 10; q <= 100; q += 10) {
        Coded c = round_trip(lib, IMAGE_ENCODE_KELO4, q, px, w, h);
        ASSERT_EQ(c.back.size(), px.size());
        double p = psnr(px, c.back);
        EXPECT_GT(c.file.size(), last_size) << q;
        EXPECT_GE(p, last_psnr) << q;
        if (q == 10) first_psnr = p;
        last_size = c.file.size();
        last_psnr = p;
    }
    EXPECT_GT(last_psnr, first_psnr + 8);
    EXPECT_GT(last_psnr, 38.0);
    // Out-of-range qualities are clamped: 0 and below mean 50 for type 3,
    // above 100 is 100; the encoder itself takes 0 as 1.
    Bytes q50 = round_trip(lib, IMAGE_ENCODE_KELO4, 50, px, w, h).file;
    EXPECT_EQ(round_trip(lib, IMAGE_ENCODE_KELO4, 0, px, w, h).file, q50);
    EXPECT_EQ(round_trip(lib, IMAGE_ENCODE_KELO4, -5, px, w, h).file, q50);
    EXPECT_EQ(round_trip(lib, IMAGE_ENCODE_KELO4, 200, px, w, h).file, round_trip(lib, IMAGE_ENCODE_KELO4, 100, px, w, h).file);
    u32 len = 0;
    u8 *one = kelo_encode_v4(px.data(), w, h, 0, 0, &len);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one[8], 1);
    EXPECT_EQ(one[9], 4);
    EXPECT_EQ(one[10], 4);
    EXPECT_EQ(one[12], 0);
    rt_free(one, 0);
}

TEST(Kelo, ContextMixingKeepsAlphaAndSnapsWithinTolerance) {
    std::string why;
    const PictureLib *lib = picture_lib(&why);
    ASSERT_NE(lib, nullptr) << why;
    const u32 w = 70, h = 45;
    Pixels px = picture(w, h, true);
    for (i64 q : {1, 50, 70, 90, 100}) {
        Coded c = round_trip(lib, IMAGE_ENCODE_KELO4CM, q, px, w, h);
        ASSERT_EQ(c.back.size(), px.size()) << q;
        i32 tol = q >= 100 ? 0 : q >= 90 ? 1 : q >= 70 ? 2 : 4;
        for (size_t i = 0; i < px.size(); i++) {
            u32 a = px[i] >> 24;
            ASSERT_EQ(c.back[i] >> 24, a) << i;
            if (a == 0) {
                EXPECT_EQ(c.back[i], 0u);
            } else if (a == 255) {
                EXPECT_EQ(c.back[i], px[i]);
            } else {
                for (int s = 0; s < 24; s += 8) {
                    i32 p1 = (i32)((a * ((px[i] >> s) & 255) + 127) / 255);
                    i32 p2 = (i32)((a * ((c.back[i] >> s) & 255) + 127) / 255);
                    EXPECT_LE(std::abs(p1 - p2), tol) << i;
                }
            }
        }
        // Coding the decoded image again at 100 keeps the alpha.
        Coded again = round_trip(lib, IMAGE_ENCODE_KELO4CM, 100, c.back, w, h);
        for (size_t i = 0; i < px.size(); i++) ASSERT_EQ(again.back[i] >> 24, px[i] >> 24);
    }
    // A fully transparent image is the header alone.
    Pixels clear((size_t)w * h, 0x00123456u);
    Coded c = round_trip(lib, IMAGE_ENCODE_KELO4CM, 90, clear, w, h);
    EXPECT_EQ(c.file.size(), 16u);
    EXPECT_EQ(c.back, Pixels(clear.size(), 0));
}

// FNV-1a of bytes.
u64 fnv(const void *p, size_t n) {
    u64 h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ ((const u8 *)p)[i]) * 0x100000001b3ull;
    return h;
}

// Files the encoders wrote for the test picture, pinned by the hash of their
// bytes and of the pixels they decode to: every build (the mingw DLL under
// Wine and the native library) must give these.
TEST(Kelo, GoldenBytesOnEveryBuild) {
    std::string why;
    const PictureLib *lib = picture_lib(&why);
    ASSERT_NE(lib, nullptr) << why;
    struct Golden {
        ImageEncodeType type;
        i64 q;
        u32 w, h;
        bool alpha;
        u64 file, pixels;
        const char *name;  // kept in tests/image/kelo_golden when not null
    } goldens[] = {
#include "kelo_golden.inc"
    };
    for (const Golden &g : goldens) {
        Pixels px = picture(g.w, g.h, g.alpha);
        Coded c = round_trip(lib, g.type, g.q, px, g.w, g.h);
        ASSERT_EQ(c.back.size(), px.size());
        u64 fh = fnv(c.file.data(), c.file.size()), ph = fnv(c.back.data(), c.back.size() * 4);
        if (getenv("KELO_PRINT_GOLDEN")) {
            printf("    {%d, %d, %u, %u, %s, 0x%016llxull, 0x%016llxull, %s%s%s},\n", (int)g.type, (int)g.q, g.w, g.h,
                   g.alpha ? "true" : "false", (unsigned long long)fh, (unsigned long long)ph, g.name ? "\"" : "",
                   g.name ? g.name : "nullptr", g.name ? "\"" : "");
            if (g.name) write_whole(std::string(getenv("KELO_PRINT_GOLDEN")) + "/" + g.name, c.file.data(), c.file.size());
        }
        EXPECT_EQ(fh, g.file) << g.type << " q" << g.q << " " << g.w << "x" << g.h;
        EXPECT_EQ(ph, g.pixels) << g.type << " q" << g.q << " " << g.w << "x" << g.h;
        if (!g.name) continue;
        // The kept file decodes to the same pixels.
        Bytes kept;
        ASSERT_TRUE(read_whole(std::string(KELO_GOLDEN_DIR) + "/" + g.name, &kept)) << g.name;
        EXPECT_EQ(kept, c.file) << g.name;
        i32 w = 0, h = 0;
        PixelBuffer d = lib->decode(kept.data(), kept.size(), &w, &h);
        ASSERT_NE(d, nullptr) << g.name;
        EXPECT_EQ(fnv(d, (size_t)w * h * 4), g.pixels) << g.name;
        lib->free_pixels(d, (u32)w, (u32)h);
    }
}

// ---- Hostile files ----

// Decodes through the codec entry: null, or pixels of the header's size.
void decode_any(const Bytes &f) {
    i32 w = -7, h = -7;
    PixelBuffer px = kelo_decode(f.data(), (u32)f.size(), &w, &h);
    if (!px) {
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
        return;
    }
    ASSERT_GE(f.size(), 16u);
    EXPECT_EQ((u32)w, kelo_rd16(f.data() + 4));
    EXPECT_EQ((u32)h, kelo_rd16(f.data() + 6));
    u64 sum = 0;
    for (i64 i = 0; i < (i64)w * h; i++) sum += px[i];
    EXPECT_LE(sum, (u64)w * h * 0xFFFFFFFFull);
    rt_free(px, 0);
}

Bytes encoded(u32 type, u32 q, u32 w, u32 h, bool alpha) {
    Pixels px = picture(w, h, alpha);
    u32 len = 0;
    u8 *f = type == 2 ? kelo_encode_v3(px.data(), w, h, &len) : kelo_encode_v4(px.data(), w, h, q, type == 4 ? 4 : 0, &len);
    Bytes b(f, f + len);
    rt_free(f, 0);
    return b;
}

TEST(KeloHostile, CutFlippedAndLyingFiles) {
    for (u32 type : {2u, 3u, 4u}) {
        Bytes good = encoded(type, 60, 21, 19, type == 4);
        for (size_t n = 0; n < good.size(); n++) {
            Bytes cut(good.begin(), good.begin() + (long)n);
            i32 w = -7, h = -7;
            PixelBuffer px = kelo_decode(cut.data(), (u32)cut.size(), &w, &h);
            // A cut file of either transform version is refused: every
            // section it needs announces its length. The context-mixing
            // stream is refused once its decoder reads further past the end
            // than the zeros its encoder may leave off (4 bytes). Its header
            // alone is a whole file: the picture all transparent.
            if (type != 4 || (n > 16 && n + 4 < good.size())) {
                EXPECT_EQ(px, nullptr) << type << " cut at " << n;
            }
            rt_free(px, 0);
        }
        u32 seed = 99;
        for (int i = 0; i < 300; i++) {
            Bytes f = good;
            for (int k = 0; k < 1 + i % 4; k++) {
                seed = seed * 1664525u + 1013904223u;
                size_t at = 16 + (seed >> 8) % (f.size() - 16);
                f[at] ^= (u8)(1u << (seed >> 29));
            }
            decode_any(f);
        }
    }
}

// A small file whose header announces a far larger picture is refused before
// the picture's memory is taken (it could not hold that many blocks), in
// every version; the files as written still decode.
TEST(KeloHostile, TinyFilesAnnouncingLargePictures) {
    for (u32 type : {2u, 3u, 4u}) {
        Bytes good = encoded(type, 60, 24, 20, type == 4);
        i32 w = 0, h = 0;
        PixelBuffer px = kelo_decode(good.data(), (u32)good.size(), &w, &h);
        ASSERT_NE(px, nullptr) << type;
        rt_free(px, 0);
        const u32 sizes[][2] = {{65535, 16384}, {32768, 32768}, {4096, 4096}, {2048, 1024}};
        for (auto &sz : sizes) {
            Bytes f = good;
            f[4] = (u8)sz[0], f[5] = (u8)(sz[0] >> 8), f[6] = (u8)sz[1], f[7] = (u8)(sz[1] >> 8);
            EXPECT_EQ(kelo_decode(f.data(), (u32)f.size(), &w, &h), nullptr) << type << " " << sz[0] << "x" << sz[1];
        }
    }
    // Large pictures the data does fill still decode: a transparent one in
    // context mixing costs almost nothing per block.
    for (u32 type : {3u, 4u}) {
        u32 w = 1024, h = 768;
        Pixels clear((size_t)w * h, type == 4 ? 0u : 0xFF808080u);
        u32 len = 0;
        u8 *f = kelo_encode_v4(clear.data(), w, h, 60, type == 4 ? 4 : 0, &len);
        ASSERT_NE(f, nullptr);
        i32 ow = 0, oh = 0;
        PixelBuffer px = kelo_decode(f, len, &ow, &oh);
        ASSERT_NE(px, nullptr) << type << ": " << len << " bytes";
        EXPECT_EQ(ow, (i32)w);
        EXPECT_EQ(px[(size_t)w * h - 1], clear.back());
        rt_free(px, 0);
        rt_free(f, 0);
    }
}

TEST(KeloHostile, SectionsThatLie) {
    // Version 3: a chunk count of all ones; a bare header; no second layer.
    Bytes v3 = encoded(2, 0, 20, 12, false);
    Bytes f = v3;
    i32 w = 0, h = 0;
    f[16] = f[17] = f[18] = f[19] = 0xFF;
    decode_any(f);
    EXPECT_EQ(kelo_decode(f.data(), (u32)f.size(), &w, &h), nullptr);
    Bytes bare(v3.begin(), v3.begin() + 16);
    EXPECT_TRUE(kelo_sniff(bare.data(), 16));
    EXPECT_FALSE(kelo_sniff(bare.data(), 15));
    EXPECT_EQ(kelo_decode(bare.data(), 16, &w, &h), nullptr);
    f = v3;
    f[13] = 0;  // layer 1 alone decodes; the rest is ignored
    PixelBuffer px = kelo_decode(f.data(), (u32)f.size(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 20);
    rt_free(px, 0);
    // Version 4: the dictionary count above 64, a plane count one too many,
    // a second layer announced but absent, a bit-3 header, a huge size.
    Bytes v4 = encoded(3, 50, 20, 12, false);
    f = v4;
    f[16] = 65;
    f[17] = 0;
    EXPECT_EQ(kelo_decode(f.data(), (u32)f.size(), &w, &h), nullptr);
    u32 pos = 16 + 5;
    u32 count = kelo_rd16(v4.data() + 16);
    for (u32 k = 0; k < count; k++) pos += 11 + 2 * v4[pos + 10];
    ASSERT_LT(pos + 4, v4.size());
    u32 luma = kelo_rd32(v4.data() + pos);
    f = v4;
    u32 lie = (u32)(v4.size() - pos - 4) + 1;
    memcpy(&f[pos], &lie, 4);
    EXPECT_EQ(kelo_decode(f.data(), (u32)f.size(), &w, &h), nullptr);
    EXPECT_LT(luma, lie);
    // A picture far wider than its planes' data: the luma stream runs out
    // within its first blocks and the file is refused there, not decoded
    // from zeros to the end.
    f = v4;
    f[4] = 0x21;
    f[5] = 0x79;  // 31009 pixels wide
    EXPECT_EQ(kelo_decode(f.data(), (u32)f.size(), &w, &h), nullptr);
    f = v4;
    f[12] |= 1;
    EXPECT_EQ(kelo_decode(f.data(), (u32)f.size(), &w, &h), nullptr);
    f = v4;
    f[12] |= 8;
    EXPECT_FALSE(kelo_sniff(f.data(), (u32)f.size()));
    EXPECT_EQ(kelo_decode(f.data(), (u32)f.size(), &w, &h), nullptr);
    // The largest announced sizes are refused before any plane is taken
    // (65535 x 65535 pixels do not fit the library's 32-bit lengths).
    for (Bytes g : {v3, v4}) {
        g[4] = g[5] = g[6] = g[7] = 0xFF;
        EXPECT_EQ(kelo_decode(g.data(), (u32)g.size(), &w, &h), nullptr);
    }
    Bytes cm = encoded(4, 90, 5, 5, true);
    cm[4] = cm[5] = cm[6] = cm[7] = 0xFF;
    EXPECT_EQ(kelo_decode(cm.data(), (u32)cm.size(), &w, &h), nullptr);
    cm[6] = cm[7] = 0;
    EXPECT_EQ(kelo_decode(cm.data(), (u32)cm.size(), &w, &h), nullptr);
}

}  // namespace

namespace {

TEST(Kelo4Models, CellsTablesPredictionAndEdges) {
    u32 cells[2] = {2048, 2048};
    for (int i = 0; i < 2000; i++) {
        kelo4_prob_update(cells, 0, 1);
        kelo4_prob_update(cells, 1, 0);
    }
    EXPECT_EQ(cells[0], 31u);
    EXPECT_EQ(cells[1], 4065u);
    // Fresh tables halve on the 2,047th (8 symbols) and 2,016th (256) update.
    for (u32 symbols : {8u, 256u}) {
        Kelo4FreqTable t;
        kelo4_freq_init(&t, symbols);
        int halved = 0;
        for (int i = 1; i <= 3000 && !halved; i++) {
            u32 before = t.total;
            kelo4_freq_update(&t, 0);
            if (t.total < before) halved = i;
        }
        EXPECT_EQ(halved, symbols == 8 ? 2047 : 2016);
        for (u32 i = 0; i < symbols; i++) EXPECT_GE(t.count[i], 1u);
    }
    KeloEdges e;
    u8 plane[32 * 32];
    memset(plane, 128, sizeof plane);
    Kelo4Dictionary *dict = (Kelo4Dictionary *)rt_alloc(sizeof(Kelo4Dictionary));
    u8 out[256];
    // The top-left block predicts 128 in modes 0 to 7 (7 falls back to 0).
    for (int i = 0; i < 32 * 32; i++) plane[i] = (u8)(i * 7);
    kelo4_edges(&e, 8, plane, 32, 0, 0);
    for (int mode = 0; mode <= 7; mode++) {
        kelo4_predict(out, 8, mode, &e, dict);
        for (int i = 0; i < 64; i++) ASSERT_EQ(out[i], 128) << mode;
    }
    // Top row (x > 0): the corner is left[0]; left column: the corner is
    // top[0] and the top-right comes from the row above.
    kelo4_edges(&e, 8, plane, 32, 8, 0);
    EXPECT_EQ(e.corner, e.left[0]);
    kelo4_edges(&e, 8, plane, 32, 0, 8);
    EXPECT_EQ(e.corner, e.top[0]);
    EXPECT_EQ(e.top_right, plane[7 * 32 + 8]);
    kelo4_edges(&e, 8, plane, 32, 24, 8);
    EXPECT_EQ(e.top_right, e.top[7]);
    // Mode 5 through equal edges is flat; mode 6 clamps.
    for (int i = 0; i < 16; i++) e.top[i] = e.left[i] = 77;
    kelo4_predict(out, 16, 5, &e, dict);
    for (int i = 0; i < 256; i++) ASSERT_EQ(out[i], 77);
    for (int i = 0; i < 16; i++) e.top[i] = e.left[i] = 200;
    e.corner = 50;
    kelo4_predict(out, 8, 6, &e, dict);
    EXPECT_EQ(out[9], 255);
    // Mode 5 is a least-squares plane: edges of a ramp continue the ramp.
    for (int i = 0; i < 8; i++) {
        e.top[i] = 100 + 4 * i;  // value = 104 + 4 * column + 4 * row at row -1
        e.left[i] = 100 + 4 * i;
    }
    kelo4_predict(out, 8, 5, &e, dict);
    EXPECT_EQ(out[0], 104);
    EXPECT_EQ(out[7 * 8 + 7], 160);
    // Eight 255s: coefficients 127, 0, 0, 0 and back as eight 173s.
    u8 edge[8], back[8];
    memset(edge, 255, 8);
    i32 c[4];
    kelo4_edge_fdct(edge, c);
    EXPECT_EQ(c[0], 127);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[3], 0);
    kelo4_edge_idct(c, back);
    for (int i = 0; i < 8; i++) EXPECT_EQ(back[i], 173);
    // Mode 7 finds the pattern whose edges match, with the level offset.
    dict->count = 2;
    memset(dict->patterns[0], 10, 64);
    memset(dict->tops[0], 20, 8);
    memset(dict->lefts[0], 20, 8);
    memset(dict->patterns[1], 90, 64);
    memset(dict->tops[1], 100, 8);
    memset(dict->lefts[1], 100, 8);
    for (int i = 0; i < 16; i++) e.top[i] = e.left[i] = 116;
    kelo4_predict(out, 8, 7, &e, dict);
    EXPECT_EQ(out[0], 106);  // pattern 1 moved by 116 - 100
    kelo4_predict(out, 16, 7, &e, dict);
    EXPECT_EQ(out[0], 116);  // 16 x 16: the mean of the edges
    rt_free(dict, 0);
    // The sort keeps raster order among equal costs.
    i64 keys[7] = {5, 9, 5, 1, 9, 5, 0};
    i32 idx[14] = {0, 1, 2, 3, 4, 5, 6};
    kelo4_sort_desc(idx, idx + 7, keys, 7);
    const i32 want[7] = {1, 4, 0, 2, 5, 3, 6};
    for (int i = 0; i < 7; i++) EXPECT_EQ(idx[i], want[i]);
}

TEST(Kelo3Files, UniformGreyIsAllSkips) {
    // Y 128, Cb 128, Cr 128: every block is the skip bit 1, and each 16 x 16
    // luma block has its split bit 0 in front.
    Pixels px(32 * 32, 0xFF808080u);
    u32 len = 0;
    u8 *f = kelo_encode_v3(px.data(), 32, 32, &len);
    ASSERT_NE(f, nullptr);
    const u8 head[16] = {'K', 'L', '3', 'D', 32, 0, 32, 0, 45, 8, 8, 8, 20, 1, 0, 0};
    Bytes want(head, head + 16);
    for (int layer = 0; layer < 2; layer++)
        for (u8 plane : {0x55, 0xF0, 0xF0}) want.insert(want.end(), {1, 0, 0, 0, plane});
    EXPECT_EQ(Bytes(f, f + len), want);
    i32 w = 0, h = 0;
    PixelBuffer back = kelo_decode(f, len, &w, &h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Pixels(back, back + 32 * 32), px);
    rt_free(back, 0);
    rt_free(f, 0);
}

TEST(Kelo4Files, SecondLayerAndFullChroma) {
    const u32 w = 45, h = 37;
    Pixels px = picture(w, h, false);
    Bytes sizes[4];
    for (u32 flags = 0; flags < 4; flags++) {
        u32 len = 0;
        u8 *f = kelo_encode_v4(px.data(), w, h, 70, flags, &len);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f[12], flags);
        EXPECT_EQ(f[9], 4);
        sizes[flags].assign(f, f + len);
        i32 gw = 0, gh = 0;
        PixelBuffer back = kelo_decode(f, len, &gw, &gh);
        ASSERT_NE(back, nullptr) << flags;
        Pixels got(back, back + (size_t)w * h);
        EXPECT_GT(psnr(px, got), 18.0) << flags;
        rt_free(back, 0);
        // Without its last section the file is refused.
        u32 last = len - 1;
        EXPECT_EQ(kelo_decode(f, last - 3, &gw, &gh), nullptr) << flags;
        rt_free(f, 0);
    }
    EXPECT_GT(sizes[1].size(), sizes[0].size());
    EXPECT_GT(sizes[2].size(), sizes[0].size());
    // A 1 x 1 image with half chroma: two empty chroma sections of a count
    // and four flush bytes each.
    u32 one = 0xFF336699u, len = 0;
    u8 *f = kelo_encode_v4(&one, 1, 1, 50, 0, &len);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kelo_rd32(f + len - 8), 4u);
    EXPECT_EQ(kelo_rd32(f + len - 16), 4u);
    i32 gw = 0, gh = 0;
    PixelBuffer back = kelo_decode(f, len, &gw, &gh);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[0] & 255, (back[0] >> 8) & 255);
    rt_free(back, 0);
    rt_free(f, 0);
    // A header asking quality 200 with no quantiser takes quality 100's.
    Bytes g = sizes[0];
    Bytes q100;
    {
        u8 *h100 = kelo_encode_v4(px.data(), w, h, 100, 0, &len);
        q100.assign(h100, h100 + len);
        rt_free(h100, 0);
    }
    q100[8] = 200;
    back = kelo_decode(q100.data(), (u32)q100.size(), &gw, &gh);
    ASSERT_NE(back, nullptr);
    Pixels at200(back, back + (size_t)w * h);
    rt_free(back, 0);
    q100[8] = 100;
    back = kelo_decode(q100.data(), (u32)q100.size(), &gw, &gh);
    EXPECT_EQ(Pixels(back, back + (size_t)w * h), at200);
    rt_free(back, 0);
}

}  // namespace
