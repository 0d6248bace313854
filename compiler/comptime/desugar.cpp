// Desugaring compile-time code: a copy of a `@zirk` block, const initialiser
// or `@zirk fn` body in which every question to the compiler is a call of a
// prelude intrinsic or wrapper, so that the ordinary checker and lowering
// compile it. The module's own tree is never changed: every node that
// differs is new in the arena, everything else is copied node by node.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

// Deeper nesting than this is refused rather than risking the stack.
enum : u32 { DZ_MAX_DEPTH = 400 };

// Counts the locals in scope at one point, outer scopes included. The table sits inside Dz and
// takes about 16 KiB on a 64-bit target, so dz_open puts the whole state on the heap.
enum : u32 { DZ_MAX_LOCALS = 1024 };

// A compile-time local in scope: a value or a type value.
struct DzLocal {
    // Borrowed from the syntax tree or the parameter list and compared by length, so it need not
    // end in a zero byte.
    const char *name;
    u32 len;
    // Set when the local holds a type value. It decides whether printing goes through
    // `__ct_type_name` and whether `@sizeof` becomes `__ct_sizeof`.
    u8 is_type;
};

// The state of one walk, made by dz_open and freed by the entry point that asked for it. The nodes
// it produces live in the arena and outlast it.
struct Dz {
    ComptimeState *st;
    ZirkArena *arena;
    // Where plain names, import aliases and generators are looked up when no local has the name.
    AstModule *module;
    const AstFn *generator;  // the `@zirk fn` desugared, or null
    // The first reason for failure, and at the same time the failure flag: once it is set, dz_expr
    // and dz_stmt return null without doing more.
    const char *why;
    SrcLoc where;
    // Shared by dz_expr and dz_stmt, which call each other, so the limit holds for statements and
    // expressions nested in one another.
    u32 depth;
    // A stack, innermost scope last. Leaving a scope just puts local_count back to the value it
    // had on entry.
    DzLocal locals[DZ_MAX_LOCALS];
    u32 local_count;
};

// The length is compared first, so memcmp never reads past either string, and `p` needs no
// terminator.
static bool name_is(const char *p, u32 n, const char *s) { return strlen(s) == n && memcmp(p, s, n) == 0; }

// Searches from the newest entry back, so an inner declaration hides an outer one: with a type `x`
// pushed first and a value `x` after it, the value is found.
static const DzLocal *local_named(const Dz *d, const char *n, u32 len) {
    for (u32 i = d->local_count; i > 0; i--)
        if (d->locals[i - 1].len == len && memcmp(d->locals[i - 1].name, n, len) == 0) return &d->locals[i - 1];
    return nullptr;
}

// Keeps the pointer, not a copy of the text, so the name must stay alive for the whole walk. A
// null name adds nothing.
static void push_local(Dz *d, const char *n, u32 len, bool is_type) {
    if (d->local_count < DZ_MAX_LOCALS && n) d->locals[d->local_count++] = DzLocal{n, len, static_cast<u8>(is_type)};
}

// True only for a bare identifier whose innermost declaration holds a type value; a value that
// hides a type local gives false.
static bool is_type_local(const Dz *d, const AstExpr *e) {
    if (!e || e->kind != EXPR_IDENT) return false;
    const DzLocal *l = local_named(d, e->name, e->name_len);
    return l && l->is_type;
}

// An expression whose value is a type value made at run of the block: a type
// query or the intrinsic that constructs types.
static bool yields_type(const Dz *d, const AstExpr *e) {
    if (!e) return false;
    // The source form of the two queries that give a type. `@typeof` is not among them, so its
    // result is not printed as a type name.
    if (e->kind == EXPR_BUILTIN) return name_is(e->name, e->name_len, "inner_type") || name_is(e->name, e->name_len, "field_type");
    if (e->kind != EXPR_CALL || !e->callee || e->callee->kind != EXPR_IDENT) return false;
    // The same queries in their desugared spelling, as generated code may already contain them. A
    // local with one of these names hides the intrinsic, and the call then counts as an ordinary
    // one.
    static const char *const k_fns[] = {"__ct_type_make", "__ct_inner_type", "__ct_field_type", "__ct_type_named"};
    for (const char *f : k_fns)
        if (name_is(e->callee->name, e->callee->name_len, f)) return !local_named(d, e->callee->name, e->callee->name_len);
    return false;
}

// A name that is no local and names a type of the module (or a primitive).
static bool names_type(const Dz *d, const AstExpr *e) {
    // Locals are asked first: a local named like a type of the module is a value here and must not
    // be turned into a type value.
    return e && e->kind == EXPR_IDENT && !local_named(d, e->name, e->name_len) && ct_names_type(d->module, e->name, e->name_len);
}

// `alias.Name` naming a type of an imported module: the qualified name in
// the arena (null when the expression names none). The module being
// compiled names it by its stub, or the imported module declares it.
static const char *qualified_type(const Dz *d, const AstExpr *e, u32 *len) {
    // Only a single dot after a plain identifier qualifies; `a.b.C` has a field expression as its
    // base and gives null.
    if (!e || e->kind != EXPR_FIELD || !e->base || e->base->kind != EXPR_IDENT) return nullptr;
    const AstExpr *b = e->base;
    if (local_named(d, b->name, b->name_len)) return nullptr;
    const AstImport *im = nullptr;
    // Imports that list names are passed over, since they bring in no alias to put before the dot,
    // and so are imports without a resolved module.
    for (const AstImport *i = d->module->imports; i && !im; i = i->next)
        if (!i->name_count && i->resolved && i->alias_len == b->name_len && memcmp(i->alias, b->name, b->name_len) == 0) im = i;
    if (!im) return nullptr;
    // For `m.Point` this is 1 + 1 + 5 = 7, and 8 bytes are allocated to leave room for the closing
    // zero byte.
    u32 n = b->name_len + 1 + e->name_len;
    char *q = static_cast<char *>(zirk_arena_alloc(d->arena, n + 1, 1));
    if (!q) return nullptr;
    memcpy(q, b->name, b->name_len);
    q[b->name_len] = '.';
    memcpy(q + b->name_len + 1, e->name, e->name_len);
    q[n] = 0;
    // The stub is looked up under the full name `m.Point`, the declaration in the imported module
    // under `Point` alone. When neither exists the text stays behind in the arena, and `*len` is
    // left unwritten.
    if (!ct_declares_type(d->module, q, n) && !ct_declares_type(im->resolved, e->name, e->name_len)) return nullptr;
    *len = n;
    return q;
}

