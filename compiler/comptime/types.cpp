// The compile-time type registry: a type value of compile-time code is an
// index into it. The 14 primitives come first (void, bool, i8 .. i64,
// u8 .. u64, f32, f64, string, color), then every type compile-time code
// names, a named type entered once. Sizes and alignments come from the
// layout of values.cpp, which lays a struct out after its fields' types.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../front/scanner.h"
#include "ct_local.h"

static const u32 k_prims[14] = {TOK_VOID, TOK_BOOL, TOK_I8,  TOK_I16, TOK_I32, TOK_I64,    TOK_U8,
                                TOK_U16,  TOK_U32,  TOK_U64, TOK_F32, TOK_F64, TOK_STRING, TOK_COLOR};
static const char *const k_prim_names[14] = {"void", "bool", "i8",  "i16", "i32", "i64",    "u8",
                                             "u16",  "u32",  "u64", "f32", "f64", "string", "color"};

static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

template <class T> static bool grow(T **items, u32 *cap, u32 count) {
    if (count < *cap) return true;
    u32 n = *cap ? *cap * 2 : 64;
    T *p = static_cast<T *>(realloc(*items, sizeof(T) * n));
    if (!p) return false;
    *items = p;
    *cap = n;
    return true;
}

bool ct_names_type(const AstModule *m, const char *n, u32 len) {
    for (const char *p : k_prim_names)
        if (name_eq(p, static_cast<u32>(strlen(p)), n, len)) return true;
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstEnum *s = m->enums; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstTypeAlias *s = m->aliases; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstTagged *s = m->tagged; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstUnion *s = m->unions; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    return false;
}

static bool registry_init(ComptimeState *st) {
    if (st->type_count) return true;
    for (u32 i = 0; i < 14; i++) {
        AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
        if (!t || !grow(&st->types, &st->type_cap, st->type_count)) return false;
        memset(t, 0, sizeof *t);
        t->kind = TREF_PRIMITIVE;
        t->prim = k_prims[i];
        st->types[st->type_count++] = t;
    }
    return true;
}

i64 ct_type_ref_add(ComptimeState *st, AstTypeRef *t) {
    if (!t || !grow(&st->type_refs, &st->type_ref_cap, st->type_ref_count)) return -1;
    st->type_refs[st->type_ref_count] = t;
    return st->type_ref_count++;
}

i64 ct_type_value(ComptimeState *st, AstTypeRef *t) {
    if (!t || !registry_init(st)) return -1;
    u32 prim = t->kind == TREF_PRIMITIVE ? t->prim : 0;
    if (t->kind == TREF_NAMED)
        for (u32 i = 0; i < 14; i++)
            if (name_eq(k_prim_names[i], static_cast<u32>(strlen(k_prim_names[i])), t->name, t->name_len)) prim = k_prims[i];
    for (u32 i = 0; prim && i < 14; i++)
        if (k_prims[i] == prim) return i;
    for (u32 i = 14; i < st->type_count; i++) {
        const AstTypeRef *e = st->types[i];
        if (e == t) return i;
        if (t->kind == TREF_NAMED && e->kind == TREF_NAMED && name_eq(e->name, e->name_len, t->name, t->name_len)) return i;
    }
    if (!grow(&st->types, &st->type_cap, st->type_count)) return -1;
    st->types[st->type_count] = t;
    return st->type_count++;
}

AstTypeRef *ct_type_at(ComptimeState *st, i64 v) {
    if (v < 0 || v >= static_cast<i64>(st->type_count)) return nullptr;
    return st->types[v];
}

void ct_types_free(ComptimeState *st) {
    free(st->type_refs);
    free(st->types);
    st->type_refs = st->types = nullptr;
    st->type_ref_count = st->type_ref_cap = st->type_count = st->type_cap = 0;
}
