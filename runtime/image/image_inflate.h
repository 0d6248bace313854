// The inflater: raw DEFLATE, zlib and gzip (concatenated members too), fed in
// pieces of any size (it suspends at any byte) and read out in pieces, and the
// one-shot inflate with an output cap. Every checksum and every structural rule
// a decoder can check is checked; a damaged stream stops with an error value.
#pragma once

#include "image_compress.h"

// One Huffman decoding table.
struct DecodeTable {
    i32 count[16];     // codes per length 1..15
    u16 symbols[320];  // by length, then by symbol
    u16 fast[512];     // 9-bit lookahead: length * 512 + symbol, 0 for none
};

enum : i64 {
    INFLATE_OUT_CAP = 99328,  // 32 KiB history + 64 KiB undelivered + 1 KiB spare
    INFLATE_IN_CAP = 16384,
};

struct Inflater {
    u8 format;
    i64 state;  // 0 header .. 5 gzip fields, 6 block header, 7 stored, 8 coded, 9 trailer, 10 done, 11 failed
    u8 failed;
    u8 error;
    BitIn in;
    u8 *out;
    i64 out_len;
    i64 read_pos;
    i64 summed;
    i64 total_out;
    i64 window_size;
    u32 check;
    u8 final;
    i64 remaining;
    u8 gz_flags;
    u32 header_crc;
    DecodeTable *lit;
    DecodeTable *dist;
};

void inflater_new(Inflater *f, u8 format);
// Bytes taken into the input buffer (*out_taken), or the error once decoding
// failed (also when it had failed before).
CompressError inflater_write(Inflater *f, const u8 *bytes, u64 length, u64 *out_taken);
// Bytes copied into dst; 0 when nothing more can be produced without input.
u64 inflater_read(Inflater *f, u8 *dst, u64 room);
bool inflater_is_done(const Inflater *f);
void inflater_free(Inflater *f);
// The whole output as a new vector in *out, or an error (1, 2, 3 or 4).
// Traps on a negative max_out.
CompressError inflate(const u8 *bytes, u64 length, u8 format, i64 max_out, ByteVec *out);
// The two ways inflate goes. The one-shot form decodes straight into the
// result and is true only for a complete, checked stream within max_out;
// anything else leaves *out alone and inflate asks the streaming form, whose
// result (the same bytes, or the error) is the answer.
bool inflate_direct(const u8 *bytes, u64 length, u8 format, i64 max_out, ByteVec *out);
CompressError inflate_streaming(const u8 *bytes, u64 length, u8 format, i64 max_out, ByteVec *out);
// inflate for a caller that knows the output's size (a PNG's rows from its
// header): the one-shot form decodes straight into one block of size bytes,
// never moved; more output than size is an error as with max_out.
CompressError inflate_sized(const u8 *bytes, u64 length, u8 format, i64 size, ByteVec *out);
// Times this thread's one-shot inflater moved its output into a larger
// block (a statistic for tests).
i64 inflate_direct_moves();

// Builds a decoding table; false when the lengths form no usable code.
bool huff_table_build(DecodeTable *t, const u8 *lengths, u32 count, bool single_code_ok);