// `q.T` in an imported generator's code, q an import of the generator's
// module that declares the type T.
static bool gen_import_type(const Dz *d, const AstExpr *e) {
    // Only generator code can need this, so without a generator the answer is false before any
    // lookup.
    if (!d->generator || !e || e->kind != EXPR_FIELD || !e->base || e->base->kind != EXPR_IDENT) return false;
    const AstExpr *b = e->base;
    AstModule *gm = nullptr;
    const char *alias = nullptr;
    u32 al = 0;
    // The generator's own module is needed because the alias was written there; the imports of the
    // module being compiled may not have it.
    if (local_named(d, b->name, b->name_len) || !ct_import_generator_of(d->st, d->generator, &gm, &alias, &al) || !gm) return false;
    // The first whole-module import with this alias decides the answer, even when it does not
    // declare the type.
    for (const AstImport *i = gm->imports; i; i = i->next)
        if (!i->name_count && i->resolved && i->alias_len == b->name_len && memcmp(i->alias, b->name, b->name_len) == 0)
            return ct_declares_type(i->resolved, e->name, e->name_len);
    return false;
}

// Keeps the first reason and place; later calls while the recursion unwinds change nothing. That
// is why callers may report a general "out of memory" for any null result without hiding the real
// cause. The result is false in every case, so it can be returned directly.
static bool fail(Dz *d, SrcLoc at, const char *why) {
    if (!d->why) {
        d->why = why;
        d->where = at;
    }
    return false;
}

// A shallow copy: the child pointers still lead into the original tree. A caller must put new
// nodes or arrays into the copy and must not write through the old pointers, or the module's tree
// would change.
template <class T> static T *dup(Dz *d, const T *n) {
    T *c = static_cast<T *>(zirk_arena_alloc(d->arena, sizeof(T), alignof(T)));
    if (c) memcpy(c, n, sizeof(T));
    else fail(d, SrcLoc{}, "out of memory for compile-time code");
    return c;
}


// Stores the pointer it is given, so `name` must be zero-terminated and outlive the node. Like the
// other builders here it returns null when the arena gives no memory and records no reason; the
// walk does that.
AstExpr *ct_x_ident(ZirkArena *arena, const char *name, SrcLoc at) {
    AstExpr *e = static_cast<AstExpr *>(zirk_arena_alloc(arena, sizeof(AstExpr), alignof(AstExpr)));
    if (!e) return nullptr;
    memset(e, 0, sizeof *e);
    e->kind = EXPR_IDENT;
    e->name = name;
    e->name_len = static_cast<u32>(strlen(name));
    e->loc = at;
    return e;
}

AstExpr *ct_x_int(ZirkArena *arena, i64 v, SrcLoc at) {
    AstExpr *e = static_cast<AstExpr *>(zirk_arena_alloc(arena, sizeof(AstExpr), alignof(AstExpr)));
    if (!e) return nullptr;
    // Clears the fields that are not set below, so that child pointers are null and counts are
    // zero for whoever reads the node later.
    memset(e, 0, sizeof *e);
    e->kind = EXPR_INT;
    e->int_value = v;
    e->loc = at;
    return e;
}

