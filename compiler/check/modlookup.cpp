// Module lookups, written-type equality and the dispatch registry.
#include "modlookup.h"

static bool same(const char *a, u32 an, const char *b, u32 bn) { return zirk_same_bytes(a, an, b, bn); }

// Where two lists hold the same name, the list searched first wins. Stubs are found too, unlike in
// zirk_module_decl_named, and a null module gives DECL_NONE.
ModuleDeclRef zirk_module_lookup(const AstModule *m, const char *name, u32 len) {
    ModuleDeclRef r{DECL_NONE, nullptr};
    if (!m) return r;
// The macro returns from the enclosing function on a hit, so the order of its uses is the order of
// precedence.
#define TRY(list, type, k)                                                   \
    for (type *d = m->list; d; d = d->next)                                  \
        if (same(d->name, d->name_len, name, len)) return ModuleDeclRef{k, d};
    TRY(consts, AstConst, DECL_CONST)
    TRY(structs, AstStruct, DECL_STRUCT)
    TRY(enums, AstEnum, DECL_ENUM)
    TRY(tagged, AstTagged, DECL_TAGGED)
    TRY(unions, AstUnion, DECL_UNION)
    TRY(aliases, AstTypeAlias, DECL_TYPE_ALIAS)
    TRY(components, AstComponent, DECL_COMPONENT)
#undef TRY
    for (AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && same(f->name, f->name_len, name, len)) return ModuleDeclRef{DECL_FN, f};
    for (AstVar *v = m->vars; v; v = v->next)
        if (same(v->name, v->name_len, name, len)) return ModuleDeclRef{DECL_VAR, v};
    // Only a whole-module import binds its alias here; one that lists names, or a style import,
    // does not.
    for (AstImport *im = m->imports; im; im = im->next)
        if (im->alias && !im->name_count && !im->style_import && same(im->alias, im->alias_len, name, len))
            return ModuleDeclRef{DECL_IMPORT, im};
    return r;
}

// The flags are tested before the name prefixes, so an extern fn named like a test is still called
// an extern fn. The length tests ask for at least one character after `__test_` and `__zt_`.
static const char *fn_phrase(const AstFn *f) {
    if (f->is_comptime) return "a @zirk fn";
    if (f->is_bytecode) return "a #bytecode fn";
    if (f->is_extern) return "an extern fn";
    if (f->name_len > 7 && memcmp(f->name, "__test_", 7) == 0) return "a test";
    if (f->name_len >= 6 && memcmp(f->name, "__zt_", 5) == 0) return "a test setup or teardown";
    return "a fn";
}

// Functions are searched first, so a name used twice is described by its function. Stubs and
// support functions are passed over, and so leave their names free. *out_loc is written on a hit
// only.
const char *zirk_module_decl_named(const AstModule *m, const char *name, u32 len, SrcLoc *out_loc) {
    if (!m) return nullptr;
    for (AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && !f->is_stub && !f->is_support && same(f->name, f->name_len, name, len)) {
            *out_loc = f->loc;
            return fn_phrase(f);
        }
// The skip and phrase arguments are pasted into the loop and may use its variable d, as
// `d->is_mutable` does for vars.
#define TRY(list, type, skip, phrase)                                           \
    for (type *d = m->list; d; d = d->next)                                     \
        if (!(skip) && same(d->name, d->name_len, name, len)) {                 \
            *out_loc = d->loc;                                                  \
            return phrase;                                                      \
        }
    TRY(consts, AstConst, d->is_stub, "a const")
    TRY(vars, AstVar, d->is_stub, d->is_mutable ? "a var" : "a let")
    TRY(structs, AstStruct, d->stub_origin, "a struct")
    TRY(enums, AstEnum, d->stub_origin, "an enum")
    TRY(tagged, AstTagged, d->stub_origin, "a tagged union")
    TRY(unions, AstUnion, false, "a union")
    TRY(aliases, AstTypeAlias, d->stub_origin, "a type alias")
    TRY(components, AstComponent, d->is_stub, "a component")
#undef TRY
    for (AstImport *im = m->imports; im; im = im->next) {
        if (im->origin == AST_IMPORT_COMPILER || im->style_import) continue;
        // An import with a name list occupies each listed name; one without occupies its alias.
        if (im->name_count) {
            for (u32 i = 0; i < im->name_count; i++)
                if (same(im->names[i].name, im->names[i].name_len, name, len)) {
                    *out_loc = im->loc;
                    return "an import";
                }
        } else if (same(im->alias, im->alias_len, name, len)) {
            *out_loc = im->loc;
            return "an import";
        }
    }
    return nullptr;
}

