// The JPEG decoder's inner kernels: the accurate integer inverse DCT and the
// colour conversion of one row. Each has a scalar form, which defines the
// result, and a vector form (SSE2 on x86-64) that gives the same bytes; the
// decoder calls the _fast entry, which picks the vector form where there is
// one. The tests hold the two against each other.
#pragma once

#include "image_codec.h"

// In place: 64 dequantised coefficients in natural order become the block's
// samples minus 128, in the transform's wrapping 32-bit arithmetic.
void jpeg_idct_scalar(i32 *b);
void jpeg_idct_fast(i32 *b);

// Clears 64 coefficients.
void jpeg_zero_block(i32 *b);

// The transform, then the store below, then the block cleared: the decoder's
// step from coefficients to samples, which leaves the block ready for the next.
void jpeg_idct_store_scalar(i32 *b, u8 *dst, u32 stride);
void jpeg_idct_store_fast(i32 *b, u8 *dst, u32 stride);

// The same for a block whose non-zero coefficients all lie in its top-left
// 4 x 4 corner (rows and columns 0..3); only that corner is cleared.
void jpeg_idct_store4_fast(i32 *b, u8 *dst, u32 stride);

// The same for a block whose only non-zero coefficient is b[0] = dc: every
// sample is the one value the transform gives, and only b[0] is cleared.
void jpeg_dc_store(i32 *b, u8 *dst, u32 stride);

// The same three steps for a block held as 16-bit values (16-byte aligned),
// each the coefficient itself: the bytes of the 32-bit kernels on the
// widened block, and the block (or its corner, or b[0]) left all zero.
void jpeg_idct_store16_fast(i16 *b, u8 *dst, u32 stride);
void jpeg_idct_store4_16_fast(i16 *b, u8 *dst, u32 stride);
void jpeg_dc_store16(i16 *b, u8 *dst, u32 stride);

// Bit j set for each non-zero b[j] of 64 coefficients.
u64 jpeg_nonzero_mask_scalar(const i32 *b);
u64 jpeg_nonzero_mask_fast(const i32 *b);

// A transformed block + 128, clamped, into 8 rows of 8 bytes at dst.
void jpeg_store_scalar(const i32 *b, u8 *dst, u32 stride);
void jpeg_store_fast(const i32 *b, u8 *dst, u32 stride);

// One row of opaque pixels from Y, Cb and Cr samples with the JFIF
// coefficients in 8-bit fixed point: R = Y + ((cr 359) >> 8),
// G = Y - ((cb 88) >> 8) - ((cr 183) >> 8), B = Y + ((cb 454) >> 8), with
// cb, cr = sample - 128, each clamped to 0..255. Chroma sample x >> shift
// goes with pixel x (shift 0: full rate, 1: half rate).
void jpeg_ycc_row_scalar(const u8 *y, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *dst);
void jpeg_ycc_row_fast(const u8 *y, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *dst);

// Two such rows of Y samples (ya to da, yb to db) with the same chroma rows.
void jpeg_ycc_rows2_fast(const u8 *ya, const u8 *yb, const u8 *cb, const u8 *cr, u32 shift, u32 width, u32 *da,
                         u32 *db);
