// Test-support statements and the builders of generated test functions.
//
// `@fail`, `@skip`, `@assert`, `@assert_err` and `@assert_trap` are rewritten
// at parse time into ordinary statements that call the test-support externs
// (`__zt_fail`, `__zt_at`, `__zt_abort`, `__zt_assert_fail`,
// `__zt_assert_fail_cmp`, `__zt_assert_err_fail`, `__zt_trap_begin`,
// `__zt_trap_end`) and return a test's status: 0 passed, -1 failed, -2
// skipped. Outside a #test region `@assert` calls `__zt_assert_code()`, which
// the later stages treat as a failed assertion. The builders here also serve
// the #test region reader: support externs, test functions, duplicate-test
// notes and the skipping of braced declarations.
//
// Texts quoted into the generated string literals are byte ranges of the
// source (what the user wrote), not copies with escapes processed.
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace zp {

// ---------------------------------------------------------------------------
// Node builders
// ---------------------------------------------------------------------------

// The builders below (like new_expr and new_stmt) report a failed allocation
// once (the parse then stops on the arena's message) and hand back null;
// their callers keep going with what they have, as the tree of a stopped
// parse is dropped.
static AstExpr *int_lit(Parser *p, SrcLoc loc, i64 value) {
    AstExpr *e = new_expr(p, EXPR_INT, loc);
    if (e) e->int_value = value;
    return e;
}

static AstExpr *bool_lit(Parser *p, SrcLoc loc, bool value) {
    AstExpr *e = new_expr(p, EXPR_BOOL, loc);
    if (e) e->bool_value = value;
    return e;
}

static AstExpr *ident(Parser *p, SrcLoc loc, const char *name) {
    return new_ident(p, loc, name, (u32)strlen(name));
}

// The source text from `start` up to `end` (both inside the scanned text).
static AstExpr *source_lit(Parser *p, SrcLoc loc, const char *start, const char *end) {
    u32 len = start && end && end > start ? (u32)(end - start) : 0;
    return new_string(p, loc, start ? start : "", len);
}

// name(args...) with up to three arguments (null ones end the list).
static AstExpr *call(Parser *p, SrcLoc loc, const char *name, AstExpr *a0 = nullptr,
                     AstExpr *a1 = nullptr, AstExpr *a2 = nullptr) {
    AstExpr *c = new_expr(p, EXPR_CALL, loc);
    if (!c) return nullptr;
    c->callee = ident(p, loc, name);
    AstExpr *given[3] = {a0, a1, a2};
    u32 n = 0;
    while (n < 3 && given[n]) n++;
    if (n) {
        c->args = exact_copy(p, given, n);
        if (!c->args) return c;
        c->arg_count = n;
    }
    return c;
}

static AstStmt *expr_stmt(Parser *p, SrcLoc loc, AstExpr *e) {
    AstStmt *s = new_stmt(p, STMT_EXPR, loc);
    if (s) s->expr = e;
    return s;
}

static AstExpr *binary(Parser *p, SrcLoc loc, u32 op, AstExpr *lhs, AstExpr *rhs) {
    AstExpr *e = new_expr(p, EXPR_BINARY, loc);
    if (e) {
        e->op = op;
        e->lhs = lhs;
        e->rhs = rhs;
    }
    return e;
}

static AstExpr *not_of(Parser *p, SrcLoc loc, AstExpr *operand) {
    AstExpr *e = new_expr(p, EXPR_UNARY, loc);
    if (e) {
        e->op = TOK_BANG;
        e->operand = operand;
    }
    return e;
}

// A block of the statement lists given, chained in order (each list may
// already hold several statements; nulls are skipped).
static AstStmt *block_of(Parser *p, SrcLoc loc, AstStmt *a, AstStmt *b = nullptr,
                         AstStmt *c = nullptr) {
    AstStmt *blk = new_stmt(p, STMT_BLOCK, loc);
    if (!blk) return nullptr;
    AstStmt **tail = &blk->stmts;
    AstStmt *lists[3] = {a, b, c};
    for (AstStmt *list : lists) {
        if (!list) continue;
        *tail = list;
        for (tail = &list->next; *tail; tail = &(*tail)->next) {
        }
    }
    return blk;
}

static AstStmt *if_of(Parser *p, SrcLoc loc, AstExpr *cond, AstStmt *then) {
    AstStmt *s = new_stmt(p, STMT_IF, loc);
    if (s) {
        s->cond = cond;
        s->then = then;
    }
    return s;
}

// ---------------------------------------------------------------------------
// The end of a failed check
// ---------------------------------------------------------------------------

AstStmt *test_fail_end(Parser *p, SrcLoc loc) {
    const char *file = zirk_loc_file(loc) ? zirk_loc_file(loc) : "?";
    u64 size = strlen(file) + 16;
    char *where = static_cast<char *>(zirk_arena_alloc(p->arena, size, 1));
    if (!where) return nullptr;
    int n = snprintf(where, size, "%s:%u", file, loc.line);
    AstExpr *text = new_string(p, loc, where, n > 0 ? (u32)n : 0);
    AstStmt *at = expr_stmt(p, loc, call(p, loc, "__zt_at", text));
    AstStmt *end;
    if (p->in_test_body) {
        end = new_stmt(p, STMT_RETURN, loc);
        if (end) end->expr = int_lit(p, loc, -1);
    } else {
        // A helper has no status to return: the test stops where it is.
        end = expr_stmt(p, loc, call(p, loc, "__zt_abort"));
    }
    if (!at || !end) return nullptr;
    at->next = end;
    return at;
}

// ---------------------------------------------------------------------------
// The five statements
// ---------------------------------------------------------------------------

static void region_only(Parser *p, SrcLoc at, const char *message) {
    if (!p->in_test_region) soft_error(p, at, message);
}

static void close_call(Parser *p) {
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMI, "expected ';'");
}

