// For loops: counted loops over arrays, slices and strings, range loops over
// integers (a..b, a..=b and a bare count n), the optional index variable of
// `for (x, i in e)`, and the proofs that let a loop body index without checks.
#include <cstdio>
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

static bool name_is(const AstExpr *e, const char *n, u32 len) {
    return e->name_len == len && memcmp(e->name, n, len) == 0;
}

static u32 hidden_local(LowerContext *c, u32 kind) {
    u32 l = tac_fn_add_local(lwr_fn(c));
    tac_fn_set_local_type(lwr_fn(c), l, kind);
    return l;
}

static u32 load_local(LowerContext *c, u32 local, u32 kind, SrcLoc at) {
    u32 r = lwr_reg(c, kind);
    lwr_emit(c, TAC_LOAD, r, tac_imm(local), k_tac_none, 0, at);
    return r;
}

static void store_local(LowerContext *c, u32 local, u32 val, SrcLoc at) {
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(local), tac_reg(val), 0, at);
}

static void add_one(LowerContext *c, u32 local, u32 kind, SrcLoc at) {
    u32 v = load_local(c, local, kind, at), next = lwr_reg(c, kind);
    u32 one = lwr_const(c, 1, kind, at);
    if (lwr_is_float_rtype(kind)) {
        // A float range steps by 1.0: the constant's bits.
        float f = 1.0f;
        double d = 1.0;
        u32 fb;
        i64 db;
        memcpy(&fb, &f, 4);
        memcpy(&db, &d, 8);
        one = lwr_const(c, kind == RK_F32 ? static_cast<i64>(fb) : db, kind, at);
    }
    lwr_emit(c, TAC_ADD, next, tac_reg(v), tac_reg(one), 0, at);
    store_local(c, local, lwr_normalize(c, next, kind, at), at);
}

// The index variable of `for (x, i in e)`: an i64 counting the iterations
// from 0, as the compile-time loop gives it. Returns its TAC local, or
// TAC_NONE when the loop has none.
static u32 index_var(LowerContext *c, AstStmt *s) {
    if (!s->index_name || !s->index_name_len) return TAC_NONE;
    i32 li = lwr_add_local(c, s->index_name, s->index_name_len, lwr_prim_ref(c, TOK_I64), false);
    return li < 0 ? TAC_NONE : c->locals[li].tac_local;
}

// A `let` of a hidden name bound to `init`, lowered as a statement so that
// the value is dropped with the loop's scope; the name expression, or null.
static AstExpr *bind_hidden(LowerContext *c, const char *prefix, AstTypeRef *type, AstExpr *init, SrcLoc at) {
    char *name = static_cast<char *>(zirk_arena_alloc(c->arena, 32, 1));
    AstStmt *st = static_cast<AstStmt *>(zirk_arena_alloc(c->arena, sizeof(AstStmt), 8));
    AstExpr *id = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    if (!name || !st || !id) return nullptr;
    int n = snprintf(name, 32, "%s%u", prefix, c->local_count);
    memset(st, 0, sizeof *st);
    st->kind = STMT_LET;
    st->loc = at;
    st->var_name = name;
    st->var_name_len = n > 0 ? static_cast<u32>(n) : 0;
    st->type = type;
    st->init = init;
    lwr_lower_stmt(c, st);
    memset(id, 0, sizeof *id);
    id->kind = EXPR_IDENT;
    id->loc = init->loc;
    id->name = name;
    id->name_len = st->var_name_len;
    return id;
}

// ---- range loops

static const i64 k_step_limit = i64{1} << 32;  // bounds and steps a while loop's proof takes

// The function whose body the loop is in (an inlined callee's own).
static AstFn *body_fn(LowerContext *c) {
    if (c->inline_depth && c->inline_fn >= 0 && static_cast<u32>(c->inline_fn) < c->ast_fn_count) return c->ast_fns[c->inline_fn];
    return c->cur_fn;
}

// `for (i in K..a.len)` with K >= 0 and a a local slice, string or array
// whose length nothing in the body can change, nor anything in the function
// through its address: a[i] needs no check in the body.
static bool proves_index(LowerContext *c, AstStmt *s, i32 var) {
    AstExpr *it = s->iter;
    if (s->is_comptime || s->index_name_len || it->op != TOK_DOTDOT || !it->lhs || !it->rhs) return false;
    if (it->lhs->kind != EXPR_INT || it->lhs->int_value < 0) return false;
    AstExpr *end = it->rhs;
    if (end->kind != EXPR_FIELD || !name_is(end, "len", 3) || !end->base || end->base->kind != EXPR_IDENT) return false;
    AstExpr *a = end->base;
    i32 al = lwr_find_local(c, a->name, a->name_len);
    if (al < 0) return false;
    const LowerLocal *L = &c->locals[al];
    if (!(L->vk.kind == RK_SLICE || L->vk.kind == RK_STRING || (L->vk.kind == RK_ARRAY && L->vk.elem_count > 0))) return false;
    AstFn *fn = body_fn(c);
    if (!fn || !fn->body) return false;
    if (!lwr_body_keeps(c, s->body, a->name, a->name_len, s->var_name, s->var_name_len, true)) return false;
    // Elsewhere in the function: no address or method call on the name. Its
    // own declaration, or another local's of that name, changes nothing:
    // proofs name the local itself.
    if (!lwr_fn_keeps(c, fn->body, a->name, a->name_len)) return false;
    return lwr_push_proof(c, var, al, 0, 0);
}

