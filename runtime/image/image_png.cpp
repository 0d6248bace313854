// PNG reader and writers (in progress).
#include "image_png.h"

bool png_sniff(const u8 *bytes, u32 length) {
    static const u8 sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return bytes && length >= 8 && memcmp(bytes, sig, 8) == 0;
}
PixelBuffer png_decode(const u8 *, u32, i32 *, i32 *) { return nullptr; }
u8 *png_encode_stored(const u32 *, u32, u32, u32 *) { return nullptr; }
u8 *png_encode(const u32 *, u32, u32, u32, u32 *) { return nullptr; }
