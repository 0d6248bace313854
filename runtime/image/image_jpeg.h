// JPEG decoder (the library writes no JPEG).
#pragma once

#include "image_codec.h"

// The decoder's result: pixels, or null with a nonzero error value.
struct JpegResult {
    PixelBuffer pixels;
    i32 error;
};

// Content test: at least 2 bytes, 0xFF 0xD8.
bool jpeg_sniff(const u8 *bytes, u32 length);
// Width and height written only on success; the interface treats an error as null.
JpegResult jpeg_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);
