// JSON values, the UTF-8 helpers that keep written text valid, the escaping
// writer and StrBuf, the growable text every writer of the server appends to.
#include <cstdlib>
#include <cstring>

#include "front/sys.h"
#include "lsp.h"

// ---- UTF-8 ----

u32 lsp_utf8_char(const char *text, u64 length, u32 *out_cp) {
    // Returns the byte length of the character at the start of text, or 0 when the input is empty,
    // cut short or not valid UTF-8. Callers read 0 as "no valid character here", so a NUL byte
    // still counts as a character of length 1.
    if (length == 0) return 0;
    const u8 *p = (const u8 *)text;
    u8 b = p[0];
    if (b < 0x80) {
        if (out_cp) *out_cp = b;
        return 1;
    }
    u32 n, cp, min;
    // The lead byte gives the length, the first payload bits and the smallest code point that
    // length may encode. C0 and C1 could only start overlong forms, and F5 and up would pass
    // 0x10FFFF, so they are refused here.
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07, min = 0x10000;
    else return 0;
    if (length < n) return 0;
    for (u32 i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone does not exclude overlong forms, surrogates or values past the Unicode
    // limit. E0 80 80, for instance, decodes to 0, which is below the minimum of 0x800.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    if (out_cp) *out_cp = cp;
    return n;
}

// Returns a length no greater than n that does not end inside a character, without reading past n.
// For the bytes 61 E2 82 AC, n = 4 stays 4, while n = 3 steps back over 82 to the lead E2, finds
// the character incomplete and returns 1.
u64 lsp_utf8_cut(const char *text, u64 n) {
    if (n == 0) return 0;
    const u8 *p = (const u8 *)text;
    u64 i = n;
    u32 steps = 0;
    while (i > 0 && steps < 4 && (p[i - 1] & 0xC0) == 0x80) {
        i--;
        steps++;
    }
    if (i == 0) return n;
    u64 lead = i - 1;
    // The byte before the continuation run is not a multi-byte lead, so there is no started
    // character to drop and n stands.
    if (p[lead] < 0xC0) return n;
    u32 len = lsp_utf8_char(text + lead, n - lead, nullptr);
    if (len != 0 && lead + len == n) return n;
    return lead;
}

// ---- StrBuf ----

static void strbuf_reserve(StrBuf *b, u64 extra) {
    // The extra byte is for the terminating NUL, which length does not count. Because it is
    // reserved here, the appenders can write the terminator without another check.
    u64 need = b->length + extra + 1;
    if (need <= b->capacity) return;
    // A buffer emptied by strbuf_free has capacity 0, which doubling could never raise, so growth
    // starts at 64. A need of 100 then gives 128. With null data, realloc acts as malloc, so such
    // a buffer can be appended to again.
    u64 cap = b->capacity ? b->capacity : 64;
    while (cap < need) cap *= 2;
    char *d = (char *)realloc(b->data, cap);
    if (!d) abort();  // a message cannot be written without its bytes
    b->data = d;
    b->capacity = cap;
}

void strbuf_init(StrBuf *b, u64 capacity) {
    if (capacity < 16) capacity = 16;
    b->data = (char *)malloc(capacity);
    if (!b->data) abort();
    b->data[0] = 0;
    b->length = 0;
    b->capacity = capacity;
}

void strbuf_free(StrBuf *b) {
    free(b->data);
    b->data = nullptr;
    b->length = b->capacity = 0;
}

// The bytes must not lie inside b's own buffer, because growing may move it before the copy is
// made.
void strbuf_append_n(StrBuf *b, const char *bytes, u64 n) {
    if (n == 0) return;
    strbuf_reserve(b, n);
    memcpy(b->data + b->length, bytes, n);
    b->length += n;
    b->data[b->length] = 0;
}

void strbuf_append(StrBuf *b, const char *text) {
    if (text) strbuf_append_n(b, text, strlen(text));
}

void strbuf_appendf(StrBuf *b, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    // Formatting takes two passes, one to measure and one to write. The first vsnprintf consumes
    // ap, so the second needs its own copy taken beforehand.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n > 0) {
        strbuf_reserve(b, (u64)n);
        // The size includes the NUL that vsnprintf writes; length then advances by n only, so the
        // next append overwrites that NUL.
        vsnprintf(b->data + b->length, (size_t)n + 1, format, ap2);
        b->length += (u64)n;
    }
    va_end(ap2);
}

