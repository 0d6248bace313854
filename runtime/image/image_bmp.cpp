// BMP reader and writer (in progress).
#include "image_bmp.h"

bool bmp_sniff(const u8 *bytes, u32 length) { return bytes && length >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }
PixelBuffer bmp_decode(const u8 *, u32, i32 *, i32 *) { return nullptr; }
u8 *bmp_encode(const u32 *, u32, u32, u32 *) { return nullptr; }
