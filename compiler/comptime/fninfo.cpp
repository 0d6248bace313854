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
#include "../front/scanner.h"
#include "ct_local.h"

// Turns parsed declarations into compile-time values, and searches those values again when a
// script asks about attributes. The builders of structs and lists fill slots through a CtVb, which
// collects failure in its `failed` flag until it is handed on to `st->failed`. Function
// descriptions meet in fninfo_of; its callers differ in the module that resolves the attributes,
// in the receiver code and in how types are named. Types must be named as the module being
// compiled names them, so declarations of other modules go through an import stub or a
// CtForeignType. Attribute uses and attribute values both carry their declaration's address in
// `__decl`, which is compared before any names.
static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

// Linear search by name; the first member wins if a name occurs twice. A null value, a kind other
// than 6 or 8, or a missing member all give null, so callers may chain lookups and test only the
// result. The pointer returned leads into the value itself, not to a copy.
const CtValue *ct_member(const CtValue *v, const char *name) {
    u32 n = static_cast<u32>(strlen(name));
    for (u32 i = 0; v && (v->kind == 6 || v->kind == 8) && v->members && i < v->count; i++)
        if (name_eq(v->members[i].name, v->members[i].name_len, name, n)) return v->members[i].value;
    return nullptr;
}

// ---- attributes ---------------------------------------------------------------

const AstAttrDecl *ct_find_attr_decl(const AstModule *m, const char *qual, u32 qual_len, const char *name, u32 len) {
    // Without a module no declaration can be known; the caller then stores 0 as `__decl`.
    if (!m) return nullptr;
    // An unqualified name is looked up only among the module's own declarations, and there it need
    // not be pub.
    if (!qual_len) {
        for (const AstAttrDecl *d = m->attr_decls; d; d = d->next)
            if (name_eq(d->name, d->name_len, name, len)) return d;
        return nullptr;
    }
    // A qualified name needs an import with that alias, no list of names and a resolved module,
    // and the declaration must be pub. The search goes on to later imports with the same alias
    // when one has no match.
    for (const AstImport *im = m->imports; im; im = im->next)
        if (!im->name_count && im->resolved && name_eq(im->alias, im->alias_len, qual, qual_len))
            for (const AstAttrDecl *d = im->resolved->attr_decls; d; d = d->next)
                if (d->is_pub && name_eq(d->name, d->name_len, name, len)) return d;
    return nullptr;
}

// An attribute argument's value when it is a literal; none otherwise.
static CtValue arg_value(CtVb *b, const AstExpr *e) {
    // A missing expression and one that is no literal look the same to a script: both become none,
    // and neither is an error.
    if (!e) return ct_v_none();
    switch (e->kind) {
    case EXPR_INT: return ct_v_kind(0, e->int_value);
    case EXPR_BOOL: return ct_v_kind(2, e->bool_value ? 1 : 0);
    case EXPR_FLOAT: {
        CtValue v = ct_v_kind(1, 0);
        v.f = e->float_value;
        return v;
    }
    case EXPR_STRING: return ct_v_text(b, e->bytes, e->len);
    case EXPR_UNARY:
        // A negative number is written as the minus of its literal.
        if (e->op == TOK_MINUS && e->operand && e->operand->kind == EXPR_INT)
            return ct_v_kind(0, static_cast<i64>(0ull - static_cast<u64>(e->operand->int_value)));
        // Only a minus directly on a number literal is folded. The integer case above subtracts as
        // unsigned, so it wraps instead of overflowing: for 5, 0 - 5 gives 2^64 - 5, which as i64
        // is -5, and a literal with the bits of 2^63 gives the smallest i64.
        if (e->op == TOK_MINUS && e->operand && e->operand->kind == EXPR_FLOAT) {
            CtValue v = ct_v_kind(1, 0);
            v.f = -e->operand->float_value;
            return v;
        }
        return ct_v_none();
    default: return ct_v_none();
    }
}

