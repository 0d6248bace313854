// Slices a[lo..hi] of arrays, slices, strings and pointers, and the index
// checks that a loop's proof or a variable's known range makes needless.
#include <cstdint>
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"


bool lwr_is_slice_expr(const AstExpr *e) {
    return e && e->kind == EXPR_INDEX && e->index && e->index->kind == EXPR_BINARY &&
           (e->index->op == TOK_DOTDOT || e->index->op == TOK_DOTDOT_EQ);
}

// The element type a slice of `base` views, and whether it is read-only.
static AstTypeRef *slice_elem(LowerContext *c, AstExpr *base, bool *is_const) {
    AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, base));
    *is_const = false;
    if (!bt) return nullptr;
    switch (bt->kind) {
    case TREF_ARRAY: return bt->elem;
    case TREF_SLICE: *is_const = bt->is_const; return bt->elem;
    case TREF_POINTER: {
        *is_const = bt->is_const;
        AstTypeRef *in = lwr_resolve_alias(c, bt->elem);
        return in && in->kind == TREF_ARRAY ? in->elem : bt->elem;
    }
    case TREF_PRIMITIVE:
        if (bt->prim != TOK_STRING) return nullptr;
        *is_const = true;
        return lwr_prim_ref(c, TOK_U8);
    default: return nullptr;
    }
}

AstTypeRef *lwr_slice_expr_type(LowerContext *c, AstExpr *e) {
    bool is_const;
    AstTypeRef *elem = slice_elem(c, e->base, &is_const);
    if (!elem) return nullptr;
    AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(c->arena, sizeof(AstTypeRef), 8));
    if (!t) return nullptr;
    memset(t, 0, sizeof *t);
    t->kind = TREF_SLICE;
    t->elem = elem;
    t->is_const = is_const ? 1 : 0;
    return t;
}

static bool is_place(const AstExpr *e) {
    return e->kind == EXPR_IDENT || e->kind == EXPR_FIELD || e->kind == EXPR_INDEX || (e->kind == EXPR_UNARY && e->op == TOK_STAR);
}

// `lhs <= rhs` as unsigned 64-bit values.
static u32 cmp_u(LowerContext *c, u32 op, u32 lhs, u32 rhs, SrcLoc at) {
    u32 r = lwr_reg(c, RK_BOOL);
    lwr_emit(c, op, r, tac_reg(lhs), tac_reg(rhs), 0, at);
    return r;
}

// The data pointer and element count of what `base` holds (count TAC_NONE
// for a pointer to elements of no known number), and the element's kind.
static bool slice_source(LowerContext *c, AstExpr *base, u32 *data, u32 *len, ValueKind *ev) {
    AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, base));
    SrcLoc at = base->loc;
    *len = TAC_NONE;
    if (!bt) return false;
    if (bt->kind == TREF_POINTER) {
        *data = lwr_lower_expr_as(c, base, RK_PTR, bt);
        AstTypeRef *in = lwr_resolve_alias(c, bt->elem);
        if (in && in->kind == TREF_ARRAY) {
            *ev = lwr_vkind_of_type(c, in->elem);
            *len = lwr_const(c, lwr_array_type_count(c, in), RK_U64, at);
        } else {
            *ev = lwr_vkind_of_type(c, bt->elem);
        }
        return true;
    }
    if (bt->kind == TREF_ARRAY) {
        ValueKind pv;
        *data = is_place(base) ? lwr_place_addr(c, base, &pv) : lwr_lower_expr(c, base);
        *ev = lwr_vkind_of_type(c, bt->elem);
        *len = lwr_const(c, lwr_array_type_count(c, bt), RK_U64, at);
        return true;
    }
    bool str = bt->kind == TREF_PRIMITIVE && bt->prim == TOK_STRING;
    if (bt->kind != TREF_SLICE && !str) return false;
    u32 d = lwr_lower_expr(c, base);
    *data = lwr_load_field(c, d, 0, 8, RK_PTR, at);
    *len = lwr_load_field(c, d, 8, 8, RK_U64, at);
    if (str) {
        *ev = lwr_vkind_none();
        ev->kind = RK_U8;
    } else {
        *ev = lwr_vkind_of_type(c, bt->elem);
    }
    return true;
}

// a[lo..hi], a[lo..=hi] and their open forms: a view {data + lo * size,
// count} in a new 16-byte slot. The checks compare as unsigned numbers, so
// a negative bound, or one that wrapped around, can never pass: lo <= hi
// and hi <= len (for ..=, hi < len and lo <= hi + 1).
u32 lwr_lower_slice(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    AstExpr *r = e->index;
    bool inclusive = r->op == TOK_DOTDOT_EQ;
    u32 data, len;
    ValueKind ev;
    if (!slice_source(c, e->base, &data, &len, &ev)) {
        lwr_error(c, at, "internal error: slicing a value of this kind is not lowered yet");
        return lwr_const(c, 0, RK_I64, at);
    }
    AstTypeRef *i64t = lwr_prim_ref(c, TOK_I64);
    u32 lo = r->lhs ? lwr_lower_expr_as(c, r->lhs, RK_I64, i64t) : lwr_const(c, 0, RK_I64, at);
    u32 hi;
    if (r->rhs) {
        hi = lwr_lower_expr_as(c, r->rhs, RK_I64, i64t);
    } else if (len != TAC_NONE) {
        hi = len;
        inclusive = false;
    } else {
        lwr_error(c, at, "internal error: a slice of a pointer without an end");
        return lwr_const(c, 0, RK_I64, at);
    }
    u32 lo_u = lwr_emit_cast(c, lo, RK_I64, RK_U64, at), hi_u = lwr_emit_cast(c, hi, RK_I64, RK_U64, at);
    u32 end = hi_u;
    if (inclusive) {
        u32 one = lwr_const(c, 1, RK_U64, at);
        end = lwr_reg(c, RK_U64);
        lwr_emit(c, TAC_ADD, end, tac_reg(hi_u), tac_reg(one), 0, at);
    }
    if (lwr_bounds_checked(c)) {
        u32 ok = cmp_u(c, TAC_CMP_LE, lo_u, end, at);
        if (len != TAC_NONE) {
            u32 in = cmp_u(c, inclusive ? TAC_CMP_LT : TAC_CMP_LE, hi_u, len, at);
            u32 both = lwr_reg(c, RK_BOOL);
            lwr_emit(c, TAC_AND, both, tac_reg(ok), tac_reg(in), 0, at);
            ok = both;
        }
        u32 good = lwr_new_block(c), bad = lwr_new_block(c);
        lwr_branch(c, ok, good, bad, at);
        lwr_set_block(c, bad);
        lwr_emit_trap(c, "slice range out of bounds", at);
        lwr_set_block(c, good);
    }
    u32 count = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_SUB, count, tac_reg(end), tac_reg(lo_u), 0, at);
    u32 size = lwr_vkind_size(c, ev);
    u32 sz = lwr_const(c, size ? size : 8, RK_I64, at);
    u32 off = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_MUL, off, tac_reg(lo), tac_reg(sz), 0, at);
    u32 d2 = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_ADD, d2, tac_reg(data), tac_reg(off), 0, at);
    u32 v = lwr_alloca(c, 16, at);
    tac_fn_set_reg_type(lwr_fn(c), v, RK_SLICE);
    lwr_store_field(c, v, 0, 8, d2, at);
    lwr_store_field(c, v, 8, 8, count, at);
    return v;
}

