// Building a module's compile-time image: the module's own declarations,
// desugared copies of its `@zirk fn` functions, one entry function per piece
// of compile-time code and the prelude, checked as one unit and lowered into
// the TAC the machine runs. The unit is assembled inside the module's lists
// for the build and the module is put back exactly as it was afterwards.
// Only the functions compile-time code reaches keep their bodies, so the
// image does not compile the module's run-time code.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../check/check.h"
#include "../front/arena.h"
#include "../front/scanner.h"
#include "../front/walk.h"
#include "../lower/lower.h"
#include "../module/comptime.h"
#include "ct_emit.h"

static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

static u32 name_hash(const char *p, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) h = (h ^ static_cast<u8>(p[i])) * 16777619u;
    return h;
}

// ---------------------------------------------------------------------------
// Which consts run
// ---------------------------------------------------------------------------

static bool calls_in(const AstExpr *e, u32 depth) {
    if (!e || depth > 200) return false;
    switch (e->kind) {
    case EXPR_CALL: case EXPR_PIPE: case EXPR_OR_RETURN: case EXPR_OR_BLOCK: case EXPR_BUILTIN: case EXPR_METHOD_CALL:
        return true;
    case EXPR_BINARY: return calls_in(e->lhs, depth + 1) || calls_in(e->rhs, depth + 1);
    case EXPR_UNARY: return calls_in(e->operand, depth + 1);
    case EXPR_INDEX: return calls_in(e->base, depth + 1) || calls_in(e->index, depth + 1);
    case EXPR_FIELD: return calls_in(e->base, depth + 1);
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: return calls_in(e->expr, depth + 1);
    case EXPR_IF: return calls_in(e->cond, depth + 1) || calls_in(e->then, depth + 1) || calls_in(e->else_, depth + 1);
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++)
            if (calls_in(e->fields[i].value, depth + 1)) return true;
        return false;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++)
            if (calls_in(e->parts[i], depth + 1)) return true;
        return false;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++)
            if (calls_in(e->elems[i], depth + 1)) return true;
        return false;
    default: return false;
    }
}

