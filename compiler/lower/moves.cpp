// Moves of managed locals: the last use of a local may take its value over
// instead of copying it, and the local is then not dropped. The decision
// reads the statements around the use: the local must be declared by an
// earlier statement of the same list, the statements between and after must
// keep no view or address of it, and nothing after the use may mention it.
// A mention scan counts the uses of one name; a use in a position that may
// keep a view or an address of the value (a borrowing position) rejects the
// scan, and every rejection means "copy".
#include <cstring>

#include "lower_ctx.h"

namespace {

struct MoveScan {
    const char *name;
    u32 len;
    u32 count;
    bool rejected;
    bool saw_or;
};

constexpr u32 k_scan_depth = 200;

}  // namespace

static bool same_name(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

static void scan_expr(LowerContext *c, MoveScan *m, AstExpr *e, bool borrow, u32 depth);
static void scan_stmt(LowerContext *c, MoveScan *m, AstStmt *s, u32 depth);

// A call's argument borrows unless the callee is known and the parameter
// it meets takes the value itself (not a pointer or a view of it).
static bool arg_borrows(LowerContext *c, AstFn *d, u32 first, AstExpr *call, u32 i, u32 *pos) {
    if (!d) return true;
    i32 p = -1;
    const char *an = call->arg_names ? call->arg_names[i].name : nullptr;
    if (an) {
        for (u32 k = first; k < d->param_count; k++)
            if (same_name(d->params[k].name, d->params[k].name_len, an, call->arg_names[i].len)) p = static_cast<i32>(k);
    } else if (*pos < d->param_count) {
        p = static_cast<i32>((*pos)++);
    }
    if (p < 0 || !d->params[p].type) return true;
    u32 want = lwr_resolve_rtype(c, d->params[p].type);
    return want == RK_PTR || want == RK_SLICE;
}

static void scan_call(LowerContext *c, MoveScan *m, AstExpr *e, bool callee_borrows, u32 depth) {
    AstExpr *callee = e->callee;
    scan_expr(c, m, callee, callee_borrows || (callee && callee->kind == EXPR_FIELD), depth);
    i32 f = lwr_find_call_fn(c, e);
    AstFn *d = f >= 0 && static_cast<u32>(f) < c->ast_fn_count ? c->ast_fns[f] : nullptr;
    u32 first = d && d->receiver && callee && callee->kind == EXPR_FIELD ? 1 : 0;
    u32 pos = first;
    for (u32 i = 0; i < e->arg_count && !m->rejected; i++) scan_expr(c, m, e->args[i], arg_borrows(c, d, first, e, i, &pos), depth);
}

static bool is_range(const AstExpr *e) { return e && e->kind == EXPR_BINARY && (e->op == TOK_DOTDOT || e->op == TOK_DOTDOT_EQ); }

static void scan_expr(LowerContext *c, MoveScan *m, AstExpr *e, bool borrow, u32 depth) {
    if (!e || m->rejected) return;
    if (depth > k_scan_depth) {
        m->rejected = true;
        return;
    }
    depth++;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_TYPE: return;
    case EXPR_IDENT:
        if (same_name(e->name, e->name_len, m->name, m->len)) {
            m->count++;
            if (borrow) m->rejected = true;
        }
        return;
    case EXPR_BINARY:
        scan_expr(c, m, e->lhs, false, depth);
        scan_expr(c, m, e->rhs, false, depth);
        return;
    case EXPR_UNARY: scan_expr(c, m, e->operand, borrow || e->op == TOK_AMP, depth); return;
    case EXPR_CALL: scan_call(c, m, e, false, depth); return;
    case EXPR_INDEX:
        scan_expr(c, m, e->base, borrow || is_range(e->index), depth);
        scan_expr(c, m, e->index, false, depth);
        return;
    case EXPR_FIELD: scan_expr(c, m, e->base, borrow, depth); return;
    case EXPR_IS:
    case EXPR_UNWRAP: scan_expr(c, m, e->expr, borrow, depth); return;
    case EXPR_AS: scan_expr(c, m, e->expr, true, depth); return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) scan_expr(c, m, e->fields[i].value, false, depth);
        return;
    case EXPR_PIPE:
        scan_expr(c, m, e->lhs, true, depth);
        scan_expr(c, m, e->rhs, true, depth);
        return;
    case EXPR_OR_RETURN:
        m->saw_or = true;
        scan_expr(c, m, e->expr, borrow, depth);
        scan_expr(c, m, e->value, false, depth);
        return;
    case EXPR_OR_BLOCK:
        m->saw_or = true;
        scan_expr(c, m, e->expr, borrow, depth);
        scan_stmt(c, m, e->block, depth);
        return;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) scan_expr(c, m, e->args[i], true, depth);
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++) scan_expr(c, m, e->parts[i], false, depth);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) scan_expr(c, m, e->elems[i], false, depth);
        return;
    case EXPR_METHOD_CALL:
        scan_expr(c, m, e->receiver, true, depth);
        for (u32 i = 0; i < e->arg_count; i++) scan_expr(c, m, e->args[i], true, depth);
        return;
    case EXPR_IF:
        scan_expr(c, m, e->cond, false, depth);
        scan_expr(c, m, e->then, borrow, depth);
        scan_expr(c, m, e->else_, borrow, depth);
        return;
    case EXPR_ASYNC_CALL:
        if (e->call && e->call->kind == EXPR_CALL) {
            scan_expr(c, m, e->call->callee, true, depth);
            for (u32 i = 0; i < e->call->arg_count; i++) scan_expr(c, m, e->call->args[i], false, depth);
        } else {
            scan_expr(c, m, e->call, true, depth);
        }
        // A handler bound to the call runs later: it may not see the value.
        for (u32 i = 0; i < e->binding_count; i++) scan_expr(c, m, e->bindings[i].value, true, depth);
        return;
    default: m->rejected = true; return;
    }
}

