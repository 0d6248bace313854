// Functions passed to generators: an argument of a generator's function
// parameter must name a function compile-time code can hand on (`f` of the
// module, or `m.f`, a pub function of an import) whose signature is the
// parameter's. A call that passes anything else stops, when the code gets
// there, with a message naming the argument, the parameter and the
// generator. Also the text of a written type, as messages show it.
#include <cstdio>
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

// ct_gen_args_check finds the generator behind a call, pairs each argument with a parameter and
// sends those whose parameter has a function type to ga_arg, which looks the name up in the module
// and its imports. ga_match then compares the two signatures as text, so the type writers in the
// first half decide what counts as equal as well as how messages read. A GaCheck travels through
// these steps and keeps the first failure with its location. A null reason means there is nothing
// to report.
static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

// GA_TEXT counts the terminator, so a type's text holds at most 255 characters. GA_HINT has to fit
// two such texts plus the sentence around them.
enum : u32 { GA_TEXT = 256, GA_HINT = 640, GA_MAX_DEPTH = 200 };

// ---- type texts -------------------------------------------------------------

static void tx_put(CtText *t, const char *p, u32 n) {
    // With no capacity there may be no buffer at all, and the terminator below would still be
    // written.
    if (!t->cap) return;
    // Stops one short of the capacity to leave room for the terminator: "void" into an empty
    // buffer of 4 gives "voi" and len 3. Text that does not fit is dropped silently.
    for (u32 i = 0; i < n && t->len + 1 < t->cap; i++) t->buf[t->len++] = p[i];
    t->buf[t->len] = 0;
}

static void tx_puts(CtText *t, const char *z) { tx_put(t, z, static_cast<u32>(strlen(z))); }

static void tx_type(CtText *t, const AstTypeRef *r, u32 depth) {
    // A missing type is a function without a result, so it reads as void.
    if (!r) {
        tx_puts(t, "void");
        return;
    }
    if (depth > 32) {
        tx_puts(t, "?");
        return;
    }
    // Indexed by token minus TOK_I8, so the order must follow the token enum from TOK_I8 to
    // TOK_ANY. A token added in that range needs its entry at the same position, or later names
    // shift.
    static const char *const k_prims[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64",
                                          "f32", "f64", "bool", "void", "string", "color", "any"};
    switch (r->kind) {
    case TREF_PRIMITIVE: tx_puts(t, r->prim >= TOK_I8 && r->prim <= TOK_ANY ? k_prims[r->prim - TOK_I8] : "?"); return;
    case TREF_POINTER:
        // The qualifiers are part of the text and come in a fixed order, so `*!T` and `*T` count
        // as different types in ga_match.
        tx_puts(t, r->is_nonnull ? "*!" : "*");
        if (r->is_const) tx_puts(t, "const ");
        if (r->is_volatile) tx_puts(t, "volatile ");
        tx_type(t, r->elem, depth + 1);
        return;
    case TREF_SLICE:
        tx_puts(t, "[]");
        if (r->is_const) tx_puts(t, "const ");
        tx_type(t, r->elem, depth + 1);
        return;
    case TREF_ARRAY: {
        tx_puts(t, "[");
        // A size given by a name is printed as that name; its value is not looked up.
        if (r->size && r->size->kind == EXPR_IDENT) tx_put(t, r->size->name, r->size->name_len);
        else if (r->size && r->size->kind == EXPR_INT) {
            char n[24];
            u32 k = 0;
            u64 v = static_cast<u64>(r->size->int_value);
            // Digits come out lowest first, 120 as '0', '2', '1', and the loop after this one
            // copies them from the end. Testing after the first digit lets a size of 0 print "0".
            // A u64 has at most 20 digits, so the 24 bytes suffice.
            do n[k++] = static_cast<char>('0' + v % 10), v /= 10;
            while (v && k < sizeof n);
            while (k) tx_put(t, &n[--k], 1);
        }
        tx_puts(t, "]");
        tx_type(t, r->elem, depth + 1);
        return;
    }
    case TREF_OPTIONAL: tx_puts(t, "?"); tx_type(t, r->elem, depth + 1); return;
    case TREF_ERROR_UNION:
        tx_type(t, r->value, depth + 1);
        tx_puts(t, " or ");
        tx_type(t, r->err_type, depth + 1);
        return;
    case TREF_FN:
        tx_puts(t, "fn(");
        for (u32 i = 0; i < r->param_count; i++) {
            if (i) tx_puts(t, ", ");
            tx_type(t, r->params[i], depth + 1);
        }
        tx_puts(t, ")");
        // No result and a void result both print without an arrow, so the two spellings compare
        // equal.
        if (r->result && !(r->result->kind == TREF_PRIMITIVE && r->result->prim == TOK_VOID)) {
            tx_puts(t, " -> ");
            tx_type(t, r->result, depth + 1);
        }
        return;
    case TREF_NAMED: tx_put(t, r->name, r->name_len); return;
    case TREF_COMPONENT: tx_puts(t, "*component"); return;
    case TREF_EVENT:
        tx_puts(t, "event(");
        for (u32 i = 0; i < r->param_count; i++) {
            if (i) tx_puts(t, ", ");
            tx_type(t, r->params[i], depth + 1);
        }
        tx_puts(t, ")");
        return;
    default: tx_puts(t, "?"); return;
    }
}

