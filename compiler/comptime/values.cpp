// Compile-time values as literals: the layout of a type as the machine lays
// it out (C-like: fields in order at their alignment, the size rounded up to
// the largest), and a value read from the machine's memory turned into the
// literal expression that replaces a `@zirk const` initialiser. Every byte
// read is first checked against the machine's own memory.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "../front/arena.h"
#include "../front/fold.h"
#include "../front/scanner.h"
#include "../lower/lower.h"
#include "ct_local.h"

// Bounds alias chains, nested layouts and nested values alike, so cyclic declarations end in a
// refusal instead of endless recursion.
enum : u32 { CT_TYPE_DEPTH = 64 };

// The length test comes first, so two empty names match without memcmp seeing their pointers,
// which may be null.
static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

static AstStruct *find_struct(AstModule *m, const char *n, u32 len) {
    for (AstStruct *s = m->structs; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return s;
    return nullptr;
}

static AstEnum *find_enum(AstModule *m, const char *n, u32 len) {
    for (AstEnum *e = m->enums; e; e = e->next)
        if (name_eq(e->name, e->name_len, n, len)) return e;
    return nullptr;
}

// Follows aliases to the type they stand for. The inner loop doesn't stop at a match, so the last
// alias of a given name wins. A name that is no alias comes back as it is, and a cycle such as A =
// B, B = A gives up after CT_TYPE_DEPTH steps with a type that is still named.
static AstTypeRef *resolve(AstModule *m, AstTypeRef *t) {
    for (u32 i = 0; t && t->kind == TREF_NAMED && i < CT_TYPE_DEPTH; i++) {
        AstTypeRef *next = nullptr;
        for (AstTypeAlias *a = m->aliases; a; a = a->next)
            if (name_eq(a->name, a->name_len, t->name, t->name_len)) next = a->type;
        if (!next) return t;
        t = next;
    }
    return t;
}

// Sizes in bytes for the built-in types. Having a size here doesn't mean having a literal: void
// and any are laid out, yet read_value refuses them.
static bool prim_layout(u32 prim, u64 *size, u32 *align) {
    switch (prim) {
    case TOK_I8: case TOK_U8: case TOK_BOOL: *size = 1; *align = 1; return true;
    case TOK_I16: case TOK_U16: *size = 2; *align = 2; return true;
    case TOK_I32: case TOK_U32: case TOK_F32: *size = 4; *align = 4; return true;
    case TOK_I64: case TOK_U64: case TOK_F64: case TOK_COLOR: case TOK_ANY: *size = 8; *align = 8; return true;
    case TOK_STRING: *size = 24; *align = 8; return true;
    case TOK_VOID: *size = 0; *align = 1; return true;
    default: return false;
    }
}

// Built-in names that can reach this code as plain named types rather than TREF_PRIMITIVE. isize
// and usize are fixed at 64 bits, whatever the host.
static const struct {
    const char *name;
    u32 prim;
} k_prim_names[] = {{"i8", TOK_I8},   {"i16", TOK_I16}, {"i32", TOK_I32}, {"i64", TOK_I64}, {"u8", TOK_U8},
                    {"u16", TOK_U16}, {"u32", TOK_U32}, {"u64", TOK_U64}, {"f32", TOK_F32}, {"f64", TOK_F64},
                    {"bool", TOK_BOOL}, {"string", TOK_STRING}, {"isize", TOK_I64}, {"usize", TOK_U64}};

// Returns the token, or -1 when the name is not built in. Callers test for >= 0 before casting
// back to u32.
static i32 prim_named(const char *n, u32 len) {
    for (const auto &p : k_prim_names)
        if (name_eq(p.name, static_cast<u32>(strlen(p.name)), n, len)) return static_cast<i32>(p.prim);
    return -1;
}

// Succeeds only for a length that folds to a constant above zero, so callers can rely on n being
// at least 1.
static bool array_count(AstModule *m, AstTypeRef *t, u64 *n) {
    i64 v = 0;
    if (!t->size || !zirk_const_int_value(m, t->size, &v) || v <= 0) return false;
    *n = static_cast<u64>(v);
    return true;
}

// Declared ahead because layout and the two field helpers below call each other.
static bool layout(AstModule *m, AstTypeRef *t, u64 *size, u32 *align, u32 depth);

// Fields placed as lowering places them: in order at their alignment (1 when
// packed), or all at 0 in a union, whose size is its largest field's; the
// size rounded up to the largest alignment and the `@align` minimum.
static bool fields_layout(AstModule *m, const AstField *f, u32 n, bool packed, bool is_union, u32 min_align, u64 *offsets,
                          u64 *sizes, u64 *size, u32 *align, u32 depth) {
    LayoutState ls;
    zirk_layout_init(&ls, packed);
    u64 widest = 0;
    for (u32 i = 0; i < n; i++) {
        u64 fs;
        u32 fa;
        // Offsets are kept in 32 bits, so a field of 4 GiB or more is refused before the cast can
        // cut its size short.
        if (!layout(m, f[i].type, &fs, &fa, depth + 1) || fs > 0xFFFFFFFFull) return false;
        // A union field is passed with size 0: its alignment still counts towards the whole, but
        // it doesn't push the next field along.
        u32 off = zirk_layout_field(&ls, is_union ? 0 : static_cast<u32>(fs), fa);
        if (is_union) off = 0;
        if (fs > widest) widest = fs;
        // Both arrays are optional and are filled as the loop goes, so after a false return they
        // may be partly written.
        if (offsets) offsets[i] = off;
        if (sizes) sizes[i] = fs;
    }
    // No union field moved the offset, so the widest size is put in before finishing. With fields
    // of 4 and 24 bytes, the finish step starts from 24.
    if (is_union) ls.offset = widest;
    u32 a = 1;
    *size = zirk_layout_finish(&ls, min_align, &a);
    *align = a;
    return true;
}

// A tagged variant's fields: from offset 8 on, each taking its size rounded
// up to eight bytes; *end is the offset after the last.
static bool variant_layout(AstModule *m, const AstTaggedVariant *v, u64 *offsets, u64 *sizes, u64 *end, u32 depth) {
    // The first eight bytes belong to the tag. For fields u8, string, i32 the offsets are 8, 16
    // and 40, and the end is 48.
    u64 off = 8;
    for (u32 i = 0; i < v->field_count; i++) {
        u64 fs;
        u32 fa;
        if (!layout(m, v->fields[i].type, &fs, &fa, depth + 1) || fs > 0xFFFFFFFFull) return false;
        if (offsets) offsets[i] = off;
        if (sizes) sizes[i] = fs;
        // Every field starts on an eight-byte boundary whatever its own alignment, which is why fa
        // is not used here.
        off += (fs + 7) / 8 * 8;
    }
    *end = off;
    return true;
}

// A struct's fields are laid out from their own layouts, found by following
// the field types wherever they are declared (a field whose type comes later
// in the module is laid out first).
static bool layout(AstModule *m, AstTypeRef *t, u64 *size, u32 *align, u32 depth) {
    if (!t || depth > CT_TYPE_DEPTH) return false;
    t = resolve(m, t);
    switch (t->kind) {
    case TREF_PRIMITIVE: return prim_layout(t->prim, size, align);
    case TREF_POINTER: case TREF_FN: case TREF_COMPONENT: case TREF_EVENT: *size = 8; *align = 8; return true;
    case TREF_SLICE: case TREF_ERROR_UNION: *size = 16; *align = 8; return true;
    case TREF_ARRAY: {
        u64 n, es;
        u32 ea;
        if (!array_count(m, t, &n) || !layout(m, t->elem, &es, &ea, depth + 1)) return false;
        // Dividing the limit by the element size keeps n * es from overflowing; 1 << 40 bytes is
        // the largest array accepted. Zero-sized elements skip the test, which would divide by
        // zero.
        if (es && n > (1ull << 40) / es) return false;
        *size = n * es;
        *align = ea;
        return true;
    }
    case TREF_OPTIONAL: {
        // A pointer payload uses null for none; any other payload is
        // followed by its presence word.
        AstTypeRef *in = resolve(m, t->elem);
        if (in && in->kind == TREF_POINTER) {
            *size = 8;
            *align = 8;
            return true;
        }
        u64 ps;
        u32 pa;
        // A missing payload type arrives here as null, and layout turns it down. An i32 payload
        // gives (4 + 7) / 8 * 8 + 8 = 16 bytes, a 24-byte string 32.
        if (!layout(m, in, &ps, &pa, depth + 1) || ps > (1ull << 40)) return false;
        *size = (ps + 7) / 8 * 8 + 8;
        *align = 8;
        return true;
    }
    case TREF_NAMED: {
        // Built-in names are tried before the module's own declarations, so an enum or struct of
        // the same name can't change their layout. read_value uses the same order and must stay in
        // step with it.
        i32 p = prim_named(t->name, t->name_len);
        if (p >= 0) return prim_layout(static_cast<u32>(p), size, align);
        if (name_eq(t->name, t->name_len, "type", 4) || name_eq(t->name, t->name_len, "module", 6) ||
            name_eq(t->name, t->name_len, "attr", 4)) {
            *size = 8;
            *align = 8;
            return true;
        }
        if (AstEnum *e = find_enum(m, t->name, t->name_len)) {
            // An enum is as large as its backing type, or eight bytes without one. enum_lit starts
            // from the same default when it reads the value.
            if (e->backing) return layout(m, e->backing, size, align, depth + 1);
            *size = 8;
            *align = 8;
            return true;
        }
        if (AstStruct *s = find_struct(m, t->name, t->name_len)) {
            // An opaque struct has no known size, so any type that holds one by value has no
            // layout either.
            if (s->is_opaque) return false;
            return fields_layout(m, s->fields, s->field_count, s->is_packed, false, s->align, nullptr, nullptr, size, align, depth);
        }
        for (AstUnion *u = m->unions; u; u = u->next)
            if (name_eq(u->name, u->name_len, t->name, t->name_len))
                return fields_layout(m, u->fields, u->field_count, false, true, 0, nullptr, nullptr, size, align, depth);
        for (AstTagged *g = m->tagged; g; g = g->next)
            if (name_eq(g->name, g->name_len, t->name, t->name_len)) {
                // The tag word, then each variant's fields in eight-byte
                // steps; the largest variant gives the size.
                u64 most = 8;
                for (u32 v = 0; v < g->variant_count; v++) {
                    u64 end;
                    if (!variant_layout(m, &g->variants[v], nullptr, nullptr, &end, depth)) return false;
                    if (end > most) most = end;
                }
                *size = most;
                *align = 8;
                return true;
            }
        // `q.T` that the module has no stub for: T laid out in the module it
        // imports as q (an import the compile added for a generator's code).
        u32 dot = t->name_len;
        while (dot > 0 && t->name[dot - 1] != '.') dot--;
        if (!dot) return false;
        for (const AstImport *im = m->imports; im; im = im->next)
            if (!im->name_count && im->resolved && im->resolved != m && name_eq(im->alias, im->alias_len, t->name, dot - 1)) {
                // A copy on the stack, so the shared type node keeps its qualified name. From here
                // on the imported module is passed down, and the types of T's fields are looked up
                // there.
                AstTypeRef bare = *t;
                bare.name = t->name + dot;
                bare.name_len = t->name_len - dot;
                return layout(im->resolved, &bare, size, align, depth + 1);
            }
        return false;
    }
    default: return false;
    }
}

bool ct_type_layout(ComptimeState *st, AstTypeRef *t, u64 *size, u32 *align) {
    return layout(st->module, t, size, align, 0);
}

// Gives offsets and sizes only. The total is thrown away, so a minimum alignment of 0 is passed.
bool ct_field_layout(ComptimeState *st, const AstField *f, u32 n, bool packed, bool is_union, u64 *offsets, u64 *sizes) {
    u64 size;
    u32 align;
    return fields_layout(st->module, f, n, packed, is_union, 0, offsets, sizes, &size, &align, 0);
}

// The same for a module given directly, for fields whose types must be looked up somewhere other
// than in the module being compiled.
bool ct_field_layout_in(AstModule *m, const AstField *f, u32 n, bool packed, bool is_union, u64 *offsets, u64 *sizes) {
    u64 size;
    u32 align;
    return fields_layout(m, f, n, packed, is_union, 0, offsets, sizes, &size, &align, 0);
}

// The offsets already include the eight-byte tag, so they can be added straight to the address of
// the tagged value.
bool ct_variant_layout(ComptimeState *st, const AstTaggedVariant *v, u64 *offsets, u64 *sizes) {
    u64 end;
    return variant_layout(st->module, v, offsets, sizes, &end, 0);
}

// ---------------------------------------------------------------------------

struct Reader {
    CtRun *run;
    AstModule *m;
    ZirkArena *arena;
    SrcLoc at;
    const char *reason;
    u32 nodes;  // literal nodes made, bounded so a huge array cannot flood the tree
};

static AstExpr *node(Reader *r, u32 kind) {
    // The count covers the whole value, not one array, so many small nested arrays meet the same
    // limit as one large one.
    if (++r->nodes > 1000000) {
        r->reason = "the value is too large to write as a literal";
        return nullptr;
    }
    AstExpr *e = static_cast<AstExpr *>(zirk_arena_alloc(r->arena, sizeof(AstExpr), alignof(AstExpr)));
    if (!e) {
        r->reason = "out of memory";
        return nullptr;
    }
    // Zeroing matters because the literal builders set only the members they need.
    memset(e, 0, sizeof *e);
    e->kind = kind;
    e->loc = r->at;
    return e;
}

// The one place where machine memory is copied out. Addresses are host addresses, so after the
// range check they are used directly; memcpy keeps unaligned ones valid.
static bool read_bytes(Reader *r, u64 addr, void *out, u64 n) {
    if (!ct_mem_ok(r->run, addr, n, false)) {
        r->reason = "it points outside the compile-time machine's memory";
        return false;
    }
    if (n) memcpy(out, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), n);
    return true;
}

