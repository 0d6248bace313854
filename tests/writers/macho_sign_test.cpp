// SHA-256 and the Mach-O ad-hoc code signature: the digests against FIPS
// 180-4's examples and against sha256sum, the signature's layout byte for
// byte, and signed synthetic images checked by a Python judge of the format
// (tests/writers/codesig_check.py) that recomputes every page hash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "writers/macho_sign.h"

namespace {

std::string hex(const u8 *p, u32 n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (u32 i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string sha_hex(const std::vector<u8> &v) {
    u8 d[32];
    macho64_sha256(v.data(), (u32)v.size(), d);
    return hex(d, 32);
}

std::vector<u8> bytes_of(const char *s) { return std::vector<u8>(s, s + strlen(s)); }

// Deterministic filler (a 32-bit xorshift), so that inputs differ from block to block.
std::vector<u8> filler(size_t n, u32 seed) {
    std::vector<u8> v(n);
    u32 x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = (u8)(x >> 24);
    }
    return v;
}

TEST(Sha256, FipsExamples) {
    EXPECT_EQ(sha_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha_hex(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha_hex(std::vector<u8>(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    u8 d[32];
    macho64_sha256(nullptr, 0, d);  // no bytes at all
    EXPECT_EQ(hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// One block of state: the compression function alone, on the padded "abc".
TEST(Sha256, CompressionBlock) {
    u32 st[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    u8 block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    mo_sha256_block(st, block);
    EXPECT_EQ(st[0], 0xba7816bfu);
    EXPECT_EQ(st[7], 0xf20015adu);
}

#ifndef _WIN32
bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/zirk_codesigXXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TempDir() {
        if (!path.empty()) run("rm -rf '" + path + "'");
    }
};

bool write_file(const std::string &path, const std::vector<u8> &v) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = v.empty() || fwrite(v.data(), 1, v.size(), f) == v.size();
    return fclose(f) == 0 && ok;
}
#endif

// Without the judge the test is skipped, except under CI, whose test command installs it.
#define SKIP_WITHOUT(tool)                                              \
    do {                                                                \
        if (getenv("CI")) FAIL() << tool " not installed";              \
        GTEST_SKIP() << tool " not installed (scripts/packages/arm64.list)"; \
    } while (0)

// The lengths around the padding's one- and two-block cases, and a long input.
TEST(Sha256, EqualsSha256sum) {
#ifdef _WIN32
    GTEST_SKIP() << "sha256sum is a Linux program, not run from the Windows build";
#else
    if (!have("sha256sum")) SKIP_WITHOUT("sha256sum");
    const size_t lengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 4096, 1 << 20};
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string cmd = "cd '" + dir.path + "' && sha256sum";
    std::vector<std::string> ours;
    for (size_t i = 0; i < ZIRK_COUNTOF(lengths); i++) {
        std::vector<u8> v = filler(lengths[i], (u32)i);
        std::string name = "in" + std::to_string(i);
        ASSERT_TRUE(write_file(dir.path + "/" + name, v));
        cmd += " " + name;
        ours.push_back(sha_hex(v));
    }
    std::string out = run(cmd);
    size_t at = 0;
    for (size_t i = 0; i < ZIRK_COUNTOF(lengths); i++) {
        ASSERT_LT(at + 64, out.size()) << out;
        EXPECT_EQ(out.substr(at, 64), ours[i]) << "length " << lengths[i];
        at = out.find('\n', at) + 1;
    }
#endif
}

std::vector<u8> signed_blob(u32 q, const char *ident, u32 seg_limit, u32 seg_flags, std::vector<u8> *file) {
    *file = filler(q, q);
    file->resize(q + mo_codesig_reserve(q, (u32)strlen(ident)), 0xee);  // the writer's room, not yet cleared
    mo_codesig_write(file->data(), q, ident, seg_limit, seg_flags);
    return std::vector<u8>(file->begin() + q, file->end());
}

TEST(CodeSignature, Layout) {
    std::vector<u8> file;
    std::vector<u8> blob = signed_blob(0x30a0, "test", 0x4000, 1, &file);
    ASSERT_EQ(blob.size(), 256u);
    EXPECT_EQ(mo_codesig_blob_size(0x30a0, 4), 241u);
    const u8 head[] = {0xfa, 0xde, 0x0c, 0xc0, 0x00, 0x00, 0x00, 0xf1, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x14, 0xfa, 0xde, 0x0c, 0x02, 0x00, 0x00, 0x00, 0xdd, 0x00, 0x02,
                       0x04, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x5d, 0x00, 0x00, 0x00, 0x58, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x30, 0xa0, 0x20, 0x02, 0x00, 0x0c};
    EXPECT_EQ(hex(blob.data(), sizeof head), hex(head, sizeof head));
    const u8 *cd = blob.data() + 20;
    for (u32 i = 40; i < 88; i++) {
        if (i == 78 || i == 79 || i == 87) continue;
        EXPECT_EQ(cd[i], 0) << "code directory byte " << i;
    }
    EXPECT_EQ(cd[78], 0x40);  // execSegLimit 0x4000, big-endian
    EXPECT_EQ(cd[79], 0x00);
    EXPECT_EQ(cd[87], 1);  // the main binary
    EXPECT_EQ(std::string((const char *)cd + 88), "test");
    for (u32 i = 0; i < 4; i++) {
        u8 d[32];
        u32 len = i < 3 ? 4096 : 0x30a0 - 3 * 4096;
        macho64_sha256(file.data() + 4096 * i, len, d);
        EXPECT_EQ(hex(cd + 93 + 32 * i, 32), hex(d, 32)) << "slot " << i;
    }
    for (u32 i = 241; i < 256; i++) EXPECT_EQ(blob[i], 0) << "padding byte " << i;
}

TEST(CodeSignature, PagesAndIdentifier) {
    std::vector<u8> file;
    // A limit on a page boundary: exactly Q / 4096 slots; one byte more adds a
    // slot of one byte.
    std::vector<u8> even = signed_blob(8192, "", 0x2000, 0, &file);
    EXPECT_EQ(even[20 + 31], 2);
    EXPECT_EQ(even[20 + 19], 89);  // hashOffset with the empty identifier
    EXPECT_EQ(even[20 + 88], 0);
    EXPECT_EQ(even[20 + 87], 0);  // a dynamic library
    std::vector<u8> odd = signed_blob(8193, "", 0x2000, 0, &file);
    EXPECT_EQ(odd[20 + 31], 3);
    u8 d[32];
    macho64_sha256(file.data() + 8192, 1, d);
    EXPECT_EQ(hex(odd.data() + 20 + 89 + 64, 32), hex(d, 32));
    EXPECT_EQ(mo_codesig_reserve(8193, 0), 208u);  // 109 + 96 rounded to 16
}

// A change below the limit changes exactly its page's slot; the blob's own
// bytes are never hashed.
TEST(CodeSignature, OneByteOnePage) {
    std::vector<u8> file;
    std::vector<u8> base = signed_blob(0x5000, "id", 0x1000, 1, &file);
    file[0x2345] ^= 1;
    mo_codesig_write(file.data(), 0x5000, "id", 0x1000, 1);
    std::vector<u8> changed(file.begin() + 0x5000, file.end());
    u32 slots = 20 + 88 + 3;
    for (u32 i = 0; i < 5; i++) {
        bool same = memcmp(base.data() + slots + 32 * i, changed.data() + slots + 32 * i, 32) == 0;
        EXPECT_EQ(same, i != 2) << "slot " << i;
    }
    file[0x2345] ^= 1;
    file[0x5000 + 100] ^= 0x5a;  // inside the old signature
    mo_codesig_write(file.data(), 0x5000, "id", 0x1000, 1);
    EXPECT_EQ(std::vector<u8>(file.begin() + 0x5000, file.end()), base);
}

#ifndef _WIN32
// A 64-bit Mach-O header with one LC_CODE_SIGNATURE, filler up to the limit, signed.
std::vector<u8> synthetic_image(u32 q, const char *ident, u32 flags) {
    u32 z = mo_codesig_reserve(q, (u32)strlen(ident));
    std::vector<u8> f = filler(q, q + 7);
    f.resize(q + z);
    const u32 words[] = {0xfeedfacf, 0x0100000c, 0, flags ? 2u : 6u, 1, 16, 0, 0, 0x1d, 16, q, z};
    for (u32 i = 0; i < ZIRK_COUNTOF(words); i++)
        for (u32 k = 0; k < 4; k++) f[4 * i + k] = (u8)(words[i] >> (8 * k));
    mo_codesig_write(f.data(), q, ident, q < 0x4000 ? q : 0x4000, flags);
    return f;
}

#endif

TEST(CodeSignature, PythonJudgeRecomputesHashes) {
#ifdef _WIN32
    GTEST_SKIP() << "python3 is a Linux program, not run from the Windows build";
#else
    if (!have("python3")) SKIP_WITHOUT("python3");
    struct Image {
        u32 q;
        const char *ident;
        u32 flags;
    };
    const Image images[] = {
        {0x30a0, "test", 1}, {4096, "", 0}, {8192, "com.example.lib", 0}, {8208, "a.out", 1},
        {64, "x", 1},        {0x41230, "program-with-a-longer-identifier", 1},
    };
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string cmd = "python3 '" ZIRK_TEST_DATA "/writers/codesig_check.py'";
    std::vector<std::string> want;
    for (size_t i = 0; i < ZIRK_COUNTOF(images); i++) {
        std::vector<u8> f = synthetic_image(images[i].q, images[i].ident, images[i].flags);
        std::string path = dir.path + "/img" + std::to_string(i);
        ASSERT_TRUE(write_file(path, f));
        cmd += " '" + path + "'";
        // The code directory's own hash, as the judge computes it.
        const u8 *cd = f.data() + images[i].q + 20;
        u32 cd_len = (u32)cd[4] << 24 | (u32)cd[5] << 16 | (u32)cd[6] << 8 | cd[7];
        u8 d[32];
        macho64_sha256(cd, cd_len, d);
        want.push_back("cdhash " + hex(d, 32) + " " + images[i].ident + "\n");
    }
    std::string out = run(cmd + " 2>&1");
    std::string expect;
    for (const std::string &w : want) expect += w;
    EXPECT_EQ(out, expect);

    // The judge sees a wrong slot: one byte changed after signing.
    std::vector<u8> f = synthetic_image(0x30a0, "test", 1);
    f[0x1001] ^= 0x80;
    std::string path = dir.path + "/tampered";
    ASSERT_TRUE(write_file(path, f));
    std::string bad = run("python3 '" ZIRK_TEST_DATA "/writers/codesig_check.py' '" + path + "' 2>&1");
    EXPECT_NE(bad.find("FAIL:"), std::string::npos) << bad;
    EXPECT_NE(bad.find("slot 1"), std::string::npos) << bad;
#endif
}

}  // namespace
