// Which region a byte of a file lies in and whether it is code (not a
// comment, not a string, not localisation or resource data); the keys of
// translatable strings and their entries; and the definitions the type
// checker does not report: a key to its entry and back, and a label use in
// a #bytecode function to its label(...) line. Whether a byte is code is
// answered from states kept for the last text asked about.
#include <cstdlib>
#include <cstring>

#include "lsp.h"

char region_name[32] = "code";

static bool word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A region header at line start ls: `#name` (at most 31 letters) alone on its
// line or before a comment. The end of its name, or 0 when the line is none.
static u64 header_name_end(const char *text, u64 len, u64 ls) {
    if (text[ls] != '#' || ls + 1 >= len || !letter(text[ls + 1])) return 0;
    u64 e = ls + 1;
    while (e < len && letter(text[e]) && e - ls - 1 < 31) e++;
    u64 k = e;
    while (k < len && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r')) k++;
    return k >= len || text[k] == '\n' || text[k] == '/' ? e : 0;
}

void region_at(const char *text, u64 len, u64 offset) {
    strcpy(region_name, "code");
    u64 ls = 0;
    while (ls < len && ls <= offset) {
        if (u64 e = header_name_end(text, len, ls)) {
            memcpy(region_name, text + ls + 1, e - ls - 1);
            region_name[e - ls - 1] = 0;
        }
        const char *nl = (const char *)memchr(text + ls, '\n', len - ls);
        if (!nl) break;
        ls = (u64)(nl - text) + 1;
    }
}

// The scanner's state at the top of its loop: where it is and the braces
// open there (1: an interpolation's).
struct CodeState {
    u64 b;
    u32 depth;
    u8 stack[64];
};

// The last text asked about is kept with the scanner's state about every
// 4 KiB, so the next question about the same text resumes near its offset
// instead of reading the text from its start again.
enum : u64 { MEMO_STEP = 4096, MEMO_TEXT_MAX = 67108864 };
static char *memo_text;
static u64 memo_len;
static CodeState *memo_points;
static u32 memo_count, memo_cap;
// The region headers of the kept text: where each header line starts and
// the region it opens (a header line as region_at reads one).
struct KeptHeader {
    u64 at;
    char name[32];
};
static KeptHeader *memo_headers;
static u32 memo_header_count;
static bool memo_headers_ok;

static void memo_find_headers(const char *text, u64 len) {
    free(memo_headers);
    memo_headers = nullptr;
    memo_header_count = 0;
    memo_headers_ok = true;
    u32 cap = 0;
    u64 ls = 0;
    while (ls < len) {
        if (u64 e = header_name_end(text, len, ls)) {
            if (memo_header_count == cap) {
                cap = cap ? cap * 2 : 8;
                KeptHeader *g = (KeptHeader *)realloc(memo_headers, (u64)cap * sizeof(KeptHeader));
                if (!g) {
                    memo_headers_ok = false;
                    return;
                }
                memo_headers = g;
            }
            KeptHeader *h = &memo_headers[memo_header_count++];
            h->at = ls;
            memcpy(h->name, text + ls + 1, e - ls - 1);
            h->name[e - ls - 1] = 0;
        }
        const char *nl = (const char *)memchr(text + ls, '\n', len - ls);
        if (!nl) break;
        ls = (u64)(nl - text) + 1;
    }
}

// region_at over the kept headers: the last header line starting at or
// before the offset.
static void memo_region_at(u64 offset) {
    strcpy(region_name, "code");
    u32 lo = 0, hi = memo_header_count;
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (memo_headers[mid].at <= offset) lo = mid + 1;
        else hi = mid;
    }
    if (lo > 0) strcpy(region_name, memo_headers[lo - 1].name);
}

static void memo_point(const CodeState *st) {
    if (memo_count == memo_cap) {
        u32 cap = memo_cap ? memo_cap * 2 : 64;
        CodeState *g = (CodeState *)realloc(memo_points, (u64)cap * sizeof(CodeState));
        if (!g) return;
        memo_points = g;
        memo_cap = cap;
    }
    memo_points[memo_count++] = *st;
}

