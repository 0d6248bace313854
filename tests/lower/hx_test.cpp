// Host-exchange plans and glue text: slot counts, refusals, the reader and
// writer forms, string positions kept by fillers, and the layout cursor's
// rounding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "front/regions.h"
#include "lower/hx.h"
#include "lower/lower.h"

namespace {

// Parses small declaration texts, asks the planner about the result types of functions found by
// name, and compares slot counts, refusal messages and generated glue with literal expectations.
// The Hx fixture owns the arena that its module and plans are made with and frees it at scope end,
// so plans must not outlive it. lookup is the name resolver handed to the planner, and text_of
// turns emitter calls into a string. A test that checks function numbers sets the emit counter
// back to 1 first, since emitting advances it. The last two tests need no fixture and drive the
// text buffer and the layout cursor directly.
bool name_is(const char *a, u32 al, const char *b, u32 bl) { return al == bl && memcmp(a, b, al) == 0; }

// Searches the module's structs, enums and tagged unions by exact name. A result pointer is
// written only on a match, so the caller must pass all three as null: a stale one would count as
// found. The module is reported even when the lookup fails.
bool lookup(void *, AstModule *m, const char *name, u32 len, AstStruct **os, AstEnum **oe, AstTagged **ot, AstModule **om,
            char *text, u32 cap, char *err, u32 err_cap) {
    *om = m;
    for (AstStruct *s = m->structs; s; s = s->next)
        if (name_is(s->name, s->name_len, name, len)) *os = s;
    for (AstEnum *e = m->enums; e; e = e->next)
        if (name_is(e->name, e->name_len, name, len)) *oe = e;
    for (AstTagged *t = m->tagged; t; t = t->next)
        if (name_is(t->name, t->name_len, name, len)) *ot = t;
    if (!*os && !*oe && !*ot) {
        if (err_cap) snprintf(err, err_cap, "unknown");
        return false;
    }
    // Names carry a length, so the precision bounds the read; a name of cap bytes or more is cut
    // to fit.
    snprintf(text, cap, "%.*s", static_cast<int>(len), name);
    return true;
}

// A parsed module with the declarations; types are given as the result
// types of body-less functions `fn t<N>() -> TYPE;`.
struct Hx {
    ZirkArena *arena;
    AstModule *m = nullptr;
    std::string src;
    // The text is copied into the fixture before parsing, so the bytes given to the parser stay
    // valid as long as the module, even when the caller passed a temporary.
    explicit Hx(const std::string &decls) : src(decls) {
        arena = zirk_arena_create(1 << 16);
        m = zirk_parse_source(arena, src.data(), src.size(), "hx.zirk", nullptr, nullptr);
    }
    ~Hx() { zirk_arena_destroy(arena); }
    AstTypeRef *type(const char *fn) {
        // A null module and an unknown function name both end in a null type, which is why tests
        // assert m first.
        for (AstFn *f = m ? m->fns : nullptr; f; f = f->next)
            if (name_is(f->name, f->name_len, fn, static_cast<u32>(strlen(fn)))) return f->result;
        return nullptr;
    }
    HxPlan *plan(const char *fn, std::string *err = nullptr) {
        char e[256];
        HxPlan *p = zirk_hx_plan(arena, lookup, nullptr, m, type(fn), e, sizeof e);
        if (err) *err = e;
        return p;
    }
};

// Runs fn on a zeroed buffer and returns what it wrote. The text is copied before it is freed, and
// a buffer nothing was written to gives an empty string.
template <typename F>
std::string text_of(F fn) {
    HxBuffer b;
    memset(&b, 0, sizeof b);
    fn(&b);
    std::string s = b.text ? b.text : "";
    free(b.text);
    return s;
}

// BadFallible is an ordinary struct here, because its bad field type cannot be written in source;
// the refusals test swaps the type in after parsing. Each fixture parses afresh, so that change
// reaches no other test.
const char k_decls[] =
    "enum Mode { A, B }\n"
    "struct Inner { n: i32; tag: string; }\n"
    "struct Twice { a: Inner; b: Inner; }\n"
    "struct Empty { }\n"
    "tagged Shape { Dot; Box { w: i64; label: string; } Ring { r: f64; } }\n"
    "struct BadFallible { x: i32; }\n"
    "struct BadOpt { x: ?void; }\n"
    "struct BadZero { x: [0]i32; }\n"
    "struct BadNamed { x: [N]i32; }\n"
    "struct BadPtr { x: *i32; }\n"
    "struct BadSlice { x: []i32; }\n"
    "fn t_inner() -> Inner;\nfn t_twice() -> Twice;\nfn t_empty() -> Empty;\nfn t_shape() -> Shape;\n"
    "fn t_res_enum() -> i32 or Mode;\nfn t_res_struct() -> i32 or Inner;\nfn t_res_string() -> i32 or string;\n"
    "fn t_void_or() -> void or Mode;\nfn t_enums() -> [3]Mode;\nfn t_strings() -> [2]string;\n"
    "fn t_opt_inner() -> ?Inner;\nfn t_opt_i32() -> ?i32;\n"
    "fn t_bad_fallible() -> BadFallible;\nfn t_bad_opt() -> BadOpt;\nfn t_bad_zero() -> BadZero;\n"
    "fn t_bad_named() -> BadNamed;\nfn t_bad_ptr() -> BadPtr;\nfn t_bad_slice() -> BadSlice;\n";

}  // namespace

