// The lossless WebP decoder's inverse predictor over one run of a row: the
// pixels x..end-1 of row, all under one predictor mode (0..15), each the
// residual in place plus the mode's prediction from its left neighbour, the
// row above (up) and the pixels either side of the one above. x is at least
// 1, and up[end] is readable (past the last column it is the row's first
// pixel). The scalar form defines the result; the vector form (SSE2 on
// x86-64) gives the same words, and the decoder calls the _fast entry.
#pragma once

#include "image_codec.h"

// Per-channel sum of two ARGB words, each channel modulo 256.
inline u32 vp8l_add_pixels(u32 a, u32 b) {
    return (((a & 0xFF00FF00u) + (b & 0xFF00FF00u)) & 0xFF00FF00u) |
           (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) & 0x00FF00FFu);
}

void vp8l_predict_run_scalar(u32 mode, u32 *row, const u32 *up, u32 x, u32 end);
void vp8l_predict_run_fast(u32 mode, u32 *row, const u32 *up, u32 x, u32 end);
