// Generators of imported modules: a pub `@zirk fn` of a module the module
// being compiled imports whole is compiled into the compile-time image as a
// desugared copy named the way the module calls it (`alias.name`), so its
// `@emit` templates are replayed into the calling module. The generator's
// body is its own module's code: a name of one of its module's functions or
// consts is resolved in that module (ct_gen_name_at), since the copy is
// checked among the caller's names.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../front/walk.h"
#include "ct_emit.h"

static bool is_generator(const AstFn *f) { return f->is_comptime && f->is_pub && f->body && !f->is_stub && !f->receiver; }

static bool whole_import(const AstModule *m, const AstImport *im) {
    return im->resolved && im->resolved != m && !im->name_count && im->origin == AST_IMPORT_SOURCE && !im->style_import &&
           im->alias_len;
}

// Remembers where a copy comes from, so its templates name the types of
// its module as the caller imports them.
static void note_copy(ComptimeState *st, const AstFn *c, AstModule *m, const char *alias, u32 alias_len) {
    CtEmitState *es = ct_emit_state(st);
    if (!es) return;
    if (es->gen_count == es->gen_cap) {
        u32 n = es->gen_cap ? es->gen_cap * 2 : 8;
        const AstFn **a = static_cast<const AstFn **>(realloc(es->gen_copies, sizeof(AstFn *) * n));
        if (a) es->gen_copies = a;
        AstModule **b = static_cast<AstModule **>(realloc(es->gen_modules, sizeof(AstModule *) * n));
        if (b) es->gen_modules = b;
        const char **c2 = static_cast<const char **>(realloc(es->gen_aliases, sizeof(char *) * n));
        if (c2) es->gen_aliases = c2;
        u32 *d = static_cast<u32 *>(realloc(es->gen_alias_lens, sizeof(u32) * n));
        if (d) es->gen_alias_lens = d;
        if (!a || !b || !c2 || !d) return;
        es->gen_cap = n;
    }
    es->gen_copies[es->gen_count] = c;
    es->gen_modules[es->gen_count] = m;
    es->gen_aliases[es->gen_count] = alias;
    es->gen_alias_lens[es->gen_count] = alias_len;
    es->gen_count++;
}

static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

// ---- names of the generator's module -------------------------------------------

// The names a generator declares for itself (parameters, locals, loop and
// match bindings): one of them never means a declaration of its module.
struct GenLocals {
    const char **names;
    u32 *lens;
    u32 count, cap;
    bool oom;
};

static void locals_add(GenLocals *l, const char *n, u32 len) {
    if (!n || !len || l->oom) return;
    if (l->count == l->cap) {
        u32 c = l->cap ? l->cap * 2 : 32;
        const char **a = static_cast<const char **>(realloc(l->names, sizeof(char *) * c));
        if (a) l->names = a;
        u32 *b = static_cast<u32 *>(realloc(l->lens, sizeof(u32) * c));
        if (b) l->lens = b;
        if (!a || !b) {
            l->oom = true;
            return;
        }
        l->cap = c;
    }
    l->names[l->count] = n;
    l->lens[l->count++] = len;
}

static bool locals_have(const GenLocals *l, const char *n, u32 len) {
    for (u32 i = 0; i < l->count; i++)
        if (name_eq(l->names[i], l->lens[i], n, len)) return true;
    return false;
}

static u32 collect_locals(void *user, u32 event, void *node) {
    GenLocals *l = static_cast<GenLocals *>(user);
    if (event != WALK_STMT) return WALK_ENTER;
    const AstStmt *s = static_cast<const AstStmt *>(node);
    switch (s->kind) {
    case STMT_LET: case STMT_VAR: case STMT_CONST: locals_add(l, s->var_name, s->var_name_len); break;
    case STMT_FOR:
        locals_add(l, s->var_name, s->var_name_len);
        locals_add(l, s->index_name, s->index_name_len);
        break;
    case STMT_MATCH:
        for (u32 i = 0; i < s->arm_count; i++)
            for (u32 k = 0; k < s->arms[i].binding_count; k++)
                locals_add(l, s->arms[i].bindings[k].name, s->arms[i].bindings[k].name_len);
        break;
    default: break;
    }
    return WALK_ENTER;
}

