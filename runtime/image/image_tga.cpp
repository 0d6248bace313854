// TGA reader and writer (in progress).
#include "image_tga.h"

bool tga_sniff(const u8 *, u32) { return false; }
PixelBuffer tga_decode(const u8 *, u32, i32 *, i32 *) { return nullptr; }
u8 *tga_encode(const u32 *, u32, u32, u32, u32 *) { return nullptr; }
