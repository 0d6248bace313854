// `#part` twins. A function returning a struct by value copies the whole
// struct into its caller even when the caller reads one field. When every
// `return` of the function hands back `*p`, p a pointer that cannot point
// into the function's own frame, the module gets a twin `name#part` that
// returns p itself; a field or element read of a call result then reads
// through the twin's pointer and copies only the part read.
//
// Whether p may point into the frame is settled by a scan over the body: a
// table of the names seen with a kind (scalar, pointer, other local, by-value
// parameter) and a "derived" mark for names whose value may refer into the
// frame. Marks only grow, so the scan repeats until nothing changes.
#include <cstdlib>
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

enum : u8 { PS_SCALAR = 1, PS_POINTER = 2, PS_LOCAL = 3, PS_PARAM = 4 };

enum : u32 { PS_CAP = 256, PS_PASSES = 8, PS_STUB_STEPS = 16, PART_PATH_MAX = 16 };

struct PartEntry {
    const char *name;
    u32 len;
    u8 kind;
    u8 derived;
};

struct PartScan {
    PartEntry e[PS_CAP];
    u32 count;
    u8 opt_result;
    u8 fail;
    u8 changed;
};


static bool is_range(const AstExpr *e) {
    return e && e->kind == EXPR_BINARY && (e->op == TOK_DOTDOT || e->op == TOK_DOTDOT_EQ);
}

// The kind of a declared type as written: pointers (and optionals of
// pointers), primitives other than string, or `dflt` for everything else.
// Names are not followed, so a module importing the function reaches the
// same verdict as the module defining it (the two twins must agree).
static u8 ps_kind_of(AstTypeRef *t, u8 dflt) {
    if (!t) return dflt;
    if (t->kind == TREF_POINTER) return PS_POINTER;
    if (t->kind == TREF_OPTIONAL) return t->elem && t->elem->kind == TREF_POINTER ? static_cast<u8>(PS_POINTER) : dflt;
    if (t->kind == TREF_PRIMITIVE && t->prim != TOK_STRING) return PS_SCALAR;
    return dflt;
}

static PartEntry *ps_find(PartScan *s, const char *name, u32 len) {
    for (u32 i = s->count; i-- > 0;)
        if (lwr_name_eq(s->e[i].name, s->e[i].len, name, len)) return &s->e[i];
    return nullptr;
}

// Enters a name; a name seen again with another kind widens towards "local".
static PartEntry *ps_add(PartScan *s, const char *name, u32 len, u8 kind) {
    PartEntry *p = ps_find(s, name, len);
    if (p) {
        if (p->kind != kind && p->kind != PS_PARAM)
            p->kind = static_cast<u8>(kind == PS_LOCAL || kind == PS_PARAM || p->kind == PS_LOCAL ? PS_LOCAL : PS_POINTER);
        return p;
    }
    if (s->count == PS_CAP) {
        s->fail = 1;
        return nullptr;
    }
    p = &s->e[s->count++];
    p->name = name;
    p->len = len;
    p->kind = kind;
    p->derived = 0;
    return p;
}

// The name at the root of a path of element and field accesses and unwraps.
static PartEntry *ps_root(PartScan *s, AstExpr *e) {
    while (e && (e->kind == EXPR_INDEX || e->kind == EXPR_FIELD || e->kind == EXPR_UNWRAP))
        e = e->kind == EXPR_UNWRAP ? e->expr : e->base;
    return e && e->kind == EXPR_IDENT ? ps_find(s, e->name, e->name_len) : nullptr;
}

static bool root_kind_is(PartScan *s, AstExpr *e, u8 k1, u8 k2) {
    PartEntry *p = ps_root(s, e);
    return p && (p->kind == k1 || p->kind == k2);
}

// Whether the value of e may refer into the function's own storage.
static bool ps_mentions_param(PartScan *s, AstExpr *e) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: return false;
    case EXPR_IDENT: {
        PartEntry *p = ps_find(s, e->name, e->name_len);
        return p && (p->kind == PS_PARAM || p->derived);
    }
    case EXPR_CALL:
        if (e->callee && e->callee->kind == EXPR_FIELD && ps_mentions_param(s, e->callee->base)) return true;
        for (u32 i = 0; i < e->arg_count; i++)
            if (ps_mentions_param(s, e->args[i])) return true;
        return false;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++)
            if (ps_mentions_param(s, e->args[i])) return true;
        return false;
    case EXPR_INDEX: return ps_mentions_param(s, e->base) || ps_mentions_param(s, e->index);
    case EXPR_FIELD: return ps_mentions_param(s, e->base);
    case EXPR_UNARY: return ps_mentions_param(s, e->operand);
    case EXPR_AS: case EXPR_UNWRAP: return ps_mentions_param(s, e->expr);
    case EXPR_BINARY: return ps_mentions_param(s, e->lhs) || ps_mentions_param(s, e->rhs);
    case EXPR_IF: return ps_mentions_param(s, e->cond) || ps_mentions_param(s, e->then) || ps_mentions_param(s, e->else_);
    default: return true;
    }
}

