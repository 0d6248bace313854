// Questions answered from the AST before or while a function is lowered:
// can a value of a type hold a view; is a local reachable through a view or
// alias held elsewhere (shared); is its address taken; does a place
// designate storage a called function could change; can a call write
// module globals. Every answer errs on the safe side: what the analyses
// cannot see through counts as a possible view, alias or write.
#include <cstdlib>
#include <cstring>

#include "lower_ctx.h"


// ---- can a type hold a view

static bool may_view(LowerContext *c, AstTypeRef *t, u32 depth) {
    // Wrappers with a single inner type are followed in this loop, and recursion is kept for types
    // with several parts. Each level costs one depth: a struct at 0 with an array field at 1 whose
    // elements are structs at 2 has those inner fields looked at with depth 3.
    for (;;) {
        // No type at all means no value to hold a view, unlike an alias that resolves to nothing
        // two lines on, which is unknown and so counts as a view.
        if (!t) return false;
        // Bounds the walk over deeply nested types: past eight levels it gives up and reports a
        // possible view.
        if (depth > 8) return true;
        t = lwr_resolve_alias(c, t);
        if (!t) return true;
        switch (t->kind) {
        case TREF_PRIMITIVE: case TREF_FN: return false;
        case TREF_POINTER: case TREF_SLICE: case TREF_COMPONENT: case TREF_EVENT: return true;
        case TREF_ARRAY: case TREF_OPTIONAL: t = t->elem; depth++; continue;
        case TREF_ERROR_UNION:
            // Both halves of an error union lie one level down. The value half is asked
            // recursively, then the loop carries on with the error half, which may be null and
            // then holds nothing.
            depth++;
            if (may_view(c, t->value, depth)) return true;
            t = t->err_type;
            continue;
        case TREF_NAMED: break;
        default: return true;
        }
        ValueKind vk = lwr_vkind_of_type(c, t);
        if (vk.kind == RK_VOID || vk.kind == RK_PTR || vk.kind == RK_SLICE) return true;
        // Named types that lower to some other kind have no fields to look into; what is left
        // below is a struct or a tagged type, told apart by which index is set.
        if (vk.kind != RK_STRUCT) return false;
        if (vk.struct_index >= 0) {
            // A struct with a drop hook is walked like any other: its fields
            // may still view what a dropped copy owned.
            StructLayout *S = &c->structs[vk.struct_index];
            // A layout without its field table cannot be inspected, so it counts as a view.
            if (!S->fields) return true;
            for (u32 f = 0; f < S->field_count; f++)
                if (may_view(c, S->fields[f].type, depth + 1)) return true;
            return false;
        }
        if (vk.tagged_index >= 0) {
            // One variant with a viewing field is enough, since the type alone does not tell which
            // variant a value holds.
            TaggedLayout *T = &c->tagged[vk.tagged_index];
            for (u32 v = 0; v < T->variant_count; v++)
                for (u32 f = 0; f < T->variants[v].field_count; f++)
                    if (may_view(c, T->variants[v].fields[f].type, depth + 1)) return true;
            return false;
        }
        return true;  // a name in neither table
    }
}

bool lwr_type_may_view(LowerContext *c, AstTypeRef *t) { return may_view(c, t, 0); }

// ---- name lists

typedef LwrNameList NameList;

static bool list_has(const NameList *l, const char *name, u32 len) {
    for (u32 i = 0; i < l->count; i++)
        if (lwr_name_eq(l->names[i], l->lens[i], name, len)) return true;
    return false;
}

static void name_mark(LowerContext *c, NameList *l, const char *name, u32 len) {
    // A list works as a set: a repeated name is dropped here, and so is a null one. The name
    // pointer is stored without copying the text, so the text has to outlive the list.
    if (!name || list_has(l, name, len)) return;
    if (l->count == l->cap) {
        // Capacity goes 16, 32, 64 and so on. The old arrays stay in the arena, and the list is
        // switched to the new ones only once both exist, so a failed allocation leaves it usable
        // as it was.
        u32 n = l->cap ? l->cap * 2 : 16;
        const char **nn = static_cast<const char **>(zirk_arena_alloc(c->arena, sizeof(char *) * n, 8));
        u32 *nl = static_cast<u32 *>(zirk_arena_alloc(c->arena, sizeof(u32) * n, 4));
        if (!nn || !nl) return;  // not added: the arena's flag fails the compilation
        if (l->count) {
            memcpy(nn, l->names, sizeof(char *) * l->count);
            memcpy(nl, l->lens, sizeof(u32) * l->count);
        }
        l->names = nn;
        l->lens = nl;
        l->cap = n;
    }
    l->names[l->count] = name;
    l->lens[l->count++] = len;
}

// ---- the body scan

struct CallRef {
    const char *name;
    u32 len;
    u8 view;
};

// The root names used within one call, nested calls included, with repeats kept: sh_call decides
// sharing by counting how often a name turns up.
struct CallList {
    CallRef *refs;
    u32 count;
    u32 cap;
};

// State of one walk over a body. `call` is null outside any call and otherwise points to the list
// of the innermost call being scanned, which lives in that sh_call's frame.
struct ShareScan {
    LowerContext *c;
    CallList *call;
    u8 mode;        // 0 sharing, 1 address-taken
    NameList *out;
};

