// ByteBuf: growable byte buffer on the library allocator.
#include "image_bytebuf.h"

// Keeps a byte array whose room doubles on demand: append and push both grow through
// bytebuf_reserve, and length moves only after the room is there.
static constexpr u64 k_first_capacity = 16384;
static constexpr u64 k_max_capacity = u64(1) << 31;

void bytebuf_init(ByteBuf *buf) {
    buf->data = nullptr;
    buf->length = 0;
    buf->capacity = 0;
}

bool bytebuf_reserve(ByteBuf *buf, u64 need) {
    if (buf->capacity >= need) return true;
    if (need > k_max_capacity) return false;
    // Doubling from 16,384 reaches the first size that fits: a need of 40,000 gives 65,536.
    u64 cap = buf->capacity ? buf->capacity : k_first_capacity;
    while (cap < need) cap *= 2;
    u8 *data = (u8 *)rt_try_alloc((i64)cap, nullptr);
    if (!data) return false;
    if (buf->data) {
        memcpy(data, buf->data, buf->length);
        rt_free(buf->data, buf->capacity);
    }
    buf->data = data;
    buf->capacity = (u32)cap;
    return true;
}

bool bytebuf_append(ByteBuf *buf, const u8 *bytes, u32 count) {
    if (!bytebuf_reserve(buf, (u64)buf->length + count)) return false;
    // With nothing reserved and count 0, data is still null, so the copy is skipped.
    if (count) memcpy(buf->data + buf->length, bytes, count);
    buf->length += count;
    return true;
}

bool bytebuf_push(ByteBuf *buf, u8 byte) {
    // A full buffer at 2^31 asks for 2^32, which bytebuf_reserve refuses.
    if (buf->length == buf->capacity &&
        !bytebuf_reserve(buf, buf->capacity ? (u64)buf->capacity * 2 : k_first_capacity))
        return false;
    buf->data[buf->length++] = byte;
    return true;
}

void bytebuf_free(ByteBuf *buf) {
    if (buf->data) rt_free(buf->data, buf->capacity);
    buf->data = nullptr;
}
