// textDocument/documentSymbol: the outline of an open document, built from
// the scanner's tokens of its stored text alone (no parse, no check), so it
// is there at once and also for text that does not compile. It knows the
// shape of the declarations: top-level functions, types, constants and
// variables, component members, struct and variant fields, enum variants,
// tests, @emit templates, and 'fn Type.method' nested under its type.
#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/regions.h"
#include "front/scanner.h"
#include "lsp.h"

namespace {

// What a brace opened for a symbol encloses.
enum BodyClass : u32 {
    BODY_TOP = 0,      // no enclosing brace
    BODY_FN = 1,       // function body, @zirk block, or a plain block in one
    BODY_STRUCT = 2,   // struct or union
    BODY_ENUM = 3,
    BODY_TAGGED = 4,
    BODY_VARIANT = 5,  // a tagged variant's fields
    BODY_COMPONENT = 6,
    // No declaration, field or variant is made directly inside such a brace; it is recorded so
    // that closing braces still match.
    BODY_OTHER = 7,
};

// Limit on recorded braces, not on nesting: depth goes on counting past it, so closing braces
// still pair up, and deeper levels borrow the entry of the last recorded one.
enum : u32 { OUTLINE_STACK = 256 };

// Tokens point into the scanned text. Adjacent tokens are recognised by comparing text + len of
// one with the text of the next, and details are cut between two such pointers, so the tokens of
// one array must share a buffer.
struct OutlineToken {
    u32 kind;
    const char *text;
    u32 len;
    u32 line, col;
};

struct OutlineSymbol {
    const char *name;
    u32 name_len;
    u32 own_len;  // the method's own name when the name was built as 'Type.method'
    u32 kind;     // SymbolKind
    // Links between symbols are indices into Outline.syms, with -1 for none, because the array may
    // move when it grows.
    i32 parent;
    u32 body;     // BodyClass
    // Position of the name, both 1-based. For 'fn Type.method' it is the position of the method
    // part.
    u32 line, col;
    // The full range, also 1-based, with an exclusive end column. It can begin at a comment above
    // the declaration.
    u32 start_line, start_col, end_line, end_col;  // 0: not set
    // The 'Type' of 'fn Type.method', null for other symbols. It is resolved only once all regions
    // have been walked.
    const char *qualifier;
    u32 qualifier_len;
    char detail[128];
    // Child list in order of symbol index, built in lsp_outline_json after the parents are final.
    i32 first_child, last_child, next_sibling;
};

struct Outline {
    const char *text;
    u64 len;
    u32 *line_starts;  // byte offset of each 1-based line (index line - 1)
    u32 line_count;
    OutlineSymbol *syms;
    u32 count, cap;
    ZirkArena *arena;
};

// RAW keeps everything after the name up to the body or the semicolon, as in "(a: i32) i32" for a
// function. TYPE keeps only a type that follows a colon: 'let n: i32 = 4;' gives ": i32".
enum DetailMode : u32 { DETAIL_NONE = 0, DETAIL_RAW = 1, DETAIL_TYPE = 2 };

struct DeclKeyword {
    u32 token;        // TokenKind; TOK_IDENT for `slot`
    u32 kind;         // SymbolKind
    u32 body;         // BodyClass
    bool container;   // the next `{` opens its body
    u32 detail;       // DetailMode
    bool member_only; // made only inside some brace
};

// Rows are found by the first matching token, except the `slot` row, which decl_keyword returns by
// its index 12. Inserting or removing a row above it means changing that index too.
const DeclKeyword kDecls[] = {
    {TOK_FN, 12, BODY_FN, true, DETAIL_RAW, false},
    {TOK_STRUCT, 23, BODY_STRUCT, true, DETAIL_NONE, false},
    {TOK_UNION, 23, BODY_STRUCT, true, DETAIL_NONE, false},
    {TOK_ENUM, 10, BODY_ENUM, true, DETAIL_NONE, false},
    {TOK_TAGGED, 10, BODY_TAGGED, true, DETAIL_NONE, false},
    {TOK_COMPONENT, 5, BODY_COMPONENT, true, DETAIL_NONE, false},
    {TOK_ATTR, 11, BODY_OTHER, true, DETAIL_NONE, false},
    {TOK_LET, 13, BODY_OTHER, false, DETAIL_TYPE, false},
    {TOK_VAR, 13, BODY_OTHER, false, DETAIL_TYPE, false},
    {TOK_CONST, 14, BODY_OTHER, false, DETAIL_TYPE, false},
    {TOK_PROP, 7, BODY_OTHER, false, DETAIL_TYPE, true},
    {TOK_STATE, 7, BODY_OTHER, false, DETAIL_TYPE, true},
    {TOK_IDENT, 7, BODY_OTHER, false, DETAIL_NONE, true},  // slot
    {TOK_EVENT, 24, BODY_OTHER, false, DETAIL_RAW, true},
    {TOK_TYPE, 26, BODY_OTHER, false, DETAIL_NONE, false},
};

bool tok_is(const OutlineToken &t, u32 kind, const char *word) {
    return t.kind == kind && strlen(word) == t.len && memcmp(t.text, word, t.len) == 0;
}

// `slot` is scanned as a plain identifier, so it counts as a keyword only when a name or a `$`
// follows. An expression such as 'slot = 1' therefore makes no symbol.
const DeclKeyword *decl_keyword(const OutlineToken *toks, u32 n, u32 i) {
    const OutlineToken &t = toks[i];
    if (t.kind == TOK_IDENT) {
        if (!tok_is(t, TOK_IDENT, "slot")) return nullptr;
        if (i + 1 >= n || (toks[i + 1].kind != TOK_IDENT && toks[i + 1].kind != TOK_DOLLAR)) return nullptr;
        return &kDecls[12];
    }
    for (const DeclKeyword &d : kDecls)
        if (d.token == t.kind) return &d;
    return nullptr;
}

// The text of a line without its leading spaces and tabs and its trailing
// spaces, tabs and carriage return.
void trimmed_line(const Outline *o, u32 line, const char **out, u32 *out_len) {
    u64 s = o->line_starts[line - 1];
    u64 e = line < o->line_count ? o->line_starts[line] - 1 : o->len;
    while (s < e && (o->text[s] == ' ' || o->text[s] == '\t')) s++;
    while (e > s && (o->text[e - 1] == ' ' || o->text[e - 1] == '\t' || o->text[e - 1] == '\r')) e--;
    *out = o->text + s;
    *out_len = (u32)(e - s);
}

// The first line of the comment run directly above line L, or 0.
u32 comment_top(const Outline *o, u32 L) {
    if (L < 2 || L > o->line_count) return 0;
    u32 top = 0;
    // Climbs while the lines begin with "//". A blank line trims to length 0 and ends the run, so
    // a comment separated by a gap does not belong to the declaration.
    for (u32 l = L - 1; l >= 1; l--) {
        const char *t;
        u32 n;
        trimmed_line(o, l, &t, &n);
        if (n < 2 || t[0] != '/' || t[1] != '/') break;
        top = l;
        if (l == 1) break;
    }
    if (top) return top;
    const char *t;
    u32 n;
    trimmed_line(o, L - 1, &t, &n);
    if (n < 2 || t[n - 2] != '*' || t[n - 1] != '/') return 0;
    for (u32 l = L - 1; l >= 1; l--) {
        trimmed_line(o, l, &t, &n);
        for (u32 k = 0; k + 1 < n; k++)
            if (t[k] == '/' && t[k + 1] == '*') return l;
        if (l == 1) break;
    }
    return 1;  // no opening "/*" above: the scan stops at line 1
}

// Appends a symbol; null when the array cannot grow.
OutlineSymbol *new_symbol(Outline *o) {
    // Growing may move the array, so a pointer to an earlier symbol must not be used after this
    // call; keep its index. If realloc fails, the old array stays valid and the symbols made so
    // far survive.
    if (o->count == o->cap) {
        u32 cap = o->cap ? o->cap * 2 : 64;
        OutlineSymbol *s = (OutlineSymbol *)realloc(o->syms, (u64)cap * sizeof(OutlineSymbol));
        if (!s) return nullptr;
        o->syms = s;
        o->cap = cap;
    }
    OutlineSymbol *s = &o->syms[o->count++];
    memset(s, 0, sizeof *s);
    // Zero is a valid index, so the cleared links have to be set to -1.
    s->parent = -1;
    s->first_child = s->last_child = s->next_sibling = -1;
    return s;
}

// Writes the detail from [from, to): whitespace runs as one space, trimmed,
// at most 126 characters.
void finish_detail(OutlineSymbol *s, const char *from, const char *to, u32 mode) {
    char buf[128];
    u32 n = 0;
    bool space = false;
    // With n at 124 a pending space and its character still fit and give 126. With n at 125 the
    // space is dropped and the character alone is written. The terminator then always has room in
    // buf.
    for (const char *p = from; p < to && n < 126; p++) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Whitespace is only remembered here and written before the next visible character, so
            // leading and trailing runs leave nothing behind.
            space = n > 0;
            continue;
        }
        if (space && n < 125) buf[n++] = ' ';
        space = false;
        buf[n++] = c;
    }
    buf[n] = 0;
    s->detail[0] = 0;
    if (mode == DETAIL_RAW) memcpy(s->detail, buf, n + 1);
    else if (mode == DETAIL_TYPE && n > 0 && buf[0] == ':') {
        // The colon is written anew with exactly one space, so ":i32" and ": i32" both become ":
        // i32". The cap leaves room for the two-character prefix and the terminator: 2 + 125 + 1 =
        // 128.
        const char *rest = buf + 1;
        if (*rest == ' ') rest++;
        u64 r = strlen(rest);
        if (r > sizeof s->detail - 3) r = sizeof s->detail - 3;
        memcpy(s->detail, ": ", 2);
        memcpy(s->detail + 2, rest, r);
        s->detail[2 + r] = 0;
    }
}