// Indexing with a range yields a slice over the base, where a plain index picks one element, so
// the two are kept apart throughout these scans.
static bool is_range(const AstExpr *e) { return e && e->kind == EXPR_BINARY && (e->op == TOK_DOTDOT || e->op == TOK_DOTDOT_EQ); }

// The identifier a place expression's path ends in: through fields and
// single-element indexes; null when the path ends elsewhere.
static AstExpr *sh_root(AstExpr *e) {
    while (e) {
        if (e->kind == EXPR_IDENT) return e;
        if (e->kind == EXPR_FIELD) {
            e = e->base;
            continue;
        }
        if (e->kind == EXPR_INDEX && e->index && !is_range(e->index)) {
            e = e->base;
            continue;
        }
        return nullptr;
    }
    return nullptr;
}

static void call_push(CallList *l, const char *name, u32 len, u8 view) {
    // Doubling needs a capacity above zero to start from; sh_call creates its list with 16.
    if (l->count == l->cap) {
        u32 n = l->cap * 2;
        CallRef *p = static_cast<CallRef *>(realloc(l->refs, sizeof(CallRef) * n));
        if (!p) return;
        l->refs = p;
        l->cap = n;
    }
    l->refs[l->count++] = CallRef{name, len, view};
}

static void sh_use_of(ShareScan *s, AstExpr *root, bool view) {
    if (!root) return;
    // Inside a call the use is only recorded, and sh_call judges it once all the arguments are
    // known. Outside one, a view may be kept, so the name is marked at once. In address-taken mode
    // this function marks nothing.
    if (s->call) call_push(s->call, root->name, root->name_len, view ? 1 : 0);
    else if (s->mode == 0 && view) name_mark(s->c, s->out, root->name, root->name_len);
}

static void sh_stmt(ShareScan *s, AstStmt *st);
static void sh_expr(ShareScan *s, AstExpr *e);

// Takes a block or a lone statement, because an else branch or an arm body may be either. Only the
// block case follows `next`; a lone statement's successors are not its own.
static void sh_block(ShareScan *s, AstStmt *b) {
    if (!b) return;
    if (b->kind == STMT_BLOCK) {
        for (AstStmt *x = b->stmts; x; x = x->next) sh_stmt(s, x);
    } else {
        sh_stmt(s, b);
    }
}

static const char *free_fn_name(LowerContext *c, u32 i, u32 *len) {
    *len = c->free_fns[i]->name_len;
    return c->free_fns[i]->name;
}

// The module's first free function of the name, through an index made at the
// first call (a scan per call made lowering quadratic in the calls).
bool lwr_index_free_fns(LowerContext *c) {
    // A nonzero capacity is the sign that the index was built, so later calls return here.
    if (c->free_fn_index.cap) return true;
    u32 n = 0;
    // Two passes over the same source, first counting and then filling, so the table is allocated
    // at its exact size. Functions with a receiver are left out in both.
    if (c->all_fns) {
        for (u32 k = 0; k < c->all_fn_count; k++) n += !c->all_fns[k]->receiver;
    } else {
        for (AstFn *d = c->ast->fns; d; d = d->next) n += !d->receiver;
    }
    // At least one slot is asked for, so a module without free functions does not make a
    // zero-sized request that could look like a failure.
    c->free_fns = static_cast<AstFn **>(zirk_arena_alloc(c->arena, sizeof(AstFn *) * (n ? n : 1), 8));
    if (!c->free_fns) return false;
    c->free_fn_count = 0;
    if (c->all_fns) {
        for (u32 k = 0; k < c->all_fn_count; k++)
            if (!c->all_fns[k]->receiver) c->free_fns[c->free_fn_count++] = c->all_fns[k];
    } else {
        for (AstFn *d = c->ast->fns; d; d = d->next)
            if (!d->receiver) c->free_fns[c->free_fn_count++] = d;
    }
    // The table must be filled before this, because the index reads the names through
    // free_fn_name.
    lwr_index_build(c, &c->free_fn_index, c->free_fn_count, free_fn_name);
    return c->free_fn_index.cap != 0;
}

static AstFn *module_fn(LowerContext *c, const char *name, u32 len) {
    // Null covers both an unknown name and an index that could not be made. The callers treat
    // either as a function they know nothing about.
    if (!lwr_index_free_fns(c)) return nullptr;
    i32 i = lwr_index_find(c, &c->free_fn_index, name, len, free_fn_name);
    return i < 0 ? nullptr : c->free_fns[i];
}

static bool ptr_or_slice(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    return t && (t->kind == TREF_POINTER || t->kind == TREF_SLICE);
}

