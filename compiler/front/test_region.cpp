// The #test region reader: the first pass builds the test functions, helper
// functions, test constants and variables with the parser family's readers;
// the second pass blanks out everything but the fixture declarations and
// parses what is left as a module, so every kept token keeps its line and
// column; the merges append both to the module of the #code region.
#include "test_region.h"

#include <cstdio>
#include <cstring>

#include "parse.h"
#include "parser.h"

namespace zp {

// ---------------------------------------------------------------------------
// The test-support externs
// ---------------------------------------------------------------------------

static AstTypeRef *bytes_type(ZirkArena *a) {
    AstTypeRef *t = make_cstring_type(a);
    if (t) t->kind = TREF_SLICE;  // []const u8: the same const element
    return t;
}

struct SupportExtern {
    const char *name;
    u32 params;
    bool first_cstring;
    bool has_result;
    // Parameters that are not what make_extern_stub gives (index, 'c' for
    // *const u8, 's' for []const u8); a zero kind ends the list.
    struct {
        u32 index;
        char kind;
    } retype[2];
};

static const SupportExtern k_support[8] = {
    {"__zt_assert_fail_cmp", 3, true, false, {}},
    {"__zt_assert_fail", 1, true, false, {}},
    {"__zt_fail", 1, false, false, {{0, 's'}, {}}},
    {"__zt_trap_begin", 0, false, true, {}},
    {"__zt_trap_end", 0, false, true, {}},
    {"__zt_assert_err_fail", 3, true, false, {{1, 'c'}, {2, 's'}}},
    {"__zt_at", 1, true, false, {}},
    {"__zt_abort", 0, false, false, {}},
};

// The eight externs chained in order; *tail receives the last one's `next`.
// Null when the arena fails.
static AstFn *support_externs(ZirkArena *a, AstFn ***tail) {
    AstFn *head = nullptr;
    AstFn **link = &head;
    for (const SupportExtern &e : k_support) {
        AstFn *fn = make_extern_stub(a, e.name, (u32)strlen(e.name), e.params, e.first_cstring, e.has_result);
        if (!fn) return nullptr;
        for (const auto &r : e.retype) {
            if (!r.kind) break;
            AstTypeRef *t = r.kind == 'c' ? make_cstring_type(a) : bytes_type(a);
            if (!t) return nullptr;
            fn->params[r.index].type = t;
        }
        *link = fn;
        link = &fn->next;
    }
    *tail = link;
    return head;
}

// ---------------------------------------------------------------------------
// First pass
// ---------------------------------------------------------------------------

enum : u32 {
    TR_MAX_ROWS = 64,
    TR_MAX_VALUES = 16,
    TR_MAX_PARAMS = 16,
};

struct TestParse {
    Parser *p;
    AstFn **fns;  // tails of the three output lists
    AstConst **consts;
    AstVar **vars;
    TestNotes notes;
};

static void link_fn(TestParse *tp, AstFn *fn) {
    if (!fn) return;
    *tp->fns = fn;
    tp->fns = &fn->next;
}

static bool is_type_word(u32 kind) { return kind == TOK_STRUCT || kind == TOK_ENUM || kind == TOK_TAGGED; }

// `__test_` and the display name with every byte that is not an ASCII letter
// or digit written as '_', then "_<row>" for a table row (row >= 0).
static const char *test_fn_name(Parser *p, const char *display, u32 len, i64 row, u32 *out_len) {
    u64 size = 7 + (u64)len + 24;
    char *name = static_cast<char *>(zirk_arena_alloc(p->arena, size, 1));
    if (!name) {
        out_of_memory(p);
        *out_len = 0;
        return "";
    }
    memcpy(name, "__test_", 7);
    for (u32 i = 0; i < len; i++) {
        char c = display[i];
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name[7 + i] = alnum ? c : '_';
    }
    u64 n = 7 + (u64)len;
    if (row >= 0) n += (u64)snprintf(name + n, (size_t)(size - n), "_%lld", (long long)row);
    name[n] = 0;
    *out_len = (u32)n;
    return name;
}

// A block read with the test-block flag on (a bare `return;` passes, a failed
// check returns -1).
static AstStmt *test_block(Parser *p) {
    bool saved = p->in_test_body;
    p->in_test_body = true;
    AstStmt *block = parse_block(p);
    p->in_test_body = saved;
    return block;
}

// Builds, notes and appends one test function.
static void add_test_fn(TestParse *tp, const char *name, u32 name_len, SrcLoc loc, AstStmt *block,
                        const char *display, u32 display_len) {
    Parser *p = tp->p;
    AstFn *fn = make_test_fn(p->arena, name, name_len, loc, block);
    if (!fn) {
        out_of_memory(p);
        return;
    }
    note_test(p, &tp->notes, fn, display, display_len);
    link_fn(tp, fn);
}

// `let` / `var` NAME [: T] [= VALUE];
static void read_test_var(TestParse *tp) {
    Parser *p = tp->p;
    bool is_mutable = p->tok.kind == TOK_VAR;
    SrcLoc kw = p->tok.loc;  // a declaration stands at its keyword
    advance(p);
    AstVar *v = new_node<AstVar>(p);
    if (!v) return;
    v->loc = kw;
    v->name = p->tok.text;
    v->name_len = p->tok.len;
    v->is_mutable = is_mutable;
    expect_decl_name(p, "variable");
    if (p->stopped) return;
    parse_decl_tail(p, &v->type, &v->init);
    *tp->vars = v;
    tp->vars = &v->next;
}

// const NAME [: T] [= VALUE];
static void read_test_const(TestParse *tp) {
    Parser *p = tp->p;
    SrcLoc kw = p->tok.loc;  // a declaration stands at its keyword
    advance(p);  // const
    AstConst *c = new_node<AstConst>(p);
    if (!c) return;
    c->loc = kw;
    c->name = p->tok.text;
    c->name_len = p->tok.len;
    expect(p, TOK_IDENT, "expected constant name");
    if (p->stopped) return;
    parse_decl_tail(p, &c->type, &c->value);
    *tp->consts = c;
    tp->consts = &c->next;
}

static void read_helper(TestParse *tp) { link_fn(tp, parse_fn_decl(tp->p, false, false)); }

// At "@" followed by `zirk`: a compile-time function or constant of the
// region, or a `@zirk { }` block, which is a fixture.
static void read_zirk_item(TestParse *tp) {
    Parser *p = tp->p;
    SrcLoc at = p->tok.loc;
    advance(p);  // @
    advance(p);  // zirk
    bool saved = p->in_test_helper;
    if (p->tok.kind == TOK_FN) {
        p->in_test_helper = true;
        AstFn *fn = parse_fn_decl(p, false, false);
        p->in_test_helper = saved;
        if (fn) fn->is_comptime = 1;
        link_fn(tp, fn);
        return;
    }
    bool is_pub = p->tok.kind == TOK_PUB && peek_token(p).kind == TOK_CONST;
    if (is_pub) advance(p);
    if (p->tok.kind == TOK_CONST) {
        AstFn *init_fn = nullptr;
        p->in_test_helper = true;
        AstConst *c = parse_zirk_const(p, at, is_pub, &init_fn);
        p->in_test_helper = saved;
        if (c) {
            *tp->consts = c;
            tp->consts = &c->next;
        }
        link_fn(tp, init_fn);
        return;
    }
    if (p->tok.kind == TOK_LBRACE) {
        skip_braced_decl(p);
        return;
    }
    error(p, "expected '{', 'fn' or 'const' after @zirk");
}

static void read_item(TestParse *tp);

// At "@" of any other attribute: the #code attributes mean nothing to a test
// helper, so they are skipped up to what they stand before.
static void read_attr_item(TestParse *tp) {
    Parser *p = tp->p;
    SrcLoc at = p->tok.loc;
    advance(p);  // @
    i64 parens = 0;
    bool named = false;  // past the attribute's own name
    while (p->tok.kind != TOK_EOF && !p->stopped) {
        u32 k = p->tok.kind;
        // A test skipped with its attribute would never run: the suite
        // would look green. It is reported, and read as if bare.
        if (named && parens == 0 && k == TOK_IDENT &&
            (tok_is_word(p, "test") || tok_is_word(p, "setup") || tok_is_word(p, "teardown"))) {
            soft_error(p, at, "a test, setup or teardown takes no attribute");
            read_item(tp);
            return;
        }
        if (k == TOK_LPAREN) parens++;
        if (k == TOK_RPAREN) parens--;
        if (k == TOK_IDENT) named = true;
        if (k == TOK_FN) {
            read_helper(tp);
            return;
        }
        if (k == TOK_LET || k == TOK_VAR) {
            fail_at(p, at, "a #test var or let takes no attribute (@thread_local and the rest are #code's)");
            return;
        }
        if (is_type_word(k) || (k == TOK_PUB && is_type_word(peek_token(p).kind)) || k == TOK_LBRACE) {
            skip_braced_decl(p);
            return;
        }
        // Skipped tokens reach no later reader: a bad one (an unknown
        // character, a string that never ends and swallows the items after
        // it) is reported here, with the scanner's message.
        if (k == TOK_ERROR) {
            error(p, "unexpected token after an attribute");
            return;
        }
        advance(p);
        if (k == TOK_SEMI) return;
    }
}

// `setup` or `teardown` and its block.
static void read_setup(TestParse *tp, const char *fn_name, const char *display) {
    Parser *p = tp->p;
    SrcLoc loc = p->tok.loc;
    advance(p);
    AstStmt *block = test_block(p);
    if (p->stopped) return;
    add_test_fn(tp, fn_name, (u32)strlen(fn_name), loc, block, display, (u32)strlen(display));
}

// Copies of the statements of a list, chained anew (the nodes below them are
// shared), so that each row function can end in its own `return 0;`.
static AstStmt *copy_stmt_list(Parser *p, const AstStmt *first) {
    AstStmt *head = nullptr;
    AstStmt **link = &head;
    for (const AstStmt *s = first; s; s = s->next) {
        AstStmt *c = new_node<AstStmt>(p);
        if (!c) break;
        *c = *s;
        c->next = nullptr;
        *link = c;
        link = &c->next;
    }
    return head;
}

// After `with`: the rows, `as (P, ...)` and the block; one function per row.
static void read_table_test(TestParse *tp, SrcLoc loc, const char *display, u32 display_len) {
    Parser *p = tp->p;
    advance(p);  // with
    AstExpr **rows[TR_MAX_ROWS];
    u32 row_counts[TR_MAX_ROWS];
    u32 nrows = 0;
    while (p->tok.kind == TOK_LBRACKET && nrows < TR_MAX_ROWS && !p->stopped) {
        advance(p);  // [
        AstExpr *values[TR_MAX_VALUES];
        u32 n = 0;
        while (p->tok.kind != TOK_RBRACKET) {
            if (p->tok.kind == TOK_EOF || n == TR_MAX_VALUES) {
                error(p, "expected ']'");
                break;
            }
            values[n++] = parse_expr(p, 0);
            if (p->stopped) break;
            if (p->tok.kind == TOK_COMMA) {
                advance(p);
                continue;
            }
            if (p->tok.kind != TOK_RBRACKET) error(p, p->tok.kind == TOK_EOF ? "expected ']'" : "expected ','");
            break;
        }
        if (p->stopped) return;
        advance(p);  // ]
        rows[nrows] = exact_copy(p, values, n);
        row_counts[nrows] = rows[nrows] ? n : 0;
        nrows++;
        if (p->tok.kind == TOK_COMMA) advance(p);
    }
    if (p->stopped) return;
    if (p->tok.kind != TOK_AS) {
        error(p, "expected 'as' after table rows");
        return;
    }
    advance(p);
    if (p->tok.kind != TOK_LPAREN) {
        error(p, "expected '(' after 'as'");
        return;
    }
    advance(p);
    const char *names[TR_MAX_PARAMS];
    u32 name_lens[TR_MAX_PARAMS];
    u32 nparams = 0;
    while (p->tok.kind != TOK_RPAREN) {
        if (nparams > 0) {
            if (p->tok.kind != TOK_COMMA) {
                error(p, p->tok.kind == TOK_EOF ? "expected ')'" : "expected ','");
                return;
            }
            advance(p);
        }
        if (nparams == TR_MAX_PARAMS) {
            error(p, "expected ')'");
            return;
        }
        if (p->tok.kind != TOK_IDENT) {
            error(p, "expected parameter name");
            return;
        }
        names[nparams] = p->tok.text;
        name_lens[nparams] = p->tok.len;
        nparams++;
        advance(p);
    }
    advance(p);  // )
    AstStmt *block = test_block(p);
    if (p->stopped || !block) return;
    SrcLoc block_loc = block->loc;

    for (u32 k = 0; k < nrows && !p->stopped; k++) {
        AstStmt *row_block = new_stmt(p, STMT_BLOCK, block_loc);
        if (!row_block) return;
        AstStmt **tail = &row_block->stmts;
        u32 bound = row_counts[k] < nparams ? row_counts[k] : nparams;
        for (u32 i = 0; i < bound; i++) {
            AstStmt *let = new_stmt(p, STMT_LET, loc);
            if (!let) return;
            let->var_name = names[i];
            let->var_name_len = name_lens[i];
            let->init = rows[k][i];
            *tail = let;
            tail = &let->next;
        }
        *tail = copy_stmt_list(p, block->stmts);
        if (p->stopped) return;
        u32 name_len = 0;
        const char *name = test_fn_name(p, display, display_len, k, &name_len);
        if (p->stopped) return;
        add_test_fn(tp, name, name_len, loc, row_block, display, display_len);
    }
}

// `test "NAME"` followed by a block or a table.
static void read_test(TestParse *tp) {
    Parser *p = tp->p;
    SrcLoc loc = p->tok.loc;
    advance(p);  // test
    const char *display = "";
    u32 display_len = 0;
    if (p->tok.kind == TOK_STRING_LIT) {
        string_inner(p, p->tok, &display, &display_len);
        advance(p);
    } else {
        error(p, "expected test name string");
    }
    if (tok_is_word(p, "with")) {
        read_table_test(tp, loc, display, display_len);
        return;
    }
    AstStmt *block = test_block(p);
    if (p->stopped) return;
    u32 name_len = 0;
    const char *name = test_fn_name(p, display, display_len, -1, &name_len);
    if (p->stopped) return;
    add_test_fn(tp, name, name_len, loc, block, display, display_len);
}

static void read_item(TestParse *tp) {
    Parser *p = tp->p;
    switch (p->tok.kind) {
    case TOK_LET:
    case TOK_VAR:
        read_test_var(tp);
        return;
    case TOK_CONST:
        read_test_const(tp);
        return;
    case TOK_AT:
        if (word_is(peek_token(p), "zirk")) read_zirk_item(tp);
        else read_attr_item(tp);
        return;
    case TOK_PUB:
        if (!is_type_word(peek_token(p).kind)) break;
        skip_braced_decl(p);
        return;
    case TOK_STRUCT:
    case TOK_ENUM:
    case TOK_TAGGED:
        skip_braced_decl(p);
        return;
    case TOK_IMPORT:
        // A fixture, read by the second pass.
        while (p->tok.kind != TOK_EOF) {
            bool semi = p->tok.kind == TOK_SEMI;
            advance(p);
            if (semi) break;
        }
        return;
    case TOK_FN:
        read_helper(tp);
        return;
    case TOK_IDENT:
        if (tok_is_word(p, "setup")) {
            read_setup(tp, "__zt_setup", "setup");
            return;
        }
        if (tok_is_word(p, "teardown")) {
            read_setup(tp, "__zt_teardown", "teardown");
            return;
        }
        if (tok_is_word(p, "test")) {
            read_test(tp);
            return;
        }
        break;
    default:
        break;
    }
    error(p, "expected 'test', 'setup', 'teardown', 'fn', 'const', 'var' or 'let' in #test region");
    advance(p);
}

AstFn *parse_tests(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user, AstConst **out_consts,
                   AstVar **out_vars, bool t0) {
    if (out_consts) *out_consts = nullptr;
    if (out_vars) *out_vars = nullptr;
    if (!arena || !scanner) return nullptr;
    bool oom_before = zirk_arena_out_of_memory(arena);
    Parser p;
    parser_init(&p, arena, scanner, diag, user);
    p.in_test_region = true;
    p.t0_profile = t0;

    TestParse tp;
    memset(&tp, 0, sizeof tp);
    tp.p = &p;
    AstConst *consts = nullptr;
    AstVar *vars = nullptr;
    tp.consts = &consts;
    tp.vars = &vars;
    AstFn **tail = nullptr;
    AstFn *fns = support_externs(arena, &tail);
    if (!fns) {
        out_of_memory(&p);
        return nullptr;
    }
    tp.fns = tail;

    while (p.tok.kind != TOK_EOF && !p.stopped) read_item(&tp);

    // A node that could not be allocated leaves a hole in the lists.
    if (!oom_before && zirk_arena_out_of_memory(arena) && !p.reported) out_of_memory(&p);
    if (p.failed) return nullptr;
    if (out_consts) *out_consts = consts;
    if (out_vars) *out_vars = vars;
    return fns;
}

// ---------------------------------------------------------------------------
// Second pass
// ---------------------------------------------------------------------------

// The token stream of the fixture walk: the current token, and look-ahead
// through a copy of the scanner (its state is plain data).
struct FixtureWalk {
    ZirkScanner *s;
    const char *text;
    u64 length;
    Token tok;
};

static void walk_next(FixtureWalk *w) { zirk_scanner_next(&w->tok, w->s); }

static Token walk_peek(const FixtureWalk *w, u32 ahead) {
    ZirkScanner copy = *w->s;
    Token t = w->tok;
    for (u32 i = 0; i < ahead; i++) zirk_scanner_next(&t, &copy);
    return t;
}

static u64 tok_start(const FixtureWalk *w, const Token &t) { return (u64)(t.text - w->text); }
static u64 tok_end(const FixtureWalk *w, const Token &t) { return tok_start(w, t) + t.len; }

static void keep_range(u8 *keep, u64 length, u64 start, u64 end) {
    if (end > length) end = length;
    if (start < end) memset(keep + start, 1, (size_t)(end - start));
}

// From the current token through the "}" that closes its first "{" and a ";"
// right after it (through the last token when the text ends first); the
// walk stands on the token after. Returns the end offset.
static u64 walk_braced(FixtureWalk *w) {
    u64 end = tok_start(w, w->tok);
    i64 depth = 0;
    bool opened = false;
    while (w->tok.kind != TOK_EOF) {
        end = tok_end(w, w->tok);
        if (w->tok.kind == TOK_LBRACE) {
            depth++;
            opened = true;
        } else if (w->tok.kind == TOK_RBRACE && opened) {
            depth--;
        }
        walk_next(w);
        if (opened && depth == 0) {
            if (w->tok.kind == TOK_SEMI) {
                end = tok_end(w, w->tok);
                walk_next(w);
            }
            break;
        }
    }
    return end;
}

// From `import` through the next ";" (or the last token).
static u64 walk_import(FixtureWalk *w) {
    u64 end = tok_start(w, w->tok);
    while (w->tok.kind != TOK_EOF) {
        end = tok_end(w, w->tok);
        bool semi = w->tok.kind == TOK_SEMI;
        walk_next(w);
        if (semi) break;
    }
    return end;
}

AstModule *parse_test_fixtures(ZirkArena *arena, const char *text, u64 length, const char *path,
                               u32 first_line, u32 profile, DiagFn diag, void *user) {
    if (!arena || !text || length == 0) return nullptr;
    u8 *keep = zirk_arena_array<u8>(arena, length);
    ZirkScanner *s = zirk_scanner_create(arena, text, length, path);
    if (!keep || !s) return nullptr;
    memset(keep, 0, (size_t)length);
    FixtureWalk w{s, text, length, {}};
    walk_next(&w);
    if (w.tok.kind == TOK_EOF || w.tok.kind == TOK_ERROR) return nullptr;

    i64 depth = 0;
    bool pending = false;  // an attribute's "@" waits for its declaration
    u64 pending_start = 0;
    bool kept = false;
    while (w.tok.kind != TOK_EOF) {
        u32 k = w.tok.kind;
        if (depth == 0) {
            bool decl = is_type_word(k) || (k == TOK_PUB && is_type_word(walk_peek(&w, 1).kind));
            if (!decl && k == TOK_AT)
                decl = word_is(walk_peek(&w, 1), "zirk") && walk_peek(&w, 2).kind == TOK_LBRACE;
            if (decl) {
                u64 start = pending && k != TOK_AT ? pending_start : tok_start(&w, w.tok);
                keep_range(keep, length, start, walk_braced(&w));
                pending = false;
                kept = true;
                continue;
            }
            if (k == TOK_IMPORT) {
                u64 start = tok_start(&w, w.tok);
                keep_range(keep, length, start, walk_import(&w));
                kept = true;
                continue;
            }
            if (k == TOK_AT && !pending) {
                pending = true;
                pending_start = tok_start(&w, w.tok);
                walk_next(&w);
                continue;
            }
        }
        if (k == TOK_LBRACE) depth++;
        else if (k == TOK_RBRACE && depth > 0) depth--;  // a stray "}" hides nothing after it
        if (k == TOK_LBRACE || k == TOK_RBRACE || k == TOK_SEMI || k == TOK_FN) pending = false;
        walk_next(&w);
    }
    if (!kept) return nullptr;

    // The kept bytes at their offsets, every other byte but the line ends a
    // space: each kept token stands at its line and column.
    char *copy = static_cast<char *>(zirk_arena_alloc(arena, length + 1, 1));
    if (!copy) return nullptr;
    for (u64 i = 0; i < length; i++) {
        char c = text[i];
        copy[i] = keep[i] || c == '\n' || c == '\r' ? c : ' ';
    }
    // A byte-order mark is skipped by the scanner, not counted: it stays.
    if (length >= 3 && (u8)text[0] == 0xEF && (u8)text[1] == 0xBB && (u8)text[2] == 0xBF)
        memcpy(copy, text, 3);
    copy[length] = 0;
    ZirkScanner *s2 = zirk_scanner_create(arena, copy, length, path);
    if (!s2) return nullptr;
    if (first_line > 1) zirk_scanner_set_line(s2, first_line);
    return parse_module(arena, s2, diag, user, false, profile);
}

// ---------------------------------------------------------------------------
// Merges
// ---------------------------------------------------------------------------

void report_test_clash(ZirkArena *arena, DiagFn diag, void *user, const char *this_kind, const char *name,
                       u32 len, SrcLoc this_loc, const char *where, const char *other_kind, SrcLoc other_loc) {
    if (!diag || !arena) return;
    const char *this_file = zirk_loc_file(this_loc) ? zirk_loc_file(this_loc) : "?";
    const char *other_file = zirk_loc_file(other_loc) ? zirk_loc_file(other_loc) : "?";
    u64 size = strlen(this_file) + strlen(other_file) + 2 * (u64)len + 256;
    char *msg = static_cast<char *>(zirk_arena_alloc(arena, size, 1));
    if (!msg) return;
    snprintf(msg, (size_t)size,
             "#test %s '%.*s' (%s:%u) has the name of the %s%s%s '%.*s' declared at %s:%u; rename one of them",
             this_kind, (int)len, name, this_file, this_loc.line, where ? where : "", where ? " " : "",
             other_kind, (int)len, name, other_file, other_loc.line);
    Diagnostic d = {DIAG_ERROR, this_loc, msg, nullptr};
    diag(&d, user);
}

template <typename T>
static void append_list(T **head, T *run) {
    if (!run) return;
    while (*head) head = &(*head)->next;
    *head = run;
}

static bool begins_with(const char *s, u32 len, const char *prefix) {
    size_t n = strlen(prefix);
    return s && len >= n && memcmp(s, prefix, n) == 0;
}

static const char *var_word(const AstVar *v) { return v->is_mutable ? "var" : "let"; }

}  // namespace zp

