// Textual look-ups the editor requests share when the checker's facts do
// not answer: a document's module resolver, the file an import alias names,
// and a declaration of an imported module, all from the text alone.
#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/regions.h"
#include "front/resolve.h"
#include "front/scanner.h"
#include "lsp.h"

ZirkResolver *lsp_doc_resolver(LspServer *srv, const char *path, const char *text, u64 len, ZirkArena *arena) {
    ZirkResolver *r = zirk_resolver_create(arena);
    if (!r) return nullptr;
    const char **dirs = nullptr;
    u32 n = search_paths(srv, path, text, len, &dirs);
    for (u32 i = 0; i < n; i++) {
        u64 k = strlen(dirs[i]);
        char *copy = (char *)zirk_arena_alloc(arena, k + 1, 1);
        if (!copy) break;  // the directories after it are left out
        memcpy(copy, dirs[i], k + 1);
        zirk_resolver_add_path(r, copy);
    }
    free(dirs);
    return r;
}

const char *lsp_resolve_import_path(ZirkResolver *r, const char *importer, const char *mpath, u32 n) {
    if (!r || n == 0) return nullptr;
    bool name = true;
    for (u32 i = 0; i < n; i++)
        if (mpath[i] == '.' || mpath[i] == '/' || mpath[i] == '\\') name = false;
    const char *got = name ? zirk_resolve_module(r, mpath, n) : nullptr;
    if (!got) got = zirk_resolve_relative(r, importer, mpath, n);
    return got;
}

namespace {

// The code region of a text (the whole text when it cannot be split).
bool code_region(const char *text, u64 len, SourceRegion *out) {
    SourceText src = {"", text, len};
    SourceRegions regions;
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) != 0) {
        *out = {REGION_CODE, 1, text, len};
        return len > 0;
    }
    *out = regions.regions[0];
    return out->text && out->length > 0;
}

// Walks the imports of a code region: fn(alias, path, path length) for
// each; stops when fn returns true.
template <typename Fn>
void each_import(ZirkArena *arena, const SourceRegion *code, Fn fn) {
    ZirkScanner *sc = zirk_scanner_create(arena, code->text, code->length, "");
    if (!sc) return;
    Token t;
    zirk_scanner_next(&t, sc);
    while (t.kind != TOK_EOF) {
        if (t.kind != TOK_IMPORT) {
            zirk_scanner_next(&t, sc);
            continue;
        }
        do zirk_scanner_next(&t, sc);
        while (t.kind != TOK_EOF && t.kind != TOK_IDENT);
        if (t.kind == TOK_EOF) return;
        Token alias = t;
        zirk_scanner_next(&t, sc);
        const char *p = alias.text;
        u32 pn = alias.len;
        if (t.kind == TOK_FROM) {
            zirk_scanner_next(&t, sc);
            if (t.kind == TOK_STRING_LIT && t.len >= 2) {
                p = t.text + 1;
                pn = t.len - 2;
                zirk_scanner_next(&t, sc);
            }
        }
        if (fn(alias, p, pn)) return;
    }
}

}  // namespace

const char *lsp_alias_file(LspServer *srv, const char *path, const char *text, u64 len, const char *alias, u32 alias_len,
                           ZirkArena *arena) {
    SourceRegion code;
    if (!code_region(text, len, &code)) return nullptr;
    const char *mpath = nullptr;
    u32 mlen = 0;
    each_import(arena, &code, [&](const Token &a, const char *p, u32 pn) {
        if (a.len != alias_len || memcmp(a.text, alias, alias_len) != 0) return false;
        mpath = p;
        mlen = pn;
        return true;
    });
    if (!mpath) return nullptr;
    ZirkResolver *r = lsp_doc_resolver(srv, path, text, len, arena);
    return lsp_resolve_import_path(r, path, mpath, mlen);
}

// The first declaration named name in the file, copied into *out (its name
// copied into arena); false when there is none or the file cannot be read.
static bool find_in_file(const char *file, const char *name, u32 name_len, bool public_top, ScannedSymbol *out,
                         ZirkArena *arena) {
    u64 flen = 0;
    char *ftext = read_file_contents(file, &flen);
    if (!ftext) return false;
    ZirkArena *scan = zirk_arena_create(16777216);
    bool found = false;
    if (scan) {
        ScannedSymbols syms = {};
        scan_symbols(file, ftext, flen, scan, &syms);
        for (u32 i = 0; i < syms.count && !found; i++) {
            const ScannedSymbol *s = &syms.items[i];
            if (s->name_len != name_len || memcmp(s->name, name, name_len) != 0) continue;
            if (public_top && (s->parent != -1 || !s->is_pub)) continue;
            *out = *s;
            char *copy = (char *)zirk_arena_alloc(arena, name_len + 1, 1);
            if (copy) {
                memcpy(copy, name, name_len);
                copy[name_len] = 0;
            }
            out->name = copy ? copy : "";
            found = true;
        }
    }
    zirk_arena_destroy(scan);
    free(ftext);
    return found;
}

bool lsp_find_in_imports(LspServer *srv, const char *path, const char *text, u64 len, const char *name, u32 name_len,
                         ZirkArena *arena, ScannedSymbol *out) {
    if (name_len == 0) return false;
    const char *dot = (const char *)memchr(name, '.', name_len);
    if (dot) {
        u32 alen = (u32)(dot - name);
        u32 mlen = name_len - alen - 1;
        if (mlen == 0) return false;
        const char *file = lsp_alias_file(srv, path, text, len, name, alen, arena);
        return file && find_in_file(file, dot + 1, mlen, false, out, arena);
    }
    SourceRegion code;
    if (!code_region(text, len, &code)) return false;
    ZirkResolver *r = lsp_doc_resolver(srv, path, text, len, arena);
    bool found = false;
    each_import(arena, &code, [&](const Token &, const char *p, u32 pn) {
        const char *file = lsp_resolve_import_path(r, path, p, pn);
        if (file && find_in_file(file, name, name_len, true, out, arena)) found = true;
        return found;
    });
    return found;
}