// Reads just the bytes of the type and widens them to 64 bits by its signedness: the byte 0xFF
// becomes -1 as i8 and 255 as u8. Callers pass only integer tokens, so prim_layout succeeds and
// the size fits in b.
static AstExpr *int_lit(Reader *r, u64 addr, u32 prim) {
    u64 size;
    u32 align;
    prim_layout(prim, &size, &align);
    u8 b[8] = {};
    if (!read_bytes(r, addr, b, size)) return nullptr;
    i64 v = 0;
    switch (prim) {
    case TOK_I8: { i8 x; memcpy(&x, b, 1); v = x; break; }
    case TOK_U8: v = b[0]; break;
    case TOK_I16: { i16 x; memcpy(&x, b, 2); v = x; break; }
    case TOK_U16: { u16 x; memcpy(&x, b, 2); v = x; break; }
    case TOK_I32: { i32 x; memcpy(&x, b, 4); v = x; break; }
    case TOK_U32: { u32 x; memcpy(&x, b, 4); v = x; break; }
    // Both 64-bit types keep their bit pattern, so a u64 with the top bit set is stored as a
    // negative int_value.
    default: memcpy(&v, b, 8); break;
    }
    AstExpr *e = node(r, EXPR_INT);
    if (e) e->int_value = v;
    return e;
}

