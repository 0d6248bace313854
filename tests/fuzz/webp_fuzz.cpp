// libFuzzer target: the WebP reader. The input is dressed as a small file
// (sizes of at most 64 x 64 pixels) of one of four kinds chosen by its first
// byte: a lossless bitstream, a lossy frame, a lossy frame with an alpha
// chunk (raw or lossless levels, every filter), or an animation whose first
// frame is lossless; the bitstream bytes come from the input. A result has
// in-range dimensions and every pixel is readable.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_webp.h"
#include "../image/webp_build.h"

namespace {

typedef std::vector<u8> Bytes;

// A lossless bitstream of w x h with the given body.
Bytes vp8l(u32 w, u32 h, const u8 *body, size_t n) {
    u32 bits = (w - 1) | ((h - 1) << 14);
    Bytes b = {0x2F};
    put32(&b, bits);
    b.insert(b.end(), body, body + n);
    return b;
}

// A key frame of w x h whose first partition takes split of the n body bytes.
Bytes vp8(u32 w, u32 h, u32 split, const u8 *body, size_t n) {
    if (split > n) split = (u32)n;
    u32 tag = 0x10 | (split << 5);  // key frame, version 0, shown
    Bytes b;
    put24(&b, tag);
    b.insert(b.end(), {0x9D, 0x01, 0x2A, (u8)w, (u8)(w >> 8), (u8)h, (u8)(h >> 8)});
    b.insert(b.end(), body, body + n);
    return b;
}

void check(const Bytes &file) {
    i32 w = -1, h = -1;
    PixelBuffer px = webp_decode(file.data(), (u32)file.size(), &w, &h);
    if (!px) {
        if (w != -1 || h != -1) abort();
        return;
    }
    if (w < 1 || h < 1 || w > 64 || h > 64) abort();
    u64 sum = 0;
    for (u64 i = 0; i < (u64)w * (u64)h; i++) sum += px[i] & 0xFF;
    if (sum > (u64)w * (u64)h * 255) abort();
    rt_free(px, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    u32 kind = data[0] & 3;
    u32 w = 1 + (data[1] & 63), h = 1 + (data[2] & 63);
    u8 extra = data[3];
    const u8 *body = data + 4;
    size_t n = size - 4;
    if (kind == 0) {
        check(riff({chunk("VP8L", vp8l(w, h, body, n))}));
    } else if (kind == 1) {
        check(riff({chunk("VP8 ", vp8(w, h, extra * 4u, body, n))}));
    } else if (kind == 2) {
        // The alpha chunk takes the first part of the body, the frame the rest.
        size_t a = n / 2;
        Bytes alph = {(u8)(extra & 0x3D)};
        alph.insert(alph.end(), body, body + a);
        check(riff({chunk("ALPH", alph), chunk("VP8 ", vp8(w, h, 16, body + a, n - a))}));
    } else {
        // An animation on a canvas of at most 64 x 64, first frame at offsets
        // from the input, and a second frame that must change nothing.
        Bytes x = {0x02, 0, 0, 0};
        put24(&x, w - 1);
        put24(&x, h - 1);
        Bytes anmf;
        put24(&anmf, extra & 15);
        put24(&anmf, extra >> 4);
        put24(&anmf, 0);
        put24(&anmf, 0);
        put24(&anmf, 100);
        anmf.push_back(0);
        u32 fw = 1 + ((n > 0 ? body[0] : 0) & 31), fh = 1 + ((n > 1 ? body[1] : 0) & 31);
        Bytes frame = chunk("VP8L", vp8l(fw, fh, body, n));
        anmf.insert(anmf.end(), frame.begin(), frame.end());
        check(riff({chunk("VP8X", x), chunk("ANIM", Bytes(6, 0)), chunk("ANMF", anmf), chunk("ANMF", anmf)}));
    }
    return 0;
}
