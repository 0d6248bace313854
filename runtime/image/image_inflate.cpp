// The inflater: a state machine over an input buffer that can stop at any
// byte and go on when more input comes, with a 32 KiB history in its output.
#include "image_inflate.h"

// Decodes raw, zlib and gzip DEFLATE data in two ways that share the header, table and symbol
// code. In the streaming way inflater_write copies input into f->in, run steps through f->state,
// and output waits between read_pos and out_len until inflater_read takes it. In the one-shot way
// direct_from drives the same states but decodes straight into the result vector. When that fails,
// inflate and inflate_sized decode again through inflate_streaming, which supplies the error
// value.
static const char k_compress_path[] = "stdlib/compress";

// Step results.
enum : int {
    STEP_NEED_INPUT = 0,
    STEP_OUTPUT_FULL = 1,
    STEP_DONE = 2,
    STEP_ERROR = 3,
    // The one result that keeps run looping; the other four hand control back to its caller.
    STEP_PROGRESS = 4,
};

// read_gzip_fields steps from name to comment to header checksum with state++, so those three
// values must stay consecutive.
enum : i64 {
    ST_HEADER = 0,
    ST_GZ_XLEN = 1,
    ST_GZ_EXTRA = 2,
    ST_GZ_NAME = 3,
    ST_GZ_COMMENT = 4,
    ST_GZ_HCRC = 5,
    ST_BLOCK = 6,
    ST_STORED = 7,
    ST_CODES = 8,
    ST_TRAILER = 9,
    ST_DONE = 10,
    ST_FAILED = 11,
};

static constexpr i64 k_history = 32768;
// Unread output at which decoding pauses. decode_codes tests it before each symbol, so a last
// match can pass it by up to 257 bytes.
static constexpr i64 k_undelivered_max = 65536;

// Builds the count and symbols arrays for bit-by-bit decoding and the fast table for codes of up
// to 9 bits. Lengths must be at most 15. A set with no codes at all is accepted, as a block of
// literals needs no distances; decoding from it finds no symbol.
bool huff_table_build(DecodeTable *t, const u8 *lengths, u32 count, bool single_code_ok) {
    i32 counts[16] = {0};
    for (u32 i = 0; i < count; i++) counts[lengths[i]]++;
    counts[0] = 0;
    i32 left = 1;
    u32 longest = 0;
    for (u32 len = 1; len <= 15; len++) {
        // left is the number of codes still free at this length. Lengths 1, 2, 2 leave 1 and then
        // 0, a complete set; three codes of length 1 give -1, more than the bits can tell apart.
        left = 2 * left - counts[len];
        if (left < 0) return false;
        if (counts[len]) longest = len;
    }
    // Free codes at the end mean an incomplete set, allowed only as a single 1-bit code and only
    // where the caller permits it.
    if (left > 0 && longest > 0 && !(single_code_ok && longest == 1)) return false;
    // offs[len] is where the symbols of that length start, so symbols ends up sorted by length and
    // then by value, the order decode_symbol_slow counts in.
    i32 offs[16];
    offs[1] = 0;
    for (u32 len = 1; len < 15; len++) offs[len + 1] = offs[len] + counts[len];
    for (u32 len = 0; len < 16; len++) t->count[len] = counts[len];
    for (u32 s = 0; s < count; s++)
        if (lengths[s]) t->symbols[offs[lengths[s]]++] = (u16)s;
    memset(t->fast, 0, sizeof t->fast);
    // Canonical codes, reversed into stream order, spread over the 9-bit table.
    u32 next[16] = {0};
    // next[len] becomes the first canonical code of each length. Lengths 1, 2, 2 give next[1] = 0
    // and next[2] = 2, hence the codes 0, 10 and 11.
    u32 code = 0;
    for (u32 len = 1; len <= 15; len++) {
        code = (code + (u32)counts[len - 1]) << 1;
        next[len] = code;
    }
    for (u32 s = 0; s < count; s++) {
        u32 len = lengths[s];
        if (len == 0) continue;
        u32 c = next[len]++;
        // Longer codes leave their fast entries at 0, which sends decode_symbol to the slow path.
        if (len > 9) continue;
        u32 r = 0;
        for (u32 k = 0; k < len; k++) r |= ((c >> k) & 1) << (len - 1 - k);
        // An entry holds length and symbol together: symbol 65 with an 8-bit code is 8 * 512 + 65
        // = 4161. It is repeated for every value of the bits above the code, so a 2-bit code fills
        // 128 entries. A length of at least 1 keeps a used entry from being 0.
        for (u32 i = r; i < 512; i += 1u << len) t->fast[i] = (u16)(len * 512 + s);
    }
    return true;
}

void inflater_new(Inflater *f, u8 format) {
    *f = Inflater{};
    f->format = format;
    f->state = ST_HEADER;
    f->error = COMPRESS_CORRUPT;
    f->in = bitin_new(INFLATE_IN_CAP);
    f->out = (u8 *)rt_alloc(INFLATE_OUT_CAP);
    // Raw streams keep this value, since they have no header; read_header sets it again for the
    // other formats.
    f->window_size = k_history;
    f->lit = (DecodeTable *)rt_alloc(sizeof(DecodeTable));
    f->dist = (DecodeTable *)rt_alloc(sizeof(DecodeTable));
}

