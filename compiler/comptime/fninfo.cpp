// Values of functions, modules and attributes for compile-time code: the
// FnInfo of a function, the ModuleInfo of an imported module, the module API
// text `@module_api` returns, and the attribute uses of a declaration (a
// list of {module, name, __args, value, __decl}) that `has_attr` searches.
// Everything is built in the compile's arena; texts are handed to the
// machine as memory it may read.
#include <cstdlib>
#include <cstring>

#include "../check/api_text.h"
#include "../front/arena.h"
#include "ct_local.h"

static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

struct Vb {
    ComptimeState *st;
    bool failed;
};

static CtValue *vals(Vb *b, u32 n) {
    if (!n) return nullptr;
    CtValue *v = static_cast<CtValue *>(zirk_arena_alloc(b->st->arena, sizeof(CtValue) * n, alignof(CtValue)));
    if (!v) b->failed = true;
    else memset(static_cast<void *>(v), 0, sizeof(CtValue) * n);
    return v;
}

static CtValue v_kind(u32 kind, i64 i) {
    CtValue v;
    memset(static_cast<void *>(&v), 0, sizeof v);
    v.kind = kind;
    v.i = i;
    return v;
}
static CtValue v_none() { return v_kind(4, 0); }
static CtValue v_type(i64 t) { return t >= 0 ? v_kind(5, t) : v_none(); }

static CtValue v_text(Vb *b, const char *p, u32 n) {
    char *c = static_cast<char *>(zirk_arena_alloc(b->st->arena, static_cast<u64>(n) + 1, 1));
    if (!c) {
        b->failed = true;
        return v_none();
    }
    if (n) memcpy(c, p, n);
    c[n] = 0;
    ct_add_range(b->st, c, static_cast<u64>(n) + 1);
    CtValue v = v_kind(3, 0);
    v.text = c;
    v.count = n;
    return v;
}

static CtValue v_list(CtValue *items, u32 n) {
    CtValue v = v_kind(7, 0);
    v.items = items;
    v.count = items ? n : 0;
    return v;
}

struct Sv {
    CtValue value;
};
static Sv v_struct(Vb *b, u32 n, u32 kind = 6) {
    Sv s;
    s.value = v_kind(kind, 0);
    s.value.members = static_cast<CtMember *>(zirk_arena_alloc(b->st->arena, sizeof(CtMember) * n, alignof(CtMember)));
    if (!s.value.members) b->failed = true;
    return s;
}
static void put(Vb *b, Sv *s, const char *name, CtValue v) {
    CtValue *p = vals(b, 1);
    if (!p || !s->value.members) return;
    *p = v;
    s->value.members[s->value.count++] = CtMember{name, static_cast<u32>(strlen(name)), p};
}

const CtValue *ct_member(const CtValue *v, const char *name) {
    u32 n = static_cast<u32>(strlen(name));
    for (u32 i = 0; v && (v->kind == 6 || v->kind == 8) && v->members && i < v->count; i++)
        if (name_eq(v->members[i].name, v->members[i].name_len, name, n)) return v->members[i].value;
    return nullptr;
}

// ---- attributes ---------------------------------------------------------------

const AstAttrDecl *ct_find_attr_decl(const AstModule *m, const char *qual, u32 qual_len, const char *name, u32 len) {
    if (!m) return nullptr;
    if (!qual_len) {
        for (const AstAttrDecl *d = m->attr_decls; d; d = d->next)
            if (name_eq(d->name, d->name_len, name, len)) return d;
        return nullptr;
    }
    for (const AstImport *im = m->imports; im; im = im->next)
        if (!im->name_count && im->resolved && name_eq(im->alias, im->alias_len, qual, qual_len))
            for (const AstAttrDecl *d = im->resolved->attr_decls; d; d = d->next)
                if (d->is_pub && name_eq(d->name, d->name_len, name, len)) return d;
    return nullptr;
}