// @fail(MSG);  ->  { __zt_fail(MSG); FAIL-END }
static AstStmt *fail_stmt(Parser *p, AstStmt *node) {
    SrcLoc at = node->loc;
    expect(p, TOK_LPAREN, "expected '(' after @fail");
    if (p->stopped) return node;
    region_only(p, at, "@fail is only available in a #test region");
    AstExpr *msg = parse_expr(p, 0);
    close_call(p);
    AstStmt *blk = block_of(p, at, expr_stmt(p, at, call(p, at, "__zt_fail", msg)), test_fail_end(p, at));
    return blk ? blk : node;
}

// @skip(COND);  ->  if (COND) { return -2; }
static AstStmt *skip_stmt(Parser *p, AstStmt *node) {
    SrcLoc at = node->loc;
    expect(p, TOK_LPAREN, "expected '(' after @skip");
    if (p->stopped) return node;
    if (p->in_test_region && !p->in_test_body)
        soft_error(p, at, "@skip skips the test it is written in: write it in the test block, not in a helper fn");
    AstExpr *cond = parse_expr(p, 0);
    close_call(p);
    AstStmt *ret = new_stmt(p, STMT_RETURN, at);
    if (ret) ret->expr = int_lit(p, at, -2);
    AstStmt *s = if_of(p, at, cond, block_of(p, at, ret));
    return s ? s : node;
}

// A comparison whose operands' values the failure report can show.
static bool is_comparison(const AstExpr *e) {
    if (!e || e->kind != EXPR_BINARY) return false;
    switch (e->op) {
    case TOK_LT: case TOK_GT: case TOK_EQ: case TOK_NE: case TOK_LE: case TOK_GE:
        break;
    default:
        return false;
    }
    return !(e->lhs && e->lhs->kind == EXPR_NULL) && !(e->rhs && e->rhs->kind == EXPR_NULL);
}