AstFn *zirk_parse_tests(ZirkArena *arena, ZirkScanner *scanner, DiagFn diag, void *user,
                        AstConst **out_consts, AstVar **out_vars) {
    return zp::parse_tests(arena, scanner, diag, user, out_consts, out_vars, false);
}

AstFn *zirk_parse_tests_of(ZirkArena *arena, ZirkScanner *scanner, const AstModule *module, DiagFn diag,
                           void *user, AstConst **out_consts, AstVar **out_vars) {
    bool t0 = module && module->profile == AST_PROFILE_T0;
    return zp::parse_tests(arena, scanner, diag, user, out_consts, out_vars, t0);
}

AstModule *zirk_parse_test_fixtures(ZirkArena *arena, const char *text, u64 length, const char *path,
                                    u32 first_line, DiagFn diag, void *user) {
    return zp::parse_test_fixtures(arena, text, length, path, first_line, AST_PROFILE_T2, diag, user);
}

AstModule *zirk_parse_test_fixtures_of(ZirkArena *arena, const char *text, u64 length, const char *path,
                                       u32 first_line, const AstModule *module, DiagFn diag, void *user) {
    u32 profile = module ? module->profile : AST_PROFILE_T2;
    return zp::parse_test_fixtures(arena, text, length, path, first_line, profile, diag, user);
}

