// Stand-in for the kelo codec until it lands: the content test is the real
// one, decoding and encoding give null. This file goes away with image_kelo.cpp.
#include "image_kelo.h"

bool kelo_sniff(const u8 *bytes, u32 length) {
    if (!bytes || length < 16) return false;
    if (memcmp(bytes, "KL3D", 4) == 0) return true;
    return memcmp(bytes, "KL4D", 4) == 0 && (bytes[12] & 8) == 0;
}

PixelBuffer kelo_decode(const u8 *, u32, i32 *, i32 *) { return nullptr; }

u8 *kelo_encode_v3(const u32 *, u32, u32, u32 *) { return nullptr; }

u8 *kelo_encode_v4(const u32 *, u32, u32, u32, u32, u32 *) { return nullptr; }
