// Deep trees give one diagnostic, never a stack overflow: 100,000 operators
// in a chain from the parser, and 100,000 nested expressions, blocks and
// types built directly (deeper than the parser itself lets through).
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"

namespace {

const char *k_deep = "this construct nests too deeply: the checker stops at 1000 levels";

size_t count_of(const Checked &r, const char *text) {
    size_t n = 0;
    for (const std::string &d : r.diags)
        if (d.find(text) != std::string::npos) n++;
    return n;
}

TEST(CheckDeep, LongOperatorChain) {
    std::string src = "fn f() -> i64 {\n    return 1";
    for (int i = 0; i < 100000; i++) src += " + 1";
    src += ";\n}\n";
    Checked r(src);
    if (!r.parsed) GTEST_SKIP() << "the parser refuses the chain itself: " << r.all().substr(0, 200);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(count_of(r, k_deep), 1u) << r.all().substr(0, 400);
}

// A module with one function `f() -> i64 { return <e>; }` whose pieces the
// test builds itself.
struct Built {
    ZirkArena *arena;
    AstModule *m;
    AstFn *fn;
    AstStmt *ret;
    Built() {
        arena = zirk_arena_create(0);
        m = zirk_arena_new<AstModule>(arena);
        m->path = "t.zirk";
        m->path_len = 6;
        m->profile = AST_PROFILE_T2;
        fn = zirk_arena_new<AstFn>(arena);
        fn->name = "f";
        fn->name_len = 1;
        fn->loc = SrcLoc{"t.zirk", 1, 1};
        m->fns = fn;
        ret = zirk_arena_new<AstStmt>(arena);
        ret->kind = STMT_RETURN;
        ret->loc = SrcLoc{"t.zirk", 2, 5};
        AstStmt *body = zirk_arena_new<AstStmt>(arena);
        body->kind = STMT_BLOCK;
        body->stmts = ret;
        fn->body = body;
    }
    ~Built() { zirk_arena_destroy(arena); }
    AstExpr *expr(u32 kind, u32 line) {
        AstExpr *e = zirk_arena_new<AstExpr>(arena);
        e->kind = kind;
        e->loc = SrcLoc{"t.zirk", line, 1};
        return e;
    }
    std::vector<std::string> check() {
        std::vector<std::string> diags;
        zirk_typecheck(arena, m, collect_diag, &diags);
        return diags;
    }
};

size_t count_in(const std::vector<std::string> &ds, const char *text) {
    size_t n = 0;
    for (const std::string &d : ds)
        if (d.find(text) != std::string::npos) n++;
    return n;
}

TEST(CheckDeep, NestedExpressions) {
    Built b;
    AstExpr *e = b.expr(EXPR_INT, 2);
    for (int i = 0; i < 100000; i++) {
        AstExpr *u = b.expr(EXPR_UNARY, 2);
        u->op = TOK_MINUS;
        u->operand = e;
        e = u;
    }
    b.ret->expr = e;
    std::vector<std::string> ds = b.check();
    EXPECT_EQ(count_in(ds, k_deep), 1u);
}

TEST(CheckDeep, NestedBlocks) {
    Built b;
    AstStmt *inner = b.ret;
    for (int i = 0; i < 100000; i++) {
        AstStmt *blk = zirk_arena_new<AstStmt>(b.arena);
        blk->kind = STMT_BLOCK;
        blk->loc = SrcLoc{"t.zirk", 3, 1};
        blk->stmts = inner;
        inner = blk;
    }
    b.fn->body->stmts = inner;
    std::vector<std::string> ds = b.check();
    EXPECT_EQ(count_in(ds, k_deep), 1u);
}

TEST(CheckDeep, NestedTypes) {
    Built b;
    AstTypeRef *t = zirk_arena_new<AstTypeRef>(b.arena);
    t->kind = TREF_PRIMITIVE;
    t->prim = TOK_I64;
    for (int i = 0; i < 100000; i++) {
        AstTypeRef *p = zirk_arena_new<AstTypeRef>(b.arena);
        p->kind = TREF_POINTER;
        p->loc = SrcLoc{"t.zirk", 1, 10};
        p->elem = t;
        t = p;
    }
    b.fn->result = t;
    b.ret->expr = b.expr(EXPR_NULL, 2);
    std::vector<std::string> ds = b.check();
    EXPECT_GE(count_in(ds, k_deep), 1u);
    EXPECT_LE(count_in(ds, k_deep), 1u);
}

}  // namespace
