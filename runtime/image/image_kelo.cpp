// kelo: the 16-byte header, recognition and dispatch, version 3 (two shifted
// layers of a block-transform codec coded with Exp-Golomb and Rice codes), and
// what version 4 shares with it (transform, quantiser, edges, plane shift).
#include "image_kelo.h"

// The value goes out low byte first, so 0x1234 is stored as 34 12, and bits above the low sixteen
// are dropped without notice. The encoder therefore checks width and height against 65535 before
// it writes them.
bool kelo_put16(ByteBuf *b, u32 v) {
    u8 t[2] = {(u8)v, (u8)(v >> 8)};
    return bytebuf_append(b, t, 2);
}

bool kelo_put32(ByteBuf *b, u32 v) {
    u8 t[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
    return bytebuf_append(b, t, 4);
}

bool kelo_is_v3(const u8 *bytes, u32 length) {
    return bytes && length >= 16 && memcmp(bytes, "KL3D", 4) == 0;
}

// Byte 12 belongs to the match as well as the tag: a stream with bit 3 set there is not
// recognised, so kelo_sniff says no and kelo_decode returns null for it.
bool kelo_is_v4(const u8 *bytes, u32 length) {
    return bytes && length >= 16 && memcmp(bytes, "KL4D", 4) == 0 && (bytes[12] & 8) == 0;
}

bool kelo_sniff(const u8 *bytes, u32 length) {
    return kelo_is_v3(bytes, length) || kelo_is_v4(bytes, length);
}

// ---- Shared by both versions ----

i32 kelo_posmod(i32 a, i32 m) {
    if (m <= 0) return 0;
    i32 r = a % m;
    return r < 0 ? r + m : r;
}

// Cyclic shift: out at (x, y) is in at (x + dx, y + dy), wrapped round both edges. Shifts may be
// negative or larger than the plane. The two buffers must not overlap, since rows are copied with
// memcpy from other rows.
void kelo_plane_shift(const u8 *in, u8 *out, i32 w, i32 h, i32 dx, i32 dy) {
    if (w <= 0 || h <= 0) return;
    i32 sx = kelo_posmod(dx, w), sy = kelo_posmod(dy, h);
    for (i32 y = 0; y < h; y++) {
        const u8 *src = in + (i64)((y + sy) % h) * w;
        u8 *dst = out + (i64)y * w;
        // One row is two runs: from column sx to the end, then from 0.
        memcpy(dst, src + sx, (size_t)(w - sx));
        memcpy(dst + (w - sx), src, (size_t)sx);
    }
}

// The block is packed, n bytes to a row, while the plane has its own stride. There is no clipping,
// so the whole n x n square must lie inside the plane; the work planes are padded to whole blocks
// for this.
void kelo_copy_block(const u8 *block, u8 *plane, i32 stride, i32 x, i32 y, i32 n) {
    for (i32 i = 0; i < n; i++) memcpy(plane + (i64)(y + i) * stride + x, block + i * n, (size_t)n);
}

// One pass of the transform over n lines: out[a][k] = (sum_j in[a][j] *
// M[k][j] + 8192) >> 14, where element (a, j) lies at a * along + j * across
// (rows: along n, across 1; columns: along 1, across n) in both blocks.
static void kelo_pass(const i32 *in, i32 *out, i32 n, const i32 *m, i32 along, i32 across) {
    for (i32 a = 0; a < n; a++)
        for (i32 k = 0; k < n; k++) {
            // The matrices are scaled by 2^14, so adding 8192 before the shift rounds to nearest.
            // The sum is 64-bit because sixteen products of a 32-bit value and a matrix entry can
            // exceed 32 bits.
            i64 s = 0;
            for (i32 j = 0; j < n; j++) s += (i64)in[a * along + j * across] * m[k * n + j];
            out[a * along + k * across] = (i32)((s + 8192) >> 14);
        }
}

// Rows first, then columns, through a scratch block of 256 values, so n may be at most 16. With
// the matrices built here the scale is orthonormal: a flat 8 x 8 residual of 10 gives a DC near
// 80, that is 8 times the mean.
void kelo_fdct(const i32 *in, i32 *out, i32 n, const i32 *m) {
    i32 t[256];
    kelo_pass(in, t, n, m, n, 1);
    kelo_pass(t, out, n, m, 1, n);
}

// The inverse multiplies by the transposed matrix and runs columns first, then rows. Rounding
// happens after each pass, so the order of the passes is part of the result. Encoder and decoder
// both rebuild blocks through this function, which keeps their reconstructions identical.
void kelo_idct(const i32 *in, i32 *out, i32 n, const i32 *m) {
    i32 t[256];
    i32 rows[16], cols[16];
    i32 ncols = 0;
    // Columns: sum only over the rows holding a nonzero coefficient.
    for (i32 c = 0; c < n; c++) {
        i32 nr = 0;
        for (i32 k = 0; k < n; k++)
            if (in[k * n + c]) rows[nr++] = k;
        // An empty column is written as zeros and left out of cols, so the row pass never
        // multiplies by it. A block with only a DC costs one term per sum in either pass.
        if (nr == 0) {
            for (i32 l = 0; l < n; l++) t[l * n + c] = 0;
            continue;
        }
        cols[ncols++] = c;
        for (i32 l = 0; l < n; l++) {
            i64 s = 0;
            for (i32 q = 0; q < nr; q++) s += (i64)m[rows[q] * n + l] * in[rows[q] * n + c];
            t[l * n + c] = (i32)((s + 8192) >> 14);
        }
    }
    // Rows: only the columns that had any coefficient contribute.
    for (i32 i = 0; i < n; i++)
        for (i32 g = 0; g < n; g++) {
            i64 s = 0;
            for (i32 q = 0; q < ncols; q++) s += (i64)t[i * n + cols[q]] * m[cols[q] * n + g];
            out[i * n + g] = (i32)((s + 8192) >> 14);
        }
}

// Fills scan with positions in order of rising row + column, so that trailing zeros gather at the
// end. The first step goes down, not right: for n = 8 the order begins 0, 8, 1, 2, 9, 16. scan[0]
// is the DC, which is why the coefficient loops start at 1.
void kelo_zigzag(i32 *scan, i32 n) {
    i32 at = 0;
    for (i32 d = 0; d <= 2 * n - 2; d++) {
        // On diagonal d, s and t are the lowest and highest row or column index still inside the
        // block. For n = 8 and d = 9 they are 2 and 7.
        i32 s = d - n + 1 > 0 ? d - n + 1 : 0;
        i32 t = d < n - 1 ? d : n - 1;
        if (d & 1) {
            for (i32 row = t, col = s; col < n && row >= 0; row--, col++) scan[at++] = row * n + col;
        } else {
            for (i32 row = s, col = t; col >= 0 && row < n; row++, col--) scan[at++] = row * n + col;
        }
    }
}

void kelo_quantize(const i32 *coefs, i32 *levels, i32 n, i32 dc_step, const i32 *steps) {
    i32 c = coefs[0], h = dc_step / 2;
    // The DC is rounded to the nearest level with halves going away from zero. The negative case
    // is negated first because integer division truncates towards zero.
    levels[0] = c >= 0 ? (c + h) / dc_step : -((h - c) / dc_step);
    for (i32 i = 1; i < n * n; i++) {
        // AC values have a dead zone of two thirds of a step. With s = 30, d is 20: magnitudes
        // below 20 become 0, 20 to 39 become level 1, 40 to 69 level 2, and each later level spans
        // 30 more.
        i32 v = coefs[i], s = steps[i], d = (2 * s) / 3;
        i32 a = v < 0 ? -v : v;
        if (v == 0 || a < d) {
            levels[i] = 0;
            continue;
        }
        i32 l = (a - d + (s - d)) / s + 1;
        levels[i] = v < 0 ? -l : l;
    }
}

void kelo_dequantize(const i32 *levels, i32 *coefs, i32 n, i32 dc_step, const i32 *steps) {
    // Products wrap in 32 bits: hostile levels reach here unchecked.
    coefs[0] = (i32)((u32)levels[0] * (u32)dc_step);
    for (i32 i = 1; i < n * n; i++) coefs[i] = (i32)((u32)levels[i] * (u32)steps[i]);
}

// Drops an AC level when the bits it is guessed to cost outweigh the squared error it saves. With
// dc_step and step both 60, lambda is 600 and a level of 1 costs 3 x 600 = 1800. Coefficient 44
// saves 44² - 16² = 1680 and is zeroed; 45 saves exactly 1800 and stays. The DC is never dropped.
void kelo_rd_zero(i32 *levels, const i32 *coefs, i32 n, i32 dc_step, const i32 *steps) {
    i64 lambda = ((i64)dc_step * dc_step) / 6;
    for (i32 i = 1; i < n * n; i++) {
        i64 l = levels[i];
        if (l == 0) continue;
        i64 c = coefs[i], e = c - l * steps[i];
        i64 bits = (l == 1 || l == -1) ? 3 : 5;
        if (bits * lambda > c * c - e * e) levels[i] = 0;
    }
}

// Codes one block against a given prediction and returns the squared error of the result. The
// reconstruction goes through the same dequantiser and inverse as the decoder's, so recon holds
// what the decoder will show, and later blocks may predict from it. A max_level of 0 or less
// leaves the levels unlimited; the DC is not limited in either case.
i64 kelo_code_block(const u8 *source, const u8 *pred, i32 n, i32 dc_step, const i32 *steps, const i32 *matrix,
                    i32 max_level, i32 *levels, u8 *recon) {
    i32 res[256], coefs[256], back[256];
    for (i32 i = 0; i < n * n; i++) res[i] = source[i] - pred[i];
    kelo_fdct(res, coefs, n, matrix);
    kelo_quantize(coefs, levels, n, dc_step, steps);
    kelo_rd_zero(levels, coefs, n, dc_step, steps);
    if (max_level > 0)
        for (i32 i = 1; i < n * n; i++) levels[i] = levels[i] < -max_level ? -max_level : levels[i] > max_level ? max_level : levels[i];
    kelo_dequantize(levels, back, n, dc_step, steps);
    kelo_idct(back, res, n, matrix);
    i64 err = 0;
    for (i32 i = 0; i < n * n; i++) {
        recon[i] = (u8)kelo_clamp255((i64)pred[i] + res[i]);
        i64 d = (i64)recon[i] - source[i];
        err += d * d;
    }
    return err;
}

void kelo_keep_best(KeloBlock *best, i32 mode, i64 error, const i32 *levels, const u8 *recon, i32 n) {
    // A negative error marks an empty slot, so the first candidate is always taken. A tie keeps
    // the earlier one, which makes the choice depend on the order in which modes are tried.
    if (best->error >= 0 && error >= best->error) return;
    best->mode = mode;
    best->error = error;
    memcpy(best->levels, levels, sizeof(i32) * n * n);
    memcpy(best->recon, recon, (size_t)(n * n));
}

// Rounded mean of whichever edges exist. The first block of a plane has neither, so f is 0 and the
// answer is the mid-grey 128.
i32 kelo_edge_mean(const KeloEdges *e, i32 n) {
    i32 s = 0, f = (e->has_top + e->has_left) * n;
    for (i32 i = 0; i < n; i++) {
        if (e->has_top) s += e->top[i];
        if (e->has_left) s += e->left[i];
    }
    return f ? (s + f / 2) / f : 128;
}

i32 kelo_predict_simple(const KeloEdges *e, i32 n, i32 mode, i32 i, i32 j) {
    switch (mode) {
    case 1: return e->left[i];
    case 2: return e->top[j];
    // Mode 3 continues the edges down and to the right: row 2, column 5 takes top[2], and the main
    // diagonal takes the corner. Mode 4 runs the other way, and past the end of the top edge it
    // repeats the single top_right sample.
    case 3: return i < j ? e->top[j - i - 1] : j < i ? e->left[i - j - 1] : e->corner;
    default: return i + j + 1 < n ? e->top[i + j + 1] : e->top_right;
    }
}

void kelo4_edges(KeloEdges *e, i32 n, const u8 *plane, i32 stride, i32 x, i32 y) {
    e->has_top = y > 0;
    e->has_left = x > 0;
    const u8 *above = plane + (i64)(y - 1) * stride;
    for (i32 i = 0; i < n; i++) {
        e->top[i] = e->has_top ? above[x + i] : 128;
        e->left[i] = e->has_left ? plane[(i64)(y + i) * stride + x - 1] : 128;
    }
    if (e->has_top && e->has_left) e->corner = above[x - 1];
    else if (e->has_top) e->corner = e->top[0];
    else if (e->has_left) e->corner = e->left[0];
    else e->corner = 128;
    // The sample above and to the right may belong to a block not coded yet, as for the lower
    // right quarter of a split block. It then holds the work plane's initial fill. At the right
    // border the last top sample is repeated.
    e->top_right = (e->has_top && x + n < stride) ? above[x + n] : e->top[n - 1];
}

// ---- Version-3 bit writer and reader ----

void kelo3_bw_init(Kelo3BitWriter *w) {
    w->capacity = 8192;
    w->data = (u8 *)rt_alloc(w->capacity);
    w->length = 0;
    w->bit = 7;
    w->pending = 0;
}

static void kelo3_bw_reserve(Kelo3BitWriter *w, u32 extra) {
    // The loop leaves more than extra bytes free beyond length, so a caller that reserved 2 can
    // store its byte without another check.
    while ((u64)w->length + extra >= w->capacity) {
        u8 *data = (u8 *)rt_alloc((i64)w->capacity * 2);
        memcpy(data, w->data, w->length);
        rt_free(w->data, w->capacity);
        w->data = data;
        w->capacity *= 2;
    }
}

// Bits fill each byte from the top down: bit is the position the next one takes, 7 to 0. Bits wait
// in pending, and the byte reaches data only when position 0 is filled, so length counts finished
// bytes alone.
void kelo3_put_bit(Kelo3BitWriter *w, u32 bit) {
    kelo3_bw_reserve(w, 2);
    if (bit) w->pending |= (u8)(1u << w->bit);
    if (--w->bit < 0) {
        w->data[w->length++] = w->pending;
        w->pending = 0;
        w->bit = 7;
    }
}

void kelo3_put_bits(Kelo3BitWriter *w, u32 value, i32 n) {
    for (i32 i = n - 1; i >= 0; i--) kelo3_put_bit(w, (value >> i) & 1);
}

// Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its leading one.
// Value 4 becomes 5, binary 101, and is sent as 00101. The 64-bit sum keeps the largest 32-bit
// value from wrapping to 0.
void kelo3_put_ue(Kelo3BitWriter *w, u32 value) {
    if (value == 0) {
        kelo3_put_bit(w, 1);
        return;
    }
    u64 u = (u64)value + 1;
    i32 z = 0;
    while ((u >> (z + 1)) != 0) z++;
    for (i32 i = 0; i < z; i++) kelo3_put_bit(w, 0);
    for (i32 i = z; i >= 0; i--) kelo3_put_bit(w, (u32)(u >> i) & 1);
}

void kelo3_put_se(Kelo3BitWriter *w, i32 v) {
    // Signed values are folded onto the unsigned code with small magnitudes first: 0, 1, -1, 2, -2
    // become 0, 1, 2, 3, 4.
    kelo3_put_ue(w, v > 0 ? 2 * (u32)v - 1 : 0u - 2 * (u32)v);
}

// The quotient value >> k goes out as that many ones and a closing zero, then the low k bits
// follow. With k = 2, 13 becomes 1110 and 01. put_bits takes only the low k bits, so value needs
// no masking.
void kelo3_put_rice(Kelo3BitWriter *w, u32 value, i32 k) {
    for (u32 q = value >> k; q > 0; q--) kelo3_put_bit(w, 1);
    kelo3_put_bit(w, 0);
    if (k > 0) kelo3_put_bits(w, value, k);
}

// Pads the last byte with zero bits. It must run before length and data are used, or up to seven
// bits would still sit in pending; when the byte is already complete it adds nothing.
void kelo3_bw_flush(Kelo3BitWriter *w) {
    if (w->bit < 7) {
        kelo3_bw_reserve(w, 2);
        w->data[w->length++] = w->pending;
        w->pending = 0;
        w->bit = 7;
    }
}

void kelo3_bw_free(Kelo3BitWriter *w) {
    rt_free(w->data, w->capacity);
    w->data = nullptr;
}

void kelo3_br_init(Kelo3BitReader *r, const u8 *data, u32 size) {
    r->data = data;
    r->size = size;
    r->pos = 0;
    r->bit = 7;
    r->exhausted = 0;
}

u32 kelo3_get_bit(Kelo3BitReader *r) {
    // Reading past the end is not an error: it yields zero bits and sets exhausted. Together with
    // the limits in the readers below, this lets a plane with a short chunk still run to its last
    // block.
    if (r->pos >= r->size) {
        r->exhausted = 1;
        return 0;
    }
    u32 b = (r->data[r->pos] >> r->bit) & 1;
    if (--r->bit < 0) {
        r->bit = 7;
        r->pos++;
    }
    return b;
}

u32 kelo3_get_bits(Kelo3BitReader *r, i32 n) {
    u32 v = 0;
    for (i32 i = 0; i < n; i++) v = v << 1 | kelo3_get_bit(r);
    return v;
}

// A prefix of more than 31 zero-bits never comes from the encoder (and past
// the end of a chunk every bit reads 0): it ends there and gives 0.
u32 kelo3_get_ue(Kelo3BitReader *r) {
    i32 z = 0;
    while (kelo3_get_bit(r) == 0) {
        if (++z > 31) return 0;
    }
    if (z == 0) return 0;
    // The loop has already consumed the leading one, so it is put back at bit z. For 00101, z is 2
    // and the remaining bits are 01, giving 5 - 1 = 4.
    return ((1u << z) | kelo3_get_bits(r, z)) - 1;
}

i32 kelo3_get_se(Kelo3BitReader *r) {
    u32 u = kelo3_get_ue(r);
    return (u & 1) ? (i32)((u >> 1) + 1) : (i32)(0u - (u >> 1));
}

// The count of one-bits is bounded by the chunk: past its end the
// terminating zero-bit comes at once.
u32 kelo3_get_rice(Kelo3BitReader *r, i32 k) {
    u32 q = 0;
    while (kelo3_get_bit(r)) q++;
    u32 v = q << k;
    if (k > 0) v |= kelo3_get_bits(r, k);
    return v;
}

// ---- Version-3 tables ----

static const i32 k_cos_q14[17] = {16384, 16305, 16069, 15679, 15137, 14449, 13623, 12665, 11585,
                                  10394, 9102,  7723,  6270,  4756,  3196,  1606,  0};

// Cosine of a sixty-fourth parts of a full turn, scaled by 16384. The table covers one quarter; a
// is folded into a half turn by symmetry, and the second quarter is the first one mirrored and
// negated, so a = 24 gives -11585.
i32 kelo3_cos_q14(i32 a) {
    a %= 64;
    if (a < 0) a += 64;
    i32 k = a <= 32 ? a : 64 - a;
    return k <= 16 ? k_cos_q14[k] : -k_cos_q14[32 - k];
}

// Row i is the cosine of frequency i sampled at the eight positions. The factor 8192 is one half
// in 14-bit scale, and 5793 for the DC row is 1/√8, which makes the matrix orthonormal. Its
// transpose is then its inverse, as kelo_idct relies on.
void kelo3_dct8_matrix(i32 *m) {
    for (i32 i = 0; i < 8; i++)
        for (i32 j = 0; j < 8; j++)
            m[i * 8 + j] = (i32)(((i64)kelo3_cos_q14(2 * i * (2 * j + 1)) * (i == 0 ? 5793 : 8192)) >> 14);
}

void kelo3_dct16_matrix(i32 *m) {
    for (i32 i = 0; i < 16; i++)
        for (i32 j = 0; j < 16; j++)
            m[i * 16 + j] = (i32)(((i64)kelo3_cos_q14(i * (2 * j + 1)) * (i == 0 ? 4096 : 5793)) >> 14);
}

// Turns a quality number into a step size, 1.6 times a for luma and 1.7 times for chroma, rounded.
// The encoder's 45 gives 72 for luma, and 45 + 20 gives 111 for chroma. The floor of 1 keeps the
// step usable as a divisor.
static i32 kelo3_qbase(i32 a, bool chroma) {
    i32 b = ((chroma ? 17 : 16) * a + 5) / 10;
    return b < 1 ? 1 : b;
}

// Steps of one block: the DC takes b, coefficient k takes (b * w + 8) / 16
// with w = 16 + row + column (8 x 8) or 16 + (row + column) / 2 (16 x 16).
static void kelo3_steps(i32 *steps, i32 b, i32 n) {
    steps[0] = b;
    for (i32 k = 1; k < n * n; k++) {
        i32 rc = k / n + k % n;
        i32 w = n == 8 ? 16 + rc : 16 + rc / 2;
        steps[k] = (i32)(((u32)b * (u32)w + 8) / 16);
    }
}

// Integer form of 1024 · exp(-a / 1024). The argument is halved until it is at most 512, a cubic
// series is evaluated there, and the result is squared once per halving. For 3600 there are three
// halvings to 450; the series gives 658, and squaring gives 422, 173 and 29.
i32 kelo3_window(i32 a) {
    if (a <= 0) return 1024;
    if (a > 8192) return 0;
    i32 h = 0;
    while (a > 512) {
        a /= 2;
        h++;
    }
    i32 v = 1024 - a + a * a / 2048 - (a * (a * a / 6144)) / 1024;
    if (v < 0) v = 0;
    while (h-- > 0) v = v * v / 1024;
    return v;
}

// Blend weights for a position in an n x n block, highest in the middle and falling with the
// squared distance from it. For n = 16 the four centre samples get 1008 and the corners 29. No
// weight is below 1, so a sum of weights is never zero. The caller frees the table.
i32 *kelo3_weight_table(i32 n) {
    i32 *t = (i32 *)rt_alloc((i64)n * n * 4);
    for (i32 i = 0; i < n; i++)
        for (i32 j = 0; j < n; j++) {
            i64 u = 1024 * i - (512 * n - 512), v = 1024 * j - (512 * n - 512);
            i64 s = ((u * u + v * v) / 1024) * 1024;
            i32 w = kelo3_window((i32)(s / (128 * n * n)));
            t[i * n + j] = w < 1 ? 1 : w;
        }
    return t;
}

// The tables one call builds: matrices, scans and (filled per block) steps.
struct Kelo3Tables {
    i32 dct8[64], dct16[256];
    i32 scan8[64], scan16[256];
};

static void kelo3_tables(Kelo3Tables *t) {
    kelo3_dct8_matrix(t->dct8);
    kelo3_dct16_matrix(t->dct16);
    kelo_zigzag(t->scan8, 8);
    kelo_zigzag(t->scan16, 16);
}

// ---- Version-3 prediction and block coding ----

static void kelo3_predict(u8 *out, i32 n, i32 mode, const u8 *plane, i32 stride, i32 x, i32 y) {
    KeloEdges e;
    kelo4_edges(&e, n, plane, stride, x, y);
    // A 3-bit field can decode to mode 7 or 8, which the encoder never sends. They predict as mode
    // 6, while the decoder's mode predictor keeps the number it read.
    if (mode > 6) mode = 6;
    i32 dc = mode == 0 ? kelo_edge_mean(&e, n) : 128;
    for (i32 i = 0; i < n; i++)
        for (i32 j = 0; j < n; j++) {
            i32 v;
            switch (mode) {
            case 0: v = dc; break;
            case 1:
            case 2:
            case 3:
            case 4: v = kelo_predict_simple(&e, n, mode, i, j); break;
            // Modes 5 and 6 blend linearly from an edge towards one far sample. The two weights
            // add up to n, so the value stays within 0..255 and the cast needs no clamp. In mode 5
            // the last column is top_right itself.
            case 5: v = ((n - 1 - j) * e.left[i] + (j + 1) * e.top_right + n / 2) / n; break;
            default: v = ((n - 1 - i) * e.top[j] + (i + 1) * e.left[n - 1] + n / 2) / n; break;
            }
            out[i * n + j] = (u8)v;
        }
}

// Picks the step from the variance of the reconstructed samples above and to the left, so the
// decoder derives the same step and none is sent. A flat surrounding gets a coarser step and a
// busy one a finer: base 72 becomes 90 below variance 25, 81 below 100, and 63 above 900. With no
// neighbours the base stands.
static i32 kelo3_adaptive_step(i32 b, const u8 *plane, i32 stride, i32 x, i32 y, i32 n) {
    i64 cnt = 0, s1 = 0, s2 = 0;
    for (i32 i = 0; i < n; i++) {
        if (y > 0) {
            i64 v = plane[(i64)(y - 1) * stride + x + i];
            cnt++, s1 += v, s2 += v * v;
        }
        if (x > 0) {
            i64 v = plane[(i64)(y + i) * stride + x - 1];
            cnt++, s1 += v, s2 += v * v;
        }
    }
    if (cnt < 4) return b;
    i64 var = (cnt * s2 - s1 * s1) / (cnt * cnt);
    if (var < 25) return b * 5 / 4;
    if (var < 100) return b * 9 / 8;
    if (var > 900) return b * 7 / 8;
    return b;
}

static i32 kelo3_last(const i32 *levels, i32 n, const i32 *scan) {
    for (i32 k = n * n - 1; k >= 1; k--)
        if (levels[scan[k]]) return k;
    return 0;
}

// The Rice parameter follows the rounded mean of the magnitudes already coded in this block. After
// a sum of 5 over 2 values the mean is 3 and k is 1. Writer and reader must update sum and count
// alike, or every later value is misread.
static i32 kelo3_rice_param(u32 sum, u32 count) {
    if (count == 0) return 0;
    u32 m = (sum + count / 2) / count;
    return m < 2 ? 0 : m < 4 ? 1 : m < 8 ? 2 : 3;
}

static bool kelo3_block_skippable(const i32 *levels, i32 n, i32 dc_pred) {
    if (levels[0] != dc_pred) return false;
    for (i32 k = 1; k < n * n; k++)
        if (levels[k]) return false;
    return true;
}

// Record layout: a skip bit, the DC as a difference from the last coded level, a bit for the
// presence of AC levels, the last position less one, a flag per position up to it, then magnitude
// less one and sign for each flagged level. Returns 1 when skipped. A skipped block carries no
// mode, so skipping is allowed only when the mode equals the predicted one.
static i32 kelo3_put_block(Kelo3BitWriter *w, const i32 *levels, i32 n, const i32 *scan, i32 *dc_pred,
                           bool skip_allowed) {
    if (skip_allowed && kelo3_block_skippable(levels, n, *dc_pred)) {
        kelo3_put_bit(w, 1);
        return 1;
    }
    kelo3_put_bit(w, 0);
    kelo3_put_se(w, levels[0] - *dc_pred);
    *dc_pred = levels[0];
    i32 last = kelo3_last(levels, n, scan);
    if (last == 0) {
        kelo3_put_bit(w, 0);
        return 0;
    }
    kelo3_put_bit(w, 1);
    kelo3_put_ue(w, (u32)last - 1);
    for (i32 k = 1; k <= last; k++) kelo3_put_bit(w, levels[scan[k]] != 0);
    u32 sum = 0, count = 0;
    for (i32 k = 1; k <= last; k++) {
        i32 v = levels[scan[k]];
        if (!v) continue;
        u32 mag = (u32)(v < 0 ? -v : v) - 1;
        kelo3_put_rice(w, mag, kelo3_rice_param(sum, count));
        kelo3_put_bit(w, v < 0);
        sum += mag;
        count++;
    }
    return 0;
}

static void kelo3_get_block(Kelo3BitReader *r, i32 *levels, i32 n, const i32 *scan, i32 *dc_pred,
                            bool *skipped) {
    memset(levels, 0, sizeof(i32) * n * n);
    *skipped = kelo3_get_bit(r) != 0;
    if (*skipped) {
        levels[0] = *dc_pred;
        return;
    }
    levels[0] = (i32)((u32)*dc_pred + (u32)kelo3_get_se(r));
    *dc_pred = levels[0];
    if (!kelo3_get_bit(r)) return;
    u64 last = (u64)kelo3_get_ue(r) + 1;
    // The position comes from the stream and is cut to the block's last index, which keeps sig and
    // scan within their bounds.
    if (last > (u64)(n * n - 1)) last = (u64)(n * n - 1);
    u8 sig[256];
    for (u64 k = 1; k <= last; k++) sig[k] = (u8)kelo3_get_bit(r);
    u32 sum = 0, count = 0;
    for (u64 k = 1; k <= last; k++) {
        if (!sig[k]) continue;
        u32 mag = kelo3_get_rice(r, kelo3_rice_param(sum, count));
        u32 neg = kelo3_get_bit(r);
        levels[scan[k]] = (i32)(neg ? 0u - (mag + 1) : mag + 1);
        sum += mag;
        count++;
    }
}

static void kelo3_put_mode(Kelo3BitWriter *w, i32 mode, i32 predicted) {
    if (mode == predicted) {
        kelo3_put_bit(w, 1);
        return;
    }
    kelo3_put_bit(w, 0);
    // The predicted mode has its own bit, so its number is taken out of the range: with 2
    // predicted, mode 5 is sent as 4 and mode 1 as 1. kelo3_get_mode adds the one back for numbers
    // at or above the prediction.
    kelo3_put_bits(w, (u32)(mode > predicted ? mode - 1 : mode), 3);
}

u32 kelo3_get_mode(Kelo3BitReader *r, i32 predicted) {
    if (kelo3_get_bit(r)) return (u32)predicted;
    u32 b = kelo3_get_bits(r, 3);
    return (i32)b < predicted ? b : b + 1;
}

// A rough size in bits, used only to weigh a split against a whole block. It need not match what
// kelo3_put_block writes, but changing it changes which blocks are split.
static i32 kelo3_block_cost(const i32 *levels, i32 n, const i32 *scan) {
    i32 last = kelo3_last(levels, n, scan);
    if (last == 0) return levels[0] == 0 ? 2 : 6;
    i32 c = 10;
    for (i32 k = 1; k <= last; k++) {
        i32 v = levels[scan[k]];
        c += v == 0 ? 1 : (v == 1 || v == -1) ? 2 : 4;
    }
    return c;
}

// The source plane read at clamped positions (128 when it has no samples).
static u8 kelo3_sample(const u8 *src, i32 w, i32 h, i32 x, i32 y) {
    if (w <= 0 || h <= 0) return 128;
    if (x > w - 1) x = w - 1;
    if (y > h - 1) y = h - 1;
    return src[(i64)y * w + x];
}

static void kelo3_choose_mode(const u8 *src, i32 w, i32 h, const u8 *plane, i32 stride, i32 x, i32 y,
                              i32 n, i32 step, const i32 *matrix, KeloBlock *best) {
    i32 steps[256], levels[256];
    u8 source[256], pred[256], recon[256];
    kelo3_steps(steps, step, n);
    for (i32 i = 0; i < n; i++)
        for (i32 j = 0; j < n; j++) source[i * n + j] = kelo3_sample(src, w, h, x + j, y + i);
    best->error = -1;
    // All seven modes are coded in full and the least squared error wins; bit cost plays no part
    // here. On a tie the lowest mode number stays.
    for (i32 mode = 0; mode <= 6; mode++) {
        kelo3_predict(pred, n, mode, plane, stride, x, y);
        i64 err = kelo_code_block(source, pred, n, step, steps, matrix, 0, levels, recon);
        kelo_keep_best(best, mode, err, levels, recon, n);
    }
}

// One plane's coding state: work plane padded to whole blocks, predictors.
struct Kelo3Plane {
    u8 *work;
    i32 stride, rows;
    i32 dc_pred, mode_pred;
};

static void kelo3_plane_init(Kelo3Plane *p, i32 w, i32 h, i32 block) {
    p->stride = (w + block - 1) / block * block;
    p->rows = (h + block - 1) / block * block;
    p->work = (u8 *)rt_try_alloc((i64)p->stride * p->rows, nullptr);
    // The fill value matters to the format: prediction can read a top right sample before its
    // block is coded, so both sides must start from the same 128.
    if (p->work) memset(p->work, 128, (size_t)p->stride * p->rows);
    p->dc_pred = 0;
    p->mode_pred = 0;
}

// Writes a chosen block: its reconstruction into the work plane, its record
// and, unless skipped, its mode.
static void kelo3_write_block(Kelo3BitWriter *wr, Kelo3Plane *p, const KeloBlock *c, i32 x, i32 y,
                              i32 n, const i32 *scan) {
    kelo_copy_block(c->recon, p->work, p->stride, x, y, n);
    i32 predicted = p->mode_pred > 0 ? p->mode_pred : 0;
    if (!kelo3_put_block(wr, c->levels, n, scan, &p->dc_pred, c->mode == predicted)) {
        kelo3_put_mode(wr, c->mode, predicted);
        p->mode_pred = c->mode;
    }
}

static void kelo3_encode_plane(const u8 *src, i32 w, i32 h, i32 block, i32 q0, Kelo3BitWriter *wr,
                               const Kelo3Tables *t) {
    Kelo3Plane p;
    kelo3_plane_init(&p, w, h, block);
    // A plane with no samples asks for zero bytes, and a null result is then no failure, as the
    // block loops do not run.
    if (!p.work && (i64)p.stride * p.rows > 0) rt_out_of_memory();
    i64 lambda = (i64)q0 * q0 / 4;
    KeloBlock whole, subs[4];
    u8 saved[256];
    for (i32 y = 0; y < h; y += block)
        for (i32 x = 0; x < w; x += block) {
            i32 u = kelo3_adaptive_step(q0, p.work, p.stride, x, y, block);
            if (block == 8) {
                kelo3_choose_mode(src, w, h, p.work, p.stride, x, y, 8, u, t->dct8, &whole);
                kelo3_write_block(wr, &p, &whole, x, y, 8, t->scan8);
                continue;
            }
            kelo3_choose_mode(src, w, h, p.work, p.stride, x, y, 16, u, t->dct16, &whole);
            i64 c_whole = kelo3_block_cost(whole.levels, 16, t->scan16) + 4;
            for (i32 i = 0; i < 16; i++) memcpy(saved + i * 16, p.work + (i64)(y + i) * p.stride + x, 16);
            i64 e_split = 0, c_split = 1;
            for (i32 j = 0; j < 4; j++) {
                i32 xs = x + 8 * (j & 1), ys = y + 8 * (j >> 1);
                i32 us = kelo3_adaptive_step(q0, p.work, p.stride, xs, ys, 8);
                kelo3_choose_mode(src, w, h, p.work, p.stride, xs, ys, 8, us, t->dct8, &subs[j]);
                // The trial result goes into the work plane at once, because the next quarter
                // takes its step and its prediction from it.
                kelo_copy_block(subs[j].recon, p.work, p.stride, xs, ys, 8);
                e_split += subs[j].error;
                c_split += kelo3_block_cost(subs[j].levels, 8, t->scan8) + 4;
            }
            kelo_copy_block(saved, p.work, p.stride, x, y, 16);
            // Compares squared error plus lambda times estimated bits. With q0 = 72, lambda is
            // 1296: a split that saves 11000 of error for 10 more bits loses, as those bits weigh
            // 12960. Equal scores keep the whole block.
            if (lambda * c_split + e_split < whole.error + lambda * c_whole) {
                // The trial's choices are what a second search would give:
                // each sub-block sees the same reconstructed neighbours.
                kelo3_put_bit(wr, 1);
                for (i32 j = 0; j < 4; j++)
                    kelo3_write_block(wr, &p, &subs[j], x + 8 * (j & 1), y + 8 * (j >> 1), 8, t->scan8);
            } else {
                kelo3_put_bit(wr, 0);
                kelo3_write_block(wr, &p, &whole, x, y, 16, t->scan16);
            }
        }
    rt_free(p.work, 0);
}

static void kelo3_decode_block(Kelo3BitReader *r, Kelo3Plane *p, i32 x, i32 y, i32 n, i32 step,
                               const i32 *scan, const i32 *matrix) {
    i32 levels[256], coefs[256], res[256], steps[256];
    u8 pred[256];
    bool skipped;
    kelo3_get_block(r, levels, n, scan, &p->dc_pred, &skipped);
    i32 mode = p->mode_pred > 0 ? p->mode_pred : 0;
    // The mode follows the block record and is present only for unskipped blocks. A skipped block
    // uses the predicted mode and still adds the residual of its DC level, scaled by its own step.
    if (!skipped) {
        mode = (i32)kelo3_get_mode(r, mode);
        p->mode_pred = mode;
    }
    kelo3_predict(pred, n, mode, p->work, p->stride, x, y);
    kelo3_steps(steps, step, n);
    kelo_dequantize(levels, coefs, n, step, steps);
    kelo_idct(coefs, res, n, matrix);
    for (i32 i = 0; i < n; i++)
        for (i32 j = 0; j < n; j++)
            p->work[(i64)(y + i) * p->stride + x + j] = (u8)kelo_clamp255((i64)res[i * n + j] + pred[i * n + j]);
}

static bool kelo3_decode_plane(Kelo3BitReader *r, u8 *out, i32 w, i32 h, i32 block, i32 q0,
                               const Kelo3Tables *t) {
    Kelo3Plane p;
    kelo3_plane_init(&p, w, h, block);
    if (!p.work && (i64)p.stride * p.rows > 0) return false;
    for (i32 y = 0; y < h; y += block)
        for (i32 x = 0; x < w; x += block) {
            i32 u = kelo3_adaptive_step(q0, p.work, p.stride, x, y, block);
            if (block == 8) {
                kelo3_decode_block(r, &p, x, y, 8, u, t->scan8, t->dct8);
            } else if (kelo3_get_bit(r)) {
                for (i32 j = 0; j < 4; j++) {
                    i32 xs = x + 8 * (j & 1), ys = y + 8 * (j >> 1);
                    i32 us = kelo3_adaptive_step(q0, p.work, p.stride, xs, ys, 8);
                    kelo3_decode_block(r, &p, xs, ys, 8, us, t->scan8, t->dct8);
                }
            } else {
                kelo3_decode_block(r, &p, x, y, 16, u, t->scan16, t->dct16);
            }
        }
    // Copies only the real w x h samples; the padding on the right and at the bottom stays behind
    // in the work plane.
    for (i32 y = 0; y < h && w > 0; y++) memcpy(out + (i64)y * w, p.work + (i64)y * p.stride, (size_t)w);
    rt_free(p.work, 0);
    return true;
}

// ---- Version-3 colour, layers and blending ----

void kelo3_rgb_to_ycc(const u32 *px, i32 w, i32 h, u8 *y, u8 *cb, u8 *cr) {
    for (i64 i = 0; i < (i64)w * h; i++) {
        i32 r = (px[i] >> 16) & 255, g = (px[i] >> 8) & 255, b = px[i] & 255;
        y[i] = (u8)kelo_clamp255((77 * r + 150 * g + 29 * b + 128) >> 8);
    }
    // Chroma is taken from the mean of each 2 x 2 group. With an odd width or height the last
    // column or row has no chroma sample of its own.
    i32 cw = w / 2, ch = h / 2;
    for (i32 i = 0; i < ch; i++)
        for (i32 j = 0; j < cw; j++) {
            i32 sr = 0, sg = 0, sb = 0;
            for (i32 k = 0; k < 4; k++) {
                u32 p = px[(i64)(2 * i + (k >> 1)) * w + 2 * j + (k & 1)];
                sr += (p >> 16) & 255, sg += (p >> 8) & 255, sb += p & 255;
            }
            i32 r4 = sr / 4, g4 = sg / 4, b4 = sb / 4;
            i32 u = (131 * b4 - 44 * r4 - 87 * g4 + 128) >> 8;
            i32 v = (131 * r4 - 110 * g4 - 21 * b4 + 128) >> 8;
            cb[(i64)i * cw + j] = (u8)kelo_clamp255(u + 128);
            cr[(i64)i * cw + j] = (u8)kelo_clamp255(v + 128);
        }
}

void kelo3_ycc_to_rgb(const u8 *y, const u8 *cb, const u8 *cr, i32 w, i32 h, u32 *px) {
    i32 cw = w / 2, ch = h / 2;
    for (i32 i = 0; i < h; i++)
        for (i32 j = 0; j < w; j++) {
            i32 c = 0, d = 0;
            if (cw > 0 && ch > 0) {
                // The clamp gives an odd last column or row the nearest chroma sample: with w = 5,
                // column 4 would ask for sample 2 and gets sample 1. A picture one pixel wide or
                // high has no chroma and comes out grey.
                i32 ci = i / 2 < ch - 1 ? i / 2 : ch - 1, cj = j / 2 < cw - 1 ? j / 2 : cw - 1;
                c = cb[(i64)ci * cw + cj] - 128;
                d = cr[(i64)ci * cw + cj] - 128;
            }
            i32 l = y[(i64)i * w + j];
            u32 b = (u32)kelo_clamp255(l + ((454 * c) >> 8));
            u32 g = (u32)kelo_clamp255(l - ((88 * c) >> 8) - ((183 * d) >> 8));
            u32 r = (u32)kelo_clamp255(l + ((359 * d) >> 8));
            px[(i64)i * w + j] = 0xFF000000u | r << 16 | g << 8 | b;
        }
}

// Weighted mean of two layers whose block grids are offset. With n = 16 and shifts of 8, the
// sample at (0, 0) is a corner in the first grid, weight 29, and central in the second, weight
// 1008, so block edges of one layer are covered by the other. Each output reads only its own
// index, so out may be l1.
static void kelo3_layer_blend(const u8 *l1, const u8 *l2, u8 *out, i32 w, i32 h, i32 n, i32 dx, i32 dy,
                              const i32 *t) {
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            i64 a = t[(y % n) * n + x % n], b = t[((y + dy) % n) * n + (x + dx) % n];
            i64 e = a + b;
            if (e <= 0) e = 1;
            i64 at = (i64)y * w + x;
            out[at] = (u8)kelo_clamp255((a * l1[at] + b * l2[at] + e / 2) / e);
        }
}