// One open brace. sym is -1 when the brace opens no symbol's body, as with a plain block.
struct BraceEntry {
    i32 sym;
    u32 body;
};

// State carried from token to token through one region. It starts afresh for each region, while
// the symbols collect in the shared Outline.
struct Walk {
    Outline *o;
    const OutlineToken *toks;
    u32 n;
    bool test_region;
    // Open parentheses and square brackets together. Above 0, a semicolon or comma does not end a
    // statement and a detail is not cut.
    u32 paren;
    u32 depth;
    BraceEntry stack[OUTLINE_STACK];
    bool stmt_start;
    // First token of the current statement. A symbol's range starts here rather than at the
    // keyword, so whatever precedes the keyword is included.
    u32 stmt_first;
    // Symbol whose body the next `{` opens, or -1. A semicolon outside brackets or a `}` clears
    // it, so a declaration without a body cannot claim a later brace.
    i32 pending;
    // Latest symbol whose end is still unknown, with the brace depth at which it was made.
    i32 awaiting_end;
    u32 awaiting_depth;
    i32 awaiting_detail;
    u32 detail_mode;
    const char *detail_from;
    // Set by @emit and cleared at the next statement start. It lets a declaration inside a
    // function body into the outline.
    bool emit;
};

u32 enclosing_body(const Walk *w) {
    // Beyond 256 open braces, the class of the last recorded one stands for all deeper levels.
    if (w->depth == 0) return BODY_TOP;
    u32 top = w->depth <= OUTLINE_STACK ? w->depth - 1 : OUTLINE_STACK - 1;
    return w->stack[top].body;
}

