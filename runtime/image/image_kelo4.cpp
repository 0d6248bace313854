// kelo version 4: a range coder with adaptive bits and frequency tables,
// intra prediction with a small dictionary of learned 8 x 8 patterns, 8 x 8
// and 16 x 16 transform blocks chosen by a rate-distortion test, and the file
// layout around the planes. Files with flag bit 2 go to the context-mixing
// coder (image_kelo_cm.cpp).
#include "image_kelo.h"

// ---- Range coder ----

struct Kelo4Encoder {
    // Together these name the interval [low, low + range) that holds every continuation of the
    // stream. Coding a symbol narrows it, and normalizing shifts out top bytes that can no longer
    // change.
    u32 low, range;
    ByteBuf out;
    // Turns false at the first failed push and stays false, so the coding functions need no checks
    // of their own. kelo4_plane_write looks at it once, before it writes the stream.
    bool ok;
};

// Bytes a plane's decoder may ask for past its data before the stream counts
// as damaged (a whole stream asks for none).
constexpr u32 K4_PAST_LIMIT = 4;

// Mirrors the encoder's low and range, with code as the four stream bytes currently in view. Every
// step must change low and range exactly as the encoder did, or all later symbols come out
// different.
struct Kelo4Decoder {
    u32 low, range, code;
    const u8 *data;
    u32 pos, size;
    u32 past;  // bytes asked for past the end (read as 0)
};

static void kelo4_enc_init(Kelo4Encoder *e) {
    e->low = 0;
    e->range = 0xFFFFFFFFu;
    bytebuf_init(&e->out);
    e->ok = true;
}

static void kelo4_enc_put(Kelo4Encoder *e, u8 byte) {
    if (!bytebuf_push(&e->out, byte)) e->ok = false;
}

// Shifts out settled bytes until the interval spans at least two top-byte values and range is at
// least 65536. That minimum keeps range / total above zero, since totals here go no higher than
// 16383. The decoder repeats the same loop, so a change in one must be made in the other.
static void kelo4_enc_normalize(Kelo4Encoder *e) {
    for (;;) {
        if (((e->low ^ (e->low + e->range)) >> 24) != 0) {
            if (e->range >= 65536) return;
            // The interval is small but straddles a top-byte boundary, so no byte would ever
            // settle. Cutting range to end at the next multiple of 65536 settles it without
            // carries: low 0x12FFFF00 with range 0x8000 becomes range 0x100. The result cannot be
            // 0, because a low ending in 0000 with so small a range would not straddle anything.
            e->range = (0u - e->low) & 0xFFFF;
        }
        kelo4_enc_put(e, (u8)(e->low >> 24));
        e->low <<= 8;
        e->range <<= 8;
    }
}

// The symbol owns the slots cum to cum + count - 1 out of total. The division remainder is
// dropped, leaving a little of the range unused. A count of 0 would leave an empty interval, so
// the models keep each symbol's share above zero.
static void kelo4_enc_code(Kelo4Encoder *e, u32 cum, u32 count, u32 total) {
    u32 r = e->range / total;
    e->low += cum * r;
    e->range = count * r;
    kelo4_enc_normalize(e);
}

// Sends all four bytes of low. The decoder takes four bytes at its start and one for each shift,
// which equals what the encoder wrote, so a whole stream is used up exactly and past stays 0.
static void kelo4_enc_flush(Kelo4Encoder *e) {
    for (i32 i = 0; i < 4; i++) {
        kelo4_enc_put(e, (u8)(e->low >> 24));
        e->low <<= 8;
    }
}

// Past the end it supplies zeros and counts them instead of failing here. kelo4_plane_decode looks
// at the count before each block and gives up once it exceeds K4_PAST_LIMIT.
static u32 kelo4_dec_byte(Kelo4Decoder *d) {
    if (d->pos < d->size) return d->data[d->pos++];
    d->past++;
    return 0;
}

static void kelo4_dec_init(Kelo4Decoder *d, const u8 *bytes, u32 size) {
    d->low = 0;
    d->range = 0xFFFFFFFFu;
    d->code = 0;
    d->data = bytes;
    d->pos = 0;
    d->size = size;
    d->past = 0;
    for (i32 i = 0; i < 4; i++) d->code = d->code << 8 | kelo4_dec_byte(d);
}

// Leaves range divided by total, which kelo4_dec_code then multiplies back up. The two must
// therefore be called in pairs, in this order. The result can reach total or more when code lies
// in the unused remainder, so callers must cope with targets that are too large.
static u32 kelo4_dec_target(Kelo4Decoder *d, u32 total) {
    d->range /= total;
    return (d->code - d->low) / d->range;
}

static void kelo4_dec_code(Kelo4Decoder *d, u32 cum, u32 count) {
    d->low += cum * d->range;
    d->range *= count;
    for (;;) {
        if (((d->low ^ (d->low + d->range)) >> 24) != 0) {
            if (d->range >= 65536) return;
            d->range = (0u - d->low) & 0xFFFF;
        }
        d->code = d->code << 8 | kelo4_dec_byte(d);
        d->low <<= 8;
        d->range <<= 8;
    }
}

// ---- Bit probabilities (of a 0, in 1/4096) and frequency tables ----

void kelo4_prob_update(u32 *cells, i32 i, u32 bit) {
    // Moves p by 1/32 of its distance to the end it heads for: from 2048 a 1 gives 1984 and a 0
    // gives 2112. The shifts reach zero at 31 and at 4065, so neither bit value ever loses its
    // whole share of the range.
    u32 p = cells[i];
    cells[i] = bit ? p - (p >> 5) : p + ((4096 - p) >> 5);
}

static void kelo4_enc_bit(Kelo4Encoder *e, u32 *cells, i32 i, u32 bit) {
    u32 p = cells[i];
    // A 0 takes the lower p slots of 4096 and a 1 the rest. The cell is updated only after coding,
    // because the decoder has to read the bit with the old value before it can make the same
    // update.
    if (bit) kelo4_enc_code(e, p, 4096 - p, 4096);
    else kelo4_enc_code(e, 0, p, 4096);
    kelo4_prob_update(cells, i, bit);
}

static u32 kelo4_dec_bit(Kelo4Decoder *d, u32 *cells, i32 i) {
    u32 p = cells[i];
    // A target beyond 4095 also counts as a 1, so damaged data still yields a valid bit.
    u32 bit = kelo4_dec_target(d, 4096) >= p;
    if (bit) kelo4_dec_code(d, p, 4096 - p);
    else kelo4_dec_code(d, 0, p);
    kelo4_prob_update(cells, i, bit);
    return bit;
}

void kelo4_freq_init(Kelo4FreqTable *t, u32 symbols) {
    // Starting at 1 rather than 0 makes symbols codable before they have been seen. Entries from
    // symbols upward stay 0 and are not searched or halved.
    for (u32 i = 0; i < 256; i++) t->count[i] = i < symbols ? 1 : 0;
    t->total = symbols;
    t->symbols = symbols;
}

// Adds 8 to the seen symbol and halves the table once the total passes 16383, so recent symbols
// weigh more. A 256-symbol table starts at 256, reaches 16376 after 2015 updates and is halved on
// the next one, at 16384.
void kelo4_freq_update(Kelo4FreqTable *t, u32 s) {
    t->count[s] += 8;
    u32 total = t->total + 8;
    if (total > 16383) {
        total = 0;
        for (u32 i = 0; i < t->symbols; i++) {
            // Rounding up keeps a count of 1 at 1, so no symbol becomes impossible to code. The
            // total is summed afresh because these roundings make it differ from half the old one.
            t->count[i] = (t->count[i] + 1) >> 1;
            total += t->count[i];
        }
    }
    t->total = total;
}

static void kelo4_freq_encode(Kelo4Encoder *e, Kelo4FreqTable *t, u32 s) {
    u32 cum = 0;
    // The sum of the counts below s is where its slots begin. kelo4_freq_decode finds s again by
    // walking the same sums, and both sides update the table only after coding.
    for (u32 i = 0; i < s; i++) cum += t->count[i];
    kelo4_enc_code(e, cum, t->count[s], t->total);
    kelo4_freq_update(t, s);
}

static u32 kelo4_freq_decode(Kelo4Decoder *d, Kelo4FreqTable *t) {
    // The walk stops at the last symbol whatever the target is, so an oversized target from
    // damaged data decodes to symbols - 1 and the index stays inside the table.
    u32 target = kelo4_dec_target(d, t->total);
    u32 cum = 0, i = 0;
    while (i < t->symbols - 1 && cum + t->count[i] <= target) cum += t->count[i++];
    kelo4_dec_code(d, cum, t->count[i]);
    kelo4_freq_update(t, i);
    return i;
}