const AstFn *ct_gen_module_fn(const AstModule *m, const char *n, u32 len) {
    for (const AstFn *f = m ? m->fns : nullptr; f; f = f->next)
        if (!f->receiver && !f->is_stub && name_eq(f->name, f->name_len, n, len)) return f;
    return nullptr;
}

const AstConst *ct_gen_module_const(const AstModule *m, const char *n, u32 len) {
    for (const AstConst *c = m ? m->consts : nullptr; c; c = c->next)
        if (!c->is_stub && name_eq(c->name, c->name_len, n, len)) return c;
    return nullptr;
}

// Whether the module being compiled holds the stub alias.name of a function
// (fn) or a const.
static bool caller_has_stub(const AstModule *m, const char *alias, u32 alias_len, const char *n, u32 len, bool fn) {
    u32 full = alias_len + 1 + len;
    auto is = [&](const char *x, u32 xl) {
        return xl == full && memcmp(x, alias, alias_len) == 0 && x[alias_len] == '.' && memcmp(x + alias_len + 1, n, len) == 0;
    };
    if (fn) {
        for (const AstFn *f = m->fns; f; f = f->next)
            if (f->is_stub && !f->receiver && is(f->name, f->name_len)) return true;
    } else {
        for (const AstConst *c = m->consts; c; c = c->next)
            if (c->is_stub && is(c->name, c->name_len)) return true;
    }
    return false;
}

// Functions of the generator's module its compile-time code calls that the
// call site has no stub of (not pub): each is copied into the image as
// alias.name, once.
struct GenNeed {
    const AstFn **fns;
    u32 count, cap;
    bool oom;
};

static void need_add(GenNeed *n, const AstFn *f) {
    for (u32 i = 0; i < n->count; i++)
        if (n->fns[i] == f) return;
    if (n->count == n->cap) {
        u32 c = n->cap ? n->cap * 2 : 8;
        const AstFn **a = static_cast<const AstFn **>(realloc(n->fns, sizeof(AstFn *) * c));
        if (!a) {
            n->oom = true;
            return;
        }
        n->fns = a;
        n->cap = c;
    }
    n->fns[n->count++] = f;
}

static bool literal_kind(u32 k) { return k == EXPR_INT || k == EXPR_FLOAT || k == EXPR_STRING || k == EXPR_BOOL || k == EXPR_COLOR; }

static int gen_name_at(ComptimeState *st, AstModule *gm, const char *alias, u32 alias_len, AstExpr *e, const char **why, GenNeed *need);

int ct_gen_name_at(ComptimeState *st, AstModule *gm, const char *alias, u32 alias_len, AstExpr *e, const char **why) {
    return gen_name_at(st, gm, alias, alias_len, e, why, nullptr);
}

static int gen_name_at(ComptimeState *st, AstModule *gm, const char *alias, u32 alias_len, AstExpr *e, const char **why, GenNeed *need) {
    *why = nullptr;
    if (!gm || gm == st->module || !e || e->kind != EXPR_IDENT || !e->name_len) return 0;
    const char *n = e->name;
    u32 len = e->name_len;
    if (const AstConst *c = ct_gen_module_const(gm, n, len)) {
        // A const whose value is a literal is that literal here; another one
        // is named through its stub.
        if (c->value && literal_kind(c->value->kind) && !c->type) {
            SrcLoc at = e->loc;
            *e = *c->value;
            e->loc = at;
            return 1;
        }
        if (c->value && literal_kind(c->value->kind) && c->type) {
            // `C as T`: the literal keeps the const's declared type.
            AstExpr *lit = static_cast<AstExpr *>(zirk_arena_alloc(st->arena, sizeof(AstExpr), alignof(AstExpr)));
            if (!lit) return -1;
            *lit = *c->value;
            lit->loc = e->loc;
            SrcLoc at = e->loc;
            memset(e, 0, sizeof *e);
            e->kind = EXPR_AS;
            e->loc = at;
            e->expr = lit;
            e->type = c->type;
            return 1;
        }
        if (c->is_pub && caller_has_stub(st->module, alias, alias_len, n, len, false)) goto qualify;
        *why = ct_fmt(st->arena,
                      "const '%.*s' of the generator's module cannot be named at the call site (it must be pub, and the generator "
                      "called as `module.generator(...)`)",
                      static_cast<int>(len), n);
        return -1;
    }
    if (const AstFn *f = ct_gen_module_fn(gm, n, len)) {
        if (f->is_comptime && f->is_pub && f->body) goto qualify;  // another generator: its copy is alias.name
        if (f->is_pub && caller_has_stub(st->module, alias, alias_len, n, len, true)) goto qualify;
        // Compile-time code may call one the caller cannot name: the image
        // gets a copy of it.
        if (need && f->body && !f->is_extern && !(f->is_comptime && !f->body)) {
            need_add(need, f);
            goto qualify;
        }
        *why = ct_fmt(st->arena,
                      "function '%.*s' of the generator's module cannot be named at the call site (it must be pub, and the generator "
                      "called as `module.generator(...)`)",
                      static_cast<int>(len), n);
        return -1;
    }
    return 0;
qualify:
    AstExpr *base = ct_x_ident(st->arena, "", e->loc);
    if (!base) return -1;
    base->name = alias;
    base->name_len = alias_len;
    SrcLoc at = e->loc;
    memset(e, 0, sizeof *e);
    e->kind = EXPR_FIELD;
    e->name = n;
    e->name_len = len;
    e->loc = at;
    e->base = base;
    return 1;
}