static void kelo3_box_blur(u8 *plane, i32 w, i32 h) {
    if (w < 3 || h < 3) return;
    // The sums must come from unblurred samples, hence the copy. The outermost rows and columns
    // keep their values.
    u8 *copy = (u8 *)rt_alloc((i64)w * h);
    memcpy(copy, plane, (size_t)w * h);
    for (i32 y = 1; y <= h - 2; y++)
        for (i32 x = 1; x <= w - 2; x++) {
            i32 s = 0;
            for (i32 i = -1; i <= 1; i++)
                for (i32 j = -1; j <= 1; j++) s += copy[(i64)(y + i) * w + x + j];
            plane[(i64)y * w + x] = (u8)((s + 4) / 9);
        }
    rt_free(copy, 0);
}

// The three plane chunks of one layer: Y in 16 x 16 blocks, Cb and Cr in 8 x 8.
static bool kelo3_encode_layer(ByteBuf *out, u8 *const planes[3], i32 w, i32 h, i32 q, i32 qc,
                               const Kelo3Tables *t) {
    for (i32 k = 0; k < 3; k++) {
        Kelo3BitWriter wr;
        kelo3_bw_init(&wr);
        i32 pw = k ? w / 2 : w, ph = k ? h / 2 : h;
        kelo3_encode_plane(planes[k], pw, ph, k ? 8 : 16, k ? kelo3_qbase(q + qc, true) : kelo3_qbase(q, false), &wr, t);
        kelo3_bw_flush(&wr);
        // Each plane is a chunk with its byte length in front, so the reader can find the next
        // plane without decoding this one. The writer is flushed before the length is taken.
        bool ok = kelo_put32(out, wr.length) && bytebuf_append(out, wr.data, wr.length);
        kelo3_bw_free(&wr);
        if (!ok) return false;
    }
    return true;
}

