// What both back ends of the GPU API check and say alike: the sizes of the
// GpuFormat codes, byte ranges, read-back destinations and the texts that
// refuse a destination that is too small. Header only: the Vulkan back end
// in render100 and the OpenGL one in oglrender100 each compile it in.
#pragma once
#include <cstdio>

#include "gpu.h"

// Bytes per 4 x 4 block of the block-compressed codes 13..28, else 0.
inline int gpu_format_block_bytes(I64 c) {
    if ((c >= 13 && c <= 16) || c == 21 || c == 22) return 8;
    if ((c >= 17 && c <= 20) || (c >= 23 && c <= 28)) return 16;
    return 0;
}
// Bytes per texel of the uncompressed codes (4 for every code not listed).
inline int gpu_format_texel_bytes(I64 c) {
    if (c == 3) return 16;
    if (c == 7 || c == 9 || c == 11) return 8;
    if (c == 10) return 2;
    if (c == 12) return 1;
    return 4;
}
inline int gpu_format_is_integer(I64 c) { return c == 5 || c == 11; }
inline int gpu_format_is_depth(I64 c) { return c == 6; }

// Bytes of one row and the number of rows of a w x h region of a texture of
// the format: rows of 4 x 4 blocks for the block-compressed codes.
inline void gpu_region_rows(I64 fmt, I64 w, I64 h, I64 *row_bytes, I64 *rows) {
    int block = gpu_format_block_bytes(fmt);
    if (block) *row_bytes = block * ((w + 3) / 4), *rows = (h + 3) / 4;
    else *row_bytes = gpu_format_texel_bytes(fmt) * w, *rows = h;
}

// The range [off, off + len) lies inside n bytes.
inline int gpu_range_ok(I64 off, I64 len, I64 n) { return off >= 0 && len > 0 && off <= n && len <= n - off; }

// A destination of cap bytes holds rows of row_bytes, pitch apart (rows - 1
// pitches and one row, compared without overflowing).
inline int gpu_rows_fit(I64 dst, I64 pitch, I64 cap, I64 row_bytes, I64 rows) {
    return dst && pitch >= row_bytes && cap >= row_bytes && (rows <= 1 || (cap - row_bytes) / pitch >= rows - 1);
}

// The texts of a refused read-back: of a texture level, and of the frame.
inline void gpu_text_rows_too_small(char *out, size_t cap, I64 rows, I64 row_bytes) {
    snprintf(out, cap, "the destination is too small: it needs %lld rows of %lld bytes (%lld bytes at a pitch of the row size)",
             (long long)rows, (long long)row_bytes, (long long)(rows * row_bytes));
}
inline void gpu_text_frame_too_small(char *out, size_t cap, I64 w, I64 h) {
    snprintf(out, cap, "the destination is too small: the frame is %lld x %lld and needs %lld bytes at a pitch of the row size",
             (long long)w, (long long)h, (long long)(w * 4 * h));
}
