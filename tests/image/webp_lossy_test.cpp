// WebP lossy frames and alpha: files written by cwebp (qualities, sharp YUV,
// segments, filter strengths and types) and key frames written by vpxenc
// (token partitions, versions) decode exactly to dwebp's pixels; alpha planes
// with every filter and both compressions; damaged frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image.h"
#include "image_webp.h"
#include "lossy_judge.h"
#include "webp_build.h"
#include "webp_judge.h"

using lossy::Bytes;
using lossy::Image;

namespace {

class WebpLossy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lossy::have_tool("cwebp") || !lossy::have_tool("dwebp"))
            GTEST_SKIP() << "judge missing: webp (cwebp, dwebp)";
    }
};

// A lossy frame of a small picture, written by cwebp.
Bytes lossy_frame(u32 w, u32 h, u32 seed, const std::string &opts) {
    std::string src = "lf" + std::to_string(seed) + ".ppm", out = "lf" + std::to_string(seed) + ".webp";
    if (!lossy::write_pnm(lossy::path_of(src), lossy::make_picture(w, h, seed, false), false)) return Bytes();
    if (!lossy::run("cwebp -quiet " + opts + " " + src + " -o " + out)) return Bytes();
    return find_chunk(lossy::read_file(lossy::path_of(out)), "VP8 ");
}

TEST_F(WebpLossy, CwebpFramesAsDwebp) {
    const u32 sizes[][2] = {{1, 1}, {2, 2}, {17, 9}, {31, 37}, {67, 41}, {130, 97}};
    const char *options[] = {
        "-q 75",
        "-q 5 -m 0",
        "-q 30 -segments 1",
        "-q 50 -sns 100 -segments 4",
        "-q 95 -sharp_yuv",
        "-q 100 -m 6",
        "-q 70 -f 0",
        "-q 60 -f 100 -sharpness 7 -strong",
        "-q 60 -f 40 -sharpness 3 -nostrong",
        "-q 40 -af",
        "-q 80 -pass 4 -size 1500",
    };
    for (const auto &s : sizes) {
        std::string src = "s" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + ".ppm";
        ASSERT_TRUE(lossy::write_pnm(lossy::path_of(src), lossy::make_picture(s[0], s[1], s[1], false), false));
        for (size_t i = 0; i < sizeof options / sizeof options[0]; i++) {
            std::string out = "s" + std::to_string(s[0]) + "_" + std::to_string(i) + ".webp";
            ASSERT_TRUE(lossy::run(std::string("cwebp -quiet ") + options[i] + " " + src + " -o " + out));
            expect_as_dwebp(out);
        }
    }
}

TEST_F(WebpLossy, AlphaPlanesAsDwebp) {
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("al.pam"), lossy::make_picture(45, 29, 6, true), true));
    i32 n = 0;
    for (const char *method : {"0", "1"}) {
        for (const char *filter : {"none", "fast", "best"}) {
            for (const char *extra : {"", "-exact -alpha_q 50", "-alpha_q 100"}) {
                std::string out = "al" + std::to_string(n++) + ".webp";
                ASSERT_TRUE(lossy::run(std::string("cwebp -quiet -q 70 -alpha_method ") + method +
                                       " -alpha_filter " + filter + " " + extra + " al.pam -o " + out));
                Bytes file = lossy::read_file(lossy::path_of(out));
                ASSERT_FALSE(find_chunk(file, "ALPH").empty()) << out;
                expect_as_dwebp(out);
            }
        }
    }
}

// Forward alpha filters, as an encoder would apply them.
Bytes filter_alpha(const Bytes &plane, u32 w, u32 h, u32 method) {
    Bytes out(plane.size());
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            i32 pred = 0;
            const u8 *row = &plane[y * w], *up = y > 0 ? &plane[(y - 1) * w] : nullptr;
            if (method == 0) pred = 0;
            else if (y == 0) pred = x > 0 ? row[x - 1] : 0;
            else if (x == 0) pred = up[0];
            else if (method == 1) pred = row[x - 1];
            else if (method == 2) pred = up[x];
            else {
                pred = row[x - 1] + up[x] - up[x - 1];
                pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
            }
            out[y * w + x] = (u8)(row[x] - pred);
        }
    }
    return out;
}