// ---- The model set of one plane ----

enum { K4_SPLIT = 0, K4_HAS_AC = 1, K4_LAST = 2, K4_SIGN = 66, K4_CELLS = 67 };

// Adaptive state of a single plane, built fresh by kelo4_plane_write and kelo4_plane_read, so
// nothing learned in one plane reaches the next. mode_map holds one mode for each 8 x 8 cell, also
// where 16 x 16 blocks are used. prev_dc is the DC level of the block coded last, whatever its
// size.
struct Kelo4Models {
    u32 prob[K4_CELLS];
    Kelo4FreqTable mode_tables[64];
    Kelo4FreqTable dc_low, dc_high, magnitude;
    u8 *mode_map;
    i32 map_width, map_height;
    i32 prev_dc;
};

static Kelo4Models *kelo4_models_init(i32 map_width, i32 map_height) {
    Kelo4Models *m = (Kelo4Models *)rt_try_alloc(sizeof(Kelo4Models), nullptr);
    if (!m) return nullptr;
    // 2048 of 4096 makes 0 and 1 equally likely at the start. Encoder and decoder must begin from
    // identical models.
    for (i32 i = 0; i < K4_CELLS; i++) m->prob[i] = 2048;
    for (i32 i = 0; i < 64; i++) kelo4_freq_init(&m->mode_tables[i], 8);
    kelo4_freq_init(&m->dc_low, 256);
    kelo4_freq_init(&m->dc_high, 256);
    kelo4_freq_init(&m->magnitude, 256);
    m->map_width = map_width;
    m->map_height = map_height;
    i64 size = (i64)map_width * map_height;
    // A picture one pixel wide or high has half-size chroma planes with no cells. Asking for one
    // byte then means a null result can stand for failure alone.
    m->mode_map = (u8 *)rt_try_alloc(size > 0 ? size : 1, nullptr);
    m->prev_dc = 0;
    if (!m->mode_map) {
        rt_free(m, 0);
        return nullptr;
    }
    return m;
}

static void kelo4_models_free(Kelo4Models *m) {
    if (!m) return;
    rt_free(m->mode_map, 0);
    rt_free(m, 0);
}

static i32 kelo4_mode_get(const Kelo4Models *m, i32 x, i32 y) {
    // Cells outside the map count as mode 0, which gives blocks on the top and left borders a
    // defined context.
    if (x < 0 || y < 0 || x >= m->map_width || y >= m->map_height) return 0;
    return m->mode_map[(i64)y * m->map_width + x];
}

static void kelo4_mode_set(Kelo4Models *m, i32 x, i32 y, i32 mode) {
    // A 16 x 16 block at the right or bottom border can cover cells beyond the map, and those are
    // dropped here. For a plane 20 wide the map has 3 columns, so the block at x = 16 sets column
    // 2 and its write to column 3 is ignored.
    if (x < 0 || y < 0 || x >= m->map_width || y >= m->map_height) return;
    m->mode_map[(i64)y * m->map_width + x] = (u8)mode;
}

static Kelo4FreqTable *kelo4_mode_table(Kelo4Models *m, i32 x, i32 y) {
    // The context is the left mode times 8 plus the mode above: left 2 and above 5 pick table 21.
    // Both neighbours are coded before the current cell, so the decoder already knows them.
    return &m->mode_tables[kelo4_mode_get(m, x - 1, y) * 8 + kelo4_mode_get(m, x, y - 1)];
}

static void kelo4_mode_encode(Kelo4Encoder *e, Kelo4Models *m, i32 mode, i32 x, i32 y) {
    kelo4_freq_encode(e, kelo4_mode_table(m, x, y), (u32)mode);
    kelo4_mode_set(m, x, y, mode);
}

static i32 kelo4_mode_decode(Kelo4Decoder *d, Kelo4Models *m, i32 x, i32 y) {
    i32 mode = (i32)kelo4_freq_decode(d, kelo4_mode_table(m, x, y));
    kelo4_mode_set(m, x, y, mode);
    return mode;
}

static i32 kelo4_bit_length(i32 v) {
    i32 b = 0;
    while (v > 0) {
        b++;
        v >>= 1;
    }
    return b;
}

// Writes one block as a DC difference, a bit telling whether any AC level exists, the scan
// position of the last nonzero one, and then for each position up to it a nonzero bit, magnitude
// and sign. kelo4_coefs_decode must read in the same order with the same cells.
static void kelo4_coefs_encode(Kelo4Encoder *e, Kelo4Models *m, const i32 *coefs, i32 n, const i32 *scan) {
    i32 d = (i32)((u32)coefs[0] - (u32)m->prev_dc);
    m->prev_dc = coefs[0];
    // Folds the sign into bit 0 so small differences of either sign keep the high byte at 0: 3
    // becomes 6 and -3 becomes 5. The shift by 15 gives all ones for a negative difference that
    // fits in 16 bits.
    u32 u = ((u32)d << 1 ^ (u32)(d >> 15)) & 0xFFFF;
    kelo4_freq_encode(e, &m->dc_low, u & 0xFF);
    kelo4_freq_encode(e, &m->dc_high, u >> 8);
    i32 last = 0;
    for (i32 k = n * n - 1; k >= 1; k--)
        if (coefs[scan[k]]) {
            last = k;
            break;
        }
    if (last == 0) {
        kelo4_enc_bit(e, m->prob, K4_HAS_AC, 0);
        return;
    }
    kelo4_enc_bit(e, m->prob, K4_HAS_AC, 1);
    // Sends last from its top bit down, 6 bits for n = 8 and 8 bits for n = 16. Bit b uses cell
    // K4_LAST + b, and the nonzero bits below use K4_LAST + k, so the low cells serve both
    // purposes. The decoder shares them in the same way.
    for (i32 b = kelo4_bit_length(n * n - 1) - 1; b >= 0; b--)
        kelo4_enc_bit(e, m->prob, K4_LAST + b, ((u32)last >> b) & 1);
    for (i32 k = 1; k <= last; k++) {
        // Positions from 63 on share one cell, which keeps the index below K4_SIGN for the 255 AC
        // positions of a 16 x 16 block.
        i32 v = coefs[scan[k]], c = K4_LAST + (k < 63 ? k : 63);
        if (v == 0) {
            kelo4_enc_bit(e, m->prob, c, 0);
            continue;
        }
        kelo4_enc_bit(e, m->prob, c, 1);
        i32 a = (v < 0 ? -v : v) - 1;
        // The symbol is the magnitude less 1, since 0 was ruled out by the bit before. Levels
        // arrive limited to 256 by kelo4_block_trial, so 256 is sent as 255 and the cap loses
        // nothing.
        kelo4_freq_encode(e, &m->magnitude, (u32)(a < 255 ? a : 255));
        kelo4_enc_bit(e, m->prob, K4_SIGN, v < 0);
    }
}

static void kelo4_coefs_decode(Kelo4Decoder *d, Kelo4Models *m, i32 *coefs, i32 n, const i32 *scan) {
    // Only nonzero levels are stored below, so the rest of the block has to be cleared first,
    // including on the early return for a block without AC levels.
    memset(coefs, 0, sizeof(i32) * n * n);
    u32 lo = kelo4_freq_decode(d, &m->dc_low), hi = kelo4_freq_decode(d, &m->dc_high);
    u32 u = lo | hi << 8;
    // Undoes the sign folding: 5 gives 2 ^ 0xFFFF = 65533, which the next line turns into -3.
    u32 v = ((u >> 1) ^ (0u - (u & 1))) & 0xFFFF;
    i32 diff = v >= 32768 ? (i32)v - 65536 : (i32)v;
    // Added as unsigned so that a damaged stream of large differences wraps around instead of
    // overflowing a signed integer.
    coefs[0] = (i32)((u32)m->prev_dc + (u32)diff);
    m->prev_dc = coefs[0];
    if (!kelo4_dec_bit(d, m->prob, K4_HAS_AC)) return;
    i32 last = 0;
    for (i32 b = kelo4_bit_length(n * n - 1) - 1; b >= 0; b--)
        last |= (i32)kelo4_dec_bit(d, m->prob, K4_LAST + b) << b;
    if (last > n * n - 1) last = n * n - 1;
    for (i32 k = 1; k <= last; k++) {
        if (!kelo4_dec_bit(d, m->prob, K4_LAST + (k < 63 ? k : 63))) continue;
        i32 mag = (i32)kelo4_freq_decode(d, &m->magnitude) + 1;
        coefs[scan[k]] = kelo4_dec_bit(d, m->prob, K4_SIGN) ? -mag : mag;
    }
}

