// Adler-32, distance codes and the DEFLATE tables (built at compile time).
#include "image_compress.h"

// Builds the length and distance tables at compile time and computes Adler-32, distance codes and
// effort numbers. dist_code inverts the dist_base table made here, so the two must agree.
static constexpr CompressTables make_tables() {
    CompressTables t{};
    const u16 len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    for (u32 i = 0; i < 29; i++) {
        t.len_base[i] = len_base[i];
        // From index 8 on, each group of four has one more extra bit: index 8 gives 1, index 27
        // gives 5.
        t.len_extra[i] = (u8)(i < 8 || i == 28 ? 0 : (i - 4) / 4);
    }
    u32 base = 1;
    for (u32 i = 0; i < 30; i++) {
        t.dist_extra[i] = (u8)(i < 4 ? 0 : (i - 2) / 2);
        t.dist_base[i] = (u16)base;
        base += 1u << t.dist_extra[i];
    }
    const u8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (u32 i = 0; i < 19; i++) t.order[i] = order[i];
    for (u32 code = 0; code < 29; code++) {
        u32 last = code == 28 ? 258 : (code == 27 ? 257 : len_base[code + 1] - 1);
        for (u32 len = len_base[code]; len <= last && len <= 258; len++) t.len_code[len] = (u8)code;
    }
    t.len_code[258] = 28;
    return t;
}
constinit const CompressTables k_compress = make_tables();

u32 adler32_update(u32 adler, const u8 *bytes, u64 length) {
    u32 s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (length > 0) {
        // 5,552 is the longest run whose sums still fit 32 bits before the modulo.
        u64 run = length < 5552 ? length : 5552;
        length -= run;
        // Sixteen bytes at a time: s2 gains 16 x s1 plus the weighted bytes.
        for (; run >= 16; run -= 16, bytes += 16) {
            u32 sum = 0, weighted = 0;
            for (u32 i = 0; i < 16; i++) {
                sum += bytes[i];
                weighted += (16 - i) * bytes[i];
            }
            s2 += 16 * s1 + weighted;
            s1 += sum;
        }
        while (run--) {
            s1 += *bytes++;
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
    }
    return s2 << 16 | s1;
}

u32 dist_code(u32 dist) {
    if (dist <= 4) return dist - 1;
    // For distance 7, e is 6 and b is 2; the bit below the top one is 1, so the code is 5.
    u32 e = dist - 1;
    u32 b = 31 - (u32)__builtin_clz(e);
    return 2 * b + ((e >> (b - 1)) & 1);
}

// Level 1 gives 1, level 6 gives 62 and level 9 gives 100.
u32 level_effort(u32 level) { return (level - 1) * 99 / 8 + 1; }
