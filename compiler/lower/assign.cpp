// Assignment and compound assignment. A plain assignment lowers its value
// before any part of its target. A compound assignment to anything but a
// scalar local or global computes the place's address once, keeps it in a
// hidden pointer local and reads the old value through it, so an index
// with side effects (a[f()] += 1) runs once.
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

// True when the place runs a call, or holds anything other than names,
// numeric literals, operators, fields, indexes, casts and unwraps, outside
// its index operands: such a place can't be evaluated once and read twice.
static bool place_path_calls(const AstExpr *e, u32 depth) {
    if (!e) return false;
    if (depth > 200) return true;
    switch (e->kind) {
    case EXPR_IDENT: case EXPR_INT: case EXPR_FLOAT: case EXPR_COLOR: case EXPR_BOOL: return false;
    case EXPR_BINARY: return place_path_calls(e->lhs, depth + 1) || place_path_calls(e->rhs, depth + 1);
    case EXPR_UNARY: return place_path_calls(e->operand, depth + 1);
    case EXPR_INDEX: case EXPR_FIELD: return place_path_calls(e->base, depth + 1);
    case EXPR_AS: case EXPR_UNWRAP: return place_path_calls(e->expr, depth + 1);
    default: return true;
    }
}

// Stores `v`, a value of kind `vk`, at `addr`: a managed value is copied
// (unless `owned` and claimed from the pending temporaries), the old value
// dropped, then the new bytes stored.
// A `moved` value is taken over as it is; with `keep_old` the old value,
// moved away before, is not dropped.
static void store_at(LowerContext *c, u32 addr, ValueKind vk, u32 v, bool owned, SrcLoc at, bool moved = false,
                     bool keep_old = false) {
    if (lwr_vkind_managed(c, vk)) {
        u32 size = lwr_vkind_size(c, vk);
        u32 fresh = v;
        if (!moved && !(owned && lwr_temp_claim(c, v))) {
            fresh = lwr_alloca(c, size, at);
            lwr_copy_bytes(c, fresh, v, size, at);
            lwr_emit_copy_in_place(c, fresh, vk, at);
        }
        if (!keep_old) lwr_emit_drop_value(c, addr, vk, at);
        lwr_copy_bytes(c, addr, fresh, size, at);
        return;
    }
    lwr_store_value(c, addr, v, vk, at);
}

// A scalar local or global named by `target`: `value` is stored straight
// into it. False when the target is of another form.
static bool store_scalar_name(LowerContext *c, AstExpr *target, AstExpr *value, SrcLoc at) {
    if (target->kind != EXPR_IDENT) return false;
    i32 l = lwr_find_local(c, target->name, target->name_len);
    if (l >= 0 && !c->locals[l].is_wide) {
        u32 v = lwr_lower_expr_as(c, value, c->locals[l].rtype, c->locals[l].type);
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[l].tac_local), tac_reg(v), 0, at);
        return true;
    }
    i32 g = l < 0 ? lwr_find_global(c, target->name, target->name_len) : -1;
    if (g >= 0 && !c->globals[g].is_wide) {
        u32 v = lwr_lower_expr_as(c, value, c->globals[g].rtype, c->globals[g].type);
        lwr_emit(c, TAC_STORE_GLOBAL, TAC_NONE, tac_imm(c->globals[g].tac_global), tac_reg(v), 0, at);
        return true;
    }
    return false;
}

// `target op= value` on a place other than a scalar name: the address once
// into `__place`, then `*__place op value` stored back through it.
static void compound_place(LowerContext *c, AstStmt *s, AstExpr *op_expr) {
    SrcLoc at = s->loc;
    AstExpr *target = s->target;
    if (place_path_calls(target, 0)) {
        lwr_error(c, at, "a compound assignment's place may not call a function outside an index: compute the place into a "
                         "pointer local first");
        return;
    }
    AstTypeRef *tt = lwr_expr_type(c, target);
    AstTypeRef *pt = static_cast<AstTypeRef *>(zirk_arena_alloc(c->arena, sizeof(AstTypeRef), 8));
    AstExpr *name = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    AstExpr *deref = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    AstExpr *op = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    if (!tt || !pt || !name || !deref || !op) {
        lwr_error(c, at, "internal error: the place of this compound assignment has no type to lower it by");
        return;
    }
    memset(pt, 0, sizeof *pt);
    pt->kind = TREF_POINTER;
    pt->elem = tt;
    ValueKind vk;
    u32 addr = lwr_place_addr(c, target, &vk);
    if (!vk.kind) vk = lwr_expr_vkind(c, target);
    static const char k_name[] = "__place";
    i32 li = lwr_add_local(c, k_name, sizeof k_name - 1, pt, false);
    if (li < 0) return;
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[li].tac_local), tac_reg(addr), 0, at);
    memset(name, 0, sizeof *name);
    name->kind = EXPR_IDENT;
    name->loc = target->loc;
    name->name = k_name;
    name->name_len = sizeof k_name - 1;
    memset(deref, 0, sizeof *deref);
    deref->kind = EXPR_UNARY;
    deref->loc = target->loc;
    deref->op = TOK_STAR;
    deref->operand = name;
    *op = *op_expr;
    op->lhs = deref;
    bool owned = lwr_is_owned_temp(c, op);
    u32 v = lwr_lower_expr_as(c, op, vk.kind, tt);
    lwr_hide_locals(c, static_cast<u32>(li), static_cast<u32>(li) + 1);  // out of sight after the statement
    store_at(c, addr, vk, v, owned, at);
}

