// textDocument/completion. The text around the cursor decides what is
// offered: module paths in an import string (complete_paths.cpp), `@`
// built-ins after `@`, declaration keywords where a declaration or member
// starts, and elsewhere the candidates the checker reports when it checks a
// repaired copy of the document with a marker at the cursor in the warm
// session (warm.cpp), followed by keywords and type names where the checker
// says the position calls for them. When the checker cannot be used, the
// document's (or an imported module's) declarations and a fixed keyword list.
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "front/arena.h"
#include "front/regions.h"
#include "front/scanner.h"
#include "lsp.h"
#include "module/session.h"

namespace {

const char *const kBuiltinNames[] = {
    "sizeof", "alignof", "assert", "assert_trap", "assert_err", "fail", "t", "cpu_has", "declassify", "select",
    "trap", "drop", "replace", "sqrt", "mul_hi", "add_carry", "sub_borrow", "offset", "move_bytes", "fill_bytes",
    "atomic_load", "atomic_store", "atomic_add", "atomic_cas", "frame_save", "frame_load", "frame_layout", "typeof",
    "has_field", "has_method", "inner_type", "field_type", "compile_error", "embed", "print", "println", "emit",
    "zirk", "byte", "codepoint", "profile", "link", "export", "inline", "packed", "align", "opaque", "public",
    "constant_time", "centroid", "target", "program", "setting", "windowed"};
// Added to the `@` list when the word lies in a test region; elsewhere these two names are
// withheld.
const char *const kTestBuiltins[] = {"skip", "error_of"};
const char *const kToplevelKeywords[] = {"fn",    "let",       "var",  "const", "struct", "enum",
                                         "tagged", "union",    "component", "type", "import", "from",
                                         "pub",   "extern",    "thread", "attr", "co"};
const char *const kMemberKeywords[] = {"fn", "prop", "var", "let", "state", "event", "slot", "view", "pub"};
const char *const kStatementKeywords[] = {
    "let",    "var",   "const",  "if",       "else",     "while", "for",    "in",       "return", "break", "continue",
    "match",  "fire",  "defer",  "errdefer", "yield",    "true",  "false",  "null",     "or",     "as",    "is",
    "fn",     "struct", "enum",  "tagged",   "union",    "component", "prop", "slot",   "event",  "view",  "state",
    "import", "from",  "pub",    "extern",   "thread",   "emit",  "readonly", "type",   "comptime", "attr", "volatile"};
const char *const kBuiltinTypeNames[] = {"i8",  "i16",  "i32",  "i64",   "u8",  "u16",  "u32",   "u64",   "f32",   "f64",
                                         "bool", "void", "string", "color", "int", "uint", "float", "byte", "const", "volatile"};
const char *const kRest[] = {".."};
const char *const kRegisters[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rsp", "rbp", "r8",  "r9",  "r10",
                                  "r11", "r12", "r13", "r14", "r15", "eax", "ebx", "ecx", "edx", "esi", "edi",
                                  "esp", "ebp", "ax",  "bx",  "cx",  "dx",  "si",  "di",  "al",  "bl",  "cl",
                                  "dl",  "ah",  "bh",  "ch",  "dh",  "cr0", "cr2", "cr3", "cr4", "cs",  "ds",
                                  "es",  "fs",  "gs",  "ss",  "arg0", "arg1", "arg2", "arg3"};
// Statement keywords and type names share one list here because the fallback has no checker result
// to say whether a value, a statement or a type belongs at the cursor.
const char *const kFallbackKeywords[] = {
    "fn",     "let",   "var",    "const",  "if",     "else",   "while", "for",  "in",     "return", "break",
    "continue", "struct", "enum", "tagged", "union", "match",  "component", "prop", "slot", "event",  "fire",
    "view",   "state", "import", "from",   "as",     "is",     "pub",   "extern", "defer", "errdefer", "thread",
    "emit",   "readonly", "true", "false", "null",   "or",     "type",  "comptime", "attr", "volatile", "i8",
    "i16",    "i32",   "i64",    "u8",     "u16",    "u32",    "u64",   "f32",  "f64",    "bool",   "void",
    "string", "color", "any",    "int",    "uint",   "float",  "byte"};

// Works on true arrays only. Given a pointer, sizeof would measure the pointer and the count would
// be wrong, so a local list built at run time has to pass its own count.
#define COUNT_OF(a) ((u32)(sizeof(a) / sizeof((a)[0])))

// ASCII only: a byte of a multi-byte UTF-8 character ends a word, so the scans for the word around
// the cursor stop at it.
bool ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One checker candidate, held as heap copies so that it does not depend on the checker's own
// strings once the callback has returned. Apart from name, any of the strings may be null; a null
// label means the name is what is shown and filtered on.
struct CompletionItem {
    // This numbering is the checker's, not the protocol's; item_kind_group translates it before
    // anything is sent.
    u32 kind;  // fact kind
    char *name;
    u32 name_len;
    char *text;
    char *container;
    char *decl_file;
    u32 decl_line;
    u8 is_mutable;
    char *label;
    char *insert;
};

struct CompletionList {
    CompletionItem *items;
    u32 count, cap;
    // Borrowed from the request's text and not null-terminated, so it must be read together with
    // prefix_len. list_free leaves it alone.
    const char *prefix;
    u32 prefix_len;
};

// Frees each item's strings and then the array. The optional strings may be null, which free
// accepts, and the zeroed fields leave an empty list that can be filled or freed again.
void list_free(CompletionList *l) {
    for (u32 i = 0; i < l->count; i++) {
        CompletionItem *it = &l->items[i];
        free(it->name);
        free(it->text);
        free(it->container);
        free(it->decl_file);
        free(it->label);
        free(it->insert);
    }
    free(l->items);
    l->items = nullptr;
    l->count = l->cap = 0;
}

// Checker candidates: kept when they pass the prefix filter and their label
// is new.
void collect(const SymbolFact *f, void *user) {
    CompletionList *l = (CompletionList *)user;
    if (!f->name || f->name_len == 0) return;
    // The label is what the editor shows, so both the prefix filter and the duplicate test compare
    // labels and use the name only where there is none. Two facts with different names but the
    // same label therefore give one entry.
    const char *label = f->label ? f->label : f->name;
    u64 label_len = f->label ? strlen(f->label) : f->name_len;
    if (!lsp_prefix_matches(label, label_len, l->prefix, l->prefix_len)) return;
    // The first fact reported under a label wins and later ones are dropped. The scan is linear,
    // so the cost grows with the square of the number of candidates kept.
    for (u32 i = 0; i < l->count; i++) {
        const CompletionItem *it = &l->items[i];
        const char *other = it->label ? it->label : it->name;
        u64 other_len = it->label ? strlen(it->label) : it->name_len;
        if (other_len == label_len && memcmp(other, label, label_len) == 0) return;
    }
    // Capacity starts at 64 and doubles. If realloc fails, the old array is still valid and still
    // owned by the list, so just this one candidate is lost.
    if (l->count == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : 64;
        CompletionItem *g = (CompletionItem *)realloc(l->items, (u64)cap * sizeof(CompletionItem));
        if (!g) return;
        l->items = g;
        l->cap = cap;
    }
    CompletionItem it;
    memset(&it, 0, sizeof it);
    it.kind = f->kind;
    it.name = lsp_dup_n(f->name, f->name_len);
    // The name is copied first, so giving up here leaks nothing. A later copy that comes back null
    // merely reads as an absent optional field.
    if (!it.name) return;
    it.name_len = f->name_len;
    it.text = f->text ? lsp_dup_n(f->text, strlen(f->text)) : nullptr;
    if (!f->decl_is_member && f->container) it.container = lsp_dup_n(f->container, f->container_len);
    if (zirk_loc_file(f->decl_loc)) it.decl_file = lsp_dup_n(zirk_loc_file(f->decl_loc), strlen(zirk_loc_file(f->decl_loc)));
    it.decl_line = f->decl_loc.line;
    it.is_mutable = f->is_mutable;
    if (f->label) it.label = lsp_dup_n(f->label, strlen(f->label));
    if (f->insert) it.insert = lsp_dup_n(f->insert, strlen(f->insert));
    // The struct copy hands the strings over to the list; the local item must not free them.
    l->items[l->count++] = it;
}

// The stretch of one line that an accepted item replaces, in the protocol's character units rather
// than bytes, with end exclusive.
struct CompletionRange {
    u32 line, start, end;
};

// Begins with a comma, so it must follow another member of an open JSON object. Text from the
// checker needs escape set; the fixed words hold nothing that JSON would have to escape and go in
// as they are.
void append_text_edit(StrBuf *out, const CompletionRange *r, const char *text, bool escape) {
    strbuf_appendf(out, ",\"textEdit\":{\"range\":{\"start\":{\"line\":%u,\"character\":%u},\"end\":{\"line\":%u,\"character\":%u}},\"newText\":\"",
                   r->line, r->start, r->line, r->end);
    if (escape) lsp_json_text(out, text, strlen(text), JSON_TEXT_PLAIN);
    else strbuf_append(out, text);
    strbuf_append(out, "\"}");
}

// Writes the words that match the prefix as items of one array. The group digit leads sortText, so
// group 8 turns `let` into "8let", which an editor comparing strings puts after everything in
// groups 0 to 7. A group must stay a single digit for that to hold. Words are written into the
// JSON unescaped, so they may contain no quotes or backslashes.
void write_word_list(StrBuf *out, bool *first, const char *const *words, u32 count, u32 item_kind, u32 group,
                     const char *prefix, u32 prefix_len, const CompletionRange *r) {
    for (u32 i = 0; i < count; i++) {
        const char *w = words[i];
        if (!lsp_prefix_matches(w, strlen(w), prefix, prefix_len)) continue;
        // The flag is shared by the writers of one reply, so the comma comes out right even when
        // an earlier list matched nothing.
        strbuf_append(out, *first ? "" : ",");
        *first = false;
        strbuf_appendf(out, "{\"label\":\"%s\",\"kind\":%u,\"sortText\":\"%u%s\",\"filterText\":\"%s\",\"insertText\":\"%s\",\"insertTextFormat\":1",
                       w, item_kind, group, w, w, w);
        append_text_edit(out, r, w, false);
        strbuf_append(out, "}");
    }
}

// Turns a fact kind into the protocol's CompletionItemKind and a sort group, where a lower group
// is listed earlier. Unknown kinds become plain variables in group 5, behind the known ones.
void item_kind_group(const CompletionItem *it, u32 *kind, u32 *group) {
    const char *t = it->text ? it->text : "";
    switch (it->kind) {
    case 1: case 2: case 3: case 4: *kind = 6, *group = 0; return;
    case 5: *kind = 6, *group = 2; return;
    case 6: *kind = 21, *group = 2; return;
    case 7: *kind = 3, *group = 2; return;
    case 8: *kind = 2, *group = 2; return;
    case 9: *kind = 5, *group = 1; return;
    // A lone `_` is shown as a keyword (14) and any other name of this kind as an enum member
    // (20).
    case 10: *kind = it->name_len == 1 && it->name[0] == '_' ? 14 : 20, *group = 1; return;
    case 11:
        *group = 3;
        // The fact kind does not tell types apart, so the start of the declaration text does:
        // "tagged Shape" gives 13 (enum), "component Button" gives 7 (class), and the rest,
        // including a missing text, gives 22 (struct).
        if (!strncmp(t, "enum", 4) || !strncmp(t, "tagged", 6)) *kind = 13;
        else if (!strncmp(t, "component", 9)) *kind = 7;
        else *kind = 22;
        return;
    case 12: *kind = 9, *group = 4; return;
    case 13: case 15: *kind = 10, *group = 1; return;
    case 14: *kind = 23, *group = 1; return;
    default: *kind = 6, *group = 5; return;
    }
}

// Writes one candidate as a complete item object. The index is its place in the checker's list,
// which keeps the checker's order within a group. The path and text of the document are passed
// along for the lookup of the declaration's documentation.
void write_item(StrBuf *out, bool *first, const CompletionItem *it, u32 index, const CompletionRange *r, bool markdown,
                bool before_brace, const char *doc_path, const char *text, u64 len) {
    u32 kind, group;
    item_kind_group(it, &kind, &group);
    const char *label = it->label ? it->label : it->name;
    // With a `{` already after the word, the plain label is inserted in place of the longer insert
    // text.
    const char *insert = before_brace || !it->insert ? label : it->insert;
    strbuf_append(out, *first ? "" : ",");
    *first = false;
    strbuf_append(out, "{\"label\":");
    lsp_json_quoted(out, label);
    // The index is padded because sortText is compared as a string: group 2 with index 7 gives
    // "20007", which sorts before "20012". Unpadded, "27" would come after "212". Four digits keep
    // this order up to index 9999.
    strbuf_appendf(out, ",\"kind\":%u,\"sortText\":\"%u%04u\",\"filterText\":", kind, group, index);
    lsp_json_quoted(out, label);
    strbuf_append(out, ",\"insertText\":");
    lsp_json_quoted(out, insert);
    strbuf_append(out, ",\"insertTextFormat\":1");
    // The detail is the declaration's head, cut at the first newline or `{` and stripped of
    // trailing spaces, so "fn area(r: Rect) f32 {" is shown as "fn area(r: Rect) f32".
    if (it->text && it->text[0]) {
        u64 n = 0;
        while (it->text[n] && it->text[n] != '\n' && it->text[n] != '{') n++;
        while (n > 0 && it->text[n - 1] == ' ') n--;
        strbuf_append(out, ",\"detail\":\"");
        lsp_json_text(out, it->text, n, JSON_TEXT_PLAIN);
        strbuf_append(out, "\"");
    }
    // The documentation goes to a scratch buffer first, since its key may be written only once
    // lsp_decl_doc has reported that there is some.
    StrBuf doc;
    strbuf_init(&doc, 256);
    if (lsp_decl_doc(it->kind, it->decl_file, it->decl_line, it->container, it->name, it->name_len, doc_path, text, len,
                     &doc)) {
        // Markdown needs an object with a kind, while plain text is a bare string. The closing
        // text two lines down must match the form opened here.
        strbuf_append(out, markdown ? ",\"documentation\":{\"kind\":\"markdown\",\"value\":\"" : ",\"documentation\":\"");
        lsp_json_text(out, doc.data, doc.length, markdown ? JSON_TEXT_MD_LINES : JSON_TEXT_PLAIN);
        strbuf_append(out, markdown ? "\"}" : "\"");
    }
    strbuf_free(&doc);
    append_text_edit(out, r, insert, true);
    strbuf_append(out, "}");
}

// Finds the region holding a byte offset, or null. The regions' text pointers must point into the
// same buffer as text, since the start is found by subtraction. The end counts as inside, so a
// cursor just after the last byte still belongs: start 10 and length 5 accept offsets 10 to 15.
// Where two regions touch, the earlier one in the list wins.
const SourceRegion *region_of(const SourceRegions *regions, const char *text, u64 offset) {
    for (u32 i = 0; i < regions->count; i++) {
        const SourceRegion *r = &regions->regions[i];
        if (!r->text) continue;
        u64 s = (u64)(r->text - text);
        if (offset >= s && offset <= s + r->length) return r;
    }
    return nullptr;
}

// Offers operands inside a bytecode region: the names and labels of the surrounding function, then
// registers. Returns 0 when the cursor is not at an operand and 1 otherwise. It works from tokens
// alone and does not run the checker.
u32 complete_bytecode(const CompletionRequest *req, const SourceRegion *region, u64 word_start,
                      const CompletionRange *range, StrBuf *out, bool *first) {
    const char *text = req->text;
    u64 rs = (u64)(region->text - text);
    TokenList tl = {};
    scan_tokens(text, rs, rs + region->length, &tl);
    const ScanToken *toks = tl.items;
    // Becomes the index of the first token at or after the word, so toks[at - 1] is the token just
    // before it.
    u32 at = 0;
    while (at < tl.count && toks[at].offset < word_start) at++;
    bool ok = false;
    u32 level = 0;
    // Walks back to the bracket that encloses the word, using level to step over groups already
    // closed. In `add(f(x), ` the `)` raises level to 1, the `(` after f lowers it again, and the
    // `(` after add is then the open one. An open `[` qualifies, an open `(` only after an
    // identifier, and a brace or semicolon met first means there is no operand list.
    for (u32 k = at; k > 0 && !ok; k--) {
        u32 kd = toks[k - 1].kind;
        if (kd == TOK_RPAREN || kd == TOK_RBRACKET) level++;
        else if (kd == TOK_LPAREN || kd == TOK_LBRACKET) {
            if (level > 0) {
                level--;
                continue;
            }
            if (kd == TOK_LBRACKET || (k >= 2 && toks[k - 2].kind == TOK_IDENT)) ok = true;
            break;
        } else if (kd == TOK_LBRACE || kd == TOK_RBRACE || kd == TOK_SEMI) break;
    }
    // Inside the brackets, the word must also start an operand: after `mov(rax, ` or `[rbp + ` it
    // does, but after `mov(rax ` the previous token is an identifier and nothing is offered.
    if (ok) {
        u32 b = at > 0 ? toks[at - 1].kind : TOK_EOF;
        ok = b == TOK_LPAREN || b == TOK_LBRACKET || b == TOK_COMMA || b == TOK_PLUS || b == TOK_MINUS;
    }
    if (!ok) {
        token_list_free(&tl);
        return 0;
    }
    // The nearest `fn` before the word starts the range searched for names, and the next `fn`
    // after it ends it. The range runs past the cursor, so a label placed further down can be
    // offered as well.
    i32 fn_at = -1;
    for (u32 k = at; k > 0; k--)
        if (toks[k - 1].kind == TOK_FN) {
            fn_at = (i32)(k - 1);
            break;
        }
    u32 from = fn_at >= 0 ? (u32)fn_at : at;
    u32 to = at;
    while (to < tl.count && toks[to].kind != TOK_FN) to++;
    // Names are copied because write_word_list needs null-terminated strings. A name may have at
    // most 63 bytes, leaving room for the terminator; longer ones are skipped and the search stops
    // at 64 names.
    char names[64][64];
    const char *list[64];
    u32 count = 0;
    for (u32 k = from; k < to && count < 64; k++) {
        const ScanToken &t = toks[k];
        if (t.kind != TOK_IDENT || t.len > 63) continue;
        // Two shapes count as names: an identifier followed by `:` once an `fn` was found, and the
        // x of `label(x)`.
        bool param = fn_at >= 0 && k + 1 < tl.count && toks[k + 1].kind == TOK_COLON;
        bool label = k >= 2 && toks[k - 1].kind == TOK_LPAREN && toks[k - 2].kind == TOK_IDENT && toks[k - 2].len == 5 &&
                     memcmp(text + toks[k - 2].offset, "label", 5) == 0 && k + 1 < tl.count && toks[k + 1].kind == TOK_RPAREN;
        if (!param && !label) continue;
        bool seen = false;
        for (u32 i = 0; i < count && !seen; i++) seen = strlen(names[i]) == t.len && !memcmp(names[i], text + t.offset, t.len);
        if (seen) continue;
        memcpy(names[count], text + t.offset, t.len);
        names[count][t.len] = 0;
        list[count] = names[count];
        count++;
    }
    const char *prefix = text + word_start;
    u32 plen = (u32)(req->cursor - word_start);
    // Group 0 against group 1 lists the function's own names ahead of the registers.
    write_word_list(out, first, list, count, 6, 0, prefix, plen, range);
    write_word_list(out, first, kRegisters, COUNT_OF(kRegisters), 6, 1, prefix, plen, range);
    token_list_free(&tl);
    return 1;
}

// Arms completion for the root, runs it in the session and writes what the
// checker offered; the position kind (0 none), -1 when the run failed.
i32 run_checker(ZirkCheckSession *s, AstModule *root, CompletionList *list) {
    // Must come before the run, because collect is called for candidates while the check is under
    // way. The length 17 is that of the marker name, and the same spelling is used in the text
    // complete_style builds, so the two have to change together.
    zirk_typecheck_complete(root, "__zirk_complete__", 17, collect, list);
    lsp_warm_run_begin();
    bool ok = zirk_check_session_run(s, root, diag_none, nullptr);
    lsp_warm_run_end();
    // Called whether or not the run succeeded, so a failed check does not leave completion armed
    // for the next one.
    i32 kind = zirk_typecheck_complete_end();
    lsp_warm_count_run();
    return ok ? kind : -1;
}

// Offers names in a style region by checking a copy of the document in which the word is replaced
// by a marker. Returns 0 when the position takes no name, 1 when the checker answered, and 2 when
// it could not be used, which makes the caller fall back.
u32 complete_style(const CompletionRequest *req, const SourceRegion *region, u64 prefix_start, u64 word_end,
                   StrBuf *out, bool *first, const CompletionRange *range) {
    const char *text = req->text;
    u64 rs = (u64)(region->text - text);
    TokenList tl = {};
    scan_tokens(text, rs, prefix_start, &tl);
    u32 depth = 0;
    // Index of the last brace or semicolon before the word. With none it stays -1, so every token
    // from the region's start counts as belonging to the current declaration.
    i32 boundary = -1;
    for (u32 k = 0; k < tl.count; k++) {
        u32 kd = tl.items[k].kind;
        if (kd == TOK_LBRACE) depth++;
        else if (kd == TOK_RBRACE && depth > 0) depth--;
        if (kd == TOK_LBRACE || kd == TOK_RBRACE || kd == TOK_SEMI) boundary = (i32)k;
    }
    u32 after = (u32)(boundary + 1);
    u32 rest = tl.count - after;
    // Accepts `card.` with the word directly after the dot. The offset test rules out a space
    // between them.
    bool name_dot = rest == 2 && tl.items[after].kind == TOK_IDENT && tl.items[after + 1].kind == TOK_DOT &&
                    tl.items[after + 1].offset + 1 == prefix_start;
    u32 first_kind = rest > 0 ? tl.items[after].kind : TOK_EOF;
    token_list_free(&tl);
    if (!(rest == 0 || name_dot)) return 0;
    if (first_kind == TOK_CONST || first_kind == TOK_IMPORT || first_kind == TOK_PUB) return 0;
    // The marker is shaped to suit its place: at the top level or after `card.` it is a rule with
    // an empty body, and inside a rule it is a property with a value. The end of the word behind
    // the cursor is dropped from the copy too.
    const char *marker = depth == 0 || name_dot ? "__zirk_complete__ {}" : "__zirk_complete__: 0;";
    StrBuf copy;
    strbuf_init(&copy, req->length + 32);
    strbuf_append_n(&copy, text, prefix_start);
    strbuf_append(&copy, marker);
    strbuf_append_n(&copy, text + word_end, req->length - word_end);
    ZirkCheckSession *s = nullptr;
    AstModule *root = session_root(req->path, req->dirs, req->dir_count, copy.data, copy.length, nullptr, false, &s,
                                   nullptr, nullptr);
    strbuf_free(&copy);
    if (!root) return 2;
    CompletionList list = {};
    // The filter uses what was typed up to the cursor in the original text, not the marker.
    list.prefix = text + prefix_start;
    list.prefix_len = (u32)(req->cursor - prefix_start);
    i32 kind = run_checker(s, root, &list);
    // Only a failed run counts as unusable here. Position kind 0 is accepted, unlike in
    // lsp_complete, where it leads to the fallback.
    if (kind < 0) {
        list_free(&list);
        return 2;
    }
    for (u32 i = 0; i < list.count; i++)
        write_item(out, first, &list.items[i], i, range, req->markdown, false, req->path, text, req->length);
    list_free(&list);
    return 1;
}

// The start of the last line in [from, at) that begins, in column 1 and in
// code, with a word that starts a declaration; from when there is none.
u64 decl_line_before(const char *text, u64 len, u64 from, u64 at) {
    // The trailing space makes these whole words, so a line starting with `format` or `lettering`
    // is not taken for a declaration.
    static const char *const words[] = {"fn ", "pub ", "struct ", "enum ", "tagged ", "union ", "component ",
                                        "import ", "extern ", "thread ", "type ", "attr ", "const ", "let ", "var "};
    for (u64 p = at; p > from;) {
        u64 ls = p;
        while (ls > from && text[ls - 1] != '\n') ls--;
        for (const char *w : words) {
            size_t n = strlen(w);
            // The length test comes first: it keeps the comparison before the cursor, so a keyword
            // still being typed does not match. The code test skips lines that lie inside a string
            // or a comment.
            if (ls + n <= at && memcmp(text + ls, w, n) == 0 && lsp_offset_is_code(text, len, ls)) return ls;
        }
        if (ls == from) break;
        // Steps onto the newline that ends the previous line, so the next round finds that line's
        // start.
        p = ls - 1;
    }
    return from;
}

// After one of these tokens the user is inventing a name, so lsp_complete offers nothing there.
const u32 kNewName[] = {TOK_FN,    TOK_LET,       TOK_VAR,  TOK_CONST, TOK_STRUCT, TOK_ENUM,   TOK_TAGGED,
                        TOK_UNION, TOK_COMPONENT, TOK_PROP, TOK_EVENT, TOK_STATE,  TOK_IMPORT, TOK_THREAD,
                        TOK_TYPE,  TOK_ATTR};

}  // namespace

