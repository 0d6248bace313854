// The document store (open editor buffers keyed by URI), URIs and paths,
// client positions in the negotiated encoding, and the text lookups that let
// the compiler read unsaved buffers instead of files.
#include <cstdlib>
#include <cstring>

#include "front/sys.h"
#include "lsp.h"

// Holds the text of open buffers in an array searched linearly by URI, converts between URIs,
// paths and client positions, and answers reads of a path from an open buffer before the disk.
// lsp_doc_store_set copies the text in and stamps it; overlay_text and read_file_contents later
// find it by the document's path, not its URI. Position conversions share one process-wide
// encoding and one memo of line starts, both plain statics without locking. A pointer to a
// document or its text is good only until the store next changes.
static u64 doc_stamp;
// Stays within the known encodings: lsp_set_position_encoding turns a value above POS_UTF32 into
// POS_UTF16, which is also the protocol's default.
static u32 position_encoding = POS_UTF16;

// ---- Store ----

// A copy of the text with every lone CR turned into LF; null when memory runs out.
static char *copy_text(const char *text, u64 length) {
    char *t = (char *)malloc(length + 1);
    if (!t) return nullptr;
    if (length) memcpy(t, text, length);
    t[length] = 0;
    // Replacing byte for byte keeps the length, so offsets still fit the client's text, while code
    // that counts only LF, such as line_starts in facts.cpp, sees the same lines. CRLF stays as it
    // is: "a\r\r\nb" becomes "a\n\r\nb".
    for (u64 i = 0; i < length; i++)
        if (t[i] == '\r' && (i + 1 >= length || t[i + 1] != '\n')) t[i] = '\n';
    return t;
}

// The result points into the items array: a later set may move the array and a remove may put
// another document in this slot, so don't hold it across either.
LspDocument *lsp_doc_store_get(LspDocStore *s, const char *uri) {
    if (!uri) return nullptr;
    for (u32 i = 0; i < s->count; i++)
        if (strcmp(s->items[i].uri, uri) == 0) return &s->items[i];
    return nullptr;
}

// Returns null when memory runs out, and the store then still holds what it held before. Replacing
// the text of a known URI leaves its version, path and deps alone.
LspDocument *lsp_doc_store_set(LspDocStore *s, const char *uri, const char *text, u64 length) {
    // Copied before the old text is freed, so a failed copy loses nothing and text may even point
    // into the old buffer.
    char *t = copy_text(text, length);
    if (!t) return nullptr;
    LspDocument *d = lsp_doc_store_get(s, uri);
    if (d) {
        free(d->text);
        d->text = t;
        d->length = length;
        // One counter serves all documents, so a document closed and opened again gets a new stamp
        // rather than repeating an old one.
        d->stamp = ++doc_stamp;
        return d;
    }
    if (s->count == s->capacity) {
        u32 cap = s->capacity ? s->capacity * 2 : 64;
        LspDocument *items = (LspDocument *)realloc(s->items, cap * sizeof(LspDocument));
        if (!items) {
            free(t);
            return nullptr;
        }
        s->items = items;
        s->capacity = cap;
    }
    char *u = strdup(uri);
    if (!u) {
        free(t);
        return nullptr;
    }
    d = &s->items[s->count++];
    // realloc leaves the new slot unset; the zeroes make path and deps null, which doc_release and
    // the path lookups rely on.
    memset(d, 0, sizeof *d);
    d->uri = u;
    d->text = t;
    d->length = length;
    d->version = -1;
    d->stamp = ++doc_stamp;
    return d;
}

static void doc_release(LspDocument *d) {
    free(d->uri);
    free(d->path);
    free(d->text);
    for (u32 i = 0; i < d->dep_count; i++) free(d->deps[i]);
    free(d->deps);
}

void lsp_doc_store_remove(LspDocStore *s, const char *uri) {
    LspDocument *d = lsp_doc_store_get(s, uri);
    if (!d) return;
    doc_release(d);
    u32 i = (u32)(d - s->items);
    // The last document fills the hole, so the order of items is not kept. Removing the last one
    // just copies it onto itself.
    s->items[i] = s->items[--s->count];
}

