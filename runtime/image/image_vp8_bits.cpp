// VP8 key-frame bitstream reading: boolean decoder, headers, modes, tokens.
//
// Every index taken from the bitstream is bounded by its table: quantiser
// indexes are clamped to the dequantisation tables, segments are two bits,
// modes come out of fixed trees, and token positions stop at 16.
#include "image_vp8_bits.h"

#include "image_vp8_tables.h"

#include <string.h>

void vp8_bool_load(Vp8BoolReader *r) {
    if (r->bits < 48 && r->length - r->pos >= 8) {
        // The n bytes the loop below would take, from one big-endian load.
        u32 n = (u32)(55 - r->bits) >> 3;
        u64 v = 0;
        for (i32 i = 0; i < 8; i++) v = (v << 8) | r->data[r->pos + i];
        r->value = ((r->value << 1) << (8 * n - 1)) | (v >> (64 - 8 * n));
        r->pos += n;
        r->bits += (i32)(8 * n);
        return;
    }
    while (r->bits < 48) {
        u8 byte = 0;
        if (r->pos < r->length) byte = r->data[r->pos++];
        else r->eof = true;
        r->value = (r->value << 8) | byte;
        r->bits += 8;
    }
}

void vp8_bool_init(Vp8BoolReader *r, const u8 *bytes, u32 length) {
    r->data = bytes;
    r->length = length;
    r->pos = 0;
    r->value = 0;
    r->range_m1 = 254;
    r->bits = -8;
    r->eof = false;
    vp8_bool_load(r);
}

// The reader's decision state held in locals through a block's tokens (the
// reader itself is written only around a load and at the end), with the
// decision of vp8_read_bit.
struct Vp8LocalBits {
    Vp8BoolReader *r;
    u64 value;
    u32 range_m1;
    i32 bits;
};

// The next bytes into the decision state, through the reader.
inline void vp8_local_load(Vp8LocalBits &s) {
    s.r->value = s.value;
    s.r->bits = s.bits;
    vp8_bool_load(s.r);
    s.value = s.r->value;
    s.bits = s.r->bits;
}

// The range after a decision (1..255) brought back to 128..255.
inline void vp8_local_renorm(Vp8LocalBits &s, u32 range) {
    u32 shift = k_vp8_norm_shift[range];
    s.bits -= (i32)shift;
    s.range_m1 = (range << shift) - 1;
}

inline u32 vp8_local_bit(Vp8LocalBits &s, u32 prob) {
    if (s.bits < 0) vp8_local_load(s);
    u32 range = s.range_m1;
    u32 split = (range * prob) >> 8;
    u32 bit = (u32)(s.value >> s.bits) > split;
    if (bit) {
        s.value -= (u64)(split + 1) << s.bits;
        range -= split;
    } else {
        range = split + 1;
    }
    vp8_local_renorm(s, range);
    return bit;
}

// v with the sign of a bit of probability one half: the decision of
// vp8_local_bit(s, 128) without branches (the sign is a coin toss).
inline i32 vp8_local_signed(Vp8LocalBits &s, i32 v) {
    if (s.bits < 0) vp8_local_load(s);
    u32 range = s.range_m1;
    u32 split = range >> 1;
    u32 mask = 0u - (u32)((u32)(s.value >> s.bits) > split);  // all ones for a 1
    s.value -= (u64)((split + 1) & mask) << s.bits;
    range = ((range - split) & mask) | ((split + 1) & ~mask);
    vp8_local_renorm(s, range);
    return (v ^ (i32)mask) - (i32)mask;
}

u32 vp8_read_literal(Vp8BoolReader *r, i32 n) {
    u32 v = 0;
    while (n-- > 0) v = (v << 1) | vp8_read_bit(r, 128);
    return v;
}

i32 vp8_read_signed(Vp8BoolReader *r, i32 n) {
    i32 v = (i32)vp8_read_literal(r, n);
    return vp8_read_bit(r, 128) ? -v : v;
}

