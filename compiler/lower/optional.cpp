// Optionals and `T or E` values: wrapping into an optional, comparison
// with null, unwrap `!` with its checks, `or return` and `or` blocks,
// returning both kinds, taking a call's result over, and the drops and
// copies of a `T or E` pair selected by its tag.
//
// An optional ?T (T not a pointer) is held by address in both registers and
// memory: a tag word (1 present, 0 null) followed by the payload inline, so
// a local, a field and a call result have one shape and copying one is a
// block copy. A `T or E` value is a 16-byte pair: tag word (0 value, 1
// error), then the payload itself when it is scalar or the address of the
// payload's bytes when it is wide.
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

static u32 placeholder(LowerContext *c, SrcLoc at) { return lwr_const(c, 0, RK_I64, at); }

static u32 addr_plus(LowerContext *c, u32 base, u32 off, SrcLoc at) { return lwr_emit_ptr_add(c, base, off, at); }

// Values held by the address of their bytes.
bool lwr_vkind_by_address(ValueKind v) {
    return lwr_vkind_is_wide(v) || v.kind == RK_OPTIONAL || v.kind == RK_FALLIBLE || v.kind == RK_ARRAY;
}

static bool by_address(ValueKind v) { return lwr_vkind_by_address(v); }

// The register of an address of a value of kind `v`, typed as the value's
// register form.
static u32 typed_addr(LowerContext *c, u32 addr, ValueKind v) {
    if (v.kind == RK_STRING || v.kind == RK_STRUCT || v.kind == RK_SLICE || v.kind == RK_ARRAY) tac_fn_set_reg_type(lwr_fn(c), addr, v.kind);
    return addr;
}

// A fresh slot holding a copy of the value at `src` whose managed parts
// are its own.
static u32 copy_value(LowerContext *c, u32 src, ValueKind v, SrcLoc at) {
    u32 size = lwr_vkind_size(c, v);
    u32 slot = lwr_alloca(c, size ? size : 8, at);
    lwr_copy_bytes(c, slot, src, size, at);
    lwr_emit_copy_in_place(c, slot, v, at);
    return typed_addr(c, slot, v);
}

// ---- types

AstTypeRef *lwr_value_optional_type(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    if (!t || t->kind != TREF_OPTIONAL) return nullptr;
    AstTypeRef *p = lwr_resolve_alias(c, t->elem);
    return p && p->kind != TREF_POINTER ? t : nullptr;
}

AstTypeRef *lwr_fallible_type(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    return t && t->kind == TREF_ERROR_UNION ? t : nullptr;
}

// ?T or E: a `T or E` whose value part is an optional of a non-pointer.
static bool opt_fallible(LowerContext *c, AstTypeRef *f) { return f && lwr_value_optional_type(c, f->value); }

ValueKind lwr_fallible_part(LowerContext *c, AstTypeRef *t, bool err) {
    AstTypeRef *f = lwr_fallible_type(c, t);
    if (!f) return lwr_vkind_none();
    ValueKind v = lwr_vkind_of_type(c, err ? f->err_type : f->value);
    // The value part of ?T or E is the optional's payload T.
    return !err && v.kind == RK_OPTIONAL ? lwr_vkind_payload(v) : v;
}

bool lwr_fallible_managed(LowerContext *c, AstTypeRef *t) {
    return lwr_vkind_managed(c, lwr_fallible_part(c, t, false)) || lwr_vkind_managed(c, lwr_fallible_part(c, t, true));
}

// Types equal by structure (after aliases).
static bool same_type(LowerContext *c, AstTypeRef *a, AstTypeRef *b) {
    a = lwr_resolve_alias(c, a);
    b = lwr_resolve_alias(c, b);
    if (!a || !b) return false;
    return lwr_hash_type(0, a) == lwr_hash_type(0, b);
}

// ---- optionals

// An optional value of type `opt` (a ?T of a non-pointer) from `e`: null,
// an optional as it is, or a present value wrapped. The result owns what
// `e` owned: a wrapped owned temporary hands its ownership to the optional.
u32 lwr_wrap_optional(LowerContext *c, AstExpr *e, AstTypeRef *opt) {
    SrcLoc at = e ? e->loc : SrcLoc{};
    opt = lwr_value_optional_type(c, opt);
    ValueKind ov = lwr_vkind_of_type(c, opt);
    u32 size = lwr_vkind_size(c, ov);
    if (!e || e->kind == EXPR_NULL) {
        // Null: every byte zero, so equal values compare equal.
        u32 slot = lwr_alloca(c, size, at);
        lwr_zero_bytes(c, slot, size, at);
        return slot;
    }
    if (lwr_value_optional_type(c, lwr_expr_type(c, e))) return lwr_lower_expr(c, e);
    AstTypeRef *pt = opt->elem;
    ValueKind pv = lwr_vkind_payload(ov);
    bool owned = lwr_is_owned_temp(c, e);
    u32 v = lwr_lower_expr_as(c, e, pv.kind, pt);
    u32 slot = lwr_alloca(c, size, at);
    lwr_zero_bytes(c, slot, size, at);
    u32 one = lwr_const(c, 1, RK_I64, at);
    lwr_store_field(c, slot, 0, 8, one, at);
    lwr_store_value(c, addr_plus(c, slot, 8, at), v, pv, at);
    if (lwr_vkind_managed(c, ov) && owned && lwr_temp_claim(c, v)) lwr_temp_add(c, slot, ov);
    return slot;
}