// Builds one struct of kind 6 or 8 members per use, in source order. Names are resolved against
// `m`, which has to be the module where the uses are written, since the qualifiers are that
// module's import aliases. `out` is written on failure too, so the result must be checked before
// the list is used.
bool ct_attr_uses_in(ComptimeState *st, AstModule *m, const AstAttrUse *uses, u32 count, CtValue *out) {
    CtVb b = {st, false};
    CtValue *items = ct_vals(&b, count);
    for (u32 i = 0; items && i < count; i++) {
        const AstAttrUse *u = &uses[i];
        CtValue *args = ct_vals(&b, u->arg_count);
        for (u32 k = 0; args && k < u->arg_count; k++) args[k] = arg_value(&b, u->args[k]);
        // The 5 matches the five puts below; a new field needs both changed together.
        CtSv s = ct_v_struct(&b, 5);
        ct_v_put(&b, &s, "module", ct_v_text(&b, u->ns ? u->ns : "", u->ns ? u->ns_len : 0));
        ct_v_put(&b, &s, "name", ct_v_text(&b, u->name, u->name_len));
        ct_v_put(&b, &s, "__args", ct_v_list(args, u->arg_count));
        // `value` repeats the first argument as a shorthand: for arguments (3, 4) it is 3 while
        // `__args` holds both. A use without arguments has none here.
        ct_v_put(&b, &s, "value", args && u->arg_count ? args[0] : ct_v_none());
        const AstAttrDecl *d = ct_find_attr_decl(m, u->ns, u->ns ? u->ns_len : 0, u->name, u->name_len);
        // The address of the declaration serves as its identity, kept as an integer. It is 0 when
        // no declaration was found, and attr_same then compares names instead.
        ct_v_put(&b, &s, "__decl", ct_v_kind(0, static_cast<i64>(reinterpret_cast<uintptr_t>(d))));
        items[i] = s.value;
    }
    *out = ct_v_list(items, count);
    if (b.failed) st->failed = 1;
    return !b.failed;
}

// Makes the other side of the comparison: the attribute itself, not a use of it. It has `__params`
// where a use has `__args`, and the kind 8 passed to ct_v_struct is the second kind that ct_member
// accepts.
bool ct_attr_value(ComptimeState *st, const char *module, u32 module_len, const char *name, u32 len, const AstAttrDecl *decl,
                   CtValue *out) {
    CtVb b = {st, false};
    CtSv s = ct_v_struct(&b, 4, 8);
    ct_v_put(&b, &s, "module", ct_v_text(&b, module, module_len));
    ct_v_put(&b, &s, "name", ct_v_text(&b, name, len));
    if (decl) {
        // Parameter names are kept in declared order, because ct_attrs_args pairs them with the
        // arguments by index.
        CtValue *ps = ct_vals(&b, decl->param_count);
        for (u32 i = 0; ps && i < decl->param_count; i++) ps[i] = ct_v_text(&b, decl->params[i].name, decl->params[i].name_len);
        ct_v_put(&b, &s, "__params", ct_v_list(ps, decl->param_count));
    } else {
        // None, unlike an empty list, means the parameters are unknown. ct_attrs_args rejects an
        // empty list as a marker attribute but answers none with the whole use.
        ct_v_put(&b, &s, "__params", ct_v_none());
    }
    ct_v_put(&b, &s, "__decl", ct_v_kind(0, static_cast<i64>(reinterpret_cast<uintptr_t>(decl))));
    *out = s.value;
    if (b.failed) st->failed = 1;
    return !b.failed;
}

static bool text_eq(const CtValue *a, const CtValue *b) {
    // Anything that is null or not text counts as length 0, so a missing `module` equals one of
    // length 0, and `text` is not read in that case.
    u32 an = a && a->kind == 3 ? a->count : 0, bn = b && b->kind == 3 ? b->count : 0;
    return name_eq(an ? a->text : "", an, bn ? b->text : "", bn);
}

// Two attributes are one when both know their declaration and it is the
// same, or else by their names and qualifiers.
static bool attr_same(const CtValue *x, const CtValue *y) {
    const CtValue *dx = ct_member(x, "__decl"), *dy = ct_member(y, "__decl");
    // Once both addresses are known they decide alone: the same declaration matches even if one
    // side wrote another alias, and equal names of two declarations do not match.
    if (dx && dy && dx->i && dy->i) return dx->i == dy->i;
    const CtValue *nx = ct_member(x, "name"), *ny = ct_member(y, "name");
    if (!nx || !ny || nx->kind != 3 || ny->kind != 3) return false;
    return text_eq(nx, ny) && text_eq(ct_member(x, "module"), ct_member(y, "module"));
}

bool ct_attrs_have(const CtValue *set, const CtValue *attr) {
    // A `set` that is null or no list has no attributes, so the answer is false rather than an
    // error.
    for (u32 i = 0; set && set->kind == 7 && i < set->count; i++)
        if (attr_same(&set->items[i], attr)) return true;
    return false;
}