// Appends at t->len, so the caller sets buf, len and cap first, with len 0 for a fresh text. The
// returned pointer is the caller's own buffer and lives only as long as that does.
const char *ct_type_ref_text(const AstTypeRef *r, CtText *t) {
    if (t->cap) t->buf[t->len] = 0;
    tx_type(t, r, 0);
    return t->buf;
}

// "fn(P, ...) -> R" of a function declaration.
static void fn_sig_text(const AstFn *f, CtText *t) {
    // Must write exactly what the TREF_FN case of tx_type writes, separators and arrow included,
    // because ga_match compares the two byte for byte. Parameters i32 and *const u8 with result
    // bool give "fn(i32, *const u8) -> bool".
    tx_puts(t, "fn(");
    for (u32 i = 0; i < f->param_count; i++) {
        if (i) tx_puts(t, ", ");
        tx_type(t, f->params[i].type, 0);
    }
    tx_puts(t, ")");
    if (f->result && !(f->result->kind == TREF_PRIMITIVE && f->result->prim == TOK_VOID)) {
        tx_puts(t, " -> ");
        tx_type(t, f->result, 0);
    }
}

// ---- arguments ---------------------------------------------------------------

static bool is_type_param(const AstParam *p) {
    return p->type && p->type->kind == TREF_NAMED && p->type->name_len == 4 && memcmp(p->type->name, "type", 4) == 0;
}

// Whether t mentions one of g's `type` parameters, searched through element, error union,
// parameter and result types. With a type parameter T, `fn([]T) -> bool` is found by way of the
// function, then the slice, then the name. Nesting beyond 32 levels answers false.
static bool names_param_type(const AstFn *g, const AstTypeRef *t, u32 depth) {
    if (!t || depth > 32) return false;
    switch (t->kind) {
    case TREF_NAMED:
        for (u32 i = 0; i < g->param_count; i++)
            if (is_type_param(&g->params[i]) && name_eq(g->params[i].name, g->params[i].name_len, t->name, t->name_len)) return true;
        return false;
    case TREF_POINTER: case TREF_SLICE: case TREF_ARRAY: case TREF_OPTIONAL: return names_param_type(g, t->elem, depth + 1);
    case TREF_ERROR_UNION: return names_param_type(g, t->value, depth + 1) || names_param_type(g, t->err_type, depth + 1);
    case TREF_FN:
        for (u32 i = 0; i < t->param_count; i++)
            if (names_param_type(g, t->params[i], depth + 1)) return true;
        return names_param_type(g, t->result, depth + 1);
    default: return false;
    }
}

