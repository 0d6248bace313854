// Completion inside the string of an import line ('import name from "..."'):
// the modules of the search directories and the standard library, the
// modules and folders next to the document, a typed folder's contents, and
// after 'module#' the regions a module exports for import (#style).
#include <cstdlib>
#include <cstring>

#include "front/regions.h"
#include "front/resolve.h"
#include "front/scanner.h"
#include "front/sys.h"
#include "lsp.h"

namespace {

// The strings are heap copies made by path_add; lsp_complete_import_path frees them as it writes
// each item out.
struct PathItem {
    char *label;
    char *file;    // the module whose documentation is shown, or null
    char *detail;  // or null
    i32 kind;      // CompletionItemKind
    // Leads sortText as a digit: 0 for modules and the style region, 1 for the standard library, 2
    // for folders.
    i32 group;
};

struct PathItemList {
    PathItem *items;
    u32 count, cap;
    // Points into the request text, so it has no NUL at its end and is not freed.
    const char *word;
    u32 word_len;
};

struct DirListing {
    PathItemList *list;
    const char *dir;
    bool plain;   // module files only: no folders, no labels holding '.'
    bool stdlib;
    // Left out of the results, so a document is not offered as an import of itself.
    const char *doc_path;
};


// Adds a candidate that matches the typed word. A failed allocation drops the candidate and leaves
// the list valid.
void path_add(PathItemList *l, const char *label, const char *file, const char *detail, i32 kind, i32 group) {
    if (!lsp_prefix_matches(label, strlen(label), l->word, l->word_len)) return;
    // The first candidate with a label wins: module directories are listed before the document's
    // folder, so their entry is kept.
    for (u32 i = 0; i < l->count; i++)
        if (strcmp(l->items[i].label, label) == 0) return;
    if (l->count == l->cap) {
        // A failed realloc leaves the old block owned by the list, hence the separate pointer.
        u32 cap = l->cap ? l->cap * 2 : 64;
        PathItem *g = (PathItem *)realloc(l->items, (u64)cap * sizeof(PathItem));
        if (!g) return;
        l->items = g;
        l->cap = cap;
    }
    PathItem it = {lsp_dup_s(label), lsp_dup_s(file), lsp_dup_s(detail), kind, group};
    if (!it.label || (file && !it.file) || (detail && !it.detail)) {
        free(it.label);
        free(it.file);
        free(it.detail);
        return;
    }
    l->items[l->count++] = it;
}

void on_dir_entry(const char *name, bool is_dir, DirListing *d) {
    if (name[0] == '.') return;
    // A quote would end the import string, '#' would start a region name, and import_quote gives
    // up on a backslash, brace or newline.
    for (const char *p = name; *p; p++)
        if (*p == '"' || *p == '#' || *p == '\\' || *p == '{' || *p == '}' || *p == '\r' || *p == '\n') return;
    char full[LSP_PATH_MAX];
    int n = snprintf(full, sizeof full, "%s/%s", d->dir, name);
    if (n < 0 || n >= (int)sizeof full) return;
    zirk_path_normalize(full);
    size_t len = strlen(name);
    if (is_dir) {
        // 250 bytes plus the slash and the NUL fit the 256-byte label.
        if (d->plain || len > 250) return;
        char label[256];
        snprintf(label, sizeof label, "%s/", name);
        path_add(d->list, label, nullptr, full, 19, 2);
        return;
    }
    // 'a.zirk' is the shortest name that leaves a label; at 255 bytes the label takes 250 and its
    // NUL.
    if (len < 6 || len > 255 || strcmp(name + len - 5, ".zirk") != 0) return;
    char label[256];
    memcpy(label, name, len - 5);
    label[len - 5] = 0;
    // The lookup after '#' treats a name with a dot as a path and does not search the directories
    // for it.
    if (d->plain && strchr(label, '.')) return;
    if (d->doc_path && lsp_same_path(full, d->doc_path)) return;
    // In CompletionItemKind 9 is Module and 17 is File; the folders above use 19, Folder.
    path_add(d->list, label, full, d->stdlib ? "stdlib" : full, d->plain ? 9 : 17, d->stdlib ? 1 : 0);
}

void list_dir_entry(const char *name, bool is_dir, bool is_reparse_point, void *user) {
    (void)is_reparse_point;
    on_dir_entry(name, is_dir, (DirListing *)user);
}

void list_dir(PathItemList *l, const char *dir, bool plain, bool stdlib, const char *doc_path) {
    DirListing d = {l, dir, plain, stdlib, doc_path};
    zirk_list_dir(dir, list_dir_entry, &d);
}

// The text of an open document cut to max bytes, else the file's first max
// bytes; owned and NUL-terminated, or null.
char *read_upto(const char *path, u64 max, u64 *out_len) {
    u64 n = 0;
    // The editor's text comes first so that unsaved changes count; it is copied because the caller
    // frees the result.
    const char *open = lsp_open_text(path, &n);
    if (open) {
        if (n > max) n = max;
        char *c = (char *)malloc(n + 1);
        if (!c) return nullptr;
        memcpy(c, open, n);
        c[n] = 0;
        *out_len = n;
        return c;
    }
    FILE *f = zirk_fopen(path, "rb");
    if (!f) return nullptr;
    char *c = (char *)malloc(max + 1);
    if (!c) {
        fclose(f);
        return nullptr;
    }
    // A failed or empty read gives an empty string, not null.
    n = fread(c, 1, max, f);
    fclose(f);
    c[n] = 0;
    *out_len = n;
    return c;
}

bool word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The offset of the opening quote of the import string the cursor is in, or -1.
i64 import_quote(const char *text, u64 len, u64 cur) {
    if (cur == 0 || cur > len) return -1;
    u64 q = cur;
    // Gives up at a newline, so the quote has to be on the cursor's line. q stays one past the
    // tested character, which is why it is lowered again after the loop.
    for (;;) {
        if (q == 0) return -1;
        char c = text[q - 1];
        if (c == '\n' || c == '\\' || c == '{' || c == '}') return -1;
        if (c == '"') break;
        q--;
    }
    q--;  // the quote
    u64 b = q;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' || text[b - 1] == '\n')) b--;
    // Line breaks may stand before the quote too. In 'from "ui' the quote is at 5 and b stops at
    // 4, so bytes 0 to 3 are compared.
    if (b < 4 || memcmp(text + b - 4, "from", 4) != 0) return -1;
    if (b > 4 && word_char(text[b - 5])) return -1;
    // The quote must count as non-code and 'from' as code, so a 'from' within a comment does not
    // start a completion.
    if (lsp_offset_is_code(text, len, q) || !lsp_offset_is_code(text, len, b - 4)) return -1;
    return (i64)q;
}

}  // namespace

