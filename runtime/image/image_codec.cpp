// Pixel-buffer allocation shared by the decoders.
#include "image_codec.h"

// Checks dimensions before their product becomes a byte count, so both allocators refuse an
// impossible size without asking for memory.
bool image_dims_ok(u64 width, u64 height) {
    if (width == 0 || height == 0) return false;
    // Bounding each side below 2^30 first keeps the u64 product from wrapping.
    if (width > IMAGE_MAX_PIXELS || height > IMAGE_MAX_PIXELS) return false;
    return width * height <= IMAGE_MAX_PIXELS;
}

PixelBuffer image_alloc_pixels(u64 width, u64 height) {
    if (!image_dims_ok(width, height)) return nullptr;
    return (PixelBuffer)rt_try_alloc((i64)(width * height * 4), nullptr);
}

PixelBuffer image_alloc_pixels_uninit(u64 width, u64 height) {
    if (!image_dims_ok(width, height)) return nullptr;
    return (PixelBuffer)rt_try_alloc_uninit((i64)(width * height * 4));
}