// An attribute argument's value when it is a literal; none otherwise.
static CtValue arg_value(Vb *b, const AstExpr *e) {
    if (!e) return v_none();
    switch (e->kind) {
    case EXPR_INT: return v_kind(0, e->int_value);
    case EXPR_BOOL: return v_kind(2, e->bool_value ? 1 : 0);
    case EXPR_FLOAT: {
        CtValue v = v_kind(1, 0);
        v.f = e->float_value;
        return v;
    }
    case EXPR_STRING: return v_text(b, e->bytes, e->len);
    default: return v_none();
    }
}

bool ct_attr_uses_in(ComptimeState *st, AstModule *m, const AstAttrUse *uses, u32 count, CtValue *out) {
    Vb b = {st, false};
    CtValue *items = vals(&b, count);
    for (u32 i = 0; items && i < count; i++) {
        const AstAttrUse *u = &uses[i];
        CtValue *args = vals(&b, u->arg_count);
        for (u32 k = 0; args && k < u->arg_count; k++) args[k] = arg_value(&b, u->args[k]);
        Sv s = v_struct(&b, 5);
        put(&b, &s, "module", v_text(&b, u->ns ? u->ns : "", u->ns ? u->ns_len : 0));
        put(&b, &s, "name", v_text(&b, u->name, u->name_len));
        put(&b, &s, "__args", v_list(args, u->arg_count));
        put(&b, &s, "value", args && u->arg_count ? args[0] : v_none());
        const AstAttrDecl *d = ct_find_attr_decl(m, u->ns, u->ns ? u->ns_len : 0, u->name, u->name_len);
        put(&b, &s, "__decl", v_kind(0, static_cast<i64>(reinterpret_cast<uintptr_t>(d))));
        items[i] = s.value;
    }
    *out = v_list(items, count);
    if (b.failed) st->failed = 1;
    return !b.failed;
}

bool ct_attr_value(ComptimeState *st, const char *module, u32 module_len, const char *name, u32 len, const AstAttrDecl *decl,
                   CtValue *out) {
    Vb b = {st, false};
    Sv s = v_struct(&b, 4, 8);
    put(&b, &s, "module", v_text(&b, module, module_len));
    put(&b, &s, "name", v_text(&b, name, len));
    if (decl) {
        CtValue *ps = vals(&b, decl->param_count);
        for (u32 i = 0; ps && i < decl->param_count; i++) ps[i] = v_text(&b, decl->params[i].name, decl->params[i].name_len);
        put(&b, &s, "__params", v_list(ps, decl->param_count));
    } else {
        put(&b, &s, "__params", v_none());
    }
    put(&b, &s, "__decl", v_kind(0, static_cast<i64>(reinterpret_cast<uintptr_t>(decl))));
    *out = s.value;
    if (b.failed) st->failed = 1;
    return !b.failed;
}

static bool text_eq(const CtValue *a, const CtValue *b) {
    u32 an = a && a->kind == 3 ? a->count : 0, bn = b && b->kind == 3 ? b->count : 0;
    return name_eq(an ? a->text : "", an, bn ? b->text : "", bn);
}

// Two attributes are one when both know their declaration and it is the
// same, or else by their names and qualifiers.
static bool attr_same(const CtValue *x, const CtValue *y) {
    const CtValue *dx = ct_member(x, "__decl"), *dy = ct_member(y, "__decl");
    if (dx && dy && dx->i && dy->i) return dx->i == dy->i;
    const CtValue *nx = ct_member(x, "name"), *ny = ct_member(y, "name");
    if (!nx || !ny || nx->kind != 3 || ny->kind != 3) return false;
    return text_eq(nx, ny) && text_eq(ct_member(x, "module"), ct_member(y, "module"));
}

bool ct_attrs_have(const CtValue *set, const CtValue *attr) {
    for (u32 i = 0; set && set->kind == 7 && i < set->count; i++)
        if (attr_same(&set->items[i], attr)) return true;
    return false;
}

// ---- functions and modules ------------------------------------------------------

static bool is_self(const AstParam *p) { return p->name_len == 4 && memcmp(p->name, "self", 4) == 0; }