// ---- Tables: matrices, scans, step weights ----

const i32 kelo4_dct8[64] = {
    5793, 5793,  5793,  5793,  5793,  5793,  5793,  5793,  8035, 6811,  4551,  1598,  -1598,
    -4551, -6811, -8035, 7568, 3135,  -3135, -7568, -7568, -3135, 3135,  7568,  6811,  -1598,
    -8035, -4551, 4551,  8035, 1598,  -6811, 5793,  -5793, -5793, 5793,  5793,  -5793, -5793,
    5793,  4551,  -8035, 1598, 6811,  -6811, -1598, 8035,  -4551, 3135,  -7568, 7568,  -3135,
    -3135, 7568,  -7568, 3135, 1598,  -4551, 6811,  -8035, 8035,  -6811, 4551,  -1598,
};

// Rows 0..15 of the 16-point matrix, first half; the second half of row k
// mirrors the first (negated for odd k).
static const i16 k_dct16_half[16][8] = {
    {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096},
    {5765, 5543, 5109, 4478, 3675, 2731, 1682, 568},
    {5681, 4816, 3218, 1130, -1130, -3218, -4816, -5681},
    {5543, 3675, 568, -2731, -5109, -5765, -4478, -1682},
    {5352, 2217, -2217, -5352, -5352, -2217, 2217, 5352},
    {5109, 568, -4478, -5543, -1682, 3675, 5765, 2731},
    {4816, -1130, -5681, -3218, 3218, 5681, 1130, -4816},
    {4478, -2731, -5543, 568, 5765, 1682, -5109, -3675},
    {4096, -4096, -4096, 4096, 4096, -4096, -4096, 4096},
    {3675, -5109, -1682, 5765, -568, -5543, 2731, 4478},
    {3218, -5681, 1130, 4816, -4816, -1130, 5681, -3218},
    {2731, -5765, 3675, 1682, -5543, 4478, 568, -5109},
    {2217, -5352, 5352, -2217, -2217, 5352, -5352, 2217},
    {1682, -4478, 5765, -5109, 2731, 568, -3675, 5543},
    {1130, -3218, 4816, -5681, 5681, -4816, 3218, -1130},
    {568, -1682, 2731, -3675, 4478, -5109, 5543, -5765},
};

// Step weights in sixteenths, row by row: 16 leaves the base step as it is and 32 doubles it, so
// higher frequencies are quantised more coarsely. They shape the decoded picture, and changing one
// changes how existing files decode.
static const u8 k_weight8[64] = {
    16, 16, 17, 18, 19, 20, 21, 22, 16, 16, 17, 18, 19, 20, 21, 22, 17, 17, 18, 19, 20, 21,
    22, 23, 18, 18, 19, 20, 21, 22, 23, 24, 19, 19, 20, 21, 22, 23, 24, 26, 20, 20, 21, 22,
    23, 24, 26, 28, 21, 21, 22, 23, 24, 26, 28, 30, 22, 22, 23, 24, 26, 28, 30, 32,
};

// 16 x 16 weights: row r holds 16 + the entries of this table from index r,
// which rise by one at the positions listed in the rows of the weight table.
static const u8 k_weight16[256] = {
    16, 16, 16, 16, 17, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22,
    16, 16, 16, 16, 17, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22,
    16, 16, 16, 17, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22,
    16, 16, 17, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23,
    17, 17, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 24,
    17, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 24, 25,
    17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 24, 25, 26,
    18, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 24, 25, 26, 27,
    18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 24, 25, 26, 27, 28,
    19, 19, 19, 20, 20, 21, 21, 22, 22, 23, 24, 25, 26, 27, 28, 29,
    19, 19, 20, 20, 21, 21, 22, 22, 23, 24, 25, 26, 27, 28, 29, 30,
    20, 20, 20, 21, 21, 22, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    20, 20, 21, 21, 22, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    21, 21, 21, 22, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34,
    21, 21, 22, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 36,
    22, 22, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 36, 38,
};

// Builds each row from its stored half. Even rows are symmetric and odd rows change sign when
// mirrored, so row 1 starts with 5765 and ends with -5765.
void kelo4_dct16_matrix(i32 *m) {
    for (i32 k = 0; k < 16; k++)
        for (i32 j = 0; j < 8; j++) {
            m[k * 16 + j] = k_dct16_half[k][j];
            m[k * 16 + 15 - j] = (k & 1) ? -k_dct16_half[k][j] : k_dct16_half[k][j];
        }
}

// The matrices and scans are fixed once kelo4_tables_init has run. step8 and step16 are working
// space: the plane coder refills them from its own q, so luma and chroma must be handled one after
// the other.
struct Kelo4Tables {
    i32 dct8[64], dct16[256];
    i32 scan8[64], scan16[256];
    i32 step8[64], step16[256];
};

static Kelo4Tables *kelo4_tables_init(void) {
    Kelo4Tables *t = (Kelo4Tables *)rt_try_alloc(sizeof(Kelo4Tables), nullptr);
    if (!t) return nullptr;
    memcpy(t->dct8, kelo4_dct8, sizeof t->dct8);
    kelo4_dct16_matrix(t->dct16);
    kelo_zigzag(t->scan8, 8);
    kelo_zigzag(t->scan16, 16);
    return t;
}

void kelo4_steps(i32 *steps, i32 base, i32 n) {
    const u8 *w = n == 8 ? k_weight8 : k_weight16;
    // The DC step is base itself, without a weight. The AC steps round to nearest: base 35 with
    // weight 17 gives 603 / 16 = 37, and with weight 32 gives 70.
    steps[0] = base;
    for (i32 i = 1; i < n * n; i++) steps[i] = (base * w[i] + 8) / 16;
}

i32 kelo4_round_up(i32 a, i32 b) {
    // The smallest multiple of b that is not below a, with a floor of 1: 17 rounded to 16 gives
    // 32, while 0 gives 1. The floor keeps the reconstruction plane of an empty chroma plane from
    // having size 0.
    i64 v = (i64)b * ((a + (i64)b - 1) / b);
    return v > 0 ? (i32)v : 1;
}

// ---- Prediction and the pattern dictionary ----

static i32 kelo4_dict_match(const Kelo4Dictionary *dict, const KeloEdges *e, i32 *out_offset) {
    if (dict->count == 0) return -1;
    i32 s = 0;
    // Patterns are compared after removing the brightness difference, so one pattern can serve
    // bright and dark places alike. The sums cover 16 edge samples.
    for (i32 j = 0; j < 8; j++) s += e->top[j] + e->left[j];
    i32 best = -1;
    i64 best_cost = 0;
    for (i32 k = 0; k < dict->count; k++) {
        i32 t = 0;
        for (i32 j = 0; j < 8; j++) t += dict->tops[k][j] + dict->lefts[k][j];
        // Each mean is truncated before subtracting, which is not the same as dividing the
        // difference: sums 1600 and 1599 give 100 - 99 = 1, not 0. Encoder and decoder both take
        // the offset from here, so the rounding belongs to the format.
        i32 c = s / 16 - t / 16;
        i64 cost = 0;
        for (i32 j = 0; j < 8; j++) {
            i64 a = e->top[j] - c - dict->tops[k][j], b = e->left[j] - c - dict->lefts[k][j];
            cost += a * a + b * b;
        }
        // The strict comparison keeps the lowest index among equal costs. No index is stored in
        // the stream, so the decoder has to arrive at the same pattern by repeating this search.
        if (best < 0 || cost < best_cost) {
            best = k;
            best_cost = cost;
            *out_offset = c;
        }
    }
    return best;
}

