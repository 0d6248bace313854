// The DEFLATE compressor: raw, zlib or gzip streams at levels 1 to 9, through
// a streaming Deflater or the one-shot deflate. Blocks are cut every 32,768
// symbols and each is written stored or with dynamic Huffman codes, whichever
// takes fewer bits (ties go to the dynamic block).
#pragma once

#include "image_compress.h"

struct Deflater {
    u8 format;
    u8 lazy;
    u8 finished;
    u8 insert_max;  // positions inside a longer match are not hashed; 0 hashes all
    u8 *window;
    i64 window_cap;
    i64 fill;         // input bytes held in window
    i64 pos;          // first byte not yet turned into symbols
    i64 block_start;  // where the current block's raw bytes begin
    Matcher matcher;
    u16 *syms;   // literal 0..255 or 256 + match length
    u16 *dists;  // match distance, 0 for a literal
    i64 nsyms;
    BitOut out;
    u32 check;
    i64 total_in;
};

// COMPRESS_BAD_LEVEL (nothing allocated) when level is outside 1..9; else the
// Deflater with the stream header already in out.
CompressError deflater_new(Deflater *d, i64 level, u8 format);
void deflater_push(Deflater *d, const u8 *bytes, u64 length);
void deflater_finish(Deflater *d);
void deflater_free(Deflater *d);
// The whole stream in *out (a new vector), or COMPRESS_BAD_LEVEL.
CompressError deflate(const u8 *bytes, u64 length, i64 level, u8 format, ByteVec *out);