bool ct_fninfo_of(ComptimeState *st, const AstFn *f, AstModule *attr_module, const char *name, u32 len, i32 recv, CtValue *out) {
    Vb b = {st, false};
    u32 first = 0;
    if (recv < 0) {
        recv = 0;
        if (f->receiver && f->param_count && is_self(&f->params[0])) {
            const AstTypeRef *t = f->params[0].type;
            bool ptr = f->self_ptr || (t && t->kind == TREF_POINTER);
            bool cptr = f->self_const || (t && t->kind == TREF_POINTER && t->is_const);
            recv = ptr ? (cptr ? 3 : 2) : 1;
        }
    }
    if (f->receiver && f->param_count && is_self(&f->params[0])) first = 1;
    u32 n = f->param_count - first;
    CtValue *ps = vals(&b, n);
    for (u32 i = 0; ps && i < n; i++) {
        const AstParam *p = &f->params[first + i];
        Sv s = v_struct(&b, 3);
        put(&b, &s, "name", v_text(&b, p->name, p->name_len));
        put(&b, &s, "type_", v_type(ct_type_value(st, p->type)));
        put(&b, &s, "keeps", v_kind(2, p->keeps ? 1 : 0));
        ps[i] = s.value;
    }
    i64 ret = 0, err = 0;  // void
    if (f->result && f->result->kind == TREF_ERROR_UNION) {
        ret = ct_type_value(st, f->result->value);
        err = ct_type_value(st, f->result->err_type);
    } else if (f->result) {
        ret = ct_type_value(st, f->result);
    }
    Sv s = v_struct(&b, 8);
    put(&b, &s, "name", v_text(&b, name, len));
    put(&b, &s, "params", v_list(ps, n));
    put(&b, &s, "ret", v_type(ret < 0 ? 0 : ret));
    put(&b, &s, "err", v_type(err < 0 ? 0 : err));
    put(&b, &s, "recv", v_kind(0, recv));
    put(&b, &s, "type_", v_type(0));
    put(&b, &s, "kind", v_kind(0, 7));
    CtValue attrs;
    if (!ct_attr_uses_in(st, attr_module, f->attrs, f->attr_count, &attrs)) b.failed = true;
    put(&b, &s, "__attrs", attrs);
    *out = s.value;
    if (b.failed) st->failed = 1;
    return !b.failed;
}

// The module an import stub's function comes from, among the imports.
static AstModule *origin_module(ComptimeState *st, const AstFn *stub) {
    const AstFn *o = stub->stub_origin;
    for (AstImport *im = st->module->imports; o && im; im = im->next)
        for (const AstFn *g = im->resolved ? im->resolved->fns : nullptr; g; g = g->next)
            if (g == o) return im->resolved;
    return nullptr;
}

bool ct_fninfo(ComptimeState *st, const CtValue *h, CtValue *out) {
    if (!h || h->kind != 9 || !h->fn) {
        *out = v_none();
        return true;
    }
    const AstFn *f = h->fn;
    const char *name = f->name;
    u32 len = f->name_len;
    if (const char *dot = static_cast<const char *>(memchr(name, '.', len))) {
        len -= static_cast<u32>(dot + 1 - name);
        name = dot + 1;
    }
    if (f->is_stub && f->stub_origin) {
        // The types as the stub writes them, the attributes as the function's
        // own module declares them.
        if (!ct_fninfo_of(st, f, st->module, name, len, -1, out)) return false;
        AstModule *om = origin_module(st, f);
        CtValue attrs;
        if (!om || !ct_attr_uses_in(st, om, f->stub_origin->attrs, f->stub_origin->attr_count, &attrs)) return !st->failed;
        for (u32 i = 0; i < out->count; i++)
            if (name_eq(out->members[i].name, out->members[i].name_len, "__attrs", 7)) *out->members[i].value = attrs;
        return true;
    }
    return ct_fninfo_of(st, f, st->module, name, len, -1, out);
}

static bool api_fn(const AstFn *f) { return f->is_pub && !f->is_stub && !f->is_extern && !f->is_comptime && !f->is_generated && !f->receiver; }