static AstExpr *float_lit(Reader *r, u64 addr, bool wide) {
    double v;
    if (wide) {
        if (!read_bytes(r, addr, &v, 8)) return nullptr;
    } else {
        float f;
        if (!read_bytes(r, addr, &f, 4)) return nullptr;
        v = f;
    }
    // This must come before the formatting, which would otherwise give text such as "inf" or
    // "nan".
    if (!std::isfinite(v)) {
        r->reason = "an infinite or NaN float has no literal";
        return nullptr;
    }
    char buf[40];
    // 9 significant digits for f32 and 17 for f64 are enough to read back the same value: 0.1 as
    // f32 is written 0.100000001.
    snprintf(buf, sizeof buf, wide ? "%.17g" : "%.9g", v);
    // A whole number would otherwise look like an integer: "1" becomes "1.0", while "1e+20"
    // already has its exponent. The longest output is far below 40 characters, so the suffix fits.
    if (!strpbrk(buf, ".en")) strcat(buf, ".0");
    u64 n = strlen(buf);
    char *text = static_cast<char *>(zirk_arena_alloc(r->arena, n + 1, 1));
    AstExpr *e = text ? node(r, EXPR_FLOAT) : nullptr;
    if (!e) return nullptr;
    memcpy(text, buf, n + 1);
    e->float_value = v;
    e->text = text;
    e->text_len = static_cast<u32>(n);
    return e;
}