void kelo4_predict(u8 *out, i32 n, i32 mode, const KeloEdges *e, const Kelo4Dictionary *dict) {
    // Mode 7 takes the best matching pattern, shifted by the brightness offset. It falls back to
    // mode 0 for 16 x 16 blocks or an empty dictionary. The encoder does not try it in those
    // cases, but a stream can still name it, since the mode tables have eight symbols.
    if (mode == 7) {
        i32 c = 0, m = n == 8 ? kelo4_dict_match(dict, e, &c) : -1;
        if (m >= 0) {
            for (i32 i = 0; i < 64; i++) out[i] = (u8)kelo_clamp255(dict->patterns[m][i] + c);
            return;
        }
        mode = 0;
    }
    if (mode == 5) {
        // Least-squares plane value = a * column + b * row + c through the 2n
        // edge samples (top at row -1, left at column -1), by Cramer's rule.
        i64 sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sv = 0, sxv = 0, syv = 0, cnt = 2 * n;
        for (i32 k = 0; k < n; k++) {
            i64 v = e->top[k], x = k, y = -1;
            sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, sv += v, sxv += x * v, syv += y * v;
            v = e->left[k], x = -1, y = k;
            sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, sv += v, sxv += x * v, syv += y * v;
        }
        // Normal matrix [sxx sxy sx; sxy syy sy; sx sy cnt], right side [sxv syv sv].
        i64 d = sxx * (syy * cnt - sy * sy) - sxy * (sxy * cnt - sy * sx) + sx * (sxy * sy - syy * sx);
        i64 na = sxv * (syy * cnt - sy * sy) - sxy * (syv * cnt - sy * sv) + sx * (syv * sy - syy * sv);
        i64 nb = sxx * (syv * cnt - sv * sy) - sxv * (sxy * cnt - sy * sx) + sx * (sxy * sv - syv * sx);
        i64 nc = sxx * (syy * sv - sy * syv) - sxy * (sxy * sv - sy * sxv) + sx * (sxy * syv - syy * sxv);
        for (i32 i = 0; i < n; i++)
            for (i32 j = 0; j < n; j++) {
                // Adding half of d rounds to the nearest value. Negative results truncate towards
                // zero, which makes no difference because they are clamped to 0 anyway.
                i64 v = d != 0 ? (d / 2 + nc + nb * i + na * j) / d : (n + sv) / (2 * n);
                out[i * n + j] = (u8)kelo_clamp255(v);
            }
        return;
    }
    i32 dc = mode == 0 ? kelo_edge_mean(e, n) : 128;
    for (i32 i = 0; i < n; i++)
        for (i32 j = 0; j < n; j++) {
            i32 v;
            switch (mode) {
            case 0: v = dc; break;
            case 1:
            case 2:
            case 3:
            case 4: v = kelo_predict_simple(e, n, mode, i, j); break;
            // Modes 5 and 7 have been dealt with above, so this is mode 6: the left sample plus
            // the change along the top edge from the corner. The sum can run from -255 to 510,
            // hence the clamp below.
            default: v = e->left[i] + e->top[j] - e->corner; break;
            }
            out[i * n + j] = (u8)kelo_clamp255(v);
        }
}

// Shortens an 8-sample edge to its four lowest DCT frequencies, each held to a signed byte because
// the file stores it as one. A flat edge of 160 becomes 91, 0, 0, 0, and kelo4_edge_idct turns 91
// back into 160.
void kelo4_edge_fdct(const u8 *e, i32 *c) {
    for (i32 k = 0; k < 4; k++) {
        i64 s = 0;
        for (i32 m = 0; m < 8; m++) s += (i64)(e[m] - 128) * kelo4_dct8[k * 8 + m];
        i64 v = (s + 8192) >> 14;
        c[k] = (i32)(v < -128 ? -128 : v > 127 ? 127 : v);
    }
}

void kelo4_edge_idct(const i32 *c, u8 *e) {
    for (i32 m = 0; m < 8; m++) {
        i64 s = 0;
        for (i32 k = 0; k < 4; k++) s += (i64)c[k] * kelo4_dct8[k * 8 + m];
        e[m] = (u8)kelo_clamp255(((s + 8192) >> 14) + 128);
    }
}

// A pattern from its levels: dequantise, inverse transform, add 128.
static void kelo4_pattern_from_levels(const i32 *levels, u8 *pattern, i32 q2, const Kelo4Tables *t) {
    i32 steps[64], coefs[64], res[64];
    kelo4_steps(steps, q2, 8);
    kelo_dequantize(levels, coefs, 8, q2, steps);
    kelo_idct(coefs, res, 8, t->dct8);
    for (i32 i = 0; i < 64; i++) pattern[i] = (u8)kelo_clamp255((i64)res[i] + 128);
}

// Writes a 5-byte head (count, 8, step) and then a record per pattern: four top and four left
// coefficients, a 16-bit DC level, a count and that many pairs of scan position and level. It also
// replaces the dictionary's contents by their decoded form, so it has to run before any plane is
// encoded.
static bool kelo4_dict_write(Kelo4Dictionary *dict, i32 q, ByteBuf *out, const Kelo4Tables *t) {
    // The step is at least 8 even at high quality, and it is stored in the file so that the reader
    // need not derive it.
    i32 q2 = q > 8 ? q : 8;
    if (!kelo_put16(out, (u32)dict->count) || !kelo_put16(out, 8) || !bytebuf_push(out, (u8)q2)) return false;
    i32 steps[64];
    kelo4_steps(steps, q2, 8);
    for (i32 k = 0; k < dict->count; k++) {
        // Room for the longest record: 11 fixed bytes and a pair for each of the 63 AC positions,
        // 137 bytes in all.
        u8 rec[11 + 2 * 63];
        i32 ct[4], cl[4];
        kelo4_edge_fdct(dict->tops[k], ct);
        kelo4_edge_fdct(dict->lefts[k], cl);
        for (i32 i = 0; i < 4; i++) {
            rec[i] = (u8)ct[i];
            rec[4 + i] = (u8)cl[i];
        }
        i32 res[64], coefs[64], levels[64];
        for (i32 i = 0; i < 64; i++) res[i] = dict->patterns[k][i] - 128;
        kelo_fdct(res, coefs, 8, t->dct8);
        kelo_quantize(coefs, levels, 8, q2, steps);
        rec[8] = (u8)levels[0];
        rec[9] = (u8)(levels[0] >> 8);
        i32 m = 0;
        for (i32 s = 1; s < 64; s++) {
            i32 v = levels[t->scan8[s]];
            if (!v) continue;
            v = v < -127 ? -127 : v > 127 ? 127 : v;
            // The limited level goes back into the array because the pattern is rebuilt from it
            // below. Without this the encoder would predict from a level the reader does not get.
            levels[t->scan8[s]] = v;
            rec[11 + 2 * m] = (u8)s;
            rec[12 + 2 * m] = (u8)v;
            m++;
        }
        rec[10] = (u8)m;
        if (!bytebuf_append(out, rec, (u32)(11 + 2 * m))) return false;
        // From here on the encoder predicts from what a reader rebuilds.
        kelo4_edge_idct(ct, dict->tops[k]);
        kelo4_edge_idct(cl, dict->lefts[k]);
        // Takes the DC level through the same 16-bit signed form that the reader recovers from its
        // two bytes.
        levels[0] = (i16)(levels[0] & 0xFFFF);
        kelo4_pattern_from_levels(levels, dict->patterns[k], q2, t);
    }
    return true;
}

static bool kelo4_dict_read(Kelo4Dictionary *dict, const u8 *bytes, u32 size, u32 *pos, const Kelo4Tables *t) {
    // The subtraction is unsigned and needs *pos to be at most size. The caller starts at 16 in a
    // file of at least that length, and each advance below follows a check that the bytes are
    // there.
    if (size - *pos < 5) return false;
    u32 count = kelo_rd16(bytes + *pos);
    i32 q2 = bytes[*pos + 4];
    *pos += 5;
    if (count > 64) return false;
    dict->count = (i32)count;
    for (u32 k = 0; k < count; k++) {
        if (size - *pos < 11) return false;
        const u8 *r = bytes + *pos;
        i32 ct[4], cl[4], levels[64] = {0};
        for (i32 i = 0; i < 4; i++) {
            ct[i] = (i8)r[i];
            cl[i] = (i8)r[4 + i];
        }
        kelo4_edge_idct(ct, dict->tops[k]);
        kelo4_edge_idct(cl, dict->lefts[k]);
        // The high byte carries the sign: bytes FE FF give 0xFE | 0xFFFFFF00, which is -2.
        levels[0] = (i32)(r[8] | (u32)(i8)r[9] << 8);
        u32 m = r[10];
        *pos += 11;
        if (size - *pos < 2 * m) return false;
        for (u32 i = 0; i < m; i++) {
            u32 s = bytes[*pos + 2 * i];
            // Positions of 64 and above are skipped to stay inside the scan. Those not listed keep
            // level 0, and a repeated position takes its last value.
            if (s < 64) levels[t->scan8[s]] = (i8)bytes[*pos + 2 * i + 1];
        }
        *pos += 2 * m;
        kelo4_pattern_from_levels(levels, dict->patterns[k], q2, t);
    }
    return true;
}

