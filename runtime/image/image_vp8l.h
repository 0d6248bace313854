// WebP lossless bitstream decoder (the payload of a "VP8L" chunk, or the
// lossless-coded levels of an "ALPH" chunk).
#pragma once

#include "image_codec.h"

// Decodes a lossless bitstream into width x height ARGB words (the layout of
// PixelBuffer, a block of the library's allocator), or null. With headerless
// false the data begin with the 5-byte header, whose size must equal the
// expected one when an expected width above 0 is given; with headerless true
// (alpha data) they begin with the transforms and the size is the expected one.
u32 *vp8l_decode(const u8 *bytes, u32 length, u32 expected_width, u32 expected_height,
                 bool headerless);
