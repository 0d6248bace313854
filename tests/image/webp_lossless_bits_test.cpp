// WebP lossless bitstreams built bit by bit here, for the decoder's rules that
// no encoder's files reach on purpose: colour indexes past the table, the
// distance map's clamp, zero-bit codes, codes that do not fill their space,
// data that stop early, a transform given twice, and codes longer than the
// first look-up.
#include <gtest/gtest.h>

#include <vector>

#include "image_rt.h"
#include "image_vp8l.h"

namespace {

typedef std::vector<u8> Bytes;

// Bits least significant first, as the lossless format reads them.
struct Bits {
    Bytes b;
    size_t n = 0;
    void put(u32 v, u32 count) {
        for (u32 i = 0; i < count; i++, n++) {
            if (n % 8 == 0) b.push_back(0);
            b.back() |= (u8)(((v >> i) & 1) << (n % 8));
        }
    }
};

// A canonical prefix code: codes assigned in (length, symbol) order.
struct Code {
    std::vector<u8> len;
    std::vector<u32> code;
};

Code canonical(const std::vector<u8> &len) {
    Code c{len, std::vector<u32>(len.size(), 0)};
    u32 next = 0;
    for (u32 l = 1; l <= 15; l++) {
        for (size_t s = 0; s < len.size(); s++)
            if (len[s] == l) c.code[s] = next++;
        next <<= 1;
    }
    return c;
}

// A symbol's code goes out most significant bit first.
void emit(Bits *w, const Code &c, u32 sym) {
    for (i32 i = c.len[sym] - 1; i >= 0; i--) w->put((c.code[sym] >> i) & 1, 1);
}

// A simple code of one or two symbols (each below 256).
void simple(Bits *w, std::vector<u32> syms) {
    w->put(1, 1);
    w->put((u32)syms.size() - 1, 1);
    if (syms[0] < 2) {
        w->put(0, 1);
        w->put(syms[0], 1);
    } else {
        w->put(1, 1);
        w->put(syms[0], 8);
    }
    if (syms.size() == 2) w->put(syms[1], 8);
}

// A normal code with the given lengths (one per alphabet symbol): the code
// length code gives symbols 0..15 four bits each, so every length is written
// literally as its own four-bit code.
void normal(Bits *w, const std::vector<u8> &lengths) {
    w->put(0, 1);
    w->put(19 - 4, 4);  // all 19 code length code lengths follow
    static const u8 order[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (u8 s : order) w->put(s <= 15 ? 4 : 0, 3);
    w->put(0, 1);  // no max: one length per alphabet symbol
    std::vector<u8> cl(19, 0);
    for (u32 s = 0; s <= 15; s++) cl[s] = 4;
    Code clc = canonical(cl);
    for (u8 l : lengths) emit(w, clc, l);
}

constexpr u32 k_green_alphabet = 256 + 24;

// Green lengths with only the given symbols used.
std::vector<u8> green_lengths(std::vector<std::pair<u32, u8>> used) {
    std::vector<u8> l(k_green_alphabet, 0);
    for (auto &u : used) l[u.first] = u.second;
    return l;
}

void header(Bits *w, u32 width, u32 height) {
    w->put(0x2F, 8);
    w->put(width - 1, 14);
    w->put(height - 1, 14);
    w->put(0, 1);  // alpha hint
    w->put(0, 3);  // version
}

struct Decoded {
    u32 *px = nullptr;
    u32 w = 0, h = 0;
    ~Decoded() { rt_free(px, 0); }
};

void decode(const Bits &w, u32 width, u32 height, Decoded *d) {
    d->px = vp8l_decode(w.b.data(), (u32)w.b.size(), 0, 0, false);
    d->w = width;
    d->h = height;
}

// Colour indexing with 2, 3, 4, 5, 16 and 17 colours: 8, 4, 4, 2, 2 and 1
// pixels per packed green byte; an index equal to the number of colours
// (where the field can hold it) gives transparent black.
TEST(WebpLosslessBits, ColourIndexesPackedAndPastTheTable) {
    for (u32 n : {2u, 3u, 4u, 5u, 16u, 17u}) {
        for (u32 width : {8u, 7u}) {
            u32 bits = n <= 2 ? 3 : n <= 4 ? 2 : n <= 16 ? 1 : 0;
            u32 per = 1u << bits, field = 8 >> bits, xsize = (width + per - 1) / per;
            std::vector<u32> idx(width);
            for (u32 i = 0; i < width; i++) idx[i] = (i * 3 + 1) % n;
            bool past = n < (1u << field);
            if (past) idx[width - 1] = n;
            // The table: n entries all coded as v, so entry k is (k + 1) * v
            // channel by channel (the entries are sent as differences).
            const u32 v = 0x41112131u;
            std::vector<u32> table(n);
            for (u32 k = 0; k < n; k++) {
                u32 e = 0;
                for (u32 s = 0; s < 32; s += 8) e |= (((v >> s) & 255) * (k + 1) & 255) << s;
                table[k] = e;
            }
            Bits w;
            header(&w, width, 1);
            w.put(1, 1);
            w.put(3, 2);
            w.put(n - 1, 8);
            w.put(0, 1);  // table: no cache
            simple(&w, {(v >> 8) & 255});
            simple(&w, {(v >> 16) & 255});
            simple(&w, {v & 255});
            simple(&w, {v >> 24});
            simple(&w, {0});
            w.put(0, 1);  // no more transforms
            w.put(0, 1);  // main image: no cache
            w.put(0, 1);  // no meta codes
            std::vector<u8> lit(k_green_alphabet, 0);
            for (u32 s = 0; s < 256; s++) lit[s] = 8;
            normal(&w, lit);
            simple(&w, {0});
            simple(&w, {0});
            simple(&w, {0});
            simple(&w, {0});
            Code green = canonical(lit);
            for (u32 x = 0; x < xsize; x++) {
                u32 g = 0;
                for (u32 j = 0; j < per && x * per + j < width; j++) g |= idx[x * per + j] << (j * field);
                emit(&w, green, g);
            }
            Decoded d;
            decode(w, width, 1, &d);
            ASSERT_NE(d.px, nullptr) << n << " colours, width " << width;
            for (u32 i = 0; i < width; i++)
                EXPECT_EQ(d.px[i], idx[i] < n ? table[idx[i]] : 0u) << n << " colours, pixel " << i;
        }
    }
}

// Two literals (red 10 and red 20) then backward references of length 1.
Bits with_references(u32 width, u32 height, u32 dist_prefix, u32 refs) {
    Bits w;
    header(&w, width, height);
    w.put(0, 1);
    w.put(0, 1);
    w.put(0, 1);
    std::vector<u8> gl = green_lengths({{0, 1}, {256, 1}});
    normal(&w, gl);
    simple(&w, {10, 20});
    simple(&w, {0});
    simple(&w, {255});
    simple(&w, {dist_prefix});
    Code green = canonical(gl);
    for (u32 i = 0; i < width * height - refs; i++) {
        emit(&w, green, 0);
        w.put(i & 1, 1);  // red: 0 gives 10, 1 gives 20
    }
    for (u32 i = 0; i < refs; i++) emit(&w, green, 256);  // length prefix 0: one pixel
    return w;
}

TEST(WebpLosslessBits, DistanceCodes) {
    // Distance code 1 (prefix 0) is one row up: the second row copies the first.
    Decoded a;
    decode(with_references(2, 2, 0, 2), 2, 2, &a);
    ASSERT_NE(a.px, nullptr);
    EXPECT_EQ(a.px[0], 0xFF0A0000u);
    EXPECT_EQ(a.px[1], 0xFF140000u);
    EXPECT_EQ(a.px[2], 0xFF0A0000u);
    EXPECT_EQ(a.px[3], 0xFF140000u);
    // Distance code 4 (prefix 3) is one row up and one column right: with a
    // width of 1 that is 0, which becomes 1, the pixel before.
    Decoded b;
    decode(with_references(1, 3, 3, 1), 1, 3, &b);
    ASSERT_NE(b.px, nullptr);
    EXPECT_EQ(b.px[0], 0xFF0A0000u);
    EXPECT_EQ(b.px[1], 0xFF140000u);
    EXPECT_EQ(b.px[2], 0xFF140000u);
    // A reference before the first pixel fails.
    Decoded c;
    decode(with_references(2, 2, 0, 3), 2, 2, &c);
    EXPECT_EQ(c.px, nullptr);
}

// 64 x 1 pixels whose every code uses no bits: a code that read even one bit
// per pixel would run out of data.
Bits zero_bit_image(void (*red)(Bits *)) {
    Bits w;
    header(&w, 64, 1);
    w.put(0, 1);
    w.put(0, 1);
    w.put(0, 1);
    simple(&w, {5});
    red(&w);
    simple(&w, {0});
    simple(&w, {255});
    simple(&w, {0});
    return w;
}

TEST(WebpLosslessBits, CodesOfOneUsedSymbolReadNoBits) {
    void (*forms[])(Bits *) = {
        [](Bits *w) { simple(w, {7, 7}); },                     // two equal simple symbols
        [](Bits *w) {                                           // one symbol of length 5
            std::vector<u8> l(256, 0);
            l[7] = 5;
            normal(w, l);
        },
    };
    for (auto form : forms) {
        Decoded d;
        decode(zero_bit_image(form), 64, 1, &d);
        ASSERT_NE(d.px, nullptr);
        for (u32 i = 0; i < 64; i++) EXPECT_EQ(d.px[i], 0xFF070500u) << i;
    }
    // Two different simple symbols take one bit each: 64 bits are not there.
    Decoded two;
    decode(zero_bit_image([](Bits *w) { simple(w, {7, 8}); }), 64, 1, &two);
    EXPECT_EQ(two.px, nullptr);
}

TEST(WebpLosslessBits, CodesThatDoNotFillTheirSpaceFail) {
    struct {
        std::vector<std::pair<u32, u8>> used;
        bool ok;
    } cases[] = {
        {{{0, 1}, {1, 1}}, true},           // complete
        {{{0, 1}, {1, 1}, {2, 2}}, false},  // oversubscribed
        {{{0, 2}, {1, 2}}, false},          // incomplete
        {{}, false},                        // no used symbol
    };
    for (auto &c : cases) {
        Bits w;
        header(&w, 1, 1);
        w.put(0, 1);
        w.put(0, 1);
        w.put(0, 1);
        normal(&w, green_lengths(c.used));
        for (int i = 0; i < 4; i++) simple(&w, {0});
        w.put(0, 8);  // the pixel's green bits
        Decoded d;
        decode(w, 1, 1, &d);
        EXPECT_EQ(d.px != nullptr, c.ok) << c.used.size() << " symbols";
    }
}

// Literal pixels of green 8-bit codes: the data stop before the last one.
TEST(WebpLosslessBits, DataEndingBeforeTheLastPixel) {
    for (bool whole : {true, false}) {
        Bits w;
        header(&w, 3, 1);
        w.put(0, 1);
        w.put(0, 1);
        w.put(0, 1);
        std::vector<u8> lit(k_green_alphabet, 0);
        for (u32 s = 0; s < 256; s++) lit[s] = 8;
        normal(&w, lit);
        for (int i = 0; i < 4; i++) simple(&w, {0});
        Code green = canonical(lit);
        emit(&w, green, 0x11);
        emit(&w, green, 0x22);
        if (whole) emit(&w, green, 0x33);
        Decoded d;
        decode(w, 3, 1, &d);
        if (whole) {
            ASSERT_NE(d.px, nullptr);
            EXPECT_EQ(d.px[2], 0x00003300u);
        } else {
            EXPECT_EQ(d.px, nullptr);
        }
    }
}

// Subtract-green once decodes; the same transform twice gives null.
TEST(WebpLosslessBits, ATransformReadTwiceFails) {
    for (u32 times : {1u, 2u}) {
        Bits w;
        header(&w, 1, 1);
        for (u32 i = 0; i < times; i++) {
            w.put(1, 1);
            w.put(2, 2);
        }
        w.put(0, 1);
        w.put(0, 1);
        w.put(0, 1);
        simple(&w, {0x10});
        simple(&w, {0x01});
        simple(&w, {0x02});
        simple(&w, {0xFF});
        simple(&w, {0});
        Decoded d;
        decode(w, 1, 1, &d);
        if (times == 1) {
            ASSERT_NE(d.px, nullptr);
            EXPECT_EQ(d.px[0], 0xFF111012u);
        } else {
            EXPECT_EQ(d.px, nullptr);
        }
    }
}

}  // namespace

namespace {

// Green codes longer than the decoder's 8-bit first look-up: one of 7, 9 and
// 11 bits (second tables of 1 and 3 bits under many prefixes) and a chain of
// lengths 1 to 15 (one second table of 7 bits). Each literal symbol of the
// code is one pixel of a row.
TEST(WebpLosslessBits, CodesLongerThanEightBits) {
    std::vector<u8> mixed(k_green_alphabet, 0), chain(k_green_alphabet, 0);
    for (u32 s = 0; s < 272; s++) mixed[s] = s < 96 ? 7 : s < 208 ? 9 : 11;
    for (u32 s = 0; s < 16; s++) chain[s] = s < 14 ? (u8)(s + 1) : 15;
    for (const std::vector<u8> *lengths : {&mixed, &chain}) {
        std::vector<u32> syms;
        for (u32 s = 0; s < 256; s++)
            if ((*lengths)[s]) syms.push_back(s);
        Bits w;
        header(&w, (u32)syms.size(), 1);
        w.put(0, 1);
        w.put(0, 1);
        w.put(0, 1);
        normal(&w, *lengths);
        for (int i = 0; i < 4; i++) simple(&w, {0});
        Code green = canonical(*lengths);
        for (u32 s : syms) emit(&w, green, s);
        Decoded d;
        decode(w, (u32)syms.size(), 1, &d);
        ASSERT_NE(d.px, nullptr);
        for (size_t i = 0; i < syms.size(); i++) EXPECT_EQ(d.px[i], syms[i] << 8) << i;
    }
}

}  // namespace