// The first function of that name, methods left out; a null module gives null. With stubs false,
// only functions that are not stubs are found.
static const AstFn *fn_of(const AstModule *m, const char *n, u32 len, bool stubs) {
    for (const AstFn *f = m ? m->fns : nullptr; f; f = f->next)
        if (!f->receiver && (stubs || !f->is_stub) && name_eq(f->name, f->name_len, n, len)) return f;
    return nullptr;
}

// Finds the stub whose name is alias, dot, n without building that string. The length test comes
// first and keeps the later reads inside the name: "io" and "put" need length 6, with the dot at 2
// and "put" from 3. m must not be null.
static const AstFn *stub_of(const AstModule *m, const char *alias, u32 al, const char *n, u32 len) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (f->is_stub && !f->receiver && f->name_len == al + 1 + len && memcmp(f->name, alias, al) == 0 && f->name[al] == '.' &&
            memcmp(f->name + al + 1, n, len) == 0)
            return f;
    return nullptr;
}

// State of one ct_gen_args_check run. While why is null nothing has failed, and where has no
// meaning; user is handed back to is_handle untouched.
struct GaCheck {
    ComptimeState *st;
    const GaLocalFn is_handle;  // a local holding a function: handed on as it is
    void *user;
    const char *why;
    SrcLoc where;
};

// The first failure wins. A null reason means the message could not be built, and it is replaced
// by a fixed text because a null why would read as success.
static void ga_fail(GaCheck *c, SrcLoc at, const char *why) {
    if (c->why) return;
    c->why = why ? why : "out of memory for compile-time code";
    c->where = at;
}

// Whether the function's signature is the parameter's; the message when not.
static void ga_match(GaCheck *c, const AstFn *g, const AstParam *p, const AstFn *f, SrcLoc at) {
    if (names_param_type(g, p->type, 0)) return;  // decided per call by the type check
    char eb[GA_TEXT], gb[GA_TEXT];
    CtText want = {eb, 0, sizeof eb}, got = {gb, 0, sizeof gb};
    ct_type_ref_text(p->type, &want);
    fn_sig_text(f, &got);
    if (strcmp(eb, gb) == 0) return;
    char hint[GA_HINT] = "";
    const AstTypeRef *t = p->type;
    // The mismatch is already certain here; what follows only looks for a more helpful ending to
    // the message. Equal parameter counts let the loop below index both lists with one i.
    if (t->kind == TREF_FN && t->param_count == f->param_count) {
        // Equal once every "const " is gone: the first place they differ.
        auto strip = [](const char *s, char *out, u32 cap) {
            // "fn(*const u8)" becomes "fn(*u8)".
            u32 n = 0;
            for (const char *q = s; *q && n + 1 < cap;)
                if (strncmp(q, "const ", 6) == 0) q += 6;
                else out[n++] = *q++;
            out[n] = 0;
        };
        char se[GA_TEXT], sg[GA_TEXT];
        strip(eb, se, sizeof se);
        strip(gb, sg, sizeof sg);
        if (strcmp(se, sg) == 0) {
            // Stops at the first parameter whose text differs, since the hint is then no longer
            // empty. Messages count from 1, so i = 0 is reported as parameter 1.
            for (u32 i = 0; i < t->param_count && !hint[0]; i++) {
                char a[GA_TEXT], b[GA_TEXT];
                CtText ta = {a, 0, sizeof a}, tb = {b, 0, sizeof b};
                ct_type_ref_text(f->params[i].type, &ta);
                ct_type_ref_text(t->params[i], &tb);
                if (strcmp(a, b) != 0)
                    snprintf(hint, sizeof hint, "; the signatures differ only in const: parameter %u is '%s', the generator requires '%s'",
                             i + 1, a, b);
            }
            // No parameter differed although the whole texts did, which leaves the return type.
            if (!hint[0]) {
                char a[GA_TEXT], b[GA_TEXT];
                CtText ta = {a, 0, sizeof a}, tb = {b, 0, sizeof b};
                ct_type_ref_text(f->result, &ta);
                ct_type_ref_text(t->result, &tb);
                snprintf(hint, sizeof hint, "; the signatures differ only in const: the return type is '%s', the generator requires '%s'",
                         a, b);
            }
        }
    }
    const char *fname = f->name;
    u32 fl = f->name_len;
    // A stub's name carries the alias, and the message shows only what follows the dot: "m.f" has
    // its dot at 1, so 2 characters go and "f" remains.
    if (f->is_stub)
        if (const char *dot = static_cast<const char *>(memchr(fname, '.', fl))) {
            fl -= static_cast<u32>(dot + 1 - fname);
            fname = dot + 1;
        }
    ga_fail(c, at,
            ct_fmt(c->st->arena, "'%.*s' does not match parameter '%.*s' of '%.*s': expected %s, got %s%s", static_cast<int>(fl), fname,
                   static_cast<int>(p->name_len), p->name, static_cast<int>(g->name_len), g->name, eb, gb, hint));
}