struct GenRewrite {
    ComptimeState *st;
    AstModule *gm;
    const char *alias;
    u32 alias_len;
    const GenLocals *locals;
    GenNeed *need;
    const char *why;
    SrcLoc where;
};

// A slot holding an identifier of the module's function or const gets a new
// node for it: the desugared copy shares unchanged leaves with the module's
// own tree, which must stay as it is.
template <class T> static const T *decl_named(const T *list, const char *n, u32 len) {
    for (const T *d = list; d; d = d->next)
        if (name_eq(d->name, d->name_len, n, len)) return d;
    return nullptr;
}

// Whether the generator's module declares a type of that name (0 none, 1
// pub, 2 not pub).
static int module_type(const AstModule *m, const char *n, u32 len) {
    const u8 *pub = nullptr;
    if (const AstStruct *d = decl_named(m->structs, n, len)) pub = &d->is_pub;
    else if (const AstEnum *d = decl_named(m->enums, n, len)) pub = &d->is_pub;
    else if (const AstTagged *d = decl_named(m->tagged, n, len)) pub = &d->is_pub;
    else if (const AstUnion *d = decl_named(m->unions, n, len)) pub = &d->is_pub;
    else if (const AstTypeAlias *d = decl_named(m->aliases, n, len)) pub = &d->is_pub;
    return pub ? (*pub ? 1 : 2) : 0;
}

static void gen_fail(GenRewrite *g, SrcLoc at, const char *why) {
    if (g->why) return;
    g->why = why ? why : "out of memory for compile-time code";
    g->where = at;
}

// The desugared value of `alias.T` for the type named by e, as the call site
// writes it; null (with the reason kept) when it cannot be made.
static AstExpr *aliased_type_value(GenRewrite *g, const char *alias, u32 alias_len, const AstExpr *e) {
    ComptimeState *st = g->st;
    AstExpr *base = ct_x_ident(st->arena, "", e->loc);
    AstExpr *f = static_cast<AstExpr *>(zirk_arena_alloc(st->arena, sizeof(AstExpr), alignof(AstExpr)));
    if (!base || !f) return nullptr;
    base->name = alias;
    base->name_len = alias_len;
    memset(f, 0, sizeof *f);
    f->kind = EXPR_FIELD;
    f->loc = e->loc;
    f->name = e->name;
    f->name_len = e->name_len;
    f->base = base;
    const char *why = nullptr;
    SrcLoc where = {};
    AstExpr *v = ct_dz_expr(st, f, &why, &where);
    if (!v) gen_fail(g, e->loc, why);
    return v;
}

// A type of the generator's module named in its compile-time code: the
// value the caller's compile-time code gets for alias.T.
static AstExpr *type_value_of(GenRewrite *g, const AstExpr *e) {
    ComptimeState *st = g->st;
    if (module_type(g->gm, e->name, e->name_len) == 2) {
        if (!g->why) {
            g->why = ct_fmt(st->arena,
                            "type '%.*s' of the generator's module cannot be named at the call site (it must be pub, and the generator "
                            "called as `module.generator(...)`)",
                            static_cast<int>(e->name_len), e->name);
            g->where = e->loc;
        }
        return nullptr;
    }
    return aliased_type_value(g, g->alias, g->alias_len, e);
}

