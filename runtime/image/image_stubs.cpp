// Stand-ins for the JPEG and WebP decoders until they land: the content tests
// are the real ones, the decoders give null. This file goes away when
// image_jpeg.cpp and image_webp.cpp arrive.
#include "image_jpeg.h"
#include "image_webp.h"

bool jpeg_sniff(const u8 *bytes, u32 length) {
    return bytes && length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

JpegResult jpeg_decode(const u8 *, u32, i32 *, i32 *) { return JpegResult{nullptr, 1}; }

bool webp_sniff(const u8 *bytes, u32 length) {
    return bytes && length >= 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WEBP", 4) == 0;
}

PixelBuffer webp_decode(const u8 *, u32, i32 *, i32 *) { return nullptr; }
