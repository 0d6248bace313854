// The token-based declaration scanner: the declarations of a source text
// that need not compile, with their kind, nesting, signature and the
// comment above them, found with the scanner alone.
#include <cstring>

#include "front/arena.h"
#include "front/regions.h"
#include "front/scanner.h"
#include "lsp.h"

// Splits a text into regions, walks the tokens of the code-like ones and appends a ScannedSymbol
// for a declaring keyword followed by a name. scan_symbols drives scan_region, whose brace stack
// links symbols by index, so the links survive when grow moves the list. Token lines are shifted
// from region to whole-text numbering before they are stored, and extract_doc_comment depends on
// that because it counts lines in the whole text. It copies the unbroken run of // lines directly
// above a line into out, which needs room for 511 bytes, and returns the length, or 0 with out
// untouched when there is no such run.
u32 extract_doc_comment(const char *text, u64 length, u32 line, char *out) {
    if (line < 2) return 0;
    // The starts of the (up to) 128 lines above the given line.
    u64 starts[128];
    u32 count = 0;
    u32 cur = 1;
    u64 ls = 0;
    while (cur < line && ls <= length) {
        starts[count % 128] = ls;
        count++;
        const char *nl = ls < length ? (const char *)memchr(text + ls, '\n', length - ls) : nullptr;
        if (!nl) break;
        ls = (u64)(nl - text) + 1;
        cur++;
    }
    if (cur < line) return 0;  // the text has no such line
    u32 kept = count < 128 ? count : 128;
    auto line_at = [&](u32 k) { return starts[(count - kept + k) % 128]; };  // k-th kept line, top first
    auto is_comment = [&](u64 s) {
        while (s < length && (text[s] == ' ' || text[s] == '\t')) s++;
        return s + 1 < length && text[s] == '/' && text[s + 1] == '/';
    };
    if (kept == 0 || !is_comment(line_at(kept - 1))) return 0;
    // Climbs from the line just above the declaration; a blank or code line ends the block, so a
    // comment separated by an empty line is not taken.
    u32 top = kept - 1;
    while (top > 0 && is_comment(line_at(top - 1))) top--;
    u32 n = 0;
    // Indentation, all leading slashes and one space are dropped, so "  /// Adds" gives "Adds".
    // Text stops at 510 bytes, which leaves index 510 for the line feed that the terminator then
    // replaces.
    for (u32 k = top; k < kept && n < 511; k++) {
        u64 s = line_at(k);
        while (s < length && (text[s] == ' ' || text[s] == '\t')) s++;
        while (s < length && text[s] == '/') s++;
        if (s < length && text[s] == ' ') s++;
        while (s < length && text[s] && text[s] != '\n' && text[s] != '\r' && n < 510) out[n++] = text[s++];
        out[n++] = '\n';
    }
    if (n > 0) n--;  // the last line feed
    out[n] = 0;
    return n;
}