// `q.T` in the generator's compile-time code, q an import of its module and
// T a type declared there: the value of that type as the call site names
// it (the caller's import of q's module, or one the compile gives it).
// Null when the expression names no such type, or after a message.
static AstExpr *gen_qualified_type(GenRewrite *g, const AstExpr *e) {
    if (!e || e->kind != EXPR_FIELD || !e->base || e->base->kind != EXPR_IDENT || !e->name_len) return nullptr;
    const AstExpr *q = e->base;
    if (locals_have(g->locals, q->name, q->name_len)) return nullptr;
    const AstImport *gi = nullptr;
    for (const AstImport *im = g->gm->imports; im && !gi; im = im->next)
        if (!im->name_count && im->resolved && name_eq(im->alias, im->alias_len, q->name, q->name_len)) gi = im;
    if (!gi) return nullptr;
    ComptimeState *st = g->st;
    int kind = module_type(gi->resolved, e->name, e->name_len);
    if (!kind) return nullptr;
    int qn = static_cast<int>(q->name_len), tn = static_cast<int>(e->name_len);
    if (kind == 2) {
        gen_fail(g, e->loc, ct_fmt(st->arena, "unknown type '%.*s.%.*s' in the generator's module", qn, q->name, tn, e->name));
        return nullptr;
    }
    u32 al = 0;
    const char *alias = ct_gen_import_alias(st, g->gm, q->name, q->name_len, &al);
    if (!alias) {
        gen_fail(g, e->loc,
                 ct_fmt(st->arena, "type '%.*s.%.*s' comes from a relative import of the generator's module, which the call site cannot name",
                        qn, q->name, tn, e->name));
        return nullptr;
    }
    // Through an import the compile adds for the caller, a tagged union has
    // no layout compile-time code can know.
    bool added = false;
    for (const AstImport *im = st->module->imports; im && !added; im = im->next)
        added = im->origin == AST_IMPORT_COMPILER && im->alias == alias;
    if (added && decl_named(gi->resolved->tagged, e->name, e->name_len)) {
        gen_fail(g, e->loc,
                 ct_fmt(st->arena,
                        "tagged union '%.*s.%.*s' of the generator's module's import cannot be named at the call site (the caller must "
                        "import that module)",
                        qn, q->name, tn, e->name));
        return nullptr;
    }
    return aliased_type_value(g, alias, al, e);
}

static bool is_gen_type(GenRewrite *g, const AstExpr *e) {
    return e && e->kind == EXPR_IDENT && e->name_len && !locals_have(g->locals, e->name, e->name_len) &&
           !ct_declares_type(g->st->module, e->name, e->name_len) && module_type(g->gm, e->name, e->name_len);
}

static void fix_slot(GenRewrite *g, AstExpr **slot) {
    AstExpr *e = *slot;
    // `@sizeof(q.T)`, `@alignof(q.T)` and `q.T` of an import of the module.
    if (e && e->kind == EXPR_BUILTIN && e->arg_count == 1 && e->args[0] && e->args[0]->kind == EXPR_FIELD &&
        ((e->name_len == 6 && memcmp(e->name, "sizeof", 6) == 0) || (e->name_len == 7 && memcmp(e->name, "alignof", 7) == 0))) {
        const char *before = g->why;
        AstExpr *v = gen_qualified_type(g, e->args[0]);
        AstExpr *c = v ? ct_x_call(g->st->arena, e->name_len == 6 ? "__ct_sizeof" : "__ct_alignof", e->loc, 1, &v) : nullptr;
        if (c) *slot = c;
        if (c || g->why != before) return;
    }
    if (e && e->kind == EXPR_FIELD) {
        const char *before = g->why;
        if (AstExpr *v = gen_qualified_type(g, e)) *slot = v;
        if (*slot != e || g->why != before) return;
    }
    // `@sizeof(T)` and `@alignof(T)` of a type of the module.
    if (e && e->kind == EXPR_BUILTIN && e->arg_count == 1 && is_gen_type(g, e->args[0]) &&
        ((e->name_len == 6 && memcmp(e->name, "sizeof", 6) == 0) || (e->name_len == 7 && memcmp(e->name, "alignof", 7) == 0))) {
        AstExpr *v = type_value_of(g, e->args[0]);
        AstExpr *c = v ? ct_x_call(g->st->arena, e->name_len == 6 ? "__ct_sizeof" : "__ct_alignof", e->loc, 1, &v) : nullptr;
        if (c) *slot = c;
        return;
    }
    if (is_gen_type(g, e)) {
        if (AstExpr *v = type_value_of(g, e)) *slot = v;
        return;
    }
    if (!e || e->kind != EXPR_IDENT || !e->name_len || locals_have(g->locals, e->name, e->name_len)) return;
    if (e->name_len >= 2 && e->name[0] == '_' && e->name[1] == '_') return;  // the engine's own names
    if (!ct_gen_module_fn(g->gm, e->name, e->name_len) && !ct_gen_module_const(g->gm, e->name, e->name_len)) return;
    AstExpr *c = static_cast<AstExpr *>(zirk_arena_alloc(g->st->arena, sizeof(AstExpr), alignof(AstExpr)));
    const char *why = nullptr;
    if (c) {
        *c = *e;
        if (gen_name_at(g->st, g->gm, g->alias, g->alias_len, c, &why, g->need) >= 0) {
            *slot = c;
            return;
        }
    }
    if (!g->why) {
        g->why = why ? why : "out of memory for compile-time code";
        g->where = e->loc;
    }
}