static AstExpr *string_lit(Reader *r, u64 addr) {
    StringDesc d;
    if (!read_bytes(r, addr, &d, sizeof d)) return nullptr;
    // The literal's length field has 32 bits, so longer strings are refused, as is a negative
    // length, before either is used for an allocation.
    if (d.len < 0 || d.len > 0xFFFFFFFFll) {
        r->reason = "a string of a bad length";
        return nullptr;
    }
    char *copy = static_cast<char *>(zirk_arena_alloc(r->arena, static_cast<u64>(d.len) + 1, 1));
    if (!copy) {
        r->reason = "out of memory";
        return nullptr;
    }
    // The data address is not looked at when the length is 0, so an empty string may carry any
    // pointer.
    if (d.len && !read_bytes(r, reinterpret_cast<u64>(d.data), copy, static_cast<u64>(d.len))) return nullptr;
    // The terminator is extra; len doesn't count it, and the bytes may themselves contain zeros.
    copy[d.len] = 0;
    AstExpr *e = node(r, EXPR_STRING);
    if (!e) return nullptr;
    e->bytes = copy;
    e->len = static_cast<u32>(d.len);
    return e;
}

static AstExpr *read_value(Reader *r, u64 addr, AstTypeRef *t, u32 depth);

static AstExpr *array_lit(Reader *r, u64 addr, AstTypeRef *t, u32 depth) {
    u64 n, es;
    u32 ea;
    // The layout depth starts again at 0 because it measures nesting of types, apart from the
    // depth of values that read_value counts.
    if (!array_count(r->m, t, &n) || !layout(r->m, t->elem, &es, &ea, 0)) {
        r->reason = "an array whose length or element layout is unknown";
        return nullptr;
    }
    // Refused before the pointer array is allocated; the node count would stop it as well, but
    // only after much of the work.
    if (n > 1000000) {
        r->reason = "the value is too large to write as a literal";
        return nullptr;
    }
    AstExpr *e = node(r, EXPR_ARRAY_LIT);
    AstExpr **items = e ? static_cast<AstExpr **>(zirk_arena_alloc(r->arena, sizeof(AstExpr *) * n, alignof(AstExpr *))) : nullptr;
    if (!items) {
        if (e) r->reason = "out of memory";
        return nullptr;
    }
    // Elements lie es bytes apart with no further padding, since a struct's size is already
    // rounded up to its alignment.
    for (u64 i = 0; i < n; i++)
        if (!(items[i] = read_value(r, addr + i * es, t->elem, depth + 1))) return nullptr;
    e->elems = items;
    e->elem_count = static_cast<u32>(n);
    return e;
}