// Collects the uses in one call and marks a name as shared when it is used at least twice and one
// of those uses is a view. `f(&a)` alone marks nothing, since a single use has no second path to
// the same storage within the call.
static void sh_call(ShareScan *s, AstExpr *e) {
    CallList list = {static_cast<CallRef *>(malloc(sizeof(CallRef) * 16)), 0, 16};
    if (!list.refs) return;
    CallList *outer = s->call;
    s->call = &list;
    AstExpr *callee = e->callee;
    AstFn *known = nullptr;
    if (callee && callee->kind == EXPR_FIELD) {
        // A receiver is counted as a view, so `a.m(a)` gives two uses of `a` with a view among
        // them and marks it.
        sh_use_of(s, sh_root(callee->base), true);
        sh_expr(s, callee->base);
    } else if (callee && callee->kind == EXPR_IDENT) {
        known = module_fn(s->c, callee->name, callee->name_len);
    } else {
        sh_expr(s, callee);
    }
    for (u32 i = 0; i < e->arg_count; i++) {
        AstExpr *a = e->args[i];
        AstExpr *root = sh_root(a);
        // Only arguments that are themselves places are counted here. `&a` and `a[i..j]` have no
        // root by sh_root's rules and are recorded by sh_expr below instead, so one use is not
        // counted twice.
        if (root) {
            bool named = e->arg_names && e->arg_names[i].name;
            // A use counts as by value only for a positional argument of a known function whose
            // parameter is neither pointer nor slice. Named arguments may go to another position,
            // so they are not matched with params[i].
            bool by_value = known && !named && i < known->param_count && !ptr_or_slice(s->c, known->params[i].type);
            sh_use_of(s, root, !by_value);
        }
        sh_expr(s, a);
    }
    // The outer list is restored before judging, as `list` belongs to this frame and must not be
    // reachable through `s` after it is freed.
    s->call = outer;
    if (s->mode == 0)
        for (u32 i = 0; i < list.count; i++) {
            u32 seen = 0;
            bool view = false;
            // For `f(&a, a)` with a by-value second parameter the list is a with view 1, then a
            // with view 0: two seen and one a view, so `a` is marked. For `f(a, a)` with both by
            // value no view is found and nothing is marked.
            for (u32 j = 0; j < list.count; j++)
                if (lwr_name_eq(list.refs[i].name, list.refs[i].len, list.refs[j].name, list.refs[j].len)) {
                    seen++;
                    view = view || list.refs[j].view;
                }
            if (seen >= 2 && view) name_mark(s->c, s->out, list.refs[i].name, list.refs[i].len);
        }
    // The enclosing call sees these uses too, so in `g(f(&a), a)` the inner call finds one use of
    // `a` while the outer one finds two and marks it.
    if (outer)
        for (u32 i = 0; i < list.count; i++) call_push(outer, list.refs[i].name, list.refs[i].len, list.refs[i].view);
    free(list.refs);
}

static void sh_expr(ShareScan *s, AstExpr *e) {
    if (!e) return;
    switch (e->kind) {
    case EXPR_BINARY: sh_expr(s, e->lhs); sh_expr(s, e->rhs); return;
    case EXPR_IF: sh_expr(s, e->cond); sh_expr(s, e->then); sh_expr(s, e->else_); return;
    case EXPR_OR_RETURN: sh_expr(s, e->expr); sh_expr(s, e->value); return;
    case EXPR_FIELD: sh_expr(s, e->base); return;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: sh_expr(s, e->expr); return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) sh_expr(s, e->fields[i].value);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) sh_expr(s, e->elems[i]);
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++) sh_expr(s, e->parts[i]);
        return;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) sh_expr(s, e->args[i]);
        return;
    case EXPR_OR_BLOCK: sh_expr(s, e->expr); sh_block(s, e->block); return;
    case EXPR_INDEX:
        // Slicing views the base's storage, so it is a view use; reading a single element is not.
        if (!e->index || is_range(e->index)) sh_use_of(s, sh_root(e->base), true);
        sh_expr(s, e->base);
        sh_expr(s, e->index);
        return;
    case EXPR_UNARY:
        if (e->op == TOK_AMP) {
            sh_use_of(s, sh_root(e->operand), true);
            // Address-taken mode marks the bare name in `&x`, and also a name that is unwrapped
            // before any fields or elements are taken from it. For a plain `&x.f` the loop ends on
            // the identifier itself, which is not an unwrap, so `x` is not marked in this mode.
            if (s->mode == 1) {
                AstExpr *x = e->operand;
                if (x && x->kind == EXPR_IDENT) {
                    name_mark(s->c, s->out, x->name, x->name_len);
                } else {
                    while (x && (x->kind == EXPR_FIELD || (x->kind == EXPR_INDEX && x->index && !is_range(x->index))))
                        x = x->base;
                    if (x && x->kind == EXPR_UNWRAP && x->expr && x->expr->kind == EXPR_IDENT)
                        name_mark(s->c, s->out, x->expr->name, x->expr->name_len);
                }
            }
        }
        sh_expr(s, e->operand);
        return;
    case EXPR_CALL: sh_call(s, e); return;
    default: return;  // literals, names, pipes, dispatch and async calls, types
    }
}

