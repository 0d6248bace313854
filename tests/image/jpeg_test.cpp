// JPEG decoder: files written by cjpeg, jpegtran and PIL against djpeg's
// accurate integer decode with nearest-sample chroma, hand-built files whose
// pixels are known exactly, and every error value on the file that causes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image.h"
#include "image_jpeg.h"
#include "lossy_judge.h"

using lossy::Bytes;
using lossy::Image;

namespace {

// Hand-built baseline files: one quantisation table of 1s, a DC table whose
// twelve categories all have 4-bit codes (category c is code c) and an AC
// table holding only end-of-block as the 1-bit code 0. Each block carries a
// DC difference and no AC term.
struct BitWriter {
    Bytes out;
    u32 acc = 0;
    i32 n = 0;
    void put(u32 v, i32 bits) {
        for (i32 i = bits - 1; i >= 0; i--) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 8) flush_byte();
        }
    }
    void flush_byte() {
        out.push_back((u8)acc);
        if ((u8)acc == 0xFF) out.push_back(0);
        acc = 0;
        n = 0;
    }
    void finish() {
        while (n != 0) put(1, 1);
    }
};

void put_dc(BitWriter *w, i32 diff) {
    u32 mag = (u32)(diff < 0 ? -diff : diff), cat = 0;
    while ((1u << cat) <= mag) cat++;
    w->put(cat, 4);
    if (cat > 0) w->put(diff < 0 ? (u32)(diff + (1 << cat) - 1) : (u32)diff, (i32)cat);
    w->put(0, 1);  // end of block
}

struct Craft {
    u32 width = 8, height = 8, ncomp = 1;
    u8 precision = 8;
    u8 sof = 0xC0;
    bool with_sos = true;
    u8 chroma_factors = 0x11;  // sampling factors of the components after the first
    std::vector<i32> dcs;      // DC differences, one per block in decoding order
    Bytes entropy;         // used instead of dcs when not empty
};

void seg(Bytes *b, u8 marker, const Bytes &payload) {
    b->push_back(0xFF);
    b->push_back(marker);
    u32 len = (u32)payload.size() + 2;
    b->push_back((u8)(len >> 8));
    b->push_back((u8)len);
    b->insert(b->end(), payload.begin(), payload.end());
}