// Both bounds' values known while lowering (literals, constants, ranged
// names and `let`s, sums and products of them; the bare count n of
// `for (i in n)` counts from 0): the variable's values are recorded.
static bool ranges_var(LowerContext *c, AstStmt *s, i32 var) {
    AstExpr *it = s->iter;
    bool is_range = it->kind == EXPR_BINARY && (it->op == TOK_DOTDOT || it->op == TOK_DOTDOT_EQ);
    i64 lo = 0, lo_max, hi_min, hi;
    if (s->is_comptime || s->index_name_len || !s->var_name) return false;
    if (is_range && (!it->lhs || !it->rhs || !lwr_int_interval(c, it->lhs, &lo, &lo_max))) return false;
    if (!lwr_int_interval(c, is_range ? it->rhs : it, &hi_min, &hi)) return false;
    if (!is_range || it->op == TOK_DOTDOT) hi--;
    if (hi < lo) return false;
    // The loop variable is read-only; the walk only guards that.
    if (!lwr_body_keeps(c, s->body, s->var_name, s->var_name_len, nullptr, 0, true)) return false;
    return lwr_push_proof(c, var, -1, lo, hi);
}

// The body's statements either leave the variable v alone or, as direct
// statements of the body, add a positive step to it (`v < b`, `v <= b`)
// or take one from it (`v > b`, `v >= b`); the function never takes its
// address. Then v only moves away from its value before the loop towards the
// bound, and from the test to the body's first step it lies between them.
// A test of v * v counting up bounds v by the bound's root.
void lwr_while_proof(LowerContext *c, AstStmt *s, const AstStmt *prev) {
    AstExpr *t = s->cond;
    AstFn *fn = body_fn(c);
    if (c->in_coroutine || !prev || !fn || !fn->body || !t || t->kind != EXPR_BINARY || t->op_resolution >= 2 ||
        (t->op != TOK_LT && t->op != TOK_LE && t->op != TOK_GT && t->op != TOK_GE) || !t->lhs || !t->rhs || !s->body ||
        s->body->kind != STMT_BLOCK)
        return;
    // The test compares v, or v * v counting up (`p * p <= n`).
    const AstExpr *tv = t->lhs;
    bool square = tv->kind == EXPR_BINARY && tv->op == TOK_STAR && tv->op_resolution < 2 && tv->lhs && tv->rhs &&
                  tv->lhs->kind == EXPR_IDENT && tv->rhs->kind == EXPR_IDENT &&
                  lwr_name_eq(tv->lhs->name, tv->lhs->name_len, tv->rhs->name, tv->rhs->name_len);
    if (square) tv = tv->lhs;
    if (tv->kind != EXPR_IDENT || (square && t->op != TOK_LT && t->op != TOK_LE)) return;
    const char *n = tv->name;
    u32 nl = tv->name_len;
    i32 v = lwr_find_local(c, n, nl);
    if (v < 0 || c->locals[v].is_wide || (c->locals[v].rtype ? c->locals[v].rtype : RK_I64) != RK_I64) return;
    // Its value before the loop: the statement just before declares or
    // assigns it.
    AstExpr *init = nullptr;
    if ((prev->kind == STMT_VAR || prev->kind == STMT_LET) && prev->var_name && lwr_name_eq(prev->var_name, prev->var_name_len, n, nl))
        init = prev->init;
    if (prev->kind == STMT_ASSIGN && prev->op == TOK_ASSIGN && prev->target && prev->target->kind == EXPR_IDENT &&
        lwr_name_eq(prev->target->name, prev->target->name_len, n, nl))
        init = prev->value;
    bool down = t->op == TOK_GT || t->op == TOK_GE;
    i64 s_lo, s_hi, b_lo, b_hi, lo, hi;
    if (!init || !lwr_int_interval(c, init, &s_lo, &s_hi) || !lwr_int_interval(c, t->rhs, &b_lo, &b_hi)) return;
    if (down) {
        lo = t->op == TOK_GT ? b_lo + 1 : b_lo;  // the test holds: v is above the smallest bound
        hi = s_hi;
    } else {
        lo = s_lo;
        hi = t->op == TOK_LT ? b_hi - 1 : b_hi;
    }
    // v * v <= hi with v >= 0 (it starts there and only grows): v is at most
    // the root of hi. The square is exact at every test: v starts below
    // 2^31, and passes the test below 2^20, from where the steps (few and
    // small) cannot take it past 2^31 before the next test.
    i64 step_max = k_step_limit;
    if (square) {
        if (s_lo < 0 || s_hi > (i64{1} << 31) || hi < 0 || hi > k_step_limit) return;
        i64 r = 0, top = i64{1} << 21;  // the root: the largest r with r * r <= hi
        while (r + 1 < top) {
            i64 mid = r + (top - r) / 2;
            if (mid * mid <= hi) r = mid;
            else top = mid;
        }
        hi = r;
        step_max = i64{1} << 24;
    }
    if (hi < lo || hi > k_step_limit || lo < -k_step_limit) return;
    const AstStmt *stop = nullptr;
    u32 steps = 0;
    for (const AstStmt *st = s->body->stmts; st; st = st->next) {
        // A step is a literal, or a value known to be positive wherever it
        // is taken (a ranged name, a sum of them).
        i64 st_lo, st_hi;
        bool step = st->kind == STMT_ASSIGN && st->op == (down ? TOK_MINUS_EQ : TOK_PLUS_EQ) && !st->compound_op && st->target &&
                    st->target->kind == EXPR_IDENT && lwr_name_eq(st->target->name, st->target->name_len, n, nl) &&
                    st->value && lwr_int_interval(c, st->value, &st_lo, &st_hi) && st_lo > 0 && st_hi <= step_max;
        if (step) {
            if (!stop) stop = st;
            if (++steps > 64 && square) return;
            continue;
        }
        if (!lwr_body_keeps(c, st, n, nl, nullptr, 0, true)) return;
    }
    if (!stop || !lwr_fn_keeps_place(c, fn->body, n, nl)) return;
    u32 mark = c->proof_count;
    if (!lwr_push_proof(c, v, -1, lo, hi)) return;
    c->proof_stop = stop;
    c->proof_stop_mark = mark;
}