// Returns -1 after an error or failure, 0 when the set has no such attribute, and 1 when it has.
// With 1, `out` may still be none, so a caller must tell the two apart by the result and not by
// the value.
int ct_attrs_args(ComptimeState *st, const CtValue *set, const CtValue *attr, SrcLoc at, CtValue *out) {
    *out = ct_v_none();
    const CtValue *params = ct_member(attr, "__params");
    const CtValue *name = ct_member(attr, "name");
    // This test comes before the search, so reading a marker attribute is an error even on a
    // declaration that does not carry it.
    if (params && params->kind == 7 && params->count == 0) {
        int nl = name && name->kind == 3 ? static_cast<int>(name->count) : 0;
        const char *n = nl ? name->text : "";
        ct_error(st, at,
                 ct_fmt(st->arena, "attr(%.*s) of a marker attribute: '%.*s' has no parameters to read; ask has_attr(%.*s)", nl, n, nl,
                        n, nl, n));
        return -1;
    }
    const CtValue *use = nullptr;
    // The first matching use wins when a declaration carries the attribute more than once.
    for (u32 i = 0; set && set->kind == 7 && i < set->count && !use; i++)
        if (attr_same(&set->items[i], attr)) use = &set->items[i];
    if (!use) return 0;
    const CtValue *args = ct_member(use, "__args");
    if (params && params->kind == 7 && args && args->kind == 7) {
        // The arguments by the declared parameters' names, in order; none
        // when the use gave fewer.
        if (args->count < params->count) return 1;
        CtVb b = {st, false};
        CtSv s = ct_v_struct(&b, params->count);
        for (u32 i = 0; i < params->count && !b.failed; i++) {
            const CtValue *p = &params->items[i];
            // ct_v_put takes a name without a length, so the counted text is copied with a closing
            // zero, which needs count + 1 bytes. A parameter name that is not text takes the same
            // path as an allocation failure.
            char *pn = p->kind == 3 ? static_cast<char *>(zirk_arena_alloc(st->arena, p->count + 1, 1)) : nullptr;
            if (!pn) {
                b.failed = true;
                break;
            }
            memcpy(pn, p->text, p->count);
            pn[p->count] = 0;
            ct_v_put(&b, &s, pn, args->items[i]);
        }
        if (b.failed) {
            st->failed = 1;
            return -1;
        }
        *out = s.value;
        return 1;
    }
    *out = *use;
    return 1;
}

// ---- functions and modules ------------------------------------------------------

static bool is_self(const AstParam *p) { return p->name_len == 4 && memcmp(p->name, "self", 4) == 0; }

// A parameter or result type as the module being compiled names it: as
// written, or renamed from the foreign type's module.
static i64 type_of(ComptimeState *st, const CtForeignType *foreign, AstTypeRef *t) {
    // With a foreign type the reference is first rewritten by ct_foreign_ref; otherwise `t` is
    // used as it stands.
    return ct_type_value(st, foreign ? ct_foreign_ref(st, foreign, t, 0) : t);
}

// Builds the function value that a script sees. `name` is passed apart from `f->name` because
// callers strip a qualifier first. `recv` is a receiver code to be taken as given, or negative to
// have it worked out from `self`. `attr_module` resolves the attributes, while types follow
// `foreign`.
static bool fninfo_of(ComptimeState *st, const AstFn *f, AstModule *attr_module, const char *name, u32 len, i32 recv,
                      const CtForeignType *foreign, CtValue *out) {
    CtVb b = {st, false};
    u32 first = 0;
    if (recv < 0) {
        recv = 0;
        // The codes are 0 for no `self`, 1 for `self` by value, 2 for a pointer and 3 for a const
        // pointer. Either the flags on the function or the written type of the parameter can make
        // it a pointer or const.
        if (f->receiver && f->param_count && is_self(&f->params[0])) {
            const AstTypeRef *t = f->params[0].type;
            bool ptr = f->self_ptr || (t && t->kind == TREF_POINTER);
            bool cptr = f->self_const || (t && t->kind == TREF_POINTER && t->is_const);
            recv = ptr ? (cptr ? 3 : 2) : 1;
        }
    }
    // `self` is left out of the parameter list even when the caller gave `recv`. A method with
    // `self` and two more parameters has param_count 3, so first = 1 and n = 2.
    if (f->receiver && f->param_count && is_self(&f->params[0])) first = 1;
    u32 n = f->param_count - first;
    CtValue *ps = ct_vals(&b, n);
    for (u32 i = 0; ps && i < n; i++) {
        const AstParam *p = &f->params[first + i];
        CtSv s = ct_v_struct(&b, 3);
        ct_v_put(&b, &s, "name", ct_v_text(&b, p->name, p->name_len));
        ct_v_put(&b, &s, "type", ct_v_type(type_of(st, foreign, p->type)));
        ct_v_put(&b, &s, "keeps", ct_v_kind(2, p->keeps ? 1 : 0));
        ps[i] = s.value;
    }
    i64 ret = 0, err = 0;  // void
    // `T or E` is split in two: `ret` gets the value's type and `err` the error's. For other
    // results `err` stays 0.
    if (f->result && f->result->kind == TREF_ERROR_UNION) {
        ret = type_of(st, foreign, f->result->value);
        err = type_of(st, foreign, f->result->err_type);
    } else if (f->result) {
        ret = type_of(st, foreign, f->result);
    }
    CtSv s = ct_v_struct(&b, 8);
    ct_v_put(&b, &s, "name", ct_v_text(&b, name, len));
    ct_v_put(&b, &s, "params", ct_v_list(ps, n));
    // A negative number from type_of stands for no type value, and is stored as 0 here.
    ct_v_put(&b, &s, "ret", ct_v_type(ret < 0 ? 0 : ret));
    ct_v_put(&b, &s, "err", ct_v_type(err < 0 ? 0 : err));
    ct_v_put(&b, &s, "recv", ct_v_kind(0, recv));
    // The function's type, when every parameter and the result are type
    // values and the result is no `T or E`.
    i64 fty = 0;
    // The bound of 64 is the size of `tys` on the stack. A function with more parameters still
    // gets its full `params` list, only its `type` stays 0.
    if (n <= 64 && !(f->result && f->result->kind == TREF_ERROR_UNION) && ret >= 0) {
        i64 tys[64];
        bool all = true;
        // Stops at the first parameter without a type value; the `type` member is then 0 and
        // nothing fails.
        for (u32 i = 0; i < n && all; i++) all = (tys[i] = type_of(st, foreign, f->params[first + i].type)) >= 0;
        i64 t = all ? ct_type_fn(st, tys, n, ret) : -1;
        fty = t < 0 ? 0 : t;
    }
    ct_v_put(&b, &s, "type", ct_v_type(fty));
    ct_v_put(&b, &s, "kind", ct_v_kind(0, 7));
    // ct_attr_uses_in assigns `attrs` whether it succeeds or not, so the put below does not read
    // an unset value.
    CtValue attrs;
    if (!ct_attr_uses_in(st, attr_module, f->attrs, f->attr_count, &attrs)) b.failed = true;
    ct_v_put(&b, &s, "__attrs", attrs);
    *out = s.value;
    if (b.failed) st->failed = 1;
    return !b.failed;
}

