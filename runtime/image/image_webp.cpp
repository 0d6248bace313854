// WebP reader: the RIFF container, the separate alpha plane of lossy images
// and the first frame of an animation placed on its canvas. The lossless and
// lossy bitstreams are decoded by image_vp8l and image_vp8.
//
// Every chunk header and payload is checked against the limit of its walk
// (the end of the data cut to the RIFF size, or the end of an ANMF payload)
// before it is read; positions are computed in 64 bits so no size wraps.
#include "image_webp.h"

#include "image_vp8.h"
#include "image_vp8l.h"

namespace {

inline u32 le24(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16); }
inline u32 le32(const u8 *p) { return le24(p) | ((u32)p[3] << 24); }

bool webp_fourcc_at(const u8 *bytes, u64 pos, u8 b0, u8 b1, u8 b2, u8 b3) {
    return bytes[pos] == b0 && bytes[pos + 1] == b1 && bytes[pos + 2] == b2 && bytes[pos + 3] == b3;
}

// One row of alpha levels unfiltered into the top bytes of a row of pixels:
// 0 none, 1 horizontal, 2 vertical, 3 gradient. LEVEL(x) is the row's x-th
// filtered level; prev is the previous row of pixels, null on row 0.
template <class Level>
void webp_unfilter_alpha_row(u32 method, const u32 *prev, Level level, u32 *out, u32 width) {
    auto put = [&](u32 x, u32 a) { out[x] = (out[x] & 0x00FFFFFFu) | (a << 24); };
    if (method == 0) {
        for (u32 x = 0; x < width; x++) put(x, level(x));
        return;
    }
    if (method == 1 || prev == nullptr) {
        u32 run = prev ? prev[0] >> 24 : 0;
        for (u32 x = 0; x < width; x++) put(x, run = (run + level(x)) & 0xFF);
        return;
    }
    if (method == 2) {
        for (u32 x = 0; x < width; x++) put(x, ((prev[x] >> 24) + level(x)) & 0xFF);
        return;
    }
    i32 left = (i32)(prev[0] >> 24), top_left = left;
    for (u32 x = 0; x < width; x++) {
        i32 above = (i32)(prev[x] >> 24);
        i32 pred = left + above - top_left;
        pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
        left = (pred + (i32)level(x)) & 0xFF;
        put(x, (u32)left);
        top_left = above;
    }
}

// Puts the alpha plane of an ALPH payload into the top bytes of the decoded
// width x height pixels, row by row while both are in cache; false (pixels
// left opaque as decoded) when the payload is not a valid plane.
bool webp_apply_alpha(const u8 *payload, u32 length, u32 *pixels, u32 width, u32 height) {
    if (length == 0) return false;
    u32 h = payload[0];
    u32 method = h & 3, filter = (h >> 2) & 3;
    if ((method & 2) != 0 || (h >> 6) != 0) return false;
    u64 count = (u64)width * height;
    if (method == 0) {
        if (length - 1 < count) return false;
        const u8 *levels = payload + 1;
        for (u32 y = 0; y < height; y++) {
            const u8 *row = levels + (size_t)y * width;
            u32 *out = pixels + (size_t)y * width;
            webp_unfilter_alpha_row(filter, y > 0 ? out - width : nullptr,
                                    [row](u32 x) { return (u32)row[x]; }, out, width);
        }
        return true;
    }
    // The levels are the green bytes of a lossless image.
    u32 *argb = vp8l_decode(payload + 1, length - 1, width, height, true);
    if (!argb) return false;
    for (u32 y = 0; y < height; y++) {
        const u32 *row = argb + (size_t)y * width;
        u32 *out = pixels + (size_t)y * width;
        webp_unfilter_alpha_row(filter, y > 0 ? out - width : nullptr,
                                [row](u32 x) { return (row[x] >> 8) & 0xFF; }, out, width);
    }
    rt_free(argb, 0);
    return true;
}