// The stub by which the module being compiled names alias.name, or null.
static const AstFn *stub_named(ComptimeState *st, const char *alias, u32 alias_len, const char *name, u32 len) {
    for (const AstFn *f = st->module->fns; f; f = f->next)
        if (f->is_stub && !f->receiver && f->name_len == alias_len + 1 + len && memcmp(f->name, alias, alias_len) == 0 &&
            f->name[alias_len] == '.' && memcmp(f->name + alias_len + 1, name, len) == 0)
            return f;
    return nullptr;
}

static i64 named_value(ComptimeState *st, Vb *b, const char *alias, u32 alias_len, const char *name, u32 len) {
    char *q = static_cast<char *>(zirk_arena_alloc(st->arena, static_cast<u64>(alias_len) + len + 2, 1));
    AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
    if (!q || !t) {
        b->failed = true;
        return -1;
    }
    memcpy(q, alias, alias_len);
    q[alias_len] = '.';
    memcpy(q + alias_len + 1, name, len);
    q[alias_len + 1 + len] = 0;
    memset(t, 0, sizeof *t);
    t->kind = TREF_NAMED;
    t->name = q;
    t->name_len = alias_len + 1 + len;
    // Only a type the module being compiled can name (its stub) is a value.
    if (!ct_declares_type(st->module, t->name, t->name_len)) return 0;
    i64 v = ct_type_value(st, t);
    return v < 0 ? 0 : v;
}

bool ct_moduleinfo(ComptimeState *st, const CtValue *mv, CtValue *out) {
    Vb b = {st, false};
    AstModule *m = mv->module;
    const char *alias = mv->text;
    u32 alias_len = mv->count;
    u32 nf = 0, nt = 0;
    for (const AstFn *f = m->fns; f; f = f->next) nf += api_fn(f);
    for (const AstStruct *s = m->structs; s; s = s->next) nt += s->is_pub && !s->stub_origin;
    for (const AstEnum *e = m->enums; e; e = e->next) nt += e->is_pub && !e->stub_origin;
    for (const AstTagged *g = m->tagged; g; g = g->next) nt += g->is_pub && !g->stub_origin;
    CtValue *fs = vals(&b, nf), *ts = vals(&b, nt);
    u32 i = 0;
    for (const AstFn *f = m->fns; f && (fs || !nf); f = f->next) {
        if (!api_fn(f)) continue;
        // Parameter types as the module being compiled names them: its stub's.
        const AstFn *s = stub_named(st, alias, alias_len, f->name, f->name_len);
        if (!ct_fninfo_of(st, s ? s : f, m, f->name, f->name_len, 0, &fs[i])) b.failed = true;
        if (s) {
            CtValue attrs;
            if (ct_attr_uses_in(st, m, f->attrs, f->attr_count, &attrs))
                for (u32 k = 0; k < fs[i].count; k++)
                    if (name_eq(fs[i].members[k].name, fs[i].members[k].name_len, "__attrs", 7)) *fs[i].members[k].value = attrs;
        }
        i++;
    }
    u32 k = 0;
    for (const AstStruct *s = m->structs; s && ts; s = s->next)
        if (s->is_pub && !s->stub_origin) ts[k++] = v_type(named_value(st, &b, alias, alias_len, s->name, s->name_len));
    for (const AstEnum *e = m->enums; e && ts; e = e->next)
        if (e->is_pub && !e->stub_origin) ts[k++] = v_type(named_value(st, &b, alias, alias_len, e->name, e->name_len));
    for (const AstTagged *g = m->tagged; g && ts; g = g->next)
        if (g->is_pub && !g->stub_origin) ts[k++] = v_type(named_value(st, &b, alias, alias_len, g->name, g->name_len));
    Sv s = v_struct(&b, 3);
    put(&b, &s, "name", v_text(&b, alias, alias_len));
    put(&b, &s, "functions", v_list(fs, nf));
    put(&b, &s, "types", v_list(ts, nt));
    *out = s.value;
    if (b.failed) st->failed = 1;
    return !b.failed;
}

