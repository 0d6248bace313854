// Coroutines: the suspend-point tables the transform builds, the dispatch it
// puts in block 0, the frame sizes the silent runs settle, the lookup of a
// coroutine by its frame struct, and the error of a frame that never settles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower_ctx.h"
#include "lower_fixture.h"
#include "vm/vm.h"

namespace {

struct CoModule {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    AstModule *ast = nullptr;
    TacModule *m = nullptr;
    std::vector<std::string> errors;
    std::string text;
    CoModule(const std::string &src, bool with_diag = true) : text("@profile(t1);\n" + src) {
        ast = zirk_parse_source(arena, text.data(), text.size(), "co.zirk", note, this);
        if (!ast || !zirk_typecheck(arena, ast, note, this) || !errors.empty()) {
            ast = nullptr;
            return;
        }
        m = with_diag ? zirk_lower(arena, ast, note, this) : zirk_lower(arena, ast, nullptr, nullptr);
    }
    ~CoModule() { zirk_arena_destroy(arena); }
    static void note(const Diagnostic *d, void *user) {
        if (d->severity == 2) static_cast<CoModule *>(user)->errors.push_back(d->message);
    }
    AstFn *decl(const char *name) const {
        for (AstFn *f = ast ? ast->fns : nullptr; f; f = f->next)
            if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
        return nullptr;
    }
    const TacFn *fn(const char *name, const char *owner = nullptr) const {
        for (u32 i = 0; m && i < m->fn_count; i++) {
            const TacFn *f = &m->fns[i];
            if (f->name_len != strlen(name) || memcmp(f->name, name, f->name_len) != 0) continue;
            if (owner && (!f->owner || f->owner_len != strlen(owner) || memcmp(f->owner, owner, f->owner_len) != 0)) continue;
            return f;
        }
        return nullptr;
    }
    u32 fn_index(const char *name) const {
        const TacFn *f = fn(name);
        return f ? static_cast<u32>(f - m->fns) : 0;
    }
};

std::string name_of(const TacCoSaved &v) { return v.name ? std::string(v.name, v.name_len) : std::string(); }

const TacCoSaved *value_named(const TacCoPoint &p, const char *name) {
    for (u32 i = 0; i < p.value_count; i++)
        if (name_of(p.values[i]) == name) return &p.values[i];
    return nullptr;
}

// The values the entry dispatch compares __state with (the register block 0
// loads from the frame's first word), in increasing order.
std::vector<u64> dispatch_values(const TacFn *f) {
    u32 st = TAC_NONE;
    const TacBlock *b0 = &f->blocks[0];
    for (u32 i = 0; i < b0->instr_count && st == TAC_NONE; i++) {
        const TacInstr *in = &b0->instrs[i];
        if (in->op == TAC_LOAD_FIELD && in->a_kind == TAC_OPND_REG && in->a.value == 0 && in->b.value == 0) st = in->dst;
    }
    std::vector<u64> out;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            const TacInstr *in = &f->blocks[b].instrs[i];
            if (in->op != TAC_CMP_EQ || in->a_kind != TAC_OPND_REG || in->a.value != st) continue;
            for (u32 b2 = 0; b2 < f->block_count; b2++)
                for (u32 j = 0; j < f->blocks[b2].instr_count; j++) {
                    const TacInstr *k = &f->blocks[b2].instrs[j];
                    if (k->op == TAC_CONST_INT && in->b_kind == TAC_OPND_REG && k->dst == in->b.value)
                        out.push_back(static_cast<u64>(k->a.value));
                }
        }
    std::sort(out.begin(), out.end());
    return out;
}

const char *k_header = "@runtime;\n@link(\"libc.so.6\")\nextern fn printf(fmt: *const u8, ...) -> i32;\n";

}  // namespace