namespace {

struct KeywordKind {
    u32 token;
    u32 kind;
    // True when the next opening brace is the body of this symbol, which makes it the parent of
    // what is declared inside.
    bool container;
};

const KeywordKind kKeywords[] = {
    {TOK_FN, 12, true},     {TOK_LET, 13, false},   {TOK_VAR, 13, false},       {TOK_CONST, 14, false},
    {TOK_STRUCT, 23, true}, {TOK_UNION, 23, true},  {TOK_ENUM, 10, true},       {TOK_TAGGED, 10, true},
    {TOK_COMPONENT, 5, true}, {TOK_PROP, 7, false}, {TOK_STATE, 7, false},      {TOK_EVENT, 24, false},
    {TOK_TYPE, 26, false},  {TOK_ATTR, 11, true},
};

const KeywordKind *keyword(u32 token) {
    for (const KeywordKind &k : kKeywords)
        if (k.token == token) return &k;
    return nullptr;
}

// Appends a zeroed entry, doubling the list from 64. The pointer holds until the next call, which
// may move the items. On a failed allocation it returns null and leaves the list as it was.
ScannedSymbol *grow(ZirkArena *arena, ScannedSymbols *out) {
    if (out->count == out->capacity) {
        u32 cap = out->capacity ? out->capacity * 2 : 64;
        ScannedSymbol *items = (ScannedSymbol *)zirk_arena_realloc(arena, out->items, (u64)out->capacity * sizeof(ScannedSymbol),
                                                                   (u64)cap * sizeof(ScannedSymbol), 8);
        if (!items) return nullptr;
        out->items = items;
        out->capacity = cap;
    }
    ScannedSymbol *s = &out->items[out->count++];
    memset(s, 0, sizeof *s);
    return s;
}

// Writes at most 127 bytes and a terminator, so dst needs 128; after the prefix ": " that leaves
// 125 bytes of source. An empty or reversed span yields the prefix alone.
void copy_detail(char *dst, const char *prefix, const char *from, const char *to) {
    u64 p = strlen(prefix);
    memcpy(dst, prefix, p);
    u64 n = to > from ? (u64)(to - from) : 0;
    if (p + n > 127) n = 127 - p;
    memcpy(dst + p, from, n);
    dst[p + n] = 0;
}

struct Walk {
    ZirkScanner *sc;
    u32 line_shift;
    Token t;
};

void next(Walk *w) {
    zirk_scanner_next(&w->t, w->sc);
    w->t.loc = zirk_loc(static_cast<u32>(w->t.loc.file_id), w->t.loc.line + w->line_shift, w->t.loc.col);
}

void scan_region(const char *path, const char *whole, u64 whole_len, const SourceRegion *r, ZirkArena *arena,
                 ScannedSymbols *out) {
    ZirkScanner *sc = zirk_scanner_create(arena, r->text, r->length, path);
    if (!sc) return;
    Walk w = {sc, r->first_line > 0 ? r->first_line - 1 : 0, {}};
    // One entry per open brace: the index of the symbol whose body it opened, or -1. The stack
    // belongs to this region, so unbalanced braces do not leak into the next one.
    i32 stack[256];
    u32 depth = 0;
    i32 last_container = -1;
    u8 pub = 0;
    u32 prev = TOK_EOF;
    next(&w);
    while (w.t.kind != TOK_EOF) {
        Token t = w.t;
        // Only the token directly before an identifier can make it a declaration.
        const KeywordKind *kw = keyword(prev);
        if (t.kind == TOK_PUB) pub = 1;
        else if (t.kind == TOK_LBRACE) {
            if (depth < 256) stack[depth] = last_container;
            // Depth keeps counting past the 256 stored entries, so deeper closing braces still
            // pair up with their opening ones.
            depth++;
            last_container = -1;
            pub = 0;
        } else if (t.kind == TOK_SEMI) last_container = -1, pub = 0;
        else if (t.kind == TOK_RBRACE) {
            last_container = -1;
            pub = 0;
            if (depth > 0) {
                depth--;
                // Until its body closes, a symbol ends where its name is; one without a body, or
                // with an unclosed one, keeps that end.
                if (depth < 256 && stack[depth] >= 0) out->items[stack[depth]].end = t.loc;
            }
        } else if (t.kind == TOK_IDENT && kw) {
            u32 keyword_token = prev;
            ScannedSymbol *s = grow(arena, out);
            // Out of memory loses this one symbol, and the walk goes on so that braces stay
            // balanced.
            if (!s) {
                prev = t.kind;
                next(&w);
                continue;
            }
            i32 index = (i32)(out->count - 1);
            s->name = t.text;
            s->name_len = t.len;
            s->loc = t.loc;
            s->end = t.loc;
            s->kind = kw->kind;
            s->is_pub = pub;
            s->is_let = keyword_token == TOK_LET;
            i32 parent = depth > 0 && depth <= 256 ? stack[depth - 1] : -1;
            // The nearest enclosing function wins over a type inside it. With f at 0 and a struct
            // at 1 inside f, a prop in the struct gets parent 0, not 1. A parent index is smaller
            // than its child's, so the climb ends.
            for (i32 p = parent; p >= 0; p = out->items[p].parent)
                if (out->items[p].kind == 12) {
                    parent = p;
                    break;
                }
            s->parent = parent;
            next(&w);
            // For "fn Vec.len(" the symbol is named len and located there; the part before the dot
            // is dropped.
            if (keyword_token == TOK_FN && w.t.kind == TOK_DOT) {
                next(&w);
                if (w.t.kind == TOK_IDENT) {
                    s->name = w.t.text;
                    s->name_len = w.t.len;
                    s->loc = s->end = w.t.loc;
                    next(&w);
                }
            }
            if (keyword_token == TOK_FN && w.t.kind == TOK_LPAREN) {
                const char *from = w.t.text, *to = w.t.text + w.t.len;
                int level = 0;
                // Counts nested parentheses, so "(a: (i32, i32))" is taken whole. Names inside are
                // consumed here and add no symbols; an unclosed list ends at the end of the
                // region.
                while (w.t.kind != TOK_EOF) {
                    if (w.t.kind == TOK_LPAREN) level++;
                    else if (w.t.kind == TOK_RPAREN) level--;
                    to = w.t.text + w.t.len;
                    next(&w);
                    if (level == 0) break;
                }
                if (w.t.kind == TOK_ARROW) {
                    // Stops before the brace or semicolon without consuming it, because the main
                    // loop must see it to open the body or drop last_container.
                    while (w.t.kind != TOK_EOF && w.t.kind != TOK_LBRACE && w.t.kind != TOK_SEMI) {
                        to = w.t.text + w.t.len;
                        next(&w);
                    }
                }
                copy_detail(s->detail, "", from, to);
            } else if ((keyword_token == TOK_LET || keyword_token == TOK_VAR || keyword_token == TOK_CONST ||
                        keyword_token == TOK_PROP || keyword_token == TOK_STATE) &&
                       w.t.kind == TOK_COLON) {
                next(&w);
                const char *from = w.t.text, *to = w.t.text;
                while (w.t.kind != TOK_EOF && w.t.kind != TOK_LBRACE && w.t.kind != TOK_SEMI && w.t.kind != TOK_ASSIGN) {
                    to = w.t.text + w.t.len;
                    next(&w);
                }
                copy_detail(s->detail, ": ", from, to);
            }
            extract_doc_comment(whole, whole_len, s->loc.line, s->doc);
            if (kw->container) last_container = index;
            pub = 0;
            // The keyword is used up. Were it kept in prev, an identifier right after the
            // declaration would be recorded as a second one.
            prev = TOK_EOF;
            continue;  // the token after the declaration is walked next
        }
        prev = t.kind;
        next(&w);
    }
}

}  // namespace

u32 scan_symbols(const char *path, const char *text, u64 length, ZirkArena *arena, ScannedSymbols *out) {
    SourceText src = {path, text, length};
    SourceRegions regions;
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) != 0) {
        regions.count = 1;
        regions.regions[0] = {REGION_CODE, 1, text, length};
    }
    u32 looked = 0;
    for (u32 i = 0; i < regions.count; i++) {
        const SourceRegion *r = &regions.regions[i];
        if (!r->text || r->length == 0) continue;
        if (r->kind != REGION_CODE && r->kind != REGION_VIEW && r->kind != REGION_SHADER && r->kind != REGION_BYTECODE)
            continue;
        looked++;
        scan_region(path, text, length, r, arena, out);
    }
    // The number of regions handed to the scanner, not of symbols: 0 means there was nothing to
    // scan, while 1 may still come with an empty list.
    return looked;
}