i32 enclosing_symbol(const Walk *w) {
    // Searches outwards past braces that belong to no symbol, so a declaration in a plain block is
    // attached to the nearest named body around it.
    u32 d = w->depth < OUTLINE_STACK ? w->depth : OUTLINE_STACK;
    while (d > 0) {
        if (w->stack[d - 1].sym >= 0) return w->stack[d - 1].sym;
        d--;
    }
    return -1;
}

void end_symbol_at(Walk *w, const OutlineToken &t) {
    // The depth must match: in 'let x = { a; };' the inner semicolon is seen at depth 1 and leaves
    // x open, and the outer one at depth 0 ends it.
    if (w->awaiting_end < 0 || w->awaiting_depth != w->depth) return;
    OutlineSymbol *s = &w->o->syms[w->awaiting_end];
    s->end_line = t.line;
    s->end_col = t.col + t.len;
    w->awaiting_end = -1;
}

void set_stmt_start(Walk *w) {
    w->stmt_start = true;
    w->emit = false;
}

// Makes a symbol whose name starts at token i; the index of the token after
// the name, or i when no symbol was made (or the array is full: *full).
u32 make_symbol(Walk *w, u32 i, u32 kind, u32 body, bool container, u32 detail, bool is_fn, bool *full) {
    const OutlineToken *toks = w->toks;
    if (i >= w->n || (toks[i].kind != TOK_IDENT && toks[i].kind != TOK_DOLLAR)) return i;
    u32 first = i;
    const char *name = toks[i].text;
    const char *end = name + toks[i].len;
    u32 k = i + 1;
    // Gathers pieces that touch each other into one name: 'get${T}x' is taken whole, while in 'get
    // ${T}' the space ends the name after 'get'.
    while (k < w->n && toks[k].text == end) {
        if (toks[k].kind == TOK_IDENT || toks[k].kind == TOK_DOLLAR) {
            end = toks[k].text + toks[k].len;
            k++;
        } else if (toks[k].kind == TOK_LBRACE && toks[k - 1].kind == TOK_DOLLAR) {
            // A ${...} part of a template name: up to its matching brace.
            u32 level = 0, j = k;
            for (; j < w->n; j++) {
                if (toks[j].kind == TOK_LBRACE) level++;
                else if (toks[j].kind == TOK_RBRACE && --level == 0) break;
            }
            // The brace is never closed, so the name keeps only what came before it.
            if (j >= w->n) break;
            end = toks[j].text + toks[j].len;
            k = j + 1;
        } else break;
    }
    const char *qual = nullptr;
    u32 qual_len = 0;
    u32 name_tok = first;
    // For 'fn Vec.push(x)' the qualifier becomes "Vec", the name "push", and k ends up at the
    // parenthesis. The type may be declared later in the text, so it is not looked up yet.
    if (is_fn && k + 1 < w->n && toks[k].kind == TOK_DOT && toks[k + 1].kind == TOK_IDENT) {
        qual = name;
        qual_len = (u32)(end - name);
        name_tok = k + 1;
        name = toks[k + 1].text;
        end = name + toks[k + 1].len;
        k += 2;
    }
    OutlineSymbol *s = new_symbol(w->o);
    if (!s) {
        *full = true;
        return i;
    }
    i32 index = (i32)(w->o->count - 1);
    s->name = name;
    s->name_len = s->own_len = (u32)(end - name);
    s->kind = kind;
    s->body = body;
    s->parent = enclosing_symbol(w);
    s->line = toks[name_tok].line;
    s->col = toks[name_tok].col;
    // A provisional end right after the name. It stands if the tokens run out before a terminator
    // or closing brace is met.
    s->end_line = s->line;
    s->end_col = s->col + s->name_len;
    s->qualifier = qual;
    s->qualifier_len = qual_len;
    if (container) w->pending = index;
    w->awaiting_end = index;
    w->awaiting_depth = w->depth;
    // Only the start of the detail is noted here. walk_region writes the text when it reaches the
    // token that ends it; if none comes, the detail stays empty.
    if (detail == DETAIL_RAW && k < w->n) {
        w->awaiting_detail = index;
        w->detail_mode = DETAIL_RAW;
        w->detail_from = toks[k].text;
    } else if (detail == DETAIL_TYPE && k < w->n && toks[k].kind == TOK_COLON) {
        w->awaiting_detail = index;
        w->detail_mode = DETAIL_TYPE;
        w->detail_from = toks[k].text;
    }
    // The comment is looked for above the statement's first token, not above the name, since the
    // two may be on different lines.
    u32 L = toks[w->stmt_first].line;
    u32 top = comment_top(w->o, L);
    if (top) {
        s->start_line = top;
        s->start_col = 1;
    } else {
        s->start_line = L;
        s->start_col = toks[w->stmt_first].col;
    }
    // Past the name, thus greater than the i passed in, which is how a caller tells a made symbol
    // from a refused one.
    return k;
}