// Index reads settled while lowering: a byte of a string literal at a
// literal index inside it, and an element of a module constant's array
// literal at a literal index, lowered from the element's own expression.
// TAC_NONE for every other index.
static u32 index_settled(LowerContext *c, AstExpr *e) {
    AstExpr *b = e->base, *ix = e->index;
    if (!b || !ix || ix->kind != EXPR_INT || ix->int_value < 0) return TAC_NONE;
    if (b->kind == EXPR_STRING && b->source == AST_STRING_LITERAL && static_cast<u64>(ix->int_value) < b->len)
        return lwr_const(c, static_cast<u8>(b->bytes[ix->int_value]), RK_U8, e->loc);
    if (b->kind != EXPR_IDENT || lwr_find_local(c, b->name, b->name_len) >= 0 || lwr_find_global(c, b->name, b->name_len) >= 0)
        return TAC_NONE;
    AstConst *k = lwr_find_const(c, b->name, b->name_len);
    if (!k || !k->value || k->value->kind != EXPR_ARRAY_LIT || static_cast<u64>(ix->int_value) >= k->value->elem_count)
        return TAC_NONE;
    AstTypeRef *t = lwr_resolve_alias(c, k->type);
    AstTypeRef *et = t && (t->kind == TREF_ARRAY || t->kind == TREF_SLICE) ? t->elem : nullptr;
    u32 ek = lwr_resolve_rtype(c, et);
    bool scalar = (ek >= RK_BOOL && ek <= RK_F64) || ek == RK_COLOR;
    if (!scalar) return TAC_NONE;
    AstExpr *x = k->value->elems[ix->int_value];
    if (!x) return TAC_NONE;
    return lwr_lower_expr_as(c, x, ek, et);
}

u32 lwr_lower_index_special(LowerContext *c, AstExpr *e) {
    if (lwr_is_slice_expr(e)) return lwr_lower_slice(c, e);
    return index_settled(c, e);
}

// ---- index proofs

bool lwr_push_proof(LowerContext *c, i32 index, i32 array, i64 lo, i64 hi) {
    // A coroutine's variables can come back from a saved frame record: its
    // index checks stay.
    if (c->in_coroutine) return true;
    if (c->proof_count + 1 > c->proof_cap) {
        u32 n = c->proof_cap ? c->proof_cap * 2 : 8;
        LowerProof *p = static_cast<LowerProof *>(zirk_arena_alloc(c->arena, sizeof(LowerProof) * n, 8));
        if (!p) return false;
        if (c->proofs) memcpy(p, c->proofs, sizeof(LowerProof) * c->proof_count);
        c->proofs = p;
        c->proof_cap = n;
    }
    c->proofs[c->proof_count++] = LowerProof{index, array, lo, hi};
    return true;
}

static const i64 k_range_limit = i64{1} << 40;

// The element count of an index base known while lowering, 0 when none.
static i64 static_count(LowerContext *c, AstExpr *base) {
    AstTypeRef *bt = lwr_resolve_alias(c, lwr_expr_type(c, base));
    if (bt && bt->kind == TREF_POINTER) bt = lwr_resolve_alias(c, bt->elem);
    if (!bt || bt->kind != TREF_ARRAY) return 0;
    return lwr_array_type_count(c, bt);
}

static bool ranged(LowerContext *c, AstExpr *e, i64 *lo, i64 *hi) {
    if (!e || e->kind != EXPR_IDENT) return false;
    i32 l = lwr_find_local(c, e->name, e->name_len);
    if (l < 0) {
        // A module constant of an integer literal.
        AstConst *k = lwr_find_const(c, e->name, e->name_len);
        if (!k || !k->value || k->value->kind != EXPR_INT) return false;
        *lo = *hi = k->value->int_value;
        return true;
    }
    for (u32 i = c->proof_count; i-- > 0;) {
        const LowerProof *p = &c->proofs[i];
        if (p->array < 0 && p->index == l) {
            *lo = p->lo;
            *hi = p->hi;
            return true;
        }
    }
    // A `let` whose initialiser's values were known where it was declared.
    const LowerLocal *L = &c->locals[l];
    if (!L->has_range) return false;
    *lo = L->range_lo;
    *hi = L->range_hi;
    return true;
}