bool ct_fninfo_of(ComptimeState *st, const AstFn *f, AstModule *attr_module, const char *name, u32 len, i32 recv, CtValue *out) {
    return fninfo_of(st, f, attr_module, name, len, recv, nullptr, out);
}

// The module an import stub's function comes from, among the imports.
static AstModule *origin_module(ComptimeState *st, const AstFn *stub) {
    // Functions are compared by address, not by name, so an equally named function of another
    // import is not mistaken for the origin. A stub without an origin, or one whose module is not
    // among the imports, gives null.
    const AstFn *o = stub->stub_origin;
    for (AstImport *im = st->module->imports; o && im; im = im->next)
        for (const AstFn *g = im->resolved ? im->resolved->fns : nullptr; g; g = g->next)
            if (g == o) return im->resolved;
    return nullptr;
}

bool ct_fninfo(ComptimeState *st, const CtValue *h, CtValue *out) {
    // A value that is no function handle yields none and still counts as success, leaving the
    // caller to decide.
    if (!h || h->kind != 9 || !h->fn) {
        *out = ct_v_none();
        return true;
    }
    const AstFn *f = h->fn;
    const char *name = f->name;
    u32 len = f->name_len;
    // Only the part after the first dot is the function's own name: for `math.sin`, length 8, the
    // dot is at 4, so len becomes 8 - 5 = 3 and name points at `sin`.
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
        // If the origin's module is not found, the value built from the stub stands with the
        // stub's own attributes, and that is not a failure.
        if (!om || !ct_attr_uses_in(st, om, f->stub_origin->attrs, f->stub_origin->attr_count, &attrs)) return !st->failed;
        // The value is already built, so the new list is written through the member's pointer,
        // replacing the stub's `__attrs` in place.
        for (u32 i = 0; i < out->count; i++)
            if (name_eq(out->members[i].name, out->members[i].name_len, "__attrs", 7)) *out->members[i].value = attrs;
        return true;
    }
    return ct_fninfo_of(st, f, st->module, name, len, -1, out);
}

// Decides what counts as a module's function for scripts. ct_moduleinfo uses it both to count and
// to fill, and ct_module_api_of to check requested names, so a change here reaches all three.
static bool api_fn(const AstFn *f) { return f->is_pub && !f->is_stub && !f->is_extern && !f->is_comptime && !f->is_generated && !f->receiver; }

// The stub by which the module being compiled names alias.name, or null.
static const AstFn *stub_named(ComptimeState *st, const char *alias, u32 alias_len, const char *name, u32 len) {
    // The length test has to come first: it guarantees that the two memcmp calls and the index
    // `alias_len` stay inside the name. For alias `io` and name `open` the stub's name `io.open`
    // has length 2 + 1 + 4 = 7.
    for (const AstFn *f = st->module->fns; f; f = f->next)
        if (f->is_stub && !f->receiver && f->name_len == alias_len + 1 + len && memcmp(f->name, alias, alias_len) == 0 &&
            f->name[alias_len] == '.' && memcmp(f->name + alias_len + 1, name, len) == 0)
            return f;
    return nullptr;
}