// A flag, then a signed value of n bits when the flag is set, else 0.
static i32 vp8_optional_signed(Vp8BoolReader *r, i32 n) {
    return vp8_read_bit(r, 128) ? vp8_read_signed(r, n) : 0;
}

i32 vp8_parse_header(Vp8Decoder *d, Vp8BoolReader *r) {
    vp8_read_bit(r, 128);  // colour space
    vp8_read_bit(r, 128);  // clamping type: pixels are always clamped
    d->segment_enabled = vp8_read_bit(r, 128);
    d->update_map = false;
    d->absolute = true;
    for (i32 i = 0; i < 3; i++) d->map_probs[i] = 255;
    if (d->segment_enabled) {
        d->update_map = vp8_read_bit(r, 128);
        if (vp8_read_bit(r, 128)) {  // update data
            d->absolute = vp8_read_bit(r, 128);
            for (i32 s = 0; s < 4; s++) d->segment_quant[s] = vp8_optional_signed(r, 7);
            for (i32 s = 0; s < 4; s++) d->segment_filter[s] = vp8_optional_signed(r, 6);
        }
        if (d->update_map)
            for (i32 i = 0; i < 3; i++) d->map_probs[i] = vp8_read_bit(r, 128) ? (u8)vp8_read_literal(r, 8) : 255;
    }
    d->simple = vp8_read_bit(r, 128);
    d->filter_level = (i32)vp8_read_literal(r, 6);
    d->sharpness = (i32)vp8_read_literal(r, 3);
    d->use_deltas = vp8_read_bit(r, 128);
    if (d->use_deltas && vp8_read_bit(r, 128)) {
        for (i32 i = 0; i < 4; i++)
            if (vp8_read_bit(r, 128)) d->ref_deltas[i] = vp8_read_signed(r, 6);
        for (i32 i = 0; i < 4; i++)
            if (vp8_read_bit(r, 128)) d->mode_deltas[i] = vp8_read_signed(r, 6);
    }
    d->filter_type = d->filter_level == 0 ? 0 : d->simple ? 1 : 2;
    return r->eof ? 0 : 1;
}

static inline i32 clamp_index(i32 v, i32 max) { return v < 0 ? 0 : v > max ? max : v; }

void vp8_parse_quant(Vp8Decoder *d, Vp8BoolReader *r) {
    i32 base = (i32)vp8_read_literal(r, 7);
    i32 dy_dc = vp8_optional_signed(r, 4);
    i32 dy2_dc = vp8_optional_signed(r, 4);
    i32 dy2_ac = vp8_optional_signed(r, 4);
    i32 duv_dc = vp8_optional_signed(r, 4);
    i32 duv_ac = vp8_optional_signed(r, 4);
    for (i32 s = 0; s < 4; s++) {
        i32 q = base;
        if (d->segment_enabled) q = d->segment_quant[s] + (d->absolute ? 0 : base);
        Vp8QuantMatrix *m = &d->quant[s];
        m->y_dc = k_vp8_dc_table[clamp_index(q + dy_dc, 127)];
        m->y_ac = k_vp8_ac_table[clamp_index(q, 127)];
        m->y2_dc = 2 * k_vp8_dc_table[clamp_index(q + dy2_dc, 127)];
        m->y2_ac = k_vp8_ac_table[clamp_index(q + dy2_ac, 127)] * 155 / 100;
        if (m->y2_ac < 8) m->y2_ac = 8;
        m->uv_dc = k_vp8_dc_table[clamp_index(q + duv_dc, 117)];
        m->uv_ac = k_vp8_ac_table[clamp_index(q + duv_ac, 127)];
    }
}