static void ps_stmts(PartScan *s, AstStmt *list);

// `use`: the value is used as a whole (a local other than a pointer or a
// scalar used so could hand out a view of the frame).
static void ps_expr(PartScan *s, AstExpr *e, bool use) {
    if (!e || s->fail) return;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: return;
    case EXPR_IDENT: {
        PartEntry *p = ps_find(s, e->name, e->name_len);
        if (p && p->kind == PS_LOCAL && use) s->fail = 1;
        return;
    }
    case EXPR_UNARY:
        if (e->op == TOK_AMP && root_kind_is(s, e->operand, PS_LOCAL, PS_PARAM)) {
            s->fail = 1;
            return;
        }
        ps_expr(s, e->operand, e->op != TOK_STAR);
        return;
    case EXPR_INDEX:
        if ((!e->index || is_range(e->index)) && root_kind_is(s, e->base, PS_LOCAL, PS_PARAM)) {
            s->fail = 1;
            return;
        }
        if (use && root_kind_is(s, e, PS_LOCAL, PS_LOCAL)) {
            s->fail = 1;
            return;
        }
        ps_expr(s, e->base, false);
        ps_expr(s, e->index, true);
        return;
    case EXPR_FIELD:
        if (use && root_kind_is(s, e, PS_LOCAL, PS_LOCAL)) {
            s->fail = 1;
            return;
        }
        ps_expr(s, e->base, false);
        return;
    case EXPR_UNWRAP: ps_expr(s, e->expr, use); return;
    case EXPR_AS: ps_expr(s, e->expr, true); return;
    case EXPR_IS: ps_expr(s, e->expr, false); return;
    case EXPR_CALL:
        if (e->callee && e->callee->kind == EXPR_FIELD) ps_expr(s, e->callee->base, true);
        for (u32 i = 0; i < e->arg_count; i++) ps_expr(s, e->args[i], true);
        return;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) ps_expr(s, e->args[i], true);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) ps_expr(s, e->fields[i].value, true);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) ps_expr(s, e->elems[i], true);
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++) ps_expr(s, e->parts[i], true);
        return;
    case EXPR_OR_BLOCK:
        ps_expr(s, e->expr, true);
        if (e->block) ps_stmts(s, e->block->stmts);
        return;
    case EXPR_BINARY:
        ps_expr(s, e->lhs, true);
        ps_expr(s, e->rhs, true);
        return;
    case EXPR_IF:
        ps_expr(s, e->cond, true);
        ps_expr(s, e->then, true);
        ps_expr(s, e->else_, true);
        return;
    default: s->fail = 1; return;  // pipes, `or return`, dispatch and async calls, types
    }
}

static void mark_derived(PartScan *s, PartEntry *p) {
    if (!p || p->derived) return;
    p->derived = 1;
    s->changed = 1;
}

static void ps_assign(PartScan *s, AstStmt *st) {
    AstExpr *t = st->target;
    PartEntry *root = ps_root(s, t);
    if (t && t->kind == EXPR_IDENT) {
        if (root && root->kind == PS_LOCAL) {
            s->fail = 1;
            return;
        }
        ps_expr(s, t, false);
        ps_expr(s, st->value, true);
        if (root && root->kind != PS_SCALAR && ps_mentions_param(s, st->value)) mark_derived(s, root);
        return;
    }
    ps_expr(s, t, false);
    ps_expr(s, st->value, true);
    if (s->fail || !ps_mentions_param(s, st->value)) return;
    if (root && (root->kind == PS_LOCAL || root->kind == PS_PARAM))
        mark_derived(s, root);
    else
        s->fail = 1;  // a view of the frame stored where it outlives the call
}