static i64 named_value(ComptimeState *st, CtVb *b, const char *alias, u32 alias_len, const char *name, u32 len) {
    // Two bytes more than the parts: one for the dot and one for the closing zero. The sum is made
    // in 64 bits so that it cannot wrap.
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
    // A made-up type reference has no source behind it, so its other fields are zeroed before the
    // type code reads them.
    memset(t, 0, sizeof *t);
    t->kind = TREF_NAMED;
    t->name = q;
    t->name_len = alias_len + 1 + len;
    // Only a type the module being compiled can name (its stub) is a value.
    if (!ct_declares_type(st->module, t->name, t->name_len)) return 0;
    // No type value and a type that cannot be named both become 0, so the type keeps its place in
    // the list.
    i64 v = ct_type_value(st, t);
    return v < 0 ? 0 : v;
}

// Counts first, then fills arrays of exactly that size, so both passes must use the same
// conditions. `mv->text` holds the alias under which the module was imported, and `name` reports
// that alias.
bool ct_moduleinfo(ComptimeState *st, const CtValue *mv, CtValue *out) {
    CtVb b = {st, false};
    AstModule *m = mv->module;
    const char *alias = mv->text;
    u32 alias_len = mv->count;
    u32 nf = 0, nt = 0;
    for (const AstFn *f = m->fns; f; f = f->next) nf += api_fn(f);
    for (const AstStruct *s = m->structs; s; s = s->next) nt += s->is_pub && !s->stub_origin;
    for (const AstEnum *e = m->enums; e; e = e->next) nt += e->is_pub && !e->stub_origin;
    for (const AstTagged *g = m->tagged; g; g = g->next) nt += g->is_pub && !g->stub_origin;
    CtValue *fs = ct_vals(&b, nf), *ts = ct_vals(&b, nt);
    u32 i = 0;
    // A module without public functions may have a null `fs`; the loop then runs but api_fn admits
    // nothing, so `fs` is not indexed.
    for (const AstFn *f = m->fns; f && (fs || !nf); f = f->next) {
        if (!api_fn(f)) continue;
        // Parameter types as the module being compiled names them: its stub's.
        const AstFn *s = stub_named(st, alias, alias_len, f->name, f->name_len);
        // Receiver code 0 is passed outright, since api_fn has already excluded functions with a
        // receiver.
        if (!ct_fninfo_of(st, s ? s : f, m, f->name, f->name_len, 0, &fs[i])) b.failed = true;
        // The stub supplied the types, but the attributes belong to the real function, so they are
        // read from `f` in its own module and put over the stub's.
        if (s) {
            CtValue attrs;
            if (ct_attr_uses_in(st, m, f->attrs, f->attr_count, &attrs))
                for (u32 k = 0; k < fs[i].count; k++)
                    if (name_eq(fs[i].members[k].name, fs[i].members[k].name_len, "__attrs", 7)) *fs[i].members[k].value = attrs;
        }
        i++;
    }
    // Types come in a fixed order: structs, then enums, then tagged types. `k` runs on through all
    // three loops, whose conditions repeat those of the count.
    u32 k = 0;
    for (const AstStruct *s = m->structs; s && ts; s = s->next)
        if (s->is_pub && !s->stub_origin) ts[k++] = ct_v_type(named_value(st, &b, alias, alias_len, s->name, s->name_len));
    for (const AstEnum *e = m->enums; e && ts; e = e->next)
        if (e->is_pub && !e->stub_origin) ts[k++] = ct_v_type(named_value(st, &b, alias, alias_len, e->name, e->name_len));
    for (const AstTagged *g = m->tagged; g && ts; g = g->next)
        if (g->is_pub && !g->stub_origin) ts[k++] = ct_v_type(named_value(st, &b, alias, alias_len, g->name, g->name_len));
    CtSv s = ct_v_struct(&b, 3);
    ct_v_put(&b, &s, "name", ct_v_text(&b, alias, alias_len));
    ct_v_put(&b, &s, "functions", ct_v_list(fs, nf));
    ct_v_put(&b, &s, "types", ct_v_list(ts, nt));
    *out = s.value;
    if (b.failed) st->failed = 1;
    return !b.failed;
}