static void sh_stmt(ShareScan *s, AstStmt *st) {
    if (!st) return;
    switch (st->kind) {
    case STMT_EXPR: case STMT_RETURN: sh_expr(s, st->expr); return;
    case STMT_LET: case STMT_VAR:
        // A place stored into a local declared as pointer or slice stays viewed after the
        // statement, even with no `&` or range written.
        if (st->type && ptr_or_slice(s->c, st->type)) sh_use_of(s, sh_root(st->init), true);  // kept view
        sh_expr(s, st->init);
        return;
    case STMT_CONST: sh_expr(s, st->init); return;
    case STMT_IF: sh_expr(s, st->cond); sh_block(s, st->then); sh_block(s, st->else_); return;
    case STMT_WHILE: sh_expr(s, st->cond); sh_block(s, st->body); return;
    case STMT_FOR: sh_expr(s, st->iter); sh_block(s, st->body); return;
    case STMT_MATCH:
        sh_expr(s, st->subject);
        for (u32 i = 0; i < st->arm_count; i++) sh_block(s, st->arms[i].body);
        return;
    case STMT_BLOCK: sh_block(s, st); return;
    case STMT_DEFER: case STMT_ERRDEFER: sh_stmt(s, st->stmt); return;
    case STMT_ASSIGN: sh_expr(s, st->target); sh_expr(s, st->value); return;
    default: return;
    }
}

static AstStmt *fn_body(LowerContext *c) { return c->cur_fn ? c->cur_fn->body : nullptr; }

static void rescan(LowerContext *c, AstStmt *body, AstStmt **memo_body, NameList *l, u8 mode) {
    // The list is kept per body pointer, so the many questions asked while one function is lowered
    // cost one scan. Resetting the count keeps the arrays for the next body.
    if (*memo_body == body) return;
    *memo_body = body;
    l->count = 0;
    if (!body) return;
    ShareScan s = {c, nullptr, mode, l};
    sh_block(&s, body);
}

static NameList *shared_list(LowerContext *c) { return &c->shared; }
static NameList *addr_list(LowerContext *c) { return &c->addr_taken; }

bool lwr_local_shared(LowerContext *c, const char *name, u32 len) {
    // The scan goes over the whole body, so the answer is the same at every point of the function,
    // including before the line that shares the local.
    rescan(c, fn_body(c), &c->shared_body, shared_list(c), 0);
    return len && list_has(shared_list(c), name, len);
}

bool lwr_local_addr_taken(LowerContext *c, const char *name, u32 len) {
    AstStmt *b = fn_body(c);
    // Unlike the shared list, this one falls back to fn_body_alt when there is no current function
    // or it has no body.
    rescan(c, b ? b : c->fn_body_alt, &c->addr_body, addr_list(c), 1);
    return len && list_has(addr_list(c), name, len);
}

// ---- places a call could change

static bool holds_component(LowerContext *c, i32 g) {
    AstTypeRef *t = lwr_resolve_alias(c, c->globals[g].type);
    return t && t->kind == TREF_COMPONENT;
}

bool lwr_expr_global_place(LowerContext *c, AstExpr *e) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_IDENT: {
        // Locals are looked up first, as they hide globals of the same name. A local counts only
        // when something else can reach it.
        if (lwr_find_local(c, e->name, e->name_len) >= 0) return lwr_local_shared(c, e->name, e->name_len);
        i32 g = lwr_find_global(c, e->name, e->name_len);
        return g >= 0 && !holds_component(c, g);
    }
    case EXPR_FIELD: {
        // The path is checked from its root outwards, and each step must stay inside the same
        // storage: a field of a struct or an element of a fixed array. A step through a pointer or
        // slice leaves that storage and answers false.
        if (!lwr_expr_global_place(c, e->base)) return false;
        AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, e->base));
        return bt && bt->kind == TREF_NAMED && lwr_find_struct(c, bt->name, bt->name_len) >= 0;
    }
    case EXPR_INDEX: {
        if (!e->index || is_range(e->index) || !lwr_expr_global_place(c, e->base)) return false;
        AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, e->base));
        return bt && bt->kind == TREF_ARRAY;
    }
    default: return false;
    }
}

// ---- can a call write globals

struct WrLocal {
    const char *name;
    u32 len;
    AstTypeRef *type;
};

// The state of one write scan, about 12 KB with its 512 names, so it is put on the heap; scans
// nest when one function calls another. With `fn` null it scans a call's arguments in the function
// being lowered and uses that context's locals instead of `locals`.
struct WriteScan {
    LowerContext *c;
    AstFn *fn;
    WrLocal locals[512];
    u32 count;
    u8 writes;
};

static bool fn_may_write(LowerContext *c, AstFn *d);

static void wr_enter(WriteScan *w, const char *name, u32 len, AstTypeRef *t) {
    if (!name || !len) return;
    if (w->count == 512) {
        w->writes = 1;  // too many to follow: may write
        return;
    }
    w->locals[w->count++] = WrLocal{name, len, t};
}

static bool is_local(WriteScan *w, const char *name, u32 len, AstTypeRef **out_type) {
    if (w->fn) {
        // The names were gathered from the whole body without their scopes, newest searched first.
        for (u32 i = w->count; i-- > 0;)
            if (lwr_name_eq(w->locals[i].name, w->locals[i].len, name, len)) {
                // Since scopes are not kept, a name that is also a global might mean the global at
                // this spot, so it is not taken as a local.
                if (lwr_find_global(w->c, name, len) >= 0) return false;
                *out_type = w->locals[i].type;
                return true;
            }
        return false;
    }
    i32 l = lwr_find_local(w->c, name, len);
    if (l < 0) return false;
    *out_type = w->c->locals[l].type;
    return true;
}

