// WebP lossless decoder: transforms, colour cache, meta prefix codes, LZ77
// backward references and canonical prefix codes, into ARGB words.
//
// Every value taken from the bitstream that indexes a table is checked first:
// symbols against their alphabet, meta codes against the groups read, colour
// cache indexes against the cache, backward distances and lengths against the
// pixels decoded and to come, colour indexes against the colour table. Groups
// that no entropy-image cell names are read and dropped at once, so memory
// stays within what the image's size needs.
#include "image_vp8l.h"
#include "image_vp8l_kernels.h"

namespace {

// Code length code order.
const u8 k_code_length_order[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The 120 short distance codes as (dy << 4) | (8 - dx): distance dx + dy * xsize.
const u8 k_distance_map[120] = {
    0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39,
    0x15, 0x1b, 0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a,
    0x24, 0x2c, 0x58, 0x45, 0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d,
    0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d, 0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e,
    0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e, 0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f,
    0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b, 0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e,
    0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d, 0x51, 0x5f, 0x40, 0x72,
    0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70,
};

constexpr u32 NUM_LITERALS = 256, NUM_LENGTH_CODES = 24, NUM_DISTANCE_CODES = 40;
constexpr u32 MAX_CACHE_BITS = 11;
constexpr u32 MAX_ALPHABET = NUM_LITERALS + NUM_LENGTH_CODES + (1u << MAX_CACHE_BITS);

struct Vp8lReader {
    const u8 *data;
    u32 length;
    u32 pos;
    u64 buf;
    i32 nbits;
    bool eos;
};

void vp8l_reader_init(Vp8lReader *r, const u8 *data, u32 length) {
    r->data = data;
    r->length = length;
    r->pos = 0;
    r->buf = 0;
    r->nbits = 0;
    r->eos = false;
}

// Tops the buffer up to at least 56 bits while input remains: eight bytes
// at a time where eight are left, else byte by byte. Bits above nbits are 0.
inline void vp8l_fill(Vp8lReader *r) {
    if (r->nbits < 56 && r->length - r->pos >= 8) {
        u64 v;
        memcpy(&v, r->data + r->pos, 8);
        u32 k = (u32)(63 - r->nbits) >> 3;
        r->buf |= v << r->nbits;
        r->pos += k;
        r->nbits += (i32)(8 * k);
        r->buf &= (u64(1) << r->nbits) - 1;
        return;
    }
    while (r->nbits < 57 && r->pos < r->length) {
        r->buf |= (u64)r->data[r->pos++] << r->nbits;
        r->nbits += 8;
    }
}

inline void vp8l_consume(Vp8lReader *r, i32 n) {
    if (n > r->nbits) {
        r->eos = true;
        r->buf = 0;
        r->nbits = 0;
        return;
    }
    r->buf >>= n;
    r->nbits -= n;
}

inline u32 vp8l_read(Vp8lReader *r, i32 n) {
    if (n == 0) return 0;
    if (r->nbits < n) vp8l_fill(r);
    u32 v = (u32)(r->buf & ((1ull << n) - 1));
    vp8l_consume(r, n);
    return v;
}

// A canonical prefix code as look-up tables: a root of 256 entries indexed
// by the next 8 bits, and for each 8-bit prefix of longer codes a second
// table indexed by the bits after it. An entry is symbol | (length << 16),
// or in the root for a longer prefix, the second table's offset |
// ((8 + its index bits) << 16) | CODE_LINK. A code of one symbol is one
// entry of length 0 under mask 0.
constexpr u32 CODE_ROOT_BITS = 8, CODE_LINK = 1u << 24;

struct Vp8lCode {
    u32 *table;
    u32 mask;  // 255, or 0 for a single-symbol code
};

void vp8l_free_code(Vp8lCode *c) {
    rt_free(c->table, 0);
    c->table = nullptr;
}

inline u32 bit_reverse(u32 code, i32 len) {
    u32 rev = 0;
    for (i32 b = 0; b < len; b++) rev |= ((code >> b) & 1) << (len - 1 - b);
    return rev;
}

// Builds a canonical code from n lengths (0..15); false when no symbol is
// used, the code is not complete, or memory is short.
bool vp8l_build_code(Vp8lCode *c, const u8 *lengths, u32 n) {
    i32 counts[16] = {0};
    i32 used = 0, last = -1;
    for (u32 i = 0; i < n; i++) {
        if (lengths[i] == 0) continue;
        counts[lengths[i]]++;
        used++;
        last = (i32)i;
    }
    if (used == 0) return false;
    if (used == 1) {
        c->table = (u32 *)rt_try_alloc(4, nullptr);
        c->mask = 0;
        if (!c->table) return false;
        c->table[0] = (u32)last;
        return true;
    }
    i32 left = 1;
    for (i32 len = 1; len < 16; len++) {
        left = 2 * left - counts[len];
        if (left < 0) return false;
    }
    if (left != 0) return false;
    // Used symbols by (length, value): the order of their canonical codes.
    u16 sorted[MAX_ALPHABET];
    i32 offsets[16];
    offsets[1] = 0;
    for (i32 len = 1; len < 15; len++) offsets[len + 1] = offsets[len] + counts[len];
    for (u32 i = 0; i < n; i++)
        if (lengths[i] != 0) sorted[offsets[lengths[i]]++] = (u16)i;
    // The second tables: codes sharing an 8-bit prefix follow one another,
    // the last the longest, whose length sets the table's index bits.
    u8 sub_bits[256] = {0};
    u32 total = 256, code = 0;
    for (i32 len = 1; len < 16; len++, code <<= 1) {
        for (i32 k = 0; k < counts[len]; k++, code++) {
            if (len <= (i32)CODE_ROOT_BITS) continue;
            u32 prefix = code >> (len - CODE_ROOT_BITS);
            sub_bits[prefix] = (u8)(len - CODE_ROOT_BITS);
        }
    }
    for (u32 p = 0; p < 256; p++) total += sub_bits[p] ? 1u << sub_bits[p] : 0;
    c->table = (u32 *)rt_try_alloc((i64)total * 4, nullptr);
    c->mask = 255;
    if (!c->table) return false;
    u32 *root = c->table, next = 256;
    u32 sub_offset[256] = {0};  // 0 until the prefix's table is placed
    code = 0;
    i32 index = 0;
    for (i32 len = 1; len < 16; len++, code <<= 1) {
        for (i32 k = 0; k < counts[len]; k++, index++, code++) {
            u32 rev = bit_reverse(code, len), entry = sorted[index] | ((u32)len << 16);
            if (len <= (i32)CODE_ROOT_BITS) {
                for (u32 t = rev; t < 256; t += 1u << len) root[t] = entry;
                continue;
            }
            u32 prefix = code >> (len - CODE_ROOT_BITS), low = rev & 255, bits = sub_bits[prefix];
            if (sub_offset[prefix] == 0) {
                // First code of this prefix: its second table starts here.
                sub_offset[prefix] = next;
                root[low] = next | ((CODE_ROOT_BITS + bits) << 16) | CODE_LINK;
                next += 1u << bits;
            }
            u32 *sub = c->table + sub_offset[prefix];
            for (u32 t = rev >> CODE_ROOT_BITS; t < (1u << bits); t += 1u << (len - CODE_ROOT_BITS)) sub[t] = entry;
        }
    }
    return true;
}

// A symbol from a buffer holding at least 15 bits, or all that remain.
inline u32 vp8l_read_symbol_filled(const Vp8lCode *c, Vp8lReader *r) {
    // A single-symbol code takes no bits: its answer needs no look-up chain
    // through the bit buffer (opaque pictures' alpha code is one).
    if (c->mask == 0) return c->table[0];
    u32 e = c->table[r->buf & c->mask];
    if (e & CODE_LINK)
        e = c->table[(e & 0xFFFF) + ((r->buf >> CODE_ROOT_BITS) & ((1u << (((e >> 16) & 0xFF) - CODE_ROOT_BITS)) - 1))];
    vp8l_consume(r, (i32)(e >> 16));
    return e & 0xFFFF;
}

inline u32 vp8l_read_symbol(const Vp8lCode *c, Vp8lReader *r) {
    if (r->nbits < 15) vp8l_fill(r);
    return vp8l_read_symbol_filled(c, r);
}

bool vp8l_read_code(Vp8lReader *r, Vp8lCode *c, u32 alphabet) {
    u8 lengths[MAX_ALPHABET];
    memset(lengths, 0, alphabet);
    if (vp8l_read(r, 1)) {
        u32 num = vp8l_read(r, 1) + 1;
        u32 s0 = vp8l_read(r, vp8l_read(r, 1) ? 8 : 1);
        if (s0 >= alphabet) return false;
        lengths[s0] = 1;
        if (num == 2) {
            u32 s1 = vp8l_read(r, 8);
            if (s1 >= alphabet) return false;
            lengths[s1] = 1;
        }
    } else {
        u8 cl_lengths[19] = {0};
        u32 count = vp8l_read(r, 4) + 4;
        for (u32 i = 0; i < count; i++) cl_lengths[k_code_length_order[i]] = (u8)vp8l_read(r, 3);
        Vp8lCode cl;
        memset(&cl, 0, sizeof cl);
        if (!vp8l_build_code(&cl, cl_lengths, 19)) {
            vp8l_free_code(&cl);
            return false;
        }
        u32 max = alphabet;
        if (vp8l_read(r, 1)) {
            i32 nb = 2 + 2 * (i32)vp8l_read(r, 3);
            max = 2 + vp8l_read(r, nb);
            if (max > alphabet) {
                vp8l_free_code(&cl);
                return false;
            }
        }
        u32 i = 0;
        u8 prev = 8;
        bool ok = true;
        while (i < alphabet && max > 0) {
            max--;
            u32 s = vp8l_read_symbol(&cl, r);
            if (r->eos) {
                ok = false;
                break;
            }
            if (s < 16) {
                lengths[i++] = (u8)s;
                if (s != 0) prev = (u8)s;
                continue;
            }
            u32 rep;
            u8 value = 0;
            if (s == 16) {
                rep = 3 + vp8l_read(r, 2);
                value = prev;
            } else if (s == 17) {
                rep = 3 + vp8l_read(r, 3);
            } else {
                rep = 11 + vp8l_read(r, 7);
            }
            if (i + rep > alphabet) {
                ok = false;
                break;
            }
            for (u32 k = 0; k < rep; k++) lengths[i++] = value;
        }
        vp8l_free_code(&cl);
        if (!ok) return false;
    }
    return vp8l_build_code(c, lengths, alphabet) && !r->eos;
}

// Green + length prefixes + cache, red, blue, alpha, distance.
struct Vp8lGroup {
    Vp8lCode codes[5];
};

void vp8l_free_group(Vp8lGroup *g) {
    for (i32 i = 0; i < 5; i++) vp8l_free_code(&g->codes[i]);
}

bool vp8l_read_group(Vp8lReader *r, Vp8lGroup *g, u32 cache_size) {
    memset(g, 0, sizeof *g);
    const u32 sizes[5] = {NUM_LITERALS + NUM_LENGTH_CODES + cache_size, 256, 256, 256,
                          NUM_DISTANCE_CODES};
    for (i32 i = 0; i < 5; i++)
        if (!vp8l_read_code(r, &g->codes[i], sizes[i])) return false;
    return true;
}

u32 vp8l_distance(u32 xsize, u32 code) {
    if (code > 120) return code - 120;
    u32 v = k_distance_map[code - 1];
    i64 d = (i64)xsize * (v >> 4) - (i64)(v & 15) + 8;
    return d < 1 ? 1 : (u32)d;
}

// Length or distance from its prefix symbol.
u32 vp8l_prefix_value(Vp8lReader *r, u32 prefix) {
    if (prefix < 4) return prefix + 1;
    i32 e = (i32)(prefix - 2) >> 1;
    return ((2 + (prefix & 1)) << e) + vp8l_read(r, e) + 1;
}

inline u32 div_round_up(u32 v, u32 bits) { return (u32)(((u64)v + (1u << bits) - 1) >> bits); }

void vp8l_free_groups(Vp8lGroup *groups, u32 n) {
    if (!groups) return;
    for (u32 i = 0; i < n; i++) vp8l_free_group(&groups[i]);
    rt_free(groups, 0);
}

bool vp8l_decode_image_stream(Vp8lReader *r, u32 xsize, u32 ysize, bool main_image, u32 *out);

// Reads the prefix code groups of an image: with an entropy image, only the
// groups its cells name are kept (the others are read and dropped), and each
// cell is rewritten to the index of its kept group.
bool vp8l_read_groups(Vp8lReader *r, u32 *entropy, u32 cells, u32 cache_size, Vp8lGroup **out,
                      u32 *out_count) {
    u32 num_groups = 1;
    if (entropy) {
        for (u32 i = 0; i < cells; i++) {
            entropy[i] = (entropy[i] >> 8) & 0xFFFF;
            if (entropy[i] + 1 > num_groups) num_groups = entropy[i] + 1;
        }
    }
    // kept[g] = index of group g among the kept ones + 1, 0 when unused.
    u32 *kept = nullptr;
    u32 nkept = num_groups;
    if (entropy) {
        kept = (u32 *)rt_try_alloc((i64)num_groups * 4, nullptr);
        if (!kept) return false;
        nkept = 0;
        for (u32 i = 0; i < cells; i++)
            if (kept[entropy[i]] == 0) kept[entropy[i]] = ++nkept;
    }
    Vp8lGroup *groups = (Vp8lGroup *)rt_try_alloc((i64)nkept * sizeof(Vp8lGroup), nullptr);
    bool ok = groups != nullptr;
    for (u32 g = 0; ok && g < num_groups; g++) {
        if (kept && kept[g] == 0) {
            Vp8lGroup scratch;
            ok = vp8l_read_group(r, &scratch, cache_size);
            vp8l_free_group(&scratch);
        } else {
            Vp8lGroup *dst = &groups[kept ? kept[g] - 1 : g];
            ok = vp8l_read_group(r, dst, cache_size);
        }
    }
    if (ok && entropy)
        for (u32 i = 0; i < cells; i++) entropy[i] = kept[entropy[i]] - 1;
    rt_free(kept, 0);
    if (!ok) {
        vp8l_free_groups(groups, nkept);
        return false;
    }
    *out = groups;
    *out_count = nkept;
    return true;
}

bool vp8l_decode_image_stream(Vp8lReader *r, u32 xsize, u32 ysize, bool main_image, u32 *out) {
    u32 cache_bits = 0, cache_size = 0;
    if (vp8l_read(r, 1)) {
        cache_bits = vp8l_read(r, 4);
        if (cache_bits < 1 || cache_bits > MAX_CACHE_BITS) return false;
        cache_size = 1u << cache_bits;
    }
    u32 pb = 0, ew = 0;
    u32 *entropy = nullptr;
    if (main_image && vp8l_read(r, 1)) {
        pb = vp8l_read(r, 3) + 2;
        ew = div_round_up(xsize, pb);
        u32 eh = div_round_up(ysize, pb);
        entropy = (u32 *)rt_try_alloc((i64)ew * eh * 4, nullptr);
        if (!entropy) return false;
    }
    Vp8lGroup *groups = nullptr;
    u32 ngroups = 0;
    bool ok = true;
    if (entropy) {
        u32 eh = div_round_up(ysize, pb);
        ok = vp8l_decode_image_stream(r, ew, eh, false, entropy) &&
             vp8l_read_groups(r, entropy, ew * eh, cache_size, &groups, &ngroups);
    } else {
        ok = vp8l_read_groups(r, nullptr, 0, cache_size, &groups, &ngroups);
    }
    u32 *cache = nullptr;
    if (ok && cache_size > 0) {
        cache = (u32 *)rt_try_alloc((i64)cache_size * 4, nullptr);
        ok = cache != nullptr;
    }
    u64 total = (u64)xsize * ysize, pos = 0, cached = 0;
    u32 x = 0, y = 0;
    u32 mask = (1u << pb) - 1;
    const Vp8lGroup *g = ok ? &groups[entropy ? entropy[0] : 0] : nullptr;
    // The reader in a local of its own: the pixel stores cannot alias it,
    // so its state stays in registers.
    Vp8lReader br = *r;
    while (ok && pos < total) {
        if (entropy && (x & mask) == 0) g = &groups[entropy[(y >> pb) * ew + (x >> pb)]];
        u32 green = vp8l_read_symbol(&g->codes[0], &br);
        if (green < NUM_LITERALS) {
            // One fill for the three: it leaves at least 56 bits, or all
            // that remain, and each code takes at most 15.
            if (br.nbits < 45) vp8l_fill(&br);
            u32 red = vp8l_read_symbol_filled(&g->codes[1], &br);
            u32 blue = vp8l_read_symbol_filled(&g->codes[2], &br);
            u32 alpha = vp8l_read_symbol_filled(&g->codes[3], &br);
            out[pos++] = (alpha << 24) | (red << 16) | (green << 8) | blue;
            if (++x == xsize) {
                x = 0;
                y++;
            }
        } else if (green < NUM_LITERALS + NUM_LENGTH_CODES) {
            u32 length = vp8l_prefix_value(&br, green - NUM_LITERALS);
            u32 dsym = vp8l_read_symbol(&g->codes[4], &br);
            u32 dist = vp8l_distance(xsize, vp8l_prefix_value(&br, dsym));
            if (br.eos || dist > pos || length > total - pos) {
                ok = false;
                break;
            }
            // Four words at a time where the source lies wholly behind them;
            // a distance of 1 repeats one word.
            u32 *dst = out + pos;
            const u32 *src = dst - dist;
            u32 i = 0;
            if (dist >= 4) {
                for (; i + 4 <= length; i += 4) memcpy(dst + i, src + i, 16);
            } else if (dist == 1) {
                u32 v = src[0];
                for (; i < length; i++) dst[i] = v;
            }
            for (; i < length; i++) dst[i] = src[i];
            pos += length;
            x += length;
            while (x >= xsize) {
                x -= xsize;
                y++;
            }
            if (pos < total && entropy) g = &groups[entropy[(y >> pb) * ew + (x >> pb)]];
        } else {
            u32 index = green - NUM_LITERALS - NUM_LENGTH_CODES;
            if (index >= cache_size) {
                ok = false;
                break;
            }
            for (; cached < pos; cached++)
                cache[(0x1E35A7BDu * out[cached]) >> (32 - cache_bits)] = out[cached];
            out[pos++] = cache[index];
            if (++x == xsize) {
                x = 0;
                y++;
            }
        }
        if (br.eos) ok = false;
    }
    *r = br;
    vp8l_free_groups(groups, ngroups);
    rt_free(entropy, 0);
    rt_free(cache, 0);
    return ok;
}

struct Vp8lTransform {
    u32 type;
    u32 bits;
    u32 xsize;
    u32 *data;
    u32 count;
};

void vp8l_inverse_predictor(const Vp8lTransform *t, u32 *px, u32 height) {
    u32 w = t->xsize, sw = div_round_up(w, t->bits);
    for (u32 y = 0; y < height; y++) {
        u32 *row = px + (size_t)y * w;
        if (y == 0) {
            // Black, then each pixel from its left one (no row above is read).
            row[0] = vp8l_add_pixels(row[0], 0xFF000000u);
            vp8l_predict_run_fast(1, row, row, 1, w);
            continue;
        }
        const u32 *up = row - w;
        row[0] = vp8l_add_pixels(row[0], up[0]);
        // One mode per tile of 1 << bits pixels.
        const u32 *modes = t->data + (y >> t->bits) * sw;
        for (u32 x = 1; x < w;) {
            u32 end = ((x >> t->bits) + 1) << t->bits;
            if (end > w) end = w;
            vp8l_predict_run_fast((modes[x >> t->bits] >> 8) & 15, row, up, x, end);
            x = end;
        }
    }
}

inline i32 color_delta(i8 m, i8 c) { return ((i32)m * c) >> 5; }

void vp8l_inverse_cross_colour(const Vp8lTransform *t, u32 *px, u32 height) {
    u32 w = t->xsize, sw = div_round_up(w, t->bits);
    for (u32 y = 0; y < height; y++) {
        u32 *row = px + (size_t)y * w;
        const u32 *tiles = t->data + (y >> t->bits) * sw;
        // The three multipliers are taken once per tile of 1 << bits pixels.
        for (u32 x = 0; x < w;) {
            u32 m = tiles[x >> t->bits];
            i8 g2r = (i8)(m & 0xFF), g2b = (i8)((m >> 8) & 0xFF), r2b = (i8)((m >> 16) & 0xFF);
            u32 end = ((x >> t->bits) + 1) << t->bits;
            if (end > w) end = w;
            for (; x < end; x++) {
                u32 p = row[x];
                i8 green = (i8)((p >> 8) & 0xFF);
                i32 red = (i32)((p >> 16) & 0xFF) + color_delta(g2r, green);
                i32 blue = (i32)(p & 0xFF) + color_delta(g2b, green) + color_delta(r2b, (i8)(red & 0xFF));
                row[x] = (p & 0xFF00FF00u) | ((u32)(red & 0xFF) << 16) | (u32)(blue & 0xFF);
            }
        }
    }
}

void vp8l_add_green(u32 *px, u64 count) {
    for (u64 i = 0; i < count; i++) {
        u32 p = px[i], g = (p >> 8) & 0xFF;
        u32 rb = ((p & 0x00FF00FFu) + ((g << 16) | g)) & 0x00FF00FFu;
        px[i] = (p & 0xFF00FF00u) | rb;
    }
}

// Expands packed colour indexes to full rows of width pixels, in place from
// the end, so no packed word is overwritten before it is read.
void vp8l_expand_colour_index(const Vp8lTransform *t, u32 *px, u32 width, u32 height) {
    u32 b = t->bits, pw = div_round_up(t->xsize, b);
    u32 width_bits = 8 >> b, index_mask = (1u << width_bits) - 1, sub_mask = (1u << b) - 1;
    // Indexes past the colour table give 0: the table padded to every byte.
    u32 colours[256];
    for (u32 i = 0; i < 256; i++) colours[i] = i < t->count ? t->data[i] : 0;
    if (b == 0) {
        // One index a word: each word replaced where it lies.
        u64 count = (u64)width * height;
        for (u64 i = 0; i < count; i++) px[i] = colours[(px[i] >> 8) & 0xFF];
        return;
    }
    for (u32 yy = height; yy-- > 0;) {
        for (u32 x = width; x-- > 0;) {
            u32 packed = px[(size_t)yy * pw + (x >> b)];
            px[(size_t)yy * width + x] = colours[((packed >> 8) >> ((x & sub_mask) * width_bits)) & index_mask];
        }
    }
}

}  // namespace

u32 *vp8l_decode(const u8 *bytes, u32 length, u32 expected_width, u32 expected_height,
                 bool headerless) {
    Vp8lReader reader;
    Vp8lReader *r = &reader;
    u32 width, height;
    if (!headerless) {
        if (length < 5 || bytes[0] != 0x2F) return nullptr;
        vp8l_reader_init(r, bytes + 1, length - 1);
        width = vp8l_read(r, 14) + 1;
        height = vp8l_read(r, 14) + 1;
        vp8l_read(r, 1);
        if (vp8l_read(r, 3) != 0) return nullptr;
        if (expected_width > 0 && (width != expected_width || height != expected_height))
            return nullptr;
    } else {
        vp8l_reader_init(r, bytes, length);
        width = expected_width;
        height = expected_height;
    }
    if (!image_dims_ok(width, height)) return nullptr;

    Vp8lTransform transforms[4];
    u32 ntransforms = 0, seen = 0, xsize = width;
    bool ok = true;
    while (ok && vp8l_read(r, 1)) {
        u32 type = vp8l_read(r, 2);
        if (seen & (1u << type)) {
            ok = false;
            break;
        }
        seen |= 1u << type;
        Vp8lTransform *t = &transforms[ntransforms++];
        memset(t, 0, sizeof *t);
        t->type = type;
        t->xsize = xsize;
        if (type == 0 || type == 1) {
            t->bits = vp8l_read(r, 3) + 2;
            u32 sw = div_round_up(xsize, t->bits), sh = div_round_up(height, t->bits);
            t->count = sw * sh;
            t->data = (u32 *)rt_try_alloc((i64)t->count * 4, nullptr);
            ok = t->data && vp8l_decode_image_stream(r, sw, sh, false, t->data);
        } else if (type == 3) {
            u32 n = vp8l_read(r, 8) + 1;
            t->count = n;
            t->data = (u32 *)rt_try_alloc((i64)n * 4, nullptr);
            ok = t->data && vp8l_decode_image_stream(r, n, 1, false, t->data);
            if (ok)
                for (u32 i = 1; i < n; i++) t->data[i] = vp8l_add_pixels(t->data[i], t->data[i - 1]);
            t->bits = n <= 2 ? 3 : n <= 4 ? 2 : n <= 16 ? 1 : 0;
            xsize = div_round_up(xsize, t->bits);
        }
    }
    if (r->eos) ok = false;
    u32 *pixels = nullptr;
    if (ok) {
        // Not cleared: a stream that decodes writes its xsize x height words
        // in order, each read only once written, and the transforms then
        // write every word of the width x height pixels.
        pixels = image_alloc_pixels_uninit(width, height);
        ok = pixels && vp8l_decode_image_stream(r, xsize, height, true, pixels);
    }
    for (u32 i = ntransforms; ok && i-- > 0;) {
        const Vp8lTransform *t = &transforms[i];
        if (t->type == 0) vp8l_inverse_predictor(t, pixels, height);
        else if (t->type == 1) vp8l_inverse_cross_colour(t, pixels, height);
        else if (t->type == 2) vp8l_add_green(pixels, (u64)t->xsize * height);
        else {
            // The row width after expansion is the width in force before
            // this transform was read.
            vp8l_expand_colour_index(t, pixels, t->xsize, height);
        }
    }
    for (u32 i = 0; i < ntransforms; i++) rt_free(transforms[i].data, 0);
    if (!ok) {
        rt_free(pixels, 0);
        return nullptr;
    }
    return pixels;
}
