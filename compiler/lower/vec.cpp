// 128-bit vectors and processor features. A vector value is never held in a
// register: lowering holds the address of the 16 bytes that contain it (a
// local's own slot or a fresh temporary), and every declaration and
// assignment copies, so vectors keep value semantics. The `vec` and
// `vec_get` instructions carry lane kind x 256 + operation in their extra
// word. Processor features live in the module global `$cpu`, set by the
// module initialiser; crypto builtins check their feature at run time
// unless an enclosing `if (@cpu_has(...))` has proved it.
#include <cstring>

#include "check/check.h"
#include "lower_ctx.h"
#include "tac/tac_cpu.h"
#include "tac/tac_emit.h"

// Shared by every LowerContext in the process and read by lwr_emit_cpu_init while it lowers, so a
// mask set later does not change a module whose initialiser is already lowered. All ones hides no
// feature.
static u64 g_cpu_test_mask = ~0ull;

void zirk_set_cpu_feature_mask(u64 mask) { g_cpu_test_mask = mask; }

// The result is the feature's bit number in the `$cpu` word, or -1 for an unknown name. Callers
// must test for the negative before shifting by it, as lwr_cpu_guard does.
i32 zirk_cpu_feature_by_name(const char *name, u32 len) {
    for (u32 b = 0; b < CPU_FEATURE_COUNT; b++) {
        const char *f = tac_cpu_feature_name(b);
        if (f && strlen(f) == len && memcmp(f, name, len) == 0) return static_cast<i32>(b);
    }
    return -1;
}

// Needs a non-null e whose kind carries a name. The lengths are compared first, so `min` does not
// match `min_lanes` and the memcmp stays inside both strings.
static bool named(const AstExpr *e, const char *name) {
    u32 n = static_cast<u32>(strlen(name));
    return e->name_len == n && memcmp(e->name, name, n) == 0;
}

bool builtin_named(const AstExpr *e, const char *name) { return e && e->kind == EXPR_BUILTIN && named(e, name); }

struct CryptoRow {
    const char *name;
    u32 op;
    u32 lane;
    u32 feature;
};

// The lane is that of the result and is fixed by the row, whatever the arguments' lanes are. The
// feature is a bit number, handed to lwr_require_cpu before the operation is emitted.
static const CryptoRow k_crypto[] = {
    {"aes_enc", TAC_VOP_AES_ENC, RK_U8, CPU_AES},
    {"aes_enc_last", TAC_VOP_AES_ENC_LAST, RK_U8, CPU_AES},
    {"aes_dec", TAC_VOP_AES_DEC, RK_U8, CPU_AES},
    {"aes_dec_last", TAC_VOP_AES_DEC_LAST, RK_U8, CPU_AES},
    {"aes_imc", TAC_VOP_AES_IMC, RK_U8, CPU_AES},
    {"aes_keygen_assist", TAC_VOP_AES_KEYGEN, RK_U8, CPU_AES},
    {"clmul_lo", TAC_VOP_CLMUL_LO, RK_U64, CPU_CLMUL},
    {"clmul_hi", TAC_VOP_CLMUL_HI, RK_U64, CPU_CLMUL},
};

static const CryptoRow *crypto_of(const AstExpr *e) {
    if (!e || e->kind != EXPR_BUILTIN) return nullptr;
    for (const CryptoRow &r : k_crypto)
        if (named(e, r.name)) return &r;
    return nullptr;
}

// Two-operand vector builtins: name and operation; the lane is the first
// argument's.
struct PairRow {
    const char *name;
    u32 op;
};

// For `madd` and `narrow` the row gives only the operation. Their result lane differs from the
// first argument's, so lwr_expr_vec_lane tests those names before it falls back on pair_of.
static const PairRow k_pairs[] = {
    {"eq", TAC_VOP_EQ},           {"lt", TAC_VOP_LT},           {"gt", TAC_VOP_GT},
    {"min", TAC_VOP_MIN},         {"max", TAC_VOP_MAX},         {"avg", TAC_VOP_AVG},
    {"add_sat", TAC_VOP_ADD_SAT}, {"sub_sat", TAC_VOP_SUB_SAT}, {"mul_hi", TAC_VOP_MUL_HI},
    {"madd", TAC_VOP_MADD},       {"interleave_lo", TAC_VOP_ZIP_LO}, {"interleave_hi", TAC_VOP_ZIP_HI},
    {"even_lanes", TAC_VOP_EVEN}, {"odd_lanes", TAC_VOP_ODD},   {"narrow", TAC_VOP_NARROW},
};

static const PairRow *pair_of(const AstExpr *e) {
    for (const PairRow &r : k_pairs)
        if (named(e, r.name)) return &r;
    return nullptr;
}

// Any size other than 1, 2 or 4 becomes 8, so callers can divide 16 by the result without a zero
// check and get 2, 4, 8 or 16 lanes.
static u32 lane_size(u32 lane) {
    u32 n = zirk_type_size(lane);
    return n == 1 || n == 2 || n == 4 ? n : 8;
}




