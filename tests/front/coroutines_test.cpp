// The coroutine rewrite: what a `co fn` becomes (frames, arguments structs,
// methods, hooks and start functions), renamed start calls, `yield from`,
// coroutines in components, the errors, type texts, and the links and
// positions that later stages read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/ast_check.h"
#include "front/ast_print.h"
#include "front/coroutines.h"
#include "front/name_index.h"
#include "front/parse.h"
#include "front/parser.h"
#include "capture.h"

namespace {

// Turns each diagnostic into one comparable string, such as "m.zirk:3:3: message", and appends it
// to the vector behind the user pointer. A location without a file gives an empty file part, so
// constructing the string never reads a null pointer.
void collect(const Diagnostic *d, void *user) {
    auto *out = static_cast<std::vector<std::string> *>(user);
    out->push_back(std::string(zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : "") + ":" + std::to_string(d->loc.line) + ":" +
                   std::to_string(d->loc.col) + ": " + d->message);
}

// Tree names are a pointer with a length, so they are compared through a std::string copy built
// from both. A null pointer gives an empty string whatever the length says.
std::string text(const char *s, u32 n) { return std::string(s ? s : "", s ? n : 0); }

std::string dump(const AstModule *m) {
    return capture_stream([&](FILE *f) { zirk_ast_dump(m, f); });
}

std::string dump_fn(const AstFn *fn) {
    return capture_stream([&](FILE *f) { zirk_ast_dump_fn(fn, f, 0); });
}

std::string dump_type(const AstTypeRef *t) {
    return capture_stream([&](FILE *f) { zirk_ast_dump_type(t, f); });
}

// Returns the first function in the chain that matches. A null receiver matches only functions
// that have none, so `patrol_drop` and the method `patrol.reset` need different calls. Component
// methods hang on their own list, which has to be passed in place of the module's.
AstFn *find_fn(AstFn *list, const char *receiver, const char *name) {
    for (AstFn *f = list; f; f = f->next)
        if (text(f->name, f->name_len) == name &&
            (receiver ? text(f->receiver, f->receiver_len) == receiver : !f->receiver))
            return f;
    return nullptr;
}

AstStruct *find_struct(AstModule *m, const char *name) {
    for (AstStruct *s = m->structs; s; s = s->next)
        if (text(s->name, s->name_len) == name) return s;
    return nullptr;
}

// Each test gets a fresh arena that holds its trees, so nodes from one ok() call stay usable after
// the next and end only in TearDown. The diagnostics are different: every parse or hand-run
// rewrite clears them, so they describe the latest run alone.
struct Coroutines : ::testing::Test {
    ZirkArena *arena = nullptr;
    std::vector<std::string> diags;
    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    AstModule *parse(const std::string &src) {
        diags.clear();
        // The source is copied into the arena first, because callers pass temporaries built by
        // concatenation that die before the test has finished with the tree.
        char *t = zirk_arena_strndup(arena, src.data(), src.size());
        ZirkScanner *s = zirk_scanner_create(arena, t, src.size(), "m.zirk");
        return zirk_parse(arena, s, collect, &diags);
    }
    // Parses source that must give a tree and no diagnostics. gtest's ASSERT macros need a
    // function returning void, so the failures here are non-fatal and the tree may come back null;
    // callers check it before following any link.
    AstModule *ok(const std::string &src) {
        AstModule *m = parse(src);
        EXPECT_NE(m, nullptr) << src << "\n" << (diags.empty() ? "" : diags[0]);
        EXPECT_TRUE(diags.empty()) << src << "\n" << (diags.empty() ? "" : diags[0]);
        return m;
    }
    // The counterpart of ok(): the tree must be null, and the messages are returned in the order
    // they were reported.
    std::vector<std::string> fails(const std::string &src) {
        AstModule *m = parse(src);
        EXPECT_EQ(m, nullptr) << src;
        return diags;
    }
    // Runs the rewrite by hand on a module whose tree a test has changed.
    bool desugar(AstModule *m) {
        // Clearing first drops what the preceding parse left, so a test sees only what this run
        // reports.
        diags.clear();
        return zirk_coroutines_desugar(arena, m, collect, &diags);
    }
};

// ---------------------------------------------------------------------------
// What a module-level coroutine becomes

TEST_F(Coroutines, ModuleWithoutCoroutinesIsUntouched) {
    const char *src = "struct P { x: i64; }\nfn f(p: P) -> i64 { return p.x; }\nvar g: i64 = 1;\n";
    AstModule *m = ok(src);
    ASSERT_NE(m, nullptr);
    std::string before = dump(m);
    // ok() has already been through the rewrite as part of parsing, since its trees come back
    // rewritten. This is therefore a second pass over the same tree, and it must succeed and
    // change nothing.
    EXPECT_TRUE(desugar(m));
    EXPECT_EQ(dump(m), before);
    EXPECT_TRUE(diags.empty());
    EXPECT_FALSE(m->fns->is_generated);
    EXPECT_EQ(m->fns->next, nullptr);
    EXPECT_EQ(m->structs->next, nullptr);
}

TEST_F(Coroutines, ModuleCoroutineBecomesFrameArgumentsMethodsHooksAndStart) {
    AstModule *m = ok("co fn patrol(a: i32, s: []const u8) {\n    yield;\n}\n");
    ASSERT_NE(m, nullptr);
    // The whole module is compared as text, which fixes the order as well as the content: the
    // arguments struct precedes the frame that holds it by value. In `__state`, 0 is not started,
    // 1 is what start stores and 4294967295 is done, so a finished frame still counts as started.
    // For a frame in between, reset sets one higher bit and runs the body once more: 3 becomes
    // 4294967299. Only then does it clear the arguments and fill the frame.
    EXPECT_EQ(dump(m),
              "@profile(t2);\n\n"
              "struct patrol__args {\n  __pad: u8;\n  a: i32;\n  s: []const u8;\n}\n\n"
              "struct patrol {\n  __state: u64;\n  __base: u64;\n  __self: u64;\n  __args: patrol__args;\n"
              "  __w: [1]u64;\n}\n\n"
              "fn patrol__co(a: i32, s: []const u8) {\n  {\n    yield;\n  }\n}\n\n"
              "fn patrol.__body(*self) -> bool {\n  {\n    return false;\n  }\n}\n\n"
              "fn patrol.resume(*self) -> bool {\n  {\n    let more: bool = self.__body();\n"
              "    if (!more) {\n      {\n        self.__args = patrol__args {  };\n      }\n    }\n"
              "    return more;\n  }\n}\n\n"
              "fn patrol.started(*const self) -> bool {\n  {\n    return (self.__state != 0);\n  }\n}\n\n"
              "fn patrol.done(*const self) -> bool {\n  {\n    return (self.__state == 4294967295);\n  }\n}\n\n"
              "fn patrol.running(*const self) -> bool {\n  {\n"
              "    return ((self.__state != 0) && (self.__state != 4294967295));\n  }\n}\n\n"
              "fn patrol.reset(*self) {\n  {\n"
              "    if ((self.__state != 0) && (self.__state != 4294967295)) {\n      {\n"
              "        self.__state = (self.__state | 4294967296);\n"
              "        if self.__body() {\n          {\n          }\n        }\n      }\n    }\n"
              "    self.__args = patrol__args {  };\n    @fill_bytes(...);\n  }\n}\n\n"
              "fn patrol_drop(__f: *patrol) {\n  {\n    __f.reset();\n  }\n}\n\n"
              "fn patrol_copy(__src: *patrol) -> patrol {\n  {\n"
              "    if ((__src.__state != 0) && (__src.__state != 4294967295)) {\n      {\n"
              "        @trap(...);\n      }\n    }\n"
              "    var __f: patrol = patrol { __state: __src.__state };\n    return __f;\n  }\n}\n\n"
              "fn patrol__start(a: i32, s: []const u8) -> patrol {\n  {\n"
              "    var __f: patrol = patrol { __state: 1, __args: patrol__args { __pad: 0, a: a, s: s } };\n"
              "    return __f;\n  }\n}\n\n");

    // What the printer abbreviates: the `..` of the literals and the builtins.
    AstFn *start = find_fn(m->fns, nullptr, "patrol__start");
    ASSERT_NE(start, nullptr);
    const AstExpr *frame_lit = start->body->stmts->init;
    // The frame literal names only `__state` and `__args` and leaves the other fields to `..`. The
    // arguments literal inside it, field 1, must spell out every field.
    EXPECT_TRUE(frame_lit->has_rest);
    EXPECT_FALSE(frame_lit->fields[1].value->has_rest);
    AstFn *copy = find_fn(m->fns, nullptr, "patrol_copy");
    ASSERT_NE(copy, nullptr);
    // Follows the copy hook's `if` into its block to the trap call. The guard lets through only
    // states 0 and 4294967295, so a frame fresh from start, with state 1, traps as well.
    const AstExpr *trap = copy->body->stmts->then->stmts->expr;
    ASSERT_EQ(trap->kind, (u32)EXPR_BUILTIN);
    EXPECT_EQ(text(trap->name, trap->name_len), "trap");
    EXPECT_EQ(text(trap->args[0]->bytes, trap->args[0]->len), "copy of a suspended coroutine frame");
    EXPECT_TRUE(copy->body->stmts->next->init->has_rest);
    AstFn *reset = find_fn(m->fns, "patrol", "reset");
    ASSERT_NE(reset, nullptr);
    // The fill is the third statement of reset, after the `if` and the clearing of the arguments.
    // Its third argument must be the size of the whole frame struct, `patrol`, not of the
    // arguments or a single field.
    const AstExpr *fill = reset->body->stmts->next->next->expr;
    ASSERT_EQ(fill->kind, (u32)EXPR_BUILTIN);
    EXPECT_EQ(text(fill->name, fill->name_len), "fill_bytes");
    ASSERT_EQ(fill->arg_count, 3u);
    EXPECT_EQ(text(fill->args[2]->name, fill->args[2]->name_len), "sizeof");
    ASSERT_EQ(fill->args[2]->arg_count, 1u);
    EXPECT_EQ(text(fill->args[2]->args[0]->name, fill->args[2]->args[0]->name_len), "patrol");
}

TEST_F(Coroutines, PubCoroutineMakesEverythingPubButBodyAndItself) {
    // The plain function `after` shows where things go: the coroutine is renamed in its own place
    // in the list, while the generated functions are appended behind all the functions the user
    // wrote.
    AstModule *m = ok("pub co fn patrol(a: i32) { }\nfn after() { }\n");
    ASSERT_NE(m, nullptr);
    std::string got;
    for (AstStruct *s = m->structs; s; s = s->next)
        got += std::string(s->is_pub ? "pub " : "") + (s->is_generated ? "gen " : "") + "struct " +
               text(s->name, s->name_len) + "\n";
    for (AstFn *f = m->fns; f; f = f->next)
        got += std::string(f->is_pub ? "pub " : "") + (f->is_generated ? "gen " : "") + "fn " +
               (f->receiver ? text(f->receiver, f->receiver_len) + "." : "") + text(f->name, f->name_len) +
               "\n";
    EXPECT_EQ(got,
              "pub gen struct patrol__args\n"
              "pub gen struct patrol\n"
              "fn patrol__co\n"
              "fn after\n"
              "gen fn patrol.__body\n"
              "pub gen fn patrol.resume\n"
              "pub gen fn patrol.started\n"
              "pub gen fn patrol.done\n"
              "pub gen fn patrol.running\n"
              "pub gen fn patrol.reset\n"
              "pub gen fn patrol_drop\n"
              "pub gen fn patrol_copy\n"
              "pub gen fn patrol__start\n");
}

TEST_F(Coroutines, LinksForLowering) {
    AstModule *m = ok("struct Keep { x: i64; }\nco fn patrol() { yield; }\nco fn walk() { yield; }\n");
    ASSERT_NE(m, nullptr);
    // The user's function stays the same list entry under its new name, so it is found at the head
    // of the list and is not marked as generated.
    AstFn *co = m->fns;
    ASSERT_EQ(text(co->name, co->name_len), "patrol__co");
    EXPECT_TRUE(co->is_coroutine);
    EXPECT_FALSE(co->is_generated);
    EXPECT_EQ(co->owner_component, nullptr);
    AstFn *body = find_fn(m->fns, "patrol", "__body");
    AstStruct *frame = find_struct(m, "patrol");
    ASSERT_TRUE(body && frame);
    EXPECT_EQ(body->co_origin, co);
    EXPECT_EQ(body->owner_component, nullptr);
    // The last of the five frame fields is `__w`, an array of u64 whose length is a literal
    // starting at 1. The checks below are about that literal node.
    ASSERT_EQ(frame->field_count, 5u);
    AstExpr *words = frame->fields[4].type->size;
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->kind, (u32)EXPR_INT);
    EXPECT_EQ(words->int_value, 1);
    // This compares pointers, not values. The generated body, the original coroutine and the array
    // type must share one node, so that a length stored through either function is at once the
    // length in the frame's type. Equal but separate nodes would let them drift apart.
    EXPECT_EQ(body->frame_words, words);
    EXPECT_EQ(co->frame_words, words);
    // Each coroutine has its own frame and links; user structs stay first.
    EXPECT_EQ(text(m->structs->name, m->structs->name_len), "Keep");
    AstFn *walk_body = find_fn(m->fns, "walk", "__body");
    ASSERT_NE(walk_body, nullptr);
    // Functions keep their source order, so the entry after `patrol__co` is `walk__co`, the one
    // this body has to link to.
    EXPECT_EQ(walk_body->co_origin, co->next);
    EXPECT_EQ(text(co->next->name, co->next->name_len), "walk__co");
    EXPECT_EQ(walk_body->frame_words, find_struct(m, "walk")->fields[4].type->size);
    EXPECT_EQ(co->next->frame_words, walk_body->frame_words);
    // Both lengths hold 1 at this point, so only a pointer comparison can show that the two
    // coroutines do not share a node.
    EXPECT_NE(walk_body->frame_words, words);
}