static void ps_stmt(PartScan *s, AstStmt *st) {
    switch (st->kind) {
    case STMT_EXPR: ps_expr(s, st->expr, true); return;
    case STMT_LET: case STMT_VAR: case STMT_CONST: {
        u8 k = st->type ? ps_kind_of(st->type, PS_LOCAL) : static_cast<u8>(PS_LOCAL);
        PartEntry *p = ps_add(s, st->var_name, st->var_name_len, k);
        ps_expr(s, st->init, true);
        if (p && !s->fail && p->kind != PS_SCALAR && st->init && ps_mentions_param(s, st->init)) mark_derived(s, p);
        return;
    }
    case STMT_RETURN: {
        AstExpr *v = st->expr;
        if (v && v->kind == EXPR_UNARY && v->op == TOK_STAR) {
            ps_expr(s, v->operand, false);
            if (ps_mentions_param(s, v->operand)) s->fail = 1;
            return;
        }
        if (!(v && v->kind == EXPR_NULL && s->opt_result)) s->fail = 1;
        return;
    }
    case STMT_IF:
        if (st->is_comptime) {
            s->fail = 1;
            return;
        }
        ps_expr(s, st->cond, true);
        if (st->then) ps_stmt(s, st->then);
        if (st->else_ && !s->fail) ps_stmt(s, st->else_);
        return;
    case STMT_WHILE:
        ps_expr(s, st->cond, true);
        if (st->body) ps_stmt(s, st->body);
        return;
    case STMT_FOR:
        if (st->is_comptime) {
            s->fail = 1;
            return;
        }
        ps_expr(s, st->iter, true);
        if (st->var_name) ps_add(s, st->var_name, st->var_name_len, PS_LOCAL);
        if (st->index_name) ps_add(s, st->index_name, st->index_name_len, PS_SCALAR);
        if (st->body && !s->fail) ps_stmt(s, st->body);
        return;
    case STMT_MATCH:
        ps_expr(s, st->subject, true);
        for (u32 i = 0; i < st->arm_count && !s->fail; i++) {
            AstMatchArm *a = &st->arms[i];
            for (u32 b = 0; b < a->binding_count; b++) {
                AstBinding *bd = &a->bindings[b];
                if (bd->alias)
                    ps_add(s, bd->alias, bd->alias_len, PS_LOCAL);
                else
                    ps_add(s, bd->name, bd->name_len, PS_LOCAL);
            }
            if (a->body) ps_stmt(s, a->body);
        }
        return;
    case STMT_BLOCK: ps_stmts(s, st->stmts); return;
    case STMT_BREAK: case STMT_CONTINUE: return;
    case STMT_ASSIGN: ps_assign(s, st); return;
    default: s->fail = 1; return;  // defer, errdefer, compile-time code, yield
    }
}

static void ps_stmts(PartScan *s, AstStmt *list) {
    for (AstStmt *st = list; st && !s->fail; st = st->next) ps_stmt(s, st);
}

AstTypeRef *part_struct_return(LowerContext *c, AstFn *d, u8 *out_opt) {
    *out_opt = 0;
    AstTypeRef *r = lwr_resolve_alias(c, d ? d->result : nullptr);
    if (r && r->kind == TREF_OPTIONAL) {
        *out_opt = 1;
        r = lwr_resolve_alias(c, r->elem);
    }
    if (!r || r->kind != TREF_NAMED || lwr_find_struct(c, r->name, r->name_len) < 0) return nullptr;
    return r;
}

// Whether every return of `body` hands back a pointer that outlives the call.
static bool part_eligible(AstFn *d, bool opt) {
    PartScan *s = static_cast<PartScan *>(calloc(1, sizeof(PartScan)));
    if (!s) return false;
    s->opt_result = opt;
    for (u32 i = 0; i < d->param_count && !s->fail; i++)
        if (d->params[i].name) ps_add(s, d->params[i].name, d->params[i].name_len, ps_kind_of(d->params[i].type, PS_PARAM));
    u32 pass = 0;
    do {
        s->changed = 0;
        ps_stmts(s, d->body->stmts);
        pass++;
    } while (s->changed && !s->fail && pass < PS_PASSES);
    bool ok = !s->fail && !s->changed;
    free(s);
    return ok;
}

static AstTypeRef *new_type(LowerContext *c, u32 kind, SrcLoc at) {
    AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(c->arena, sizeof(AstTypeRef), 8));
    if (!t) return nullptr;
    memset(t, 0, sizeof *t);
    t->kind = kind;
    t->loc = at;
    return t;
}