// The values of integer kind k, as an interval; false for other kinds.
static bool kind_interval(u32 k, i64 *lo, i64 *hi) {
    switch (k) {
    case RK_I8: *lo = -128, *hi = 127; return true;
    case RK_I16: *lo = -32768, *hi = 32767; return true;
    case RK_I32: *lo = INT32_MIN, *hi = INT32_MAX; return true;
    case RK_I64: *lo = INT64_MIN, *hi = INT64_MAX; return true;
    case RK_U8: *lo = 0, *hi = 255; return true;
    case RK_U16: *lo = 0, *hi = 65535; return true;
    case RK_U32: *lo = 0, *hi = UINT32_MAX; return true;
    case RK_U64: *lo = 0, *hi = INT64_MAX; return true;  // what an i64 interval can say of it
    default: return false;
    }
}

static bool call_returns(LowerContext *c, AstExpr *call, i64 *lo, i64 *hi, u32 depth);

// The literal of x & m (either side) or x % m, with x in *x; 0 or below
// when m is no positive literal.
static i64 mask_literal(AstExpr *e, AstExpr **x) {
    AstExpr *m = e->rhs;
    if (m->kind != EXPR_INT && e->op == TOK_AMP) m = e->lhs;
    if (m->kind != EXPR_INT || m->int_value <= 0) return 0;
    *x = m == e->rhs ? e->lhs : e->rhs;
    return m->int_value;
}

// The values of a + b, a - b or a * b (op) for a in [a0, a1], b in [b0, b1];
// false when a product may overflow (operands within +-2^40 may still).
static bool arith_interval(u32 op, i64 a0, i64 a1, i64 b0, i64 b1, i64 *lo, i64 *hi) {
    if (op == TOK_PLUS) {
        *lo = a0 + b0, *hi = a1 + b1;
        return true;
    }
    if (op == TOK_MINUS) {
        *lo = a0 - b1, *hi = a1 - b0;
        return true;
    }
    i64 p[4];
    if (__builtin_mul_overflow(a0, b0, &p[0]) || __builtin_mul_overflow(a0, b1, &p[1]) ||
        __builtin_mul_overflow(a1, b0, &p[2]) || __builtin_mul_overflow(a1, b1, &p[3]))
        return false;
    *lo = *hi = p[0];
    for (i64 v : p) *lo = v < *lo ? v : *lo, *hi = v > *hi ? v : *hi;
    return true;
}

// The values integer expression e can have, when known while lowering:
// literals, constants, ranged names and `let`s, calls of functions whose
// results are known (call_returns), and +, -, *, a mask `& m`
// and `% m` by a positive literal, and `as` between integer kinds, each
// within +-2^40 and within its own kind (so that nothing wraps).
static bool interval_of(LowerContext *c, AstExpr *e, i64 *lo, i64 *hi, u32 depth) {
    if (!e || depth > 32) return false;
    c->work++;
    i64 a0, a1, b0, b1, klo, khi;
    switch (e->kind) {
    case EXPR_INT: *lo = *hi = e->int_value; break;
    case EXPR_IDENT:
        if (!ranged(c, e, lo, hi)) return false;
        break;
    case EXPR_AS:
        if (!interval_of(c, e->expr, lo, hi, depth + 1)) return false;
        break;
    case EXPR_CALL:
        if (!call_returns(c, e, lo, hi, depth + 1)) return false;
        break;
    case EXPR_UNARY:
        if (e->op != TOK_MINUS || !interval_of(c, e->operand, &a0, &a1, depth + 1)) return false;
        *lo = -a1, *hi = -a0;
        break;
    case EXPR_BINARY: {
        if (e->op_resolution >= 2 || !e->lhs || !e->rhs) return false;
        if (e->op == TOK_AMP || e->op == TOK_PERCENT) {
            // x & m and x % m with m a positive literal (x % m needs x >= 0).
            AstExpr *x;
            i64 m = mask_literal(e, &x);
            if (m <= 0) return false;
            if (e->op == TOK_PERCENT && (!interval_of(c, x, &a0, &a1, depth + 1) || a0 < 0)) return false;
            *lo = 0, *hi = e->op == TOK_AMP ? m : a1 < m ? a1 : m - 1;
            break;
        }
        if (e->op != TOK_PLUS && e->op != TOK_MINUS && e->op != TOK_STAR) return false;
        if (!interval_of(c, e->lhs, &a0, &a1, depth + 1) || !interval_of(c, e->rhs, &b0, &b1, depth + 1)) return false;
        if (!arith_interval(e->op, a0, a1, b0, b1, lo, hi)) return false;
        break;
    }
    default: return false;
    }
    // Operands within +-2^40 keep every sum, difference and product exact.
    if (*lo < -k_range_limit || *hi > k_range_limit || *lo > *hi) return false;
    if (!kind_interval(lwr_resolve_rtype(c, lwr_expr_type(c, e)), &klo, &khi)) return false;
    return *lo >= klo && *hi <= khi;
}

bool lwr_interval_fits(u32 kind, i64 lo, i64 hi) {
    i64 klo, khi;
    return kind_interval(kind, &klo, &khi) && lo >= klo && hi <= khi;
}

bool lwr_int_interval(LowerContext *c, AstExpr *e, i64 *lo, i64 *hi) {
    if (c->in_coroutine) return false;
    return interval_of(c, e, lo, hi, 0);
}

// The value of `ix` lies in 0 .. count - 1.
static bool in_range(LowerContext *c, AstExpr *ix, i64 count) {
    i64 lo, hi;
    return lwr_int_interval(c, ix, &lo, &hi) && lo >= 0 && hi < count;
}