// Every node of what was generated carries the coroutine's position.
struct LocCheck {
    // The position every visited node must have. Mismatches are counted in `bad` instead of
    // failing on the spot, so one walker can go over many declarations and the test checks a
    // single total at the end.
    SrcLoc want;
    u32 bad = 0;
    void at(SrcLoc l) {
        // File names are compared by content, since equal names may be held at different
        // addresses. A node without a file counts as bad, and that test has to come first because
        // strcmp may not be given null.
        if (!zirk_loc_file(l) || strcmp(zirk_loc_file(l), zirk_loc_file(want)) != 0 || l.line != want.line || l.col != want.col) bad++;
    }
    // Fields are followed only on kinds that have them: kinds share space.
#define HAS(node, table, f) (zirk_ast_##table##_has_field((node)->kind, #f) ? (node)->f : nullptr)
    // Walks a type through all its nested types and into the array length, which is an expression.
    // Null ends the recursion, so callers can pass absent links and fields the kind does not have
    // without testing them.
    void type(const AstTypeRef *t) {
        if (!t) return;
        at(t->loc);
        type(HAS(t, tref, elem));
        type(HAS(t, tref, value));
        type(HAS(t, tref, err_type));
        type(HAS(t, tref, result));
        if (HAS(t, tref, params))
            for (u32 i = 0; i < t->param_count; i++) type(t->params[i]);
        expr(HAS(t, tref, size));
    }
    void expr(const AstExpr *e) {
        if (!e) return;
        at(e->loc);
        // One list serves every expression kind: a field the kind lacks comes out of HAS as null,
        // and the recursive call returns at once on null.
        for (const AstExpr *x : {HAS(e, expr, lhs), HAS(e, expr, rhs), HAS(e, expr, operand), HAS(e, expr, callee),
                                 HAS(e, expr, base), HAS(e, expr, index), HAS(e, expr, expr), HAS(e, expr, value)})
            expr(x);
        // The count is read only once the kind is known to have the array, because in another kind
        // the same bytes can mean something else. The fields below follow the same rule.
        if (HAS(e, expr, args))
            for (u32 i = 0; i < e->arg_count; i++) expr(e->args[i]);
        if (HAS(e, expr, fields))
            for (u32 i = 0; i < e->field_count; i++) expr(e->fields[i].value);
        type(HAS(e, expr, type));
        type(HAS(e, expr, type_arg));
    }
    void stmt(const AstStmt *s) {
        // Sibling statements are followed by the loop, and only nested blocks and branches
        // recurse, so the depth depends on nesting and not on how long a block is.
        for (; s; s = s->next) {
            at(s->loc);
            for (const AstExpr *x : {HAS(s, stmt, expr), HAS(s, stmt, init), HAS(s, stmt, cond), HAS(s, stmt, target),
                                     HAS(s, stmt, value)})
                expr(x);
            type(HAS(s, stmt, type));
            for (const AstStmt *x : {HAS(s, stmt, then), HAS(s, stmt, else_), HAS(s, stmt, body)}) stmt(x);
            stmt(HAS(s, stmt, stmts));
        }
    }
#undef HAS
    // Checks the function, its parameter types, its result and its body. The result and the body
    // may be null, which type() and stmt() accept.
    void fn(const AstFn *f) {
        at(f->loc);
        for (u32 i = 0; i < f->param_count; i++) type(f->params[i].type);
        type(f->result);
        stmt(f->body);
    }
};

