// kelo, the system's own image format (versions 3 and 4).
#pragma once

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