// @assert(COND);  ->  if (!(COND)) { CALL; [FAIL-END] }
static AstStmt *assert_stmt(Parser *p, AstStmt *node) {
    SrcLoc at = node->loc;
    expect(p, TOK_LPAREN, "expected '(' after @assert");
    if (p->stopped) return node;
    const char *start = p->tok.text;
    AstExpr *cond = parse_expr(p, 0);
    const char *end = p->tok.text;  // the ")": spaces before it are kept
    close_call(p);
    AstStmt *then;
    if (!p->in_test_region || p->in_test_helper) {
        then = block_of(p, at, expr_stmt(p, at, call(p, at, "__zt_assert_code")));
    } else {
        AstExpr *text = source_lit(p, at, start, end);
        const char *fn = is_comparison(cond) ? "__zt_assert_fail_cmp" : "__zt_assert_fail";
        then = block_of(p, at, expr_stmt(p, at, call(p, at, fn, text)), test_fail_end(p, at));
    }
    AstStmt *s = if_of(p, at, not_of(p, at, cond), then);
    return s ? s : node;
}

// @assert_err(EXPR, ERROR);  ->
//   { var __assert_err_hit: bool = false;
//     EXPR or { if (err != ERROR) { __zt_assert_err_fail(ALL, ERRTEXT, err); FAIL-END }
//               __assert_err_hit = true; };
//     if (!__assert_err_hit) { __zt_assert_err_fail(ALL, ERRTEXT, "success"); FAIL-END } }
static AstStmt *assert_err_stmt(Parser *p, AstStmt *node) {
    SrcLoc at = node->loc;
    expect(p, TOK_LPAREN, "expected '(' after @assert_err");
    if (p->stopped) return node;
    region_only(p, at, "@assert_err is only available in a #test region");
    const char *all_start = p->tok.text;
    AstExpr *value = parse_expr(p, 0);
    expect(p, TOK_COMMA,
           "@assert_err takes the expression and the error it must fail with: @assert_err(expr, Error.Variant)");
    if (p->stopped) return node;
    const char *err_start = p->tok.text;
    AstExpr *error_value = parse_expr(p, 0);
    const char *end = p->tok.text;
    close_call(p);
    if (!value || !error_value || p->stopped) return node;

    static const char hit[] = "__assert_err_hit";
    AstStmt *decl = new_stmt(p, STMT_VAR, at);
    if (decl) {
        decl->var_name = hit;
        decl->var_name_len = (u32)strlen(hit);
        decl->type = prim_in(p->arena, TOK_BOOL, at);
        decl->init = bool_lit(p, at, false);
    }

    AstExpr *wrong = binary(p, at, TOK_NE, ident(p, at, "err"), error_value);
    AstStmt *report = expr_stmt(p, at, call(p, at, "__zt_assert_err_fail", source_lit(p, at, all_start, end),
                                            source_lit(p, at, err_start, end), ident(p, at, "err")));
    AstStmt *check = if_of(p, at, wrong, block_of(p, at, report, test_fail_end(p, at)));
    AstStmt *mark = new_stmt(p, STMT_ASSIGN, at);
    if (mark) {
        mark->target = ident(p, at, hit);
        mark->op = TOK_ASSIGN;
        mark->value = bool_lit(p, at, true);
    }
    AstExpr *or_block = new_expr(p, EXPR_OR_BLOCK, at);
    if (or_block) {
        or_block->expr = value;
        or_block->block = block_of(p, at, check, mark);
    }

    AstStmt *missed = expr_stmt(p, at, call(p, at, "__zt_assert_err_fail", source_lit(p, at, all_start, end),
                                            source_lit(p, at, err_start, end), new_string(p, at, "success", 7)));
    AstStmt *no_error = if_of(p, at, not_of(p, at, ident(p, at, hit)), block_of(p, at, missed, test_fail_end(p, at)));

    AstStmt *blk = block_of(p, at, decl, expr_stmt(p, at, or_block), no_error);
    return blk ? blk : node;
}