void inflater_free(Inflater *f) {
    bitin_free(&f->in);
    if (f->out) rt_free(f->out, INFLATE_OUT_CAP);
    if (f->lit) rt_free(f->lit, sizeof(DecodeTable));
    if (f->dist) rt_free(f->dist, sizeof(DecodeTable));
    f->out = nullptr;
    f->lit = f->dist = nullptr;
}

bool inflater_is_done(const Inflater *f) { return f->state == ST_DONE; }

// Failure is permanent: ST_FAILED makes run return STEP_ERROR, and inflater_write refuses more
// input. Output decoded before the failure can still be read.
static int fail(Inflater *f, CompressError e) {
    f->failed = 1;
    f->error = e;
    f->state = ST_FAILED;
    return STEP_ERROR;
}

// Brings check up to date with out[summed, out_len). This must happen before slide drops bytes and
// before a trailer is compared.
static void sum_output(Inflater *f) {
    if (f->summed >= f->out_len) return;
    const u8 *p = f->out + f->summed;
    u64 n = (u64)(f->out_len - f->summed);
    if (f->format == COMPRESS_ZLIB) f->check = adler32_update(f->check, p, n);
    else if (f->format == COMPRESS_GZIP) f->check = crc32(f->check, p, n);
    f->summed = f->out_len;
}

// Makes room for one match copy: drops delivered output beyond the history.
static void slide(Inflater *f) {
    if (INFLATE_OUT_CAP - f->out_len >= 258) return;
    sum_output(f);
    // Bytes may go only when they are both delivered and older than the history. With out_len
    // 100,000 and read_pos 50,000, d is the smaller of 67,232 and 50,000.
    i64 d = f->out_len - k_history < f->read_pos ? f->out_len - k_history : f->read_pos;
    if (d <= 0) return;
    memmove(f->out, f->out + d, (size_t)(f->out_len - d));
    f->out_len -= d;
    f->read_pos -= d;
    f->summed -= d;
}

static i64 avail(const Inflater *f) { return (i64)(f->in.len - f->in.pos); }

// Drops to a byte boundary: whole bytes in the accumulator go back to the input.
static void byte_align(Inflater *f) { bitin_align(&f->in); }

// Reads one optional gzip header byte and adds it to header_crc, which ST_GZ_HCRC compares later.
// The caller must have checked avail first.
static u32 take_byte(Inflater *f) {
    u8 b = f->in.data[f->in.pos++];
    f->header_crc = crc32(f->header_crc, &b, 1);
    return b;
}

static int read_header(Inflater *f) {
    // Counting starts again for each gzip member, so the length in its trailer and the reach of
    // its matches cover that member alone.
    f->total_out = 0;
    const u8 *p = f->in.data + f->in.pos;
    if (f->format == COMPRESS_ZLIB) {
        if (avail(f) < 2) return STEP_NEED_INPUT;
        u32 cmf = p[0], flg = p[1];
        // Requires method 8, a window of at most 32 KiB, a header divisible by 31 and no preset
        // dictionary. The bytes 0x78 0x9C pass: 30,876 is 31 * 996.
        if ((cmf & 15) != 8 || cmf >= 128 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20))
            return fail(f, COMPRESS_CORRUPT);
        // A cmf of 0x78 has 7 in its high bits, which gives 2^15 = 32,768.
        f->window_size = i64(1) << ((cmf >> 4) + 8);
        f->check = 1;
        f->in.pos += 2;
        f->state = ST_BLOCK;
        return STEP_PROGRESS;
    }
    if (f->format == COMPRESS_GZIP) {
        static const u8 magic[3] = {0x1F, 0x8B, 0x08};
        // The bytes at hand are compared before the length test, so input that is not gzip fails
        // at its first wrong byte instead of waiting for ten.
        for (i64 i = 0; i < 3 && i < avail(f); i++)
            if (p[i] != magic[i]) return fail(f, COMPRESS_CORRUPT);
        if (avail(f) < 10) return STEP_NEED_INPUT;
        if (p[3] & 0xE0) return fail(f, COMPRESS_CORRUPT);
        f->gz_flags = p[3];
        // The header checksum starts with the ten fixed bytes; take_byte extends it over the
        // optional fields.
        f->header_crc = crc32(0, p, 10);
        f->check = 0;
        f->window_size = k_history;
        f->in.pos += 10;
        f->state = ST_GZ_XLEN;
        return STEP_PROGRESS;
    }
    f->state = ST_BLOCK;
    return STEP_PROGRESS;
}