// Runs the scan from st up to offset: false when offset is in a comment or
// a string. With record, states are kept on the way.
static bool code_scan(const char *text, u64 len, u64 offset, CodeState *st, bool record) {
    u64 b = st->b;
    u32 depth = st->depth;
    u8 *stack = st->stack;
    u64 next_point = (b / MEMO_STEP + 1) * MEMO_STEP;
    while (b < len && b <= offset) {
        if (record && b >= next_point) {
            st->b = b;
            st->depth = depth;
            memo_point(st);
            next_point = (b / MEMO_STEP + 1) * MEMO_STEP;
        }
        if (text[b] == 'r' && b + 3 < len && text[b + 1] == '"' && text[b + 2] == '"' && text[b + 3] == '"' &&
            (b == 0 || !word_byte(text[b - 1]))) {
            u64 k = b + 4;
            while (k + 2 < len && !(text[k] == '"' && text[k + 1] == '"' && text[k + 2] == '"')) k++;
            if (k + 2 >= len) return false;
            u64 end = k + 3;
            if (end > offset) return false;
            b = end;
            continue;
        }
        if (text[b] == '/' && b + 1 < len && text[b + 1] == '/') {
            u64 k = b;
            while (k < len && text[k] != '\n') k++;
            if (k > offset) return false;
            b = k;
            continue;
        }
        if (text[b] == '/' && b + 1 < len && text[b + 1] == '*') {
            u32 level = 1;
            u64 k = b + 2;
            while (k < len && level > 0) {
                if (text[k] == '/' && k + 1 < len && text[k + 1] == '*') level++, k += 2;
                else if (text[k] == '*' && k + 1 < len && text[k + 1] == '/') level--, k += 2;
                else k++;
            }
            if (k > offset) return false;
            b = k;
            continue;
        }
        if (text[b] == '{') {
            if (depth < 64) stack[depth++] = 0;
            b++;
            continue;
        }
        if (text[b] == '}') {
            // The end of an interpolation: the string goes on from its brace.
            if (depth > 0 && stack[--depth] == 1) goto string_body;
            b++;
            continue;
        }
        if (text[b] == '"') {
            b++;
        string_body:
            while (b < len && text[b] != '{' && text[b] != '\n' && text[b] != '"') b += text[b] == '\\' ? 2 : 1;
            if (b >= offset) return false;
            if (b < len && text[b] == '{' && depth < 64) stack[depth++] = 1;
            b++;
            continue;
        }
        b++;
    }
    return true;
}

// The kept states for this text, made when it is not the kept one.
static bool memo_for(const char *text, u64 len) {
    if (memo_text && memo_len == len && memcmp(memo_text, text, len) == 0) return memo_count > 0;
    free(memo_text);
    memo_text = nullptr;
    memo_count = 0;
    if (len > MEMO_TEXT_MAX) return false;
    memo_text = (char *)malloc(len + 1);
    if (!memo_text) return false;
    memcpy(memo_text, text, len);
    memo_len = len;
    CodeState st = {};
    memo_point(&st);
    code_scan(text, len, UINT64_MAX, &st, true);
    memo_find_headers(text, len);
    return memo_count > 0;
}

bool lsp_offset_is_code(const char *text, u64 len, u64 offset) {
    bool kept = memo_for(text, len);
    if (kept && memo_headers_ok) memo_region_at(offset);
    else region_at(text, len, offset);
    if (strcmp(region_name, "localization") == 0 || strcmp(region_name, "resource") == 0) return false;
    CodeState st = {};
    if (kept) {
        u32 lo = 0, hi = memo_count;  // the last state at or before offset
        while (hi - lo > 1) {
            u32 mid = (lo + hi) / 2;
            if (memo_points[mid].b <= offset) lo = mid;
            else hi = mid;
        }
        st = memo_points[lo];
    }
    return code_scan(text, len, offset, &st, false);
}

void lsp_regions_memo_free(void) {
    free(memo_text);
    free(memo_points);
    free(memo_headers);
    memo_headers = nullptr;
    memo_header_count = 0;
    memo_text = nullptr;
    memo_points = nullptr;
    memo_len = 0;
    memo_count = memo_cap = 0;
}

static u64 line_start_of(const char *text, u64 pos) {
    while (pos > 0 && text[pos - 1] != '\n') pos--;
    return pos;
}

static u64 skip_blanks(const char *text, u64 len, u64 i) {
    while (i < len && (text[i] == ' ' || text[i] == '\t')) i++;
    return i;
}

// Whether the quote at q is preceded, after blanks, by "@t(".
static bool after_t_call(const char *text, u64 q) {
    u64 i = q;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) i--;
    return i >= 3 && text[i - 3] == '@' && text[i - 2] == 't' && text[i - 1] == '(';
}