bool lwr_index_needs_check(LowerContext *c, AstExpr *e) {
    if (!lwr_bounds_checked(c)) return false;
    AstExpr *b = e->base, *ix = e->index;
    if (b && ix && b->kind == EXPR_IDENT && ix->kind == EXPR_IDENT) {
        i32 a = lwr_find_local(c, b->name, b->name_len), i = lwr_find_local(c, ix->name, ix->name_len);
        for (u32 k = c->proof_count; a >= 0 && i >= 0 && k-- > 0;)
            if (c->proofs[k].array == a && c->proofs[k].index == i) return false;
    }
    i64 n = static_count(c, b);
    if (n > 0 && ix) {
        if (ix->kind == EXPR_INT && ix->int_value >= 0 && ix->int_value < n) return false;
        if (in_range(c, ix, n)) return false;
    }
    return true;
}

// ---- what a loop body may change

struct Watch {
    const char *a;
    u32 a_len;
    const char *b;  // null when one name is watched
    u32 b_len;
    bool decls;     // a declaration of a watched name counts as a change
    u64 *work;      // nodes looked at
    bool assigns = true;  // an assignment to a watched name counts as a change
    // With these set, an assignment to the watched name of a literal or a
    // mask `x & m` does not count: the interval grows to hold its values.
    i64 *lo = nullptr, *hi = nullptr;
    // With this set, each `return`'s value is passed to it, and a function
    // that can leave otherwise (`or return`, an `or` block) is refused.
    bool (*ret)(void *user, AstExpr *value) = nullptr;
    void *ret_user = nullptr;
};

// The values of an assignment's right side that a ranged `var` takes: a
// literal, or a mask by a positive literal.
static bool widen(const Watch *w, const AstStmt *s) {
    const AstExpr *v = s->value;
    if (!w->lo || s->op != TOK_ASSIGN || s->compound_op || !v) return false;
    i64 lo, hi;
    if (v->kind == EXPR_INT) {
        lo = hi = v->int_value;
    } else if (v->kind == EXPR_BINARY && v->op == TOK_AMP && v->op_resolution < 2 && v->lhs && v->rhs) {
        const AstExpr *m = v->rhs->kind == EXPR_INT ? v->rhs : v->lhs;
        if (m->kind != EXPR_INT || m->int_value <= 0) return false;
        lo = 0, hi = m->int_value;
    } else {
        return false;
    }
    *w->lo = lo < *w->lo ? lo : *w->lo;
    *w->hi = hi > *w->hi ? hi : *w->hi;
    return true;
}

static bool hits(const Watch *w, const char *n, u32 len) {
    return n && (lwr_name_eq(w->a, w->a_len, n, len) || (w->b && lwr_name_eq(w->b, w->b_len, n, len)));
}

static bool pv_stmts(const AstStmt *s, const Watch *w, u32 depth);

static bool bare_hit(const AstExpr *e, const Watch *w) { return e && e->kind == EXPR_IDENT && hits(w, e->name, e->name_len); }

// True when evaluating `e` cannot change a watched name.
static bool pv_expr(const AstExpr *e, const Watch *w, u32 depth) {
    if (!e) return true;
    ++*w->work;
    if (depth > 200) return false;
    depth++;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_IDENT:
        return true;
    case EXPR_UNARY:
        if (e->op == TOK_AMP && bare_hit(e->operand, w)) return false;
        return pv_expr(e->operand, w, depth);
    case EXPR_CALL:
        if (e->callee && e->callee->kind == EXPR_FIELD && bare_hit(e->callee->base, w)) return false;
        if (!pv_expr(e->callee, w, depth)) return false;
        for (u32 i = 0; i < e->arg_count; i++)
            if (!pv_expr(e->args[i], w, depth)) return false;
        return true;
    case EXPR_BINARY: return pv_expr(e->lhs, w, depth) && pv_expr(e->rhs, w, depth);
    case EXPR_INDEX: return pv_expr(e->base, w, depth) && pv_expr(e->index, w, depth);
    case EXPR_PIPE: return pv_expr(e->lhs, w, depth) && pv_expr(e->rhs, w, depth);
    case EXPR_OR_RETURN: return !w->ret && pv_expr(e->expr, w, depth) && pv_expr(e->value, w, depth);
    case EXPR_FIELD: return pv_expr(e->base, w, depth);
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: return pv_expr(e->expr, w, depth);
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++)
            if (!pv_expr(e->fields[i].value, w, depth)) return false;
        return true;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++)
            if (!pv_expr(e->elems[i], w, depth)) return false;
        return true;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++)
            if (!pv_expr(e->parts[i], w, depth)) return false;
        return true;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++)
            if (!pv_expr(e->args[i], w, depth)) return false;
        return true;
    case EXPR_OR_BLOCK: return !w->ret && pv_expr(e->expr, w, depth) && (!e->block || pv_stmts(e->block->stmts, w, depth));
    case EXPR_IF: return pv_expr(e->cond, w, depth) && pv_expr(e->then, w, depth) && pv_expr(e->else_, w, depth);
    default: return false;
    }
}