static u32 rewrite_names(void *user, u32 event, void *node) {
    GenRewrite *g = static_cast<GenRewrite *>(user);
    if (event == WALK_STMT) {
        AstStmt *s = static_cast<AstStmt *>(node);
        switch (s->kind) {
        case STMT_EXPR: case STMT_RETURN: fix_slot(g, &s->expr); break;
        case STMT_LET: case STMT_VAR: case STMT_CONST: fix_slot(g, &s->init); break;
        case STMT_IF: case STMT_WHILE: fix_slot(g, &s->cond); break;
        case STMT_FOR: fix_slot(g, &s->iter); break;
        case STMT_MATCH: fix_slot(g, &s->subject); break;
        case STMT_ASSIGN: fix_slot(g, &s->target); fix_slot(g, &s->value); break;
        default: break;
        }
        return WALK_ENTER;
    }
    if (event != WALK_EXPR) return WALK_ENTER;
    AstExpr *e = static_cast<AstExpr *>(node);
    switch (e->kind) {
    case EXPR_CALL:
        fix_slot(g, &e->callee);
        for (u32 i = 0; i < e->arg_count; i++) fix_slot(g, &e->args[i]);
        break;
    case EXPR_METHOD_CALL:
        for (u32 i = 0; i < e->arg_count; i++) fix_slot(g, &e->args[i]);
        break;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) fix_slot(g, &e->args[i]);
        break;
    case EXPR_BINARY: fix_slot(g, &e->lhs); fix_slot(g, &e->rhs); break;
    case EXPR_UNARY: fix_slot(g, &e->operand); break;
    case EXPR_INDEX: fix_slot(g, &e->base); fix_slot(g, &e->index); break;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: case EXPR_OR_RETURN: case EXPR_OR_BLOCK: fix_slot(g, &e->expr); break;
    case EXPR_IF: fix_slot(g, &e->cond); fix_slot(g, &e->then); fix_slot(g, &e->else_); break;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) fix_slot(g, &e->fields[i].value);
        break;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) fix_slot(g, &e->elems[i]);
        break;
    case EXPR_INTERP:
        for (u32 i = 1; i < e->part_count; i += 2) fix_slot(g, &e->parts[i]);
        break;
    default: break;
    }
    return WALK_ENTER;
}

// The desugared copy's names of its module's functions and consts resolved
// in that module; the first name that cannot be named at the call site is
// given in *why (and *where).
static void resolve_gen_names(ComptimeState *st, const AstFn *f, AstStmt *body, AstModule *gm, const char *alias, u32 alias_len,
                              GenNeed *need, const char **why, SrcLoc *where) {
    GenLocals locals = {};
    for (u32 i = 0; i < f->param_count; i++) locals_add(&locals, f->params[i].name, f->params[i].name_len);
    AstWalker w = {};
    w.fn = collect_locals;
    w.user = &locals;
    zirk_walk_stmt(&w, f->body);
    GenRewrite g = {st, gm, alias, alias_len, &locals, need, nullptr, SrcLoc{}};
    AstWalker r = {};
    r.fn = rewrite_names;
    r.user = &g;
    if (!locals.oom) zirk_walk_stmt(&r, body);
    *why = locals.oom || r.oom || (need && need->oom) ? "out of memory for compile-time code" : g.why;
    *where = g.where;
    free(locals.names);
    free(locals.lens);
}