// Changes *ref in place as well as returning it. *out_name and *out_len are written when a step is
// taken, so the caller sets them beforehand. With `type A = B` and B a struct, a ref to A ends at
// the struct with the name B.
ModuleDeclRef zirk_module_unalias(const AstModule *m, ModuleDeclRef *ref, const char **out_name, u32 *out_len) {
    // The bound ends a cycle such as A = B, B = A; the ref is then still an alias.
    for (u32 step = 0; step < 16; step++) {
        if (ref->kind != DECL_TYPE_ALIAS) break;
        AstTypeAlias *a = static_cast<AstTypeAlias *>(ref->decl);
        if (!a->type || a->type->kind != TREF_NAMED) break;
        ModuleDeclRef next = zirk_module_lookup(m, a->type->name, a->type->name_len);
        // A target this module does not declare leaves the ref at the last alias.
        if (next.kind == DECL_NONE) break;
        *out_name = a->type->name;
        *out_len = a->type->name_len;
        *ref = next;
    }
    return *ref;
}

// Writes the base first and then appends `.name`, without a NUL. `a.b.c` takes 5 bytes and needs a
// size of at least 6. After a false result buf may hold part of the text.
bool zirk_expr_dotted(const AstExpr *e, char *buf, u32 size, u32 *out_len) {
    if (!e) return false;
    // Each field takes at least two bytes: a chain that cannot fit is refused
    // before the walk, which stays as shallow as the buffer is small.
    u32 n = 0;
    for (const AstExpr *x = e; x && x->kind == EXPR_FIELD; x = x->base)
        if (++n > size / 2) return false;
    if (e->kind == EXPR_IDENT) {
        if (e->name_len >= size) return false;
        memcpy(buf, e->name, e->name_len);
        *out_len = e->name_len;
        return true;
    }
    if (e->kind != EXPR_FIELD || !e->base) return false;
    u32 base_len;
    if (!zirk_expr_dotted(e->base, buf, size, &base_len)) return false;
    // Added up in 64 bits, so that a huge name length cannot wrap round and pass the test.
    if ((u64)base_len + 1 + e->name_len >= size) return false;
    buf[base_len] = '.';
    memcpy(buf + base_len + 1, e->name, e->name_len);
    *out_len = base_len + 1 + e->name_len;
    return true;
}

// Drops one segment from the right at a time: `a.b.c` is tried with lengths 5, 3 and 1.
// *out_matched tells the caller where the rest begins and is 0 when nothing matched.
ModuleDeclRef zirk_module_resolve(const AstModule *m, const char *text, u32 len, u32 *out_matched) {
    u32 n = len;
    while (n > 0) {
        ModuleDeclRef r = zirk_module_lookup(m, text, n);
        if (r.kind != DECL_NONE) {
            *out_matched = n;
            return r;
        }
        u32 i = n;
        while (i > 0 && text[i - 1] != '.') i--;
        if (i == 0) break;
        n = i - 1;
    }
    *out_matched = 0;
    return ModuleDeclRef{DECL_NONE, nullptr};
}

// Unlike the lookups above, this needs a non-null module. The first match in source order is
// returned.
AstFn *zirk_module_method_named(const AstModule *m, const char *recv, u32 recv_len, const char *name, u32 name_len,
                                const AstTypeRef *operand) {
    bool op = name_len >= 4 && memcmp(name, "op_", 3) == 0;
    for (AstFn *f = m->fns; f; f = f->next) {
        if (!f->receiver || f->is_stub || !same(f->receiver, f->receiver_len, recv, recv_len)) continue;
        if (!same(f->name, f->name_len, name, name_len)) continue;
        if (op) {
            // An operator with fewer than two parameters has no operand to compare, so it matches
            // only a null operand.
            if (f->param_count < 2) {
                if (operand) continue;
            } else if (!type_eq(f->params[1].type, operand)) {
                continue;
            }
        }
        return f;
    }
    return nullptr;
}

// Array lengths are compared as written, not computed: identifiers by name, integers by value. Any
// other expression equals only itself, so `[2 + 2]` and `[4]` differ.
static bool size_eq(const AstExpr *a, const AstExpr *b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    if (a->kind == EXPR_IDENT && b->kind == EXPR_IDENT) return same(a->name, a->name_len, b->name, b->name_len);
    if (a->kind == EXPR_INT && b->kind == EXPR_INT) return a->int_value == b->int_value;
    return a == b;
}