// A single pass that tracks braces and statement starts instead of parsing. The checks run in a
// fixed order: details and terminators first, then braces and brackets, then @emit, keywords,
// members and test blocks.
void walk_region(Outline *o, const OutlineToken *toks, u32 n, bool test_region) {
    Walk *w = (Walk *)calloc(1, sizeof(Walk));
    if (!w) return;
    w->o = o;
    w->toks = toks;
    w->n = n;
    w->test_region = test_region;
    w->pending = w->awaiting_end = w->awaiting_detail = -1;
    set_stmt_start(w);
    u32 i = 0;
    while (i < n) {
        const OutlineToken &t = toks[i];
        if (w->stmt_start) w->stmt_first = i;
        // Taken before the token changes the depth, so for a `}` it is still the class of the body
        // being closed.
        u32 body = enclosing_body(w);
        // The detail ends at the first `{` or `;` outside brackets (a type
        // detail also at `=` or `}`).
        if (w->awaiting_detail >= 0 && w->paren == 0 &&
            (t.kind == TOK_LBRACE || t.kind == TOK_SEMI ||
             (w->detail_mode == DETAIL_TYPE && (t.kind == TOK_ASSIGN || t.kind == TOK_RBRACE)))) {
            finish_detail(&o->syms[w->awaiting_detail], w->detail_from, t.text, w->detail_mode);
            w->awaiting_detail = -1;
        }
        // Commas separate enum and tagged variants and therefore end one there. In other bodies,
        // or inside brackets, a comma is an ordinary token.
        if (t.kind == TOK_SEMI || (t.kind == TOK_COMMA && w->paren == 0 && (body == BODY_ENUM || body == BODY_TAGGED))) {
            end_symbol_at(w, t);
            if (w->paren == 0) {
                w->pending = -1;
                set_stmt_start(w);
            } else w->stmt_start = false;
            i++;
            continue;
        }
        if (t.kind == TOK_RBRACE) {
            // The last member may lack a terminator, in which case it ends with the token before
            // the brace. This has to happen before depth drops, because the member was made at the
            // inner depth.
            if (i > 0) end_symbol_at(w, toks[i - 1]);
            if (w->depth > 0) {
                w->depth--;
                // The symbol that owns the body now ends just after its closing brace. Levels
                // beyond the recorded stack have no entry to read.
                if (w->depth < OUTLINE_STACK && w->stack[w->depth].sym >= 0) {
                    OutlineSymbol *s = &o->syms[w->stack[w->depth].sym];
                    s->end_line = t.line;
                    s->end_col = t.col + 1;
                }
            }
            w->pending = -1;
            set_stmt_start(w);
            i++;
            continue;
        }
        if (t.kind == TOK_LBRACE) {
            u32 cls;
            if (w->pending >= 0) {
                cls = o->syms[w->pending].body;
                // From here the matching `}` sets the end, so a semicolon or brace met later must
                // not do it.
                if (w->awaiting_end == w->pending) w->awaiting_end = -1;
            } else if ((i >= 2 && toks[i - 2].kind == TOK_AT && tok_is(toks[i - 1], TOK_IDENT, "zirk")) || body == BODY_TOP ||
                       body == BODY_FN)
                cls = BODY_FN;
            else cls = BODY_OTHER;
            // A brace with no pending symbol is recorded with sym -1. Depth increases even when
            // the entry does not fit.
            if (w->depth < OUTLINE_STACK) w->stack[w->depth] = {w->pending, cls};
            w->depth++;
            w->pending = -1;
            set_stmt_start(w);
            i++;
            continue;
        }
        if (t.kind == TOK_LPAREN || t.kind == TOK_LBRACKET) w->paren++;
        else if ((t.kind == TOK_RPAREN || t.kind == TOK_RBRACKET) && w->paren > 0) w->paren--;
        if (t.kind == TOK_AT && i + 1 < n && (toks[i + 1].kind == TOK_EMIT || tok_is(toks[i + 1], TOK_IDENT, "emit"))) {
            // The statement start is used up but stmt_first stays at the `@`, so the symbol's
            // range includes the @emit. The flag ends at the template's own `{`, which keeps
            // declarations inside its body out of the outline.
            w->emit = true;
            w->stmt_start = false;
            i++;
            continue;
        }
        bool full = false;
        const DeclKeyword *d = decl_keyword(toks, n, i);
        if (d) {
            // Locals of a function are left out: in a function body a declaration counts only
            // after @emit.
            bool make = body == BODY_TOP || body == BODY_COMPONENT || (body == BODY_FN && w->emit);
            if (d->member_only && body == BODY_TOP) make = false;
            u32 next = i;
            if (make) next = make_symbol(w, i + 1, d->kind, d->body, d->container, d->detail, d->token == TOK_FN, &full);
            if (full) break;
            w->stmt_start = false;
            // If no symbol was made, step over the keyword alone so that the loop always advances.
            i = next > i ? next : i + 1;
            continue;
        }
        // Fields and variants have no keyword, so they are recognised only as the first token of a
        // statement. A field also needs a colon right after it, and 'x' in 'a: x' is never taken
        // for one.
        if (w->stmt_start && i + 1 < n && t.kind == TOK_IDENT) {
            u32 next = i;
            if ((body == BODY_STRUCT || body == BODY_VARIANT) && toks[i + 1].kind == TOK_COLON)
                next = make_symbol(w, i, 8, BODY_OTHER, false, DETAIL_TYPE, false, &full);
            else if (body == BODY_ENUM || body == BODY_TAGGED) {
                // A tagged variant followed by `{` owns that brace, which makes the fields inside
                // it children of the variant.
                bool fields = body == BODY_TAGGED && toks[i + 1].kind == TOK_LBRACE;
                next = make_symbol(w, i, 22, fields ? BODY_VARIANT : BODY_OTHER, fields, DETAIL_NONE, false, &full);
            }
            if (full) break;
            if (next > i) {
                w->stmt_start = false;
                i = next;
                continue;
            }
        }
        // test, setup and teardown are plain identifiers, so they count only in a test region,
        // outside all braces, at a statement start and with the expected token behind them.
        if (w->test_region && w->stmt_start && w->depth == 0 && t.kind == TOK_IDENT && i + 1 < n) {
            bool test = tok_is(t, TOK_IDENT, "test") && toks[i + 1].kind == TOK_STRING_LIT;
            bool fixture = (tok_is(t, TOK_IDENT, "setup") || tok_is(t, TOK_IDENT, "teardown")) && toks[i + 1].kind == TOK_LBRACE;
            if (test || fixture) {
                OutlineSymbol *s = new_symbol(o);
                if (!s) break;
                i32 index = (i32)(o->count - 1);
                const char *end = test ? toks[i + 1].text + toks[i + 1].len : t.text + t.len;
                s->name = t.text;
                // The name is the source text from 'test' to the end of the string literal, quotes
                // included, so 'test "adds"' is shown as written.
                s->name_len = s->own_len = (u32)(end - t.text);
                s->kind = 12;
                s->body = BODY_FN;
                s->line = t.line;
                s->col = t.col;
                s->end_line = test ? toks[i + 1].line : t.line;
                s->end_col = test ? toks[i + 1].col + toks[i + 1].len : t.col + t.len;
                u32 top = comment_top(o, t.line);
                s->start_line = top ? top : t.line;
                s->start_col = top ? 1 : t.col;
                w->pending = index;
                w->awaiting_end = index;
                w->awaiting_depth = 0;
                w->stmt_start = false;
                i += test ? 2 : 1;
                continue;
            }
        }
        w->stmt_start = false;
        i++;
    }
    free(w);
}