// The twin's declaration and TAC function for candidate `fi`; null on failure.
static AstFn *make_twin(LowerContext *c, u32 fi, AstFn *d, AstTypeRef *st, bool opt) {
    AstTypeRef *pt = new_type(c, TREF_POINTER, st->loc);
    if (!pt) return nullptr;
    pt->is_const = 1;
    pt->elem = st;
    AstTypeRef *rt = pt;
    if (opt) {
        rt = new_type(c, TREF_OPTIONAL, st->loc);
        if (!rt) return nullptr;
        rt->elem = pt;
    }
    AstFn *w = static_cast<AstFn *>(zirk_arena_alloc(c->arena, sizeof(AstFn), 8));
    char *name = static_cast<char *>(zirk_arena_alloc(c->arena, d->name_len + 6, 1));
    if (!w || !name) return nullptr;
    *w = *d;
    memcpy(name, d->name, d->name_len);
    memcpy(name + d->name_len, "#part", 6);
    w->name = name;
    w->name_len = d->name_len + 5;
    w->result = rt;
    w->next = nullptr;
    w->is_export = 0;
    w->c_name = nullptr;
    w->c_name_len = 0;
    w->is_inline = 0;
    w->tree_from = w->tree_to = nullptr;  // the body is d's: its tree goes with d
    TacFn *f = tac_fn_create(c->module, w->name, w->name_len, d->param_count);
    if (!f) return nullptr;
    u32 ti = c->module->fn_count - 1;
    TacFn *src = &c->module->fns[fi];
    for (u32 i = 0; i < d->param_count; i++) {
        tac_fn_alloc_reg(f);
        tac_fn_set_reg_type(f, i, i < src->reg_count && src->reg_kinds ? static_cast<u32>(src->reg_kinds[i]) : RK_I64);
    }
    f->ret_kind = lwr_resolve_rtype(c, rt);
    if (!f->ret_kind) f->ret_kind = RK_PTR;
    f->pub = src->pub;
    f->stub = src->stub;
    f->constant_time = src->constant_time;
    f->owner = src->owner;
    f->owner_len = src->owner_len;
    f->module_index = src->module_index;
    f->twin_source = fi + 1;
    src->part_twin = ti + 1;
    return w;
}

AstFn **lwr_part_create_variants(LowerContext *c) {
    if (!c->ast_fn_count) return nullptr;
    u32 n = c->ast_fn_count;
    AstFn **twins = static_cast<AstFn **>(zirk_arena_alloc(c->arena, sizeof(AstFn *) * n, 8));
    if (!twins) return nullptr;
    u32 first = c->module->fn_count, count = 0;
    for (u32 j = 0; j < n && j < first; j++) {
        AstFn *d = c->ast_fns[j];
        if (!d || d->is_comptime || d->is_coroutine || d->co_origin || d->frame_words || d->is_bytecode || d->is_variadic ||
            c->module->fns[j].host_entry)
            continue;
        u8 opt;
        AstTypeRef *st = part_struct_return(c, d, &opt);
        if (!st) continue;
        AstFn *decl = d;
        for (u32 k = 0; decl && decl->is_stub && k < PS_STUB_STEPS; k++) decl = decl->stub_origin;
        if (!decl || decl->is_stub || decl->is_extern || !decl->body) continue;
        // The declaration's types are written in its own module: only its
        // result's optional form is compared here.
        AstTypeRef *dr = lwr_resolve_alias(c, decl->result);
        if (!dr || (dr->kind == TREF_OPTIONAL) != (opt != 0)) continue;
        if (!part_eligible(decl, opt)) continue;
        AstFn *w = make_twin(c, j, d, st, opt);
        if (!w) return nullptr;  // out of memory: no twin is used
        twins[count++] = w;
    }
    c->part_twins = twins;
    c->part_first_index = first;
    c->part_twin_count = count;
    return twins;
}

u32 lwr_part_lower_variants(LowerContext *c, void (*lower_fn)(LowerContext *, AstFn *, u32)) {
    for (u32 i = 0; i < c->part_twin_count; i++) {
        AstFn *w = c->part_twins[i];
        if (w->is_stub || w->is_extern || !w->body) continue;
        c->in_part_twin = 1;
        lower_fn(c, w, c->part_first_index + i);
        c->in_part_twin = 0;
    }
    return c->part_twin_count;
}

AstFn *lwr_part_variant_ast(LowerContext *c, u32 fn) {
    if (!c->part_twins || fn < c->part_first_index || fn - c->part_first_index >= c->part_twin_count) return nullptr;
    return c->part_twins[fn - c->part_first_index];
}

// An index that evaluates without calls (nothing can run between the
// twin's return and the read that could change what its pointer sees).
static bool part_index_plain(const AstExpr *e) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_IDENT: return true;
    case EXPR_FIELD: return part_index_plain(e->base);
    case EXPR_AS: return part_index_plain(e->expr);
    case EXPR_BINARY: return !is_range(e) && part_index_plain(e->lhs) && part_index_plain(e->rhs);
    default: return false;
    }
}

