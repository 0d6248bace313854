// Pathological nesting: 100,000 levels of any recursive construct give one
// diagnostic and no tree, never a stack overflow; long constructs that do not
// nest (left-deep operator chains, else-if chains, statement lists) parse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/ast_print.h"
#include "front/coroutines.h"
#include "front/parse.h"
#include "front/parser.h"
#include "front/threads.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

// The guard stops at 1000 levels, or earlier when the readers' frames reach
// its stack budget; both messages begin alike.
const std::string k_nest_prefix = "this construct nests too deeply: the parser stops ";
const int N = 100000;

struct Report {
    u32 severity, line, col;
    std::string message;
};

void collect(const Diagnostic *d, void *user) {
    static_cast<std::vector<Report> *>(user)->push_back(
        {d->severity, static_cast<u32>(d->loc.line), static_cast<u32>(d->loc.col), d->message ? d->message : "<null>"});
}

struct Parsed {
    bool has_module;
    std::vector<Report> reports;
    bool oom;
};

Parsed parse(const std::string &text) {
    Parsed r = {false, {}, false};
    ZirkArena *a = zirk_arena_create(0);
    ZirkScanner *s = zirk_scanner_create(a, text.data(), text.size(), "deep.zirk");
    r.has_module = zirk_parse(a, s, collect, &r.reports) != nullptr;
    r.oom = zirk_arena_out_of_memory(a);
    zirk_arena_destroy(a);
    return r;
}

std::string times(const std::string &piece, int n) {
    std::string s;
    s.reserve(piece.size() * n);
    for (int i = 0; i < n; i++) s += piece;
    return s;
}

struct Case {
    const char *what;
    std::string text;
};

TEST(ParseLimits, DeepNestingGivesOneDiagnostic) {
    const Case cases[] = {
        {"parentheses", "fn f() { let x = " + times("(", N) + "1" + times(")", N) + "; }"},
        {"unclosed parentheses", "fn f() { let x = " + times("(", N)},
        {"blocks", "fn f() { " + times("{", N) + times("}", N) + " }"},
        {"unclosed blocks", "fn f() { " + times("{", N)},
        {"if statements", "fn f() { " + times("if (a) { ", N) + times("}", N) + " }"},
        {"while statements", "fn f() { " + times("while (a) { ", N) + times("}", N) + " }"},
        {"defer chains", "fn f() { " + times("defer ", N) + "x(); }"},
        {"minus", "fn f() { let x = " + times("-", N) + "1; }"},
        {"not", "fn f() { let x = " + times("!", N) + "b; }"},
        {"deref and address", "fn f() { let x = " + times("*&", N / 2) + "p; }"},
        {"tilde", "fn f() { let x = " + times("~", N) + "1; }"},
        {"array literals", "fn f() { let x = " + times("[", N) + "1" + times("]", N) + "; }"},
        {"call arguments", "fn f() { g" + times("(g", N) + times(")", N) + "; }"},
        {"if expressions", "fn f() { let x = " + times("if (c) { ", N) + "1" +
                               times(" } else { 2 }", N) + "; }"},
        {"optional types", "fn f(x: " + times("?", N) + "i32) {}"},
        {"pointer types", "fn f(x: " + times("*", N) + "i32) {}"},
        {"slice types", "fn f(x: " + times("[]", N) + "i32) {}"},
        {"function types", "fn f(x: " + times("fn(", N) + times(")", N) + ") {}"},
        {"view nodes", "component C { view { " + times("Row { ", N) + times("}", N) + " } }"},
        // Each stage of a pipe chain puts the chain so far inside a call.
        {"pipe chain", "fn f() { let x = 1" + times(" |> g()", N) + "; }"},
        {"pipe chain without parentheses", "fn f() { let x = 1" + times(" |> g", N) + "; }"},
        {"pipe chain in a coroutine", "co fn f() { let x = 1" + times(" |> g(2)", N) + "; yield; }"},
    };
    for (const Case &c : cases) {
        Parsed r = parse(c.text);
        EXPECT_FALSE(r.has_module) << c.what;
        EXPECT_FALSE(r.oom) << c.what;
        ASSERT_EQ(r.reports.size(), 1u) << c.what;
        EXPECT_EQ(r.reports[0].message.substr(0, k_nest_prefix.size()), k_nest_prefix) << c.what;
        EXPECT_EQ(r.reports[0].severity, (u32)DIAG_ERROR) << c.what;
        EXPECT_EQ(r.reports[0].line, 1u) << c.what;
        // Reported where the limit was reached, long before the end of the text.
        EXPECT_LT(r.reports[0].col, c.text.size() / 10) << c.what;
    }
}