void lsp_doc_store_free(LspDocStore *s) {
    for (u32 i = 0; i < s->count; i++) doc_release(&s->items[i]);
    free(s->items);
    memset(s, 0, sizeof *s);
}

// ---- Paths and URIs ----

bool lsp_same_path(const char *a, const char *b) {
    // A null path equals nothing, not even another null.
    if (!a || !b) return false;
    for (;; a++, b++) {
        char x = *a == '\\' ? '/' : *a;
        char y = *b == '\\' ? '/' : *b;
#ifdef _WIN32
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
#endif
        if (x != y) return false;
        if (!x) return true;
    }
}

// Folds separators, and on Windows ASCII case, exactly as lsp_same_path does, so equal paths hash
// equally. Change the two together. Null hashes like the empty string.
u64 lsp_path_hash(const char *p) {
    u64 h = 0xCBF29CE484222325ull;
    for (; p && *p; p++) {
        char c = *p == '\\' ? '/' : *p;
#ifdef _WIN32
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
#endif
        h = (h ^ (u8)c) * 0x100000001B3ull;
    }
    return h;
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool uri_to_path(const char *uri, char *out) {
    out[0] = 0;
    if (!uri) return false;
    static const char scheme[] = "file:///";
    if (strncmp(uri, scheme, sizeof scheme - 1) != 0) {
        size_t n = strlen(uri);
        if (n > LSP_PATH_MAX - 1) n = LSP_PATH_MAX - 1;
        memcpy(out, uri, n);
        out[n] = 0;
        return true;
    }
    const char *rest = uri + sizeof scheme - 1;
    size_t rn = strlen(rest);
    bool drive = (rn >= 2 && rest[1] == ':') ||
                 (rn >= 4 && rest[1] == '%' && rest[2] == '3' && (rest[3] == 'A' || rest[3] == 'a'));
    char raw[LSP_PATH_MAX];
    size_t n = 0;
    if (!drive) raw[n++] = '/';
    for (size_t i = 0; i < rn && n < LSP_PATH_MAX - 1; i++) raw[n++] = rest[i];
    raw[n] = 0;
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        int h, l;
        // Each escape is decoded once, so "%2541" yields "%41" and not "A". A malformed escape
        // stays as literal text. Decoding only shrinks the text, so out cannot overflow.
        if (raw[i] == '%' && i + 2 < n && (h = hexval(raw[i + 1])) >= 0 && (l = hexval(raw[i + 2])) >= 0) {
            char c = (char)(h * 16 + l);
            // An encoded NUL would end the path early and name another file.
            if (c == 0) {
                out[0] = 0;
                return false;
            }
            out[o++] = c;
            i += 2;
        } else out[o++] = raw[i];
    }
    out[o] = 0;
    return true;
}

void path_to_uri(const char *path, char *out) {
    static const char keep[] = "/-._~:!$&'()*+,;=@";
    static const char hex[] = "0123456789ABCDEF";
    size_t o = 0;
    bool drive = path[0] && path[1] == ':';
    const char *head = drive ? "file:///" : "file://";
    size_t hn = strlen(head);
    memcpy(out, head, hn);
    o = hn;
    // The margin leaves room for a three-byte escape and the closing NUL; a longer path is cut.
    for (size_t i = 0; path[i] && o < LSP_URI_MAX - 4; i++) {
        u8 c = (u8)path[i];
        if (c == '\\') c = '/';
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     (c != 0 && strchr(keep, c) != nullptr);
        if (c == ':' && i != 1) plain = false;
        if (plain) out[o++] = (char)c;
        else {
            out[o++] = '%';
            out[o++] = hex[c >> 4];
            out[o++] = hex[c & 15];
        }
    }
    out[o] = 0;
}

// ---- Positions ----

