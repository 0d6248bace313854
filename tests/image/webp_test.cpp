// WebP reader: lossless files written by cwebp and img2webp against dwebp,
// the container's walk (VP8X, unknown chunks, padding, the first ANMF frame
// on its canvas) on files built here, and damaged input.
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

Bytes vp8x(u8 flags, u32 canvas_w, u32 canvas_h) {
    Bytes p = {flags, 0, 0, 0};
    put24(&p, canvas_w - 1);
    put24(&p, canvas_h - 1);
    return chunk("VP8X", p);
}

// A small lossless file written by cwebp, for the container tests.
Bytes lossless_payload(u32 w, u32 h, u32 seed) {
    std::string src = "ll" + std::to_string(seed) + ".pam", out = "ll" + std::to_string(seed) + ".webp";
    if (!lossy::write_pnm(lossy::path_of(src), lossy::make_picture(w, h, seed, true), true)) return Bytes();
    if (!lossy::run("cwebp -quiet -lossless -exact " + src + " -o " + out)) return Bytes();
    return find_chunk(lossy::read_file(lossy::path_of(out)), "VP8L");
}

TEST(Webp, SniffAndTheSmallestFiles) {
    Bytes only = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
    EXPECT_TRUE(webp_sniff(only.data(), (u32)only.size()));
    EXPECT_FALSE(webp_sniff(only.data(), 11));
    Decoded d;
    decode(only, &d);
    EXPECT_EQ(d.px, nullptr);
    EXPECT_EQ(d.w, -1);
    Bytes wrong = only;
    wrong[8] = 'X';
    EXPECT_FALSE(webp_sniff(wrong.data(), (u32)wrong.size()));
}

TEST(Webp, ChunkSizesPastTheEnd) {
    // An unknown chunk whose size runs past the data, before the image chunk.
    Bytes b = riff({chunk("ICCP", Bytes(4, 1)), chunk("VP8L", Bytes(20, 0))});
    b[16] = 200;
    Decoded d;
    decode(b, &d);
    EXPECT_EQ(d.px, nullptr);
    // A RIFF size of 0xFFFFFFF8 or more wraps the limit below 8: refused.
    Bytes c = riff({chunk("VP8L", Bytes(20, 0))});
    c[4] = 0xF8;
    c[5] = c[6] = c[7] = 0xFF;
    Decoded e;
    decode(c, &e);
    EXPECT_EQ(e.px, nullptr);
}

TEST(Webp, LosslessHeaderChecks) {
    // Signature byte, version, and a bitstream size that differs from the
    // chunk header's are refused; a huge image with no data is refused
    // without a crash.
    Bytes hdr = {0x2F, 0xFF, 0xFF, 0xFF, 0x0F};  // 16384 x 16384, version 0
    Bytes data = hdr;
    data.resize(40, 0);
    Decoded d;
    decode(riff({chunk("VP8L", data)}), &d);
    EXPECT_EQ(d.px, nullptr);
    Bytes bad = data;
    bad[0] = 0x2E;
    Decoded e;
    decode(riff({chunk("VP8L", bad)}), &e);
    EXPECT_EQ(e.px, nullptr);
    Bytes ver = data;
    ver[4] = 0x2F;  // version bits 1
    Decoded f;
    decode(riff({chunk("VP8L", ver)}), &f);
    EXPECT_EQ(f.px, nullptr);
}

class WebpJudged : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lossy::have_tool("cwebp") || !lossy::have_tool("dwebp"))
            GTEST_SKIP() << "judge missing: webp (cwebp, dwebp)";
    }
};

TEST_F(WebpJudged, LosslessEveryLevelAsDwebp) {
    struct Src {
        u32 w, h;
        bool alpha;
        u32 colours;  // 0: full colour; else a palette of that many colours
    } srcs[] = {{1, 1, false, 0}, {17, 9, true, 0}, {67, 41, true, 0}, {128, 96, false, 0},
                {23, 19, false, 2}, {31, 7, true, 3}, {40, 30, false, 13}, {29, 33, true, 200}};
    for (size_t i = 0; i < sizeof srcs / sizeof srcs[0]; i++) {
        const Src &s = srcs[i];
        Image im = lossy::make_picture(s.w, s.h, (u32)i, s.alpha);
        if (s.colours > 0)
            for (u32 &p : im.px) p = 0xFF000000u | (((p & 0xFFFFFF) % s.colours) * 0x010305u & 0xFFFFFF);
        std::string src = "l" + std::to_string(i) + ".pam";
        ASSERT_TRUE(lossy::write_pnm(lossy::path_of(src), im, true));
        for (i32 z = 0; z <= 9; z++) {
            std::string out = "l" + std::to_string(i) + "_" + std::to_string(z) + ".webp";
            ASSERT_TRUE(lossy::run("cwebp -quiet -exact -lossless -z " + std::to_string(z) + " " + src +
                                   " -o " + out));
            expect_as_dwebp(out);
        }
        // Near-lossless preprocessing still writes a lossless bitstream.
        std::string nl = "l" + std::to_string(i) + "_nl.webp";
        ASSERT_TRUE(lossy::run("cwebp -quiet -near_lossless 40 " + src + " -o " + nl));
        expect_as_dwebp(nl);
    }
}