// *out_lane is written only on success, and may be null when the caller wants just the yes or no.
bool lwr_type_vec_lane(LowerContext *c, AstTypeRef *t, u32 *out_lane) {
    t = lwr_resolve_alias(c, t);
    u32 lane = 0;
    if (!t || t->kind != TREF_NAMED || !zirk_vec_type_by_name(t->name, t->name_len, &lane, nullptr)) return false;
    if (out_lane) *out_lane = lane;
    return true;
}

// A name that is a vector type: a builtin's type argument.
static bool ident_vec_lane(const AstExpr *e, u32 *out_lane) {
    return e && e->kind == EXPR_IDENT && zirk_vec_type_by_name(e->name, e->name_len, out_lane, nullptr);
}

// vec_locals stays 0 until lwr_vec_lower_decl or lwr_vec_param adds a vector, which spares
// functions without vectors the lookup. A lane of 0 in a local means that it is no vector, so a
// vector local must carry a non-zero lane.
static i32 vec_local(LowerContext *c, const AstExpr *e) {
    if (!e || e->kind != EXPR_IDENT || !c->vec_locals) return -1;
    i32 l = lwr_find_local(c, e->name, e->name_len);
    return l >= 0 && c->locals[l].vec_lane ? l : -1;
}

bool ptr_vec_lane(LowerContext *c, AstExpr *e, u32 *out_lane) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e));
    return t && t->kind == TREF_POINTER && lwr_type_vec_lane(c, t->elem, out_lane);
}

// Answers whether e is a vector and with which lane, without emitting instructions itself. An
// array literal has no lane of its own and gives false; its lane must come from a declared type or
// an assignment target. *out_lane keeps its old value on false, which callers rely on when they
// preset a default.
bool lwr_expr_vec_lane(LowerContext *c, AstExpr *e, u32 *out_lane) {
    u32 lane = 0, l2 = 0;
    if (!e) return false;
    switch (e->kind) {
    case EXPR_IDENT: {
        i32 l = vec_local(c, e);
        if (l < 0) return false;
        lane = c->locals[l].vec_lane;
        break;
    }
    case EXPR_BINARY:
        switch (e->op) {
        case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_AMP: case TOK_PIPE: case TOK_CARET: case TOK_SHL: case TOK_SHR:
            // Only the left operand decides the lane. The right one is not looked at, since for a
            // shift it is a scalar count.
            if (!lwr_expr_vec_lane(c, e->lhs, &lane)) return false;
            break;
        default: return false;
        }
        break;
    case EXPR_UNARY:
        if (e->op == TOK_MINUS || e->op == TOK_TILDE) {
            if (!lwr_expr_vec_lane(c, e->operand, &lane)) return false;
        } else if (e->op == TOK_STAR) {
            if (!ptr_vec_lane(c, e->operand, &lane)) return false;
        } else {
            return false;
        }
        break;
    case EXPR_INDEX:
        // Covers p[i] on a pointer to vectors. An index into a vector itself gives a scalar lane,
        // so it is false here and is handled in lwr_vec_lower_expr.
        if (!ptr_vec_lane(c, e->base, &lane)) return false;
        break;
    case EXPR_AS:
        if (!lwr_type_vec_lane(c, e->type, &lane)) return false;
        break;
    case EXPR_CALL:
        if (!lwr_type_vec_lane(c, lwr_expr_type(c, e), &lane)) return false;
        break;
    case EXPR_BUILTIN: {
        u32 n = e->arg_count;
        const CryptoRow *cr = crypto_of(e);
        if (cr) {
            lane = cr->lane;
        } else if ((named(e, "widen_lo") || named(e, "widen_hi")) && n == 1) {
            if (!lwr_expr_vec_lane(c, e->args[0], &l2)) return false;
            lane = zirk_vec_widen_lane(l2);
        } else if (named(e, "splat") && n == 2) {
            if (!ident_vec_lane(e->args[0], &lane)) return false;
        } else if (named(e, "narrow") && n == 3) {
            // With three arguments the first is a type name and gives the result lane; with two,
            // the lane is derived from the operand's.
            if (!ident_vec_lane(e->args[0], &lane)) return false;
        } else if (named(e, "narrow") && n == 2) {
            if (!lwr_expr_vec_lane(c, e->args[0], &l2)) return false;
            lane = zirk_vec_narrow_lane(l2);
        } else if (named(e, "madd") && n == 2) {
            if (!lwr_expr_vec_lane(c, e->args[0], &l2)) return false;
            // The result lane is fixed at 32-bit signed whatever the operand's lane; the call
            // above only makes sure that the operand is a vector.
            lane = RK_I32;
        } else if (pair_of(e) && n == 2) {
            if (!lwr_expr_vec_lane(c, e->args[0], &lane)) return false;
        } else if (named(e, "select") && n == 3) {
            // The first argument is the scalar condition, so the lane comes from the second.
            if (!lwr_expr_vec_lane(c, e->args[1], &lane)) return false;
        } else if (named(e, "declassify") && n == 1) {
            if (!lwr_expr_vec_lane(c, e->args[0], &lane)) return false;
        } else {
            return false;
        }
        break;
    }
    default: return false;
    }
    if (out_lane) *out_lane = lane;
    return true;
}

