// Source repair for completion: from a document being typed, a text that
// parses. The typed word becomes the marker identifier, the brackets open
// at the cursor are closed, the broken rest of the construct is skipped,
// brackets left open before a later declaration are closed there, and the
// first parse error is repaired again and again (a `;` inserted, a
// statement or declaration blanked). Every line keeps its number, so what
// the checker reports maps back onto the document.
#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/regions.h"
#include "front/scanner.h"
#include "lsp.h"

// The order carries meaning: kinds from OPEN_INTERP up stop the unwinding at a `}` in walk_open,
// and kinds from OPEN_DECL up are the braces that repair_assemble counts.
enum : u32 {
    OPEN_PAREN = 0,
    OPEN_BRACKET = 1,
    OPEN_INTERP = 2,
    OPEN_DECL = 3,
    OPEN_BLOCK = 4,
    OPEN_VIEW = 5,
    OPEN_NAMED = 6,  // a brace after a name: a literal or a view element
    OPEN_MATCH = 7,
};

// Appends to out, which the caller frees. Offsets are relative to text and not to start, so tokens
// of different regions can be compared and used on the whole document. If no arena or scanner can
// be had, nothing is added.
void scan_tokens(const char *text, u64 start, u64 end, TokenList *out) {
    if (end <= start) return;
    ZirkArena *arena = lsp_scratch_take(65536);
    if (!arena) return;
    ZirkScanner *sc = zirk_scanner_create(arena, text + start, end - start, "");
    if (sc) {
        for (;;) {
            Token t;
            zirk_scanner_next(&t, sc);
            if (t.kind == TOK_EOF) break;
            if (out->count == out->cap) {
                u32 cap = out->cap ? out->cap * 2 : 1024;
                ScanToken *g = (ScanToken *)realloc(out->items, (u64)cap * sizeof(ScanToken));
                if (!g) continue;  // the token is skipped
                out->items = g;
                out->cap = cap;
            }
            out->items[out->count++] = {t.kind, (u32)(t.text - text), t.len, static_cast<u32>(t.loc.col)};
        }
    }
    lsp_scratch_give(arena);
}

// The tokens of the regions whose bodies were last blanked, kept with a
// copy of each region's text: completions in one document ask for the
// same regions again and again while the user is not typing.
enum : u32 { KEPT_REGIONS = 4 };
struct KeptTokens {
    char *text;  // the region's bytes
    u64 start, length;
    TokenList tokens;
    // Clock value of the last use. It is 0 for a slot never filled, so empty slots are taken
    // before any kept tokens are dropped.
    u64 used;
};
static KeptTokens kept_tokens[KEPT_REGIONS];
static u64 kept_clock;

// The caller frees own in either case: it is emptied when a slot takes the tokens over. The
// returned list may belong to a slot, so it must not be freed and is good just until a later call
// reuses that slot.
static const TokenList *region_tokens(const char *text, u64 start, u64 length, TokenList *own) {
    KeptTokens *slot = &kept_tokens[0];
    for (KeptTokens &k : kept_tokens) {
        // The start has to match as well as the bytes, because the kept token offsets count from
        // the beginning of the document.
        if (k.text && k.start == start && k.length == length && memcmp(k.text, text + start, length) == 0) {
            k.used = ++kept_clock;
            return &k.tokens;
        }
        // Finds the least recently used slot. With use values 5, 0, 3, 0 the second slot is
        // chosen, since the strict comparison keeps the first of equals.
        if (k.used < slot->used) slot = &k;
    }
    scan_tokens(text, start, start + length, own);
    char *copy = (char *)malloc(length ? length : 1);
    // Without a copy to compare against later, the tokens can't be kept. They stay in own and
    // serve this one call.
    if (!copy) return own;
    free(slot->text);
    token_list_free(&slot->tokens);
    memcpy(copy, text + start, length);
    *slot = {copy, start, length, *own, ++kept_clock};
    memset(own, 0, sizeof *own);  // the slot owns them now
    return &slot->tokens;
}

// Each slot is reset to zero after it is freed, so the cache can be filled again or freed twice.
void lsp_kept_tokens_free(void) {
    for (KeptTokens &k : kept_tokens) {
        free(k.text);
        token_list_free(&k.tokens);
        k = {};
    }
}

// Leaves an empty list behind, which can be filled or freed again.
void token_list_free(TokenList *l) {
    free(l->items);
    memset(l, 0, sizeof *l);
}

// For words that have no token kind of their own and arrive as plain identifiers. Both length and
// bytes must match, so "tests" is not "test".
static bool tok_word(const char *text, const ScanToken &t, const char *word) {
    return t.kind == TOK_IDENT && strlen(word) == t.len && memcmp(text + t.offset, word, t.len) == 0;
}

