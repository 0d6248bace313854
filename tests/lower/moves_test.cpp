// Moves of managed locals as lowered: which declarations and assignments
// take a local's value over (no string_copy, the local's drop skipped) and
// which copy, counted in the lowered function; each program also runs in
// the machine and leaves no allocation alive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bi_fixture.h"
#include "lower_fixture.h"

namespace {

const char *k_head = "@profile(t1);\n"
                     "fn mk(n: i64) -> string { return \"v{n}\"; }\n"
                     "fn use(s: string) -> i64 { return s.len; }\n";

struct Lowered : BiModule {
    explicit Lowered(const std::string &body) : BiModule(std::string(k_head) + body, LOWER) {}
    u32 count(u32 op) const {
        for (u32 i = 0; m && i < m->fn_count; i++) {
            const TacFn *f = &m->fns[i];
            if (f->name_len != 4 || memcmp(f->name, "main", 4) != 0) continue;
            u32 n = 0;
            for (u32 b = 0; b < f->block_count; b++)
                for (u32 k = 0; k < f->blocks[b].instr_count; k++) n += f->blocks[b].instrs[k].op == op;
            return n;
        }
        return 0;
    }
};

struct MoveCase {
    const char *what;
    const char *main_body;
    u32 copies;  // string_copy in main
    u32 drops;   // string_drop in main
    i64 result;
};

TEST(LowerMoves, LastUsesMoveAndEveryOtherUseCopies) {
    const MoveCase cases[] = {
        {"declared from a local nothing reads after: moved, only b dropped",
         "var a = mk(1); var b = a; return use(b);", 0, 1, 2},
        {"read after the declaration: copied, both dropped",
         "var a = mk(1); var b = a; return use(b) + use(a);", 1, 2, 4},
        {"declared outside the loop that declares b: copied on every turn",
         "var a = mk(1); var t: i64 = 0; var i: i64 = 0;\n"
         "while (i < 2) { var b = a; t += use(b); i += 1; }\n"
         "return t;",
         1, 2, 4},
        {"inside a branch: copied",
         "var a = mk(1); var t: i64 = 0; if (t == 0) { var b = a; t = use(b); } return t;", 1, 2, 2},
        {"a defer reads it: copied",
         "var a = mk(1); defer { use(a); } var b = a; return use(b);", 1, 2, 2},
        {"a view of it is kept: copied",
         "var a = mk(12); let v: []const u8 = a[0..2]; var b = a; return use(b) + v.len;", 1, 2, 5},
        {"its address is taken: copied",
         "var a = mk(1); let p = &a; var b = a; return use(b) + use(*p);", 1, 2, 4},
        {"passed by value before: still moved",
         "var a = mk(1); var t = use(a); var b = a; return use(b) + t;", 0, 1, 4},
        {"the source assigned next without a call: moved, the assignment drops nothing",
         "var a = mk(1); var b = a; a = \"xyz\"; return use(b) + use(a);", 1, 2, 5},
        {"the source assigned next from a call: copied",
         "var a = mk(1); var b = a; a = mk(22); return use(b) + use(a);", 1, 3, 5},
        {"assigned to an older local: moved, the older value dropped",
         "var a = mk(1); var b = mk(333); b = a; return use(b);", 0, 2, 2},
        {"assigned to itself through another name after: copied",
         "var a = mk(1); var b = mk(333); b = a; return use(b) + use(a);", 1, 3, 4},
        {"a later name that only begins like it: still moved",
         "var a = mk(1); var b = a; var ab = mk(22); return use(b) + use(ab);", 0, 2, 5},
    };
    for (const MoveCase &k : cases) {
        Lowered l(std::string("pub fn main() -> i64 { ") + k.main_body + " }\n");
        ASSERT_NE(l.m, nullptr) << k.what << "\n" << l.all();
        EXPECT_EQ(l.count(TAC_STRING_COPY), k.copies) << k.what;
        EXPECT_EQ(l.count(TAC_STRING_DROP), k.drops) << k.what;
        i64 live = -1;
        EXPECT_EQ(run_main(l.m, &live), k.result) << k.what;
        EXPECT_EQ(live, 0) << k.what;
    }
}

// A struct literal that initialises a local takes a local given as one of
// its fields over, also in a nested literal; read afterwards, it is copied.
TEST(LowerMoves, StructLiteralFieldsMoveLocals) {
    const char *types = "struct In { s: string; }\nstruct Out { name: string; inner: In; n: i64; }\n";
    const struct {
        const char *body;
        u32 copies;
        i64 result;
    } cases[] = {
        {"var a = mk(1); var b = mk(22); var o = Out { name: a, inner: In { s: b }, n: 1 }; return use(o.name) + use(o.inner.s);", 0, 5},
        {"var a = mk(1); var o = Out { name: a, inner: In { s: a }, n: 1 }; return use(o.name) + use(o.inner.s);", 2, 4},
        {"var a = mk(1); var o = Out { name: a, inner: In { s: mk(3) }, n: 1 }; return use(o.name) + use(a);", 1, 4},
    };
    for (const auto &k : cases) {
        Lowered l(std::string(types) + "pub fn main() -> i64 { " + k.body + " }\n");
        ASSERT_NE(l.m, nullptr) << k.body << "\n" << l.all();
        EXPECT_EQ(l.count(TAC_STRING_COPY), k.copies) << k.body;
        i64 live = -1;
        EXPECT_EQ(run_main(l.m, &live), k.result) << k.body;
        EXPECT_EQ(live, 0) << k.body;
    }
}

// A returned local is handed back as it is, unless a defer that runs after
// the value is taken reads or changes it: then the caller gets a copy.
TEST(LowerMoves, ReturnedLocalsMoveUnlessADeferReadsThem) {
    Lowered plain("fn f() -> string { var s = mk(1); defer { use(mk(5)); } return s; }\n"
                  "pub fn main() -> i64 { return use(f()); }\n");
    Lowered deferred("fn f() -> string { var s = mk(1); defer { s = mk(999); } return s; }\n"
                     "pub fn main() -> i64 { return use(f()); }\n");
    for (Lowered *l : {&plain, &deferred}) {
        ASSERT_NE(l->m, nullptr) << l->all();
        i64 live = -1;
        EXPECT_EQ(run_main(l->m, &live), 2);
        EXPECT_EQ(live, 0);
    }
}

// A move never happens in a deferred body or in an inlined call's body,
// and a loop body that declares the local moves it on every turn while
// the turns that leave before the use drop it themselves.
TEST(LowerMoves, DeferredAndInlinedBodiesCopyAndEarlyExitsDrop) {
    Lowered d("pub fn main() -> i64 { var t: i64 = 0; defer { var a = mk(1); var b = a; use(b); } return t; }\n");
    ASSERT_NE(d.m, nullptr) << d.all();
    EXPECT_EQ(d.count(TAC_STRING_COPY), 1u);
    Lowered in("@inline fn twice(n: i64) -> i64 { var a = mk(n); var b = a; return use(b) * 2; }\n"
               "pub fn main() -> i64 { return twice(5); }\n");
    ASSERT_NE(in.m, nullptr) << in.all();
    EXPECT_EQ(in.count(TAC_STRING_COPY), 1u);
    i64 live = -1;
    EXPECT_EQ(run_main(in.m, &live), 4);
    EXPECT_EQ(live, 0);
    Lowered loop("pub fn main() -> i64 { var t: i64 = 0; var i: i64 = 0;\n"
                 "while (i < 6) { var a = mk(i); i += 1; if (i == 2) { continue; } if (i == 6) { break; }\n"
                 "var b = a; t += use(b); if (i == 4) { break; } }\n"
                 "return t; }\n");
    ASSERT_NE(loop.m, nullptr) << loop.all();
    EXPECT_EQ(loop.count(TAC_STRING_COPY), 0u);
    live = -1;
    EXPECT_EQ(run_main(loop.m, &live), 6);
    EXPECT_EQ(live, 0);
}

}  // namespace
