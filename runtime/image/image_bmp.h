// BMP reader and writer.
#pragma once

#include "image_codec.h"

// Content test: at least 2 bytes, "BM".
bool bmp_sniff(const u8 *bytes, u32 length);
// Pixels or null; width and height written only on success.
PixelBuffer bmp_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);
// A 24-bit bottom-up BMP file, or null; length written only on success.
u8 *bmp_encode(const u32 *pixels, u32 width, u32 height, u32 *out_length);