static bool pv_stmt(const AstStmt *s, const Watch *w, u32 depth) {
    ++*w->work;
    switch (s->kind) {
    case STMT_LET: case STMT_VAR: case STMT_CONST:
        return !(w->decls && hits(w, s->var_name, s->var_name_len)) && pv_expr(s->init, w, depth);
    case STMT_EXPR: return pv_expr(s->expr, w, depth);
    case STMT_RETURN: return pv_expr(s->expr, w, depth) && (!w->ret || w->ret(w->ret_user, s->expr));
    case STMT_IF:
        return pv_expr(s->cond, w, depth) && (!s->then || pv_stmt(s->then, w, depth)) && (!s->else_ || pv_stmt(s->else_, w, depth));
    case STMT_BLOCK: return pv_stmts(s->stmts, w, depth);
    case STMT_DEFER: case STMT_ERRDEFER: return !s->stmt || pv_stmt(s->stmt, w, depth);
    case STMT_FOR:
        if (w->decls && (hits(w, s->var_name, s->var_name_len) || (s->index_name && hits(w, s->index_name, s->index_name_len))))
            return false;
        return pv_expr(s->iter, w, depth) && (!s->body || pv_stmt(s->body, w, depth));
    case STMT_WHILE: return pv_expr(s->cond, w, depth) && (!s->body || pv_stmt(s->body, w, depth));
    case STMT_MATCH:
        if (!pv_expr(s->subject, w, depth)) return false;
        for (u32 i = 0; i < s->arm_count; i++) {
            const AstMatchArm *a = &s->arms[i];
            for (u32 k = 0; k < a->binding_count && w->decls; k++)
                if (hits(w, a->bindings[k].name, a->bindings[k].name_len) || hits(w, a->bindings[k].alias, a->bindings[k].alias_len))
                    return false;
            if (a->body && !pv_stmt(a->body, w, depth)) return false;
        }
        return true;
    case STMT_BREAK: case STMT_CONTINUE: return true;
    case STMT_ASSIGN:
        if (w->assigns && bare_hit(s->target, w) && !widen(w, s)) return false;
        return pv_expr(s->target, w, depth) && pv_expr(s->value, w, depth);
    default: return false;
    }
}

static bool pv_stmts(const AstStmt *s, const Watch *w, u32 depth) {
    if (depth > 200) return false;
    for (; s; s = s->next)
        if (!pv_stmt(s, w, depth + 1)) return false;
    return true;
}

bool lwr_body_keeps(LowerContext *c, const AstStmt *body, const char *a, u32 a_len, const char *b, u32 b_len, bool decls) {
    Watch w{a, a_len, b, b_len, decls, &c->work};
    return !body || pv_stmt(body, &w, 0);
}

// Whether nothing in the whole of function body `body` takes the address of
// name a or calls a method on it: one walk per name and function, however
// many loops ask.
bool lwr_fn_keeps(LowerContext *c, const AstStmt *body, const char *a, u32 a_len) {
    if (c->keeps_body != body) {
        c->keeps_body = body;
        c->keeps_count = 0;
    }
    for (u32 i = 0; i < c->keeps_count; i++)
        if (lwr_name_eq(c->keeps_cache[i].name, c->keeps_cache[i].len, a, a_len)) return c->keeps_cache[i].keeps;
    bool keeps = lwr_body_keeps(c, body, a, a_len, nullptr, 0, false);
    if (c->keeps_count < LWR_KEEPS_CACHE) c->keeps_cache[c->keeps_count++] = LowerKeeps{a, a_len, keeps};
    return keeps;
}

// Whether nothing in function body `body` takes the address of name a or
// calls a method on it (assignments to it may be anywhere): the whole
// function is walked only when it assigns the name somewhere.
bool lwr_fn_keeps_place(LowerContext *c, const AstStmt *body, const char *a, u32 a_len) {
    if (lwr_fn_keeps(c, body, a, a_len)) return true;
    Watch w{a, a_len, nullptr, 0, false, &c->work, false};
    return !body || pv_stmt(body, &w, 0);
}

// A `var` of an integer kind whose initialiser's values lo ..= hi are known,
// declared in a list of statements, which the rest of that list only
// assigns literals or masks by positive literals (never a compound
// assignment, never through its address or a method, no second declaration
// of the name): the interval grows to hold those values, and holds every
// value the variable has.
bool lwr_var_range(LowerContext *c, const AstStmt *s, u32 kind, i64 *lo, i64 *hi) {
    if (c->in_coroutine || s->kind != STMT_VAR || !s->var_name || !s->init || c->prev_of != s) return false;
    if (!lwr_int_interval(c, s->init, lo, hi)) return false;
    Watch w{s->var_name, s->var_name_len, nullptr, 0, true, &c->work, true, lo, hi};
    if (!pv_stmts(s->next, &w, 0)) return false;
    return *lo >= -k_range_limit && *hi <= k_range_limit && lwr_interval_fits(kind, *lo, *hi);
}

// ---- what a function returns

// A function's body read outside its own lowering, for the values its
// `return`s give: names are its parameters, variables declared once in its
// top-level list, and module constants; arithmetic is on i64 only (the
// body's other types are not known here), and calls inside say nothing.
// The answers ret_name gave for the names of the body, with the work each
// took: asked again, a name adds the same work, so that the bound on the
// work is met where it was.
struct RetName {
    const char *n;
    u32 len;
    bool ok;
    const AstStmt *decl;
    const AstParam *param;
    u64 cost;
};

enum : u32 { k_ret_names = 8 };

struct RetEnv {
    LowerContext *c;
    AstFn *d;
    u64 work;
    RetName names[k_ret_names];
    u32 name_count;
};

static const u64 k_ret_work = 4096;  // nodes of a body looked at, at most
enum : u32 { k_ret_values = 16 };    // `return`s of a body, at most

static bool i64_type(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    return t && t->kind == TREF_PRIMITIVE && lwr_resolve_rtype(c, t) == RK_I64;
}

// Name n in the body: *decl, its one declaration, in the body's top-level
// list, or *param, a parameter the body never declares anew, or neither
// (a module name). False when the name is bound twice, or is both the
// body's own and a module's (a `return` above the declaration names the
// module's).
static bool ret_name_walk(RetEnv *v, const char *n, u32 len, const AstStmt **decl, const AstParam **param) {
    *decl = nullptr;
    *param = nullptr;
    for (u32 i = 0; i < v->d->param_count; i++)
        if (lwr_name_eq(v->d->params[i].name, v->d->params[i].name_len, n, len)) *param = &v->d->params[i];
    Watch w{n, len, nullptr, 0, true, &v->work, false};
    for (const AstStmt *s = v->d->body->stmts; s; s = s->next) {
        bool declares = (s->kind == STMT_LET || s->kind == STMT_VAR || s->kind == STMT_CONST) && hits(&w, s->var_name, s->var_name_len);
        if (declares && !*decl && !*param) {
            *decl = s;
            continue;
        }
        if (!pv_stmt(s, &w, 0)) return false;
    }
    if (*decl && (lwr_find_global(v->c, n, len) >= 0 || lwr_find_const(v->c, n, len))) return false;
    return true;
}