TEST_F(Coroutines, GeneratedDeclarationsStandAtTheCoroutine) {
    // The parameter types are chosen to send the walker through pointers, optionals, function
    // types with parameters and a result, and, in the component, an array length.
    AstModule *m = ok("struct S { x: i64; }\n\n  co fn patrol(a: *const S, b: ?fn(i32) -> bool) { yield; }\n"
                      "component Guard {\n  co fn scan(n: [4]u8) { }\n}\n");
    ASSERT_NE(m, nullptr);
    LocCheck lc;
    // The position is that of the `fn` keyword, not of `co`: two blanks and `co ` put it at column
    // 6. The errors further down use the same point, which is why a coroutine at the start of a
    // line is reported at column 4.
    lc.want = zirk_loc_in("m.zirk", 3, 6);
    u32 seen = 0;
    for (AstFn *f = m->fns; f; f = f->next) {
        if (!f->is_generated) continue;
        // The component's functions are in the same module list but stand at another line, so they
        // would all count as bad here. They get their own walker below.
        if (text(f->receiver, f->receiver_len) == "Guard__scan" || text(f->name, f->name_len).rfind("Guard__scan", 0) == 0)
            continue;
        lc.fn(f);
        seen++;
    }
    for (AstStruct *s = m->structs; s; s = s->next) {
        if (!s->is_generated || text(s->name, s->name_len).rfind("patrol", 0) != 0) continue;
        lc.at(s->loc);
        for (u32 i = 0; i < s->field_count; i++) lc.type(s->fields[i].type);
        seen++;
    }
    // Nine functions and two structs: the six frame methods, drop, copy and start, then the
    // arguments struct and the frame. The exact count keeps the test from passing because the
    // filters skipped something.
    EXPECT_EQ(seen, 11u);
    EXPECT_EQ(lc.bad, 0u);

    LocCheck comp;
    comp.want = zirk_loc_in("m.zirk", 5, 6);
    seen = 0;
    for (AstFn *f = m->fns; f; f = f->next)
        if (text(f->receiver, f->receiver_len) == "Guard__scan" || text(f->name, f->name_len).rfind("Guard__scan", 0) == 0) {
            comp.fn(f);
            seen++;
        }
    // A component coroutine's start is added to the component's methods, where it can reach the
    // instance. That is why the module list above yields eight functions and not nine.
    AstFn *start = find_fn(m->components->methods, nullptr, "__co_start_scan");
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->is_generated);
    comp.fn(start);
    for (const char *name : {"Guard__scan", "Guard__scan__args"}) comp.at(find_struct(m, name)->loc);
    EXPECT_EQ(seen, 8u);
    EXPECT_EQ(comp.bad, 0u);
}