static AstExpr *struct_lit(Reader *r, u64 addr, AstStruct *s, u32 depth) {
    AstExpr *e = node(r, EXPR_STRUCT_LIT);
    // A struct without fields allocates nothing, so f being null is a failure only when there are
    // fields.
    AstLitField *f = e && s->field_count ? static_cast<AstLitField *>(
                                               zirk_arena_alloc(r->arena, sizeof(AstLitField) * s->field_count, alignof(AstLitField)))
                                         : nullptr;
    if (!e || (s->field_count && !f)) {
        if (e) r->reason = "out of memory";
        return nullptr;
    }
    // Repeats the placement of fields_layout one field at a time, so a change to either must be
    // made in both. For u8 then u32 the offsets are 0 and 4, or 0 and 1 when packed.
    LayoutState ls;
    zirk_layout_init(&ls, s->is_packed);
    for (u32 i = 0; i < s->field_count; i++) {
        u64 fs;
        u32 fa;
        if (!layout(r->m, s->fields[i].type, &fs, &fa, 0)) {
            r->reason = "a field whose layout is unknown";
            return nullptr;
        }
        u32 off = zirk_layout_field(&ls, static_cast<u32>(fs), fa);
        f[i].name = s->fields[i].name;
        f[i].name_len = s->fields[i].name_len;
        f[i].loc = SrcLoc{};
        if (!(f[i].value = read_value(r, addr + off, s->fields[i].type, depth + 1))) return nullptr;
    }
    e->name = s->name;
    e->name_len = s->name_len;
    e->fields = f;
    e->field_count = s->field_count;
    // Every field is given a value, so the literal counts as fully written and needs no defaults.
    e->written_count = s->field_count;
    return e;
}

