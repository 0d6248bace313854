// The name hash that the checker's and the import stubs' tables share: every
// byte of a name reaches it whatever the length (a tail byte that went
// missing would pile names that differ there into one probe chain), the
// length does too, and it reads only the name's own bytes wherever they lie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/name_index.h"

namespace {

// The name's bytes alone in a heap block of their exact size, so that a read
// past the end is caught under the address sanitizer.
u32 hash_alone(const std::vector<char> &name) {
    char *p = static_cast<char *>(malloc(name.empty() ? 1 : name.size()));
    if (!name.empty()) memcpy(p, name.data(), name.size());
    u32 h = zirk_name_hash(p, static_cast<u32>(name.size()));
    free(p);
    return h;
}

TEST(NameHash, EveryByteAndTheLengthCount) {
    for (u32 len = 0; len <= 40; len++) {
        std::vector<char> name(len);
        for (u32 i = 0; i < len; i++) name[i] = static_cast<char>('a' + (i * 7) % 26);
        u32 h = hash_alone(name);
        for (u32 at = 0; at < len; at++) {
            std::vector<char> other = name;
            other[at] ^= 1;
            EXPECT_NE(hash_alone(other), h) << "length " << len << ", byte " << at;
        }
        std::vector<char> longer = name;
        longer.push_back(0);  // a zero byte more still makes another name
        EXPECT_NE(hash_alone(longer), h) << "length " << len;
    }
}

TEST(NameHash, SameBytesAtAnyAlignmentSameHash) {
    const char text[] = "geo.prev.prev.prev.Point_with_a_long_name";
    const u32 n = static_cast<u32>(sizeof text - 1);
    char buf[sizeof text + 8];
    u32 h = zirk_name_hash(text, n);
    for (u32 shift = 0; shift < 8; shift++) {
        memcpy(buf + shift, text, n);
        EXPECT_EQ(zirk_name_hash(buf + shift, n), h) << "shift " << shift;
    }
}

}  // namespace
