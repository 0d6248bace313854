// textDocument/definition and textDocument/typeDefinition. Type definition
// asks the facts of the last check alone. Definition is a chain of
// look-ups, each tried when the ones before found nothing: the module an
// import line names, the facts, the special regions, then a textual search
// that works on text that does not compile (alias.member in the module
// file, a declaration of the document, a struct or component field, a
// parameter of the enclosing function, an import alias). Every answer is
// one Location or null, never an error.
#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/regions.h"
#include "front/resolve.h"
#include "front/scanner.h"
#include "lsp.h"

// Sends the one reply to the request: a Location whose line, start and end are zero-based and in
// the client's units.
void send_location(LspServer *srv, const JsonValue *id, const char *req_uri, const char *path, u32 line, u32 start,
                   u32 end) {
    char req_path[LSP_PATH_MAX];
    uri_to_path(req_uri, req_path);
    char uri[LSP_URI_MAX];
    // The client's own URI is sent back for its document, since a rebuilt one might be spelled
    // differently and not match.
    if (lsp_same_path(path, req_path)) snprintf(uri, sizeof uri, "%s", req_uri);
    else path_to_uri(path, uri);
    StrBuf b;
    strbuf_init(&b, 256);
    strbuf_append(&b, "{\"uri\":");
    lsp_json_quoted(&b, uri);
    strbuf_appendf(&b, ",\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}}}", line,
                   start, line, end);
    lsp_send_response(srv, id, b.data);
    strbuf_free(&b);
}

void send_doc_location(LspServer *srv, const JsonValue *id, const char *uri, const char *text, u64 len, u64 offset,
                       u64 count) {
    if (offset > len) offset = len;
    u32 line = 0;
    u64 ls = 0;
    for (u64 i = 0; i < offset; i++)
        if (text[i] == '\n') line++, ls = i + 1;
    u32 start = (u32)lsp_units(text + ls, offset - ls);
    u64 n = count < len - offset ? count : len - offset;
    u32 end = start + (u32)lsp_units(text + offset, n);
    char path[LSP_PATH_MAX];
    uri_to_path(uri, path);
    send_location(srv, id, uri, path, line, start, end);
}

namespace {

bool ident_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The request's document and position; false (after answering null) when
// any is missing.
bool position_params(LspServer *srv, const JsonValue *params, const char **uri, LspDocument **doc, u64 *line, u64 *ch) {
    *uri = json_get_string(params, "textDocument", "uri", nullptr);
    *doc = *uri ? lsp_doc_store_get(&srv->docs, *uri) : nullptr;
    const JsonValue *pos = json_get(params, "position");
    const JsonValue *l = json_get(pos, "line"), *c = json_get(pos, "character");
    // Nothing is sent here; both handlers answer null when this returns false.
    if (!*doc || !l || !c || l->kind != JSON_NUMBER || c->kind != JSON_NUMBER || l->number < 0 || c->number < 0)
        return false;
    *line = (u64)l->number;
    *ch = (u64)c->number;
    return true;
}

// Step 2: on an import line, the module file it names.
bool import_line(LspServer *srv, const JsonValue *id, const char *uri, const char *path, const LspDocument *doc, u64 line) {
    const char *t = doc->text;
    u64 n = doc->length, p = 0;
    // A line past the end leaves p at n, and the length test below then returns false.
    for (u64 l = 0; l < line && p < n; p++)
        if (t[p] == '\n') l++;
    while (p < n && (t[p] == ' ' || t[p] == '\t')) p++;
    if (n - p < 7 || memcmp(t + p, "import ", 7) != 0) return false;
    p += 7;
    while (p < n && (t[p] == ' ' || t[p] == '\t')) p++;
    if (p >= n) return false;
    u64 le = p;
    while (le < n && t[le] != '\n') le++;
    const char *q = (const char *)memchr(t + p, '"', le - p);
    u64 ms, me;
    if (q) {
        // The name ends at '#' too, so 'import a from "ui#style"' looks up ui. Without a quote the
        // first word after 'import' is the name.
        ms = (u64)(q - t) + 1;
        if (ms >= le) return false;
        me = ms;
        while (me < le && t[me] != '"' && t[me] != '#') me++;
    } else {
        ms = p;
        me = p;
        while (me < n && t[me] != ' ' && t[me] != '\t' && t[me] != '\r' && t[me] != '\n' && t[me] != ';') me++;
    }
    if (me == ms) return false;
    ZirkArena *arena = zirk_arena_create(65536);
    if (!arena) return false;
    ZirkResolver *r = document_resolver(srv, path, t, n, arena);
    const char *file = resolve_import_path(r, path, t + ms, (u32)(me - ms));
    // The reply goes out before the arena is destroyed, because file may point into it; afterwards
    // it is only compared with null.
    if (file) send_location(srv, id, uri, file, 0, 0, 0);
    zirk_arena_destroy(arena);
    return file != nullptr;
}

// Scans the first region (the whole text when it is empty) into toks.
void first_region_tokens(const char *text, u64 len, TokenList *tl) {
    SourceText src = {"", text, len};
    SourceRegions regions;
    u64 s = 0, e = len;
    // Falls back to the whole text if splitting fails or the first region is empty. Token offsets
    // count from the start of text, not of the region.
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) == 0 && regions.regions[0].text && regions.regions[0].length) {
        s = (u64)(regions.regions[0].text - text);
        e = s + regions.regions[0].length;
    }
    scan_tokens(text, s, e, tl);
}