bool starts_decl(const char *text, const ScanToken &t) {
    // A declaration is recognised in column 1 alone. This is what lets the repair find its footing
    // after unbalanced brackets, and an indented `fn` or `let` is taken for part of a body.
    if (t.col != 1) return false;
    switch (t.kind) {
    case TOK_FN: case TOK_LET: case TOK_VAR: case TOK_CONST: case TOK_STRUCT: case TOK_ENUM: case TOK_TAGGED:
    case TOK_UNION: case TOK_COMPONENT: case TOK_IMPORT: case TOK_PUB: case TOK_EXTERN: case TOK_THREAD:
    case TOK_TYPE: case TOK_ATTR: case TOK_AT:
        return true;
    default:
        return tok_word(text, t, "co") || tok_word(text, t, "test") || tok_word(text, t, "setup") ||
               tok_word(text, t, "teardown");
    }
}

// Looks for a TOK_FN before any ':' or '=', so a function type in `let f: fn()` is not taken for a
// signature. When out_extern is given it is written on both results, and tells whether `extern`
// came before.
bool is_signature(const ScanToken *toks, u32 from, u32 to, bool *out_extern) {
    bool ext = false;
    for (u32 i = from; i < to; i++) {
        if (toks[i].kind == TOK_EXTERN) ext = true;
        else if (toks[i].kind == TOK_FN) {
            if (out_extern) *out_extern = ext;
            return true;
        } else if (toks[i].kind == TOK_COLON || toks[i].kind == TOK_ASSIGN) break;
    }
    if (out_extern) *out_extern = ext;
    return false;
}

// Index of the token that starts the current statement at the innermost open bracket, or at top
// level. It may be one past the last token when a statement has just ended.
static u32 current_stmt(const OpenStack *s) { return s->depth ? s->e[s->depth - 1].inner_stmt : s->top_stmt; }

static void set_stmt(OpenStack *s, u32 at) {
    if (s->depth) s->e[s->depth - 1].inner_stmt = at;
    else s->top_stmt = at;
}

static bool is_kind(u32 k, const u32 *set, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (set[i] == k) return true;
    return false;
}

static const u32 kTypeWords[] = {TOK_STRUCT, TOK_ENUM, TOK_TAGGED, TOK_UNION, TOK_COMPONENT, TOK_THREAD};

// The kind of the brace at token i.
static u32 brace_kind(const char *text, const ScanToken *toks, u32 i, u32 stmt) {
    // A brace that starts its own statement is a block. This test also covers i == 0, where the
    // toks[i - 1] read below would not exist.
    if (i == stmt || is_signature(toks, stmt, i, nullptr)) return OPEN_BLOCK;
    const ScanToken &p = toks[i - 1];
    // After a closing parenthesis just the statement's first word tells `match (x) {`, whose body
    // holds arms, from `if (x) {`, whose body holds statements.
    if (p.kind == TOK_RPAREN) return toks[stmt].kind == TOK_MATCH ? OPEN_MATCH : OPEN_BLOCK;
    if (is_kind(p.kind, kTypeWords, 6)) return OPEN_DECL;
    if (p.kind == TOK_VIEW) return OPEN_VIEW;
    if (p.kind == TOK_IDENT) {
        if (tok_word(text, p, "setup") || tok_word(text, p, "teardown")) return OPEN_BLOCK;
        u32 k = i - 1;  // the dotted name's first token
        while (k >= stmt + 2 && toks[k - 1].kind == TOK_DOT && toks[k - 2].kind == TOK_IDENT) k -= 2;
        // Nothing stands before the dotted name in its statement. Otherwise the token before it
        // decides: in `struct Foo {` it is a type word, in `x = a.b.C {` it is the `=`, which
        // leaves a named brace.
        if (k == stmt) return OPEN_NAMED;
        const ScanToken &b = toks[k - 1];
        if (is_kind(b.kind, kTypeWords, 6) || b.kind == TOK_ATTR) return OPEN_DECL;
        if (b.kind == TOK_AT) return OPEN_BLOCK;
        return OPEN_NAMED;
    }
    return OPEN_BLOCK;
}