const char *ct_gen_import_alias(ComptimeState *st, AstModule *gm, const char *alias, u32 len, u32 *out_len) {
    AstModule *m = st->module;
    if (!gm || gm == m) return nullptr;
    const AstImport *gi = nullptr;
    for (const AstImport *im = gm->imports; im && !gi; im = im->next)
        if (!im->name_count && name_eq(im->alias, im->alias_len, alias, len)) gi = im;
    if (!gi || !gi->path_len) return nullptr;
    // Only a plain module name is the same module from the call site.
    for (u32 i = 0; i < gi->path_len; i++)
        if (gi->path[i] == '.' || gi->path[i] == '/' || gi->path[i] == '\\') return nullptr;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (!im->name_count && im->alias_len && im->origin == AST_IMPORT_SOURCE && name_eq(im->path, im->path_len, gi->path, gi->path_len)) {
            *out_len = im->alias_len;
            return im->alias;
        }
    // The caller gets an import of its own, path@gen, once; the compile
    // gives it its stubs after the compile-time code ran.
    u32 al = gi->path_len + 4;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->origin == AST_IMPORT_COMPILER && im->alias_len == al && memcmp(im->alias, gi->path, gi->path_len) == 0 &&
            memcmp(im->alias + gi->path_len, "@gen", 4) == 0) {
            *out_len = al;
            return im->alias;
        }
    char *a = static_cast<char *>(zirk_arena_alloc(st->arena, al + 1, 1));
    AstImport *add = static_cast<AstImport *>(zirk_arena_alloc(st->arena, sizeof(AstImport), alignof(AstImport)));
    if (!a || !add) return nullptr;
    memcpy(a, gi->path, gi->path_len);
    memcpy(a + gi->path_len, "@gen", 5);
    memset(add, 0, sizeof *add);
    add->loc = gi->loc;
    add->origin = AST_IMPORT_COMPILER;
    add->alias = a;
    add->alias_len = al;
    add->path = gi->path;
    add->path_len = gi->path_len;
    add->resolved = gi->resolved;
    AstImport **tail = &m->imports;
    while (*tail) tail = &(*tail)->next;
    *tail = add;
    *out_len = al;
    return a;
}

bool ct_gen_template_names(CtReplay *r) {
    r->gen_names = 0;
    if (!r->gen_module || r->gen_module == r->st->module || !r->emit || !r->emit->emit_info->emitted) return false;
    GenLocals locals = {};
    switch (r->emit->emit_kind) {
    case EMIT_COMPONENT: case EMIT_THREAD: return false;
    case EMIT_FN: case EMIT_TEST: {
        const AstFn *f = static_cast<const AstFn *>(r->emit->emit_info->emitted);
        for (u32 i = 0; i < f->param_count; i++) locals_add(&locals, f->params[i].name, f->params[i].name_len);
        AstWalker w = {};
        w.fn = collect_locals;
        w.user = &locals;
        if (f->body) zirk_walk_stmt(&w, f->body);
        if (w.oom) locals.oom = true;
        break;
    }
    default: break;
    }
    if (locals.oom) {
        free(locals.names);
        free(locals.lens);
        return false;
    }
    r->gen_locals = locals.names;
    r->gen_local_lens = locals.lens;
    r->gen_local_count = locals.count;
    r->gen_names = 1;
    return true;
}

void ct_gen_template_done(CtReplay *r) {
    free(r->gen_locals);
    free(r->gen_local_lens);
    r->gen_locals = nullptr;
    r->gen_local_lens = nullptr;
    r->gen_local_count = 0;
    r->gen_names = 0;
}

bool ct_gen_template_declares(const CtReplay *r, const char *n, u32 len) {
    for (u32 i = 0; i < r->gen_local_count; i++)
        if (name_eq(r->gen_locals[i], r->gen_local_lens[i], n, len)) return true;
    return false;
}

