// The compression primitives of the image library: CRC-32, length-limited
// Huffman code lengths and canonical codes, the LSB-first bit writer and
// reader, the LZ77 hash-chain match finder and the read_all pump.
#pragma once

#include "image_rt.h"

#define RT_TRAP(what, path) rt_trap(what, path, __LINE__, 1)

// Running CRC-32 (ISO 3309 / PNG / gzip); start with 0.
u32 crc32(u32 crc, const u8 *bytes, u64 length);

// Largest alphabet huff_lengths accepts.
constexpr u32 HUFF_MAX = 704;
// Code lengths of at most limit bits for the n frequencies; returns the number
// of used symbols. Traps for n outside 2..704 or limit outside 1..15.
u32 huff_lengths(const i32 *freqs, u32 n, u32 limit, u8 *out_lengths);
// Canonical codes for the lengths, stored bit-reversed for LSB-first output.
void huff_codes(const u8 *lengths, u32 count, u16 *out_codes);

// Bit writer: bits go out least significant first into a growable buffer.
struct BitOut {
    u8 *buf;
    u64 len;
    u64 cap;
    u64 start;  // leading bytes already handed out (always 0 here)
    u64 bits;
    u64 nbits;  // 0..7 between calls
};
BitOut bitout_new(u64 capacity);
void bitout_reserve(BitOut *o, u64 n);
inline void bitout_put_bits(BitOut *o, u64 value, u32 n) {
    if (o->len + 8 > o->cap) bitout_reserve(o, 8);
    o->bits |= (value & ((u64(1) << n) - 1)) << o->nbits;
    o->nbits += n;
    while (o->nbits >= 8) {
        o->buf[o->len++] = (u8)o->bits;
        o->bits >>= 8;
        o->nbits -= 8;
    }
}
void bitout_align(BitOut *o);
// Whole bytes, only at a byte boundary (traps otherwise).
void bitout_put_bytes(BitOut *o, const u8 *bytes, u64 n);
u64 bitout_pending_bits(const BitOut *o);
// A new vector of the bytes from start to len (pending bits not included).
ByteVec bitout_to_vec(const BitOut *o);
void bitout_free(BitOut *o);

// Bit reader over an owned input buffer; bits are consumed from bit 0 upward.
struct BitIn {
    u8 *data;
    u64 cap;
    u64 len;
    u64 pos;
    u64 bits;
    u64 nbits;
};
struct BitMark {
    u64 bits;
    u64 nbits;
    u64 pos;
};
BitIn bitin_new(u64 capacity);
// Loads whole bytes while fewer than n bits are held and input remains; with
// eight bytes at hand it loads as many as the accumulator holds at once.
// Bits above nbits are always 0.
inline void bitin_refill(BitIn *in, u32 n) {
    if (in->nbits >= n) return;
    if (in->len - in->pos >= 8) {
        u64 v;
        memcpy(&v, in->data + in->pos, 8);
        in->bits |= v << in->nbits;
        in->pos += (63 - in->nbits) >> 3;
        in->nbits |= 56;
        in->bits &= (u64(1) << in->nbits) - 1;
        return;
    }
    while (in->nbits < n && in->pos < in->len) {
        in->bits |= (u64)in->data[in->pos++] << in->nbits;
        in->nbits += 8;
    }
}
inline bool bitin_need(BitIn *in, u32 n) {
    bitin_refill(in, n);
    return in->nbits >= n;
}
inline u64 bitin_take(BitIn *in, u32 n) {
    u64 v = in->bits & ((u64(1) << n) - 1);
    in->bits >>= n;
    in->nbits -= n;
    return v;
}
void bitin_align(BitIn *in);
inline BitMark bitin_mark(const BitIn *in) { return BitMark{in->bits, in->nbits, in->pos}; }
inline void bitin_reset(BitIn *in, BitMark m) {
    in->bits = m.bits;
    in->nbits = m.nbits;
    in->pos = m.pos;
}
void bitin_compact(BitIn *in, u64 n);
u64 bitin_fill(BitIn *in, const u8 *bytes, u64 count);
void bitin_free(BitIn *in);

// LZ77 hash-chain match finder over positions of the caller's buffer.
struct Matcher {
    i32 *head;  // hash_n entries, newest position per bucket, -1 for none
    i32 *prev;  // win entries, by position mod win
    u64 hash_n;
    u64 win;
    u64 shift;
    u64 width;  // 3 or 4 bytes hashed
    i64 next;   // first position not yet inserted
    u64 chain;  // most candidates one search visits
    u64 nice;   // a match this long ends a search
};
// Traps on a width other than 3 or 4, a hash_n that is not a power of two in
// 2^8..2^24, or a win that is not a power of two.
Matcher matcher(u32 width, u64 hash_n, u64 win, u64 chain, u64 nice);
inline u32 matcher_hash(const Matcher *m, const u8 *data, i64 pos) {
    u32 v;
    if (m->width == 3) v = (u32)data[pos] << 16 | (u32)data[pos + 1] << 8 | data[pos + 2];
    else v = (u32)data[pos] | (u32)data[pos + 1] << 8 | (u32)data[pos + 2] << 16 | (u32)data[pos + 3] << 24;
    return (u32)(v * 2654435761u) >> m->shift;
}
// Hashes the positions from next to upto (those with width bytes before
// avail). This and matcher_find are inline: the compressor calls both at
// every position.
inline void matcher_insert(Matcher *m, const u8 *data, i64 avail, i64 upto) {
    if (upto < m->next) return;
    u64 mask = m->win - 1;
    for (i64 p = m->next; p <= upto; p++) {
        if (p + (i64)m->width > avail) continue;
        u32 h = matcher_hash(m, data, p);
        m->prev[(u64)p & mask] = m->head[h];
        m->head[h] = (i32)p;
    }
    m->next = upto + 1;
}
inline i64 match_len(const u8 *data, i64 pos, i64 dist, i64 max) {
    const u8 *a = data + pos - dist, *b = data + pos;
    i64 n = 0;
    while (n + 8 <= max) {
        u64 x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < max && a[n] == b[n]) n++;
    return n;
}
// The best length (the given best when nothing longer was found); a longer
// match's distance goes to *out_dist.
inline i64 matcher_find(const Matcher *m, const u8 *data, i64 pos, i64 max_len, i64 best, i64 max_dist,
                        i64 *out_dist) {
    // The matcher's fields in locals: the distance is written once at the
    // end, so no store in the walk can touch them.
    const i32 *prev = m->prev;
    i64 c = m->head[matcher_hash(m, data, pos)];
    u64 budget = m->chain;
    u64 mask = m->win - 1;
    i64 nice = (i64)m->nice, dist = -1;
    while (c >= 0) {
        if (budget == 0 || best >= max_len || pos - c > max_dist) break;
        if (data[c + best] == data[pos + best] && data[c] == data[pos]) {
            i64 len = match_len(data, pos, pos - c, max_len);
            if (len > best) {
                best = len;
                dist = pos - c;
                if (len >= nice) break;
            }
        }
        i64 next = prev[(u64)c & mask];
        if (next >= c) break;
        c = next;
        budget--;
    }
    if (dist >= 0) *out_dist = dist;
    return best;
}

void matcher_slide(Matcher *m, i64 delta);
void matcher_free(Matcher *m);

// Drains a producer into out, at most max bytes in all: the number appended,
// or -1 (the error value 1 of the module) when the producer has more.
typedef i64 (*ProduceFn)(void *state, u8 *dst, i64 room);
i64 read_all(ByteVec *out, i64 max, i64 chunk, void *state, ProduceFn produce);