TEST_F(WebpLossy, EveryAlphaFilterOnRawLevels) {
    const u32 w = 23, h = 11;
    Bytes vp8 = lossy_frame(w, h, 8, "-q 80");
    ASSERT_FALSE(vp8.empty());
    Decoded opaque;
    decode(riff({chunk("VP8 ", vp8)}), &opaque);
    ASSERT_NE(opaque.px, nullptr);
    for (u32 i = 0; i < w * h; i++) EXPECT_EQ(opaque.px[i] >> 24, 255u);
    // Levels with steep steps, so the gradient predictor clamps at both ends.
    Bytes plane(w * h);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) plane[y * w + x] = (u8)((x * 37 + y * 91) % 7 == 0 ? 255 : (x * y * 13) & 255);
    for (u32 method = 0; method < 4; method++) {
        Bytes alph = {(u8)(method << 2)};
        Bytes f = filter_alpha(plane, w, h, method);
        alph.insert(alph.end(), f.begin(), f.end());
        Decoded d;
        decode(riff({chunk("ALPH", alph), chunk("VP8 ", vp8)}), &d);
        ASSERT_NE(d.px, nullptr) << method;
        for (u32 i = 0; i < w * h; i++) {
            ASSERT_EQ(d.px[i] >> 24, plane[i]) << "filter " << method << " pixel " << i;
            ASSERT_EQ(d.px[i] & 0xFFFFFF, opaque.px[i] & 0xFFFFFF);  // colours unchanged
        }
    }
    // Pre-processing bits are not looked at; compression method 2 and
    // reserved bits make the alpha chunk unusable: the frame stays opaque.
    struct Case {
        u8 header;
        bool used;
    } cases[] = {{0x10, true}, {0x30, true}, {0x02, false}, {0x03, false}, {0x40, false}};
    for (const Case &c : cases) {
        Bytes alph = {c.header};
        alph.insert(alph.end(), plane.begin(), plane.end());
        Decoded d;
        decode(riff({chunk("ALPH", alph), chunk("VP8 ", vp8)}), &d);
        ASSERT_NE(d.px, nullptr);
        EXPECT_EQ(d.px[1] >> 24, c.used ? plane[1] : 255u) << (int)c.header;
    }
    // Too few raw levels: opaque. An ALPH after the frame is never seen.
    Bytes shortalph = {0x00, 1, 2, 3};
    Decoded s;
    decode(riff({chunk("ALPH", shortalph), chunk("VP8 ", vp8)}), &s);
    ASSERT_NE(s.px, nullptr);
    EXPECT_EQ(s.px[0] >> 24, 255u);
    Bytes late = {0x00};
    late.insert(late.end(), plane.begin(), plane.end());
    Decoded l;
    decode(riff({chunk("VP8 ", vp8), chunk("ALPH", late)}), &l);
    ASSERT_NE(l.px, nullptr);
    EXPECT_EQ(l.px[1] >> 24, 255u);
}

TEST_F(WebpLossy, FrameHeaderChecks) {
    Bytes vp8 = lossy_frame(19, 13, 9, "-q 60");
    ASSERT_FALSE(vp8.empty());
    auto try_frame = [&](const Bytes &frame) {
        Decoded d;
        decode(riff({chunk("VP8 ", frame)}), &d);
        return d.px != nullptr;
    };
    ASSERT_TRUE(try_frame(vp8));
    Bytes m = vp8;
    m[0] |= 1;  // inter frame
    EXPECT_FALSE(try_frame(m));
    m = vp8;
    m[0] |= 8;  // version 4 to 7
    EXPECT_FALSE(try_frame(m));
    m = vp8;
    m[0] &= ~16;  // not shown
    EXPECT_FALSE(try_frame(m));
    m = vp8;
    m[4] = 0x02;  // start code
    EXPECT_FALSE(try_frame(m));
    m = vp8;
    m[6] = m[7] = 0;  // width 0
    EXPECT_FALSE(try_frame(m));
    EXPECT_FALSE(try_frame(Bytes(vp8.begin(), vp8.begin() + 9)));
    // A first partition larger than the payload.
    u32 first = (vp8[0] | (vp8[1] << 8) | (vp8[2] << 16)) >> 5;
    EXPECT_FALSE(try_frame(Bytes(vp8.begin(), vp8.begin() + 10 + first - 1)));
    // A first partition of fewer than 7 bytes is refused by the header parse.
    Bytes tiny(vp8.begin(), vp8.begin() + 10);
    tiny[0] = (u8)((tiny[0] & 0x1F) | (3 << 5));
    tiny[1] = tiny[2] = 0;
    tiny.insert(tiny.end(), {0x00, 0x00, 0x00});
    EXPECT_FALSE(try_frame(tiny));
    // Truncated inside the token data: still a whole image.
    for (size_t n = 10 + first; n < vp8.size(); n++) {
        Decoded d;
        decode(riff({chunk("VP8 ", Bytes(vp8.begin(), vp8.begin() + n))}), &d);
        ASSERT_NE(d.px, nullptr) << n;
        EXPECT_EQ(d.w, 19);
        EXPECT_EQ(d.h, 13);
        for (i32 i = 0; i < 19 * 13; i++) ASSERT_EQ(d.px[i] >> 24, 255u);
    }
    // Scale bits change nothing.
    Decoded plain, scaled;
    decode(riff({chunk("VP8 ", vp8)}), &plain);
    m = vp8;
    m[7] |= 0xC0;
    m[9] |= 0x40;
    decode(riff({chunk("VP8 ", m)}), &scaled);
    ASSERT_NE(scaled.px, nullptr);
    EXPECT_EQ(scaled.w, 19);
    EXPECT_EQ(memcmp(plain.px, scaled.px, 19 * 13 * 4), 0);
    // Flipped bytes anywhere: an image or null, never out of bounds.
    for (size_t i = 0; i < vp8.size(); i += 2) {
        Bytes f = vp8;
        f[i] ^= (u8)(0x33 + i);
        Decoded d;
        decode(riff({chunk("VP8 ", f)}), &d);
    }
}