// ---------------------------------------------------------------------------
// Start calls and `yield from`

TEST_F(Coroutines, StartCallsAreRenamedEverywhere) {
    // Puts start calls in a global's initialiser, an array literal, an assignment in the last
    // branch of an else-if chain and a return. `other` is no coroutine, so its call must stay as
    // written, and so must the ordinary method call `p.reset()`.
    AstModule *m = ok("co fn patrol(a: i64) { }\n"
                      "var g: patrol = patrol.start(1);\n"
                      "fn f(p: *patrol) -> patrol {\n"
                      "  let q = [patrol.start(2)];\n"
                      "  if (x) { } else if (y) { p.reset(); } else { *p = patrol.start(3); }\n"
                      "  return other.start(4);\n"
                      "}\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(dump_fn(find_fn(m->fns, nullptr, "f")),
              "fn f(p: *patrol) -> patrol {\n  {\n    let q = [patrol__start(2)];\n"
              "    if x {\n      {\n      }\n    } else {\n      if y {\n        {\n          p.reset();\n"
              "        }\n      } else {\n        {\n          (*p) = patrol__start(3);\n        }\n      }\n    }\n"
              "    return other.start(4);\n  }\n}\n");
    ASSERT_NE(m->vars, nullptr);
    std::string init = capture_stream([&](FILE *f) { zirk_ast_dump_expr(m->vars->init, f, 0); });
    EXPECT_EQ(init, "patrol__start(1)");
    // The new callee keeps the position of the one written.
    EXPECT_EQ(m->vars->init->callee->loc.line, 2u);
    // The initialiser starts after the 16 characters of `var g: patrol = `, so the renamed callee
    // reports column 17, where the user wrote `patrol`.
    EXPECT_EQ(m->vars->init->callee->loc.col, 17u);
}