// `for (i in a..b)`, `for (i in a..=b)` and `for (i in n)` (0 .. n - 1)
// over integers, and ranges of floats stepping by 1.0; the bounds are
// evaluated once, and an inclusive loop stops at its last value without
// stepping past it.
static void range_loop(LowerContext *c, AstStmt *s) {
    AstExpr *it = s->iter;
    SrcLoc at = s->loc;
    bool is_range = it->kind == EXPR_BINARY && (it->op == TOK_DOTDOT || it->op == TOK_DOTDOT_EQ);
    if (is_range && (!it->lhs || !it->rhs)) {
        lwr_error(c, at, "internal error: a for loop over an open range");
        return;
    }
    AstExpr *lo_e = is_range ? it->lhs : nullptr, *hi_e = is_range ? it->rhs : it;
    AstTypeRef *t = lo_e && lo_e->kind != EXPR_INT ? lwr_expr_type(c, lo_e) : lwr_expr_type(c, hi_e);
    if ((!lo_e || lo_e->kind == EXPR_INT) && hi_e->kind == EXPR_INT) t = lwr_prim_ref(c, TOK_I64);
    u32 k = lwr_resolve_rtype(c, t);
    if (!(k >= RK_I8 && k <= RK_U64) && !lwr_is_float_rtype(k)) {
        lwr_error(c, at, "internal error: a for loop over a range of this kind is not lowered yet");
        return;
    }
    bool inclusive = is_range && it->op == TOK_DOTDOT_EQ;
    u32 start = lo_e ? lwr_lower_expr_as(c, lo_e, k, t) : lwr_const(c, 0, k, at);
    // An exclusive bound that is a local nothing changes while the loop runs
    // (the body never assigns it, the function never takes its address) is
    // compared as it is, without a copy made at the loop's start.
    i32 bound = -1;
    AstFn *fn = body_fn(c);
    if (!inclusive && (k == RK_I64 || k == RK_U64) && hi_e->kind == EXPR_IDENT && !c->in_coroutine && fn && fn->body) {
        i32 bl = lwr_find_local(c, hi_e->name, hi_e->name_len);
        if (bl >= 0 && !c->locals[bl].is_wide && (c->locals[bl].rtype ? c->locals[bl].rtype : RK_I64) == k &&
            lwr_body_keeps(c, s->body, hi_e->name, hi_e->name_len, nullptr, 0, true) &&
            lwr_fn_keeps_place(c, fn->body, hi_e->name, hi_e->name_len))
            bound = bl;
    }
    u32 end = bound >= 0 ? TAC_NONE : lwr_lower_expr_as(c, hi_e, k, t);
    // A range whose start is known to lie below its end (at or below, for
    // a..=b) runs its body at least once: the way in skips the first test.
    i64 slo = 0, shi = 0, blo, bhi;
    bool enters = !lwr_is_float_rtype(k) && (!lo_e || lwr_int_interval(c, lo_e, &slo, &shi)) &&
                  lwr_int_interval(c, hi_e, &blo, &bhi) && (inclusive ? shi <= blo : shi < blo);
    // a..=b where b + 1 cannot wrap is a..(b + 1): one compare per pass.
    i64 elo, ehi;
    if (inclusive && !lwr_is_float_rtype(k) && lwr_int_interval(c, hi_e, &elo, &ehi) && lwr_interval_fits(k, elo, ehi + 1)) {
        inclusive = false;
        if (elo == ehi) {
            end = lwr_const(c, ehi + 1, k, at);
        } else {
            u32 one = lwr_const(c, 1, k, at), e1 = lwr_reg(c, k);
            lwr_emit(c, TAC_ADD, e1, tac_reg(end), tac_reg(one), 0, at);
            end = lwr_normalize(c, e1, k, at);
        }
    }
    u32 end_local = bound >= 0 ? c->locals[bound].tac_local : hidden_local(c, k);
    if (bound < 0) store_local(c, end_local, end, at);
    i32 li = lwr_add_local(c, s->var_name, s->var_name_len, t, false);
    if (li < 0) return;
    u32 var = c->locals[li].tac_local;
    store_local(c, var, start, at);
    u32 idx = index_var(c, s);
    if (idx != TAC_NONE) store_local(c, idx, lwr_const(c, 0, RK_I64, at), at);
    u32 head = lwr_new_block(c), body = lwr_new_block(c), step = lwr_new_block(c), out = lwr_new_block(c);
    lwr_jump(c, enters ? body : head, at);
    lwr_set_block(c, head);
    u32 iv = load_local(c, var, k, at), ev = load_local(c, end_local, k, at), go = lwr_reg(c, RK_BOOL);
    lwr_emit(c, inclusive ? TAC_CMP_LE : TAC_CMP_LT, go, tac_reg(iv), tac_reg(ev), 0, at);
    lwr_branch(c, go, body, out, at);
    if (!lwr_push_loop(c, step, out)) return;
    lwr_set_block(c, body);
    u32 proofs = c->proof_count;
    if (!is_range || !proves_index(c, s, li)) ranges_var(c, s, li);
    lwr_lower_stmt(c, s->body);
    c->proof_count = proofs;
    if (!lwr_block_ended(c)) lwr_jump(c, step, at);
    c->loop_depth--;
    lwr_set_block(c, step);
    if (idx != TAC_NONE) add_one(c, idx, RK_I64, at);
    if (inclusive) {
        // An inclusive range ends at its last value. Short of it, an integer
        // range's next value is still in range, so the step goes on into the
        // body without the head's compare; a float range's step may pass the
        // end, so it goes back to the head's compare.
        u32 i2 = load_local(c, var, k, at), e2 = load_local(c, end_local, k, at), last = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_EQ, last, tac_reg(i2), tac_reg(e2), 0, at);
        u32 more = lwr_new_block(c);
        lwr_branch(c, last, out, more, at);
        lwr_set_block(c, more);
    }
    add_one(c, var, k, at);
    lwr_jump(c, inclusive && !lwr_is_float_rtype(k) ? body : head, at);
    lwr_set_block(c, out);
}

