// VP8 key-frame bitstream: the boolean entropy decoder, the frame header's
// segment, loop-filter and quantiser fields, token probabilities, filter
// strengths, and per macroblock its modes and dequantised coefficients. The
// frame decoder (image_vp8.cpp) drives it macroblock by macroblock.
#pragma once

#include "front/base.h"
#include "image_vp8_tables.h"

// One partition's boolean decoder. Bytes enter at the bottom of value; a read
// past the partition appends zero bytes and sets eof, which stays set.
struct Vp8BoolReader {
    const u8 *data;
    u32 length;
    u32 pos;
    u64 value;
    u32 range_m1;  // range - 1, starts at 254
    i32 bits;      // bit position of the next decision in value; starts at -8
    bool eof;
};

// Sub-block (4x4) modes, in the order of the mode probability table.
enum : u8 {
    VP8_B_DC = 0, VP8_B_TM, VP8_B_VE, VP8_B_HE, VP8_B_RD, VP8_B_VR, VP8_B_LD, VP8_B_VL, VP8_B_HD, VP8_B_HU,
};
// 16x16 luma and chroma modes.
enum : u8 { VP8_DC = 0, VP8_TM, VP8_V, VP8_H };

struct Vp8FilterInfo {
    i32 edge_limit;  // 0: no filtering
    i32 interior_limit;
    i32 hev_threshold;
    i32 inner;
};

struct Vp8QuantMatrix {
    i32 y_dc, y_ac, y2_dc, y2_ac, uv_dc, uv_ac;
};

struct Vp8MbInfo {
    u8 segment;
    u8 skip;
    u8 is_4x4;
    u8 modes[16];  // sub-block modes in raster order; the 16x16 mode in modes[0]
    u8 uv_mode;
};

// The parsing state of one frame; the frame decoder keeps its reconstruction
// buffers beside it.
struct Vp8Decoder {
    u32 width, height, mb_w, mb_h;
    // Segment header.
    bool segment_enabled, update_map, absolute;
    i32 segment_quant[4], segment_filter[4];
    u8 map_probs[3];
    // Filter header.
    bool simple;
    i32 filter_level, sharpness;
    bool use_deltas;
    i32 ref_deltas[4], mode_deltas[4];
    i32 filter_type;  // 0 none, 1 simple, 2 normal
    Vp8FilterInfo filter_info[8];  // segment * 2 + 4x4 flag
    Vp8QuantMatrix quant[4];
    u8 coeff_probs[4][8][3][11];
    // Per type and token position 0..16, its band's probabilities (three
    // contexts of 11): one load where the token reader moves on.
    const u8 *position_probs[4][17];
    bool use_skip;
    u8 skip_prob;
    u32 num_partitions;
    Vp8BoolReader parts[8];
    // Prediction contexts: per column the modes along its bottom edge, the
    // non-zero flags of its bottom blocks (bits 0..3 luma, 4..5 U, 6..7 V) and
    // its Y2 flag; the same for the macroblock to the left (its right edge).
    u8 *top_modes;  // 4 per column
    u8 *top_nz;
    u8 *top_nz_y2;
    u8 left_modes[4];
    u8 left_nz;
    u8 left_nz_y2;
};

void vp8_bool_init(Vp8BoolReader *r, const u8 *bytes, u32 length);
// Takes the next bytes into the reader's value (past the end: zeros).
void vp8_bool_load(Vp8BoolReader *r);
// One bit of probability prob/256 of being 0; inline, since every
// coefficient token is a chain of these.
inline u32 vp8_read_bit(Vp8BoolReader *r, u32 prob) {
    if (r->bits < 0) vp8_bool_load(r);
    u32 range = r->range_m1;
    u32 split = (range * prob) >> 8;
    u32 bit = (u32)(r->value >> r->bits) > split;
    if (bit) {
        r->value -= (u64)(split + 1) << r->bits;
        range -= split;
    } else {
        range = split + 1;
    }
    u32 shift = k_vp8_norm_shift[range];
    range <<= shift;
    r->bits -= (i32)shift;
    r->range_m1 = range - 1;
    return bit;
}
u32 vp8_read_literal(Vp8BoolReader *r, i32 n);
i32 vp8_read_signed(Vp8BoolReader *r, i32 n);

// 1, or 0 when the reader ran past its partition while the header was read.
i32 vp8_parse_header(Vp8Decoder *d, Vp8BoolReader *r);
void vp8_parse_quant(Vp8Decoder *d, Vp8BoolReader *r);
void vp8_parse_token_probs(Vp8Decoder *d, Vp8BoolReader *r);
void vp8_filter_strengths(Vp8Decoder *d);
void vp8_parse_intra_modes(Vp8Decoder *d, Vp8BoolReader *r, u32 mb_x, Vp8MbInfo *mb);
// Fills the 384 coefficients of a macroblock (16 luma blocks in raster
// order, then 4 U and 4 V), all 0 on entry; 1 when any is non-zero. *blocks gets a bit
// per block (luma 0..15, U 16..19, V 20..23) that may hold a non-zero one:
// the others are all zero. *ac gets the same bits for a non-zero one past
// the first: blocks in *blocks but not in *ac hold at most their first.
// Clearing the blocks of *blocks again is the caller's.
i32 vp8_parse_residuals(Vp8Decoder *d, Vp8BoolReader *r, u32 mb_x, const Vp8MbInfo *mb, i16 *coeffs,
                        u32 *blocks, u32 *ac);