bool lwr_optional_into(LowerContext *c, AstExpr *e, AstTypeRef *want_type, u32 dest) {
    AstTypeRef *opt = lwr_value_optional_type(c, want_type);
    if (!opt || !e || lwr_value_optional_type(c, lwr_expr_type(c, e))) return false;
    if (e->kind == EXPR_NULL) return true;  // null is the zeroed storage
    SrcLoc at = e->loc;
    ValueKind pv = lwr_vkind_payload(lwr_vkind_of_type(c, opt));
    u32 pa = addr_plus(c, dest, 8, at);
    if (!lwr_lit_into(c, e, pa, pv)) {
        bool owned = lwr_is_owned_temp(c, e);
        u32 v = lwr_lower_expr_as(c, e, pv.kind, opt->elem);
        lwr_store_value(c, pa, v, pv, at);
        if (lwr_vkind_managed(c, pv) && !(owned && lwr_temp_claim(c, v))) lwr_emit_copy_in_place(c, pa, pv, at);
    }
    // The tag last: a payload that leaves early leaves the optional null.
    lwr_store_field(c, dest, 0, 8, lwr_const(c, 1, RK_I64, at), at);
    return true;
}

// `o == null` and `o != null` on an optional value: its tag.
bool lwr_lower_null_compare(LowerContext *c, AstExpr *e, u32 *out) {
    if (e->op != TOK_EQ && e->op != TOK_NE) return false;
    AstExpr *o = e->lhs && e->lhs->kind == EXPR_NULL ? e->rhs : e->rhs && e->rhs->kind == EXPR_NULL ? e->lhs : nullptr;
    if (!o || o->kind == EXPR_NULL) return false;
    AstTypeRef *t = lwr_expr_type(c, o);
    AstTypeRef *f = lwr_fallible_type(c, t);
    if (!lwr_value_optional_type(c, t) && !opt_fallible(c, f)) return false;
    u32 p = lwr_lower_expr(c, o);
    u32 tag = lwr_load_field(c, p, 0, 8, RK_I64, e->loc);
    // ?T or E is null at tag 1; an optional at tag 0.
    u32 z = lwr_const(c, f ? 1 : 0, RK_I64, e->loc);
    u32 r = lwr_reg(c, RK_BOOL);
    lwr_emit(c, e->op == TOK_EQ ? TAC_CMP_EQ : TAC_CMP_NE, r, tac_reg(tag), tac_reg(z), 0, e->loc);
    *out = r;
    return true;
}

// ---- `T or E` pairs

static u32 new_pair(LowerContext *c, u32 tag, SrcLoc at) {
    u32 slot = lwr_alloca(c, 16, at);
    lwr_zero_bytes(c, slot, 16, at);
    if (tag) lwr_store_field(c, slot, 0, 8, lwr_const(c, tag, RK_I64, at), at);
    return slot;
}

// Stores the part value `v` of kind `pv` into the pair's payload word: a
// scalar as itself, a wide value as the address of a slot of its own.
static void put_part(LowerContext *c, u32 pair, u32 v, ValueKind pv, SrcLoc at) {
    if (by_address(pv)) {
        u32 size = lwr_vkind_size(c, pv);
        u32 slot = lwr_alloca(c, size ? size : 8, at);
        lwr_copy_bytes(c, slot, v, size, at);
        lwr_store_field(c, pair, 8, 8, slot, at);
        return;
    }
    u32 w = lwr_vkind_size(c, pv);
    lwr_store_field(c, pair, 8, w ? w : 8, v, at);
}

// The part value in the pair's payload word: a scalar loaded, a wide value
// as its address (a view of the pair's payload).
static u32 get_part(LowerContext *c, u32 pair, ValueKind pv, SrcLoc at) {
    if (by_address(pv)) return typed_addr(c, lwr_load_field(c, pair, 8, 8, RK_PTR, at), pv);
    u32 k = pv.kind ? pv.kind : RK_I64;
    u32 w = lwr_vkind_size(c, pv);
    if (k == RK_STRUCT) k = RK_I64;
    return lwr_load_field(c, pair, 8, w ? w : 8, k, at);
}

enum PairOp { PAIR_DROP, PAIR_COPY, PAIR_MOVE };

