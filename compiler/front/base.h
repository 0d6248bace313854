// Fixed-width integer names and small helpers shared by every compiler module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;

#define ZIRK_COUNTOF(a) (sizeof(a) / sizeof((a)[0]))

// Two byte ranges of equal length and bytes; a pointer may be null when its
// length is 0.
inline bool zirk_same_bytes(const char *a, u32 an, const char *b, u32 bn) {
    return an == bn && (an == 0 || memcmp(a, b, an) == 0);
}

// An address mixed whole, for the tables keyed by pointer: records lie at
// regular strides whose low and middle bits a single multiply leaves in
// clusters for some layouts, so every bit of the result depends on every
// bit of the address.
inline u64 zirk_ptr_hash(const void *p) {
    u64 h = static_cast<u64>(reinterpret_cast<uintptr_t>(p));
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}
