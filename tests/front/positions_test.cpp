#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "front/diag.h"
#include "front/scanner.h"

namespace {

// Lines and columns past their fields give the field's maximum, never a
// small wrapped value; the rest come back as made.
TEST(Positions, TheMakerSaturatesLinesAndColumns) {
    struct Case {
        u64 line, col;
        u32 want_line, want_col;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 1, 1, 1},
        {ZIRK_LOC_LINE_MAX, ZIRK_LOC_COL_MAX, ZIRK_LOC_LINE_MAX, ZIRK_LOC_COL_MAX},
        {ZIRK_LOC_LINE_MAX + 1ull, ZIRK_LOC_COL_MAX + 1ull, ZIRK_LOC_LINE_MAX, ZIRK_LOC_COL_MAX},
        {1ull << 28, 1ull << 20, ZIRK_LOC_LINE_MAX, ZIRK_LOC_COL_MAX},  // would wrap to 0
        {(1ull << 28) + 5, (1ull << 20) + 7, ZIRK_LOC_LINE_MAX, ZIRK_LOC_COL_MAX},
        {0xFFFFFFFFull, 0xFFFFFFFFull, ZIRK_LOC_LINE_MAX, ZIRK_LOC_COL_MAX},
        {~0ull, ~0ull, ZIRK_LOC_LINE_MAX, ZIRK_LOC_COL_MAX},
    };
    const u32 id = zirk_file_id("saturate.zirk");
    for (const Case &c : cases) {
        SrcLoc l = zirk_loc(id, c.line, c.col);
        EXPECT_EQ(l.line, c.want_line) << c.line;
        EXPECT_EQ(l.col, c.want_col) << c.col;
        EXPECT_EQ(l.file_id, id);
        EXPECT_STREQ(zirk_loc_file(l), "saturate.zirk");
    }
}

// The maker sets the whole word: two positions made alike are the same
// bytes whatever the storage held before (instructions are compared and
// hashed byte for byte).
TEST(Positions, AMadePositionSetsEveryByte) {
    static_assert(sizeof(SrcLoc) == 8, "one word");
    const u32 id = zirk_file_id("bytes.zirk");
    SrcLoc a, b;
    memset(&a, 0xFF, sizeof a);
    memset(&b, 0x00, sizeof b);
    a = zirk_loc(id, 12, 34);
    b = zirk_loc(id, 12, 34);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    SrcLoc none;
    memset(&none, 0xA5, sizeof none);
    none = zirk_loc(0, 0, 0);
    const unsigned char zero[8] = {};
    EXPECT_EQ(memcmp(&none, zero, sizeof none), 0);
    EXPECT_EQ(zirk_loc_file(none), nullptr);
}

// A name is registered once: the same text gives the same index from any
// pointer, the table keeps its own copy, and no name reads as none.
TEST(Positions, FileNamesAreInternedByTheirText) {
    EXPECT_EQ(zirk_file_id(nullptr), 0u);
    EXPECT_EQ(zirk_file_name(0), nullptr);
    EXPECT_EQ(zirk_file_name(ZIRK_FILE_ID_MAX), nullptr);  // never given out here
    EXPECT_EQ(zirk_file_name(ZIRK_FILE_ID_MAX + 1u), nullptr);

    char buf[32];
    strcpy(buf, "src/intern.zirk");
    const u32 a = zirk_file_id(buf);
    ASSERT_NE(a, 0u);
    const char *kept = zirk_file_name(a);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, static_cast<const char *>(buf));
    strcpy(buf, "overwritten.zirk");  // the caller's text may go away
    EXPECT_STREQ(zirk_file_name(a), "src/intern.zirk");
    EXPECT_EQ(zirk_file_id("src/intern.zirk"), a);
    EXPECT_EQ(zirk_file_name(a), kept);  // the copy never moves

    const u32 b = zirk_file_id("src/intern.zir");  // a prefix is another name
    const u32 c = zirk_file_id("");
    EXPECT_NE(b, a);
    EXPECT_NE(c, 0u);
    EXPECT_NE(c, a);
    EXPECT_STREQ(zirk_file_name(c), "");
    EXPECT_EQ(zirk_loc_in("src/intern.zirk", 3, 4).file_id, a);
    EXPECT_EQ(zirk_loc_in(nullptr, 3, 4).file_id, 0u);
}