// Handles one optional field per call. When its flag is clear the state just moves on. Input that
// ends inside a field leaves the state where it is, so the next call resumes there.
static int read_gzip_fields(Inflater *f) {
    switch (f->state) {
    case ST_GZ_XLEN:
        if (f->gz_flags & 4) {
            if (avail(f) < 2) return STEP_NEED_INPUT;
            u32 lo = take_byte(f);
            u32 hi = take_byte(f);
            f->remaining = lo | hi << 8;
            f->state = ST_GZ_EXTRA;
        } else {
            f->state = ST_GZ_NAME;
        }
        return STEP_PROGRESS;
    case ST_GZ_EXTRA:
        // Extra bytes are consumed as they come, and remaining carries the count over to the next
        // call.
        while (f->remaining > 0 && avail(f) > 0) {
            take_byte(f);
            f->remaining--;
        }
        if (f->remaining > 0) return STEP_NEED_INPUT;
        f->state = ST_GZ_NAME;
        return STEP_PROGRESS;
    case ST_GZ_NAME:
    case ST_GZ_COMMENT: {
        u8 flag = f->state == ST_GZ_NAME ? 8 : 16;
        if (f->gz_flags & flag) {
            for (;;) {
                if (avail(f) == 0) return STEP_NEED_INPUT;
                // The name and the comment end with a zero byte; their text is skipped, but still
                // enters header_crc.
                if (take_byte(f) == 0) break;
            }
        }
        f->state++;
        return STEP_PROGRESS;
    }
    default:  // ST_GZ_HCRC
        if (f->gz_flags & 2) {
            if (avail(f) < 2) return STEP_NEED_INPUT;
            // These two bytes are read without take_byte, because the checksum covers only what
            // comes before it.
            const u8 *p = f->in.data + f->in.pos;
            if ((u32)(p[0] | p[1] << 8) != (f->header_crc & 0xFFFF)) return fail(f, COMPRESS_CHECKSUM);
            f->in.pos += 2;
        }
        f->state = ST_BLOCK;
        return STEP_PROGRESS;
    }
}

// Canonical decoding bit by bit, for codes the 9-bit table does not hold.
static int decode_symbol_slow(BitIn *in, const DecodeTable *t) {
    // code holds the bits read so far, first the first code of the current length, and index the
    // place of that code's symbol. With lengths 1, 2, 2 and input bits 1, 1, length 1 does not
    // match; at length 2 code is 3, first is 2 and index is 1, so the result is symbols[2].
    i32 code = 0, first = 0, index = 0;
    u64 bits = in->bits;
    for (u32 len = 1; len <= 15; len++) {
        // Only the local copy of the bits has been shifted, so the reader is unchanged on this
        // return.
        if (len > in->nbits) return -2;
        code |= (i32)(bits & 1);
        bits >>= 1;
        i32 count = t->count[len];
        if (code - count < first) {
            bitin_take(in, len);
            return t->symbols[index + code - first];
        }
        index += count;
        first = (first + count) * 2;
        code *= 2;
    }
    return -1;
}

// A symbol, -2 when more input is needed (nothing consumed), -1 for an invalid code.
static inline int decode_symbol(BitIn *in, const DecodeTable *t) {
    bitin_refill(in, 15);
    u32 e = t->fast[in->bits & 511];
    // Near the end of the input the 9-bit index can reach past the bits held, so an entry counts
    // only when its whole code is there.
    if (e && (e >> 9) <= in->nbits) {
        bitin_take(in, e >> 9);
        return (int)(e & 511);
    }
    return decode_symbol_slow(in, t);
}

// The lengths of a fixed block. Literal symbols 286 and 287 and distances 30 and 31 are there to
// make the codes complete; the decoding loops reject them. Complete sets cannot fail to build, so
// the results are not checked.
static void build_fixed(Inflater *f) {
    u8 lens[288];
    for (u32 i = 0; i < 288; i++) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    huff_table_build(f->lit, lens, 288, true);
    for (u32 i = 0; i < 32; i++) lens[i] = 5;
    huff_table_build(f->dist, lens, 32, true);
}

