// TAC text, the part the reader and the writer share. The reader goes line
// by line; every record is one line and every line is one record.
// Instruction lines are the dump's, read back by a small item parser; the
// writer formats the dump form, reads it back with the same parser and
// annotates ("!extra=N" ...) each field that the form did not carry, so the
// two sides cannot drift apart. The line records are read in
// tac_text_read.cpp, written in tac_text_write.cpp.
#include "tac_text_int.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tac_dump.h"

static const char *const k_kind_names[] = {
    "void", "bool", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64", "ptr",
    "struct", "enum", "fn", "string", "color", "slice", "array", "optional", "tagged", "fallible",
    "error", "vector", "ct_handle",
};

const char *tac_text_kind_name(u32 kind) {
    return kind < ZIRK_COUNTOF(k_kind_names) ? k_kind_names[kind] : nullptr;
}

namespace tac_text_detail {


// ---------------------------------------------------------------------------
// Growable heap byte buffer


static void buf_reserve(Buf *b, u64 extra) {
    if (b->failed || b->n + extra + 1 <= b->cap) return;
    u64 cap = b->cap ? b->cap : 256;
    while (cap < b->n + extra + 1) cap *= 2;
    char *p = static_cast<char *>(realloc(b->p, cap));
    if (!p) {
        b->failed = true;
        return;
    }
    b->p = p;
    b->cap = cap;
}

void buf_put(Buf *b, const char *s, u64 n) {
    buf_reserve(b, n);
    if (b->failed) return;
    if (n) memcpy(b->p + b->n, s, n);
    b->n += n;
    b->p[b->n] = 0;
}

void buf_str(Buf *b, const char *s) { buf_put(b, s, strlen(s)); }
void buf_ch(Buf *b, char c) { buf_put(b, &c, 1); }

void buf_fmt(Buf *b, const char *fmt, ...) {
    char tmp[128];
    va_list ap;
    va_start(ap, fmt);
    int k = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (k > 0) buf_put(b, tmp, static_cast<u64>(k) < sizeof tmp ? static_cast<u64>(k) : sizeof tmp - 1);
}

// ---------------------------------------------------------------------------
// First index of a name or string: an open-addressing table of index + 1,
// keyed by FNV-1a, over bytes that a callback fetches.



static u64 fnv(const char *s, u32 n) {
    u64 h = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < n; i++) h = (h ^ static_cast<u8>(s[i])) * 0x100000001b3ull;
    return h;
}

const char *string_key(const TacModule *m, u32 i, u32 *len) {
    *len = tac_module_string_len(m, i);
    return m->strings ? m->strings[i] : nullptr;
}

const char *fn_key(const TacModule *m, u32 i, u32 *len) {
    *len = m->fns[i].name_len;
    return m->fns[i].name;
}

u32 tab_find(const NameTab *t, const char *s, u32 n) {
    if (!t->cap) return TAC_NONE;
    for (u32 h = static_cast<u32>(fnv(s, n)) & (t->cap - 1);; h = (h + 1) & (t->cap - 1)) {
        u32 v = t->slots[h];
        if (!v) return TAC_NONE;
        u32 len = 0;
        const char *k = t->key(t->m, v - 1, &len);
        if (zirk_same_bytes(k, len, s, n)) return v - 1;
    }
}

// Adds index i unless its key is already present (the first index stays).
bool tab_add(NameTab *t, u32 i) {
    if ((t->count + 1) * 2 > t->cap) {
        u32 cap = t->cap ? t->cap * 2 : 64;
        u32 *slots = static_cast<u32 *>(calloc(cap, sizeof(u32)));
        if (!slots) return false;
        u32 *old = t->slots;
        u32 old_cap = t->cap;
        t->slots = slots;
        t->cap = cap;
        t->count = 0;
        for (u32 k = 0; k < old_cap; k++)
            if (old[k]) tab_add(t, old[k] - 1);
        free(old);
    }
    u32 len = 0;
    const char *s = t->key(t->m, i, &len);
    if (tab_find(t, s, len) != TAC_NONE) return true;
    for (u32 h = static_cast<u32>(fnv(s, len)) & (t->cap - 1);; h = (h + 1) & (t->cap - 1)) {
        if (!t->slots[h]) {
            t->slots[h] = i + 1;
            t->count++;
            return true;
        }
    }
}

// ---------------------------------------------------------------------------
// Reader state and the cursor over one line




void fail_at(Reader *r, const char *at, const char *fmt, ...) {
    if (r->failed) return;
    r->failed = true;
    r->err->line = r->line;
    r->err->col = static_cast<u32>(at - r->line_start) + 1;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r->err->message, sizeof r->err->message, fmt, ap);
    va_end(ap);
}

