// Deep trees give one diagnostic, never a stack overflow: 100,000 operators
// in a chain from the parser, and 100,000 nested expressions, blocks and
// types built directly (deeper than the parser itself lets through).
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"

namespace {

// Either limit: the levels, or the stack budget a long chain can use up first.
const char *k_deep = "this construct nests too deeply: the checker stops ";
const char *k_deep_levels = "this construct nests too deeply: the checker stops at 1000 levels";
const char *k_deep_stack = "this construct nests too deeply: the checker stops before its stack runs out";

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
        fn->loc = zirk_loc_in("t.zirk", 1, 1);
        m->fns = fn;
        ret = zirk_arena_new<AstStmt>(arena);
        ret->kind = STMT_RETURN;
        ret->loc = zirk_loc_in("t.zirk", 2, 5);
        AstStmt *body = zirk_arena_new<AstStmt>(arena);
        body->kind = STMT_BLOCK;
        body->stmts = ret;
        fn->body = body;
    }
    ~Built() { zirk_arena_destroy(arena); }
    AstExpr *expr(u32 kind, u32 line) {
        AstExpr *e = zirk_arena_new<AstExpr>(arena);
        e->kind = kind;
        e->loc = zirk_loc_in("t.zirk", line, 1);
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
        blk->loc = zirk_loc_in("t.zirk", 3, 1);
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
        p->loc = zirk_loc_in("t.zirk", 1, 10);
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

// Chains of every shape, long enough to pass any depth limit, checked on a
// thread with a 1 MiB stack (the smallest main-thread stack of the supported
// systems), plainly, with facts and with completion armed: one diagnostic,
// never a stack overflow.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

std::string repeat_text(const char *piece, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += piece;
    return r;
}

struct ChainRun {
    std::string src;
    int mode;  // 0 check, 1 with facts, 2 with completion armed
    std::vector<std::string> diags;
    bool parsed;
    u32 stack = 1 << 20;  // the thread's stack
    AstModule *module = nullptr;  // parsed already, on the caller's thread
};

void chain_fact(const SymbolFact *, void *) {}
void chain_candidate(const SymbolFact *, void *) {}

void run_chain(ChainRun *r) {
    ZirkArena *arena = zirk_arena_create(0);
    AstModule *m = r->module;
    if (!m) m = zirk_parse_source(arena, r->src.data(), r->src.size(), "t.zirk", collect_diag, &r->diags);
    r->parsed = m != nullptr;
    if (m) {
        if (r->mode == 1) zirk_typecheck_observe(m, chain_fact, nullptr);
        if (r->mode == 2) zirk_typecheck_complete(m, "__mark__", 8, chain_candidate, nullptr);
        zirk_typecheck(arena, m, collect_diag, &r->diags);
        if (r->mode == 1) zirk_typecheck_observe(nullptr, nullptr, nullptr);
        if (r->mode == 2) zirk_typecheck_complete_end();
    }
    zirk_arena_destroy(arena);
}

#ifdef _WIN32
DWORD WINAPI chain_thread(LPVOID p) {
    run_chain(static_cast<ChainRun *>(p));
    return 0;
}
bool run_small_stack(ChainRun *r) {
    HANDLE h = CreateThread(nullptr, r->stack, chain_thread, r, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) return false;
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return true;
}
#else
void *chain_thread(void *p) {
    run_chain(static_cast<ChainRun *>(p));
    return nullptr;
}
bool run_small_stack(ChainRun *r) {
    pthread_attr_t attr;
    pthread_t t;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, r->stack) == 0 && pthread_create(&t, &attr, chain_thread, r) == 0;
    pthread_attr_destroy(&attr);
    if (ok) pthread_join(t, nullptr);
    return ok;
}
#endif

const char *k_chain_struct =
    "struct S { v: i64 = 0; n: *S; }\n"
    "fn S.m(*const self) -> S { return S{ v: self.v }; }\n"
    "fn g(x: i64) -> i64 { return x; }\n";

struct ChainShape {
    const char *name;
    std::string body;
};

TEST(CheckDeep, ChainsOfEveryShapeOnASmallStack) {
    const int n = 20000;
    const ChainShape shapes[] = {
        {"methods of an unknown name", "    let d = x" + repeat_text(".m()", n) + ";\n"},
        {"methods of a struct", "    let s = S{ v: 1 };\n    let d = s" + repeat_text(".m()", n) + ".v;\n"},
        {"marked receiver", "    let d = __mark__" + repeat_text(".m()", n) + ";\n"},
        {"fields", "    let p: *S = null;\n    let d = p" + repeat_text(".n", n) + ".v;\n"},
        {"indexes", "    let a: [4]i64 = [1, 2, 3, 4];\n    let d = a" + repeat_text("[0]", n) + ";\n"},
        {"calls of calls", "    let d = x" + repeat_text("()", n) + ";\n"},
        {"pipes", "    let d = 1" + repeat_text(" |> g()", n) + ";\n"},
        {"nested arguments", "    let d = " + repeat_text("g(", n) + "1" + repeat_text(")", n) + ";\n"},
    };
    u32 checked = 0;
    for (const ChainShape &sh : shapes)
        for (int mode = 0; mode < 3; mode++) {
            ChainRun r{std::string(k_chain_struct) + "fn f() {\n" + sh.body + "}\n", mode, {}, false};
            ASSERT_TRUE(run_small_stack(&r)) << "no thread";
            if (!r.parsed) continue;  // the parser's own limit refused it
            checked++;
            EXPECT_EQ(count_in(r.diags, k_deep), 1u) << sh.name << " mode " << mode << ": "
                                                     << (r.diags.empty() ? "" : r.diags[0]);
        }
    EXPECT_GE(checked, 15u);  // the method, field, index and call chains at least
}

// A construct of fewer levels than the limit that uses up the stack budget
// first (the checker's walk on a thread of 256 KiB, the parse on the
// caller's) is named by that limit, not by the count of levels.
TEST(CheckDeep, AStackUsedUpBeforeTheLevelLimitIsNamed) {
    const int n = 900;
    std::string src = std::string(k_chain_struct) + "fn f() -> i64 {\n    return " + repeat_text("g(", n) + "1" +
                      std::string(n, ')') + ";\n}\n";
    ZirkArena *arena = zirk_arena_create(0);
    ChainRun r{src, 0, {}, false};
    r.stack = 256u << 10;
    r.module = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &r.diags);
    if (!r.module) {
        zirk_arena_destroy(arena);
        GTEST_SKIP() << "the parser refuses the nesting itself: " << (r.diags.empty() ? "" : r.diags[0]);
    }
    ASSERT_TRUE(run_small_stack(&r)) << "no thread";
    EXPECT_EQ(count_in(r.diags, k_deep_stack), 1u) << (r.diags.empty() ? "" : r.diags[0]);
    EXPECT_EQ(count_in(r.diags, k_deep_levels), 0u);
    zirk_arena_destroy(arena);
}

}  // namespace