// ret_name_walk, once per name of the body: a name asked again gets the
// answer and the work it took the first time.
static bool ret_name(RetEnv *v, const char *n, u32 len, const AstStmt **decl, const AstParam **param) {
    for (u32 i = 0; i < v->name_count; i++) {
        const RetName &r = v->names[i];
        if (!lwr_name_eq(r.n, r.len, n, len)) continue;
        v->work += r.cost;
        *decl = r.decl;
        *param = r.param;
        return r.ok;
    }
    u64 before = v->work;
    bool ok = ret_name_walk(v, n, len, decl, param);
    if (v->name_count < k_ret_names) v->names[v->name_count++] = RetName{n, len, ok, *decl, *param, v->work - before};
    return ok;
}

// Whether ret_interval can find the values of e at all, from its shape
// alone: false only where it is false whatever the names mean (a call, a
// field, an operator it does not follow), so that no name is looked up
// for a value that cannot be known.
static bool ret_shape(AstExpr *e, u32 depth) {
    if (!e || depth > 32) return false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_IDENT: return true;
    case EXPR_UNARY: return e->op == TOK_MINUS && ret_shape(e->operand, depth + 1);
    case EXPR_BINARY: {
        if (e->op_resolution >= 2 || !e->lhs || !e->rhs) return false;
        if (e->op == TOK_AMP || e->op == TOK_PERCENT) {
            AstExpr *x;
            if (mask_literal(e, &x) <= 0) return false;
            return e->op == TOK_AMP || ret_shape(x, depth + 1);
        }
        if (e->op != TOK_PLUS && e->op != TOK_MINUS && e->op != TOK_STAR) return false;
        return ret_shape(e->lhs, depth + 1) && ret_shape(e->rhs, depth + 1);
    }
    default: return false;
    }
}

// Whether e is an i64 value in the body.
static bool ret_i64(RetEnv *v, AstExpr *e, u32 depth) {
    if (!e || depth > 32 || ++v->work > k_ret_work) return false;
    switch (e->kind) {
    case EXPR_INT: return true;
    case EXPR_IDENT: {
        const AstStmt *decl;
        const AstParam *param;
        if (!ret_name(v, e->name, e->name_len, &decl, &param)) return false;
        if (decl) return decl->type ? i64_type(v->c, decl->type) : ret_i64(v, decl->init, depth + 1);
        if (param) return i64_type(v->c, param->type);
        i32 g = lwr_find_global(v->c, e->name, e->name_len);
        if (g >= 0) return i64_type(v->c, v->c->globals[g].type);
        AstConst *k = lwr_find_const(v->c, e->name, e->name_len);
        return k && (k->type ? i64_type(v->c, k->type) : k->value && k->value->kind == EXPR_INT);
    }
    case EXPR_UNARY: return e->op == TOK_MINUS && ret_i64(v, e->operand, depth + 1);
    case EXPR_AS: return i64_type(v->c, e->type);
    case EXPR_BINARY:
        if (e->op_resolution >= 2 || !e->lhs || !e->rhs) return false;
        switch (e->op) {
        case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_AMP: case TOK_PERCENT:
            return ret_i64(v, e->lhs, depth + 1) && ret_i64(v, e->rhs, depth + 1);
        default: return false;
        }
    case EXPR_CALL: {
        i32 f = lwr_find_call_fn(v->c, e);
        if (e->callee && e->callee->kind == EXPR_IDENT) {
            const AstStmt *decl;
            const AstParam *param;
            if (!ret_name(v, e->callee->name, e->callee->name_len, &decl, &param) || decl || param) return false;
        }
        return f >= 0 && static_cast<u32>(f) < v->c->ast_fn_count && v->c->ast_fns[f] && i64_type(v->c, v->c->ast_fns[f]->result);
    }
    default: return false;
    }
}

// The values i64 expression e of the body can have.
static bool ret_interval(RetEnv *v, AstExpr *e, i64 *lo, i64 *hi, u32 depth) {
    if (!ret_i64(v, e, depth)) return false;
    i64 a0, a1, b0, b1;
    switch (e->kind) {
    case EXPR_INT: *lo = *hi = e->int_value; break;
    case EXPR_IDENT: {
        const AstStmt *decl;
        const AstParam *param;
        if (!ret_name(v, e->name, e->name_len, &decl, &param) || param) return false;
        if (!decl) {
            AstConst *k = lwr_find_global(v->c, e->name, e->name_len) < 0 ? lwr_find_const(v->c, e->name, e->name_len) : nullptr;
            if (!k || !k->value || k->value->kind != EXPR_INT) return false;
            *lo = *hi = k->value->int_value;
            break;
        }
        if (!ret_interval(v, decl->init, lo, hi, depth + 1)) return false;
        if (decl->kind == STMT_VAR) {
            // What the rest of the body assigns it: literals and masks only.
            Watch w{decl->var_name, decl->var_name_len, nullptr, 0, true, &v->work, true, lo, hi};
            if (!pv_stmts(decl->next, &w, 0)) return false;
        }
        break;
    }
    case EXPR_UNARY:
        if (!ret_interval(v, e->operand, &a0, &a1, depth + 1)) return false;
        *lo = -a1, *hi = -a0;
        break;
    case EXPR_BINARY: {
        if (e->op == TOK_AMP || e->op == TOK_PERCENT) {
            AstExpr *x;
            i64 m = mask_literal(e, &x);
            if (m <= 0) return false;
            if (e->op == TOK_PERCENT && (!ret_interval(v, x, &a0, &a1, depth + 1) || a0 < 0)) return false;
            *lo = 0, *hi = e->op == TOK_AMP ? m : a1 < m ? a1 : m - 1;
            break;
        }
        if (!ret_interval(v, e->lhs, &a0, &a1, depth + 1) || !ret_interval(v, e->rhs, &b0, &b1, depth + 1)) return false;
        if (!arith_interval(e->op, a0, a1, b0, b1, lo, hi)) return false;
        break;
    }
    default: return false;
    }
    return *lo >= -k_range_limit && *hi <= k_range_limit && *lo <= *hi;
}