// What a generator's name is in its module when a script cannot see it
// (null when it can): a script's compile sees only the module's pub types
// and the builtins.
static const char *hidden_kind(const AstModule *m, const char *n, u32 len) {
    // The order decides which wording is reported when a name fits more than one kind. A name that
    // fits none, such as a builtin or a local, gives null and is accepted.
    for (const AstImport *im = m->imports; im; im = im->next)
        if (name_eq(im->alias, im->alias_len, n, len)) return "an import";
    for (const AstConst *c = m->consts; c; c = c->next)
        if (!c->is_stub && name_eq(c->name, c->name_len, n, len)) return "a const";
    // Other generators are not reported, because the API text carries them along too.
    for (const AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && name_eq(f->name, f->name_len, n, len) && !zirk_module_api_generator(f)) return "a function";
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (!s->is_pub && name_eq(s->name, s->name_len, n, len)) return "a type that is not pub";
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (!e->is_pub && name_eq(e->name, e->name_len, n, len)) return "a type that is not pub";
    for (const AstTagged *g = m->tagged; g; g = g->next)
        if (!g->is_pub && name_eq(g->name, g->name_len, n, len)) return "a type that is not pub";
    return nullptr;
}

// Every generator the API text carries is compiled again in a script: each
// name it uses (not after a '.') must be one the script can see.
static bool generators_ok(ComptimeState *st, const CtValue *mv, SrcLoc at) {
    // Rescans the stored source of each generator and reports the first hidden name with an error
    // at `at`, the place of the request, not at the generator.
    AstModule *m = mv->module;
    for (const AstFn *f = m->fns; f; f = f->next) {
        if (!zirk_module_api_generator(f)) continue;
        ZirkScanner *sc = zirk_scanner_create(st->arena, f->source_text, f->source_len, "<generator>");
        if (!sc) {
            ct_error(st, at, "@zirk block exhausted compiler memory");
            return false;
        }
        Token t, prev;
        // `prev` is read for the very first token, before any token has been stored in it.
        memset(&prev, 0, sizeof prev);
        for (zirk_scanner_next(&t, sc); t.kind != TOK_EOF && t.kind != TOK_ERROR; prev = t, zirk_scanner_next(&t, sc)) {
            // A name after a dot is a member of something else, so in `a.b` only `a` is looked up.
            if (t.kind != TOK_IDENT || prev.kind == TOK_DOT) continue;
            const char *kind = hidden_kind(m, t.text, t.len);
            if (!kind) continue;
            ct_error(st, at,
                     ct_fmt(st->arena,
                            "vm.host: generator '%.*s.%.*s' names '%.*s', %s of the module: a script's compile sees only the "
                            "module's pub types and zirk's builtins",
                            static_cast<int>(mv->count), mv->text, static_cast<int>(f->name_len), f->name, static_cast<int>(t.len),
                            t.text, kind));
            return false;
        }
    }
    return true;
}

// Checks everything before it generates: each requested name must be a public function, and the
// generators must pass, so a wrong request ends in an error instead of a shorter text. On false,
// an error has been reported and `out` is not to be used.
bool ct_module_api_of(ComptimeState *st, const CtValue *mv, const CtValue *names, SrcLoc at, CtValue *out) {
    AstModule *m = mv->module;
    // A `names` that is null or no list counts as 0 here, the same as an empty list; the two are
    // told apart again further down.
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
    // All generators are checked, even when `names` asks for a few functions only.
    if (!generators_ok(st, mv, at)) return false;
    // An empty list of names asks for no function; no list, for all of them.
    if (names && names->kind == 7 && count == 0) {
        static const char *const none[1] = {""};
        static const u32 none_len[1] = {0};
        ns = const_cast<const char **>(none);
        ls = const_cast<u32 *>(none_len);
        // A count of 1 keeps this call distinct from the one with null arrays and count 0, which
        // asks for all functions. The two arrays are static and only cast to fit the variables'
        // types.
        count = 1;
    }
    u64 len = 0;
    char *text = zirk_module_api(m, mv->text, mv->count, ns, ls, count, nullptr, nullptr, nullptr, nullptr, &len);
    if (!text) {
        ct_error(st, at, "@zirk block exhausted compiler memory");
        return false;
    }
    CtVb b = {st, false};
    *out = ct_v_text(&b, text, static_cast<u32>(len));
    // The text comes from the heap and not from the arena, so it is freed here. This stands before
    // the failure test so that both ways out release it.
    free(text);
    if (b.failed) {
        ct_error(st, at, "@zirk block exhausted compiler memory");
        return false;
    }
    return true;
}

// ---- methods of a type ---------------------------------------------------------

// The methods an import stub would carry: pub or export, not comptime, not
// an engine `__` helper, not a bodiless extern.
static bool foreign_method(const AstFn *f, const char *recv, u32 recv_len) {
    // The length is tested before the two-byte comparison, so a one-letter name is not read past
    // its end.
    return f->receiver && (f->is_pub || f->is_export) && !f->is_comptime && !(f->is_extern && !f->is_stub) &&
           !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0) && name_eq(f->receiver, f->receiver_len, recv, recv_len);
}