// Scans one region into a token array; false when no memory could be had.
bool region_tokens(Outline *o, const SourceRegion *r, OutlineToken **out, u32 *out_count) {
    ZirkScanner *sc = zirk_scanner_create(o->arena, r->text, r->length, "");
    if (!sc) return false;
    // Makes the scanner count from the region's place in the document, so token lines can be used
    // directly with line_starts.
    if (r->first_line >= 2) zirk_scanner_set_line(sc, r->first_line);
    u32 cap = 1024, count = 0;
    OutlineToken *toks = (OutlineToken *)malloc(cap * sizeof(OutlineToken));
    if (!toks) return false;
    for (;;) {
        Token t;
        zirk_scanner_next(&t, sc);
        // A scan error ends the list like the end of the text; the declarations before it are
        // still outlined.
        if (t.kind == TOK_EOF || t.kind == TOK_ERROR) break;
        if (count == cap) {
            OutlineToken *g = (OutlineToken *)realloc(toks, (u64)cap * 2 * sizeof(OutlineToken));
            if (!g) break;  // the tokens collected so far
            toks = g;
            cap *= 2;
        }
        toks[count++] = {t.kind, t.text, t.len, static_cast<u32>(t.loc.line), static_cast<u32>(t.loc.col)};
    }
    *out = toks;
    *out_count = count;
    return true;
}

