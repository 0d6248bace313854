// Image library decode benchmark, run by hand from image_bench.sh: each file
// is decoded in memory to 32-bit pixels by the library's image_decode and by
// the reference library in the same way (TurboJPEG's tjDecompress2 with the
// accurate integer IDCT and plain upsampling, libwebp's WebPDecodeBGRA,
// libpng's simplified reader png_image_finish_read, zlib's uncompress and
// compress2 at levels 1, 6 and 9; CORPUS "-" leaves those out),
// single-threaded, with glibc's malloc thresholds fixed at a long-running
// program's values so page faults of fresh blocks do not decide the race.
// Rounds alternate ours and theirs; the median of each is reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>
// TurboJPEG and libwebp are optional: without their headers those formats
// are left out (image_png_bench.sh needs libpng and zlib only).
#if __has_include(<turbojpeg.h>) && __has_include(<webp/decode.h>)
#define BENCH_JPEG_WEBP 1
#include <turbojpeg.h>
#include <webp/decode.h>
#endif

#include "image.h"
#include "image_deflate.h"
#include "image_inflate.h"

static std::vector<u8> read_file(const char *path) {
    std::vector<u8> b;
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "image_decode_bench: cannot read %s\n", path);
        exit(2);
    }
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

template <class F> static double seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static long minor_faults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Runs ours and theirs alternately; prints their rates and ratio, and the
// page faults each took per run.
template <class A, class B>
static void race(const char *name, int rounds, double units, const char *unit, A ours, B theirs) {
    std::vector<double> a, b;
    long fa = 0, fb = 0;
    ours();
    theirs();
    for (int i = 0; i < rounds; i++) {
        long f0 = minor_faults();
        a.push_back(seconds(ours));
        long f1 = minor_faults();
        b.push_back(seconds(theirs));
        fa += f1 - f0, fb += minor_faults() - f1;
    }
    double ra = units / median(a), rb = units / median(b);
    printf("%-24s %9.1f %9.1f %-9s %6.2f   faults/run %ld %ld\n", name, ra, rb, unit, ra / rb, fa / rounds,
           fb / rounds);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: image_decode_bench ROUNDS CORPUS KIND=FILE...\n");
        return 2;
    }
    // BENCH_DEFAULT_MALLOC=1 keeps glibc's own thresholds, to count the page
    // faults of fresh blocks as a short-lived program pays them.
    if (!getenv("BENCH_DEFAULT_MALLOC")) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
    int rounds = atoi(argv[1]);
    printf("%-24s %9s %9s %-9s %6s\n", "format", "ours", "reference", "unit", "ratio");
    for (int i = 3; i < argc; i++) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        std::string kind = arg.substr(0, eq);
        std::vector<u8> file = read_file(arg.substr(eq + 1).c_str());
        i32 w = 0, h = 0;
        PixelBuffer probe = image_decode(file.data(), file.size(), &w, &h);
        if (!probe) {
            fprintf(stderr, "image_decode_bench: %s does not decode\n", arg.c_str());
            return 1;
        }
        image_free(probe);
        double mpix = (double)w * h / 1e6;
        std::vector<u8> out((size_t)w * h * 4);
        auto ours = [&] {
            PixelBuffer px = image_decode(file.data(), file.size(), &w, &h);
            if (!px) exit(1);
            image_free(px);
        };
        if (false) {
#ifdef BENCH_JPEG_WEBP
        } else if (kind == "jpeg" || kind == "jpeg-progressive") {
            tjhandle tj = tjInitDecompress();
            race(kind.c_str(), rounds, mpix, "Mpixel/s", ours, [&] {
                if (tjDecompress2(tj, file.data(), file.size(), out.data(), w, 0, h, TJPF_BGRA,
                                  TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) != 0)
                    exit(1);
            });
            tjDestroy(tj);
        } else if (kind.rfind("webp", 0) == 0) {
            race(kind.c_str(), rounds, mpix, "Mpixel/s", ours, [&] {
                int ww = 0, hh = 0;
                u8 *px = WebPDecodeBGRA(file.data(), file.size(), &ww, &hh);
                if (!px) exit(1);
                WebPFree(px);
            });
#endif
        } else if (kind.rfind("png", 0) == 0) {
            race(kind.c_str(), rounds, mpix, "Mpixel/s", ours, [&] {
                png_image im;
                memset(&im, 0, sizeof im);
                im.version = PNG_IMAGE_VERSION;
                if (!png_image_begin_read_from_memory(&im, file.data(), file.size())) exit(1);
                im.format = PNG_FORMAT_BGRA;
                if (!png_image_finish_read(&im, nullptr, out.data(), 0, nullptr)) exit(1);
            });
        }
    }
    // Inflate (of zlib's level 6 stream) and deflate at levels 1, 6 and 9 on the corpus.
    if (strcmp(argv[2], "-") == 0) return 0;
    std::vector<u8> data = read_file(argv[2]);
    double mb = data.size() / 1e6;
    std::vector<u8> z(compressBound(data.size()));
    uLongf zlen = z.size();
    compress2(z.data(), &zlen, data.data(), data.size(), 6);
    std::vector<u8> back(data.size());
    race("inflate", rounds, mb, "MB/s",
         [&] {
             ByteVec v{};
             if (inflate(z.data(), (u64)zlen, COMPRESS_ZLIB, (i64)data.size(), &v) != COMPRESS_OK) exit(1);
             bytevec_release(&v);
         },
         [&] {
             uLongf n = back.size();
             if (uncompress(back.data(), &n, z.data(), zlen) != Z_OK) exit(1);
         });
    for (int level : {1, 6, 9}) {
        std::string name = "deflate level " + std::to_string(level);
        ByteVec mine{};
        deflate(data.data(), data.size(), level, COMPRESS_ZLIB, &mine);
        uLongf theirs = z.size();
        compress2(z.data(), &theirs, data.data(), data.size(), level);
        race(name.c_str(), rounds, mb, "MB/s",
             [&] {
                 ByteVec v{};
                 deflate(data.data(), data.size(), level, COMPRESS_ZLIB, &v);
                 bytevec_release(&v);
             },
             [&] {
                 uLongf n = z.size();
                 compress2(z.data(), &n, data.data(), data.size(), level);
             });
        printf("%-24s ours %lld, zlib %lu bytes (%+.2f%%)\n", name.c_str(), (long long)mine.length,
               (unsigned long)theirs, 100.0 * ((double)mine.length / theirs - 1));
        bytevec_release(&mine);
    }
    return 0;
}
