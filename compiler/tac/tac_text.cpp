// TAC text reader and writer. The reader goes line by line; every record is
// one line and every line is one record. Instruction lines are the dump's,
// read back by a small item parser; the writer formats the dump form, reads
// it back with the same parser and annotates ("!extra=N" ...) each field that
// the form did not carry, so the two sides cannot drift apart.
#include "tac_text.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tac_dump.h"

enum : u32 {
    MAX_REGS = 1u << 24,  // registers or locals of one function
    MAX_FIELDS = 1u << 16,  // members of one C struct
    // Kind-table entries a module may have per byte of its text, beyond a
    // floor: a `kinds:` item names one slot but grows the table to it.
    KINDS_PER_BYTE = 16,
    KINDS_FLOOR = 1u << 16,
};

static const char *const k_kind_names[] = {
    "void", "bool", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64", "ptr",
    "struct", "enum", "fn", "string", "color", "slice", "array", "optional", "tagged", "fallible",
    "error", "vector", "ct_handle",
};

const char *tac_text_kind_name(u32 kind) {
    return kind < ZIRK_COUNTOF(k_kind_names) ? k_kind_names[kind] : nullptr;
}

// Function flags in the order the "flags:" line lists them.
struct FlagName {
    const char *name;
    u64 offset;
};
static const FlagName k_fn_flags[] = {
    {"export", offsetof(TacFn, exported)},       {"pub", offsetof(TacFn, pub)},
    {"lib_export", offsetof(TacFn, lib_export)}, {"lib_import", offsetof(TacFn, lib_import)},
    {"inline", offsetof(TacFn, is_inline)},      {"host_entry", offsetof(TacFn, host_entry)},
    {"constant_time", offsetof(TacFn, constant_time)}, {"any_thread", offsetof(TacFn, any_thread)},
    {"stub", offsetof(TacFn, stub)},             {"c_entry", offsetof(TacFn, c_entry)},
    {"link_marker", offsetof(TacFn, link_marker)}, {"dead", offsetof(TacFn, dead)},
};

// ---------------------------------------------------------------------------
// Growable heap byte buffer

struct Buf {
    char *p;
    u64 n, cap;
    bool failed;
};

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

static void buf_put(Buf *b, const char *s, u64 n) {
    buf_reserve(b, n);
    if (b->failed) return;
    if (n) memcpy(b->p + b->n, s, n);
    b->n += n;
    b->p[b->n] = 0;
}

static void buf_str(Buf *b, const char *s) { buf_put(b, s, strlen(s)); }
static void buf_ch(Buf *b, char c) { buf_put(b, &c, 1); }

static void buf_fmt(Buf *b, const char *fmt, ...) {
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

typedef const char *(*KeyFn)(const TacModule *m, u32 i, u32 *len);

struct NameTab {
    u32 *slots;
    u32 cap;  // power of two, or 0
    u32 count;
    KeyFn key;
    const TacModule *m;
};

static u64 fnv(const char *s, u32 n) {
    u64 h = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < n; i++) h = (h ^ static_cast<u8>(s[i])) * 0x100000001b3ull;
    return h;
}

static const char *string_key(const TacModule *m, u32 i, u32 *len) {
    *len = tac_module_string_len(m, i);
    return m->strings ? m->strings[i] : nullptr;
}

static const char *fn_key(const TacModule *m, u32 i, u32 *len) {
    *len = m->fns[i].name_len;
    return m->fns[i].name;
}

