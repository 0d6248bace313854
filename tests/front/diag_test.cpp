/*
 * Checks the source manager and the diagnostic renderer by their exact results: line tables
 * against offsets worked out in the test, rendered output against literal bytes. A test registers
 * texts with a manager built on the fixture's arena, asks for lines or renders a Diagnostic into a
 * Capture, and compares what take() returns. Registered texts and paths are kept as pointers, so
 * the strings behind them must stay in place while lines are looked up, unless the text has been
 * released. Some tests fill the arena on purpose to reach the failure paths, or overwrite a
 * released text to show it is no longer read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codegen/pool.h"
#include "front/diag.h"
#include "front/sys.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Widened to u64 on both platforms, so the file names below are built the same way from either.
// The id keeps test processes that run at once from sharing a temporary file.
u64 process_id() { return GetCurrentProcessId(); }
#else
u64 process_id() { return static_cast<u64>(getpid()); }
#endif

// The exact bytes a render call writes: a binary file in the temporary
// directory stands in for standard error.
struct Capture {
    std::string path;
    // Null when there is no temporary directory or the file could not be opened; take() then
    // returns a marker text that matches no expected output, so the comparison fails visibly.
    FILE *f = nullptr;

    Capture() {
        char tmp[1100];
        if (!zirk_temp_dir(tmp, sizeof tmp)) return;
        // Shared by the captures of the process: two made within one second have the same process
        // id and time, and only this number tells their files apart.
        static u32 serial = 0;
        path = std::string(tmp) + "zirk-diag-test-" + std::to_string(process_id()) + "-" +
               std::to_string(++serial) + "-" + std::to_string(time(nullptr));
        f = zirk_fopen(path.c_str(), "w+b");
    }
    ~Capture() {
        if (f) fclose(f);
        zirk_remove(path.c_str());
    }
    // Returns the bytes written since the previous take() and empties the file, so one Capture can
    // serve a whole table of cases. The stream is replaced on the way, so callers pass cap.f
    // afresh to each render instead of keeping a copy of the pointer.
    std::string take() {
        std::string s;
        if (!f) return "<no capture file>";
        // A stream open for update must be flushed or repositioned between writing and reading;
        // rewind also moves back to the first byte written.
        fflush(f);
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
        // Mode "w+b" truncates, which is what drops the bytes just returned. Binary mode keeps LF
        // and CR LF as written, also on Windows.
        f = zirk_fopen(path.c_str(), "w+b");
        return s;
    }
};

struct Diag : ::testing::Test {
    ZirkArena *arena = nullptr;
    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    // Gives a line as a string, with "<null>" for a refused lookup so that it differs from an
    // empty line, which is "".
    std::string line_of(ZirkSrcmgr *sm, i32 index, u32 line) {
        // Starts at a value no expected line has as its length, so a lookup that returned a
        // pointer without setting the length would show up as a wrong string.
        u64 len = 99;
        const char *p = zirk_srcmgr_get_line(sm, index, line, &len);
        return p ? std::string(p, len) : "<null>";
    }
};

// Leaves `a` so that an allocation beyond `keep` (up to 7 more) bytes needs a
// new block, and that block cannot be had.
void starve(ZirkArena *a, u64 keep) {
    ArenaBlock *t = a->tail;
    // Guarantees that the new fill level is not below the old one, so live allocations are not
    // handed out again. With capacity 4096 and keep 1024, used may be at most 3064 and becomes
    // 3072. ASSERT returns from this helper only, not from the test that calls it.
    ASSERT_GE(t->capacity - t->used, keep + 8);
    t->used = (t->capacity - keep) & ~static_cast<u64>(7);  // keeps u32 tables aligned
    a->last = nullptr;
    // 2^62 bytes is 4 EiB, more than a host can supply, so the request for a next block fails
    // instead of succeeding on a large machine.
    a->next_size = 1ull << 62;
}

TEST_F(Diag, LineTablesFollowLfBytes) {
    struct Case {
        const char *text;
        // Given by hand because one text holds a NUL byte, where strlen would stop early.
        u64 len;
        u32 lines;
        std::vector<std::string> want;  // lines 1..lines
    } cases[] = {
        {"", 0, 1, {""}},
        {"abc", 3, 1, {"abc"}},
        {"abc\n", 4, 2, {"abc", ""}},
        {"a\r\nb\n\r\n", 7, 4, {"a", "b", "", ""}},
        {"\r\n", 2, 2, {"", ""}},
        {"x\r\r\n", 4, 2, {"x", ""}},
        {"\xEF\xBB\xBF" "fn main\nx", 12, 2, {"fn main", "x"}},
        {"\xEF\xBB\xBF", 3, 1, {""}},
        {"\xEF\xBB" "a", 3, 1, {"\xEF\xBB" "a"}},      // not a whole mark
        {"a\0b\nc", 5, 2, {std::string("a\0b", 3), "c"}},  // NUL bytes are text
    };
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    ASSERT_NE(sm, nullptr);
    for (const Case &c : cases) {
        // The cases share one manager and one path: equal paths are accepted and each gets the
        // next index, which the failure messages print to name the case.
        i32 idx = zirk_srcmgr_add(sm, "p", c.text, c.len);
        ASSERT_GE(idx, 0);
        ASSERT_TRUE(zirk_srcmgr_table(sm, idx)) << idx;
        EXPECT_EQ(sm->sources[idx].line_count, c.lines) << idx;
        for (u32 l = 1; l <= c.lines; l++) EXPECT_EQ(line_of(sm, idx, l), c.want[l - 1]) << idx << ":" << l;
        // Lines count from 1, so 0 and the number after the last line are the two nearest misses.
        EXPECT_EQ(line_of(sm, idx, 0), "<null>");
        EXPECT_EQ(line_of(sm, idx, c.lines + 1), "<null>");
    }
    EXPECT_FALSE(zirk_arena_out_of_memory(arena));
}

TEST_F(Diag, LineTableGrowsPastItsFirstSize) {
    std::string text;
    // 3000 lines that each end in LF make 3001 table entries, the last for the empty line after
    // the final break.
    for (int i = 1; i <= 3000; i++) text += "line " + std::to_string(i) + "\n";
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    i32 idx = zirk_srcmgr_add(sm, "big.zirk", text.data(), text.size());
    ASSERT_EQ(idx, 0);
    ASSERT_TRUE(zirk_srcmgr_table(sm, idx));
    EXPECT_EQ(sm->sources[0].line_count, 3001u);
    EXPECT_GE(sm->sources[0].line_cap, 3001u);
    // Numbers on both sides of 256, the table's first size, and of 512, where an entry lost or
    // shifted while growing would show, plus the first and last numbered lines.
    for (u32 l : {1u, 255u, 256u, 257u, 512u, 513u, 2999u, 3000u})
        EXPECT_EQ(line_of(sm, 0, l), "line " + std::to_string(l));
    EXPECT_EQ(line_of(sm, 0, 3001), "");
}

// Line breaks at every place within and across the blocks the table is
// built in (sixteen and eight bytes), and in the bytes left over, between
// bytes that differ from LF in the top bit only: the table is each LF's
// offset plus one, in order.
TEST_F(Diag, LineTableFindsBreaksAtEveryOffset) {
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    ASSERT_NE(sm, nullptr);
    std::vector<std::string> texts;  // the manager keeps pointers to them
    // 12 lengths times 5 steps make 60 texts, within the 64 reserved. Without this a push_back
    // could move the strings, and short ones hold their bytes inside the object, so registered
    // pointers would dangle.
    texts.reserve(64);
    for (u32 len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 31u, 33u, 47u})
        for (u32 step : {1u, 2u, 3u, 5u, 16u}) {
            std::string text(len, '\x8a');
            std::vector<u32> want = {0};
            // With len 9 and step 3 the breaks fall at offsets 2, 5 and 8, so the table must be 0,
            // 3, 6, 9; the last entry equals the length and stands for an empty last line. With
            // len 8 and step 16 there is no break and the table is just 0.
            for (u32 i = step - 1; i < len; i += step) {
                text[i] = '\n';
                want.push_back(i + 1);
            }
            texts.push_back(text);
            i32 idx = zirk_srcmgr_add(sm, "p", texts.back().data(), texts.back().size());
            ASSERT_GE(idx, 0);
            ASSERT_TRUE(zirk_srcmgr_table(sm, idx));
            const SrcmgrSource *src = &sm->sources[idx];
            ASSERT_EQ(src->line_count, (u32)want.size()) << len << "/" << step;
            for (u32 k = 0; k < want.size(); k++) EXPECT_EQ(src->line_starts[k], want[k]) << len << "/" << step << " #" << k;
        }
}

// A long text is tabled in parts on the worker pool: the table is the one
// a single pass makes, whatever the number of threads and wherever a part's
// cut falls (in a line, just after a break, in a run of empty lines).
TEST_F(Diag, LongTextIsTabledInPartsAsInOnePass) {
    std::string text;
    // Goes on until the text is at least 9 MiB, long enough for the split into parts that this
    // test is about.
    for (u32 i = 0; text.size() < (9u << 20); i++) {
        text += "line " + std::to_string(i);
        // Every seventh line is followed by three breaks, which leaves two empty lines in a row
        // for a cut to fall between.
        text += i % 7 == 0 ? "\n\n\n" : "\n";
    }
    text += "tail";
    // The reference is made by a plain byte loop here, so it does not depend on the code under
    // test or on the thread count.
    std::vector<u32> want = {0};
    for (u32 i = 0; i < text.size(); i++)
        if (text[i] == '\n') want.push_back(i + 1);
    // The thread count is a setting outside the fixture, so it is saved here and put back at the
    // end for the tests that run later.
    u32 before = codegen_threads();
    for (u32 threads : {1u, 2u, 3u, 8u}) {
        codegen_set_threads(threads);
        // A new manager for each thread count makes the table be built again; a second lookup in
        // the same manager would only return the one already there.
        ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
        i32 idx = zirk_srcmgr_add(sm, "long.zirk", text.data(), text.size());
        ASSERT_EQ(idx, 0) << threads;
        ASSERT_TRUE(zirk_srcmgr_table(sm, idx)) << threads;
        const SrcmgrSource *src = &sm->sources[0];
        // Must come before the memcmp, and must stop the test, because the comparison reads as
        // many entries as `want` has.
        ASSERT_EQ(src->line_count, (u32)want.size()) << threads;
        EXPECT_EQ(memcmp(src->line_starts, want.data(), want.size() * sizeof(u32)), 0) << threads;
        EXPECT_EQ(line_of(sm, 0, src->line_count), "tail");
    }
    codegen_set_threads(before);
}

TEST_F(Diag, LookupsOfPathsAndIndexes) {
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    EXPECT_EQ(zirk_srcmgr_add(sm, "a.zirk", "x", 1), 0);
    EXPECT_EQ(zirk_srcmgr_add(sm, "A.zirk", "y", 1), 1);
    EXPECT_EQ(zirk_srcmgr_add(sm, "a.zirk", "z", 1), 2);
    // A source without a path is still registered and takes an index, but no search finds it, not
    // even one for null.
    EXPECT_EQ(zirk_srcmgr_add(sm, nullptr, "w", 1), 3);
    EXPECT_EQ(zirk_srcmgr_find(sm, "a.zirk"), 0);  // the first of equal paths
    EXPECT_EQ(zirk_srcmgr_find(sm, "A.zirk"), 1);  // case counts
    EXPECT_EQ(zirk_srcmgr_find(sm, "./a.zirk"), -1);
    EXPECT_EQ(zirk_srcmgr_find(sm, nullptr), -1);
    EXPECT_EQ(zirk_srcmgr_find(nullptr, "a.zirk"), -1);
    EXPECT_STREQ(zirk_srcmgr_path(sm, 1), "A.zirk");
    EXPECT_EQ(zirk_srcmgr_path(sm, 3), nullptr);
    EXPECT_EQ(zirk_srcmgr_path(sm, 4), nullptr);
    EXPECT_EQ(zirk_srcmgr_path(sm, -1), nullptr);
    EXPECT_EQ(line_of(sm, 4, 1), "<null>");
    EXPECT_EQ(line_of(sm, -1, 1), "<null>");
    EXPECT_EQ(line_of(nullptr, 0, 1), "<null>");
    EXPECT_EQ(zirk_srcmgr_get_line(sm, 2, 1, nullptr)[0], 'z');  // out length optional
}

TEST_F(Diag, RegistrationRefusesWhatItCannotTable) {
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    EXPECT_EQ(zirk_srcmgr_create(nullptr), nullptr);
    EXPECT_EQ(zirk_srcmgr_add(nullptr, "p", "x", 1), -1);
    EXPECT_EQ(zirk_srcmgr_add(sm, "p", nullptr, 5), -1);
    // Offsets past 4 GiB do not fit the table: refused before a byte is read.
    EXPECT_EQ(zirk_srcmgr_add(sm, "p", "x", (1ull << 32) + 1), -1);
    // The refused calls took no slot, so the loop below still starts at index 0. It fills indexes
    // 0 to 255, and the next add is refused and leaves the count at 256.
    EXPECT_EQ(sm->count, 0u);
    for (int i = 0; i < ZIRK_SRCMGR_MAX; i++) ASSERT_EQ(zirk_srcmgr_add(sm, "p", "x\ny", 3), i);
    EXPECT_EQ(zirk_srcmgr_add(sm, "q", "x", 1), -1);
    EXPECT_EQ(sm->count, 256u);
    EXPECT_EQ(zirk_srcmgr_find(sm, "q"), -1);
}

// Registering reads nothing of the text: its table is built at the first
// line asked for, once, and kept for the lines asked for after.
TEST_F(Diag, LineTableIsBuiltAtTheFirstLineAskedFor) {
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    ASSERT_EQ(zirk_srcmgr_add(sm, "a", "one\ntwo\nthree", 13), 0);
    ASSERT_EQ(zirk_srcmgr_add(sm, "b", "x\ny", 3), 1);
    EXPECT_EQ(sm->sources[0].line_starts, nullptr);
    EXPECT_EQ(sm->sources[0].line_count, 0u);
    EXPECT_EQ(line_of(sm, 0, 2), "two");
    const u32 *table = sm->sources[0].line_starts;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(sm->sources[0].line_count, 3u);
    EXPECT_EQ(sm->sources[1].line_starts, nullptr);  // only the source asked for
    u64 used = arena->tail->used;
    EXPECT_EQ(line_of(sm, 0, 3), "three");
    EXPECT_EQ(line_of(sm, 0, 4), "<null>");
    EXPECT_TRUE(zirk_srcmgr_table(sm, 0));
    EXPECT_EQ(sm->sources[0].line_starts, table);  // not built again
    EXPECT_EQ(arena->tail->used, used);
    EXPECT_FALSE(zirk_srcmgr_table(sm, 2));
    EXPECT_FALSE(zirk_srcmgr_table(sm, -1));
    EXPECT_FALSE(zirk_srcmgr_table(nullptr, 0));
}

// A released text is read again from its file when a line is asked for, and
// used only while the file holds the same bytes: a file changed (even to the
// same length) or removed shows no lines, and asking again reads nothing.
TEST_F(Diag, ReleasedTextIsReadAgainOnlyWhenUnchanged) {
    char tmp[1100];
    ASSERT_TRUE(zirk_temp_dir(tmp, sizeof tmp));
    std::string base = std::string(tmp) + "zirk-srcmgr-" + std::to_string(process_id()) + "-";
    // Has a byte-order mark and one CR LF, so the comparison with the file must be on raw bytes
    // while the lines shown have both removed.
    const char *text = "\xEF\xBB\xBF" "fn main() {\n    let x = 1\r\n}\n";
    struct Case {
        const char *name;
        const char *on_disk;  // null: the file is removed
        bool shown;
        // Covers both states at release. A table built earlier must not be used on a changed file:
        // "same length" has identical line offsets, and only the letter y in place of x tells it
        // apart.
        bool tabled;  // a line was asked for before the release
    };
    const Case cases[] = {
        {"same", text, true, false},
        {"same, tabled first", text, true, true},
        {"same length", "\xEF\xBB\xBF" "fn main() {\n    let y = 1\r\n}\n", false, true},
        {"longer", "\xEF\xBB\xBF" "fn main() {\n    let x = 1\r\n}\n\n", false, false},
        {"shorter", "fn main() {\n", false, false},
        {"removed", nullptr, false, true},
    };
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    std::vector<std::string> paths;  // the manager keeps the caller's paths
    // As with texts, a reallocation would move short paths and leave the manager with dangling
    // pointers.
    paths.reserve(sizeof cases / sizeof cases[0]);
    for (const Case &c : cases) {
        paths.push_back(base + std::to_string(paths.size()));
        const std::string &path = paths.back();
        // Text mode would write CR LF for LF on Windows, and the file would then differ from the
        // registered bytes.
        FILE *f = zirk_fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text, 1, strlen(text), f);
        fclose(f);
        std::string owned = text;  // the caller's text, freed after the release
        i32 index = zirk_srcmgr_add(sm, path.c_str(), owned.data(), owned.size());
        ASSERT_GE(index, 0);
        if (c.tabled) {
            EXPECT_EQ(line_of(sm, index, 3), "}") << c.name;
        }
        zirk_srcmgr_release(sm, index);
        zirk_srcmgr_release(sm, index);  // a second release changes nothing
        EXPECT_EQ(sm->sources[index].text, nullptr) << c.name;
        // Overwrites the old buffer in place, so a lookup that still read from it would return
        // question marks instead of lines that happen to be right.
        owned.assign(owned.size(), '?');
        if (c.on_disk) {
            f = zirk_fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(c.on_disk, 1, strlen(c.on_disk), f);
            fclose(f);
        } else {
            zirk_remove(path.c_str());
        }
        // The second round must answer as the first did, whether the text was accepted or refused.
        for (u32 again = 0; again < 2; again++) {
            EXPECT_EQ(line_of(sm, index, 1), c.shown ? "fn main() {" : "<null>") << c.name;
            EXPECT_EQ(line_of(sm, index, 2), c.shown ? "    let x = 1" : "<null>") << c.name;
        }
        Capture cap;
        DiagRenderOptions opts = {sm, -1, 1, false, 0, 0};
        Diagnostic d = {DIAG_ERROR, zirk_loc_in(sm->sources[index].path, 2, 9), "m", nullptr};
        zirk_diag_render_to(cap.f, &d, &opts);
        // The header needs no source text and is written in each case; the quoted line and caret
        // follow only if the text could be read back. Column 9 is the x, so eight spaces stand
        // before the caret.
        std::string want = std::string(sm->sources[index].path) + ":2:9: error: m\n";
        if (c.shown) want += "    2 |     let x = 1\n      |         ^\n";
        EXPECT_EQ(cap.take(), want) << c.name;
        zirk_remove(path.c_str());
    }
    // An index that was not registered and a null manager must simply be ignored.
    zirk_srcmgr_release(sm, 99);
    zirk_srcmgr_release(nullptr, 0);
}

TEST_F(Diag, FailedAllocationsLeaveTheManagerAsItWas) {
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    ASSERT_EQ(zirk_srcmgr_add(sm, "first", "a\nb", 3), 0);
    ASSERT_TRUE(zirk_srcmgr_table(sm, 0));

    // The second table cannot be had: registering needs no room, the table
    // and its lines are refused, and asking again is refused again.
    starve(arena, 0);  // under 8 bytes left
    EXPECT_EQ(zirk_srcmgr_add(sm, "second", "c", 1), 1);
    EXPECT_FALSE(zirk_srcmgr_table(sm, 1));
    EXPECT_TRUE(zirk_arena_out_of_memory(arena));
    EXPECT_EQ(line_of(sm, 1, 1), "<null>");
    // A failed build leaves the same state as one never started, null and 0, so no partly filled
    // table can be taken for a finished one.
    EXPECT_EQ(sm->sources[1].line_starts, nullptr);
    EXPECT_EQ(sm->sources[1].line_count, 0u);
    EXPECT_EQ(sm->count, 2u);
    EXPECT_STREQ(zirk_srcmgr_path(sm, 1), "second");
    EXPECT_EQ(line_of(sm, 0, 2), "b");

    // Room for the first size of a table but not for 301 entries.
    zirk_arena_destroy(arena);
    arena = zirk_arena_create(0);
    sm = zirk_srcmgr_create(arena);
    ASSERT_EQ(zirk_srcmgr_add(sm, "first", "a\nb", 3), 0);
    ASSERT_TRUE(zirk_srcmgr_table(sm, 0));
    starve(arena, 256 * sizeof(u32));
    // 300 breaks need 301 entries, 1204 bytes, while at most 1031 are left: the first size of 1024
    // bytes fits and the growth fails, so the build stops after part of the table is filled.
    std::string text(300, '\n');
    ASSERT_EQ(zirk_srcmgr_add(sm, "second", text.data(), text.size()), 1);
    EXPECT_EQ(line_of(sm, 1, 300), "<null>");
    EXPECT_TRUE(zirk_arena_out_of_memory(arena));
    EXPECT_EQ(sm->sources[1].line_starts, nullptr);
    EXPECT_EQ(line_of(sm, 0, 2), "b");
}

// ---------------------------------------------------------------------------
// Rendering

const char k_text_a[] = "let x = 1\n\t\tfoo(bar)\r\nlast";
// The literal is split after the mark because a hex escape takes as many hex digits as follow, and
// the f of "fn" is one.
const char k_text_bom[] = "\xEF\xBB\xBF" "fn main\n";

struct RenderCase {
    const char *name;
    // 1 selects the rich style with quoted line, caret and note; the cases use 0 and 2 for the
    // plain one, which ignores `color` and `note`.
    u32 style;
    bool color;
    bool with_srcmgr;
    // Index of the source to quote when `file` is null; -1 or an index out of range means none. A
    // path that is given but not registered does not fall back to it.
    i32 default_source;
    u32 severity;
    const char *file;
    u32 line, col;
    const char *message;
    const char *note;
    const char *want;
};

// The caret's padding repeats the tabs of the quoted line and puts a space for other bytes, so it
// lines up at any tab width: column 5 of "\t\tfoo(bar)" gives two tabs and two spaces. Column 0 is
// drawn like column 1, and column 8 of the four-byte "last" still gets seven spaces.
const RenderCase k_render_cases[] = {
    // Rich style without colour.
    {"rich caret", 1, false, true, -1, DIAG_ERROR, "a.zirk", 1, 5, "bad thing", nullptr,
     "a.zirk:1:5: error: bad thing\n    1 | let x = 1\n      |     ^\n"},
    {"rich caret under tabs", 1, false, true, -1, DIAG_WARNING, "a.zirk", 2, 5, "w", nullptr,
     "a.zirk:2:5: warning: w\n    2 | \t\tfoo(bar)\n      | \t\t  ^\n"},
    {"rich column 1", 1, false, true, -1, DIAG_NOTE, "a.zirk", 2, 1, "n", nullptr,
     "a.zirk:2:1: note: n\n    2 | \t\tfoo(bar)\n      | ^\n"},
    {"rich column 0", 1, false, true, -1, DIAG_ERROR, "a.zirk", 3, 0, "m", nullptr,
     "a.zirk:3:0: error: m\n    3 | last\n      | ^\n"},
    {"rich column beyond the line", 1, false, true, -1, DIAG_ERROR, "a.zirk", 3, 8, "m", nullptr,
     "a.zirk:3:8: error: m\n    3 | last\n      |        ^\n"},
    {"rich byte-order mark", 1, false, true, -1, DIAG_ERROR, "bom.zirk", 1, 1, "m", nullptr,
     "bom.zirk:1:1: error: m\n    1 | fn main\n      | ^\n"},
    {"rich empty last line", 1, false, true, -1, DIAG_ERROR, "bom.zirk", 2, 1, "m", nullptr,
     "bom.zirk:2:1: error: m\n    2 | \n      | ^\n"},
    {"rich line 0", 1, false, true, -1, DIAG_ERROR, "a.zirk", 0, 0, "m", nullptr,
     "a.zirk:0:0: error: m\n"},
    {"rich line past the text", 1, false, true, -1, DIAG_ERROR, "a.zirk", 4, 1, "m", nullptr,
     "a.zirk:4:1: error: m\n"},
    {"rich unregistered path", 1, false, true, 0, DIAG_ERROR, "zz.zirk", 1, 1, "m", nullptr,
     "zz.zirk:1:1: error: m\n"},
    {"rich path compared exactly", 1, false, true, -1, DIAG_ERROR, "./a.zirk", 1, 1, "m", nullptr,
     "./a.zirk:1:1: error: m\n"},
    {"rich no srcmgr", 1, false, false, 0, DIAG_ERROR, "a.zirk", 1, 1, "m", nullptr,
     "a.zirk:1:1: error: m\n"},
    {"rich default source", 1, false, true, 1, DIAG_ERROR, nullptr, 1, 3, "m", nullptr,
     "error: m\n    1 | fn main\n      |   ^\n"},
    {"rich no default source", 1, false, true, -1, DIAG_ERROR, nullptr, 1, 3, "m", nullptr,
     "error: m\n"},
    {"rich default source out of range", 1, false, true, 7, DIAG_ERROR, nullptr, 1, 3, "m",
     nullptr, "error: m\n"},
    {"rich note", 1, false, true, -1, DIAG_ERROR, "a.zirk", 1, 1, "m", "try this",
     "a.zirk:1:1: error: m\n    1 | let x = 1\n      | ^\n      = try this\n"},
    {"rich note without a source line", 1, false, true, -1, DIAG_ERROR, "a.zirk", 0, 0, "m",
     "try this", "a.zirk:0:0: error: m\n      = try this\n"},
    {"rich unknown severity", 1, false, false, -1, 9, nullptr, 0, 0, "m", nullptr, "???: m\n"},
    // Rich style with colour.
    {"colour error with source and note", 1, true, true, -1, DIAG_ERROR, "a.zirk", 1, 5, "bad",
     "hint",
     "\033[1ma.zirk:1:5: \033[31merror: \033[0m\033[1mbad\n\033[0m"
     "\033[36m    1 | \033[0mlet x = 1\n"
     "\033[36m      | \033[0m\033[32m    ^\033[0m\n"
     "\033[36m      = \033[0mhint\n"},
    {"colour warning without file", 1, true, false, -1, DIAG_WARNING, nullptr, 0, 0, "w", nullptr,
     "\033[1m\033[33mwarning: \033[0m\033[1mw\n\033[0m"},
    {"colour note", 1, true, false, -1, DIAG_NOTE, "n.zirk", 2, 3, "n", nullptr,
     "\033[1mn.zirk:2:3: \033[36mnote: \033[0m\033[1mn\n\033[0m"},
    {"colour unknown severity", 1, true, false, -1, 3, nullptr, 0, 0, "m", nullptr,
     "\033[1m???: \033[0m\033[1mm\n\033[0m"},
    // Plain style: one line, no note, no colour.
    {"plain with source", 0, false, true, -1, DIAG_ERROR, "a.zirk", 1, 5, "bad", "hint",
     "a.zirk:1:5: error: bad | let x = 1\n"},
    {"plain crlf line", 2, true, true, -1, DIAG_WARNING, "a.zirk", 2, 1, "w", nullptr,
     "a.zirk:2:1: warning: w | \t\tfoo(bar)\n"},
    {"plain line 0", 0, false, true, -1, DIAG_ERROR, "a.zirk", 0, 3, "m", nullptr,
     "a.zirk:0:3: error: m\n"},
    {"plain default source", 0, false, true, 0, DIAG_NOTE, nullptr, 3, 1, "n", nullptr,
     "note: n | last\n"},
    {"plain unregistered path", 0, false, true, 0, DIAG_ERROR, "b.zirk", 1, 1, "m", nullptr,
     "b.zirk:1:1: error: m\n"},
};

TEST_F(Diag, RendersBothStylesByteForByte) {
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    // The order matters: the table's default_source values count on a.zirk being 0 and bom.zirk
    // being 1.
    ASSERT_EQ(zirk_srcmgr_add(sm, "a.zirk", k_text_a, strlen(k_text_a)), 0);
    ASSERT_EQ(zirk_srcmgr_add(sm, "bom.zirk", k_text_bom, strlen(k_text_bom)), 1);
    Capture cap;
    for (const RenderCase &c : k_render_cases) {
        DiagRenderOptions opts = {c.with_srcmgr ? sm : nullptr, c.default_source, c.style, c.color, 0, 0};
        Diagnostic d = {c.severity, zirk_loc_in(c.file, c.line, c.col), c.message, c.note};
        zirk_diag_render_to(cap.f, &d, &opts);
        EXPECT_EQ(cap.take(), c.want) << c.name;
        EXPECT_EQ(opts.error_count, 0u) << c.name;  // only the DiagFn counts
    }
}

TEST_F(Diag, RendersPlainWithoutOptionsAndWideLineNumbers) {
    Capture cap;
    Diagnostic d = {DIAG_ERROR, zirk_loc_in("f.zirk", 3, 4), "m", "not shown"};
    // Null options mean the plain style with no source to quote, and a null diagnostic writes
    // nothing at all.
    zirk_diag_render_to(cap.f, &d, nullptr);
    EXPECT_EQ(cap.take(), "f.zirk:3:4: error: m\n");
    zirk_diag_render_to(cap.f, nullptr, nullptr);
    EXPECT_EQ(cap.take(), "");

    std::string text(123456, '\n');
    text += "tail";
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    ASSERT_EQ(zirk_srcmgr_add(sm, "big", text.data(), text.size()), 0);
    DiagRenderOptions opts = {sm, 0, 1, false, 0, 0};
    Diagnostic distant = {DIAG_ERROR, zirk_loc(0, 123457, 2), "m", nullptr};
    zirk_diag_render_to(cap.f, &distant, &opts);
    EXPECT_EQ(cap.take(), "error: m\n 123457 | tail\n      |  ^\n");
}

// A long line is quoted as 160 bytes around the caret (80 before it), with
// "..." where it was cut; the message is written whole.
TEST_F(Diag, LongLinesAreQuotedAroundTheCaretAndMessagesWhole) {
    std::string line(5000, 'x');
    // A digit at every tenth byte, counting up, so a window that is off by a few bytes compares
    // unequal, which a run of plain x would hide.
    for (size_t i = 0; i < line.size(); i += 10) line[i] = '0' + (char)(i / 10 % 10);
    std::string utf8;
    // Column 200 is byte 199, the second half of a character. The window 119 to 279 would cut one
    // at both ends, so it becomes 120 to 278, 158 bytes, with the caret 79 in. Column 201 gives
    // 120 to 280, already on whole characters.
    for (int i = 0; i < 300; i++) utf8 += "\xC3\xA9";  // 600 bytes of two-byte characters
    std::string fits(160, 'y');
    std::string text = line + "\n" + utf8 + "\n" + fits + "\n\tab" + std::string(300, 'z');
    std::string message(3000, 'm');
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    ASSERT_EQ(zirk_srcmgr_add(sm, "l", text.data(), text.size()), 0);
    // Column 4000 is byte 3999, so the window starts at 3919 and the caret stands 80 bytes in,
    // after three more columns for the dots. Near the end the window slides back to stay 160 wide:
    // column 5000 of 5000 starts at 4840, caret at 159. Column 9000 is past the line and is drawn
    // just after its last byte. A line of exactly 160 bytes is not cut.
    struct Case {
        u32 line, col;
        std::string want;
    } cases[] = {
        {1, 4000, "    1 | ..." + line.substr(3919, 160) + "...\n      |    " + std::string(80, ' ') + "^\n"},
        {1, 3, "    1 | " + line.substr(0, 160) + "...\n      |   ^\n"},
        {1, 5000, "    1 | ..." + line.substr(4840) + "\n      |    " + std::string(159, ' ') + "^\n"},
        {1, 9000, "    1 | ..." + line.substr(4840) + "\n      |    " + std::string(160, ' ') + "^\n"},
        // Cut at whole characters: a window that would begin or end inside
        // one is one byte narrower at that side.
        {2, 200, "    2 | ..." + utf8.substr(120, 158) + "...\n      |    " + std::string(79, ' ') + "^\n"},
        {2, 201, "    2 | ..." + utf8.substr(120, 160) + "...\n      |    " + std::string(80, ' ') + "^\n"},
        {3, 160, "    3 | " + fits + "\n      | " + std::string(159, ' ') + "^\n"},
        {4, 2, "    4 | \tab" + std::string(157, 'z') + "...\n      | \t^\n"},
    };
    Capture cap;
    for (const Case &c : cases) {
        DiagRenderOptions opts = {sm, 0, 1, false, 0, 0};
        Diagnostic d = {DIAG_ERROR, zirk_loc(0, c.line, c.col), message.c_str(), nullptr};
        zirk_diag_render_to(cap.f, &d, &opts);
        EXPECT_EQ(cap.take(), "error: " + message + "\n" + c.want) << c.line << ":" << c.col;
    }
    // The plain style quotes the same window.
    DiagRenderOptions plain = {sm, 0, 0, false, 0, 0};
    Diagnostic d = {DIAG_ERROR, zirk_loc(0, 1, 4000), "m", nullptr};
    zirk_diag_render_to(cap.f, &d, &plain);
    EXPECT_EQ(cap.take(), "error: m | ..." + line.substr(3919, 160) + "...\n");
}

// No control byte of a message, a note or a quoted line reaches the output:
// messages write it as \xHH, quoted lines as '?' (one column, the caret
// stays aligned); tabs stay.
TEST_F(Diag, ControlBytesAreEscaped) {
    const char text[] = "let s = \"\x1b[2J\";\tx\x7f\n";
    ZirkSrcmgr *sm = zirk_srcmgr_create(arena);
    ASSERT_EQ(zirk_srcmgr_add(sm, "c.zirk", text, strlen(text)), 0);
    Capture cap;
    DiagRenderOptions rich = {sm, -1, 1, false, 0, 0};
    // Column 16 is the tab after the semicolon, so 15 spaces precede the caret. The escape byte at
    // column 10 lies before it; written as four characters in the quoted line it would push the
    // rest three columns away from the caret.
    Diagnostic d = {DIAG_ERROR, zirk_loc_in("c.zirk", 1, 16), "bad \x1b[31mred\x07\tend", "see \x1b]0;title\x07"};
    zirk_diag_render_to(cap.f, &d, &rich);
    EXPECT_EQ(cap.take(), "c.zirk:1:16: error: bad \\x1b[31mred\\x07\tend\n"
                          "    1 | let s = \"?[2J\";\tx?\n"
                          "      |                ^\n"
                          "      = see \\x1b]0;title\\x07\n");
    DiagRenderOptions plain = {sm, -1, 0, false, 0, 0};
    zirk_diag_render_to(cap.f, &d, &plain);
    EXPECT_EQ(cap.take(), "c.zirk:1:16: error: bad \\x1b[31mred\\x07\tend | let s = \"?[2J\";\tx?\n");
}

TEST_F(Diag, ErrorLimitSuppressesOnceAndKeepsWarnings) {
    // One options object serves the whole sequence, because the running error count lives in it.
    // With a limit of 2 the third error prints the notice instead of itself, and later ones print
    // nothing.
    DiagRenderOptions opts = {nullptr, -1, 0, false, 2, 0};
    struct Step {
        u32 severity;
        const char *want;
    } steps[] = {
        {DIAG_ERROR, "error: e1\n"},
        {DIAG_NOTE, "note: e1\n"},
        {DIAG_ERROR, "error: e2\n"},
        {DIAG_ERROR, "... further errors suppressed (--max-errors 2)\n"},
        {DIAG_ERROR, ""},
        {DIAG_WARNING, "warning: e4\n"},
        {DIAG_ERROR, ""},
        {DIAG_NOTE, "note: e5\n"},
    };
    Capture cap;
    int n = 0;
    for (const Step &s : steps) {
        // Only errors advance the number, so a note or warning carries that of the latest error,
        // shown or not: the last note reads e5 although e5 itself was suppressed.
        if (s.severity == DIAG_ERROR) n++;
        std::string msg = "e" + std::to_string(n);
        Diagnostic d = {s.severity, SrcLoc{}, msg.c_str(), nullptr};
        zirk_diag_render_fn_to(cap.f, &d, &opts);
        EXPECT_EQ(cap.take(), s.want) << msg;
    }
    // Suppressed errors count too: two shown, one replaced by the notice and two silent make five.
    EXPECT_EQ(opts.error_count, 5u);

    // No limit: every error is rendered and counted.
    DiagRenderOptions unlimited = {nullptr, -1, 0, false, 0, 0};
    Diagnostic e = {DIAG_ERROR, SrcLoc{}, "x", nullptr};
    for (int i = 0; i < 50; i++) zirk_diag_render_fn_to(cap.f, &e, &unlimited);
    std::string all;
    for (int i = 0; i < 50; i++) all += "error: x\n";
    EXPECT_EQ(cap.take(), all);
    EXPECT_EQ(unlimited.error_count, 50u);

    // The count saturates instead of wrapping back under the limit.
    DiagRenderOptions full = {nullptr, -1, 0, false, 3, UINT32_MAX};
    // One more than 4294967295 would wrap to 0, below the limit of 3, and the error would be
    // printed. The empty output also shows that the notice is not repeated.
    zirk_diag_render_fn_to(cap.f, &e, &full);
    EXPECT_EQ(cap.take(), "");
    EXPECT_EQ(full.error_count, UINT32_MAX);
}

TEST_F(Diag, EmitBuildsTheRecord) {
    struct Seen {
        int calls = 0;
        Diagnostic d{};
        void *user = nullptr;
    } seen;
    // A lambda without captures converts to a plain function pointer, so its only way to the
    // test's state is the `user` pointer, which must arrive unchanged.
    DiagFn fn = [](const Diagnostic *d, void *user) {
        Seen *s = static_cast<Seen *>(user);
        s->calls++;
        // Copies the record, since the checks run after the callback has returned; its strings are
        // literals and stay valid.
        s->d = *d;
        s->user = user;
    };
    zirk_diag_emit(fn, &seen, DIAG_WARNING, zirk_loc_in("f", 7, 9), "msg", "nt");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.user, &seen);
    EXPECT_EQ(seen.d.severity, static_cast<u32>(DIAG_WARNING));
    EXPECT_STREQ(zirk_loc_file(seen.d.loc), "f");
    EXPECT_EQ(seen.d.loc.line, 7u);
    EXPECT_EQ(seen.d.loc.col, 9u);
    EXPECT_STREQ(seen.d.message, "msg");
    EXPECT_STREQ(seen.d.note, "nt");

    // The two null strings are treated differently: a missing message arrives as "", so a handler
    // can print it directly, while a missing note stays null, which tells it apart from an empty
    // one.
    zirk_diag_emit(fn, &seen, DIAG_ERROR, SrcLoc{}, nullptr, nullptr);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_STREQ(seen.d.message, "");
    EXPECT_EQ(seen.d.note, nullptr);

    zirk_diag_emit(nullptr, &seen, DIAG_ERROR, SrcLoc{}, "m", nullptr);  // nothing happens
    EXPECT_EQ(seen.calls, 2);
}

}  // namespace
