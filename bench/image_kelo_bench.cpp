// kelo encode and decode speed, in process: for each TYPE:QUALITY given,
// the best of RUNS encodings and decodings of a BGRA picture, as megapixels
// per second; the file is written as OUT_PREFIX.TYPE.QUALITY.kl and its
// decoded pixels beside it (.kl.bgra) for the script to measure. Prints "type quality bytes encode_mps decode_mps file".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image.h"

static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static bool write_file(const std::string &path, const void *bytes, size_t len) {
    FILE *o = fopen(path.c_str(), "wb");
    if (!o) return false;
    bool ok = fwrite(bytes, 1, len, o) == len;
    return fclose(o) == 0 && ok;
}

int main(int argc, char **argv) {
    if (argc < 7) {
        fprintf(stderr, "usage: image_kelo_bench RUNS IN.bgra W H OUT_PREFIX TYPE:Q...\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    uint32_t w = (uint32_t)atoi(argv[3]), h = (uint32_t)atoi(argv[4]);
    FILE *f = fopen(argv[2], "rb");
    if (!f) return 2;
    std::vector<uint32_t> px((size_t)w * h);
    size_t got = fread(px.data(), 4, px.size(), f);
    fclose(f);
    if (got != px.size()) return 2;
    double mp = (double)w * h / 1e6;
    for (int a = 6; a < argc; a++) {
        int type = 0, q = 0;
        if (sscanf(argv[a], "%d:%d", &type, &q) != 2) return 2;
        double enc = 1e30, dec = 1e30;
        uint8_t *file = nullptr;
        uint64_t len = 0;
        for (int r = 0; r < runs; r++) {
            if (file) image_free_buf(file, len);
            double t = now();
            file = image_encode_quality(type, q, px.data(), w, h, &len);
            enc = std::min(enc, now() - t);
            if (!file) return 1;
        }
        std::string out = std::string(argv[5]) + "." + std::to_string(type) + "." + std::to_string(q) + ".kl";
        for (int r = 0; r < runs; r++) {
            int32_t ow = 0, oh = 0;
            double t = now();
            PixelBuffer back = image_decode(file, len, &ow, &oh);
            dec = std::min(dec, now() - t);
            if (!back) return 1;
            if (r == 0 && !write_file(out + ".bgra", back, (size_t)w * h * 4)) return 2;
            image_free_pixels(back, w, h);
        }
        if (!write_file(out, file, len)) return 2;
        image_free_buf(file, len);
        printf("%d %d %llu %.2f %.2f %s\n", type, q, (unsigned long long)len, mp / enc, mp / dec, out.c_str());
    }
    return 0;
}