// Threads registering overlapping names at once agree on every index.
TEST(Positions, ConcurrentRegistrationGivesOneIndexPerName) {
    enum { THREADS = 8, NAMES = 200 };
    std::vector<std::string> names;
    for (u32 i = 0; i < NAMES; i++) names.push_back("concurrent/" + std::to_string(i) + ".zirk");
    std::vector<std::vector<u32>> got(THREADS, std::vector<u32>(NAMES));
    std::vector<std::thread> ts;
    for (u32 t = 0; t < THREADS; t++) {
        ts.emplace_back([&, t] {
            for (u32 k = 0; k < NAMES; k++) {
                u32 i = (k * 7 + t * 31) % NAMES;  // each thread in its own order
                got[t][i] = zirk_file_id(names[i].c_str());
            }
        });
    }
    for (std::thread &t : ts) t.join();
    for (u32 i = 0; i < NAMES; i++) {
        ASSERT_NE(got[0][i], 0u) << i;
        for (u32 t = 1; t < THREADS; t++) EXPECT_EQ(got[t][i], got[0][i]) << i;
        EXPECT_STREQ(zirk_file_name(got[0][i]), names[i].c_str());
        for (u32 j = 0; j < i; j++) ASSERT_NE(got[0][i], got[0][j]) << i << " " << j;
    }
}

// A token far along a long line gets the largest column, not its column
// wrapped into a small wrong one; tokens before the limit keep theirs.
TEST(Positions, ALongLinesColumnsSaturate) {
    ZirkArena *arena = zirk_arena_create(1 << 16);
    ASSERT_NE(arena, nullptr);
    struct Case {
        u64 blanks;  // spaces before the name
        u32 want_col;
    } cases[] = {
        {ZIRK_LOC_COL_MAX - 2ull, ZIRK_LOC_COL_MAX - 1},
        {ZIRK_LOC_COL_MAX - 1ull, ZIRK_LOC_COL_MAX},
        {ZIRK_LOC_COL_MAX, ZIRK_LOC_COL_MAX},             // would wrap to 0
        {ZIRK_LOC_COL_MAX + 1ull, ZIRK_LOC_COL_MAX},      // would wrap to 1
        {3ull * ZIRK_LOC_COL_MAX + 9, ZIRK_LOC_COL_MAX},  // would wrap to 11
    };
    for (const Case &c : cases) {
        std::string text = "a\n" + std::string(c.blanks, ' ') + "name b\nc";
        ZirkScanner *s = zirk_scanner_create(arena, text.data(), text.size(), "long.zirk");
        ASSERT_NE(s, nullptr);
        Token t;
        zirk_scanner_next(&t, s);
        EXPECT_EQ(t.loc.line, 1u);
        EXPECT_EQ(t.loc.col, 1u);
        do zirk_scanner_next(&t, s);
        while (t.kind != TOK_IDENT && t.kind != TOK_EOF);
        ASSERT_EQ(t.kind, static_cast<u32>(TOK_IDENT));
        EXPECT_EQ(std::string(t.text, t.len), "name");
        EXPECT_EQ(t.loc.line, 2u) << c.blanks;
        EXPECT_EQ(t.loc.col, c.want_col) << c.blanks;
        EXPECT_STREQ(zirk_loc_file(t.loc), "long.zirk");
        zirk_scanner_next(&t, s);  // "b", further along: saturated too, never below
        EXPECT_EQ(std::string(t.text, t.len), "b");
        EXPECT_GE(t.loc.col, c.want_col) << c.blanks;
        zirk_scanner_next(&t, s);
        while (t.kind != TOK_IDENT && t.kind != TOK_EOF) zirk_scanner_next(&t, s);
        EXPECT_EQ(std::string(t.text, t.len), "c");
        EXPECT_EQ(t.loc.line, 3u);
        EXPECT_EQ(t.loc.col, 1u);
    }
    zirk_arena_destroy(arena);
}

}  // namespace