// ---- Plane coding ----

// Reads the n x n source block at (x, y), positions clamped to the plane.
static void kelo4_source(const u8 *src, i32 w, i32 h, i32 x, i32 y, i32 n, u8 *out) {
    for (i32 i = 0; i < n; i++) {
        i32 yy = y + i < h - 1 ? y + i : h - 1;
        for (i32 j = 0; j < n; j++) {
            // Past the border the last column repeats: in a plane 10 wide, the block at x = 8
            // reads columns 8, 9, 9, 9 and so on.
            i32 xx = x + j < w - 1 ? x + j : w - 1;
            out[i * n + j] = src[(i64)yy * w + xx];
        }
    }
}

// Ranks all modes by the sum of absolute prediction differences, then runs the full transform
// coding only for the first few and keeps the one with the lowest squared error. It reads its
// edges from recon but does not write there, so the caller must copy the winner in before trying a
// neighbour that depends on it.
static void kelo4_block_trial(const u8 *src, i32 w, i32 h, const u8 *recon, i32 stride, i32 x, i32 y, i32 n,
                              i32 dc_step, const i32 *steps, const i32 *matrix, const Kelo4Dictionary *dict,
                              i32 candidates, KeloBlock *best) {
    u8 source[256], preds[8][256];
    kelo4_source(src, w, h, x, y, n, source);
    KeloEdges e;
    kelo4_edges(&e, n, recon, stride, x, y);
    // Mode 7 is left out where it could only repeat mode 0.
    i32 modes = (n == 8 && dict->count > 0) ? 8 : 7;
    i64 score[8];
    i32 order[8];
    for (i32 m = 0; m < modes; m++) {
        kelo4_predict(preds[m], n, m, &e, dict);
        i64 s = 0;
        for (i32 i = 0; i < n * n; i++) s += preds[m][i] > source[i] ? preds[m][i] - source[i] : source[i] - preds[m][i];
        score[m] = s;
        // Insertion keeps the lower mode first on equal scores.
        i32 at = m;
        while (at > 0 && score[order[at - 1]] > s) {
            order[at] = order[at - 1];
            at--;
        }
        order[at] = m;
    }
    if (candidates > modes) candidates = modes;
    // Marks best as empty, so the first candidate is taken whatever its error. The buffer is
    // reused between blocks and would otherwise still hold the last block's result.
    best->error = -1;
    i32 levels[256];
    u8 rec[256];
    for (i32 c = 0; c < candidates; c++) {
        i32 m = order[c];
        // The limit of 256 is the largest magnitude kelo4_coefs_encode can send. Applying it here
        // means the error and the reconstruction already include any clipping.
        i64 cost = kelo_code_block(source, preds[m], n, dc_step, steps, matrix, 256, levels, rec);
        kelo_keep_best(best, m, cost, levels, rec, n);
    }
}

// A reconstruction plane padded to whole blocks, every sample 128.
static u8 *kelo4_recon_plane(i32 w, i32 h, i32 n, i32 *stride) {
    *stride = kelo4_round_up(w, n);
    i64 size = (i64)*stride * kelo4_round_up(h, n);
    u8 *p = (u8 *)rt_try_alloc(size, nullptr);
    // Encoder and decoder start from the same fill, so a sample read before its block is coded has
    // the same value on both sides.
    if (p) memset(p, 128, (size_t)size);
    return p;
}

// Codes a plane in raster order. Luma comes with n = 16 and may split each block into four; chroma
// comes with n = 8 and has no split bit. Prediction uses the reconstruction and not the source,
// because that is all the decoder has.
static bool kelo4_plane_encode(const u8 *src, i32 w, i32 h, i32 n, i32 q, Kelo4Encoder *e, Kelo4Models *m,
                               Kelo4Tables *t, const Kelo4Dictionary *dict) {
    i32 stride;
    u8 *recon = kelo4_recon_plane(w, h, n, &stride);
    if (!recon) return false;
    // At quality 50 q is 28 for luma, which gives 28 * 5 / 4 = 35. kelo4_plane_decode repeats this
    // formula and has to stay in step with it.
    i32 dc_step = q * 5 / 4;
    i64 u = (i64)q * q / 4;
    kelo4_steps(t->step8, dc_step, 8);
    kelo4_steps(t->step16, dc_step, 16);
    // One allocation holds five results: the undivided block first, then the four quarters.
    // Freeing whole releases them all.
    KeloBlock *whole = (KeloBlock *)rt_alloc(sizeof(KeloBlock) * 5), *quarter = whole + 1;
    u8 saved[256];
    for (i32 y = 0; y < h; y += n)
        for (i32 x = 0; x < w; x += n) {
            i32 bx = x / 8, by = y / 8;
            if (n == 8) {
                kelo4_block_trial(src, w, h, recon, stride, x, y, 8, dc_step, t->step8, t->dct8, dict, 3, whole);
                kelo_copy_block(whole->recon, recon, stride, x, y, 8);
                kelo4_mode_encode(e, m, whole->mode, bx, by);
                kelo4_coefs_encode(e, m, whole->levels, 8, t->scan8);
                continue;
            }
            kelo4_block_trial(src, w, h, recon, stride, x, y, 16, dc_step, t->step16, t->dct16, dict, 3, whole);
            for (i32 i = 0; i < 16; i++) memcpy(saved + i * 16, recon + (i64)(y + i) * stride + x, 16);
            i64 c8 = 0;
            for (i32 j = 0; j < 4; j++) {
                i32 xj = x + 8 * (j % 2), yj = y + 8 * (j / 2);
                kelo4_block_trial(src, w, h, recon, stride, xj, yj, 8, dc_step, t->step8, t->dct8, dict, 3, &quarter[j]);
                // Later quarters take their edges from earlier ones, so each winner goes into the
                // plane before the next is tried.
                kelo_copy_block(quarter[j].recon, recon, stride, xj, yj, 8);
                c8 += quarter[j].error;
            }
            kelo_copy_block(saved, recon, stride, x, y, 16);
            // The constants charge a split for its extra side data. It is chosen only if it lowers
            // the squared error by more than 41 * u; with q = 28, u is 196 and the saving must
            // exceed 8036 over the 256 samples. Ties stay undivided.
            if (c8 + 81 * u >= whole->error + 40 * u) {
                kelo4_enc_bit(e, m->prob, K4_SPLIT, 0);
                kelo_copy_block(whole->recon, recon, stride, x, y, 16);
                kelo4_mode_encode(e, m, whole->mode, bx, by);
                // The mode is sent once but entered in all four cells, so that blocks to the right
                // and below find it as context. The decoder fills the same cells.
                kelo4_mode_set(m, bx + 1, by, whole->mode);
                kelo4_mode_set(m, bx, by + 1, whole->mode);
                kelo4_mode_set(m, bx + 1, by + 1, whole->mode);
                kelo4_coefs_encode(e, m, whole->levels, 16, t->scan16);
            } else {
                kelo4_enc_bit(e, m->prob, K4_SPLIT, 1);
                for (i32 j = 0; j < 4; j++) {
                    i32 xj = x + 8 * (j % 2), yj = y + 8 * (j / 2);
                    kelo_copy_block(quarter[j].recon, recon, stride, xj, yj, 8);
                    kelo4_mode_encode(e, m, quarter[j].mode, xj / 8, yj / 8);
                    kelo4_coefs_encode(e, m, quarter[j].levels, 8, t->scan8);
                }
            }
        }
    rt_free(whole, 0);
    rt_free(recon, 0);
    return true;
}

static void kelo4_block_decode(Kelo4Decoder *d, Kelo4Models *m, u8 *recon, i32 stride, i32 x, i32 y, i32 n,
                               i32 mode, i32 dc_step, const i32 *steps, const i32 *scan, const i32 *matrix,
                               const Kelo4Dictionary *dict) {
    i32 levels[256], coefs[256], res[256];
    u8 pred[256];
    kelo4_coefs_decode(d, m, levels, n, scan);
    KeloEdges e;
    kelo4_edges(&e, n, recon, stride, x, y);
    kelo4_predict(pred, n, mode, &e, dict);
    kelo_dequantize(levels, coefs, n, dc_step, steps);
    kelo_idct(coefs, res, n, matrix);
    // Clamping the sum has to reproduce the encoder's reconstruction exactly, since the next
    // blocks are predicted from these samples and a difference of 1 would spread.
    for (i32 i = 0; i < n; i++)
        for (i32 j = 0; j < n; j++)
            recon[(i64)(y + i) * stride + x + j] = (u8)kelo_clamp255((i64)pred[i * n + j] + res[i * n + j]);
}