// When the pair's tag is `tag`, applies `op` to the payload of kind `pv`.
static void on_pair_tag(LowerContext *c, u32 pair, ValueKind pv, u32 tag, PairOp op, SrcLoc at) {
    if (!by_address(pv)) return;
    if (op != PAIR_MOVE && !lwr_vkind_managed(c, pv)) return;
    u32 t = lwr_load_field(c, pair, 0, 8, RK_I64, at);
    u32 k = lwr_const(c, tag, RK_I64, at);
    u32 eq = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_EQ, eq, tac_reg(t), tac_reg(k), 0, at);
    u32 yes = lwr_new_block(c), after = lwr_new_block(c);
    lwr_branch(c, eq, yes, after, at);
    lwr_set_block(c, yes);
    u32 p = lwr_load_field(c, pair, 8, 8, RK_PTR, at);
    if (op == PAIR_DROP) {
        lwr_emit_drop_value(c, p, pv, at);
    } else {
        // A slot of this frame's own holding the payload (a copy for COPY).
        u32 size = lwr_vkind_size(c, pv);
        u32 n = lwr_alloca(c, size ? size : 8, at);
        lwr_copy_bytes(c, n, p, size, at);
        if (op == PAIR_COPY) lwr_emit_copy_in_place(c, n, pv, at);
        lwr_store_field(c, pair, 8, 8, n, at);
    }
    lwr_jump(c, after, at);
    lwr_set_block(c, after);
}

static u32 error_tag(LowerContext *c, AstTypeRef *f) { return opt_fallible(c, f) ? 2 : 1; }

static void pair_apply(LowerContext *c, u32 pair, AstTypeRef *t, PairOp op, SrcLoc at) {
    AstTypeRef *f = lwr_fallible_type(c, t);
    if (!f) return;
    on_pair_tag(c, pair, lwr_fallible_part(c, f, false), 0, op, at);
    on_pair_tag(c, pair, lwr_fallible_part(c, f, true), error_tag(c, f), op, at);
}

void lwr_emit_drop_fallible(LowerContext *c, u32 pair, AstTypeRef *t, SrcLoc at) { pair_apply(c, pair, t, PAIR_DROP, at); }
void lwr_emit_copy_fallible_payload(LowerContext *c, u32 pair, AstTypeRef *t, SrcLoc at) { pair_apply(c, pair, t, PAIR_COPY, at); }

// A fresh pair in this frame equal to the one at `src` whose payload bytes
// live in this frame too (`copy`: with managed parts of its own).
static u32 pair_take(LowerContext *c, u32 src, AstTypeRef *t, bool copy, SrcLoc at) {
    u32 pair = lwr_alloca(c, 16, at);
    lwr_copy_bytes(c, pair, src, 16, at);
    pair_apply(c, pair, t, copy ? PAIR_COPY : PAIR_MOVE, at);
    return pair;
}

void lwr_temp_add_fallible(LowerContext *c, u32 reg, AstTypeRef *t) {
    if (!lwr_fallible_managed(c, t)) return;
    ValueKind v = lwr_vkind_none();
    v.kind = RK_FALLIBLE;
    lwr_temp_add(c, reg, v);
    if (c->temp_count && c->temps[c->temp_count - 1].reg == reg) c->temps[c->temp_count - 1].fallible = lwr_fallible_type(c, t);
}

// Makes a `T or E` value of type `t` from `e`: a value of the same type as
// it is, an error value under the error tag, anything else as the value.
// Ownership as for optionals: an owned temporary's goes to the pair.
// `*kind` (when given) tells what it is: 0 a value, 1 an error, 2 a `T or E`
// value whose tag decides at run time.
static u32 wrap_fallible(LowerContext *c, AstExpr *e, AstTypeRef *t, SrcLoc at, u32 *kind = nullptr) {
    AstTypeRef *f = lwr_fallible_type(c, t);
    AstTypeRef *et = lwr_expr_type(c, e);
    if (lwr_fallible_type(c, et)) {
        if (kind) *kind = 2;
        return lwr_lower_expr(c, e);
    }
    bool err = same_type(c, et, f->err_type) && !same_type(c, et, f->value);
    if (kind) *kind = err ? 1 : 0;
    AstTypeRef *pt = err ? f->err_type : f->value;
    ValueKind pv = lwr_vkind_of_type(c, pt);
    bool owned = lwr_is_owned_temp(c, e);
    u32 v = lwr_value_optional_type(c, pt) ? lwr_wrap_optional(c, e, pt) : lwr_lower_expr_as(c, e, pv.kind, pt);
    u32 pair = new_pair(c, err ? error_tag(c, f) : 0, at);
    if (lwr_value_optional_type(c, pt)) {
        // ?T or E: a null optional is tag 1, a present one its payload.
        ValueKind ov = pv;
        ValueKind inner = lwr_vkind_payload(ov);
        u32 tag = lwr_load_field(c, v, 0, 8, RK_I64, at);
        u32 one = lwr_const(c, 1, RK_I64, at);
        u32 nt = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_XOR, nt, tac_reg(tag), tac_reg(one), 0, at);
        lwr_store_field(c, pair, 0, 8, nt, at);
        u32 pa = addr_plus(c, v, 8, at);
        put_part(c, pair, by_address(inner) ? pa : lwr_load_value(c, pa, inner, at), inner, at);
    } else {
        put_part(c, pair, v, pv, at);
    }
    bool managed = lwr_vkind_managed(c, pv);
    if (managed && owned && lwr_temp_claim(c, v)) lwr_temp_add_fallible(c, pair, f);
    return pair;
}