void lsp_set_position_encoding(u32 encoding) { position_encoding = encoding <= POS_UTF32 ? encoding : POS_UTF16; }
u32 lsp_position_encoding(void) { return position_encoding; }

const char *lsp_position_encoding_name(void) {
    return position_encoding == POS_UTF8 ? "utf-8" : position_encoding == POS_UTF32 ? "utf-32" : "utf-16";
}

// Bytes and units of the character at text (an invalid byte is one of each).
u32 lsp_char_units(const char *text, u64 length, u32 *out_units) {
    u32 cp = 0;
    u32 n = lsp_utf8_char(text, length, &cp);
    // Consuming one byte even here keeps the loops of lsp_units and lsp_units_bytes moving
    // forward.
    if (n == 0) {
        *out_units = 1;
        return 1;
    }
    // U+1F600 takes four bytes: 4 units in UTF-8, 1 in UTF-32, and 2 in UTF-16, where it is a
    // surrogate pair.
    if (position_encoding == POS_UTF8) *out_units = n;
    else if (position_encoding == POS_UTF32) *out_units = 1;
    else *out_units = cp >= 0x10000 ? 2 : 1;
    return n;
}

u64 lsp_units(const char *text, u64 length) {
    if (position_encoding == POS_UTF8) return length;
    u64 units = 0, i = 0;
    while (i < length) {
        u32 u;
        i += lsp_char_units(text + i, length - i, &u);
        units += u;
    }
    return units;
}

// The inverse of lsp_units. A count that ends inside a character rounds up to its end, so 1 UTF-16
// unit into U+1F600 gives 4 bytes; a count past the text gives length.
u64 lsp_units_bytes(const char *text, u64 length, u64 units) {
    u64 counted = 0, i = 0;
    while (counted < units && i < length) {
        u32 u;
        i += lsp_char_units(text + i, length - i, &u);
        counted += u;
    }
    return i < length ? i : length;
}

// The line starts of the last text positions were asked in, kept with a
// copy of it: each request on a document asks again, and counting the
// lines of a long document costs more than comparing it.
enum : u64 { LINE_MEMO_TEXT_MAX = 67108864 };
static char *lm_text;
static u64 lm_len;
static u64 *lm_starts;  // start of line k; lm_count entries
static u64 lm_count;

// False means there is no table and the caller must count lines itself. The memo is matched by
// content, not by pointer, since a buffer can be changed or reused at the same address.
static bool line_memo_for(const char *text, u64 length) {
    if (lm_text && lm_len == length && memcmp(lm_text, text, length) == 0) return lm_starts != nullptr;
    free(lm_text);
    free(lm_starts);
    lm_text = nullptr;
    lm_starts = nullptr;
    lm_count = 0;
    if (length > LINE_MEMO_TEXT_MAX) return false;
    u64 n = 1;
    for (u64 i = 0; i < length; i++)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= length || text[i + 1] != '\n'))) n++;
    lm_text = (char *)malloc(length + 1);
    lm_starts = (u64 *)malloc(n * sizeof(u64));
    if (!lm_text || !lm_starts) {
        free(lm_text);
        free(lm_starts);
        lm_text = nullptr;
        lm_starts = nullptr;
        return false;
    }
    memcpy(lm_text, text, length);
    lm_len = length;
    lm_starts[lm_count++] = 0;
    for (u64 i = 0; i < length; i++)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= length || text[i + 1] != '\n'))) lm_starts[lm_count++] = i + 1;
    return true;
}

void lsp_line_memo_free(void) {
    free(lm_text);
    free(lm_starts);
    lm_text = nullptr;
    lm_starts = nullptr;
    lm_len = lm_count = 0;
}