TEST_F(Coroutines, LongChainsAreWalkedWithoutRecursion) {
    // The start call ends up as the innermost base beneath 20000 field accesses, and a second one
    // sits in the final else behind 20000 branches. A walk that used a stack frame per link would
    // need that depth to reach either of them.
    std::string sum = "patrol.start(0)";
    for (int i = 0; i < 20000; i++) sum += ".x";
    std::string chain = "if (a) { }";
    for (int i = 0; i < 20000; i++) chain += " else if (a) { }";
    chain += " else { let k = patrol.start(1); }";
    AstModule *m = ok("co fn patrol(n: i64) { }\nfn f() { let v = " + sum + ";\n" + chain + "\n}\n");
    ASSERT_NE(m, nullptr);
    const AstStmt *s = find_fn(m->fns, nullptr, "f")->body->stmts;
    const AstExpr *e = s->init;
    while (e->kind == EXPR_FIELD) e = e->base;
    // With all field accesses peeled off, what is left must be the renamed call, which proves that
    // the walk got to the bottom of the chain.
    ASSERT_EQ(e->kind, (u32)EXPR_CALL);
    EXPECT_EQ(text(e->callee->name, e->callee->name_len), "patrol__start");
    const AstStmt *c = s->next;
    while (c->else_ && c->else_->kind == STMT_IF) c = c->else_;
    ASSERT_NE(c->else_, nullptr);
    // The loop stops at the first else that is not another `if`. That is the closing block, and
    // its first statement holds the second call.
    const AstExpr *last = c->else_->stmts->init;
    EXPECT_EQ(text(last->callee->name, last->callee->name_len), "patrol__start");
}

TEST_F(Coroutines, YieldFromStartsANestedFrameAndResumesIt) {
    // Covers two coroutines of the same module, one of them inside a loop, and one reached through
    // an import.
    AstModule *m = ok("import nav from \"nav\";\n"
                      "co fn patrol(a: i64) { yield; }\n"
                      "co fn guard() {\n"
                      "  yield from patrol.start(1);\n"
                      "  while (true) { yield from patrol.start(2); }\n"
                      "}\n"
                      "co fn roam() { yield from nav.patrol.start(3); }\n");
    ASSERT_NE(m, nullptr);
    // Each `yield from` becomes a block of its own: it starts a nested frame, then yields once for
    // every resume that returns true. The block limits the variable's scope, and the number in its
    // name differs at each use, 0 and 1 here, so expansions cannot clash.
    EXPECT_EQ(dump_fn(find_fn(m->fns, nullptr, "guard__co")),
              "fn guard__co() {\n  {\n"
              "    {\n      var __yf0: patrol = patrol__start(1);\n"
              "      while __yf0.resume() {\n        {\n          yield;\n        }\n      }\n    }\n"
              "    while true {\n      {\n        {\n          var __yf1: patrol = patrol__start(2);\n"
              "          while __yf1.resume() {\n            {\n              yield;\n            }\n          }\n"
              "        }\n      }\n    }\n  }\n}\n");
    // An imported coroutine: the frame is named through the alias and the
    // call stays as written for the checker; the counter runs on.
    AstFn *roam = find_fn(m->fns, nullptr, "roam__co");
    ASSERT_NE(roam, nullptr);
    EXPECT_EQ(dump_fn(roam),
              "fn roam__co() {\n  {\n    {\n      var __yf2: nav.patrol = nav.patrol.start(3);\n"
              "      while __yf2.resume() {\n        {\n          yield;\n        }\n      }\n    }\n  }\n}\n");
    // Every new node stands at the `yield`.
    const AstStmt *block = roam->body->stmts;
    LocCheck lc;
    lc.want = zirk_loc_in("m.zirk", 7, 16);
    // The variable statement is checked in parts, by its own position and its type, because
    // walking it whole would enter its initialiser. That is the user's call at column 27, not at
    // the `yield` in column 16, and would be counted as bad.
    lc.at(block->loc);
    lc.at(block->stmts->loc);
    lc.type(block->stmts->type);
    lc.stmt(block->stmts->next);
    EXPECT_EQ(lc.bad, 0u);
    EXPECT_EQ(block->stmts->init->loc.col, 27u);  // the call keeps its own position
}

// ---------------------------------------------------------------------------
// Coroutines in components