const char *zirk_code_decl_named(const AstModule *module, const char *name, u32 len, SrcLoc *out_loc) {
    if (!module || !name) return nullptr;
    const char *kind = nullptr;
    SrcLoc loc = {};
    auto named = [&](const char *n, u32 l) { return l == len && memcmp(n, name, len) == 0; };
    for (const AstConst *c = module->consts; c && !kind; c = c->next)
        if (named(c->name, c->name_len)) kind = "const", loc = c->loc;
    for (const AstVar *v = module->vars; v && !kind; v = v->next)
        if (named(v->name, v->name_len)) kind = zp::var_word(v), loc = v->loc;
    for (const AstFn *f = module->fns; f && !kind; f = f->next)
        if (!f->receiver && !f->is_stub && !f->is_support && named(f->name, f->name_len)) kind = "fn", loc = f->loc;
    for (const AstStruct *s = module->structs; s && !kind; s = s->next)
        if (named(s->name, s->name_len)) kind = "struct", loc = s->loc;
    for (const AstEnum *e = module->enums; e && !kind; e = e->next)
        if (named(e->name, e->name_len)) kind = "enum", loc = e->loc;
    for (const AstTagged *t = module->tagged; t && !kind; t = t->next)
        if (named(t->name, t->name_len)) kind = "tagged", loc = t->loc;
    for (const AstTypeAlias *a = module->aliases; a && !kind; a = a->next)
        if (named(a->name, a->name_len)) kind = "type", loc = a->loc;
    if (kind && out_loc) *out_loc = loc;
    return kind;
}