static u32 tab_find(const NameTab *t, const char *s, u32 n) {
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
static bool tab_add(NameTab *t, u32 i) {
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

struct FnRef {  // `@name` waiting for every function to be known
    u32 fn, block, instr;
    const char *name;
    u32 name_len;
    u32 line, col;
};

struct Reader {
    TacModule *m;
    const char *line_start;
    u32 line;
    TacTextError *err;
    bool failed;
    bool writer_check;  // decoding the writer's own text: never add strings
    bool check;         // check numbers against what the module declares
    NameTab strings;
    Buf tmp;  // decoded string bytes
    FnRef *refs;
    u32 ref_count, ref_cap;
    // per function: the line of each instruction, for checks at its end
    u32 *instr_lines;
    u32 instr_line_count, instr_line_cap;
    const char *last_file;
    u32 last_file_len;
    u32 *instr_cols;  // per instruction: columns of its two block targets
    u32 instr_col_cap;
    const char *target_at[2];  // where the last decoded instruction names its targets
    u64 kind_budget;   // kind-table entries the text may declare in all
    u64 kind_entries;  // entries declared so far
};

struct Cur {
    const char *p;
    const char *end;
};

static void fail_at(Reader *r, const char *at, const char *fmt, ...) {
    if (r->failed) return;
    r->failed = true;
    r->err->line = r->line;
    r->err->col = static_cast<u32>(at - r->line_start) + 1;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r->err->message, sizeof r->err->message, fmt, ap);
    va_end(ap);
}

static void fail_oom(Reader *r) {
    if (r->failed) return;
    r->failed = true;
    r->err->line = 0;
    r->err->col = 0;
    snprintf(r->err->message, sizeof r->err->message, "out of memory");
}

static bool at_end(const Cur *c) { return c->p >= c->end; }
static char peek(const Cur *c) { return c->p < c->end ? *c->p : '\0'; }
static void skip_sp(Cur *c) {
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
static bool eat(Cur *c, const char *lit) {
    u64 n = strlen(lit);
    if (static_cast<u64>(c->end - c->p) < n || memcmp(c->p, lit, n) != 0) return false;
    c->p += n;
    return true;
}

// Consumes a keyword: `lit` not followed by a word byte.
static bool eat_word(Cur *c, const char *lit) {
    Cur save = *c;
    if (!eat(c, lit)) return false;
    if (!at_end(c) && is_word(peek(c))) {
        *c = save;
        return false;
    }
    return true;
}

static bool expect(Reader *r, Cur *c, const char *lit) {
    skip_sp(c);
    if (eat(c, lit)) return true;
    fail_at(r, c->p, "expected '%s'", lit);
    return false;
}

// A signed decimal or 0x-hexadecimal number (hexadecimal up to 64 bits, read
// as their bit pattern).
static bool read_i64(Reader *r, Cur *c, i64 *out) {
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

static bool read_u32(Reader *r, Cur *c, u32 *out) {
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
static bool read_u64(Reader *r, Cur *c, u64 *out) {
    i64 v = 0;
    if (!read_i64(r, c, &v)) return false;
    *out = static_cast<u64>(v);
    return true;
}

// A u32 where -1 stands for TAC_NONE.
static bool read_index_or_none(Reader *r, Cur *c, u32 *out) {
    skip_sp(c);
    if (eat(c, "-1")) {
        *out = TAC_NONE;
        return true;
    }
    return read_u32(r, c, out);
}

static int hex_val(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A double-quoted text with escapes \\ \" \n \t \r \0 \xHH, decoded into r->tmp.
static bool read_quoted(Reader *r, Cur *c) {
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
static bool read_name(Reader *r, Cur *c, const char **out, u32 *len) {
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

static bool read_kind(Reader *r, Cur *c, u32 *out) {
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
static bool expect_end(Reader *r, Cur *c) {
    skip_sp(c);
    if (at_end(c) || peek(c) == '#') return true;
    fail_at(r, c->p, "unexpected text at the end of the line");
    return false;
}

// "[N]" with N == expected.
static bool read_slot(Reader *r, Cur *c, u32 expected, const char *what) {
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

static void put_escaped(Buf *b, const char *s, u64 n) {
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

static bool plain_name(const char *s, u32 n) {
    if (!n || !s) return false;
    for (u32 i = 0; i < n; i++)
        if (!is_name_byte(s[i])) return false;
    return true;
}

static void put_name(Buf *b, const char *s, u32 n) {
    if (plain_name(s, n))
        buf_put(b, s, n);
    else
        put_escaped(b, s ? s : "", s ? n : 0);
}

static void put_kind(Buf *b, u32 kind) {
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

static void put_sig(Buf *b, const TacCabiSig *s) {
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

static TacCabiSig *read_sig(Reader *r, Cur *c) {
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

static bool present(const TacOperand &o) { return o.kind == TAC_OPND_REG || o.kind == TAC_OPND_IMM; }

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
    *o = TacOperand{TAC_OPND_NONE, 0};
    if (eat(c, "%r")) {
        u32 v = 0;
        if (!read_u32(r, c, &v)) return false;
        *o = TacOperand{TAC_OPND_REG, v};
        return true;
    }
    char ch = peek(c);
    if (!(ch == '-' || (ch >= '0' && ch <= '9'))) {
        fail_at(r, c->p, "expected an operand (%%rN or a number)");
        return false;
    }
    i64 v = 0;
    if (!read_i64(r, c, &v)) return false;
    *o = TacOperand{TAC_OPND_IMM, v};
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
    TacOperand o = {TAC_OPND_NONE, 0};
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
            o = TacOperand{TAC_OPND_IMM, v};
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
            o = TacOperand{TAC_OPND_IMM, 0};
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
            o = TacOperand{TAC_OPND_IMM, i == TAC_NONE ? -1 : static_cast<i64>(i)};
        } else {
            i64 v = 0;
            if (!read_i64(r, c, &v) || !expect(r, c, "]")) return false;
            o = TacOperand{TAC_OPND_IMM, v};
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
        *o = TacOperand{TAC_OPND_NONE, 0};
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
            if (!read_annot_operand(r, c, &in->a)) return false;
        } else if (eat(c, "!b=")) {
            if (!read_annot_operand(r, c, &in->b)) return false;
        } else if (eat(c, "!extra=")) {
            if (!read_u32(r, c, &in->extra)) return false;
        } else if (eat(c, "!xreg=")) {
            if (!read_u32(r, c, &in->extra_reg)) return false;
        } else if (eat_word(c, "at")) {
            if (!read_quoted(r, c)) return false;
            const char *file = nullptr;
            u32 n = static_cast<u32>(r->tmp.n);
            if (r->last_file && zirk_same_bytes(r->last_file, r->last_file_len, r->tmp.p, n)) {
                file = r->last_file;
            } else {
                file = zirk_arena_strndup(r->m->arena, r->tmp.p, n);
                if (!file) {
                    fail_oom(r);
                    return false;
                }
                r->last_file = file;
                r->last_file_len = n;
            }
            in->pos.file = file;
            if (!expect(r, c, ":") || !read_u32(r, c, &in->pos.line) || !expect(r, c, ":") ||
                !read_u32(r, c, &in->pos.col))
                return false;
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
static bool decode_instr(Reader *r, Cur *c, TacInstr *in, const char **fn_name, u32 *fn_name_len) {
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
    if (!op_from_name(name_at, base_len, &in->op)) {
        fail_at(r, name_at, "unknown opcode '%.*s'", static_cast<int>(base_len), name_at);
        return false;
    }
    u32 op = in->op;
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
    if (it.op_count > 0) in->a = it.ops[0];
    if (it.op_count > 1) in->b = it.ops[1];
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
        in->b = TacOperand{TAC_OPND_IMM, it.off};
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
        in->b = TacOperand{TAC_OPND_IMM, it.blocks[0]};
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
        if (present(in->a) && in->a.kind == TAC_OPND_IMM && !agree(in->a.value, it.item_at[0])) return false;
        if (it.block_count && !agree(it.blocks[0], it.block_at[0])) return false;
        if (it.has_arrow && !agree(it.arrow, it.arrow_at)) return false;
        if (!present(in->a) && first_at) in->a = TacOperand{TAC_OPND_IMM, target};
        if (first_at) r->target_at[0] = r->target_at[1] = first_at;
    }
    *fn_name = it.fn_name;
    *fn_name_len = it.fn_name_len;
    return read_tail(r, c, in);
}

// ---------------------------------------------------------------------------
// Checks of a read function against what the module declares

static bool is_reg(const TacOperand &o) { return o.kind == TAC_OPND_REG; }

u32 tac_text_register_operands(u32 op) {
    if (op >= TAC_ADD && op <= TAC_CMP_GE) return 3;
    switch (op) {
    case TAC_STORE: return 2;
    case TAC_STORE_FIELD: case TAC_STORE_PTR: case TAC_STORE_VOLATILE: case TAC_STRING_CONCAT: case TAC_STRING_APPEND:
    case TAC_STRING_EQ: case TAC_MULHI: case TAC_ADDC: case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS:
        return 3;
    case TAC_CALL_IND: case TAC_ARG: case TAC_RET: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_LOAD_VOLATILE:
    case TAC_CAST: case TAC_HEAP_FREE: case TAC_STRING_COPY: case TAC_STRING_DROP: case TAC_INT_TO_STR: case TAC_FSQRT:
    case TAC_ATOMIC_LOAD:
        return 1;
    default: return 0;
    }
}

// Registers, locals, strings, globals and signatures of one instruction.
static bool check_instr(Reader *r, const TacFn *f, const TacInstr &in, const char *at) {
    const TacModule *m = r->m;
    u32 regs = f->reg_count;
    auto bad_reg = [&](u64 v) {
        fail_at(r, at, "register %%r%llu out of range (the function has %u)", static_cast<unsigned long long>(v), regs);
        return false;
    };
    if (in.dst != TAC_NONE && in.dst >= regs) return bad_reg(in.dst);
    if (is_reg(in.a) && static_cast<u64>(in.a.value) >= regs) return bad_reg(static_cast<u64>(in.a.value));
    if (is_reg(in.b) && static_cast<u64>(in.b.value) >= regs) return bad_reg(static_cast<u64>(in.b.value));
    if ((in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS) && in.extra_reg >= regs) return bad_reg(in.extra_reg);
    u32 need = tac_text_register_operands(in.op);
    for (u32 k = 0; k < 2; k++) {
        const TacOperand &o = k ? in.b : in.a;
        if ((need >> k & 1) && o.kind == TAC_OPND_IMM) {
            fail_at(r, at, "operand %c of %s must be a register, not the number %lld", k ? 'B' : 'A',
                    opcode_name(in.op), static_cast<long long>(o.value));
            return false;
        }
    }
    bool imm = in.a.kind == TAC_OPND_IMM;
    u64 av = static_cast<u64>(in.a.value);
    switch (in.op) {
    case TAC_LOAD:
    case TAC_STORE:
    case TAC_LOCAL_ADDR:
        if (imm && av >= f->local_count) {
            fail_at(r, at, "local %lld out of range (the function has %u)", static_cast<long long>(in.a.value), f->local_count);
            return false;
        }
        break;
    case TAC_CONST_STR:
    case TAC_TRAP:
        if (imm && av >= m->str_count) {
            fail_at(r, at, "string %lld out of range (the module has %u)", static_cast<long long>(in.a.value), m->str_count);
            return false;
        }
        break;
    case TAC_LOAD_GLOBAL:
    case TAC_STORE_GLOBAL:
    case TAC_GLOBAL_ADDR:
        if (imm && av >= m->global_count) {
            fail_at(r, at, "global %lld out of range (the module has %u)", static_cast<long long>(in.a.value), m->global_count);
            return false;
        }
        break;
    case TAC_CALL_IND:
        if (in.b.kind == TAC_OPND_IMM && (in.b.value < 0 || static_cast<u64>(in.b.value) > m->cabi_sig_count)) {
            fail_at(r, at, "C signature %lld out of range (the module has %u)", static_cast<long long>(in.b.value), m->cabi_sig_count);
            return false;
        }
        break;
    default:
        break;
    }
    return true;
}

static bool add_ref(Reader *r, const FnRef &ref) {
    if (r->ref_count == r->ref_cap) {
        u32 cap = r->ref_cap ? r->ref_cap * 2 : 64;
        FnRef *n = static_cast<FnRef *>(realloc(r->refs, cap * sizeof(FnRef)));
        if (!n) return false;
        r->refs = n;
        r->ref_cap = cap;
    }
    r->refs[r->ref_count++] = ref;
    return true;
}

// At the end of a function: every jump and branch names one of its blocks.
static bool check_blocks(Reader *r, u32 fi, const char *text) {
    const TacFn *f = &r->m->fns[fi];
    u32 k = 0;
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++, k++) {
            const TacInstr &in = f->blocks[bi].instrs[i];
            bool bad = false;
            u32 which = 0;  // the then-target (or the jump's), or the else-target
            i64 target = 0;
            if (in.op == TAC_JUMP && in.a.kind == TAC_OPND_IMM) {
                target = in.a.value;
                bad = target < 0 || static_cast<u64>(target) >= f->block_count;
            } else if (in.op == TAC_BRANCH) {
                target = in.b.kind == TAC_OPND_IMM ? in.b.value : 0;
                bad = (in.b.kind == TAC_OPND_IMM && (target < 0 || static_cast<u64>(target) >= f->block_count));
                if (!bad && in.extra >= f->block_count) {
                    bad = true;
                    which = 1;
                    target = in.extra;
                }
            }
            if (bad) {
                u32 col = k < r->instr_line_count ? r->instr_cols[2 * k + which] : 1;
                r->line = k < r->instr_line_count ? r->instr_lines[k] : r->line;
                r->line_start = text;
                fail_at(r, text, "block bb%lld out of range (the function has %u)", static_cast<long long>(target), f->block_count);
                r->err->col = col ? col : 1;
                return false;
            }
        }
    return true;
}

// ---------------------------------------------------------------------------
// Record lines

struct LineCtx {
    u32 fn;        // current function, TAC_NONE before the first
    bool in_body;  // a block has begun
    TacBlock *block;
};

static bool read_module_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    for (;;) {
        skip_sp(c);
        if (at_end(c) || peek(c) == '#') return true;
        if (eat_word(c, "t0")) m->t0 = 1;
        else if (eat_word(c, "profiling")) m->profiling = 1;
        else if (eat_word(c, "dead_removed")) m->dead_removed = 1;
        else if (eat(c, "root=")) {
            if (!read_u32(r, c, &m->root_fn_first) || !expect(r, c, ",") || !read_u32(r, c, &m->root_fn_count)) return false;
        } else if (eat(c, "unreachable=")) {
            if (!read_u32(r, c, &m->unreachable_fn)) return false;
        } else if (eat(c, "lib=")) {
            const char *s = nullptr;
            u32 n = 0;
            if (!read_quoted(r, c)) return false;
            s = zirk_arena_strndup(m->arena, r->tmp.p, r->tmp.n);
            n = static_cast<u32>(r->tmp.n);
            if (!s) {
                fail_oom(r);
                return false;
            }
            m->lib_name = s;
            m->lib_name_len = n;
        } else {
            fail_at(r, c->p, "unknown module field (t0, profiling, dead_removed, root=F,N, unreachable=N, lib=\"NAME\")");
            return false;
        }
    }
}

static bool read_string_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!read_slot(r, c, m->str_count, "string") || !read_quoted(r, c)) return false;
    u32 align = 1;
    skip_sp(c);
    if (eat(c, "align=")) {
        const char *at = c->p;
        if (!read_u32(r, c, &align)) return false;
        if (align < 1 || align > 16) {
            fail_at(r, at, "string alignment out of range (1 to 16)");
            return false;
        }
    }
    if (!expect_end(r, c)) return false;
    u32 i = tac_module_add_blob(m, r->tmp.p, static_cast<u32>(r->tmp.n), align);
    if (i == TAC_NONE || !tab_add(&r->strings, i)) {
        fail_oom(r);
        return false;
    }
    return true;
}

static bool read_reloc_line(Reader *r, Cur *c) {
    skip_sp(c);
    const char *at = c->p;
    u32 h = 0, off = 0, t = 0;
    if (!expect(r, c, "[") || !read_u32(r, c, &h) || !expect(r, c, "]") || !expect(r, c, "+") ||
        !read_u32(r, c, &off) || !expect(r, c, "->") || !expect(r, c, "[") || !read_u32(r, c, &t) ||
        !expect(r, c, "]") || !expect_end(r, c))
        return false;
    if (h >= r->m->str_count || t >= r->m->str_count) {
        fail_at(r, at, "relocation names a string out of range (the module has %u)", r->m->str_count);
        return false;
    }
    if (!tac_module_add_str_reloc(r->m, h, off, t)) {
        if (zirk_arena_out_of_memory(r->m->arena)) fail_oom(r);
        else fail_at(r, at, "relocation slot +%u does not fit inside string [%u]", off, h);
        return false;
    }
    return true;
}

static bool read_global_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    const char *name = nullptr;
    u32 len = 0, kind = RK_I64;
    if (!read_slot(r, c, m->global_count, "global") || !read_name(r, c, &name, &len)) return false;
    u32 gi = tac_module_add_global(m, name, len, kind);
    if (gi == TAC_NONE) {
        fail_oom(r);
        return false;
    }
    TacGlobal *g = &m->globals[gi];
    for (;;) {
        skip_sp(c);
        if (at_end(c) || peek(c) == '#') return true;
        i64 v = 0;
        if (eat(c, "kind=")) {
            if (!read_kind(r, c, &g->kind)) return false;
        } else if (eat(c, "init=")) {
            if (!read_i64(r, c, &v)) return false;
            g->init_value = static_cast<u64>(v);
            g->has_init = 1;
        } else if (eat(c, "value=")) {
            if (!read_i64(r, c, &v)) return false;
            g->init_value = static_cast<u64>(v);
        } else if (eat(c, "count=")) {
            if (!read_u32(r, c, &g->count)) return false;
        } else if (eat(c, "size=")) {
            if (!read_u32(r, c, &g->storage_size)) return false;
        } else if (eat(c, "align=")) {
            if (!read_u32(r, c, &g->align)) return false;
        } else if (eat_word(c, "stub")) {
            g->stub = 1;
        } else {
            fail_at(r, c->p, "unknown global field (kind= init= value= count= size= align= stub)");
            return false;
        }
    }
}

static bool read_sig_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!read_slot(r, c, m->cabi_sig_count, "signature")) return false;
    TacCabiSig *s = read_sig(r, c);
    if (r->failed || !expect_end(r, c)) return false;
    if (tac_module_add_cabi_sig(m, s) == TAC_NONE) {
        fail_oom(r);
        return false;
    }
    return true;
}

static bool read_modname_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!read_slot(r, c, m->module_count, "module name")) return false;
    if (!read_quoted(r, c)) return false;
    const char *name = zirk_arena_strndup(m->arena, r->tmp.p, r->tmp.n);
    u32 name_len = static_cast<u32>(r->tmp.n);
    if (!read_quoted(r, c)) return false;
    const char *path = zirk_arena_strndup(m->arena, r->tmp.p, r->tmp.n);
    if (!expect_end(r, c)) return false;
    u32 n = m->module_count;
    // The tables have no capacity field: each record grows them by one, in place
    // when they are the arena's last allocations.
    const char **names = static_cast<const char **>(zirk_arena_realloc(m->arena, m->module_names, n * sizeof(char *), (n + 1) * sizeof(char *), alignof(char *)));
    if (names) m->module_names = names;
    u32 *lens = names ? static_cast<u32 *>(zirk_arena_realloc(m->arena, m->module_name_lens, n * sizeof(u32), (n + 1) * sizeof(u32), alignof(u32))) : nullptr;
    if (lens) m->module_name_lens = lens;
    const char **paths = lens ? static_cast<const char **>(zirk_arena_realloc(m->arena, m->module_paths, n * sizeof(char *), (n + 1) * sizeof(char *), alignof(char *))) : nullptr;
    if (paths) m->module_paths = paths;
    if (!name || !path || !paths) {
        fail_oom(r);
        return false;
    }
    names[n] = name;
    lens[n] = name_len;
    paths[n] = path;
    m->module_count = n + 1;
    return true;
}

static bool read_component_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!read_slot(r, c, m->component_count, "component")) return false;
    TacComponentDesc d;
    memset(&d, 0, sizeof d);
    for (u32 i = 0; i < TAC_COMP_FN_COUNT; i++) {
        i64 v = 0;
        const char *at = c->p;
        if (!read_i64(r, c, &v)) return false;
        if (v < INT32_MIN || v > INT32_MAX) {
            fail_at(r, at, "function index out of range");
            return false;
        }
        d.fns[i] = static_cast<i32>(v);
    }
    skip_sp(c);
    if (eat_word(c, "spawnable")) d.spawnable = 1;
    skip_sp(c);
    if (eat_word(c, "name")) {
        // The descriptor's record: name, size, member region and hashes.
        i64 vt = 0;
        const char *at = nullptr;
        if (!read_name(r, c, &d.name, &d.name_len) || !expect(r, c, "size") || !read_u32(r, c, &d.instance_size) ||
            !expect(r, c, "vars") || !read_u32(r, c, &d.vars_offset) || !expect(r, c, "shape") || !read_u64(r, c, &d.shape_hash) ||
            !expect(r, c, "varsh") || !read_u64(r, c, &d.vars_hash) || !expect(r, c, "view") || !read_u64(r, c, &d.view_hash) ||
            !expect(r, c, "vt") || (skip_sp(c), at = c->p, !read_i64(r, c, &vt)) || !expect(r, c, "ready") ||
            !read_u32(r, c, &d.vt_ready_offset) || !expect(r, c, "reload") || !read_u32(r, c, &d.vt_reload_offset))
            return false;
        if (vt < -1 || vt > INT32_MAX) {
            fail_at(r, at, "global index out of range");
            return false;
        }
        d.vt_global = static_cast<i32>(vt);
    }
    if (!expect_end(r, c)) return false;
    u32 n = m->component_count;
    TacComponentDesc *arr = static_cast<TacComponentDesc *>(zirk_arena_realloc(m->arena, m->components, n * sizeof d, (n + 1) * sizeof d, alignof(TacComponentDesc)));
    if (!arr) {
        fail_oom(r);
        return false;
    }
    arr[n] = d;
    m->components = arr;
    m->component_count = n + 1;
    return true;
}

// "member [C] [K] NAME offset N size N type H [managed] co H [frame ...]":
// member K of component C, the last one read.
static bool read_member_line(Reader *r, Cur *c) {
    TacModule *m = r->m;
    if (!m->component_count) {
        fail_at(r, c->p, "a member before any component");
        return false;
    }
    TacComponentDesc *d = &m->components[m->component_count - 1];
    if (!read_slot(r, c, m->component_count - 1, "member's component") || !read_slot(r, c, d->member_count, "member"))
        return false;
    TacComponentMember x;
    memset(&x, 0, sizeof x);
    if (!read_name(r, c, &x.name, &x.name_len) || !expect(r, c, "offset") || !read_u32(r, c, &x.offset) ||
        !expect(r, c, "size") || !read_u32(r, c, &x.size) || !expect(r, c, "type") || !read_u64(r, c, &x.type_hash))
        return false;
    skip_sp(c);
    if (eat_word(c, "managed")) x.managed = 1;
    if (!expect(r, c, "co") || !read_u64(r, c, &x.co_points_hash)) return false;
    skip_sp(c);
    if (eat_word(c, "frame")) {
        TacCoFrameDesc *f = static_cast<TacCoFrameDesc *>(zirk_arena_alloc(m->arena, sizeof(TacCoFrameDesc), 8));
        if (!f) {
            fail_oom(r);
            return false;
        }
        memset(f, 0, sizeof *f);
        if (!read_u32(r, c, &f->frame_size) || !read_u32(r, c, &f->state_offset) || !read_u32(r, c, &f->base_offset) ||
            !read_u32(r, c, &f->self_offset) || !read_u32(r, c, &f->args_offset) || !read_u32(r, c, &f->w_offset) ||
            !read_u32(r, c, &f->args_size) || !read_u64(r, c, &f->params_hash))
            return false;
        x.co_frame = f;  // the suspension-point table stays with the compile that made it
    }
    if (!expect_end(r, c)) return false;
    u32 n = d->member_count;
    TacComponentMember *arr = static_cast<TacComponentMember *>(
        zirk_arena_realloc(m->arena, d->members, n * sizeof x, (n + 1) * sizeof x, alignof(TacComponentMember)));
    if (!arr) {
        fail_oom(r);
        return false;
    }
    arr[n] = x;
    d->members = arr;
    d->member_count = n + 1;
    return true;
}

static bool read_fn_header(Reader *r, Cur *c, LineCtx *ctx) {
    const char *name = nullptr;
    u32 len = 0, params = 0, locals = 0, regs = 0;
    if (!read_name(r, c, &name, &len)) return false;
    skip_sp(c);
    const char *at = c->p;
    if (!expect(r, c, "(") || !expect(r, c, "params=") || !read_u32(r, c, &params) || !expect(r, c, ",") ||
        !expect(r, c, "locals=") || !read_u32(r, c, &locals) || !expect(r, c, ",") || !expect(r, c, "regs=") ||
        !read_u32(r, c, &regs) || !expect(r, c, ")") || !expect(r, c, ":") || !expect_end(r, c))
        return false;
    if (regs > MAX_REGS || locals > MAX_REGS) {
        fail_at(r, at, "too many registers or locals (at most %u)", MAX_REGS);
        return false;
    }
    if (params > regs) {
        fail_at(r, at, "params=%u exceeds regs=%u: parameters arrive in registers", params, regs);
        return false;
    }
    TacFn *f = tac_fn_create(r->m, name, len, params);
    if (!f) {
        fail_oom(r);
        return false;
    }
    f->reg_count = regs;
    f->local_count = locals;
    ctx->fn = r->m->fn_count - 1;
    ctx->in_body = false;
    ctx->block = nullptr;
    r->instr_line_count = 0;
    return true;
}

static bool read_fn_attr(Reader *r, Cur *c, TacFn *f) {
    const char *at = c->p;
    if (eat_word(c, "result")) {
        return read_kind(r, c, &f->ret_kind) && expect_end(r, c);
    }
    if (eat(c, "kinds:")) {
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            const char *it = c->p;
            bool reg = eat(c, "r");
            if (!reg && !eat(c, "l")) {
                fail_at(r, it, "expected rN=KIND or lN=KIND");
                return false;
            }
            u32 i = 0, k = 0;
            if (!read_u32(r, c, &i) || !expect(r, c, "=") || !read_kind(r, c, &k)) return false;
            if (i >= (reg ? f->reg_count : f->local_count)) {
                fail_at(r, it, "%s %u out of range (the function has %u)", reg ? "register" : "local", i,
                        reg ? f->reg_count : f->local_count);
                return false;
            }
            u32 cap = reg ? f->reg_kind_cap : f->local_kind_cap;
            if (i >= cap && r->kind_entries + (i + 1ull - cap) > r->kind_budget) {
                fail_at(r, it, "%s %u: the module declares more register and local kinds than its text can use (%llu in all)",
                        reg ? "register" : "local", i, static_cast<unsigned long long>(r->kind_budget));
                return false;
            }
            if (reg) tac_fn_set_reg_type(f, i, k);
            else tac_fn_set_local_type(f, i, k);
            u32 grown = reg ? f->reg_kind_cap : f->local_kind_cap;
            if (grown > cap) r->kind_entries += grown - cap;
            if (zirk_arena_out_of_memory(r->m->arena)) {
                fail_oom(r);
                return false;
            }
        }
    }
    if (eat(c, "flags:")) {
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            bool found = false;
            for (const FlagName &fl : k_fn_flags)
                if (eat_word(c, fl.name)) {
                    reinterpret_cast<u8 *>(f)[fl.offset] = 1;
                    found = true;
                    break;
                }
            if (!found) {
                fail_at(r, c->p, "unknown function flag");
                return false;
            }
        }
    }
    if (eat_word(c, "link")) {
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            bool lib = eat(c, "lib=");
            if (!lib && !eat(c, "name=")) {
                fail_at(r, c->p, "expected lib=\"...\" or name=\"...\"");
                return false;
            }
            if (!read_quoted(r, c)) return false;
            char *s = zirk_arena_strndup(r->m->arena, r->tmp.p, r->tmp.n);
            if (!s) {
                fail_oom(r);
                return false;
            }
            if (lib) {
                f->lib_name = s;
                f->lib_name_len = static_cast<u32>(r->tmp.n);
            } else {
                f->link_name = s;
                f->link_name_len = static_cast<u32>(r->tmp.n);
            }
        }
    }
    if (eat_word(c, "owner")) return read_name(r, c, &f->owner, &f->owner_len) && expect_end(r, c);
    if (eat_word(c, "module")) return read_index_or_none(r, c, &f->module_index) && expect_end(r, c);
    if (eat_word(c, "twin")) {
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            if (eat(c, "part=")) {
                if (!read_u32(r, c, &f->part_twin)) return false;
            } else if (eat(c, "source=")) {
                if (!read_u32(r, c, &f->twin_source)) return false;
            } else {
                fail_at(r, c->p, "expected part=N or source=N");
                return false;
            }
        }
    }
    if (eat_word(c, "csig")) {
        f->cabi_sig = read_sig(r, c);
        return !r->failed && expect_end(r, c);
    }
    if (eat_word(c, "asm")) {
        TacAsmCode *code = zirk_arena_new<TacAsmCode>(r->m->arena);
        if (!code) {
            fail_oom(r);
            return false;
        }
        f->asm_code = code;
        for (;;) {
            skip_sp(c);
            if (at_end(c) || peek(c) == '#') return true;
            bool win = false;
            if (eat(c, "win64=") || eat(c, "sysv=")) {
                win = c->p[-2] == '4';
                const char *s = c->p;
                while (!at_end(c) && hex_val(peek(c)) >= 0) c->p++;
                u64 nd = static_cast<u64>(c->p - s);
                if (nd % 2) {
                    fail_at(r, s, "machine code needs an even number of hexadecimal digits");
                    return false;
                }
                u8 *bytes = static_cast<u8 *>(zirk_arena_alloc(r->m->arena, nd / 2 + 1, 16));
                if (!bytes) {
                    fail_oom(r);
                    return false;
                }
                for (u64 i = 0; i < nd / 2; i++) bytes[i] = static_cast<u8>(hex_val(s[2 * i]) * 16 + hex_val(s[2 * i + 1]));
                (win ? code->code_win64 : code->code_sysv) = bytes;
                (win ? code->len_win64 : code->len_sysv) = static_cast<u32>(nd / 2);
            } else if (eat(c, "wrel=") || eat(c, "srel=")) {
                win = c->p[-5] == 'w';
                TacAsmReloc *rel = nullptr;
                u32 n = 0, cap = 0;
                skip_sp(c);
                while (!at_end(c) && peek(c) >= '0' && peek(c) <= '9') {
                    TacAsmReloc x;
                    if (!read_u32(r, c, &x.offset) || !expect(r, c, ":") || !read_u32(r, c, &x.fn_index)) return false;
                    if (n == cap) {
                        u32 nc = cap ? cap * 2 : 4;
                        rel = static_cast<TacAsmReloc *>(zirk_arena_realloc(r->m->arena, rel, cap * sizeof x, nc * sizeof x, alignof(TacAsmReloc)));
                        if (!rel) {
                            fail_oom(r);
                            return false;
                        }
                        cap = nc;
                    }
                    rel[n++] = x;
                    if (!eat(c, ",")) break;
                }
                (win ? code->relocs_win64 : code->relocs_sysv) = rel;
                (win ? code->reloc_count_win64 : code->reloc_count_sysv) = n;
            } else {
                fail_at(r, c->p, "expected win64=HEX, sysv=HEX, wrel=OFF:FN,... or srel=OFF:FN,...");
                return false;
            }
        }
    }
    fail_at(r, at, "unknown function record (result kinds: flags: link owner module twin csig asm bbN:)");
    return false;
}