Bytes craft_jpeg(const Craft &c) {
    Bytes b = {0xFF, 0xD8};
    Bytes dqt(65, 1);
    dqt[0] = 0;
    seg(&b, 0xDB, dqt);
    Bytes dht = {0x00};
    for (i32 i = 1; i <= 16; i++) dht.push_back(i == 4 ? 12 : 0);
    for (u8 s = 0; s < 12; s++) dht.push_back(s);
    dht.push_back(0x10);
    for (i32 i = 1; i <= 16; i++) dht.push_back(i == 1 ? 1 : 0);
    dht.push_back(0x00);
    seg(&b, 0xC4, dht);
    Bytes sof = {c.precision, (u8)(c.height >> 8), (u8)c.height, (u8)(c.width >> 8), (u8)c.width,
                 (u8)c.ncomp};
    for (u32 i = 0; i < c.ncomp; i++) {
        sof.push_back((u8)(i + 1));
        sof.push_back(i == 0 ? 0x11 : c.chroma_factors);
        sof.push_back(0);
    }
    seg(&b, c.sof, sof);
    if (c.with_sos) {
        Bytes sos = {(u8)c.ncomp};
        for (u32 i = 0; i < c.ncomp; i++) {
            sos.push_back((u8)(i + 1));
            sos.push_back(0x00);
        }
        sos.push_back(0);
        sos.push_back(63);
        sos.push_back(0);
        seg(&b, 0xDA, sos);
        if (!c.entropy.empty()) {
            b.insert(b.end(), c.entropy.begin(), c.entropy.end());
        } else {
            BitWriter w;
            for (i32 d : c.dcs) put_dc(&w, d);
            w.finish();
            b.insert(b.end(), w.out.begin(), w.out.end());
        }
    }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

JpegResult decode(const Bytes &b, i32 *w, i32 *h) { return jpeg_decode(b.data(), (u32)b.size(), w, h); }

TEST(Jpeg, SniffNeedsTheTwoStartBytes) {
    const u8 one[] = {0xFF};
    const u8 two[] = {0xFF, 0xD8};
    EXPECT_FALSE(jpeg_sniff(one, 1));
    EXPECT_TRUE(jpeg_sniff(two, 2));
    i32 w = -1, h = -1;
    JpegResult r = jpeg_decode(two, 2, &w, &h);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_EQ(r.error, 4);
    EXPECT_EQ(w, -1);  // untouched on failure
}

TEST(Jpeg, DcOfEightGivesSamplesOf129) {
    Craft c;
    c.dcs = {8};
    i32 w = 0, h = 0;
    JpegResult r = decode(craft_jpeg(c), &w, &h);
    ASSERT_NE(r.pixels, nullptr) << r.error;
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    for (i32 i = 0; i < 64; i++) EXPECT_EQ(r.pixels[i], 0xFF818181u) << i;
    image_free(r.pixels);
}

TEST(Jpeg, ColourConversionShiftsEachTermDown) {
    // Y 100 (DC -224), Cb 128 (DC 0), Cr 127 (DC -8): R 98, G 101, B 100.
    // A second MCU at Y 128, Cb 128, Cr 128 (differences back to 0) is grey 128.
    Craft c;
    c.width = 16;
    c.ncomp = 3;
    c.dcs = {-224, 0, -8, 224, 0, 8};
    i32 w = 0, h = 0;
    JpegResult r = decode(craft_jpeg(c), &w, &h);
    ASSERT_NE(r.pixels, nullptr) << r.error;
    EXPECT_EQ(r.pixels[0], 0xFF626564u);
    EXPECT_EQ(r.pixels[8 * 16 - 1], 0xFF808080u);
    image_free(r.pixels);
}

TEST(Jpeg, GreyWithLargeFactorsUsesEightByEightMcus) {
    // A 9 x 9 grey image holds four blocks, cropped to 9 x 9.
    Craft c;
    c.width = 9;
    c.height = 9;
    c.dcs = {8, 8, -16, 8};
    Bytes b = craft_jpeg(c);
    // Give the one component sampling factors 2 x 2: they are taken as 1.
    for (size_t i = 0; i + 1 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) b[i + 2 + 2 + 6 + 1] = 0x22;
    i32 w = 0, h = 0;
    JpegResult r = decode(b, &w, &h);
    ASSERT_NE(r.pixels, nullptr) << r.error;
    EXPECT_EQ(r.pixels[0], 0xFF818181u);      // block 0: 129
    EXPECT_EQ(r.pixels[8], 0xFF828282u);      // block 1: 130
    EXPECT_EQ(r.pixels[8 * 9], 0xFF808080u);  // block 2: 128
    EXPECT_EQ(r.pixels[8 * 9 + 8], 0xFF818181u);
    image_free(r.pixels);
}

TEST(Jpeg, ErrorValuesOnTheFilesThatCauseThem) {
    struct Case {
        const char *what;
        Craft craft;
        i32 error;
    };
    std::vector<Case> cases;
    Craft base;
    base.dcs = {8};
    Craft c = base;
    c.precision = 12;
    cases.push_back({"12-bit samples", c, 2});
    c = base;
    c.ncomp = 4;
    c.dcs = {0, 0, 0, 0};
    cases.push_back({"four components", c, 3});
    c = base;
    c.sof = 0xC1;
    cases.push_back({"extended sequential", c, 4});
    c = base;
    c.sof = 0xC3;
    cases.push_back({"lossless", c, 4});
    c = base;
    c.sof = 0xC9;
    cases.push_back({"arithmetic coding", c, 4});
    c = base;
    c.with_sos = false;
    cases.push_back({"no scan", c, 5});
    c = base;
    c.height = 0;
    cases.push_back({"height 0", c, 6});
    c = base;
    c.entropy = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    cases.push_back({"bad Huffman code", c, 7});
    c = base;
    c.entropy = {0x8F};  // category 8, then only 4 of its 8 bits
    cases.push_back({"extra bits run out", c, 8});
    c = base;
    c.ncomp = 3;
    c.dcs = {0, 0};  // the third component's block is missing
    cases.push_back({"entropy data run out", c, 7});
    // A component with no blocks: nothing would write the samples it gives.
    for (u8 factors : {0x01, 0x10, 0x00}) {
        c = base;
        c.ncomp = 3;
        c.dcs = {0, 0, 0};
        c.chroma_factors = factors;
        cases.push_back({"a zero sampling factor", c, 8});
    }
    for (const Case &k : cases) {
        i32 w = -1, h = -1;
        JpegResult r = decode(craft_jpeg(k.craft), &w, &h);
        EXPECT_EQ(r.pixels, nullptr) << k.what;
        EXPECT_EQ(r.error, k.error) << k.what;
        EXPECT_EQ(w, -1) << k.what;
    }
}

TEST(Jpeg, SegmentsRunningPastTheData) {
    Craft c;
    c.dcs = {8};
    Bytes b = craft_jpeg(c);
    // A DQT whose length runs past the end: 8.
    Bytes cut(b.begin(), b.begin() + 30);
    i32 w = 0, h = 0;
    EXPECT_EQ(decode(cut, &w, &h).error, 8);
    // An application segment that runs past the end is only skipped: no frame.
    Bytes app = {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 1, 2, 3};
    EXPECT_EQ(decode(app, &w, &h).error, 4);
    // Every prefix of a good file ends in a result, never a crash.
    for (size_t n = 0; n <= b.size(); n++) {
        Bytes p(b.begin(), b.begin() + n);
        JpegResult r = decode(p, &w, &h);
        if (r.pixels) image_free(r.pixels);
        else EXPECT_GE(r.error, 1);
    }
}

TEST(Jpeg, FramesTooLargeForMemoryAreRefused) {
    // 65535 x 65535 colour with 4 x 4 luma factors: the output alone would
    // pass 2^32 bytes, so the decode fails with an error value, never a stop.
    Craft c;
    c.width = 65535;
    c.height = 65535;
    c.dcs = {8};
    i32 w = -1, h = -1;
    JpegResult r = decode(craft_jpeg(c), &w, &h);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(w, -1);
}

TEST(Jpeg, ProgressiveFramesTooLargeForMemoryAreRefused) {
    Craft c;
    c.width = 65535;
    c.height = 65535;
    c.sof = 0xC2;
    c.dcs = {8};
    i32 w = -1, h = -1;
    JpegResult r = decode(craft_jpeg(c), &w, &h);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_NE(r.error, 0);
}

TEST(Jpeg, BaselineTableSlotsTakeOnlyTheirNumbers) {
    // A DHT for AC table 2 in a baseline file fills DC table 0: here it
    // replaces the DC table with one whose only code is category 0, so the
    // bits 0 0 111111 read as DC category 0 and end of block (grey 128);
    // with the first DC table they would be category 3 and run out.
    Craft c;
    c.entropy = {0x3F};
    Bytes b = craft_jpeg(c);
    Bytes dht = {0xFF, 0xC4, 0x00, 0x14, 0x12};
    for (i32 i = 1; i <= 16; i++) dht.push_back(i == 1 ? 1 : 0);
    dht.push_back(0x00);
    size_t sof = 0;
    for (size_t i = 2; i + 1 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_GT(sof, 0u);
    b.insert(b.begin() + (long)sof, dht.begin(), dht.end());
    i32 w = 0, h = 0;
    JpegResult r = decode(b, &w, &h);
    ASSERT_NE(r.pixels, nullptr) << r.error;
    EXPECT_EQ(r.pixels[0], 0xFF808080u);
    image_free(r.pixels);
}

// ---------------------------------------------------------------------------
// Against djpeg

struct Corpus {
    i32 max_diff = 0;
    double min_psnr = 99.0;
    i32 files = 0;
};

// Decodes name with the library and with djpeg -dct int -nosmooth and adds
// the distance to the corpus figures.
void judge_file(const std::string &name, Corpus *corpus) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(lossy::run("djpeg -dct int -nosmooth -pnm " + name + " > " + name + ".pnm"));
    Image ref;
    ASSERT_TRUE(lossy::read_pnm(lossy::path_of(name + ".pnm"), &ref));
    Bytes data = lossy::read_file(lossy::path_of(name));
    i32 w = 0, h = 0;
    PixelBuffer px = image_decode(data.data(), data.size(), &w, &h);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ((u32)w, ref.width);
    ASSERT_EQ((u32)h, ref.height);
    lossy::Distance d = lossy::distance(px, ref, true);
    image_free(px);
    if (d.max_diff > corpus->max_diff) corpus->max_diff = d.max_diff;
    if (d.psnr < corpus->min_psnr) corpus->min_psnr = d.psnr;
    corpus->files++;
}

const char *k_colour_scans =
    "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n0: 6-63, 0, 2;\n"
    "0: 1-63, 2, 1;\n0,1,2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n1: 1-63, 1, 0;\n0: 1-63, 1, 0;\n";
const char *k_grey_scans = "0: 0-0, 0, 1;\n0: 1-9, 0, 2;\n0: 10-63, 0, 2;\n0: 1-63, 2, 1;\n"
                           "0: 1-63, 1, 0;\n0: 0-0, 1, 0;\n";

// The bounds the corpus holds: the inverse DCT's row-first order and the
// 8-bit colour constants (djpeg rounds with 16-bit ones) differ from djpeg by
// at most this much.
constexpr i32 k_max_channel_diff = 4;
constexpr double k_min_psnr = 48.0;

TEST(JpegJudged, CjpegFilesMatchDjpeg) {
    LOSSY_NEED("cjpeg");
    LOSSY_NEED("djpeg");
    ASSERT_TRUE(lossy::write_file(lossy::path_of("colour.scans"),
                                  Bytes(k_colour_scans, k_colour_scans + strlen(k_colour_scans))));
    ASSERT_TRUE(lossy::write_file(lossy::path_of("grey.scans"),
                                  Bytes(k_grey_scans, k_grey_scans + strlen(k_grey_scans))));
    const u32 sizes[][2] = {{1, 1}, {17, 9}, {31, 37}, {67, 41}, {160, 120}};
    const char *options[] = {
        "",                              // baseline 4:2:0
        "-sample 1x1",                   // 4:4:4
        "-sample 2x1",                   // 4:2:2
        "-sample 1x2 -quality 40",       // 4:4:0
        "-progressive",                  // progressive 4:2:0
        "-progressive -sample 1x1",      //
        "-progressive -sample 2x1 -quality 97",
        "-grayscale",                    //
        "-grayscale -progressive",       //
        "-restart 1",                    // a restart interval of one MCU row
        "-restart 3B -sample 2x1",       // every three MCUs
        "-progressive -restart 2B",      //
        "-scans colour.scans",           // spectral selection and successive approximation
        "-grayscale -scans grey.scans",  //
        "-optimize -quality 100 -sample 1x1",
        // Components at rates of their own: each takes its own nearest sample.
        "-sample 1x1,2x2,1x1",              // Cb above the rate of Y and Cr
        "-sample 2x1,1x2,1x1",              // Cb and Cr differ
        "-progressive -sample 1x2,2x1,1x1", // Y below the frame's rate
        "-sample 4x1,2x1,1x1 -restart 1",   //
    };
    Corpus corpus;
    for (const auto &s : sizes) {
        std::string src = "src" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + ".ppm";
        ASSERT_TRUE(lossy::write_pnm(lossy::path_of(src), lossy::make_picture(s[0], s[1], s[0], false), false));
        for (size_t i = 0; i < sizeof options / sizeof options[0]; i++) {
            std::string name = "c" + std::to_string(s[0]) + "_" + std::to_string(i) + ".jpg";
            ASSERT_TRUE(lossy::run(std::string("cjpeg ") + options[i] + " " + src + " > " + name))
                << options[i];
            judge_file(name, &corpus);
        }
    }
    printf("cjpeg corpus: %d files, largest channel difference %d, lowest PSNR %.2f dB\n",
           corpus.files, corpus.max_diff, corpus.min_psnr);
    EXPECT_LE(corpus.max_diff, k_max_channel_diff);
    EXPECT_GE(corpus.min_psnr, k_min_psnr);
}

TEST(JpegJudged, PilFilesMatchDjpeg) {
    LOSSY_NEED("djpeg");
    if (!lossy::have_pil()) GTEST_SKIP() << "judge missing: python3-pil";
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("pil.ppm"), lossy::make_picture(53, 29, 5, false), false));
    const char *script =
        "from PIL import Image\n"
        "im = Image.open('pil.ppm')\n"
        "for i, (q, sub, prog) in enumerate([(75, 0, False), (75, 1, False), (75, 2, False),\n"
        "                                    (90, 2, True), (95, 0, True), (50, 1, True)]):\n"
        "    im.save('pil%d.jpg' % i, quality=q, subsampling=sub, progressive=prog)\n"
        "im.convert('L').save('pil6.jpg', quality=80)\n"
        "im.convert('L').save('pil7.jpg', quality=80, progressive=True)\n";
    ASSERT_TRUE(lossy::write_file(lossy::path_of("pil.py"), Bytes(script, script + strlen(script))));
    ASSERT_TRUE(lossy::run("/usr/bin/python3 pil.py"));
    Corpus corpus;
    for (i32 i = 0; i < 8; i++) judge_file("pil" + std::to_string(i) + ".jpg", &corpus);
    printf("PIL corpus: %d files, largest channel difference %d, lowest PSNR %.2f dB\n",
           corpus.files, corpus.max_diff, corpus.min_psnr);
    EXPECT_LE(corpus.max_diff, k_max_channel_diff);
    EXPECT_GE(corpus.min_psnr, k_min_psnr);
}