u32 line_of(const char *text, u64 offset) {
    u32 l = 1;
    for (u64 i = 0; i < offset; i++) l += text[i] == '\n';
    return l;
}

// Step 7: alias.member in the module file the alias names; false when the
// qualifier is not an alias.
bool qualified_in_module(LspServer *srv, const JsonValue *id, const char *uri, const char *path, const LspDocument *doc,
                         const char *qual, u32 qlen, const char *member, u32 mlen) {
    ZirkArena *arena = zirk_arena_create(16777216);
    if (!arena) return false;
    const char *file = resolve_import_alias(srv, path, doc->text, doc->length, qual, qlen, arena);
    if (!file) {
        zirk_arena_destroy(arena);
        return false;
    }
    u64 flen = 0;
    char *ftext = read_file_contents(file, &flen);
    // These stay 0 when the file cannot be read or has no such member, so the reply then points at
    // the top of the module.
    u32 line = 0, start = 0, end = 0;
    ZirkArena *scan = ftext ? zirk_arena_create(16777216) : nullptr;
    if (scan) {
        ScannedSymbols syms = {};
        scan_symbols(file, ftext, flen, scan, &syms);
        for (u32 i = 0; i < syms.count; i++) {
            const ScannedSymbol *s = &syms.items[i];
            if (s->name_len != mlen || memcmp(s->name, member, mlen) != 0) continue;
            line = s->loc.line ? s->loc.line - 1 : 0;
            start = lsp_client_col(ftext, flen, s->loc.line, s->loc.col);
            end = start + (u32)lsp_units(s->name, s->name_len);
            break;
        }
    }
    // Once the alias resolves, the request is answered here, whether or not the member was found;
    // returning true stops the look-ups that follow.
    send_location(srv, id, uri, file, line, start, end);
    zirk_arena_destroy(scan);
    free(ftext);
    zirk_arena_destroy(arena);
    return true;
}

}  // namespace