// ---- counted loops over arrays, slices and strings

enum : u32 { SRC_ARRAY = 0, SRC_VIEW = 1, SRC_STRING_PLACE = 2 };

static bool pure_place(const AstExpr *e, u32 depth) {
    if (!e || depth > 64) return false;
    switch (e->kind) {
    case EXPR_IDENT: return true;
    case EXPR_UNARY: return e->op == TOK_STAR && pure_place(e->operand, depth + 1);
    case EXPR_FIELD: case EXPR_UNWRAP: return pure_place(e->kind == EXPR_FIELD ? e->base : e->expr, depth + 1);
    case EXPR_INDEX:
        return !lwr_is_slice_expr(e) && pure_place(e->base, depth + 1) &&
               (e->index->kind == EXPR_INT || pure_place(e->index, depth + 1));
    default: return false;
    }
}

// The address of an aggregate: a place's own storage; a constant's value
// (an array literal of a module constant, built once here) and any other
// value in storage of its own.
static u32 array_storage(LowerContext *c, AstExpr *e) {
    bool place = e->kind == EXPR_FIELD || e->kind == EXPR_INDEX || (e->kind == EXPR_UNARY && e->op == TOK_STAR) ||
                 (e->kind == EXPR_IDENT &&
                  (lwr_find_local(c, e->name, e->name_len) >= 0 || lwr_find_global(c, e->name, e->name_len) >= 0));
    ValueKind pv;
    if (place) return lwr_place_addr(c, e, &pv);
    AstConst *k = e->kind == EXPR_IDENT ? lwr_find_const(c, e->name, e->name_len) : nullptr;
    if (k && k->value && k->type && k->value->kind == EXPR_ARRAY_LIT)
        return lwr_lower_expr_as(c, k->value, lwr_vkind_of_type(c, k->type).kind, k->type);
    return lwr_lower_expr(c, e);
}