static AstExpr *enum_lit(Reader *r, u64 addr, AstEnum *en) {
    u64 size = 8;
    u32 align = 8;
    if (en->backing) layout(r->m, en->backing, &size, &align, 0);
    u8 b[8] = {};
    if (size > 8 || !read_bytes(r, addr, b, size)) return nullptr;
    i64 v = 0;
    memcpy(&v, b, size);
    // Sign-extends a narrow value whatever the signedness of its backing type: the byte 0xC8
    // becomes -56.
    if (size < 8 && (b[size - 1] & 0x80)) v |= -(static_cast<i64>(1) << (8 * size));
    for (u32 i = 0; i < en->variant_count; i++) {
        const AstEnumVariant *var = &en->variants[i];
        // The second test compares only the stored bytes. A u8 variant of 200 differs from the
        // extended -56, but both end in 0xC8, so it matches. Where two variants share a value, the
        // first one declared is named.
        if (var->value != v && !(size < 8 && (var->value & ((1ll << (8 * size)) - 1)) == (v & ((1ll << (8 * size)) - 1))))
            continue;
        AstExpr *base = node(r, EXPR_IDENT), *e = base ? node(r, EXPR_FIELD) : nullptr;
        if (!e) return nullptr;
        base->name = en->name;
        base->name_len = en->name_len;
        e->base = base;
        e->name = var->name;
        e->name_len = var->name_len;
        return e;
    }
    r->reason = "an enum value that names no variant";
    return nullptr;
}

// A slice of bytes is a string literal; any other slice the array literal
// of its elements.
static AstExpr *slice_lit(Reader *r, u64 addr, AstTypeRef *t, u32 depth) {
    // A slice is two words: the address of its data, then its length in elements.
    u64 d[2];
    if (!read_bytes(r, addr, d, sizeof d)) return nullptr;
    AstTypeRef *el = resolve(r->m, t->elem);
    u32 prim = el && el->kind == TREF_PRIMITIVE ? el->prim : 0;
    // The element may be written as a plain name, so u8 and i8 are recognised in that form too,
    // also behind an alias.
    if (el && el->kind == TREF_NAMED) {
        i32 p = prim_named(el->name, el->name_len);
        if (p >= 0) prim = static_cast<u32>(p);
    }
    if (prim == TOK_U8 || prim == TOK_I8) {
        if (d[1] > 268435456) {
            r->reason = "the slice is too long";
            return nullptr;
        }
        char *copy = static_cast<char *>(zirk_arena_alloc(r->arena, d[1] + 1, 1));
        if (!copy) {
            r->reason = "out of memory";
            return nullptr;
        }
        if (d[1] && !read_bytes(r, d[0], copy, d[1])) return nullptr;
        copy[d[1]] = 0;
        AstExpr *e = node(r, EXPR_STRING);
        if (!e) return nullptr;
        e->bytes = copy;
        e->len = static_cast<u32>(d[1]);
        return e;
    }
    u64 es;
    u32 ea;
    // The length comes from machine memory, so it is limited before it is multiplied by the
    // element size or used for an allocation.
    if (d[1] > 16777216) {
        r->reason = "the slice is too long";
        return nullptr;
    }
    if (!layout(r->m, t->elem, &es, &ea, 0)) {
        r->reason = "a slice whose element layout is unknown";
        return nullptr;
    }
    // Checks the whole range at once, before any element is built. An empty slice passes whatever
    // its address, and becomes an array literal with no elements.
    if (d[1] && (es == 0 || !ct_mem_ok(r->run, d[0], d[1] * es, false))) {
        r->reason = "it points outside the compile-time machine's memory";
        return nullptr;
    }
    AstExpr *e = node(r, EXPR_ARRAY_LIT);
    AstExpr **items = e && d[1] ? static_cast<AstExpr **>(zirk_arena_alloc(r->arena, sizeof(AstExpr *) * d[1], alignof(AstExpr *))) : nullptr;
    if (!e || (d[1] && !items)) {
        if (e) r->reason = "out of memory";
        return nullptr;
    }
    for (u64 i = 0; i < d[1]; i++)
        if (!(items[i] = read_value(r, d[0] + i * es, t->elem, depth + 1))) return nullptr;
    e->elems = items;
    e->elem_count = static_cast<u32>(d[1]);
    return e;
}

