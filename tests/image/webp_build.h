// WebP container bytes built by hand for the WebP suites and fuzzer: little-
// endian fields, chunks (padded to even length), the RIFF file around them,
// and the payload of a named chunk in a file.
#pragma once

#include <cstring>
#include <vector>

#include "front/base.h"

inline void put32(std::vector<u8> *b, u32 v) {
    for (i32 i = 0; i < 4; i++) b->push_back((u8)(v >> (8 * i)));
}
inline void put24(std::vector<u8> *b, u32 v) {
    for (i32 i = 0; i < 3; i++) b->push_back((u8)(v >> (8 * i)));
}

inline std::vector<u8> chunk(const char *fourcc, const std::vector<u8> &payload) {
    std::vector<u8> b(fourcc, fourcc + 4);
    put32(&b, (u32)payload.size());
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() & 1) b.push_back(0);
    return b;
}

inline std::vector<u8> riff(const std::vector<std::vector<u8>> &chunks) {
    std::vector<u8> body = {'W', 'E', 'B', 'P'};
    for (const std::vector<u8> &c : chunks) body.insert(body.end(), c.begin(), c.end());
    std::vector<u8> b = {'R', 'I', 'F', 'F'};
    put32(&b, (u32)body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The payload of the first chunk named fourcc in a RIFF file, or empty.
inline std::vector<u8> find_chunk(const std::vector<u8> &file, const char *fourcc) {
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        u32 size = file[pos + 4] | (file[pos + 5] << 8) | (file[pos + 6] << 16) | ((u32)file[pos + 7] << 24);
        if (memcmp(&file[pos], fourcc, 4) == 0 && pos + 8 + size <= file.size())
            return std::vector<u8>(file.begin() + pos + 8, file.begin() + pos + 8 + size);
        pos += 8 + size + (size & 1);
    }
    return std::vector<u8>();
}