// ---- Escaping ----

void lsp_json_text(StrBuf *b, const char *text, u64 length, u32 mode) {
    // Bytes that need no change are gathered into a run and appended together. Every branch that
    // writes a replacement first flushes text[run..i), then moves run past the replaced byte. For
    // a"b that appends a, then the escaped quote, and the last line of the function appends b.
    u64 run = 0;  // start of the plain run not yet appended
    u64 i = 0;
    while (i < length) {
        u8 c = (u8)text[i];
        if (c >= 0x80) {
            u32 n = lsp_utf8_char(text + i, length - i, nullptr);
            if (n) {
                i += n;
                continue;
            }
            strbuf_append_n(b, text + run, i - run);
            // These three bytes are U+FFFD in UTF-8. Only one input byte is skipped, so decoding
            // resumes at the very next byte and a valid character after a broken one is kept.
            strbuf_append_n(b, "\xEF\xBF\xBD", 3);
            i++;
            run = i;
            continue;
        }
        if (c != '"' && c != '\\' && c >= 0x20) {
            i++;
            continue;
        }
        strbuf_append_n(b, text + run, i - run);
        if (c == '"') strbuf_append_n(b, "\\\"", 2);
        else if (c == '\\') strbuf_append_n(b, "\\\\", 2);
        else if (c == '\t') strbuf_append(b, mode == 1 || mode == 2 ? "    " : "\\t");
        else if (c == '\n') strbuf_append(b, mode == 1 || mode == 3 ? "  \\n" : "\\n");
        else if (c == '\r') {
            if (mode == 0) strbuf_append_n(b, "\\r", 2);
        } else if (mode == 0 || mode == 3) strbuf_appendf(b, "\\u%04x", c);
        i++;
        run = i;
    }
    strbuf_append_n(b, text + run, i - run);
}

void lsp_json_quoted(StrBuf *b, const char *text) {
    strbuf_append_n(b, "\"", 1);
    if (text) lsp_json_text(b, text, strlen(text), 0);
    strbuf_append_n(b, "\"", 1);
}

// ---- Reader ----