void fail_oom(Reader *r) {
    if (r->failed) return;
    r->failed = true;
    r->err->line = 0;
    r->err->col = 0;
    snprintf(r->err->message, sizeof r->err->message, "out of memory");
}

bool at_end(const Cur *c) { return c->p >= c->end; }
char peek(const Cur *c) { return c->p < c->end ? *c->p : '\0'; }
void skip_sp(Cur *c) {
    while (c->p < c->end && (*c->p == ' ' || *c->p == '\t')) c->p++;
}

static bool is_word(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// A plain name: any printable byte but the ones the form uses as punctuation.
static bool is_name_byte(char ch) {
    u8 b = static_cast<u8>(ch);
    if (b <= 0x20 || b == 0x7F) return false;
    return !strchr("\",()[]{}=!%@;", ch);
}

// Consumes `lit` when the text continues with it.
bool eat(Cur *c, const char *lit) {
    u64 n = strlen(lit);
    if (static_cast<u64>(c->end - c->p) < n || memcmp(c->p, lit, n) != 0) return false;
    c->p += n;
    return true;
}

// Consumes a keyword: `lit` not followed by a word byte.
bool eat_word(Cur *c, const char *lit) {
    Cur save = *c;
    if (!eat(c, lit)) return false;
    if (!at_end(c) && is_word(peek(c))) {
        *c = save;
        return false;
    }
    return true;
}

bool expect(Reader *r, Cur *c, const char *lit) {
    skip_sp(c);
    if (eat(c, lit)) return true;
    fail_at(r, c->p, "expected '%s'", lit);
    return false;
}

// A signed decimal or 0x-hexadecimal number (hexadecimal up to 64 bits, read
// as their bit pattern).
bool read_i64(Reader *r, Cur *c, i64 *out) {
    skip_sp(c);
    const char *start = c->p;
    bool neg = eat(c, "-");
    u64 v = 0;
    if (eat(c, "0x") || eat(c, "0X")) {
        u32 digits = 0;
        for (; !at_end(c); c->p++, digits++) {
            char ch = *c->p;
            u32 d = ch >= '0' && ch <= '9' ? static_cast<u32>(ch - '0')
                    : ch >= 'a' && ch <= 'f' ? static_cast<u32>(ch - 'a' + 10)
                    : ch >= 'A' && ch <= 'F' ? static_cast<u32>(ch - 'A' + 10) : 16;
            if (d == 16) break;
            if (digits == 16) {
                fail_at(r, start, "number out of range");
                return false;
            }
            v = v << 4 | d;
        }
        if (!digits) {
            fail_at(r, start, "expected a number");
            return false;
        }
    } else {
        u32 digits = 0;
        for (; !at_end(c) && *c->p >= '0' && *c->p <= '9'; c->p++, digits++) {
            u64 d = static_cast<u64>(*c->p - '0');
            if (v > (UINT64_MAX - d) / 10) {
                fail_at(r, start, "number out of range");
                return false;
            }
            v = v * 10 + d;
        }
        if (!digits) {
            fail_at(r, start, "expected a number");
            return false;
        }
        if (v > (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull)) {
            fail_at(r, start, "number out of range");
            return false;
        }
    }
    if (!at_end(c) && is_word(peek(c))) {
        fail_at(r, start, "malformed number");
        return false;
    }
    *out = neg ? static_cast<i64>(0 - v) : static_cast<i64>(v);
    return true;
}

bool read_u32(Reader *r, Cur *c, u32 *out) {
    skip_sp(c);
    const char *start = c->p;
    i64 v = 0;
    if (!read_i64(r, c, &v)) return false;
    if (v < 0 || v > 0xFFFFFFFFll) {
        fail_at(r, start, "number out of range (0 to 4294967295)");
        return false;
    }
    *out = static_cast<u32>(v);
    return true;
}

// A 64-bit word (a hash), written in hexadecimal.
bool read_u64(Reader *r, Cur *c, u64 *out) {
    i64 v = 0;
    if (!read_i64(r, c, &v)) return false;
    *out = static_cast<u64>(v);
    return true;
}

// A u32 where -1 stands for TAC_NONE.
bool read_index_or_none(Reader *r, Cur *c, u32 *out) {
    skip_sp(c);
    if (eat(c, "-1")) {
        *out = TAC_NONE;
        return true;
    }
    return read_u32(r, c, out);
}

int hex_val(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A double-quoted text with escapes \\ \" \n \t \r \0 \xHH, decoded into r->tmp.
bool read_quoted(Reader *r, Cur *c) {
    skip_sp(c);
    r->tmp.n = 0;
    buf_put(&r->tmp, "", 0);
    if (!eat(c, "\"")) {
        fail_at(r, c->p, "expected '\"'");
        return false;
    }
    for (;;) {
        if (at_end(c)) {
            fail_at(r, c->p, "unterminated string");
            return false;
        }
        char ch = *c->p++;
        if (ch == '"') break;
        if (ch != '\\') {
            buf_ch(&r->tmp, ch);
            continue;
        }
        const char *esc = c->p - 1;
        char e = at_end(c) ? '\0' : *c->p++;
        switch (e) {
        case '\\': buf_ch(&r->tmp, '\\'); break;
        case '"': buf_ch(&r->tmp, '"'); break;
        case 'n': buf_ch(&r->tmp, '\n'); break;
        case 't': buf_ch(&r->tmp, '\t'); break;
        case 'r': buf_ch(&r->tmp, '\r'); break;
        case '0': buf_ch(&r->tmp, '\0'); break;
        case 'x': {
            int h = c->end - c->p >= 2 ? hex_val(c->p[0]) : -1;
            int l = h >= 0 ? hex_val(c->p[1]) : -1;
            if (l < 0) {
                fail_at(r, esc, "'\\x' needs two hexadecimal digits");
                return false;
            }
            c->p += 2;
            buf_ch(&r->tmp, static_cast<char>(h * 16 + l));
            break;
        }
        default:
            fail_at(r, esc, "unknown escape in string");
            return false;
        }
    }
    if (r->tmp.failed || r->tmp.n > 0xFFFFFFF0ull) {
        fail_oom(r);
        return false;
    }
    return true;
}

// A name: plain bytes or a quoted text; arena copy, NUL-terminated.
bool read_name(Reader *r, Cur *c, const char **out, u32 *len) {
    skip_sp(c);
    if (peek(c) == '"') {
        if (!read_quoted(r, c)) return false;
        *len = static_cast<u32>(r->tmp.n);
        *out = zirk_arena_strndup(r->m->arena, r->tmp.p, r->tmp.n);
    } else {
        const char *s = c->p;
        while (!at_end(c) && is_name_byte(*c->p)) c->p++;
        if (c->p == s) {
            fail_at(r, s, "expected a name");
            return false;
        }
        *len = static_cast<u32>(c->p - s);
        *out = zirk_arena_strndup(r->m->arena, s, *len);
    }
    if (!*out) fail_oom(r);
    return *out != nullptr;
}

bool read_kind(Reader *r, Cur *c, u32 *out) {
    skip_sp(c);
    if (peek(c) >= '0' && peek(c) <= '9') return read_u32(r, c, out);
    for (u32 k = 0; k < ZIRK_COUNTOF(k_kind_names); k++)
        if (eat_word(c, k_kind_names[k])) {
            *out = k;
            return true;
        }
    fail_at(r, c->p, "expected a type kind (void, bool, i8 ... i64, u8 ... u64, f32, f64, ptr, ... or a number)");
    return false;
}

// End of a line's content: only spaces or a '#' comment may follow.
bool expect_end(Reader *r, Cur *c) {
    skip_sp(c);
    if (at_end(c) || peek(c) == '#') return true;
    fail_at(r, c->p, "unexpected text at the end of the line");
    return false;
}

// "[N]" with N == expected.
bool read_slot(Reader *r, Cur *c, u32 expected, const char *what) {
    skip_sp(c);
    const char *at = c->p;
    u32 v = 0;
    if (!expect(r, c, "[") || !read_u32(r, c, &v) || !expect(r, c, "]")) return false;
    if (v != expected) {
        fail_at(r, at, "%s [%u] out of order: the next is [%u]", what, v, expected);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing names and strings

void put_escaped(Buf *b, const char *s, u64 n) {
    buf_ch(b, '"');
    for (u64 i = 0; i < n; i++) {
        u8 ch = static_cast<u8>(s[i]);
        switch (ch) {
        case '\\': buf_str(b, "\\\\"); break;
        case '"': buf_str(b, "\\\""); break;
        case '\n': buf_str(b, "\\n"); break;
        case '\t': buf_str(b, "\\t"); break;
        case '\r': buf_str(b, "\\r"); break;
        default:
            if (ch < 0x20 || ch >= 0x7F)
                buf_fmt(b, "\\x%02X", ch);
            else
                buf_ch(b, static_cast<char>(ch));
        }
    }
    buf_ch(b, '"');
}

bool plain_name(const char *s, u32 n) {
    if (!n || !s) return false;
    for (u32 i = 0; i < n; i++)
        if (!is_name_byte(s[i])) return false;
    return true;
}

void put_name(Buf *b, const char *s, u32 n) {
    if (plain_name(s, n))
        buf_put(b, s, n);
    else
        put_escaped(b, s ? s : "", s ? n : 0);
}

void put_kind(Buf *b, u32 kind) {
    const char *k = tac_text_kind_name(kind);
    if (k)
        buf_str(b, k);
    else
        buf_fmt(b, "%u", kind);
}

// ---------------------------------------------------------------------------
// C types and signatures: KIND[:SIZE:ALIGN][{OFF:KIND,...}] and
// RESULT (PARAM, ..., [...])

static void natural_size(u32 kind, u32 *size, u32 *align) {
    static const u8 k_sizes[13] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 8};
    *size = *align = kind < 13 ? k_sizes[kind] : 0;
}

static void put_ctype(Buf *b, const CabiType &t) {
    put_kind(b, t.kind);
    u32 s, a;
    natural_size(t.kind, &s, &a);
    if (t.size != s || t.align != a) buf_fmt(b, ":%u:%u", t.size, t.align);
    if (t.field_count && t.fields) {
        buf_ch(b, '{');
        for (u32 i = 0; i < t.field_count; i++) {
            if (i) buf_ch(b, ',');
            buf_fmt(b, "%u:", t.fields[i].offset);
            put_kind(b, t.fields[i].kind);
        }
        buf_ch(b, '}');
    }
}

void put_sig(Buf *b, const TacCabiSig *s) {
    if (!s) {
        buf_str(b, "null");
        return;
    }
    put_ctype(b, s->result);
    buf_str(b, " (");
    for (u32 i = 0; i < s->param_count && s->params; i++) {
        if (i) buf_str(b, ", ");
        put_ctype(b, s->params[i]);
    }
    if (s->variadic) buf_str(b, s->param_count ? ", ..." : "...");
    buf_ch(b, ')');
}

static bool read_ctype(Reader *r, Cur *c, CabiType *t) {
    memset(t, 0, sizeof *t);
    if (!read_kind(r, c, &t->kind)) return false;
    natural_size(t->kind, &t->size, &t->align);
    if (eat(c, ":")) {
        if (!read_u32(r, c, &t->size) || !expect(r, c, ":") || !read_u32(r, c, &t->align)) return false;
    }
    skip_sp(c);
    if (!eat(c, "{")) return true;
    CabiField *fields = nullptr;
    u32 n = 0, cap = 0;
    for (;;) {
        if (n == MAX_FIELDS) {
            fail_at(r, c->p, "too many struct members (at most %u)", MAX_FIELDS);
            break;
        }
        CabiField f;
        if (!read_u32(r, c, &f.offset) || !expect(r, c, ":") || !read_kind(r, c, &f.kind)) break;
        if (n == cap) {
            u32 nc = cap ? cap * 2 : 8;
            CabiField *nf = static_cast<CabiField *>(zirk_arena_realloc(r->m->arena, fields, cap * sizeof(CabiField),
                                                                       nc * sizeof(CabiField), alignof(CabiField)));
            if (!nf) {
                fail_oom(r);
                break;
            }
            fields = nf;
            cap = nc;
        }
        fields[n++] = f;
        skip_sp(c);
        if (eat(c, "}")) {
            t->fields = fields;
            t->field_count = n;
            return true;
        }
        if (!expect(r, c, ",")) break;
    }
    return false;
}

TacCabiSig *read_sig(Reader *r, Cur *c) {
    skip_sp(c);
    if (eat_word(c, "null")) return nullptr;
    TacCabiSig *s = zirk_arena_new<TacCabiSig>(r->m->arena);
    if (!s) {
        fail_oom(r);
        return nullptr;
    }
    if (!read_ctype(r, c, &s->result) || !expect(r, c, "(")) return nullptr;
    skip_sp(c);
    u32 cap = 0;
    if (eat(c, ")")) return s;
    for (;;) {
        skip_sp(c);
        if (eat(c, "...")) {
            s->variadic = 1;
            if (!expect(r, c, ")")) return nullptr;
            return s;
        }
        if (s->param_count == 1024) {
            fail_at(r, c->p, "too many parameters (at most 1024)");
            return nullptr;
        }
        if (s->param_count == cap) {
            u32 nc = cap ? cap * 2 : 4;
            CabiType *np = static_cast<CabiType *>(zirk_arena_realloc(r->m->arena, s->params, cap * sizeof(CabiType),
                                                                     nc * sizeof(CabiType), alignof(CabiType)));
            if (!np) {
                fail_oom(r);
                return nullptr;
            }
            s->params = np;
            cap = nc;
        }
        if (!read_ctype(r, c, &s->params[s->param_count])) return nullptr;
        s->param_count++;
        skip_sp(c);
        if (eat(c, ")")) return s;
        if (!expect(r, c, ",")) return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Instructions

bool present(const TacOperand &o) { return o.kind == TAC_OPND_REG || o.kind == TAC_OPND_IMM; }

static bool op_from_name(const char *s, u32 n, u32 *op) {
    for (u32 i = 0; i < TAC_OP_COUNT; i++) {
        const char *k = opcode_name(i);
        if (strlen(k) == n && memcmp(k, s, n) == 0) {
            *op = i;
            return true;
        }
    }
    return false;
}

static bool read_reg(Reader *r, Cur *c, u32 *out) {
    skip_sp(c);
    if (!eat(c, "%r")) {
        fail_at(r, c->p, "expected a register (%%rN)");
        return false;
    }
    return read_u32(r, c, out);
}

// A plain operand: %rN or a number.
static bool read_plain_operand(Reader *r, Cur *c, TacOperand *o) {
    skip_sp(c);
    *o = TacOperand{0, TAC_OPND_NONE};
    if (eat(c, "%r")) {
        u32 v = 0;
        if (!read_u32(r, c, &v)) return false;
        *o = TacOperand{v, TAC_OPND_REG};
        return true;
    }
    char ch = peek(c);
    if (!(ch == '-' || (ch >= '0' && ch <= '9'))) {
        fail_at(r, c->p, "expected an operand (%%rN or a number)");
        return false;
    }
    i64 v = 0;
    if (!read_i64(r, c, &v)) return false;
    *o = TacOperand{v, TAC_OPND_IMM};
    return true;
}

// Whether the instruction's items are over: the line ends, or annotations,
// the position or a comment begin.
static bool at_tail(const Cur *c) {
    if (at_end(c)) return true;
    char ch = peek(c);
    if (ch == '!' || ch == '#') return true;
    return c->end - c->p >= 3 && c->p[0] == 'a' && c->p[1] == 't' && (c->p[2] == ' ' || c->p[2] == '"');
}

// What the items after an opcode name gave.
struct Items {
    TacOperand ops[3];
    u32 op_count;
    u32 blocks[2];
    u32 block_count;
    i64 off;
    u32 argc, w, arrow;
    bool has_off, has_argc, has_w, has_arrow, has_addc;
    u32 addc;
    const char *fn_name;  // @name
    u32 fn_name_len;
    const char *item_at[3];
    const char *block_at[2];
    const char *arrow_at;
};

static bool read_operand_item(Reader *r, Cur *c, u32 op, Items *it) {
    skip_sp(c);
    const char *at = c->p;
    if (it->op_count == 3) {
        fail_at(r, at, "too many operands");
        return false;
    }
    TacOperand o = {0, TAC_OPND_NONE};
    char ch = peek(c);
    if (ch == '@') {
        if (op != TAC_CALL && op != TAC_FN_ADDR) {
            fail_at(r, at, "a function operand belongs only to call and fn_addr");
            return false;
        }
        c->p++;
        if (eat(c, "fn[")) {
            i64 v = 0;
            if (!read_i64(r, c, &v) || !expect(r, c, "]")) return false;
            o = TacOperand{v, TAC_OPND_IMM};
        } else {
            // Plain names point into the text, which outlives the reading;
            // a quoted one is decoded and copied (the writer's check uses it
            // at once).
            if (peek(c) == '"') {
                if (!read_quoted(r, c)) return false;
                it->fn_name_len = static_cast<u32>(r->tmp.n);
                it->fn_name = r->writer_check ? r->tmp.p : zirk_arena_strndup(r->m->arena, r->tmp.p, r->tmp.n);
                if (!it->fn_name) {
                    fail_oom(r);
                    return false;
                }
            } else {
                const char *s = c->p;
                while (!at_end(c) && is_name_byte(*c->p)) c->p++;
                if (c->p == s) {
                    fail_at(r, s, "expected a function name after '@'");
                    return false;
                }
                it->fn_name = s;
                it->fn_name_len = static_cast<u32>(c->p - s);
            }
            o = TacOperand{0, TAC_OPND_IMM};
        }
    } else if (ch == '"' || eat(c, "str[")) {
        if (op != TAC_CONST_STR && op != TAC_TRAP) {
            fail_at(r, at, "a string operand belongs only to const_str and trap");
            return false;
        }
        if (ch == '"') {
            if (!read_quoted(r, c)) return false;
            u32 i = tab_find(&r->strings, r->tmp.p, static_cast<u32>(r->tmp.n));
            if (i == TAC_NONE && !r->writer_check) {
                i = tac_module_add_string(r->m, r->tmp.p, static_cast<u32>(r->tmp.n));
                if (i == TAC_NONE || !tab_add(&r->strings, i)) {
                    fail_oom(r);
                    return false;
                }
            }
            o = TacOperand{i == TAC_NONE ? -1 : static_cast<i64>(i), TAC_OPND_IMM};
        } else {
            i64 v = 0;
            if (!read_i64(r, c, &v) || !expect(r, c, "]")) return false;
            o = TacOperand{v, TAC_OPND_IMM};
        }
    } else if (ch == ',' || at_tail(c)) {
        // an empty item: the operand is absent
    } else if (!read_plain_operand(r, c, &o)) {
        return false;
    }
    it->item_at[it->op_count] = at;
    it->ops[it->op_count++] = o;
    return true;
}

// One item: a keyed value, a block, an addc mode or an operand.
static bool read_item(Reader *r, Cur *c, u32 op, Items *it) {
    skip_sp(c);
    const char *at = c->p;
    struct Key {
        const char *name;
        u32 *u;
        bool *has;
        bool ok;
    } keys[] = {
        {"argc=", &it->argc, &it->has_argc, op == TAC_CALL || op == TAC_CALL_IND},
        {"w=", &it->w, &it->has_w, op >= TAC_ATOMIC_LOAD && op <= TAC_ATOMIC_CAS},
    };
    for (const Key &k : keys)
        if (eat(c, k.name)) {
            if (!k.ok) {
                fail_at(r, at, "'%s' does not belong to %s", k.name, opcode_name(op));
                return false;
            }
            *k.has = true;
            return read_u32(r, c, k.u);
        }
    if (eat(c, "off=")) {
        if (op != TAC_LOAD_FIELD && op != TAC_STORE_FIELD) {
            fail_at(r, at, "'off=' does not belong to %s", opcode_name(op));
            return false;
        }
        it->has_off = true;
        return read_i64(r, c, &it->off);
    }
    if (peek(c) == 'b' && c->end - c->p > 2 && c->p[1] == 'b' && c->p[2] >= '0' && c->p[2] <= '9') {
        if (op != TAC_BRANCH && op != TAC_JUMP) {
            fail_at(r, at, "a block operand belongs only to jump and branch");
            return false;
        }
        if (it->block_count == 2) {
            fail_at(r, at, "too many blocks");
            return false;
        }
        c->p += 2;
        it->block_at[it->block_count] = at;
        return read_u32(r, c, &it->blocks[it->block_count++]);
    }
    if (eat_word(c, "add") || eat_word(c, "sub")) {
        if (op != TAC_ADDC) {
            fail_at(r, at, "'add'/'sub' belongs only to addc");
            return false;
        }
        it->has_addc = true;
        it->addc = at[0] == 's' ? static_cast<u32>(TAC_ADDC_SUB) : 0u;
        skip_sp(c);
        if (eat_word(c, "carry")) it->addc |= TAC_ADDC_CARRY_OUT;
        return true;
    }
    return read_operand_item(r, c, op, it);
}

static bool read_annot_operand(Reader *r, Cur *c, TacOperand *o) {
    skip_sp(c);
    if (peek(c) == '-' && (c->end - c->p == 1 || !(c->p[1] >= '0' && c->p[1] <= '9'))) {
        c->p++;
        *o = TacOperand{0, TAC_OPND_NONE};
        return true;
    }
    if (!read_plain_operand(r, c, o)) return false;
    if (!present(*o)) fail_at(r, c->p, "expected an operand (%%rN, a number or -)");
    return !r->failed;
}

// The tail: annotations "!dst= !a= !b= !extra= !xreg=" and "at \"FILE\":L:C".
static bool read_tail(Reader *r, Cur *c, TacInstr *in) {
    for (;;) {
        skip_sp(c);
        if (at_end(c) || peek(c) == '#') return true;
        const char *at = c->p;
        if (eat(c, "!dst=")) {
            skip_sp(c);
            if (eat(c, "-")) {
                in->dst = TAC_NONE;
            } else {
                if (!read_u32(r, c, &in->dst)) return false;
            }
        } else if (eat(c, "!a=")) {
            TacOperand o = tac_a(in);
            if (!read_annot_operand(r, c, &o)) return false;
            tac_set_a(in, o);
        } else if (eat(c, "!b=")) {
            TacOperand o = tac_b(in);
            if (!read_annot_operand(r, c, &o)) return false;
            tac_set_b(in, o);
        } else if (eat(c, "!extra=")) {
            if (!read_u32(r, c, &in->extra)) return false;
        } else if (eat(c, "!xreg=")) {
            if (!read_u32(r, c, &in->extra_reg)) return false;
        } else if (eat_word(c, "at")) {
            if (!read_quoted(r, c)) return false;
            u32 n = static_cast<u32>(r->tmp.n);
            if (!r->last_file || !zirk_same_bytes(r->last_file, r->last_file_len, r->tmp.p, n)) {
                const char *file = zirk_arena_strndup(r->m->arena, r->tmp.p, n);
                if (!file) {
                    fail_oom(r);
                    return false;
                }
                // Positions name their file by its index in the process's
                // table of names: one the full table cannot take would read
                // as no file's.
                u32 id = zirk_file_id(file);
                if (!id) {
                    if (zirk_file_count() >= ZIRK_FILE_ID_MAX)
                        fail_at(r, at, "'%.200s': too many source files; positions tell at most %u file names apart in one process",
                                file, static_cast<u32>(ZIRK_FILE_ID_MAX));
                    else
                        fail_oom(r);
                    return false;
                }
                r->last_file = file;
                r->last_file_len = n;
                r->last_file_id = id;
            }
            u32 line = 0, col = 0;
            if (!expect(r, c, ":") || !read_u32(r, c, &line) || !expect(r, c, ":") || !read_u32(r, c, &col))
                return false;
            in->pos = zirk_loc(r->last_file_id, line, col);
        } else {
            fail_at(r, at, "expected ',', an annotation (!dst= !a= !b= !extra= !xreg=) or 'at \"FILE\":LINE:COL'");
            return false;
        }
    }
}

static u32 vop_from_name(const char *s, u32 n, bool *ok) {
    for (u32 i = 0; i < TAC_VOP_COUNT; i++) {
        const char *k = tac_vec_op_name(i);
        if (strlen(k) == n && memcmp(k, s, n) == 0) return *ok = true, i;
    }
    *ok = false;
    return 0;
}

static u32 lane_from_name(const char *s, u32 n, bool *ok) {
    *ok = true;
    if (n == 6 && memcmp(s, "vector", 6) == 0) return 0;
    for (u32 l = TAC_LANE_I8X16; l <= TAC_LANE_U64X2; l++) {
        const char *k = tac_lane_name(l);
        if (strlen(k) == n && memcmp(k, s, n) == 0) return l;
    }
    *ok = false;
    return 0;
}

// Decodes one instruction line; `*fn_name` receives an `@name` callee.
bool decode_instr(Reader *r, Cur *c, TacInstr *in, const char **fn_name, u32 *fn_name_len) {
    memset(in, 0, sizeof *in);
    in->dst = TAC_NONE;
    *fn_name = nullptr;
    skip_sp(c);
    if (eat(c, "%r")) {
        if (!read_u32(r, c, &in->dst) || !expect(r, c, "=")) return false;
        skip_sp(c);
    }
    const char *name_at = c->p;
    while (!at_end(c) && (is_word(peek(c)) || peek(c) == '.' || peek(c) == '?')) c->p++;
    const char *dot = static_cast<const char *>(memchr(name_at, '.', static_cast<size_t>(c->p - name_at)));
    u32 base_len = static_cast<u32>((dot ? dot : c->p) - name_at);
    u32 op;
    if (!op_from_name(name_at, base_len, &op)) {
        fail_at(r, name_at, "unknown opcode '%.*s'", static_cast<int>(base_len), name_at);
        return false;
    }
    in->op = tac_op_code(op);
    bool bracket = op == TAC_VEC || op == TAC_MOVE_BYTES || op == TAC_FILL_BYTES;
    if (op == TAC_VEC || op == TAC_VEC_GET) {
        const char *v = dot ? dot + 1 : nullptr;
        const char *dot2 = v ? static_cast<const char *>(memchr(v, '.', static_cast<size_t>(c->p - v))) : nullptr;
        bool ok1 = false, ok2 = false;
        u32 vop = dot2 ? vop_from_name(v, static_cast<u32>(dot2 - v), &ok1) : 0;
        u32 lane = dot2 ? lane_from_name(dot2 + 1, static_cast<u32>(c->p - dot2 - 1), &ok2) : 0;
        if (dot2 && !ok1 && dot2 - v == 1 && v[0] == '?') ok1 = true;  // "?": given by !extra
        if (!ok1 || !ok2) {
            fail_at(r, name_at, "expected %s.OP.LANE with a vector operation and a lane type", opcode_name(op));
            return false;
        }
        in->extra = tac_vec_extra(vop, lane);
    } else if (dot) {
        fail_at(r, name_at, "unknown opcode '%.*s'", static_cast<int>(c->p - name_at), name_at);
        return false;
    }
    if (bracket) {
        if (in->dst != TAC_NONE) {
            fail_at(r, name_at, "%s names its register as [%%rN] <-", opcode_name(op));
            return false;
        }
        if (!expect(r, c, "[") || !read_reg(r, c, &in->dst) || !expect(r, c, "]") || !expect(r, c, "<-"))
            return false;
    }
    Items it;
    memset(&it, 0, sizeof it);
    skip_sp(c);
    bool any = !at_tail(c);
    if (bracket && op != TAC_VEC) any = true;  // "<- A, B" always has its two items
    if (any) {
        for (;;) {
            if (!read_item(r, c, op, &it)) return false;
            skip_sp(c);
            if (eat(c, "->")) {
                if (op != TAC_JUMP) {
                    fail_at(r, c->p - 2, "'->' belongs only to jump");
                    return false;
                }
                skip_sp(c);
                it.arrow_at = c->p;
                if (it.has_arrow) {
                    fail_at(r, c->p, "a jump has one '->'");
                    return false;
                }
                if (!eat(c, "bb")) {
                    fail_at(r, c->p, "expected bbN");
                    return false;
                }
                if (!read_u32(r, c, &it.arrow)) return false;
                it.has_arrow = true;
                skip_sp(c);
            }
            if (!eat(c, ",")) break;
        }
    }
    // Map the items onto the fields.
    bool three = op == TAC_ADDC || op == TAC_ATOMIC_CAS;
    if (it.op_count > (three ? 3u : 2u)) {
        fail_at(r, it.item_at[it.op_count - 1], "too many operands for %s", opcode_name(op));
        return false;
    }
    if (it.op_count > 0) tac_set_a(in, it.ops[0]);
    if (it.op_count > 1) tac_set_b(in, it.ops[1]);
    if (it.op_count > 2) {
        if (it.ops[2].kind != TAC_OPND_REG) {
            fail_at(r, it.item_at[2], "the third operand of %s is a register", opcode_name(op));
            return false;
        }
        in->extra_reg = static_cast<u32>(it.ops[2].value);
    }
    if (it.has_argc) in->extra = it.argc;
    if (it.has_w) in->extra = it.w;
    if (it.has_addc) in->extra = it.addc;
    if (op == TAC_LOAD_FIELD && it.has_off) {
        if (it.op_count > 1) {
            fail_at(r, it.item_at[1], "load_field takes its offset as off=N");
            return false;
        }
        tac_set_b(in, TacOperand{it.off, TAC_OPND_IMM});
    }
    if (op == TAC_STORE_FIELD && it.has_off) {
        if (it.off < 0 || it.off > TAC_STORE_FIELD_OFFSET_MASK) {
            fail_at(r, name_at, "store_field offset out of range (0 to %u)", TAC_STORE_FIELD_OFFSET_MASK);
            return false;
        }
        in->extra = static_cast<u32>(it.off);
    }
    r->target_at[0] = r->target_at[1] = name_at;
    if (op == TAC_BRANCH && it.block_count) {
        if (it.op_count > 1) {
            fail_at(r, it.item_at[1], "branch takes COND, bbTHEN, bbELSE");
            return false;
        }
        if (it.block_count < 2) {
            fail_at(r, it.block_at[0], "branch takes COND, bbTHEN, bbELSE: the else block is missing");
            return false;
        }
        tac_set_b(in, TacOperand{it.blocks[0], TAC_OPND_IMM});
        in->extra = it.blocks[1];
        r->target_at[0] = it.block_at[0];
        r->target_at[1] = it.block_at[1];
    } else if (op == TAC_BRANCH && it.op_count > 1) {
        r->target_at[0] = r->target_at[1] = it.item_at[1];
    }
    if (op == TAC_JUMP) {
        // The target as an operand, a block or after '->': every one given names the same block.
        if (it.block_count > 1) {
            fail_at(r, it.block_at[1], "a jump names one block");
            return false;
        }
        const char *first_at = nullptr;
        i64 target = 0;
        auto agree = [&](i64 v, const char *at) {
            if (!first_at) {
                first_at = at;
                target = v;
                return true;
            }
            if (v == target) return true;
            fail_at(r, at, "jump names two blocks: bb%lld and bb%lld", static_cast<long long>(target), static_cast<long long>(v));
            return false;
        };
        if (present(tac_a(in)) && in->a_kind == TAC_OPND_IMM && !agree(in->a.value, it.item_at[0])) return false;
        if (it.block_count && !agree(it.blocks[0], it.block_at[0])) return false;
        if (it.has_arrow && !agree(it.arrow, it.arrow_at)) return false;
        if (!present(tac_a(in)) && first_at) tac_set_a(in, TacOperand{target, TAC_OPND_IMM});
        if (first_at) r->target_at[0] = r->target_at[1] = first_at;
    }
    *fn_name = it.fn_name;
    *fn_name_len = it.fn_name_len;
    return read_tail(r, c, in);
}

}  // namespace tac_text_detail
