// kelo, the system's own image format (versions 3 and 4).
//
// The first part is what the image interface calls. The rest is what the
// three kelo files (image_kelo.cpp: header, version 3 and what both versions
// share; image_kelo4.cpp: version 4; image_kelo_cm.cpp: the context-mixing
// mode) take from each other, and what the tests look at. All arithmetic is
// integer and exact: every rounding below belongs to the file format.
#pragma once

#include "image_bytebuf.h"
#include "image_codec.h"

// Content test: at least 16 bytes; "KL3D", or "KL4D" with bit 3 of byte 12 clear.
bool kelo_sniff(const u8 *bytes, u32 length);
// Pixels or null; width and height written only on success.
PixelBuffer kelo_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);
// A kelo version-3 file, or null.
u8 *kelo_encode_v3(const u32 *pixels, u32 width, u32 height, u32 *out_length);
// A kelo version-4 file (quality 1..100; flags 0, or 4 for context mixing), or null.
u8 *kelo_encode_v4(const u32 *pixels, u32 width, u32 height, u32 quality, u32 flags,
                   u32 *out_length);

// Recognition.
bool kelo_is_v3(const u8 *bytes, u32 length);
bool kelo_is_v4(const u8 *bytes, u32 length);
// Version 4 (and, through flag bit 2 of byte 12, the context-mixing mode).
PixelBuffer kelo_decode_v4(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);
u8 *kelo_cm_encode(const u32 *pixels, i32 width, i32 height, i32 quality, u32 *out_length);
PixelBuffer kelo_cm_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);

// Little-endian fields.
inline u32 kelo_rd16(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8; }
inline u32 kelo_rd32(const u8 *p) { return kelo_rd16(p) | kelo_rd16(p + 2) << 16; }
bool kelo_put16(ByteBuf *b, u32 v);
bool kelo_put32(ByteBuf *b, u32 v);

// Planes of u8 samples, row after row.
i32 kelo_posmod(i32 a, i32 m);
// out(x, y) = in((x + dx) mod w, (y + dy) mod h); a plane with no samples is left alone.
void kelo_plane_shift(const u8 *in, u8 *out, i32 w, i32 h, i32 dx, i32 dy);
// Copies an n x n block (row-major) into the plane at (x, y).
void kelo_copy_block(const u8 *block, u8 *plane, i32 stride, i32 x, i32 y, i32 n);
inline i32 kelo_clamp255(i64 v) { return v < 0 ? 0 : v > 255 ? 255 : (i32)v; }

// The integer DCT of both versions (n = 8 or 16, matrix in Q14, row =
// frequency): rows then columns forward, columns then rows back, each pass
// (sum + 8192) >> 14 in 64 bits. The inverse skips all-zero columns.
void kelo_fdct(const i32 *in, i32 *out, i32 n, const i32 *matrix);
void kelo_idct(const i32 *in, i32 *out, i32 n, const i32 *matrix);
// The scan order: anti-diagonals, odd ones from the bottom row up, even ones
// from the top row down (index = row * n + column).
void kelo_zigzag(i32 *scan, i32 n);
// Quantiser shared by both versions: DC rounded half away from zero with
// dc_step, each AC coefficient with its step and a dead zone of two thirds.
void kelo_quantize(const i32 *coefs, i32 *levels, i32 n, i32 dc_step, const i32 *steps);
void kelo_dequantize(const i32 *levels, i32 *coefs, i32 n, i32 dc_step, const i32 *steps);
// Zeroes the AC levels whose gain in squared error is below 3 (level 1) or
// 5 (larger) times dc_step^2 / 6.
void kelo_rd_zero(i32 *levels, const i32 *coefs, i32 n, i32 dc_step, const i32 *steps);

// What an encoder keeps of one block: its mode, levels, reconstruction and
// squared error (-1 before any mode was tried).
struct KeloBlock {
    i32 mode;
    i64 error;
    i32 levels[256];
    u8 recon[256];
};
// Codes source - prediction through transform, quantiser, zeroing (and, when
// max_level > 0, AC levels clamped to +-max_level) and back: the levels, the
// reconstruction and its squared error against the source.
i64 kelo_code_block(const u8 *source, const u8 *pred, i32 n, i32 dc_step, const i32 *steps, const i32 *matrix,
                    i32 max_level, i32 *levels, u8 *recon);
// Takes the block when nothing was kept yet or its error is strictly lower.
void kelo_keep_best(KeloBlock *best, i32 mode, i64 error, const i32 *levels, const u8 *recon, i32 n);