void walk_open(const char *text, const ScanToken *toks, u32 count, OpenStack *s, CloserInsert *inserts,
               u32 *insert_count, u32 max_inserts) {
    // Replays the tokens and leaves in s the brackets still open after the last one. The entries
    // hold token indexes, so s can be used just with the same toks. inserts may be null, and then
    // unclosed brackets are dropped without a record.
    s->depth = 0;
    s->top_stmt = 0;
    for (u32 i = 0; i < count; i++) {
        const ScanToken &t = toks[i];
        if (s->depth > 0 && starts_decl(text, t)) {
            // Brackets never closed before the next declaration: closed
            // right after the last token before it.
            if (inserts && i > 0 && *insert_count < max_inserts) {
                StrBuf b;
                strbuf_init(&b, 64);
                write_closers(text, toks, s, 0, false, &b);
                // A recorded closer holds 63 bytes and its terminator. A longer or empty one is
                // not recorded, but the stack is cleared all the same, so the next declaration
                // starts at depth 0.
                if (b.length >= 1 && b.length <= 63) {
                    CloserInsert *ins = &inserts[(*insert_count)++];
                    ins->offset = toks[i - 1].offset + toks[i - 1].len;
                    memcpy(ins->text, b.data, b.length + 1);
                }
                strbuf_free(&b);
            }
            s->depth = 0;
            s->top_stmt = i;
        }
        u32 kind = 0xFFFFFFFFu;
        if (t.kind == TOK_INTERP_HEAD) kind = OPEN_INTERP;
        else if (t.kind == TOK_INTERP_TAIL) {
            // A closer that does not fit the innermost open bracket is ignored, here and for `)`
            // and `]` below, so one stray character can't close something further out.
            if (s->depth && s->e[s->depth - 1].kind == OPEN_INTERP) s->depth--;
        } else if (t.kind == TOK_LPAREN) kind = OPEN_PAREN;
        else if (t.kind == TOK_LBRACKET) kind = OPEN_BRACKET;
        else if (t.kind == TOK_RPAREN) {
            if (s->depth && s->e[s->depth - 1].kind == OPEN_PAREN) s->depth--;
        } else if (t.kind == TOK_RBRACKET) {
            if (s->depth && s->e[s->depth - 1].kind == OPEN_BRACKET) s->depth--;
        } else if (t.kind == TOK_LBRACE) kind = brace_kind(text, toks, i, current_stmt(s));
        else if (t.kind == TOK_RBRACE) {
            // A `}` also closes parentheses and brackets left open inside it. After `{ ( [` it
            // drops the bracket and the parenthesis, stops at the brace, and the depth goes from 3
            // to 0.
            while (s->depth) {
                u32 k = s->e[--s->depth].kind;
                if (k >= OPEN_INTERP) break;
            }
            set_stmt(s, i + 1);
        } else if (t.kind == TOK_SEMI) set_stmt(s, i + 1);
        // Brackets nested deeper than the stack holds are not recorded, which keeps the write
        // below within the array.
        if (kind != 0xFFFFFFFFu && s->depth < OPEN_STACK_MAX) {
            OpenEntry *e = &s->e[s->depth++];
            e->kind = kind;
            e->open_tok = i;
            // The depth has already been raised, so depth - 2 is the entry around the new one.
            e->outer_stmt = s->depth > 1 ? s->e[s->depth - 2].inner_stmt : s->top_stmt;
            e->inner_stmt = i + 1;
            // An interpolated string opened with three quotes must be closed with three, so its
            // form is remembered for write_closers.
            e->triple = kind == OPEN_INTERP && t.len >= 3 && memcmp(text + t.offset, "\"\"\"", 3) == 0;
        }
    }
}

bool write_closers(const char *text, const ScanToken *toks, const OpenStack *s, u32 from, bool semicolon, StrBuf *out) {
    // True while the text written so far ends in something that needs a `;` before the next `}`.
    // For `fn f() { g(` the closers are `)`, which sets it, then `;` and `}`, giving `);}`.
    bool flag = semicolon;
    for (u32 d = s->depth; d > from; d--) {
        const OpenEntry *e = &s->e[d - 1];
        u32 st = e->outer_stmt;
        if (e->kind == OPEN_INTERP) {
            strbuf_append(out, e->triple ? "}\"\"\"" : "}\"");
            flag = true;
        } else if (e->kind == OPEN_BRACKET) {
            strbuf_append(out, "]");
            flag = true;
        } else if (e->kind == OPEN_PAREN) {
            strbuf_append(out, ")");
            // The token before the parenthesis tells what has to follow it. A condition needs a
            // body, so `if (a` becomes `if (a) {}` and takes no `;`.
            u32 before = e->open_tok > 0 ? toks[e->open_tok - 1].kind : TOK_EOF;
            bool ext = false;
            if (before == TOK_IF || before == TOK_WHILE || before == TOK_FOR || before == TOK_MATCH) {
                strbuf_append(out, " {}");
                flag = false;
            } else if (is_signature(toks, st, e->open_tok, &ext)) {
                // An extern signature ends in `;`, any other needs a body to parse.
                strbuf_append(out, ext ? ";" : " {}");
                flag = false;
            } else flag = true;
        } else {
            // Inside a match the unfinished text is taken for the pattern of an arm, so it gets an
            // empty arm body where other braces get a `;`.
            if (flag) strbuf_append(out, e->kind == OPEN_MATCH ? " => {}" : ";");
            strbuf_append(out, "}");
            if (e->kind == OPEN_NAMED) {
                // A literal such as `Point {` is part of an expression, so the statement around it
                // still wants its `;`. Inside a view the same shape may be an element, which the
                // code below decides.
                flag = true;
                bool in_view = false;
                for (u32 k = 0; k + 1 < d; k++) in_view = in_view || s->e[k].kind == OPEN_VIEW;
                if (in_view) {
                    u32 k = e->open_tok;  // back over the dotted name
                    if (k > 0) k--;
                    while (k >= 2 && toks[k - 1].kind == TOK_DOT && toks[k - 2].kind == TOK_IDENT) k -= 2;
                    u32 b = k > 0 ? toks[k - 1].kind : TOK_LBRACE;
                    // A name right after `{`, `}` or `;` starts an element, which ends with its
                    // own brace.
                    if (b == TOK_LBRACE || b == TOK_RBRACE || b == TOK_SEMI) flag = false;
                    else if (b == TOK_LBRACKET || b == TOK_RBRACKET) flag = true;
                }
            } else if (e->kind == OPEN_BLOCK && st < e->open_tok) {
                // Blocks headed by these words end their statement themselves. A block within
                // another statement, as in `let x = {`, is a value, and the statement still needs
                // its `;`.
                u32 first = toks[st].kind;
                if (first == TOK_IF || first == TOK_ELSE || first == TOK_WHILE || first == TOK_FOR ||
                    first == TOK_MATCH || first == TOK_DEFER || first == TOK_ERRDEFER || first == TOK_LBRACE)
                    flag = false;
                else if (is_signature(toks, st, e->open_tok, nullptr) || tok_word(text, toks[st], "setup") ||
                         tok_word(text, toks[st], "test") || tok_word(text, toks[st], "teardown") || first == TOK_VIEW ||
                         first == TOK_AT || (e->open_tok > 0 && toks[e->open_tok - 1].kind == TOK_FAT_ARROW))
                    flag = false;
                else flag = true;
            } else flag = false;
        }
    }
    if (flag) strbuf_append(out, ";");
    return out->data != nullptr;
}