TEST(JpegJudged, ImageMagickFilesMatchDjpeg) {
    LOSSY_NEED("djpeg");
    if (!lossy::have_tool("convert")) GTEST_SKIP() << "judge missing: imagemagick";
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("im.ppm"), lossy::make_picture(41, 27, 8, false), false));
    const char *options[] = {
        "-quality 80 -sampling-factor 2x2",
        "-quality 90 -sampling-factor 1x1",
        "-quality 70 -sampling-factor 2x1 -interlace Plane",
        "-quality 85 -colorspace Gray",
        "-quality 60 -interlace JPEG -define jpeg:restart-interval=2",
    };
    Corpus corpus;
    for (size_t i = 0; i < sizeof options / sizeof options[0]; i++) {
        std::string name = "im" + std::to_string(i) + ".jpg";
        ASSERT_TRUE(lossy::run(std::string("convert im.ppm ") + options[i] + " " + name)) << options[i];
        judge_file(name, &corpus);
    }
    printf("ImageMagick corpus: %d files, largest channel difference %d, lowest PSNR %.2f dB\n",
           corpus.files, corpus.max_diff, corpus.min_psnr);
    EXPECT_LE(corpus.max_diff, k_max_channel_diff);
    EXPECT_GE(corpus.min_psnr, k_min_psnr);
}