// Despite the name this is a subsequence test that ignores ASCII case: the prefix's letters must
// occur in the label in order, but not side by side. "mb" matches "move_bytes" and "sz" matches
// "sizeof", while "zs" does not, because no s follows the z. An empty prefix matches every label.
bool lsp_prefix_matches(const char *label, u64 label_len, const char *prefix, u32 prefix_len) {
    u32 k = 0;
    for (u64 i = 0; i < label_len && k < prefix_len; i++) {
        char a = label[i], b = prefix[k];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a == b) k++;
    }
    return k == prefix_len;
}

// Returns 0 for no completions, 1 when the items written to out stand, and 2 when the checker path
// could not be used and the caller should fall back. Import paths are tried first because their
// cursor is inside a string, which the code test below would reject.
u32 lsp_complete(const CompletionRequest *req, StrBuf *out, bool *first) {
    const char *text = req->text;
    u64 cur = req->cursor;
    if (lsp_complete_import_path(req, out, first)) return 1;
    // These two characters trigger requests for the sake of import paths. Past that attempt they
    // would only bring up a list after an ordinary string or a division.
    if (req->trigger == '"' || req->trigger == '/') return 0;
    if (cur > 0 && !lsp_offset_is_code(text, req->length, cur - 1)) return 0;
    // The word reaches to both sides of the cursor. With the cursor after `co` in `count`, the
    // filter sees "co" but the edit replaces all of "count".
    u64 ps = cur;
    while (ps > 0 && ident_byte(text[ps - 1])) ps--;
    u64 we = cur;
    while (we < req->length && ident_byte(text[we])) we++;
    const char *prefix = text + ps;
    u32 plen = (u32)(cur - ps);
    CompletionRange range;
    // Positions count protocol units, not bytes, so lengths are converted. For that `count` with
    // the cursor at character 12, the range is 12 - 2 = 10 to 12 + 3 = 15.
    u32 pu = (u32)lsp_units(prefix, plen);
    range.line = req->line;
    range.start = req->character >= pu ? req->character - pu : 0;
    range.end = req->character + (u32)lsp_units(text + cur, we - cur);
    SourceText src = {req->path, text, req->length};
    SourceRegions regions;
    // If the document cannot be split, it is treated as one code region, so completion still works
    // in it.
    if (zirk_split_regions(&src, &regions, nullptr, nullptr) != 0) {
        memset(&regions, 0, sizeof regions);
        regions.count = 1;
        regions.regions[0] = {REGION_CODE, 1, text, req->length};
    }
    const SourceRegion *region = region_of(&regions, text, ps);
    // Tested before the region is required, so built-ins are offered even where no region holds
    // the word.
    if (ps > 0 && text[ps - 1] == '@') {
        write_word_list(out, first, kBuiltinNames, COUNT_OF(kBuiltinNames), 3, 0, prefix, plen, &range);
        if (region && region->kind == REGION_TEST)
            write_word_list(out, first, kTestBuiltins, COUNT_OF(kTestBuiltins), 3, 0, prefix, plen, &range);
        return 1;
    }
    if (!region) return 0;
    if (region->kind == REGION_STYLE) return complete_style(req, region, ps, we, out, first, &range);
    if (region->kind == REGION_BYTECODE) return complete_bytecode(req, region, ps, &range, out, first);
    if (region->kind != REGION_CODE && region->kind != REGION_VIEW && region->kind != REGION_SHADER &&
        region->kind != REGION_TEST)
        return 0;
    // The checker path: what the tokens before the word say about it. The
    // brackets open there are those opened since the last declaration that
    // starts a line (the walk closes everything at one), so the tokens are
    // taken from there.
    u64 rs = decl_line_before(text, req->length, (u64)(region->text - text), ps);
    TokenList tl = {};
    scan_tokens(text, rs, ps, &tl);
    OpenStack *stack = (OpenStack *)malloc(sizeof(OpenStack));
    if (!stack) {
        token_list_free(&tl);
        return 2;
    }
    walk_open(text, tl.items, tl.count, stack, nullptr, nullptr, 0);
    // With no token before the word, the position is treated as if a semicolon came before it.
    u32 prev = tl.count ? tl.items[tl.count - 1].kind : TOK_SEMI;
    // The dot must touch the word, as it does in `a.b`; a dot followed by a space does not make a
    // member access here.
    bool member = prev == TOK_DOT && tl.items[tl.count - 1].offset + 1 == ps;
    u32 depth = stack->depth;
    u32 top = depth ? stack->e[depth - 1].kind : 3;
    bool stmt_start = tl.count == 0 || prev == TOK_SEMI || prev == TOK_LBRACE || prev == TOK_RBRACE;
    // An entry of kind 6 directly inside one of kind 7 is taken as a pattern, which keeps it apart
    // from the field positions tested next.
    bool in_pattern = top == 6 && depth >= 2 && stack->e[depth - 2].kind == 7;
    bool field_pos = top == 6 && !in_pattern && !member && (prev == TOK_COMMA || stmt_start);
    u32 result = 0;
    // Set with result still 0, this means a deliberate empty answer. The tests below run in order
    // and each applies only while nothing is decided, so the places where a new name is being
    // typed are settled before the checker is tried.
    bool decided = false;
    for (u32 k : kNewName)
        if (prev == k) decided = true;
    // `slot` arrives as an identifier rather than a keyword token, so it is recognised by its
    // spelling.
    if (!decided && tl.count && prev == TOK_IDENT && tl.items[tl.count - 1].len == 4 &&
        memcmp(text + tl.items[tl.count - 1].offset, "slot", 4) == 0)
        decided = true;
    if (!decided && in_pattern && prev == TOK_COLON) decided = true;
    // Inside a parenthesis that is_signature takes for a parameter list, the word after `(` or `,`
    // is a new parameter's name. In a call the same tokens lead to an argument, so the search goes
    // on.
    if (!decided && top == 0 && depth && (prev == TOK_LPAREN || prev == TOK_COMMA)) {
        const OpenEntry *e = &stack->e[depth - 1];
        if (is_signature(tl.items, e->outer_stmt, e->open_tok, nullptr)) decided = true;
    }
    // A typed `{` mostly opens a block, so the request it triggers is answered with nothing unless
    // the brace stands at a field position or opens a pattern.
    if (!decided && req->trigger == '{' && !(field_pos || (in_pattern && prev == TOK_LBRACE))) decided = true;
    if (!decided && stmt_start && !member) {
        if (depth == 0) write_word_list(out, first, kToplevelKeywords, COUNT_OF(kToplevelKeywords), 14, 0, prefix, plen, &range);
        else if (top == 3) write_word_list(out, first, kMemberKeywords, COUNT_OF(kMemberKeywords), 14, 0, prefix, plen, &range);
        result = 1;
        decided = true;
    }
    if (!decided) {
        CompletionSite site = {};
        site.word_start = ps;
        site.word_end = we;
        site.add_value = field_pos;
        site.add_call = prev == TOK_FIRE && !member;
        bool after_fire = site.add_call;
        ZirkCheckSession *s = nullptr;
        AstModule *root = session_root(req->path, req->dirs, req->dir_count, text, req->length, &site,
                                       region->kind == REGION_TEST, &s, nullptr, nullptr);
        if (!root) result = 2;
        else {
            CompletionList list = {};
            list.prefix = prefix;
            list.prefix_len = plen;
            i32 kind = run_checker(s, root, &list);
            // A failed run (-1) and a position the checker could not place (0) both lead to the
            // fallback. Candidates collected by then are discarded with the list.
            if (kind <= 0) result = 2;
            else {
                // Looks past spaces and tabs, but not past a line break, for a `{` already
                // following the word.
                u64 b = we;
                while (b < req->length && (text[b] == ' ' || text[b] == '\t')) b++;
                bool before_brace = b < req->length && text[b] == '{';
                // After `fire`, if the checker reported any candidate of kind 14, which is shown
                // as an event, the others are hidden. If it reported none, all of them are
                // written.
                bool only_events = false;
                for (u32 i = 0; after_fire && i < list.count; i++) only_events = only_events || list.items[i].kind == 14;
                for (u32 i = 0; i < list.count; i++) {
                    if (only_events && list.items[i].kind != 14) continue;
                    write_item(out, first, &list.items[i], i, &range, req->markdown, before_brace, req->path, text,
                               req->length);
                }
                // The position kind decides which fixed words follow. Their groups, 6, 8 and 9,
                // lie above the checker's 0 to 5, so they are listed after its candidates.
                if (kind == 3 && !only_events) {
                    write_word_list(out, first, kStatementKeywords, COUNT_OF(kStatementKeywords), 14, 8, prefix, plen, &range);
                    write_word_list(out, first, kBuiltinTypeNames, COUNT_OF(kBuiltinTypeNames), 14, 9, prefix, plen, &range);
                } else if (kind == 5)
                    write_word_list(out, first, kBuiltinTypeNames, COUNT_OF(kBuiltinTypeNames), 14, 6, prefix, plen, &range);
                else if (kind == 8) write_word_list(out, first, kRest, COUNT_OF(kRest), 14, 8, prefix, plen, &range);
                result = 1;
            }
            list_free(&list);
        }
    }
    free(stack);
    token_list_free(&tl);
    return result;
}