static bool kelo4_plane_decode(Kelo4Decoder *d, Kelo4Models *m, u8 *out, i32 w, i32 h, i32 n, i32 q,
                               Kelo4Tables *t, const Kelo4Dictionary *dict) {
    i32 stride;
    u8 *recon = kelo4_recon_plane(w, h, n, &stride);
    if (!recon) return false;
    i32 dc_step = q * 5 / 4;
    kelo4_steps(t->step8, dc_step, 8);
    kelo4_steps(t->step16, dc_step, 16);
    for (i32 y = 0; y < h; y += n)
        for (i32 x = 0; x < w; x += n) {
            // The encoder's flush leaves every byte the decoder takes inside
            // the plane's data: a stream read further is damaged, and is
            // refused before a picture far larger than its data is decoded
            // from zeros.
            if (d->past > K4_PAST_LIMIT) {
                rt_free(recon, 0);
                return false;
            }
            i32 bx = x / 8, by = y / 8;
            if (n == 8) {
                i32 mode = kelo4_mode_decode(d, m, bx, by);
                kelo4_block_decode(d, m, recon, stride, x, y, 8, mode, dc_step, t->step8, t->scan8, t->dct8, dict);
            } else if (!kelo4_dec_bit(d, m->prob, K4_SPLIT)) {
                i32 mode = kelo4_mode_decode(d, m, bx, by);
                kelo4_mode_set(m, bx + 1, by, mode);
                kelo4_mode_set(m, bx, by + 1, mode);
                kelo4_mode_set(m, bx + 1, by + 1, mode);
                kelo4_block_decode(d, m, recon, stride, x, y, 16, mode, dc_step, t->step16, t->scan16, t->dct16, dict);
            } else {
                for (i32 j = 0; j < 4; j++) {
                    i32 xj = x + 8 * (j % 2), yj = y + 8 * (j / 2);
                    i32 mode = kelo4_mode_decode(d, m, xj / 8, yj / 8);
                    kelo4_block_decode(d, m, recon, stride, xj, yj, 8, mode, dc_step, t->step8, t->scan8, t->dct8, dict);
                }
            }
        }
    // Drops the padding: recon is rounded up to whole blocks, while out has exactly w x h samples.
    for (i32 y = 0; y < h; y++) memcpy(out + (i64)y * w, recon + (i64)y * stride, (size_t)w);
    rt_free(recon, 0);
    return true;
}

// Writes a 32-bit byte count followed by the stream. A chroma plane without samples still gets its
// entry, a count of 4 and four zero bytes from the flush, so the reader needs no special case.
static bool kelo4_plane_write(const u8 *plane, i32 w, i32 h, i32 n, i32 q, ByteBuf *out, Kelo4Tables *t,
                              const Kelo4Dictionary *dict) {
    Kelo4Models *m = kelo4_models_init((w + 7) / 8, (h + 7) / 8);
    if (!m) return false;
    Kelo4Encoder e;
    kelo4_enc_init(&e);
    bool ok = kelo4_plane_encode(plane, w, h, n, q, &e, m, t, dict);
    kelo4_enc_flush(&e);
    ok = ok && e.ok && kelo_put32(out, e.out.length) && (e.out.length == 0 || bytebuf_append(out, e.out.data, e.out.length));
    bytebuf_free(&e.out);
    kelo4_models_free(m);
    return ok;
}

static bool kelo4_plane_read(const u8 *bytes, u32 size, u32 *pos, u8 *out, i32 w, i32 h, i32 n, i32 q,
                             Kelo4Tables *t, const Kelo4Dictionary *dict) {
    if (size - *pos < 4) return false;
    u32 c = kelo_rd32(bytes + *pos);
    *pos += 4;
    // Checked before the decoder is set up with c as its limit, so a damaged plane cannot run on
    // into the data of the next.
    if (c > size - *pos) return false;
    Kelo4Models *m = kelo4_models_init((w + 7) / 8, (h + 7) / 8);
    if (!m) return false;
    Kelo4Decoder d;
    kelo4_dec_init(&d, bytes + *pos, c);
    bool ok = kelo4_plane_decode(&d, m, out, w, h, n, q, t, dict);
    kelo4_models_free(m);
    *pos += c;
    return ok;
}

// Stable sort of indices by descending key: bottom-up merges of runs of 1,
// 2, 4 ..., taking from the left run on equal keys.
void kelo4_sort_desc(i32 *idx, i32 *scratch, const i64 *keys, i32 count) {
    for (i32 width = 1; width < count; width *= 2) {
        for (i32 lo = 0; lo < count; lo += 2 * width) {
            // Near the end a run may be short or absent. With mid and hi held to count, a left run
            // without a partner is simply copied: five entries take passes of width 1, 2 and 4.
            i32 mid = lo + width < count ? lo + width : count;
            i32 hi = lo + 2 * width < count ? lo + 2 * width : count;
            i32 a = lo, b = mid, o = lo;
            while (a < mid && b < hi) scratch[o++] = keys[idx[a]] >= keys[idx[b]] ? idx[a++] : idx[b++];
            while (a < mid) scratch[o++] = idx[a++];
            while (b < hi) scratch[o++] = idx[b++];
        }
        memcpy(idx, scratch, sizeof(i32) * (size_t)count);
    }
}

// The training blocks' samples and edges, read back when needed: a block's
// source at clamped positions, its edges from the reconstruction plane (the
// row above and the column left of a block are final once it is coded).
static void kelo4_training_block(const u8 *luma, i32 w, i32 h, const u8 *recon, i32 stride, i32 block, i32 bw,
                                 u8 *samples, u8 *top, u8 *left) {
    // Turns a raster block number into sample coordinates: with 80 blocks in a row, block 163 lies
    // at column 3 of row 2, so x = 24 and y = 16.
    i32 x = block % bw * 8, y = block / bw * 8;
    kelo4_source(luma, w, h, x, y, 8, samples);
    for (i32 j = 0; j < 8; j++) {
        // Blocks on the picture's border have no neighbour there and use 128, the value the plane
        // is filled with.
        top[j] = y > 0 ? recon[(i64)(y - 1) * stride + x + j] : 128;
        left[j] = x > 0 ? recon[(i64)(y + j) * stride + x - 1] : 128;
    }
}