Bytes decode_exact(const std::string &name, i32 *w, i32 *h) {
    Bytes data = lossy::read_file(lossy::path_of(name));
    PixelBuffer px = image_decode(data.data(), data.size(), w, h);
    Bytes out;
    if (!px) return out;
    out.assign((const u8 *)px, (const u8 *)px + (size_t)*w * *h * 4);
    image_free(px);
    return out;
}

TEST(JpegJudged, ProgressiveEqualsBaselineWithTheSameCoefficients) {
    LOSSY_NEED("cjpeg");
    LOSSY_NEED("jpegtran");
    ASSERT_TRUE(lossy::write_file(lossy::path_of("colour.scans"),
                                  Bytes(k_colour_scans, k_colour_scans + strlen(k_colour_scans))));
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("pe.ppm"), lossy::make_picture(45, 27, 9, false), false));
    for (const char *opt : {"", "-sample 1x1", "-sample 2x1", "-grayscale"}) {
        SCOPED_TRACE(opt);
        ASSERT_TRUE(lossy::run(std::string("cjpeg ") + opt + " pe.ppm > pe.jpg"));
        ASSERT_TRUE(lossy::run("jpegtran -progressive pe.jpg > pe_p.jpg"));
        std::string scans = std::string(opt) == "-grayscale" ? "-progressive" : "-scans colour.scans";
        ASSERT_TRUE(lossy::run("jpegtran " + scans + " -restart 1B pe.jpg > pe_s.jpg"));
        i32 w0, h0, w1, h1, w2, h2;
        Bytes base = decode_exact("pe.jpg", &w0, &h0);
        ASSERT_FALSE(base.empty());
        EXPECT_EQ(decode_exact("pe_p.jpg", &w1, &h1), base);
        EXPECT_EQ(decode_exact("pe_s.jpg", &w2, &h2), base);
    }
}

