// The Mach-O writers on hand-made code-generation results: the layout of the
// smallest executable and library, the export trie of several names, the
// signature over both, and the refusals (a 65,536th symbol of one library).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "writers/macho_sign.h"
#include "writers/writers.h"

namespace {

// Assembles little-endian values byte by byte, so p needs no alignment. The top byte is cast to
// u32 before the shift because a promoted int would overflow for values from 0x80 up.
u32 rd32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u64 rd64(const u8 *p) { return rd32(p) | static_cast<u64>(rd32(p + 4)) << 32; }

// Owns the arena, the function list and the code bytes, while r only points into them. The Result
// must therefore outlive every use of r.
struct Result {
    ZirkArena *arena = zirk_arena_create(0);
    CodegenResult r{};
    std::vector<CodegenFunction> fns;
    std::vector<u8> code;
    Result(TargetId t, u32 code_len) : code(code_len, 0xC3) {
        r.target = t;
    }
    // Keeps the name pointer without copying the text, so the name must live as long as the
    // Result. The tests pass string literals.
    void fn(const char *name, u32 off, u32 size, bool exported = false) {
        CodegenFunction f{};
        f.name = name;
        f.name_len = static_cast<u32>(strlen(name));
        f.code_offset = off;
        f.code_size = size;
        f.exported = exported;
        fns.push_back(f);
    }
    // Call this after the last fn(): a later push_back may move the vector's storage and leave
    // r.fns dangling, and fn_count would miss the new entry.
    void finish() {
        r.fns = fns.data();
        r.fn_count = r.fn_cap = static_cast<u32>(fns.size());
        r.code = code.data();
        r.code_len = static_cast<u32>(code.size());
    }
    ~Result() { zirk_arena_destroy(arena); }
};

// Offset of the first load command `cmd`, or 0.
u32 find_cmd(const u8 *f, u32 cmd) {
    // Load commands start after the 32-byte header, so 0 can never be a real match. Each command
    // holds its own length at byte 4, which gives the step to the next one.
    u32 at = 32;
    for (u32 i = 0; i < rd32(f + 16); i++) {
        if (rd32(f + at) == cmd) return at;
        at += rd32(f + at + 4);
    }
    return 0;
}

TEST(Macho, SmallestExecutable) {
    Result x(ZIRK_TARGET_MACOS, 4);
    x.fn("main", 0, 4);
    x.finish();
    ImageBuffer img;
    macho64_emit(&img, x.arena, &x.r, nullptr);
    ASSERT_NE(img.bytes, nullptr) << (img.error ? img.error : "");
    const u8 *f = img.bytes;
    EXPECT_EQ(rd32(f + 16), 12u);   // ncmds
    EXPECT_EQ(rd32(f + 20), 552u);  // sizeofcmds
    u32 text = 32 + 72;             // __TEXT after __PAGEZERO
    // Skips the 72-byte segment command to its first section header, whose file offset field is at
    // byte 48.
    EXPECT_EQ(rd32(f + text + 72 + 48), 0x270u);  // __text offset: the 18-byte stub padded to 32 before main
    u32 sym = find_cmd(f, 0x2);
    ASSERT_NE(sym, 0u);
    // Follows the symbol table's file offset to its first entry and reads the address at byte 8:
    // image base 0x100000000 + 0x270 + 32 bytes of stub = 0x100000290.
    EXPECT_EQ(rd64(f + rd32(f + sym + 8) + 8), 0x100000290ull);  // _main
    u32 cf = find_cmd(f, 0x80000034);
    EXPECT_EQ(rd32(f + cf + 12), 48u);  // the chained-fixup blob
    EXPECT_EQ(rd32(f + rd32(f + cf + 8) + 32), 3u);  // seg_count
    EXPECT_EQ(img.size, 4384u);
    EXPECT_EQ(find_cmd(f, 0xC), 0u);  // no library
    // The signature names a.out and hashes the file below it.
    u32 cs = find_cmd(f, 0x1D);
    // The code directory starts 20 bytes into the signature, and its identifier 88 bytes into the
    // directory.
    const u8 *cd = f + rd32(f + cs + 8) + 20;
    EXPECT_STREQ(reinterpret_cast<const char *>(cd + 88), "a.out");
    u8 h[32];
    macho64_sha256(f, 4096, h);
    // The hash slots follow the identifier and its NUL, and "a.out" takes 6 bytes with it. Slot 0
    // covers the file's first 4096 bytes, headers included, so a header changed after signing
    // would break the match.
    const u8 *slot0 = cd + 88 + 6;
    EXPECT_EQ(memcmp(h, slot0, 32), 0);
    free(img.bytes);
}

TEST(Macho, ExecutableNeedsMain) {
    Result x(ZIRK_TARGET_MACOS_ARM64, 4);
    // A main exists by name but has no code, and that alone must make the writer refuse, leaving
    // no buffer to free.
    x.fn("main", 0, 0);
    x.finish();
    ImageBuffer img;
    macho64_emit(&img, x.arena, &x.r, "p");
    EXPECT_EQ(img.bytes, nullptr);
    EXPECT_EQ(img.size, 0u);
}

TEST(Macho, BareLibrary) {
    Result x(ZIRK_TARGET_MACOS, 8);
    x.fn("f", 0, 8);
    x.finish();
    ImageBuffer img;
    macho64_emit_dylib(&img, x.arena, &x.r, "out/libbare.dylib");
    ASSERT_NE(img.bytes, nullptr);
    const u8 *f = img.bytes;
    EXPECT_EQ(rd32(f + 12), 6u);  // MH_DYLIB
    EXPECT_EQ(rd32(f + 16), 11u);
    EXPECT_EQ(rd32(f + 20), 504u);
    // The library has no __PAGEZERO, so its __TEXT command comes directly after the header, 72
    // bytes earlier than in the executable.
    EXPECT_EQ(rd32(f + 32 + 72 + 48), 0x220u);
    u32 cf = find_cmd(f, 0x80000034), tr = find_cmd(f, 0x80000033), st = find_cmd(f, 0x2);
    EXPECT_EQ(rd32(f + cf + 12), 56u);
    EXPECT_EQ(rd32(f + rd32(f + cf + 8) + 32), 2u);
    ASSERT_EQ(rd32(f + tr + 12), 8u);
    // The function is not exported, so the trie is just a root with no value and no children,
    // padded to 8 bytes.
    const u8 k_trie[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(f + rd32(f + tr + 8), k_trie, 8), 0);
    EXPECT_EQ(rd32(f + st + 12), 0u);  // no symbols
    EXPECT_EQ(rd32(f + st + 20), 8u);
    EXPECT_EQ(memcmp(f + rd32(f + st + 16), "\x20\0\0\0\0\0\0\0", 8), 0);
    u32 id = find_cmd(f, 0xD);
    // Only the base name of the output path goes into the install name; "out/" is dropped.
    EXPECT_STREQ(reinterpret_cast<const char *>(f + id + 24), "@rpath/libbare.dylib");
    free(img.bytes);
}

TEST(Macho, ExportTrieOfSeveralNames) {
    Result x(ZIRK_TARGET_MACOS, 0x38);
    // Addresses H + offset with H = 0x220.
    x.fn("a", 0x08, 8, true);
    x.fn("ab", 0x20, 8, true);
    x.fn("abc", 0x18, 8, true);
    x.fn("abd", 0x00, 8, true);
    x.fn("b", 0x10, 8, true);
    x.fn("q", 0x30, 8, true);
    x.fn("b", 0x28, 8, true);  // a second "b": only the first is exported
    x.finish();
    ImageBuffer img;
    macho64_emit_dylib(&img, x.arena, &x.r, "libt.dylib");
    ASSERT_NE(img.bytes, nullptr);
    const u8 *f = img.bytes;
    u32 tr = find_cmd(f, 0x80000033);
    // Each node is a value length, the value (flags, then the address as ULEB128), a child count,
    // and children as label, NUL and node offset. The root leads by "_" to offset 5, which
    // branches to "a" at 0x10, "b" at 0x2D and "q" at 0x32. At 0x10, A8 04 decodes to 0x28 + 4 *
    // 128 = 0x228, which is H + 0x08. The node for "b" holds 0x230, the address of the first "b".
    static const u8 k_trie[56] = {0x00, 0x01, 0x5F, 0x00, 0x05, 0x00, 0x03, 0x61, 0x00, 0x10, 0x62, 0x00, 0x2D, 0x71,
                                  0x00, 0x32, 0x03, 0x00, 0xA8, 0x04, 0x01, 0x62, 0x00, 0x18, 0x03, 0x00, 0xC0, 0x04,
                                  0x02, 0x63, 0x00, 0x23, 0x64, 0x00, 0x28, 0x03, 0x00, 0xB8, 0x04, 0x00, 0x03, 0x00,
                                  0xA0, 0x04, 0x00, 0x03, 0x00, 0xB0, 0x04, 0x00, 0x03, 0x00, 0xD0, 0x04, 0x00, 0x00};
    ASSERT_EQ(rd32(f + tr + 12), 56u);
    EXPECT_EQ(memcmp(f + rd32(f + tr + 8), k_trie, 56), 0);
    u32 st = find_cmd(f, 0x2);
    EXPECT_EQ(rd32(f + st + 12), 6u);
    free(img.bytes);
}

TEST(Macho, LibraryOfTooManySymbolsIsRefused) {
    for (u32 n : {65535u, 65536u}) {
        Result x(ZIRK_TARGET_MACOS_ARM64, 4);
        x.fn("main", 0, 4);
        x.finish();
        // Sized once and never grown, so the c_str() pointers stored in the imports stay valid
        // until the writer has run.
        std::vector<std::string> names(n);
        std::vector<CodegenImport> ims(n);
        for (u32 i = 0; i < n; i++) {
            names[i] = "s" + std::to_string(i);
            ims[i] = CodegenImport{names[i].c_str(), static_cast<u32>(names[i].size()), "libmany.dylib", 13, 0};
        }
        x.r.imports = ims.data();
        x.r.import_count = n;
        ImageBuffer img;
        macho64_emit(&img, x.arena, &x.r, "many");
        if (n == 65535) {
            EXPECT_NE(img.bytes, nullptr);
        } else {
            EXPECT_EQ(img.bytes, nullptr);
            ASSERT_NE(img.error, nullptr);
            EXPECT_NE(std::string(img.error).find("65,535"), std::string::npos);
        }
        // Runs for both counts: after the refusal bytes is null, which free accepts.
        free(img.bytes);
    }
}

}  // namespace