// Optional and `T or E` results cross a call as a 16-byte pair: the tag,
// then the payload itself or, for a payload held by address, the address of
// its bytes in the finished callee's frame. The caller's destination
// register points to the pair slot the result is delivered into.
void lwr_call_result_slot(LowerContext *c, u32 r, SrcLoc at) { lwr_emit(c, TAC_ALLOCA, r, tac_imm(16), k_tac_none, 0, at); }

// The pair form of the optional at `slot` (its own slot when the payload is
// held in the payload word).
static u32 optional_as_pair(LowerContext *c, u32 slot, ValueKind ov, SrcLoc at) {
    if (!by_address(lwr_vkind_payload(ov))) return slot;
    u32 pair = lwr_alloca(c, 16, at);
    lwr_store_field(c, pair, 0, 8, lwr_load_field(c, slot, 0, 8, RK_I64, at), at);
    lwr_store_field(c, pair, 8, 8, addr_plus(c, slot, 8, at), at);
    return pair;
}

// A call's optional or `T or E` result is taken over into this frame at
// once: an optional into a slot of its inline form, a pair with its payload.
u32 lwr_take_call_result(LowerContext *c, u32 r, AstTypeRef *result, SrcLoc at) {
    if (lwr_value_optional_type(c, result)) {
        ValueKind ov = lwr_vkind_of_type(c, result);
        ValueKind pv = lwr_vkind_payload(ov);
        u32 size = lwr_vkind_size(c, ov);
        u32 slot = lwr_alloca(c, size, at);
        if (!by_address(pv)) {
            lwr_copy_bytes(c, slot, r, size < 16 ? size : 16, at);
            return slot;
        }
        lwr_zero_bytes(c, slot, size, at);
        u32 tag = lwr_load_field(c, r, 0, 8, RK_I64, at);
        lwr_store_field(c, slot, 0, 8, tag, at);
        u32 yes = lwr_new_block(c), done = lwr_new_block(c);
        lwr_branch(c, tag, yes, done, at);
        lwr_set_block(c, yes);
        u32 p = lwr_load_field(c, r, 8, 8, RK_PTR, at);
        lwr_copy_bytes(c, addr_plus(c, slot, 8, at), p, lwr_vkind_size(c, pv), at);
        lwr_jump(c, done, at);
        lwr_set_block(c, done);
        return slot;
    }
    if (lwr_fallible_type(c, result)) {
        u32 pair = pair_take(c, r, result, false, at);
        lwr_temp_add_fallible(c, pair, result);
        return pair;
    }
    return r;
}

// A value where an optional or a `T or E` value is wanted, wrapped.
bool lwr_coerce_optional(LowerContext *c, AstExpr *e, AstTypeRef *want_type, u32 *out) {
    if (!e) return false;
    if (lwr_value_optional_type(c, want_type)) {
        *out = lwr_wrap_optional(c, e, want_type);
        return true;
    }
    AstTypeRef *f = lwr_fallible_type(c, want_type);
    if (!f || lwr_fallible_type(c, lwr_expr_type(c, e))) return false;
    *out = wrap_fallible(c, e, f, e->loc);
    return true;
}

// `x = v` for a `T or E` place with managed parts: the new value is made
// (a copy unless it is an owned result), the old one dropped, the pair
// stored.
bool lwr_assign_fallible(LowerContext *c, AstExpr *target, AstExpr *value, SrcLoc at) {
    AstTypeRef *t = lwr_fallible_type(c, lwr_expr_type(c, target));
    if (!t || !lwr_fallible_managed(c, t)) return false;
    u32 v;
    if (!lwr_coerce_optional(c, value, t, &v)) v = lwr_lower_expr(c, value);
    if (!lwr_temp_claim(c, v)) v = pair_take(c, v, t, true, at);
    ValueKind pv;
    u32 addr = lwr_place_addr(c, target, &pv);
    lwr_emit_drop_fallible(c, addr, t, at);
    lwr_copy_bytes(c, addr, v, 16, at);
    return true;
}

// ---- returns

static AstStmt *return_stmt(LowerContext *c, AstExpr *v, SrcLoc at) {
    AstStmt *s = static_cast<AstStmt *>(zirk_arena_alloc(c->arena, sizeof(AstStmt), 8));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    s->kind = STMT_RETURN;
    s->loc = at;
    s->expr = v;
    return s;
}

static AstExpr *null_expr(LowerContext *c, SrcLoc at) {
    AstExpr *n = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    if (!n) return nullptr;
    memset(n, 0, sizeof *n);
    n->kind = EXPR_NULL;
    n->loc = at;
    return n;
}

// Leaves the function with `r` (TAC_NONE: no value): the statement's
// pending temporaries other than `keep` are dropped, then the cleanups run.
// Inside an inlined body the value goes to the body's result local, the
// body's own cleanups run and the body is left for its exit block; the
// caller takes the value as it takes a call's result.
static void leave(LowerContext *c, u32 r, i32 moved, u32 keep, bool error, SrcLoc at) {
    for (u32 i = c->temp_count; i-- > c->temp_base;) {
        LowerTemp *t = &c->temps[i];
        if (t->claimed || t->reg == keep) continue;
        if (t->vk.kind == RK_FALLIBLE && t->fallible) lwr_emit_drop_fallible(c, t->reg, t->fallible, at);
        else lwr_emit_drop_value(c, t->reg, t->vk, at);
    }
    if (c->inline_result_local >= 0) {
        if (r != TAC_NONE) lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->inline_result_local), tac_reg(r), 0, at);
        lwr_emit_cleanups_to(c, c->inline_cleanup_base, moved, error, at);
        lwr_jump(c, c->inline_exit_block, at);
        return;
    }
    lwr_emit_cleanup(c, moved, error, at);
    lwr_emit(c, TAC_RET, TAC_NONE, r == TAC_NONE ? k_tac_none : tac_reg(r), k_tac_none, 0, at);
}