bool lsp_position_offset(const char *text, u64 length, u64 line, u64 character, u64 *out_offset) {
    u64 start = 0;
    if (line > 0 && line_memo_for(text, length)) {
        if (line >= lm_count) return false;
        start = lm_starts[line];
    } else if (line > 0) {
        // Without the memo the lines are walked here, by the same rule for line ends, so both ways
        // give the same start.
        u64 ends = 0, i = 0;
        while (i < length && ends < line) {
            if (text[i] == '\r') {
                i += (i + 1 < length && text[i + 1] == '\n') ? 2 : 1;
                ends++;
            } else if (text[i] == '\n') {
                i++;
                ends++;
            } else i++;
        }
        if (ends < line) return false;
        start = i;
    }
    u64 end = start;
    while (end < length && text[end] != '\r' && text[end] != '\n') end++;
    *out_offset = start + lsp_units_bytes(text + start, end - start, character);
    return true;
}

// ---- Text of a path ----

// The rename trial texts are not built yet: nothing is tried.
const char *lsp_open_text(const char *path, u64 *out_length) {
    // The text returned is borrowed and must not be freed by the caller.
    if (!path || !g_srv) return nullptr;
    const char *trial = lsp_trial_text(path, out_length, nullptr);  // a rename checking its result
    if (trial) return trial;
    for (u32 i = 0; i < g_srv->docs.count; i++) {
        LspDocument *d = &g_srv->docs.items[i];
        if (d->path && lsp_same_path(d->path, path)) {
            if (out_length) *out_length = d->length;
            return d->text;
        }
    }
    return nullptr;
}

const char *overlay_text(void *, const char *path, u64 *out_length, u64 *out_stamp) {
    // Called ahead of the lookup, so a path is recorded even when no open buffer answers for it.
    record_path(path);
    if (!path || !g_srv) return nullptr;
    const char *trial = lsp_trial_text(path, out_length, out_stamp);
    if (trial) return trial;
    for (u32 i = 0; i < g_srv->docs.count; i++) {
        LspDocument *d = &g_srv->docs.items[i];
        if (d->path && lsp_same_path(d->path, path)) {
            if (out_length) *out_length = d->length;
            if (out_stamp) *out_stamp = d->stamp;
            return d->text;
        }
    }
    return nullptr;
}

// The caller frees the result, which is a fresh copy without its byte order mark. Null covers an
// unreadable file and an empty one alike, but a text holding nothing except the mark gives an
// empty string.
char *read_file_contents(const char *path, u64 *out_length) {
    record_path(path);
    u64 n = 0;
    const char *open = lsp_open_text(path, &n);
    const char *src = open;
    char *disk = nullptr;
    if (!open) {
        FILE *f = zirk_fopen(path, "rb");
        if (!f) return nullptr;
        StrBuf b;
        strbuf_init(&b, 8192);
        char chunk[8192];
        size_t r;
        while ((r = fread(chunk, 1, sizeof chunk, f)) > 0) strbuf_append_n(&b, chunk, r);
        fclose(f);
        disk = b.data;
        n = b.length;
        src = disk;
    }
    if (n == 0) {
        free(disk);
        return nullptr;
    }
    u32 bom = zirk_bom_len(src, n);
    char *t = (char *)malloc(n - bom + 1);
    if (t) {
        memcpy(t, src + bom, n - bom);
        t[n - bom] = 0;
        if (out_length) *out_length = n - bom;
    }
    // disk is null when an open buffer was the source, so the store's own text is never freed
    // here.
    free(disk);
    return t;
}

// Compares raw bytes, with no allowance for a byte order mark or line ends. A file that cannot be
// opened counts as different.
bool differs_from_disk(const char *path, const char *text, u64 length) {
    FILE *f = zirk_fopen(path, "rb");
    if (!f) return true;
    char block[8192];
    u64 pos = 0;
    bool differs = false;
    for (;;) {
        size_t r = fread(block, 1, sizeof block, f);
        if (r == 0) break;
        // The length test comes first, so memcmp cannot read past the end of text.
        if (pos + r > length || memcmp(block, text + pos, r) != 0) {
            differs = true;
            break;
        }
        pos += r;
    }
    fclose(f);
    // Catches a file that is only a prefix of the text: every block matched, but the file ended
    // early.
    return differs || pos != length;
}