// Tells whether evaluating e may run a function that could change memory. A builtin counts only
// through its arguments. An expression kind not listed answers true, which at worst costs a
// needless copy in vec_operand; a wrong false would let an operand change before it is used.
bool lwr_expr_has_call(AstExpr *e) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_IDENT: return false;
    case EXPR_BINARY: return lwr_expr_has_call(e->lhs) || lwr_expr_has_call(e->rhs);
    case EXPR_INDEX: return lwr_expr_has_call(e->base) || lwr_expr_has_call(e->index);
    case EXPR_UNARY: return lwr_expr_has_call(e->operand);
    case EXPR_FIELD: return lwr_expr_has_call(e->base);
    case EXPR_AS: return lwr_expr_has_call(e->expr);
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++)
            if (lwr_expr_has_call(e->args[i])) return true;
        return false;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++)
            if (lwr_expr_has_call(e->elems[i])) return true;
        return false;
    default: return true;
    }
}

u32 new_vec_temp(LowerContext *c, SrcLoc at) { return lwr_alloca(c, 16, at); }

// d is a register holding the destination's address, not a register that receives a result. The
// packing needs operation numbers below 256: lane kind 6 with operation 3 gives 1539, which
// divides back into 6 and remainder 3.
static void vec_op(LowerContext *c, u32 d, u32 op, u32 lane, TacOperand a, TacOperand b, SrcLoc at) {
    lwr_emit(c, TAC_VEC, d, a, b, lane * 256 + op, at);
}

static void vec_into(LowerContext *c, AstExpr *e, u32 d, u32 lane);

// Returns an address, which for a local, a dereference or an element of a pointer is the
// variable's own storage, not a copy. Assignments depend on that to find where to write, and a
// reader must take a copy if anything may change the variable before the bytes are used. Other
// expressions are built into a fresh temporary, except a cast of a vector, which passes its
// operand's address through.
u32 vec_value(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    i32 l = vec_local(c, e);
    if (l >= 0) return c->locals[l].vec_slot;
    if (e->kind == EXPR_UNARY && e->op == TOK_STAR) return lwr_lower_expr_as(c, e->operand, RK_PTR, nullptr);
    u32 lane = 0;
    if (e->kind == EXPR_INDEX && ptr_vec_lane(c, e->base, &lane)) {
        u32 p = lwr_lower_expr_as(c, e->base, RK_PTR, nullptr);
        u32 i = lwr_lower_expr_as(c, e->index, RK_I64, nullptr);
        // Element i lies at base + 16 * i, so index 3 is 48 bytes past the pointer.
        u32 k = lwr_const(c, 16, RK_I64, at);
        u32 off = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_MUL, off, tac_reg(i), tac_reg(k), 0, at);
        u32 r = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_ADD, r, tac_reg(p), tac_reg(off), 0, at);
        return r;
    }
    // A cast from vector to vector changes only how the lanes are read, so the operand's address
    // serves as it is.
    if (e->kind == EXPR_AS && lwr_expr_vec_lane(c, e->expr, nullptr)) return vec_value(c, e->expr);
    u32 t = new_vec_temp(c, at);
    if (!lwr_expr_vec_lane(c, e, &lane) || !lane) lane = RK_U8;
    vec_into(c, e, t, lane);
    return t;
}

// The left operand's address, copied aside when the right one may call a
// function that could change it.
u32 vec_operand(LowerContext *c, AstExpr *left, AstExpr *right) {
    u32 a = vec_value(c, left);
    // With a null right operand nothing runs between taking the address and using it, so no copy
    // is needed.
    if (!right || !lwr_expr_has_call(right)) return a;
    u32 t = new_vec_temp(c, left->loc);
    // The copy has to be emitted before the caller lowers the right operand: in `v + f()` the sum
    // then uses the v from before f ran. Copies move all 16 bytes whatever the lane, so this file
    // gives each of them RK_U8.
    vec_op(c, t, TAC_VOP_COPY, RK_U8, tac_reg(a), k_tac_none, left->loc);
    return t;
}

// Elements are lowered in order, each converted to the lane's kind and set on its own. The loop
// stops at the lane count, so with 4-byte lanes only the first 16 / 4 = 4 elements are evaluated.
void vec_lit_into(LowerContext *c, AstExpr *lit, u32 d, u32 lane) {
    u32 size = lane_size(lane), lanes = 16 / size;
    for (u32 i = 0; i < lanes && i < lit->elem_count; i++) {
        u32 v = lwr_lower_expr_as(c, lit->elems[i], lane, nullptr);
        vec_op(c, d, TAC_VOP_SET, lane, tac_imm(i), tac_reg(v), lit->elems[i]->loc);
    }
}

// A bit outside the feature range, or one without a name, prints as "?" instead of passing a null
// to snprintf.
static u32 cpu_feature_text(char *buf, u32 cap, u32 bit) {
    const char *f = bit < CPU_FEATURE_COUNT ? tac_cpu_feature_name(bit) : nullptr;
    int n = snprintf(buf, cap, "CPU lacks feature %s", f ? f : "?");
    return n < 0 ? 0 : static_cast<u32>(n);
}

