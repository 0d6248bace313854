// Helpers of the JPEG and WebP suites: a scratch folder, the outside encoders
// and decoders that judge the library (run through the shell, Linux only),
// netpbm files and pixel comparisons. A judge that is missing makes its test
// skip visibly.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front/base.h"

#ifdef _WIN32
#include <process.h>
#define LOSSY_PID _getpid()
#else
#include <unistd.h>
#define LOSSY_PID getpid()
#endif

namespace lossy {

typedef std::vector<u8> Bytes;

// Decoded pixels in the library's layout (A << 24 | R << 16 | G << 8 | B).
struct Image {
    u32 width = 0, height = 0;
    std::vector<u32> px;
};

inline bool have_tool(const char *name) {
#ifdef _WIN32
    (void)name;
    return false;
#else
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
#endif
}

// The Python that carries Debian's PIL.
inline bool have_pil() {
#ifdef _WIN32
    return false;
#else
    return system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
#endif
}

#define LOSSY_NEED(tool)                                                       \
    do {                                                                       \
        if (!lossy::have_tool(tool)) GTEST_SKIP() << "judge missing: " tool; \
    } while (0)

inline std::string scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char *base = getenv("TMPDIR");
        dir = std::string(base && *base ? base : "/tmp") + "/zirk-lossy-" + std::to_string(LOSSY_PID);
        std::string cmd = "mkdir -p '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
            dir = "/tmp";
        } else {
            // The folder and everything the judges wrote go when the test ends.
            atexit([] {
                std::string rm = "rm -rf '" + scratch_dir() + "'";
                if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", scratch_dir().c_str());
            });
        }
    }
    return dir;
}

inline std::string path_of(const std::string &name) { return scratch_dir() + "/" + name; }

// Runs a shell command in the scratch folder; true when it exits 0.
inline bool run(const std::string &cmd) {
    std::string full = "cd '" + scratch_dir() + "' && ( " + cmd + " ) >/dev/null 2>&1";
    return system(full.c_str()) == 0;
}

inline Bytes read_file(const std::string &path) {
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

inline bool write_file(const std::string &path, const Bytes &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// A deterministic test picture: smooth gradients, edges and a little noise,
// with an alpha ramp when alpha is true.
inline Image make_picture(u32 w, u32 h, u32 seed, bool alpha) {
    Image im;
    im.width = w;
    im.height = h;
    im.px.resize((size_t)w * h);
    u32 s = seed * 2654435761u + 1;
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            s = s * 1103515245u + 12345u;
            u32 noise = (s >> 16) & 15;
            u32 r = (x * 255 / (w > 1 ? w - 1 : 1) + noise) & 255;
            u32 g = (y * 255 / (h > 1 ? h - 1 : 1)) ^ ((x / 5 + y / 3) % 2 ? 0x40 : 0);
            u32 b = ((x + y) * 7 + seed * 31 + noise * 3) & 255;
            u32 a = alpha ? (x * 3 + y * 5 + seed) & 255 : 255;
            im.px[(size_t)y * w + x] = (a << 24) | (r << 16) | ((g & 255) << 8) | b;
        }
    }
    return im;
}

// Writes a P6 (or with alpha a P7 RGB_ALPHA) netpbm file.
inline bool write_pnm(const std::string &path, const Image &im, bool alpha) {
    std::string hdr = alpha ? "P7\nWIDTH " + std::to_string(im.width) + "\nHEIGHT " +
                                  std::to_string(im.height) +
                                  "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                            : "P6\n" + std::to_string(im.width) + " " + std::to_string(im.height) +
                                  "\n255\n";
    Bytes out(hdr.begin(), hdr.end());
    for (u32 p : im.px) {
        out.push_back((u8)(p >> 16));
        out.push_back((u8)(p >> 8));
        out.push_back((u8)p);
        if (alpha) out.push_back((u8)(p >> 24));
    }
    return write_file(path, out);
}

// Reads P5, P6 or P7 (GRAYSCALE, RGB, RGB_ALPHA, GRAYSCALE_ALPHA) with maxval 255.
inline bool read_pnm(const std::string &path, Image *im) {
    Bytes d = read_file(path);
    if (d.size() < 3 || d[0] != 'P') return false;
    size_t i = 2;
    auto token = [&]() {
        std::string t;
        for (;;) {
            while (i < d.size() && isspace(d[i])) i++;
            if (i < d.size() && d[i] == '#') {
                while (i < d.size() && d[i] != '\n') i++;
                continue;
            }
            break;
        }
        while (i < d.size() && !isspace(d[i])) t += (char)d[i++];
        return t;
    };
    u32 depth = 0;
    if (d[1] == '7') {
        for (;;) {
            std::string t = token();
            if (t.empty()) return false;
            if (t == "ENDHDR") break;
            if (t == "WIDTH") im->width = (u32)atoi(token().c_str());
            else if (t == "HEIGHT") im->height = (u32)atoi(token().c_str());
            else if (t == "DEPTH") depth = (u32)atoi(token().c_str());
            else if (t == "MAXVAL" || t == "TUPLTYPE") token();
        }
    } else {
        im->width = (u32)atoi(token().c_str());
        im->height = (u32)atoi(token().c_str());
        token();
        depth = d[1] == '5' ? 1 : 3;
    }
    i++;
    size_t n = (size_t)im->width * im->height;
    if (d.size() < i + n * depth) return false;
    im->px.resize(n);
    for (size_t k = 0; k < n; k++) {
        const u8 *p = &d[i + k * depth];
        u32 r = p[0], g = depth >= 3 ? p[1] : p[0], b = depth >= 3 ? p[2] : p[0];
        u32 a = depth == 4 ? p[3] : depth == 2 ? p[1] : 255;
        im->px[k] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return true;
}

// Largest per-channel difference (R, G, B and, with alpha, A) and PSNR over RGB.
struct Distance {
    i32 max_diff = 0;
    double psnr = 99.0;
};

inline Distance distance(const u32 *a, const Image &b, bool alpha) {
    Distance out;
    double se = 0;
    size_t n = (size_t)b.width * b.height;
    for (size_t k = 0; k < n; k++) {
        for (i32 s = 0; s < (alpha ? 32 : 24); s += 8) {
            i32 d = (i32)((a[k] >> s) & 255) - (i32)((b.px[k] >> s) & 255);
            if (s < 24) se += (double)d * d;
            if (std::abs(d) > out.max_diff) out.max_diff = std::abs(d);
        }
    }
    double mse = se / (3.0 * (double)n);
    if (mse > 0) out.psnr = 10.0 * std::log10(255.0 * 255.0 / mse);
    return out;
}

// Index of the first differing pixel, or -1.
inline i64 first_difference(const u32 *a, const Image &b) {
    size_t n = (size_t)b.width * b.height;
    for (size_t k = 0; k < n; k++)
        if (a[k] != b.px[k]) return (i64)k;
    return -1;
}

}  // namespace lossy
