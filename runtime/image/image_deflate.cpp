// DEFLATE compressor with zlib and gzip framing.
#include "image_deflate.h"

static const char k_compress_path[] = "stdlib/compress";
static constexpr i64 k_window_first = 131072;
static constexpr i64 k_history = 32768;
static constexpr i64 k_block_syms = 32768;
// Blocks are split in halves down to 2,048 symbols (four times from a full buffer).
static constexpr i64 k_split_min = 2048;
static constexpr int k_split_depth = 4;

CompressError deflater_new(Deflater *d, i64 level, u8 format) {
    if (level < 1 || level > 9) return COMPRESS_BAD_LEVEL;
    u32 effort = level_effort((u32)level);
    u32 chain = effort * effort / 80 + 1;
    u32 nice = effort * 246 / 100 + 12;
    *d = Deflater{};
    d->format = format;
    d->lazy = effort >= 30;
    if (level == 1) {
        // The fastest level looks further down each chain but skips hashing
        // the inside of matches longer than 4 bytes, which pays for it.
        chain = 3;
        nice = 12;
        d->insert_max = 4;
    }
    d->window = (u8 *)rt_alloc(k_window_first);
    d->window_cap = k_window_first;
    d->matcher = matcher(3, 32768, 32768, chain, nice);
    d->syms = (u16 *)rt_alloc(k_block_syms * 2);
    d->dists = (u16 *)rt_alloc(k_block_syms * 2);
    d->out = bitout_new(4096);
    if (format == COMPRESS_ZLIB) {
        d->check = 1;
        u32 flevel = level == 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
        u32 flg = flevel * 64 + 31 - ((0x7800 + flevel * 64) % 31);
        bitout_put_bits(&d->out, 0x78, 8);
        bitout_put_bits(&d->out, flg, 8);
    } else if (format == COMPRESS_GZIP) {
        const u8 xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
        const u8 header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, xfl, 0xFF};
        bitout_put_bytes(&d->out, header, 10);
    }
    return COMPRESS_OK;
}

// Keeps the current block's raw bytes and 32 KiB of history; grows the window
// only when those no longer leave 32 KiB free.
static void make_room(Deflater *d) {
    if (d->window_cap - d->fill >= k_history) return;
    i64 keep = d->pos - k_history < d->block_start ? d->pos - k_history : d->block_start;
    if (keep >= k_history) {
        i64 c = keep / k_history * k_history;
        memmove(d->window, d->window + c, (size_t)(d->fill - c));
        d->fill -= c;
        d->pos -= c;
        d->block_start -= c;
        matcher_slide(&d->matcher, c);
    }
    if (d->window_cap - d->fill < k_history) {
        i64 cap = d->window_cap * 2;
        u8 *w = (u8 *)rt_alloc(cap);
        memcpy(w, d->window, (size_t)d->fill);
        rt_free(d->window, d->window_cap);
        d->window = w;
        d->window_cap = cap;
    }
}

// Run-length coded code lengths of a dynamic header: symbol and extra value.
struct RleSym {
    u8 sym;
    u8 extra;
};

static u32 rle_lengths(const u8 *lens, u32 n, RleSym *out) {
    u32 count = 0;
    for (u32 i = 0; i < n;) {
        u8 v = lens[i];
        u32 run = 1;
        while (i + run < n && lens[i + run] == v) run++;
        i += run;
        if (v != 0) {
            out[count++] = RleSym{v, 0};
            run--;
            while (run >= 3) {
                u32 k = run < 6 ? run : 6;
                out[count++] = RleSym{16, (u8)(k - 3)};
                run -= k;
            }
        } else {
            while (run >= 11) {
                u32 k = run < 138 ? run : 138;
                out[count++] = RleSym{18, (u8)(k - 11)};
                run -= k;
            }
            if (run >= 3) {
                out[count++] = RleSym{17, (u8)(run - 3)};
                run = 0;
            }
        }
        while (run > 0) {
            out[count++] = RleSym{v, 0};
            run--;
        }
    }
    return count;
}