// True when `e` may read the name n: every node kind not walked here counts
// as a mention.
static bool mentions(const AstExpr *e, const char *n, u32 len, u32 depth) {
    if (!e) return false;
    if (depth > 200) return true;
    depth++;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: return false;
    case EXPR_IDENT: return e->name_len == len && memcmp(e->name, n, len) == 0;
    case EXPR_BINARY: return mentions(e->lhs, n, len, depth) || mentions(e->rhs, n, len, depth);
    case EXPR_UNARY: return mentions(e->operand, n, len, depth);
    case EXPR_INDEX: return mentions(e->base, n, len, depth) || mentions(e->index, n, len, depth);
    case EXPR_FIELD: return mentions(e->base, n, len, depth);
    case EXPR_AS: return mentions(e->expr, n, len, depth);
    case EXPR_CALL:
        if (mentions(e->callee, n, len, depth)) return true;
        for (u32 i = 0; i < e->arg_count; i++)
            if (mentions(e->args[i], n, len, depth)) return true;
        return false;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++)
            if (mentions(e->parts[i], n, len, depth)) return true;
        return false;
    default: return true;
    }
}

// `s = s + e` on a string local the function owns (not a
// parameter, whose bytes are the caller's): e's bytes are appended to s in
// place, without building a new string. Not when e reads s, whose bytes
// may move while they are appended.
static bool append_in_place(LowerContext *c, AstStmt *s) {
    AstExpr *t = s->target, *v = s->value, *e;
    if (!t || t->kind != EXPR_IDENT || !v) return false;
    if (s->op != TOK_ASSIGN || v->kind != EXPR_BINARY || v->op != TOK_PLUS || v->op_resolution >= 2 || !v->lhs ||
        v->lhs->kind != EXPR_IDENT || v->lhs->name_len != t->name_len || memcmp(v->lhs->name, t->name, t->name_len) != 0)
        return false;
    e = v->rhs;
    i32 l = lwr_find_local(c, t->name, t->name_len);
    if (l < 0 || c->locals[l].is_param || c->locals[l].vk.kind != RK_STRING || !c->locals[l].is_wide) return false;
    if (!e || lwr_expr_rkind(c, e) != RK_STRING || mentions(e, t->name, t->name_len, 0)) return false;
    SrcLoc at = s->loc;
    u32 dst = lwr_reg(c, RK_STRING);
    lwr_emit(c, TAC_LOAD, dst, tac_imm(c->locals[l].tac_local), k_tac_none, 0, at);
    u32 more = lwr_lower_expr_as(c, e, RK_STRING, lwr_expr_type(c, e));
    lwr_emit(c, TAC_STRING_APPEND, lwr_reg(c, RK_STRING), tac_reg(dst), tac_reg(more), 0, at);
    return true;
}

bool lwr_compound_binary(const AstStmt *s, AstExpr *bin) {
    u32 op = zirk_token_compound_base(s->op);
    if (!op) return false;
    memset(bin, 0, sizeof *bin);
    bin->kind = EXPR_BINARY;
    bin->op = op;
    bin->loc = s->loc;
    bin->lhs = s->target;
    bin->rhs = s->value;
    bin->op_resolution = 1;  // the built-in operator
    return true;
}

void lwr_lower_assign(LowerContext *c, AstStmt *s) {
    SrcLoc at = s->loc;
    AstExpr *target = s->target, *value = s->value;
    if (!target) return;
    if (lwr_volatile_assign(c, s)) return;
    if (lwr_vec_lower_assign(c, s)) return;
    if (s->op == TOK_ASSIGN) lwr_report_stored_view_temp(c, s->value, lwr_expr_type(c, s->target));
    if (append_in_place(c, s)) return;
    if (s->op != TOK_ASSIGN) {
        AstExpr bin;
        AstExpr *op_expr = s->compound_op;  // the operator method's call, by the checker
        if (!op_expr) {
            if (!lwr_compound_binary(s, &bin)) {
                lwr_error(c, at, "internal error: unknown assignment operator");
                return;
            }
            op_expr = &bin;
        }
        if (!s->compound_op && store_scalar_name(c, target, op_expr, at)) return;
        compound_place(c, s, op_expr);
        return;
    }
    if (lwr_expr_vkind(c, target).kind == RK_FALLIBLE && lwr_assign_fallible(c, target, value, at)) return;
    if (store_scalar_name(c, target, value, at)) return;
    bool owned = lwr_is_owned_temp(c, value);
    ValueKind vk = lwr_expr_vkind(c, target);
    bool moved = lwr_local_moves_as(c, value, vk) && lwr_try_move_local(c, value, value);
    bool keep_old = lwr_take_moved_from(c, target);
    u32 v = lwr_lower_expr_as(c, value, vk.kind, lwr_expr_type(c, target));
    ValueKind pv;
    u32 addr = lwr_place_addr(c, target, &pv);
    if (pv.kind) vk = pv;
    store_at(c, addr, vk, v, owned, at, moved, keep_old);
}