bool ct_module_api_of(ComptimeState *st, const CtValue *mv, const CtValue *names, SrcLoc at, CtValue *out) {
    AstModule *m = mv->module;
    u32 count = names && names->kind == 7 ? names->count : 0;
    const char **ns = count ? static_cast<const char **>(zirk_arena_alloc(st->arena, sizeof(char *) * count, alignof(char *))) : nullptr;
    u32 *ls = count ? static_cast<u32 *>(zirk_arena_alloc(st->arena, sizeof(u32) * count, alignof(u32))) : nullptr;
    if (count && (!ns || !ls)) {
        ct_error(st, at, "@zirk block exhausted compiler memory");
        return false;
    }
    for (u32 i = 0; i < count; i++) {
        const CtValue *n = &names->items[i];
        if (n->kind != 3) {
            ct_error(st, at, "@module_api: the names are strings");
            return false;
        }
        bool found = false;
        for (const AstFn *f = m->fns; f && !found; f = f->next) found = api_fn(f) && name_eq(f->name, f->name_len, n->text, n->count);
        if (!found) {
            ct_error(st, at,
                     ct_fmt(st->arena, "'%.*s' is not a pub function of module '%.*s'", static_cast<int>(n->count), n->text,
                            static_cast<int>(mv->count), mv->text));
            return false;
        }
        ns[i] = n->text;
        ls[i] = n->count;
    }
    // An empty list of names asks for no function; no list, for all of them.
    if (names && names->kind == 7 && count == 0) {
        static const char *const none[1] = {""};
        static const u32 none_len[1] = {0};
        ns = const_cast<const char **>(none);
        ls = const_cast<u32 *>(none_len);
        count = 1;
    }
    u64 len = 0;
    char *text = zirk_module_api(m, mv->text, mv->count, ns, ls, count, nullptr, nullptr, nullptr, nullptr, &len);
    if (!text) {
        ct_error(st, at, "@zirk block exhausted compiler memory");
        return false;
    }
    Vb b = {st, false};
    *out = v_text(&b, text, static_cast<u32>(len));
    free(text);
    if (b.failed) {
        ct_error(st, at, "@zirk block exhausted compiler memory");
        return false;
    }
    return true;
}

// ---- methods of a type ---------------------------------------------------------

bool ct_methods_of(ComptimeState *st, i64 type, CtValue *out) {
    Vb b = {st, false};
    AstTypeRef *t = ct_type_at(st, type);
    *out = v_list(nullptr, 0);
    if (!t || t->kind != TREF_NAMED) return true;
    u32 n = 0;
    for (const AstFn *f = st->module->fns; f; f = f->next)
        n += f->receiver && !f->is_comptime && !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0) &&
             name_eq(f->receiver, f->receiver_len, t->name, t->name_len);
    for (const AstComponent *c = st->module->components; c; c = c->next)
        if (name_eq(c->name, c->name_len, t->name, t->name_len))
            for (const AstFn *f = c->methods; f; f = f->next) n += !f->is_generated && !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0);
    CtValue *items = vals(&b, n);
    u32 i = 0;
    for (const AstFn *f = st->module->fns; f && items; f = f->next)
        if (f->receiver && !f->is_comptime && !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0) &&
            name_eq(f->receiver, f->receiver_len, t->name, t->name_len) && i < n)
            if (!ct_fninfo_of(st, f, st->module, f->name, f->name_len, -1, &items[i++])) b.failed = true;
    for (const AstComponent *c = st->module->components; c && items; c = c->next)
        if (name_eq(c->name, c->name_len, t->name, t->name_len))
            for (const AstFn *f = c->methods; f; f = f->next)
                if (!f->is_generated && !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0) && i < n)
                    if (!ct_fninfo_of(st, f, st->module, f->name, f->name_len, 2, &items[i++])) b.failed = true;
    *out = v_list(items, i);
    if (b.failed) st->failed = 1;
    return !b.failed;
}
