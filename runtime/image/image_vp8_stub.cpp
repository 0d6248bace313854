// Stand-in for the lossy frame decoder until it lands.
#include "image_vp8.h"

PixelBuffer vp8_decode(const u8 *, u32, i32 *, i32 *) { return nullptr; }
