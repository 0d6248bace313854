// Calls compile-time code cannot make, known before it runs: a call through
// a local holding a function (a runtime function), a call of a generator's
// function parameter whose type names one of the generator's `type`
// parameters (a `@zirk fn` is compiled once, not once per type), and a
// function handed to a generator parameter that is not a function
// parameter. Each gets its own message at the call; the engine stops there
// when the code reaches it (ct_refusals_apply), or, for a generator that
// cannot be compiled because of such a type, when it is called
// (ct_refusal_of_fn).
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

enum : u32 { RF_MAX_PARAMS = 64, RF_MAX_LOCALS = 256, RF_MAX_DEPTH = 200 };

const char *ct_refusal_msg(ZirkArena *arena, const CtRefusal *r) {
    if (r->text) return r->text;
    int cl = static_cast<int>(r->callee_len);
    if (r->generator) {
        const AstParam *p = r->param < r->generator->param_count ? &r->generator->params[r->param] : nullptr;
        int pl = p ? static_cast<int>(p->name_len) : 1;
        const char *pn = p ? p->name : "?";
        return ct_fmt(arena, "parameter '%.*s' of '%.*s' is not a function parameter (declare it as `%.*s: fn(...)`)", pl, pn,
                      static_cast<int>(r->generator->name_len), r->generator->name, pl, pn);
    }
    if (!r->type_param)
        return ct_fmt(arena, "'%.*s' is a runtime function; @zirk code cannot call it (emit the call: `@emit fn ... { %.*s(...); }`)", cl,
                      r->callee, cl, r->callee);
    int tl = static_cast<int>(r->type_param_len);
    return ct_fmt(arena,
                  "'%.*s' cannot be called in @zirk code: its type names '%.*s', a type parameter, and a @zirk fn is compiled once, "
                  "not for each '%.*s' (emit the call: `@emit fn ... { %.*s(...); }`)",
                  cl, r->callee, tl, r->type_param, tl, r->type_param, cl, r->callee);
}

static bool is_type_param(const AstParam *p) {
    return p->type && p->type->kind == TREF_NAMED && p->type->name_len == 4 && memcmp(p->type->name, "type", 4) == 0;
}

// The first `type` parameter of g the type names, or null.
static const AstParam *names_type_param(const AstFn *g, const AstTypeRef *t, u32 depth) {
    if (!t || !g || depth > 32) return nullptr;
    switch (t->kind) {
    case TREF_NAMED:
        for (u32 i = 0; i < g->param_count && i < RF_MAX_PARAMS; i++)
            if (is_type_param(&g->params[i]) && name_eq(g->params[i].name, g->params[i].name_len, t->name, t->name_len))
                return &g->params[i];
        return nullptr;
    case TREF_POINTER: case TREF_SLICE: case TREF_ARRAY: case TREF_OPTIONAL: return names_type_param(g, t->elem, depth + 1);
    case TREF_ERROR_UNION: {
        const AstParam *p = names_type_param(g, t->value, depth + 1);
        return p ? p : names_type_param(g, t->err_type, depth + 1);
    }
    case TREF_FN:
        for (u32 i = 0; i < t->param_count; i++)
            if (const AstParam *p = names_type_param(g, t->params[i], depth + 1)) return p;
        return names_type_param(g, t->result, depth + 1);
    default: return nullptr;
    }
}

// The generator's function-typed parameter of that name (the last such
// among the first 64), or null.
static const AstParam *fn_param(const AstFn *g, const char *n, u32 len) {
    const AstParam *found = nullptr;
    for (u32 i = 0; g && i < g->param_count && i < RF_MAX_PARAMS; i++)
        if (g->params[i].type && g->params[i].type->kind == TREF_FN && name_eq(g->params[i].name, g->params[i].name_len, n, len))
            found = &g->params[i];
    return found;
}

struct RfScan {
    ComptimeState *st;
    const AstModule *m;  // whose functions the code names
    const AstFn *gen;  // the generator whose code this is, or null
    // Locals holding a function (a handle): the generator's function
    // parameters and the locals initialised with one of them or with a
    // function of the module.
    const char *locals[RF_MAX_LOCALS];
    u32 lens[RF_MAX_LOCALS];
    u32 count;
    bool found;
    CtRefusal r;
};

static bool handle_local(const RfScan *s, const AstExpr *e) {
    if (!e || e->kind != EXPR_IDENT) return false;
    for (u32 i = s->count; i > 0; i--)
        if (name_eq(s->locals[i - 1], s->lens[i - 1], e->name, e->name_len)) return true;
    return false;
}

