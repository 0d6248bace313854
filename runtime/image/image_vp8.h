// WebP lossy frame decoder: a VP8 key frame (the payload of a "VP8 " chunk)
// into opaque pixels.
#pragma once

#include "image_codec.h"

// Pixels of the frame's width and height, every alpha byte 255, or null.
// Width and height are written only on success.
PixelBuffer vp8_decode(const u8 *payload, u32 length, i32 *out_width, i32 *out_height);