static bool read_instr_line(Reader *r, Cur *c, LineCtx *ctx) {
    TacFn *f = &r->m->fns[ctx->fn];
    const char *at = c->p;
    TacInstr in;
    const char *fn_name = nullptr;
    u32 fn_name_len = 0;
    if (!decode_instr(r, c, &in, &fn_name, &fn_name_len)) return false;
    if (r->check && !check_instr(r, f, in, at)) return false;
    TacBlock *b = ctx->block;
    bool fn_operand = (in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a.kind == TAC_OPND_IMM;
    if (fn_operand && !add_ref(r, FnRef{ctx->fn, b->id, b->instr_count, fn_name, fn_name_len, r->line,
                                        static_cast<u32>(at - r->line_start) + 1})) {
        fail_oom(r);
        return false;
    }
    if (!tac_block_emit(b, &in)) {
        fail_oom(r);
        return false;
    }
    if (r->instr_line_count == r->instr_line_cap) {
        u32 cap = r->instr_line_cap ? r->instr_line_cap * 2 : 256;
        u32 *n = static_cast<u32 *>(realloc(r->instr_lines, cap * sizeof(u32)));
        if (!n) {
            fail_oom(r);
            return false;
        }
        r->instr_lines = n;
        r->instr_line_cap = cap;
    }
    if (r->instr_col_cap < 2ull * r->instr_line_cap) {
        u32 *n = static_cast<u32 *>(realloc(r->instr_cols, 2ull * r->instr_line_cap * sizeof(u32)));
        if (!n) {
            fail_oom(r);
            return false;
        }
        r->instr_cols = n;
        r->instr_col_cap = 2 * r->instr_line_cap;
    }
    for (u32 t = 0; t < 2; t++)
        r->instr_cols[2 * r->instr_line_count + t] = static_cast<u32>(r->target_at[t] - r->line_start) + 1;
    r->instr_lines[r->instr_line_count++] = r->line;
    return true;
}

static bool read_line(Reader *r, Cur *c, LineCtx *ctx, const char *text) {
    skip_sp(c);
    if (at_end(c) || peek(c) == '#') return true;
    const char *at = c->p;
    if (eat_word(c, "fn")) {
        if (ctx->fn != TAC_NONE && r->check && !check_blocks(r, ctx->fn, text)) return false;
        return read_fn_header(r, c, ctx);
    }
    if (ctx->fn == TAC_NONE) {
        if (eat_word(c, "module")) return read_module_line(r, c);
        if (eat(c, "strings:")) return expect_end(r, c);
        if (peek(c) == '[') return read_string_line(r, c);
        if (eat_word(c, "reloc")) return read_reloc_line(r, c);
        if (eat_word(c, "global")) return read_global_line(r, c);
        if (eat_word(c, "sig")) return read_sig_line(r, c);
        if (eat_word(c, "modname")) return read_modname_line(r, c);
        if (eat_word(c, "component")) return read_component_line(r, c);
        if (eat_word(c, "member")) return read_member_line(r, c);
        fail_at(r, at, "expected a module record (module strings: [N] reloc global sig modname component member) or fn");
        return false;
    }
    TacFn *f = &r->m->fns[ctx->fn];
    if (eat(c, "bb") && peek(c) >= '0' && peek(c) <= '9') {
        u32 id = 0;
        if (!read_u32(r, c, &id) || !expect(r, c, ":") || !expect_end(r, c)) return false;
        if (id != f->block_count) {
            fail_at(r, at, "block bb%u out of order: the next is bb%u", id, f->block_count);
            return false;
        }
        TacBlock *b = tac_block_create(f);
        if (!b->arena) {
            fail_oom(r);
            return false;
        }
        ctx->block = b;
        ctx->in_body = true;
        return true;
    }
    c->p = at;
    if (!ctx->in_body) return read_fn_attr(r, c, f);
    return read_instr_line(r, c, ctx);
}

// Resolves every `@name` to the first function of that name, and checks that
// the raw function numbers (`@fn[N]`, `!a=N`) name a function.
static bool resolve_refs(Reader *r) {
    TacModule *m = r->m;
    NameTab fns = {nullptr, 0, 0, fn_key, m};
    bool ok = true;
    for (u32 i = 0; i < m->fn_count && ok; i++) ok = tab_add(&fns, i);
    if (!ok) {
        free(fns.slots);
        fail_oom(r);
        return false;
    }
    for (u32 k = 0; k < r->ref_count && !r->failed; k++) {
        const FnRef &ref = r->refs[k];
        TacOperand *a = &m->fns[ref.fn].blocks[ref.block].instrs[ref.instr].a;
        if (ref.name) {
            u32 fi = tab_find(&fns, ref.name, ref.name_len);
            if (fi != TAC_NONE) {
                a->value = fi;
                continue;
            }
        } else if (!r->check || (a->value >= 0 && static_cast<u64>(a->value) < m->fn_count)) {
            continue;
        }
        r->failed = true;
        r->err->line = ref.line;
        r->err->col = ref.col;
        if (ref.name)
            snprintf(r->err->message, sizeof r->err->message, "no function named '%.*s'",
                     static_cast<int>(ref.name_len > 80 ? 80 : ref.name_len), ref.name);
        else
            snprintf(r->err->message, sizeof r->err->message, "function %lld out of range (the module has %u)",
                     static_cast<long long>(a->value), m->fn_count);
    }
    free(fns.slots);
    return !r->failed;
}

TacModule *tac_text_read(ZirkArena *arena, const char *text, u64 len, TacTextError *err) {
    return tac_text_read_flags(arena, text, len, 0, err);
}

TacModule *tac_text_read_flags(ZirkArena *arena, const char *text, u64 len, u32 flags, TacTextError *err) {
    TacTextError dummy;
    if (!err) err = &dummy;
    memset(err, 0, sizeof *err);
    Reader r;
    memset(&r, 0, sizeof r);
    r.err = err;
    r.check = !(flags & TAC_TEXT_UNCHECKED);
    r.kind_budget = KINDS_FLOOR + static_cast<u64>(KINDS_PER_BYTE) * (text ? len : 0);
    r.m = arena ? tac_module_create(arena) : nullptr;
    if (!r.m) {
        fail_oom(&r);
        return nullptr;
    }
    r.strings = NameTab{nullptr, 0, 0, string_key, r.m};
    if (!text) len = 0;
    LineCtx ctx = {TAC_NONE, false, nullptr};
    const char *p = text, *end = text + len;
    while (p < end && !r.failed) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *le = nl ? nl : end;
        r.line++;
        r.line_start = p;
        Cur c = {p, le > p && le[-1] == '\r' ? le - 1 : le};
        read_line(&r, &c, &ctx, p);
        p = nl ? nl + 1 : end;
    }
    if (!r.failed && ctx.fn != TAC_NONE && r.check) check_blocks(&r, ctx.fn, r.line_start ? r.line_start : text);
    if (!r.failed) resolve_refs(&r);
    if (!r.failed && zirk_arena_out_of_memory(arena)) fail_oom(&r);
    free(r.strings.slots);
    free(r.tmp.p);
    free(r.refs);
    free(r.instr_lines);
    free(r.instr_cols);
    return r.failed ? nullptr : r.m;
}