void vp8_parse_token_probs(Vp8Decoder *d, Vp8BoolReader *r) {
    for (i32 t = 0; t < 4; t++)
        for (i32 b = 0; b < 8; b++)
            for (i32 c = 0; c < 3; c++)
                for (i32 p = 0; p < 11; p++)
                    d->coeff_probs[t][b][c][p] = vp8_read_bit(r, k_vp8_coeff_update_probs[t][b][c][p])
                                                     ? (u8)vp8_read_literal(r, 8)
                                                     : k_vp8_coeff_probs[t][b][c][p];
    for (i32 t = 0; t < 4; t++)
        for (i32 n = 0; n < 17; n++) d->position_probs[t][n] = &d->coeff_probs[t][k_vp8_bands[n]][0][0];
    d->use_skip = vp8_read_bit(r, 128);
    d->skip_prob = d->use_skip ? (u8)vp8_read_literal(r, 8) : 0;
}

void vp8_filter_strengths(Vp8Decoder *d) {
    for (i32 s = 0; s < 4; s++) {
        for (i32 i = 0; i < 2; i++) {
            i32 level = d->filter_level;
            if (d->segment_enabled) level = d->segment_filter[s] + (d->absolute ? 0 : d->filter_level);
            if (d->use_deltas) {
                level += d->ref_deltas[0];
                if (i) level += d->mode_deltas[0];
            }
            level = clamp_index(level, 63);
            Vp8FilterInfo *f = &d->filter_info[s * 2 + i];
            memset(f, 0, sizeof *f);
            f->inner = i;
            if (level == 0) continue;
            i32 interior = level;
            if (d->sharpness > 0) {
                interior >>= d->sharpness > 4 ? 2 : 1;
                if (interior > 9 - d->sharpness) interior = 9 - d->sharpness;
            }
            if (interior < 1) interior = 1;
            f->interior_limit = interior;
            f->edge_limit = 2 * level + interior;
            f->hev_threshold = level >= 40 ? 2 : level >= 15 ? 1 : 0;
        }
    }
}

// The sub-block mode tree under the probabilities of the modes above and left.
static u8 vp8_read_bmode(Vp8LocalBits &r, const u8 *p) {
    if (!vp8_local_bit(r, p[0])) return VP8_B_DC;
    if (!vp8_local_bit(r, p[1])) return VP8_B_TM;
    if (!vp8_local_bit(r, p[2])) return VP8_B_VE;
    if (!vp8_local_bit(r, p[3])) {
        if (!vp8_local_bit(r, p[4])) return VP8_B_HE;
        return vp8_local_bit(r, p[5]) ? VP8_B_VR : VP8_B_RD;
    }
    if (!vp8_local_bit(r, p[6])) return VP8_B_LD;
    if (!vp8_local_bit(r, p[7])) return VP8_B_VL;
    return vp8_local_bit(r, p[8]) ? VP8_B_HU : VP8_B_HD;
}

void vp8_parse_intra_modes(Vp8Decoder *d, Vp8BoolReader *r, u32 mb_x, Vp8MbInfo *mb) {
    mb->segment = 0;
    if (d->update_map)
        mb->segment = vp8_read_bit(r, d->map_probs[0]) ? (u8)(2 + vp8_read_bit(r, d->map_probs[2]))
                                                      : (u8)vp8_read_bit(r, d->map_probs[1]);
    mb->skip = d->use_skip ? (u8)vp8_read_bit(r, d->skip_prob) : 0;
    mb->is_4x4 = !vp8_read_bit(r, 145);
    u8 *top = d->top_modes + 4 * mb_x;
    u8 *left = d->left_modes;
    if (!mb->is_4x4) {
        u8 mode = vp8_read_bit(r, 156) ? (vp8_read_bit(r, 128) ? VP8_TM : VP8_H)
                                       : (vp8_read_bit(r, 163) ? VP8_V : VP8_DC);
        mb->modes[0] = mode;
        const u8 sub[4] = {VP8_B_DC, VP8_B_TM, VP8_B_VE, VP8_B_HE};
        memset(top, sub[mode], 4);
        memset(left, sub[mode], 4);
    } else {
        Vp8LocalBits bits{r, r->value, r->range_m1, r->bits};
        for (i32 y = 0; y < 4; y++) {
            for (i32 x = 0; x < 4; x++) {
                u8 mode = vp8_read_bmode(bits, k_vp8_bmode_probs[top[x]][left[y]]);
                top[x] = left[y] = mode;
                mb->modes[y * 4 + x] = mode;
            }
        }
        r->value = bits.value;
        r->range_m1 = bits.range_m1;
        r->bits = bits.bits;
    }
    mb->uv_mode = !vp8_read_bit(r, 142) ? VP8_DC
                  : !vp8_read_bit(r, 114) ? VP8_V
                  : vp8_read_bit(r, 183)  ? VP8_TM
                                          : VP8_H;
}