static const AstFn *module_fn(const AstModule *m, const char *n, u32 len) {
    for (const AstFn *f = m ? m->fns : nullptr; f; f = f->next)
        if (!f->receiver && name_eq(f->name, f->name_len, n, len)) return f;
    return nullptr;
}

// A `let`/`var` whose value is a function handle makes a handle local; any
// other one hides a handle local of the same name.
static void declare(RfScan *s, const char *n, u32 len, const AstExpr *init) {
    if (!n || s->count >= RF_MAX_LOCALS) return;
    bool handle = handle_local(s, init);
    if (!handle && init && init->kind == EXPR_IDENT) {
        const AstFn *f = module_fn(s->m, init->name, init->name_len);
        handle = f && !f->is_comptime;
    }
    if (handle) {
        s->locals[s->count] = n;
        s->lens[s->count++] = len;
        return;
    }
    for (u32 i = 0; i < s->count; i++)
        if (name_eq(s->locals[i], s->lens[i], n, len)) s->lens[i] = 0, s->locals[i] = "";
}

static void refuse(RfScan *s, const AstExpr *call, const AstFn *gen, u32 param, const AstParam *tp, const AstExpr *callee) {
    if (s->found) return;
    s->found = true;
    memset(&s->r, 0, sizeof s->r);
    s->r.call = call;
    s->r.at = call->loc;
    s->r.generator = gen;
    s->r.param = param;
    s->r.type_param = tp ? tp->name : nullptr;
    s->r.type_param_len = tp ? tp->name_len : 0;
    s->r.callee = callee && callee->kind == EXPR_IDENT ? callee->name : "";
    s->r.callee_len = callee && callee->kind == EXPR_IDENT ? callee->name_len : 0;
}


static void scan_expr(RfScan *s, const AstExpr *e, u32 depth);

static bool is_handle_cb(void *user, const char *n, u32 len) {
    AstExpr e = {};
    e.kind = EXPR_IDENT;
    e.name = n;
    e.name_len = len;
    return handle_local(static_cast<RfScan *>(user), &e);
}

static void scan_call(RfScan *s, const AstExpr *e, u32 depth) {
    const AstExpr *callee = e->callee;
    SrcLoc where;
    if (const char *why = ct_gen_args_check(s->st, e, is_handle_cb, s, &where)) {
        refuse(s, e, nullptr, 0, nullptr, callee);
        s->r.text = why;
        s->r.at = where;
        return;
    }
    if (callee && callee->kind == EXPR_IDENT && handle_local(s, callee)) {
        const AstParam *p = fn_param(s->gen, callee->name, callee->name_len);
        const AstParam *tp = p ? names_type_param(s->gen, p->type, 0) : nullptr;
        // Only the generator's own parameter is called, and only when its
        // type is the same for every call of the generator.
        if (!p || tp) {
            refuse(s, e, nullptr, 0, tp, callee);
            return;
        }
    }
    // A generator of the module given a function where it takes no function.
    const AstFn *g = callee && callee->kind == EXPR_IDENT ? module_fn(s->m, callee->name, callee->name_len) : nullptr;
    if (g && g->is_comptime) {
        for (u32 i = 0; i < e->arg_count && !s->found; i++) {
            if (!handle_local(s, e->args[i])) continue;
            u32 k = i;
            if (e->arg_names && e->arg_names[i].name)
                for (u32 q = 0; q < g->param_count; q++)
                    if (name_eq(g->params[q].name, g->params[q].name_len, e->arg_names[i].name, e->arg_names[i].len)) k = q;
            if (k < g->param_count && (!g->params[k].type || g->params[k].type->kind != TREF_FN)) refuse(s, e, g, k, nullptr, callee);
        }
    }
    if (callee && callee->kind != EXPR_IDENT) scan_expr(s, callee, depth + 1);
    for (u32 i = 0; i < e->arg_count && !s->found; i++) scan_expr(s, e->args[i], depth + 1);
}

