// The failure calls of generated test assertions. The front end writes
// `@assert(a == b)` as `if !(a == b) { __zt_assert_fail_cmp("a == b"); ... }`;
// lowering hands the failure call the two compared values, taken from the
// registers the comparison computed, so the test driver can print them.
#include <cstring>

#include "../tac/tac_emit.h"
#include "lower_ctx.h"

// Carries the operands of a failed comparison from the condition of an if to the failure call in
// its branch. Arming stores one comparison node in the LowerContext, recording fills in its two
// operand registers while the condition is lowered, and lowering the call reads them back as extra
// arguments. That state is a single slot, so each arm must be paired with a restore once the if is
// done.
static bool name_is(const char *n, u32 len, const char *want) {
    size_t wl = strlen(want);
    return n && len == wl && memcmp(n, want, wl) == 0;
}

bool lwr_is_test_support(const AstFn *d) { return d->is_support && d->is_extern && d->name_len > 5 && memcmp(d->name, "__zt_", 5) == 0; }

// The call expression of an expression statement, when it calls `name` by
// its bare name.
static const AstExpr *stmt_call_of(const AstStmt *s, const char *name) {
    if (!s || s->kind != STMT_EXPR || !s->expr || s->expr->kind != EXPR_CALL) return nullptr;
    const AstExpr *cl = s->expr->callee;
    return cl && cl->kind == EXPR_IDENT && name_is(cl->name, cl->name_len, name) ? s->expr : nullptr;
}

// The slot is cleared even when this if is no assertion, so a failure call inside it can't pick up
// registers of an enclosing one. The caller keeps the returned state for lwr_assert_cmp_restore.
LwrAssertSave lwr_assert_cmp_arm(LowerContext *c, const AstStmt *s) {
    LwrAssertSave sv = {c->assert_cmp_expr, c->assert_cmp_left, c->assert_cmp_right};
    c->assert_cmp_expr = nullptr;
    c->assert_cmp_left = c->assert_cmp_right = TAC_NONE;
    const AstExpr *k = s->cond;
    const AstStmt *then = s->then;
    // The failure call must be the first statement of the block; anything else leaves the slot
    // empty.
    if (k && k->kind == EXPR_UNARY && k->op == TOK_BANG && k->operand && k->operand->kind == EXPR_BINARY && then &&
        then->kind == STMT_BLOCK && stmt_call_of(then->stmts, "__zt_assert_fail_cmp"))
        c->assert_cmp_expr = k->operand;
    return sv;
}

void lwr_assert_cmp_restore(LowerContext *c, LwrAssertSave sv) {
    c->assert_cmp_expr = sv.expr;
    c->assert_cmp_left = sv.left;
    c->assert_cmp_right = sv.right;
}

// Matched by node, not by shape: for `!((a < b) == c)` only the outer `==` is recorded, and the
// inner `<` is ignored.
void lwr_assert_cmp_record(LowerContext *c, const AstExpr *e, u32 a, u32 b) {
    if (!e || e != c->assert_cmp_expr) return;
    c->assert_cmp_left = a;
    c->assert_cmp_right = b;
}

bool lwr_is_assert_cmp_call(const AstExpr *e) {
    const AstExpr *cl = e->callee;
    return cl && cl->kind == EXPR_IDENT && name_is(cl->name, cl->name_len, "__zt_assert_fail_cmp") && e->arg_count == 1;
}

// Integer, bool, pointer, enum and colour values are printed as numbers.
static bool printable_kind(u32 k) {
    return (k >= RK_BOOL && k <= RK_U64) || k == RK_PTR || k == RK_ENUM || k == RK_COLOR;
}

static u32 as_word(LowerContext *c, u32 reg, u32 k, SrcLoc at) {
    // A bool is widened as an unsigned byte, so true arrives as 1.
    if (k == RK_BOOL) return lwr_emit_cast(c, reg, RK_U8, RK_I64, at);
    if (lwr_is_narrow_int(k)) return lwr_emit_cast(c, reg, k, RK_I64, at);
    return reg;
}

static u32 text_ptr(LowerContext *c, const AstExpr *s, SrcLoc at) {
    bool lit = s && s->kind == EXPR_STRING;
    u32 idx = lwr_add_string(c, lit && s->bytes ? s->bytes : "", lit && s->bytes ? s->len : 0);
    u32 p = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_CONST_STR, p, tac_imm(idx == TAC_NONE ? 0 : idx), k_tac_none, 0, at);
    return p;
}

u32 lwr_lower_assert_cmp(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    const AstExpr *k = c->assert_cmp_expr;
    u32 lk = k ? lwr_expr_rkind(c, k->lhs) : 0, rk = k ? lwr_expr_rkind(c, k->rhs) : 0;
    // Without an armed comparison, both registers and two printable kinds, the call falls back to
    // the function that takes the text alone.
    bool values = k && c->assert_cmp_left != TAC_NONE && c->assert_cmp_right != TAC_NONE && printable_kind(lk) &&
                  printable_kind(rk);
    const char *name = values ? "__zt_assert_fail_cmp" : "__zt_assert_fail";
    i32 fn = lwr_find_fn(c, name, static_cast<u32>(strlen(name)));
    u32 r = lwr_reg(c, RK_I64);
    if (fn < 0) {
        lwr_error(c, at, "internal error: the test-support function %s is not declared", name);
        // The result register is still given a value, so code using the returned register reads a
        // defined one after the error.
        lwr_emit(c, TAC_CONST_INT, r, tac_imm(0), k_tac_none, 0, at);
        return r;
    }
    u32 text = text_ptr(c, e->args[0], at);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(text), tac_imm(0), 0, at);
    if (values) {
        u32 a = as_word(c, c->assert_cmp_left, lk, at), b = as_word(c, c->assert_cmp_right, rk, at);
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(a), tac_imm(1), 0, at);
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(b), tac_imm(2), 0, at);
    }
    // The count must match the TAC_ARG instructions emitted above: text and two values make 3,
    // text alone 1.
    lwr_emit(c, TAC_CALL, r, tac_imm(fn), k_tac_none, values ? 3 : 1, at);
    return r;
}
