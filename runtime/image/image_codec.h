// What every codec of the image library shares: the pixel-buffer allocation
// that refuses impossible dimensions before any memory is taken.
#pragma once

#include "image.h"
#include "image_rt.h"

// Largest pixel count a decoder accepts: width x height x 4 must stay below
// 2^32 (lengths inside the library are 32-bit).
constexpr u64 IMAGE_MAX_PIXELS = (u64(1) << 30) - 1;

// True when width and height are both at least 1 and width x height x 4 fits
// the library's 32-bit lengths (computed at full width, so nothing wraps).
bool image_dims_ok(u64 width, u64 height);
// A zero-filled pixel buffer for width x height, or null when the dimensions
// are refused by image_dims_ok or the memory cannot be had (never a stop).
PixelBuffer image_alloc_pixels(u64 width, u64 height);
// The same for a decoder that writes every pixel before returning the buffer:
// its bytes are not cleared first.
PixelBuffer image_alloc_pixels_uninit(u64 width, u64 height);