// Visits the elements in order. The loop variable is the element's value
// for scalars; for wide elements (structs, strings, slices, arrays,
// optionals) it is the element itself in place, which the loop never drops.
static void counted_loop(LowerContext *c, AstStmt *s, AstExpr *e, AstTypeRef *bt) {
    SrcLoc at = s->loc;
    u32 src = SRC_VIEW, count = 0, base_local = hidden_local(c, RK_PTR), desc = TAC_NONE;
    u32 kept_len = TAC_NONE, kept_bytes = TAC_NONE;
    AstTypeRef *elem;
    if (bt->kind == TREF_PRIMITIVE) {  // a string: its bytes
        elem = lwr_prim_ref(c, TOK_U8);
        if (lwr_is_owned_temp(c, e)) {
            AstExpr *id = bind_hidden(c, "__for_str", bt, e, at);
            if (!id) return;
            e = id;
        }
        if (pure_place(e, 0)) {
            src = SRC_STRING_PLACE;  // read again at every iteration: the body may change it
            // A string local's or global's descriptor stays where it is (the
            // body may change what it holds, not where it lies): its address
            // is taken once, its length and bytes read at every iteration.
            bool fixed = e->kind == EXPR_IDENT && !c->in_coroutine &&
                         (lwr_find_local(c, e->name, e->name_len) >= 0 || lwr_find_global(c, e->name, e->name_len) >= 0);
            if (fixed) desc = lwr_lower_expr(c, e);
            // A local string the function never takes the address of nor
            // calls a method on, and the body never assigns (nor declares
            // again): its bytes and length are the same at every iteration,
            // read once here.
            AstFn *fn = body_fn(c);
            if (fixed && lwr_find_local(c, e->name, e->name_len) >= 0 && fn && fn->body &&
                lwr_body_keeps(c, s->body, e->name, e->name_len, nullptr, 0, true) &&
                lwr_fn_keeps_place(c, fn->body, e->name, e->name_len)) {
                kept_len = lwr_load_field(c, desc, 8, 8, RK_I64, at);
                kept_bytes = lwr_load_field(c, desc, 0, 8, RK_PTR, at);
            }
        } else {
            store_local(c, base_local, lwr_lower_expr(c, e), at);
        }
    } else if (bt->kind == TREF_SLICE) {
        elem = bt->elem;
        u32 v = lwr_lower_expr(c, e), snap = lwr_alloca(c, 16, at);
        lwr_copy_bytes(c, snap, v, 16, at);
        store_local(c, base_local, snap, at);
    } else {
        AstTypeRef *arr = bt;
        u32 data;
        if (bt->kind == TREF_POINTER) {
            arr = lwr_resolve_alias(c, bt->elem);
            data = lwr_lower_expr_as(c, e, RK_PTR, bt);
        } else {
            if (lwr_is_owned_temp(c, e) && lwr_vkind_managed(c, lwr_vkind_of_type(c, bt))) {
                AstExpr *id = bind_hidden(c, "__for_arr", bt, e, at);
                if (!id) return;
                e = id;
            }
            data = array_storage(c, e);
        }
        elem = arr->elem;
        count = lwr_array_type_count(c, arr);
        src = SRC_ARRAY;
        store_local(c, base_local, data, at);
    }
    ValueKind ev = lwr_vkind_of_type(c, elem);
    u32 size = lwr_vkind_size(c, ev);
    if (!size) size = 8;
    u32 ix = hidden_local(c, RK_I64);
    store_local(c, ix, lwr_const(c, 0, RK_I64, at), at);
    i32 li = lwr_add_local(c, s->var_name, s->var_name_len, elem, false);
    if (li < 0) return;
    const u32 var = c->locals[li].tac_local;
    const bool in_place = c->locals[li].is_wide;
    const u32 vkind = c->locals[li].rtype ? c->locals[li].rtype : RK_I64;
    u32 idx = index_var(c, s);
    u32 head = lwr_new_block(c), body = lwr_new_block(c), step = lwr_new_block(c), out = lwr_new_block(c);
    lwr_jump(c, head, at);
    lwr_set_block(c, head);
    u32 i = load_local(c, ix, RK_I64, at), bound;
    if (src == SRC_ARRAY) {
        bound = lwr_const(c, count, RK_I64, at);
    } else if (kept_len != TAC_NONE) {
        bound = kept_len;
    } else {
        u32 d;
        if (desc != TAC_NONE) {
            d = desc;
        } else if (src == SRC_STRING_PLACE) {
            d = lwr_lower_expr(c, e);
            store_local(c, base_local, d, at);
        } else {
            d = load_local(c, base_local, RK_PTR, at);
        }
        bound = lwr_load_field(c, d, 8, 8, RK_I64, at);
    }
    u32 go = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_LT, go, tac_reg(i), tac_reg(bound), 0, at);
    lwr_branch(c, go, body, out, at);
    lwr_set_block(c, body);
    u32 i2 = load_local(c, ix, RK_I64, at), base = desc != TAC_NONE ? desc : load_local(c, base_local, RK_PTR, at);
    if (kept_bytes != TAC_NONE) base = kept_bytes;
    else if (src != SRC_ARRAY) base = lwr_load_field(c, base, 0, 8, RK_PTR, at);
    u32 sz = lwr_const(c, size, RK_I64, at), off = lwr_reg(c, RK_I64), addr = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_MUL, off, tac_reg(i2), tac_reg(sz), 0, at);
    lwr_emit(c, TAC_ADD, addr, tac_reg(base), tac_reg(off), 0, at);
    u32 val = in_place ? addr : lwr_load_ptr(c, addr, size, vkind, at);
    store_local(c, var, val, at);
    if (idx != TAC_NONE) store_local(c, idx, i2, at);
    if (!lwr_push_loop(c, step, out)) return;
    lwr_lower_stmt(c, s->body);
    if (!lwr_block_ended(c)) lwr_jump(c, step, at);
    c->loop_depth--;
    lwr_set_block(c, step);
    add_one(c, ix, RK_I64, at);
    lwr_jump(c, head, at);
    lwr_set_block(c, out);
}