static bool place_type_ok(LowerContext *c, AstExpr *n, bool outer) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, n));
    if (!t) return false;
    if (n->kind == EXPR_FIELD) {
        // A real field of a struct: no swizzle, no narrowed variant field.
        AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, n->base));
        if (bt && bt->kind == TREF_POINTER) bt = lwr_resolve_alias(c, bt->elem);
        i32 s = bt && bt->kind == TREF_NAMED ? lwr_find_struct(c, bt->name, bt->name_len) : -1;
        if (s < 0 || lwr_struct_field_index(c, s, n->name, n->name_len) < 0) return false;
    }
    if (!outer) return t->kind != TREF_POINTER && t->kind != TREF_SLICE;
    ValueKind vk = lwr_vkind_of_type(c, t);
    u32 k = vk.kind ? vk.kind : lwr_resolve_rtype(c, t);
    return k != 0 && k != 20;
}

static AstExpr *copy_node(LowerContext *c, const AstExpr *n) {
    AstExpr *x = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    if (x) *x = *n;
    return x;
}

bool lwr_lower_part_read(LowerContext *c, AstExpr *e, u32 *out) {
    if (!c->part_twins || !c->part_twin_count || c->comptime_fn || c->part_read_callee) return false;
    AstExpr *path[PART_PATH_MAX];
    u32 n = 0;
    AstExpr *b = e;
    while (b && (b->kind == EXPR_FIELD || b->kind == EXPR_INDEX)) {
        if (n == PART_PATH_MAX) return false;
        if (b->kind == EXPR_INDEX && !part_index_plain(b->index)) return false;
        path[n++] = b;
        b = b->base;
    }
    if (!n || !b) return false;
    AstExpr *unwrap = nullptr, *call = b;
    if (b->kind == EXPR_UNWRAP && b->unwrap_kind == 1) {
        unwrap = b;
        call = b->expr;
    }
    if (!call || call->kind != EXPR_CALL || !call->callee) return false;
    i32 fi = lwr_find_call_fn(c, call);
    if (fi < 0 || static_cast<u32>(fi) >= c->module->fn_count || !c->module->fns[fi].part_twin) return false;
    for (u32 i = 0; i < n; i++)
        if (!place_type_ok(c, path[i], i == 0)) return false;
    u32 ti = c->module->fns[fi].part_twin - 1;
    AstFn *w = lwr_part_variant_ast(c, ti);
    AstTypeRef *wr = lwr_resolve_alias(c, w ? w->result : nullptr);
    if (!w || !wr || (wr->kind == TREF_OPTIONAL) != (unwrap != nullptr)) return false;
    AstExpr *base = call;
    if (unwrap) {
        base = copy_node(c, unwrap);
        if (!base) return false;
        base->unwrap_kind = 3;
        base->unwrap_type = wr->elem;
    }
    for (u32 i = n; i-- > 0;) {
        AstExpr *x = copy_node(c, path[i]);
        if (!x) return false;
        x->base = base;
        base = x;
    }
    ValueKind vk = lwr_expr_vkind(c, e);
    c->part_read_callee = call->callee;
    c->part_read_fn = static_cast<i32>(ti);
    u32 r = lwr_lower_expr(c, base);
    c->part_read_callee = nullptr;
    c->part_read_fn = -1;
    if (lwr_vkind_is_wide(vk) || vk.kind == RK_OPTIONAL || vk.kind == RK_FALLIBLE || vk.kind == RK_ARRAY) {
        // The part still lives in the callee's pointee: the caller gets a copy.
        u32 size = lwr_vkind_size(c, vk);
        u32 copy = lwr_alloca(c, size, e->loc);
        if (vk.kind == RK_STRUCT || vk.kind == RK_ARRAY || vk.kind == RK_SLICE) tac_fn_set_reg_type(lwr_fn(c), copy, vk.kind);
        lwr_copy_bytes(c, copy, r, size, e->loc);
        if (lwr_vkind_managed(c, vk)) {
            lwr_emit_copy_in_place(c, copy, vk, e->loc);
            lwr_temp_add(c, copy, vk);
        }
        r = copy;
    }
    *out = r;
    return true;
}

AstFn *lwr_part_redirect(LowerContext *c, AstExpr *call, i32 *out_fn) {
    if (!c->part_read_callee || call->callee != c->part_read_callee) return nullptr;
    *out_fn = c->part_read_fn;
    return lwr_part_variant_ast(c, static_cast<u32>(c->part_read_fn));
}

AstExpr *lwr_part_return_value(LowerContext *c, AstExpr *v) {
    if (!c->in_part_twin || c->inline_depth || !v || v->kind != EXPR_UNARY || v->op != TOK_STAR) return nullptr;
    return v->operand;
}
