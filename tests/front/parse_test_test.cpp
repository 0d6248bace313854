/*
 * Checks how the parser turns @assert, @fail, @skip, @assert_err and @assert_trap into plain
 * statements, and tests the helpers that build test functions, record them and skip braced
 * declarations. Parsed runs the parser over a source string, and the dump functions flatten the
 * resulting tree into one line that is compared with expected text. The statement tests vary the
 * parser's region flags, since the same source is rewritten differently in a test block, a helper
 * and ordinary code. The builder tests call the zp functions directly and mostly borrow a Parsed
 * for its arena, parser and diagnostics list. Tree nodes live in that arena, so they must not be
 * used after it is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/parse.h"
#include "front/parser.h"
#include "parse_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// A one-line dump of the statements the test rewrites produce
// ---------------------------------------------------------------------------

std::string text(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<null>"); }

// Declared ahead because dump_expr needs it for the block of an "or" expression, while dump_stmt
// in turn needs dump_expr.
std::string dump_stmt(const AstStmt *s);

// A null type prints as "void". Kinds and primitives without a case here print with a leading "?",
// so an unexpected node shows up as a text mismatch instead of a crash.
std::string dump_type(const AstTypeRef *t) {
    if (!t) return "void";
    switch (t->kind) {
    case TREF_PRIMITIVE:
        return t->prim == TOK_I64 ? "i64" : t->prim == TOK_U8 ? "u8" : t->prim == TOK_BOOL ? "bool" : "?prim";
    case TREF_POINTER: return std::string("*") + (t->is_const ? "const " : "") + dump_type(t->elem);
    case TREF_NAMED: return text(t->name, t->name_len);
    default: return "?type";
    }
}

// A null expression prints as "_", which is how a var without an initializer would show.
std::string dump_expr(const AstExpr *e) {
    if (!e) return "_";
    switch (e->kind) {
    case EXPR_INT: return std::to_string(e->int_value);
    // The bytes are printed raw, so an escape that the scanner has decoded appears as the real
    // character and inner quotes are not escaped.
    case EXPR_STRING: return "\"" + text(e->bytes, e->len) + "\"";
    case EXPR_BOOL: return e->bool_value ? "true" : "false";
    case EXPR_NULL: return "null";
    case EXPR_IDENT: return text(e->name, e->name_len);
    case EXPR_BINARY: {
        const char *op = e->op == TOK_EQ ? "==" : e->op == TOK_NE ? "!=" : e->op == TOK_LT ? "<" : "?op";
        // The parentheses belong to the binary node and not to the surrounding statement: "if !(a
        // == b)" contains a comparison, while "if !x" has none.
        return "(" + dump_expr(e->lhs) + " " + op + " " + dump_expr(e->rhs) + ")";
    }
    // Only "!" is spelled out, so a unary minus on 1 would dump as "?1". An expected "return -1;"
    // therefore demands an integer node holding -1.
    case EXPR_UNARY: return (e->op == TOK_BANG ? "!" : "?") + dump_expr(e->operand);
    case EXPR_CALL: {
        std::string s = dump_expr(e->callee) + "(";
        for (u32 i = 0; i < e->arg_count; i++) s += (i ? ", " : "") + dump_expr(e->args[i]);
        return s + ")";
    }
    case EXPR_FIELD: return dump_expr(e->base) + "." + text(e->name, e->name_len);
    case EXPR_INDEX: return dump_expr(e->base) + "[" + dump_expr(e->index) + "]";
    case EXPR_OR_BLOCK: return dump_expr(e->expr) + " or " + dump_stmt(e->block);
    default: return "?expr" + std::to_string(e->kind);
    }
}

// Follows the next links and joins the statements with single spaces; an empty list gives an empty
// string.
std::string dump_stmts(const AstStmt *first) {
    std::string s;
    for (const AstStmt *x = first; x; x = x->next) s += (s.empty() ? "" : " ") + dump_stmt(x);
    return s;
}

// Prints one statement and does not follow its next link, so a block that still has siblings can
// be dumped alone.
std::string dump_stmt(const AstStmt *s) {
    if (!s) return "<nullstmt>";
    switch (s->kind) {
    case STMT_EXPR: return dump_expr(s->expr) + ";";
    case STMT_VAR:
        return "var " + text(s->var_name, s->var_name_len) + ": " + dump_type(s->type) + " = " + dump_expr(s->init) +
               ";";
    case STMT_RETURN: return s->expr ? "return " + dump_expr(s->expr) + ";" : "return;";
    case STMT_IF:
        return "if " + dump_expr(s->cond) + " " + dump_stmt(s->then) + (s->else_ ? " else " + dump_stmt(s->else_) : "");
    case STMT_BLOCK: {
        std::string inner = dump_stmts(s->stmts);
        return inner.empty() ? "{ }" : "{ " + inner + " }";
    }
    case STMT_ASSIGN: return dump_expr(s->target) + " = " + dump_expr(s->value) + ";";
    default: return "?stmt" + std::to_string(s->kind);
    }
}

// ---------------------------------------------------------------------------
// Statements parsed on a parser of their own
// ---------------------------------------------------------------------------

enum Where : unsigned {
    CODE = 0,    // ordinary code
    BODY = 1,    // the block of a test
    HELPER = 2,  // a helper fn of a #test region
    ZIRK = 3,    // a @zirk fn of a #test region
};

// Owns the arena, the parser and the results of one parse, which runs completely in the
// constructor. The parser holds a pointer to diags and the nodes live in the arena, so a copy
// would report into the wrong list and destroy the arena twice; that is why copying is deleted.
struct Parsed {
    ZirkArena *arena = nullptr;
    Parser p = {};
    AstStmt *first = nullptr;
    std::vector<std::string> diags;
    // Dump of the statements parsed before the end of input or a stop; it stays readable on its
    // own, as it is a separate string.
    std::string tree;

    explicit Parsed(const std::string &src, Where where = BODY, const char *path = "t.zirk") {
        arena = zirk_arena_create(0);
        // The scanner reads a copy in the arena, so text that tokens or nodes point to lasts as
        // long as they do, even when src was a temporary.
        char *copy = zirk_arena_strndup(arena, src.data(), src.size());
        ZirkScanner *s = zirk_scanner_create(arena, copy, src.size(), path);
        zp::parser_init(&p, arena, s, collect, &diags);
        // The flags must be set before the first parse_stmt. CODE sets none, BODY sets region and
        // body, HELPER sets only region, and ZIRK sets region and in_test_helper. Note that
        // in_test_helper stays false for HELPER.
        p.in_test_region = where != CODE;
        p.in_test_body = where == BODY;
        p.in_test_helper = where == ZIRK;
        // tail points to the link to fill next, first the head and then the last statement's next,
        // so source order is kept without a special case for the first statement.
        AstStmt **tail = &first;
        // A syntax error sets stopped and ends the loop. A soft error leaves it clear, so the
        // following statements are still parsed.
        while (p.tok.kind != TOK_EOF && !p.stopped) {
            AstStmt *st = zp::parse_stmt(&p);
            if (!st) break;
            *tail = st;
            tail = &st->next;
        }
        tree = dump_stmts(first);
    }
    ~Parsed() { zirk_arena_destroy(arena); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

struct Case {
    const char *src;
    Where where;
    const char *tree;
    const char *diag;  // the one soft error, or "" for none
};

// Compares tree and diagnostics for each case. Even a case with a diagnostic must yield its full
// tree and leave the parser running, with only failed set. A wrong diagnostic count ends this
// helper early, so the remaining cases are not run.
void expect_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        Parsed r(c.src, c.where);
        EXPECT_EQ(r.tree, c.tree) << c.src << " in " << c.where;
        EXPECT_FALSE(r.p.stopped) << c.src;
        if (*c.diag) {
            ASSERT_EQ(r.diags.size(), 1u) << c.src << " in " << c.where;
            EXPECT_EQ(r.diags[0], c.diag) << c.src;
            EXPECT_TRUE(r.p.failed) << c.src;
        } else {
            // The message is evaluated only when the check fails, which means diags has an
            // element, so reading diags[0] is in range.
            EXPECT_TRUE(r.diags.empty()) << c.src << " -> " << r.diags[0];
            EXPECT_FALSE(r.p.failed) << c.src;
        }
    }
}

// ---------------------------------------------------------------------------
// The five statements
// ---------------------------------------------------------------------------

TEST(ParseTestStmt, Assert) {
    // Comparisons such as == and < report through the _cmp function, but a null literal on either
    // side selects the plain one. The message is the source text between the parentheses, so "n <
    // 3 " keeps its trailing space. In the string case the call argument holds a real newline,
    // while the message keeps the backslash and n as written.
    expect_cases({
        {"@assert(a == b);", BODY, "if !(a == b) { __zt_assert_fail_cmp(\"a == b\"); __zt_at(\"t.zirk:1\"); return -1; }", ""},
        {"@assert(n < 3 );", BODY, "if !(n < 3) { __zt_assert_fail_cmp(\"n < 3 \"); __zt_at(\"t.zirk:1\"); return -1; }", ""},
        {"@assert(p != null);", BODY, "if !(p != null) { __zt_assert_fail(\"p != null\"); __zt_at(\"t.zirk:1\"); return -1; }", ""},
        {"@assert(null == p);", BODY, "if !(null == p) { __zt_assert_fail(\"null == p\"); __zt_at(\"t.zirk:1\"); return -1; }", ""},
        {"@assert(ok(\"a\\n\"));", BODY, "if !ok(\"a\n\") { __zt_assert_fail(\"ok(\"a\\n\")\"); __zt_at(\"t.zirk:1\"); return -1; }", ""},
        // A helper of the region stops the test instead of returning its status.
        {"@assert(a == b);", HELPER, "if !(a == b) { __zt_assert_fail_cmp(\"a == b\"); __zt_at(\"t.zirk:1\"); __zt_abort(); }", ""},
        // Compile-time helpers and ordinary code call the assertion code alone.
        {"@assert(a == b);", ZIRK, "if !(a == b) { __zt_assert_code(); }", ""},
        {"@assert(x);", CODE, "if !x { __zt_assert_code(); }", ""},
    });
}

// A failed test returns -1 and a skipped one returns -2, while make_test_fn ends a test with 0.
// Outside a test block @fail calls __zt_abort() instead, since a return would only leave the
// helper. @skip is refused in a region helper but accepted without a diagnostic in ordinary code.
TEST(ParseTestStmt, FailAndSkip) {
    expect_cases({
        {"@fail(\"no\");", BODY, "{ __zt_fail(\"no\"); __zt_at(\"t.zirk:1\"); return -1; }", ""},
        {"@fail(msg);", HELPER, "{ __zt_fail(msg); __zt_at(\"t.zirk:1\"); __zt_abort(); }", ""},
        {"@fail(msg);", CODE, "{ __zt_fail(msg); __zt_at(\"t.zirk:1\"); __zt_abort(); }",
         "1:1: @fail is only available in a #test region"},
        {"@skip(true);", BODY, "if true { return -2; }", ""},
        {"@skip(true);", HELPER, "if true { return -2; }",
         "1:1: @skip skips the test it is written in: write it in the test block, not in a helper fn"},
        {"@skip(slow());", CODE, "if slow() { return -2; }", ""},
    });
}

TEST(ParseTestStmt, AssertErr) {
    // The "or" block runs when the call fails: a different error is reported and returns -1, the
    // expected one sets __assert_err_hit. If the flag is still false afterwards, the call
    // succeeded, and "success" is reported as the actual result. The outer block keeps the flag
    // local, so several of these statements can share a scope.
    const char *tree =
        "{ var __assert_err_hit: bool = false; "
        "parse(s) or { if (err != ParseError.Bad) { __zt_assert_err_fail(\"parse(s), ParseError.Bad\", "
        "\"ParseError.Bad\", err); __zt_at(\"t.zirk:1\"); return -1; } __assert_err_hit = true; }; "
        "if !__assert_err_hit { __zt_assert_err_fail(\"parse(s), ParseError.Bad\", \"ParseError.Bad\", "
        "\"success\"); __zt_at(\"t.zirk:1\"); return -1; } }";
    expect_cases({
        {"@assert_err(parse(s), ParseError.Bad);", BODY, tree, ""},
    });
    // Here only the diagnostic and the node kind are checked: the soft error must still leave a
    // block in the tree.
    Parsed code("@assert_err(f(), E.X);", CODE);
    ASSERT_EQ(code.diags.size(), 1u);
    EXPECT_EQ(code.diags[0], "1:1: @assert_err is only available in a #test region");
    EXPECT_EQ(code.first->kind, STMT_BLOCK);
}

// The operand is placed in the branch taken when __zt_trap_begin() is 0, and the failure is raised
// when __zt_trap_end() is 0. A block operand stays a statement of its own inside that branch,
// hence the doubled braces. The message is "expected trap: " plus the source text, trailing space
// included.
TEST(ParseTestStmt, AssertTrap) {
    expect_cases({
        {"@assert_trap({ crash(); });", BODY,
         "{ if (__zt_trap_begin() == 0) { { crash(); } } if (__zt_trap_end() == 0) { "
         "__zt_assert_fail(\"expected trap: { crash(); }\"); __zt_at(\"t.zirk:1\"); return -1; } }",
         ""},
        {"@assert_trap(a[9] );", BODY,
         "{ if (__zt_trap_begin() == 0) { a[9]; } if (__zt_trap_end() == 0) { "
         "__zt_assert_fail(\"expected trap: a[9] \"); __zt_at(\"t.zirk:1\"); return -1; } }",
         ""},
        {"@assert_trap(f());", CODE,
         "{ if (__zt_trap_begin() == 0) { f(); } if (__zt_trap_end() == 0) { "
         "__zt_assert_fail(\"expected trap: f()\"); __zt_at(\"t.zirk:1\"); __zt_abort(); } }",
         "1:1: @assert_trap is only available in a #test region"},
    });
}

TEST(ParseTestStmt, FailEndNamesTheLineOfTheAt) {
    Parsed r("x;\n\n   @assert(y);", BODY, "dir/suite.zirk");
    EXPECT_EQ(r.tree, "x; if !y { __zt_assert_fail(\"y\"); __zt_at(\"dir/suite.zirk:3\"); return -1; }");
    const AstStmt *s = r.first->next;
    EXPECT_EQ(s->loc.line, 3u);
    EXPECT_EQ(s->loc.col, 4u);
    EXPECT_EQ(s->then->stmts->next->loc.col, 4u);

    // A position without a file prints "?".
    Parsed bare("");
    // The region flag stays on from the BODY default, so clearing the body flag selects the helper
    // form, which ends in __zt_abort().
    bare.p.in_test_body = false;
    AstStmt *end = zp::test_fail_end(&bare.p, zirk_loc_in(nullptr, 12, 1));
    // test_fail_end returns a linked list of two statements, so the list dump is needed; dump_stmt
    // would show only the first.
    EXPECT_EQ(dump_stmts(end), "__zt_at(\"?:12\"); __zt_abort();");
}

TEST(ParseTestStmt, SyntaxErrors) {
    struct ErrCase {
        const char *src;
        const char *diag;
    };
    // Columns count from 1 and name the offending token: in "@assert(x)" the ten characters are
    // used up, so the missing ";" is reported at column 11.
    const ErrCase cases[] = {
        {"@fail \"x\";", "1:7: expected '(' after @fail"},
        {"@skip true;", "1:7: expected '(' after @skip"},
        {"@assert x;", "1:9: expected '(' after @assert"},
        {"@assert_err x;", "1:13: expected '(' after @assert_err"},
        {"@assert_trap x;", "1:14: expected '(' after @assert_trap"},
        {"@assert(x;", "1:10: expected ')'"},
        {"@assert(x)", "1:11: expected ';'"},
        {"@fail(\"a\" \"b\");", "1:11: expected ')'"},
        {"@assert_err(f() E.X);", "1:17: @assert_err takes the expression and the error it must fail with: "
                                  "@assert_err(expr, Error.Variant)"},
        {"@assert_trap(f(), \"boom\");", "1:17: @assert_trap takes one expression (or a block): it checks that "
                                         "it traps, not the trap's message"},
        {"@assert_trap({ f(); }, 1);", "1:22: @assert_trap takes one expression (or a block): it checks that "
                                       "it traps, not the trap's message"},
    };
    for (const ErrCase &c : cases) {
        Parsed r(c.src);
        // Exactly one diagnostic is allowed, so an error must not set off follow-up reports.
        // Unlike the soft errors above, these must also leave the parser stopped.
        ASSERT_EQ(r.diags.size(), 1u) << c.src;
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
        EXPECT_TRUE(r.p.stopped) << c.src;
    }
}

// ---------------------------------------------------------------------------
// Builders for the #test region reader
// ---------------------------------------------------------------------------

std::string signature(const AstFn *fn) {
    std::string s = text(fn->name, fn->name_len) + "(";
    for (u32 i = 0; i < fn->param_count; i++)
        s += (i ? ", " : "") + text(fn->params[i].name, fn->params[i].name_len) + ": " +
             dump_type(fn->params[i].type);
    return s + ")" + (fn->result ? " -> " + dump_type(fn->result) : "");
}

TEST(ParseTestBuilders, ExternStub) {
    ZirkArena *a = zirk_arena_create(0);
    // After the name and its length come the parameter count, whether the first parameter is a
    // *const u8, and whether the function returns i64. With 3, true, false this gives one pointer,
    // two i64 and no result. The parameters all share the name "a".
    AstFn *cmp = zp::make_extern_stub(a, "__zt_assert_fail_cmp", 20, 3, true, false);
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(signature(cmp), "__zt_assert_fail_cmp(a: *const u8, a: i64, a: i64)");
    EXPECT_TRUE(cmp->is_extern && cmp->is_support);
    EXPECT_EQ(cmp->body, nullptr);
    EXPECT_EQ(cmp->next, nullptr);
    EXPECT_EQ(cmp->loc.line, 0u);
    EXPECT_EQ(zirk_loc_file(cmp->loc), nullptr);
    AstFn *begin = zp::make_extern_stub(a, "__zt_trap_begin", 15, 0, false, true);
    EXPECT_EQ(signature(begin), "__zt_trap_begin() -> i64");
    EXPECT_EQ(begin->params, nullptr);
    AstFn *num = zp::make_extern_stub(a, "f", 1, 2, false, false);
    EXPECT_EQ(signature(num), "f(a: i64, a: i64)");
    zirk_arena_destroy(a);
}

TEST(ParseTestBuilders, TestFunctionEndsWithReturnZero) {
    // Gives two sibling blocks: the first serves as a body with a statement, the second as an
    // empty body.
    Parsed r("{ x; } { }");
    SrcLoc at = zirk_loc_in("t.zirk", 4, 2);
    AstFn *fn = zp::make_test_fn(r.arena, "__test_a", 8, at, r.first);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(signature(fn), "__test_a() -> i64");
    EXPECT_EQ(fn->loc.line, 4u);
    EXPECT_EQ(fn->result->loc.line, 4u);
    EXPECT_EQ(dump_stmt(fn->body), "{ x; return 0; }");
    // The appended return follows x in the block's own list and takes the position given for the
    // test, not one from the body.
    const AstStmt *ret = fn->body->stmts->next;
    EXPECT_EQ(ret->loc.line, 4u);
    EXPECT_EQ(ret->expr->loc.col, 2u);

    // The second block is fetched through the first one's next link, so make_test_fn must leave
    // that link of the body intact.
    AstStmt *empty = r.first->next;
    r.first->next = nullptr;
    AstFn *e = zp::make_test_fn(r.arena, "__test_b", 8, at, empty);
    EXPECT_EQ(dump_stmt(e->body), "{ return 0; }");
    // A body that is not a block gets nothing appended.
    AstStmt lone = {};
    lone.kind = STMT_EXPR;
    AstFn *o = zp::make_test_fn(r.arena, "__test_c", 8, at, &lone);
    EXPECT_EQ(o->body, &lone);
    EXPECT_EQ(lone.next, nullptr);
}

// Makes a function without a body, which is enough here because the duplicate checks look at names
// and positions.
AstFn *test_fn(ZirkArena *a, const char *name, const char *file, u32 line) {
    return zp::make_test_fn(a, name, (u32)strlen(name), zirk_loc_in(file, line, 1), nullptr);
}

TEST(ParseTestBuilders, DuplicateTests) {
    Parsed r("");
    TestNotes set = {};
    // Passes the generated function name and the display name separately: clashes are found by the
    // first, and the second decides the wording.
    auto note = [&](AstFn *fn, const char *display) { zp::note_test(&r.p, &set, fn, display, (u32)strlen(display)); };
    note(test_fn(r.arena, "__test_a_b", "s.zirk", 3), "a b");
    note(test_fn(r.arena, "__zt_setup", "s.zirk", 5), "setup");
    note(test_fn(r.arena, "__test_c", nullptr, 6), "c");
    EXPECT_TRUE(r.diags.empty());
    EXPECT_FALSE(r.p.failed);
    // Newest first.
    ASSERT_NE(set.list, nullptr);
    EXPECT_EQ(std::string(set.list->display, set.list->display_len), "c");

    note(test_fn(r.arena, "__test_a_b", "s.zirk", 9), "a b");
    note(test_fn(r.arena, "__test_a_b", "s.zirk", 10), "a-b");
    note(test_fn(r.arena, "__zt_setup", "s.zirk", 11), "setup");
    note(test_fn(r.arena, "__test_c", "s.zirk", 12), "c");
    ASSERT_EQ(r.diags.size(), 4u);
    EXPECT_EQ(r.diags[0], "9:1: test \"a b\" is already defined at s.zirk:3");
    EXPECT_EQ(r.diags[1], "10:1: test \"a-b\" has the name of test \"a b\" at s.zirk:3 once spaces and punctuation "
                          "become '_' (__test_a_b): rename one");
    EXPECT_EQ(r.diags[2], "11:1: setup is already defined at s.zirk:5");
    EXPECT_EQ(r.diags[3], "12:1: test \"c\" is already defined at <unknown>:6");
    // Reported and marked failed, but the parse goes on and more may come.
    EXPECT_TRUE(r.p.failed);
    EXPECT_FALSE(r.p.stopped);
    EXPECT_FALSE(r.p.reported);
    // Duplicates are not noted.
    int count = 0;
    // Three notes remain from seven calls: "a b", setup and "c".
    for (TestNote *n = set.list; n; n = n->next) count++;
    EXPECT_EQ(count, 3);
    // Nothing is delivered once a syntax error was reported.
    r.p.reported = true;
    note(test_fn(r.arena, "__test_c", "s.zirk", 13), "c");
    EXPECT_EQ(r.diags.size(), 4u);
}

TEST(ParseTestBuilders, SkipBracedDecl) {
    struct SkipCase {
        const char *src;
        const char *rest;  // the token left current
    };
    // Nested braces must be matched, and at most one ";" after the closing brace is consumed, so
    // "; ; next" leaves "; next". An unclosed body, or a declaration without braces, runs to the
    // end of input silently.
    const SkipCase cases[] = {
        {"struct A { x: i64; inner { } } next", "next"},
        {"pub enum E: u8 { A, B }; next", "next"},
        {"tagged T { A { x: i64 } } ; ; next", "; next"},
        {"struct A { x { ", ""},
        {"struct A;", ""},
    };
    for (const SkipCase &c : cases) {
        Parsed r("");
        ZirkScanner *s = zirk_scanner_create(r.arena, c.src, strlen(c.src), "t.zirk");
        // Starts the parser again on a scanner for this case, reusing the arena and diagnostics of
        // the empty Parsed.
        zp::parser_init(&r.p, r.arena, s, collect, &r.diags);
        zp::skip_braced_decl(&r.p);
        // The token text points into the source and is read here up to the terminating zero, so
        // rest is everything from the current token onwards and not just that token.
        EXPECT_EQ(std::string(r.p.tok.text), c.rest) << c.src;
        EXPECT_TRUE(r.diags.empty());
    }
}

}  // namespace