// ---------------------------------------------------------------------------
// Writer

struct Writer {
    const TacModule *m;
    NameTab strings;  // first index of each string's bytes
    NameTab fns;      // first index of each function name
    Reader check;     // decodes the writer's own lines
    TacTextError check_err;
    Buf line;
};

static void put_operand(Buf *b, const TacOperand &o) {
    if (o.kind == TAC_OPND_IMM)
        buf_fmt(b, "%lld", static_cast<long long>(o.value));
    else if (o.kind == TAC_OPND_REG)
        buf_fmt(b, "%%r%llu", static_cast<unsigned long long>(static_cast<u64>(o.value)));
}

static void put_annot_operand(Buf *b, const TacOperand &o) {
    if (present(o))
        put_operand(b, o);
    else
        buf_ch(b, '-');
}

static void put_operand_a(Writer *w, Buf *b, const TacInstr &in) {
    const TacModule *m = w->m;
    bool imm = in.a.kind == TAC_OPND_IMM;
    if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && imm) {
        u64 v = static_cast<u64>(in.a.value);
        if (in.a.value >= 0 && v < m->fn_count && plain_name(m->fns[v].name, m->fns[v].name_len) &&
            tab_find(&w->fns, m->fns[v].name, m->fns[v].name_len) == v) {
            buf_ch(b, '@');
            buf_put(b, m->fns[v].name, m->fns[v].name_len);
        } else if (in.a.value >= 0 && v < m->fn_count && m->fns[v].name_len &&
                   tab_find(&w->fns, m->fns[v].name, m->fns[v].name_len) == v) {
            buf_ch(b, '@');
            put_escaped(b, m->fns[v].name, m->fns[v].name_len);
        } else {
            buf_fmt(b, "@fn[%lld]", static_cast<long long>(in.a.value));
        }
        return;
    }
    if ((in.op == TAC_CONST_STR || in.op == TAC_TRAP) && imm) {
        u64 v = static_cast<u64>(in.a.value);
        u32 len = 0;
        const char *s = in.a.value >= 0 && v < m->str_count ? string_key(m, static_cast<u32>(v), &len) : nullptr;
        if (s && tab_find(&w->strings, s, len) == v)
            put_escaped(b, s, len);
        else
            buf_fmt(b, "str[%lld]", static_cast<long long>(in.a.value));
        return;
    }
    put_operand(b, in.a);
}