struct RetValues {
    AstExpr *values[k_ret_values];
    u32 count;
};

static bool take_return(void *user, AstExpr *value) {
    RetValues *r = static_cast<RetValues *>(user);
    if (!value || r->count == k_ret_values) return false;
    r->values[r->count++] = value;
    return true;
}

// The values every `return` of d gives; the body must end in one (no
// falling off its end) and leave by no other way.
static bool fn_returns(LowerContext *c, AstFn *d, i64 *lo, i64 *hi) {
    RetEnv v{c, d, 0, {}, 0};
    RetValues r;
    r.count = 0;
    Watch w{"", 0, nullptr, 0, false, &v.work, false};
    w.ret = take_return;
    w.ret_user = &r;
    const AstStmt *last = d->body->stmts;
    while (last && last->next) last = last->next;
    // The last statement's value is one of those the walk gathers: when
    // its shape says no, the body is not walked.
    bool known = last && last->kind == STMT_RETURN && ret_shape(last->expr, 0) && pv_stmts(d->body->stmts, &w, 0) &&
                 v.work <= k_ret_work && r.count > 0;
    for (u32 i = 0; known && i < r.count; i++) known = ret_shape(r.values[i], 0);
    for (u32 i = 0; known && i < r.count; i++) {
        i64 a, b;
        known = ret_interval(&v, r.values[i], &a, &b, 0);
        if (known && i == 0) *lo = a, *hi = b;
        if (known && i > 0) *lo = a < *lo ? a : *lo, *hi = b > *hi ? b : *hi;
    }
    c->work += v.work;
    return known;
}

// A module function with an i64 result whose body is looked at for what
// its calls return.
static bool returns_looked_at(LowerContext *c, const AstFn *d) {
    return d && d->body && d->body->kind == STMT_BLOCK && !d->is_extern && !d->is_bytecode && !d->is_comptime &&
           !d->is_stub && !d->is_support && i64_type(c, d->result);
}

void lwr_find_returns(LowerContext *c, u32 fi, LowerRetMemo *out) {
    AstFn *d = c->ast_fns[fi];
    i64 a = 0, b = 0;
    u8 state = 3;
    if (returns_looked_at(c, d)) state = fn_returns(c, d, &a, &b) ? 1 : 2;
    // The state last: a thread that reads it set reads the rest.
    out->fn = static_cast<i32>(fi);
    out->lo = a;
    out->hi = b;
    __atomic_store_n(&out->state, state, __ATOMIC_SEQ_CST);
}

static const LowerRetMemo *published_returns(const LowerContext *c, i32 f) {
    return c->ret_all && __atomic_load_n(&c->ret_all[f].state, __ATOMIC_SEQ_CST) ? &c->ret_all[f] : nullptr;
}

// The values a call of a module function with an i64 result can have: what
// its body's `return`s give, looked for once per function.
static bool call_returns(LowerContext *c, AstExpr *call, i64 *lo, i64 *hi, u32 depth) {
    if (depth > 32 || !call->callee || lwr_import_name(c, call->callee)) return false;
    i32 f = lwr_find_call_fn(c, call);
    if (f < 0 || static_cast<u32>(f) >= c->ast_fn_count) return false;
    AstFn *d = c->ast_fns[f];
    const LowerRetMemo *m = &c->ret_memo[static_cast<u32>(f) % LWR_RET_MEMO];
    if (const LowerRetMemo *all = published_returns(c, f)) {
        // Published before the body's tree went back: the tree may be gone.
        m = all;
    } else if (m->state == 0 || m->fn != f) {
        // The tree is read pinned, unless it went back meanwhile (and what
        // it gives was published first).
        bool pinned = lwr_tree_pin(d);
        const LowerRetMemo *late = published_returns(c, f);
        LowerRetMemo found = {f, 3, 0, 0};
        if (!late && pinned && returns_looked_at(c, d)) {
            i64 a = 0, b = 0;
            bool known = fn_returns(c, d, &a, &b);
            found = LowerRetMemo{f, static_cast<u8>(known ? 1 : 2), a, b};
        }
        lwr_tree_unpin(d);
        if (late) {
            m = late;
        } else {
            // A function whose calls are not looked at is asked afresh.
            if (found.state == 3) return false;
            c->ret_memo[static_cast<u32>(f) % LWR_RET_MEMO] = found;
        }
    }
    if (m->state != 1) return false;
    *lo = m->lo;
    *hi = m->hi;
    return true;
}

// ---- the slices of a task's data

// The thread module's function for each mode of @__task_slices, and what
// it does to a slice, for the report when it is missing.
static const char *const k_task_fns[4] = {"__threads.task_copy", "__threads.task_free", "__threads.task_freeze",
                                          "__threads.task_thaw"};
static const char *const k_task_verbs[4] = {"copy", "free", "freeze", "thaw"};
static const u32 k_task_depth = 8;