// ---- iterator loops

// The method `next` of struct S, when it takes `*self` and returns an
// optional pointer (null ends the loop); -1 otherwise, with `pair` set when
// it returns an optional value. Each struct's `next` is found in one pass
// over the functions, made at the first iterator loop of the module.
static i32 iterator_next(LowerContext *c, i32 st, bool *pair) {
    *pair = false;
    if (!c->struct_next) {
        c->struct_next = static_cast<i32 *>(zirk_arena_alloc(c->arena, sizeof(i32) * (c->struct_count + 1), 4));
        if (!c->struct_next) return -1;
        for (u32 i = 0; i < c->struct_count; i++) c->struct_next[i] = -1;
        for (u32 i = 0; i < c->ast_fn_count; i++) {
            AstFn *d = c->ast_fns[i];
            c->work++;
            if (!d || !d->receiver || d->name_len != 4 || memcmp(d->name, "next", 4) != 0) continue;
            i32 k = lwr_find_struct(c, d->receiver, d->receiver_len);
            if (k >= 0 && c->struct_next[k] < 0) c->struct_next[k] = static_cast<i32>(i);
        }
    }
    i32 f = c->struct_next[st];
    if (f < 0) return -1;
    AstFn *d = c->ast_fns[f];
    AstTypeRef *r = lwr_resolve_alias(c, d->result);
    if (!d->self_ptr || !r || r->kind != TREF_OPTIONAL) return -1;
    if (lwr_resolve_rtype(c, r) != RK_PTR) {
        *pair = true;
        return -1;
    }
    return f;
}