TEST(HxPlan, SlotCountsAndFlatness) {
    Hx h(k_decls);
    ASSERT_TRUE(h.m);
    HxPlan *p = h.plan("t_twice");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, static_cast<u32>(HX_STRUCT));
    // Each Inner brings one integer slot for n and one string slot for tag, and Twice holds two of
    // them.
    EXPECT_EQ(p->i64_count, 2u);
    EXPECT_EQ(p->str_count, 2u);
    HxPlan *s = h.plan("t_shape");
    ASSERT_TRUE(s);
    // One slot for the tag, none for Dot, one for Box.w and one for Ring.r: variants do not share
    // slots, and an f64 is counted among the i64 slots.
    EXPECT_EQ(s->i64_count, 1u + 0 + 1 + 1);
    EXPECT_EQ(s->str_count, 1u);
    EXPECT_EQ(zirk_hx_result_flat(h.plan("t_res_enum")), 0u);
    EXPECT_EQ(zirk_hx_result_flat(h.plan("t_res_struct")), 1u);
    EXPECT_EQ(zirk_hx_result_flat(h.plan("t_res_string")), 1u);
    EXPECT_EQ(zirk_hx_result_flat(h.plan("t_opt_inner")), 1u);
    EXPECT_EQ(zirk_hx_result_flat(h.plan("t_opt_i32")), 0u);
    // The same ?i32 is flat as a parameter but not as a result, so the two queries are not
    // interchangeable.
    EXPECT_EQ(zirk_hx_param_flat(h.plan("t_opt_i32")), 1u);
    EXPECT_EQ(zirk_hx_param_flat(h.plan("t_enums")), 1u);
    HxPlan *e = h.plan("t_empty");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->i64_count + e->str_count, 0u);
}