// A returned local whose drop is on the cleanup stack is moved out.
static i32 moved_local(LowerContext *c, AstExpr *v) {
    if (!v || v->kind != EXPR_IDENT) return -1;
    i32 l = lwr_find_local(c, v->name, v->name_len);
    if (l < 0 || c->locals[l].is_param) return -1;
    for (u32 i = 0; i < c->cleanup_count; i++)
        if (c->cleanups[i].kind == LWR_CLEAN_DROP && c->cleanups[i].local == l && c->cleanups[i].live) return l;
    return -1;
}

bool lwr_lower_return_wrapped(LowerContext *c, AstStmt *s) {
    AstTypeRef *opt = lwr_value_optional_type(c, c->ret_type);
    AstTypeRef *f = lwr_fallible_type(c, c->ret_type);
    if (!opt && !f) return false;
    SrcLoc at = s->loc;
    AstExpr *v = s->expr;
    i32 moved = moved_local(c, v);
    bool owned = lwr_is_owned_temp(c, v);
    u32 r;
    if (opt) {
        ValueKind ov = lwr_vkind_of_type(c, opt);
        r = lwr_wrap_optional(c, v, opt);
        if (lwr_vkind_managed(c, ov) && moved < 0 && !lwr_temp_claim(c, r)) r = copy_value(c, r, ov, at);
        leave(c, optional_as_pair(c, r, ov, at), moved, TAC_NONE, false, at);
        return true;
    }
    if (!v) {
        // `return;` in a function returning `T or E`: a value without payload.
        leave(c, new_pair(c, 0, at), -1, TAC_NONE, false, at);
        return true;
    }
    u32 kind;
    r = wrap_fallible(c, v, f, at, &kind);
    if (lwr_fallible_managed(c, f) && moved < 0 && !lwr_temp_claim(c, r)) r = pair_take(c, r, f, true, at);
    (void)owned;
    if (kind == 2) {
        // The errdefer bodies run only when the value holds an error.
        u32 tag = lwr_load_field(c, r, 0, 8, RK_I64, at);
        u32 et = lwr_const(c, error_tag(c, f), RK_I64, at);
        u32 is_err = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_EQ, is_err, tac_reg(tag), tac_reg(et), 0, at);
        u32 bad = lwr_new_block(c), good = lwr_new_block(c);
        lwr_branch(c, is_err, bad, good, at);
        lwr_set_block(c, bad);
        leave(c, r, moved, TAC_NONE, true, at);
        lwr_set_block(c, good);
    }
    leave(c, r, moved, TAC_NONE, kind == 1, at);
    return true;
}

// Falling off the end of a `void or E` function is its success: the value
// without payload, as a bare `return;` gives (the checker lets such a body
// end without a return). False when the function returns anything else.
bool lwr_return_void_success(LowerContext *c, SrcLoc at) {
    AstTypeRef *f = lwr_fallible_type(c, c->ret_type);
    if (!f || (f->value && lwr_resolve_rtype(c, f->value) != RK_VOID)) return false;
    AstStmt bare;
    memset(&bare, 0, sizeof bare);
    bare.kind = STMT_RETURN;
    bare.loc = at;
    return lwr_lower_return_wrapped(c, &bare);
}

// ---- unwrap, `or return`, `or` blocks

// FL_OPT_FALLIBLE: ?T or E, whose success (tag 0 value, 1 null) is the optional ?T.
enum Flavour { FL_NONE = 0, FL_OPT = 1, FL_FALLIBLE = 2, FL_PTR = 3, FL_OPT_FALLIBLE = 4 };

static u32 flavour_of(LowerContext *c, AstExpr *x) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, x));
    if (!t) return FL_NONE;
    if (t->kind == TREF_POINTER) return FL_PTR;
    if (t->kind == TREF_OPTIONAL) return lwr_value_optional_type(c, t) ? FL_OPT : FL_PTR;
    if (t->kind == TREF_ERROR_UNION) return opt_fallible(c, t) ? FL_OPT_FALLIBLE : FL_FALLIBLE;
    return FL_NONE;
}

// The value type behind an operand of flavour `fl`.
static AstTypeRef *inner_type(LowerContext *c, AstExpr *x, u32 fl) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, x));
    if (!t) return nullptr;
    if (fl == FL_OPT) return t->elem;
    if (fl == FL_FALLIBLE || fl == FL_OPT_FALLIBLE) return t->value;
    return t;
}

