// libFuzzer target: the kelo reader and writers. The first input byte picks
// what the rest becomes:
// 0-2: the body of a version-3, version-4 or context-mixing file whose
//      header (at most 64 x 64 pixels, the other header bytes from the
//      input) is put in front; the decoder must give null (width and height
//      untouched) or pixels of the header's size.
// 3:   pixels of at most 24 x 24 for the three encoders; each file must
//      decode to the same size, and the context-mixing mode must give back
//      the alpha exactly and the opaque pixels unchanged.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_kelo.h"

namespace {

void check_decode(const u8 *file, u32 n) {
    i32 w = -1, h = -1;
    PixelBuffer px = kelo_decode(file, n, &w, &h);
    if (!px) {
        if (w != -1 || h != -1) abort();
        return;
    }
    if ((u32)w != kelo_rd16(file + 4) || (u32)h != kelo_rd16(file + 6)) abort();
    u64 sum = 0;
    for (i64 i = 0; i < (i64)w * h; i++) sum += px[i] >> 24;
    if (sum > (u64)w * h * 255) abort();
    rt_free(px, 0);
}

void round_trip(const u8 *data, size_t size) {
    if (size < 3) return;
    u32 w = 1 + data[0] % 24, h = 1 + data[1] % 24, q = data[2];
    data += 3;
    size -= 3;
    std::vector<u32> px((size_t)w * h);
    for (size_t i = 0; i < px.size(); i++) {
        u32 v = 0;
        for (size_t k = 0; k < 4; k++) v = v << 8 | (size ? data[(i * 4 + k) % size] : 0);
        px[i] = v;
    }
    for (int type = 2; type <= 4; type++) {
        u32 len = 0;
        u8 *f = type == 2 ? kelo_encode_v3(px.data(), w, h, &len)
                          : kelo_encode_v4(px.data(), w, h, q, type == 4 ? 4 : (q & 3), &len);
        if (!f) abort();
        i32 gw = 0, gh = 0;
        PixelBuffer back = kelo_decode(f, len, &gw, &gh);
        if (!back || (u32)gw != w || (u32)gh != h) abort();
        if (type == 4)
            for (size_t i = 0; i < px.size(); i++) {
                if (back[i] >> 24 != px[i] >> 24) abort();
                if (px[i] >> 24 == 255 && back[i] != px[i]) abort();
            }
        rt_free(back, 0);
        rt_free(f, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    u32 kind = data[0] & 3;
    if (kind == 3) {
        round_trip(data + 1, size - 1);
        return 0;
    }
    if (size < 12) return 0;
    std::vector<u8> file(16);
    memcpy(file.data(), kind == 0 ? "KL3D" : "KL4D", 4);
    file[4] = (u8)(1 + data[1] % 64);
    file[6] = (u8)(1 + data[2] % 64);
    memcpy(&file[8], data + 3, 8);
    if (kind == 1) file[12] &= 3;
    if (kind == 2) file[12] = 4;
    file.insert(file.end(), data + 11, data + size);
    check_decode(file.data(), (u32)file.size());
    return 0;
}