// `for (x in it)` over a struct with `next(*self) -> ?*T`: the iterator is
// advanced in place (a place is iterated through its address, a pointer
// as it is, any other value in storage of its own, bound to a hidden
// local when it must be dropped), and x is each pointer until null.
static void iterator_loop(LowerContext *c, AstStmt *s, AstExpr *e, AstTypeRef *bt) {
    SrcLoc at = s->loc;
    bool through_ptr = bt->kind == TREF_POINTER;
    AstTypeRef *st_t = through_ptr ? lwr_resolve_alias(c, bt->elem) : bt;
    i32 st = st_t && st_t->kind == TREF_NAMED ? lwr_find_struct(c, st_t->name, st_t->name_len) : -1;
    bool pair = false;
    i32 next = st >= 0 ? iterator_next(c, st, &pair) : -1;
    if (next < 0 && pair) next = c->struct_next[st];
    if (next < 0) {
        lwr_error(c, at, "internal error: this for loop's iterable has no next(*self) method to lower it by");
        return;
    }
    // next returning ?T with T held inline: x is the payload of each present
    // result. A managed payload is x's own: dropped at the end of each turn
    // and on every way out of the body.
    AstTypeRef *opt_t = pair ? lwr_value_optional_type(c, c->ast_fns[next]->result) : nullptr;
    ValueKind item_v = opt_t ? lwr_vkind_payload(lwr_vkind_of_type(c, opt_t)) : ValueKind{};
    if (pair && !opt_t) {
        lwr_error(c, at, "internal error: this iterator's next result is no optional value to lower it by");
        return;
    }
    bool owned_item = opt_t && lwr_vkind_managed(c, item_v);
    u32 it_addr;
    if (through_ptr) {
        it_addr = lwr_lower_expr_as(c, e, RK_PTR, bt);
    } else {
        bool place = e->kind == EXPR_IDENT || e->kind == EXPR_FIELD || e->kind == EXPR_INDEX || (e->kind == EXPR_UNARY && e->op == TOK_STAR);
        if (!place && lwr_is_owned_temp(c, e) && lwr_vkind_managed(c, lwr_vkind_of_type(c, bt))) {
            AstExpr *id = bind_hidden(c, "__for_it", bt, e, at);
            if (!id) return;
            e = id;
            place = true;
        }
        it_addr = place ? array_storage(c, e) : lwr_lower_expr(c, e);
    }
    u32 iter = hidden_local(c, RK_PTR);
    store_local(c, iter, it_addr, at);
    AstFn *d = c->ast_fns[next];
    AstTypeRef *item = lwr_resolve_alias(c, d->result)->elem;
    i32 li = lwr_add_local(c, s->var_name, s->var_name_len, item, false);
    if (li < 0) return;
    const u32 var = c->locals[li].tac_local;
    u32 idx = index_var(c, s);
    if (idx != TAC_NONE) store_local(c, idx, lwr_const(c, 0, RK_I64, at), at);
    u32 head = lwr_new_block(c), body = lwr_new_block(c), step = lwr_new_block(c), out = lwr_new_block(c);
    lwr_jump(c, head, at);
    lwr_set_block(c, head);
    u32 self = load_local(c, iter, RK_PTR, at), got = lwr_reg(c, opt_t ? RK_OPTIONAL : RK_PTR);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(self), tac_imm(0), 0, at);
    if (opt_t) lwr_call_result_slot(c, got, at);
    lwr_emit(c, TAC_CALL, got, tac_imm(static_cast<u32>(next)), k_tac_none, 1, at);
    u32 more = lwr_reg(c, RK_BOOL);
    if (opt_t) {
        got = lwr_take_call_result(c, got, d->result, at);
        u32 tag = lwr_load_field(c, got, 0, 8, RK_I64, at), zero = lwr_const(c, 0, RK_I64, at);
        lwr_emit(c, TAC_CMP_NE, more, tac_reg(tag), tac_reg(zero), 0, at);
    } else {
        u32 zero = lwr_const(c, 0, RK_PTR, at);
        lwr_emit(c, TAC_CMP_NE, more, tac_reg(got), tac_reg(zero), 0, at);
    }
    lwr_branch(c, more, body, out, at);
    lwr_set_block(c, body);
    if (opt_t) {
        // A view of the payload in the result's slot, or the scalar itself.
        u32 a = lwr_emit_ptr_add(c, got, 8, at);
        if (lwr_vkind_by_address(item_v)) {
            if (item_v.kind == RK_STRUCT || item_v.kind == RK_ARRAY) tac_fn_set_reg_type(lwr_fn(c), a, item_v.kind);
            got = a;
        } else {
            got = lwr_load_value(c, a, item_v, at);
        }
    }
    store_local(c, var, got, at);
    if (!lwr_push_loop(c, step, out)) return;
    u32 drop_mark = c->cleanup_count;
    if (owned_item) lwr_push_cleanup(c, LWR_CLEAN_DROP, li, nullptr);
    lwr_lower_stmt(c, s->body);
    if (!lwr_block_ended(c)) {
        lwr_emit_cleanups_to(c, drop_mark, -1, false, at);
        lwr_jump(c, step, at);
    }
    c->cleanup_count = drop_mark;
    c->loop_depth--;
    lwr_set_block(c, step);
    if (idx != TAC_NONE) add_one(c, idx, RK_I64, at);
    lwr_jump(c, head, at);
    lwr_set_block(c, out);
}