// @assert_trap(EXPR); or @assert_trap({ ... });  ->
//   { if (__zt_trap_begin() == 0) { BODY }
//     if (__zt_trap_end() == 0) { __zt_assert_fail("expected trap: ..."); FAIL-END } }
static AstStmt *assert_trap_stmt(Parser *p, AstStmt *node) {
    SrcLoc at = node->loc;
    expect(p, TOK_LPAREN, "expected '(' after @assert_trap");
    if (p->stopped) return node;
    region_only(p, at, "@assert_trap is only available in a #test region");
    const char *start = p->tok.text;
    AstStmt *body;
    if (p->tok.kind == TOK_LBRACE) {
        body = parse_block(p);
    } else {
        SrcLoc eloc = p->tok.loc;
        body = expr_stmt(p, eloc, parse_expr(p, 0));
    }
    if (p->stopped) return node;
    const char *end = p->tok.text;
    if (p->tok.kind == TOK_COMMA) {
        fail_at(p, p->tok.loc,
                "@assert_trap takes one expression (or a block): it checks that it traps, not the trap's message");
        return node;
    }
    close_call(p);

    static const char prefix[] = "expected trap: ";
    u32 plen = (u32)strlen(prefix);
    u32 slen = end > start ? (u32)(end - start) : 0;
    char *text = static_cast<char *>(zirk_arena_alloc(p->arena, (u64)plen + slen + 1, 1));
    if (!text) {
        out_of_memory(p);
        return node;
    }
    memcpy(text, prefix, plen);
    memcpy(text + plen, start, slen);
    text[plen + slen] = 0;

    AstStmt *run = if_of(p, at, binary(p, at, TOK_EQ, call(p, at, "__zt_trap_begin"), int_lit(p, at, 0)),
                         block_of(p, at, body));
    AstStmt *report = expr_stmt(p, at, call(p, at, "__zt_assert_fail", new_string(p, at, text, plen + slen)));
    AstStmt *no_trap = if_of(p, at, binary(p, at, TOK_EQ, call(p, at, "__zt_trap_end"), int_lit(p, at, 0)),
                             block_of(p, at, report, test_fail_end(p, at)));
    AstStmt *blk = block_of(p, at, run, no_trap);
    return blk ? blk : node;
}

AstStmt *parse_test_stmt(Parser *p, AstStmt *node, const char *word, u32 word_len) {
    if (word_is(word, word_len, "fail")) return fail_stmt(p, node);
    if (word_is(word, word_len, "skip")) return skip_stmt(p, node);
    if (word_is(word, word_len, "assert")) return assert_stmt(p, node);
    if (word_is(word, word_len, "assert_err")) return assert_err_stmt(p, node);
    if (word_is(word, word_len, "assert_trap")) return assert_trap_stmt(p, node);
    return node;
}

// ---------------------------------------------------------------------------
// Builders for the #test region reader
// ---------------------------------------------------------------------------

AstTypeRef *make_cstring_type(ZirkArena *arena) {
    SrcLoc none = {};
    AstTypeRef *ptr = type_in(arena, TREF_POINTER, none);
    if (!ptr) return nullptr;
    ptr->is_const = 1;
    ptr->elem = prim_in(arena, TOK_U8, none);
    return ptr->elem ? ptr : nullptr;
}

AstFn *make_extern_stub(ZirkArena *arena, const char *name, u32 name_len, u32 param_count,
                        bool first_is_cstring, bool has_result) {
    SrcLoc none = {};
    AstFn *fn = zirk_arena_new<AstFn>(arena);
    if (!fn) return nullptr;
    fn->name = name;
    fn->name_len = name_len;
    fn->is_extern = 1;
    fn->is_support = 1;
    if (param_count) {
        fn->params = zirk_arena_array<AstParam>(arena, param_count);
        if (!fn->params) return nullptr;
        fn->param_count = param_count;
        for (u32 i = 0; i < param_count; i++) {
            AstParam *prm = &fn->params[i];
            prm->name = "a";
            prm->name_len = 1;
            prm->type = i == 0 && first_is_cstring ? make_cstring_type(arena) : prim_in(arena, TOK_I64, none);
            if (!prm->type) return nullptr;
        }
    }
    if (has_result) {
        fn->result = prim_in(arena, TOK_I64, none);
        if (!fn->result) return nullptr;
    }
    return fn;
}