TEST_F(WebpJudged, Img2webpFramesAsPil) {
    LOSSY_NEED("img2webp");
    if (!lossy::have_pil()) GTEST_SKIP() << "judge missing: python3-pil";
    Image a = lossy::make_picture(33, 21, 1, true), b = a;
    for (u32 y = 5; y < 12; y++)
        for (u32 x = 9; x < 20; x++) b.px[y * 33 + x] = 0xFF00FF00u;
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("fa.pam"), a, true));
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("fb.pam"), b, true));
    ASSERT_TRUE(lossy::run("img2webp -lossless fa.pam fb.pam -o anim.webp"));
    ASSERT_TRUE(lossy::run("img2webp -lossless fa.pam -o one.webp"));
    // PIL gives the first frame on its canvas, as raw RGBA bytes.
    ASSERT_TRUE(lossy::run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('anim.webp'); "
                           "im.seek(0); open('anim0.rgba', 'wb').write(im.convert('RGBA').tobytes())\""));
    Bytes raw = lossy::read_file(lossy::path_of("anim0.rgba"));
    ASSERT_EQ(raw.size(), 33u * 21 * 4);
    Image ref;
    ref.width = 33;
    ref.height = 21;
    for (size_t i = 0; i < raw.size(); i += 4)
        ref.px.push_back(((u32)raw[i + 3] << 24) | ((u32)raw[i] << 16) | ((u32)raw[i + 1] << 8) | raw[i + 2]);
    Decoded d;
    decode(lossy::read_file(lossy::path_of("anim.webp")), &d);
    ASSERT_NE(d.px, nullptr);
    ASSERT_EQ((u32)d.w, ref.width);
    ASSERT_EQ((u32)d.h, ref.height);
    EXPECT_EQ(lossy::first_difference(d.px, ref), -1);
    // A one-frame file from img2webp is a plain still image.
    expect_as_dwebp("one.webp");
}

TEST_F(WebpJudged, ExtendedContainerAndAnimationCanvas) {
    Bytes ll = lossless_payload(5, 4, 3);
    ASSERT_FALSE(ll.empty());
    Decoded plain;
    decode(riff({chunk("VP8L", ll)}), &plain);
    ASSERT_NE(plain.px, nullptr);

    // A still VP8X file whose canvas differs from the bitstream returns the
    // bitstream's size; ICC, EXIF, unknown and odd-sized chunks are skipped.
    Bytes still = riff({vp8x(0x20 | 0x08, 100, 100), chunk("ICCP", Bytes(3, 7)), chunk("EXIF", Bytes(5, 1)),
                        chunk("zzzz", Bytes(1, 9)), chunk("VP8L", ll)});
    Decoded s;
    decode(still, &s);
    ASSERT_NE(s.px, nullptr);
    EXPECT_EQ(s.w, 5);
    EXPECT_EQ(s.h, 4);
    EXPECT_EQ(memcmp(s.px, plain.px, 5 * 4 * 4), 0);

    // Animated: a 9 x 7 canvas; the first frame at stored offsets (2, 2),
    // that is pixels (4, 4), clipped at the right and bottom edges; a second
    // frame and the ANIM chunk change nothing.
    auto anmf = [&](u32 x, u32 y) {
        Bytes p;
        put24(&p, x);
        put24(&p, y);
        put24(&p, 5 - 1);
        put24(&p, 4 - 1);
        put24(&p, 100);
        p.push_back(0);
        Bytes img = chunk("VP8L", ll);
        p.insert(p.end(), img.begin(), img.end());
        return chunk("ANMF", p);
    };
    Bytes anim = riff({vp8x(0x02 | 0x10, 9, 7), chunk("ANIM", Bytes(6, 0xAB)), anmf(2, 2), anmf(0, 0)});
    Decoded a;
    decode(anim, &a);
    ASSERT_NE(a.px, nullptr);
    ASSERT_EQ(a.w, 9);
    ASSERT_EQ(a.h, 7);
    for (u32 y = 0; y < 7; y++) {
        for (u32 x = 0; x < 9; x++) {
            u32 want = (x >= 4 && y >= 4) ? plain.px[(y - 4) * 5 + (x - 4)] : 0;
            EXPECT_EQ(a.px[y * 9 + x], want) << x << "," << y;
        }
    }
    // An animation without any ANMF chunk, and one whose first frame is
    // damaged, give null.
    Decoded none;
    decode(riff({vp8x(0x02, 9, 7), chunk("ANIM", Bytes(6, 0))}), &none);
    EXPECT_EQ(none.px, nullptr);
    Bytes broken = anim;
    broken[broken.size() / 2] ^= 0xFF;
    Decoded b;
    decode(broken, &b);  // null or pixels, never a crash
    // A VP8X file of 29 bytes or less is walked as a simple one.
    Bytes shortx = riff({chunk("VP8X", Bytes(2, 0)), chunk("VP8L", ll)});
    Decoded sx;
    decode(shortx, &sx);
    EXPECT_NE(sx.px, nullptr);
}

TEST_F(WebpJudged, DamagedLosslessDataNeverCrashes) {
    Bytes ll = lossless_payload(37, 23, 4);
    ASSERT_FALSE(ll.empty());
    // Every prefix of the bitstream is refused (no partly decoded image).
    for (size_t n = 0; n < ll.size(); n++) {
        Decoded d;
        decode(riff({chunk("VP8L", Bytes(ll.begin(), ll.begin() + n))}), &d);
        EXPECT_EQ(d.px, nullptr) << n;
    }
    // Flipped bytes decode to null or to an image, never out of bounds.
    for (size_t i = 5; i < ll.size(); i += 3) {
        Bytes m = ll;
        m[i] ^= (u8)(0x5A + i);
        Decoded d;
        decode(riff({chunk("VP8L", m)}), &d);
    }
}

}  // namespace