namespace zp {

// A declaration a name is taken by, for the clash reports.
struct TakenName {
    const char *kind;
    SrcLoc loc;
};

// Indexes names of one kind phrase, the first of each kept; false when the
// arena fails.
static bool take(ZirkArena *arena, NameIndex *index, const char *name, u32 len, const char *kind, SrcLoc loc) {
    if (!name || zirk_name_find(index, name, len)) return true;
    TakenName *t = zirk_arena_new<TakenName>(arena);
    if (!t) return false;
    t->kind = kind;
    t->loc = loc;
    return zirk_name_add(arena, index, name, len, t);
}

// The module's declarations by name in zirk_code_decl_named's order, so that
// each name finds the declaration that function would.
static bool index_module(ZirkArena *arena, const AstModule *m, NameIndex *index) {
    bool ok = true;
    for (const AstConst *c = m->consts; c && ok; c = c->next) ok = take(arena, index, c->name, c->name_len, "const", c->loc);
    for (const AstVar *v = m->vars; v && ok; v = v->next) ok = take(arena, index, v->name, v->name_len, var_word(v), v->loc);
    for (const AstFn *f = m->fns; f && ok; f = f->next)
        if (!f->receiver && !f->is_stub && !f->is_support) ok = take(arena, index, f->name, f->name_len, "fn", f->loc);
    for (const AstStruct *s = m->structs; s && ok; s = s->next) ok = take(arena, index, s->name, s->name_len, "struct", s->loc);
    for (const AstEnum *e = m->enums; e && ok; e = e->next) ok = take(arena, index, e->name, e->name_len, "enum", e->loc);
    for (const AstTagged *t = m->tagged; t && ok; t = t->next) ok = take(arena, index, t->name, t->name_len, "tagged", t->loc);
    for (const AstTypeAlias *a = m->aliases; a && ok; a = a->next) ok = take(arena, index, a->name, a->name_len, "type", a->loc);
    return ok;
}

// A helper function of the region: not a support extern, a generated test
// function or a method.
static bool is_helper(const AstFn *f) {
    return !f->is_extern && !f->is_support && !f->receiver && !begins_with(f->name, f->name_len, "__zt_") &&
           !begins_with(f->name, f->name_len, "__test_");
}

static void oom_report(DiagFn diag, void *user, SrcLoc at) {
    if (!diag) return;
    Diagnostic d = {DIAG_ERROR, at, zirk_arena_oom_message(), nullptr};
    diag(&d, user);
}

}  // namespace zp