// Nesting far beyond what people write, but well inside the limits, parses.
TEST(ParseLimits, ModerateNestingParses) {
    const int n = ZP_MAX_NEST / 4;
    const Case cases[] = {
        {"parentheses", "fn f() { let x = " + times("(", n) + "1" + times(")", n) + "; }"},
        {"blocks", "fn f() { " + times("{", n) + times("}", n) + " }"},
        {"minus", "fn f() { let x = " + times("-", n) + "1; }"},
        {"optional types", "fn f(x: " + times("?", n) + "i32) {}"},
    };
    for (const Case &c : cases) {
        Parsed r = parse(c.text);
        EXPECT_TRUE(r.has_module) << c.what;
        EXPECT_TRUE(r.reports.empty()) << c.what << ": " << (r.reports.empty() ? "" : r.reports[0].message);
    }
}

// Long constructs that are read by loops, not by recursion, have no limit.
TEST(ParseLimits, LongFlatConstructsParse) {
    const Case cases[] = {
        {"sum chain", "fn f() { let x = 1" + times(" + 1", N) + "; }"},
        {"mixed operator chain", "fn f() { let x = a" + times(" * b - c << d", N / 4) + "; }"},
        {"field chain", "fn f() { let x = a" + times(".b", N) + "; }"},
        {"call chain", "fn f() { let x = g" + times("()", N) + "; }"},
        {"method chain", "fn f() { let x = a" + times(".m(1)", N) + "; }"},
        {"else-if chain", "fn f() { if (a) { }" + times(" else if (a) { }", N) + " else { } }"},
        {"statement list", "fn f() { " + times("x = x + 1; ", N) + "}"},
        {"functions", times("fn f() { }\n", N)},
        {"array elements", "fn f() { let x = [" + times("1, ", N) + "1]; }"},
    };
    for (const Case &c : cases) {
        Parsed r = parse(c.text);
        EXPECT_TRUE(r.has_module) << c.what;
        EXPECT_TRUE(r.reports.empty()) << c.what << ": " << (r.reports.empty() ? "" : r.reports[0].message);
    }
}