// The dynamic header: STEP_PROGRESS when both tables are built, STEP_NEED_INPUT
// when it is incomplete (the caller goes back to its mark), or an error.
static int read_tables(Inflater *f) {
    BitIn *in = &f->in;
    if (!bitin_need(in, 14)) return STEP_NEED_INPUT;
    u32 hlit = (u32)bitin_take(in, 5) + 257;
    u32 hdist = (u32)bitin_take(in, 5) + 1;
    u32 hclen = (u32)bitin_take(in, 4) + 4;
    // Five bits can give up to 288 and 32, more than the alphabets and the lens array hold.
    if (hlit > 286 || hdist > 30) return fail(f, COMPRESS_CORRUPT);
    u8 cl[19] = {0};
    for (u32 i = 0; i < hclen; i++) {
        if (!bitin_need(in, 3)) return STEP_NEED_INPUT;
        // Lengths arrive in the order of k_compress.order; those not sent stay 0.
        cl[k_compress.order[i]] = (u8)bitin_take(in, 3);
    }
    // f->lit holds the code-length code for the moment. It is rebuilt below, once the last length
    // has been decoded.
    if (!huff_table_build(f->lit, cl, 19, false)) return fail(f, COMPRESS_CORRUPT);
    u8 lens[286 + 30];
    u32 n = hlit + hdist;
    for (u32 i = 0; i < n;) {
        int sym = decode_symbol(in, f->lit);
        if (sym == -2) return STEP_NEED_INPUT;
        if (sym < 0) return fail(f, COMPRESS_CORRUPT);
        if (sym < 16) {
            lens[i++] = (u8)sym;
            continue;
        }
        u32 extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        if (!bitin_need(in, extra)) return STEP_NEED_INPUT;
        // Symbol 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and 18
        // writes 11 to 138.
        u32 rep = (u32)bitin_take(in, extra) + (sym == 18 ? 11 : 3);
        u8 v = 0;
        if (sym == 16) {
            if (i == 0) return fail(f, COMPRESS_CORRUPT);
            v = lens[i - 1];
        }
        // Both alphabets form one sequence, so a run may cross from literal into distance lengths
        // but not past the end.
        if (i + rep > n) return fail(f, COMPRESS_CORRUPT);
        while (rep--) lens[i++] = v;
    }
    // Without a code for symbol 256 the block could never end.
    if (lens[256] == 0) return fail(f, COMPRESS_CORRUPT);
    if (!huff_table_build(f->lit, lens, hlit, true) || !huff_table_build(f->dist, lens + hlit, hdist, true))
        return fail(f, COMPRESS_CORRUPT);
    return STEP_PROGRESS;
}

static int read_block_header(Inflater *f) {
    BitIn *in = &f->in;
    // A block header is taken whole or not at all: when input runs out, the reader returns to this
    // mark, the state stays ST_BLOCK, and the next call parses the header again from its first
    // bit.
    BitMark mark = bitin_mark(in);
    if (!bitin_need(in, 3)) return STEP_NEED_INPUT;
    f->final = (u8)bitin_take(in, 1);
    u32 type = (u32)bitin_take(in, 2);
    if (type == 0) {
        byte_align(f);
        if (avail(f) < 4) {
            bitin_reset(in, mark);
            return STEP_NEED_INPUT;
        }
        const u8 *p = in->data + in->pos;
        u32 len = p[0] | p[1] << 8, nlen = p[2] | p[3] << 8;
        // The length is followed by its complement: 5 must come with 0xFFFA.
        if (nlen != (len ^ 0xFFFF)) return fail(f, COMPRESS_CORRUPT);
        in->pos += 4;
        f->remaining = len;
        f->state = ST_STORED;
        return STEP_PROGRESS;
    }
    if (type == 1) {
        build_fixed(f);
        f->state = ST_CODES;
        return STEP_PROGRESS;
    }
    if (type == 2) {
        int r = read_tables(f);
        if (r == STEP_NEED_INPUT) {
            bitin_reset(in, mark);
            return r;
        }
        if (r == STEP_ERROR) return r;
        f->state = ST_CODES;
        return STEP_PROGRESS;
    }
    return fail(f, COMPRESS_CORRUPT);
}

static int copy_stored(Inflater *f) {
    while (f->remaining > 0) {
        i64 undelivered = f->out_len - f->read_pos;
        if (undelivered >= k_undelivered_max) return STEP_OUTPUT_FULL;
        slide(f);
        undelivered = f->out_len - f->read_pos;
        i64 n = avail(f);
        if (f->remaining < n) n = f->remaining;
        if (k_undelivered_max - undelivered < n) n = k_undelivered_max - undelivered;
        if (INFLATE_OUT_CAP - f->out_len < n) n = INFLATE_OUT_CAP - f->out_len;
        // n is the least of the input at hand, the block's rest, the undelivered allowance and the
        // buffer room.
        if (n == 0) return STEP_NEED_INPUT;
        memcpy(f->out + f->out_len, f->in.data + f->in.pos, (size_t)n);
        f->in.pos += (u64)n;
        f->out_len += n;
        f->total_out += n;
        f->remaining -= n;
    }
    // An empty stored block skips the loop and comes straight here.
    f->state = f->final ? ST_TRAILER : ST_BLOCK;
    return STEP_PROGRESS;
}