// A Y4M file of one 4:2:0 frame from the test picture.
bool write_y4m(const std::string &path, u32 w, u32 h, u32 seed) {
    Image im = lossy::make_picture(w, h, seed, false);
    std::string hdr = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                      " F30:1 Ip A1:1 C420jpeg\nFRAME\n";
    Bytes out(hdr.begin(), hdr.end());
    u32 cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (u32 i = 0; i < w * h; i++) {
        u32 p = im.px[i];
        out.push_back((u8)((((p >> 16) & 255) * 77 + ((p >> 8) & 255) * 150 + (p & 255) * 29) >> 8));
    }
    for (u32 plane = 0; plane < 2; plane++)
        for (u32 y = 0; y < ch; y++)
            for (u32 x = 0; x < cw; x++) out.push_back((u8)(64 + ((x * 11 + y * 5 + plane * 90 + seed) & 127)));
    return lossy::write_file(path, out);
}

TEST_F(WebpLossy, VpxencTokenPartitionsAndVersions) {
    LOSSY_NEED("vpxenc");
    const u32 w = 83, h = 71;
    ASSERT_TRUE(write_y4m(lossy::path_of("v.y4m"), w, h, 3));
    i32 n = 0;
    for (const char *profile : {"0", "1", "2", "3"}) {
        for (const char *parts : {"0", "1", "2", "3"}) {
            std::string ivf = "v" + std::to_string(n) + ".ivf", out = "v" + std::to_string(n) + ".webp";
            n++;
            ASSERT_TRUE(lossy::run(std::string("vpxenc --codec=vp8 --limit=1 --ivf --end-usage=q --cq-level=20 --profile=") +
                                   profile + " --token-parts=" + parts + " -o " + ivf + " v.y4m"))
                << profile << " " << parts;
            Bytes f = lossy::read_file(lossy::path_of(ivf));
            ASSERT_GT(f.size(), 44u);
            u32 size = f[32] | (f[33] << 8) | (f[34] << 16) | ((u32)f[35] << 24);
            ASSERT_LE(44 + size, f.size());
            Bytes frame(f.begin() + 44, f.begin() + 44 + size);
            ASSERT_TRUE(lossy::write_file(lossy::path_of(out), riff({chunk("VP8 ", frame)})));
            expect_as_dwebp(out);
            if (std::string(parts) == "3") {
                // Eight partitions whose size table claims more than remains:
                // the partitions are cut to the data and the frame decodes.
                u32 first = (frame[0] | (frame[1] << 8) | (frame[2] << 16)) >> 5;
                Bytes cut = frame;
                for (i32 k = 0; k < 3; k++) cut[10 + first + k] = 0xFF;
                Decoded d;
                decode(riff({chunk("VP8 ", cut)}), &d);
                EXPECT_NE(d.px, nullptr);
                // Fewer bytes than the size table needs: null.
                Decoded e;
                decode(riff({chunk("VP8 ", Bytes(frame.begin(), frame.begin() + 10 + first + 20))}), &e);
                EXPECT_EQ(e.px, nullptr);
            }
        }
    }
}

}  // namespace