static bool kelo3_decode_layer(const u8 *bytes, u32 length, u32 *pos, u8 *const planes[3], i32 w, i32 h,
                               i32 q, i32 qc, const Kelo3Tables *t) {
    for (i32 k = 0; k < 3; k++) {
        // *pos never exceeds length, so the subtraction cannot wrap, whereas adding a length read
        // from the stream to *pos could. The position moves on by the stated chunk size, however
        // many bits the plane used.
        if (length - *pos < 4) return false;
        u32 n = kelo_rd32(bytes + *pos);
        *pos += 4;
        if (n > length - *pos) return false;
        Kelo3BitReader r;
        kelo3_br_init(&r, bytes + *pos, n);
        i32 pw = k ? w / 2 : w, ph = k ? h / 2 : h;
        if (!kelo3_decode_plane(&r, planes[k], pw, ph, k ? 8 : 16, k ? kelo3_qbase(q + qc, true) : kelo3_qbase(q, false), t))
            return false;
        *pos += n;
    }
    return true;
}

// Six planes: Y, Cb, Cr of one layer and of the other. Chroma buffers hold
// at least one byte so that a plane of no samples is still a block.
struct Kelo3Planes {
    u8 *p[6];
};

static bool kelo3_planes_alloc(Kelo3Planes *s, i32 w, i32 h, i32 count) {
    i64 cs = (i64)(w / 2) * (h / 2);
    bool ok = true;
    // The loop goes on after a failed allocation and sets all six pointers, also those beyond
    // count, because kelo3_planes_free passes all six to rt_free.
    for (i32 k = 0; k < 6; k++) {
        s->p[k] = nullptr;
        if (k >= count) continue;
        i64 size = k % 3 ? (cs > 0 ? cs : 1) : (i64)w * h;
        s->p[k] = (u8 *)rt_try_alloc(size, nullptr);
        ok = ok && s->p[k];
    }
    return ok;
}