static void ga_arg(GaCheck *c, const AstFn *g, const AstParam *p, const AstExpr *a) {
    ComptimeState *st = c->st;
    ZirkArena *ar = st->arena;
    int pl = static_cast<int>(p->name_len), gl = static_cast<int>(g->name_len);
    if (a->kind == EXPR_FIELD && a->base && a->base->kind == EXPR_IDENT) {
        const AstExpr *m = a->base;
        const AstImport *im = nullptr;
        // Imports that list names are passed over, as only one taken whole is reached through its
        // alias.
        for (const AstImport *i = st->module->imports; i && !im; i = i->next)
            if (!i->name_count && name_eq(i->alias, i->alias_len, m->name, m->name_len)) im = i;
        if (im) {
            int ml = static_cast<int>(m->name_len), fl = static_cast<int>(a->name_len);
            // Looked up in the imported module only to explain a refusal better. The signature is
            // compared with this module's stub, found below.
            const AstFn *d = im->resolved ? fn_of(im->resolved, a->name, a->name_len, false) : nullptr;
            if (d && d->is_pub && (d->is_comptime || d->is_extern)) {
                ga_fail(c, a->loc,
                        ct_fmt(ar, "'%.*s.%.*s' is %s; parameter '%.*s' of '%.*s' needs a zirk function", ml, m->name, fl, a->name,
                               d->is_comptime ? "a @zirk fn" : "an extern fn", pl, p->name, gl, g->name));
                return;
            }
            const AstFn *s = stub_of(st->module, m->name, m->name_len, a->name, a->name_len);
            if (!s) {
                ga_fail(c, a->loc,
                        ct_fmt(ar, "module '%.*s' has no pub function '%.*s' (passed to parameter '%.*s' of '%.*s')", ml, m->name, fl,
                               a->name, pl, p->name, gl, g->name));
                return;
            }
            ga_match(c, g, p, s, a->loc);
            return;
        }
    }
    if (a->kind == EXPR_IDENT) {
        // Tested before the module's functions, so a local holding a function wins over a function
        // of the same name. Its signature is not compared here.
        if (c->is_handle && c->is_handle(c->user, a->name, a->name_len)) return;
        int fl = static_cast<int>(a->name_len);
        // Stubs are included, and one marked extern still goes on to ga_match; only an extern
        // function that is no stub is refused.
        if (const AstFn *f = fn_of(st->module, a->name, a->name_len, true)) {
            if (f->is_comptime)
                ga_fail(c, a->loc,
                        ct_fmt(ar, "'%.*s' is a @zirk fn; parameter '%.*s' of '%.*s' needs a runtime function", fl, a->name, pl, p->name,
                               gl, g->name));
            else if (f->is_extern && !f->is_stub)
                ga_fail(c, a->loc,
                        ct_fmt(ar, "'%.*s' is an extern fn; parameter '%.*s' of '%.*s' needs a zirk function", fl, a->name, pl, p->name,
                               gl, g->name));
            else ga_match(c, g, p, f, a->loc);
            return;
        }
        // Reached when no function has the name, so this only chooses between the "is a variable"
        // and "unknown function" messages.
        for (const AstVar *v = st->module->vars; v; v = v->next)
            if (name_eq(v->name, v->name_len, a->name, a->name_len)) {
                ga_fail(c, a->loc,
                        ct_fmt(ar, "'%.*s' is a variable; parameter '%.*s' of '%.*s' needs a named function, not a function pointer", fl,
                               a->name, pl, p->name, gl, g->name));
                return;
            }
        ga_fail(c, a->loc,
                ct_fmt(ar, "unknown function '%.*s' passed to parameter '%.*s' of '%.*s'", fl, a->name, pl, p->name, gl, g->name));
        return;
    }
    // Also takes `x.f` where x is not the alias of a module imported whole.
    ga_fail(c, a->loc,
            ct_fmt(ar, "parameter '%.*s' of '%.*s' needs a named function (`f` or `module.f`), not an expression", pl, p->name, gl,
                   g->name));
}