// Follows the element chain in a loop and recurses only for the value of an error union and for
// function parts, so deep pointer nesting costs no stack. Two null types are equal, one null is
// not.
bool type_eq(const AstTypeRef *a, const AstTypeRef *b) {
    for (u32 guard = 0; guard < 100000; guard++) {
        if (!a && !b) return true;
        if (!a || !b || a->kind != b->kind) return false;
        switch (a->kind) {
        case TREF_PRIMITIVE: return a->prim == b->prim;
        case TREF_POINTER:
            if (a->is_const != b->is_const || a->is_nonnull != b->is_nonnull || a->is_volatile != b->is_volatile)
                return false;
            a = a->elem, b = b->elem;
            continue;
        case TREF_SLICE:
            if (a->is_const != b->is_const) return false;
            a = a->elem, b = b->elem;
            continue;
        case TREF_ARRAY:
            if (!size_eq(a->size, b->size)) return false;
            a = a->elem, b = b->elem;
            continue;
        case TREF_OPTIONAL: a = a->elem, b = b->elem; continue;
        case TREF_ERROR_UNION:
            if (!type_eq(a->value, b->value)) return false;
            a = a->err_type, b = b->err_type;
            continue;
        case TREF_FN:
            if (a->param_count != b->param_count || a->is_extern != b->is_extern || !type_eq(a->result, b->result))
                return false;
            for (u32 i = 0; i < a->param_count; i++)
                if (!type_eq(a->params[i], b->params[i])) return false;
            return true;
        // Compares the written name, so an alias and the type it stands for are different here.
        case TREF_NAMED: return same(a->name, a->name_len, b->name, b->name_len);
        default: return a == b;
        }
    }
    return false;
}

// Hashes the outer kind of each parameter and of the result, not what lies inside: two pointer
// parameters with different targets count alike. The index goes in as 7, 14, 21 and so on, also
// past a parameter without a type, which itself adds nothing.
u64 zirk_dispatch_sig_hash(const AstDispatch *d) {
    u64 h = 0x517cc1b727220a95ull;
    for (u32 i = 0; i < d->param_count; i++)
        if (d->params[i].type) h = h * 31 + (7 * (u64)i + 7) + d->params[i].type->kind;
    if (d->result) h = h * 31 + d->result->kind + 255;
    return h;
}

u64 zirk_constraint_field_hash(const AstTypeRef *type) {
    if (!type) return 0xf1e1d50000000000ull;
    // The + 1 keeps a kind of 0 from giving the same hash as a missing type.
    return ((u64)(type->kind + 1) * 0x9e3779b97f4a7c15ull) ^ 0xf1e1d50000000000ull;
}

// Appends unless an entry with the same name and hash is there. As the index is the slot, the
// order of calls decides the numbering.
void registry_add(DispatchRegistry *r, const AstDispatch *d) {
    u64 h = zirk_dispatch_sig_hash(d);
    for (u32 i = 0; i < r->count; i++)
        if (r->entries[i].sig_hash == h && same(r->entries[i].name, r->entries[i].name_len, d->name, d->name_len)) return;
    if (r->count >= ZIRK_DISPATCH_MAX) return;
    r->entries[r->count++] = DispatchEntry{d->name, d->name_len, d->param_count, h, nullptr};
}

static void add_field(DispatchRegistry *r, const char *name, u32 len, AstTypeRef *type) {
    u64 h = zirk_constraint_field_hash(type);
    // Entries without a field_type are dispatches and are passed over, so a dispatch of the same
    // name does not stand in for a field.
    for (u32 i = 0; i < r->count; i++)
        if (r->entries[i].field_type && r->entries[i].sig_hash == h &&
            same(r->entries[i].name, r->entries[i].name_len, name, len))
            return;
    if (r->count >= ZIRK_DISPATCH_MAX) return;
    r->entries[r->count++] = DispatchEntry{name, len, 0, h, type};
}