static void kelo3_planes_free(Kelo3Planes *s) {
    for (i32 k = 0; k < 6; k++) rt_free(s->p[k], 0);
}

static PixelBuffer kelo3_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    i32 w = (i32)kelo_rd16(bytes + 4), h = (i32)kelo_rd16(bytes + 6);
    i32 q = bytes[8], sx = bytes[9], sy = bytes[10], qc = bytes[12], flags = bytes[13];
    i32 cw = w / 2, ch = h / 2;
    // Each 16 x 16 luma block takes at least its split bit and its skip bit
    // of the Y chunk: a picture with more blocks than that chunk can hold is
    // refused before anything is taken.
    if (length < 20) return nullptr;
    u64 luma = kelo_rd32(bytes + 16);
    if (luma > length - 20) return nullptr;
    // At two bits per block a byte can hold four blocks: a 64 x 64 picture has 16 and needs at
    // least 4 bytes of luma.
    if ((u64)((w + 15) / 16) * (u64)((h + 15) / 16) > 4 * luma) return nullptr;
    PixelBuffer px = image_alloc_pixels((u64)w, (u64)h);
    if (!px) return nullptr;
    Kelo3Tables *t = (Kelo3Tables *)rt_alloc(sizeof(Kelo3Tables));
    kelo3_tables(t);
    Kelo3Planes s;
    bool two = (flags & 1) != 0;
    bool ok = kelo3_planes_alloc(&s, w, h, two ? 6 : 3);
    u32 pos = 16;
    ok = ok && kelo3_decode_layer(bytes, length, &pos, s.p, w, h, q, qc, t);
    ok = ok && (!two || kelo3_decode_layer(bytes, length, &pos, s.p + 3, w, h, q, qc, t));
    if (ok && two) {
        // Shift the second layer back, then blend: each sample weighed by its
        // place in either layer's block grid.
        u8 *back = (u8 *)rt_try_alloc((i64)w * h, nullptr);
        ok = back != nullptr;
        if (ok) {
            i32 *t16 = kelo3_weight_table(16), *t8 = kelo3_weight_table(8);
            // Shifting by w - sx undoes a shift by sx: with w = 100, 8 and 92 add up to a full
            // turn. One buffer of luma size serves all three planes in turn, since chroma planes
            // are never larger.
            kelo_plane_shift(s.p[3], back, w, h, w - sx, h - sy);
            kelo3_layer_blend(s.p[0], back, s.p[0], w, h, 16, sx, sy, t16);
            for (i32 k = 1; k <= 2; k++) {
                kelo_plane_shift(s.p[3 + k], back, cw, ch, cw - sx / 2, ch - sy / 2);
                kelo3_layer_blend(s.p[k], back, s.p[k], cw, ch, 8, sx / 2, sy / 2, t8);
                kelo3_box_blur(s.p[k], cw, ch);
            }
            rt_free(t16, 0);
            rt_free(t8, 0);
            rt_free(back, 0);
        }
    }
    if (ok) kelo3_ycc_to_rgb(s.p[0], s.p[1], s.p[2], w, h, px);
    kelo3_planes_free(&s);
    rt_free(t, 0);
    // The pixel buffer is released on failure and the output sizes are left untouched; on success
    // the buffer passes to the caller.
    if (!ok) {
        rt_free(px, 0);
        return nullptr;
    }
    *out_width = w;
    *out_height = h;
    return px;
}