// Stored blocks of the raw bytes window[from, to).
static void write_stored(Deflater *d, i64 from, i64 to, bool final) {
    i64 n = to - from;
    const u8 *src = d->window + from;
    do {
        i64 piece = n < 65535 ? n : 65535;
        n -= piece;
        bitout_put_bits(&d->out, (final && n == 0) ? 1 : 0, 1);
        bitout_put_bits(&d->out, 0, 2);
        bitout_align(&d->out);
        bitout_reserve(&d->out, (u64)piece + 4);
        u8 *p = d->out.buf + d->out.len;
        p[0] = (u8)piece;
        p[1] = (u8)(piece >> 8);
        p[2] = (u8)~piece;
        p[3] = (u8)(~piece >> 8);
        memcpy(p + 4, src, (size_t)piece);
        d->out.len += (u64)piece + 4;
        src += piece;
    } while (n > 0);
}

// Bits least significant first at p; at most 15 bits a call, whole bytes
// leave four at a time once 32 bits are held.
struct BlockWriter {
    u8 *p;
    u64 bits;
    u32 nbits;
};
static inline void bw_put(BlockWriter *w, u64 value, u32 n) {
    w->bits |= (value & ((u64(1) << n) - 1)) << w->nbits;
    w->nbits += n;
    if (w->nbits >= 32) {
        u32 v = (u32)w->bits;
        w->p[0] = (u8)v;
        w->p[1] = (u8)(v >> 8);
        w->p[2] = (u8)(v >> 16);
        w->p[3] = (u8)(v >> 24);
        w->p += 4;
        w->bits >>= 32;
        w->nbits -= 32;
    }
}

// The dynamic-Huffman form of the symbols [s0, s1): code lengths, the
// run-length coded header and the size in bits.
struct BlockPlan {
    i32 lit_freq[286], dist_freq[30];
    u8 lens[286 + 30];
    RleSym rle[286 + 30];
    u32 nrle, hlit, hdist, hclen;
    u8 cl_len[19];
    u64 dyn_bits;
};

static void plan_block(const Deflater *d, i64 s0, i64 s1, BlockPlan *plan) {
    i32 *lit_freq = plan->lit_freq, *dist_freq = plan->dist_freq;
    u8 *lens = plan->lens;
    RleSym *rle = plan->rle;
    u8 *cl_len = plan->cl_len;
    memset(lit_freq, 0, sizeof plan->lit_freq);
    memset(dist_freq, 0, sizeof plan->dist_freq);
    const CompressTables &t = k_compress;
    for (i64 i = s0; i < s1; i++) {
        u32 s = d->syms[i];
        if (s < 256) {
            lit_freq[s]++;
        } else {
            lit_freq[257 + t.len_code[s - 256]]++;
            dist_freq[dist_code(d->dists[i])]++;
        }
    }
    lit_freq[256] = 1;
    u8 *lit_len = lens, *dist_len = lens + 286;
    huff_lengths(lit_freq, 286, 15, lit_len);
    if (huff_lengths(dist_freq, 30, 15, dist_len) == 0) dist_len[0] = dist_len[1] = 1;
    u32 hlit = 286;
    while (hlit > 257 && lit_len[hlit - 1] == 0) hlit--;
    u32 hdist = 30;
    while (hdist > 1 && dist_len[hdist - 1] == 0) hdist--;
    // One sequence of hlit + hdist lengths for the run-length coder.
    u8 seq[286 + 30];
    memcpy(seq, lit_len, hlit);
    memcpy(seq + hlit, dist_len, hdist);
    u32 nrle = plan->nrle = rle_lengths(seq, hlit + hdist, rle);
    i32 cl_freq[19] = {0};
    for (u32 i = 0; i < nrle; i++) cl_freq[rle[i].sym]++;
    huff_lengths(cl_freq, 19, 7, cl_len);
    u32 hclen = 19;
    while (hclen > 4 && cl_len[t.order[hclen - 1]] == 0) hclen--;

    static const u8 k_rle_extra[3] = {2, 3, 7};
    u64 dyn_bits = 3 * (u64)hclen + 17;
    for (u32 i = 0; i < nrle; i++)
        dyn_bits += cl_len[rle[i].sym] + (rle[i].sym >= 16 ? k_rle_extra[rle[i].sym - 16] : 0);
    for (u32 s = 0; s < 286; s++)
        dyn_bits += (u64)lit_freq[s] * (lit_len[s] + (s >= 257 ? t.len_extra[s - 257] : 0));
    for (u32 c = 0; c < 30; c++) dyn_bits += (u64)dist_freq[c] * (dist_len[c] + t.dist_extra[c]);
    plan->hlit = hlit, plan->hdist = hdist, plan->hclen = hclen, plan->dyn_bits = dyn_bits;
}

