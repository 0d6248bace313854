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
    // Entry k holds the byte offset where line k + 1 starts. The array is reused and resized from
    // one text to the next.
    u32 *table;
    u32 table_count;
} lines;

u64 line_offset(const char *text, u64 len, u32 line) {
    if (line == 0) return 0;
    if (!(lines.table && lines.table_text == text && lines.table_len == len)) {
        u64 count = 1;
        for (u64 i = 0; i < len; i++) count += text[i] == '\n';
        // If realloc fails, the old table and its key are still intact and go on serving the text
        // they were built for.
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
    // Column 0 means no column and stays at the line's start, like column 1.
    if (col) pos += col - 1;
    // The limit is the end of the text, not of the line: a column that is too large can land on a
    // later line.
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

// Gives the client column just behind the character at the position, so that with lsp_client_col
// it forms a range that is not empty. That is why the answer without a line or text is 1, not 0.
u32 lsp_client_col_after(const char *text, u64 len, u32 line, u32 col) {
    if (line == 0 || !text) return 1;
    u64 pos;
    bool limited;
    u32 n = units_to(text, len, line, col, &pos, &limited);
    // At a line end, or at or past the end of the text, there is no character to measure, so one
    // unit is added.
    if (limited || pos >= len || text[pos] == '\r' || text[pos] == '\n') return n + 1;
    u32 cp;
    // Bytes that do not decode as a character also count as one unit.
    if (lsp_utf8_char(text + pos, len - pos, &cp) == 0) return n + 1;
    u32 u;
    lsp_char_units(text + pos, len - pos, &u);
    return n + u;
}

void location_of(const char *path, const char *text, u64 len, u32 line, u64 start_offset, u64 length,
                 DefinitionLocation *out) {
    size_t n = strlen(path);
    // A longer path is cut so that the terminator still fits.
    if (n > LSP_PATH_MAX - 1) n = LSP_PATH_MAX - 1;
    memcpy(out->path, path, n);
    out->path[n] = 0;
    out->line = line ? (i32)line - 1 : 0;
    u64 ls = line_offset(text, len, line);
    // The start is limited first; otherwise the subtraction that limits the length below could
    // wrap around.
    if (start_offset > len) start_offset = len;
    out->start = start_offset > ls ? (i32)lsp_units(text + ls, start_offset - ls) : 0;
    if (start_offset + length > len) length = len - start_offset;
    out->end = out->start + (i32)lsp_units(text + start_offset, length);
}

// ---- Declaration sources ----

// Files declarations live in, kept between requests. The stamp is the
// file's nanosecond modification time mixed with its size: a save of the
// same size within one second still changes it. Paths are compared as the
// platform's files are named (on Linux, names differing in case are
// different files).
enum : u32 { FILE_CACHE_MAX = 64 };

struct CachedFile {
    char *path;
    char *text;
    u64 length;
    u64 stamp;
};

static CachedFile file_cache[FILE_CACHE_MAX];
static u32 file_cache_count;

// Looks for a file's text in order of freshness: the requesting document, another open buffer, the
// cache, then the disk. The caller must not free the result. Cached text lasts only until a later
// call reloads or evicts that file, so it should not be kept across calls. Null means there is no
// path or the file cannot be read.
const char *decl_source(const char *path, const char *doc_path, const char *doc_text, u64 doc_len, u64 *out_length) {
    if (!path) return nullptr;
    if (doc_path && lsp_same_path(path, doc_path)) {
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
    // A file that can no longer be examined yields null even if an older text is still cached.
    if (ns < 0) return nullptr;
    u64 stamp = ((u64)ns * 0x9E3779B97F4A7C15ull) ^ size;
    CachedFile *slot = nullptr;
    for (u32 i = 0; i < file_cache_count; i++)
        if (lsp_same_path(file_cache[i].path, path)) {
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
    // The size is only a starting capacity. The length comes from what is actually read, as the
    // file may change in between.
    strbuf_init(&b, size + 1);
    char chunk[8192];
    size_t r;
    while ((r = fread(chunk, 1, sizeof chunk, f)) > 0) strbuf_append_n(&b, chunk, r);
    fclose(f);
    u32 bom = zirk_bom_len(b.data, b.length);
    if (bom) {
        // The + 1 moves the terminator along with the text.
        memmove(b.data, b.data + bom, b.length - bom + 1);
        b.length -= bom;
    }
    if (!slot) {
        // The path is copied before anything is evicted, so a failed copy leaves the cache as it
        // was.
        char *p = strdup(path);
        if (!p) {
            strbuf_free(&b);
            return nullptr;
        }
        // The entry that was added first goes, and the rest move down. Neither a hit nor a reload
        // changes an entry's place.
        if (file_cache_count == FILE_CACHE_MAX) {
            free(file_cache[0].path);
            free(file_cache[0].text);
            memmove(&file_cache[0], &file_cache[1], (FILE_CACHE_MAX - 1) * sizeof(CachedFile));
            file_cache_count--;
        }
        slot = &file_cache[file_cache_count++];
        slot->path = p;
    } else free(slot->text);
    // The cache takes over the buffer, which is why b is not freed here.
    slot->text = b.data;
    slot->length = b.length;
    slot->stamp = stamp;
    if (out_length) *out_length = b.length;
    return slot->text;
}

// ---- Words, members and doc comments ----

static bool word_char(char c) {
    // ASCII only: a byte of a multi-byte character ends a word.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Finds word as a whole word within [from, to) and gives its offset in text, or -1. In "x foobar
// foo", searching for "foo" skips offset 2 and gives 9. The character before the match is checked
// even when it lies before from, so a search starting inside a word does not match its tail.
static i64 find_word(const char *text, u64 from, u64 to, const char *word, u32 word_len) {
    for (u64 i = from; i + word_len <= to; i++)
        if (memcmp(text + i, word, word_len) == 0 && (i == 0 || !word_char(text[i - 1])) &&
            (i + word_len >= to || !word_char(text[i + word_len])))
            return (i64)i;
    return -1;
}

i64 word_on_line(const char *text, u64 len, u32 line, u32 col, const char *word, u32 word_len) {
    if (word_len == 0) return -1;
    u64 s = line_offset(text, len, line), e = s;
    while (e < len && text[e] != '\n') e++;
    // The search starts at the column, so that in "let a = a;" column 9 finds the second "a" at
    // offset 8 of the line and not the one at 4. If nothing follows the column, the whole line is
    // searched.
    if (col >= 2) {
        u64 from = s + (line == 1 ? zirk_bom_len(text, len) : 0) + col - 1;
        if (from > len) from = len;
        i64 hit = find_word(text, from, e, word, word_len);
        if (hit >= 0) return hit;
    }
    return find_word(text, s, e, word, word_len);
}

void comment_text(const char *start, const char *end, StrBuf *out) {
    if (end - start >= 2 && start[0] == '/' && start[1] == '/') {
        const char *p = start + 2;
        while (p < end && *p == '/') p++;
        // Only one space goes, so deeper indentation in the comment survives.
        if (p < end && *p == ' ') p++;
        const char *q = end;
        while (q > p && (q[-1] == ' ' || q[-1] == '\r' || q[-1] == '\n')) q--;
        strbuf_append_n(out, p, (u64)(q - p));
        strbuf_append_n(out, "\n", 1);
        return;
    }
    const char *p = start;
    if (p < end && *p == '/') p++;
    while (p < end && *p == '*') p++;
    const char *stop = end;
    // The closing marker is optional, since callers also pass a block that is cut off before it
    // ends.
    if (stop - p >= 2 && stop[-2] == '*' && stop[-1] == '/') stop -= 2;
    while (p < stop) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(stop - p));
        const char *le = nl ? nl : stop;
        const char *a = p;
        while (a < le && (*a == ' ' || *a == '\t')) a++;
        if (a < le && *a == '*' && !(a + 1 < le && a[1] == '/')) {
            a++;
            if (a < le && *a == ' ') a++;
        }
        const char *z = le;
        while (z > a && (z[-1] == '\t' || z[-1] == '\r' || z[-1] == ' ' || z[-1] == '*')) z--;
        bool last = !nl;
        // Empty lines inside the block are kept as paragraph breaks; only an empty last line,
        // usually the one with the closing marker, is dropped.
        if (z > a || !last) {
            strbuf_append_n(out, a, (u64)(z - a));
            strbuf_append_n(out, "\n", 1);
        }
        p = nl ? nl + 1 : stop;
    }
}

static void strip_tail(StrBuf *out, u64 from) {
    // Stopping at from protects text that was in the buffer before the caller began to append.
    while (out->length > from && (out->data[out->length - 1] == ' ' || out->data[out->length - 1] == '\n'))
        out->data[--out->length] = 0;
}

// The line [s, e) without leading blanks and trailing whitespace.
static void trimmed(const char *text, u64 s, u64 e, u64 *a, u64 *z) {
    while (s < e && (text[s] == ' ' || text[s] == '\t')) s++;
    while (e > s && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) e--;
    *a = s;
    *z = e;
}

// Appends the comment that belongs to the declaration on a line. A run of // lines directly above
// comes first, then a block comment ending on the line above, and last a comment behind the code
// on the line itself. Nothing is appended if none is found.
void doc_comment(const char *text, u64 len, u32 line, StrBuf *out) {
    if (line == 0) return;
    u64 from = out->length;
    if (line > 1) {
        u64 top = 0, bottom = 0;  // the // block, as line numbers
        for (u32 l = line - 1; l >= 1; l--) {
            u64 s = line_offset(text, len, l), e = line_offset(text, len, l + 1);
            if (e > s && text[e - 1] == '\n') e--;
            if (l == 1) s += zirk_bom_len(text, len);
            u64 a, z;
            trimmed(text, s, e, &a, &z);
            // A blank line ends the search, so a comment separated from the declaration by one
            // does not belong to it.
            if (z - a < 2) break;
            if (text[a] == '/' && text[a + 1] == '/') {
                if (!bottom) bottom = l;
                top = l;
                if (l == 1) break;
                continue;
            }
            if (l == line - 1 && z - a >= 2 && text[z - 2] == '*' && text[z - 1] == '/') {
                // A block comment ending on the line above.
                u64 k = z - 2;
                while (k > 0 && !(text[k - 1] == '/' && text[k] == '*')) k--;
                if (k > 0) {
                    u64 open = k - 1, ls = open;
                    while (ls > 0 && text[ls - 1] != '\n') ls--;
                    bool alone = true;
                    for (u64 i = ls; i < open; i++) alone = alone && (text[i] == ' ' || text[i] == '\t');
                    // A block that starts behind code describes that code, not the declaration
                    // below, so it is left out.
                    if (alone) comment_text(text + open, text + z, out);
                }
            }
            break;
        }
        // top is still 0 when no // line was found, and then the loop does not run.
        for (u64 l = top; top && l <= bottom; l++) {
            u64 s = line_offset(text, len, (u32)l), e = line_offset(text, len, (u32)l + 1);
            if (l == 1) s += zirk_bom_len(text, len);
            while (s < e && (text[s] == ' ' || text[s] == '\t')) s++;
            comment_text(text + s, text + e, out);
        }
    }
    if (out->length == from) {
        // A trailing comment on the declaration's own line, after some code.
        u64 s = line_offset(text, len, line), e = s;
        while (e < len && text[e] != '\n') e++;
        bool code = false;
        for (u64 i = s; i < e; i++) {
            // Strings are stepped over, escapes included, so that a // inside quotes is not taken
            // for a comment.
            if (text[i] == '"') {
                code = true;
                for (i++; i < e && text[i] != '"'; i++)
                    if (text[i] == '\\') i++;
                continue;
            }
            if (i + 1 < e && text[i] == '/' && (text[i + 1] == '/' || text[i + 1] == '*')) {
                // A comment with no code before it is not a trailing comment, so the search ends
                // without a result.
                if (!code) break;
                // A block comment that does not close on this line is taken up to the line's end.
                u64 stop = e;
                if (text[i + 1] == '*')
                    for (u64 k = i + 2; k + 1 < e; k++)
                        if (text[k] == '*' && text[k + 1] == '/') {
                            stop = k + 2;
                            break;
                        }
                comment_text(text + i, text + stop, out);
                break;
            }
            if (text[i] != ' ' && text[i] != '\t') code = true;
        }
    }
    strip_tail(out, from);
}

// Appends the comment at the top of a text and tells whether it added anything. One first line
// starting with @ may come before it. Either a single block comment or a run of // lines counts:
// "// a", "// b", a blank line, "// c" gives only "a" and "b".
bool lsp_module_doc(const char *text, u64 len, StrBuf *out) {
    u64 from = out->length;
    u64 i = zirk_bom_len(text, len);
    auto skip_ws = [&]() {
        while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) i++;
    };
    skip_ws();
    if (i < len && text[i] == '@') {
        while (i < len && text[i] != '\n') i++;
        skip_ws();
    }
    if (i + 1 < len && text[i] == '/' && text[i + 1] == '*') {
        u64 k = i + 2;
        while (k + 1 < len && !(text[k] == '*' && text[k + 1] == '/')) k++;
        // An unclosed block runs to the end of the text.
        u64 end = k + 1 < len ? k + 2 : len;
        comment_text(text + i, text + end, out);
    } else {
        while (i + 1 < len && text[i] == '/' && text[i + 1] == '/') {
            u64 e = i;
            while (e < len && text[e] != '\n') e++;
            comment_text(text + i, text + e, out);
            // Whitespace up to the next line; a blank line ends the block.
            u32 newlines = 0;
            i = e;
            while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
                if (text[i++] == '\n' && ++newlines == 2) break;
            if (newlines >= 2) break;
        }
    }
    strip_tail(out, from);
    return out->length > from;
}

u32 member_line(const char *text, u64 len, u32 decl_line, const char *member_path, const char *name, u32 name_len) {
    u64 i = line_offset(text, len, decl_line);
    u32 line = decl_line;
    u32 depth = 0;
    // With a member_path, names count only after that word has been seen in the body; without one
    // the search is open from the first brace.
    bool entered = false, passed = !member_path;
    u32 mp_len = member_path ? (u32)strlen(member_path) : 0;
    while (i < len) {
        char c = text[i];
        if (c == '\n') {
            line++;
            i++;
        } else if (c == '"') {
            // A string also ends at a newline, so a stray quote cannot swallow the lines below it.
            for (i++; i < len && text[i] != '"' && text[i] != '\n'; i++)
                if (text[i] == '\\') i++;
            if (i < len && text[i] == '"') i++;
        } else if (c == '/' && i + 1 < len && text[i + 1] == '/') {
            while (i < len && text[i] != '\n') i++;
            if (i >= len) return 0;
        } else if (c == '/' && i + 1 < len && text[i + 1] == '*') {
            // Block comments nest, so each inner opening needs its own close.
            u32 level = 1;
            for (i += 2; i < len && level; i++) {
                if (text[i] == '\n') line++;
                else if (text[i] == '/' && i + 1 < len && text[i + 1] == '*') level++, i++;
                else if (text[i] == '*' && i + 1 < len && text[i + 1] == '/') level--, i++;
            }
            if (level) return 0;
        } else if (c == '{') {
            depth++;
            entered = true;
            i++;
        } else if (c == '}') {
            // The outermost brace has closed: the body is over and the name was not in it.
            if (depth <= 1 && entered) return 0;
            // A closing brace ahead of the first opening one must not wrap depth below 0.
            if (depth) depth--;
            i++;
        } else if (word_char(c) && (i == 0 || !word_char(text[i - 1]))) {
            u64 e = i;
            while (e < len && word_char(text[e])) e++;
            if (depth > 0 && entered) {
                if (!passed) {
                    if (e - i == mp_len && memcmp(text + i, member_path, mp_len) == 0) passed = true;
                } else if (e - i == name_len && memcmp(text + i, name, name_len) == 0) {
                    u64 k = e;
                    while (k < len && (text[k] == ' ' || text[k] == '\t')) k++;
                    // What follows tells a member from a mere mention: "width: i32" matches,
                    // "width + 1" does not.
                    if (k >= len || strchr(":=,;({}\r\n", text[k])) return line;
                }
            }
            i = e;
        } else i++;
    }
    return 0;
}

// ---- Documentation of declarations ----

bool lsp_decl_doc(u32 kind, const char *decl_path, u32 decl_line, const char *container, const char *name,
                  u32 name_len, const char *doc_path, const char *doc_text, u64 doc_len, StrBuf *out) {
    if (!decl_path || !out) return false;
    u64 n = 0;
    const char *src = decl_source(decl_path, doc_path, doc_text, doc_len, &n);
    if (!src) return false;
    switch (kind) {
    case 5: case 6: case 7: case 8: case 11:
        doc_comment(src, n, decl_line, out);
        break;
    case 9: case 10: case 13: case 14: case 15:
        if (container) {
            // The member's own line inside its container's body.
            const char *dot = strchr(container, '.');
            // For a container "A.B" the part after the dot is passed on, so the search first finds
            // "B" and then the member. If no line is found, nothing is appended rather than the
            // container's own comment.
            u32 line = name ? member_line(src, n, decl_line, dot ? dot + 1 : nullptr, name, name_len) : 0;
            if (line) doc_comment(src, n, line, out);
        } else doc_comment(src, n, decl_line, out);
        break;
    case 12:
        lsp_module_doc(src, n, out);
        break;
    default:
        break;
    }
    // The whole buffer is tested, so out should be empty on entry if the answer is to be about
    // this declaration.
    return out->length > 0;
}

void lsp_json_escape(StrBuf *out, const char *s) {
    // A null string appends nothing, and append_code does the same.
    if (s) lsp_json_text(out, s, strlen(s), JSON_TEXT_MARKDOWN);
}

void append_md(StrBuf *out, const char *s) { lsp_json_escape(out, s); }

void append_code(StrBuf *out, const char *s) {
    if (s) lsp_json_text(out, s, strlen(s), JSON_TEXT_CODE);
}

bool word_is(const char *text, u64 len, const char *word) {
    // Comparing the lengths first means text needs no terminator, and "for" does not match the
    // first two letters "fo". A null on either side gives false.
    return text && word && strlen(word) == len && memcmp(text, word, len) == 0;
}