// import_line and qualified_in_module have already replied when they return true, so the handler
// must return at once; a request gets one reply.
void handle_definition(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    // Static, so one buffer is reused from call to call and two calls must not overlap.
    static DefinitionLocation loc;
    const char *uri;
    LspDocument *doc;
    u64 line, ch;
    if (!position_params(srv, params, &uri, &doc, &line, &ch)) {
        lsp_send_response(srv, id, "null");
        return;
    }
    char path[LSP_PATH_MAX];
    uri_to_path(uri, path);
    // The place on the line does not matter: the character is not looked at until this step has
    // failed.
    if (import_line(srv, id, uri, path, doc, line)) return;
    u64 off = 0;
    if (!lsp_position_offset(doc->text, doc->length, line, ch, &off)) {
        lsp_send_response(srv, id, "null");
        return;
    }
    const char *t = doc->text;
    u64 n = doc->length;
    // 0 means nothing was found, so the next look-up runs; 2 means loc is filled in; 1 ends the
    // search with null.
    int got = lsp_definition_at(uri, path, t, n, off, false, &loc);
    if (got == 0) got = lsp_region_definition_at(path, t, n, off, &loc);
    if (got == 1) {
        lsp_send_response(srv, id, "null");
        return;
    }
    if (got == 2) {
        send_location(srv, id, uri, loc.path, (u32)loc.line, (u32)loc.start, (u32)loc.end);
        return;
    }
    // The word: letters, digits, `_` and `.` to the left, no dot to the right.
    u64 ws = off, we = off;
    while (ws > 0 && (ident_char(t[ws - 1]) || t[ws - 1] == '.')) ws--;
    while (we < n && ident_char(t[we])) we++;
    if (we == ws) {
        lsp_send_response(srv, id, "null");
        return;
    }
    const char *word = t + ws;
    u32 wlen = (u32)(we - ws);
    // The first dot splits the word. With the cursor in Button, 'ui.Button' gives qualifier ui and
    // name Button; with the cursor in ui the word is just ui.
    const char *dot = (const char *)memchr(word, '.', wlen);
    const char *name = word;
    u32 nlen = wlen;
    if (dot) {
        name = dot + 1;
        nlen = (u32)(word + wlen - name);
        if (qualified_in_module(srv, id, uri, path, doc, word, (u32)(dot - word), name, nlen)) return;
    }
    // Step 8: a declaration of the document, other than the one under the cursor.
    ZirkArena *arena = nlen ? zirk_arena_create(16777216) : nullptr;
    // Null also when nlen is 0, as with the cursor right behind a dot, and this step is then
    // skipped.
    if (arena) {
        ScannedSymbols syms = {};
        scan_symbols(path, t, n, arena, &syms);
        for (u32 i = 0; i < syms.count; i++) {
            const ScannedSymbol *s = &syms.items[i];
            if (s->name_len != nlen || memcmp(s->name, name, nlen) != 0) continue;
            // Names point into the document text, so subtracting gives the offset. A declaration
            // under the cursor is passed over, both ends counted, and the search goes on for
            // another with that name.
            u64 so = (u64)(s->name - t);
            if (off >= so && off <= so + s->name_len) continue;
            send_doc_location(srv, id, uri, t, n, so, nlen);
            zirk_arena_destroy(arena);
            return;
        }
        zirk_arena_destroy(arena);
    }
    TokenList tl = {};
    first_region_tokens(t, n, &tl);
    const ScanToken *toks = tl.items;
    if (dot) {
        // Step 9: a field of a struct or component.
        bool body = false;
        u32 depth = 0;
        // Matches the first 'name:' inside the braces of a struct or component, whatever the type
        // of the qualifier. In 'struct P { x: i32 }' depth is 1 at x, and the closing brace clears
        // body so later braces do not count.
        for (u32 i = 0; i < tl.count; i++) {
            u32 k = toks[i].kind;
            if (k == TOK_STRUCT || k == TOK_COMPONENT) body = true;
            else if (k == TOK_LBRACE && body) depth++;
            else if (k == TOK_RBRACE && depth > 0) {
                if (--depth == 0) body = false;
            } else if (k == TOK_IDENT && depth > 0 && i + 1 < tl.count && toks[i + 1].kind == TOK_COLON &&
                       toks[i].len == nlen && memcmp(t + toks[i].offset, name, nlen) == 0) {
                send_doc_location(srv, id, uri, t, n, toks[i].offset, nlen);
                token_list_free(&tl);
                return;
            }
        }
        token_list_free(&tl);
        // A dotted word ends here: parameters and plain aliases are tried for undotted words
        // alone.
        lsp_send_response(srv, id, "null");
        return;
    }
    // Step 10: a parameter of the function around the cursor.
    u32 cursor_line = (u32)line + 1;
    i64 candidate = -1;
    // A later match replaces an earlier one. As scanning goes on inside a function's body, a
    // parameter of a nested function wins over one of the outer function.
    for (u32 i = 0; i < tl.count; i++) {
        if (toks[i].kind != TOK_FN) continue;
        u32 fn_line = line_of(t, toks[i].offset);
        u32 k = i + 1;
        // Accepts 'fn(', 'fn name(' and 'fn A.name('.
        if (k < tl.count && toks[k].kind == TOK_IDENT) {
            k++;
            if (k + 1 < tl.count && toks[k].kind == TOK_DOT) k += 2;
        }
        if (k >= tl.count || toks[k].kind != TOK_LPAREN) {
            // The loop's i++ leads back to k, so this token is examined as well; it may be another
            // 'fn'.
            i = k - 1;
            continue;
        }
        i64 remembered = -1;
        u32 level = 1;
        // k ends just past the closing parenthesis. Only identifiers directly in the list count,
        // not those in nested parentheses.
        for (k++; k < tl.count && level > 0; k++) {
            if (toks[k].kind == TOK_LPAREN) level++;
            else if (toks[k].kind == TOK_RPAREN) level--;
            else if (level == 1 && toks[k].kind == TOK_IDENT && toks[k].len == wlen &&
                     memcmp(t + toks[k].offset, word, wlen) == 0)
                remembered = toks[k].offset;
        }
        if (remembered >= 0 && fn_line <= cursor_line) {
            while (k < tl.count && toks[k].kind != TOK_LBRACE) k++;
            // Counts braces from the body's opening one to its match. In unfinished text without a
            // match the function reaches to the last line.
            u32 braces = 0, stop = k;
            for (; stop < tl.count; stop++) {
                if (toks[stop].kind == TOK_LBRACE) braces++;
                else if (toks[stop].kind == TOK_RBRACE && --braces == 0) break;
            }
            u32 end_line = stop < tl.count ? line_of(t, toks[stop].offset) : line_of(t, n);
            if (end_line >= cursor_line) candidate = remembered;
        }
        i = k > i ? k - 1 : i;
    }
    token_list_free(&tl);
    if (candidate >= 0) {
        send_doc_location(srv, id, uri, t, n, (u64)candidate, wlen);
        return;
    }
    // Step 11: an import alias.
    if (srv->stdlib_dir[0]) {
        ZirkArena *a = zirk_arena_create(65536);
        const char *file = a ? resolve_import_alias(srv, path, t, n, word, wlen, a) : nullptr;
        if (file) {
            send_location(srv, id, uri, file, 0, 0, 0);
            zirk_arena_destroy(a);
            return;
        }
        zirk_arena_destroy(a);
    }
    lsp_send_response(srv, id, "null");
}

void handle_type_definition(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    static DefinitionLocation loc;
    const char *uri;
    LspDocument *doc;
    u64 line, ch, off = 0;
    char path[LSP_PATH_MAX];
    // The order matters: the first call sets doc, line and ch before the second reads them.
    if (!position_params(srv, params, &uri, &doc, &line, &ch) ||
        !lsp_position_offset(doc->text, doc->length, line, ch, &off)) {
        lsp_send_response(srv, id, "null");
        return;
    }
    uri_to_path(uri, path);
    // The true argument asks for the type. A result other than 2 is answered with null, as there
    // is no textual fallback here.
    if (lsp_definition_at(uri, path, doc->text, doc->length, off, true, &loc) == 2)
        send_location(srv, id, uri, loc.path, (u32)loc.line, (u32)loc.start, (u32)loc.end);
    else lsp_send_response(srv, id, "null");
}