// The dump's form of an instruction, with names and strings written so that
// they read back.
static void put_instr_form(Writer *w, Buf *b, const TacInstr &in) {
    const char *name = opcode_name(in.op);
    if (in.op == TAC_MOVE_BYTES || in.op == TAC_FILL_BYTES) {
        buf_fmt(b, "%s [%%r%u] <- ", name, in.dst);
        put_operand(b, in.a);
        buf_str(b, ", ");
        put_operand(b, in.b);
        return;
    }
    if (in.op == TAC_VEC || in.op == TAC_VEC_GET) {
        const char *v = tac_vec_op_name(tac_vec_extra_op(in.extra));
        const char *l = tac_lane_name(tac_vec_extra_lane(in.extra));
        if (in.op == TAC_VEC)
            buf_fmt(b, "vec.%s.%s [%%r%u] <-", v, l, in.dst);
        else
            buf_fmt(b, "%%r%u = vec_get.%s.%s", in.dst, v, l);
        if (present(in.a) || present(in.b)) {
            buf_ch(b, ' ');
            put_operand(b, in.a);
        }
        if (present(in.b)) {
            buf_str(b, ", ");
            put_operand(b, in.b);
        }
        return;
    }
    if (in.dst != TAC_NONE) buf_fmt(b, "%%r%u = ", in.dst);
    buf_fmt(b, "%-10s", name);
    bool call = in.op == TAC_CALL || in.op == TAC_CALL_IND;
    bool b_shown = present(in.b) && !call;
    if (present(in.a)) {
        buf_ch(b, ' ');
        put_operand_a(w, b, in);
    }
    if (call) buf_fmt(b, "%s argc=%u", present(in.a) ? "," : " ,", in.extra);
    if (in.op == TAC_LOAD_FIELD && in.b.kind == TAC_OPND_IMM) b_shown = false;
    if (b_shown) {
        buf_str(b, present(in.a) ? ", " : " , ");
        if (in.op == TAC_BRANCH && in.b.kind == TAC_OPND_IMM && in.b.value >= 0 && in.b.value <= 0xFFFFFFFFll)
            buf_fmt(b, "bb%lld, bb%u", static_cast<long long>(in.b.value), in.extra);
        else
            put_operand(b, in.b);
    }
    if (in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS) buf_fmt(b, ", %%r%u", in.extra_reg);
    if (in.op >= TAC_ATOMIC_LOAD && in.op <= TAC_ATOMIC_CAS) buf_fmt(b, ", w=%u", in.extra);
    if (in.op == TAC_ADDC)
        buf_fmt(b, ", %s%s", (in.extra & TAC_ADDC_SUB) ? "sub" : "add", (in.extra & TAC_ADDC_CARRY_OUT) ? " carry" : "");
    // A target no block number can name (unchecked modules) stays a plain operand.
    if (in.op == TAC_JUMP && in.a.kind == TAC_OPND_IMM && in.a.value >= 0 && in.a.value <= 0xFFFFFFFFll)
        buf_fmt(b, " -> bb%lld", static_cast<long long>(in.a.value));
    if (in.op == TAC_LOAD_FIELD && in.b.kind == TAC_OPND_IMM) buf_fmt(b, ", off=%lld", static_cast<long long>(in.b.value));
    if (in.op == TAC_STORE_FIELD) buf_fmt(b, ", off=%u", in.extra & TAC_STORE_FIELD_OFFSET_MASK);
}