bool zirk_merge_test_region(ZirkArena *arena, AstModule *module, AstFn *fns, AstConst *consts, AstVar *vars,
                            DiagFn diag, void *user) {
    if (!arena || !module) return false;
    using zp::TakenName;
    u32 clashes = 0;
    // Each name is looked up in an index, not compared with every earlier
    // one: the work grows with the region, not with its square.
    NameIndex code = {}, test_consts = {}, test_vars = {}, helpers = {};
    bool ok = zp::index_module(arena, module, &code);
    for (const AstFn *f = fns; f && ok; f = f->next)
        if (zp::is_helper(f)) ok = zp::take(arena, &helpers, f->name, f->name_len, "fn", f->loc);
    if (!ok) {
        zp::oom_report(diag, user, module->fns ? module->fns->loc : SrcLoc{});
        return false;
    }
    for (const AstConst *c = consts; c; c = c->next) {
        if (const TakenName *t = static_cast<TakenName *>(zirk_name_find(&code, c->name, c->name_len))) {
            zp::report_test_clash(arena, diag, user, "const", c->name, c->name_len, c->loc, "#code", t->kind, t->loc);
            clashes++;
            continue;
        }
        if (const TakenName *t = static_cast<TakenName *>(zirk_name_find(&test_consts, c->name, c->name_len))) {
            zp::report_test_clash(arena, diag, user, "const", c->name, c->name_len, c->loc, "#test", "const", t->loc);
            clashes++;
            continue;
        }
        if (!zp::take(arena, &test_consts, c->name, c->name_len, "const", c->loc)) {
            zp::oom_report(diag, user, c->loc);
            return false;
        }
    }
    for (const AstVar *v = vars; v; v = v->next) {
        const char *word = zp::var_word(v);
        const char *where = "#code";
        const TakenName *t = static_cast<TakenName *>(zirk_name_find(&code, v->name, v->name_len));
        if (!t) where = "#test";
        if (!t) t = static_cast<TakenName *>(zirk_name_find(&test_consts, v->name, v->name_len));
        if (!t) t = static_cast<TakenName *>(zirk_name_find(&test_vars, v->name, v->name_len));
        if (!t) t = static_cast<TakenName *>(zirk_name_find(&helpers, v->name, v->name_len));
        if (!zp::take(arena, &test_vars, v->name, v->name_len, word, v->loc)) {
            zp::oom_report(diag, user, v->loc);
            return false;
        }
        if (!t) continue;
        zp::report_test_clash(arena, diag, user, word, v->name, v->name_len, v->loc, where, t->kind, t->loc);
        clashes++;
    }
    // Helper functions: a #code declaration's name, an earlier helper's or a
    // test constant's.
    NameIndex seen = {};
    for (const AstFn *f = fns; f; f = f->next) {
        if (!zp::is_helper(f)) continue;
        const char *where = "#code";
        const TakenName *t = static_cast<TakenName *>(zirk_name_find(&code, f->name, f->name_len));
        if (!t) where = "#test";
        if (!t) t = static_cast<TakenName *>(zirk_name_find(&seen, f->name, f->name_len));
        if (!t) t = static_cast<TakenName *>(zirk_name_find(&test_consts, f->name, f->name_len));
        if (!zp::take(arena, &seen, f->name, f->name_len, "fn", f->loc)) {
            zp::oom_report(diag, user, f->loc);
            return false;
        }
        if (!t) continue;
        zp::report_test_clash(arena, diag, user, "fn", f->name, f->name_len, f->loc, where, t->kind, t->loc);
        clashes++;
    }
    if (clashes) return false;
    // The import first: when the arena fails, the module stays as it was.
    if (fns && !zirk_add_float_fmt_import(arena, module, fns->loc)) return false;
    module->tests_merged = 1;
    zp::append_list(&module->consts, consts);
    zp::append_list(&module->vars, vars);
    zp::append_list(&module->fns, fns);
    return true;
}