// Returns true once the cursor is known to be in an import string, even when nothing matches; on
// false, out and first are untouched.
bool lsp_complete_import_path(const CompletionRequest *req, StrBuf *out, bool *first) {
    const char *text = req->text;
    i64 qi = import_quote(text, req->length, req->cursor);
    if (qi < 0) return false;
    u64 q = (u64)qi;
    // The tokens of the quote's region up to it: 'import' names... 'from'.
    SourceText src = {req->path, text, req->length};
    SourceRegions regions;
    u64 rs = 0;
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) == 0) {
        for (u32 i = 0; i < regions.count; i++) {
            const SourceRegion *r = &regions.regions[i];
            if (!r->text) continue;
            // Region texts point into the document, so the difference is an offset. If no region
            // holds the quote, rs stays 0 and scanning starts at the top.
            u64 s = (u64)(r->text - text);
            if (q >= s && q <= s + r->length) {
                rs = s;
                break;
            }
        }
    }
    TokenList tl = {};
    scan_tokens(text, rs, q, &tl);
    bool ok = tl.count >= 2 && tl.items[tl.count - 1].kind == TOK_FROM;
    if (ok) {
        ok = false;
        // Walks back to 'import' over names, 'as', braces and commas. For 'import {a as b} from'
        // it passes }, b, as, a and { on the way.
        for (u32 k = tl.count - 1; k > 0; k--) {
            u32 kd = tl.items[k - 1].kind;
            if (kd == TOK_IMPORT) {
                ok = true;
                break;
            }
            if (kd != TOK_IDENT && kd != TOK_AS && kd != TOK_LBRACE && kd != TOK_RBRACE && kd != TOK_COMMA) break;
        }
    }
    token_list_free(&tl);
    if (!ok) return false;

    const char *typed = text + q + 1;
    u64 typed_len = req->cursor - (q + 1);
    const char *hash = (const char *)memchr(typed, '#', typed_len);
    const char *slash = nullptr;
    u64 ws = 0;
    // For 'ui/bu' slash ends at index 2 and ws at 3, leaving 'bu' as the word to match.
    for (u64 i = 0; i < typed_len; i++) {
        if (typed[i] == '/') slash = typed + i;
        if (typed[i] == '/' || typed[i] == '#') ws = i + 1;
    }
    PathItemList list = {};
    list.word = typed + ws;
    list.word_len = (u32)(typed_len - ws);
    u32 wu = (u32)lsp_units(list.word, list.word_len);
    // Runs to the end of the segment, so an accepted item replaces the old name instead of leaving
    // its tail behind.
    u64 e = req->cursor;
    while (e < req->length && text[e] != '"' && text[e] != '/' && text[e] != '#' && text[e] != '\r' && text[e] != '\n') e++;
    // Columns count client units, not bytes. With the cursor at 20 after 'bu' the edit starts at
    // 18; the test prevents unsigned wrap-around.
    u32 start = req->character >= wu ? req->character - wu : 0;
    u32 end = req->character + (u32)lsp_units(text + req->cursor, e - req->cursor);
    char doc_dir[LSP_PATH_MAX];
    snprintf(doc_dir, sizeof doc_dir, "%s", req->path);
    char *cut = nullptr;
    for (char *p = doc_dir; *p; p++)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut) *cut = 0;
    else snprintf(doc_dir, sizeof doc_dir, ".");
    if (!hash && !slash) {
        for (u32 i = 0; i < req->module_dir_count; i++) {
            bool std = req->stdlib && zirk_path_same(req->module_dirs[i], req->stdlib);
            list_dir(&list, req->module_dirs[i], true, std, req->path);
        }
        list_dir(&list, doc_dir, false, false, req->path);
    } else if (!hash) {
        char dir[LSP_PATH_MAX];
        int n = snprintf(dir, sizeof dir, "%s/%.*s", doc_dir, (int)(slash - typed), typed);
        if (n >= 1 && n < (int)sizeof dir) list_dir(&list, dir, false, false, req->path);
    } else {
        u32 nlen = (u32)(hash - typed);
        // Only a name without dots or separators is looked up in the search directories, where the
        // first hit wins; otherwise, or if none has it, the document's folder is tried.
        bool bare = nlen > 0;
        for (u32 i = 0; i < nlen; i++)
            if (typed[i] == '.' || typed[i] == '/' || typed[i] == '\\') bare = false;
        char found[LSP_PATH_MAX];
        found[0] = 0;
        for (u32 i = 0; bare && i < req->dir_count && !found[0]; i++) {
            char cand[LSP_PATH_MAX];
            int n = snprintf(cand, sizeof cand, "%s/%.*s.zirk", req->dirs[i], (int)nlen, typed);
            if (n < 1 || n >= (int)sizeof cand) continue;
            zirk_path_normalize(cand);
            if (zirk_is_file(cand)) snprintf(found, sizeof found, "%s", cand);
        }
        if (!found[0]) {
            const char *name = typed;
            u32 len = nlen;
            if (len >= 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\')) name += 2, len -= 2;
            // The extension is added just when it is missing, so 'ui' and './ui.zirk' both lead to
            // ui.zirk.
            bool has_ext = len >= 5 && memcmp(name + len - 5, ".zirk", 5) == 0;
            char cand[LSP_PATH_MAX];
            int n = snprintf(cand, sizeof cand, "%s/%.*s%s", doc_dir, (int)len, name, has_ext ? "" : ".zirk");
            if (n >= 1 && n < (int)sizeof cand) {
                zirk_path_normalize(cand);
                if (zirk_is_file(cand)) snprintf(found, sizeof found, "%s", cand);
            }
        }
        if (found[0]) {
            u64 mlen = 0;
            char *mtext = read_upto(found, 16777216, &mlen);
            if (mtext) {
                SourceText ms = {found, mtext, mlen};
                SourceRegions mr;
                if (zirk_split_regions(&ms, &mr, nullptr, nullptr) == 0) {
                    bool style = false;
                    for (u32 i = 0; i < mr.count; i++) style = style || mr.regions[i].kind == REGION_STYLE;
                    if (style) path_add(&list, "style", nullptr, "the #style region", 9, 0);
                }
                free(mtext);
            }
        }
    }
    // first is shared with the caller, so the comma is right whether or not items were written
    // before. Each item's strings are freed at the end of its turn.
    for (u32 i = 0; i < list.count; i++) {
        PathItem *it = &list.items[i];
        strbuf_append(out, *first ? "" : ",");
        *first = false;
        strbuf_append(out, "{\"label\":\"");
        lsp_json_text(out, it->label, strlen(it->label), JSON_TEXT_PLAIN);
        strbuf_appendf(out, "\",\"kind\":%d,\"sortText\":\"%d", it->kind, it->group);
        lsp_json_text(out, it->label, strlen(it->label), JSON_TEXT_PLAIN);
        strbuf_append(out, "\",\"filterText\":\"");
        lsp_json_text(out, it->label, strlen(it->label), JSON_TEXT_PLAIN);
        strbuf_append(out, "\",\"insertText\":\"");
        lsp_json_text(out, it->label, strlen(it->label), JSON_TEXT_PLAIN);
        strbuf_append(out, "\",\"insertTextFormat\":1");
        if (it->detail) {
            strbuf_append(out, ",\"detail\":\"");
            lsp_json_text(out, it->detail, strlen(it->detail), JSON_TEXT_PLAIN);
            strbuf_append(out, "\"");
        }
        if (it->file) {
            u64 flen = 0;
            // Caps the read at 16 KiB per module, since it is repeated for each module in the
            // list.
            char *ftext = read_upto(it->file, 16384, &flen);
            if (ftext) {
                StrBuf doc;
                strbuf_init(&doc, 256);
                if (lsp_module_doc(ftext, flen, &doc)) {
                    strbuf_append(out, req->markdown ? ",\"documentation\":{\"kind\":\"markdown\",\"value\":\"" : ",\"documentation\":\"");
                    lsp_json_text(out, doc.data, doc.length, req->markdown ? JSON_TEXT_MD_LINES : JSON_TEXT_PLAIN);
                    strbuf_append(out, req->markdown ? "\"}" : "\"");
                }
                strbuf_free(&doc);
                free(ftext);
            }
        }
        strbuf_appendf(out, ",\"textEdit\":{\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}},\"newText\":\"",
                       req->line, start, req->line, end);
        lsp_json_text(out, it->label, strlen(it->label), JSON_TEXT_PLAIN);
        strbuf_append(out, "\"}}");
        free(it->label);
        free(it->file);
        free(it->detail);
    }
    free(list.items);
    return true;
}