// Diagnostic callback that keeps the first error and ignores milder reports. user must be a
// FirstError with seen cleared before the check, or nothing is recorded.
void first_error_diag(const Diagnostic *d, void *user) {
    FirstError *fe = (FirstError *)user;
    if (!fe || fe->seen || d->severity != DIAG_ERROR) return;
    fe->seen = 1;
    fe->line = d->loc.line;
    fe->col = d->loc.col;
    snprintf(fe->message, sizeof fe->message, "%s", d->message ? d->message : "");
}

namespace {

void split_or_whole(const char *text, u64 len, SourceRegions *regions) {
    SourceText src = {"", text, len};
    if (zirk_split_regions(&src, regions, nullptr, nullptr) != 0) {
        memset(regions, 0, sizeof *regions);
        regions->count = 1;
        regions->regions[0] = {REGION_CODE, 1, text, len};
    }
}

struct Insert {
    u64 offset;
    const char *text;
};

}  // namespace

// Builds a new text and leaves the input alone; the caller owns the result. With a site, the typed
// word and the broken code after it are cut out and a marker takes their place. Without one, just
// missing closers are added.
char *repair_assemble(const char *text, u64 len, const CompletionSite *site, u64 *out_len, u64 *out_cut_end) {
    SourceRegions regions;
    split_or_whole(text, len, &regions);
    CloserInsert inserts[MAX_CLOSER_INSERTS];
    u32 insert_count = 0;
    u64 cut_start = 0, cut_end = 0;
    bool has_cut = false;
    StrBuf marker;
    strbuf_init(&marker, 128);
    OpenStack *stack = (OpenStack *)malloc(sizeof(OpenStack));
    for (u32 r = 0; stack && r < regions.count; r++) {
        const SourceRegion *reg = &regions.regions[r];
        if (!reg->text || reg->length == 0) continue;
        if (reg->kind != REGION_CODE && reg->kind != REGION_VIEW && reg->kind != REGION_SHADER && reg->kind != REGION_TEST)
            continue;
        u64 rs = (u64)(reg->text - text), re = rs + reg->length;
        TokenList tl = {};
        scan_tokens(text, rs, re, &tl);
        const ScanToken *toks = tl.items;
        // The upper bound is inclusive, so a cursor right at the end of a region still belongs to
        // it.
        if (site && site->word_start >= rs && site->word_start <= re) {
            u32 lo = 0;
            while (lo < tl.count && toks[lo].offset < site->word_start) lo++;
            // Just the tokens before the typed word are walked: what is open at the cursor must
            // not depend on the unfinished code after it.
            walk_open(text, toks, lo, stack, inserts, &insert_count, MAX_CLOSER_INSERTS);
            // The outermost type declarations around the cursor stay open, because their own
            // closing braces are expected further down in the text.
            u32 decl_depth = 0;
            while (decl_depth < stack->depth && stack->e[decl_depth].kind == OPEN_DECL) decl_depth++;
            strbuf_append(&marker, "__zirk_complete__");
            // In this form the marker stands as a name with a value and ends its own statement, so
            // the closers must not start with another `;`.
            if (site->add_value) strbuf_append(&marker, ": 0;");
            if (site->add_call) strbuf_append(&marker, "()");
            bool semicolon = !site->add_value;
            if (!site->add_value && decl_depth == stack->depth) {
                u32 st = current_stmt(stack);
                bool ext = false;
                // The word is part of a function header and no bracket is open but those of the
                // declarations around it, so the header is completed with an empty body or, for
                // extern, a `;`.
                if (st < lo && is_signature(toks, st, lo, &ext)) {
                    strbuf_append(&marker, ext ? ";" : " {}");
                    semicolon = false;
                }
            }
            write_closers(text, toks, stack, decl_depth, semicolon, &marker);
            // Skip the broken rest of the construct.
            u32 n = 0;
            // Counts the braces the marker has just closed. Their real `}` may still follow in the
            // text and would be one too many, so the skip has to swallow them.
            for (u32 k = decl_depth; k < stack->depth; k++) n += stack->e[k].kind >= OPEN_DECL;
            bool opened = false, ended = false;
            u64 skip_end = site->word_end;
            u32 j = lo;
            while (j < tl.count && toks[j].offset < site->word_end) j++;
            for (; j < tl.count && !ended; j++) {
                const ScanToken &t = toks[j];
                // A declaration in column 1 always ends the skip, so a missing brace can't swallow
                // the declarations after it.
                if (starts_decl(text, t)) {
                    skip_end = t.offset;
                    ended = true;
                } else if (t.kind == TOK_RBRACE) {
                    // With n == 0 this brace belongs to a declaration left open and stays in the
                    // text. For `{ if (a) { x| } y(); }` n starts at 2: the first `}` lowers it to
                    // 1 and the second is cut along with the rest.
                    if (n == 0) skip_end = t.offset, ended = true;
                    else if (n == 1) skip_end = t.offset + t.len, ended = true;
                    else n--;
                } else if (t.kind == TOK_LBRACE) {
                    n++;
                    opened = true;
                } else if (t.kind == TOK_SEMI && n == 0 && !opened) {
                    skip_end = t.offset + t.len;
                    ended = true;
                } else if (decl_depth == stack->depth && !opened &&
                           memchr(text + site->word_end, '\n', t.offset > site->word_end ? t.offset - site->word_end : 0)) {
                    // At declaration level the next token stands on a later line, so the typed
                    // word was alone and nothing after it needs to go.
                    skip_end = site->word_end;
                    ended = true;
                }
            }
            if (!ended) {
                skip_end = re;
                // The region ended before the construct did, so the closing braces of the outer
                // declarations were skipped with it. A copy of the stack cut down to those
                // declarations writes them into the marker.
                OpenStack bodies = *stack;
                bodies.depth = decl_depth;
                write_closers(text, toks, &bodies, 0, false, &marker);
            }
            // Further braces that earlier calls of repair_at found missing.
            for (i32 k = 0; k < site->extra_closers; k++) strbuf_append(&marker, "}");
            cut_start = site->word_start;
            cut_end = skip_end > site->word_end ? skip_end : site->word_end;
            if (cut_end > len) cut_end = len;
            has_cut = true;
        } else {
            walk_open(text, toks, tl.count, stack, inserts, &insert_count, MAX_CLOSER_INSERTS);
            // What is still open after the region's last token is closed there, before the text of
            // the next region starts.
            if (stack->depth > 0 && insert_count < MAX_CLOSER_INSERTS) {
                StrBuf b;
                strbuf_init(&b, 64);
                write_closers(text, toks, stack, 0, false, &b);
                if (b.length >= 1 && b.length <= 63) {
                    CloserInsert *ins = &inserts[insert_count++];
                    ins->offset = tl.count ? toks[tl.count - 1].offset + toks[tl.count - 1].len : (u32)rs;
                    memcpy(ins->text, b.data, b.length + 1);
                }
                strbuf_free(&b);
            }
        }
        token_list_free(&tl);
    }
    free(stack);
    // Inserts in offset order (they were made region by region, each
    // region's in order, so a stable insertion sort keeps them).
    for (u32 i = 1; i < insert_count; i++)
        for (u32 k = i; k > 0 && inserts[k - 1].offset > inserts[k].offset; k--) {
            CloserInsert t = inserts[k];
            inserts[k] = inserts[k - 1];
            inserts[k - 1] = t;
        }
    StrBuf out;
    strbuf_init(&out, len + marker.length + 64 * insert_count + 16);
    u64 pos = 0;
    u32 next = 0;
    // Each round copies up to the nearest insert or the cut, whichever comes first. The loop runs
    // for pos == len too, so a cursor or a closer at the very end of the text is still handled.
    while (pos <= len) {
        u64 stop = len;
        if (next < insert_count && inserts[next].offset < stop) stop = inserts[next].offset;
        if (has_cut && cut_start >= pos && cut_start < stop) stop = cut_start;
        if (stop > pos) strbuf_append_n(&out, text + pos, stop - pos);
        pos = stop;
        while (next < insert_count && inserts[next].offset <= pos) {
            // An insert inside the cut would land in skipped text: dropped.
            if (!(has_cut && inserts[next].offset > cut_start && inserts[next].offset < cut_end))
                strbuf_append(&out, inserts[next].text);
            next++;
        }
        if (has_cut && pos == cut_start) {
            strbuf_append_n(&out, marker.data, marker.length);
            // The line breaks of the skipped text are put back after the marker, which keeps the
            // lines below at their numbers.
            for (u64 k = cut_start; k < cut_end; k++)
                if (text[k] == '\r' || text[k] == '\n') strbuf_append_n(&out, text + k, 1);
            pos = cut_end;
            has_cut = false;
            while (next < insert_count && inserts[next].offset < pos) next++;
            // Goes round once more even when the cut reached the end of the text, so that closers
            // placed exactly there are still written.
            continue;
        }
        if (pos >= len) break;
    }
    strbuf_free(&marker);
    *out_len = out.length;
    // This offset belongs to the input text, not to the result. It is 0 when nothing was cut.
    if (out_cut_end) *out_cut_end = cut_end;
    return out.data;
}