// The written imports of a fixtures module: neither compiler-added nor the
// float-formatting one.
static bool written_import(const AstImport *imp) {
    return imp->origin != AST_IMPORT_COMPILER && !imp->is_float_format;
}

// Every fixture type and written import whose name is taken, reported; the
// count of reports, or -1 when the arena failed.
static i64 fixture_clashes(ZirkArena *arena, const AstModule *module, const AstModule *fixtures, DiagFn diag,
                           void *user) {
    using zp::TakenName;
    NameIndex taken = {}, types = {}, aliases = {}, new_aliases = {};
    if (!zp::index_module(arena, module, &taken)) return -1;
    for (const AstImport *imp = module->imports; imp; imp = imp->next)
        if (!imp->style_import && !zp::take(arena, &aliases, imp->alias, imp->alias_len, "import", imp->loc))
            return -1;
    i64 clashes = 0;
    auto type = [&](const char *kind, const char *name, u32 len, SrcLoc loc) {
        const TakenName *t = static_cast<TakenName *>(zirk_name_find(&taken, name, len));
        const char *where = nullptr;  // #code, or #test helpers and values merged already
        if (!t) {
            t = static_cast<TakenName *>(zirk_name_find(&types, name, len));
            where = "#test";
        }
        if (!zp::take(arena, &types, name, len, kind, loc)) return false;
        if (t) {
            zp::report_test_clash(arena, diag, user, kind, name, len, loc, where, t->kind, t->loc);
            clashes++;
        }
        return true;
    };
    for (const AstStruct *s = fixtures->structs; s; s = s->next)
        if (!type("struct", s->name, s->name_len, s->loc)) return -1;
    for (const AstEnum *e = fixtures->enums; e; e = e->next)
        if (!type("enum", e->name, e->name_len, e->loc)) return -1;
    for (const AstTagged *g = fixtures->tagged; g; g = g->next)
        if (!type("tagged", g->name, g->name_len, g->loc)) return -1;
    for (const AstImport *imp = fixtures->imports; imp; imp = imp->next) {
        if (!written_import(imp) || !imp->alias) continue;
        const char *where = "#code";
        const TakenName *t = static_cast<TakenName *>(zirk_name_find(&aliases, imp->alias, imp->alias_len));
        if (!t) {
            t = static_cast<TakenName *>(zirk_name_find(&new_aliases, imp->alias, imp->alias_len));
            where = "#test";
        }
        if (!zp::take(arena, &new_aliases, imp->alias, imp->alias_len, "import", imp->loc)) return -1;
        if (t) {
            zp::report_test_clash(arena, diag, user, "import", imp->alias, imp->alias_len, imp->loc, where, "import",
                                  t->loc);
            clashes++;
        }
    }
    return clashes;
}