TEST_F(Coroutines, ComponentCoroutineMethod) {
    // `scan` names both a module coroutine and a method of Guard, so the result depends on where
    // it is used: inside Guard it must mean the method, outside it the module's coroutine.
    // `patrol` exists only in the module and must still be found from within the component.
    AstModule *m = ok("co fn patrol() { }\n"
                      "co fn scan() { }\n"
                      "component Guard {\n"
                      "  var running: scan;\n"
                      "  var list: [2]?scan;\n"
                      "  co fn scan(n: i64, who: *u8) { yield from patrol.start(); }\n"
                      "  fn go() { running = scan.start(3, null); let p: patrol = patrol.start(); }\n"
                      "}\n"
                      "fn outside(s: scan) { let t = scan.start(); }\n");
    ASSERT_NE(m, nullptr);
    AstComponent *g = m->components;
    ASSERT_NE(g, nullptr);
    // A member typed with the method's name holds its frame.
    EXPECT_EQ(dump_type(g->vars[0].type), "Guard__scan");
    EXPECT_EQ(dump_type(g->vars[1].type), "[2]?Guard__scan");
    std::string methods;
    for (AstFn *f = g->methods; f; f = f->next) methods += dump_fn(f);
    // The start is added behind the user's methods. Unlike a module-level start it also fills
    // `__self` with the instance pointer, cast to `*u8`, so the frame knows which component it
    // runs for.
    EXPECT_EQ(methods,
              "fn scan__co(n: i64, who: *u8) {\n  {\n    {\n      var __yf0: patrol = patrol__start();\n"
              "      while __yf0.resume() {\n        {\n          yield;\n        }\n      }\n    }\n  }\n}\n"
              "fn go() {\n  {\n    running = __co_start_scan(3, null);\n"
              "    let p: patrol = patrol__start();\n  }\n}\n"
              "fn __co_start_scan(n: i64, who: *u8) -> Guard__scan {\n  {\n"
              "    var __f: Guard__scan = Guard__scan { __state: 1, __self: __self as *u8, "
              "__args: Guard__scan__args { __pad: 0, n: n, who: who } };\n    return __f;\n  }\n}\n");
    AstFn *co = g->methods;
    EXPECT_EQ(co->owner_component, g);
    EXPECT_FALSE(co->is_pub);
    AstStruct *frame = find_struct(m, "Guard__scan");
    ASSERT_NE(frame, nullptr);
    // Field 2 is `__self`. It is a pointer here, where a module coroutine's frame has a plain u64
    // in the same place.
    EXPECT_EQ(dump_type(frame->fields[2].type), "*u8");
    AstStruct *args = find_struct(m, "Guard__scan__args");
    ASSERT_NE(args, nullptr);
    // One field for each of the two parameters, after the leading `__pad`.
    EXPECT_EQ(args->field_count, 3u);
    AstFn *body = find_fn(m->fns, "Guard__scan", "__body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->co_origin, co);
    // The generated body is in the module's function list, so this link is how it leads back to
    // the component. For a module coroutine it is null.
    EXPECT_EQ(body->owner_component, g);
    EXPECT_EQ(body->frame_words, frame->fields[4].type->size);
    EXPECT_EQ(co->frame_words, body->frame_words);
    // The start is a component method, not a module function; outside the
    // component `scan` is the module-level coroutine.
    EXPECT_EQ(find_fn(m->fns, nullptr, "__co_start_scan"), nullptr);
    EXPECT_EQ(dump_fn(find_fn(m->fns, nullptr, "outside")),
              "fn outside(s: scan) {\n  {\n    let t = scan__start();\n  }\n}\n");
}

// ---------------------------------------------------------------------------
// Errors

struct Case {
    // Source that must be refused, with the complete list of messages. The lists are compared
    // whole, so an extra, missing or reordered message fails the case.
    const char *src;
    std::vector<std::string> expected;
};

TEST_F(Coroutines, ErrorsAreReportedWhereTheyAre) {
    const Case cases[] = {
        {"co fn T.m() { }", {"m.zirk:1:4: a coroutine is a function or a component method, not a method of a type"}},
        {"co fn f() -> i32 { }",
         {"m.zirk:1:4: a coroutine returns no value: it passes values through fields ('co fn ... -> T' is "
          "reserved for iterators)"}},
        {"@export co fn f() { }",
         {"m.zirk:1:12: a coroutine is an ordinary zirk function: not extern, @export, @zirk or #bytecode"}},
        {"co fn f() { }\nfn g() {\n  yield from f.start();\n}",
         {"m.zirk:3:3: 'yield' is only in a coroutine's body: declare the function 'co fn'"}},
        {"co fn f() { yield from g(); }",
         {"m.zirk:1:13: 'yield from' runs another coroutine: write 'yield from F.start(args);' with F a co fn"}},
        {"co fn f() { yield from h.start(); }",
         {"m.zirk:1:13: 'yield from' runs another coroutine: write 'yield from F.start(args);' with F a co fn"}},
        {"co fn p() { }\nco fn f() { let x = g() or { yield from p.start(); }; }",
         {"m.zirk:2:30: 'yield' is only in a coroutine's body: declare the function 'co fn'"}},
        {"co fn f(a: i64, x: *component[]) { }",
         {"m.zirk:1:4: a coroutine's parameter 'x' has a type its frame cannot hold"}},
        // Every check, then every walk error, in one parse.
        {"co fn a() -> i32 { }\ncomponent C { co fn b() -> bool { } }\n@export co fn c() { }",
         {"m.zirk:1:4: a coroutine returns no value: it passes values through fields ('co fn ... -> T' is "
          "reserved for iterators)",
          "m.zirk:3:12: a coroutine is an ordinary zirk function: not extern, @export, @zirk or #bytecode",
          "m.zirk:2:18: a coroutine returns no value: it passes values through fields ('co fn ... -> T' is "
          "reserved for iterators)"}},
        {"co fn f() { yield from g(); }\nfn h() { yield from f.start(); }\ncomponent C { fn k() { yield from f.start(); } }",
         {"m.zirk:1:13: 'yield from' runs another coroutine: write 'yield from F.start(args);' with F a co fn",
          "m.zirk:2:10: 'yield' is only in a coroutine's body: declare the function 'co fn'",
          "m.zirk:3:24: 'yield' is only in a coroutine's body: declare the function 'co fn'"}},
    };
    for (const Case &c : cases) EXPECT_EQ(fails(c.src), c.expected) << c.src;
}

TEST_F(Coroutines, VoidResultIsAccepted) {
    AstModule *m = ok("co fn f() -> void { }");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m->fns->name, m->fns->name_len), "f__co");
}

// Marks the parser cannot produce on a `co fn`, set by hand.
TEST_F(Coroutines, FlagsSetByOtherStagesAreRefused) {
    // The member pointer lets one loop set a different mark of the function on each round.
    struct Flag {
        u8 AstFn::*field;
        const char *message;
    };
    const char *ordinary = "a coroutine is an ordinary zirk function: not extern, @export, @zirk or #bytecode";
    const Flag flags[] = {
        {&AstFn::is_constant_time,
         "a coroutine cannot be @constant_time: where it suspends depends on what it has done"},
        {&AstFn::is_extern, ordinary},
        {&AstFn::is_comptime, ordinary},
        {&AstFn::is_bytecode, ordinary},
    };
    for (const Flag &f : flags) {
        // Each round starts from a new plain function, so marks do not pile up. It is turned into
        // a coroutine by hand after parsing, which is what makes the rewrite look at it.
        AstModule *m = ok("fn f() { }");
        ASSERT_NE(m, nullptr);
        m->fns->is_coroutine = 1;
        m->fns->*f.field = 1;
        EXPECT_FALSE(desugar(m));
        EXPECT_EQ(diags, std::vector<std::string>{std::string("m.zirk:1:1: ") + f.message});
        // A refused coroutine must leave the function list as it was, with nothing generated
        // behind it.
        EXPECT_EQ(m->fns->next, nullptr);
    }
}