TEST(CoroTable, PointsLabelsSlotsAndHash) {
    std::string src = std::string(k_header) +
                      "co fn walk(n: i64) {\n"
                      "    var i: i64 = 0;\n"
                      "    var s = \"a\";\n"
                      "    while (i < n) {\n"
                      "        yield @label(top);\n"
                      "        s = s + \"b\";\n"
                      "        yield;\n"
                      "        i = i + 1;\n"
                      "    }\n"
                      "}\n"
                      "fn lay() -> u64 { return @frame_layout(walk); }\n"
                      "struct Plain { a: i64; }\n";
    CoModule a(src);
    ASSERT_TRUE(a.m) << (a.errors.empty() ? "" : a.errors[0]);
    AstFn *co = a.decl("walk__co");
    ASSERT_TRUE(co);
    const TacCoPointTable *t = co->co_points;
    ASSERT_TRUE(t);
    ASSERT_EQ(t->count, 2u);
    EXPECT_EQ(std::string(t->points[0].label, t->points[0].label_len), "top");
    EXPECT_EQ(t->points[1].label, nullptr);
    EXPECT_EQ(t->points[0].loc.line, 9u);
    EXPECT_EQ(t->points[1].loc.line, 11u);
    // i, n and s are live at both points and keep one slot each.
    for (const char *name : {"i", "n", "s"}) {
        const TacCoSaved *p0 = value_named(t->points[0], name), *p1 = value_named(t->points[1], name);
        ASSERT_TRUE(p0 && p1) << name;
        EXPECT_EQ(p0->slot, p1->slot) << name;
    }
    EXPECT_EQ(value_named(t->points[0], "i")->rtype, RK_I64);
    EXPECT_EQ(value_named(t->points[0], "i")->area_offset, -1);
    EXPECT_NE(t->hash, 0u);
    // Values are in variable order, slots numbered from 0 without gaps.
    std::vector<bool> used(64, false);
    for (u32 p = 0; p < t->count; p++)
        for (u32 v = 0; v < t->points[p].value_count; v++) {
            ASSERT_LT(t->points[p].values[v].slot, 64u);
            used[t->points[p].values[v].slot] = true;
        }
    for (u32 s = 0; s < 3; s++) EXPECT_TRUE(used[s]) << s;

    // The same source gives the same table hash; @frame_layout is that hash.
    CoModule b(src);
    ASSERT_TRUE(b.m);
    EXPECT_EQ(b.decl("walk__co")->co_points->hash, t->hash);
    VmState *vm = zirk_vm_create(a.m, nullptr);
    ASSERT_TRUE(vm);
    EXPECT_EQ(static_cast<u64>(zirk_vm_call(vm, a.fn_index("lay"), nullptr, 0)), t->hash);
    zirk_vm_destroy(vm);

    // A changed saved local changes the hash.
    std::string other = src;
    other.replace(other.find("var i: i64 = 0;"), 15, "var j: i64 = 0;");
    for (size_t at; (at = other.find("i = i + 1")) != std::string::npos;) other.replace(at, 9, "j = j + 1");
    other.replace(other.find("while (i < n)"), 13, "while (j < n)");
    CoModule c(other);
    ASSERT_TRUE(c.m) << (c.errors.empty() ? "" : c.errors[0]);
    EXPECT_NE(c.decl("walk__co")->co_points->hash, t->hash);
}

TEST(CoroTable, DispatchAndWordsWithoutYield) {
    CoModule a(std::string(k_header) + "co fn quiet() { var a: [5]i64 = [1, 2, 3, 4, 5]; printf(\"%lld\\n\", a[2]); }\n"
                                       "co fn two() { yield; yield @label(b); }\n");
    ASSERT_TRUE(a.m) << (a.errors.empty() ? "" : a.errors[0]);
    const TacFn *q = a.fn("__body", "quiet");
    ASSERT_TRUE(q);
    EXPECT_EQ(dispatch_values(q), (std::vector<u64>{1, 4294967297ull}));
    // The literal and the array live in the frame: two 40-byte areas, each
    // at a multiple of 16 from the frame's start, the first at __w (32).
    AstFn *co = a.decl("quiet__co");
    ASSERT_TRUE(co && co->frame_words);
    EXPECT_EQ(co->frame_words->int_value, 11);
    ASSERT_TRUE(co->co_points);
    EXPECT_EQ(co->co_points->count, 0u);
    // No `yield` remains, and no stack slot either.
    for (u32 b = 0; b < q->block_count; b++)
        for (u32 i = 0; i < q->blocks[b].instr_count; i++) {
            EXPECT_NE(q->blocks[b].instrs[i].op, static_cast<u32>(TAC_YIELD));
            EXPECT_NE(q->blocks[b].instrs[i].op, static_cast<u32>(TAC_ALLOCA));
        }
    const TacFn *t = a.fn("__body", "two");
    ASSERT_TRUE(t);
    EXPECT_EQ(dispatch_values(t), (std::vector<u64>{1, 2, 3, 4294967297ull, 4294967298ull, 4294967299ull}));
    // Register 0 alone: a frame of one word.
    EXPECT_EQ(a.decl("two__co")->frame_words->int_value, 1);
}