namespace {

// Overwrites the half-open range with spaces and keeps line breaks, so the length, the offsets and
// the line numbers all stay as they were.
void blank(char *text, u64 from, u64 to) {
    for (u64 i = from; i < to; i++)
        if (text[i] != '\r' && text[i] != '\n') text[i] = ' ';
}

}  // namespace

// Makes one change to text or site per call, for the first error of the last parse. True means
// something changed and another try makes sense. text needs room for one more byte and the
// terminator, since a `;` may be inserted.
bool repair_at(char *text, u64 *len, CompletionSite *site, u64 cut_end, const FirstError *err, u32 attempt) {
    if (!err || !err->seen) return false;
    u64 n = *len;
    u64 ls = line_offset(text, n, err->line ? err->line : 1);
    u64 le = ls;
    while (le < n && text[le] != '\n') le++;
    // Columns count from 1, with 0 taken as the start of the line. A column past the end is pulled
    // back to the line end, so the error can't land on a later line.
    u64 pos = ls + (err->col ? err->col - 1 : 0);
    if (pos > le) pos = le;
    SourceRegions regions;
    split_or_whole(text, n, &regions);
    const SourceRegion *reg = nullptr;
    for (u32 r = 0; r < regions.count && !reg; r++) {
        const SourceRegion *g = &regions.regions[r];
        u64 rs = g->text ? (u64)(g->text - text) : 0;
        if (g->text && pos >= rs && pos <= rs + g->length) reg = g;
    }
    if (!reg) return false;
    u64 rs = (u64)(reg->text - text), re = rs + reg->length;
    TokenList tl = {};
    scan_tokens(text, rs, re, &tl);
    const ScanToken *toks = tl.items;
    u32 lo = 0;
    while (lo < tl.count && toks[lo].offset < pos) lo++;
    // Narrowed below to the declaration around the error: from the last one starting at or before
    // pos to the next one after it. Where there is none, the region's own bounds stay.
    u64 decl_start = rs, decl_end = re;
    for (u32 i = 0; i < tl.count; i++) {
        if (!starts_decl(text, toks[i])) continue;
        if (toks[i].offset <= pos) decl_start = toks[i].offset;
        else {
            decl_end = toks[i].offset;
            break;
        }
    }
    bool result = false;
    bool done = false;
    // Goes in right after the last token before the error, which may be on an earlier line. After
    // attempt 11 no more are inserted, so that the later attempts take stronger measures.
    if (strstr(err->message, "expected ';'") && lo != 0 && attempt <= 11) {
        u64 at = toks[lo - 1].offset + toks[lo - 1].len;
        // Text inside the cut is dropped when the source is assembled, so a `;` put there would
        // change nothing.
        bool in_cut = site && at > site->word_start && at < cut_end;
        if (!in_cut) {
            memmove(text + at + 1, text + at, n - at);
            text[at] = ';';
            *len = n + 1;
            text[*len] = 0;
            // The new byte stands at or before the typed word, so the word has moved: a word at 20
            // to 23 is now at 21 to 24.
            if (site && at <= site->word_start) {
                site->word_start++;
                site->word_end++;
            }
            result = done = true;
        }
    }
    bool site_here = site && site->word_start >= decl_start && site->word_start < decl_end;
    if (!done && site_here) {
        bool brace = strstr(err->message, "'}'") != nullptr;
        // A brace is missing after the marker, so one more closer is asked for and the text itself
        // stays unchanged. The limit of 8 keeps this from going on without end.
        if ((pos >= cut_end || strstr(err->message, "never closed")) && brace && site->extra_closers < 8) {
            site->extra_closers++;
            result = done = true;
        } else if (pos >= site->word_start && pos < cut_end) {
            // The error lies in the cursor's own cut, where blanking text can't help, so the
            // repair gives up.
            result = false;
            done = true;
        } else if (pos >= cut_end) {
            // The error comes after the cut but still in the cursor's declaration, so the rest of
            // that declaration goes and the part with the cursor is kept.
            blank(text, pos, decl_end);
            result = decl_end > pos;
            done = true;
        }
    }
    // A broken declaration away from the cursor is given up whole at once. Without a cursor,
    // single statements are tried first and whole declarations go from attempt 12 on.
    if (!done && ((site && !site_here) || (!site && attempt >= 12))) {
        blank(text, decl_start, decl_end);
        result = decl_end > decl_start;
        done = true;
    }
    if (!done) {
        // Blank the statement at the error.
        u64 from = pos, to = re;
        u32 before = lo > 0 ? toks[lo - 1].kind : TOK_EOF;
        // The error is at the first token of a statement, so the blanking runs forward from there
        // to the statement's end.
        if (lo == 0 || before == TOK_LBRACE || before == TOK_RBRACE || before == TOK_SEMI) {
            i32 level = 0;
            bool opened = false;
            for (u32 i = lo; i < tl.count; i++) {
                const ScanToken &t = toks[i];
                if (i > lo && starts_decl(text, t)) {
                    to = t.offset;
                    break;
                }
                // A `;` inside braces opened by this statement does not end it. As the very first
                // token it is the whole broken statement.
                if (t.kind == TOK_SEMI && (i == lo || level == 0)) {
                    to = t.offset + t.len;
                    break;
                }
                if (t.kind == TOK_LBRACE) {
                    level++;
                    opened = true;
                } else if (t.kind == TOK_RBRACE) {
                    if (level == 0) {
                        to = t.offset;  // the enclosing block's brace stays
                        break;
                    }
                    // The statement's own braces are balanced again, so it ends with this one, as
                    // an `if` with its body does.
                    if (--level == 0 && opened) {
                        to = t.offset + t.len;
                        break;
                    }
                }
            }
        } else {
            // The error is in the middle of a statement: step back to its first token and blank up
            // to the error. What is left after it may raise a new error, which the next call
            // treats in turn.
            u32 k = lo;
            while (k > 0 && toks[k - 1].kind != TOK_LBRACE && toks[k - 1].kind != TOK_RBRACE && toks[k - 1].kind != TOK_SEMI)
                k--;
            from = k < tl.count ? toks[k].offset : pos;
            if (from > pos) from = pos;
            to = pos;
            // A statement cut short at its `;` ('return k +;'): the `;` goes
            // with it, since a lone `;` is no statement either.
            if (lo < tl.count && toks[lo].kind == TOK_SEMI && toks[lo].offset == pos) to = pos + 1;
        }
        // Blanking this range would wipe out the word being completed, so nothing is changed and
        // false is returned.
        if (site && site->word_start >= from && site->word_start < to) result = false;
        else {
            blank(text, from, to);
            result = to > from;
        }
    }
    token_list_free(&tl);
    return result;
}