// Bits of stored blocks for n raw bytes after pad bits of alignment.
static u64 stored_bits(u64 n, u64 pad) {
    u64 pieces = n == 0 ? 1 : (n + 65534) / 65535;
    return 3 + pad + 32 + 40 * (pieces - 1) + 8 * n;
}

// One block of the symbols [s0, s1), whose raw bytes are window[from, to):
// stored when that is smaller, else dynamic Huffman.
static void write_block(Deflater *d, i64 s0, i64 s1, i64 from, i64 to, bool final, const BlockPlan *plan) {
    const CompressTables &t = k_compress;
    const u8 *lit_len = plan->lens, *dist_len = plan->lens + 286, *cl_len = plan->cl_len;
    const RleSym *rle = plan->rle;
    u32 nrle = plan->nrle, hlit = plan->hlit, hdist = plan->hdist, hclen = plan->hclen;
    u64 dyn_bits = plan->dyn_bits;
    static const u8 k_rle_extra[3] = {2, 3, 7};
    u64 pad = (8 - ((d->out.nbits + 3) % 8)) % 8;
    if (stored_bits((u64)(to - from), pad) < dyn_bits) {
        write_stored(d, from, to, final);
        return;
    }
    u16 lit_code[286], dist_code_tab[30], cl_code[19];
    huff_codes(lit_len, 286, lit_code);
    huff_codes(dist_len, 30, dist_code_tab);
    huff_codes(cl_len, 19, cl_code);
    BitOut *o = &d->out;
    bitout_reserve(o, dyn_bits / 8 + 16);
    // The block is written through a local 64-bit accumulator, four bytes at
    // a time (the room was reserved above): the same bits bitout_put_bits
    // would write, with fewer stores.
    BlockWriter bw{o->buf + o->len, o->bits, (u32)o->nbits};
    bw_put(&bw, final ? 1 : 0, 1);
    bw_put(&bw, 2, 2);
    bw_put(&bw, hlit - 257, 5);
    bw_put(&bw, hdist - 1, 5);
    bw_put(&bw, hclen - 4, 4);
    for (u32 i = 0; i < hclen; i++) bw_put(&bw, cl_len[t.order[i]], 3);
    for (u32 i = 0; i < nrle; i++) {
        u32 s = rle[i].sym;
        bw_put(&bw, cl_code[s], cl_len[s]);
        if (s >= 16) bw_put(&bw, rle[i].extra, k_rle_extra[s - 16]);
    }
    for (i64 i = s0; i < s1; i++) {
        u32 s = d->syms[i];
        if (s < 256) {
            bw_put(&bw, lit_code[s], lit_len[s]);
            continue;
        }
        u32 len = s - 256;
        u32 lc = t.len_code[len];
        bw_put(&bw, lit_code[257 + lc], lit_len[257 + lc]);
        if (t.len_extra[lc]) bw_put(&bw, len - t.len_base[lc], t.len_extra[lc]);
        u32 dist = d->dists[i];
        u32 dc = dist_code(dist);
        bw_put(&bw, dist_code_tab[dc], dist_len[dc]);
        if (t.dist_extra[dc]) bw_put(&bw, dist - t.dist_base[dc], t.dist_extra[dc]);
    }
    bw_put(&bw, lit_code[256], lit_len[256]);
    // Whole bytes out; fewer than eight bits stay pending, as in BitOut.
    while (bw.nbits >= 8) {
        *bw.p++ = (u8)bw.bits;
        bw.bits >>= 8;
        bw.nbits -= 8;
    }
    o->len = (u64)(bw.p - o->buf);
    o->bits = bw.bits;
    o->nbits = bw.nbits;
}

static i64 raw_bytes(const Deflater *d, i64 s0, i64 s1) {
    i64 n = 0;
    for (i64 i = s0; i < s1; i++) n += d->syms[i] < 256 ? 1 : d->syms[i] - 256;
    return n;
}

// log2(x) in 1/256 bit for x >= 1, in integers (the same on every machine):
// the whole part from the top bit, then eight squarings of the mantissa.
static u64 log2_q8(u64 x) {
    u64 whole = 63 - (u64)__builtin_clzll(x), y = whole << 8;
    u64 z = whole >= 31 ? x >> (whole - 31) : x << (31 - whole);  // [2^31, 2^32): 1.0 to 2.0 in Q31
    for (int bit = 7; bit >= 0; bit--) {
        z = z * z >> 31;
        if (z >= (u64(1) << 32)) z >>= 1, y |= u64(1) << bit;
    }
    return y;
}

