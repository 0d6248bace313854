// The signatures of dispatches a generator of another module emits: its own
// structs, enums and tagged unions are named with the alias the module
// being compiled imports it under, through arrays, optionals and error
// unions; every other type, and everything outside such a generator, stays
// as written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comptime/comptime.h"
#include "comptime/ct_local.h"
#include "front/arena.h"
#include "front/coroutines.h"
#include "front/regions.h"

namespace {

const char k_gen[] =
    "pub struct Vec { x: i64; y: i64; }\n"
    "pub enum Kind { Miss, Hit }\n"
    "pub tagged Shot { Wild; Aimed { at: i64; } }\n"
    "pub struct Far { a: i64; }\n"
    "pub type Al = i64;\n"
    "pub fn helper() {}\n";

// Each parameter of `f` and the result of each `rN` is one case.
const char k_cur[] =
    "fn f(p0: Vec, p1: Kind, p2: Shot, p3: ?Vec, p4: [3]Vec, p5: ?[2]?Kind, p6: *Vec, p7: *const ?Vec, p8: []Vec,\n"
    "     p9: sh.Vec, p10: i64, p11: Al, p12: Far, p13: Other, p14: fn(Vec) -> Vec, p15: string, p16: helper) {}\n"
    "fn r0() -> Vec or Kind {}\n"
    "fn r1() -> [2]Vec or i64 {}\n"
    "fn r2() -> i64 or Kind {}\n"
    "fn r3() -> *Vec or i64 {}\n";

struct Fixture {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *gen = nullptr, *cur = nullptr, *other = nullptr;
    ComptimeState st;

    Fixture() {
        gen = zirk_parse_source(arena, k_gen, sizeof k_gen - 1, "shapes.zirk", nullptr, nullptr);
        cur = zirk_parse_source(arena, k_cur, sizeof k_cur - 1, "main.zirk", nullptr, nullptr);
        const char far[] = "pub struct Far { a: i64; }\n";
        other = zirk_parse_source(arena, far, sizeof far - 1, "far.zirk", nullptr, nullptr);
        // Far of the generator's module is a stub of the declaration in far.zirk.
        for (AstStruct *s = gen ? gen->structs : nullptr; s; s = s->next)
            if (s->name_len == 3 && memcmp(s->name, "Far", 3) == 0 && other) s->stub_origin = other->structs;
        memset(&st, 0, sizeof st);
        st.arena = arena;
        st.module = cur;
        st.gen_origin = gen;
        st.gen_origin_alias = "sh";
        st.gen_origin_alias_len = 2;
    }
    ~Fixture() { zirk_arena_destroy(arena); }