// Empties the bodies of top-level functions in place, apart from the one that holds keep, so a
// check has less to do. Length and offsets don't change. Each emptied body is recorded by the
// offsets of its two braces, which squeeze_bodies uses.
void blank_other_bodies(char *text, u64 len, u64 keep, BodyRanges *blanked) {
    SourceRegions regions;
    split_or_whole(text, len, &regions);
    for (u32 r = 0; r < regions.count; r++) {
        const SourceRegion *reg = &regions.regions[r];
        if (!reg->text || reg->length == 0 || (reg->kind != REGION_CODE && reg->kind != REGION_VIEW)) continue;
        u64 rs = (u64)(reg->text - text);
        TokenList own = {};
        // The tokens describe the text before blanking. That stays valid here because blanking
        // moves nothing, and the cache compares against its own copy of the region.
        const TokenList &tl = *region_tokens(text, rs, reg->length, &own);
        const ScanToken *t = tl.items;
        u32 depth = 0;
        for (u32 i = 0; i < tl.count; i++) {
            u32 k = t[i].kind;
            if (k == TOK_LBRACE) depth++;
            else if (k == TOK_RBRACE && depth > 0) depth--;
            // Functions inside the braces of another declaration are left alone; just those at
            // depth 0 are emptied.
            if (k != TOK_FN || depth != 0) continue;
            // The body: the first `{` outside brackets before any `;`.
            u32 j = i + 1, paren = 0;
            for (; j < tl.count; j++) {
                if (t[j].kind == TOK_LPAREN || t[j].kind == TOK_LBRACKET) paren++;
                else if ((t[j].kind == TOK_RPAREN || t[j].kind == TOK_RBRACKET) && paren > 0) paren--;
                else if (paren == 0 && (t[j].kind == TOK_LBRACE || t[j].kind == TOK_SEMI)) break;
            }
            // A `;` came first, so this function has no body.
            if (j >= tl.count || t[j].kind != TOK_LBRACE) continue;
            u32 level = 0, e = j;
            for (; e < tl.count; e++) {
                if (t[e].kind == TOK_LBRACE) level++;
                else if (t[e].kind == TOK_RBRACE && --level == 0) break;
            }
            if (e >= tl.count) break;  // an unclosed body: left to the repair
            u64 open = t[j].offset, close = t[e].offset;
            bool holds_comptime = false;
            // A body with an `@` in it is kept whole, since what it holds may matter outside the
            // function.
            for (u32 q = j + 1; q < e && !holds_comptime; q++) holds_comptime = t[q].kind == TOK_AT;
            if (!(keep >= open && keep <= close) && !holds_comptime) {
                for (u64 b = open + 1; b < close; b++)
                    if (text[b] != '\r' && text[b] != '\n') text[b] = ' ';
                // A body left empty would be reported as reaching its end
                // without a return, an error written for every function of
                // the file: an endless loop ends it instead, where a line of
                // it has room (one blank before it, so that it never starts
                // a line, where a declaration would be looked for).
                static const char kEnd[] = "while (true) {}";
                // The 15 characters of the loop and one blank before it: the terminator counted by
                // sizeof stands in for that blank.
                const u64 need = sizeof kEnd;
                u64 run = 0;
                for (u64 b = open + 1; b < close; b++) {
                    run = text[b] == '\r' || text[b] == '\n' ? 0 : run + 1;
                    if (run == need) {
                        // The run of 16 ends at b, so it starts at b - 15. The loop is written
                        // from b - 14 to b, and b - 15 stays blank.
                        memcpy(text + b + 2 - need, kEnd, need - 1);
                        break;
                    }
                }
                if (blanked && blanked->count == blanked->cap) {
                    u32 cap = blanked->cap ? blanked->cap * 2 : 256;
                    u64 *g = (u64 *)realloc(blanked->items, (u64)cap * 2 * sizeof(u64));
                    // If the list can't grow, the body is still blanked but not recorded, so it is
                    // just not squeezed later.
                    if (g) blanked->items = g, blanked->cap = cap;
                }
                if (blanked && blanked->count < blanked->cap) {
                    blanked->items[2 * blanked->count] = open;
                    blanked->items[2 * blanked->count + 1] = close;
                    blanked->count++;
                }
            }
            // Continues after the closing brace. Since the body's braces are jumped over, depth is
            // still 0 for the next function.
            i = e;
        }
        token_list_free(&own);
    }
}

