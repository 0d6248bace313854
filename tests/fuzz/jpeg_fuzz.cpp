// libFuzzer target: the JPEG decoder. Input whose first byte is even goes in
// as it is (frames of more than 2^20 pixels are passed over: they only spend
// time); otherwise the input is dressed as a file the decoder reads far
// into: quantisation and Huffman tables, a small frame header (baseline or
// progressive, sampling factors from the input) and scans whose parameters
// and entropy-coded bytes come from the input. A result has the frame's size
// and every pixel is readable.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_jpeg.h"

namespace {

struct Input {
    const u8 *p;
    size_t n;
    u8 byte() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
};

void segment(std::vector<u8> *out, u8 marker, const std::vector<u8> &payload) {
    out->push_back(0xFF);
    out->push_back(marker);
    size_t len = payload.size() + 2;
    out->push_back((u8)(len >> 8));
    out->push_back((u8)len);
    out->insert(out->end(), payload.begin(), payload.end());
}

// Frames larger than this are passed over when the input goes in unchanged.
bool small_frames(const u8 *d, size_t n) {
    for (size_t i = 0; i + 8 < n; i++) {
        if (d[i] != 0xFF || (d[i + 1] != 0xC0 && d[i + 1] != 0xC2)) continue;
        u64 h = ((u32)d[i + 5] << 8) | d[i + 6], w = ((u32)d[i + 7] << 8) | d[i + 8];
        if (w * h > (1u << 20)) return false;
    }
    return true;
}

void check(const std::vector<u8> &file) {
    i32 w = -1, h = -1;
    JpegResult r = jpeg_decode(file.data(), (u32)file.size(), &w, &h);
    if (!r.pixels) {
        if (r.error < 1 || w != -1 || h != -1) abort();
        return;
    }
    if (r.error != 0 || w < 1 || h < 1) abort();
    u64 sum = 0;
    for (u64 i = 0; i < (u64)w * (u64)h; i++) sum += r.pixels[i] >> 24;
    if (sum != (u64)w * (u64)h * 255) abort();  // always opaque
    rt_free(r.pixels, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        if (!small_frames(data, size)) return 0;
        std::vector<u8> file(data + 1, data + size);
        if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) file.insert(file.begin(), {0xFF, 0xD8});
        check(file);
        return 0;
    }
    Input in{data + 1, size - 1};
    u8 flags = in.byte();
    bool progressive = flags & 1;
    u32 ncomp = (flags & 2) ? 3 : 1;
    std::vector<u8> file = {0xFF, 0xD8};
    for (u8 t = 0; t < 2; t++) {
        std::vector<u8> dqt = {t};
        for (int k = 0; k < 64; k++) dqt.push_back((u8)(1 + (in.byte() & 15)));
        segment(&file, 0xDB, dqt);
    }
    // Huffman tables: counts from the input, kept to at most 256 symbols.
    for (u8 tc = 0; tc < 2; tc++) {
        for (u8 th = 0; th < 2; th++) {
            std::vector<u8> dht = {(u8)(tc << 4 | th)};
            u32 total = 0;
            std::vector<u8> counts(16);
            for (int l = 0; l < 16; l++) {
                u32 c = in.byte() & (l < 8 ? 7 : 1);
                if (total + c > 256) c = 0;
                counts[l] = (u8)c;
                total += c;
            }
            dht.insert(dht.end(), counts.begin(), counts.end());
            for (u32 s = 0; s < total; s++) dht.push_back(tc == 0 ? (u8)(in.byte() % 17) : in.byte());
            segment(&file, 0xC4, dht);
        }
    }
    u32 w = 1 + (in.byte() & 63), h = 1 + (in.byte() & 63);
    std::vector<u8> sof = {8, 0, (u8)h, 0, (u8)w, (u8)ncomp};
    for (u32 c = 0; c < ncomp; c++) {
        u8 f = in.byte();
        sof.push_back((u8)(c + 1));
        sof.push_back((u8)((1 + (f & 1)) << 4 | (1 + ((f >> 1) & 1))));
        sof.push_back((u8)((f >> 2) & 1));
    }
    segment(&file, progressive ? 0xC2 : 0xC0, sof);
    if (flags & 4) segment(&file, 0xDD, {0, (u8)(1 + (in.byte() & 7))});
    u32 scans = progressive ? 1 + (flags >> 4) : 1;
    for (u32 s = 0; s < scans; s++) {
        u8 a = in.byte(), b = in.byte();
        u32 ns = progressive && (a & 1) ? 1 : ncomp;
        std::vector<u8> sos = {(u8)ns};
        for (u32 c = 0; c < ns; c++) {
            sos.push_back((u8)(ns == 1 ? 1 + (b % ncomp) : c + 1));
            sos.push_back((u8)(in.byte() & 0x11));
        }
        u8 ss = progressive ? (u8)(ns == 1 ? (a >> 1) & 63 : 0) : 0;
        u8 se = progressive ? (u8)(ss == 0 ? 0 : ss + ((a >> 2) % (64 - ss))) : 63;
        sos.push_back(ss);
        sos.push_back(se);
        sos.push_back(progressive ? (u8)(b & 0x33) : 0);
        segment(&file, 0xDA, sos);
        u32 len = in.byte() * 4u;
        for (u32 i = 0; i < len && in.n > 0; i++) {
            u8 v = in.byte();
            file.push_back(v);
            if (v == 0xFF) file.push_back(i % 9 == 8 ? (u8)(0xD0 + (i & 7)) : 0);
        }
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    check(file);
    return 0;
}