bool ct_const_runs(const AstConst *c) {
    if (!c || !c->value || c->is_stub) return false;
    u32 k = c->value->kind;
    if (k == EXPR_INT || k == EXPR_FLOAT || k == EXPR_STRING || k == EXPR_BOOL) return false;
    return c->is_comptime || calls_in(c->value, 0);
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

static AstFn *entry_fn(ComptimeState *st, u32 n, SrcLoc at, AstStmt *body) {
    AstFn *f = static_cast<AstFn *>(zirk_arena_alloc(st->arena, sizeof(AstFn), alignof(AstFn)));
    char *name = static_cast<char *>(zirk_arena_alloc(st->arena, 32, 1));
    if (!f || !name) return nullptr;
    memset(f, 0, sizeof *f);
    snprintf(name, 32, "__ctentry_%u", n);
    f->name = name;
    f->name_len = static_cast<u32>(strlen(name));
    f->loc = at;
    f->is_comptime = 1;
    f->ct_copy = 1;
    f->body = body;
    return f;
}

static AstStmt *new_stmt(ZirkArena *a, u32 kind, SrcLoc at) {
    AstStmt *s = static_cast<AstStmt *>(zirk_arena_alloc(a, sizeof(AstStmt), alignof(AstStmt)));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    s->kind = kind;
    s->loc = at;
    return s;
}

// `{ var __v: T = V; __ct_result(&__v as i64); }`
static AstStmt *const_body(ComptimeState *st, AstConst *c, AstExpr *v) {
    ZirkArena *a = st->arena;
    SrcLoc at = c->loc;
    AstStmt *blk = new_stmt(a, STMT_BLOCK, at), *var = new_stmt(a, STMT_VAR, at), *res = new_stmt(a, STMT_EXPR, at);
    AstExpr *as = ct_x_addr_i64(a, "__v", at);
    if (!blk || !var || !res || !as) return nullptr;
    var->var_name = "__v";
    var->var_name_len = 3;
    var->type = c->type;
    var->init = v;
    res->expr = ct_x_call(a, "__ct_result", at, 1, &as);
    if (!res->expr) return nullptr;
    var->next = res;
    blk->stmts = var;
    return blk;
}

static bool add_entry(ComptimeState *st, CtImage *img, u32 *cap, const void *key, AstConst *c, AstStmt *block, SrcLoc at) {
    if (img->entry_count == *cap) {
        u32 n = *cap ? *cap * 2 : 64;
        CtEntry *p = static_cast<CtEntry *>(realloc(img->entries, sizeof(CtEntry) * n));
        if (!p) return false;
        img->entries = p;
        *cap = n;
    }
    CtEntry *e = &img->entries[img->entry_count];
    memset(e, 0, sizeof *e);
    e->key = key;
    e->konst = c;
    e->loc = at;
    const char *why = nullptr;
    SrcLoc where = {};
    AstStmt *body = nullptr;
    if (c) {
        AstExpr *v = ct_dz_expr(st, c->value, &why, &where);
        if (v) body = const_body(st, c, v);
    } else {
        body = ct_dz_block(st, block, nullptr, &why, &where);
        if (body && !ct_refusals_apply(st, nullptr, body)) body = nullptr;
    }
    if (!body && !why) why = "out of memory for compile-time code";
    if (why) {
        e->refusal = why;
        e->refusal_loc = zirk_loc_file(where) ? where : at;
    } else {
        e->fn = entry_fn(st, img->entry_count, at, body);
        if (!e->fn) return false;
    }
    img->entry_count++;
    return true;
}

// The pieces of code, in the order they run: consts, blocks of structs and
// of component constraints, module-level blocks,
// `@zirk` blocks standing at the top of function bodies.
static bool collect_entries(ComptimeState *st, CtImage *img) {
    AstModule *m = st->module;
    u32 cap = 0;
    img->entry_count = 0;
    ct_emit_reset_sites(st);
    for (AstConst *c = m->consts; c; c = c->next)
        if (ct_const_runs(c) && !add_entry(st, img, &cap, c, c, nullptr, c->loc)) return false;
    for (AstStruct *s = m->structs; s; s = s->next)
        for (AstStmt *b = s->stub_origin ? nullptr : s->comptime_blocks; b; b = b->next)
            if (!add_entry(st, img, &cap, b, nullptr, b, s->loc)) return false;
    for (AstTypeAlias *a = m->aliases; a; a = a->next)
        for (AstStmt *b = ct_constraint_of(a) ? a->type->comp->comptime_blocks : nullptr; b; b = b->next)
            if (!add_entry(st, img, &cap, b, nullptr, b, b->loc)) return false;
    for (AstComptimeBlock *b = m->comptime_blocks; b; b = b->next)
        if (!add_entry(st, img, &cap, b->block, nullptr, b->block, b->loc)) return false;
    for (AstComponent *c = m->components; c; c = c->next)
        for (AstStmt *b = c->is_stub ? nullptr : c->comptime_blocks; b; b = b->next)
            if (!add_entry(st, img, &cap, b, nullptr, b, b->loc)) return false;
    // Threads and the threads nested in them, from a stack of at most 64.
    AstThread *stack[64];
    u32 top = 0;
    for (AstThread *t = m->threads; t && top < 64; t = t->next) stack[top++] = t;
    while (top) {
        AstThread *t = stack[--top];
        for (AstStmt *b = t->comptime_blocks; b; b = b->next)
            if (!add_entry(st, img, &cap, b, nullptr, b, b->loc)) return false;
        for (AstThread *n = t->nested; n && top < 64; n = n->next) stack[top++] = n;
    }
    for (AstFn *f = m->fns; f; f = f->next) {
        if (!f->body || f->is_comptime || f->is_stub) continue;
        for (AstStmt *s = f->body->stmts; s; s = s->next)
            if (s->kind == STMT_COMPTIME_BLOCK && !add_entry(st, img, &cap, s, nullptr, s, s->loc)) return false;
    }
    return true;
}

CtEntry *ct_image_entry(CtImage *img, const void *key) {
    for (u32 i = 0; i < img->entry_count; i++)
        if (img->entries[i].key == key) return &img->entries[i];
    return nullptr;
}

i32 ct_image_fn_index(CtImage *img, const AstFn *fn) {
    for (u32 i = 0; i < img->fn_count; i++)
        if (img->fns[i] == fn) return static_cast<i32>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Reachability: the names compile-time code mentions, followed through the
// bodies of the module's functions and the values of its consts and lets.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// The function-parameter call scan: whether a generator actually calls a
// function passed to it. A function a generator only hands on (to emit it,
// say) is not reached by the call.
// ---------------------------------------------------------------------------

static bool is_fn_param(const AstFn *g, u32 i) {
    return i < g->param_count && g->params[i].type && g->params[i].type->kind == TREF_FN;
}

static AstFn *fn_named(AstModule *m, const char *name, u32 len) {
    for (AstFn *f = m ? m->fns : nullptr; f; f = f->next)
        if (!f->receiver && name_eq(f->name, f->name_len, name, len)) return f;
    return nullptr;
}

// The compile-time function with a body the callee names (an identifier of
// the module, or alias.f of a whole-module import), or null; *out its module.
static const AstFn *fp_callee(AstModule *m, const AstExpr *callee, AstModule **out) {
    *out = m;
    const AstFn *f = nullptr;
    if (callee && callee->kind == EXPR_IDENT) {
        f = fn_named(m, callee->name, callee->name_len);
    } else if (callee && callee->kind == EXPR_FIELD && callee->base && callee->base->kind == EXPR_IDENT) {
        for (const AstImport *im = m ? m->imports : nullptr; im && !f; im = im->next)
            if (!im->name_count && im->resolved && name_eq(im->alias, im->alias_len, callee->base->name, callee->base->name_len)) {
                f = fn_named(im->resolved, callee->name, callee->name_len);
                *out = im->resolved;
            }
    }
    return f && f->is_comptime && f->body && !f->is_stub ? f : nullptr;
}

struct FpScan {
    AstModule *m;
    const char *param;
    u32 len;
    u32 depth;
    bool called;
};

static bool fp_is(const FpScan *s, const AstExpr *e) {
    return e && e->kind == EXPR_IDENT && name_eq(e->name, e->name_len, s->param, s->len);
}

static void fp_stmts(FpScan *s, const AstStmt *st, u32 nest);

static void fp_expr(FpScan *s, const AstExpr *e, u32 nest) {
    if (!e || s->called) return;
    if (nest > 200) {
        s->called = true;
        return;
    }
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_TYPE: return;
    case EXPR_IDENT: s->called = fp_is(s, e); return;
    case EXPR_CALL: {
        if (fp_is(s, e->callee)) {
            s->called = true;
            return;
        }
        AstModule *hm = nullptr;
        const AstFn *h = fp_callee(s->m, e->callee, &hm);
        if (e->callee && e->callee->kind != EXPR_IDENT) fp_expr(s, e->callee, nest + 1);
        for (u32 i = 0; i < e->arg_count && !s->called; i++) {
            const AstExpr *a = e->args[i];
            bool named = e->arg_names && e->arg_names[i].name;
            if (fp_is(s, a) && !named && h && is_fn_param(h, i)) {
                s->called = ct_fp_called(hm, h, i, s->depth + 1);
                continue;
            }
            fp_expr(s, a, nest + 1);
        }
        return;
    }
    case EXPR_INDEX: fp_expr(s, e->base, nest + 1), fp_expr(s, e->index, nest + 1); return;
    case EXPR_OR_RETURN: fp_expr(s, e->expr, nest + 1), fp_expr(s, e->value, nest + 1); return;
    case EXPR_UNARY: fp_expr(s, e->operand, nest + 1); return;
    case EXPR_BINARY: fp_expr(s, e->lhs, nest + 1), fp_expr(s, e->rhs, nest + 1); return;
    case EXPR_FIELD: fp_expr(s, e->base, nest + 1); return;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: fp_expr(s, e->expr, nest + 1); return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) fp_expr(s, e->fields[i].value, nest + 1);
        return;
    case EXPR_OR_BLOCK: fp_expr(s, e->expr, nest + 1), fp_stmts(s, e->block, nest + 1); return;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) fp_expr(s, e->args[i], nest + 1);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) fp_expr(s, e->elems[i], nest + 1);
        return;
    case EXPR_IF: fp_expr(s, e->cond, nest + 1), fp_expr(s, e->then, nest + 1), fp_expr(s, e->else_, nest + 1); return;
    case EXPR_INTERP:
        // Printing the function names it; that is no call.
        for (u32 i = 0; i < e->part_count; i++)
            if (!fp_is(s, e->parts[i])) fp_expr(s, e->parts[i], nest + 1);
        return;
    default: s->called = true; return;  // what the scan cannot follow may call it
    }
}

static void fp_stmts(FpScan *s, const AstStmt *st, u32 nest) {
    for (; st && !s->called; st = st->next) {
        if (nest > 200) {
            s->called = true;
            return;
        }
        switch (st->kind) {
        case STMT_EXPR: case STMT_RETURN: fp_expr(s, st->expr, nest + 1); break;
        case STMT_LET: case STMT_VAR: case STMT_CONST: fp_expr(s, st->init, nest + 1); break;
        case STMT_IF: fp_expr(s, st->cond, nest + 1), fp_stmts(s, st->then, nest + 1), fp_stmts(s, st->else_, nest + 1); break;
        case STMT_WHILE: fp_expr(s, st->cond, nest + 1), fp_stmts(s, st->body, nest + 1); break;
        case STMT_FOR: fp_expr(s, st->iter, nest + 1), fp_stmts(s, st->body, nest + 1); break;
        case STMT_MATCH:
            fp_expr(s, st->subject, nest + 1);
            for (u32 i = 0; i < st->arm_count; i++) fp_stmts(s, st->arms[i].body, nest + 1);
            break;
        case STMT_COMPTIME_MATCH:
            fp_expr(s, st->subject, nest + 1);
            for (u32 i = 0; i < st->arm_count; i++) fp_stmts(s, st->comptime_arms[i].body, nest + 1);
            break;
        case STMT_BLOCK: case STMT_COMPTIME_BLOCK: fp_stmts(s, st->stmts, nest + 1); break;
        case STMT_DEFER: case STMT_ERRDEFER: fp_stmts(s, st->stmt, nest + 1); break;
        case STMT_ASSIGN: fp_expr(s, st->target, nest + 1), fp_expr(s, st->value, nest + 1); break;
        case STMT_EMIT:
            for (u32 i = 0; i < st->emit_info->splice_count; i++) fp_expr(s, st->splices[i].expr, nest + 1);
            break;
        case STMT_BREAK: case STMT_CONTINUE: break;
        default: s->called = true; break;
        }
    }
}