TEST(JpegJudged, OnlyTheFirstOfSeveralSequentialScansIsRead) {
    LOSSY_NEED("cjpeg");
    LOSSY_NEED("djpeg");
    const char *script = "0;\n1;\n2;\n";
    ASSERT_TRUE(lossy::write_file(lossy::path_of("seq.scans"), Bytes(script, script + strlen(script))));
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("seq.ppm"), lossy::make_picture(24, 16, 4, false), false));
    ASSERT_TRUE(lossy::run("cjpeg -sample 1x1 -scans seq.scans seq.ppm > seq.jpg"));
    ASSERT_TRUE(lossy::run("djpeg -dct int -nosmooth -pnm seq.jpg > seq.jpg.pnm"));
    Image ref;
    ASSERT_TRUE(lossy::read_pnm(lossy::path_of("seq.jpg.pnm"), &ref));
    Bytes b = lossy::read_file(lossy::path_of("seq.jpg"));
    i32 w = 0, h = 0;
    JpegResult r = decode(b, &w, &h);
    // Either a failure or colours that are not djpeg's: the chroma scans
    // are never seen.
    if (r.pixels) {
        EXPECT_GT(lossy::distance(r.pixels, ref, false).max_diff, 8);
        image_free(r.pixels);
    } else {
        EXPECT_TRUE(r.error == 7 || r.error == 8) << r.error;
    }
}