// The hot loop: reader and counters live in locals (stores into the output
// would otherwise make the compiler reload them) and go back on every exit.
static int decode_codes(Inflater *f) {
    const CompressTables &t = k_compress;
    const DecodeTable *lit = f->lit, *dtab = f->dist;
    BitIn in = f->in;
    u8 *out = f->out;
    i64 out_len = f->out_len, total = f->total_out;
    // The output position at which undelivered bytes reach the limit. It depends on read_pos, so
    // it is computed again after slide.
    i64 full_at = f->read_pos + k_undelivered_max;
    int r = STEP_PROGRESS;
    bool corrupt = false;
    for (;;) {
        if (out_len >= full_at) {
            r = STEP_OUTPUT_FULL;
            break;
        }
        if (INFLATE_OUT_CAP - out_len < 258) {
            // slide works on f->out_len, so the local value is stored first and loaded again
            // afterwards. total does not change, as it counts output and not a place in the
            // buffer.
            f->out_len = out_len;
            slide(f);
            out_len = f->out_len;
            full_at = f->read_pos + k_undelivered_max;
        }
        // A length and its distance are consumed together: if input ends between them, the reader
        // goes back here and the pair is decoded again later.
        BitMark mark = bitin_mark(&in);
        int sym = decode_symbol(&in, lit);
        if (sym < 256) {
            if (sym < 0) {
                if (sym == -2) r = STEP_NEED_INPUT;
                else corrupt = true;
                break;
            }
            out[out_len++] = (u8)sym;
            total++;
            continue;
        }
        if (sym == 256) {
            f->state = f->final ? ST_TRAILER : ST_BLOCK;
            break;
        }
        if (sym > 285) {
            corrupt = true;
            break;
        }
        // Symbol 266 gives index 9: base 13 and one extra bit, so a length of 13 or 14.
        u32 lc = (u32)sym - 257;
        u32 len = t.len_base[lc];
        if (t.len_extra[lc]) {
            if (!bitin_need(&in, t.len_extra[lc])) {
                bitin_reset(&in, mark);
                r = STEP_NEED_INPUT;
                break;
            }
            len += (u32)bitin_take(&in, t.len_extra[lc]);
        }
        int ds = decode_symbol(&in, dtab);
        if (ds == -2) {
            bitin_reset(&in, mark);
            r = STEP_NEED_INPUT;
            break;
        }
        if (ds < 0 || ds > 29) {
            corrupt = true;
            break;
        }
        u32 dist = t.dist_base[ds];
        if (t.dist_extra[ds]) {
            if (!bitin_need(&in, t.dist_extra[ds])) {
                bitin_reset(&in, mark);
                r = STEP_NEED_INPUT;
                break;
            }
            dist += (u32)bitin_take(&in, t.dist_extra[ds]);
        }
        // The second test keeps a match from reaching before the start of the stream or gzip
        // member. Together with the 32 KiB that slide retains, the two tests keep src inside out.
        if (dist > f->window_size || dist > total) {
            corrupt = true;
            break;
        }
        u8 *dst = out + out_len;
        const u8 *src = dst - dist;
        // At a distance of 8 or more, each 8-byte step reads bytes that are already written.
        if (dist >= 8 && INFLATE_OUT_CAP - out_len >= (i64)len + 8) {
            // Eight bytes at a time; the last word may write up to 7 bytes
            // past the match, inside the buffer, which later output overwrites.
            for (u32 i = 0; i < len; i += 8) memcpy(dst + i, src + i, 8);
        } else {
            // Here source and target may overlap, and going byte by byte repeats the pattern:
            // distance 2 after "ab" with length 5 gives "ababa".
            for (u32 i = 0; i < len; i++) dst[i] = src[i];
        }
        out_len += len;
        total += len;
    }
    // Corrupt input comes through here as well, so the output made before the fault stays
    // readable.
    f->in = in;
    f->out_len = out_len;
    f->total_out = total;
    return corrupt ? fail(f, COMPRESS_CORRUPT) : r;
}