TEST(CoroTable, LookupByFrameStruct) {
    CoModule a(std::string(k_header) + "co fn walk(n: i64) { yield; }\nstruct Plain { a: i64; }\n"
                                       "struct Holder { w: walk; p: Plain; }\n");
    ASSERT_TRUE(a.m);
    LowerContext c;
    fill_type_tables(&c, a.arena, a.ast);
    const TacCoPointTable *t = nullptr;
    AstFn *co = lwr_co_of_frame(&c, lwr_find_struct(&c, "walk", 4), &t);
    ASSERT_TRUE(co);
    EXPECT_EQ(std::string(co->name, co->name_len), "walk__co");
    EXPECT_EQ(t, co->co_points);
    EXPECT_FALSE(lwr_co_of_frame(&c, lwr_find_struct(&c, "Plain", 5), &t));
    EXPECT_EQ(t, nullptr);
    EXPECT_FALSE(lwr_co_of_frame(&c, -1, nullptr));
    // By a type node: a field of type `walk`.
    i32 s = lwr_find_struct(&c, "Holder", 6);
    ASSERT_GE(s, 0);
    i32 fs = -2;
    EXPECT_EQ(lwr_co_of_frame_type(&c, c.structs[s].fields[0].type, &fs, &t), co);
    EXPECT_EQ(fs, lwr_find_struct(&c, "walk", 4));
    EXPECT_EQ(t, co->co_points);
    EXPECT_FALSE(lwr_co_of_frame_type(&c, c.structs[s].fields[1].type, &fs, &t));
    EXPECT_EQ(fs, -1);
    EXPECT_TRUE(lwr_module_has_coroutines(a.ast));
    CoModule b(std::string(k_header) + "fn f() { }\n");
    ASSERT_TRUE(b.m);
    EXPECT_FALSE(lwr_module_has_coroutines(b.ast));
}

// A frame that holds a frame of its own kind, directly or through 'yield
// from', grows on every run.
TEST(CoroTable, FrameThatHoldsItselfNeverSettles) {
    for (const char *co : {"co fn deep() { var inner = deep.start(); yield; inner.reset(); }\n",
                           "co fn r(n: i64) { if (n > 0) { yield from r.start(n - 1); } yield; }\n"}) {
        std::string src = std::string(k_header) + co;
        CoModule a(src);
        ASSERT_TRUE(a.ast) << co;
        EXPECT_FALSE(a.m) << co;
        ASSERT_EQ(a.errors.size(), 1u) << co;
        EXPECT_EQ(a.errors[0], "a coroutine's frame has no size: one reaches itself through 'yield from', or a frame holds itself");
        // Without a callback the module is returned.
        CoModule b(src, false);
        EXPECT_TRUE(b.m) << co;
    }
}

// The frame size a run settles stays in the declaration: a second lowering
// starts from it and changes nothing.
TEST(CoroTable, SettledSizesPersist) {
    CoModule a(std::string(k_header) + "co fn walk() { var s = \"x\" + \"y\"; yield; printf(\"%lld\\n\", s.len); }\n");
    ASSERT_TRUE(a.m) << (a.errors.empty() ? "" : a.errors[0]);
    i64 words = a.decl("walk__co")->frame_words->int_value;
    EXPECT_GT(words, 1);
    TacModule *again = zirk_lower(a.arena, a.ast, CoModule::note, &a);
    ASSERT_TRUE(again);
    EXPECT_EQ(a.decl("walk__co")->frame_words->int_value, words);
}