bool ct_fp_called(AstModule *module, const AstFn *g, u32 param, u32 depth) {
    if (depth > 16 || !g || !g->body || param >= g->param_count || !g->params[param].name) return true;
    CtArray *memo = &ct_tables()->scan_memo;
    CtScanMemo *rec = static_cast<CtScanMemo *>(memo->items);
    for (u32 i = 0; i < memo->count; i++)
        if (rec[i].generator == g && rec[i].param == param) return rec[i].state == 1;
    // Being scanned: a second visit through recursion answers "not called".
    if (!ct_grow(memo, memo->count + 1, sizeof(CtScanMemo))) return true;
    static_cast<CtScanMemo *>(memo->items)[memo->count++] = CtScanMemo{g, param, 2};
    FpScan s = {module, g->params[param].name, g->params[param].name_len, depth, false};
    fp_stmts(&s, g->body->kind == STMT_BLOCK ? g->body->stmts : g->body, 0);
    rec = static_cast<CtScanMemo *>(memo->items);
    for (u32 i = 0; i < memo->count; i++)
        if (rec[i].generator == g && rec[i].param == param) rec[i].state = s.called ? 1 : 0;
    return s.called;
}

struct Reach {
    AstModule *m;
    const char **names;
    u32 *lens;
    u32 count, cap;
    bool everything;
    // Functions handed to generators that do not call them: they stay in the
    // image as declarations (the call names them) without their bodies.
    const AstFn **passed;
    u32 passed_count, passed_cap;
    // Hash index over names (index + 1, 0 empty), so that a name is found
    // in a few probes however many were reached.
    u32 *slots;
    u32 slot_cap;
    u64 probes;  // slots and declarations looked at (work counted by tests)
};

static void reach_free(Reach *r) {
    free(r->names);
    free(r->lens);
    free(r->passed);
    free(r->slots);
    *r = Reach{};
}

static bool reach_has(Reach *r, const char *n, u32 len) {
    if (!r->slot_cap) return false;
    for (u32 k = name_hash(n, len) & (r->slot_cap - 1); r->slots[k]; k = (k + 1) & (r->slot_cap - 1)) {
        r->probes++;
        u32 i = r->slots[k] - 1;
        if (name_eq(r->names[i], r->lens[i], n, len)) return true;
    }
    r->probes++;
    return false;
}

// Keeps the index at most half full; false when memory ran out.
static bool reach_index_grow(Reach *r) {
    if (2 * (r->count + 1) <= r->slot_cap) return true;
    u32 c = r->slot_cap ? r->slot_cap * 2 : 128;
    u32 *slots = static_cast<u32 *>(calloc(c, sizeof(u32)));
    if (!slots) return false;
    for (u32 i = 0; i < r->count; i++) {
        u32 k = name_hash(r->names[i], r->lens[i]) & (c - 1);
        while (slots[k]) k = (k + 1) & (c - 1);
        slots[k] = i + 1;
    }
    free(r->slots);
    r->slots = slots;
    r->slot_cap = c;
    return true;
}

static void reach_expr(Reach *r, AstExpr *e);

static void reach_passed(Reach *r, const AstFn *f) {
    for (u32 i = 0; i < r->passed_count; i++)
        if (r->passed[i] == f) return;
    if (r->passed_count == r->passed_cap) {
        u32 c = r->passed_cap ? r->passed_cap * 2 : 16;
        const AstFn **p = static_cast<const AstFn **>(realloc(r->passed, sizeof(AstFn *) * c));
        if (!p) {
            r->everything = true;
            return;
        }
        r->passed = p;
        r->passed_cap = c;
    }
    r->passed[r->passed_count++] = f;
}

// The arguments of a call of a generator: a function passed by position to a
// function-typed parameter is reached only when the generator calls it.
// False when the call is no generator call (the walk goes on into it).
static bool reach_call(Reach *r, AstExpr *e) {
    AstModule *gm = nullptr;
    const AstFn *g = fp_callee(r->m, e->callee, &gm);
    if (!g) return false;
    bool any = false;
    for (u32 i = 0; i < g->param_count && !any; i++) any = is_fn_param(g, i);
    if (!any) return false;
    reach_expr(r, e->callee);
    for (u32 i = 0; i < e->arg_count; i++) {
        AstExpr *a = e->args[i];
        bool named = e->arg_names && e->arg_names[i].name;
        AstFn *f = a && a->kind == EXPR_IDENT ? fn_named(r->m, a->name, a->name_len) : nullptr;
        if (f && !named && is_fn_param(g, i) && !ct_fp_called(gm, g, i, 0)) {
            reach_passed(r, f);
            continue;
        }
        reach_expr(r, a);
    }
    return true;
}

static void reach_name(Reach *r, const char *n, u32 len) {
    if (reach_has(r, n, len)) return;
    if (!reach_index_grow(r)) {
        r->everything = true;
        return;
    }
    if (r->count == r->cap) {
        u32 c = r->cap ? r->cap * 2 : 64;
        const char **p = static_cast<const char **>(realloc(r->names, sizeof(char *) * c));
        if (!p) {
            r->everything = true;
            return;
        }
        r->names = p;
        u32 *l = static_cast<u32 *>(realloc(r->lens, sizeof(u32) * c));
        if (!l) {
            r->everything = true;
            return;
        }
        r->lens = l;
        r->cap = c;
    }
    u32 k = name_hash(n, len) & (r->slot_cap - 1);
    while (r->slots[k]) k = (k + 1) & (r->slot_cap - 1);
    r->slots[k] = r->count + 1;
    r->names[r->count] = n;
    r->lens[r->count++] = len;
}

static u32 reach_cb(void *user, u32 event, void *node) {
    Reach *r = static_cast<Reach *>(user);
    if (event != WALK_EXPR) return WALK_ENTER;
    AstExpr *e = static_cast<AstExpr *>(node);
    switch (e->kind) {
    case EXPR_CALL:
        if (reach_call(r, e)) return WALK_SKIP;
        break;
    case EXPR_IDENT: case EXPR_FIELD: case EXPR_METHOD_CALL: case EXPR_STRUCT_LIT:
        if (e->name) reach_name(r, e->name, e->name_len);
        break;
    default: break;
    }
    return WALK_ENTER;
}

static void reach_stmts(Reach *r, AstStmt *s) {
    AstWalker w = {reach_cb, r, false, 0, false, false};
    if (!zirk_walk_stmts(&w, s) && w.oom) r->everything = true;
}

static void reach_expr(Reach *r, AstExpr *e) {
    AstWalker w = {reach_cb, r, false, 0, false, false};
    if (e && !zirk_walk_expr(&w, e) && w.oom) r->everything = true;
}

// Whether the function is reached whatever names were reached.
static bool fn_always_reached(const Reach *r, const AstFn *f) {
    if (r->everything || f->is_support || f->is_generated) return true;
    // Operator overloads are called without their names being written.
    return f->name_len > 3 && memcmp(f->name, "op_", 3) == 0;
}