// Unwraps t until it meets a component type, then adds that component's vars and props. A named
// type ends the walk, and the types of the added fields are not searched in turn.
void registry_type_fields(DispatchRegistry *r, AstTypeRef *t) {
    for (u32 guard = 0; t && guard < 100000; guard++) {
        switch (t->kind) {
        case TREF_POINTER: case TREF_SLICE: case TREF_ARRAY: case TREF_OPTIONAL: t = t->elem; continue;
        case TREF_ERROR_UNION:
            registry_type_fields(r, t->value);
            t = t->err_type;
            continue;
        case TREF_FN:
            for (u32 i = 0; i < t->param_count; i++) registry_type_fields(r, t->params[i]);
            t = t->result;
            continue;
        case TREF_COMPONENT:
            for (u32 i = 0; i < t->var_count; i++) add_field(r, t->comp->vars[i].name, t->comp->vars[i].name_len, t->comp->vars[i].type);
            for (u32 i = 0; i < t->comp->prop_count; i++) add_field(r, t->comp->props[i].name, t->comp->props[i].name_len, t->comp->props[i].type);
            return;
        default: return;
        }
    }
}

// Whether registry_type_fields would reach a component type from t.
static bool reaches_component(const AstTypeRef *t) {
    for (u32 guard = 0; t && guard < 100000; guard++) {
        // These cases have to follow those in registry_type_fields. A kind unwrapped there but not
        // here would let the struct search pass over a struct whose fields belong in the registry.
        switch (t->kind) {
        case TREF_POINTER: case TREF_SLICE: case TREF_ARRAY: case TREF_OPTIONAL: t = t->elem; continue;
        case TREF_ERROR_UNION:
            if (reaches_component(t->value)) return true;
            t = t->err_type;
            continue;
        case TREF_FN:
            for (u32 i = 0; i < t->param_count; i++)
                if (reaches_component(t->params[i])) return true;
            t = t->result;
            continue;
        case TREF_COMPONENT: return true;
        default: return false;
        }
    }
    return false;
}

static bool struct_reaches_component(const AstStruct *s) {
    for (u32 i = 0; i < s->field_count; i++)
        if (reaches_component(s->fields[i].type)) return true;
    return false;
}

// The order of the passes fixes the slot numbers: component dispatches, alias dispatches, then
// constraint fields from aliases, functions, vars, structs and components. Moving a pass renumbers
// the slots.
void zirk_dispatch_registry_add(DispatchRegistry *r, const AstModule *m) {
    if (!m) return;
    for (AstComponent *c = m->components; c; c = c->next)
        for (u32 i = 0; i < c->dispatch_count; i++) registry_add(r, &c->dispatches[i]);
    if (m->aliases) {
        for (AstTypeAlias *a = m->aliases; a; a = a->next)
            if (a->type && a->type->kind == TREF_COMPONENT)
                for (u32 i = 0; i < a->type->dispatch_count; i++) registry_add(r, &a->type->dispatches[i]);
        // A second pass over the aliases, so that the dispatches of all of them get slots before
        // the first field does.
        for (AstTypeAlias *a = m->aliases; a; a = a->next) registry_type_fields(r, a->type);
    }
    // The function and struct chains side by side, so that the loads of
    // both are in flight together: a function's fields go in as it comes,
    // and the structs are only searched for the first whose fields add any
    // (most often none does); the structs from that one on go in after the
    // variables, where they come.
    AstStruct *first = nullptr, *s = m->structs;
    // Runs until the functions are done and the structs are either exhausted or have given a first
    // hit; the shorter chain just idles.
    for (AstFn *f = m->fns; f || (s && !first);) {
        if (s && !first) {
            if (struct_reaches_component(s)) first = s;
            else s = s->next;
        }
        if (f) {
            for (u32 i = 0; i < f->param_count; i++) registry_type_fields(r, f->params[i].type);
            registry_type_fields(r, f->result);
            f = f->next;
        }
    }
    for (AstVar *v = m->vars; v; v = v->next) registry_type_fields(r, v->type);
    // Does nothing when first is null. Later structs are not tested again, as those without a
    // component type add nothing.
    for (AstStruct *t = first; t; t = t->next)
        for (u32 i = 0; i < t->field_count; i++) registry_type_fields(r, t->fields[i].type);
    for (AstComponent *c = m->components; c; c = c->next) {
        for (u32 i = 0; i < c->var_count; i++) registry_type_fields(r, c->vars[i].type);
        for (u32 i = 0; i < c->prop_count; i++) registry_type_fields(r, c->props[i].type);
        for (AstFn *f = c->methods; f; f = f->next) {
            for (u32 i = 0; i < f->param_count; i++) registry_type_fields(r, f->params[i].type);
            registry_type_fields(r, f->result);
        }
    }
}
