// `#part` twins: which struct-returning functions get one, and which reads
// of a call result go through it (a call of the twin in main) rather than
// through a whole copy (a call of the function itself). main's result says
// the value read is right either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower.h"
#include "tac/tac.h"
#include "lower_fixture.h"

namespace {

struct Outcome {
    bool lowered = false;
    std::string twins;  // names of the functions with a twin, each followed by ' '
    u32 twin_calls = 0, plain_calls = 0;  // calls in main of f#part and of f
    i64 result = 0, live = 0;
    std::string errors;
};

// The module lowered from one source, or null with the errors in *errors.
TacModule *lower_source(ZirkArena *arena, const std::string &src, std::string *errors) {
    auto collect = [](const Diagnostic *d, void *user) {
        if (d->severity == 2) *static_cast<std::string *>(user) += std::string(d->message) + "\n";
    };
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect, errors);
    if (!ast || !zirk_typecheck(arena, ast, collect, errors) || !errors->empty()) return nullptr;
    return zirk_lower(arena, ast, collect, errors);
}

bool named(const TacFn *f, const char *n) { return f->name_len == strlen(n) && memcmp(f->name, n, f->name_len) == 0; }

Outcome lower_and_run(const std::string &body) {
    std::string src = "@profile(t1);\n"
                      "struct In { a: i32; b: i64; }\n"
                      "struct S { id: i64; in_: In; arr: [4]In; xs: []In; }\n" +
                      body;
    Outcome o;
    ZirkArena *arena = zirk_arena_create(1 << 20);
    TacModule *m = lower_source(arena, src, &o.errors);
    for (u32 i = 0; m && i < m->fn_count; i++) {
        const TacFn *f = &m->fns[i];
        if (f->part_twin) {
            o.twins += std::string(f->name, f->name_len) + " ";
            const TacFn *w = &m->fns[f->part_twin - 1];
            EXPECT_EQ(w->twin_source, i + 1);
            EXPECT_EQ(w->ret_kind, static_cast<u32>(RK_PTR));
        }
        if (!named(f, "main")) continue;
        o.lowered = true;
        for (u32 b = 0; b < f->block_count; b++)
            for (u32 k = 0; k < f->blocks[b].instr_count; k++) {
                const TacInstr *in = &f->blocks[b].instrs[k];
                if (in->op != TAC_CALL) continue;
                const TacFn *g = &m->fns[in->a.value];
                if (g->twin_source) o.twin_calls++;
                else if (g->part_twin) o.plain_calls++;
            }
    }
    if (o.lowered) o.result = run_main(m, &o.live);
    zirk_arena_destroy(arena);
    return o;
}

const char *k_setup = "var g: S = S { id: 5, in_: In { a: 6, b: 7 }, arr: [In{a:1,b:10}, In{a:2,b:20}, In{a:3,b:30}, In{a:4,b:40}], xs: [] };\n";

}  // namespace

TEST(LowerPart, WhichFunctionsGetTwins) {
    Outcome o = lower_and_run(std::string(k_setup) +
                              "struct W { s: S; }\n"
                              "fn deref(p: *S) -> S { return *p; }\n"
                              "fn field(p: *W) -> S { return p.s; }\n"
                              "fn of_local() -> S { var s: S = g; let q: *S = &s; return *q; }\n"
                              "fn of_param(s: S) -> S { let q: *const S = &s; return *q; }\n"
                              "fn with_defer(p: *S) -> S { defer { g.id += 1; } return *p; }\n"
                              "fn opt(p: *S, k: i64) -> ?S { if (k > 0) { return *p; } return null; }\n"
                              "fn loop_ptr(p: *S, n: i64) -> S { var q: *S = p; var i: i64 = 0;\n"
                              "    while (i < n) { q = p; i += 1; } return *q; }\n"
                              "pub fn main() -> i64 { var w: W = W { s: g };\n"
                              "    return deref(&g).id + field(&w).id + of_local().id + of_param(g).id + with_defer(&g).id\n"
                              "        + opt(&g, 1)!.id + loop_ptr(&g, 3).id; }\n");
    ASSERT_TRUE(o.lowered) << o.errors;
    EXPECT_EQ(o.twins, "deref opt loop_ptr ");
    EXPECT_EQ(o.result, 5 * 5 + 6 + 6);  // with_defer bumps g.id after its value is taken
    EXPECT_EQ(o.twin_calls, 3u);
    EXPECT_EQ(o.live, 0);
}

// A view of the frame reaches a name one step per pass when the
// assignments run against the order of the derivations: y0 = y1; y1 = y2;
// ... and last y<n> = a value viewing the by-value parameter s. A chain
// that settles within the eight passes gets a twin unless the pointer
// returned is itself derived; one still changing in pass 8 gets none.
TEST(LowerPart, DerivationsSettleWithinEightPasses) {
    struct Case {
        int steps;
        const char *returned;
        const char *twins;
    } cases[] = {
        {3, "t", "f "},
        {3, "y0", ""},  // y0 may view s
        {6, "t", "f "},  // y0 is derived in pass 7, pass 8 settles
        {7, "t", ""},    // y0 is derived in pass 8: still changing
        {9, "t", ""},
        {0, "t", "f "},
    };
    for (const Case &k : cases) {
        std::string fn = "fn keep(p: *S, v: i32) -> *S { return p; }\nfn f(p: *S, s: S, t: *S) -> S {\n";
        for (int i = 0; i <= k.steps; i++) fn += "    var y" + std::to_string(i) + ": *S = p;\n";
        for (int i = 0; i < k.steps; i++) fn += "    y" + std::to_string(i) + " = y" + std::to_string(i + 1) + ";\n";
        fn += "    y" + std::to_string(k.steps) + " = keep(p, s.in_.a);\n    return *" + k.returned + ";\n}\n";
        Outcome o = lower_and_run(std::string(k_setup) + fn + "pub fn main() -> i64 { return f(&g, g, &g).in_.b; }\n");
        ASSERT_TRUE(o.lowered) << k.steps << ": " << o.errors;
        EXPECT_EQ(o.twins, k.twins) << k.steps << " " << k.returned;
        EXPECT_EQ(o.twin_calls, *k.twins ? 1u : 0u) << k.steps << " " << k.returned;
        EXPECT_EQ(o.result, 7) << k.steps << " " << k.returned;
    }
}