static bool same_operand(const TacOperand &x, const TacOperand &y) {
    if (!present(x) && !present(y)) return true;
    return x.kind == y.kind && x.value == y.value;
}

// One instruction line: the form, then an annotation for each field the form
// does not give back, then the position.
static bool put_instr(Writer *w, const TacInstr &in) {
    Buf *b = &w->line;
    b->n = 0;
    // A register number no text can name (%rN takes 0 to 4294967295): the
    // module cannot be written so that it reads back.
    auto nameable = [](const TacOperand &o) { return o.kind != TAC_OPND_REG || (o.value >= 0 && o.value <= 0xFFFFFFFFll); };
    if (!nameable(in.a) || !nameable(in.b)) return false;
    buf_str(b, "    ");
    u64 form_start = b->n;
    put_instr_form(w, b, in);
    if (b->failed) return false;
    TacInstr d;
    const char *fn_name = nullptr;
    u32 fn_name_len = 0;
    Reader *r = &w->check;
    r->failed = false;
    r->line = 1;
    r->line_start = b->p + form_start;
    Cur c = {b->p + form_start, b->p + b->n};
    bool ok = decode_instr(r, &c, &d, &fn_name, &fn_name_len);
    if (ok && fn_name) d.a.value = tab_find(&w->fns, fn_name, fn_name_len);
    if (!ok) {
        // A form the reader cannot take (an opcode without a name): written as
        // is, so that reading the text reports it.
        return !b->failed;
    }
    if (d.dst != in.dst) {
        if (in.dst == TAC_NONE) buf_str(b, " !dst=-");
        else buf_fmt(b, " !dst=%u", in.dst);
    }
    if (!same_operand(d.a, in.a)) {
        buf_str(b, " !a=");
        put_annot_operand(b, in.a);
    }
    if (!same_operand(d.b, in.b)) {
        buf_str(b, " !b=");
        put_annot_operand(b, in.b);
    }
    if (d.extra != in.extra) buf_fmt(b, " !extra=0x%X", in.extra);
    if (d.extra_reg != in.extra_reg) buf_fmt(b, " !xreg=%u", in.extra_reg);
    if (in.pos.file) {
        buf_str(b, " at ");
        put_escaped(b, in.pos.file, strlen(in.pos.file));
        buf_fmt(b, ":%u:%u", in.pos.line, in.pos.col);
    }
    return !b->failed;
}