// Writes the value of e into the 16 bytes at address d. The lane argument matters only to an array
// literal, directly or inside `declassify`; the other kinds take their lane from the expression.
// Kinds and operators it does not handle return without writing to d, so callers should first
// establish that e is a vector.
static void vec_into(LowerContext *c, AstExpr *e, u32 d, u32 lane) {
    SrcLoc at = e->loc;
    u32 l = 0;
    lwr_expr_vec_lane(c, e, &l);
    switch (e->kind) {
    case EXPR_BINARY: {
        u32 op;
        switch (e->op) {
        case TOK_PLUS: op = TAC_VOP_ADD; break;
        case TOK_MINUS: op = TAC_VOP_SUB; break;
        case TOK_STAR: op = TAC_VOP_MUL; break;
        case TOK_AMP: op = TAC_VOP_AND; break;
        case TOK_PIPE: op = TAC_VOP_OR; break;
        case TOK_CARET: op = TAC_VOP_XOR; break;
        case TOK_SHL: op = TAC_VOP_SHL; break;
        case TOK_SHR: op = TAC_VOP_SHR; break;
        default: return;
        }
        lwr_expr_vec_lane(c, e->lhs, &l);
        u32 a = vec_operand(c, e->lhs, e->rhs);
        // A shift takes one scalar count in a register, while the other operators take the address
        // of a second vector.
        u32 b = op == TAC_VOP_SHL || op == TAC_VOP_SHR ? lwr_lower_expr_as(c, e->rhs, RK_I64, nullptr) : vec_value(c, e->rhs);
        vec_op(c, d, op, l, tac_reg(a), tac_reg(b), at);
        return;
    }
    case EXPR_UNARY:
        if (e->op == TOK_TILDE || e->op == TOK_MINUS) {
            u32 a = vec_value(c, e->operand);
            vec_op(c, d, e->op == TOK_TILDE ? TAC_VOP_NOT : TAC_VOP_NEG, l, tac_reg(a), k_tac_none, at);
            return;
        }
        if (e->op == TOK_STAR) {
            u32 a = vec_value(c, e);
            vec_op(c, d, TAC_VOP_COPY, RK_U8, tac_reg(a), k_tac_none, at);
        }
        return;
    case EXPR_IDENT:
    case EXPR_INDEX: {
        u32 a = vec_value(c, e);
        vec_op(c, d, TAC_VOP_COPY, RK_U8, tac_reg(a), k_tac_none, at);
        return;
    }
    case EXPR_AS: {
        // The operand is built with its own lane, not the cast's: in `(a + b) as T` the addition
        // still works on the lanes of a, and the cast only renames the finished bytes.
        u32 xl = RK_U8;
        lwr_expr_vec_lane(c, e->expr, &xl);
        vec_into(c, e->expr, d, xl ? xl : RK_U8);
        return;
    }
    case EXPR_ARRAY_LIT: vec_lit_into(c, e, d, lane); return;
    case EXPR_CALL: {
        // The result is the address of 16 bytes in the finished callee's
        // frame: copied out before anything else runs.
        u32 a = lwr_lower_expr(c, e);
        vec_op(c, d, TAC_VOP_COPY, RK_U8, tac_reg(a), k_tac_none, at);
        return;
    }
    case EXPR_BUILTIN: break;
    default: return;
    }
    u32 n = e->arg_count;
    if (named(e, "select") && n == 3) {
        u32 vl = RK_U8;
        lwr_expr_vec_lane(c, e->args[1], &vl);
        // The choice is made without a branch, so both values are always evaluated, after the
        // condition.
        u32 cr = lwr_lower_cond(c, e->args[0]);
        u32 z = lwr_const(c, 0, RK_I64, at);
        u32 m = lwr_reg(c, RK_I64);
        // Turns the condition into a mask by 0 - cond: 1 gives 64 one bits and 0 gives none. This
        // needs a condition of exactly 0 or 1. The splat below then fills both halves of the
        // vector with it.
        lwr_emit(c, TAC_SUB, m, tac_reg(z), tac_reg(cr), 0, at);
        u32 t1 = new_vec_temp(c, at);
        vec_op(c, t1, TAC_VOP_SPLAT, RK_U64, tac_reg(m), k_tac_none, at);
        u32 a = vec_operand(c, e->args[1], e->args[2]);
        u32 b = vec_value(c, e->args[2]);
        u32 t2 = new_vec_temp(c, at);
        // Computes b ^ ((a ^ b) & mask). With a = 12 and b = 10, a ^ b is 6; a mask of ones gives
        // 10 ^ 6 = 12, which is a, and a mask of zeros leaves 10, which is b. Only the last step
        // writes d, after both operands have been read.
        vec_op(c, t2, TAC_VOP_XOR, vl, tac_reg(a), tac_reg(b), at);
        vec_op(c, t2, TAC_VOP_AND, vl, tac_reg(t2), tac_reg(t1), at);
        vec_op(c, d, TAC_VOP_XOR, vl, tac_reg(b), tac_reg(t2), at);
        return;
    }
    if (named(e, "declassify") && n == 1) {
        // No instruction of its own is emitted; the argument is built straight into d.
        vec_into(c, e->args[0], d, lane);
        return;
    }
    if (const CryptoRow *cr = crypto_of(e)) {
        if (n < 1) return;
        // Comes before the operands are lowered, so on a processor without the feature the trap
        // fires before any of their side effects. It may also switch to a new block, where the
        // rest of the operation then goes.
        lwr_require_cpu(c, cr->feature, at);
        bool imc = cr->op == TAC_VOP_AES_IMC, keygen = cr->op == TAC_VOP_AES_KEYGEN;
        u32 a = imc || keygen ? vec_value(c, e->args[0]) : vec_operand(c, e->args[0], n >= 2 ? e->args[1] : nullptr);
        TacOperand b = k_tac_none;
        // Here the second argument is an immediate of the instruction, so it is read from the
        // syntax tree and never lowered into a register.
        if (keygen) b = tac_imm(n >= 2 && e->args[1]->kind == EXPR_INT ? e->args[1]->int_value : 0);
        else if (!imc && n >= 2) b = tac_reg(vec_value(c, e->args[1]));
        vec_op(c, d, cr->op, cr->lane, tac_reg(a), b, at);
        return;
    }
    if (named(e, "splat") && n == 2) {
        u32 vl = 0;
        // The first argument names a type and is not evaluated; the scalar is converted to that
        // type's lane kind before it is repeated.
        if (!ident_vec_lane(e->args[0], &vl)) return;
        u32 x = lwr_lower_expr_as(c, e->args[1], vl, nullptr);
        vec_op(c, d, TAC_VOP_SPLAT, vl, tac_reg(x), k_tac_none, at);
        return;
    }
    if ((named(e, "widen_lo") || named(e, "widen_hi")) && n == 1) {
        u32 src = 0;
        lwr_expr_vec_lane(c, e->args[0], &src);
        u32 a = vec_value(c, e->args[0]);
        // The instruction carries the lane it reads, not the wider one it produces.
        vec_op(c, d, named(e, "widen_lo") ? TAC_VOP_WIDEN_LO : TAC_VOP_WIDEN_HI, src, tac_reg(a), k_tac_none, at);
        return;
    }
    // The test overwrites l, which until now held the lane of the named result type, with the lane
    // of the operands, and that is what the instruction carries.
    if (named(e, "narrow") && n == 3 && lwr_expr_vec_lane(c, e->args[1], &l)) {
        u32 a = vec_operand(c, e->args[1], e->args[2]);
        u32 b = vec_value(c, e->args[2]);
        vec_op(c, d, TAC_VOP_NARROW_US, l, tac_reg(a), tac_reg(b), at);
        return;
    }
    const PairRow *pr = pair_of(e);
    // Here too l becomes the operands' lane, so `madd` and two-argument `narrow` are emitted with
    // the lane they read although their result has another.
    if (pr && n == 2 && lwr_expr_vec_lane(c, e->args[0], &l)) {
        u32 a = vec_operand(c, e->args[0], e->args[1]);
        u32 b = vec_value(c, e->args[1]);
        vec_op(c, d, pr->op, l, tac_reg(a), tac_reg(b), at);
    }
}