// Symbol counts of a stretch of the buffer, its raw bytes and extra bits.
struct SymStats {
    i32 lit[286], dist[30];
    i64 raw, extra;
};

// The counts of [s0, s1) in node k of a tree over the halves the split may
// make (children 2k and 2k + 1, down to depth levels): leaves are counted,
// the others add their children's counts, so the buffer is read once.
static void stats_tree(const Deflater *d, SymStats *tree, u32 k, i64 s0, i64 s1, int depth) {
    SymStats *st = &tree[k];
    if (depth > 0 && s1 - s0 >= 2 * k_split_min) {
        i64 mid = s0 + (s1 - s0) / 2;
        stats_tree(d, tree, 2 * k, s0, mid, depth - 1);
        stats_tree(d, tree, 2 * k + 1, mid, s1, depth - 1);
        const SymStats *a = &tree[2 * k], *b = &tree[2 * k + 1];
        for (u32 i = 0; i < 286; i++) st->lit[i] = a->lit[i] + b->lit[i];
        for (u32 i = 0; i < 30; i++) st->dist[i] = a->dist[i] + b->dist[i];
        st->raw = a->raw + b->raw, st->extra = a->extra + b->extra;
        return;
    }
    const CompressTables &t = k_compress;
    memset(st, 0, sizeof *st);
    for (i64 i = s0; i < s1; i++) {
        u32 sym = d->syms[i];
        if (sym < 256) {
            st->lit[sym]++;
            st->raw++;
            continue;
        }
        u32 lc = t.len_code[sym - 256], dc = dist_code(d->dists[i]);
        st->lit[257 + lc]++, st->dist[dc]++;
        st->extra += t.len_extra[lc] + t.dist_extra[dc];
        st->raw += sym - 256;
    }
}

// What a block of these symbols would cost in 1/256 bit, estimated from
// their entropy (a split is judged by this; the block written is counted
// exactly): each symbol log2(total / count) bits plus its extra bits, a
// header of about 4 bits per code used, or stored bytes when that is less.
static u64 estimate_cost(const SymStats *st) {
    u64 bits = (u64)(74 + st->extra) << 8;
    for (int part = 0; part < 2; part++) {
        const i32 *f = part ? st->dist : st->lit;
        u32 count = part ? 30 : 286;
        u64 total = part ? 0 : 1;  // the end-of-block symbol
        for (u32 k = 0; k < count; k++) total += (u64)f[k];
        u64 log_total = total ? log2_q8(total) : 0;
        for (u32 k = 0; k < count; k++)
            if (f[k]) bits += (u64)f[k] * (log_total - log2_q8((u64)f[k])) + (4 << 8);
    }
    u64 stored = ((u64)st->raw * 8 + 40) << 8;
    return bits < stored ? bits : stored;
}

// The symbols [s0, s1) of tree node k (raw bytes from `from`) as one block,
// or as two halves, each split again in the same way, when the halves are
// estimated to cost less: data whose statistics change within a buffer gets
// codes of its own per part.
static void split_blocks(Deflater *d, const SymStats *tree, u32 k, i64 s0, i64 s1, i64 from, bool final,
                         int depth) {
    i64 mid = s0 + (s1 - s0) / 2;
    if (tree && depth > 0 && s1 - s0 >= 2 * k_split_min &&
        estimate_cost(&tree[2 * k]) + estimate_cost(&tree[2 * k + 1]) < estimate_cost(&tree[k])) {
        split_blocks(d, tree, 2 * k, s0, mid, from, false, depth - 1);
        split_blocks(d, tree, 2 * k + 1, mid, s1, from + tree[2 * k].raw, final, depth - 1);
        return;
    }
    BlockPlan plan;
    plan_block(d, s0, s1, &plan);
    write_block(d, s0, s1, from, from + raw_bytes(d, s0, s1), final, &plan);
}

static void flush_block(Deflater *d, bool final) {
    // Without memory for the counts the buffer is one block.
    SymStats *tree = (SymStats *)rt_try_alloc((i64)sizeof(SymStats) << (k_split_depth + 1), nullptr);
    if (tree) stats_tree(d, tree, 1, 0, d->nsyms, k_split_depth);
    split_blocks(d, tree, 1, 0, d->nsyms, d->block_start, final, k_split_depth);
    rt_free(tree, (i64)sizeof(SymStats) << (k_split_depth + 1));
}

