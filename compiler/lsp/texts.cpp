// Source texts and compiler positions: a one-text line table, the
// conversions between compiler positions (1-based lines, byte columns) and
// client columns, and location records.
#include <cstdlib>
#include <cstring>

#include "front/sys.h"
#include "lsp.h"

// The line starts of the last text asked about (keyed by address and length).
static struct {
    const char *table_text;
    u64 table_len;
    u32 *table;
    u32 table_count;
} lines;

u64 line_offset(const char *text, u64 len, u32 line) {
    if (line == 0) return 0;
    if (!(lines.table && lines.table_text == text && lines.table_len == len)) {
        u64 count = 1;
        for (u64 i = 0; i < len; i++) count += text[i] == '\n';
        u32 *t = count < 0xFFFFFFFFu ? (u32 *)realloc(lines.table, count * sizeof(u32)) : nullptr;
        if (!t) {
            // Without a table: walk the text.
            if (line == 1 || len == 0) return 0;
            u32 seen = 0;
            for (u64 i = 0; i < len; i++)
                if (text[i] == '\n' && ++seen == line - 1) return i + 1;
            return len;
        }
        lines.table = t;
        u32 k = 0;
        t[k++] = 0;
        for (u64 i = 0; i < len; i++)
            if (text[i] == '\n') t[k++] = (u32)(i + 1);
        lines.table_count = k;
        lines.table_text = text;
        lines.table_len = len;
    }
    if (line > lines.table_count) return len;
    return lines.table[line - 1];
}

u64 lsp_compiler_offset(const char *text, u64 len, u32 line, u32 col) {
    if (line == 0) line = 1;
    u64 pos = line_offset(text, len, line);
    if (line == 1) pos += zirk_bom_len(text, len);
    if (col) pos += col - 1;
    return pos < len ? pos : len;
}

// The units of text[start, pos) and whether pos was limited to len.
static u32 units_to(const char *text, u64 len, u32 line, u32 col, u64 *out_pos, bool *out_limited) {
    u64 start = line_offset(text, len, line);
    u64 pos = start;
    if (line == 1) pos += zirk_bom_len(text, len);
    if (col) pos += col - 1;
    *out_limited = pos > len;
    if (pos > len) pos = len;
    *out_pos = pos;
    if (start >= pos) return 0;
    return (u32)lsp_units(text + start, pos - start);
}

u32 lsp_client_col(const char *text, u64 len, u32 line, u32 col) {
    if (line == 0 || !text) return 0;
    u64 pos;
    bool limited;
    return units_to(text, len, line, col, &pos, &limited);
}

u32 lsp_client_col_after(const char *text, u64 len, u32 line, u32 col) {
    if (line == 0 || !text) return 1;
    u64 pos;
    bool limited;
    u32 n = units_to(text, len, line, col, &pos, &limited);
    if (limited || pos >= len || text[pos] == '\r' || text[pos] == '\n') return n + 1;
    u32 cp;
    if (lsp_utf8_char(text + pos, len - pos, &cp) == 0) return n + 1;
    u32 u;
    lsp_char_units(text + pos, len - pos, &u);
    return n + u;
}

void location_of(const char *path, const char *text, u64 len, u32 line, u64 start_offset, u64 length,
                 DefinitionLocation *out) {
    size_t n = strlen(path);
    if (n > LSP_PATH_MAX - 1) n = LSP_PATH_MAX - 1;
    memcpy(out->path, path, n);
    out->path[n] = 0;
    out->line = line ? (i32)line - 1 : 0;
    u64 ls = line_offset(text, len, line);
    if (start_offset > len) start_offset = len;
    out->start = start_offset > ls ? (i32)lsp_units(text + ls, start_offset - ls) : 0;
    if (start_offset + length > len) length = len - start_offset;
    out->end = out->start + (i32)lsp_units(text + start_offset, length);
}

// ---- Declaration sources ----

// Files declarations live in, kept between requests. The stamp is the
// file's nanosecond modification time mixed with its size: a save of the
// same size within one second still changes it.
enum : u32 { FILE_CACHE_MAX = 64 };

struct CachedFile {
    char *path;
    char *text;
    u64 length;
    u64 stamp;
};

static CachedFile file_cache[FILE_CACHE_MAX];
static u32 file_cache_count;

static bool same_path_folded(const char *a, const char *b) {
    size_t n = strlen(a);
    if (strlen(b) != n) return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i] == '\\' ? '/' : a[i], y = b[i] == '\\' ? '/' : b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

const char *decl_source(const char *path, const char *doc_path, const char *doc_text, u64 doc_len, u64 *out_length) {
    if (!path) return nullptr;
    if (doc_path && same_path_folded(path, doc_path)) {
        if (out_length) *out_length = doc_len;
        return doc_text;
    }
    u64 n = 0;
    const char *open = lsp_open_text(path, &n);
    if (open) {
        if (out_length) *out_length = n;
        return open;
    }
    u64 size = 0;
    i64 ns = zirk_file_stat_ns(path, &size);
    if (ns < 0) return nullptr;
    u64 stamp = ((u64)ns * 0x9E3779B97F4A7C15ull) ^ size;
    CachedFile *slot = nullptr;
    for (u32 i = 0; i < file_cache_count; i++)
        if (same_path_folded(file_cache[i].path, path)) {
            slot = &file_cache[i];
            break;
        }
    if (slot && slot->stamp == stamp) {
        if (out_length) *out_length = slot->length;
        return slot->text;
    }
    FILE *f = zirk_fopen(path, "rb");
    if (!f) return nullptr;
    StrBuf b;
    strbuf_init(&b, size + 1);
    char chunk[8192];
    size_t r;
    while ((r = fread(chunk, 1, sizeof chunk, f)) > 0) strbuf_append_n(&b, chunk, r);
    fclose(f);
    u32 bom = zirk_bom_len(b.data, b.length);
    if (bom) {
        memmove(b.data, b.data + bom, b.length - bom + 1);
        b.length -= bom;
    }
    if (!slot) {
        char *p = strdup(path);
        if (!p) {
            strbuf_free(&b);
            return nullptr;
        }
        if (file_cache_count == FILE_CACHE_MAX) {
            free(file_cache[0].path);
            free(file_cache[0].text);
            memmove(&file_cache[0], &file_cache[1], (FILE_CACHE_MAX - 1) * sizeof(CachedFile));
            file_cache_count--;
        }
        slot = &file_cache[file_cache_count++];
        slot->path = p;
    } else free(slot->text);
    slot->text = b.data;
    slot->length = b.length;
    slot->stamp = stamp;
    if (out_length) *out_length = b.length;
    return slot->text;
}
