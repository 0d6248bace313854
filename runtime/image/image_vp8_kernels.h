// The lossy WebP decoder's kernels: the 4x4 inverse transform added to the
// prediction (rows stride apart), the simple loop filter (16 positions) and
// the normal one of one edge
// (count positions; across steps over the edge, along to the next position;
// p points at q0), and the output kernel: two output rows from their luma
// rows and the chroma rows above (a) and below (b) them, with the fancy
// upsampler and the fixed-point colour conversion. The scalar form defines
// the result; the vector form (SSE2 on x86-64) gives the same bytes, and the
// decoder calls the _fast entry. The lower row may be absent (null).
#pragma once

#include "image_codec.h"

void vp8_upsample_pair_scalar(const u8 *top_y, const u8 *bottom_y, const u8 *au, const u8 *av, const u8 *bu,
                              const u8 *bv, u32 *top_out, u32 *bottom_out, u32 width);
void vp8_upsample_pair_fast(const u8 *top_y, const u8 *bottom_y, const u8 *au, const u8 *av, const u8 *bu,
                            const u8 *bv, u32 *top_out, u32 *bottom_out, u32 width);

void vp8_filter_simple(u8 *p, i32 across, i32 along, i32 edge_limit);
void vp8_filter_normal_scalar(u8 *p, i32 across, i32 along, i32 count, i32 edge_limit, i32 interior, i32 hev,
                              bool mb_edge);
void vp8_filter_normal_fast(u8 *p, i32 across, i32 along, i32 count, i32 edge_limit, i32 interior, i32 hev,
                            bool mb_edge);
// The same edge of eight positions in the U and the V plane (same strides).
void vp8_filter_chroma_scalar(u8 *u, u8 *v, i32 across, i32 along, i32 edge_limit, i32 interior, i32 hev,
                              bool mb_edge);
void vp8_filter_chroma_fast(u8 *u, u8 *v, i32 across, i32 along, i32 edge_limit, i32 interior, i32 hev,
                            bool mb_edge);

// The three inner edges (4, 8 and 12 samples in) of a 16x16 luma block, in
// that order: between columns when vertical, else between rows.
void vp8_filter_luma_inner_scalar(u8 *y, i32 stride, bool vertical, i32 edge_limit, i32 interior, i32 hev);
void vp8_filter_luma_inner_fast(u8 *y, i32 stride, bool vertical, i32 edge_limit, i32 interior, i32 hev);

void vp8_idct_add_scalar(const i16 *in, u8 *dst, i32 stride);
void vp8_idct_add_fast(const i16 *in, u8 *dst, i32 stride);
// TrueMotion prediction of a size x size block (4, 8 or 16): each sample
// the one left of its row plus the one above its column less the corner,
// clamped to 0..255; the row above and the column left lie around dst (for
// size 4 the vector form reads 8 bytes of the row above).
void vp8_predict_tm_scalar(u8 *dst, i32 stride, i32 size);
void vp8_predict_tm_fast(u8 *dst, i32 stride, i32 size);

// The same transform of a block whose only non-zero coefficient may be the
// first (dc): (dc + 4) >> 3 added to each of the 16 samples.
void vp8_dc_add_scalar(i16 dc, u8 *dst, i32 stride);
void vp8_dc_add_fast(i16 dc, u8 *dst, i32 stride);