bool zirk_merge_test_fixtures(ZirkArena *arena, AstModule *module, AstModule *fixtures, DiagFn diag, void *user) {
    if (!module || !fixtures || module == fixtures) return true;
    if (!arena) return false;
    i64 clashes = fixture_clashes(arena, module, fixtures, diag, user);
    if (clashes < 0) zp::oom_report(diag, user, module->fns ? module->fns->loc : SrcLoc{});
    if (clashes != 0) return false;
    AstImport **keep = &fixtures->imports;
    AstImport **to = &module->imports;
    while (*to) to = &(*to)->next;
    for (AstImport *imp = fixtures->imports; imp;) {
        AstImport *next = imp->next;
        imp->next = nullptr;
        if (!written_import(imp)) {
            *keep = imp;
            keep = &imp->next;
        } else {
            *to = imp;
            to = &imp->next;
        }
        imp = next;
    }
    *keep = nullptr;
    // The lists move whole; taking them from the fixtures module keeps a
    // second merge of it from linking a list into itself.
    zp::append_list(&module->structs, fixtures->structs);
    zp::append_list(&module->enums, fixtures->enums);
    zp::append_list(&module->tagged, fixtures->tagged);
    zp::append_list(&module->comptime_blocks, fixtures->comptime_blocks);
    fixtures->structs = nullptr;
    fixtures->enums = nullptr;
    fixtures->tagged = nullptr;
    fixtures->comptime_blocks = nullptr;
    return true;
}
