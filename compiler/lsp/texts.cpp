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