TEST(HxPlan, RefusalsNameTheirKind) {
    Hx h(k_decls);
    ASSERT_TRUE(h.m);
    // A field of type `T or E` (which only a result can be written as).
    for (AstStruct *s = h.m->structs; s; s = s->next)
        if (name_is(s->name, s->name_len, "BadFallible", 11)) s->fields[0].type = h.type("t_res_enum");
    // Messages are compared whole, so rewording one in the planner means changing it here too.
    struct Case {
        const char *fn;
        const char *why;
    } cases[] = {
        {"t_bad_fallible", "T or E is only a function's result"},
        {"t_bad_opt", "?void does not cross"},
        {"t_bad_zero", "a fixed array crosses only with a literal length"},
        {"t_bad_named", "a fixed array crosses only with a literal length"},
        {"t_bad_ptr", "a pointer stays in the game"},
        {"t_bad_slice", "a slice stays in the game"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(h.plan(c.fn, &err), nullptr) << c.fn;
        EXPECT_EQ(err, c.why) << c.fn;
    }
}

TEST(HxPlan, NestingDepthIsBoundedAt32) {
    Hx h("struct S { a: i64; }\n");
    ASSERT_TRUE(h.m);
    // Optionals of optionals, built by hand: 32 levels cross, 33 do not.
    AstTypeRef nodes[33];
    memset(nodes, 0, sizeof nodes);
    // Nodes 0 to 31 are optionals and node 32 is the i64 that ends the chain. Starting at nodes[1]
    // gives 31 optionals and the i64, 32 levels; starting at nodes[0] gives 33.
    for (int i = 0; i < 33; i++) {
        nodes[i].kind = i == 32 ? TREF_PRIMITIVE : TREF_OPTIONAL;
        nodes[i].prim = TOK_I64;
        nodes[i].elem = i < 32 ? &nodes[i + 1] : nullptr;
    }
    char err[128];
    EXPECT_TRUE(zirk_hx_plan(h.arena, lookup, nullptr, h.m, &nodes[1], err, sizeof err)) << err;
    EXPECT_EQ(zirk_hx_plan(h.arena, lookup, nullptr, h.m, &nodes[0], err, sizeof err), nullptr);
    EXPECT_STREQ(err, "the type nests too deeply");
}

TEST(HxText, ReadersWritersAndResults) {
    Hx h(k_decls);
    ASSERT_TRUE(h.m);
    // An empty struct's reader returns its bare literal.
    HxPlan *e = h.plan("t_empty");
    u32 counter = 1;
    std::string t = text_of([&](HxBuffer *b) { zirk_hx_emit(b, e, 1, "p_", "p_", &counter); });
    EXPECT_NE(t.find("    return Empty { };\n}\n"), std::string::npos) << t;
    // Written once; a struct used by two fields gets two numbers.
    HxPlan *tw = h.plan("t_twice");
    counter = 1;
    t = text_of([&](HxBuffer *b) {
        zirk_hx_emit(b, tw, 0, "p_", "host", &counter);
        zirk_hx_emit(b, tw, 0, "p_", "host", &counter);
    });
    // Twice and its two Inner fields take numbers 1 to 3, leaving the counter at 4. If the second
    // call wrote the functions again, the counter would go further and p_r4 would appear.
    EXPECT_EQ(counter, 4u);
    EXPECT_NE(t.find("fn p_r2("), std::string::npos);
    EXPECT_NE(t.find("fn p_r3("), std::string::npos);
    EXPECT_EQ(t.find("fn p_r4("), std::string::npos);
    // Arrays of enums are listed, arrays of strings read in a loop.
    counter = 1;
    t = text_of([&](HxBuffer *b) { zirk_hx_emit(b, h.plan("t_enums"), 1, "p_", "p_", &counter); });
    EXPECT_NE(t.find("    return [(r[b] as Mode), (r[b + 1] as Mode), (r[b + 2] as Mode)];\n}\n"), std::string::npos) << t;
    counter = 1;
    t = text_of([&](HxBuffer *b) { zirk_hx_emit(b, h.plan("t_strings"), 0, "p_", "host", &counter); });
    // A string takes two argument positions, hence the step: element 1 is read at z + 2.
    EXPECT_NE(t.find("v[i] = host.host_string_arg(a, z + i * 2);"), std::string::npos) << t;
    // A void value part: the reader returns nothing and the result is an `or` statement.
    HxPlan *vo = h.plan("t_void_or");
    ASSERT_TRUE(vo);
    counter = 1;
    t = text_of([&](HxBuffer *b) { zirk_hx_emit(b, vo, 0, "p_", "host", &counter); });
    EXPECT_NE(t.find("    return;\n}\n"), std::string::npos) << t;
    t = text_of([&](HxBuffer *b) { zirk_hx_write_result(b, vo, 0, "p_", "host", "g()", "0", "0"); });
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix.
    EXPECT_EQ(t.rfind("    g() or {\n        ", 0), 0u) << t;
}

// A tagged union's writer pads the string slots of the variants not taken in
// modes 0 and 2 (the dispatch side reads strings by fixed positions too),
// and pads nothing in mode 1.
TEST(HxText, FillersKeepStringPositions) {
    Hx h(k_decls);
    ASSERT_TRUE(h.m);
    auto writer_of = [&](i32 mode) {
        // The plan is asked for anew for each mode, because emitting one plan a second time writes
        // nothing.
        HxPlan *s = h.plan("t_shape");
        u32 counter = 1;
        return text_of([&](HxBuffer *b) { zirk_hx_emit(b, s, mode, "p_", mode == 1 ? "p_" : "host", &counter); });
    };
    auto count = [](const std::string &t, const char *what) {
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
        return n;
    };
    // Only Box has a string, so the ways for Dot and Ring each need one filler, two in all.
    EXPECT_EQ(count(writer_of(0), "host.host_return_string(\"\");"), 2u);
    EXPECT_EQ(count(writer_of(2), "host.dispatch_arg_string(\"\");"), 2u);
    EXPECT_EQ(count(writer_of(1), "(\"\")"), 0u);
    // A null optional pads its payload's strings the same way.
    HxPlan *o = h.plan("t_opt_inner");
    u32 counter = 1;
    std::string t = text_of([&](HxBuffer *b) { zirk_hx_emit(b, o, 2, "p_", "host", &counter); });
    // Inner has the single string tag, so the null case needs one filler.
    EXPECT_EQ(count(t, "host.dispatch_arg_string(\"\");"), 1u) << t;
}

// Texts longer than any fixed buffer are written whole.
TEST(HxText, LongTextsAreNotCut) {
    std::string name(700, 'q');
    HxBuffer b;
    memset(&b, 0, sizeof b);
    zirk_hx_printf(&b, "%s|%s", name.c_str(), name.c_str());
    ASSERT_TRUE(b.text);
    // 700 + 1 + 700 characters; the length leaves out the terminator.
    EXPECT_EQ(b.len, 1401u);
    EXPECT_FALSE(b.oom);
    free(b.text);
}

TEST(LayoutCursor, MinimumAlignmentRoundsTheSize) {
    LayoutState s;
    zirk_layout_init(&s, false);
    zirk_layout_field(&s, 20, 4);
    u32 a = 0;
    // The field ends at 20, and the minimum alignment of 16, larger than the field's own 4, rounds
    // that up to 32.
    EXPECT_EQ(zirk_layout_finish(&s, 16, &a), 32u);
    EXPECT_EQ(a, 16u);
    zirk_layout_init(&s, true);
    EXPECT_EQ(zirk_layout_field(&s, 3, 0), 0u);
    // In packed mode the field's alignment of 8 is ignored: it starts at 3, right after the first
    // one, and the total stays 3 + 8 = 11 without rounding.
    EXPECT_EQ(zirk_layout_field(&s, 8, 8), 3u);
    EXPECT_EQ(zirk_layout_finish(&s, 0, nullptr), 11u);
}
