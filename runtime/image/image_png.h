// PNG reader and writers.
#pragma once

#include "image_codec.h"

// Content test: at least 8 bytes, the PNG signature.
bool png_sniff(const u8 *bytes, u32 length);
// Pixels or null; width and height written only on success.
PixelBuffer png_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);
// An RGBA PNG whose image data sits in stored DEFLATE blocks, or null.
u8 *png_encode_stored(const u32 *pixels, u32 width, u32 height, u32 *out_length);
// A compressed PNG (quality 1..100 picks the compression level), or null.
u8 *png_encode(const u32 *pixels, u32 width, u32 height, u32 quality, u32 *out_length);