// Continues when `ok` holds; else the trap with `what` (not in t0 code).
static void unwrap_check(LowerContext *c, u32 ok, const char *what, SrcLoc at) {
    if (lwr_profile(c) == AST_PROFILE_T0) return;
    u32 good = lwr_new_block(c), bad = lwr_new_block(c);
    lwr_branch(c, ok, good, bad, at);
    lwr_set_block(c, bad);
    lwr_emit_trap(c, what, at);
    lwr_set_block(c, good);
}

// The success condition of an operand X of flavour `fl`.
static u32 success(LowerContext *c, u32 x, u32 fl, SrcLoc at) {
    u32 r = lwr_reg(c, RK_BOOL);
    if (fl == FL_PTR) {
        u32 z = lwr_const(c, 0, RK_PTR, at);
        lwr_emit(c, TAC_CMP_NE, r, tac_reg(x), tac_reg(z), 0, at);
        return r;
    }
    u32 tag = lwr_load_field(c, x, 0, 8, RK_I64, at);
    u32 z = lwr_const(c, 0, RK_I64, at);
    if (fl == FL_OPT_FALLIBLE) z = lwr_const(c, 2, RK_I64, at);
    lwr_emit(c, fl == FL_FALLIBLE ? TAC_CMP_EQ : TAC_CMP_NE, r, tac_reg(tag), tac_reg(z), 0, at);
    return r;
}

// The optional ?T (of kind `ov`) in a ?T or E pair that holds no error:
// present with the payload at tag 0, null at tag 1. A view: managed parts
// stay the pair's.
static u32 opt_from_pair(LowerContext *c, u32 pair, ValueKind ov, SrcLoc at) {
    ValueKind inner = lwr_vkind_payload(ov);
    u32 size = lwr_vkind_size(c, ov);
    u32 slot = lwr_alloca(c, size, at);
    lwr_zero_bytes(c, slot, size, at);
    u32 tag = lwr_load_field(c, pair, 0, 8, RK_I64, at);
    u32 z = lwr_const(c, 0, RK_I64, at);
    u32 present = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_EQ, present, tac_reg(tag), tac_reg(z), 0, at);
    u32 yes = lwr_new_block(c), done = lwr_new_block(c);
    lwr_branch(c, present, yes, done, at);
    lwr_set_block(c, yes);
    lwr_store_field(c, slot, 0, 8, lwr_const(c, 1, RK_I64, at), at);
    u32 v = get_part(c, pair, inner, at);
    lwr_store_value(c, addr_plus(c, slot, 8, at), v, inner, at);
    lwr_jump(c, done, at);
    lwr_set_block(c, done);
    return slot;
}

// The value of a successful operand: a view of its payload.
static u32 payload(LowerContext *c, u32 x, u32 fl, ValueKind vk, SrcLoc at) {
    if (fl == FL_PTR) return x;
    if (fl == FL_OPT_FALLIBLE) return opt_from_pair(c, x, vk, at);
    if (fl == FL_OPT) {
        u32 a = addr_plus(c, x, 8, at);
        return by_address(vk) ? typed_addr(c, a, vk) : lwr_load_value(c, a, vk, at);
    }
    return get_part(c, x, vk, at);
}

// The type `x!` yields: the optional's payload, the value part of a `T or
// E` (?T for ?T or E), the pointer itself; else what the checker recorded.
AstTypeRef *lwr_unwrap_type(LowerContext *c, AstExpr *e) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e->expr));
    if (!t) return e->unwrap_type;
    if (t->kind == TREF_OPTIONAL) return t->elem;
    if (t->kind == TREF_ERROR_UNION) return t->value;
    return t->kind == TREF_POINTER ? t : e->unwrap_type;
}

u32 lwr_lower_unwrap(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    u32 fl = e->unwrap_kind ? e->unwrap_kind : flavour_of(c, e->expr);
    if (fl == FL_NONE) {
        lwr_error(c, at, "the type of this '!' operand is unknown to the compiler");
        return lwr_lower_expr(c, e->expr);
    }
    if (fl == FL_FALLIBLE && flavour_of(c, e->expr) == FL_OPT_FALLIBLE) fl = FL_OPT_FALLIBLE;
    u32 x = lwr_lower_expr(c, e->expr);
    u32 ok = success(c, x, fl, at);
    unwrap_check(c, ok, fl == FL_FALLIBLE || fl == FL_OPT_FALLIBLE ? "unwrap of error" : "unwrap of null", at);
    return payload(c, x, fl, lwr_vkind_of_type(c, inner_type(c, e->expr, fl)), at);
}