// The methods of a type of a module reached only through an import the
// compile added: declared in that module with the type's bare name as the
// receiver, their types named as the module being compiled names them.
static bool foreign_methods(ComptimeState *st, const CtForeignType *foreign, const AstTypeRef *t, CtValue *out) {
    // Walks back from the end of the type's name to the last dot: for `geo.Vec`, length 7, `rn`
    // stops at offset 4 and `rl` is 3. A name without a dot is used whole.
    CtVb b = {st, false};
    const char *rn = t->name + t->name_len;
    while (rn > t->name && rn[-1] != '.') rn--;
    u32 rl = static_cast<u32>(t->name + t->name_len - rn);
    u32 n = 0;
    for (const AstFn *f = foreign->home->fns; f; f = f->next) n += foreign_method(f, rn, rl);
    CtValue *items = ct_vals(&b, n);
    u32 i = 0;
    for (const AstFn *f = foreign->home->fns; f && items && i < n; f = f->next) {
        if (!foreign_method(f, rn, rl)) continue;
        const char *mn = f->name;
        u32 ml = f->name_len;
        // Each later dot overwrites the earlier choice, so the method's name is what follows the
        // last dot.
        for (u32 k = 0; k < f->name_len; k++)
            if (f->name[k] == '.') mn = f->name + k + 1, ml = f->name_len - k - 1;
        // `home` resolves the attributes, where they were written, while `foreign` makes the types
        // come out in the names of the module being compiled.
        if (!fninfo_of(st, f, foreign->home, mn, ml, -1, foreign, &items[i++])) b.failed = true;
    }
    *out = ct_v_list(items, i);
    if (b.failed) st->failed = 1;
    return !b.failed;
}

bool ct_methods_of(ComptimeState *st, i64 type, CtValue *out) {
    CtVb b = {st, false};
    AstTypeRef *t = ct_type_at(st, type);
    *out = ct_v_list(nullptr, 0);
    // Types without a name, such as pointers, have no methods: the empty list set above is
    // returned as success.
    if (!t || t->kind != TREF_NAMED) return true;
    CtForeignType foreign;
    // This has to come before the search below, which looks only in the module being compiled.
    if (ct_foreign_type(st, t, &foreign)) return foreign_methods(st, &foreign, t, out);
    // Methods come from two places, functions with this type as receiver and the methods inside a
    // component of that name. The count and fill passes repeat the same conditions for each, and
    // `i < n` keeps the writes within the array.
    u32 n = 0;
    for (const AstFn *f = st->module->fns; f; f = f->next)
        n += f->receiver && !f->is_comptime && !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0) &&
             name_eq(f->receiver, f->receiver_len, t->name, t->name_len);
    for (const AstComponent *c = st->module->components; c; c = c->next)
        if (name_eq(c->name, c->name_len, t->name, t->name_len))
            for (const AstFn *f = c->methods; f; f = f->next) n += !f->is_generated && !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0);
    CtValue *items = ct_vals(&b, n);
    u32 i = 0;
    for (const AstFn *f = st->module->fns; f && items; f = f->next)
        if (f->receiver && !f->is_comptime && !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0) &&
            name_eq(f->receiver, f->receiver_len, t->name, t->name_len) && i < n) {
            // A method of an imported type is named `q.name` in the module;
            // its own name is the part after the dot.
            const char *mn = f->name;
            u32 ml = f->name_len;
            // Only a dotted receiver marks an imported type; a method of a local type keeps its
            // name as it is.
            if (memchr(f->receiver, '.', f->receiver_len))
                for (u32 k = 0; k < f->name_len; k++)
                    if (f->name[k] == '.') mn = f->name + k + 1, ml = f->name_len - k - 1;
            if (!ct_fninfo_of(st, f, st->module, mn, ml, -1, &items[i++])) b.failed = true;
        }
    for (const AstComponent *c = st->module->components; c && items; c = c->next)
        if (name_eq(c->name, c->name_len, t->name, t->name_len))
            for (const AstFn *f = c->methods; f; f = f->next)
                if (!f->is_generated && !(f->name_len >= 2 && memcmp(f->name, "__", 2) == 0) && i < n)
                    if (!ct_fninfo_of(st, f, st->module, f->name, f->name_len, 2, &items[i++])) b.failed = true;
    *out = ct_v_list(items, i);
    if (b.failed) st->failed = 1;
    return !b.failed;
}

// ---- members of a component ------------------------------------------------------

static const AstComponent *component_named(ComptimeState *st, const AstTypeRef *t) {
    const AstModule *m = st->module;
    const char *n = t->name;
    u32 len = t->name_len;
    // `ui.Button` splits at the first dot into the alias `ui` and the component `Button`.
    if (const char *dot = static_cast<const char *>(memchr(n, '.', len))) {
        // A qualified name: the component of the module imported under it.
        m = nullptr;
        for (const AstImport *im = st->module->imports; im && !m; im = im->next)
            if (im->resolved && name_eq(im->alias, im->alias_len, n, static_cast<u32>(dot - n))) m = im->resolved;
        len -= static_cast<u32>(dot + 1 - n);
        n = dot + 1;
    }
    // If no import matched the alias, `m` is still null and the result is null; the local
    // components are not tried instead.
    for (const AstComponent *c = m ? m->components : nullptr; c; c = c->next)
        if (name_eq(c->name, c->name_len, n, len)) return c;
    return nullptr;
}