// Calls the mode's function on every slice inside the value of type `t` at
// `addr`, through struct fields held by value. A slice it can't reach (too
// deep, or no function to call) is reported by its path, never skipped
// silently: the task would share or leak that data.
static void task_slices_walk(LowerContext *c, u32 addr, AstTypeRef *t, u32 mode, const char *path, u32 path_len, u32 depth,
                             SrcLoc at) {
    t = lwr_resolve_alias(c, t);
    if (!t) return;
    if (t->kind == TREF_SLICE) {
        if (depth > k_task_depth) {
            lwr_error(c, at, "the task's data holds the slice '%.*s' more than %u structs deep, where the thread code can't %s it; "
                      "keep the task's slices within %u levels of its arguments", static_cast<int>(path_len), path, k_task_depth,
                      k_task_verbs[mode], k_task_depth);
            return;
        }
        i32 fn = lwr_find_fn(c, k_task_fns[mode], static_cast<u32>(strlen(k_task_fns[mode])));
        if (fn < 0) {
            lwr_error(c, at, "the task's data holds the slice '%.*s', but the program has no '%s' to %s it (the thread module "
                      "is not part of the program)", static_cast<int>(path_len), path, k_task_fns[mode], k_task_verbs[mode]);
            return;
        }
        u32 size = 0, align = 0;
        if (!lwr_type_layout(c, t->elem, &size, &align) || size == 0) size = 1;
        u32 es = lwr_const(c, size, RK_I64, at);
        u32 argc = 2, name = TAC_NONE, name_len = TAC_NONE;
        if (mode == 2) {
            u32 s = lwr_add_string(c, path, path_len);
            name = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_CONST_STR, name, tac_imm(s == TAC_NONE ? 0 : s), k_tac_none, 0, at);
            name_len = lwr_const(c, path_len, RK_I64, at);
            argc = 4;
        }
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(addr), tac_imm(0), 0, at);
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(es), tac_imm(1), 0, at);
        if (mode == 2) {
            lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(name), tac_imm(2), 0, at);
            lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(name_len), tac_imm(3), 0, at);
        }
        lwr_emit(c, TAC_CALL, lwr_reg(c, RK_VOID), tac_imm(static_cast<u32>(fn)), k_tac_none, argc, at);
        return;
    }
    if (t->kind != TREF_NAMED) return;
    i32 s = lwr_find_struct(c, t->name, t->name_len);
    if (s < 0 || depth > 64) return;  // by-value nesting is finite; the guard only stops a broken table
    const StructLayout *L = &c->structs[s];
    for (u32 f = 0; f < L->field_count; f++) {
        if (lwr_sl_rtypes(L)[f] != RK_SLICE && lwr_sl_rtypes(L)[f] != RK_STRUCT) continue;
        u32 fl = L->fields[f].name_len;
        u32 n = path_len + 1 + fl;
        char *p = static_cast<char *>(zirk_arena_alloc(c->arena, n + 1, 1));
        if (!p) return;
        if (path_len) memcpy(p, path, path_len);
        p[path_len] = '.';
        memcpy(p + path_len + 1, L->fields[f].name, fl);
        p[n] = 0;
        u32 fa = addr;
        if (lwr_sl_offsets(L)[f]) {
            u32 o = lwr_const(c, lwr_sl_offsets(L)[f], RK_I64, at);
            fa = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_ADD, fa, tac_reg(addr), tac_reg(o), 0, at);
        }
        task_slices_walk(c, fa, L->fields ? L->fields[f].type : nullptr, mode, p, n, depth + 1, at);
    }
}

bool lwr_is_task_slices(const AstExpr *e) {
    return e && e->kind == EXPR_BUILTIN && e->name_len == 13 && memcmp(e->name, "__task_slices", 13) == 0;
}

// @__task_slices(&place, mode, "name"), which the thread rewriting writes.
u32 lwr_lower_task_slices(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    if (e->arg_count != 3 || !e->args[0] || !e->args[1] || e->args[1]->kind != EXPR_INT || e->args[1]->int_value < 0 ||
        e->args[1]->int_value > 3 || !e->args[2] || e->args[2]->kind != EXPR_STRING) {
        lwr_error(c, at, "internal error: @__task_slices(place, mode, \"name\") with other arguments");
        return lwr_const(c, 0, RK_I64, at);
    }
    AstExpr *ref = e->args[0];
    AstExpr *place = ref->kind == EXPR_UNARY && ref->op == TOK_AMP ? ref->operand : nullptr;
    AstTypeRef *t = place ? lwr_expr_type(c, place) : nullptr;
    if (!t) {
        lwr_error(c, at, "internal error: @__task_slices of a place with no type");
        return lwr_const(c, 0, RK_I64, at);
    }
    u32 addr = lwr_lower_expr(c, ref);
    const AstExpr *name = e->args[2];
    task_slices_walk(c, addr, t, static_cast<u32>(e->args[1]->int_value), name->bytes ? name->bytes : "", name->bytes ? name->len : 0,
                     0, at);
    return lwr_const(c, 0, RK_I64, at);
}

// ---- tag pairs

u32 lwr_emit_tag_pair(LowerContext *c, u64 tag, i32 payload, SrcLoc at) {
    u32 slot = lwr_alloca(c, 16, at);
    lwr_store_field(c, slot, 0, 8, lwr_const(c, static_cast<i64>(tag), RK_I64, at), at);
    u32 p = payload < 0 ? lwr_const(c, 0, RK_I64, at) : static_cast<u32>(payload);
    lwr_store_field(c, slot, 8, 8, p, at);
    return slot;
}

// ?T or E (tags 0 value, 1 null, 2 error) to ?T (1 present, 0 null), with
// the same payload word: present exactly when the old tag was 0.
u32 lwr_emit_opt_from_opt_fallible(LowerContext *c, u32 tag, u32 pair, SrcLoc at) {
    u32 zero = lwr_const(c, 0, RK_I64, at), present = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_CMP_EQ, present, tac_reg(tag), tac_reg(zero), 0, at);
    u32 payload = lwr_load_field(c, pair, 8, 8, RK_I64, at);
    u32 out = lwr_emit_tag_pair(c, 0, static_cast<i32>(payload), at);
    lwr_store_field(c, out, 0, 8, present, at);
    return out;
}