static bool flush_line(Writer *w, FILE *out) {
    while (w->line.n && w->line.p[w->line.n - 1] == ' ') w->line.n--;
    buf_ch(&w->line, '\n');
    if (w->line.failed) return false;
    return fwrite(w->line.p, 1, w->line.n, out) == w->line.n;
}

static bool write_module_records(Writer *w, FILE *out) {
    const TacModule *m = w->m;
    Buf *b = &w->line;
    bool ok = true;
    if (m->t0 || m->profiling || m->dead_removed || m->root_fn_first || m->root_fn_count || m->unreachable_fn || m->lib_name) {
        b->n = 0;
        buf_str(b, "module");
        if (m->t0) buf_str(b, " t0");
        if (m->profiling) buf_str(b, " profiling");
        if (m->dead_removed) buf_str(b, " dead_removed");
        if (m->root_fn_first || m->root_fn_count) buf_fmt(b, " root=%u,%u", m->root_fn_first, m->root_fn_count);
        if (m->unreachable_fn) buf_fmt(b, " unreachable=%u", m->unreachable_fn);
        if (m->lib_name) {
            buf_str(b, " lib=");
            put_escaped(b, m->lib_name, m->lib_name_len);
        }
        ok = ok && flush_line(w, out);
    }
    for (u32 i = 0; i < m->module_count && ok; i++) {
        b->n = 0;
        buf_fmt(b, "modname [%u] ", i);
        const char *n = m->module_names ? m->module_names[i] : nullptr;
        u32 nlen = !n ? 0 : m->module_name_lens ? m->module_name_lens[i] : static_cast<u32>(strlen(n));
        put_escaped(b, n ? n : "", nlen);
        buf_ch(b, ' ');
        const char *p = m->module_paths ? m->module_paths[i] : nullptr;
        put_escaped(b, p ? p : "", p ? strlen(p) : 0);
        ok = flush_line(w, out);
    }
    if (m->str_count && ok) {
        ok = fputs("strings:\n", out) >= 0;
        for (u32 i = 0; i < m->str_count && ok; i++) {
            b->n = 0;
            u32 len = 0;
            const char *s = string_key(m, i, &len);
            buf_fmt(b, "  [%u] ", i);
            put_escaped(b, s ? s : "", s ? len : 0);
            u32 al = tac_module_string_align(m, i);
            if (al > 1) buf_fmt(b, " align=%u", al);
            ok = flush_line(w, out);
        }
    }
    for (u32 i = 0; i < m->reloc_count && m->relocs && ok; i++) {
        b->n = 0;
        buf_fmt(b, "reloc [%u]+%u -> [%u]", m->relocs[i].holder, m->relocs[i].offset, m->relocs[i].target);
        ok = flush_line(w, out);
    }
    for (u32 i = 0; i < m->global_count && ok; i++) {
        const TacGlobal &g = m->globals[i];
        b->n = 0;
        buf_fmt(b, "global [%u] ", i);
        put_name(b, g.name, g.name_len);
        buf_str(b, " kind=");
        put_kind(b, g.kind);
        if (g.has_init) buf_fmt(b, " init=%lld", static_cast<long long>(g.init_value));
        else if (g.init_value) buf_fmt(b, " value=%lld", static_cast<long long>(g.init_value));
        if (g.count) buf_fmt(b, " count=%u", g.count);
        if (g.storage_size) buf_fmt(b, " size=%u", g.storage_size);
        if (g.align) buf_fmt(b, " align=%u", g.align);
        if (g.stub) buf_str(b, " stub");
        ok = flush_line(w, out);
    }
    for (u32 i = 0; i < m->cabi_sig_count && ok; i++) {
        b->n = 0;
        buf_fmt(b, "sig [%u] ", i);
        put_sig(b, m->cabi_sigs ? m->cabi_sigs[i] : nullptr);
        ok = flush_line(w, out);
    }
    for (u32 i = 0; i < m->component_count && m->components && ok; i++) {
        b->n = 0;
        buf_fmt(b, "component [%u]", i);
        for (u32 k = 0; k < TAC_COMP_FN_COUNT; k++) buf_fmt(b, " %d", m->components[i].fns[k]);
        const TacComponentDesc *d = &m->components[i];
        if (d->spawnable) buf_str(b, " spawnable");
        if (d->name) {
            buf_str(b, " name ");
            put_name(b, d->name, d->name_len);
            buf_fmt(b, " size %u vars %u shape 0x%016llx varsh 0x%016llx view 0x%016llx vt %d ready %u reload %u",
                    d->instance_size, d->vars_offset, static_cast<unsigned long long>(d->shape_hash),
                    static_cast<unsigned long long>(d->vars_hash), static_cast<unsigned long long>(d->view_hash), d->vt_global,
                    d->vt_ready_offset, d->vt_reload_offset);
        }
        ok = flush_line(w, out);
        for (u32 k = 0; k < d->member_count && d->members && ok; k++) {
            const TacComponentMember *x = &d->members[k];
            b->n = 0;
            buf_fmt(b, "member [%u] [%u] ", i, k);
            put_name(b, x->name, x->name_len);
            buf_fmt(b, " offset %u size %u type 0x%016llx%s co 0x%016llx", x->offset, x->size,
                    static_cast<unsigned long long>(x->type_hash), x->managed ? " managed" : "",
                    static_cast<unsigned long long>(x->co_points_hash));
            if (const TacCoFrameDesc *f = x->co_frame)
                buf_fmt(b, " frame %u %u %u %u %u %u %u 0x%016llx", f->frame_size, f->state_offset, f->base_offset,
                        f->self_offset, f->args_offset, f->w_offset, f->args_size, static_cast<unsigned long long>(f->params_hash));
            ok = flush_line(w, out);
        }
    }
    if (ok && (m->str_count || m->reloc_count || m->global_count || m->cabi_sig_count || m->component_count ||
               m->module_count))
        ok = fputc('\n', out) != EOF;
    return ok;
}