// The lane-index operand: an immediate for a literal, else the index,
// checked against the lane count when checks are on.
static TacOperand lane_index(LowerContext *c, AstExpr *ix, u32 lanes) {
    if (ix->kind == EXPR_INT) return tac_imm(ix->int_value);
    u32 i = lwr_lower_expr_as(c, ix, RK_I64, nullptr);
    // The limit is the number of lanes, not bytes: 4-byte lanes allow indices 0 to 3.
    if (lwr_bounds_checked(c)) lwr_check_bounds(c, i, lwr_const(c, lanes, RK_U64, ix->loc), ix->loc);
    return tac_reg(i);
}

// Returns false when e is not for this file, and the caller must then lower it the ordinary way;
// *out is set only on true. It holds a scalar for a lane read or a reduction, and an address for a
// vector or for `&`.
bool lwr_vec_lower_expr(LowerContext *c, AstExpr *e, u32 *out) {
    if (!e) return false;
    SrcLoc at = e->loc;
    u32 lane = 0;
    // A call is left out although lwr_expr_vec_lane accepts it: vec_into hands calls to
    // lwr_lower_expr, and claiming them here could send the same call round in circles.
    switch (e->kind) {
    case EXPR_IDENT: case EXPR_BINARY: case EXPR_UNARY: case EXPR_INDEX: case EXPR_AS: case EXPR_BUILTIN: break;
    default: return false;
    }
    if (e->kind == EXPR_INDEX && lwr_expr_vec_lane(c, e->base, &lane)) {
        u32 v = vec_value(c, e->base);
        TacOperand i = lane_index(c, e->index, 16 / lane_size(lane));
        u32 r = lwr_reg(c, lane);
        lwr_emit(c, TAC_VEC_GET, r, tac_reg(v), i, lane * 256 + TAC_VOP_GET, at);
        *out = r;
        return true;
    }
    // `&p[i]` is just the element's address, and `&v` is the local's own slot, so a write through
    // the pointer changes the variable. Any other operand is left to the ordinary lowering.
    if (e->kind == EXPR_UNARY && e->op == TOK_AMP) {
        AstExpr *x = e->operand;
        if (x && x->kind == EXPR_INDEX && ptr_vec_lane(c, x->base, &lane)) {
            *out = vec_value(c, x);
            return true;
        }
        i32 l = vec_local(c, x);
        if (l < 0) return false;
        *out = c->locals[l].vec_slot;
        return true;
    }
    if (e->kind == EXPR_BUILTIN && e->arg_count == 1) {
        bool mn = named(e, "min_lanes"), mx = named(e, "max_lanes"), any = named(e, "any"), all = named(e, "all");
        if ((mn || mx || any || all) && lwr_expr_vec_lane(c, e->args[0], &lane)) {
            u32 v = vec_value(c, e->args[0]);
            u32 op = mn ? TAC_VOP_MIN_LANES : mx ? TAC_VOP_MAX_LANES : any ? TAC_VOP_ANY : TAC_VOP_ALL;
            // A minimum or maximum has the lane's kind, while `any` and `all` give a bool.
            // lwr_vec_expr_type has to report the same types.
            u32 r = lwr_reg(c, mn || mx ? lane : RK_BOOL);
            lwr_emit(c, TAC_VEC_GET, r, tac_reg(v), k_tac_none, lane * 256 + op, at);
            *out = r;
            return true;
        }
    }
    if (!lwr_expr_vec_lane(c, e, nullptr)) return false;
    *out = vec_value(c, e);
    return true;
}