static void scan_expr(RfScan *s, const AstExpr *e, u32 depth) {
    if (!e || s->found || depth > RF_MAX_DEPTH) return;
    switch (e->kind) {
    case EXPR_CALL: scan_call(s, e, depth); return;
    case EXPR_BINARY: scan_expr(s, e->lhs, depth + 1); scan_expr(s, e->rhs, depth + 1); return;
    case EXPR_UNARY: scan_expr(s, e->operand, depth + 1); return;
    case EXPR_INDEX: scan_expr(s, e->base, depth + 1); scan_expr(s, e->index, depth + 1); return;
    case EXPR_FIELD: scan_expr(s, e->base, depth + 1); return;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: scan_expr(s, e->expr, depth + 1); return;
    case EXPR_OR_RETURN: scan_expr(s, e->expr, depth + 1); scan_expr(s, e->value, depth + 1); return;
    case EXPR_IF:
        scan_expr(s, e->cond, depth + 1);
        scan_expr(s, e->then, depth + 1);
        scan_expr(s, e->else_, depth + 1);
        return;
    case EXPR_METHOD_CALL: case EXPR_BUILTIN:
        if (e->kind == EXPR_METHOD_CALL) scan_expr(s, e->receiver, depth + 1);
        for (u32 i = 0; i < e->arg_count; i++) scan_expr(s, e->args[i], depth + 1);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) scan_expr(s, e->fields[i].value, depth + 1);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) scan_expr(s, e->elems[i], depth + 1);
        return;
    case EXPR_INTERP:
        for (u32 i = 1; i < e->part_count; i += 2) scan_expr(s, e->parts[i], depth + 1);
        return;
    default: return;
    }
}

// The expressions a statement holds itself (not those of the statements
// inside it).
static void scan_own(RfScan *s, const AstStmt *st) {
    switch (st->kind) {
    case STMT_EXPR: case STMT_RETURN: scan_expr(s, st->expr, 0); break;
    case STMT_LET: case STMT_VAR: case STMT_CONST: scan_expr(s, st->init, 0); break;
    case STMT_IF: case STMT_WHILE: scan_expr(s, st->cond, 0); break;
    case STMT_FOR: scan_expr(s, st->iter, 0); break;
    case STMT_MATCH: case STMT_COMPTIME_MATCH: scan_expr(s, st->subject, 0); break;
    case STMT_ASSIGN: scan_expr(s, st->target, 0); scan_expr(s, st->value, 0); break;
    default: break;
    }
}

// Walks the list; at the first refused call, *at is the link to the
// statement holding it (null when none was found).
static void scan_list(RfScan *s, AstStmt **link, AstStmt ***at, u32 depth) {
    for (; *link && !s->found && depth <= RF_MAX_DEPTH; link = &(*link)->next) {
        AstStmt *st = *link;
        scan_own(s, st);
        if (s->found) {
            *at = link;
            return;
        }
        if (st->kind == STMT_LET || st->kind == STMT_VAR || st->kind == STMT_CONST) declare(s, st->var_name, st->var_name_len, st->init);
        u32 saved = s->count;
        switch (st->kind) {
        case STMT_IF:
            if (st->then) scan_list(s, st->then->kind == STMT_BLOCK ? &st->then->stmts : &st->then, at, depth + 1);
            if (st->else_ && !s->found) scan_list(s, st->else_->kind == STMT_BLOCK ? &st->else_->stmts : &st->else_, at, depth + 1);
            break;
        case STMT_WHILE: case STMT_FOR:
            if (st->body) scan_list(s, st->body->kind == STMT_BLOCK ? &st->body->stmts : &st->body, at, depth + 1);
            break;
        case STMT_BLOCK: case STMT_COMPTIME_BLOCK: scan_list(s, &st->stmts, at, depth + 1); break;
        case STMT_MATCH:
            for (u32 i = 0; i < st->arm_count && !s->found; i++)
                if (st->arms[i].body) scan_list(s, &st->arms[i].body->stmts, at, depth + 1);
            break;
        case STMT_COMPTIME_MATCH:
            for (u32 i = 0; i < st->arm_count && !s->found; i++)
                if (st->comptime_arms[i].body) scan_list(s, &st->comptime_arms[i].body->stmts, at, depth + 1);
            break;
        default: break;
        }
        s->count = saved;
        if (s->found) return;
    }
}

static void scan_open(RfScan *s, ComptimeState *st, const AstModule *m, const AstFn *gen) {
    memset(s, 0, sizeof *s);
    s->st = st;
    s->m = m;
    s->gen = gen;
    for (u32 i = 0; gen && i < gen->param_count && i < RF_MAX_PARAMS && s->count < RF_MAX_LOCALS; i++)
        if (gen->params[i].type && gen->params[i].type->kind == TREF_FN) {
            s->locals[s->count] = gen->params[i].name;
            s->lens[s->count++] = gen->params[i].name_len;
        }
}