// A declared type through which the initial value is only viewed.
static bool views_value(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    if (!t) return false;
    if (t->kind == TREF_POINTER || t->kind == TREF_SLICE) return true;
    if (t->kind != TREF_OPTIONAL) return false;
    AstTypeRef *p = lwr_resolve_alias(c, t->elem);
    return p && p->kind == TREF_POINTER;
}

// An assignment's value is taken by its target unless the target is a
// pointer, a view or an optional pointer, or not a local at all.
static bool assign_value_borrows(LowerContext *c, AstExpr *target) {
    if (!target || target->kind != EXPR_IDENT) return true;
    i32 l = lwr_find_local(c, target->name, target->name_len);
    if (l < 0) return true;
    const LowerLocal *L = &c->locals[l];
    if (L->rtype == RK_PTR || L->vk.kind == RK_SLICE || L->rtype == RK_SLICE) return true;
    return views_value(c, L->type);
}

static void scan_stmt(LowerContext *c, MoveScan *m, AstStmt *s, u32 depth) {
    if (!s || m->rejected) return;
    if (depth > k_scan_depth) {
        m->rejected = true;
        return;
    }
    depth++;
    switch (s->kind) {
    case STMT_EXPR:
    case STMT_RETURN: scan_expr(c, m, s->expr, false, depth); return;
    case STMT_LET:
    case STMT_VAR: scan_expr(c, m, s->init, views_value(c, s->type), depth); return;
    case STMT_CONST: scan_expr(c, m, s->init, true, depth); return;
    case STMT_IF:
        scan_expr(c, m, s->cond, false, depth);
        scan_stmt(c, m, s->then, depth);
        scan_stmt(c, m, s->else_, depth);
        return;
    case STMT_WHILE:
        scan_expr(c, m, s->cond, false, depth);
        scan_stmt(c, m, s->body, depth);
        return;
    case STMT_FOR:
        scan_expr(c, m, s->iter, false, depth);
        scan_stmt(c, m, s->body, depth);
        return;
    case STMT_MATCH:
        scan_expr(c, m, s->subject, false, depth);
        for (u32 i = 0; i < s->arm_count && !m->rejected; i++) scan_stmt(c, m, s->arms[i].body, depth);
        return;
    case STMT_BLOCK:
        for (AstStmt *t = s->stmts; t && !m->rejected; t = t->next) scan_stmt(c, m, t, depth);
        return;
    case STMT_BREAK:
    case STMT_CONTINUE: return;
    case STMT_DEFER:
    case STMT_ERRDEFER: {
        // A deferred statement runs at the scope's end, after any use.
        MoveScan d = {m->name, m->len, 0, false, false};
        scan_stmt(c, &d, s->stmt, depth);
        if (d.count || d.rejected) m->rejected = true;
        return;
    }
    case STMT_ASSIGN:
        scan_expr(c, m, s->target, false, depth);
        scan_expr(c, m, s->value, assign_value_borrows(c, s->target), depth);
        return;
    default: m->rejected = true; return;
    }
}

// True for every expression that may run a call (or anything that is not a
// plain read of names and literals through operators and fields).
static bool has_call(const AstExpr *e, u32 depth) {
    if (!e) return false;
    if (depth > k_scan_depth) return true;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_IDENT: return false;
    case EXPR_BINARY: return has_call(e->lhs, depth + 1) || has_call(e->rhs, depth + 1);
    case EXPR_UNARY: return has_call(e->operand, depth + 1);
    case EXPR_FIELD: return has_call(e->base, depth + 1);
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++)
            if (has_call(e->fields[i].value, depth + 1)) return true;
        return false;
    default: return true;
    }
}

void lwr_stmt_push(LowerContext *c, AstStmt *s) {
    if (c->stmt_depth < LWR_STMT_STACK) c->stmt_stack[c->stmt_depth] = s;
    c->stmt_depth++;
}

void lwr_stmt_pop(LowerContext *c) {
    if (c->stmt_depth) c->stmt_depth--;
}