AstFn *make_test_fn(ZirkArena *arena, const char *name, u32 name_len, SrcLoc loc, AstStmt *block) {
    AstFn *fn = zirk_arena_new<AstFn>(arena);
    if (!fn) return nullptr;
    fn->loc = loc;
    fn->name = name;
    fn->name_len = name_len;
    fn->result = prim_in(arena, TOK_I64, loc);
    fn->body = block;
    if (!fn->result) return nullptr;
    if (block && block->kind == STMT_BLOCK) {
        // Running to the end passes the test.
        AstStmt *ret = stmt_in(arena, STMT_RETURN, loc);
        AstExpr *zero = expr_in(arena, EXPR_INT, loc);
        if (!ret || !zero) return nullptr;
        ret->expr = zero;
        AstStmt **tail = &block->stmts;
        while (*tail) tail = &(*tail)->next;
        *tail = ret;
    }
    return fn;
}

void note_test(Parser *p, TestNotes *notes, AstFn *fn, const char *display, u32 display_len) {
    if (!fn) return;
    if (TestNote *n = static_cast<TestNote *>(zirk_name_find(&notes->index, fn->name, fn->name_len))) {
        const AstFn *old = n->fn;
        const char *file = zirk_loc_file(old->loc) ? zirk_loc_file(old->loc) : "<unknown>";
        char buf[512];
        if (word_is(fn->name, fn->name_len, "__zt_setup") || word_is(fn->name, fn->name_len, "__zt_teardown")) {
            snprintf(buf, sizeof buf, "%.*s is already defined at %s:%u", (int)display_len, display, file,
                     old->loc.line);
        } else if (n->display_len == display_len && memcmp(n->display, display, display_len) == 0) {
            snprintf(buf, sizeof buf, "test \"%.*s\" is already defined at %s:%u", (int)display_len, display,
                     file, old->loc.line);
        } else {
            snprintf(buf, sizeof buf,
                     "test \"%.*s\" has the name of test \"%.*s\" at %s:%u once spaces and punctuation "
                     "become '_' (%.*s): rename one",
                     (int)display_len, display, (int)n->display_len, n->display, file, old->loc.line,
                     (int)fn->name_len, fn->name);
        }
        const char *m = zirk_arena_strndup(p->arena, buf, strlen(buf));
        // Every duplicate is reported: the report does not stop the parse.
        soft_error(p, fn->loc, m ? m : "a test of this name is already defined");
        return;
    }
    TestNote *note = zirk_arena_new<TestNote>(p->arena);
    if (!note || !zirk_name_add(p->arena, &notes->index, fn->name, fn->name_len, note)) {
        out_of_memory(p);
        return;
    }
    note->fn = fn;
    note->display = display;
    note->display_len = display_len;
    note->next = notes->list;
    notes->list = note;
}

void skip_braced_decl(Parser *p) {
    i64 depth = 0;
    bool opened = false;
    while (p->tok.kind != TOK_EOF) {
        // Nothing reads the skipped text again: a bad token here (a string
        // that never ends swallows what follows) is reported with the
        // scanner's message.
        if (p->tok.kind == TOK_ERROR) {
            error(p, "unexpected token in a skipped declaration");
            return;
        }
        if (p->tok.kind == TOK_LBRACE) {
            depth++;
            opened = true;
        } else if (p->tok.kind == TOK_RBRACE) {
            depth--;
        }
        advance(p);
        if (opened && depth == 0) {
            if (p->tok.kind == TOK_SEMI) advance(p);
            return;
        }
    }
}

}  // namespace zp

