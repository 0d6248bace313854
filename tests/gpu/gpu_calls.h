// The GPU suites' way into a GPU library loaded at run time: its exports
// called by name with 64-bit arguments, files read whole, and the error
// text of a device. The suite defines gpu_symbol, which finds an export.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

typedef int64_t I64;
typedef I64 (*GpuCallFn)(I64, I64, I64, I64, I64, I64, I64, I64, I64, I64);

void *gpu_symbol(const char *name);

// Calls an export by name with up to ten 64-bit arguments.
inline I64 call(const char *name, I64 a = 0, I64 b = 0, I64 c = 0, I64 d = 0, I64 e = 0, I64 f = 0, I64 g = 0,
                I64 h = 0, I64 i = 0, I64 j = 0) {
    GpuCallFn fn = (GpuCallFn)gpu_symbol(name);
    if (!fn) {
        ADD_FAILURE() << "export missing: " << name;
        return -999;
    }
    return fn(a, b, c, d, e, f, g, h, i, j);
}
template <typename T> I64 P(T *p) { return (I64)(intptr_t)p; }

inline std::string read_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

inline std::string text_of(I64 dev) {
    char buf[2048];
    I64 n = call("__gpu_error_text", dev, P(buf), sizeof buf);
    return std::string(buf, n > 0 ? (size_t)n : 0);
}