// Gathers the declared names before scan_stmt runs, since is_local can only answer from a filled
// list.
static void collect_stmt(WriteScan *w, AstStmt *s);

static void collect_expr(WriteScan *w, AstExpr *e) {
    // Only an or-block standing directly as an initialiser or expression statement is entered.
    // Names declared in one nested deeper, say in an argument, are not gathered here.
    if (e && e->kind == EXPR_OR_BLOCK) {
        collect_expr(w, e->expr);
        collect_stmt(w, e->block);
    }
}

static void collect_stmt(WriteScan *w, AstStmt *s) {
    if (!s) return;
    switch (s->kind) {
    case STMT_LET: case STMT_VAR: case STMT_CONST:
        wr_enter(w, s->var_name, s->var_name_len, s->type);
        if (s->kind != STMT_CONST) collect_expr(w, s->init);
        return;
    case STMT_EXPR: collect_expr(w, s->expr); return;
    case STMT_IF: collect_stmt(w, s->then); collect_stmt(w, s->else_); return;
    case STMT_WHILE: collect_stmt(w, s->body); return;
    case STMT_FOR:
        // Loop names and match bindings carry no type here. Assigning to the name as a whole is
        // still followed, as that needs no type.
        wr_enter(w, s->var_name, s->var_name_len, nullptr);
        wr_enter(w, s->index_name, s->index_name_len, nullptr);
        collect_stmt(w, s->body);
        return;
    case STMT_MATCH:
        for (u32 i = 0; i < s->arm_count; i++) {
            for (u32 b = 0; b < s->arms[i].binding_count; b++)
                wr_enter(w, s->arms[i].bindings[b].name, s->arms[i].bindings[b].name_len, nullptr);
            collect_stmt(w, s->arms[i].body);
        }
        return;
    case STMT_BLOCK:
        for (AstStmt *x = s->stmts; x; x = x->next) collect_stmt(w, x);
        return;
    case STMT_DEFER: case STMT_ERRDEFER: collect_stmt(w, s->stmt); return;
    default: return;
    }
}

// Looks for the first thing that may write a global. `writes` only ever goes from 0 to 1, and once
// set the remaining work is cut short.
static void scan_stmt(WriteScan *w, AstStmt *s);

static void scan_expr(WriteScan *w, AstExpr *e) {
    if (!e || w->writes) return;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_IDENT:
    case EXPR_TYPE: return;
    case EXPR_BINARY:
        // With operators in the module, a binary expression may be a call that is not resolved
        // here, so it counts as a write. The same goes for unary minus below.
        if (module_has_operators(w->c)) {
            w->writes = 1;
            return;
        }
        scan_expr(w, e->lhs);
        scan_expr(w, e->rhs);
        return;
    case EXPR_UNARY:
        if (e->op == TOK_MINUS && module_has_operators(w->c)) {
            w->writes = 1;
            return;
        }
        scan_expr(w, e->operand);
        return;
    case EXPR_CALL: {
        AstExpr *cl = e->callee;
        AstTypeRef *lt = nullptr;
        // Only a plain name that is not a local and leads to a module function can be followed. A
        // call through a local function value, or of a method, counts as a write.
        AstFn *d = cl && cl->kind == EXPR_IDENT && !is_local(w, cl->name, cl->name_len, &lt)
                       ? module_fn(w->c, cl->name, cl->name_len)
                       : nullptr;
        if (!d || fn_may_write(w->c, d)) {
            w->writes = 1;
            return;
        }
        for (u32 i = 0; i < e->arg_count && !w->writes; i++) scan_expr(w, e->args[i]);
        return;
    }
    case EXPR_INDEX: scan_expr(w, e->base); scan_expr(w, e->index); return;
    case EXPR_OR_RETURN: scan_expr(w, e->expr); scan_expr(w, e->value); return;
    case EXPR_FIELD: scan_expr(w, e->base); return;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: scan_expr(w, e->expr); return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) scan_expr(w, e->fields[i].value);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) scan_expr(w, e->elems[i]);
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++) scan_expr(w, e->parts[i]);
        return;
    case EXPR_OR_BLOCK: scan_expr(w, e->expr); scan_stmt(w, e->block); return;
    case EXPR_IF: scan_expr(w, e->cond); scan_expr(w, e->then); scan_expr(w, e->else_); return;
    case EXPR_BUILTIN:
        // Only these four builtins are passed through to their arguments. The length is compared
        // first, so memcmp stays within the name.
        if (!(e->name_len == 4 && memcmp(e->name, "trap", 4) == 0) && !(e->name_len == 6 && memcmp(e->name, "sizeof", 6) == 0) &&
            !(e->name_len == 6 && memcmp(e->name, "assert", 6) == 0) && !(e->name_len == 7 && memcmp(e->name, "alignof", 7) == 0)) {
            w->writes = 1;
            return;
        }
        for (u32 i = 0; i < e->arg_count; i++) scan_expr(w, e->args[i]);
        return;
    default: w->writes = 1; return;  // pipes, dispatch and async calls, the rest
    }
}