// Learns up to 16 patterns from the blocks that ordinary prediction codes worst. A quick pass
// codes the luma in 8 x 8 blocks, the quarter with the largest errors (at least 16 blocks if there
// are that many) becomes the training set, and k-means averages it into patterns with their edges.
static bool kelo4_dict_build(Kelo4Dictionary *dict, const u8 *luma, i32 w, i32 h, i32 q, Kelo4Tables *t) {
    // An empty dictionary keeps mode 7 out of the quick pass below, whose errors should show what
    // the other modes cannot handle.
    dict->count = 0;
    i32 stride;
    u8 *recon = kelo4_recon_plane(w, h, 16, &stride);
    i32 bw = (w + 7) / 8, bh = (h + 7) / 8;
    i32 count = bw * bh;
    i64 *costs = (i64 *)rt_try_alloc((i64)count * 8, nullptr);
    // Eight bytes per block make room for two i32 arrays: the indices and, from idx + count, the
    // scratch space of the sort.
    i32 *idx = (i32 *)rt_try_alloc((i64)count * 8, nullptr);
    bool ok = recon && costs && idx;
    if (ok) {
        i32 dc_step = q * 5 / 4;
        kelo4_steps(t->step8, dc_step, 8);
        KeloBlock b;
        for (i32 y = 0, k = 0; y < h; y += 8)
            for (i32 x = 0; x < w; x += 8, k++) {
                kelo4_block_trial(luma, w, h, recon, stride, x, y, 8, dc_step, t->step8, t->dct8, dict, 1, &b);
                kelo_copy_block(b.recon, recon, stride, x, y, 8);
                costs[k] = b.error;
                idx[k] = k;
            }
        kelo4_sort_desc(idx, idx + count, costs, count);
        // A 640 x 480 picture has 4800 blocks, so 1200 are used for training and the 16 starting
        // patterns are taken 75 places apart in the sorted order.
        i32 train = count / 4;
        if (train < 16) train = count < 16 ? count : 16;
        i32 entries = train < 16 ? train : 16;
        u8 samples[64], top[8], left[8];
        for (i32 j = 0; j < entries; j++)
            kelo4_training_block(luma, w, h, recon, stride, idx[(i64)j * train / 16], bw, dict->patterns[j],
                                 dict->tops[j], dict->lefts[j]);
        dict->count = entries;
        // Eight rounds of k-means over the training set.
        u32 *sums = (u32 *)rt_alloc(16 * 81 * 4);
        for (i32 round = 0; round < 8; round++) {
            // Each entry has 81 sums: 64 samples, 8 top and 8 left edge samples, and the number of
            // blocks. They fit in 32 bits: at 65535 a side there are at most 16777216 training
            // blocks, and 255 times that is 4278190080.
            memset(sums, 0, 16 * 81 * 4);
            for (i32 s = 0; s < train; s++) {
                kelo4_training_block(luma, w, h, recon, stride, idx[s], bw, samples, top, left);
                i32 best = 0;
                i64 best_d = -1;
                for (i32 j = 0; j < entries; j++) {
                    i64 dd = 0;
                    // Only the block's samples decide which pattern it joins. The edges are
                    // averaged along with it, so that they describe what the pattern is usually
                    // found next to.
                    for (i32 i = 0; i < 64; i++) {
                        i64 v = (i64)samples[i] - dict->patterns[j][i];
                        dd += v * v;
                    }
                    if (best_d < 0 || dd < best_d) {
                        best = j;
                        best_d = dd;
                    }
                }
                u32 *acc = sums + best * 81;
                for (i32 i = 0; i < 64; i++) acc[i] += samples[i];
                for (i32 i = 0; i < 8; i++) acc[64 + i] += top[i], acc[72 + i] += left[i];
                acc[80]++;
            }
            for (i32 j = 0; j < entries; j++) {
                u32 *acc = sums + j * 81, mm = acc[80];
                // A pattern that attracted no blocks keeps its values from the round before, which
                // also avoids dividing by zero.
                if (mm == 0) continue;
                for (i32 i = 0; i < 64; i++) dict->patterns[j][i] = (u8)((acc[i] + mm / 2) / mm);
                for (i32 i = 0; i < 8; i++) {
                    dict->tops[j][i] = (u8)((acc[64 + i] + mm / 2) / mm);
                    dict->lefts[j][i] = (u8)((acc[72 + i] + mm / 2) / mm);
                }
            }
        }
        rt_free(sums, 0);
    }
    rt_free(recon, 0);
    rt_free(costs, 0);
    rt_free(idx, 0);
    return ok;
}

// ---- Colour and the file ----

const u8 kelo4_quality_q[101] = {
    128, 128, 124, 120, 117, 113, 110, 106, 103, 100, 97, 94, 91, 88, 86, 83, 81, 78, 76, 73, 71,
    69,  67,  65,  63,  61,  59,  57,  56,  54,  52,  51, 49, 48, 46, 45, 43, 42, 41, 40, 38, 37,
    36,  35,  34,  33,  32,  31,  30,  29,  28,  27,  26, 26, 25, 24, 23, 23, 22, 21, 21, 20, 19,
    19,  18,  18,  17,  17,  16,  16,  15,  15,  14,  14, 13, 13, 13, 12, 12, 11, 11, 11, 10, 10,
    10,  10,  9,   9,   9,   8,   8,   8,   8,   7,   7,  7,  7,  7,  6,  6,  6,
};

static u8 kelo4_cb(i32 sr, i32 sg, i32 sb) {
    // Takes sums over four pixels, so the shift is 18 where a single pixel would need 16. The
    // weights add up to 0, and 33685504 is 128 * 2^18 plus one half for rounding, so greys give
    // exactly 128. Pure blue gives 256 and needs the clamp.
    return (u8)kelo_clamp255((32768 * (i64)sb - 11059 * (i64)sr - 21709 * (i64)sg + 33685504) >> 18);
}

static u8 kelo4_cr(i32 sr, i32 sg, i32 sb) {
    return (u8)kelo_clamp255((32768 * (i64)sr - 27439 * (i64)sg - 5329 * (i64)sb + 33685504) >> 18);
}

