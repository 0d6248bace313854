// The tree walker: every statement and expression in source order, before
// (and after) its children; skipping and stopping; and trees of any depth
// walked without recursion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/ast_print.h"
#include "front/parse.h"
#include "front/walk.h"
#include "parse_fixture.h"

namespace {

struct Seen {
    std::vector<std::string> events;
    std::string skip;  // an identifier whose node is skipped (none skip when empty)
    std::string stop;  // an identifier that stops the walk
};

u32 record(void *user, u32 event, void *node) {
    Seen *s = static_cast<Seen *>(user);
    if (event == WALK_STMT || event == WALK_STMT_LEAVE) {
        const AstStmt *st = static_cast<const AstStmt *>(node);
        s->events.push_back((event == WALK_STMT ? "s" : "/s") + std::to_string(st->kind));
        return WALK_ENTER;
    }
    const AstExpr *e = static_cast<const AstExpr *>(node);
    std::string what = e->kind == EXPR_IDENT ? txt(e->name, e->name_len) : "e" + std::to_string(e->kind);
    s->events.push_back(event == WALK_EXPR ? what : "/" + what);
    if (event == WALK_EXPR && what == s->stop) return WALK_STOP;
    if (event == WALK_EXPR && what == s->skip) return WALK_SKIP;
    return WALK_ENTER;
}

struct Parsed {
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = nullptr;
    explicit Parsed(const std::string &src) {
        char *t = zirk_arena_strndup(arena, src.data(), src.size());
        m = zirk_parse(arena, zirk_scanner_create(arena, t, src.size(), "w.zirk"), collect, &diags);
    }
    ~Parsed() { zirk_arena_destroy(arena); }
    AstStmt *body() const { return m && m->fns && m->fns->body ? m->fns->body->stmts : nullptr; }
};

std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

TEST(Walk, SourceOrderBeforeAndAfterChildren) {
    Parsed p("fn f() {\n  let a = b + c * d;\n  if (x) { g(y, z); } else { q.m(r); }\n  while (w) { break; }\n}\n");
    ASSERT_NE(p.body(), nullptr) << (p.diags.empty() ? "" : p.diags[0]);
    Seen seen;
    AstWalker w = {record, &seen, false, 0, false, false};
    EXPECT_TRUE(zirk_walk_stmts(&w, p.body()));
    EXPECT_EQ(joined(seen.events),
              "s1 e7 b e7 c d s5 x s10 s0 e9 g y z s10 s0 e9 e11 q r s6 w s10 s11");
    EXPECT_EQ(w.visited, seen.events.size());
    Seen both;
    AstWalker l = {record, &both, true, 0, false, false};
    EXPECT_TRUE(zirk_walk_stmts(&l, p.body()->next->next));
    EXPECT_EQ(joined(both.events), "s6 w /w s10 s11 /s11 /s10 /s6");
}

TEST(Walk, SkipAndStop) {
    Parsed p("fn f() {\n  g(a(b), c);\n  h(d);\n}\n");
    ASSERT_NE(p.body(), nullptr);
    Seen skip;
    skip.skip = "e9";  // calls: g's children are left out, and so are h's
    AstWalker w = {record, &skip, true, 0, false, false};
    EXPECT_TRUE(zirk_walk_stmts(&w, p.body()));
    EXPECT_EQ(joined(skip.events), "s0 e9 /e9 /s0 s0 e9 /e9 /s0");
    Seen stop;
    stop.stop = "c";
    AstWalker s = {record, &stop, false, 0, false, false};
    EXPECT_FALSE(zirk_walk_stmts(&s, p.body()));
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(joined(stop.events), "s0 e9 g e9 a b c");
}

// A million calls nested in each other's arguments (a pipe chain's shape,
// built by hand past the parser's limit) and a million statements: walked
// whole, with no recursion to run out of stack.
TEST(Walk, AnyDepthWithoutRecursion) {
    ZirkArena *arena = zirk_arena_create(0);
    const u32 n = 1000000;
    AstExpr *e = zirk_arena_new<AstExpr>(arena);
    ASSERT_NE(e, nullptr);
    e->kind = EXPR_IDENT;
    e->name = "x";
    e->name_len = 1;
    for (u32 i = 0; i < n; i++) {
        AstExpr *call = zirk_arena_new<AstExpr>(arena);
        AstExpr **args = zirk_arena_array<AstExpr *>(arena, 1);
        ASSERT_TRUE(call && args);
        call->kind = EXPR_CALL;
        args[0] = e;
        call->args = args;
        call->arg_count = 1;
        e = call;
    }
    Seen none;
    auto count = [](void *, u32, void *) -> u32 { return WALK_ENTER; };
    AstWalker w = {count, &none, true, 0, false, false};
    EXPECT_TRUE(zirk_walk_expr(&w, e));
    EXPECT_EQ(w.visited, (u64)n + 1);
    AstStmt *first = nullptr, **tail = &first;
    for (u32 i = 0; i < n; i++) {
        AstStmt *s = zirk_arena_new<AstStmt>(arena);
        ASSERT_NE(s, nullptr);
        s->kind = STMT_BREAK;
        *tail = s;
        tail = &s->next;
    }
    AstWalker l = {count, &none, false, 0, false, false};
    EXPECT_TRUE(zirk_walk_stmts(&l, first));
    EXPECT_EQ(l.visited, (u64)n);
    zirk_arena_destroy(arena);
}

}  // namespace