static bool key_on_line(const char *text, u64 len, u64 probe, u64 *ks, u64 *ke, bool *entry, int rounds) {
    u64 ls = line_start_of(text, probe < len ? probe : len);
    u64 i = ls;
    while (i < len && text[i] != '\n') {
        if (text[i] == '/' && i + 1 < len && text[i + 1] == '/') break;
        if (text[i] != '"') {
            i++;
            continue;
        }
        u64 open = i++;
        while (i < len && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
        if (i >= len || text[i] != '"') break;  // not closed on its line
        u64 close = i++;
        if (open < probe && close >= probe) {
            *ks = open + 1;
            *ke = close;
            if (after_t_call(text, open)) {
                *entry = false;
                return true;
            }
            region_at(text, len, probe);
            if (strcmp(region_name, "localization") != 0) return false;
            if (skip_blanks(text, len, ls) != open) return false;
            u64 a = skip_blanks(text, len, close + 1);
            if (a < len && text[a] == '{') {
                *entry = true;
                return true;
            }
            return false;
        }
    }
    region_at(text, len, probe);
    if (strcmp(region_name, "localization") != 0 || rounds > 0) return false;
    u64 f = skip_blanks(text, len, ls);
    if (f >= len || text[f] == '\n' || text[f] == '\r' || text[f] == '"' || text[f] == '#' || text[f] == '}') return false;
    // A translation line: the entry's key line is above it.
    u64 cur = ls;
    while (cur > 0) {
        u64 prev = line_start_of(text, cur - 1);
        u64 s = skip_blanks(text, len, prev);
        u64 e = cur - 1;  // the newline
        while (e > s && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) e--;
        if (s < len && text[s] == '"') return key_on_line(text, len, s + 1, ks, ke, entry, rounds + 1);
        if (s < len && text[s] == '}') return false;
        if (e > s && text[e - 1] == '{') return false;
        cur = prev;
    }
    return false;
}

bool loc_key_at(const char *text, u64 len, u64 cursor, u64 *key_start, u64 *key_end, bool *is_entry) {
    if (cursor > len) return false;
    u64 probe = cursor;
    bool moved = false;
    for (u64 k = 0; k < 3 && !moved; k++) {
        if (cursor < k) break;
        u64 at = cursor - k;
        if (at + 2 < len && text[at] == '@' && text[at + 1] == 't' && text[at + 2] == '(' && (at == 0 || !word_byte(text[at - 1]))) {
            u64 q = skip_blanks(text, len, at + 3);
            if (q < len && text[q] == '"') {
                probe = q + 1;
                moved = true;
            }
        }
    }
    if (!moved && cursor < len && text[cursor] == '"' && (cursor == 0 || text[cursor - 1] != '\\')) probe = cursor + 1;
    return key_on_line(text, len, probe, key_start, key_end, is_entry, 0);
}

i64 loc_entry(const char *text, u64 len, const char *key, u64 key_len) {
    u64 ls = 0;
    bool found = false;
    while (ls < len) {
        u64 s = skip_blanks(text, len, ls);
        const char *nl = (const char *)memchr(text + ls, '\n', len - ls);
        u64 next = nl ? (u64)(nl - text) + 1 : len;
        if (!found) {
            if (len - s > 12 && memcmp(text + s, "#localization", 13) == 0) found = true;
        } else {
            if (s < len && text[s] == '#') return -1;
            if (s + key_len + 2 <= len && text[s] == '"' && memcmp(text + s + 1, key, key_len) == 0 &&
                text[s + 1 + key_len] == '"')
                return (i64)s;
        }
        ls = next;
    }
    return -1;
}

static u32 line_of(const char *text, u64 pos) {
    u32 line = 1;
    for (u64 i = 0; i < pos; i++) line += text[i] == '\n';
    return line;
}

int lsp_region_definition_at(const char *doc_path, const char *text, u64 len, u64 cursor, DefinitionLocation *out) {
    if (cursor > len) return 0;
    u64 ks, ke;
    bool entry;
    if (loc_key_at(text, len, cursor, &ks, &ke, &entry)) {
        u64 klen = ke - ks;
        i64 target = -1;
        if (!entry) target = loc_entry(text, len, text + ks, klen);
        else if (len > klen + 4) {
            for (u64 i = 0; i + 4 + klen < len && target < 0; i++) {
                if (!(text[i] == '@' && text[i + 1] == 't' && text[i + 2] == '(')) continue;
                u64 q = skip_blanks(text, len, i + 3);
                if (q + klen + 1 < len && text[q] == '"' && memcmp(text + q + 1, text + ks, klen) == 0 &&
                    text[q + 1 + klen] == '"')
                    target = (i64)q;
            }
        }
        if (target < 0) return 1;
        location_of(doc_path, text, len, line_of(text, (u64)target), (u64)target + 1, klen, out);
        return 2;
    }
    region_at(text, len, cursor);
    if (strcmp(region_name, "bytecode") != 0 || !lsp_offset_is_code(text, len, cursor)) return 0;
    u64 ws = cursor, we = cursor;
    while (ws > 0 && word_byte(text[ws - 1])) ws--;
    while (we < len && word_byte(text[we])) we++;
    if (we == ws) return 0;
    u64 wl = we - ws;
    u64 from = 0;
    for (u64 i = ws; i >= 3; i--) {
        if (text[i - 3] == 'f' && text[i - 2] == 'n' && text[i - 1] == ' ' && (i - 3 == 0 || !word_byte(text[i - 4]))) {
            from = i - 3;
            break;
        }
    }
    for (u64 i = from; i + wl <= len; i++) {
        if (i > ws && i + 3 <= len && text[i] == 'f' && text[i + 1] == 'n' && text[i + 2] == ' ' && !word_byte(text[i - 1]))
            break;
        if (memcmp(text + i, text + ws, wl) != 0 || (i > 0 && word_byte(text[i - 1])) ||
            (i + wl < len && word_byte(text[i + wl])))
            continue;
        u64 p = i;
        while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) p--;
        if (p >= 6 && memcmp(text + p - 6, "label(", 6) == 0) {
            location_of(doc_path, text, len, line_of(text, i), i, wl, out);
            return 2;
        }
    }
    return 0;
}