AstStmt *lwr_innermost_stmt(LowerContext *c) {
    return c->stmt_depth >= 1 && c->stmt_depth <= LWR_STMT_STACK ? c->stmt_stack[c->stmt_depth - 1] : nullptr;
}

bool lwr_try_move_local(LowerContext *c, AstExpr *x, AstExpr *id) {
    if (!x || !id || id->kind != EXPR_IDENT) return false;
    if (c->defer_depth || c->inline_result_local >= 0) return false;
    AstStmt *s = lwr_innermost_stmt(c);
    if (!s) return false;
    // The statement must store x: a declaration's initial value, or the
    // plain assignment of the name to a local or a module global.
    if (s->kind == STMT_LET || s->kind == STMT_VAR) {
        if (s->init != x) return false;
    } else if (s->kind == STMT_ASSIGN) {
        AstExpr *t = s->target;
        if (s->op != TOK_ASSIGN || s->value != id || x != id || !t || t->kind != EXPR_IDENT) return false;
        i32 tl = lwr_find_local(c, t->name, t->name_len);
        if (tl >= 0 ? c->locals[tl].is_param != 0 : lwr_find_global(c, t->name, t->name_len) < 0) return false;
    } else {
        return false;
    }
    i32 l = lwr_find_local(c, id->name, id->name_len);
    if (l < 0) return false;
    LowerLocal *L = &c->locals[l];
    if (L->is_param || !L->decl_stmt || L->moved_from) return false;
    LowerCleanup *entry = nullptr;
    for (u32 i = c->cleanup_count; i-- > 0;)
        if (c->cleanups[i].kind == LWR_CLEAN_DROP && c->cleanups[i].local == l) {
            entry = &c->cleanups[i];
            break;
        }
    if (!entry || !entry->live) return false;

    // Reassigned next: the value goes, and the assignment that follows
    // gives the local a new one without dropping the old.
    AstStmt *next = s->next;
    u32 vk = L->vk.kind;
    bool layout = vk == RK_STRING || (vk == RK_STRUCT && (L->vk.struct_index >= 0 || L->vk.tagged_index >= 0));
    if (next && next->kind == STMT_ASSIGN && next->op == TOK_ASSIGN && next->target && next->target->kind == EXPR_IDENT &&
        same_name(next->target->name, next->target->name_len, L->name, L->name_len) && layout) {
        MoveScan here = {L->name, L->name_len, 0, false, false};
        scan_stmt(c, &here, s, 0);
        MoveScan value = {L->name, L->name_len, 0, false, false};
        scan_expr(c, &value, next->value, false, 0);
        if (!here.rejected && here.count == 1 && !here.saw_or && !value.rejected && value.count == 0 && !value.saw_or &&
            !has_call(next->value, 0)) {
            L->moved_from = 1;
            return true;
        }
    }

    // The use must be a later statement of the declaration's own list.
    MoveScan m = {L->name, L->name_len, 0, false, false};
    AstStmt *t = L->decl_stmt->next;
    for (; t && t != s; t = t->next) {
        scan_stmt(c, &m, t, 0);
        if (m.rejected) return false;
    }
    if (!t) return false;
    m.count = 0;
    scan_stmt(c, &m, s, 0);
    if (m.rejected || m.count != 1 || m.saw_or) return false;
    m.count = 0;
    for (t = s->next; t; t = t->next) {
        scan_stmt(c, &m, t, 0);
        if (m.rejected || m.count) return false;
    }
    entry->live = 0;
    return true;
}

bool lwr_defers_mention_local(LowerContext *c, i32 local, u32 from) {
    if (local < 0 || static_cast<u32>(local) >= c->local_count) return false;
    const LowerLocal *L = &c->locals[local];
    for (u32 i = from; i < c->cleanup_count; i++) {
        const LowerCleanup *e = &c->cleanups[i];
        if (e->kind == LWR_CLEAN_DROP || !e->live) continue;
        MoveScan m = {L->name, L->name_len, 0, false, false};
        scan_stmt(c, &m, e->stmt, 0);
        if (m.count || m.rejected) return true;
    }
    return false;
}

bool lwr_local_moves_as(LowerContext *c, AstExpr *e, ValueKind vk) {
    if (!e || e->kind != EXPR_IDENT || !lwr_vkind_managed(c, vk) || vk.kind == RK_FALLIBLE) return false;
    i32 l = lwr_find_local(c, e->name, e->name_len);
    return l >= 0 && c->locals[l].is_wide && memcmp(&c->locals[l].vk, &vk, sizeof vk) == 0;
}

bool lwr_take_moved_from(LowerContext *c, AstExpr *target) {
    if (!target || target->kind != EXPR_IDENT) return false;
    i32 l = lwr_find_local(c, target->name, target->name_len);
    if (l < 0 || !c->locals[l].moved_from) return false;
    c->locals[l].moved_from = 0;
    return true;
}