// `for (x in [a, b, c])`: the literal is bound to a hidden local of the
// array type the checker recorded, and that local is iterated.
static void literal_loop(LowerContext *c, AstStmt *s, AstExpr *lit) {
    if (lit->elem_count == 0) return;  // no iteration at all
    if (!lit->elem_type) {
        lwr_error(c, lit->loc, "the element type of this array literal can't be told from its first element: bind it to a "
                               "typed local (`let xs: [N]T = [...];`) and iterate that");
        return;
    }
    AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(c->arena, sizeof(AstTypeRef), 8));
    AstExpr *n = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    if (!t || !n) return;
    memset(t, 0, sizeof *t);
    memset(n, 0, sizeof *n);
    n->kind = EXPR_INT;
    n->loc = lit->loc;
    n->int_value = lit->elem_count;
    t->kind = TREF_ARRAY;
    t->loc = lit->loc;
    t->elem = lit->elem_type;
    t->size = n;
    AstExpr *id = bind_hidden(c, "__for_lit", t, lit, s->loc);
    if (id) counted_loop(c, s, id, t);
}

// The whole statement is one scope: hidden locals, the loop variable and
// the index variable end with it.
void lwr_lower_for(LowerContext *c, AstStmt *s) {
    AstExpr *it = s->iter;
    SrcLoc at = s->loc;
    if (s->is_comptime || !it) {
        lwr_error(c, at, "internal error: a compile-time for loop reached lowering");
        return;
    }
    u32 mark = c->cleanup_count, lmark = c->local_count;
    c->scope_depth++;
    AstTypeRef *bt = it->kind == EXPR_ARRAY_LIT ? nullptr : lwr_resolve_alias(c, lwr_expr_type(c, it));
    AstTypeRef *in = bt && bt->kind == TREF_POINTER ? lwr_resolve_alias(c, bt->elem) : nullptr;
    bool range = it->kind == EXPR_BINARY && (it->op == TOK_DOTDOT || it->op == TOK_DOTDOT_EQ);
    if (it->kind == EXPR_ARRAY_LIT)
        literal_loop(c, s, it);
    else if (!range && bt &&
        (bt->kind == TREF_ARRAY || bt->kind == TREF_SLICE || (bt->kind == TREF_PRIMITIVE && bt->prim == TOK_STRING) ||
         (in && in->kind == TREF_ARRAY)))
        counted_loop(c, s, it, bt);
    else if (!range && bt && (lwr_resolve_rtype(c, bt) == RK_STRUCT || (in && lwr_resolve_rtype(c, in) == RK_STRUCT)))
        iterator_loop(c, s, it, bt);
    else
        range_loop(c, s);
    c->scope_depth--;
    lwr_end_scope(c, mark, lmark, at);
}

// ---- conditions

// Lowers condition `e` into branches to `t` and `f`. `!` swaps the
// targets; `&&` and `||` evaluate their right side only when it decides,
// in a block of its own, and the temporaries the right side makes are
// dropped on that path before its branch (they exist on no other path).
// With `mark` not -1 the temporaries above it are dropped before the first
// branch too; with -1 those of the first operand stay pending.
static void cond_to(LowerContext *c, AstExpr *e, u32 t, u32 f, i32 mark, u32 depth) {
    while (e && e->kind == EXPR_UNARY && e->op == TOK_BANG && e->operand) {
        u32 x = t;
        t = f;
        f = x;
        e = e->operand;
    }
    SrcLoc at = e ? e->loc : SrcLoc{};
    if (e && e->kind == EXPR_BINARY && (e->op == TOK_AND_AND || e->op == TOK_OR_OR) && e->op_resolution < 2 && depth < 200) {
        u32 mid = lwr_new_block(c);
        if (e->op == TOK_AND_AND) cond_to(c, e->lhs, mid, f, mark, depth + 1);
        else cond_to(c, e->lhs, t, mid, mark, depth + 1);
        lwr_set_block(c, mid);
        cond_to(c, e->rhs, t, f, static_cast<i32>(c->temp_count), depth + 1);
        return;
    }
    u32 v = lwr_lower_cond(c, e);
    if (mark >= 0 && c->temp_count > static_cast<u32>(mark)) {
        lwr_temp_emit_drops(c, static_cast<u32>(mark), at);
        c->temp_count = static_cast<u32>(mark);
    }
    lwr_branch(c, v, t, f, at);
}

void lwr_lower_cond_branch(LowerContext *c, AstExpr *e, u32 t, u32 f) { cond_to(c, e, t, f, static_cast<i32>(c->temp_count), 0); }

u32 lwr_lower_logical(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    u32 res = hidden_local(c, RK_BOOL);
    u32 yes = lwr_new_block(c), no = lwr_new_block(c), done = lwr_new_block(c);
    cond_to(c, e, yes, no, -1, 0);
    lwr_set_block(c, yes);
    store_local(c, res, lwr_const(c, 1, RK_BOOL, at), at);
    lwr_jump(c, done, at);
    lwr_set_block(c, no);
    store_local(c, res, lwr_const(c, 0, RK_BOOL, at), at);
    lwr_jump(c, done, at);
    lwr_set_block(c, done);
    return load_local(c, res, RK_BOOL, at);
}