static AstTypeRef *lane_type(LowerContext *c, u32 lane) {
    // Indexed by lane kind, so it depends on kinds 2 to 9 keeping this order. Entries 0 and 1, and
    // kinds past the end, have no lane type and give null.
    static const u32 k_tok[] = {0, 0, TOK_I8, TOK_I16, TOK_I32, TOK_I64, TOK_U8, TOK_U16, TOK_U32, TOK_U64};
    return lane < 10 && k_tok[lane] ? lwr_prim_ref(c, k_tok[lane]) : nullptr;
}

// Builds a type by name, so that lwr_type_vec_lane, given this reference, looks the vector up as
// it would one written in the source. The memory is cleared because only three fields are set
// here. Null means that the arena gave no memory.
static AstTypeRef *vec_type_ref(LowerContext *c, u32 lane) {
    AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(c->arena, sizeof(AstTypeRef), 8));
    if (!t) return nullptr;
    memset(t, 0, sizeof *t);
    t->kind = TREF_NAMED;
    t->name = zirk_vec_type_name(lane);
    t->name_len = static_cast<u32>(strlen(t->name));
    return t;
}

// Mirrors the cases of lwr_vec_lower_expr, so that the type reported for an expression fits what
// its lowering leaves in the register. A new builtin with a scalar result has to be added to both.
AstTypeRef *lwr_vec_expr_type(LowerContext *c, AstExpr *e) {
    u32 lane = 0;
    if (e->kind == EXPR_INDEX && lwr_expr_vec_lane(c, e->base, &lane)) return lane_type(c, lane);
    if (e->kind == EXPR_BUILTIN && e->arg_count == 1) {
        bool mn = named(e, "min_lanes") || named(e, "max_lanes"), ab = named(e, "any") || named(e, "all");
        if ((mn || ab) && lwr_expr_vec_lane(c, e->args[0], &lane)) return ab ? lwr_prim_ref(c, TOK_BOOL) : lane_type(c, lane);
    }
    if (!lwr_expr_vec_lane(c, e, &lane)) return nullptr;
    return vec_type_ref(c, lane);
}

AstTypeRef *lwr_vec_index_type(LowerContext *c, AstExpr *e, AstTypeRef *base_type) {
    u32 lane = 0;
    if (lwr_expr_vec_lane(c, e->base, &lane)) return lane_type(c, lane);
    // An element of a pointer to a vector is the vector (as ptr_vec_lane
    // finds it, from the base's type the caller has found).
    if (!base_type || base_type->kind != TREF_POINTER || !lwr_type_vec_lane(c, base_type->elem, &lane)) return nullptr;
    return vec_type_ref(c, lane);
}

// False means the declaration is not a vector's and nothing has been emitted for it, so the
// ordinary path can take it over.
bool lwr_vec_lower_decl(LowerContext *c, AstStmt *s) {
    if (s->kind != STMT_LET && s->kind != STMT_VAR) return false;
    u32 lane = 0;
    AstTypeRef *t = s->type;
    if (t) {
        // A written type wins over the initialiser's, and it is what gives an array literal its
        // lane. Without one the initialiser must be a vector by itself, so a bare array literal is
        // not taken here.
        if (!lwr_type_vec_lane(c, t, &lane)) return false;
    } else {
        if (!s->init || !lwr_expr_vec_lane(c, s->init, &lane)) return false;
        t = lwr_vec_expr_type(c, s->init);
    }
    SrcLoc at = s->loc;
    u32 slot = new_vec_temp(c, at);
    if (s->init) {
        // The initialiser is lowered before the local is added, so a name in it cannot refer to
        // the variable being declared.
        vec_into(c, s->init, slot, lane ? lane : RK_U8);
    } else {
        // A variable without an initialiser starts at zero: a 64-bit zero is repeated into both
        // halves.
        u32 z = lwr_const(c, 0, RK_I64, at);
        vec_op(c, slot, TAC_VOP_SPLAT, RK_U64, tac_reg(z), k_tac_none, at);
    }
    i32 li = lwr_add_local(c, s->var_name, s->var_name_len, t, false);
    // Still true, because the statement was a vector's and its initialiser has already been
    // emitted; the ordinary path would lower it a second time.
    if (li < 0) return true;
    LowerLocal *L = &c->locals[li];
    // The local itself holds a pointer to the slot; the non-zero vec_lane is what tells it from an
    // ordinary pointer variable.
    L->rtype = RK_PTR;
    L->vk = lwr_vkind_none();
    L->vk.kind = RK_PTR;
    L->is_wide = 0;
    L->vec_lane = lane ? lane : RK_U8;
    c->vec_locals = 1;
    L->vec_slot = slot;
    tac_fn_set_local_type(lwr_fn(c), L->tac_local, RK_PTR);
    // Code here reads vec_slot directly. The store puts the same address into the local, for a
    // reader that loads it like any other variable.
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(L->tac_local), tac_reg(slot), 0, at);
    return true;
}

