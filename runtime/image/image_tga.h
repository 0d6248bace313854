// TGA reader and writer.
#pragma once

#include "image_codec.h"

// Content test: the TGA header validation.
bool tga_sniff(const u8 *bytes, u32 length);
// Pixels or null; width and height written only on success.
PixelBuffer tga_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);
// A 32-bit TGA file (run-length packets when rle is 1), or null.
u8 *tga_encode(const u32 *pixels, u32 width, u32 height, u32 rle, u32 *out_length);
