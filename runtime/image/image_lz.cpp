// CRC-32, Huffman code lengths and codes, bit streams, match finder, read_all.
#include "image_lz.h"

// Supplies the building blocks of LZ-style compressors and decompressors: a checksum, Huffman code
// construction, byte buffers for bit streams, match finder tables and a loop that drains a
// producer. huff_lengths turns frequencies into code lengths and huff_codes turns such lengths
// into codes. The bit streams and the matcher own heap buffers that their free functions release.
// BitOut and BitIn both slide live data down over bytes already used, so a byte offset kept across
// such a call goes stale. Misuse such as a bad limit or an unaligned byte write traps, with this
// name attached.
static const char k_lz[] = "stdlib/lz";

// ---------------------------------------------------------------------------
// CRC-32: the reflected table of polynomial 0xEDB88320, built at compile time.

struct CrcTable {
    u32 v[256];
};
static constexpr CrcTable make_crc_table() {
    CrcTable t{};
    for (u32 n = 0; n < 256; n++) {
        u32 c = n;
        // Eight shift steps give the effect of one whole byte, so crc32 can take a byte per
        // lookup.
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.v[n] = c;
    }
    return t;
}
static constexpr CrcTable k_crc = make_crc_table();

// Inverting on entry and exit lets calls be chained: start with 0 and pass each result to the next
// call. A length of 0 returns crc unchanged.
u32 crc32(u32 crc, const u8 *bytes, u64 length) {
    u32 c = ~crc;
    for (u64 i = 0; i < length; i++) c = k_crc.v[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// ---------------------------------------------------------------------------
// Huffman code lengths: a two-queue tree over the sorted frequencies, then the
// length adjustment that moves leaves up until no code is longer than limit.

u32 huff_lengths(const i32 *freqs, u32 n, u32 limit, u8 *out_lengths) {
    if (n < 2 || n > HUFF_MAX) RT_TRAP("lz.huff_lengths: alphabet outside 2..HUFF_MAX", k_lz);
    if (limit < 1 || limit > 15) RT_TRAP("lz.huff_lengths: limit outside 1..15", k_lz);
    u16 sorted[HUFF_MAX];
    u32 weight[2 * HUFF_MAX];
    u32 parent[2 * HUFF_MAX];
    u32 depth[2 * HUFF_MAX];
    u32 bl_count[HUFF_MAX];
    u32 m = 0;
    for (u32 s = 0; s < n; s++) {
        out_lengths[s] = 0;
        if (freqs[s] > 0) sorted[m++] = (u16)s;
    }
    if (m == 0) return 0;
    // A lone symbol would leave a one-bit code half empty, so a second symbol also gets length 1:
    // symbol 1 if the lone one is 0, otherwise symbol 0. The result is still 1.
    if (m == 1) {
        u32 s = sorted[0];
        out_lengths[s] = 1;
        out_lengths[s == 0 ? 1 : 0] = 1;
        return 1;
    }
    // Stable insertion sort by frequency.
    for (u32 i = 1; i < m; i++) {
        u16 s = sorted[i];
        u32 j = i;
        while (j > 0 && freqs[sorted[j - 1]] > freqs[s]) {
            sorted[j] = sorted[j - 1];
            j--;
        }
        sorted[j] = s;
    }
    for (u32 i = 0; i < m; i++) weight[i] = (u32)freqs[sorted[i]];
    u32 next_leaf = 0, next_node = m;
    // Inner nodes are created in rising weight, so the two lightest items are at the fronts of the
    // leaf and node queues. A tie takes the leaf, which keeps the tree shallow. Frequencies 1, 1,
    // 2, 4 make nodes of weight 2, 4 and 8 and depths 3, 3, 2, 1.
    for (u32 node = m; node < 2 * m - 1; node++) {
        u32 sum = 0;
        for (int k = 0; k < 2; k++) {
            u32 pick;
            if (next_leaf < m && (next_node >= node || weight[next_leaf] <= weight[next_node]))
                pick = next_leaf++;
            else
                pick = next_node++;
            sum += weight[pick];
            parent[pick] = node;
        }
        weight[node] = sum;
    }
    u32 root = 2 * m - 2;
    depth[root] = 0;
    // A parent's index is above its children's, so one downward pass finds each parent's depth
    // ready.
    for (u32 i = root; i-- > 0;) depth[i] = depth[parent[i]] + 1;
    u32 max_depth = 0;
    for (u32 d = 0; d < HUFF_MAX; d++) bl_count[d] = 0;
    for (u32 i = 0; i < m; i++) {
        bl_count[depth[i]]++;
        if (depth[i] > max_depth) max_depth = depth[i];
    }
    if (max_depth > limit) {
        // Takes two leaves from the deepest level: one moves up into their parent's place, the
        // other joins a leaf from a higher level j, which drops to j + 1. The code stays complete.
        // Depths 1, 2, 3, 3 with limit 2 become four leaves at depth 2.
        for (u32 u = max_depth; u > limit; u--) {
            while (bl_count[u] > 0) {
                u32 j = u - 2;
                while (bl_count[j] == 0) j--;
                bl_count[u] -= 2;
                bl_count[u - 1] += 1;
                bl_count[j + 1] += 2;
                bl_count[j] -= 1;
            }
        }
    }
    // Only the count per length survives the adjustment, so lengths are dealt out afresh, the
    // shortest to the most frequent symbols at the end of sorted.
    u32 at = m;
    for (u32 len = 1; len <= limit; len++) {
        for (u32 k = 0; k < bl_count[len]; k++) out_lengths[sorted[--at]] = (u8)len;
    }
    return m;
}

// Assigns canonical codes, in order of length and then symbol, and stores them bit-reversed for a
// stream that sends the low bit first. Lengths 1, 2, 3, 3 give 0, 10, 110, 111, stored as 0, 1, 3,
// 7. Lengths must not exceed 15.
void huff_codes(const u8 *lengths, u32 count, u16 *out_codes) {
    u32 bl[16] = {0};
    for (u32 i = 0; i < count; i++) bl[lengths[i]]++;
    // Unused symbols must not take up code space.
    bl[0] = 0;
    u32 next[16] = {0};
    u32 code = 0;
    for (u32 len = 1; len <= 15; len++) {
        code = (code + bl[len - 1]) << 1;
        next[len] = code;
    }
    for (u32 s = 0; s < count; s++) {
        u32 len = lengths[s];
        if (len == 0) {
            out_codes[s] = 0;
            continue;
        }
        u32 c = next[len]++;
        u32 r = 0;
        for (u32 k = 0; k < len; k++) r |= ((c >> k) & 1) << (len - 1 - k);
        out_codes[s] = (u16)r;
    }
}

// ---------------------------------------------------------------------------
// BitOut

BitOut bitout_new(u64 capacity) {
    BitOut o{};
    o.cap = capacity < 16 ? 16 : capacity;
    o.buf = (u8 *)rt_alloc((i64)o.cap);
    return o;
}

// Makes room for n more bytes, first by dropping those before start and only then by growing to at
// least double. Either way pointers into buf are no longer valid.
void bitout_reserve(BitOut *o, u64 n) {
    if (o->len + n <= o->cap) return;
    if (o->start > 0) {
        memmove(o->buf, o->buf + o->start, o->len - o->start);
        o->len -= o->start;
        o->start = 0;
        if (o->len + n <= o->cap) return;
    }
    u64 cap = o->cap * 2 > o->len + n ? o->cap * 2 : o->len + n;
    u8 *buf = (u8 *)rt_alloc((i64)cap);
    memcpy(buf, o->buf, o->len);
    rt_free(o->buf, (i64)o->cap);
    o->buf = buf;
    o->cap = cap;
}

void bitout_align(BitOut *o) {
    // Pads with zero bits: 3 pending bits gain 5.
    if (o->nbits > 0) bitout_put_bits(o, 0, (u32)(8 - o->nbits));
}

void bitout_put_bytes(BitOut *o, const u8 *bytes, u64 n) {
    if (o->nbits != 0) RT_TRAP("lz.BitOut.put_bytes: not at a byte boundary", k_lz);
    bitout_reserve(o, n);
    memcpy(o->buf + o->len, bytes, n);
    o->len += n;
}

u64 bitout_pending_bits(const BitOut *o) { return o->nbits; }

// Copies whole bytes only. Pending bits are not included, so align first.
ByteVec bitout_to_vec(const BitOut *o) {
    i64 n = (i64)(o->len - o->start);
    ByteVec v = bytevec_with_cap(n);
    if (n > 0) memcpy(v.data, o->buf + o->start, (size_t)n);
    v.length = n;
    return v;
}

void bitout_free(BitOut *o) {
    if (o->buf) rt_free(o->buf, (i64)o->cap);
    *o = BitOut{};
}

// ---------------------------------------------------------------------------
// BitIn

BitIn bitin_new(u64 capacity) {
    BitIn in{};
    in.data = (u8 *)rt_alloc((i64)capacity);
    in.cap = capacity;
    return in;
}

// Gives back whole bytes that were read ahead and drops the rest of the current byte. With 19 bits
// held, pos goes back by 2 and 3 bits are lost.
void bitin_align(BitIn *in) {
    in->pos -= in->nbits / 8;
    in->bits = 0;
    in->nbits = 0;
}

void bitin_compact(BitIn *in, u64 n) {
    if (in->pos <= 8 || in->len + n <= in->cap) return;
    // Eight bytes before pos are kept so that bitin_align can still step back.
    u64 k = in->pos - 8;
    memmove(in->data, in->data + k, in->len - k);
    in->len -= k;
    in->pos -= k;
}

// Takes only what fits and returns that count; the caller must offer the remainder again.
u64 bitin_fill(BitIn *in, const u8 *bytes, u64 count) {
    u64 n = in->cap - in->len < count ? in->cap - in->len : count;
    memcpy(in->data + in->len, bytes, n);
    in->len += n;
    return n;
}

void bitin_free(BitIn *in) {
    if (in->data) rt_free(in->data, (i64)in->cap);
    *in = BitIn{};
}

// ---------------------------------------------------------------------------
// Match finder

static bool is_pow2(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

Matcher matcher(u32 width, u64 hash_n, u64 win, u64 chain, u64 nice) {
    if (width != 3 && width != 4) RT_TRAP("lz.matcher: width is 3 or 4", k_lz);
    if (!is_pow2(hash_n) || hash_n < (1u << 8) || hash_n > (1u << 24))
        RT_TRAP("lz.matcher: hash_n is a power of two, 2^8..2^24", k_lz);
    if (!is_pow2(win)) RT_TRAP("lz.matcher: win is a power of two", k_lz);
    Matcher m{};
    m.head = (i32 *)rt_alloc((i64)(hash_n * 4));
    m.prev = (i32 *)rt_alloc((i64)(win * 4));
    // Bytes of 0xFF make each entry -1, meaning no position.
    memset(m.head, 0xFF, hash_n * 4);
    memset(m.prev, 0xFF, win * 4);
    m.hash_n = hash_n;
    m.win = win;
    u32 log2 = 0;
    while ((u64(1) << log2) < hash_n) log2++;
    m.shift = 32 - log2;
    m.width = width;
    m.chain = chain;
    m.nice = nice;
    return m;
}

// Rebases stored positions after the data moved down by delta. With delta 32768, 40000 becomes
// 7232 and 100 becomes -1. Entries keep their slots.
void matcher_slide(Matcher *m, i64 delta) {
    m->next -= delta;
    i32 d = (i32)delta;
    for (u64 i = 0; i < m->hash_n; i++) m->head[i] = m->head[i] < d ? -1 : m->head[i] - d;
    for (u64 i = 0; i < m->win; i++) m->prev[i] = m->prev[i] < d ? -1 : m->prev[i] - d;
}

void matcher_free(Matcher *m) {
    if (m->head) {
        rt_free(m->head, (i64)(m->hash_n * 4));
        rt_free(m->prev, (i64)(m->win * 4));
    }
    m->head = nullptr;
    m->prev = nullptr;
}

// ---------------------------------------------------------------------------
// read_all

i64 read_all(ByteVec *out, i64 max, i64 chunk, void *state, ProduceFn produce) {
    i64 total = 0;
    for (;;) {
        if (out->length == max) {
            // A full buffer may be an exact fit, so one more byte is requested to tell that from
            // too much data.
            u8 scratch[1];
            return produce(state, scratch, 1) > 0 ? -1 : total;
        }
        i64 want = out->length + chunk < max ? out->length + chunk : max;
        if (want > out->capacity) {
            i64 cap = 2 * out->capacity > want ? 2 * out->capacity : want;
            if (cap > max) cap = max;
            u8 *data = (u8 *)rt_alloc(cap);
            if (out->length > 0) memcpy(data, out->data, (size_t)out->length);
            if (out->capacity > 0) rt_free(out->data, out->capacity);
            out->data = data;
            out->capacity = cap;
        }
        // Offers all the spare capacity, which can be more than one chunk.
        i64 end = out->capacity < max ? out->capacity : max;
        i64 got = produce(state, out->data + out->length, end - out->length);
        if (got == 0) return total;
        out->length += got;
        total += got;
    }
}