// A vector parameter arrives as the address of the caller's 16 bytes and
// gets a slot of its own, so the callee's changes stay its own.
bool lwr_vec_param(LowerContext *c, const AstParam *p, u32 reg, SrcLoc at) {
    u32 lane = 0;
    if (!lwr_type_vec_lane(c, p->type, &lane)) return false;
    u32 slot = new_vec_temp(c, at);
    vec_op(c, slot, TAC_VOP_COPY, RK_U8, tac_reg(reg), k_tac_none, at);
    i32 li = lwr_add_local(c, p->name, p->name_len, p->type, true);
    if (li < 0) return true;
    // These settings match those in lwr_vec_lower_decl, and the two have to change together:
    // vec_local recognises a parameter and a declared vector by the same fields.
    LowerLocal *L = &c->locals[li];
    L->rtype = RK_PTR;
    L->vk = lwr_vkind_none();
    L->vk.kind = RK_PTR;
    L->is_wide = 0;
    L->vec_lane = lane;
    c->vec_locals = 1;
    L->vec_slot = slot;
    tac_fn_set_local_type(lwr_fn(c), L->tac_local, RK_PTR);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(L->tac_local), tac_reg(slot), 0, at);
    return true;
}

// Gives TAC_VOP_COUNT, which is no operation, for a token that has no vector form.
static u32 compound_vec_op(u32 tok) {
    switch (tok) {
    case TOK_PLUS: return TAC_VOP_ADD;
    case TOK_MINUS: return TAC_VOP_SUB;
    case TOK_STAR: return TAC_VOP_MUL;
    case TOK_AMP: return TAC_VOP_AND;
    case TOK_PIPE: return TAC_VOP_OR;
    case TOK_CARET: return TAC_VOP_XOR;
    case TOK_SHL: return TAC_VOP_SHL;
    case TOK_SHR: return TAC_VOP_SHR;
    default: return TAC_VOP_COUNT;
    }
}

bool lwr_vec_lower_assign(LowerContext *c, AstStmt *s) {
    AstExpr *target = s->target, *value = s->value;
    if (!target || !value) return false;
    SrcLoc at = s->loc;
    u32 lane = 0;
    if (target->kind == EXPR_INDEX && lwr_expr_vec_lane(c, target->base, &lane)) {
        // A compound assignment to one lane is refused before anything is emitted, so whoever
        // lowers it next starts clean.
        if (s->op != TOK_ASSIGN) return false;
        // The lane is set in place, which works because vec_value gives a variable's own address.
        // The order is vector, index, then value.
        u32 v = vec_value(c, target->base);
        TacOperand i = lane_index(c, target->index, 16 / lane_size(lane));
        u32 x = lwr_lower_expr_as(c, value, lane, nullptr);
        vec_op(c, v, TAC_VOP_SET, lane, i, tac_reg(x), at);
        return true;
    }
    if (!lwr_expr_vec_lane(c, target, &lane)) return false;
    // The target's address is computed once and serves both the read and the write of a compound
    // assignment, so `p[f()] += w` calls f once.
    u32 d = vec_value(c, target);
    if (s->op == TOK_ASSIGN) {
        if (value->kind == EXPR_ARRAY_LIT && target->kind != EXPR_IDENT) {
            u32 t = new_vec_temp(c, at);
            vec_lit_into(c, value, t, lane);
            vec_op(c, d, TAC_VOP_COPY, RK_U8, tac_reg(t), k_tac_none, at);
        } else if (value->kind == EXPR_IDENT || value->kind == EXPR_INDEX || value->kind == EXPR_ARRAY_LIT ||
                   (value->kind == EXPR_UNARY && value->op == TOK_STAR)) {
            vec_into(c, value, d, lane);
        } else {
            // Built aside first: the value may read the target (v = -v, v = v.zip(w)).
            u32 t = vec_value(c, value);
            vec_op(c, d, TAC_VOP_COPY, RK_U8, tac_reg(t), k_tac_none, at);
        }
        return true;
    }
    u32 op = compound_vec_op(zirk_token_compound_base(s->op));
    if (op == TAC_VOP_COUNT) return false;
    u32 a = d;
    // In `v += f()` the function may change v, so the old value is kept aside and the sum uses
    // that, as vec_operand does for `v + f()`.
    if (lwr_expr_has_call(value)) {
        a = new_vec_temp(c, at);
        vec_op(c, a, TAC_VOP_COPY, RK_U8, tac_reg(d), k_tac_none, at);
    }
    u32 b = op == TAC_VOP_SHL || op == TAC_VOP_SHR ? lwr_lower_expr_as(c, value, RK_I64, nullptr) : vec_value(c, value);
    vec_op(c, d, op, lane, tac_reg(a), tac_reg(b), at);
    return true;
}