// The token value after the "larger than one" decision, from the value tree.
static i32 vp8_large_value(Vp8LocalBits &r, const u8 *p) {
    if (!vp8_local_bit(r, p[3])) {
        if (!vp8_local_bit(r, p[4])) return 2;
        return 3 + (i32)vp8_local_bit(r, p[5]);
    }
    if (!vp8_local_bit(r, p[6])) {
        if (!vp8_local_bit(r, p[7])) return 5 + (i32)vp8_local_bit(r, 159);
        i32 v = 7 + 2 * (i32)vp8_local_bit(r, 165);
        return v + (i32)vp8_local_bit(r, 145);
    }
    u32 bit1 = vp8_local_bit(r, p[8]);
    u32 bit0 = vp8_local_bit(r, p[9 + bit1]);
    u32 cat = 2 * bit1 + bit0;
    static const u8 *const tables[4] = {k_vp8_cat3, k_vp8_cat4, k_vp8_cat5, k_vp8_cat6};
    static const i32 sizes[4] = {3, 4, 5, 11};
    i32 v = 0;
    for (i32 i = 0; i < sizes[cat]; i++) v = v + v + (i32)vp8_local_bit(r, tables[cat][i]);
    return v + 3 + (8 << cat);
}

// Tokens of one block from position first: the end position (first for an
// empty block, 16 when the block runs to its end).
static inline __attribute__((always_inline)) i32
vp8_read_coeffs_local(Vp8Decoder *d, Vp8LocalBits &r, i32 type, i32 ctx, i32 dc_factor, i32 ac_factor, i32 first,
                      i16 *out) {
    const u8 *const *probs = d->position_probs[type];
    const u8 *p = probs[first] + 11 * ctx;
    for (i32 n = first; n < 16; n++) {
        if (!vp8_local_bit(r, p[0])) return n;
        while (!vp8_local_bit(r, p[1])) {
            if (++n == 16) return 16;
            p = probs[n];
        }
        i32 v;
        if (!vp8_local_bit(r, p[2])) {
            v = 1;
            p = probs[n + 1] + 11;
        } else {
            v = vp8_large_value(r, p);
            p = probs[n + 1] + 22;
        }
        v = vp8_local_signed(r, v);
        out[k_vp8_zigzag[n]] = (i16)(u16)((u32)v * (u32)(n > 0 ? ac_factor : dc_factor));
    }
    return 16;
}