// The module's consts, variables and functions by name: a bucket holds a
// chain of the declarations whose names hash to it.
enum { DECL_CONST, DECL_VAR, DECL_FN };

struct DeclRef {
    const char *name;
    u32 len;
    u32 kind;
    u32 fn;  // position in the function list (functions only)
    void *decl;
    u32 next;  // index + 1 of the next in the bucket, 0 none
};

struct DeclIndex {
    DeclRef *refs;
    u32 count;
    u32 *heads;  // index + 1, 0 empty
    u32 head_cap;
};

static bool decl_index_build(DeclIndex *x, AstModule *m, AstFn **fns, u32 fn_count) {
    u32 n = fn_count;
    for (AstConst *c = m->consts; c; c = c->next) n++;
    for (AstVar *v = m->vars; v; v = v->next) n++;
    u32 cap = 16;
    while (cap < 2 * n) cap *= 2;
    x->refs = static_cast<DeclRef *>(calloc(n + 1, sizeof(DeclRef)));
    x->heads = static_cast<u32 *>(calloc(cap, sizeof(u32)));
    x->head_cap = cap;
    x->count = 0;
    if (!x->refs || !x->heads) return false;
    auto add = [&](const char *name, u32 len, u32 kind, u32 fn, void *decl) {
        u32 h = name_hash(name, len) & (x->head_cap - 1);
        x->refs[x->count] = DeclRef{name, len, kind, fn, decl, x->heads[h]};
        x->heads[h] = ++x->count;
    };
    for (AstConst *c = m->consts; c; c = c->next) add(c->name, c->name_len, DECL_CONST, 0, c);
    for (AstVar *v = m->vars; v; v = v->next) add(v->name, v->name_len, DECL_VAR, 0, v);
    for (u32 i = 0; i < fn_count; i++) add(fns[i]->name, fns[i]->name_len, DECL_FN, i, fns[i]);
    return true;
}

static void reach_fn(Reach *r, u8 *fn_done, AstFn *f, u32 i) {
    fn_done[i] = 1;
    for (u32 p = 0; p < f->param_count; p++) reach_expr(r, f->params[p].default_);
    if (f->body) reach_stmts(r, f->body);
}

// Follows names to the module's declarations until nothing new is reached:
// each name is looked up once in the declaration index, so the walk takes
// time in proportion to what it reaches.
static void reach_close(Reach *r, u8 *fn_done, AstFn **fns, u32 fn_count) {
    if (r->everything) return;
    DeclIndex x = {};
    if (!decl_index_build(&x, r->m, fns, fn_count)) {
        r->everything = true;
    } else {
        for (u32 i = 0; i < fn_count && !r->everything; i++)
            if (!fn_done[i] && fn_always_reached(r, fns[i])) reach_fn(r, fn_done, fns[i], i);
        for (u32 i = 0; i < r->count && !r->everything; i++) {
            const char *n = r->names[i];
            u32 len = r->lens[i];
            for (u32 k = x.heads[name_hash(n, len) & (x.head_cap - 1)]; k && !r->everything; k = x.refs[k - 1].next) {
                const DeclRef *d = &x.refs[k - 1];
                r->probes++;
                if (!name_eq(d->name, d->len, n, len)) continue;
                if (d->kind == DECL_CONST) reach_expr(r, static_cast<AstConst *>(d->decl)->value);
                else if (d->kind == DECL_VAR) reach_expr(r, static_cast<AstVar *>(d->decl)->init);
                else if (!fn_done[d->fn]) reach_fn(r, fn_done, fns[d->fn], d->fn);
            }
        }
    }
    free(x.refs);
    free(x.heads);
}

// Functions the lowering calls without their names being written in the
// code: a type's copy and drop hooks and the reset and next methods of
// iterators and pooled values.
static bool implicit_hook(const AstFn *f) {
    auto ends = [&](const char *tail) {
        u32 n = static_cast<u32>(strlen(tail));
        return f->name_len > n && memcmp(f->name + f->name_len - n, tail, n) == 0;
    };
    if (f->receiver) return name_eq(f->name, f->name_len, "reset", 5) || name_eq(f->name, f->name_len, "next", 4);
    return ends("_copy") || ends("_drop");
}

// Whether lowering needs the function's body whether or not anything reaches
// it (its body is not ordinary statements, or lowering reads it elsewhere).
static bool body_always_kept(const AstFn *f) {
    return !f->body || f->is_stub || f->is_extern || f->is_bytecode || f->asm_ || f->is_coroutine || f->co_origin ||
           f->is_export || f->stage != AST_STAGE_NONE;
}

void ct_dep_reach_free(CtDepReach *out) {
    if (!out) return;
    free(out->keep);
    free(out->names);
    free(out->lens);
    *out = CtDepReach{};
}