// ---- processor features

u32 lwr_cpu_mask(LowerContext *c, SrcLoc at) {
    // cpu_global is the global's index plus one, so that 0 can mean not created yet. The global is
    // made on first use, and a module that never asks about a feature has none.
    if (!c->cpu_global) {
        u32 g = tac_module_add_global(c->module, "$cpu", 4, RK_U64);
        // Without the global the mask is a constant 0, so every feature test built on it reports
        // the feature as missing.
        if (g == TAC_NONE) return lwr_const(c, 0, RK_U64, at);
        c->cpu_global = g + 1;
    }
    u32 r = lwr_reg(c, RK_U64);
    lwr_emit(c, TAC_LOAD_GLOBAL, r, tac_imm(c->cpu_global - 1), k_tac_none, 0, at);
    return r;
}

u32 lwr_cpu_has(LowerContext *c, u32 bit, SrcLoc at) {
    u32 m = lwr_cpu_mask(c, at);
    u32 k = lwr_const(c, bit, RK_U64, at);
    u32 s = lwr_reg(c, RK_U64);
    // Computes (mask >> bit) & 1, which is exactly 0 or 1. For a mask of 5, bit 2 gives 1 and bit
    // 1 gives 0.
    lwr_emit(c, TAC_SHR, s, tac_reg(m), tac_reg(k), 0, at);
    u32 one = lwr_const(c, 1, RK_U64, at);
    u32 r = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_AND, r, tac_reg(s), tac_reg(one), 0, at);
    return r;
}

void lwr_require_cpu(LowerContext *c, u32 bit, SrcLoc at) {
    // A bit in cpu_guard means that an enclosing condition has already proved the feature, so no
    // test is emitted. The range test keeps the shift below 64.
    if (bit < 64 && (c->cpu_guard >> bit) & 1) return;
    u32 has = lwr_cpu_has(c, bit, at);
    u32 ok = lwr_new_block(c), bad = lwr_new_block(c);
    lwr_branch(c, has, ok, bad, at);
    lwr_set_block(c, bad);
    // The fixed words take 18 characters, so a feature name of up to 45 fits with the terminator;
    // a longer one is cut by snprintf.
    char text[64];
    cpu_feature_text(text, sizeof text, bit);
    lwr_emit_trap(c, text, at);
    // Lowering goes on in the ok block, so what the caller emits next runs only when the feature
    // is present.
    lwr_set_block(c, ok);
}

// Collects the features that must be present whenever cond is true. Both sides of an `&&` hold
// then, so their bits are joined: the left by recursion, the right by the loop. `@cpu_has(x) && n
// > 0` gives the bit of x, while an `||` or a negation proves nothing and gives 0.
u64 lwr_cpu_guard(AstExpr *cond) {
    u64 bits = 0;
    for (AstExpr *e = cond; e;) {
        if (e->kind == EXPR_BINARY && (e->op == TOK_AND_AND || e->op == TOK_AMP)) {
            bits |= lwr_cpu_guard(e->lhs);
            e = e->rhs;
            continue;
        }
        if (builtin_named(e, "cpu_has") && e->arg_count == 1 && e->args[0] && e->args[0]->kind == EXPR_IDENT) {
            i32 b = zirk_cpu_feature_by_name(e->args[0]->name, e->args[0]->name_len);
            // An unknown feature name adds no bit, so the run-time check stays in place for it.
            if (b >= 0) bits |= 1ull << b;
        }
        break;
    }
    return bits;
}

void lwr_emit_cpu_init(LowerContext *c, SrcLoc at) {
    // cpu_global is 0 until lwr_cpu_mask first runs, so this has to be called after the code that
    // tests features has been lowered; earlier it would emit nothing and leave `$cpu` unset.
    if (!c->cpu_global) return;
    u32 f = lwr_reg(c, RK_U64);
    lwr_emit(c, TAC_CPU_FEATURES, f, k_tac_none, k_tac_none, 0, at);
    u32 m = lwr_const(c, static_cast<i64>(g_cpu_test_mask), RK_U64, at);
    u32 r = lwr_reg(c, RK_U64);
    // The mask can only take features away: detected 7 with a mask of 5 gives 5, and a mask bit
    // for a feature the processor lacks adds nothing. The mask's value is fixed in the module as a
    // constant.
    lwr_emit(c, TAC_AND, r, tac_reg(f), tac_reg(m), 0, at);
    lwr_emit(c, TAC_STORE_GLOBAL, TAC_NONE, tac_imm(c->cpu_global - 1), tac_reg(r), 0, at);
}
