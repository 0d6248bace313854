// WebP decoder (still images and the first frame of an animation).
#pragma once

#include "image_codec.h"

// Content test: at least 12 bytes, "RIFF" at 0 and "WEBP" at 8.
bool webp_sniff(const u8 *bytes, u32 length);
// Pixels or null; width and height written only on success.
PixelBuffer webp_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);