// The address of the payload of y! as a place (assigned to, compound
// assigned, its address taken): y's own storage after the unwrap check, so
// a store reaches y. For a nullable pointer y, the place is y's own slot
// once it is known not to be null (`p! = q` overwrites a present pointer).
// TAC_NONE when y! is no place.
u32 lwr_unwrap_place_addr(LowerContext *c, AstExpr *e, ValueKind *out_vk) {
    SrcLoc at = e->loc;
    AstExpr *y = e->expr;
    u32 fl = flavour_of(c, y);
    ValueKind yv;
    bool place = y->kind == EXPR_IDENT || y->kind == EXPR_FIELD || y->kind == EXPR_INDEX || (y->kind == EXPR_UNARY && y->op == TOK_STAR);
    if (fl == FL_PTR && place) {
        u32 slot = lwr_place_addr(c, y, &yv);
        u32 p = lwr_load_field(c, slot, 0, 8, RK_PTR, at);
        unwrap_check(c, success(c, p, fl, at), "unwrap of null", at);
        *out_vk = lwr_vkind_none();
        out_vk->kind = RK_PTR;
        return slot;
    }
    if (fl != FL_OPT && fl != FL_FALLIBLE) return TAC_NONE;
    u32 x = place ? lwr_place_addr(c, y, &yv) : lwr_lower_expr(c, y);
    unwrap_check(c, success(c, x, fl, at), fl == FL_FALLIBLE ? "unwrap of error" : "unwrap of null", at);
    ValueKind vk = lwr_vkind_of_type(c, inner_type(c, y, fl));
    *out_vk = vk;
    u32 a = fl == FL_FALLIBLE && by_address(vk) ? lwr_load_field(c, x, 8, 8, RK_PTR, at) : addr_plus(c, x, 8, at);
    return by_address(vk) ? typed_addr(c, a, vk) : a;
}

// The flavour of an `or` operand and, for `T or E` ones, its type; an
// internal error (false) when the operand's type is not known.
static bool or_operand(LowerContext *c, AstExpr *e, const char *what, u32 *fl, AstTypeRef **xf) {
    *fl = flavour_of(c, e->expr);
    *xf = *fl == FL_FALLIBLE || *fl == FL_OPT_FALLIBLE ? lwr_fallible_type(c, lwr_expr_type(c, e->expr)) : nullptr;
    if (*fl != FL_NONE) return true;
    lwr_error(c, e->loc, "internal error: %s on an operand of this type is not lowered yet", what);
    return false;
}

u32 lwr_lower_or_return(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    AstExpr *x = e->expr;
    u32 fl;
    AstTypeRef *xf;
    if (!or_operand(c, e, "'or return'", &fl, &xf)) return placeholder(c, at);
    u32 xr = lwr_lower_expr(c, x);
    u32 ok = success(c, xr, fl, at);
    u32 good = lwr_new_block(c), bad = lwr_new_block(c);
    lwr_branch(c, ok, good, bad, at);
    lwr_set_block(c, bad);
    AstTypeRef *rf = lwr_fallible_type(c, c->ret_type);
    if (e->value) {
        lwr_lower_stmt(c, return_stmt(c, e->value, at));
    } else if (xf && rf) {
        // The error goes on under this function's own error tag.
        ValueKind ek = lwr_fallible_part(c, xf, true);
        u32 q = new_pair(c, error_tag(c, rf), at);
        lwr_copy_bytes(c, addr_plus(c, q, 8, at), addr_plus(c, xr, 8, at), 8, at);
        bool owned_x = lwr_is_owned_temp(c, x);
        if (lwr_vkind_managed(c, ek) && !owned_x) on_pair_tag(c, q, ek, error_tag(c, rf), PAIR_COPY, at);
        leave(c, q, -1, owned_x ? xr : TAC_NONE, true, at);
    } else if (lwr_value_optional_type(c, c->ret_type) || (rf && lwr_value_optional_type(c, rf->value))) {
        lwr_lower_stmt(c, return_stmt(c, null_expr(c, at), at));
    } else if (c->inline_result_local >= 0) {
        lwr_lower_stmt(c, return_stmt(c, nullptr, at));
    } else if (c->ret_type && lwr_resolve_rtype(c, c->ret_type) != RK_VOID) {
        lwr_error(c, at, "internal error: 'or return' without a value in a function returning this type");
        lwr_emit_trap(c, "or return without a value", at);
    } else {
        leave(c, TAC_NONE, -1, TAC_NONE, true, at);
    }
    if (!lwr_block_ended(c)) lwr_jump(c, good, at);
    lwr_set_block(c, good);
    return payload(c, xr, fl, lwr_vkind_of_type(c, inner_type(c, x, fl)), at);
}

static AstTypeRef *or_value_type(LowerContext *c, AstExpr *e) {
    if (e->or_value_type) return e->or_value_type;
    u32 fl = flavour_of(c, e->expr);
    return inner_type(c, e->expr, fl);
}

bool lwr_or_block_owns(LowerContext *c, AstExpr *e) {
    return e && e->kind == EXPR_OR_BLOCK && lwr_vkind_managed(c, lwr_vkind_of_type(c, or_value_type(c, e)));
}