// Compares the checksum in the trailer with the one computed; raw streams have no trailer and go
// straight to ST_DONE. Nothing is consumed until all of its bytes are there.
static int read_trailer(Inflater *f) {
    byte_align(f);
    sum_output(f);
    const u8 *p = f->in.data + f->in.pos;
    if (f->format == COMPRESS_ZLIB) {
        if (avail(f) < 4) return STEP_NEED_INPUT;
        // zlib stores its Adler-32 with the high byte first; the gzip fields below have the low
        // byte first.
        u32 v = (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
        if (v != f->check) return fail(f, COMPRESS_CHECKSUM);
        f->in.pos += 4;
    } else if (f->format == COMPRESS_GZIP) {
        if (avail(f) < 8) return STEP_NEED_INPUT;
        u32 crc = (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
        u32 isize = (u32)p[4] | (u32)p[5] << 8 | (u32)p[6] << 16 | (u32)p[7] << 24;
        // The gzip length is the member's size modulo 2^32, hence the cast.
        if (crc != f->check || isize != (u32)f->total_out) return fail(f, COMPRESS_CHECKSUM);
        f->in.pos += 8;
    }
    f->state = ST_DONE;
    return STEP_PROGRESS;
}

static int run(Inflater *f) {
    int r;
    do {
        switch (f->state) {
        case ST_HEADER: r = read_header(f); break;
        case ST_GZ_XLEN:
        case ST_GZ_EXTRA:
        case ST_GZ_NAME:
        case ST_GZ_COMMENT:
        case ST_GZ_HCRC: r = read_gzip_fields(f); break;
        case ST_BLOCK: r = read_block_header(f); break;
        case ST_STORED: r = copy_stored(f); break;
        case ST_CODES: r = decode_codes(f); break;
        case ST_TRAILER: r = read_trailer(f); break;
        case ST_DONE:
            // The end is final only while no input remains. Further bytes start another gzip
            // member, but make a raw or zlib stream corrupt, even when they come in a later write.
            if (f->in.pos >= f->in.len && f->in.nbits == 0) {
                r = STEP_DONE;
            } else if (f->format == COMPRESS_GZIP) {
                f->state = ST_HEADER;
                r = STEP_PROGRESS;
            } else {
                r = fail(f, COMPRESS_CORRUPT);
            }
            break;
        default: r = STEP_ERROR; break;
        }
    } while (r == STEP_PROGRESS);
    sum_output(f);
    return r;
}

CompressError inflater_write(Inflater *f, const u8 *bytes, u64 length, u64 *out_taken) {
    *out_taken = 0;
    if (f->failed) return (CompressError)f->error;
    BitIn *in = &f->in;
    u64 taken = 0;
    for (;;) {
        u64 rest = length - taken;
        // Consumed input is dropped to make room, except for 8 bytes before pos: byte_align can
        // move pos back over bytes that are still in the accumulator.
        if (in->cap - in->len < rest && in->pos > 8) {
            u64 k = in->pos - 8;
            memmove(in->data, in->data + k, in->len - k);
            in->len -= k;
            in->pos -= k;
        }
        u64 n = rest < in->cap - in->len ? rest : in->cap - in->len;
        if (n) memcpy(in->data + in->len, bytes + taken, n);
        in->len += n;
        int r = run(f);
        if (r == STEP_ERROR) return (CompressError)f->error;
        // Taken means copied into f->in, not yet decoded; later reads go on decoding from there.
        taken += n;
        *out_taken = taken;
        // COMPRESS_OK with fewer bytes taken than given means the caller must read output and then
        // pass the rest again.
        if (taken == length || r == STEP_OUTPUT_FULL || n == 0) break;
    }
    return COMPRESS_OK;
}

u64 inflater_read(Inflater *f, u8 *dst, u64 room) {
    u64 done = 0;
    while (done < room) {
        if (f->out_len == f->read_pos) {
            if (f->failed) break;
            // Input buffered earlier can still give output, so an empty buffer runs the decoder
            // once more. If that brings nothing, the count returned is short.
            run(f);
            if (f->out_len == f->read_pos) break;
        }
        u64 pending = (u64)(f->out_len - f->read_pos);
        u64 n = pending < room - done ? pending : room - done;
        memcpy(dst + done, f->out + f->read_pos, n);
        f->read_pos += (i64)n;
        done += n;
    }
    return done;
}

static i64 inflate_read(void *state, u8 *dst, i64 room) {
    return (i64)inflater_read((Inflater *)state, dst, (u64)room);
}

CompressError inflate_streaming(const u8 *bytes, u64 length, u8 format, i64 max_out, ByteVec *out) {
    if (max_out < 0) RT_TRAP("compress.inflate: negative max_out", k_compress_path);
    Inflater f;
    inflater_new(&f, format);
    ByteVec v = bytevec_new();
    u64 consumed = 0;
    CompressError e = COMPRESS_OK;
    for (;;) {
        u64 d = 0;
        // Each round offers the remaining input and then drains the output. Once all input is
        // taken this passes zero bytes, which still runs the decoder.
        e = inflater_write(&f, bytes + consumed, length - consumed, &d);
        if (e != COMPRESS_OK) break;
        consumed += d;
        i64 got = read_all(&v, max_out, 65536, &f, inflate_read);
        if (got < 0) {
            e = COMPRESS_TOO_LARGE;
            break;
        }
        // Decoding also goes on inside the reads, so a failure can first show here, after
        // inflater_write returned COMPRESS_OK.
        if (f.failed) {
            e = (CompressError)f.error;
            break;
        }
        if (got > 0) continue;
        if (consumed == length) {
            // No input is left and no output came, so a stream that is not at its end was cut
            // short.
            if (f.state != ST_DONE) e = COMPRESS_TRUNCATED;
            break;
        }
        // Neither side moved although input remains; without this exit the loop would not end.
        if (d == 0) {
            e = COMPRESS_CORRUPT;
            break;
        }
    }
    inflater_free(&f);
    if (e != COMPRESS_OK) {
        bytevec_release(&v);
        return e;
    }
    *out = v;
    return COMPRESS_OK;
}

// ---------------------------------------------------------------------------
// One-shot inflate: the whole input at hand, the output decoded straight into
// the result vector, which is also the history. It gives up (false) on
// anything but a complete, checked stream within max_out, and the streaming
// path then gives the error, so both report alike by construction.

static constexpr i64 k_match_room = 258 + 16;  // a match plus its 16-byte overrun
static constexpr i64 k_sum_step = 65536;       // checksummed while still in cache

// Counts, per thread, how often direct_room had to replace a vector that already had room,
// including tries where the allocation then failed.
static thread_local i64 direct_moves;
i64 inflate_direct_moves() { return direct_moves; }

// Room for need more bytes beyond len, never beyond max_out; false when
// max_out or the allocator refuses.
static bool direct_room(ByteVec *v, i64 len, i64 need, i64 max_out) {
    // Callers keep len at or below max_out, so the subtraction cannot go negative. Passing this
    // test also lets the growth loop end, since max_out itself is enough room.
    if (need > max_out - len) return false;
    if (v->capacity - len >= need) return true;
    if (v->capacity > 0) direct_moves++;
    i64 cap = v->capacity > 0 ? v->capacity : 65536;
    while (cap - len < need) cap = cap > max_out / 2 ? max_out : cap * 2;
    // The starting 65,536 can itself be above a small max_out.
    if (cap > max_out) cap = max_out;
    u8 *data = (u8 *)rt_try_alloc_uninit(cap);  // only written bytes are ever read
    if (!data) return false;
    if (len > 0) memcpy(data, v->data, (size_t)len);
    if (v->capacity > 0) rt_free(v->data, v->capacity);
    // The storage has moved: a caller that holds v->data or the capacity in a local must load it
    // again.
    v->data = data;
    v->capacity = cap;
    return true;
}

// Copies a match of len bytes from dist back; with room for 16 bytes past the
// end it copies in 16- or 8-byte steps (the overrun is overwritten later).
static inline void copy_match(u8 *dst, u32 dist, u32 len, bool overrun_ok) {
    const u8 *src = dst - dist;
    if (overrun_ok) {
        if (dist >= 16) {
            for (u32 i = 0; i < len; i += 16) memcpy(dst + i, src + i, 16);
            return;
        }
        if (dist >= 8) {
            for (u32 i = 0; i < len; i += 8) memcpy(dst + i, src + i, 8);
            return;
        }
    }
    // Distance 1 repeats a single byte, so the whole match is a fill.
    if (dist == 1) {
        memset(dst, src[0], len);
        return;
    }
    for (u32 i = 0; i < len; i++) dst[i] = src[i];
}

// The coded part of one block into v; false on anything the streaming path
// would stop at or fail on. member is where the current gzip member began.
static bool direct_codes(Inflater *f, ByteVec *v, i64 *len_io, i64 *summed, i64 member, i64 max_out) {
    const CompressTables &t = k_compress;
    const DecodeTable *lit = f->lit, *dtab = f->dist;
    BitIn in = f->in;
    i64 len = *len_io;
    u8 *out = v->data;
    i64 cap = v->capacity;
    bool ok = false;
    for (;;) {
        if (cap - len < k_match_room || len - *summed >= k_sum_step) {
            // Checksums are brought up to date about every 64 KiB; direct_from adds the rest at
            // the trailer.
            if (len - *summed >= k_sum_step) {
                if (f->format == COMPRESS_ZLIB) f->check = adler32_update(f->check, out + *summed, (u64)(len - *summed));
                else if (f->format == COMPRESS_GZIP) f->check = crc32(f->check, out + *summed, (u64)(len - *summed));
                *summed = len;
            }
            if (cap - len < k_match_room && cap < max_out) {
                // Close to max_out less than a full match of room may be left, so only that much
                // is asked for. Once cap equals max_out growth stops, and the tests at each write
                // hold the limit.
                i64 need = max_out - len < k_match_room ? max_out - len : k_match_room;
                if (!direct_room(v, len, need, max_out)) break;
                out = v->data;
                cap = v->capacity;
            }
        }
        int sym = decode_symbol(&in, lit);
        if (sym < 256) {
            // All input is at hand, so -2 is a failure here too. Room is tested only when a
            // literal arrives, which lets an output of exactly max_out bytes still reach its
            // end-of-block symbol.
            if (sym < 0 || len >= cap) break;
            out[len++] = (u8)sym;
            continue;
        }
        if (sym == 256) {
            f->state = f->final ? ST_TRAILER : ST_BLOCK;
            ok = true;
            break;
        }
        if (sym > 285) break;
        u32 lc = (u32)sym - 257;
        u32 n = t.len_base[lc];
        if (t.len_extra[lc]) {
            if (!bitin_need(&in, t.len_extra[lc])) break;
            n += (u32)bitin_take(&in, t.len_extra[lc]);
        }
        int ds = decode_symbol(&in, dtab);
        if (ds < 0 || ds > 29) break;
        u32 dist = t.dist_base[ds];
        if (t.dist_extra[ds]) {
            if (!bitin_need(&in, t.dist_extra[ds])) break;
            dist += (u32)bitin_take(&in, t.dist_extra[ds]);
        }
        // len - member plays the part that total has in decode_codes: a match cannot reach into an
        // earlier gzip member.
        if (dist > f->window_size || dist > len - member || (i64)n > cap - len) break;
        copy_match(out + len, dist, n, cap - len >= (i64)n + 16);
        len += n;
    }
    f->in = in;
    *len_io = len;
    return ok;
}

static bool direct_from(const u8 *bytes, u64 length, u8 format, i64 max_out, i64 first, ByteVec *out);

bool inflate_direct(const u8 *bytes, u64 length, u8 format, i64 max_out, ByteVec *out) {
    if (max_out < 0) RT_TRAP("compress.inflate: negative max_out", k_compress_path);
    // A first guess from the input; max_out bounds it, growth doubles it.
    i64 guess = length < (u64)(INT64_MAX / 16) ? (i64)length * 4 + 65536 : max_out;
    // An input of 10,000 bytes gives a guess of 105,536; with max_out 50,000 the first room is
    // 50,000.
    return direct_from(bytes, length, format, max_out, guess < max_out ? guess : max_out, out);
}

// For a caller that knows the output size: size is both the first room and the limit, so the
// vector need not grow. A shorter output still succeeds, with its own length.
CompressError inflate_sized(const u8 *bytes, u64 length, u8 format, i64 size, ByteVec *out) {
    if (size < 0) RT_TRAP("compress.inflate: negative max_out", k_compress_path);
    if (direct_from(bytes, length, format, size, size, out)) return COMPRESS_OK;
    return inflate_streaming(bytes, length, format, size, out);
}

// The one-shot inflater, its output first given room for first bytes.
static bool direct_from(const u8 *bytes, u64 length, u8 format, i64 max_out, i64 first, ByteVec *out) {
    DecodeTable lit, dist;
    // This Inflater borrows the two tables on the stack and the caller's input, and has no out
    // buffer. It must not reach inflater_free, slide or run.
    Inflater f{};
    f.format = format;
    f.state = ST_HEADER;
    f.error = COMPRESS_CORRUPT;
    f.in = BitIn{(u8 *)bytes, length, length, 0, 0, 0};  // read only: nothing writes through it
    f.window_size = k_history;
    f.lit = &lit;
    f.dist = &dist;
    ByteVec v = bytevec_new();
    if (!direct_room(&v, 0, first, max_out)) {
        bytevec_release(&v);
        return false;
    }
    i64 len = 0, summed = 0, member = 0;
    bool ok = false;
    for (;;) {
        int r = STEP_PROGRESS;
        switch (f.state) {
        case ST_HEADER:
            // Output of a new member starts here, for the checksum as well as for match distances
            // and the length in the trailer.
            member = summed = len;
            r = read_header(&f);
            break;
        case ST_GZ_XLEN:
        case ST_GZ_EXTRA:
        case ST_GZ_NAME:
        case ST_GZ_COMMENT:
        case ST_GZ_HCRC: r = read_gzip_fields(&f); break;
        case ST_BLOCK: r = read_block_header(&f); break;
        case ST_STORED: {
            i64 n = f.remaining;
            // The whole block must be in the input, and its room is taken in one step.
            if (avail(&f) < n || !direct_room(&v, len, n, max_out)) {
                r = STEP_ERROR;
                break;
            }
            if (n > 0) memcpy(v.data + len, f.in.data + f.in.pos, (size_t)n);
            f.in.pos += (u64)n;
            len += n;
            f.state = f.final ? ST_TRAILER : ST_BLOCK;
            break;
        }
        case ST_CODES:
            if (!direct_codes(&f, &v, &len, &summed, member, max_out)) r = STEP_ERROR;
            break;
        case ST_TRAILER: {
            byte_align(&f);
            // Covers everything since the last sum, stored blocks included, as those are not
            // summed when copied.
            if (format == COMPRESS_ZLIB) f.check = adler32_update(f.check, v.data + summed, (u64)(len - summed));
            else if (format == COMPRESS_GZIP) f.check = crc32(f.check, v.data + summed, (u64)(len - summed));
            summed = len;
            const u8 *p = f.in.data + f.in.pos;
            if (format == COMPRESS_ZLIB) {
                if (avail(&f) < 4 || ((u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]) != f.check) {
                    r = STEP_ERROR;
                    break;
                }
                f.in.pos += 4;
            } else if (format == COMPRESS_GZIP) {
                u32 crc = 0, isize = 0;
                if (avail(&f) >= 8) {
                    crc = (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
                    isize = (u32)p[4] | (u32)p[5] << 8 | (u32)p[6] << 16 | (u32)p[7] << 24;
                }
                // Which test failed is not recorded; the streaming path finds the error value.
                if (avail(&f) < 8 || crc != f.check || isize != (u32)(len - member)) {
                    r = STEP_ERROR;
                    break;
                }
                f.in.pos += 8;
            }
            f.state = ST_DONE;
            break;
        }
        case ST_DONE:
            if (f.in.pos >= f.in.len && f.in.nbits == 0) ok = true;
            else if (format == COMPRESS_GZIP) f.state = ST_HEADER;
            else r = STEP_ERROR;
            break;
        default: r = STEP_ERROR; break;
        }
        // STEP_NEED_INPUT ends the loop as well, since no more input will come.
        if (ok || r != STEP_PROGRESS) break;
    }
    if (!ok) {
        bytevec_release(&v);
        return false;
    }
    // The length is set only on success; the capacity may be larger.
    v.length = len;
    *out = v;
    return true;
}

// Good input within max_out is normally decoded once; input that the direct path gives up on is
// decoded again from its start.
CompressError inflate(const u8 *bytes, u64 length, u8 format, i64 max_out, ByteVec *out) {
    if (inflate_direct(bytes, length, format, max_out, out)) return COMPRESS_OK;
    return inflate_streaming(bytes, length, format, max_out, out);
}