// An assignment writes only the function's own locals when its target's
// path runs from a local through fixed-array elements and struct fields.
static bool local_write(WriteScan *w, AstExpr *target) {
    AstExpr *path[32];
    u32 n = 0;
    AstExpr *e = target;
    while (e && (e->kind == EXPR_FIELD || e->kind == EXPR_INDEX)) {
        // A path longer than 32 steps is not followed and counts as a write to something else.
        if (n == 32) return false;
        path[n++] = e;
        e = e->base;
    }
    AstTypeRef *t = nullptr;
    if (!e || e->kind != EXPR_IDENT || !is_local(w, e->name, e->name_len, &t)) return false;
    LowerContext *c = w->c;
    // The path was stored outermost step first, so it is replayed backwards from the local. For
    // `a.b[i] = v`, path[0] is the index and path[1] the field: `b` is found in the struct of `a`,
    // then its type must be a fixed array. A bare `a = v` has no steps and is local at once.
    while (n-- > 0) {
        AstExpr *p = path[n];
        t = lwr_resolve_alias(c, t);
        if (!t) return false;
        if (p->kind == EXPR_INDEX) {
            // A slice or pointer element lies outside the local, so such a write is not a local
            // one.
            if (t->kind != TREF_ARRAY || !p->index || is_range(p->index)) return false;
            t = t->elem;
        } else {
            if (t->kind != TREF_NAMED) return false;
            i32 s = lwr_find_struct(c, t->name, t->name_len);
            if (s < 0 || !c->structs[s].fields) return false;
            i32 f = lwr_struct_field_index(c, s, p->name, p->name_len);
            if (f < 0) return false;
            t = c->structs[s].fields[f].type;
        }
    }
    return true;
}

static void scan_stmt(WriteScan *w, AstStmt *s) {
    if (!s || w->writes) return;
    switch (s->kind) {
    case STMT_EXPR: case STMT_RETURN: scan_expr(w, s->expr); return;
    case STMT_LET: case STMT_VAR: case STMT_CONST: scan_expr(w, s->init); return;
    case STMT_IF: scan_expr(w, s->cond); scan_stmt(w, s->then); scan_stmt(w, s->else_); return;
    case STMT_WHILE: scan_expr(w, s->cond); scan_stmt(w, s->body); return;
    case STMT_FOR: scan_expr(w, s->iter); scan_stmt(w, s->body); return;
    case STMT_MATCH:
        scan_expr(w, s->subject);
        for (u32 i = 0; i < s->arm_count; i++) scan_stmt(w, s->arms[i].body);
        return;
    case STMT_BLOCK:
        for (AstStmt *x = s->stmts; x && !w->writes; x = x->next) scan_stmt(w, x);
        return;
    case STMT_DEFER: case STMT_ERRDEFER: scan_stmt(w, s->stmt); return;
    case STMT_BREAK: case STMT_CONTINUE: return;
    case STMT_ASSIGN:
        if (!local_write(w, s->target)) {
            w->writes = 1;
            return;
        }
        // A local target may still hold calls in its index expressions, so it is scanned as well
        // as the value.
        scan_expr(w, s->target);
        scan_expr(w, s->value);
        return;
    default: w->writes = 1; return;
    }
}

// The memo's index by function: a function's entry is found in a few looks
// however many the memo holds (a `main` that calls every function asks it
// about each of them).
static u32 wr_hash(const AstFn *d, u32 mask) { return static_cast<u32>(zirk_ptr_hash(d)) & mask; }

static bool wr_index_valid(const LowerContext *c) {
    // The index counts only while it belongs to this context and describes the current list. A
    // context copied from another would carry its pointers, and the wr_index_of test makes it
    // build a table of its own.
    return c->wr_index && c->wr_index_of == c && c->wr_index_fns == c->wr_fns && c->wr_index_count == c->wr_count;
}

static void wr_index_put(LowerContext *c, u32 i) {
    // The capacity is a power of two, so the mask replaces a division. Slots hold the entry number
    // plus one, because 0 means empty: entry 0 is stored as 1. Probing ends because at most half
    // the slots are used.
    u32 mask = c->wr_index_cap - 1;
    u32 h = wr_hash(c->wr_fns[i], mask);
    while (c->wr_index[h]) h = (h + 1) & mask;
    c->wr_index[h] = i + 1;
}

// An index that matches the list and has room for one more at half load;
// false when it cannot be made (the list is then searched in order).
static bool wr_index_ready(LowerContext *c) {
    bool valid = wr_index_valid(c);
    // With 64 slots, 31 entries still pass (2 * 32 = 64), while 32 need 66 and lead to a table of
    // 128.
    if (valid && 2ull * (c->wr_count + 1) <= c->wr_index_cap) return true;
    u64 cap = valid ? 2ull * c->wr_index_cap : 64;
    while (cap < 2ull * (c->wr_count + 1)) cap *= 2;
    // Slot numbers and the mask are u32, and 2^31 is the largest power of two that keeps within
    // them.
    if (cap > (1ull << 31)) return false;
    // wr_index_put takes a zero slot as free, so the table has to start out zeroed.
    u32 *t = zirk_arena_table<u32>(c->arena, cap);
    if (!t) return false;
    c->wr_index = t;
    c->wr_index_cap = static_cast<u32>(cap);
    c->wr_index_of = c;
    c->wr_index_fns = c->wr_fns;
    for (u32 i = 0; i < c->wr_count; i++) wr_index_put(c, i);
    c->wr_index_count = c->wr_count;
    return true;
}

