// Literals and data: if-expressions of managed values built from checked
// branches (the checker allows them only in compile-time code), constant
// blobs laid out once per module, and a float interpolation without the
// conversion module reported rather than lowered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower_ctx.h"
#include "vm/vm.h"

namespace {

struct Checked {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    AstModule *ast = nullptr;
    std::vector<std::string> errors;
    std::string text;
    explicit Checked(const std::string &src) : text(src) {
        ast = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", collect, this);
        if (ast && !zirk_typecheck(arena, ast, collect, this)) ast = nullptr;
    }
    ~Checked() { zirk_arena_destroy(arena); }
    static void collect(const Diagnostic *d, void *user) {
        if (d->severity == 2) static_cast<Checked *>(user)->errors.push_back(d->message);
    }
    AstFn *fn(const char *name) {
        for (AstFn *f = ast ? ast->fns : nullptr; f; f = f->next)
            if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
        return nullptr;
    }
};

i64 run_main(TacModule *m, i64 *live) {
    tac_module_add_global(m, "__rt_live_allocs", 16, RK_I64);
    VmState *vm = zirk_vm_create(m, nullptr);
    if (!vm) return -1000;
    i64 r = zirk_vm_main(vm);
    *live = vm->live_allocs ? *vm->live_allocs : -1;
    zirk_vm_destroy(vm);
    return r;
}

}  // namespace

// `let s = if c { name + "!" } else { name };`: the fresh string of one
// branch is taken over, the borrowed one of the other is copied, and the
// result is dropped once: nothing is left alive on either path.
TEST(LitIfExpr, ManagedBranchesOwnTheirValue) {
    Checked k(
        "@profile(t1);\n"
        "fn pick(n: i64, name: string) -> i64 {\n"
        "    let c = n > 2;\n"
        "    let a = name + \"!\";\n"
        "    let b = name;\n"
        "    let s = a;\n"
        "    return s.len;\n"
        "}\n"
        "pub fn main() -> i32 {\n"
        "    let x = pick(5, \"abc\");\n"
        "    let y = pick(1, \"abcdef\");\n"
        "    return (x * 10 + y) as i32;\n"
        "}\n");
    ASSERT_TRUE(k.ast) << (k.errors.empty() ? "" : k.errors[0]);
    AstFn *pick = k.fn("pick");
    ASSERT_TRUE(pick && pick->body);
    AstStmt *c = pick->body->stmts, *a = c->next, *b = a->next, *s = b->next;
    ASSERT_TRUE(s && s->kind == STMT_LET);
    AstExpr *ife = zirk_arena_new<AstExpr>(k.arena);
    ASSERT_TRUE(ife);
    ife->kind = EXPR_IF;
    ife->loc = s->loc;
    ife->cond = c->init;
    ife->then = a->init;
    ife->else_ = b->init;
    s->init = ife;
    pick->body->stmts = s;  // the three lets gave their expressions to the if
    TacModule *m = zirk_lower(k.arena, k.ast, Checked::collect, &k);
    ASSERT_TRUE(m) << (k.errors.empty() ? "" : k.errors[0]);
    i64 live = -1;
    EXPECT_EQ(run_main(m, &live), 46);
    EXPECT_EQ(live, 0);
}

// One constant array used by two functions is laid out once: every
// `const_str` that reads it names the same blob.
TEST(LitBlobs, OneBlobPerConstant) {
    Checked k(
        "@profile(t1);\n"
        "const T: [3]i32 = [7, 8, 9];\n"
        "fn f() -> i32 {\n"
        "    return T[0];\n"
        "}\n"
        "fn g() -> i32 {\n"
        "    return T[2] + T[1];\n"
        "}\n"
        "pub fn main() -> i32 {\n"
        "    return f() + g();\n"
        "}\n");
    ASSERT_TRUE(k.ast);
    TacModule *m = zirk_lower(k.arena, k.ast, Checked::collect, &k);
    ASSERT_TRUE(m) << (k.errors.empty() ? "" : k.errors[0]);
    std::vector<i64> blobs;
    for (u32 f = 0; f < m->fn_count; f++)
        for (u32 b = 0; b < m->fns[f].block_count; b++)
            for (u32 i = 0; i < m->fns[f].blocks[b].instr_count; i++) {
                const TacInstr &in = m->fns[f].blocks[b].instrs[i];
                if (in.op == TAC_CONST_STR && tac_module_string_len(m, static_cast<u32>(in.a.value)) == 12)
                    blobs.push_back(in.a.value);
            }
    ASSERT_EQ(blobs.size(), 3u);
    EXPECT_EQ(blobs[0], blobs[1]);
    EXPECT_EQ(blobs[1], blobs[2]);
    EXPECT_EQ(tac_module_string_align(m, static_cast<u32>(blobs[0])), 4u);
    i64 live = -1;
    EXPECT_EQ(run_main(m, &live), 24);
}

// Without a standard-library folder a float interpolation is reported, with
// the reason, and the module is not lowered.
TEST(LitFloats, NoStdlibFolderIsReported) {
    Checked k(
        "@profile(t1);\n"
        "pub fn main() -> i32 {\n"
        "    let x: f64 = 2.5;\n"
        "    let s = \"{x}\";\n"
        "    return s.len as i32;\n"
        "}\n");
    ASSERT_TRUE(k.ast) << (k.errors.empty() ? "" : k.errors[0]);
    const char *was = zirk_lower_stdlib();
    std::string keep = was ? was : "";
    zirk_set_lower_stdlib(nullptr);
    TacModule *m = zirk_lower(k.arena, k.ast, Checked::collect, &k);
    zirk_set_lower_stdlib(keep.empty() ? nullptr : keep.c_str());
    EXPECT_FALSE(m);
    ASSERT_FALSE(k.errors.empty());
    EXPECT_NE(k.errors[0].find("no stdlib folder"), std::string::npos) << k.errors[0];
}
