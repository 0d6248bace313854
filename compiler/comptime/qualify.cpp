// Dispatch signatures a generator of another module emits: its own type
// names are written as the module being compiled names that module, so the
// component and the host glue that read the dispatch can resolve them.
#include <cstring>

#include "../front/arena.h"
#include "ct_local.h"

enum : u32 { QUALIFY_MAX_DEPTH = 16 };

static bool same_name(const char *a, u32 an, const char *b, u32 bn) { return an == bn && memcmp(a, b, an) == 0; }

// A struct, enum or tagged union written in the module itself (an import
// stub stands for a declaration of another module and is not one).
static bool own_type(const AstModule *g, const char *n, u32 len) {
    for (const AstStruct *s = g->structs; s; s = s->next)
        if (!s->stub_origin && same_name(s->name, s->name_len, n, len)) return true;
    for (const AstEnum *e = g->enums; e; e = e->next)
        if (!e->stub_origin && same_name(e->name, e->name_len, n, len)) return true;
    for (const AstTagged *t = g->tagged; t; t = t->next)
        if (!t->stub_origin && same_name(t->name, t->name_len, n, len)) return true;
    return false;
}

static AstTypeRef *copy_ref(ComptimeState *st, const AstTypeRef *t) {
    AstTypeRef *c = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof *c, alignof(AstTypeRef)));
    if (!c) {
        st->failed = 1;
        return nullptr;
    }
    *c = *t;
    return c;
}

bool ct_qualifies(const ComptimeState *st) {
    return st->gen_origin && st->gen_origin != st->module && st->gen_origin_alias && st->gen_origin_alias_len;
}

AstTypeRef *ct_qualify_type(ComptimeState *st, AstTypeRef *t, u32 depth) {
    if (!t || depth >= QUALIFY_MAX_DEPTH || !ct_qualifies(st)) return t;
    switch (t->kind) {
    case TREF_NAMED: {
        if (!t->name || memchr(t->name, '.', t->name_len) || !own_type(st->gen_origin, t->name, t->name_len)) return t;
        u32 al = st->gen_origin_alias_len, n = al + 1 + t->name_len;
        char *text = static_cast<char *>(zirk_arena_alloc(st->arena, n + 1, 1));
        if (!text) {
            st->failed = 1;
            return t;
        }
        memcpy(text, st->gen_origin_alias, al);
        text[al] = '.';
        memcpy(text + al + 1, t->name, t->name_len);
        text[n] = 0;
        AstTypeRef *c = copy_ref(st, t);
        if (!c) return t;
        c->name = text;
        c->name_len = n;
        return c;
    }
    case TREF_ARRAY: case TREF_OPTIONAL: {
        AstTypeRef *e = ct_qualify_type(st, t->elem, depth + 1);
        if (e == t->elem) return t;
        AstTypeRef *c = copy_ref(st, t);
        if (!c) return t;
        c->elem = e;
        return c;
    }
    case TREF_ERROR_UNION: {
        AstTypeRef *v = ct_qualify_type(st, t->value, depth + 1);
        AstTypeRef *e = ct_qualify_type(st, t->err_type, depth + 1);
        if (v == t->value && e == t->err_type) return t;
        AstTypeRef *c = copy_ref(st, t);
        if (!c) return t;
        c->value = v;
        c->err_type = e;
        return c;
    }
    default: return t;  // pointers, slices, functions and the rest keep their names
    }
}

void ct_qualify_dispatch(ComptimeState *st, AstDispatch *d) {
    if (!d || !ct_qualifies(st)) return;
    if (d->param_count) {
        // The record shares its parameters with the template: rewrite a copy.
        AstParam *ps = static_cast<AstParam *>(zirk_arena_alloc(st->arena, sizeof(AstParam) * d->param_count, alignof(AstParam)));
        if (!ps) {
            st->failed = 1;
            return;
        }
        memcpy(ps, d->params, sizeof(AstParam) * d->param_count);
        for (u32 i = 0; i < d->param_count; i++) ps[i].type = ct_qualify_type(st, ps[i].type, 0);
        d->params = ps;
    }
    d->result = ct_qualify_type(st, d->result, 0);
}