// Runs fn(user) on a thread of its own with a stack of `bytes`; false when
// the thread could not be made.
bool run_on_stack(u64 bytes, void (*fn)(void *), void *user) {
    struct Call {
        void (*fn)(void *);
        void *user;
    } call = {fn, user};
#ifdef _WIN32
    HANDLE h = CreateThread(
        nullptr, bytes,
        [](void *c) -> DWORD {
            static_cast<Call *>(c)->fn(static_cast<Call *>(c)->user);
            return 0;
        },
        &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) return false;
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return true;
#else
    pthread_attr_t attr;
    pthread_t t;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, bytes);
    int rc = pthread_create(
        &t, &attr,
        [](void *c) -> void * {
            static_cast<Call *>(c)->fn(static_cast<Call *>(c)->user);
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(t, nullptr);
    return true;
#endif
}

struct StackRun {
    const std::string *text;
    Parsed result;
    bool printed;
};

// Parses (with the thread and coroutine rewrites) and prints the module.
void parse_and_print(void *user) {
    StackRun *run = static_cast<StackRun *>(user);
    ZirkArena *a = zirk_arena_create(0);
    ZirkScanner *s = zirk_scanner_create(a, run->text->data(), run->text->size(), "deep.zirk");
    AstModule *m = zirk_parse(a, s, collect, &run->result.reports);
    run->result.has_module = m != nullptr;
    if (m) {
        FILE *out = tmpfile();
        if (out) {
            zirk_ast_dump(m, out);
            run->printed = ftell(out) > 0;
            fclose(out);
        }
    }
    zirk_arena_destroy(a);
}

// Whatever the parser accepts, the rewrites after it and the printer read
// under a 1 MiB stack, the smallest main-thread stack of the supported
// systems (the default on Windows): chains just inside the limit, and the
// chains that have none.
TEST(ParseLimits, AcceptedChainsSurviveOneMebibyteOfStack) {
#ifdef ZP_FRAMES_INFLATED
    const u64 stack = 8u << 20;  // a sanitizer's frames are several times larger
#else
    const u64 stack = 1u << 20;
#endif
    const int n = ZP_MAX_NEST - 20;
    const Case cases[] = {
        {"pipe chain", "fn g(x: i64) -> i64 { return x; }\nfn f() { let x = 1" + times(" |> g()", n) + "; }"},
        {"bare pipe chain", "fn f() { let x = 1" + times(" |> g", n) + "; }"},
        {"pipe chain in a coroutine", "co fn f() { let x = 1" + times(" |> g(2)", n) + "; yield; }"},
        {"pipe chain in a thread", "thread T { fn f() { let x = 1" + times(" |> g(2)", n) + "; } }"},
        {"parentheses in a coroutine", "co fn f() { let x = " + times("(", n) + "1" + times(")", n) + "; yield; }"},
        {"else-if expression chain", "fn f() { let x = if (a) { 1 }" + times(" else if (a) { 1 }", N) + " else { 2 }; }"},
        {"else-if chain in a coroutine", "co fn f() { if (a) { yield; }" + times(" else if (a) { yield; }", n) + " }"},
        {"sum chain in a coroutine", "co fn f() { let x = 1" + times(" + 1", N) + "; yield; }"},
    };
    for (const Case &c : cases) {
        StackRun run = {&c.text, {false, {}, false}, false};
        ASSERT_TRUE(run_on_stack(stack, parse_and_print, &run)) << c.what;
        EXPECT_TRUE(run.result.has_module) << c.what;
        EXPECT_TRUE(run.result.reports.empty())
            << c.what << ": " << (run.result.reports.empty() ? "" : run.result.reports[0].message);
        EXPECT_TRUE(run.printed) << c.what;
    }
}

void parse_only(void *user) {
    StackRun *run = static_cast<StackRun *>(user);
    run->result = parse(*run->text);
}

// A thread with less stack than the readers' budget: deep nesting stops with
// the one report before the stack's end instead of running off it.
TEST(ParseLimits, DeepNestingStopsAboveASmallThreadStack) {
#ifdef ZP_FRAMES_INFLATED
    const u64 stack = 2u << 20;  // a sanitizer's frames are several times larger
#else
    const u64 stack = 256u << 10;
#endif
    const Case cases[] = {
        {"parentheses", "fn f() { let x = " + times("(", N) + "1" + times(")", N) + "; }"},
        {"blocks", "fn f() { " + times("{", N) + times("}", N) + " }"},
        {"call arguments", "fn f() { g" + times("(g", N) + times(")", N) + "; }"},
        {"pipe chain", "fn f() { let x = 1" + times(" |> g()", N) + "; }"},
        {"view nodes", "component C { view { " + times("Row { ", N) + times("}", N) + " } }"},
    };
    for (const Case &c : cases) {
        StackRun run = {&c.text, {false, {}, false}, false};
        ASSERT_TRUE(run_on_stack(stack, parse_only, &run)) << c.what;
        EXPECT_FALSE(run.result.has_module) << c.what;
        ASSERT_EQ(run.result.reports.size(), 1u) << c.what;
        EXPECT_EQ(run.result.reports[0].message.substr(0, k_nest_prefix.size()), k_nest_prefix) << c.what;
    }
}

// Chains past the parser's nesting limit, made by hand (a pipe chain's calls
// nested in each other's arguments, an operator chain, an else-if chain):
// both rewrites walk them under the same stack.
enum ChainShape { CHAIN_PIPE = 0, CHAIN_BINARY = 1, CHAIN_ELSE_IF = 2 };

struct RewriteRun {
    int shape;
    bool threads;    // the thread-local rewrite, else the coroutine rewrite
    bool ran;        // the rewrite returned true
    bool rewritten;  // the node at the far end of the chain was rewritten
    std::vector<Report> reports;
};

AstExpr *new_ident(ZirkArena *a, const char *name) {
    AstExpr *e = zirk_arena_new<AstExpr>(a);
    if (!e) return nullptr;
    e->kind = EXPR_IDENT;
    e->name = name;
    e->name_len = (u32)strlen(name);
    return e;
}

void rewrite_chain(void *user) {
    RewriteRun *r = static_cast<RewriteRun *>(user);
    ZirkArena *a = zirk_arena_create(0);
    std::string src = std::string(r->threads ? "@thread_local var n: i64 = 0;\n" : "") + "fn f() { let x = 1; }\n";
    AstModule *m = zirk_parse(a, zirk_scanner_create(a, src.data(), src.size(), "chain.zirk"), collect, &r->reports);
    AstFn *f = m ? m->fns : nullptr;
    while (f && !(f->name_len == 1 && f->name[0] == 'f')) f = f->next;
    if (!f || !f->body || !f->body->stmts) {
        zirk_arena_destroy(a);
        return;
    }
    // At the far end: `n` (a thread-local) or `f.start()` (the coroutine's start).
    AstExpr *leaf = nullptr;
    if (r->threads) {
        leaf = new_ident(a, "n");
    } else {
        leaf = zirk_arena_new<AstExpr>(a);
        AstExpr *callee = zirk_arena_new<AstExpr>(a);
        leaf->kind = EXPR_CALL;
        leaf->callee = callee;
        callee->kind = EXPR_FIELD;
        callee->base = new_ident(a, "f");
        callee->name = "start";
        callee->name_len = 5;
    }
    if (r->shape == CHAIN_ELSE_IF) {
        AstStmt *first = nullptr, **at = &first;
        for (int i = 0; i < N; i++) {
            AstStmt *s = zirk_arena_new<AstStmt>(a), *then = zirk_arena_new<AstStmt>(a);
            s->kind = STMT_IF;
            s->cond = new_ident(a, "c");
            then->kind = STMT_BLOCK;
            s->then = then;
            *at = s;
            at = &s->else_;
            if (i == N - 1) {
                AstStmt *inner = zirk_arena_new<AstStmt>(a);
                inner->kind = r->threads ? STMT_EXPR : STMT_YIELD;
                if (r->threads) inner->expr = leaf;
                else inner->from = leaf;
                then->stmts = inner;
            }
        }
        f->body->stmts = first;
    } else {
        // A pipe stage puts the chain so far inside a call: `g(g(...(leaf)))`.
        AstExpr *e = leaf;
        for (int i = 0; i < N; i++) {
            AstExpr *link = zirk_arena_new<AstExpr>(a);
            if (r->shape == CHAIN_PIPE) {
                AstExpr **args = zirk_arena_array<AstExpr *>(a, 1);
                args[0] = e;
                link->kind = EXPR_CALL;
                link->callee = new_ident(a, "g");
                link->args = args;
                link->arg_count = 1;
            } else {
                link->kind = EXPR_BINARY;
                link->lhs = e;
                link->rhs = new_ident(a, "g");
            }
            e = link;
        }
        f->body->stmts->init = e;
    }
    if (r->threads) {
        r->ran = zirk_threads_walk_thread_locals_late(a, m, collect, &r->reports);
        r->rewritten = leaf->kind == EXPR_FIELD;  // `__tls.n`
    } else {
        f->is_coroutine = 1;
        r->ran = zirk_coroutines_desugar(a, m, collect, &r->reports);
        const AstExpr *callee = leaf->callee;
        r->rewritten = callee && callee->kind == EXPR_IDENT &&
                       std::string(callee->name, callee->name_len) == "f__start";
    }
    zirk_arena_destroy(a);
}

TEST(ParseLimits, RewritesWalkLongChainsInOneMebibyteOfStack) {
#ifdef ZP_FRAMES_INFLATED
    const u64 stack = 8u << 20;
#else
    const u64 stack = 1u << 20;
#endif
    const char *shapes[] = {"pipe chain", "binary chain", "else-if chain"};
    for (int threads = 0; threads < 2; threads++) {
        for (int shape = 0; shape < 3; shape++) {
            std::string what = std::string(shapes[shape]) + (threads ? " (threads)" : " (coroutines)");
            RewriteRun run = {shape, threads != 0, false, false, {}};
            ASSERT_TRUE(run_on_stack(stack, rewrite_chain, &run)) << what;
            EXPECT_TRUE(run.ran) << what;
            EXPECT_TRUE(run.rewritten) << what;
            EXPECT_TRUE(run.reports.empty()) << what << ": " << (run.reports.empty() ? "" : run.reports[0].message);
        }
    }
}


}  // namespace