// One shape serves props, vars and slots. `offset` and `size` are fixed at 0, so they say nothing
// about layout. Attributes are resolved in the module being compiled, and `attrs` may be null when
// `na` is 0, as no use is read then.
static CtValue member_value(CtVb *b, const char *name, u32 len, AstTypeRef *type, bool has_default, const AstAttrUse *attrs, u32 na) {
    CtSv s = ct_v_struct(b, 6);
    ct_v_put(b, &s, "name", ct_v_text(b, name, len));
    // Slots pass no type and get 0 without asking ct_type_value.
    ct_v_put(b, &s, "type", ct_v_type(type ? ct_type_value(b->st, type) : 0));
    ct_v_put(b, &s, "offset", ct_v_kind(0, 0));
    ct_v_put(b, &s, "size", ct_v_kind(0, 0));
    ct_v_put(b, &s, "has_default", ct_v_kind(2, has_default));
    CtValue at;
    if (!ct_attr_uses_in(b->st, b->st->module, attrs, na, &at)) b->failed = true;
    ct_v_put(b, &s, "__attrs", at);
    return s.value;
}

bool ct_component_lists(ComptimeState *st, i64 type, CtValue *props, CtValue *events, CtValue *slots, CtValue *vars) {
    CtVb b = {st, false};
    *props = *events = *slots = *vars = ct_v_list(nullptr, 0);
    AstTypeRef *t = ct_type_at(st, type);
    const AstComponent *c = t && t->kind == TREF_NAMED ? component_named(st, t) : nullptr;
    // A type that is no component is no error: the four lists were set to empty above.
    if (!c) return true;
    CtValue *ps = ct_vals(&b, c->prop_count), *vs = ct_vals(&b, c->var_count), *ss = ct_vals(&b, c->slot_count), *es = ct_vals(&b, c->event_count);
    for (u32 i = 0; ps && i < c->prop_count; i++)
        ps[i] = member_value(&b, c->props[i].name, c->props[i].name_len, c->props[i].type, c->props[i].default_ != nullptr, nullptr, 0);
    for (u32 i = 0; vs && i < c->var_count; i++)
        vs[i] = member_value(&b, c->vars[i].name, c->vars[i].name_len, c->vars[i].type, c->vars[i].init != nullptr, c->vars[i].attrs,
                             c->vars[i].attr_count);
    // Slots have neither a type nor a default nor attributes to report.
    for (u32 i = 0; ss && i < c->slot_count; i++) ss[i] = member_value(&b, c->slots[i].name, c->slots[i].name_len, nullptr, false, nullptr, 0);
    // An event is presented in the shape of a function value, so scripts can read it like one. The
    // eight names must stay in step with those fninfo_of writes.
    for (u32 i = 0; es && i < c->event_count; i++) {
        const AstEvent *e = &c->events[i];
        CtValue *params = ct_vals(&b, e->param_count);
        for (u32 k = 0; params && k < e->param_count; k++) {
            CtSv p = ct_v_struct(&b, 3);
            ct_v_put(&b, &p, "name", ct_v_text(&b, e->params[k].name, e->params[k].name_len));
            ct_v_put(&b, &p, "type", ct_v_type(ct_type_value(st, e->params[k].type)));
            ct_v_put(&b, &p, "keeps", ct_v_kind(2, 0));
            params[k] = p.value;
        }
        CtSv f = ct_v_struct(&b, 8);
        ct_v_put(&b, &f, "name", ct_v_text(&b, e->name, e->name_len));
        ct_v_put(&b, &f, "params", ct_v_list(params, e->param_count));
        // An event has no result, error or receiver here, and its `type` is 0 even when its
        // parameters have types.
        ct_v_put(&b, &f, "ret", ct_v_type(0));
        ct_v_put(&b, &f, "err", ct_v_type(0));
        ct_v_put(&b, &f, "recv", ct_v_kind(0, 0));
        ct_v_put(&b, &f, "type", ct_v_type(0));
        ct_v_put(&b, &f, "kind", ct_v_kind(0, 7));
        ct_v_put(&b, &f, "__attrs", ct_v_list(nullptr, 0));
        es[i] = f.value;
    }
    *props = ct_v_list(ps, c->prop_count);
    *vars = ct_v_list(vs, c->var_count);
    *slots = ct_v_list(ss, c->slot_count);
    *events = ct_v_list(es, c->event_count);
    if (b.failed) st->failed = 1;
    return !b.failed;
}