bool ct_dep_reach(AstModule *m, const CtName *names, u32 count, bool everything, CtDepReach *out) {
    *out = CtDepReach{};
    u32 n = 0;
    for (AstFn *f = m ? m->fns : nullptr; f; f = f->next) n++;
    out->fn_count = n;
    out->keep = static_cast<u8 *>(calloc(n + 1, 1));
    AstFn **fns = static_cast<AstFn **>(calloc(n + 1, sizeof(AstFn *)));
    if (!out->keep || !fns) {
        free(fns);
        ct_dep_reach_free(out);
        return false;
    }
    u32 k = 0;
    for (AstFn *f = m ? m->fns : nullptr; f; f = f->next) fns[k++] = f;
    out->hash = 0xcbf29ce484222325ull;
    // Component glue is generated from the whole component: it is not
    // narrowed.
    Reach r = {};
    r.m = m;
    r.everything = everything || (m && m->components);
    // The module's initialiser gives every variable its value, and a const
    // may be read through a stub: both are roots.
    for (AstVar *v = m ? m->vars : nullptr; v && !r.everything; v = v->next)
        if (!v->is_stub) reach_name(&r, v->name, v->name_len), reach_expr(&r, v->init);
    for (AstConst *c = m ? m->consts : nullptr; c && !r.everything; c = c->next)
        if (!c->is_stub) reach_name(&r, c->name, c->name_len), reach_expr(&r, c->value);
    for (u32 i = 0; i < count && !r.everything; i++)
        if (names[i].name && names[i].len) reach_name(&r, names[i].name, names[i].len);
    for (u32 i = 0; i < n && !r.everything; i++)
        if (implicit_hook(fns[i])) reach_name(&r, fns[i]->name, fns[i]->name_len);
    if (!r.everything) reach_close(&r, out->keep, fns, n);
    // A function handed to a generator stays whole: its module's own
    // compile-time code is not what runs it here.
    for (u32 p = 0; p < r.passed_count && !r.everything; p++)
        for (u32 i = 0; i < n; i++)
            if (fns[i] == r.passed[p]) out->keep[i] = 1;
    out->everything = r.everything;
    for (u32 i = 0; i < n; i++) {
        if (r.everything || body_always_kept(fns[i])) out->keep[i] = 1;
        if (out->keep[i] && fns[i]->body && !fns[i]->is_stub && zirk_lower_makes_fn(fns[i])) {
            out->reached++;
            for (u32 b = 0; b < 4; b++) out->hash = (out->hash ^ ((i >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
        }
    }
    free(fns);
    free(r.passed);
    free(r.slots);
    out->names = r.names;
    out->lens = r.lens;
    out->name_count = r.count;
    out->probes = r.probes;
    return true;
}

// ---------------------------------------------------------------------------
// The unit
// ---------------------------------------------------------------------------

static void add_error(CtImage *img, ZirkArena *a, AstFn *owner, const Diagnostic *d) {
    if (d->severity != DIAG_ERROR) return;
    if (img->error_count == img->error_cap) {
        u32 n = img->error_cap ? img->error_cap * 2 : 64;
        CtUnitError *p = static_cast<CtUnitError *>(realloc(img->errors, sizeof(CtUnitError) * n));
        if (!p) return;
        img->errors = p;
        img->error_cap = n;
    }
    u64 len = strlen(d->message);
    char *msg = static_cast<char *>(zirk_arena_alloc(a, len + 1, 1));
    if (msg) memcpy(msg, d->message, len + 1);
    img->errors[img->error_count++] = CtUnitError{owner, d->loc, msg ? msg : d->message};
}

struct UnitCtx {
    CtImage *img;
    ZirkArena *arena;
    bool lowering_failed;
};

static void unit_report(void *user, AstFn *fn, const Diagnostic *d) {
    UnitCtx *u = static_cast<UnitCtx *>(user);
    add_error(u->img, u->arena, fn, d);
}

static void lower_report(const Diagnostic *d, void *user) {
    UnitCtx *u = static_cast<UnitCtx *>(user);
    add_error(u->img, u->arena, nullptr, d);
    if (d->severity == DIAG_ERROR) u->lowering_failed = true;
}

static i64 add_unready(CtImage *img, const AstFn *f, u32 first_error, AstFn *owner, bool ownerless_at_fn) {
    if (img->unready_count == img->unready_cap) {
        u32 n = img->unready_cap ? img->unready_cap * 2 : 64;
        CtNotReady *p = static_cast<CtNotReady *>(realloc(img->unready, sizeof(CtNotReady) * n));
        if (!p) return -1;
        img->unready = p;
        img->unready_cap = n;
    }
    CtNotReady *r = &img->unready[img->unready_count];
    memset(r, 0, sizeof *r);
    r->name = f->name;
    r->name_len = f->name_len;
    for (u32 i = first_error; i < img->error_count && r->count < 8; i++) {
        const CtUnitError *e = &img->errors[i];
        if (e->owner != owner && !(ownerless_at_fn && !e->owner)) continue;
        r->messages[r->count] = e->message;
        r->locs[r->count++] = e->loc;
    }
    return img->unready_count++;
}

// `{ __ct_not_ready(K); }` at the body's place.
static AstStmt *unready_body(ZirkArena *a, i64 k, SrcLoc at) {
    AstStmt *blk = new_stmt(a, STMT_BLOCK, at), *s = new_stmt(a, STMT_EXPR, at);
    AstExpr *arg = ct_x_int(a, k, at);
    if (!blk || !s || !arg) return nullptr;
    s->expr = ct_x_call(a, "__ct_not_ready", at, 1, &arg);
    if (!s->expr) return nullptr;
    blk->stmts = s;
    return blk;
}

// The image function a lowering error lies in: the greatest starting line
// not after the error's, in the same file.
static i32 fn_at(CtImage *img, SrcLoc at) {
    i32 best = -1;
    for (u32 i = 0; i < img->fn_count; i++) {
        const AstFn *f = img->fns[i];
        if (!zirk_loc_file(f->loc) || !zirk_loc_file(at) || strcmp(zirk_loc_file(f->loc), zirk_loc_file(at)) != 0 || f->loc.line > at.line) continue;
        if (best < 0 || img->fns[best]->loc.line <= f->loc.line) best = static_cast<i32>(i);
    }
    return best;
}

template <class T> static T *tail_of(T *head) {
    while (head && head->next) head = head->next;
    return head;
}

// Appends the prelude's declarations of one list that the module does not
// shadow; returns the module's old tail (null for an empty list).
template <class T> static T *append_prelude(T **list, T *prelude, const AstModule *m) {
    T *tail = tail_of(*list);
    T *kept = nullptr, **link = &kept;
    for (T *d = prelude; d;) {
        T *next = d->next;
        if (!ct_declares_type(m, d->name, d->name_len)) {
            *link = d;
            link = &d->next;
        }
        d = next;
    }
    *link = nullptr;
    if (tail) tail->next = kept;
    else *list = kept;
    return tail;
}

template <class T> static void cut_after(T **list, T *tail) {
    if (tail) tail->next = nullptr;
    else *list = nullptr;
}

struct Reach;
static void merge_deps(ComptimeState *st, CtImage *img, const Reach *own);

// A function parameter whose type names one of the generator's `type`
// parameters is held as a handle: the copy c of f (a generator of module gm)
// takes an i64 there, which its callers fill with `__ct_fn_ref` of the
// function they pass. False when memory ran out.
bool ct_handle_params(ComptimeState *st, const AstModule *gm, const AstFn *f, AstFn *c) {
    ZirkArena *a = st->arena;
    bool any = false;
    for (u32 i = 0; i < c->param_count && !any; i++) any = ct_fn_param_is_handle(st, gm, f, i);
    if (!any) return true;
    AstParam *ps = static_cast<AstParam *>(zirk_arena_alloc(a, sizeof(AstParam) * c->param_count, alignof(AstParam)));
    if (!ps) return false;
    memcpy(ps, c->params, sizeof(AstParam) * c->param_count);
    for (u32 i = 0; i < c->param_count; i++) {
        if (!ct_fn_param_is_handle(st, gm, f, i)) continue;
        AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(a, sizeof(AstTypeRef), alignof(AstTypeRef)));
        if (!t) return false;
        memset(t, 0, sizeof *t);
        t->kind = TREF_PRIMITIVE;
        t->prim = TOK_I64;
        t->loc = ps[i].type->loc;
        ps[i].type = t;
    }
    c->params = ps;
    return true;
}

static void add_refusal(CtImage *img, AstFn *f, SrcLoc at, const char *why) {
    if (img->refusal_count == img->refusal_cap) {
        u32 n = img->refusal_cap ? img->refusal_cap * 2 : 16;
        CtUnitError *p = static_cast<CtUnitError *>(realloc(img->refusals, sizeof(CtUnitError) * n));
        if (!p) return;
        img->refusals = p;
        img->refusal_cap = n;
    }
    img->refusals[img->refusal_count++] = CtUnitError{f, at, why};
}

// check_only: the unit is checked, not lowered; only compile-time code keeps
// its bodies (run-time code was checked with the module), and the checker
// reports its facts (hover, completion) for that code.
static bool build_unit(ComptimeState *st, CtImage *img, bool check_only) {
    AstModule *m = st->module;
    ZirkArena *a = st->arena;
    AstModule *pre = ct_prelude_use(st);
    if (!pre) return false;
    ct_count_build();

    // The module's own functions in order, the desugared copies of its
    // compile-time functions in their places, then the entries and the
    // prelude's functions the module does not shadow.
    u32 own = 0;
    for (AstFn *f = m->fns; f; f = f->next) own++;
    u32 pre_count = 0;
    for (AstFn *f = pre->fns; f; f = f->next) pre_count++;
    u32 gens = ct_import_generator_count(m);
    u32 total = own + gens + img->entry_count + pre_count;
    AstFn **orig = static_cast<AstFn **>(calloc(own + 1, sizeof(AstFn *)));
    AstFn **orig_next = static_cast<AstFn **>(calloc(own + 1, sizeof(AstFn *)));
    AstStmt **orig_body = static_cast<AstStmt **>(calloc(total + 1, sizeof(AstStmt *)));
    u8 *broken = static_cast<u8 *>(calloc(total + 1, 1));
    free(img->fns);
    img->fns = static_cast<AstFn **>(calloc(total + 1, sizeof(AstFn *)));
    if (!orig || !orig_next || !orig_body || !broken || !img->fns) {
        free(orig), free(orig_next), free(orig_body), free(broken);
        return false;
    }
    u32 k = 0, n = 0;
    for (AstFn *f = m->fns; f; f = f->next, k++) {
        orig[k] = f;
        orig_next[k] = f->next;
        AstFn *use = f;
        if (f->is_comptime && f->body && !f->is_stub) {
            const char *why = nullptr;
            SrcLoc where = {};
            AstStmt *body = ct_dz_block(st, f->body, f, &why, &where);
            if (body && !ct_refusals_apply(st, f, body)) body = nullptr;
            AstFn *c = body ? static_cast<AstFn *>(zirk_arena_alloc(a, sizeof(AstFn), alignof(AstFn))) : nullptr;
            if (c) {
                memcpy(c, f, sizeof *c);
                c->body = body;
                c->ct_copy = 1;
                if (!ct_handle_params(st, st->module, f, c)) c = nullptr;
                else use = c;
                // A check reports the calls the code cannot make even where
                // no compile-time code runs it (the copy owns the refusal:
                // its own errors are not reported on top).
                CtRefusal r;
                if (c && check_only && ct_refusal_find(st, nullptr, f, f->body, &r, nullptr)) {
                    const char *msg = ct_refusal_msg(a, &r);
                    add_refusal(img, c, r.at, msg ? msg : "out of memory for compile-time code");
                }
            } else if (check_only) {
                add_refusal(img, f, zirk_loc_file(where) ? where : f->loc, why ? why : "out of memory for compile-time code");
            }
        }
        img->fns[n++] = use;
    }
    // The pub generators of imported modules, named as the module calls them.
    n += ct_import_generators(st, img->fns + n, gens);
    for (u32 i = 0; i < img->entry_count; i++)
        if (img->entries[i].fn) img->fns[n++] = img->entries[i].fn;
    // The attribute getters the desugarer made for the entries and the
    // compile-time functions, known only now.
    if (st->attr_getter_count) {
        u32 grown = total + st->attr_getter_count;
        AstFn **fns = static_cast<AstFn **>(realloc(img->fns, sizeof(AstFn *) * (grown + 1)));
        if (fns) img->fns = fns;
        AstStmt **ob = static_cast<AstStmt **>(realloc(orig_body, sizeof(AstStmt *) * (grown + 1)));
        if (ob) orig_body = ob;
        u8 *br = static_cast<u8 *>(realloc(broken, grown + 1));
        if (br) broken = br;
        if (!fns || !ob || !br) {
            for (u32 i = 0; i < own; i++) orig[i]->next = orig_next[i];
            free(orig), free(orig_next), free(orig_body), free(broken);
            return false;
        }
        memset(orig_body + total + 1, 0, sizeof(AstStmt *) * st->attr_getter_count);
        memset(broken + total + 1, 0, st->attr_getter_count);
        total = grown;
        for (u32 i = 0; i < st->attr_getter_count; i++) img->fns[n++] = st->attr_getters[i].fn;
    }
    for (AstFn *f = pre->fns; f; f = f->next) {
        bool shadowed = false;
        for (u32 i = 0; i < own && !shadowed; i++)
            shadowed = !orig[i]->receiver && name_eq(orig[i]->name, orig[i]->name_len, f->name, f->name_len);
        if (!shadowed) img->fns[n++] = f;
    }
    // Only the functions compile-time code reaches enter the image: the
    // module's run-time code is neither checked nor lowered again here.
    Reach r = {};
    r.m = m;
    // The module's initialiser gives every module variable its value before
    // compile-time code runs: what their initialisers call is reached. A
    // check walks nothing: what is not compile-time code keeps no body.
    for (AstVar *v = check_only ? nullptr : m->vars; v; v = v->next)
        if (!v->is_stub) reach_expr(&r, v->init);
    for (u32 i = 0; i < img->entry_count; i++) {
        const CtEntry *e = &img->entries[i];
        if (e->fn) reach_stmts(&r, e->fn->body);
    }
    u8 *done = static_cast<u8 *>(calloc(n + 1, 1));
    if (!done) r.everything = !check_only;
    else if (!check_only) {
        for (u32 i = own; i < n; i++) done[i] = 1;  // entries and prelude: always kept
        reach_close(&r, done, img->fns, own);
    }
    u32 kept = 0;
    for (u32 i = 0; i < n; i++) {
        AstFn *f = img->fns[i];
        bool keep = i >= own || r.everything || done[i] || !f->body || f->is_extern || f->is_bytecode || f->asm_ ||
                    f->is_coroutine;
        bool bare = check_only && i < own && !f->ct_copy && !keep;
        if (check_only) keep = keep || f->ct_copy;
        for (u32 p = 0; !keep && !bare && p < r.passed_count; p++)
            bare = !f->receiver && name_eq(r.passed[p]->name, r.passed[p]->name_len, f->name, f->name_len);
        if (bare) {
            orig_body[kept] = f->body;  // given back with the module below
            f->body = nullptr;
        }
        if (keep || bare) img->fns[kept++] = f;
    }
    n = kept;
    free(done);
    img->fn_count = n;
    for (u32 i = 0; i < n; i++) img->fns[i]->next = i + 1 < n ? img->fns[i + 1] : nullptr;
    AstFn *saved_fns = m->fns;
    m->fns = n ? img->fns[0] : nullptr;
    AstStruct *st_tail = append_prelude(&m->structs, pre->structs, m);
    // The getters' records go after the prelude's (cut off with them).
    if (st->attr_getter_count) {
        AstStruct **link = &m->structs;
        while (*link) link = &(*link)->next;
        for (u32 i = 0; i < st->attr_getter_count; i++) {
            *link = st->attr_getters[i].record;
            link = &st->attr_getters[i].record->next;
        }
        *link = nullptr;
    }
    AstEnum *en_tail = append_prelude(&m->enums, pre->enums, m);
    AstTypeAlias *al_tail = append_prelude(&m->aliases, pre->aliases, m);
    AstComponent *saved_components = m->components;
    m->components = nullptr;

    img->error_count = 0;
    img->unready_count = 0;
    UnitCtx u = {img, a, false};
    CheckUnitHooks hooks = {unit_report, &u, static_cast<u8>(check_only ? 1 : 0)};
    zirk_typecheck_unit(a, m, &hooks);
    // The module as it was before the build: its own bodies, lists and
    // components; the prelude's lists as parsed again, for the records
    // compile-time values are stored as and for the next build.
    auto restore = [&]() {
        for (u32 i = 0; i < n; i++)
            if (orig_body[i]) img->fns[i]->body = orig_body[i];
        for (u32 i = 0; i < own; i++) orig[i]->next = orig_next[i];
        m->fns = saved_fns;
        m->components = saved_components;
        cut_after(&m->structs, st_tail);
        cut_after(&m->enums, en_tail);
        cut_after(&m->aliases, al_tail);
        ct_prelude_use(st);
        free(orig), free(orig_next), free(orig_body), free(broken);
    };
    if (check_only) {
        img->tac = nullptr;
        reach_free(&r);
        restore();
        return true;
    }

    // Functions that do not check become calls of __ct_not_ready that tell
    // why when they are called; the rest of the image still runs.
    for (u32 i = 0; i < img->error_count; i++) {
        i32 at = img->errors[i].owner ? ct_image_fn_index(img, img->errors[i].owner) : -1;
        if (at >= 0) broken[at] = 1;
    }
    for (u32 i = 0; i < n; i++) {
        if (!broken[i] || !img->fns[i]->body) continue;
        i64 kk = add_unready(img, img->fns[i], 0, img->fns[i], false);
        AstStmt *b = unready_body(a, kk, img->fns[i]->body->loc);
        if (!b) continue;
        if (!orig_body[i]) orig_body[i] = img->fns[i]->body;
        img->fns[i]->body = b;
    }
    for (u32 i = 0; i < img->entry_count; i++) {
        CtEntry *e = &img->entries[i];
        i32 at = e->fn ? ct_image_fn_index(img, e->fn) : -1;
        e->checks = at >= 0 && !broken[at];
    }

    // Lowering; a function lowering refuses is given a not-ready body and the
    // unit is lowered again, at most eight times.
    // Lowering makes no function of compile-time code outside an image: the
    // image's own functions are lowered as ordinary ones.
    u8 *was_ct = static_cast<u8 *>(calloc(n + 1, 1));
    for (u32 i = 0; i < n && was_ct; i++) {
        AstFn *f = img->fns[i];
        if (!f->ct_copy) continue;
        was_ct[i] = static_cast<u8>(1 | (f->is_comptime ? 2 : 0));
        f->ct_copy = 0;
        f->is_comptime = 0;
    }
    u32 before = img->error_count;
    img->tac = nullptr;
    for (u32 pass = 0; pass <= 8; pass++) {
        u.lowering_failed = false;
        img->tac = zirk_lower(a, m, lower_report, &u);
        if (!u.lowering_failed && img->tac) break;
        img->tac = nullptr;
        if (pass == 8) break;
        bool replaced = false;
        for (u32 i = before; i < img->error_count; i++) {
            i32 at = fn_at(img, img->errors[i].loc);
            if (at < 0 || broken[at] || !img->fns[at]->body) continue;
            broken[at] = 1;
            i64 kk = add_unready(img, img->fns[at], before, nullptr, true);
            AstStmt *b = unready_body(a, kk, img->fns[at]->body->loc);
            if (!b) continue;
            if (!orig_body[at]) orig_body[at] = img->fns[at]->body;
            img->fns[at]->body = b;
            replaced = true;
            for (u32 e = 0; e < img->entry_count; e++)
                if (img->entries[e].fn == img->fns[at]) img->entries[e].checks = 0;
        }
        if (!replaced) break;
        img->error_count = before;
    }
    img->lowering_failed = img->tac == nullptr;
    // The merge maps the image's functions to their declarations through the
    // module's list, so it runs while the image is the module's list.
    if (img->tac) merge_deps(st, img, &r);
    reach_free(&r);
    for (u32 i = 0; i < n && was_ct; i++)
        if (was_ct[i]) {
            img->fns[i]->ct_copy = 1;
            img->fns[i]->is_comptime = (was_ct[i] & 2) ? 1 : 0;
        }
    free(was_ct);

    restore();
    return true;
}

// ---------------------------------------------------------------------------
// Merging the dependencies
// ---------------------------------------------------------------------------

// A set of names: a growable list and an FNV-1a hash index over it.
struct NameSet {
    CtName *items;
    u32 count, cap;
    u32 *slots;  // index + 1, 0 empty
    u32 slot_cap;
    bool failed;
};

static bool nameset_has(const NameSet *s, const char *p, u32 n) {
    if (!s->slot_cap) return false;
    for (u32 k = name_hash(p, n) & (s->slot_cap - 1); s->slots[k]; k = (k + 1) & (s->slot_cap - 1)) {
        const CtName *c = &s->items[s->slots[k] - 1];
        if (name_eq(c->name, c->len, p, n)) return true;
    }
    return false;
}

// True when the name was new.
static bool nameset_add(NameSet *s, const char *p, u32 n) {
    if (!p || !n || s->failed || nameset_has(s, p, n)) return false;
    if (s->count == s->cap) {
        u32 c = s->cap ? s->cap * 2 : 64;
        CtName *items = static_cast<CtName *>(realloc(s->items, sizeof(CtName) * c));
        if (!items) {
            s->failed = true;
            return false;
        }
        s->items = items;
        s->cap = c;
    }
    if (2 * (s->count + 1) > s->slot_cap) {
        u32 c = s->slot_cap ? s->slot_cap * 2 : 128;
        u32 *slots = static_cast<u32 *>(calloc(c, sizeof(u32)));
        if (!slots) {
            s->failed = true;
            return false;
        }
        for (u32 i = 0; i < s->count; i++) {
            u32 k = name_hash(s->items[i].name, s->items[i].len) & (c - 1);
            while (slots[k]) k = (k + 1) & (c - 1);
            slots[k] = i + 1;
        }
        free(s->slots);
        s->slots = slots;
        s->slot_cap = c;
    }
    s->items[s->count] = CtName{p, n};
    u32 k = name_hash(p, n) & (s->slot_cap - 1);
    while (s->slots[k]) k = (k + 1) & (s->slot_cap - 1);
    s->slots[k] = ++s->count;
    return true;
}

static void nameset_free(NameSet *s) {
    free(s->items);
    free(s->slots);
    *s = NameSet{};
}

// Whether the module declares something of that name: a function or method,
// a type, a variable or a const.
static bool module_declares(const AstModule *m, const char *p, u32 n) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (name_eq(f->name, f->name_len, p, n)) return true;
    for (const AstVar *v = m->vars; v; v = v->next)
        if (name_eq(v->name, v->name_len, p, n)) return true;
    for (const AstConst *c = m->consts; c; c = c->next)
        if (name_eq(c->name, c->name_len, p, n)) return true;
    for (const AstStruct *t = m->structs; t; t = t->next)
        if (name_eq(t->name, t->name_len, p, n)) return true;
    return false;
}

// Appends the module after the modules it imports, each once; import cycles
// and chains deeper than 64 stop there.
static void closure_add(AstModule **list, u32 *count, u32 cap, AstModule *m, u32 depth) {
    if (!m || depth > 64) return;
    for (u32 i = 0; i < *count; i++)
        if (list[i] == m) return;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->resolved && !im->style_import) closure_add(list, count, cap, im->resolved, depth + 1);
    for (u32 i = 0; i < *count; i++)
        if (list[i] == m) return;  // reached again through a cycle
    if (*count < cap) list[(*count)++] = m;
}