// The still image whose chunks lie between pos and end.
PixelBuffer webp_decode_chunks(const u8 *bytes, u64 pos, u64 end, i32 *out_width,
                               i32 *out_height) {
    const u8 *alpha = nullptr;
    u32 alpha_size = 0;
    for (;;) {
        if (pos + 8 > end) return nullptr;
        u32 size = le32(bytes + pos + 4);
        if (size > end - pos - 8) return nullptr;
        const u8 *payload = bytes + pos + 8;
        if (webp_fourcc_at(bytes, pos, 'A', 'L', 'P', 'H')) {
            alpha = payload;
            alpha_size = size;
        } else if (webp_fourcc_at(bytes, pos, 'V', 'P', '8', 'L')) {
            u32 width = 0, height = 0;
            if (size >= 5) {
                u32 bits = le32(payload + 1);
                width = (bits & 0x3FFF) + 1;
                height = ((bits >> 14) & 0x3FFF) + 1;
            }
            u32 *pixels = vp8l_decode(payload, size, width, height, false);
            if (!pixels) return nullptr;
            *out_width = (i32)width;
            *out_height = (i32)height;
            return pixels;
        } else if (webp_fourcc_at(bytes, pos, 'V', 'P', '8', ' ')) {
            i32 width = 0, height = 0;
            PixelBuffer pixels = vp8_decode(payload, size, &width, &height);
            if (!pixels) return nullptr;
            if (alpha) webp_apply_alpha(alpha, alpha_size, pixels, (u32)width, (u32)height);
            *out_width = width;
            *out_height = height;
            return pixels;
        }
        pos += 8 + (u64)size + (size & 1);
    }
}

}  // namespace

bool webp_sniff(const u8 *bytes, u32 length) {
    return bytes && length > 11 && webp_fourcc_at(bytes, 0, 'R', 'I', 'F', 'F') &&
           webp_fourcc_at(bytes, 8, 'W', 'E', 'B', 'P');
}

PixelBuffer webp_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    if (!webp_sniff(bytes, length)) return nullptr;
    u32 riff_end = le32(bytes + 4) + 8u;  // modulo 2^32, as the size field says
    u64 limit = riff_end < length ? riff_end : length;
    if (limit < 30 || !webp_fourcc_at(bytes, 12, 'V', 'P', '8', 'X'))
        return webp_decode_chunks(bytes, 12, limit, out_width, out_height);
    u32 flags = bytes[20];
    u32 canvas_w = le24(bytes + 24) + 1, canvas_h = le24(bytes + 27) + 1;
    u32 vp8x_size = le32(bytes + 16);
    u64 next = 20 + (u64)vp8x_size + (vp8x_size & 1);
    if ((flags & 2) == 0) return webp_decode_chunks(bytes, next, limit, out_width, out_height);

    for (;;) {
        if (next + 8 > limit) return nullptr;
        u32 size = le32(bytes + next + 4);
        if (size > limit - next - 8) return nullptr;
        if (webp_fourcc_at(bytes, next, 'A', 'N', 'M', 'F') && size >= 16) {
            u32 fx = le24(bytes + next + 8) * 2, fy = le24(bytes + next + 11) * 2;
            i32 fw = 0, fh = 0;
            PixelBuffer frame = webp_decode_chunks(bytes, next + 24, next + 8 + size, &fw, &fh);
            if (!frame) return nullptr;
            // A canvas too large for memory or for the library's 32-bit
            // lengths gives null, like any other failure.
            PixelBuffer canvas = image_alloc_pixels(canvas_w, canvas_h);
            if (!canvas) {
                rt_free(frame, 0);
                return nullptr;
            }
            for (u32 i = 0; i < (u32)fh && (u64)fy + i < canvas_h; i++) {
                for (u32 j = 0; j < (u32)fw && (u64)fx + j < canvas_w; j++)
                    canvas[(size_t)(fy + i) * canvas_w + fx + j] = frame[(size_t)i * (u32)fw + j];
            }
            rt_free(frame, 0);
            *out_width = (i32)canvas_w;
            *out_height = (i32)canvas_h;
            return canvas;
        }
        next += 8 + (u64)size + (size & 1);
    }
}
