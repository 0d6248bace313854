// Image library benchmark, run by hand from image_bench.sh: inflate and
// deflate throughput and ratio beside zlib (linked with -lz), and PNG decode
// in megapixels per second. Best of RUNS wall-clock times per figure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <zlib.h>

#include "image.h"
#include "image_deflate.h"
#include "image_inflate.h"

// Reads the whole file in 64 KB pieces, so its size need not be known first. An empty file gives
// an empty vector; one that cannot be opened ends the program with status 2.
static std::vector<u8> read_file(const char *path) {
    std::vector<u8> b;
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "image_bench: cannot read %s\n", path);
        exit(2);
    }
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

// Keeps the shortest run, the one least disturbed by other load. f is called again for every run,
// so it must reset its own outputs.
template <class F> static double best_seconds(int runs, F f) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: image_bench CORPUS PNG RUNS\n");
        return 2;
    }
    std::vector<u8> data = read_file(argv[1]), png = read_file(argv[2]);
    int runs = atoi(argv[3]);
    // Uncompressed size in units of 10^6 bytes; the rates of both directions are based on it.
    double mb = data.size() / 1e6;
    printf("corpus %.1f MB\n", mb);
    printf("%-7s %-6s %10s %10s %8s\n", "level", "coder", "deflate", "inflate", "ratio");
    for (int level : {1, 6, 9}) {
        ByteVec ours{};
        double d_ours = best_seconds(runs, [&] {
            // Drops the previous run's output, while the last run's stays for the inflate test and
            // the ratio.
            bytevec_release(&ours);
            deflate(data.data(), data.size(), level, COMPRESS_ZLIB, &ours);
        });
        ByteVec back{};
        double i_ours = best_seconds(runs, [&] {
            bytevec_release(&back);
            if (inflate(ours.data, (u64)ours.length, COMPRESS_ZLIB, (i64)data.size(), &back) != COMPRESS_OK) exit(1);
        });
        if ((size_t)back.length != data.size()) exit(1);
        // compressBound gives the worst-case size, so compress2 has room even for data that does
        // not shrink.
        std::vector<u8> z(compressBound(data.size()));
        uLongf zlen = 0;
        double d_zlib = best_seconds(runs, [&] {
            // zlen is the capacity on entry and the compressed size on return, so it is set again
            // before each run.
            zlen = z.size();
            compress2(z.data(), &zlen, data.data(), data.size(), level);
        });
        std::vector<u8> out(data.size());
        double i_zlib = best_seconds(runs, [&] {
            uLongf olen = out.size();
            uncompress(out.data(), &olen, z.data(), zlen);
        });
        // The ratio is original over compressed size: 10 MB packed into 4 MB shows as 2.500.
        printf("%-7d %-6s %7.1f MB/s %7.1f MB/s %8.3f\n", level, "ours", mb / d_ours, mb / i_ours,
               (double)data.size() / ours.length);
        printf("%-7d %-6s %7.1f MB/s %7.1f MB/s %8.3f\n", level, "zlib", mb / d_zlib, mb / i_zlib,
               (double)data.size() / zlen);
        bytevec_release(&ours);
        bytevec_release(&back);
    }
    i32 w = 0, h = 0;
    double s = best_seconds(runs, [&] {
        PixelBuffer px = image_decode(png.data(), png.size(), &w, &h);
        if (!px) exit(1);
        image_free(px);
    });
    // The cast makes the product a double; 50000 x 50000 would overflow 32 bits.
    printf("png decode (ours): %d x %d, %.1f Mpixel/s\n", w, h, (double)w * h / 1e6 / s);
    return 0;
}