// The inverse Walsh-Hadamard transform of the Y2 block into the 16 luma DCs.
static void vp8_inverse_wht(const i16 *in, i16 *coeffs) {
    i32 tmp[16];
    for (i32 i = 0; i < 4; i++) {
        i32 a0 = in[0 + i] + in[12 + i], a1 = in[4 + i] + in[8 + i];
        i32 a2 = in[4 + i] - in[8 + i], a3 = in[0 + i] - in[12 + i];
        tmp[0 + i] = a0 + a1;
        tmp[8 + i] = a0 - a1;
        tmp[4 + i] = a3 + a2;
        tmp[12 + i] = a3 - a2;
    }
    for (i32 i = 0; i < 4; i++) {
        i32 dc = tmp[0 + i * 4] + 3;
        i32 a0 = dc + tmp[3 + i * 4], a1 = tmp[1 + i * 4] + tmp[2 + i * 4];
        i32 a2 = tmp[1 + i * 4] - tmp[2 + i * 4], a3 = dc - tmp[3 + i * 4];
        i16 *out = coeffs + i * 64;
        out[0] = (i16)(u16)((a0 + a1) >> 3);
        out[16] = (i16)(u16)((a3 + a2) >> 3);
        out[32] = (i16)(u16)((a0 - a1) >> 3);
        out[48] = (i16)(u16)((a3 - a2) >> 3);
    }
}

// Per block of a macroblock (luma 0..15, U 16..19, V 20..23): its bit in
// the above and in the left non-zero flags.
static const u8 k_top_bit[24] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7};
static const u8 k_left_bit[24] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};

i32 vp8_parse_residuals(Vp8Decoder *d, Vp8BoolReader *r, u32 mb_x, const Vp8MbInfo *mb, i16 *coeffs,
                        u32 *blocks, u32 *ac) {
    // The decision state in locals for the whole macroblock.
    Vp8LocalBits bits{r, r->value, r->range_m1, r->bits};
    // A block's tokens end at n: positions past the first are read only when n > 1.
    u32 written = 0, past_first = 0;
    const Vp8QuantMatrix *q = &d->quant[mb->segment & 3];
    i32 first = 0, type = 3;
    if (!mb->is_4x4) {
        i16 dc[16] = {0};
        i32 ctx = d->top_nz_y2[mb_x] + d->left_nz_y2;
        i32 n = vp8_read_coeffs_local(d, bits, 1, ctx, q->y2_dc, q->y2_ac, 0, dc);
        d->top_nz_y2[mb_x] = d->left_nz_y2 = n > 0;
        if (n > 0) written = 0xFFFF;  // every luma DC comes from these
        if (n > 1) {
            vp8_inverse_wht(dc, coeffs);
        } else {
            i16 dc0 = (i16)((dc[0] + 3) >> 3);
            for (i32 i = 0; i < 16; i++) coeffs[i * 16] = dc0;
        }
        first = 1;
        type = 0;
    }
    // One loop over the 24 blocks, so the token reader is inlined once.
    u32 tnz = d->top_nz[mb_x], lnz = d->left_nz;
    for (i32 k = 0; k < 24; k++) {
        bool luma = k < 16;
        i32 kfirst = luma ? first : 0;
        u32 tb = k_top_bit[k], lb = k_left_bit[k];
        i32 ctx = (i32)(((tnz >> tb) & 1) + ((lnz >> lb) & 1));
        i32 n = vp8_read_coeffs_local(d, bits, luma ? type : 2, ctx, luma ? q->y_dc : q->uv_dc,
                                      luma ? q->y_ac : q->uv_ac, kfirst, coeffs + 16 * k);
        u32 l = n > kfirst;
        written |= l << k;
        past_first |= (u32)(n > 1) << k;
        tnz = (tnz & ~(1u << tb)) | (l << tb);
        lnz = (lnz & ~(1u << lb)) | (l << lb);
    }
    r->value = bits.value;
    r->range_m1 = bits.range_m1;
    r->bits = bits.bits;
    d->top_nz[mb_x] = (u8)tnz;
    d->left_nz = (u8)lnz;
    *blocks = written;
    *ac = past_first;
    // Blocks 0..15 and 16..23 lie in order, 16 coefficients each.
    for (u32 m = written; m; m &= m - 1) {
        const i16 *b = coeffs + 16 * __builtin_ctz(m);
        for (i32 i = 0; i < 16; i++)
            if (b[i] != 0) return 1;
    }
    return 0;
}
