#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "front/arena.h"
#include "front/diag.h"
#include "front/regions.h"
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

// The table full (run in a child: the table is the process's): the last
// index is given out and read back, never wrapped to a small one; a name
// more gets none, a name already there keeps its index, and a parse of a
// file under a name more is refused by name with one diagnostic (its
// positions would name no file), while a known file still parses with its
// positions naming it. Returns what went wrong, or "".
std::string fill_the_file_name_table() {
    const u32 known = zirk_file_id("full/known.zirk");
    if (!known) return "no index for the first name";
    u32 last = 0;
    char name[64];
    for (u32 i = 0; zirk_file_count() < ZIRK_FILE_ID_MAX; i++) {
        snprintf(name, sizeof name, "full/%u.zirk", i);
        last = zirk_file_id(name);
        if (!last) return "no index for " + std::string(name) + " before the table was full";
    }
    if (last != ZIRK_FILE_ID_MAX) return "the last index given is " + std::to_string(last);
    if (!zirk_file_name(last) || strcmp(zirk_file_name(last), name) != 0) return "the last name reads back otherwise";
    if (zirk_file_id(name) != last) return "the last name has another index when asked again";
    if (zirk_file_id("full/one-more.zirk") != 0) return "a name past the table got an index";
    if (zirk_file_count() != ZIRK_FILE_ID_MAX) return "the count passed the table's size";
    if (zirk_file_id("full/known.zirk") != known) return "a known name lost its index";

    struct Diags {
        std::vector<std::string> text;
        static void add(const Diagnostic *d, void *user) {
            static_cast<Diags *>(user)->text.push_back(std::to_string(d->loc.file_id) + ":" +
                                                       std::to_string(d->loc.line) + ": " + d->message);
        }
    } diags;
    const char src[] = "fn f() -> i64 { return 1; }\n";
    ZirkArena *arena = zirk_arena_create(0);
    AstModule *m = zirk_parse_source(arena, src, sizeof src - 1, "full/one-more.zirk", Diags::add, &diags);
    std::string want = "0:0: 'full/one-more.zirk': too many source files; positions tell at most 65535 file names "
                       "apart in one process";
    std::string got;
    for (const std::string &d : diags.text) got += d + "\n";
    if (m || diags.text.size() != 1 || diags.text[0] != want) {
        zirk_arena_destroy(arena);
        return "the parse of a name more gave\n" + got;
    }
    diags.text.clear();
    const char bad[] = "fn f() -> i64 { return 1 }\n";
    m = zirk_parse_source(arena, bad, sizeof bad - 1, "full/known.zirk", Diags::add, &diags);
    std::string at = std::to_string(known) + ":1: ";
    bool named = !diags.text.empty() && diags.text[0].compare(0, at.size(), at) == 0;
    zirk_arena_destroy(arena);
    if (!named) return "a known file's error does not name it: " + (diags.text.empty() ? "" : diags.text[0]);
    return "";
}

TEST(Positions, AFullFileNameTableRefusesTheNameMoreByName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string why = fill_the_file_name_table();
            fprintf(stderr, "%s", why.empty() ? "ok" : why.c_str());
            fflush(stderr);
            std::_Exit(why.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^ok$");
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
