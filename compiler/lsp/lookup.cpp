// Declarations of the modules a document imports, found with the
// declaration scanner in text that need not compile, the document's module
// resolver, and the small text forms hover and completion write for scanned
// declarations: a completion item, a kind label and a type reference.
#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/ast.h"
#include "front/regions.h"
#include "front/resolve.h"
#include "front/scanner.h"
#include "lsp.h"

ZirkResolver *document_resolver(LspServer *srv, const char *path, const char *text, u64 length, ZirkArena *arena) {
    ZirkResolver *r = zirk_resolver_create(arena);
    if (!r) return nullptr;
    const char **dirs = nullptr;
    u32 n = search_paths(srv, path, text, length, &dirs);
    for (u32 i = 0; i < n; i++) {
        // The directories are borrowed until the next search: the resolver keeps copies.
        u64 len = strlen(dirs[i]);
        char *copy = (char *)zirk_arena_alloc(arena, len + 1, 1);
        if (!copy) break;
        memcpy(copy, dirs[i], len + 1);
        zirk_resolver_add_path(r, copy);
    }
    free(dirs);
    return r;
}

const char *resolve_import_path(ZirkResolver *r, const char *doc_path, const char *text, u32 n) {
    if (!r || n == 0) return nullptr;
    bool name = true;
    for (u32 i = 0; i < n; i++)
        if (text[i] == '.' || text[i] == '/' || text[i] == '\\') name = false;
    const char *got = name ? zirk_resolve_module(r, text, n) : nullptr;
    if (!got && doc_path) got = zirk_resolve_relative(r, doc_path, text, n);
    return got;
}

namespace {

// The records the lookups answer with: valid until the next lookup.
ScannedSymbol found;
ScannedSymbol found_plain;

enum : u64 { MODULE_ARENA = 16777216 };

// Scans the module file and copies into *out the first declaration named
// name (public top-level ones only when asked); its name is copied into the
// caller's arena.
bool find_in_module(const char *file, const char *name, u32 name_len, bool public_top, ZirkArena *arena,
                    ScannedSymbol *out) {
    u64 n = 0;
    char *text = read_file_contents(file, &n);
    if (!text) return false;
    ZirkArena *scan = zirk_arena_create(MODULE_ARENA);
    bool hit = false;
    if (scan) {
        ScannedSymbols syms = {nullptr, 0, 0};
        scan_symbols(file, text, n, scan, &syms);
        for (u32 i = 0; i < syms.count && !hit; i++) {
            const ScannedSymbol *s = &syms.items[i];
            if (s->name_len != name_len || memcmp(s->name, name, name_len) != 0) continue;
            if (public_top && (s->parent != -1 || !s->is_pub)) continue;
            char *copy = (char *)zirk_arena_alloc(arena, name_len + 1, 1);
            if (!copy) break;
            memcpy(copy, name, name_len);
            copy[name_len] = 0;
            *out = *s;
            out->name = copy;
            hit = true;
        }
        zirk_arena_destroy(scan);
    }
    free(text);
    return hit;
}

}  // namespace

const ScannedSymbol *find_symbol_in_imports(LspServer *srv, const char *uri, const char *text, u64 length,
                                            const char *name, u32 name_len, ZirkArena *arena) {
    if (!name || name_len == 0 || !text) return nullptr;
    const char *dot = (const char *)memchr(name, '.', name_len);
    if (dot) {
        // `m.member`: any declaration of that name in the module imported as m.
        u32 alias_len = (u32)(dot - name);
        u32 member_len = name_len - alias_len - 1;
        if (member_len == 0) return nullptr;
        const char *file = resolve_import_alias(srv, uri, text, length, name, alias_len, arena);
        if (!file) return nullptr;
        return find_in_module(file, dot + 1, member_len, false, arena, &found) ? &found : nullptr;
    }
    // A plain name: the first public top-level declaration of an imported module.
    char path[LSP_PATH_MAX];
    uri_to_path(uri, path);
    ZirkScanner *sc = lsp_code_scanner(uri, text, length, arena);
    if (!sc) return nullptr;
    ZirkResolver *resolver = nullptr;
    const char *imp;
    u32 imp_len;
    Token t, alias;
    zirk_scanner_next(&t, sc);
    while (lsp_next_import(sc, &t, &alias, &imp, &imp_len)) {
        if (!resolver) resolver = document_resolver(srv, path, text, length, arena);
        const char *file = resolve_import_path(resolver, path, imp, imp_len);
        if (file && find_in_module(file, name, name_len, true, arena, &found_plain)) return &found_plain;
    }
    return nullptr;
}

// ---- Text forms of scanned declarations ----

static u32 completion_kind(u32 symbol_kind) {
    switch (symbol_kind) {
    case 5: return 7;
    case 7: return 10;
    case 10: return 13;
    case 11: return 8;
    case 12: return 3;
    case 14: return 21;
    case 23: return 22;
    case 24: return 23;
    case 26: return 25;
    default: return 6;
    }
}

void append_completion(StrBuf *b, bool *first, const ScannedSymbol *s) {
    strbuf_append(b, *first ? "{\"label\":\"" : ",{\"label\":\"");
    *first = false;
    lsp_json_text(b, s->name, s->name_len, JSON_TEXT_PLAIN);
    strbuf_appendf(b, "\",\"kind\":%u", completion_kind(s->kind));
    if (s->detail[0]) {
        strbuf_append(b, ",\"detail\":\"");
        lsp_json_text(b, s->detail, strlen(s->detail), JSON_TEXT_PLAIN);
        strbuf_append(b, "\"");
    }
    if (s->doc[0]) {
        strbuf_append(b, ",\"documentation\":{\"kind\":\"markdown\",\"value\":\"");
        lsp_json_text(b, s->doc, strlen(s->doc), JSON_TEXT_MD_LINES);
        strbuf_append(b, "\"}");
    }
    strbuf_append(b, "}");
}

const char *symbol_kind_label(u32 kind) {
    switch (kind) {
    case 5: return "component";
    case 7: return "prop";
    case 10: return "enum";
    case 11: return "attr";
    case 12: return "fn";
    case 13: return "var";
    case 14: return "const";
    case 23: return "struct";
    case 24: return "event";
    case 26: return "type";
    default: return "symbol";
    }
}

void strbuf_append_type(StrBuf *b, const AstTypeRef *t) {
    for (;;) {
        if (!t) {
            strbuf_append(b, "void");
            return;
        }
        switch (t->kind) {
        case TREF_PRIMITIVE: {
            const char *w = t->prim >= TOK_I8 && t->prim <= TOK_COLOR ? zirk_token_text(t->prim) : nullptr;
            strbuf_append(b, w ? w : "?");
            return;
        }
        case TREF_POINTER:
            strbuf_append(b, t->is_nonnull ? "*!" : "*");
            if (t->is_const) strbuf_append(b, "const ");
            if (t->is_volatile) strbuf_append(b, "volatile ");
            t = t->elem;
            break;
        case TREF_SLICE:
            strbuf_append(b, t->is_const ? "[]const " : "[]");
            t = t->elem;
            break;
        case TREF_OPTIONAL:
            strbuf_append(b, "?");
            t = t->elem;
            break;
        case TREF_NAMED:
            if (t->name) lsp_json_text(b, t->name, t->name_len, JSON_TEXT_PLAIN);
            return;
        default:
            strbuf_append(b, "?");
            return;
        }
    }
}