static u64 g_dep_fns_merged;
static char *g_last_merge_names;

u64 zirk_comptime_dep_fns_merged(void) { return g_dep_fns_merged; }
const char *zirk_comptime_last_merge(void) { return g_last_merge_names ? g_last_merge_names : ""; }

// The functions with a body that the dependencies' TACs bring into the
// image, counted and named (one per line) for the work tests.
static void note_merge(TacModule *const *tacs, u32 n) {
    u64 bytes = 1;
    for (u32 k = 1; k < n; k++)
        for (u32 j = 0; j < tacs[k]->fn_count; j++)
            if (tacs[k]->fns[j].block_count) bytes += tacs[k]->fns[j].name_len + 1ull;
    free(g_last_merge_names);
    g_last_merge_names = static_cast<char *>(malloc(static_cast<size_t>(bytes)));
    char *w = g_last_merge_names;
    for (u32 k = 1; k < n; k++)
        for (u32 j = 0; j < tacs[k]->fn_count; j++) {
            const TacFn *f = &tacs[k]->fns[j];
            if (!f->block_count) continue;
            g_dep_fns_merged++;
            if (!w) continue;
            memcpy(w, f->name, f->name_len);
            w += f->name_len;
            *w++ = '\n';
        }
    if (w) *w = 0;
}