// The tag word selects the variant: one without fields is `Type.Variant`,
// one with fields the literal `Type { Variant, field: value, ... }`, its
// fields read from offset 8 on as the variant lays them out.
static AstExpr *tagged_lit(Reader *r, u64 addr, AstTagged *g, u32 depth) {
    u64 tag;
    if (!read_bytes(r, addr, &tag, 8)) return nullptr;
    // The tag is used as an index into the variants, so it must be checked first.
    if (tag >= g->variant_count) {
        r->reason = "it holds no variant of its tagged union";
        return nullptr;
    }
    const AstTaggedVariant *v = &g->variants[tag];
    if (!v->field_count) {
        AstExpr *base = node(r, EXPR_IDENT), *e = base ? node(r, EXPR_FIELD) : nullptr;
        if (!e) return nullptr;
        base->name = g->name;
        base->name_len = g->name_len;
        e->base = base;
        e->name = v->name;
        e->name_len = v->name_len;
        return e;
    }
    u64 offs[64], sizes[64];
    // The arrays above have a fixed size, and variant_layout writes one entry for each field
    // without knowing that size.
    if (v->field_count > 64) {
        r->reason = "a variant with too many fields";
        return nullptr;
    }
    u64 end;
    if (!variant_layout(r->m, v, offs, sizes, &end, 0)) {
        r->reason = "a field whose layout is unknown";
        return nullptr;
    }
    AstExpr *e = node(r, EXPR_STRUCT_LIT);
    // One entry more than the fields, because entry 0 carries the variant's name: a variant of two
    // fields gives three entries.
    u32 n = v->field_count + 1;
    AstLitField *f = e ? static_cast<AstLitField *>(zirk_arena_alloc(r->arena, sizeof(AstLitField) * n, alignof(AstLitField))) : nullptr;
    if (!f) {
        if (e) r->reason = "out of memory";
        return nullptr;
    }
    // Entry 0 gets a name but no value; the zeroing leaves that value null.
    memset(f, 0, sizeof(AstLitField) * n);
    f[0].name = v->name;
    f[0].name_len = v->name_len;
    for (u32 i = 0; i < v->field_count; i++) {
        f[i + 1].name = v->fields[i].name;
        f[i + 1].name_len = v->fields[i].name_len;
        if (!(f[i + 1].value = read_value(r, addr + offs[i], v->fields[i].type, depth + 1))) return nullptr;
    }
    e->name = g->name;
    e->name_len = g->name_len;
    e->fields = f;
    e->field_count = n;
    e->written_count = n;
    return e;
}