// The declarations of a text as completion items (top-level public ones
// only when public_only).
static void append_declarations(StrBuf *out, bool *first, const char *path, const char *text, u64 len, bool public_only) {
    // The scanned symbols are allocated with this arena, so it must outlive the loop. If it cannot
    // be created, no declarations are added.
    ZirkArena *arena = zirk_arena_create(16777216);
    if (!arena) return;
    ScannedSymbols syms = {};
    scan_symbols(path, text, len, arena, &syms);
    for (u32 i = 0; i < syms.count; i++) {
        const ScannedSymbol *s = &syms.items[i];
        if (public_only && (s->parent != -1 || !s->is_pub)) continue;
        append_completion(out, first, s);
    }
    zirk_arena_destroy(arena);
}

// Completion without the checker. After `alias.` it lists the public declarations of the module
// the alias resolves to; elsewhere it lists the document's own declarations and the fixed
// keywords. No prefix filter is applied here.
void lsp_complete_fallback(LspServer *srv, const char *path, const char *text, u64 len, u64 cursor, StrBuf *out,
                           bool *first) {
    u64 s = cursor;
    while (s > 0 && ident_byte(text[s - 1])) s--;
    if (s > 0 && text[s - 1] == '.') {
        u64 a = s - 1;
        while (a > 0 && ident_byte(text[a - 1])) a--;
        // Needs a non-empty word before the dot that does not start with a digit, so `1.` is not
        // taken for an alias. For `gfx.dr` with the cursor at 6, s is 4 and a is 0, and the alias
        // is the 3 bytes `gfx`.
        if (a < s - 1 && !(text[a] >= '0' && text[a] <= '9')) {
            ZirkArena *arena = zirk_arena_create(65536);
            const char *file = arena ? resolve_import_alias(srv, path, text, len, text + a, (u32)(s - 1 - a), arena) : nullptr;
            u64 flen = 0;
            char *ftext = file ? read_file_contents(file, &flen) : nullptr;
            if (ftext) append_declarations(out, first, file, ftext, flen, true);
            free(ftext);
            zirk_arena_destroy(arena);
            // Returns even when the alias did not resolve or its file could not be read: the
            // document's own names and keywords do not belong after the dot.
            return;
        }
    }
    append_declarations(out, first, path, text, len, false);
    for (const char *w : kFallbackKeywords) {
        strbuf_append(out, *first ? "" : ",");
        *first = false;
        strbuf_appendf(out, "{\"label\":\"%s\",\"kind\":14,\"sortText\":\"9%s\"}", w, w);
    }
}