// Shortens the blanked bodies in place and returns the new length. The ranges must come in
// ascending order, as blank_other_bodies records them, and keep is an offset in the text before
// squeezing.
u64 squeeze_bodies(char *text, u64 len, const BodyRanges *blanked, u64 keep, u64 *shift) {
    static const char kEnd[] = " while (true) {}";
    u64 w = 0, r = 0, removed_before_keep = 0;
    for (u32 i = 0; blanked && i < blanked->count; i++) {
        u64 open = blanked->items[2 * i], close = blanked->items[2 * i + 1];
        if (open < r || close > len || close <= open) continue;  // not in order: left as it is
        // Copies what lies between the last body and this one, including the opening brace. w
        // never passes r, so text not yet read is not overwritten.
        memmove(text + w, text + r, open + 1 - r);
        w += open + 1 - r;
        u64 from = w;
        bool loop = false;
        // The line breaks first (never written past what is still to be
        // read), then the loop, which had room in the body.
        for (u64 b = open + 1; b < close; b++) {
            if (text[b] == '\n' || text[b] == '\r') text[w++] = text[b];
            else if (text[b] == 'w') loop = true;
        }
        if (loop) {
            // Here the string carries its leading blank, 16 bytes in all. A body of 40 bytes with
            // 2 line breaks and the loop shrinks to 18, so 22 are removed.
            memcpy(text + w, kEnd, sizeof kEnd - 1);
            w += sizeof kEnd - 1;
        }
        // Bodies that end at or before keep shift it to the left. The caller subtracts the sum to
        // find its place in the squeezed text.
        if (close <= keep) removed_before_keep += (close - open - 1) - (w - from);
        // Reading resumes at the closing brace, which is copied with the next stretch of text.
        r = close;
    }
    memmove(text + w, text + r, len - r);
    w += len - r;
    // Written even when nothing was removed, so text must have room for a terminator at its old
    // length.
    text[w] = 0;
    if (shift) *shift = removed_before_keep;
    return w;
}
