// ByteBuf: the image library's growable byte buffer (PNG image data, kelo
// files). Storage is a block of the library allocator; capacities are
// 16,384 x 2^k and never above 2^31. No operation ever stops the process:
// a room that cannot be had gives false and leaves the buffer unchanged.
#pragma once

#include "image_rt.h"

struct ByteBuf {
    u8 *data;  // null while nothing was reserved
    u32 length;
    u32 capacity;
};

void bytebuf_init(ByteBuf *buf);
bool bytebuf_reserve(ByteBuf *buf, u64 need);
bool bytebuf_append(ByteBuf *buf, const u8 *bytes, u32 count);
bool bytebuf_push(ByteBuf *buf, u8 byte);
void bytebuf_free(ByteBuf *buf);