namespace {

// Cursor over text that need not be NUL-terminated. The parse functions keep pos <= length, which
// the unsigned subtractions length - pos depend on; depth counts the arrays and objects currently
// open.
struct Parser {
    const char *text;
    u64 length;
    u64 pos;
    u32 depth;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skip_ws(Parser *p) {
    while (p->pos < p->length && is_ws(p->text[p->pos])) p->pos++;
}

// Reads four hex digits, so 20AC gives 8364. On failure it returns -1, which no digits can
// produce, and leaves pos unmoved.
int hex4(Parser *p) {
    if (p->length - p->pos < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; i++) {
        char c = p->text[p->pos + i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    p->pos += 4;
    return v;
}

struct Growing {
    char *data;
    u64 len, cap;
};

bool grow_put(Growing *g, const char *bytes, u64 n) {
    // Room for one byte beyond the content is always kept, so parse_string_raw can store its NUL
    // directly. The capacity must start above zero or the doubling would never end. On failure the
    // old buffer is still owned by the caller, who frees it.
    if (g->len + n + 1 > g->cap) {
        u64 cap = g->cap;
        while (g->len + n + 1 > cap) cap *= 2;
        char *d = (char *)realloc(g->data, cap);
        if (!d) return false;
        g->data = d;
        g->cap = cap;
    }
    memcpy(g->data + g->len, bytes, n);
    g->len += n;
    return true;
}

// At the opening quote: a new NUL-terminated buffer and its length.
char *parse_string_raw(Parser *p, u64 *out_len) {
    p->pos++;  // the quote
    Growing g = {(char *)malloc(64), 0, 64};
    if (!g.data) return nullptr;
    for (;;) {
        if (p->pos >= p->length) break;
        // Everything up to the next quote or backslash is copied in one piece; only escapes are
        // handled one at a time.
        u64 start = p->pos;
        while (p->pos < p->length && p->text[p->pos] != '"' && p->text[p->pos] != '\\') p->pos++;
        if (!grow_put(&g, p->text + start, p->pos - start)) break;
        if (p->pos >= p->length) break;
        char c = p->text[p->pos++];
        if (c == '"') {
            g.data[g.len] = 0;
            *out_len = g.len;
            return g.data;
        }
        if (p->pos >= p->length) break;
        char e = p->text[p->pos++];
        char one;
        bool ok = true;
        switch (e) {
        case '"': one = '"'; break;
        case '\\': one = '\\'; break;
        case '/': one = '/'; break;
        case 'b': one = '\b'; break;
        case 'f': one = '\f'; break;
        case 'n': one = '\n'; break;
        case 'r': one = '\r'; break;
        case 't': one = '\t'; break;
        case 'u': {
            int v = hex4(p);
            if (v < 0) {
                ok = false;
                break;
            }
            u32 cp = (u32)v;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // A low surrogate must follow at once to form one code point.
                if (p->length - p->pos >= 6 && p->text[p->pos] == '\\' && p->text[p->pos + 1] == 'u') {
                    u64 save = p->pos;
                    p->pos += 2;
                    int lo = hex4(p);
                    // Each surrogate carries ten bits. D83D followed by DE00 gives 0x10000 + 0x3D
                    // * 1024 + 0x200 = 0x1F600.
                    if (lo >= 0xDC00 && lo <= 0xDFFF) cp = 0x10000 + (cp - 0xD800) * 1024 + ((u32)lo - 0xDC00);
                    else {
                        // The second escape is not a low surrogate, so the cursor goes back and
                        // the main loop reads it as an escape of its own. Only the unpaired high
                        // half becomes U+FFFD.
                        p->pos = save;
                        cp = 0xFFFD;
                    }
                } else cp = 0xFFFD;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) cp = 0xFFFD;
            char enc[4];
            u32 n = zirk_utf8_put(enc, cp);
            if (!grow_put(&g, enc, n)) ok = false;
            one = 0;
            // The encoded bytes are already stored, so this continues the outer loop and skips the
            // single-byte append after the switch.
            if (ok) continue;
            break;
        }
        default: ok = false; break;
        }
        if (!ok || !grow_put(&g, &one, 1)) break;
    }
    free(g.data);
    return nullptr;
}

// Declared early because arrays and objects parse their contents through it, and it calls them in
// turn. When it returns false, out owns no memory, so callers release only the value's own
// storage.
bool parse_value(Parser *p, JsonValue *out);

bool parse_number(Parser *p, JsonValue *out) {
    u64 start = p->pos;
    const char *t = p->text;
    u64 n = p->length;
    if (p->pos < n && t[p->pos] == '-') p->pos++;
    if (p->pos >= n) return false;
    // A leading zero ends the integer part. In 01 only the 0 is consumed, and the 1 is left for
    // the caller to reject or handle.
    if (t[p->pos] == '0') p->pos++;
    else if (t[p->pos] >= '1' && t[p->pos] <= '9') {
        while (p->pos < n && t[p->pos] >= '0' && t[p->pos] <= '9') p->pos++;
    } else return false;
    if (p->pos < n && t[p->pos] == '.') {
        p->pos++;
        if (p->pos >= n || t[p->pos] < '0' || t[p->pos] > '9') return false;
        while (p->pos < n && t[p->pos] >= '0' && t[p->pos] <= '9') p->pos++;
    }
    if (p->pos < n && (t[p->pos] == 'e' || t[p->pos] == 'E')) {
        p->pos++;
        if (p->pos < n && (t[p->pos] == '+' || t[p->pos] == '-')) p->pos++;
        if (p->pos >= n || t[p->pos] < '0' || t[p->pos] > '9') return false;
        while (p->pos < n && t[p->pos] >= '0' && t[p->pos] <= '9') p->pos++;
    }
    u64 len = p->pos - start;
    // strtod needs a terminated string, which the input may not be. The copy stays with the value,
    // so digits a double cannot hold, as in 9007199254740993, remain available in number_text.
    char *s = (char *)malloc(len + 1);
    if (!s) return false;
    memcpy(s, t + start, len);
    s[len] = 0;
    out->kind = JSON_NUMBER;
    out->number_text = s;
    out->number = strtod(s, nullptr);
    return true;
}

bool parse_array(Parser *p, JsonValue *out) {
    // Arrays and objects share this limit: 256 nested levels pass and the next fails, which bounds
    // the recursion. The failure paths leave depth raised, since an error ends the whole parse.
    if (p->depth > 255) return false;
    p->depth++;
    p->pos++;
    // Kind, pointer and length are set before any element is read, because json_free on the
    // failure path uses them to release what was collected so far.
    out->kind = JSON_ARRAY;
    out->elements = nullptr;
    out->length = 0;
    u64 cap = 0;
    skip_ws(p);
    if (p->pos < p->length && p->text[p->pos] == ']') {
        p->pos++;
        p->depth--;
        return true;
    }
    for (;;) {
        JsonValue v;
        // json_free frees number_text whatever the kind is, so a value must start out zeroed.
        memset(&v, 0, sizeof v);
        if (!parse_value(p, &v)) break;
        if (out->length == cap) {
            u64 nc = cap ? cap * 2 : 4;
            JsonValue *e = (JsonValue *)realloc(out->elements, nc * sizeof(JsonValue));
            if (!e) {
                json_free(&v);
                break;
            }
            out->elements = e;
            cap = nc;
        }
        // The struct is copied bitwise and the array now owns what v points to, so v must not be
        // freed after this.
        out->elements[out->length++] = v;
        skip_ws(p);
        if (p->pos >= p->length) break;
        char c = p->text[p->pos++];
        if (c == ']') {
            p->depth--;
            return true;
        }
        if (c != ',') break;
    }
    json_free(out);
    return false;
}

bool parse_object(Parser *p, JsonValue *out) {
    if (p->depth > 255) return false;
    p->depth++;
    p->pos++;
    out->kind = JSON_OBJECT;
    out->members = nullptr;
    out->length = 0;
    u64 cap = 0;
    skip_ws(p);
    if (p->pos < p->length && p->text[p->pos] == '}') {
        p->pos++;
        p->depth--;
        return true;
    }
    for (;;) {
        skip_ws(p);
        // A key is required on every pass, so a comma followed directly by } fails, as does an
        // empty slot between commas.
        if (p->pos >= p->length || p->text[p->pos] != '"') break;
        u64 klen = 0;
        char *key = parse_string_raw(p, &klen);
        if (!key) break;
        skip_ws(p);
        if (p->pos >= p->length || p->text[p->pos] != ':') {
            free(key);
            break;
        }
        p->pos++;
        // Unlike array elements, member values have their own allocation, so growing the member
        // table does not move them.
        JsonValue *v = (JsonValue *)calloc(1, sizeof(JsonValue));
        if (!v || !parse_value(p, v)) {
            free(v);
            free(key);
            break;
        }
        if (out->length == cap) {
            u64 nc = cap ? cap * 2 : 8;
            JsonMember *m = (JsonMember *)realloc(out->members, nc * sizeof(JsonMember));
            if (!m) {
                json_delete(v);
                free(key);
                break;
            }
            out->members = m;
            cap = nc;
        }
        // Duplicate keys are all stored in input order; json_get returns the first.
        out->members[out->length].key = key;
        out->members[out->length].value = v;
        out->length++;
        skip_ws(p);
        if (p->pos >= p->length) break;
        char c = p->text[p->pos++];
        if (c == '}') {
            p->depth--;
            return true;
        }
        if (c != ',') break;
    }
    json_free(out);
    return false;
}

// Advances only on a full match, so the words can be tried one after another from the same
// position.
bool match_word(Parser *p, const char *w) {
    u64 n = strlen(w);
    if (p->length - p->pos < n || memcmp(p->text + p->pos, w, n) != 0) return false;
    p->pos += n;
    return true;
}

bool parse_value(Parser *p, JsonValue *out) {
    skip_ws(p);
    if (p->pos >= p->length) return false;
    char c = p->text[p->pos];
    if (c == '"') {
        u64 len = 0;
        char *s = parse_string_raw(p, &len);
        if (!s) return false;
        out->kind = JSON_STRING;
        out->string = s;
        out->length = len;
        return true;
    }
    if (c == '[') return parse_array(p, out);
    if (c == '{') return parse_object(p, out);
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number(p, out);
    if (match_word(p, "true")) {
        out->kind = JSON_BOOL;
        out->boolean = 1;
        return true;
    }
    if (match_word(p, "false")) {
        out->kind = JSON_BOOL;
        out->boolean = 0;
        return true;
    }
    if (match_word(p, "null")) {
        out->kind = JSON_NULL;
        return true;
    }
    return false;
}

}  // namespace

JsonValue *json_parse_prefix(const char *text, u64 length, u64 *used) {
    Parser p = {text, length, 0, 0};
    JsonValue *v = (JsonValue *)calloc(1, sizeof(JsonValue));
    if (!v) return nullptr;
    if (!parse_value(&p, v)) {
        free(v);
        return nullptr;
    }
    // Trailing whitespace counts as used, so json_parse can detect leftover text by comparing used
    // with length. For "{} x" used is 3 of 4, and json_parse rejects it.
    skip_ws(&p);
    if (used) *used = p.pos;
    return v;
}

JsonValue *json_parse(const char *text, u64 length) {
    u64 used = 0;
    JsonValue *v = json_parse_prefix(text, length, &used);
    if (v && used != length) {
        json_delete(v);
        return nullptr;
    }
    return v;
}

// Releases what v owns but not v itself, as array elements live inside their parent's block. Freed
// pointers are cleared, so a second call does no harm. Use json_delete for a value that was
// allocated on its own.
void json_free(JsonValue *v) {
    if (!v) return;
    free(v->number_text);
    v->number_text = nullptr;
    if (v->kind == JSON_STRING) {
        free(v->string);
        v->string = nullptr;
    } else if (v->kind == JSON_ARRAY) {
        for (u64 i = 0; i < v->length; i++) json_free(&v->elements[i]);
        free(v->elements);
        v->elements = nullptr;
        v->length = 0;
    } else if (v->kind == JSON_OBJECT) {
        for (u64 i = 0; i < v->length; i++) {
            free(v->members[i].key);
            json_delete(v->members[i].value);
        }
        free(v->members);
        v->members = nullptr;
        v->length = 0;
    }
}

void json_delete(JsonValue *v) {
    json_free(v);
    free(v);
}

// The result still belongs to the tree and lasts only as long as it does. A null or non-object
// argument yields null, which lets lookups be chained without checks in between.
JsonValue *json_get(const JsonValue *object, const char *key) {
    if (!object || object->kind != JSON_OBJECT) return nullptr;
    for (u64 i = 0; i < object->length; i++)
        if (strcmp(object->members[i].key, key) == 0) return object->members[i].value;
    return nullptr;
}

JsonValue *json_get_array(const JsonValue *object, const char *key) {
    JsonValue *v = json_get(object, key);
    return v && v->kind == JSON_ARRAY ? v : nullptr;
}

// Follows up to three keys downward, stopping at the first null key, and returns the text only if
// the value reached is a string. A missing step or a non-object on the way gives null. The
// returned pointer is owned by the tree.
const char *json_get_string(const JsonValue *object, const char *key1, const char *key2, const char *key3) {
    const char *keys[3] = {key1, key2, key3};
    const JsonValue *v = object;
    for (int i = 0; i < 3 && keys[i]; i++) {
        v = json_get(v, keys[i]);
        if (!v) return nullptr;
    }
    return v->kind == JSON_STRING ? v->string : nullptr;
}