TEST_F(Coroutines, ArrayLengthThatCannotBeWrittenStopsTheRewrite) {
    AstModule *m = ok("const N = 2;\nfn f(a: i64, b: [N]u8) { }");
    ASSERT_NE(m, nullptr);
    AstFn *f = m->fns;
    f->is_coroutine = 1;
    // Only the kind is changed, from a name to a binary expression. Lengths are written back from
    // the tree as source, as in `[N]u8`, and this kind has no such form, so the parameter's type
    // cannot be repeated in the frame.
    f->params[1].type->size->kind = EXPR_BINARY;  // `[N + 1]u8`, as a template might leave it
    EXPECT_FALSE(desugar(m));
    EXPECT_EQ(diags, std::vector<std::string>{"m.zirk:2:1: a coroutine's parameter 'b' has a type its frame cannot hold"});
    // The refusal has to come before any change to the module: no struct has been added and the
    // function still has its old name.
    EXPECT_EQ(m->structs, nullptr);
    EXPECT_EQ(text(f->name, f->name_len), "f");
}

TEST_F(Coroutines, GeneratedTextThatDoesNotParseIsAnInternalError) {
    // A name no source could hold breaks the main text.
    AstModule *m = ok("\nfn f() { }");
    ASSERT_NE(m, nullptr);
    m->fns->is_coroutine = 1;
    // The stored length is still that of `f`, so one character is read and the name becomes `9`.
    // Names beginning with a digit do not scan as identifiers, so the generated declarations fail
    // to parse.
    m->fns->name = "9f";
    EXPECT_FALSE(desugar(m));
    ASSERT_EQ(diags.size(), 2u);
    // Two messages are expected: the parser's own, placed in the generated text under the file
    // name `<coroutines>`, then one at the user's coroutine, so that the error also leads to a
    // place in the source.
    EXPECT_EQ(diags[0].rfind("<coroutines>:", 0), 0u) << diags[0];
    EXPECT_EQ(diags[1], "m.zirk:2:1: internal error: the generated coroutine frames do not parse");

    // In a component, the start is parsed on its own first.
    m = ok("component C {\n  fn k(a: i64) { }\n}");
    ASSERT_NE(m, nullptr);
    AstFn *k = m->components->methods;
    k->is_coroutine = 1;
    // Again one character is read, and it spoils the parameter list of the start function. The
    // message differs from the one above, which shows that this text is parsed separately.
    k->params[0].name = "(";
    EXPECT_FALSE(desugar(m));
    ASSERT_EQ(diags.size(), 2u);
    EXPECT_EQ(diags[0].rfind("<coroutines>:", 0), 0u) << diags[0];
    EXPECT_EQ(diags[1], "m.zirk:2:3: internal error: a coroutine's start does not parse");
    // No start method may have been linked into the component after the failure.
    EXPECT_EQ(k->next, nullptr);
}

TEST_F(Coroutines, LongNames) {
    // A long name is written whole into every template.
    std::string name(500, 'q');
    // The longest suffix here, `__start`, brings 500 characters to 507, still within the limit of
    // 511.
    AstModule *m = ok("co fn " + name + "(a: i64) { }\nfn f() { let x = " + name + ".start(1); }");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(find_struct(m, (name + "__args").c_str()), nullptr);
    EXPECT_NE(find_fn(m->fns, name.c_str(), "reset"), nullptr);
    EXPECT_EQ(text(m->fns->name, m->fns->name_len), name + "__co");
    // One past what a generated name may hold is reported, not dropped.
    std::string longer(510, 'q');
    // The name itself fits with its 510 characters, but `__co` alone brings it to 514. The message
    // quotes just the first 48 characters and is given once, although several generated names are
    // too long.
    EXPECT_EQ(fails("co fn " + longer + "() { }"),
              std::vector<std::string>{"m.zirk:1:4: a name made for a coroutine ('" + std::string(48, 'q') +
                                       "...') is longer than 511 characters: give the coroutine a shorter name"});
}

TEST_F(Coroutines, StubsAndSupportExternsAreSkipped) {
    // Covers the three ways to be skipped: a stub function, a support function and a method whose
    // component is a stub. For the last, the mark is on the component and must count for
    // everything in it.
    AstModule *m = ok("fn a() { }\nfn b() { }\ncomponent C { fn k() { } }");
    ASSERT_NE(m, nullptr);
    m->fns->is_coroutine = 1;
    m->fns->is_stub = 1;
    m->fns->next->is_coroutine = 1;
    m->fns->next->is_support = 1;
    m->components->methods->is_coroutine = 1;
    m->components->is_stub = 1;
    // Skipping is not an error: the rewrite reports success, adds nothing and renames nothing,
    // even though all three functions are marked as coroutines.
    EXPECT_TRUE(desugar(m));
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(m->structs, nullptr);
    EXPECT_EQ(text(m->fns->name, m->fns->name_len), "a");
    EXPECT_EQ(m->fns->next->next, nullptr);
    EXPECT_EQ(m->components->methods->next, nullptr);
}