// Picks the literal for a type and calls itself through the array, struct, slice and tagged
// builders. The depth limit also covers data: a struct can hold a slice that leads back to itself,
// which the type alone would not show.
static AstExpr *read_value(Reader *r, u64 addr, AstTypeRef *t, u32 depth) {
    if (depth > CT_TYPE_DEPTH) {
        r->reason = "the value is nested too deeply";
        return nullptr;
    }
    t = resolve(r->m, t);
    // Here 0 means "not a built-in type", and the switch below is skipped.
    u32 prim = 0;
    if (t->kind == TREF_PRIMITIVE) prim = t->prim;
    else if (t->kind == TREF_NAMED) {
        i32 p = prim_named(t->name, t->name_len);
        if (p >= 0) prim = static_cast<u32>(p);
    }
    if (prim) {
        switch (prim) {
        case TOK_BOOL: {
            u8 b;
            if (!read_bytes(r, addr, &b, 1)) return nullptr;
            AstExpr *e = node(r, EXPR_BOOL);
            if (e) e->bool_value = b != 0;
            return e;
        }
        case TOK_F32: return float_lit(r, addr, false);
        case TOK_F64: return float_lit(r, addr, true);
        case TOK_STRING: return string_lit(r, addr);
        case TOK_COLOR: {
            // A colour is its 0xRRGGBBAA word.
            u64 w;
            if (!read_bytes(r, addr, &w, 8)) return nullptr;
            AstExpr *e = node(r, EXPR_COLOR);
            if (e) e->color = w;
            return e;
        }
        case TOK_I8: case TOK_I16: case TOK_I32: case TOK_I64: case TOK_U8: case TOK_U16: case TOK_U32: case TOK_U64:
            return int_lit(r, addr, prim);
        default: r->reason = "a value of this type has no literal"; return nullptr;
        }
    }
    if (t->kind == TREF_ARRAY) return array_lit(r, addr, t, depth);
    if (t->kind == TREF_OPTIONAL) {
        // The tag word comes first, the payload 8 bytes in; a pointer
        // payload would point into compile-time memory.
        AstTypeRef *in = resolve(r->m, t->elem);
        // Decided from the type before any byte is read, so an optional pointer is refused even
        // when it holds null.
        if (!in || in->kind == TREF_POINTER) {
            r->reason = "it holds a pointer";
            return nullptr;
        }
        u64 tag;
        if (!read_bytes(r, addr, &tag, 8)) return nullptr;
        // Any nonzero word counts as present. The payload is read only then, so whatever an empty
        // optional holds in those bytes has no effect.
        if (tag) return read_value(r, addr + 8, t->elem, depth + 1);
        return node(r, EXPR_NULL);
    }
    if (t->kind == TREF_SLICE) return slice_lit(r, addr, t, depth);
    if (t->kind == TREF_NAMED) {
        // The same order of kinds as in layout, so a name is read as the kind it was measured as.
        // Plain unions are not looked up and end at the refusal below.
        if (AstEnum *en = find_enum(r->m, t->name, t->name_len)) return enum_lit(r, addr, en);
        if (AstStruct *s = find_struct(r->m, t->name, t->name_len)) return struct_lit(r, addr, s, depth);
        for (AstTagged *g = r->m->tagged; g; g = g->next)
            if (name_eq(g->name, g->name_len, t->name, t->name_len)) return tagged_lit(r, addr, g, depth);
    }
    switch (t->kind) {
    case TREF_POINTER: r->reason = "a pointer into compile-time memory has no literal"; break;
    default: r->reason = "a value of this type has no literal"; break;
    }
    return nullptr;
}

// Turns the value at addr into a literal allocated in the compile's arena. On success *reason is
// null; on failure the result is null and *reason always holds a message. Nodes built before a
// failure stay in the arena.
AstExpr *ct_mem_to_expr(CtRun *run, u64 addr, AstTypeRef *type, SrcLoc at, const char **reason) {
    *reason = nullptr;
    if (!type) {
        *reason = "no type";
        return nullptr;
    }
    Reader r = {run, run->st->module, run->st->arena, at, nullptr, 0};
    AstExpr *e = read_value(&r, addr, type, 0);
    // Some failures return null without a message, so a general one is supplied for them.
    if (!e) *reason = r.reason ? r.reason : "it has no literal";
    return e;
}