// The generator a call names: a `@zirk fn` of the module, or alias.g of a
// module imported whole.
static const AstFn *callee_generator(ComptimeState *st, const AstExpr *callee) {
    if (!callee) return nullptr;
    if (callee->kind == EXPR_IDENT) {
        const AstFn *f = fn_of(st->module, callee->name, callee->name_len, false);
        return f && f->is_comptime ? f : nullptr;
    }
    if (callee->kind == EXPR_FIELD && callee->base && callee->base->kind == EXPR_IDENT)
        for (const AstImport *im = st->module->imports; im; im = im->next)
            if (!im->name_count && im->resolved && name_eq(im->alias, im->alias_len, callee->base->name, callee->base->name_len)) {
                // The first import with this alias settles the answer, even when it is null.
                // Unlike a generator of the module itself, an imported one must be pub.
                const AstFn *f = fn_of(im->resolved, callee->name, callee->name_len, false);
                return f && f->is_comptime && f->is_pub ? f : nullptr;
            }
    return nullptr;
}

// Returns null both when the arguments fit and when the call names no generator. The early returns
// leave *where unwritten, so read it only after a non-null result.
const char *ct_gen_args_check(ComptimeState *st, const AstExpr *call, GaLocalFn is_handle, void *user, SrcLoc *where) {
    if (!call || call->kind != EXPR_CALL) return nullptr;
    const AstFn *g = callee_generator(st, call->callee);
    if (!g) return nullptr;
    GaCheck c = {st, is_handle, user, nullptr, SrcLoc{}};
    for (u32 i = 0; i < call->arg_count && !c.why; i++) {
        const AstExpr *a = call->args[i];
        if (!a) continue;
        u32 k = i;
        if (call->arg_names && call->arg_names[i].name) {
            // param_count stands for "not found". For parameters (n, cb), an argument named cb in
            // first place gets k = 1, while an unknown name falls back to its own position, k = 0.
            k = g->param_count;
            for (u32 q = 0; q < g->param_count; q++)
                if (name_eq(g->params[q].name, g->params[q].name_len, call->arg_names[i].name, call->arg_names[i].len)) k = q;
            if (k == g->param_count) k = i;
        }
        // Surplus arguments and parameters that do not have a function type are not judged here.
        if (k >= g->param_count || !g->params[k].type || g->params[k].type->kind != TREF_FN) continue;
        // A function passed as a handle is checked as the name it was written.
        if (a->kind == EXPR_CALL && a->arg_count == 1 && a->callee && a->callee->kind == EXPR_IDENT && a->args[0] &&
            a->args[0]->kind == EXPR_INT && name_eq(a->callee->name, a->callee->name_len, "__ct_fn_ref", 11) &&
            a->args[0]->int_value >= 0 && static_cast<u64>(a->args[0]->int_value) < st->handle_arg_count)
            a = st->handle_args[a->args[0]->int_value].expr;
        // By now a handle such as `__ct_fn_ref(2)` has been replaced by the expression in
        // handle_args[2], so a failure points at the name as it was written.
        ga_arg(&c, g, &g->params[k], a);
    }
    *where = c.where;
    return c.why;
}