bool ct_refusal_find(ComptimeState *st, const AstModule *m, const AstFn *gen, AstStmt *body, CtRefusal *out, AstStmt ***at) {
    RfScan *s = static_cast<RfScan *>(malloc(sizeof(RfScan)));
    if (!s || !body) {
        free(s);
        return false;
    }
    scan_open(s, st, m ? m : st->module, gen);
    AstStmt **link = nullptr;
    AstStmt *one = body;
    scan_list(s, body->kind == STMT_BLOCK || body->kind == STMT_COMPTIME_BLOCK ? &body->stmts : &one, &link, 0);
    bool found = s->found;
    if (found) *out = s->r;
    if (at) *at = found && link != &one ? link : nullptr;
    free(s);
    return found;
}

// `__ct_compile_error("...")` at the call: the code stops there with the
// refusal when it gets there.
static AstExpr *stop_call(ComptimeState *st, const CtRefusal *r, AstExpr ***args) {
    const char *msg = ct_refusal_msg(st->arena, r);
    AstExpr *text = ct_x_int(st->arena, 0, r->at);
    if (!msg || !text) return nullptr;
    text->kind = EXPR_STRING;
    text->bytes = msg;
    text->len = static_cast<u32>(strlen(msg));
    AstExpr *c = ct_x_call(st->arena, "__ct_compile_error", r->at, 1, &text);
    if (c && args) *args = c->args;
    return c;
}

bool ct_refusals_apply(ComptimeState *st, const AstFn *gen, AstStmt *body) {
    CtRefusal r;
    AstStmt **link = nullptr;
    if (!ct_refusal_find(st, nullptr, gen, body, &r, &link) || !link) return true;
    AstExpr *stop = stop_call(st, &r, nullptr);
    if (!stop) return false;
    if (r.generator || r.text) {
        // The generator call itself (a statement: generators return
        // nothing) becomes the stop; the code's own copy of the call is
        // changed, the module's tree is not.
        AstExpr *call = const_cast<AstExpr *>(r.call);
        call->callee = stop->callee;
        call->args = stop->args;
        call->arg_count = 1;
        call->arg_names = nullptr;
        call->loc = r.at;
        return true;
    }
    // A call through a local checks: the stop goes before its statement.
    AstStmt *s = static_cast<AstStmt *>(zirk_arena_alloc(st->arena, sizeof(AstStmt), alignof(AstStmt)));
    if (!s) return false;
    memset(s, 0, sizeof *s);
    s->kind = STMT_EXPR;
    s->loc = r.call->loc;
    s->expr = stop;
    s->next = *link;
    *link = s;
    return true;
}

bool ct_refusal_of_fn(ComptimeState *st, const char *name, u32 len, SrcLoc site) {
    // The module's own `@zirk fn` of that name, or an imported generator's.
    const AstFn *f = nullptr;
    const AstModule *m = st->module;
    for (const AstFn *g = st->module->fns; g && !f; g = g->next)
        if (g->is_comptime && g->body && !g->receiver && name_eq(g->name, g->name_len, name, len)) f = g;
    const char *dot = static_cast<const char *>(memchr(name, '.', len));
    for (const AstImport *im = st->module->imports; !f && dot && im; im = im->next)
        if (im->resolved && !im->name_count && name_eq(im->alias, im->alias_len, name, static_cast<u32>(dot - name)))
            for (const AstFn *g = im->resolved->fns; g && !f; g = g->next)
                if (g->is_comptime && g->body && !g->receiver && name_eq(g->name, g->name_len, dot + 1, len - static_cast<u32>(dot + 1 - name))) {
                    f = g;
                    m = im->resolved;
                }
    if (!f) return false;
    CtRefusal r;
    if (!ct_refusal_find(st, m, f, f->body, &r, nullptr) || !r.type_param) return false;
    ct_error(st, r.at, ct_refusal_msg(st->arena, &r));
    if (zirk_loc_file(site) && zirk_loc_file(st->last_note) == nullptr)
        ct_note(st, site, ct_fmt(st->arena, "in %.*s, called here", static_cast<int>(len), name));
    st->failed = 1;
    return true;
}

bool ct_fn_param_is_handle(ComptimeState *st, const AstModule *m, const AstFn *g, u32 i) {
    if (!g || !g->body || i >= g->param_count || i >= RF_MAX_PARAMS || !g->params[i].type || g->params[i].type->kind != TREF_FN ||
        !names_type_param(g, g->params[i].type, 0))
        return false;
    // A body that calls the parameter is refused there instead.
    CtRefusal r;
    return !(ct_refusal_find(st, m, g, g->body, &r, nullptr) && r.type_param &&
             name_eq(r.callee, r.callee_len, g->params[i].name, g->params[i].name_len));
}