// Memo entries looked at by wr_slot on this thread, summed over its calls.
static thread_local u64 g_wr_probes;

u64 zirk_lower_write_memo_probes(void) { return g_wr_probes; }

// The memo entry of a function, appended in state 0 when absent; null when
// the memo cannot grow.
static u8 *wr_slot(LowerContext *c, AstFn *d) {
    // States are 0 for undecided, 1 for being analysed, 2 for no writes and 3 for may write. The
    // returned pointer holds only until the next append, which can move the arrays.
    bool indexed = wr_index_ready(c);
    u64 probes = 0;
    u8 *found = nullptr;
    if (indexed) {
        u32 mask = c->wr_index_cap - 1;
        for (u32 h = wr_hash(d, mask); c->wr_index[h] && !found; h = (h + 1) & mask, probes++)
            if (c->wr_fns[c->wr_index[h] - 1] == d) found = &c->wr_states[c->wr_index[h] - 1];
    } else {
        for (u32 i = 0; i < c->wr_count && !found; i++, probes++)
            if (c->wr_fns[i] == d) found = &c->wr_states[i];
    }
    g_wr_probes += probes;
    if (found) return found;
    if (c->wr_count == c->wr_cap) {
        u32 n = c->wr_cap ? c->wr_cap * 2 : 64;
        AstFn **f = static_cast<AstFn **>(zirk_arena_alloc(c->arena, sizeof(AstFn *) * n, 8));
        u8 *st = static_cast<u8 *>(zirk_arena_alloc(c->arena, n, 1));
        if (!f || !st) return nullptr;
        if (c->wr_count) {
            memcpy(f, c->wr_fns, sizeof(AstFn *) * c->wr_count);
            memcpy(st, c->wr_states, c->wr_count);
        }
        c->wr_fns = f;
        c->wr_states = st;
        c->wr_cap = n;
    }
    c->wr_fns[c->wr_count] = d;
    c->wr_states[c->wr_count] = 0;
    // The function is stored in the list before this, because wr_index_put hashes it from there.
    // The index count is set one ahead to match the list once the return below has raised it.
    if (indexed) {
        // The index stays that of the list, which may have moved.
        c->wr_index_fns = c->wr_fns;
        wr_index_put(c, c->wr_count);
        c->wr_index_count = c->wr_count + 1;
    }
    return &c->wr_states[c->wr_count++];
}

static bool writes_unseen(const AstFn *d) {
    return !d->body || d->is_extern || d->is_stub || d->is_bytecode || d->is_comptime || d->receiver;
}

// Zero means nothing is published yet; otherwise it is 2 or 3 as in the memo. The acquire load
// pairs with the release store in lwr_publish_writes.
static u8 published_writes(const AstFn *d) { return __atomic_load_n(&d->lower_writes, __ATOMIC_ACQUIRE); }

// A body's tree is looked at only while pinned: the job that gives it back
// publishes what others read of it first, then takes the pins from none to
// LWR_TREE_GONE. A pin taken before that keeps the tree; one taken after it
// finds what was published (all in one sequentially consistent order).
bool lwr_tree_pin(AstFn *d) {
    // The count is raised even when the answer is false, so the caller has to unpin in both cases,
    // as fn_may_write does.
    return !(__atomic_fetch_add(&d->lower_tree_pins, 1, __ATOMIC_SEQ_CST) & LWR_TREE_GONE);
}

void lwr_tree_unpin(AstFn *d) { __atomic_fetch_sub(&d->lower_tree_pins, 1, __ATOMIC_SEQ_CST); }