// Which reads go through the twin: plain indexes do; a range or an index
// that is a call does not. A slice field is read through the twin whole
// (and copied) when a read below it cannot be.
TEST(LowerPart, ReadsThroughTheTwin) {
    struct Case {
        const char *expr;
        u32 twin, plain;
        i64 want;
    } cases[] = {
        {"deref(&g).id", 1, 0, 5},
        {"deref(&g).in_.b", 1, 0, 7},
        {"deref(&g).arr[k].b", 1, 0, 30},
        {"deref(&g).arr[k + 1].a as i64", 1, 0, 4},
        {"deref(&g).arr[two()].b", 0, 1, 30},
        {"deref(&g).arr[1..3][0].b", 0, 1, 20},
        {"deref(&g).xs.len", 1, 0, 0},
        {"opt(&g)!.in_.b", 1, 0, 7},
        {"deref(&g).id + deref(&g).arr[0].b", 2, 0, 15},
    };
    for (const Case &t : cases) {
        Outcome o = lower_and_run(std::string(k_setup) +
                                  "fn deref(p: *S) -> S { return *p; }\n"
                                  "fn opt(p: *S) -> ?S { if (p.id == 0) { return null; } return *p; }\n"
                                  "fn two() -> i64 { return 2; }\n"
                                  "pub fn main() -> i64 { let k: i64 = 2; g.xs = g.arr[0..0]; return " +
                                  std::string(t.expr) + "; }\n");
        ASSERT_TRUE(o.lowered) << t.expr << ": " << o.errors;
        EXPECT_EQ(o.twin_calls, t.twin) << t.expr;
        EXPECT_EQ(o.plain_calls, t.plain) << t.expr;
        EXPECT_EQ(o.result, t.want) << t.expr;
        EXPECT_EQ(o.live, 0) << t.expr;
    }
}

TEST(LowerPart, SeventeenStepsAreReadOrdinarily) {
    std::string types = "struct N0 { v: i64; }\n";
    for (int i = 1; i <= 17; i++)
        types += "struct N" + std::to_string(i) + " { n: N" + std::to_string(i - 1) + "; }\n";
    auto deep = [](int steps) {
        std::string e = "top(&t)";
        for (int i = 0; i < steps - 1; i++) e += ".n";
        return e + ".v";
    };
    for (int steps : {16, 17}) {
        std::string top = "N" + std::to_string(steps - 1);
        Outcome o = lower_and_run(types + "var t: " + top + ";\nfn top(p: *" + top + ") -> " + top +
                                  " { return *p; }\npub fn main() -> i64 { return " + deep(steps) + "; }\n");
        ASSERT_TRUE(o.lowered) << o.errors;
        EXPECT_EQ(o.twin_calls, steps == 16 ? 1u : 0u) << steps;
        EXPECT_EQ(o.plain_calls, steps == 16 ? 0u : 1u) << steps;
    }
}

// A struct constant is one read-only blob: every use in every function
// names the same blob and builds nothing; a literal that is not all
// constants is built where it is used.
TEST(LowerStructConst, OneBlobForEveryUse) {
    std::string src = "@profile(t1);\n"
                      "struct In { a: i32; b: i64; }\n"
                      "const K: In = In { a: 2, b: 40 };\n"
                      "fn f() -> i64 { return K.b + K.a as i64; }\n"
                      "fn g() -> i64 { let k = K; return k.b; }\n"
                      "pub fn main() -> i64 { return f() + g(); }\n";
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    TacModule *m = lower_source(arena, src, &errors);
    ASSERT_TRUE(m) << errors;
    std::vector<i64> blobs;
    u32 stores = 0;
    for (u32 i = 0; i < m->fn_count; i++) {
        const TacFn *fn = &m->fns[i];
        if (!named(fn, "f") && !named(fn, "g")) continue;
        for (u32 b = 0; b < fn->block_count; b++)
            for (u32 k = 0; k < fn->blocks[b].instr_count; k++) {
                const TacInstr *in = &fn->blocks[b].instrs[k];
                if (in->op == TAC_CONST_STR) blobs.push_back(in->a.value);
                if (named(fn, "f") && in->op == TAC_STORE_FIELD) stores++;
            }
    }
    ASSERT_EQ(blobs.size(), 3u);
    EXPECT_EQ(blobs[0], blobs[1]);
    EXPECT_EQ(blobs[1], blobs[2]);
    EXPECT_EQ(stores, 0u);
    i64 live = 0;
    EXPECT_EQ(run_main(m, &live), 82);
    EXPECT_EQ(live, 0);
    zirk_arena_destroy(arena);
}