// ---------------------------------------------------------------------------
// Types written back as source

TEST_F(Coroutines, TypeSource) {
    // A type as written in the source and the text expected back. Since the generated declarations
    // are themselves parsed from text, a type has to survive this round trip with its qualifiers,
    // lengths and error part intact.
    struct TypeCase {
        const char *written;
        const char *source;
    };
    const TypeCase cases[] = {
        {"i8", "i8"},
        {"u64", "u64"},
        {"f32", "f32"},
        {"bool", "bool"},
        {"string", "string"},
        {"color", "color"},
        {"any", "any"},
        {"*u8", "*u8"},
        {"*!const volatile T", "*!const volatile T"},
        {"*const *volatile u8", "*const *volatile u8"},
        {"[]u8", "[]u8"},
        {"[]const m.Item", "[]const m.Item"},
        {"[16]i32", "[16]i32"},
        {"[N][m.K]u8", "[N][m.K]u8"},
        {"?*T", "?*T"},
        {"fn(i32, []const u8) -> bool", "fn(i32, []const u8) -> bool"},
        {"extern fn()", "extern fn()"},
        {"fn() -> i32 or E", "fn() -> i32 or E"},
        {"?fn() -> fn() -> u8 or E", "?fn() -> fn() -> u8 or E"},
        {"event(i64, bool)", "event(i64, bool)"},
    };
    for (const TypeCase &c : cases) {
        // The type is put in a parameter position, the place from which the rewrite copies types
        // into the arguments struct.
        AstModule *m = ok(std::string("fn f(x: ") + c.written + ") { }");
        ASSERT_NE(m, nullptr) << c.written;
        const char *s = zirk_type_ref_source(arena, m->fns->params[0].type);
        ASSERT_NE(s, nullptr) << c.written;
        EXPECT_STREQ(s, c.source);
    }
    // No type at all is written `void`, as for a function without a result. A null return, in
    // contrast, means that the type has no source form.
    EXPECT_STREQ(zirk_type_ref_source(arena, nullptr), "void");
    AstModule *m = ok("fn f() -> i64 or E { }\nfn g(c: *component[]) { }\nfn h(a: [4]u8) { }");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(zirk_type_ref_source(arena, m->fns->result), "i64 or E");
    // This is the case behind the error about a type the frame cannot hold.
    EXPECT_EQ(zirk_type_ref_source(arena, m->fns->next->params[0].type), nullptr);
    AstTypeRef *arr = m->fns->next->next->params[0].type;
    arr->size = nullptr;
    EXPECT_EQ(zirk_type_ref_source(arena, arr), nullptr);
    AstTypeRef bad = {};
    bad.kind = TREF_PRIMITIVE;
    // A primitive type whose token is not that of a primitive has no spelling, so the result is
    // null and not a guess.
    bad.prim = TOK_IDENT;
    EXPECT_EQ(zirk_type_ref_source(arena, &bad), nullptr);
    AstTypeRef opt = {};
    opt.kind = TREF_OPTIONAL;
    // Failure has to come through from the inside: an optional around an unwritable type is
    // unwritable too, not a lone `?`.
    opt.elem = &bad;
    EXPECT_EQ(zirk_type_ref_source(arena, &opt), nullptr);
    // A t0 `string` is a read-only byte slice, and is written as one.
    char src[] = "fn f(s: string) { }";
    ZirkScanner *sc = zirk_scanner_create(arena, src, strlen(src), "m.zirk");
    // Calls the module parser directly because the profile has to be given. In the default profile
    // used above, `string` is written back as `string`.
    AstModule *t0 = zp::parse_module(arena, sc, nullptr, nullptr, false, AST_PROFILE_T0);
    ASSERT_TRUE(t0 && t0->fns);
    EXPECT_STREQ(zirk_type_ref_source(arena, t0->fns->params[0].type), "[]const u8");
}

// Each generated function and struct goes back to its coroutine through an
// index: four times the coroutines (module-level ones calling each other's
// starts, and methods of one component) is about four times the work, not
// sixteen.
TEST_F(Coroutines, TheRewriteWorkGrowsLinearly) {
    auto work = [&](int n) {
        std::string src, comp = "component C {\n";
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i), next = std::to_string((i + 1) % n);
            // Every coroutine starts the next one, and the modulo makes the last start the first,
            // so there are n start calls to resolve by name. The methods all belong to one
            // component, which makes its list grow with n as well.
            src += "co fn c" + k + "(x: i64) { yield; c" + next + ".start(1); }\n";
            comp += "  co fn m" + k + "() { yield; }\n";
        }
        src += comp + "}\n";
        // The work counter is a running total, so the cost of one module is the difference around
        // its parse.
        u64 before = zirk_work_done();
        AstModule *m = ok(src);
        u64 done = zirk_work_done() - before;
        EXPECT_NE(m, nullptr);
        if (m) {
            // Looks up the start of the last coroutine, so that a low figure cannot come from a
            // rewrite that stopped early.
            EXPECT_NE(find_fn(m->fns, nullptr, ("c" + std::to_string(n - 1) + "__start").c_str()), nullptr);
        }
        return done;
    };
    u64 small = work(250), large = work(1000);
    // Without this a counter stuck at zero would satisfy the next check, since 0 is not more than
    // 6 times 0.
    EXPECT_GT(small, 0u);
    // Four times the input costs about 4 times the work if linear and about 16 times if quadratic.
    // The factor 6 leaves room for fixed costs and table growth and still tells the two apart.
    EXPECT_LE(large, 6 * small) << small << " then " << large;
}

}  // namespace