// Expects zero-based lines and client columns; the callers subtract 1 from the stored lines.
void append_range(StrBuf *b, u32 sl, u32 sc, u32 el, u32 ec) {
    strbuf_appendf(b, "{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}}", sl, sc, el, ec);
}

}  // namespace

// Appends the JSON object of one symbol and, recursively, of its children.
static void append_outline_symbol(StrBuf *b, const Outline *o, i32 index, u32 nesting) {
    const OutlineSymbol *s = &o->syms[index];
    u32 line = s->line ? s->line : 1;
    u32 sel_start = lsp_client_col(o->text, o->len, line, s->col);
    // Uses own_len because a name built as 'Type.method' is longer than the method name found at
    // this column.
    u32 sel_end = lsp_client_col(o->text, o->len, line, s->col + s->own_len);
    u32 rs_line = s->start_line ? s->start_line : line;
    u32 rs_col = s->start_line ? lsp_client_col(o->text, o->len, s->start_line, s->start_col) : sel_start;
    u32 re_line = s->end_line ? s->end_line : line;
    u32 re_col = s->end_line ? lsp_client_col(o->text, o->len, s->end_line, s->end_col) : sel_end;
    // The protocol requires selectionRange to lie inside range, so either end of the range is
    // moved to the name where it falls short of it.
    if (re_line < line || (re_line == line && re_col < sel_end)) re_line = line, re_col = sel_end;
    if (rs_line > line || (rs_line == line && rs_col > sel_start)) rs_line = line, rs_col = sel_start;
    strbuf_append(b, "{\"name\":\"");
    lsp_json_text(b, s->name, s->name_len, JSON_TEXT_PLAIN);
    strbuf_appendf(b, "\",\"kind\":%u,", s->kind);
    if (s->detail[0]) {
        strbuf_append(b, "\"detail\":\"");
        lsp_json_text(b, s->detail, strlen(s->detail), JSON_TEXT_PLAIN);
        strbuf_append(b, "\",");
    }
    strbuf_append(b, "\"range\":");
    append_range(b, rs_line - 1, rs_col, re_line - 1, re_col);
    strbuf_append(b, ",\"selectionRange\":");
    append_range(b, line - 1, sel_start, line - 1, sel_end);
    strbuf_append(b, ",\"children\":[");
    // Children nest at most as deep as the braces recorded, so the
    // recursion is bounded by the brace stack.
    bool first = true;
    for (i32 c = s->first_child; c >= 0 && nesting < OUTLINE_STACK + 2; c = o->syms[c].next_sibling) {
        if (!first) strbuf_append(b, ",");
        first = false;
        append_outline_symbol(b, o, c, nesting + 1);
    }
    strbuf_append(b, "]}");
}