void kelo4_rgb_to_ycc(const u32 *px, i32 w, i32 h, u8 *y, u8 *cb, u8 *cr, bool full) {
    for (i64 i = 0; i < (i64)w * h; i++) {
        i64 r = (px[i] >> 16) & 255, g = (px[i] >> 8) & 255, b = px[i] & 255;
        y[i] = (u8)kelo_clamp255((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
        if (full) {
            // Multiplying by 4 stands in for the sum of four equal pixels, so both chroma layouts
            // share one formula.
            cb[i] = kelo4_cb((i32)r * 4, (i32)g * 4, (i32)b * 4);
            cr[i] = kelo4_cr((i32)r * 4, (i32)g * 4, (i32)b * 4);
        }
    }
    if (full) return;
    // Rounding down leaves the last column or row of an odd size out of the chroma average;
    // kelo4_ycc_to_rgb reuses the nearest chroma sample there.
    i32 cw = w / 2, ch = h / 2;
    for (i32 i = 0; i < ch; i++)
        for (i32 j = 0; j < cw; j++) {
            i32 sr = 0, sg = 0, sb = 0;
            for (i32 k = 0; k < 4; k++) {
                u32 p = px[(i64)(2 * i + (k >> 1)) * w + 2 * j + (k & 1)];
                sr += (p >> 16) & 255, sg += (p >> 8) & 255, sb += p & 255;
            }
            cb[(i64)i * cw + j] = kelo4_cb(sr, sg, sb);
            cr[(i64)i * cw + j] = kelo4_cr(sr, sg, sb);
        }
}

void kelo4_ycc_to_rgb(const u8 *y, const u8 *cb, const u8 *cr, i32 w, i32 h, u32 *px, bool full) {
    i32 cw = full ? w : w / 2, ch = full ? h : h / 2;
    for (i32 i = 0; i < h; i++)
        for (i32 j = 0; j < w; j++) {
            i64 d = 0, e = 0;
            if (full) {
                d = cb[(i64)i * w + j] - 128;
                e = cr[(i64)i * w + j] - 128;
            } else if (cw > 0 && ch > 0) {
                // The index stops at the last chroma sample: with w = 5 there are 2 columns, and
                // picture column 4 would ask for column 2 but uses 1. A picture one pixel wide or
                // high has no chroma at all and comes out grey.
                i64 at = (i64)(i / 2 < ch - 1 ? i / 2 : ch - 1) * cw + (j / 2 < cw - 1 ? j / 2 : cw - 1);
                d = cb[at] - 128;
                e = cr[at] - 128;
            }
            // Luma is raised to the 16-bit fraction of the factors so that each channel is rounded
            // once. With y = 100, cb = 128 and cr = 228 the result is red 240, green 29, blue 100.
            i64 l = (i64)y[(i64)i * w + j] << 16;
            u32 b = (u32)kelo_clamp255((l + 116130 * d + 32768) >> 16);
            u32 g = (u32)kelo_clamp255((l - 22554 * d - 46802 * e + 32768) >> 16);
            u32 r = (u32)kelo_clamp255((l + 91881 * e + 32768) >> 16);
            px[(i64)i * w + j] = 0xFF000000u | r << 16 | g << 8 | b;
        }
}

// The four planes of one call: Y, Cb, Cr and the second luma layer.
struct Kelo4Planes {
    u8 *p[4];
};

// Sets all four pointers before it reports success or failure, so kelo4_planes_free can follow in
// either case. Chroma planes without samples still ask for one byte, which lets null mean failure.
static bool kelo4_planes_alloc(Kelo4Planes *s, i32 w, i32 h, i32 cw, i32 ch, bool second) {
    i64 cs = (i64)cw * ch > 0 ? (i64)cw * ch : 1;
    s->p[0] = (u8 *)rt_try_alloc((i64)w * h, nullptr);
    s->p[1] = (u8 *)rt_try_alloc(cs, nullptr);
    s->p[2] = (u8 *)rt_try_alloc(cs, nullptr);
    s->p[3] = second ? (u8 *)rt_try_alloc((i64)w * h, nullptr) : nullptr;
    return s->p[0] && s->p[1] && s->p[2] && (!second || s->p[3]);
}

static void kelo4_planes_free(Kelo4Planes *s) {
    for (i32 k = 0; k < 4; k++) rt_free(s->p[k], 0);
}

u8 *kelo_encode_v4(const u32 *pixels, u32 width, u32 height, u32 quality, u32 flags, u32 *out_length) {
    if (!pixels || width < 1 || height < 1 || width > 65535 || height > 65535) return nullptr;
    if (!image_dims_ok(width, height)) return nullptr;
    i32 q = quality < 1 ? 1 : quality > 100 ? 100 : (i32)quality;
    // The context-mixing coder takes over completely here, with the quality already limited to
    // 1..100.
    if (flags & 4) return kelo_cm_encode(pixels, (i32)width, (i32)height, q, out_length);
    i32 w = (i32)width, h = (i32)height;
    // Chroma gets a step about a quarter coarser than luma: at quality 50, 28 leads to (140 + 3) /
    // 4 = 35.
    i32 qy = kelo4_quality_q[q], qc = (qy * 5 + 3) / 4;
    if (qc < 6) qc = 6;
    bool full = (flags & 2) != 0, second = (flags & 1) != 0;
    i32 cw = full ? w : w / 2, ch = full ? h : h / 2;
    Kelo4Tables *t = kelo4_tables_init();
    Kelo4Dictionary *dict = (Kelo4Dictionary *)rt_try_alloc(sizeof(Kelo4Dictionary), nullptr);
    Kelo4Planes s;
    // The plane allocation must come first in this expression. If t or dict were tested before it,
    // a failure there would skip the call and leave s unset for the free at the end.
    bool ok = kelo4_planes_alloc(&s, w, h, cw, ch, second) && t && dict;
    ByteBuf out;
    bytebuf_init(&out);
    if (ok) {
        kelo4_rgb_to_ycc(pixels, w, h, s.p[0], s.p[1], s.p[2], full);
        // These are bytes 8 to 15 of the file: quality, the second layer's shift in x and y, an 8,
        // the flags and three zeros. Zeros in bytes 14 and 15 make the decoder derive both steps
        // from the quality.
        const u8 tail[8] = {(u8)q, 4, 4, 8, (u8)(flags & 3), 0, 0, 0};
        ok = bytebuf_reserve(&out, 4096) && bytebuf_append(&out, (const u8 *)"KL4D", 4) && kelo_put16(&out, width) &&
             kelo_put16(&out, height) && bytebuf_append(&out, tail, 8);
        // Writing must directly follow building: it swaps the learned patterns for the ones a
        // reader will rebuild, and the planes after it are predicted from those.
        ok = ok && kelo4_dict_build(dict, s.p[0], w, h, qy, t) && kelo4_dict_write(dict, qy, &out, t);
        ok = ok && kelo4_plane_write(s.p[0], w, h, 16, qy, &out, t, dict);
        ok = ok && kelo4_plane_write(s.p[1], cw, ch, 8, qc, &out, t, dict);
        ok = ok && kelo4_plane_write(s.p[2], cw, ch, 8, qc, &out, t, dict);
        if (ok && second) {
            // Moved by 4 samples each way, the second layer has its block grid in a different
            // place from the first, so the two reconstructions differ in where their block borders
            // fall.
            kelo_plane_shift(s.p[0], s.p[3], w, h, 4, 4);
            ok = kelo4_plane_write(s.p[3], w, h, 16, qy, &out, t, dict);
        }
    }
    kelo4_planes_free(&s);
    rt_free(dict, 0);
    rt_free(t, 0);
    if (!ok) {
        bytebuf_free(&out);
        return nullptr;
    }
    *out_length = out.length;
    return out.data;
}

// Every 16 x 16 luma block begins with its split bit, and no bit costs less
// than 1/92 of a bit of stream (probabilities stop at 4065/4096): a picture
// with more blocks than the luma stream (as far as it may be read) can hold
// is refused before anything is taken. The dictionary section is walked to
// find the stream's byte count; what it holds is checked when it is read.
static bool kelo4_luma_can_fill(const u8 *bytes, u32 size, i32 w, i32 h) {
    // The walk follows the layout that kelo4_dict_write produces, 5 bytes and then 11 + 2 * m per
    // record, and must change along with it.
    u32 pos = 16;
    if (size - pos < 5) return false;
    u32 count = kelo_rd16(bytes + pos);
    pos += 5;
    if (count > 64) return false;
    for (u32 k = 0; k < count; k++) {
        if (size - pos < 11) return false;
        u32 m = bytes[pos + 10];
        pos += 11;
        if (size - pos < 2 * m) return false;
        pos += 2 * m;
    }
    if (size - pos < 4) return false;
    u64 c = kelo_rd32(bytes + pos);
    if (c > size - pos - 4) return false;
    u64 blocks = (u64)((w + 15) / 16) * (u64)((h + 15) / 16);
    // A luma stream of 1000 bytes allows 92 * (32 + 8 * 1004) = 741888 blocks. The sum is done in
    // 64 bits because c may be close to 2^32.
    return blocks <= 92ull * (32 + 8 * (c + K4_PAST_LIMIT));
}

// Reads the header without testing length, so the caller must already have recognised the file and
// made sure of its 16 bytes. The sections follow in writing order: dictionary, Y, Cb, Cr and, with
// flag bit 0, the second luma layer.
PixelBuffer kelo_decode_v4(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    if (bytes[12] & 4) return kelo_cm_decode(bytes, length, out_width, out_height);
    i32 w = (i32)kelo_rd16(bytes + 4), h = (i32)kelo_rd16(bytes + 6);
    if (w == 0 || h == 0) return nullptr;
    // A nonzero byte 14 sets the luma step directly; otherwise the quality picks it from the
    // table. Values above 100 are read as 100, the table's last index.
    i32 qy = bytes[14] ? bytes[14] : kelo4_quality_q[bytes[8] < 100 ? bytes[8] : 100];
    i32 qc = bytes[15] ? bytes[15] : (qy * 5 + 3) / 4;
    bool full = (bytes[12] & 2) != 0, second = (bytes[12] & 1) != 0;
    i32 cw = full ? w : w / 2, ch = full ? h : h / 2;
    if (!kelo4_luma_can_fill(bytes, length, w, h)) return nullptr;
    PixelBuffer px = image_alloc_pixels((u64)w, (u64)h);
    if (!px) return nullptr;
    Kelo4Tables *t = kelo4_tables_init();
    Kelo4Dictionary *dict = (Kelo4Dictionary *)rt_try_alloc(sizeof(Kelo4Dictionary), nullptr);
    Kelo4Planes s;
    bool ok = kelo4_planes_alloc(&s, w, h, cw, ch, second) && t && dict;
    if (ok) {
        memset(s.p[1], 128, (size_t)((i64)cw * ch > 0 ? (i64)cw * ch : 1));
        memset(s.p[2], 128, (size_t)((i64)cw * ch > 0 ? (i64)cw * ch : 1));
        u32 pos = 16;
        ok = kelo4_dict_read(dict, bytes, length, &pos, t);
        ok = ok && kelo4_plane_read(bytes, length, &pos, s.p[0], w, h, 16, qy, t, dict);
        ok = ok && kelo4_plane_read(bytes, length, &pos, s.p[1], cw, ch, 8, qc, t, dict);
        ok = ok && kelo4_plane_read(bytes, length, &pos, s.p[2], cw, ch, 8, qc, t, dict);
        if (ok && second) {
            // The second layer, shifted back, averaged into the first.
            ok = kelo4_plane_read(bytes, length, &pos, s.p[3], w, h, 16, qy, t, dict);
            u8 *back = ok ? (u8 *)rt_try_alloc((i64)w * h, nullptr) : nullptr;
            ok = ok && back;
            if (ok) {
                // Undoes the encoder's shift: moving on by w - 4 after 4 makes w, a full turn, so
                // each sample returns to its place.
                kelo_plane_shift(s.p[3], back, w, h, w - bytes[9], h - bytes[10]);
                // The average rounds halves up: 100 and 103 give 102.
                for (i64 i = 0; i < (i64)w * h; i++) s.p[0][i] = (u8)((s.p[0][i] + back[i] + 1) >> 1);
            }
            rt_free(back, 0);
        }
        if (ok) kelo4_ycc_to_rgb(s.p[0], s.p[1], s.p[2], w, h, px, full);
    }
    kelo4_planes_free(&s);
    rt_free(dict, 0);
    rt_free(t, 0);
    if (!ok) {
        // The pixels were allocated before the planes were read, so a failure at any later stage
        // has to release them here.
        rt_free(px, 0);
        return nullptr;
    }
    *out_width = w;
    *out_height = h;
    return px;
}
