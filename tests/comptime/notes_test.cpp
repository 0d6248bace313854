// Errors inside a generator's expansion: the error at its place, and the
// note "in m.gen, called here" at the call unless the error lies on the
// call's own text (same line, at or after the call's column).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comptime/ct_local.h"
#include "front/arena.h"

namespace {

struct Said {
    u32 severity;
    u32 line, col;
    std::string message;
};

void collect(const Diagnostic *d, void *user) {
    static_cast<std::vector<Said> *>(user)->push_back({d->severity, static_cast<u32>(d->loc.line), static_cast<u32>(d->loc.col), d->message});
}

}  // namespace

TEST(ComptimeNotes, AnErrorOutsideTheCallPointsAtTheCall) {
    ZirkArena *arena = zirk_arena_create(1u << 16);
    std::vector<Said> said;
    ComptimeState st;
    memset(&st, 0, sizeof st);
    st.arena = arena;
    st.diag = collect;
    st.user = &said;
    const char file[] = "main.zirk";
    std::string other = "gen.zirk", same = "main.zirk";
    st.gen_name = "gen";
    st.gen_name_len = 3;
    st.gen_module = "m";
    st.gen_module_len = 1;
    st.call_site = zirk_loc_in(file, 7, 10);
    struct {
        SrcLoc at;
        bool noted;
    } cases[] = {
        {zirk_loc_in(other.c_str(), 3, 5), true},  // in the generator's module
        {zirk_loc_in(file, 6, 12), true},           // another line of the caller
        {zirk_loc_in(file, 7, 4), true},            // before the call on its line
        {zirk_loc_in(same.c_str(), 7, 10), false},  // the call itself (equal text, not the same pointer)
        {zirk_loc_in(file, 7, 22), false},          // an argument of the call
        {SrcLoc{}, true},         // no position at all
    };
    for (const auto &c : cases) {
        said.clear();
        EXPECT_EQ(ct_error(&st, c.at, "boom"), 1);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said[0].severity, (u32)DIAG_ERROR);
        EXPECT_EQ(said[0].message, "boom");
        if (!c.noted) {
            EXPECT_EQ(said.size(), 1u) << c.at.line << ":" << c.at.col;
            EXPECT_EQ(zirk_loc_file(st.last_note), nullptr);
            continue;
        }
        ASSERT_EQ(said.size(), 2u) << c.at.line << ":" << c.at.col;
        EXPECT_EQ(said[1].severity, (u32)DIAG_NOTE);
        EXPECT_EQ(said[1].message, "in m.gen, called here");
        EXPECT_EQ(said[1].line, 7u);
        EXPECT_EQ(said[1].col, 10u);
        EXPECT_EQ(st.last_note.line, 7u);
    }
    // A generator of the module being compiled has no qualifier; outside a
    // generator call there is no note.
    st.gen_module = nullptr;
    st.gen_module_len = 0;
    said.clear();
    ct_error(&st, zirk_loc_in(file, 2, 1), "boom");
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].message, "in gen, called here");
    st.gen_name = nullptr;
    said.clear();
    ct_error(&st, zirk_loc_in(file, 2, 1), "boom");
    EXPECT_EQ(said.size(), 1u);
    EXPECT_TRUE(st.failed);
    zirk_arena_destroy(arena);
}