static void match_loop(Deflater *d, bool final) {
    i64 i = d->pos, end = d->fill;
    const u8 *w = d->window;
    // The longer match the look-ahead found at the next position: the same
    // search there from 2 up gives it again (the chain is unchanged, and only
    // candidates longer than the first match decide), so it is taken as is.
    i64 ahead_pos = -1, ahead_len = 0, ahead_dist = 0;
    while (i < end) {
        if (!final && end - i < 260) break;
        matcher_insert(&d->matcher, w, end, i - 1);
        i64 max = end - i < 258 ? end - i : 258;
        i64 b = 0, dist = 0;
        if (i == ahead_pos) {
            b = ahead_len;
            dist = ahead_dist;
        } else if (max >= 3) {
            b = matcher_find(&d->matcher, w, i, max, 2, k_history, &dist);
            if (b < 3) b = 0;
        }
        if (b >= 3 && d->lazy && b < 32 && i + 1 < end) {
            matcher_insert(&d->matcher, w, end, i);
            i64 max2 = end - i - 1 < 258 ? end - i - 1 : 258;
            if (max2 >= 3) {
                i64 dist2 = 0;
                // Only a longer match changes the choice: candidates are
                // tested from b up.
                i64 b2 = matcher_find(&d->matcher, w, i + 1, max2, b, k_history, &dist2);
                if (b2 > b) {
                    b = 0;
                    ahead_pos = i + 1;
                    ahead_len = b2;
                    ahead_dist = dist2;
                }
            }
        }
        if (b == 0) {
            d->syms[d->nsyms] = w[i];
            d->dists[d->nsyms] = 0;
            i += 1;
        } else {
            d->syms[d->nsyms] = (u16)(256 + b);
            d->dists[d->nsyms] = (u16)dist;
            if (d->insert_max && b > d->insert_max) {
                matcher_insert(&d->matcher, w, end, i);
                d->matcher.next = i + b;
            }
            i += b;
        }
        if (++d->nsyms == k_block_syms) {
            d->pos = i;
            flush_block(d, false);
            d->nsyms = 0;
            d->block_start = i;
        }
    }
    d->pos = i;
}

void deflater_push(Deflater *d, const u8 *bytes, u64 length) {
    if (d->finished) RT_TRAP("compress.Deflater.push: after finish", k_compress_path);
    while (length > 0) {
        make_room(d);
        u64 room = (u64)(d->window_cap - d->fill);
        u64 n = length < room ? length : room;
        memcpy(d->window + d->fill, bytes, n);
        if (d->format == COMPRESS_ZLIB) d->check = adler32_update(d->check, bytes, n);
        else if (d->format == COMPRESS_GZIP) d->check = crc32(d->check, bytes, n);
        d->total_in += (i64)n;
        d->fill += (i64)n;
        bytes += n;
        length -= n;
        match_loop(d, false);
    }
}

static void put_u32_be(BitOut *o, u32 v) {
    for (int s = 24; s >= 0; s -= 8) bitout_put_bits(o, (v >> s) & 0xFF, 8);
}

static void put_u32_le(BitOut *o, u32 v) { bitout_put_bits(o, v, 32); }

void deflater_finish(Deflater *d) {
    if (d->finished) RT_TRAP("compress.Deflater.finish: called twice", k_compress_path);
    d->finished = 1;
    match_loop(d, true);
    flush_block(d, true);
    bitout_align(&d->out);
    if (d->format == COMPRESS_ZLIB) {
        put_u32_be(&d->out, d->check);
    } else if (d->format == COMPRESS_GZIP) {
        put_u32_le(&d->out, d->check);
        put_u32_le(&d->out, (u32)d->total_in);
    }
}

void deflater_free(Deflater *d) {
    if (d->window) rt_free(d->window, d->window_cap);
    if (d->syms) rt_free(d->syms, k_block_syms * 2);
    if (d->dists) rt_free(d->dists, k_block_syms * 2);
    matcher_free(&d->matcher);
    bitout_free(&d->out);
    d->window = nullptr;
    d->syms = d->dists = nullptr;
}

CompressError deflate(const u8 *bytes, u64 length, i64 level, u8 format, ByteVec *out) {
    Deflater d;
    CompressError e = deflater_new(&d, level, format);
    if (e != COMPRESS_OK) return e;
    deflater_push(&d, bytes, length);
    deflater_finish(&d);
    *out = bitout_to_vec(&d.out);
    deflater_free(&d);
    return COMPRESS_OK;
}