static bool write_fn(Writer *w, const TacFn &f, FILE *out) {
    Buf *b = &w->line;
    b->n = 0;
    buf_str(b, "fn ");
    put_name(b, f.name, f.name_len);
    buf_fmt(b, " (params=%u, locals=%u, regs=%u):", f.param_count, f.local_count, f.reg_count);
    bool ok = flush_line(w, out);
    if (f.ret_kind && ok) {
        b->n = 0;
        buf_str(b, "  result ");
        put_kind(b, f.ret_kind);
        ok = flush_line(w, out);
    }
    bool any_kind = false;
    b->n = 0;
    buf_str(b, "  kinds:");
    for (u32 i = 0; i < f.reg_count && i < f.reg_kind_cap && f.reg_kinds; i++)
        if (f.reg_kinds[i]) {
            buf_fmt(b, " r%u=", i);
            put_kind(b, f.reg_kinds[i]);
            any_kind = true;
        }
    for (u32 i = 0; i < f.local_count && i < f.local_kind_cap && f.local_kinds; i++)
        if (f.local_kinds[i]) {
            buf_fmt(b, " l%u=", i);
            put_kind(b, f.local_kinds[i]);
            any_kind = true;
        }
    if (any_kind && ok) ok = flush_line(w, out);
    b->n = 0;
    buf_str(b, "  flags:");
    bool any_flag = false;
    for (const FlagName &fl : k_fn_flags)
        if (reinterpret_cast<const u8 *>(&f)[fl.offset]) {
            buf_ch(b, ' ');
            buf_str(b, fl.name);
            any_flag = true;
        }
    if (any_flag && ok) ok = flush_line(w, out);
    if ((f.lib_name || f.link_name) && ok) {
        b->n = 0;
        buf_str(b, "  link");
        if (f.lib_name) {
            buf_str(b, " lib=");
            put_escaped(b, f.lib_name, f.lib_name_len);
        }
        if (f.link_name) {
            buf_str(b, " name=");
            put_escaped(b, f.link_name, f.link_name_len);
        }
        ok = flush_line(w, out);
    }
    if (f.owner && ok) {
        b->n = 0;
        buf_str(b, "  owner ");
        put_name(b, f.owner, f.owner_len);
        ok = flush_line(w, out);
    }
    if (f.module_index && ok) {
        b->n = 0;
        if (f.module_index == TAC_NONE) buf_str(b, "  module -1");
        else buf_fmt(b, "  module %u", f.module_index);
        ok = flush_line(w, out);
    }
    if ((f.part_twin || f.twin_source) && ok) {
        b->n = 0;
        buf_fmt(b, "  twin part=%u source=%u", f.part_twin, f.twin_source);
        ok = flush_line(w, out);
    }
    if (f.cabi_sig && ok) {
        b->n = 0;
        buf_str(b, "  csig ");
        put_sig(b, f.cabi_sig);
        ok = flush_line(w, out);
    }
    if (f.asm_code && ok) {
        const TacAsmCode &a = *f.asm_code;
        b->n = 0;
        buf_str(b, "  asm win64=");
        for (u32 i = 0; i < a.len_win64 && a.code_win64; i++) buf_fmt(b, "%02X", a.code_win64[i]);
        buf_str(b, " sysv=");
        for (u32 i = 0; i < a.len_sysv && a.code_sysv; i++) buf_fmt(b, "%02X", a.code_sysv[i]);
        buf_str(b, " wrel=");
        for (u32 i = 0; i < a.reloc_count_win64 && a.relocs_win64; i++)
            buf_fmt(b, "%s%u:%u", i ? "," : "", a.relocs_win64[i].offset, a.relocs_win64[i].fn_index);
        buf_str(b, " srel=");
        for (u32 i = 0; i < a.reloc_count_sysv && a.relocs_sysv; i++)
            buf_fmt(b, "%s%u:%u", i ? "," : "", a.relocs_sysv[i].offset, a.relocs_sysv[i].fn_index);
        ok = flush_line(w, out);
    }
    for (u32 bi = 0; bi < f.block_count && f.blocks && ok; bi++) {
        const TacBlock &blk = f.blocks[bi];
        ok = fprintf(out, "  bb%u:\n", bi) > 0;
        for (u32 i = 0; i < blk.instr_count && blk.instrs && ok; i++) ok = put_instr(w, blk.instrs[i]) && flush_line(w, out);
    }
    return ok && fputc('\n', out) != EOF;
}

bool tac_text_write(const TacModule *m, FILE *out) {
    if (!m || !out) return false;
    Writer w;
    memset(&w, 0, sizeof w);
    w.m = m;
    w.strings = NameTab{nullptr, 0, 0, string_key, m};
    w.fns = NameTab{nullptr, 0, 0, fn_key, m};
    bool ok = true;
    for (u32 i = 0; i < m->str_count && ok; i++) ok = tab_add(&w.strings, i);
    for (u32 i = 0; i < m->fn_count && ok; i++) ok = tab_add(&w.fns, i);
    w.check.m = const_cast<TacModule *>(m);
    w.check.err = &w.check_err;
    w.check.writer_check = true;
    w.check.strings = w.strings;
    ok = ok && write_module_records(&w, out);
    for (u32 i = 0; i < m->fn_count && ok; i++) ok = write_fn(&w, m->fns[i], out);
    free(w.strings.slots);
    free(w.fns.slots);
    free(w.check.tmp.p);
    free(w.line.p);
    return ok && fflush(out) == 0;
}