u32 lwr_lower_or_block(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    AstExpr *x = e->expr;
    u32 fl;
    AstTypeRef *xf;
    if (!or_operand(c, e, "an 'or' block", &fl, &xf)) return placeholder(c, at);
    AstTypeRef *vt = or_value_type(c, e);
    ValueKind vk = lwr_vkind_of_type(c, vt);
    bool wide = by_address(vk);
    bool managed = lwr_vkind_managed(c, vk);
    u32 rk = wide ? (vk.kind == RK_STRING ? RK_STRING : RK_PTR) : (vk.kind ? vk.kind : RK_I64);
    u32 xr = lwr_lower_expr(c, x);
    // An owned operand is dropped on both ways out: on success once its
    // payload is copied, in the handler (which may return) by a hidden
    // local's cleanup.
    AstTypeRef *xt = lwr_expr_type(c, x);
    bool held = lwr_temp_claim(c, xr);
    u32 k = tac_fn_add_local(lwr_fn(c));
    tac_fn_set_local_type(lwr_fn(c), k, wide ? RK_PTR : rk);
    u32 ok = success(c, xr, fl, at);
    u32 good = lwr_new_block(c), bad = lwr_new_block(c), join = lwr_new_block(c);
    lwr_branch(c, ok, good, bad, at);
    // Success: the payload, a copy of its own when the value is managed.
    lwr_set_block(c, good);
    u32 v = payload(c, xr, fl, vk, at);
    if (managed) v = copy_value(c, v, vk, at);
    if (held && xf) lwr_emit_drop_fallible(c, xr, xf, at);
    else if (held) lwr_emit_drop_value(c, xr, lwr_vkind_of_type(c, xt), at);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(k), tac_reg(v), 0, at);
    lwr_jump(c, join, at);
    // Failure: the handler, with the error in `err` for a `T or E` operand.
    lwr_set_block(c, bad);
    u32 lmark = c->local_count, cmark = c->cleanup_count;
    u32 tbase = c->temp_base, tcount = c->temp_count;
    c->scope_depth++;
    if (held) {
        i32 h = lwr_add_local(c, nullptr, 0, xt, false);
        if (h >= 0) {
            lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[h].tac_local), tac_reg(xr), 0, at);
            lwr_push_cleanup(c, LWR_CLEAN_DROP, h, nullptr);
        }
    }
    if (xf) {
        i32 el = lwr_add_local(c, "err", 3, xf->err_type, false);
        if (el >= 0) {
            u32 ev = get_part(c, xr, lwr_vkind_of_type(c, xf->err_type), at);
            lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[el].tac_local), tac_reg(ev), 0, at);
        }
    }
    AstStmt *first = e->block && e->block->kind == STMT_BLOCK ? e->block->stmts : e->block;
    AstExpr *value = nullptr;
    for (AstStmt *s = first; s; s = s->next) {
        if (!s->next && e->ends_in_value && s->kind == STMT_EXPR && s->expr) {
            value = s->expr;
            break;
        }
        lwr_lower_stmt(c, s);
        if (lwr_block_ended(c)) break;
    }
    if (!lwr_block_ended(c)) {
        c->temp_base = c->temp_count;
        u32 h;
        if (value) {
            bool owned = lwr_is_owned_temp(c, value);
            h = lwr_value_optional_type(c, vt) ? lwr_wrap_optional(c, value, vt) : lwr_lower_expr_as(c, value, vk.kind, vt);
            if (managed && !(owned && lwr_temp_claim(c, h))) h = copy_value(c, h, vk, at);
        } else if (wide) {
            u32 size = lwr_vkind_size(c, vk);
            h = lwr_alloca(c, size ? size : 8, at);
            lwr_zero_bytes(c, h, size ? size : 8, at);
        } else {
            h = lwr_const(c, 0, rk, at);
        }
        lwr_temp_emit_drops(c, c->temp_base, at);
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(k), tac_reg(h), 0, at);
        lwr_emit_cleanups_to(c, cmark, -1, false, at);
        lwr_jump(c, join, at);
    }
    c->temp_base = tbase;
    c->temp_count = tcount;
    c->scope_depth--;
    c->cleanup_count = cmark;
    for (u32 i = lmark; i < c->local_count; i++) c->locals[i].name = nullptr;
    c->local_count = lmark;
    lwr_set_block(c, join);
    u32 r = lwr_reg(c, wide ? (vk.kind == RK_STRING ? static_cast<u32>(RK_STRING) : static_cast<u32>(RK_PTR)) : rk);
    lwr_emit(c, TAC_LOAD, r, tac_imm(k), k_tac_none, 0, at);
    if (wide) typed_addr(c, r, vk);
    else r = lwr_normalize(c, r, rk, at);
    if (managed) lwr_temp_add(c, r, vk);
    return r;
}

// ---- locals of `T or E` type

// Declares what a `T or E` local owns once its initial value is stored at
// `slot`: an owned temporary is taken over, anything else copied.
void lwr_fallible_local_init(LowerContext *c, i32 local, u32 slot, u32 value, bool owned, SrcLoc at) {
    AstTypeRef *t = c->locals[local].type;
    if (!lwr_fallible_managed(c, t)) return;
    (void)owned;
    if (!lwr_temp_claim(c, value)) pair_apply(c, slot, t, PAIR_COPY, at);
    lwr_push_cleanup(c, LWR_CLEAN_DROP, local, nullptr);
}

bool lwr_drop_fallible_local(LowerContext *c, i32 local, SrcLoc at) {
    LowerLocal *L = &c->locals[local];
    if (L->vk.kind != RK_FALLIBLE) return false;
    if (!lwr_fallible_managed(c, L->type)) return true;
    u32 addr = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_LOAD, addr, tac_imm(L->tac_local), k_tac_none, 0, at);
    lwr_emit_drop_fallible(c, addr, L->type, at);
    return true;
}