// The pure modules this one imports, directly or not, are merged into the
// image, each with only what compile-time code reaches of it: the names the
// image's reached code mentions are wanted of every such module, and what a
// module's reached code mentions in turn is wanted of the others, until no
// name is new. The calls of a module that is not pure stay stubs that the
// gate refuses.
static void merge_deps(ComptimeState *st, CtImage *img, const Reach *own) {
    ComptimeHost *h = zirk_comptime_host();
    note_merge(nullptr, 0);
    if (!h || !h->merge || !h->dep_tac || !h->purity || !st->dep_count || !img->tac) return;
    u32 cap = st->dep_count + 1;
    AstModule **closure = static_cast<AstModule **>(calloc(cap + 1, sizeof(AstModule *)));
    AstModule **asts = static_cast<AstModule **>(calloc(cap + 1, sizeof(AstModule *)));
    TacModule **tacs = static_cast<TacModule **>(calloc(cap + 1, sizeof(TacModule *)));
    u32 *asked = static_cast<u32 *>(calloc(cap + 1, sizeof(u32)));
    if (!closure || !asts || !tacs || !asked) {
        free(closure), free(asts), free(tacs), free(asked);
        return;
    }
    // The modules imported, in the order they were prepared.
    u32 in_closure = 0;
    for (const AstImport *im = st->module->imports; im; im = im->next)
        if (im->resolved && !im->style_import) closure_add(closure, &in_closure, cap, im->resolved, 1);
    u32 n = 1;
    asts[0] = st->module;
    tacs[0] = img->tac;
    for (u32 i = 0; i < st->dep_count; i++) {
        AstModule *d = st->deps[i];
        bool imported = false;
        for (u32 c = 0; c < in_closure && !imported; c++) imported = closure[c] == d;
        const char *why = nullptr;
        if (!d || d == st->module || !imported || h->purity(h->user, d, &why) != 1) continue;
        asts[n++] = d;
    }
    free(closure);
    // The names wanted, closed over the listed modules.
    bool everything = own->everything;
    NameSet want = {};
    for (u32 i = 0; i < own->count && !everything; i++) nameset_add(&want, own->names[i], own->lens[i]);
    for (bool grew = true; grew && !everything && !want.failed;) {
        grew = false;
        for (u32 k = 1; k < n && !everything; k++) {
            if (asked[k] == want.count + 1) continue;  // nothing new for it
            asked[k] = want.count + 1;
            CtDepReach r;
            if (!ct_dep_reach(asts[k], want.items, want.count, false, &r) || r.everything) everything = true;
            for (u32 j = 0; j < r.name_count && !everything; j++) grew |= nameset_add(&want, r.names[j], r.lens[j]);
            ct_dep_reach_free(&r);
        }
    }
    if (want.failed) everything = true;
    // Each module's TAC, asked for the wanted names it declares.
    CtName *mine = static_cast<CtName *>(calloc(want.count + 1, sizeof(CtName)));
    if (!mine) everything = true;
    u32 got = 1;
    for (u32 k = 1; k < n; k++) {
        AstModule *d = asts[k];
        TacModule *t = nullptr;
        if (everything) {
            t = h->dep_tac(h->user, d, nullptr, 0, true);
        } else {
            u32 m = 0;
            for (u32 j = 0; j < want.count; j++)
                if (module_declares(d, want.items[j].name, want.items[j].len)) mine[m++] = want.items[j];
            if (m) t = h->dep_tac(h->user, d, mine, m, false);
        }
        if (!t) continue;
        asts[got] = d;
        tacs[got++] = t;
    }
    free(mine);
    nameset_free(&want);
    TacModule *merged = got > 1 ? h->merge(h->user, asts, tacs, got, nullptr, nullptr) : nullptr;
    if (merged) {
        note_merge(tacs, got);
        img->tac = merged;
        img->merged_arena = merged->arena;
    } else {
        note_merge(tacs, 1);
    }
    free(asts);
    free(tacs);
    free(asked);
}

