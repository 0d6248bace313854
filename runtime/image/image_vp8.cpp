// VP8 key-frame decoder: partitions, intra prediction, inverse transforms,
// the loop filter over the whole frame, and the fancy chroma upsampler with
// fixed-point colour conversion into opaque pixels.
//
// Planes and output are taken with failing allocations after their sizes have
// been computed in 64 bits: a frame too large for memory or for the library's
// 32-bit lengths gives null, never a stop.
#include "image_vp8.h"

#include "image_vp8_bits.h"
#include "image_vp8_kernels.h"

namespace {

constexpr i32 BPS = 32;  // row stride of the work area
// Offsets in the work area: each block has its row above and 4 bytes left of it.
constexpr i32 Y_OFF = BPS * 1 + 8;
constexpr i32 U_OFF = Y_OFF + BPS * 16 + BPS;
constexpr i32 V_OFF = U_OFF + 16;
constexpr i32 WORK_SIZE = BPS * 17 + BPS * 9;

struct Vp8Frame {
    Vp8Decoder d;
    u8 *y, *u, *v;          // planes: 16 mb_w x 16 mb_h and 8 mb_w x 8 mb_h
    u32 y_stride, uv_stride;
    u8 *top_y, *top_u, *top_v;  // saved unfiltered bottom rows per column
    Vp8FilterInfo *mb_filter;   // per macroblock
    u8 work[WORK_SIZE];
    i16 coeffs[384];  // all 0 between macroblocks (allocated cleared)
};


inline void vp8_idct_add(const i16 *in, u8 *dst) { vp8_idct_add_fast(in, dst, BPS); }

// The transform of block n when it may hold non-zero coefficients (that of
// an all-zero block adds nothing), of its first alone when no other may be.
inline void vp8_idct_add_block(const i16 *coeffs, u32 blocks, u32 ac, i32 n, u8 *dst) {
    if (((blocks >> n) & 1) == 0) return;
    if ((ac >> n) & 1) vp8_idct_add(coeffs + 16 * n, dst);
    else vp8_dc_add_fast(coeffs[16 * n], dst, BPS);
}

void vp8_fill_block(u8 *dst, i32 size, u8 value) {
    for (i32 y = 0; y < size; y++) memset(dst + y * BPS, value, (size_t)size);
}

inline void vp8_predict_tm(u8 *dst, i32 size) { vp8_predict_tm_fast(dst, BPS, size); }

// Large-block modes after the edge rule: DC, TM, V, H, and the DC variants
// without the left column, without the row above, or without both.
enum : i32 { PRED_DC = 0, PRED_TM, PRED_V, PRED_H, PRED_DC_NOLEFT, PRED_DC_NOTOP, PRED_DC_NONE };

void vp8_predict_large(u8 *dst, i32 size, i32 mode) {
    i32 log2n = size == 16 ? 4 : 3;
    i32 sum = 0;
    switch (mode) {
    case PRED_DC:
        for (i32 i = 0; i < size; i++) sum += dst[i - BPS] + dst[i * BPS - 1];
        vp8_fill_block(dst, size, (u8)((sum + size) >> (log2n + 1)));
        break;
    case PRED_DC_NOLEFT:
        for (i32 i = 0; i < size; i++) sum += dst[i - BPS];
        vp8_fill_block(dst, size, (u8)((sum + size / 2) >> log2n));
        break;
    case PRED_DC_NOTOP:
        for (i32 i = 0; i < size; i++) sum += dst[i * BPS - 1];
        vp8_fill_block(dst, size, (u8)((sum + size / 2) >> log2n));
        break;
    case PRED_DC_NONE: vp8_fill_block(dst, size, 128); break;
    case PRED_TM: vp8_predict_tm(dst, size); break;
    case PRED_V:
        for (i32 y = 0; y < size; y++) memcpy(dst + y * BPS, dst - BPS, (size_t)size);
        break;
    default:
        for (i32 y = 0; y < size; y++) memset(dst + y * BPS, dst[y * BPS - 1], (size_t)size);
        break;
    }
}

inline u8 avg3(i32 a, i32 b, i32 c) { return (u8)((a + 2 * b + c + 2) >> 2); }
inline u8 avg2(i32 a, i32 b) { return (u8)((a + b + 1) >> 1); }

void vp8_predict_4x4(u8 *dst, u8 mode) {
    const u8 *top = dst - BPS;
    i32 X = top[-1], A = top[0], B = top[1], C = top[2], D = top[3];
    i32 E = top[4], F = top[5], G = top[6], H = top[7];
    i32 I = dst[-1], J = dst[BPS - 1], K = dst[2 * BPS - 1], L = dst[3 * BPS - 1];
#define P(x, y) dst[(x) + (y) * BPS]
    switch (mode) {
    case VP8_B_DC: {
        i32 dc = 4;
        for (i32 i = 0; i < 4; i++) dc += top[i] + dst[i * BPS - 1];
        vp8_fill_block(dst, 4, (u8)(dc >> 3));
        break;
    }
    case VP8_B_TM: vp8_predict_tm(dst, 4); break;
    case VP8_B_VE: {
        u8 v[4] = {avg3(X, A, B), avg3(A, B, C), avg3(B, C, D), avg3(C, D, E)};
        for (i32 y = 0; y < 4; y++) memcpy(dst + y * BPS, v, 4);
        break;
    }
    case VP8_B_HE: {
        u8 v[4] = {avg3(X, I, J), avg3(I, J, K), avg3(J, K, L), avg3(K, L, L)};
        for (i32 y = 0; y < 4; y++) memset(dst + y * BPS, v[y], 4);
        break;
    }
    case VP8_B_RD:
        P(0, 3) = avg3(J, K, L);
        P(1, 3) = P(0, 2) = avg3(I, J, K);
        P(2, 3) = P(1, 2) = P(0, 1) = avg3(X, I, J);
        P(3, 3) = P(2, 2) = P(1, 1) = P(0, 0) = avg3(A, X, I);
        P(3, 2) = P(2, 1) = P(1, 0) = avg3(B, A, X);
        P(3, 1) = P(2, 0) = avg3(C, B, A);
        P(3, 0) = avg3(D, C, B);
        break;
    case VP8_B_LD:
        P(0, 0) = avg3(A, B, C);
        P(1, 0) = P(0, 1) = avg3(B, C, D);
        P(2, 0) = P(1, 1) = P(0, 2) = avg3(C, D, E);
        P(3, 0) = P(2, 1) = P(1, 2) = P(0, 3) = avg3(D, E, F);
        P(3, 1) = P(2, 2) = P(1, 3) = avg3(E, F, G);
        P(3, 2) = P(2, 3) = avg3(F, G, H);
        P(3, 3) = avg3(G, H, H);
        break;
    case VP8_B_VR:
        P(0, 0) = P(1, 2) = avg2(X, A);
        P(1, 0) = P(2, 2) = avg2(A, B);
        P(2, 0) = P(3, 2) = avg2(B, C);
        P(3, 0) = avg2(C, D);
        P(0, 3) = avg3(K, J, I);
        P(0, 2) = avg3(J, I, X);
        P(0, 1) = P(1, 3) = avg3(I, X, A);
        P(1, 1) = P(2, 3) = avg3(X, A, B);
        P(2, 1) = P(3, 3) = avg3(A, B, C);
        P(3, 1) = avg3(B, C, D);
        break;
    case VP8_B_VL:
        P(0, 0) = avg2(A, B);
        P(1, 0) = P(0, 2) = avg2(B, C);
        P(2, 0) = P(1, 2) = avg2(C, D);
        P(3, 0) = P(2, 2) = avg2(D, E);
        P(0, 1) = avg3(A, B, C);
        P(1, 1) = P(0, 3) = avg3(B, C, D);
        P(2, 1) = P(1, 3) = avg3(C, D, E);
        P(3, 1) = P(2, 3) = avg3(D, E, F);
        P(3, 2) = avg3(E, F, G);
        P(3, 3) = avg3(F, G, H);
        break;
    case VP8_B_HD:
        P(0, 0) = P(2, 1) = avg2(I, X);
        P(0, 1) = P(2, 2) = avg2(J, I);
        P(0, 2) = P(2, 3) = avg2(K, J);
        P(0, 3) = avg2(L, K);
        P(3, 0) = avg3(A, B, C);
        P(2, 0) = avg3(X, A, B);
        P(1, 0) = P(3, 1) = avg3(I, X, A);
        P(1, 1) = P(3, 2) = avg3(J, I, X);
        P(1, 2) = P(3, 3) = avg3(K, J, I);
        P(1, 3) = avg3(L, K, J);
        break;
    default:  // VP8_B_HU
        P(0, 0) = avg2(I, J);
        P(2, 0) = P(0, 1) = avg2(J, K);
        P(2, 1) = P(0, 2) = avg2(K, L);
        P(1, 0) = avg3(I, J, K);
        P(3, 0) = P(1, 1) = avg3(J, K, L);
        P(3, 1) = P(1, 2) = avg3(K, L, L);
        P(3, 2) = P(2, 2) = P(0, 3) = P(1, 3) = P(2, 3) = P(3, 3) = (u8)L;
        break;
    }
#undef P
}

// DC prediction becomes its edge variant on the first row and column.
i32 vp8_large_mode(u32 mb_x, u32 mb_y, u8 mode) {
    if (mode != VP8_DC) return mode;
    if (mb_x == 0) return mb_y == 0 ? PRED_DC_NONE : PRED_DC_NOLEFT;
    return mb_y == 0 ? PRED_DC_NOTOP : PRED_DC;
}

void vp8_reconstruct_mb(Vp8Frame *f, u32 mb_x, u32 mb_y, const Vp8MbInfo *mb, u32 blocks, u32 ac) {
    const Vp8Decoder *d = &f->d;
    u8 *yd = f->work + Y_OFF, *ud = f->work + U_OFF, *vd = f->work + V_OFF;
    if (mb_x == 0) {
        for (i32 j = 0; j < 16; j++) yd[j * BPS - 1] = 129;
        for (i32 j = 0; j < 8; j++) ud[j * BPS - 1] = vd[j * BPS - 1] = 129;
        if (mb_y > 0) {
            yd[-1 - BPS] = ud[-1 - BPS] = vd[-1 - BPS] = 129;
        } else {
            memset(yd - BPS - 1, 127, 16 + 4 + 1);
            memset(ud - BPS - 1, 127, 8 + 1);
            memset(vd - BPS - 1, 127, 8 + 1);
        }
    } else {
        // The previous macroblock's right columns become the left edge.
        for (i32 j = -1; j < 16; j++) memcpy(yd + j * BPS - 4, yd + j * BPS + 12, 4);
        for (i32 j = -1; j < 8; j++) {
            memcpy(ud + j * BPS - 4, ud + j * BPS + 4, 4);
            memcpy(vd + j * BPS - 4, vd + j * BPS + 4, 4);
        }
    }
    if (mb_y > 0) {
        memcpy(yd - BPS, f->top_y + 16 * mb_x, 16);
        memcpy(ud - BPS, f->top_u + 8 * mb_x, 8);
        memcpy(vd - BPS, f->top_v + 8 * mb_x, 8);
    }
    const i16 *coeffs = f->coeffs;
    if (mb->is_4x4) {
        u8 *top_right = yd - BPS + 16;
        if (mb_y > 0) {
            if (mb_x + 1 >= d->mb_w) memset(top_right, f->top_y[16 * mb_x + 15], 4);
            else memcpy(top_right, f->top_y + 16 * (mb_x + 1), 4);
        }
        for (i32 k = 1; k <= 3; k++) memcpy(top_right + 4 * k * BPS, top_right, 4);
        for (i32 n = 0; n < 16; n++) {
            u8 *dst = yd + (n & 3) * 4 + (n >> 2) * 4 * BPS;
            vp8_predict_4x4(dst, mb->modes[n]);
            vp8_idct_add_block(coeffs, blocks, ac, n, dst);
        }
    } else {
        vp8_predict_large(yd, 16, vp8_large_mode(mb_x, mb_y, mb->modes[0]));
        for (i32 n = 0; n < 16; n++)
            vp8_idct_add_block(coeffs, blocks, ac, n, yd + (n & 3) * 4 + (n >> 2) * 4 * BPS);
    }
    i32 uv_mode = vp8_large_mode(mb_x, mb_y, mb->uv_mode);
    vp8_predict_large(ud, 8, uv_mode);
    vp8_predict_large(vd, 8, uv_mode);
    for (i32 n = 0; n < 4; n++) {
        i32 off = (n & 1) * 4 + (n >> 1) * 4 * BPS;
        vp8_idct_add_block(coeffs, blocks, ac, 16 + n, ud + off);
        vp8_idct_add_block(coeffs, blocks, ac, 20 + n, vd + off);
    }
    if (mb_y + 1 < d->mb_h) {
        memcpy(f->top_y + 16 * mb_x, yd + 15 * BPS, 16);
        memcpy(f->top_u + 8 * mb_x, ud + 7 * BPS, 8);
        memcpy(f->top_v + 8 * mb_x, vd + 7 * BPS, 8);
    }
    u8 *ydst = f->y + (size_t)16 * mb_y * f->y_stride + 16 * mb_x;
    u8 *udst = f->u + (size_t)8 * mb_y * f->uv_stride + 8 * mb_x;
    u8 *vdst = f->v + (size_t)8 * mb_y * f->uv_stride + 8 * mb_x;
    for (i32 j = 0; j < 16; j++) memcpy(ydst + (size_t)j * f->y_stride, yd + j * BPS, 16);
    for (i32 j = 0; j < 8; j++) {
        memcpy(udst + (size_t)j * f->uv_stride, ud + j * BPS, 8);
        memcpy(vdst + (size_t)j * f->uv_stride, vd + j * BPS, 8);
    }
}

// Loop filters. p points at q0; step crosses the edge.
inline void vp8_filter_edge_normal(u8 *p, i32 across, i32 along, i32 count, i32 edge_limit, i32 interior,
                                   i32 hev, bool mb_edge) {
    vp8_filter_normal_fast(p, across, along, count, edge_limit, interior, hev, mb_edge);
}

void vp8_filter_mb(Vp8Frame *f, u32 mb_x, u32 mb_y) {
    const Vp8FilterInfo *fi = &f->mb_filter[(size_t)mb_y * f->d.mb_w + mb_x];
    i32 limit = fi->edge_limit;
    if (limit == 0) return;
    i32 ys = (i32)f->y_stride, uvs = (i32)f->uv_stride;
    u8 *y = f->y + (size_t)16 * mb_y * f->y_stride + 16 * mb_x;
    if (f->d.filter_type == 1) {
        if (mb_x > 0) vp8_filter_simple(y, 1, ys, limit + 4);
        if (fi->inner)
            for (i32 k = 4; k < 16; k += 4) vp8_filter_simple(y + k, 1, ys, limit);
        if (mb_y > 0) vp8_filter_simple(y, ys, 1, limit + 4);
        if (fi->inner)
            for (i32 k = 4; k < 16; k += 4) vp8_filter_simple(y + k * ys, ys, 1, limit);
        return;
    }
    u8 *u = f->u + (size_t)8 * mb_y * f->uv_stride + 8 * mb_x;
    u8 *v = f->v + (size_t)8 * mb_y * f->uv_stride + 8 * mb_x;
    i32 il = fi->interior_limit, hev = fi->hev_threshold;
    if (mb_x > 0) {
        vp8_filter_edge_normal(y, 1, ys, 16, limit + 4, il, hev, true);
        vp8_filter_chroma_fast(u, v, 1, uvs, limit + 4, il, hev, true);
    }
    if (fi->inner) {
        vp8_filter_luma_inner_fast(y, ys, true, limit, il, hev);
        vp8_filter_chroma_fast(u + 4, v + 4, 1, uvs, limit, il, hev, false);
    }
    if (mb_y > 0) {
        vp8_filter_edge_normal(y, ys, 1, 16, limit + 4, il, hev, true);
        vp8_filter_chroma_fast(u, v, uvs, 1, limit + 4, il, hev, true);
    }
    if (fi->inner) {
        vp8_filter_luma_inner_fast(y, ys, false, limit, il, hev);
        vp8_filter_chroma_fast(u + 4 * uvs, v + 4 * uvs, uvs, 1, limit, il, hev, false);
    }
}

// Colour conversion in 14-bit fixed point, of output units from .. to - 1:
// unit 0 is row 0, unit k > 0 the rows 2k - 1 and 2k (the latter when the
// picture has it), which read chroma rows k - 1 and k.
u32 vp8_output_units(u32 height) { return 1 + height / 2; }

void vp8_yuv_to_pixels(const Vp8Frame *f, u32 *out, u32 from, u32 to) {
    u32 w = f->d.width, h = f->d.height;
    auto yrow = [&](u32 r) { return f->y + (size_t)r * f->y_stride; };
    auto urow = [&](u32 r) { return f->u + (size_t)r * f->uv_stride; };
    auto vrow = [&](u32 r) { return f->v + (size_t)r * f->uv_stride; };
    if (from == 0 && to > 0) {
        vp8_upsample_pair_fast(yrow(0), nullptr, urow(0), vrow(0), urow(0), vrow(0), out, nullptr, w);
        from = 1;
    }
    for (u32 unit = from; unit < to; unit++) {
        u32 k = unit - 1, r = 2 * k + 1;
        bool pair = r + 1 < h;
        u32 lower = pair ? k + 1 : k;
        vp8_upsample_pair_fast(yrow(r), pair ? yrow(r + 1) : nullptr, urow(k), vrow(k), urow(lower),
                               vrow(lower), out + (size_t)r * w, pair ? out + (size_t)(r + 1) * w : nullptr, w);
    }
}

void vp8_release(Vp8Frame *f) {
    rt_free(f->y, 0);
    rt_free(f->u, 0);
    rt_free(f->v, 0);
    rt_free(f->top_y, 0);
    rt_free(f->top_u, 0);
    rt_free(f->top_v, 0);
    rt_free(f->mb_filter, 0);
    rt_free(f->d.top_modes, 0);
    rt_free(f->d.top_nz, 0);
    rt_free(f->d.top_nz_y2, 0);
    rt_free(f, 0);
}

inline u32 le24(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16); }

}  // namespace

