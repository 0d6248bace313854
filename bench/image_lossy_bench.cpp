// JPEG and WebP decode benchmark, run by hand from image_lossy_bench.sh: the
// library's decode of each file in megapixels per second, best of RUNS
// wall-clock times.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image.h"

// A file that cannot be opened ends the process with status 2, so main has no failure to check; an
// empty file comes back as an empty vector.
static std::vector<uint8_t> read_file(const char *path) {
    std::vector<uint8_t> b;
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "image_lossy_bench: cannot read %s\n", path);
        exit(2);
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: image_lossy_bench RUNS FILE...\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    for (int i = 2; i < argc; i++) {
        std::vector<uint8_t> data = read_file(argv[i]);
        // Far above a real run time, so the first timed decode replaces it.
        double best = 1e30;
        int32_t w = 0, h = 0;
        for (int r = 0; r < runs; r++) {
            auto t0 = std::chrono::steady_clock::now();
            PixelBuffer px = image_decode(data.data(), data.size(), &w, &h);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!px) {
                fprintf(stderr, "image_lossy_bench: %s does not decode\n", argv[i]);
                return 1;
            }
            // Released after the clock was read, so freeing the pixels stays out of the measured
            // time.
            image_free(px);
            if (s < best) best = s;
        }
        // A 2000 x 1000 picture whose best run took 0.05 s prints 2.0 / 0.05 = 40.00.
        printf("%s %d %d %.2f\n", argv[i], w, h, (double)w * h / 1e6 / best);
    }
    return 0;
}