static void drop_merge(CtImage *img) {
    if (img->vm) zirk_vm_destroy(img->vm);
    img->vm = nullptr;
    if (img->merged_arena) zirk_arena_destroy(img->merged_arena);
    img->merged_arena = nullptr;
}

void ct_image_free(ComptimeState *st) {
    CtImage *img = st->image;
    if (!img) return;
    drop_merge(img);
    free(img->entries);
    free(img->fns);
    free(img->errors);
    free(img->unready);
    free(img->refusals);
    free(img);
    st->image = nullptr;
}

// The next run builds the image again: the module changed in a way the
// image's compiled code may rely on (a struct gained fields, a declaration
// with compile-time code of its own was emitted).
void ct_image_invalidate(ComptimeState *st) {
    if (st->image) st->image->built = 0;
}

// The image is current, built now when it was not or when what the entry
// relies on changed since the last build.
bool ct_image_ready(ComptimeState *st) {
    CtImage *img = st->image;
    if (!img) {
        img = static_cast<CtImage *>(calloc(1, sizeof(CtImage)));
        if (!img) return false;
        img->generation = 1;
        st->image = img;
    }
    if (img->built && img->built_generation == img->generation) return !img->failed;
    if (img->built && !img->failed && !img->lowering_failed && img->unready_count == 0) {
        img->built_generation = img->generation;
        return true;
    }
    drop_merge(img);
    img->built = 1;
    img->built_generation = img->generation;
    ct_attr_getters_clear(st);
    img->failed = !collect_entries(st, img) || !build_unit(st, img, false) || !img->tac;
    return !img->failed;
}

bool ct_image_check(ComptimeState *st) {
    CtImage *img = st->image;
    if (!img) {
        img = static_cast<CtImage *>(calloc(1, sizeof(CtImage)));
        if (!img) return false;
        st->image = img;
    }
    img->entry_count = 0;
    img->refusal_count = 0;
    img->built = 1;
    ct_attr_getters_clear(st);
    img->failed = !build_unit(st, img, true);
    return !img->failed;
}