// `&NAME as i64`: the address of a local as the intrinsics take it.
AstExpr *ct_x_addr_i64(ZirkArena *arena, const char *name, SrcLoc at) {
    AstExpr *addr = static_cast<AstExpr *>(zirk_arena_alloc(arena, sizeof(AstExpr), alignof(AstExpr)));
    AstExpr *as = static_cast<AstExpr *>(zirk_arena_alloc(arena, sizeof(AstExpr), alignof(AstExpr)));
    AstTypeRef *i64t = static_cast<AstTypeRef *>(zirk_arena_alloc(arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
    AstExpr *operand = ct_x_ident(arena, name, at);
    // One test after all four allocations; the nodes are filled only when the whole expression can
    // be built.
    if (!addr || !as || !i64t || !operand) return nullptr;
    memset(addr, 0, sizeof *addr);
    addr->kind = EXPR_UNARY;
    addr->op = TOK_AMP;
    addr->operand = operand;
    addr->loc = at;
    memset(i64t, 0, sizeof *i64t);
    i64t->kind = TREF_PRIMITIVE;
    i64t->prim = TOK_I64;
    i64t->loc = at;
    memset(as, 0, sizeof *as);
    as->kind = EXPR_AS;
    // The nesting runs from the cast to the address-of to the identifier, so the pointer is taken
    // first and then converted.
    as->expr = addr;
    as->type = i64t;
    as->loc = at;
    return as;
}

// Copies the argument pointers into the arena, so callers may pass an array on their stack or the
// address of a single local variable, as type_value does.
AstExpr *ct_x_call(ZirkArena *arena, const char *name, SrcLoc at, u32 argc, AstExpr **args) {
    AstExpr *e = static_cast<AstExpr *>(zirk_arena_alloc(arena, sizeof(AstExpr), alignof(AstExpr)));
    // The callee gets an empty location; the call node itself carries the place to report.
    AstExpr *callee = ct_x_ident(arena, name, SrcLoc{});
    // Asks for at least one slot, so a call without arguments does not make a zero-sized request
    // whose result could be taken for a failure.
    AstExpr **a = static_cast<AstExpr **>(zirk_arena_alloc(arena, sizeof(AstExpr *) * (argc ? argc : 1), alignof(AstExpr *)));
    if (!e || !callee || !a) return nullptr;
    memset(e, 0, sizeof *e);
    e->kind = EXPR_CALL;
    e->loc = at;
    e->callee = callee;
    for (u32 i = 0; i < argc; i++) a[i] = args[i];
    e->args = a;
    e->arg_count = argc;
    return e;
}

static AstExpr *dz_expr(Dz *d, AstExpr *e);
// Null stands both for an empty list and for a failure, so callers have to look at `d->why` to
// tell them apart.
static AstStmt *dz_stmts(Dz *d, AstStmt *first);

// Lets the template code ask which names are locals at the point of the `@emit` without knowing
// Dz; `user` is the Dz handed over together with the callback.
static bool dz_is_local(void *user, const char *name, u32 len) { return local_named(static_cast<Dz *>(user), name, len) != nullptr; }

// `__ct_type_named(K)`: the type written at K of the type-reference table.
static AstExpr *type_value(Dz *d, AstTypeRef *t, SrcLoc at) {
    // A negative index means that the table could not take the entry, and it ends as a null
    // result.
    i64 k = ct_type_ref_add(d->st, t);
    AstExpr *arg = k >= 0 ? ct_x_int(d->arena, k, at) : nullptr;
    return arg ? ct_x_call(d->arena, "__ct_type_named", at, 1, &arg) : nullptr;
}

// Takes an identifier that names_type accepted, or a field expression that qualified_type
// accepted. It wraps the name in a fresh type reference and passes that to type_value.
static AstExpr *named_type_value(Dz *d, const AstExpr *ident) {
    AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(d->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
    if (!t) return nullptr;
    memset(t, 0, sizeof *t);
    t->kind = TREF_NAMED;
    t->name = ident->name;
    t->name_len = ident->name_len;
    // For `m.Point` the node's own name is only `Point`, so name and length are both replaced by
    // the qualified ones, `m.Point` and 7.
    if (ident->kind == EXPR_FIELD && !(t->name = qualified_type(d, ident, &t->name_len))) return nullptr;
    t->loc = ident->loc;
    return type_value(d, t, ident->loc);
}

// A printed part: a type value prints its name.
static AstExpr *dz_text_part(Dz *d, AstExpr *e) {
    // A type local is an ordinary variable that holds a type value, so the identifier is copied
    // and only the call around it is new.
    if (is_type_local(d, e)) {
        AstExpr *a = dz_expr(d, e);
        return a ? ct_x_call(d->arena, "__ct_type_name", e->loc, 1, &a) : nullptr;
    }
    // Filled by qualified_type but not read; only whether a name came back matters.
    u32 ql;
    if (names_type(d, e) || (e && e->kind == EXPR_TYPE) || yields_type(d, e) || qualified_type(d, e, &ql)) {
        // dz_expr turns a written type into `__ct_type_named(K)`, so the part becomes
        // `__ct_type_name(__ct_type_named(K))`.
        AstExpr *a = dz_expr(d, e);
        return a ? ct_x_call(d->arena, "__ct_type_name", e->loc, 1, &a) : nullptr;
    }
    return dz_expr(d, e);
}
static AstStmt *dz_stmt(Dz *d, AstStmt *s);

// Must be given a field of the copied node, such as `&c->args`. After dup that field still points
// at the original array, which is read here and then replaced in the copy by a new one. On failure
// the field keeps the old array.
static bool dz_array(Dz *d, AstExpr ***items, u32 n) {
    if (!*items || !n) return true;
    AstExpr **a = static_cast<AstExpr **>(zirk_arena_alloc(d->arena, sizeof(AstExpr *) * n, alignof(AstExpr *)));
    if (!a) return fail(d, SrcLoc{}, "out of memory for compile-time code");
    for (u32 i = 0; i < n; i++) {
        // A null entry stays null and is no error; a null result for a real entry is.
        a[i] = (*items)[i] ? dz_expr(d, (*items)[i]) : nullptr;
        if ((*items)[i] && !a[i]) return false;
    }
    *items = a;
    return true;
}

// Makes a string literal of any text, the line feed included. The bytes are not copied, so `text`
// must outlive the tree; the callers pass literals.
static AstExpr *empty_text(Dz *d, SrcLoc at, const char *text) {
    AstExpr *e = static_cast<AstExpr *>(zirk_arena_alloc(d->arena, sizeof(AstExpr), alignof(AstExpr)));
    if (!e) return nullptr;
    memset(e, 0, sizeof *e);
    e->kind = EXPR_STRING;
    e->bytes = text;
    e->len = static_cast<u32>(strlen(text));
    e->loc = at;
    return e;
}

// `@print(a, b)` prints the interpolation "" a "" b "" (a line feed last for
// `@println`), so any printable value goes.
static AstExpr *dz_print(Dz *d, AstExpr *e, bool line) {
    u32 n = e->arg_count;
    // Texts take the even places and values the odd ones, the layout that the EXPR_INTERP case of
    // dz_expr also relies on. Two arguments give 5 parts: text, a, text, b, text.
    u32 parts = 2 * n + 1;
    AstExpr **p = static_cast<AstExpr **>(zirk_arena_alloc(d->arena, sizeof(AstExpr *) * parts, alignof(AstExpr *)));
    if (!p) return nullptr;
    for (u32 i = 0; i < n; i++) {
        p[2 * i] = empty_text(d, e->loc, "");
        p[2 * i + 1] = dz_text_part(d, e->args[i]);
        if (!p[2 * i] || !p[2 * i + 1]) return nullptr;
    }
    // The closing text is the one place where the two builtins differ: `@println(x)` ends in a
    // line feed, `@print(x)` in an empty text.
    p[2 * n] = empty_text(d, e->loc, line ? "\n" : "");
    if (!p[2 * n]) return nullptr;
    AstExpr *arg;
    // A lone string literal needs no interpolation and is passed on as it is. `@println` cannot
    // take this way, as its line feed would be lost.
    if (n == 1 && !line && e->args[0]->kind == EXPR_STRING) {
        arg = p[1];
    } else {
        arg = static_cast<AstExpr *>(zirk_arena_alloc(d->arena, sizeof(AstExpr), alignof(AstExpr)));
        if (!arg) return nullptr;
        memset(arg, 0, sizeof *arg);
        arg->kind = EXPR_INTERP;
        arg->loc = e->loc;
        arg->parts = p;
        arg->part_count = parts;
    }
    return ct_x_call(d->arena, "__ct_print", e->loc, 1, &arg);
}

// `alias` naming a whole-module import of the module (and no local).
static const AstImport *import_named(const Dz *d, const AstExpr *e) {
    // Unlike qualified_type this also accepts an import without a resolved module, so callers test
    // `resolved` before they read its contents.
    if (!e || e->kind != EXPR_IDENT || local_named(d, e->name, e->name_len)) return nullptr;
    for (const AstImport *im = d->module->imports; im; im = im->next)
        if (!im->name_count && im->alias_len == e->name_len && memcmp(im->alias, e->name, e->name_len) == 0) return im;
    return nullptr;
}

// The operand of `@typeof` names a function: a function of the module that
// is no generator and no method, or `alias.f` of an import where f is no type.
static bool names_fn(const Dz *d, const AstExpr *e) {
    // A bare identifier is settled completely in this branch: either a function of the module
    // matches or the answer is false.
    if (e && e->kind == EXPR_IDENT && !local_named(d, e->name, e->name_len) && !ct_names_type(d->module, e->name, e->name_len)) {
        for (const AstFn *f = d->module->fns; f; f = f->next)
            if (!f->receiver && !f->is_comptime && !f->is_stub && f->name_len == e->name_len && memcmp(f->name, e->name, e->name_len) == 0)
                return true;
        return false;
    }
    if (!e || e->kind != EXPR_FIELD || !import_named(d, e->base)) return false;
    const AstImport *im = import_named(d, e->base);
    if (im->resolved && ct_declares_type(im->resolved, e->name, e->name_len)) return false;
    // Holds `alias.name` for looking up a type stub of this module. The length is passed along, so
    // no terminator is written.
    char q[512];
    if (e->base->name_len + e->name_len + 1 < sizeof q) {
        memcpy(q, e->base->name, e->base->name_len);
        q[e->base->name_len] = '.';
        memcpy(q + e->base->name_len + 1, e->name, e->name_len);
        if (ct_declares_type(d->module, q, e->base->name_len + 1 + e->name_len)) return false;
    }
    // After an import alias, whatever was not recognised as a type counts as a function.
    return true;
}

// `__ct_module_ref(K)`, `__ct_fn_ref(K)` or `__ct_attr_ref(K)` of the
// argument, K its entry in the handle-argument table.
static AstExpr *handle_ref(Dz *d, const char *fn, AstExpr *arg, u32 param) {
    // The argument is stored as it was written, not desugared, because it names a function, module
    // or attribute and not a value to compute. `param` goes into the table with it: 1 for the
    // `@module_api` forms, 0 for the rest.
    i64 k = ct_handle_arg_add(d->st, arg, param);
    AstExpr *n = k >= 0 ? ct_x_int(d->arena, k, arg->loc) : nullptr;
    return n ? ct_x_call(d->arena, fn, arg->loc, 1, &n) : nullptr;
}

// The attribute declaration `A` or `alias.A` names (a plain name that is no
// local: one of the module's own), or null.
static const AstAttrDecl *attr_decl_named(const Dz *d, const AstExpr *e) {
    if (e && e->kind == EXPR_IDENT && !local_named(d, e->name, e->name_len))
        return ct_find_attr_decl(d->module, nullptr, 0, e->name, e->name_len);
    if (e && e->kind == EXPR_FIELD && import_named(d, e->base))
        return ct_find_attr_decl(d->module, e->base->name, e->base->name_len, e->name, e->name_len);
    return nullptr;
}

// `<v>.__attrs`: the attribute-set id a value's record holds.
static AstExpr *attrs_of(Dz *d, AstExpr *base, SrcLoc at) {
    // The base can be any expression, such as a call that returns a record, so it is desugared
    // before the field access is built on it.
    AstExpr *v = dz_expr(d, base);
    AstExpr *set = v ? static_cast<AstExpr *>(zirk_arena_alloc(d->arena, sizeof(AstExpr), alignof(AstExpr))) : nullptr;
    if (!set) return nullptr;
    memset(set, 0, sizeof *set);
    set->kind = EXPR_FIELD;
    set->base = v;
    set->name = "__attrs";
    set->name_len = 7;
    set->loc = at;
    return set;
}

// Passes a null first argument through, so a failed inner step can be nested straight into the
// call. A null `b` means a call with one argument.
static AstExpr *wrap(Dz *d, const char *fn, SrcLoc at, AstExpr *a, AstExpr *b = nullptr) {
    if (!a) return nullptr;
    AstExpr *args[2] = {a, b};
    return ct_x_call(d->arena, fn, at, b ? 2 : 1, args);
}

// A generator of the module that `f(...)` calls (f no local), or null.
// The generator a call names: one of the module's own, or `alias.g`, a pub
// generator of a whole-module import (*gm its module).
static const AstFn *generator_called(const Dz *d, const AstExpr *e, const AstModule **gm) {
    const AstExpr *f = e->callee;
    *gm = d->module;
    if (f && f->kind == EXPR_FIELD) {
        // The field may also be a method or a field of a value; then the base is no import, the
        // loop does not run and the answer is null.
        const AstImport *im = import_named(d, f->base);
        for (const AstFn *g = im && im->resolved ? im->resolved->fns : nullptr; g; g = g->next)
            if (g->is_comptime && g->is_pub && g->body && !g->receiver && !g->is_stub && g->name_len == f->name_len &&
                memcmp(g->name, f->name, f->name_len) == 0) {
                *gm = im->resolved;
                return g;
            }
        return nullptr;
    }
    // A local holding a function hides a generator of the same name, so its arguments stay as they
    // are.
    if (!f || f->kind != EXPR_IDENT || local_named(d, f->name, f->name_len)) return nullptr;
    for (const AstFn *g = d->module->fns; g; g = g->next)
        if (g->is_comptime && !g->receiver && !g->is_stub && g->name_len == f->name_len && memcmp(g->name, f->name, f->name_len) == 0)
            return g;
    return nullptr;
}

// A generator's function parameter whose type names one of its `type`
// parameters takes a handle: the argument, by position or by name, becomes
// `__ct_fn_ref(K)` of the function it names.
static bool handle_args(Dz *d, const AstExpr *e, AstExpr *c) {
    // Runs after dz_array has given the copy its own argument array; before that, `c->args` would
    // still be the array of the module's tree. The handle is built from the original argument in
    // `e` and replaces the desugared one.
    const AstModule *gm = nullptr;
    const AstFn *g = generator_called(d, e, &gm);
    if (!g) return true;
    for (u32 i = 0; i < e->arg_count; i++) {
        // Starts as the position and is replaced when the argument is named. With parameters `(T,
        // n, f)`, the call `g(i32, f: cmp)` has `cmp` at place 1, but `k` becomes 2, the place of
        // `f`.
        u32 k = i;
        if (e->arg_names && e->arg_names[i].name)
            for (u32 q = 0; q < g->param_count; q++)
                if (g->params[q].name_len == e->arg_names[i].len && memcmp(g->params[q].name, e->arg_names[i].name, e->arg_names[i].len) == 0)
                    k = q;
        if (!e->args[i] || !ct_fn_param_is_handle(d->st, gm, g, k)) continue;
        if (!(c->args[i] = handle_ref(d, "__ct_fn_ref", e->args[i], 0))) return false;
    }
    return true;
}

// The generator's function parameter of that name held as a handle.
static bool is_handle_param(const Dz *d, const AstExpr *e) {
    if (!d->generator || !e || e->kind != EXPR_IDENT) return false;
    // Turns the name into a parameter index, since the question whether a parameter is a handle is
    // asked by index.
    for (u32 i = 0; i < d->generator->param_count; i++)
        if (d->generator->params[i].name_len == e->name_len && memcmp(d->generator->params[i].name, e->name, e->name_len) == 0)
            return ct_fn_param_is_handle(d->st, d->module, d->generator, i);
    return false;
}

// The order of the tests matters: forms with their own rewrite come first, then wrong argument
// counts of the queries are reported, and only what is left is copied as a builtin.
static AstExpr *dz_builtin(Dz *d, AstExpr *e) {
    const char *n = e->name;
    u32 len = e->name_len;
    // Without arguments neither form matches here, and the builtin is copied unchanged at the end.
    if ((name_is(n, len, "print") || name_is(n, len, "println")) && e->arg_count >= 1)
        return dz_print(d, e, name_is(n, len, "println"));
    static const struct {
        const char *builtin, *fn;
    } k_one[] = {{"assert", "__ct_assert"}, {"compile_error", "__ct_compile_error"}, {"embed", "__ct_embed"}};
    for (const auto &r : k_one)
        if (name_is(n, len, r.builtin) && e->arg_count >= 1) {
            AstExpr *a = dz_expr(d, e->args[0]);
            return a ? ct_x_call(d->arena, r.fn, e->loc, 1, &a) : nullptr;
        }
    // Only a type known when the block runs needs the intrinsic. `@sizeof(Point)` with a written
    // type falls through to the end and stays a builtin, while `@sizeof(T)` with a type local `T`
    // becomes `__ct_sizeof(T)`.
    if ((name_is(n, len, "sizeof") || name_is(n, len, "alignof")) && e->arg_count == 1 &&
        (is_type_local(d, e->args[0]) || yields_type(d, e->args[0]))) {
        AstExpr *a = dz_expr(d, e->args[0]);
        return a ? ct_x_call(d->arena, name_is(n, len, "sizeof") ? "__ct_sizeof" : "__ct_alignof", e->loc, 1, &a) : nullptr;
    }
    // Functions and modules are handles made when the code runs.
    if (name_is(n, len, "typeof") && e->arg_count == 1 && names_fn(d, e->args[0]))
        return wrap(d, "__ct_fninfo", e->loc, handle_ref(d, "__ct_fn_ref", e->args[0], 0));
    if (name_is(n, len, "moduleinfo") && e->arg_count == 1)
        return wrap(d, "__ct_moduleinfo", e->loc, handle_ref(d, "__ct_module_ref", e->args[0], 0));
    // The handle is recorded with `param` 1 here and 0 for `@moduleinfo`, so the table can tell
    // the two uses apart.
    if (name_is(n, len, "module_api") && e->arg_count == 1)
        return wrap(d, "__ct_module_api_all", e->loc, handle_ref(d, "__ct_module_ref", e->args[0], 1));
    if (name_is(n, len, "module_api") && e->arg_count == 2) {
        // Desugared and tested before wrap is called, because wrap would take a null second
        // argument as "none given".
        AstExpr *names = dz_expr(d, e->args[1]);
        return names ? wrap(d, "__ct_module_api", e->loc, handle_ref(d, "__ct_module_ref", e->args[0], 1), names) : nullptr;
    }
    // Type queries: the type argument becomes a type value.
    static const struct {
        const char *builtin, *fn;
        // The count has to match exactly; any other count goes on to the table of usages below.
        u32 argc;
    } k_query[] = {{"has_field", "__ct_has_field", 2},
                   {"has_method", "__ct_has_method", 2},
                   {"field_type", "__ct_field_type", 2},
                   {"inner_type", "__ct_inner_type", 1},
                   {"typeof", "__ct_typeof", 1}};
    for (const auto &q : k_query)
        if (name_is(n, len, q.builtin) && e->arg_count == q.argc) {
            // The general rewrite does the work: in `@has_field(Point, "x")` the name becomes a
            // type value, giving `__ct_has_field(__ct_type_named(K), "x")`.
            AstExpr *a[2] = {dz_expr(d, e->args[0]), q.argc > 1 ? dz_expr(d, e->args[1]) : nullptr};
            if (!a[0] || (q.argc > 1 && !a[1])) return nullptr;
            return ct_x_call(d->arena, q.fn, e->loc, q.argc, a);
        }
    // A query given the wrong number of arguments says how it is called
    // (the checker takes any builtin of compile-time code).
    static const struct {
        const char *builtin, *count, *usage;
    } k_arity[] = {{"has_field", "two arguments", "@has_field(T, \"name\")"},
                   {"has_method", "two arguments", "@has_method(T, \"name\")"},
                   {"field_type", "two arguments", "@field_type(T, \"name\")"},
                   {"inner_type", "one argument", "@inner_type(T)"},
                   {"typeof", "one argument", "@typeof(x)"},
                   {"moduleinfo", "one argument", "@moduleinfo(m)"},
                   {"module_api", "one or two arguments", "@module_api(m) or @module_api(m, names)"}};
    // A correct count has already returned above, so a name that matches here was called wrongly.
    // `@typeof(a, b)` is reported as "@typeof takes one argument: @typeof(x)".
    for (const auto &q : k_arity)
        if (name_is(n, len, q.builtin)) {
            // The message is made in the arena because it is handed to the caller after the Dz has
            // been freed.
            const char *m = ct_fmt(d->arena, "@%s takes %s: %s", q.builtin, q.count, q.usage);
            fail(d, e->loc, m ? m : "out of memory for compile-time code");
            return nullptr;
        }
    // Any other builtin stays; a type named in its arguments stays a type.
    AstExpr *c = dup(d, e);
    if (!c) return nullptr;
    if (e->args && e->arg_count) {
        AstExpr **a = static_cast<AstExpr **>(zirk_arena_alloc(d->arena, sizeof(AstExpr *) * e->arg_count, alignof(AstExpr *)));
        if (!a) return nullptr;
        for (u32 i = 0; i < e->arg_count; i++) {
            // Three cases keep the argument as written: a null entry, the name of a type, and a
            // type expression. So `@sizeof(Point)` keeps `Point`, while an argument such as `n +
            // 1` is desugared.
            a[i] = !e->args[i] || names_type(d, e->args[i]) || e->args[i]->kind == EXPR_TYPE ? e->args[i] : dz_expr(d, e->args[i]);
            if (e->args[i] && !a[i]) return nullptr;
        }
        c->args = a;
    }
    return c;
}

// Returns the desugared copy of one expression. Null means failure, with the reason in `d->why`,
// except for a null input, which is no error; callers therefore test a child before they treat a
// null result as failed.
static AstExpr *dz_expr(Dz *d, AstExpr *e) {
    if (!e) return nullptr;
    if (d->why) return nullptr;
    // Level 400 is still accepted and level 401 refused. The early return leaves the count raised,
    // which does no harm because the recorded reason ends the walk.
    if (++d->depth > DZ_MAX_DEPTH) {
        fail(d, e->loc, "compile-time code nested too deeply");
        return nullptr;
    }
    // Still null after the switch means that the case failed; the cases just break and leave the
    // reporting to the end.
    AstExpr *c = nullptr;
    switch (e->kind) {
    case EXPR_BUILTIN: c = dz_builtin(d, e); break;
    case EXPR_CALL:
        // The call is replaced by `__ct_assert` of a false literal and its own arguments are
        // dropped, so reaching it fails the assertion.
        if (e->callee && e->callee->kind == EXPR_IDENT && name_is(e->callee->name, e->callee->name_len, "__zt_assert_code")) {
            AstExpr *f = static_cast<AstExpr *>(zirk_arena_alloc(d->arena, sizeof(AstExpr), alignof(AstExpr)));
            if (!f) break;
            // The cleared memory is also what makes the literal false.
            memset(f, 0, sizeof *f);
            f->kind = EXPR_BOOL;
            f->loc = e->loc;
            c = ct_x_call(d->arena, "__ct_assert", e->loc, 1, &f);
            break;
        }
        // `v.has_attr(a)`: whether v's attribute uses hold the attribute;
        // `v.attr(A)`: the arguments of v's use of A, read by a getter made
        // for this call (A must name an attribute declaration).
        if (e->callee && e->callee->kind == EXPR_FIELD && e->arg_count == 1 && e->callee->base) {
            // `attr` is special only when its argument names an attribute declaration; otherwise
            // the call continues below as an ordinary one. `has_attr` with one argument is
            // rewritten in any case.
            bool has = name_is(e->callee->name, e->callee->name_len, "has_attr");
            const AstAttrDecl *decl =
                !has && name_is(e->callee->name, e->callee->name_len, "attr") ? attr_decl_named(d, e->args[0]) : nullptr;
            if (has || decl) {
                AstExpr *set = attrs_of(d, e->callee->base, e->callee->loc);
                if (!set) break;
                // `has_attr` uses one fixed intrinsic, but `attr` gets the name of a getter
                // registered for this declaration and call.
                const char *fn = has ? "__ct_has_attr" : ct_attr_getter_add(d->st, decl, e->loc);
                if (fn) c = wrap(d, fn, e->loc, set, handle_ref(d, "__ct_attr_ref", e->args[0], 0));
                break;
            }
        }
        c = dup(d, e);
        if (!c) break;
        // A plain identifier as callee stays untouched, since dz_expr would turn a name that is
        // also a type into a type value. The arguments must get their new array before handle_args
        // writes into it.
        if (e->callee && e->callee->kind != EXPR_IDENT && !(c->callee = dz_expr(d, e->callee))) c = nullptr;
        else if (!dz_array(d, &c->args, c->arg_count)) c = nullptr;
        else if (!handle_args(d, e, c)) c = nullptr;
        break;
    case EXPR_METHOD_CALL:
        // In `Point.make()` the receiver is a type and stays one; any other receiver is desugared
        // as a value.
        c = dup(d, e);
        if (c && ((!names_type(d, e->receiver) && !(c->receiver = dz_expr(d, e->receiver))) || !dz_array(d, &c->args, c->arg_count)))
            c = nullptr;
        break;
    case EXPR_BINARY:
    case EXPR_PIPE:
        if (e->kind == EXPR_PIPE) {
            fail(d, e->loc, "a pipe cannot run at compile time yet");
            break;
        }
        c = dup(d, e);
        // The pattern used for optional children: a missing child stays missing, while a null
        // result for a present child drops the whole node.
        if (c && ((e->lhs && !(c->lhs = dz_expr(d, e->lhs))) || (e->rhs && !(c->rhs = dz_expr(d, e->rhs))))) c = nullptr;
        break;
    case EXPR_UNARY:
        c = dup(d, e);
        if (c && e->operand && !(c->operand = dz_expr(d, e->operand))) c = nullptr;
        break;
    case EXPR_INDEX:
        c = dup(d, e);
        if (c && ((e->index && !(c->index = dz_expr(d, e->index))) || (e->base && !(c->base = dz_expr(d, e->base)))))
            c = nullptr;
        break;
    case EXPR_FIELD:
        {
            u32 ql;
            // Tested before the general copy, so that `m.Point` used as a value becomes a type
            // value, while `p.x` goes on as a field access.
            if (qualified_type(d, e, &ql)) {
                c = named_type_value(d, e);
                break;
            }
        }
        c = dup(d, e);
        // `Kind.Blue`, `m.name`: a type or a module before the dot stays.
        if (c && e->base && e->base->kind != EXPR_IDENT && !(c->base = dz_expr(d, e->base))) c = nullptr;
        break;
    case EXPR_IDENT:
        // A local hides a type here too, because names_type refuses names that are locals.
        c = names_type(d, e) ? named_type_value(d, e) : dup(d, e);
        break;
    case EXPR_TYPE: c = e->type ? type_value(d, e->type, e->loc) : dup(d, e); break;
    case EXPR_AS:
    case EXPR_IS:
    case EXPR_UNWRAP:
        c = dup(d, e);
        if (c && e->expr && !(c->expr = dz_expr(d, e->expr))) c = nullptr;
        break;
    case EXPR_OR_RETURN:
        c = dup(d, e);
        if (c && ((e->expr && !(c->expr = dz_expr(d, e->expr))) || (e->value && !(c->value = dz_expr(d, e->value)))))
            c = nullptr;
        break;
    case EXPR_OR_BLOCK:
        c = dup(d, e);
        // The block is a statement, so this goes back into dz_stmt, which shares the depth count
        // and the local stack.
        if (c && ((e->expr && !(c->expr = dz_expr(d, e->expr))) || (e->block && !(c->block = dz_stmt(d, e->block)))))
            c = nullptr;
        break;
    case EXPR_STRUCT_LIT:
        c = dup(d, e);
        if (c && e->fields && e->field_count) {
            AstLitField *f = static_cast<AstLitField *>(
                zirk_arena_alloc(d->arena, sizeof(AstLitField) * e->field_count, alignof(AstLitField)));
            if (!f) {
                c = nullptr;
                break;
            }
            // The copied node still points at the original field array, so the fields are copied
            // before any value in them is replaced.
            memcpy(f, e->fields, sizeof(AstLitField) * e->field_count);
            for (u32 i = 0; i < e->field_count && c; i++)
                if (f[i].value && !(f[i].value = dz_expr(d, e->fields[i].value))) c = nullptr;
            if (c) c->fields = f;
        }
        break;
    case EXPR_INTERP:
        c = dup(d, e);
        if (c && e->parts && e->part_count) {
            AstExpr **p = static_cast<AstExpr **>(zirk_arena_alloc(d->arena, sizeof(AstExpr *) * e->part_count, alignof(AstExpr *)));
            if (!p) {
                c = nullptr;
                break;
            }
            // Odd parts are the printed values and may be types, which print their name; even
            // parts are the texts between them.
            for (u32 i = 0; i < e->part_count && c; i++)
                if (e->parts[i] && !(p[i] = (i & 1) ? dz_text_part(d, e->parts[i]) : dz_expr(d, e->parts[i]))) c = nullptr;
            if (c) c->parts = p;
        }
        break;
    case EXPR_ARRAY_LIT:
        c = dup(d, e);
        if (c && !dz_array(d, &c->elems, c->elem_count)) c = nullptr;
        break;
    case EXPR_IF:
        c = dup(d, e);
        if (c && ((e->cond && !(c->cond = dz_expr(d, e->cond))) || (e->then && !(c->then = dz_expr(d, e->then))) ||
                  (e->else_ && !(c->else_ = dz_expr(d, e->else_)))))
            c = nullptr;
        break;
    // The specific reason is recorded first, so the general one at the end of the function does
    // not replace it.
    case EXPR_ASYNC_CALL: fail(d, e->loc, "an async call cannot run at compile time"); break;
    case EXPR_STRING:
        // `@target` and `@program` are values of this compile.
        c = dup(d, e);
        if (c) c->source = AST_STRING_LITERAL;
        break;
    default: c = dup(d, e); break;  // literals, names, types
    }
    d->depth--;
    // Reports a null result that nobody has explained; the helpers that return a bare null do so
    // mainly when an allocation fails.
    if (!c) fail(d, e->loc, "out of memory for compile-time code");
    return c;
}

// Desugars one statement, which must not be null; the following ones are left to dz_stmts.
static AstStmt *dz_stmt(Dz *d, AstStmt *s) {
    if (d->why) return nullptr;
    if (++d->depth > DZ_MAX_DEPTH) {
        fail(d, s->loc, "compile-time code nested too deeply");
        return nullptr;
    }
    // An @emit runs as the generator code of its template; a comptime
    // match as the choice of its arm.
    if (s->kind == STMT_EMIT || s->kind == STMT_COMPTIME_MATCH) {
        // The callback lets the template code see the locals in scope here, so it has to run at
        // this point of the walk and not ahead of it.
        AstStmt *g = s->kind == STMT_EMIT ? ct_template_produce(d->st, s, d->generator, dz_is_local, d) : ct_match_select(d->st, s);
        if (!g) {
            fail(d, s->loc, "out of memory for compile-time code");
            return nullptr;
        }
        d->depth--;
        // The statement produced is itself source for the desugaring: it may hold `__ct_put` calls
        // or further nested forms. The level is given back first because the call counts it again.
        return dz_stmt(d, g);
    }
    // `__ct_put(K, v)` of generator code: the typed put of the value.
    if (s->kind == STMT_EXPR && s->expr && s->expr->kind == EXPR_CALL && s->expr->arg_count == 2 && s->expr->callee &&
        s->expr->callee->kind == EXPR_IDENT && name_is(s->expr->callee->name, s->expr->callee->name_len, "__ct_put") &&
        s->expr->args[0]->kind == EXPR_INT) {
        // A function held as a handle splices as its name.
        AstExpr *v = is_handle_param(d, s->expr->args[1]) ? wrap(d, "__ct_fn_name", s->loc, dz_expr(d, s->expr->args[1]))
                                                           : dz_expr(d, s->expr->args[1]);
        // The literal K goes on as a number, the value as a desugared expression; the block that
        // comes back is used as it is and not walked again.
        AstStmt *b = v ? ct_put_block(d->st, s->expr->args[0]->int_value, v, s->loc) : nullptr;
        if (!b) fail(d, s->loc, "out of memory for compile-time code");
        d->depth--;
        return b;
    }
    AstStmt *c = dup(d, s);
    if (!c) return nullptr;
    // The copy took over the original link. Left in place, a single statement such as the body of
    // an `if` would lead back into the module's tree.
    c->next = nullptr;
    bool ok = true;
    switch (s->kind) {
    case STMT_EXPR:
    // A `return` without a value is complete as it stands.
    case STMT_RETURN: ok = !s->expr || (c->expr = dz_expr(d, s->expr)); break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: {
        u32 ql;
        // The declared type `type` or the form of the initialiser marks the local as a type. This
        // is worked out before the name is pushed, so names in the initialiser mean the outer
        // declarations.
        bool is_type = (s->type && s->type->kind == TREF_NAMED && s->type->name_len == 4 && memcmp(s->type->name, "type", 4) == 0) ||
                       qualified_type(d, s->init, &ql) || gen_import_type(d, s->init) ||
                       is_type_local(d, s->init) || names_type(d, s->init) || (s->init && s->init->kind == EXPR_TYPE) ||
                       yields_type(d, s->init);
        // Also before push_local: in `const x = x + 1` the right-hand `x` is the outer one.
        ok = !s->init || (c->init = dz_expr(d, s->init));
        push_local(d, s->var_name, s->var_name_len, is_type);
        break;
    }
    case STMT_IF:
        // The copy is an ordinary `if` decided when the block runs, so the condition and both
        // branches are kept and desugared.
        c->is_comptime = 0;
        ok = (c->cond = dz_expr(d, s->cond)) && (!s->then || (c->then = dz_stmt(d, s->then))) &&
             (!s->else_ || (c->else_ = dz_stmt(d, s->else_)));
        break;
    case STMT_WHILE: ok = (!s->cond || (c->cond = dz_expr(d, s->cond))) && (!s->body || (c->body = dz_stmt(d, s->body))); break;
    case STMT_FOR: {
        c->is_comptime = 0;
        u32 saved = d->local_count;
        // The sequence is desugared before the loop variables are pushed, so it cannot refer to
        // them.
        ok = !s->iter || (c->iter = dz_expr(d, s->iter));
        // Loop variables are entered as values, not as types.
        push_local(d, s->var_name, s->var_name_len, false);
        if (s->index_name) push_local(d, s->index_name, s->index_name_len, false);
        ok = ok && (!s->body || (c->body = dz_stmt(d, s->body)));
        // Drops the loop variables and whatever the body declared, so later statements see the
        // outer names again.
        d->local_count = saved;
        break;
    }
    case STMT_MATCH:
        if (s->arms && s->arm_count) {
            AstMatchArm *a = static_cast<AstMatchArm *>(
                zirk_arena_alloc(d->arena, sizeof(AstMatchArm) * s->arm_count, alignof(AstMatchArm)));
            if (!a) return nullptr;
            // Only the bodies are replaced; the rest of each arm is taken over as written.
            memcpy(a, s->arms, sizeof(AstMatchArm) * s->arm_count);
            for (u32 i = 0; i < s->arm_count && ok; i++) ok = !a[i].body || (a[i].body = dz_stmt(d, s->arms[i].body));
            c->arms = a;
        }
        ok = ok && (!s->subject || (c->subject = dz_expr(d, s->subject)));
        break;
    case STMT_BLOCK:
    case STMT_COMPTIME_BLOCK:
        // A `@zirk` block inside compile-time code is just more of it.
        c->kind = STMT_BLOCK;
        {
            // Declarations end with the block. Without this, a type local of an inner block would
            // still hide names after it.
            u32 saved = d->local_count;
            c->stmts = dz_stmts(d, s->stmts);
            d->local_count = saved;
        }
        // An empty block gives a null list as well, so success is read from the recorded reason
        // and not from the pointer.
        ok = !d->why;
        break;
    case STMT_DEFER:
    case STMT_ERRDEFER: ok = !s->stmt || (c->stmt = dz_stmt(d, s->stmt)); break;
    // Both sides are required here, so a missing target or value counts as failure.
    case STMT_ASSIGN: ok = (c->target = dz_expr(d, s->target)) && (c->value = dz_expr(d, s->value)); break;
    case STMT_BREAK:
    case STMT_CONTINUE: break;
    default: ok = fail(d, s->loc, "this statement cannot run at compile time"); break;
    }
    d->depth--;
    return ok && !d->why ? c : nullptr;
}

// Goes in source order, since each declaration must be on the local stack before the statements
// after it are desugared.
static AstStmt *dz_stmts(Dz *d, AstStmt *first) {
    AstStmt *head = nullptr, **link = &head;
    for (AstStmt *s = first; s; s = s->next) {
        AstStmt *c = dz_stmt(d, s);
        // One failed statement drops the whole list; the nodes already built simply stay in the
        // arena.
        if (!c) return nullptr;
        *link = c;
        link = &c->next;
    }
    return head;
}

// calloc gives the starting state: no reason, no generator, depth 0 and no locals. The caller
// frees the result.
static Dz *dz_open(ComptimeState *st) {
    Dz *d = static_cast<Dz *>(calloc(1, sizeof(Dz)));
    if (!d) return nullptr;
    d->st = st;
    d->arena = st->arena;
    d->module = st->module;
    return d;
}

// Returns the desugared block, or null with `*why` and `*where` set; on success `*why` is null.
// `generator` may be null when the block belongs to no generator.
AstStmt *ct_dz_block(ComptimeState *st, AstStmt *block, const AstFn *generator, const char **why, SrcLoc *where) {
    Dz *d = dz_open(st);
    if (!d) {
        *why = "out of memory for compile-time code";
        *where = block->loc;
        return nullptr;
    }
    d->generator = generator;
    // A generator's `type` parameters are type values.
    for (u32 i = 0; generator && i < generator->param_count; i++) {
        const AstParam *p = &generator->params[i];
        bool is_type = p->type && p->type->kind == TREF_NAMED && p->type->name_len == 4 && memcmp(p->type->name, "type", 4) == 0;
        // Pushed before the walk, so parameters hide types of the module with the same name in the
        // whole body.
        push_local(d, p->name, p->name_len, is_type);
    }
    AstStmt *r = dz_stmt(d, block);
    if (r) r->kind = STMT_BLOCK;
    *why = d->why;
    *where = d->where;
    // Read before the state is freed. The text behind `*why` is a literal or lives in the arena,
    // so it stays valid for the caller.
    bool failed = d->why != nullptr;
    free(d);
    return failed ? nullptr : r;
}

// The counterpart for a single expression such as a const initialiser. No generator is set and no
// locals are pushed, so names are resolved against the module alone.
AstExpr *ct_dz_expr(ComptimeState *st, AstExpr *e, const char **why, SrcLoc *where) {
    Dz *d = dz_open(st);
    if (!d) {
        *why = "out of memory for compile-time code";
        *where = e->loc;
        return nullptr;
    }
    AstExpr *r = dz_expr(d, e);
    *why = d->why;
    *where = d->where;
    bool failed = d->why != nullptr;
    free(d);
    return failed ? nullptr : r;
}
