// kelo's context-mixing mode: a near-lossless coder for images with
// transparency. Every bit goes through one binary arithmetic coder with a
// probability from adaptive cells chosen by the pixel's neighbourhood; the
// alpha byte mixes four such cells. Alpha is exact; a semi-transparent colour
// may snap to a frequent opaque colour that looks the same premultiplied.
#include "image_kelo.h"

// ---- Squash and stretch ----

static const i32 k_squash[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                 310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                 3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

// Interpolates between table points that lie 128 apart. For x = 64, i is 16 and w is 64, so the
// result is (2047 * 64 + 2549 * 64 + 64) >> 7 = 2298 of 4096. The two guards keep i and i + 1
// inside the 33 entries: x = -2047 lands on i = 0 and x = 2047 on i = 31.
i32 cm_squash(i32 x) {
    if (x >= 2048) return 4095;
    if (x < -2047) return 1;
    i32 i = (x >> 7) + 16, w = x & 127;
    return (k_squash[i] * (128 - w) + k_squash[i + 1] * w + 64) >> 7;
}

// Inverts cm_squash with one rising scan: s[q] becomes the smallest x whose squash is at least q,
// which works because cm_squash does not fall as x grows. cm_squash(2047) is 4094, so s[4095] is
// left for the last loop.
void cm_stretch_build(i16 *s) {
    i32 q = 0;
    for (i32 x = -2047; x <= 2047; x++) {
        i32 v = cm_squash(x);
        for (; q <= v && q < 4096; q++) s[q] = (i16)x;
    }
    for (; q < 4096; q++) s[q] = 2047;
}

// R[n] = 131072 / (2n + 3): the update rate after n updates.
static i32 cm_rate(u32 n) { return (i32)(131072 / (2 * n + 3)); }

// ---- Binary arithmetic coder ----

struct CmCoder {
    bool decoding;
    // Low end of the current interval. It is 64 bits wide so that bit 32 can hold a carry until
    // cm_coder_shift_low adds it to the bytes held back.
    u64 low;
    u32 range;
    u32 code;
    // Last byte taken from low but not yet written, since a later carry can still raise it by one.
    // cache_size counts it together with the 0xFF bytes queued behind it.
    u8 cache;
    u64 cache_size;
    // The first byte shifted out is the initial zero cache, which holds no data. It is dropped,
    // which is why the decoder primes code with four bytes and not five.
    bool skip_first;
    ByteBuf out;
    // Goes false on a failed push and stays false. Coding runs on, and kelo_cm_encode looks at the
    // flag once at the end.
    bool ok;
    const u8 *input;
    u32 pos, size;
    u32 past;  // bytes asked for past the end (read as 0)
};

// Bytes the decoder may ask for past the stream: the zeros the encoder's
// flush leaves off. A stream read further was cut (or lies about its size).
constexpr u32 CM_PAST_LIMIT = 4;

static u32 cm_source_byte(CmCoder *c) {
    if (c->pos < c->size) return c->input[c->pos++];
    c->past++;
    return 0;
}

static void cm_coder_init(CmCoder *c, bool decoding, const u8 *input, u32 size) {
    c->decoding = decoding;
    c->low = 0;
    c->range = 0xFFFFFFFFu;
    c->code = 0;
    c->cache = 0;
    c->cache_size = 1;
    c->skip_first = true;
    bytebuf_init(&c->out);
    c->ok = true;
    c->input = input;
    c->pos = 0;
    c->size = size;
    c->past = 0;
    if (decoding)
        for (i32 i = 0; i < 4; i++) c->code = c->code << 8 | cm_source_byte(c);
}

static void cm_sink_put(CmCoder *c, u8 byte) {
    if (c->skip_first) {
        c->skip_first = false;
        return;
    }
    if (!bytebuf_push(&c->out, byte)) c->ok = false;
}

// A byte can be written once no later carry can reach it: either low is below 0xFF000000, or the
// carry has already happened. Otherwise the top byte is 0xFF and only the count grows. With cache
// 0x12, cache_size 3 and a carry in low, the bytes 0x13, 0x00, 0x00 go out.
static void cm_coder_shift_low(CmCoder *c) {
    if ((u32)c->low < 0xFF000000u || c->low >= (u64(1) << 32)) {
        u32 carry = (u32)(c->low >> 32);
        for (u64 i = 0; i < c->cache_size; i++) cm_sink_put(c, (u8)((i == 0 ? c->cache : 0xFF) + carry));
        c->cache_size = 0;
        c->cache = (u8)(c->low >> 24);
    }
    c->cache_size++;
    c->low = (c->low & 0x00FFFFFFu) << 8;
}

// Codes one bit, where p16 is the chance of a 1 in 65536ths and a 1 takes the lower part of the
// interval. When decoding, the bit argument is ignored and the decoded bit is returned, so the
// model code is the same in both directions. range is at least 2^24 on entry, so a p16 from 32 to
// 65504 leaves both parts non-empty.
static u32 cm_coder_bit(CmCoder *c, u32 bit, u32 p16) {
    u32 bound = (c->range >> 16) * p16;
    if (c->decoding) {
        bit = c->code < bound;
        if (bit) {
            c->range = bound;
        } else {
            c->code -= bound;
            c->range -= bound;
        }
    } else if (bit) {
        c->range = bound;
    } else {
        c->low += bound;
        c->range -= bound;
    }
    while (c->range < (1u << 24)) {
        c->range <<= 8;
        if (c->decoding) c->code = c->code << 8 | cm_source_byte(c);
        else cm_coder_shift_low(c);
    }
    return bit;
}

static void cm_coder_flush(CmCoder *c) {
    // The value of the final interval with the most trailing zero bits.
    u64 h = c->low + c->range - 1;
    // Tries the roundest value first; n = 0 gives h itself, which is never below low, so the loop
    // finds one. For low = 0x12345678 and range = 0x01000000, h is 0x13345677 and n = 24 gives
    // 0x13000000, whose three zero bytes can then be trimmed.
    for (i32 n = 32; n >= 0; n--) {
        u64 v = h & ~((u64(1) << n) - 1);
        if (v >= c->low) {
            c->low = v;
            break;
        }
    }
    // One shift writes out the cached byte and four more write the bytes of low.
    for (i32 i = 0; i < 5; i++) cm_coder_shift_low(c);
    // The decoder reads zeros past the end: the flush's last four bytes may
    // be left off when they are zero, never more, so that a stream it reads
    // further can be told as cut.
    for (i32 i = 0; i < (i32)CM_PAST_LIMIT && c->out.length > 0 && c->out.data[c->out.length - 1] == 0; i++)
        c->out.length--;
}

// ---- The model ----

enum : i32 {
    // Each constant is where a context group starts in cells, and a group is as large as the
    // product of its contexts. This one has 3 match classes * 27 alpha class triples * 2 values of
    // prev_hit = 162 cells. Widening a context means moving the later offsets and CM_CELLS, and it
    // changes the stream format.
    CM_MATCH_HIT = 0,
    CM_ALPHA_NONZERO = 162,
    CM_ALPHA_FULL = 5994,
    CM_ALPHA_IN0 = 11826,
    CM_ALPHA_IN1 = 44594,
    CM_ALPHA_IN2 = 77362,
    CM_ALPHA_IN3 = 93746,
    CM_DIFF_IN0 = 114482,
    CM_DIFF_IN1 = 121394,
    CM_DIFF_IN2 = 133682,
    CM_DIFF_IN3 = 150066,
    CM_CANDIDATE = 174642,
    CM_ESCAPE = 174930,
    CM_BLOCK = 175698,
    CM_CELLS = 175706,
    CM_HASH_SIZE = 1 << 18,
};

// Encoder and decoder must pass through identical states here, so a context may depend only on
// pixels already coded. The alpha, colour, match and source planes share one index with a margin
// of four cells on each side, so neighbour reads need no edge tests.
struct CmModel {
    i32 width, height, stride;
    u8 *alpha;
    u8 *colour;
    i32 *match;
    // Position plus one of the last pixel that had a given neighbourhood hash, so that 0 means an
    // empty slot.
    i32 *hash1, *hash2;
    i32 offsets[12];
    // Chance of a 1 in the low 16 bits, number of updates so far above them.
    u32 *cells;
    // Sixteen sets of four input weights and a bias, with 65536 as 1.0. Sets 0 to 7 serve the bits
    // of a plain alpha and sets 8 to 15 those of a difference, one set per bit position.
    i32 weights[80];
    u8 cache[8][3];
    i32 cache_count;
    // Whether the last pixel that had a match took its alpha from it. Pixels without a match leave
    // it as it was.
    i32 prev_hit;
    CmCoder coder;
    // Padded RGBA input when encoding, null when decoding. The coding functions test it to learn
    // whether the true values are known.
    u8 *source;
    i32 tolerance;
    i16 stretch[4096];
};

// Both callers run cm_model_free even when this returns false, so the memset must come before the
// first allocation: the pointers not reached yet are then null rather than garbage.
static bool cm_model_init(CmModel *m, i32 width, i32 height) {
    memset(m, 0, sizeof *m);
    m->width = width;
    m->height = height;
    m->stride = width + 8;
    i64 padded = (i64)m->stride * (height + 8);
    m->alpha = (u8 *)rt_try_alloc(padded, nullptr);
    m->colour = (u8 *)rt_try_alloc(padded * 3, nullptr);
    m->match = (i32 *)rt_try_alloc(padded * 4, nullptr);
    m->hash1 = (i32 *)rt_try_alloc(CM_HASH_SIZE * 4, nullptr);
    m->hash2 = (i32 *)rt_try_alloc(CM_HASH_SIZE * 4, nullptr);
    m->cells = (u32 *)rt_try_alloc(CM_CELLS * 4, nullptr);
    if (!m->alpha || !m->colour || !m->match || !m->hash1 || !m->hash2 || !m->cells) return false;
    for (i64 i = 0; i < padded; i++) m->match[i] = -1;
    // An even chance with an update count of 0, so the first bit seen moves the cell furthest.
    for (i32 i = 0; i < CM_CELLS; i++) m->cells[i] = 0x8000;
    for (i32 i = 0; i < 80; i++) m->weights[i] = 22000;
    static const i8 dyx[12][2] = {{0, -1}, {0, -2},  {0, -3}, {-1, 0},  {-1, -1}, {-1, 1},
                                  {-1, -2}, {-1, 2}, {-2, 0}, {-2, -1}, {-2, 1},  {-3, 0}};
    // The twelve neighbours all come before the pixel in scan order, so the decoder has them too.
    // They reach at most three cells away, inside the margin of four.
    for (i32 i = 0; i < 12; i++) m->offsets[i] = dyx[i][0] * m->stride + dyx[i][1];
    m->tolerance = 1;
    cm_stretch_build(m->stretch);
    return true;
}

static void cm_model_free(CmModel *m) {
    rt_free(m->alpha, 0);
    rt_free(m->colour, 0);
    rt_free(m->match, 0);
    rt_free(m->hash1, 0);
    rt_free(m->hash2, 0);
    rt_free(m->cells, 0);
    rt_free(m->source, 0);
    bytebuf_free(&m->coder.out);
}

// Moves the cell towards the bit by a step that shrinks with its count. A fresh cell at 32768 that
// sees a 1 gains 32767 * 43690 >> 16 = 21844 and becomes 54612. The count stops at 30, where the
// rate is 2080 / 65536, so an old cell still follows changes in the image.
static void cm_prob_update(u32 *cell, u32 bit) {
    i64 p = *cell & 0xFFFF;
    u32 n = *cell >> 16;
    i64 t = bit ? 65535 : 0;
    p += ((t - p) * cm_rate(n)) >> 16;
    if (p < 1) p = 1;
    if (p > 65535) p = 65535;
    if (n < 30) n++;
    *cell = n << 16 | (u32)p;
}

static u32 cm_prob_bit(CmModel *m, i32 cell, u32 bit) {
    u32 p = m->cells[cell] & 0xFFFF;
    // The clamp applies only to the value handed to the coder; the cell itself may go closer to
    // certainty, from 1 to 65535.
    p = p < 32 ? 32 : p > 65504 ? 65504 : p;
    bit = cm_coder_bit(&m->coder, bit, p);
    cm_prob_update(&m->cells[cell], bit);
    return bit;
}

// Mixes four cells in the stretched domain, codes the bit, then trains the weights and all four
// cells. With fresh cells and weights each s[i] is 1, dot >> 16 is 87 and p12 is 2388. If the bit
// is 1, err is (4096 - 2388) * 3 = 5124, so each input weight gains 5 and the bias 1281.
static u32 cm_mix_bit(CmModel *m, const i32 *c, i32 set, u32 bit) {
    i32 *w = m->weights + set * 5;
    i32 s[4];
    i64 dot = (i64)w[4] * 256;
    for (i32 i = 0; i < 4; i++) {
        s[i] = m->stretch[(m->cells[c[i]] & 0xFFFF) >> 4];
        dot += (i64)w[i] * s[i];
    }
    i32 x = (i32)(dot >> 16);
    // Keeps cm_squash inside its table and p12 between 1 and 4094.
    x = x < -2047 ? -2047 : x > 2047 ? 2047 : x;
    i32 p12 = cm_squash(x);
    i32 p16 = p12 * 16;
    bit = cm_coder_bit(&m->coder, bit, (u32)(p16 < 32 ? 32 : p16 > 65504 ? 65504 : p16));
    i32 err = ((i32)bit * 4096 - p12) * 3;
    // Weights wrap in 32 bits rather than overflow; valid images never get near.
    for (i32 i = 0; i < 4; i++) {
        w[i] = (i32)((u32)w[i] + (u32)((s[i] * err + 512) >> 10));
        cm_prob_update(&m->cells[c[i]], bit);
    }
    w[4] = (i32)((u32)w[4] + (u32)((err * 256 + 512) >> 10));
    return bit;
}

// Codes a byte from the top bit down. node is a leading 1 followed by the bits so far, so bits 1,
// 0, 1 take it through 1, 3, 6, 13. It indexes cells 1 to 255 of each 256-cell context, and after
// eight bits its low byte is the value.
static u32 cm_mix_byte(CmModel *m, const i32 *bases, i32 first_set, u32 value) {
    u32 node = 1;
    for (i32 j = 7; j >= 0; j--) {
        i32 c[4] = {bases[0] + (i32)node, bases[1] + (i32)node, bases[2] + (i32)node, bases[3] + (i32)node};
        node = 2 * node + cm_mix_bit(m, c, first_set + (7 - j), (value >> j) & 1);
    }
    return node & 0xFF;
}

static u32 cm_tree_byte(CmModel *m, i32 base, u32 value) {
    u32 node = 1;
    for (i32 j = 7; j >= 0; j--) node = 2 * node + cm_prob_bit(m, base + (i32)node, (value >> j) & 1);
    return node & 0xFF;
}

static i32 cm_alpha_class(i32 a) { return a == 0 ? 0 : a == 255 ? 2 : 1; }

// Hashes the twelve neighbouring alphas after dropping shift low bits: shift 0 asks for an exact
// repeat, shift 6 compares only the top two bits. Returns -1 when all the shifted values are 0,
// since an empty neighbourhood would match almost anywhere. The final mask is CM_HASH_SIZE - 1.
static i32 cm_alpha_hash(const CmModel *m, i64 pos, u32 shift) {
    u64 h = 0x9E3779B97F4A7C15ull + shift;
    bool any = false;
    for (i32 i = 0; i < 12; i++) {
        u32 v = (u32)m->alpha[pos + m->offsets[i]] >> shift;
        any = any || v != 0;
        h ^= v;
        h *= 0x100000001B3ull;
    }
    if (!any) return -1;
    return (i32)((h ^ (h >> 29)) & 0x3FFFF);
}

static i32 cm_alpha_sad(const CmModel *m, i64 pos, i64 other) {
    i32 s = 0;
    for (i32 i = 0; i < 12; i++) {
        i32 d = (i32)m->alpha[pos + m->offsets[i]] - m->alpha[other + m->offsets[i]];
        s += d < 0 ? -d : d;
    }
    return s;
}

// A candidate colour list: distinct RGB triples with their tags.
struct CmCandidates {
    u8 rgb[16][3];
    i32 tag[16];
    i32 count;
};

// A repeated colour keeps its first place and tag, so no bit is spent on refusing the same colour
// twice. cm_code_colour offers at most 14 entries: one match, five neighbours and eight cached.
static void cm_candidate_add(CmCandidates *c, const u8 *rgb, i32 tag) {
    if (c->count >= 16) return;
    for (i32 i = 0; i < c->count; i++)
        if (memcmp(c->rgb[i], rgb, 3) == 0) return;
    memcpy(c->rgb[c->count], rgb, 3);
    c->tag[c->count++] = tag;
}

// Moves the colour to the front of the list of recent colours. Touching C in A B C gives C A B; a
// new colour enters at the front and, once eight are held, pushes out the last.
static void cm_cache_touch(CmModel *m, const u8 *rgb) {
    i32 at = 0;
    while (at < m->cache_count && memcmp(m->cache[at], rgb, 3) != 0) at++;
    if (at == m->cache_count) {
        if (m->cache_count < 8) m->cache_count++;
        at = m->cache_count - 1;
    }
    for (; at > 0; at--) memcpy(m->cache[at], m->cache[at - 1], 3);
    memcpy(m->cache[0], rgb, 3);
}

// Codes a colour as a run of yes or no questions, one per candidate, and falls back to three plain
// bytes when all are refused. Both directions must build the same list in the same order.
// Neighbours with alpha 0 are left out because no colour was coded for them.
static void cm_code_colour(CmModel *m, i64 pos, i64 match, i32 a) {
    CmCandidates c;
    c.count = 0;
    if (match >= 0 && m->alpha[match]) cm_candidate_add(&c, m->colour + match * 3, 0);
    const i64 near[5] = {pos - 1, pos - m->stride, pos - m->stride - 1, pos - m->stride + 1, pos - 2};
    for (i32 i = 0; i < 5; i++)
        if (m->alpha[near[i]]) cm_candidate_add(&c, m->colour + near[i] * 3, i + 1);
    for (i32 i = 0; i < m->cache_count; i++) cm_candidate_add(&c, m->cache[i], i < 2 ? 6 + i : 8);
    u8 rgb[3] = {0, 0, 0};
    // Stays -1 when the colour is not in the list, which makes the encoder answer no to each
    // candidate. It also stays -1 when decoding, where the answers come from the stream.
    i32 target = -1;
    if (m->source) {
        memcpy(rgb, m->source + pos * 4, 3);
        for (i32 i = 0; i < c.count && target < 0; i++)
            if (memcmp(c.rgb[i], rgb, 3) == 0) target = i;
    }
    i32 found = -1;
    for (i32 j = 0; j < c.count; j++) {
        // The context is the candidate's rank, with ranks from 8 up sharing one row, its origin
        // tag, and whether the pixel is opaque.
        i32 cell = CM_CANDIDATE + 2 * (16 * (j < 8 ? j : 8) + c.tag[j]) + (a == 255);
        if (cm_prob_bit(m, cell, j == target)) {
            found = j;
            break;
        }
    }
    if (found >= 0) {
        memcpy(rgb, c.rgb[found], 3);
    } else {
        for (i32 k = 0; k < 3; k++) rgb[k] = (u8)cm_tree_byte(m, CM_ESCAPE + 256 * k, rgb[k]);
    }
    memcpy(m->colour + pos * 3, rgb, 3);
    cm_cache_touch(m, rgb);
}

static void cm_code_pixel(CmModel *m, i32 x, i32 y) {
    i64 st = m->stride, pos = (i64)(y + 4) * st + (x + 4);
    const u8 *al = m->alpha;
    i32 W = al[pos - 1], WW = al[pos - 2], N = al[pos - st], NW = al[pos - st - 1], NE = al[pos - st + 1],
        NN = al[pos - 2 * st];
    i32 src = m->source ? m->source[pos * 4 + 3] : 0;
    // Match candidates: the continuations of the neighbours' matches, then
    // the two hash tables' last positions with this neighbourhood.
    i64 cand[6];
    i32 nc = 0;
    const i64 from[4] = {pos - 1, pos - st, pos - st - 1, pos - st + 1};
    const i64 step[4] = {1, st, st + 1, st - 1};
    // If the pixel to the left matched position M, this one probably matches M + 1. The same holds
    // for the other neighbours with their own steps.
    for (i32 i = 0; i < 4; i++)
        if (m->match[from[i]] != -1) cand[nc++] = m->match[from[i]] + step[i];
    i32 h1 = cm_alpha_hash(m, pos, 0), h2 = cm_alpha_hash(m, pos, 6);
    if (h1 >= 0) cand[nc++] = (i64)m->hash1[h1] - 1;
    if (h2 >= 0) cand[nc++] = (i64)m->hash2[h2] - 1;
    i64 match = -1;
    i32 best = 0;
    for (i32 i = 0; i < nc; i++) {
        i64 h = cand[i];
        // An empty hash slot arrives here as -1. A match must also lie before pos, or the decoder
        // would not have its alpha yet.
        if (h < 0 || h >= pos) continue;
        bool seen = false;
        for (i32 j = 0; j < i; j++) seen = seen || cand[j] == h;
        if (seen) continue;
        i32 d = cm_alpha_sad(m, pos, h);
        if (match < 0 || d < best) {
            match = h;
            best = d;
        }
    }
    // A neighbourhood that differs by more than 40 levels in total counts as no match. The -1 is
    // stored as well, so a poor match is not passed on to later pixels.
    if (match >= 0 && best > 40) match = -1;
    i32 mclass = match < 0 ? 0 : best == 0 ? 0 : best <= 8 ? 1 : 2;
    m->match[pos] = (i32)match;
    i32 l = match >= 0 ? al[match] : -1;
    i32 a = -1;
    if (match >= 0) {
        i32 cell = CM_MATCH_HIT + 54 * mclass + 18 * cm_alpha_class(W) + 6 * cm_alpha_class(N) +
                   2 * cm_alpha_class(l) + m->prev_hit;
        m->prev_hit = (i32)cm_prob_bit(m, cell, src == l);
        if (m->prev_hit) a = l;
    }
    if (a < 0) {
        // Keeps the lack of a match (0) apart from a matched alpha that is 0, partial or 255 (1 to
        // 3).
        i32 v = match >= 0 ? cm_alpha_class(l) + 1 : 0;
        i32 ctx = cm_alpha_class(W) + 3 * cm_alpha_class(N) + 9 * cm_alpha_class(NW) + 27 * cm_alpha_class(NE) +
                  81 * cm_alpha_class(WW) + 243 * cm_alpha_class(NN);
        i32 j = 2 * (v + 4 * ctx) + (match >= 0);
        // The two extreme alphas get a decision of their own before any byte is coded, so the
        // mixed byte models serve only partial alphas.
        if (!cm_prob_bit(m, CM_ALPHA_NONZERO + j, src != 0)) {
            a = 0;
        } else if (cm_prob_bit(m, CM_ALPHA_FULL + j, src == 255)) {
            a = 255;
        } else if (match < 0) {
            // Without a match the alpha byte is coded directly. The contexts are the sizes of W
            // and N, a clamped gradient that continues the slope between them, the pixels two
            // steps away, and the neighbours' classes.
            i32 hi = W > N ? W : N, lo = W > N ? N : W, grad = W + N - NW;
            grad = grad < 0 ? 0 : grad > 255 ? 255 : grad;
            i32 bases[4] = {
                CM_ALPHA_IN0 + 256 * (2 * (8 * (hi >> 5) + (lo >> 5)) + (W < N)),
                CM_ALPHA_IN1 + 256 * (8 * (grad >> 4) + ((W > N ? W - N : N - W) >> 5)),
                CM_ALPHA_IN2 + 256 * (8 * (WW >> 5) + (NN >> 5)),
                CM_ALPHA_IN3 + 256 * (cm_alpha_class(W) + 3 * cm_alpha_class(N) + 9 * cm_alpha_class(NW) +
                                      27 * cm_alpha_class(NE)),
            };
            a = (i32)cm_mix_byte(m, bases, 0, (u32)src);
        } else {
            // With a match only the difference is coded, wrapped to 8 bits and folded so that
            // small differences of either sign give small numbers. For src = 250 and l = 3, d is
            // -9 and z is 17; decoding computes (3 - 9) & 0xFF = 250.
            i32 d = (i8)(u8)(src - l);
            u32 z = d >= 0 ? (u32)(2 * d) : (u32)(-2 * d - 1);
            i32 bases[4] = {
                CM_DIFF_IN0 + 256 * (9 * mclass + 3 * cm_alpha_class(l) + cm_alpha_class(W)),
                CM_DIFF_IN1 + 256 * (3 * (l >> 4) + mclass),
                CM_DIFF_IN2 + 256 * (8 * (W >> 5) + (N >> 5)),
                CM_DIFF_IN3 + 256 * (3 * (l >> 3) + cm_alpha_class(W)),
            };
            z = cm_mix_byte(m, bases, 8, z);
            a = (l + ((z & 1) ? -(i32)((z + 1) >> 1) : (i32)(z >> 1))) & 0xFF;
        }
    }
    m->alpha[pos] = (u8)a;
    if (a != 0) cm_code_colour(m, pos, match, a);
    // Stored only after the lookup above, so a pixel finds the earlier owner of its slot and not
    // itself.
    if (h1 >= 0) m->hash1[h1] = (i32)(pos + 1);
    if (h2 >= 0) m->hash2[h2] = (i32)(pos + 1);
}

// The block map (1 = every pixel of the 8 x 8 block is transparent) row by
// row, each block row followed by the pixels of its blocks that are not.
static void cm_code_image(CmModel *m, u8 *map) {
    i32 bw = (m->width + 7) / 8, bh = (m->height + 7) / 8;
    for (i32 r = 0; r < bh; r++) {
        for (i32 c = 0; c < bw; c++) {
            // Blocks outside the image count as transparent. The up-right block can serve as
            // context because its row is complete by now.
            u32 left = c > 0 ? map[(i64)r * bw + c - 1] : 1;
            u32 up = r > 0 ? map[(i64)(r - 1) * bw + c] : 1;
            u32 ur = (r > 0 && c + 1 < bw) ? map[(i64)(r - 1) * bw + c + 1] : 1;
            u8 *bit = &map[(i64)r * bw + c];
            *bit = (u8)cm_prob_bit(m, CM_BLOCK + (i32)(left + 2 * up + 4 * ur), *bit);
        }
        // A decoder that ran past its stream stops: the rest would come from zeros.
        if (m->coder.decoding && m->coder.past > CM_PAST_LIMIT) return;
        // The last block row may be short: a height of 20 gives rows 0 to 7, 8 to 15 and 16 to 19.
        i32 end = 8 * r + 8 < m->height ? 8 * r + 8 : m->height;
        for (i32 y = 8 * r; y < end; y++)
            for (i32 x = 0; x < m->width; x++)
                if (!map[(i64)r * bw + x / 8]) cm_code_pixel(m, x, y);
    }
}

static i32 cm_premultiply(i32 a, i32 c) { return (a * c + 127) / 255; }

// Compares the colours as they would look after multiplying by alpha, so the fainter the pixel,
// the more colours pass. At a = 1 every premultiplied channel is 0 or 1, and a tolerance of 1
// accepts any pair.
static bool cm_premul_close(const u8 *c1, const u8 *c2, i32 a, i32 tolerance) {
    for (i32 k = 0; k < 3; k++) {
        i32 d = cm_premultiply(a, c1[k]) - cm_premultiply(a, c2[k]);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

// Semi-transparent pixels take the most frequent of the first 64 opaque
// colours that looks the same premultiplied (within the tolerance).
static void cm_near_lossless(u8 *rgba, i64 count, i32 tolerance) {
    u8 palette[64][3];
    u32 counts[64];
    i32 size = 0;
    for (i64 i = 0; i < count; i++) {
        const u8 *p = rgba + i * 4;
        if (p[3] != 255) continue;
        i32 k = 0;
        while (k < size && memcmp(palette[k], p, 3) != 0) k++;
        // Once 64 colours are held, new ones are ignored but the known ones are still counted.
        if (k < size) counts[k]++;
        else if (size < 64) {
            memcpy(palette[size], p, 3);
            counts[size++] = 1;
        }
    }
    // A second pass is needed because the choice depends on the final counts. On a tie the colour
    // seen first wins, and a pixel with no close colour keeps its own.
    for (i64 i = 0; i < count; i++) {
        u8 *p = rgba + i * 4;
        if (p[3] == 0 || p[3] == 255) continue;
        i32 best = -1;
        for (i32 k = 0; k < size; k++)
            if (cm_premul_close(palette[k], p, p[3], tolerance) && (best < 0 || counts[k] > counts[best])) best = k;
        if (best >= 0) memcpy(p, palette[best], 3);
    }
}

// Returns a buffer that the caller owns, or null when the size is out of range or an allocation
// fails, in which case out_length is not written. The limit of 65535 comes from the 16-bit sizes
// in the header.
u8 *kelo_cm_encode(const u32 *pixels, i32 width, i32 height, i32 quality, u32 *out_length) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return nullptr;
    i32 q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    CmModel m;
    i64 count = (i64)width * height;
    i32 bw = (width + 7) / 8, bh = (height + 7) / 8;
    bool ok = cm_model_init(&m, width, height);
    // Even quality 100 runs the colour replacement, but then only where the premultiplied values
    // are equal.
    m.tolerance = q >= 100 ? 0 : q >= 90 ? 1 : q >= 70 ? 2 : 4;
    u8 *rgba = ok ? (u8 *)rt_try_alloc(count * 4, nullptr) : nullptr;
    u8 *map = ok ? (u8 *)rt_try_alloc((i64)bw * bh, nullptr) : nullptr;
    if (ok) m.source = (u8 *)rt_try_alloc((i64)m.stride * (height + 8) * 4, nullptr);
    ok = ok && rgba && map && m.source;
    ByteBuf file;
    bytebuf_init(&file);
    if (ok) {
        for (i64 i = 0; i < count; i++) {
            u32 p = pixels[i], a = p >> 24;
            u8 *o = rgba + i * 4;
            o[0] = a ? (u8)(p >> 16) : 0;
            o[1] = a ? (u8)(p >> 8) : 0;
            o[2] = a ? (u8)p : 0;
            o[3] = (u8)a;
        }
        cm_near_lossless(rgba, count, m.tolerance);
        // The source gets the same margin as the model's planes, so one pos addresses them all.
        for (i32 y = 0; y < height; y++)
            memcpy(m.source + ((i64)(y + 4) * m.stride + 4) * 4, rgba + (i64)y * width * 4, (size_t)width * 4);
        for (i32 r = 0; r < bh; r++)
            for (i32 c = 0; c < bw; c++) {
                // Starts at 1 and is cleared by any visible pixel. The tests against width and
                // height cut the blocks at the right and bottom edges.
                u8 clear = 1;
                for (i32 y = 8 * r; y < 8 * r + 8 && y < height; y++)
                    for (i32 x = 8 * c; x < 8 * c + 8 && x < width; x++)
                        if (rgba[((i64)y * width + x) * 4 + 3]) clear = 0;
                map[(i64)r * bw + c] = clear;
            }
        cm_coder_init(&m.coder, false, nullptr, 0);
        ok = bytebuf_reserve(&m.coder.out, 4096);
        cm_code_image(&m, map);
        cm_coder_flush(&m.coder);
        // Sizes are written low byte first. The decoder takes only them from the header and starts
        // its stream at byte 16.
        const u8 head[16] = {'K', 'L', '4', 'D', (u8)width, (u8)(width >> 8), (u8)height, (u8)(height >> 8),
                             (u8)q, 0, 0, 0, 4, 0, 0, 0};
        ok = ok && m.coder.ok && bytebuf_append(&file, head, 16) &&
             bytebuf_append(&file, m.coder.out.data, m.coder.out.length);
    }
    rt_free(rgba, 0);
    rt_free(map, 0);
    cm_model_free(&m);
    if (!ok) {
        bytebuf_free(&file);
        return nullptr;
    }
    *out_length = file.length;
    return file.data;
}

// The caller must pass at least the 16 header bytes, as they are read and subtracted from length
// without a test here. On failure it returns null and leaves the two outputs unwritten.
PixelBuffer kelo_cm_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    i32 w = (i32)kelo_rd16(bytes + 4), h = (i32)kelo_rd16(bytes + 6);
    if (w == 0 || h == 0) return nullptr;
    i32 bw = (w + 7) / 8, bh = (h + 7) / 8;
    // Every 8 x 8 block costs its map bit, and no bit costs less than
    // 1/1430 of a bit of stream (probabilities stop at 65504/65536): more
    // blocks than the stream can hold are refused before anything is taken.
    if ((u64)bw * bh > 1430ull * (32 + 8 * ((u64)length - 16 + CM_PAST_LIMIT))) return nullptr;
    PixelBuffer px = image_alloc_pixels((u64)w, (u64)h);
    if (!px) return nullptr;
    CmModel m;
    bool ok = cm_model_init(&m, w, h);
    u8 *map = ok ? (u8 *)rt_try_alloc((i64)bw * bh, nullptr) : nullptr;
    ok = ok && map;
    if (ok) {
        cm_coder_init(&m.coder, true, bytes + 16, length - 16);
        cm_code_image(&m, map);
        // cm_code_image can stop early without reporting it, so this test is what turns a cut
        // stream into a failure.
        ok = m.coder.past <= CM_PAST_LIMIT;
        for (i32 y = 0; ok && y < h; y++)
            for (i32 x = 0; x < w; x++) {
                i64 pos = (i64)(y + 4) * m.stride + x + 4;
                const u8 *c = m.colour + pos * 3;
                px[(i64)y * w + x] = (u32)m.alpha[pos] << 24 | (u32)c[0] << 16 | (u32)c[1] << 8 | c[2];
            }
    }
    rt_free(map, 0);
    cm_model_free(&m);
    if (!ok) {
        rt_free(px, 0);
        return nullptr;
    }
    *out_width = w;
    *out_height = h;
    return px;
}