bool lwr_tree_retire(AstFn *d) {
    u8 none = 0;
    // Succeeds only from exactly zero, so it returns false while a pin is held and also when the
    // tree was already retired.
    return __atomic_compare_exchange_n(&d->lower_tree_pins, &none, static_cast<u8>(LWR_TREE_GONE), false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

static bool fn_may_write(LowerContext *c, AstFn *d) {
    // The cheap answers come first: functions whose body is not followed, then what another job
    // published, then this context's memo. Only after those is the tree pinned and scanned.
    if (writes_unseen(d)) return true;
    if (u8 v = published_writes(d)) return v == 3;
    u8 *m = wr_slot(c, d);
    if (!m) return true;
    if (*m == 2) return false;
    // If `f` calls `g` and `g` calls `f`, the scan of `g` finds `f` in state 1 and takes it as
    // writing. Both end in state 3, so a followed recursion is reported as a possible write.
    if (*m != 0) return true;  // 3, or 1: a recursive call reached during the analysis
    *m = 1;
    // Published meanwhile (and the tree perhaps gone): taken as it is.
    bool pinned = lwr_tree_pin(d);
    // Asked again after pinning, because the answer may have been published and the tree given
    // back since the first look.
    if (u8 v = published_writes(d)) {
        lwr_tree_unpin(d);
        *wr_slot(c, d) = v;
        return v == 3;
    }
    if (!pinned) {  // gone with nothing published: never so
        lwr_tree_unpin(d);
        *wr_slot(c, d) = 3;
        return true;
    }
    // The scan's names die with it: off the heap, not left in the arena.
    WriteScan *w = static_cast<WriteScan *>(malloc(sizeof(WriteScan)));
    if (!w) {
        lwr_tree_unpin(d);
        *wr_slot(c, d) = 3;
        return true;
    }
    w->c = c;
    w->fn = d;
    w->count = 0;
    w->writes = 0;
    // Parameters are the function's own locals, so assigning to one, or to a struct field inside
    // it, is not a global write.
    for (u32 i = 0; i < d->param_count; i++) wr_enter(w, d->params[i].name, d->params[i].name_len, d->params[i].type);
    collect_stmt(w, d->body);
    scan_stmt(w, d->body);
    bool writes = w->writes != 0;
    free(w);
    // The pin is held until the last read of the body, and the scratch names that point into the
    // tree are gone by now.
    lwr_tree_unpin(d);
    // The slot is looked up afresh, since scanning the callees may have appended entries and moved
    // the states `m` pointed into.
    u8 *again = wr_slot(c, d);
    if (again) *again = writes ? 3 : 2;
    return writes;
}

void lwr_publish_writes(LowerContext *c, AstFn *d) {
    if (writes_unseen(d) || published_writes(d)) return;
    // Has to run while the body can still be read, before the tree is retired: later readers that
    // find the tree gone rely on this value.
    bool writes = fn_may_write(c, d);
    __atomic_store_n(&d->lower_writes, static_cast<u8>(writes ? 3 : 2), __ATOMIC_RELEASE);
}

// True when the answer can be had without looking at the body.
bool lwr_writes_known(const AstFn *d) { return writes_unseen(d) || published_writes(d) != 0; }

bool lwr_call_may_write_globals(LowerContext *c, AstFn *callee, AstExpr *call) {
    if (!callee || callee->receiver) return true;
    // The callee is asked first, and only when it does not write are the arguments scanned, since
    // evaluating them can make calls of its own.
    if (fn_may_write(c, callee) || !call || call->kind != EXPR_CALL) return true;
    WriteScan *w = static_cast<WriteScan *>(malloc(sizeof(WriteScan)));
    if (!w) return true;
    w->c = c;
    w->fn = nullptr;
    w->count = 0;
    w->writes = 0;
    for (u32 i = 0; i < call->arg_count && !w->writes; i++) scan_expr(w, call->args[i]);
    bool writes = w->writes != 0;
    free(w);
    return writes;
}

// ---- private copies of arguments a call could change

// A place a called function could change, holding a value passed by address.
static bool global_wide_place(LowerContext *c, AstExpr *e) {
    if (!lwr_expr_global_place(c, e)) return false;
    ValueKind vk = lwr_expr_vkind(c, e);
    // Vectors are left out although they are wide.
    return lwr_vkind_is_wide(vk) && vk.kind != RK_VECTOR;
}

bool lwr_call_copies_globals(LowerContext *c, AstFn *callee, AstExpr *call, AstExpr *by_value_receiver) {
    if (!callee || !call) return false;
    // Looks for at least one such place first, which spares the type and write analyses for calls
    // that pass none.
    bool any = by_value_receiver && global_wide_place(c, by_value_receiver);
    for (u32 i = 0; i < call->arg_count && !any; i++) any = global_wide_place(c, call->args[i]);
    if (!any) return false;
    // A result that may view its argument must view the place itself.
    if (lwr_type_may_view(c, callee->result)) return false;
    // A method counts as writing without being analysed, in line with writes_unseen.
    return callee->receiver ? true : lwr_call_may_write_globals(c, callee, call);
}

u32 lwr_global_arg_copy(LowerContext *c, AstExpr *a, u32 want, AstTypeRef *param_type) {
    // TAC_NONE says no copy was made. It is returned before the argument is lowered, so nothing
    // has been emitted for it and the caller can still lower it itself.
    if (!param_type || !global_wide_place(c, a)) return TAC_NONE;
    ValueKind vk = lwr_expr_vkind(c, a);
    if (want == RK_PTR) return TAC_NONE;
    // A slice is copied only from an argument that already is an unmanaged slice; an array passed
    // as a slice is turned away because its kind differs. For other wants the argument must have
    // that very kind, with no conversion.
    if (want == RK_SLICE ? vk.kind != RK_SLICE || lwr_vkind_managed(c, vk) : want != vk.kind) return TAC_NONE;
    SrcLoc at = a->loc;
    u32 v = lwr_lower_expr_as(c, a, want, param_type);
    u32 size = lwr_vkind_size(c, vk);
    u32 copy = lwr_alloca(c, size, at);
    if (vk.kind == RK_STRING || vk.kind == RK_SLICE) tac_fn_set_reg_type(lwr_fn(c), copy, vk.kind);
    // The raw bytes go first, because the copy in place below works on a value already sitting in
    // the new storage.
    lwr_copy_bytes(c, copy, v, size, at);
    if (lwr_vkind_managed(c, vk)) {
        lwr_emit_copy_in_place(c, copy, vk, at);
        lwr_temp_add(c, copy, vk);  // the copy is the statement's to drop
    }
    return copy;
}