// Answers a completion request with exactly one response on every path; bad parameters or a failed
// allocation give an empty array. It owns the request, the text copy and the directory array, and
// frees them after the reply is sent.
void handle_completion(LspServer *srv, const JsonValue *id, const JsonValue *params) {
    const char *uri = json_get_string(params, "textDocument", "uri", nullptr);
    LspDocument *doc = uri ? lsp_doc_store_get(&srv->docs, uri) : nullptr;
    const JsonValue *pos = json_get(params, "position");
    const JsonValue *line = json_get(pos, "line"), *ch = json_get(pos, "character");
    u64 offset = 0;
    // The order matters: the document and both numbers are checked before they are used, and
    // negative values are refused before the casts to unsigned.
    if (!doc || !line || !ch || line->kind != JSON_NUMBER || ch->kind != JSON_NUMBER || line->number < 0 ||
        ch->number < 0 || !lsp_position_offset(doc->text, doc->length, (u64)line->number, (u64)ch->number, &offset)) {
        lsp_send_response(srv, id, "[]");
        return;
    }
    CompletionRequest *req = (CompletionRequest *)calloc(1, sizeof(CompletionRequest));
    if (!req) {
        lsp_send_response(srv, id, "[]");
        return;
    }
    uri_to_path(uri, req->path);
    // The document's text is copied: a check run meanwhile may not change it,
    // but the request owns what it reads.
    char *text = (char *)malloc(doc->length + 1);
    if (!text) {
        free(req);
        lsp_send_response(srv, id, "[]");
        return;
    }
    // The extra byte copies the terminator along with the text.
    memcpy(text, doc->text, doc->length + 1);
    req->text = text;
    req->length = doc->length;
    req->cursor = offset;
    req->line = (u32)line->number;
    req->character = (u32)ch->number;
    const char *trig = json_get_string(params, "context", "triggerCharacter", nullptr);
    req->trigger = trig ? trig[0] : 0;
    req->markdown = srv->markdown;
    const char **dirs = nullptr;
    req->dir_count = search_paths(srv, req->path, text, req->length, &dirs);
    req->dirs = dirs;
    const char *mod_dirs[64];
    u32 nm = 0;
    // Stops at 63 so that the standard library directory still fits in the 64-entry array. It goes
    // last, after the configured include paths.
    for (u32 i = 0; i < srv->include_count && nm < 63; i++) mod_dirs[nm++] = srv->include_paths[i];
    if (srv->stdlib_dir[0]) mod_dirs[nm++] = srv->stdlib_dir;
    req->module_dirs = mod_dirs;
    req->module_dir_count = nm;
    req->stdlib = srv->stdlib_dir[0] ? srv->stdlib_dir : nullptr;
    StrBuf out;
    strbuf_init(&out, 4096);
    strbuf_append(&out, "[");
    bool first = true;
    lsp_quiet_begin(srv);
    u32 r = lsp_complete(req, &out, &first);
    lsp_quiet_end(srv);
    // Cutting the buffer back to length 1 keeps the opening bracket and drops anything written
    // before the answer turned out to be empty.
    if (r == 0) {
        out.length = 1;
        out.data[1] = 0;
    } else if (r == 2) {
        out.length = 1;
        out.data[1] = 0;
        // The items written so far are gone, so the fallback's first item must again come without
        // a comma.
        first = true;
        lsp_complete_fallback(srv, req->path, text, req->length, offset, &out, &first);
    }
    strbuf_append(&out, "]");
    lsp_send_response(srv, id, out.data);
    strbuf_free(&out);
    free(dirs);
    free(text);
    free(req);
}