PixelBuffer vp8_decode(const u8 *data, u32 length, i32 *out_width, i32 *out_height) {
    if (length < 10) return nullptr;
    u32 tag = le24(data);
    if ((tag & 1) != 0 || (tag & 8) != 0 || (tag & 16) == 0) return nullptr;
    u32 first_size = tag >> 5;
    if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return nullptr;
    u32 width = (data[6] | ((u32)data[7] << 8)) & 0x3FFF;
    u32 height = (data[8] | ((u32)data[9] << 8)) & 0x3FFF;
    if (width == 0 || height == 0) return nullptr;
    if (length - 10 < first_size) return nullptr;

    Vp8Frame *f = (Vp8Frame *)rt_try_alloc(sizeof(Vp8Frame), nullptr);
    if (!f) return nullptr;
    Vp8Decoder *d = &f->d;
    d->width = width;
    d->height = height;
    d->mb_w = (width + 15) / 16;
    d->mb_h = (height + 15) / 16;
    Vp8BoolReader br;
    vp8_bool_init(&br, data + 10, first_size);
    if (!vp8_parse_header(d, &br)) {
        vp8_release(f);
        return nullptr;
    }
    d->num_partitions = 1u << vp8_read_literal(&br, 2);
    u32 pos = 10 + first_size, table = 3 * (d->num_partitions - 1);
    if (length - pos < table) {
        vp8_release(f);
        return nullptr;
    }
    u32 part = pos + table;
    for (u32 i = 0; i < d->num_partitions; i++) {
        u32 left = length - part;
        u32 size = i + 1 < d->num_partitions ? le24(data + pos + 3 * i) : left;
        if (size > left) size = left;
        vp8_bool_init(&d->parts[i], data + part, size);
        part += size;
    }
    vp8_parse_quant(d, &br);
    vp8_read_bit(&br, 128);  // refresh entropy probabilities: one frame only
    vp8_parse_token_probs(d, &br);
    vp8_filter_strengths(d);

    // Planes and per-macroblock state; the sizes fit 64 bits for any 14-bit frame.
    u64 mbs = (u64)d->mb_w * d->mb_h;
    f->y_stride = 16 * d->mb_w;
    f->uv_stride = 8 * d->mb_w;
    u64 y_size = (u64)f->y_stride * 16 * d->mb_h, uv_size = (u64)f->uv_stride * 8 * d->mb_h;
    // Every macroblock is reconstructed into its place, so the planes are
    // written whole before the filter and the upsampler read them.
    f->y = (u8 *)rt_try_alloc_uninit((i64)y_size);
    f->u = (u8 *)rt_try_alloc_uninit((i64)uv_size);
    f->v = (u8 *)rt_try_alloc_uninit((i64)uv_size);
    f->top_y = (u8 *)rt_try_alloc(16 * (i64)d->mb_w, nullptr);
    f->top_u = (u8 *)rt_try_alloc(8 * (i64)d->mb_w, nullptr);
    f->top_v = (u8 *)rt_try_alloc(8 * (i64)d->mb_w, nullptr);
    f->mb_filter = (Vp8FilterInfo *)rt_try_alloc((i64)(mbs * sizeof(Vp8FilterInfo)), nullptr);
    d->top_modes = (u8 *)rt_try_alloc(4 * (i64)d->mb_w, nullptr);
    d->top_nz = (u8 *)rt_try_alloc(d->mb_w, nullptr);
    d->top_nz_y2 = (u8 *)rt_try_alloc(d->mb_w, nullptr);
    if (!f->y || !f->u || !f->v || !f->top_y || !f->top_u || !f->top_v || !f->mb_filter ||
        !d->top_modes || !d->top_nz || !d->top_nz_y2) {
        vp8_release(f);
        return nullptr;
    }

    PixelBuffer out = image_alloc_pixels_uninit(width, height);  // every row is written
    if (!out) {
        vp8_release(f);
        return nullptr;
    }
    // Each macroblock row is filtered once it is reconstructed (the
    // prediction reads the unfiltered samples kept apart), and the rows the
    // filter no longer changes are turned into pixels while they are in
    // cache: filtering the next row changes at most the 3 rows above it,
    // 8 (mb_y + 1) - 3 in each chroma plane.
    u32 units = vp8_output_units(height), done = 0;
    for (u32 mb_y = 0; mb_y < d->mb_h; mb_y++) {
        Vp8BoolReader *tr = &d->parts[mb_y & (d->num_partitions - 1)];
        memset(d->left_modes, VP8_B_DC, 4);
        d->left_nz = 0;
        d->left_nz_y2 = 0;
        for (u32 mb_x = 0; mb_x < d->mb_w; mb_x++) {
            Vp8MbInfo mb;
            memset(&mb, 0, sizeof mb);
            vp8_parse_intra_modes(d, &br, mb_x, &mb);
            i32 non_zero = 0;
            u32 blocks = 0, ac = 0;
            if (mb.skip) {
                d->top_nz[mb_x] = 0;
                d->left_nz = 0;
                if (!mb.is_4x4) d->top_nz_y2[mb_x] = d->left_nz_y2 = 0;
            } else {
                non_zero = vp8_parse_residuals(d, tr, mb_x, &mb, f->coeffs, &blocks, &ac);
            }
            if (d->filter_type != 0) {
                Vp8FilterInfo fi = d->filter_info[(mb.segment & 3) * 2 + mb.is_4x4];
                if (non_zero) fi.inner = 1;
                f->mb_filter[(size_t)mb_y * d->mb_w + mb_x] = fi;
            }
            vp8_reconstruct_mb(f, mb_x, mb_y, &mb, blocks, ac);
            // The coefficients stay all 0 between macroblocks: only the
            // blocks that may hold a non-zero one are cleared.
            for (u32 m = blocks; m; m &= m - 1) memset(f->coeffs + 16 * __builtin_ctz(m), 0, 32);
        }
        if (d->filter_type != 0)
            for (u32 mb_x = 0; mb_x < d->mb_w; mb_x++) vp8_filter_mb(f, mb_x, mb_y);
        u32 ready = mb_y + 1 == d->mb_h ? units : 8 * (mb_y + 1) - 3;
        if (ready > units) ready = units;
        vp8_yuv_to_pixels(f, out, done, ready);
        done = ready;
    }
    *out_width = (i32)width;
    *out_height = (i32)height;
    vp8_release(f);
    return out;
}
