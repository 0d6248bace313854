// What the DEFLATE compressor and the inflater share: format bytes, error
// values, Adler-32 and the tables of RFC 1951 section 3.2.5.
#pragma once

#include "image_lz.h"

// Stream framing.
enum : u8 {
    COMPRESS_RAW = 0,
    COMPRESS_ZLIB = 1,
    COMPRESS_GZIP = 2,
};

// Error values of the compress module.
enum CompressError : u8 {
    COMPRESS_OK = 0,
    COMPRESS_CORRUPT = 1,
    COMPRESS_CHECKSUM = 2,
    COMPRESS_TRUNCATED = 3,
    COMPRESS_TOO_LARGE = 4,  // output larger than max_out
    COMPRESS_BAD_LEVEL = 5,
};

u32 adler32_update(u32 adler, const u8 *bytes, u64 length);
inline u32 adler32(const u8 *bytes, u64 length) { return adler32_update(1, bytes, length); }
// The distance code 0..29 of a distance 1..32,768.
u32 dist_code(u32 dist);
// The effort number of a level 1..9.
u32 level_effort(u32 level);

struct CompressTables {
    u16 len_base[29];
    u8 len_extra[29];
    u16 dist_base[30];
    u8 dist_extra[30];
    u8 order[19];     // code-length code order
    u8 len_code[259]; // match length 0..258 to length code index 0..28
};
extern const CompressTables k_compress;