PixelBuffer kelo_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    if (!bytes || length < 16) return nullptr;
    if (kelo_is_v4(bytes, length)) return kelo_decode_v4(bytes, length, out_width, out_height);
    if (!kelo_is_v3(bytes, length)) return nullptr;
    return kelo3_decode(bytes, length, out_width, out_height);
}

u8 *kelo_encode_v3(const u32 *pixels, u32 width, u32 height, u32 *out_length) {
    if (!pixels || !image_dims_ok(width, height) || width > 65535 || height > 65535) return nullptr;
    i32 w = (i32)width, h = (i32)height;
    Kelo3Planes s;
    if (!kelo3_planes_alloc(&s, w, h, 6)) {
        kelo3_planes_free(&s);
        return nullptr;
    }
    Kelo3Tables *t = (Kelo3Tables *)rt_alloc(sizeof(Kelo3Tables));
    kelo3_tables(t);
    kelo3_rgb_to_ycc(pixels, w, h, s.p[0], s.p[1], s.p[2]);
    ByteBuf out;
    bytebuf_init(&out);
    // The decoder takes its settings from these bytes: 45 and 20 must equal the quality arguments
    // of both kelo3_encode_layer calls, the first two 8s the luma shift below, with half of each
    // for chroma, and the 1 announces the second layer.
    const u8 tail[8] = {45, 8, 8, 8, 20, 1, 0, 0};
    bool ok = bytebuf_reserve(&out, 4096) && bytebuf_append(&out, (const u8 *)"KL3D", 4) &&
              kelo_put16(&out, width) && kelo_put16(&out, height) && bytebuf_append(&out, tail, 8);
    ok = ok && kelo3_encode_layer(&out, s.p, w, h, 45, 20, t);
    if (ok) {
        // The second layer: the image shifted by half a block.
        kelo_plane_shift(s.p[0], s.p[3], w, h, 8, 8);
        kelo_plane_shift(s.p[1], s.p[4], w / 2, h / 2, 4, 4);
        kelo_plane_shift(s.p[2], s.p[5], w / 2, h / 2, 4, 4);
        ok = kelo3_encode_layer(&out, s.p + 3, w, h, 45, 20, t);
    }
    kelo3_planes_free(&s);
    rt_free(t, 0);
    if (!ok) {
        bytebuf_free(&out);
        return nullptr;
    }
    *out_length = out.length;
    return out.data;
}