    const AstFn *fn(const char *name) const {
        for (const AstFn *f = cur ? cur->fns : nullptr; f; f = f->next)
            if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
        return nullptr;
    }
    std::string text(const AstTypeRef *t) {
        const char *s = zirk_type_ref_source(arena, t);
        return s ? s : "<unwritable>";
    }
};

TEST(QualifyDispatchTypes, TheGeneratorModulesOwnTypesTakeTheCallersAlias) {
    Fixture fx;
    ASSERT_NE(fx.gen, nullptr);
    ASSERT_NE(fx.cur, nullptr);
    const AstFn *f = fx.fn("f");
    ASSERT_NE(f, nullptr);
    const char *const want[] = {
        "sh.Vec",         // struct
        "sh.Kind",        // enum
        "sh.Shot",        // tagged union
        "?sh.Vec",        // optional around its element
        "[3]sh.Vec",      // array around its element
        "?[2]?sh.Kind",   // nested
        "*Vec",           // pointers are left alone
        "*const ?Vec",    // also around what would otherwise be qualified
        "[]Vec",          // slices too
        "sh.Vec",         // already qualified
        "i64",            // primitive
        "Al",             // an alias is not a struct, enum or tagged union
        "Far",            // a stub of another module's declaration
        "Other",          // not the generator module's
        "fn(Vec) -> Vec", // function types are left alone
        "string",
        "helper",         // a function's name is no type of the module
    };
    ASSERT_EQ(f->param_count, sizeof want / sizeof want[0]);
    for (u32 i = 0; i < f->param_count; i++) {
        AstTypeRef *t = f->params[i].type;
        std::string before = fx.text(t);
        AstTypeRef *q = ct_qualify_type(&fx.st, t, 0);
        EXPECT_EQ(fx.text(q), want[i]) << "parameter " << i;
        // What was written stays as it was; an unchanged type is not copied.
        EXPECT_EQ(fx.text(t), before) << "parameter " << i;
        if (before == want[i]) {
            EXPECT_EQ(q, t) << "parameter " << i;
        }
    }
    const struct {
        const char *fn, *want;
    } results[] = {
        {"r0", "sh.Vec or sh.Kind"},
        {"r1", "[2]sh.Vec or i64"},
        {"r2", "i64 or sh.Kind"},
        {"r3", "*Vec or i64"},
    };
    for (const auto &c : results) {
        const AstFn *r = fx.fn(c.fn);
        ASSERT_NE(r, nullptr) << c.fn;
        EXPECT_EQ(fx.text(ct_qualify_type(&fx.st, r->result, 0)), c.want) << c.fn;
    }
    EXPECT_EQ(ct_qualify_type(&fx.st, nullptr, 0), nullptr);
    EXPECT_FALSE(fx.st.failed);
}

TEST(QualifyDispatchTypes, OutsideAGeneratorOfAnotherModuleNothingChanges) {
    Fixture fx;
    const AstFn *f = fx.fn("f");
    ASSERT_NE(f, nullptr);
    AstTypeRef *vec = f->params[0].type;
    AstTypeRef *opt = f->params[3].type;
    struct Case {
        const char *what;
        bool own_module, no_module, no_alias;
    };
    const Case cases[] = {
        {"no generator runs", false, true, false},
        {"the generator is the module's own", true, false, false},
        {"the generator was called without a qualifier", false, false, true},
    };
    for (const Case &c : cases) {
        fx.st.gen_origin = c.no_module ? nullptr : c.own_module ? fx.cur : fx.gen;
        fx.st.gen_origin_alias = c.no_alias ? nullptr : "sh";
        fx.st.gen_origin_alias_len = c.no_alias ? 0 : 2;
        if (c.own_module) fx.st.module = fx.gen;
        EXPECT_EQ(ct_qualify_type(&fx.st, vec, 0), vec) << c.what;
        EXPECT_EQ(ct_qualify_type(&fx.st, opt, 0), opt) << c.what;
        fx.st.module = fx.cur;
    }
}

TEST(QualifyDispatchTypes, NestingStopsAtSixteenLevels) {
    Fixture fx;
    AstTypeRef *vec = fx.fn("f")->params[0].type;
    for (u32 levels : {15u, 16u}) {
        AstTypeRef *t = vec;
        for (u32 i = 0; i < levels; i++) {
            AstTypeRef *o = static_cast<AstTypeRef *>(zirk_arena_zalloc(fx.arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
            ASSERT_NE(o, nullptr);
            o->kind = TREF_OPTIONAL;
            o->elem = t;
            t = o;
        }
        AstTypeRef *q = ct_qualify_type(&fx.st, t, 0);
        const AstTypeRef *inner = q;
        for (u32 i = 0; i < levels; i++) inner = inner->elem;
        // Fifteen optionals put the name at depth 15, still qualified; at 16 it is not reached.
        EXPECT_EQ(std::string(inner->name, inner->name_len), levels == 15 ? "sh.Vec" : "Vec") << levels;
        if (levels == 16) {
            EXPECT_EQ(q, t);
        }
    }
    EXPECT_FALSE(fx.st.failed);
}

TEST(QualifyDispatchTypes, ADispatchGetsQualifiedCopiesOfItsParameters) {
    Fixture fx;
    const AstFn *f = fx.fn("f");
    const AstFn *r0 = fx.fn("r0");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(r0, nullptr);
    AstDispatch d;
    memset(&d, 0, sizeof d);
    d.name = "hit";
    d.name_len = 3;
    d.params = f->params;
    d.param_count = 4;
    d.result = f->params[3].type;
    AstDispatch keep = d;
    ct_qualify_dispatch(&fx.st, &d);
    ASSERT_FALSE(fx.st.failed);
    // The template's parameters are not touched: the dispatch has its own.
    EXPECT_NE(d.params, f->params);
    EXPECT_EQ(fx.text(f->params[0].type), "Vec");
    const char *const want[] = {"sh.Vec", "sh.Kind", "sh.Shot", "?sh.Vec"};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(fx.text(d.params[i].type), want[i]) << i;
        EXPECT_EQ(std::string(d.params[i].name, d.params[i].name_len), std::string(f->params[i].name, f->params[i].name_len));
    }
    EXPECT_EQ(fx.text(d.result), "?sh.Vec");
    EXPECT_EQ(d.name, keep.name);
    // A void dispatch without parameters stays so.
    AstDispatch bare;
    memset(&bare, 0, sizeof bare);
    ct_qualify_dispatch(&fx.st, &bare);
    EXPECT_EQ(bare.params, nullptr);
    EXPECT_EQ(bare.result, nullptr);
    // Outside a generator of another module the record is left whole.
    fx.st.gen_origin = nullptr;
    AstDispatch same = keep;
    ct_qualify_dispatch(&fx.st, &same);
    EXPECT_EQ(same.params, f->params);
    EXPECT_EQ(same.result, keep.result);
    EXPECT_FALSE(fx.st.failed);
}

TEST(QualifyDispatchTypes, MemoryRunningOutSetsTheFailureFlag) {
    Fixture fx;
    const AstFn *f = fx.fn("f");
    ASSERT_NE(f, nullptr);
    // An arena whose block is full and whose next block cannot be had.
    ZirkArena *full = zirk_arena_create(4096);
    ASSERT_NE(zirk_arena_alloc(full, full->tail->capacity - full->tail->used, 1), nullptr);
    full->next_size = UINT64_MAX - 16;
    fx.st.arena = full;
    AstTypeRef *vec = f->params[0].type;
    EXPECT_EQ(ct_qualify_type(&fx.st, vec, 0), vec);
    EXPECT_TRUE(fx.st.failed);
    fx.st.failed = 0;
    AstDispatch d;
    memset(&d, 0, sizeof d);
    d.params = f->params;
    d.param_count = 2;
    ct_qualify_dispatch(&fx.st, &d);
    EXPECT_TRUE(fx.st.failed);
    EXPECT_EQ(d.params, f->params);
    EXPECT_EQ(fx.text(d.params[0].type), "Vec");
    zirk_arena_destroy(full);
}

}  // namespace