TEST(JpegJudged, ArithmeticCodingIsRefused) {
    LOSSY_NEED("cjpeg");
    LOSSY_NEED("jpegtran");
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("ar.ppm"), lossy::make_picture(16, 16, 1, false), false));
    ASSERT_TRUE(lossy::run("cjpeg ar.ppm > ar.jpg && jpegtran -arithmetic ar.jpg > ar_a.jpg"));
    Bytes b = lossy::read_file(lossy::path_of("ar_a.jpg"));
    i32 w = -1, h = -1;
    JpegResult r = decode(b, &w, &h);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_EQ(r.error, 4);
    // Through the interface: recognised but not decodable.
    EXPECT_EQ(image_decode(b.data(), b.size(), &w, &h), nullptr);
    EXPECT_EQ(w, 1);
}

TEST(JpegJudged, BadProgressiveScanHeaders) {
    LOSSY_NEED("cjpeg");
    ASSERT_TRUE(lossy::write_pnm(lossy::path_of("ps.ppm"), lossy::make_picture(16, 16, 2, false), false));
    ASSERT_TRUE(lossy::run("cjpeg -progressive ps.ppm > ps.jpg"));
    Bytes b = lossy::read_file(lossy::path_of("ps.jpg"));
    size_t sos = 0;
    for (size_t i = 2; i + 1 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_GT(sos, 0u);
    ASSERT_EQ(b[sos + 4], 3);  // the first scan is the interleaved DC scan
    const size_t ss = sos + 4 + 1 + 6;
    struct Edit {
        const char *what;
        size_t at;
        u8 value;
    } edits[] = {
        {"Ss 1 with three components", ss, 1},
        {"Se 64", ss + 1, 64},
        {"Ss 0 and Se 5", ss + 1, 5},
        {"Al 14", ss + 2, 14},
        {"a selector naming no component", sos + 5, 9},
    };
    for (const Edit &e : edits) {
        Bytes m = b;
        m[e.at] = e.value;
        i32 w = 0, h = 0;
        JpegResult r = decode(m, &w, &h);
        EXPECT_EQ(r.pixels, nullptr) << e.what;
        EXPECT_EQ(r.error, 8) << e.what;
    }
    // Truncated anywhere, a progressive file gives an error or pixels, no crash.
    for (size_t n = 2; n < b.size(); n += 7) {
        Bytes p(b.begin(), b.begin() + n);
        i32 w = 0, h = 0;
        JpegResult r = decode(p, &w, &h);
        if (r.pixels) image_free(r.pixels);
    }
}

}  // namespace