// Returns a heap string that the caller frees. If the arena or the line table cannot be had, the
// outline is an empty array.
char *lsp_outline_json(const char *text, u64 len) {
    Outline o;
    memset(&o, 0, sizeof o);
    o.text = text;
    o.len = len;
    StrBuf b;
    strbuf_init(&b, 4096);
    strbuf_append(&b, "[");
    o.arena = zirk_arena_create(16777216);
    u64 lines = 1;
    for (u64 i = 0; i < len; i++) lines += text[i] == '\n';
    o.line_starts = lines < 0xFFFFFFFFu ? (u32 *)malloc(lines * sizeof(u32)) : nullptr;
    if (o.arena && o.line_starts) {
        u32 k = 0;
        o.line_starts[k++] = 0;
        for (u64 i = 0; i < len; i++)
            if (text[i] == '\n') o.line_starts[k++] = (u32)(i + 1);
        o.line_count = k;
        SourceText src = {"", text, len};
        SourceRegions regions;
        if (zirk_split_regions(&src, &regions, nullptr, nullptr) != 0) {
            memset(&regions, 0, sizeof regions);
            regions.count = 1;
            regions.regions[0] = {REGION_CODE, 1, text, len};
        }
        for (u32 r = 0; r < regions.count; r++) {
            const SourceRegion *reg = &regions.regions[r];
            if (!reg->text || reg->length == 0) continue;
            u32 kind = reg->kind;
            if (kind != REGION_CODE && kind != REGION_VIEW && kind != REGION_SHADER && kind != REGION_TEST &&
                kind != REGION_BYTECODE)
                continue;
            OutlineToken *toks = nullptr;
            u32 count = 0;
            if (!region_tokens(&o, reg, &toks, &count)) continue;
            if (count > 0) walk_region(&o, toks, count, kind == REGION_TEST);
            // The symbols point into the document text and not into this array, so it can go
            // before the JSON is written.
            free(toks);
        }
        // 'fn Type.method' goes under its type when one of the same parent
        // has that name; otherwise it is listed as 'Type.method'.
        for (u32 i = 0; i < o.count; i++) {
            OutlineSymbol *m = &o.syms[i];
            if (!m->qualifier) continue;
            i32 owner = -1;
            for (u32 k = 0; k < o.count && owner < 0; k++) {
                const OutlineSymbol *t = &o.syms[k];
                // The kinds that can own methods: 5 for components, 10 for enum and tagged, 23 for
                // struct and union, as in kDecls.
                if (k != i && t->parent == m->parent && (t->kind == 5 || t->kind == 10 || t->kind == 23) &&
                    t->name_len == m->qualifier_len && memcmp(t->name, m->qualifier, t->name_len) == 0)
                    owner = (i32)k;
            }
            if (owner >= 0) {
                m->parent = owner;
                continue;
            }
            // 'Vec' and 'push' need 3 + 1 + 4 + 1 = 9 bytes. The name lives in the arena, which
            // must outlast the writing of the JSON. If the allocation fails, the symbol keeps its
            // bare method name.
            char *q = (char *)zirk_arena_alloc(o.arena, (u64)m->qualifier_len + 1 + m->name_len + 1, 1);
            if (!q) continue;
            memcpy(q, m->qualifier, m->qualifier_len);
            q[m->qualifier_len] = '.';
            memcpy(q + m->qualifier_len + 1, m->name, m->name_len);
            q[m->qualifier_len + 1 + m->name_len] = 0;
            m->name = q;
            // Changed last, since the copies above need the old length. own_len stays at the
            // method's length.
            m->name_len = m->qualifier_len + 1 + m->name_len;
        }
        // Links children only now that methods have their final parent. last_child lets each one
        // be appended without walking the list, so siblings keep their index order.
        for (u32 i = 0; i < o.count; i++) {
            i32 p = o.syms[i].parent;
            if (p < 0 || (u32)p >= o.count || p == (i32)i) {
                o.syms[i].parent = -1;
                continue;
            }
            if (o.syms[p].last_child < 0) o.syms[p].first_child = (i32)i;
            else o.syms[o.syms[p].last_child].next_sibling = (i32)i;
            o.syms[p].last_child = (i32)i;
        }
        bool first = true;
        for (u32 i = 0; i < o.count; i++) {
            // Children are written by the recursion from their parent, so only roots start here.
            if (o.syms[i].parent >= 0) continue;
            if (!first) strbuf_append(&b, ",");
            first = false;
            append_outline_symbol(&b, &o, (i32)i, 0);
        }
    }
    strbuf_append(&b, "]");
    free(o.syms);
    free(o.line_starts);
    zirk_arena_destroy(o.arena);
    return b.data;
}

void handle_document_symbols(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    LspDocument *doc = uri ? lsp_doc_store_get(&srv->docs, uri) : nullptr;
    // An unknown document is answered with an empty outline, so the request still gets its
    // response.
    if (!doc) {
        lsp_send_response(srv, id, "[]");
        return;
    }
    char *json = lsp_outline_json(doc->text, doc->length);
    lsp_send_response(srv, id, json ? json : "[]");
    free(json);
}