// The edges a block is predicted from (both versions read them alike).
struct KeloEdges {
    i32 top[16];
    i32 left[16];
    i32 corner;
    i32 top_right;
    bool has_top;
    bool has_left;
};
void kelo4_edges(KeloEdges *e, i32 n, const u8 *plane, i32 stride, i32 x, i32 y);
// Prediction modes both versions share: 0 the rounded mean of the present
// edges (128 with none), 1 horizontal, 2 vertical, 3 diagonal down-right from
// the corner, 4 diagonal down-left along the top row.
i32 kelo_edge_mean(const KeloEdges *e, i32 n);
i32 kelo_predict_simple(const KeloEdges *e, i32 n, i32 mode, i32 i, i32 j);

// Version-3 bit codes, most significant bit first.
struct Kelo3BitWriter {
    u8 *data;
    u32 capacity;
    u32 length;
    i32 bit;
    u8 pending;
};
struct Kelo3BitReader {
    const u8 *data;
    u32 size;
    u32 pos;
    i32 bit;
    u8 exhausted;
};
void kelo3_bw_init(Kelo3BitWriter *w);
void kelo3_put_bit(Kelo3BitWriter *w, u32 bit);
void kelo3_put_bits(Kelo3BitWriter *w, u32 value, i32 n);
void kelo3_put_ue(Kelo3BitWriter *w, u32 value);
void kelo3_put_se(Kelo3BitWriter *w, i32 value);
void kelo3_put_rice(Kelo3BitWriter *w, u32 value, i32 k);
void kelo3_bw_flush(Kelo3BitWriter *w);
void kelo3_bw_free(Kelo3BitWriter *w);
void kelo3_br_init(Kelo3BitReader *r, const u8 *data, u32 size);
u32 kelo3_get_bit(Kelo3BitReader *r);
u32 kelo3_get_bits(Kelo3BitReader *r, i32 n);
u32 kelo3_get_ue(Kelo3BitReader *r);
i32 kelo3_get_se(Kelo3BitReader *r);
u32 kelo3_get_rice(Kelo3BitReader *r, i32 k);
u32 kelo3_get_mode(Kelo3BitReader *r, i32 predicted);

// Version-3 tables and colour, exposed for the tests.
i32 kelo3_cos_q14(i32 a);
void kelo3_dct8_matrix(i32 *m);
void kelo3_dct16_matrix(i32 *m);
i32 kelo3_window(i32 a);
i32 *kelo3_weight_table(i32 n);
void kelo3_rgb_to_ycc(const u32 *px, i32 w, i32 h, u8 *y, u8 *cb, u8 *cr);
void kelo3_ycc_to_rgb(const u8 *y, const u8 *cb, const u8 *cr, i32 w, i32 h, u32 *px);

// Version-4 pieces exposed for the tests.
// Bit cells hold the probability of a 0 in 1/4096; tables count symbols.
void kelo4_prob_update(u32 *cells, i32 i, u32 bit);
struct Kelo4FreqTable {
    u32 count[256];
    u32 total;
    u32 symbols;
};
void kelo4_freq_init(Kelo4FreqTable *t, u32 symbols);
void kelo4_freq_update(Kelo4FreqTable *t, u32 s);
// Up to 64 learned 8 x 8 patterns with the edges they are found next to.
struct Kelo4Dictionary {
    i32 count;
    u8 patterns[64][64];
    u8 tops[64][8];
    u8 lefts[64][8];
};
void kelo4_predict(u8 *out, i32 n, i32 mode, const KeloEdges *e, const Kelo4Dictionary *dict);
void kelo4_edge_fdct(const u8 *e, i32 *c);
void kelo4_edge_idct(const i32 *c, u8 *e);
void kelo4_sort_desc(i32 *idx, i32 *scratch, const i64 *keys, i32 count);
extern const i32 kelo4_dct8[64];
void kelo4_dct16_matrix(i32 *m);
void kelo4_steps(i32 *steps, i32 base, i32 n);
i32 kelo4_round_up(i32 a, i32 b);
extern const u8 kelo4_quality_q[101];
void kelo4_rgb_to_ycc(const u32 *px, i32 w, i32 h, u8 *y, u8 *cb, u8 *cr, bool full);
void kelo4_ycc_to_rgb(const u8 *y, const u8 *cb, const u8 *cr, i32 w, i32 h, u32 *px, bool full);

// Context-mixing pieces exposed for the tests.
i32 cm_squash(i32 x);
// The 4096-entry stretch table that inverts cm_squash.
void cm_stretch_build(i16 *table);