bool ct_import_generator_of(ComptimeState *st, const AstFn *copy, AstModule **module, const char **alias, u32 *alias_len) {
    CtEmitState *es = st->emit;
    for (u32 i = 0; es && copy && i < es->gen_count; i++)
        if (es->gen_copies[i] == copy) {
            *module = es->gen_modules[i];
            *alias = es->gen_aliases[i];
            *alias_len = es->gen_alias_lens[i];
            return true;
        }
    return false;
}

u32 ct_import_generator_count(const AstModule *m) {
    u32 n = 0;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (whole_import(m, im)) {
            u32 gens = 0, others = 0;
            for (const AstFn *f = im->resolved->fns; f; f = f->next) {
                gens += is_generator(f);
                others += !is_generator(f) && !f->is_stub && !f->receiver && f->body && !f->is_extern;
            }
            // Room for the functions they may need copied.
            if (gens) n += gens + others;
        }
    return n;
}

// Called, the copy stops with the reason at the name.
static bool stop_body(ComptimeState *st, AstStmt *body, const char *why, SrcLoc where) {
    AstExpr *msg = ct_x_ident(st->arena, "", where);
    AstStmt *stop = static_cast<AstStmt *>(zirk_arena_alloc(st->arena, sizeof(AstStmt), alignof(AstStmt)));
    if (!msg || !stop) return false;
    msg->kind = EXPR_STRING;
    msg->bytes = why;
    msg->len = static_cast<u32>(strlen(why));
    memset(stop, 0, sizeof *stop);
    stop->kind = STMT_EXPR;
    stop->loc = where;
    stop->expr = ct_x_call(st->arena, "__ct_compile_error", where, 1, &msg);
    if (!stop->expr) return false;
    body->stmts = stop;
    return true;
}

// The image's copy of a function of the imported module, named alias.name,
// its body desugared and its names resolved in that module; null when it
// cannot be made.
static AstFn *gen_copy(ComptimeState *st, const AstImport *im, const AstFn *f, GenNeed *need) {
    u32 len = im->alias_len + 1 + f->name_len;
    char *name = static_cast<char *>(zirk_arena_alloc(st->arena, len + 1, 1));
    AstFn *c = name ? static_cast<AstFn *>(zirk_arena_alloc(st->arena, sizeof(AstFn), alignof(AstFn))) : nullptr;
    if (!c) return nullptr;
    memcpy(name, im->alias, im->alias_len);
    name[im->alias_len] = '.';
    memcpy(name + im->alias_len + 1, f->name, f->name_len);
    name[len] = 0;
    const char *why = nullptr;
    SrcLoc where = {};
    memcpy(c, f, sizeof *c);
    c->name = name;
    c->name_len = len;
    c->next = nullptr;
    // Desugared as the copy, so that replays and notes name it as called
    // (and its code knows the module it comes from).
    if (f->is_comptime) note_copy(st, c, im->resolved, im->alias, im->alias_len);
    AstStmt *body = ct_dz_block(st, f->body, f->is_comptime ? c : nullptr, &why, &where);
    if (!body) return nullptr;
    resolve_gen_names(st, f, body, im->resolved, im->alias, im->alias_len, need, &why, &where);
    if (why && !stop_body(st, body, why, where)) return nullptr;
    if (!why && !ct_refusals_apply(st, f->is_comptime ? f : nullptr, body)) return nullptr;
    c->body = body;
    c->ct_copy = 1;
    c->is_support = 0;
    if (f->is_comptime && !ct_handle_params(st, im->resolved, f, c)) return nullptr;
    // Lowered with the image's compile-time code (a function of the image
    // alone, not of the module).
    c->is_comptime = 1;
    return c;
}

u32 ct_import_generators(ComptimeState *st, AstFn **out, u32 room) {
    u32 n = 0;
    AstModule *m = st->module;
    for (const AstImport *im = m->imports; im && n < room; im = im->next) {
        if (!whole_import(m, im)) continue;
        GenNeed need = {};
        for (AstFn *f = im->resolved->fns; f && n < room; f = f->next) {
            if (!is_generator(f)) continue;
            AstFn *c = gen_copy(st, im, f, &need);
            if (!c) continue;
            out[n++] = c;
        }
        // What they call of their module, and what that calls in turn.
        for (u32 i = 0; i < need.count && n < room; i++) {
            AstFn *c = gen_copy(st, im, need.fns[i], &need);
            if (!c) continue;
            out[n++] = c;
        }
        free(need.fns);
    }
    return n;
}
