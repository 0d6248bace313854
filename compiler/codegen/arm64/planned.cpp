// The planned instruction selector and the emission of planned blocks:
// operands are read where the plan keeps them (a home register, a constant
// or a slot), immediates are folded into the instruction forms that take
// them, constant divisors become shifts or multiply-high sequences, a
// compare feeding a branch becomes cmp with b.cond (cbz/cbnz against 0,
// tbz/tbnz on the sign bit), neighbouring field accesses become ldp/stp and
// an if that assigns one local in both arms becomes csel, arithmetic whose
// result is read only through its low half takes the 32-bit form, a right
// shift of a narrow value or a masked right shift is one bitfield extract,
// and a value known to be extended for its kind is not extended again.
// Every value means what it means on the stack-slot path: narrow values are
// extended by their kind where the virtual machine extends them (divisions,
// right shifts, compares, casts). Anything else goes to the stack-slot
// selector, whose ld and st reach the homes.
#include <cstdlib>

#include "../../tac/tac_util.h"
#include "../chunk.h"
#include "a64.h"

static bool is_float(u32 k) { return k == RK_F32 || k == RK_F64; }
// Kinds a64_normalize changes: the narrow integers and bool.
static bool needs_norm(u32 k) { return k == RK_BOOL || (k >= RK_I8 && k <= RK_I32) || (k >= RK_U8 && k <= RK_U32); }

static u32 opnd_kind(const A64GenContext *ctx, const TacOperand &o) {
    return o.kind == TAC_OPND_REG ? a_kind(ctx, static_cast<u32>(o.value)) : RK_I64;
}

// The operand's value when it is known: an immediate or a constant register.
static bool known(const A64GenContext *ctx, const TacOperand &o, i64 *k) {
    if (o.kind == TAC_OPND_IMM) return *k = o.value, true;
    if (o.kind == TAC_OPND_REG && static_cast<u64>(o.value) < ctx->vreg_count && ctx->vreg_is_const[o.value])
        return *k = ctx->vreg_const[o.value], true;
    if (o.kind == TAC_OPND_NONE) return *k = 0, true;
    for (u32 i = 0; o.kind == TAC_OPND_REG && i < ctx->kc_count; i++)
        if (ctx->kc_vreg[i] == static_cast<u64>(o.value)) return *k = ctx->kc_val[i], true;
    return false;
}

// The block's record of constants: a definition of v forgets it; a
// const_int then records it.
static void kc_forget(A64GenContext *ctx, u32 v) {
    for (u32 i = 0; i < ctx->kc_count;)
        if (ctx->kc_vreg[i] == v) ctx->kc_vreg[i] = ctx->kc_vreg[--ctx->kc_count], ctx->kc_val[i] = ctx->kc_val[ctx->kc_count];
        else i++;
}

static void kc_after(A64GenContext *ctx, const A64PlanIns *p) {
    const TacInstr *in = &p->in;
    if (in->op == TAC_STORE) kc_forget(ctx, ctx->fn->reg_count + static_cast<u32>(in->a.value));
    else if (in->dst != TAC_NONE) kc_forget(ctx, in->dst);
    if (p->pair == 1) kc_forget(ctx, ctx->plan->ins[p->with].in.dst);
    if (in->op == TAC_CONST_INT && in->dst != TAC_NONE && ctx->kc_count < 8) {
        ctx->kc_vreg[ctx->kc_count] = in->dst;
        ctx->kc_val[ctx->kc_count++] = in->a.value;
    }
}

static TacOperand reg_opnd(u32 v) { return TacOperand{static_cast<i64>(v), TAC_OPND_REG}; }

static u32 home(const A64GenContext *ctx, u32 v) { return v < ctx->vreg_count ? ctx->vreg_reg[v] : 255; }

// A register holding the operand: its home, else the scratch register
// after a load (a known value is made there).
static u32 opnd_reg(A64GenContext *ctx, const TacOperand &o, u32 scratch) {
    i64 k;
    if (known(ctx, o, &k)) {
        emit_mov_imm(ctx->code, scratch, static_cast<u64>(k));
        return scratch;
    }
    u32 v = static_cast<u32>(o.value), h = home(ctx, v);
    if (h != 255) return h;
    ld(ctx, scratch, v);
    return scratch;
}

// The same where register 31 reads as zero (a second operand, a stored
// value): the constant 0 is xzr.
static u32 opnd_zr(A64GenContext *ctx, const TacOperand &o, u32 scratch) {
    i64 k;
    if (known(ctx, o, &k) && k == 0) return 31;
    return opnd_reg(ctx, o, scratch);
}

// The operand extended by its own kind, as the stack-slot path extends it.
static u32 norm_reg(A64GenContext *ctx, const TacOperand &o, u32 scratch) {
    u32 k = opnd_kind(ctx, o);
    i64 c;
    if (known(ctx, o, &c)) {
        emit_mov_imm(ctx->code, scratch, static_cast<u64>(a_norm_const(c, k)));
        return scratch;
    }
    u32 r = opnd_reg(ctx, o, scratch);
    if (!needs_norm(k) || a_is_norm(ctx, static_cast<u32>(o.value))) return r;
    if (k == RK_BOOL) emit_uxtb(ctx->code, scratch, r);
    else a64_extend(ctx->code, scratch, r, k);
    return scratch;
}

static u32 dst_reg(const A64GenContext *ctx, u32 v) {
    u32 h = home(ctx, v);
    return h != 255 ? h : 0;
}

static void finish(A64GenContext *ctx, u32 v, u32 d) {
    if (home(ctx, v) != d) st(ctx, v, d);
}

static void mov(A64Code *c, u32 d, u32 n) {
    if (d == n) return;
    if (n == 31) emit32(c, 0xAA1F03E0 | d);  // mov xd, xzr
    else emit_mov_reg(c, d, n);
}

// Three registers with an optional shifted second operand.
static void rrr(A64Code *c, u32 op, u32 d, u32 n, u32 m, u32 kind = 0, u32 amount = 0) {
    emit32(c, op | m << 16 | kind << 22 | (amount & 63) << 10 | n << 5 | d);
}

static void ubfm(A64Code *c, bool sign, u32 d, u32 n, u32 immr, u32 imms) {
    emit32(c, (sign ? 0x93400000u : 0xD3400000u) | (immr & 63) << 16 | (imms & 63) << 10 | n << 5 | d);
}

static bool addsub_fits(u64 k) { return k <= 4095 || ((k & 0xFFF) == 0 && k <= 0xFFF000); }

static void addsub_k(A64Code *c, bool sub, u32 d, u32 n, i64 k) {
    if (k < 0 && k != INT64_MIN && addsub_fits(static_cast<u64>(-k))) sub = !sub, k = -k;
    if (k == 0) return mov(c, d, n);
    if (addsub_fits(static_cast<u64>(k))) {
        u64 u = static_cast<u64>(k);
        u32 word = (sub ? 0xD1000000u : 0x91000000u) | n << 5 | d;
        if (u > 4095) word |= 1u << 22, u >>= 12;
        emit32(c, word | static_cast<u32>(u) << 10);
        return;
    }
    emit_mov_imm(c, 2, static_cast<u64>(k));
    rrr(c, sub ? 0xCB000000 : 0x8B000000, d, n, 2);
}

// Arithmetic with a known second operand.
static void binop_k(A64Code *c, u32 op, u32 d, u32 n, i64 k) {
    u64 u = static_cast<u64>(k);
    u32 field;
    switch (op) {
    case TAC_ADD: return addsub_k(c, false, d, n, k);
    case TAC_SUB: return addsub_k(c, true, d, n, k);
    case TAC_MUL:
        if (k == 0) return mov(c, d, 31);
        if (k == 1) return mov(c, d, n);
        if ((u & (u - 1)) == 0) {
            u32 s = static_cast<u32>(__builtin_ctzll(u));
            return ubfm(c, false, d, n, 64 - s, 63 - s);  // lsl xd, xn, #s
        }
        if (u >= 3 && ((u - 1) & (u - 2)) == 0) {
            u32 s = static_cast<u32>(__builtin_ctzll(u - 1));
            return rrr(c, 0x8B000000, d, n, n, 0, s);  // add xd, xn, xn, lsl #s
        }
        emit_mov_imm(c, 2, u);
        return rrr(c, 0x9B007C00, d, n, 2);  // mul
    default: break;
    }
    static const u32 k_imm[3] = {0x92000000, 0xB2000000, 0xD2000000}, k_reg[3] = {0x8A000000, 0xAA000000, 0xCA000000};
    u32 i = op == TAC_AND ? 0 : op == TAC_OR ? 1 : 2;
    if (op == TAC_AND && k == 0) return mov(c, d, 31);
    if (op == TAC_AND && k == -1) return mov(c, d, n);
    if (op != TAC_AND && k == 0) return mov(c, d, n);
    if (a64_bitmask(u, true, &field)) return emit32(c, k_imm[i] | field | n << 5 | d);
    emit_mov_imm(c, 2, u);
    rrr(c, k_reg[i], d, n, 2);
}

// A folded multiply one of whose factors is a known power of two 2^s:
// *k = s << 8 | which (0: fold_a is the power, 1: fold_b).
static bool power_factor(const A64GenContext *ctx, const A64PlanIns *p, i64 *k) {
    for (u32 i = 0; i < 2; i++) {
        i64 f;
        if (!known(ctx, reg_opnd(i ? p->fold_b : p->fold_a), &f) || f <= 0 || (f & (f - 1)) != 0) continue;
        *k = static_cast<i64>(__builtin_ctzll(static_cast<u64>(f))) << 8 | i;
        return true;
    }
    return false;
}

// Arithmetic whose operand B is a folded shift or multiply.
static void emit_arith_folded(A64GenContext *ctx, const A64PlanIns *p) {
    A64Code *c = ctx->code;
    const TacInstr *in = &p->in;
    if (p->op_fold == 3) {
        u32 d = dst_reg(ctx, in->dst), x = opnd_reg(ctx, reg_opnd(p->fold_a), 1);
        ubfm(c, false, d, x, p->fold_amount, p->fold_amount + p->bf_width - 1u);  // ubfx xd, xx, #lsb, #width
        return finish(ctx, in->dst, d);
    }
    u32 d = dst_reg(ctx, in->dst), n = opnd_reg(ctx, tac_a(in), 1);
    // The 32-bit form where only the result's low half is read: a left
    // shift below 32 keeps the low halves apart from the high ones.
    bool w32 = a_op32(ctx, in->dst) && (p->op_fold == 2 || (p->fold_kind == 0 && p->fold_amount < 32));
    u32 sf = w32 ? 0 : 1u << 31;
    i64 k;
    if (p->op_fold == 2 && power_factor(ctx, p, &k)) {
        // A factor known to be 2^s: the other one shifted, as one add/sub.
        u32 x = opnd_reg(ctx, reg_opnd((k & 0xFF) == 0 ? p->fold_b : p->fold_a), 2);
        rrr(c, in->op == TAC_SUB ? 0xCB000000 : 0x8B000000, d, n, x, 0, static_cast<u32>(k >> 8));
    } else if (p->op_fold == 2) {
        u32 x = opnd_reg(ctx, reg_opnd(p->fold_a), 2), y = opnd_reg(ctx, reg_opnd(p->fold_b), 9);
        emit32(c, (in->op == TAC_SUB ? 0x1B008000u : 0x1B000000u) | sf | y << 16 | n << 10 | x << 5 | d);  // madd/msub
    } else {
        u32 s = opnd_reg(ctx, reg_opnd(p->fold_a), 2);
        u32 op = in->op == TAC_ADD ? 0x0B000000 : in->op == TAC_SUB ? 0x4B000000 : in->op == TAC_AND ? 0x0A000000
                 : in->op == TAC_OR ? 0x2A000000 : 0x4A000000;
        rrr(c, op | sf, d, n, s, p->fold_kind, p->fold_amount);
    }
    finish(ctx, in->dst, d);
}

// mov wd, wn: always written, it clears the upper half.
static void mov32(A64Code *c, u32 d, u32 n) { emit32(c, 0x2A0003E0 | n << 16 | d); }

// The 32-bit form of arithmetic with a known second operand (its low half k).
static void binop_k32(A64Code *c, u32 op, u32 d, u32 n, u32 k) {
    u32 field;
    if (op == TAC_ADD || op == TAC_SUB) {
        bool sub = op == TAC_SUB;
        if (k == 0) return mov32(c, d, n);
        if (!addsub_fits(k) && addsub_fits(0u - k)) sub = !sub, k = 0u - k;
        if (addsub_fits(k)) {
            u32 word = (sub ? 0x51000000u : 0x11000000u) | n << 5 | d;
            if (k > 4095) word |= 1u << 22, k >>= 12;
            return emit32(c, word | k << 10);
        }
        emit_mov_imm(c, 2, k);
        return rrr(c, sub ? 0x4B000000 : 0x0B000000, d, n, 2);
    }
    if (op == TAC_MUL) {
        if (k == 0) return mov(c, d, 31);
        if (k == 1) return mov32(c, d, n);
        if ((k & (k - 1)) == 0) {
            u32 s = static_cast<u32>(__builtin_ctz(k));
            return emit32(c, 0x53000000 | ((32 - s) & 31) << 16 | (31 - s) << 10 | n << 5 | d);  // lsl wd, wn, #s
        }
        if (k >= 3 && ((k - 1) & (k - 2)) == 0) return rrr(c, 0x0B000000, d, n, n, 0, static_cast<u32>(__builtin_ctz(k - 1)));
        emit_mov_imm(c, 2, k);
        return rrr(c, 0x1B007C00, d, n, 2);  // mul wd, wn, w2
    }
    static const u32 k_imm[3] = {0x12000000, 0x32000000, 0x52000000}, k_reg[3] = {0x0A000000, 0x2A000000, 0x4A000000};
    u32 i = op == TAC_AND ? 0 : op == TAC_OR ? 1 : 2;
    if (op == TAC_AND && k == 0) return mov(c, d, 31);
    if ((op == TAC_AND && k == 0xFFFFFFFFu) || (op != TAC_AND && k == 0)) return mov32(c, d, n);
    if (a64_bitmask(k, false, &field)) return emit32(c, k_imm[i] | field | n << 5 | d);
    emit_mov_imm(c, 2, k);
    rrr(c, k_reg[i], d, n, 2);
}

// Arithmetic whose result's readers take only its low half: the 32-bit form.
static void emit_arith32(A64GenContext *ctx, const TacInstr *in) {
    TacOperand a = tac_a(in), b = tac_b(in);
    i64 k;
    if (in->op != TAC_SUB && known(ctx, a, &k) && !known(ctx, b, &k)) a = tac_b(in), b = tac_a(in);
    u32 d = dst_reg(ctx, in->dst);
    if (known(ctx, b, &k)) {
        binop_k32(ctx->code, in->op, d, opnd_reg(ctx, a, 1), static_cast<u32>(k));
    } else {
        u32 n = opnd_reg(ctx, a, 1), m = opnd_zr(ctx, b, 2);
        u32 op = in->op == TAC_ADD ? 0x0B000000 : in->op == TAC_SUB ? 0x4B000000 : in->op == TAC_MUL ? 0x1B007C00
                 : in->op == TAC_AND ? 0x0A000000 : in->op == TAC_OR ? 0x2A000000 : 0x4A000000;
        rrr(ctx->code, op, d, n, m);
    }
    finish(ctx, in->dst, d);
}

static void emit_arith(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    if (a_op32(ctx, in->dst)) return emit_arith32(ctx, in);
    TacOperand a = tac_a(in), b = tac_b(in);
    i64 k;
    bool commutes = in->op != TAC_SUB;
    if (commutes && known(ctx, a, &k) && !known(ctx, b, &k)) a = tac_b(in), b = tac_a(in);
    u32 d = dst_reg(ctx, in->dst);
    if (known(ctx, b, &k)) {
        u32 n = opnd_reg(ctx, a, 1);
        binop_k(c, in->op, d, n, k);
    } else {
        u32 n = opnd_reg(ctx, a, 1), m = opnd_zr(ctx, b, 2);
        static const u32 k_op[6] = {0x8B000000, 0xCB000000, 0x9B007C00, 0, 0, 0};
        u32 op = in->op == TAC_AND ? 0x8A000000 : in->op == TAC_OR ? 0xAA000000 : in->op == TAC_XOR ? 0xCA000000
                 : k_op[in->op == TAC_ADD ? 0 : in->op == TAC_SUB ? 1 : 2];
        rrr(c, op, d, n, m);
    }
    finish(ctx, in->dst, d);
}

static bool unsigned_op(const A64GenContext *ctx, const TacInstr *in) {
    return (in->a_kind == TAC_OPND_REG && opnd_kind(ctx, tac_a(in)) == RK_U64) ||
           (in->b_kind == TAC_OPND_REG && opnd_kind(ctx, tac_b(in)) == RK_U64);
}

bool a_divide_planned(const A64GenContext *ctx, const TacInstr *in) {
    i64 kb;
    if (!known(ctx, tac_b(in), &kb) || in->b_kind == TAC_OPND_NONE) return false;
    if (is_float(opnd_kind(ctx, tac_a(in))) || is_float(opnd_kind(ctx, tac_b(in)))) return false;
    u64 t = static_cast<u64>(a_norm_const(kb, opnd_kind(ctx, tac_b(in))));
    bool u = unsigned_op(ctx, in);
    if (t == 0) return false;
    u32 field;
    u64 magic;
    u32 shift;
    u8 add;
    if ((t & (t - 1)) == 0 && (u || static_cast<i64>(t) > 0)) {
        if (t == 1 || in->op == TAC_DIV) return true;
        return u ? a64_bitmask(t - 1, true, &field) : a64_bitmask(~(t - 1), true, &field);
    }
    return tac_div_magic(t, u, &magic, &shift, &add);
}

// Division by a known divisor other than 0; false leaves it to the
// stack-slot selector.
static bool emit_divide_k(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    if (!a_divide_planned(ctx, in)) return false;
    i64 kb = 0;  // known: a_divide_planned checked it
    known(ctx, tac_b(in), &kb);
    u64 t = static_cast<u64>(a_norm_const(kb, opnd_kind(ctx, tac_b(in))));
    bool u = unsigned_op(ctx, in), mod = in->op == TAC_MOD;
    u32 d = dst_reg(ctx, in->dst);
    u32 field;
    if ((t & (t - 1)) == 0 && (u || static_cast<i64>(t) > 0)) {
        u32 k = static_cast<u32>(__builtin_ctzll(t));
        u32 n = norm_reg(ctx, tac_a(in), 1);
        if (k == 0) {
            mov(c, d, mod ? 31 : n);
        } else if (u) {
            if (!mod) ubfm(c, false, d, n, k, 63);  // lsr xd, xn, #k
            else a64_bitmask(t - 1, true, &field), emit32(c, 0x92000000 | field | n << 5 | d);
        } else {
            emit32(c, 0x937FFC09 | n << 5);           // asr x9, xn, #63
            rrr(c, 0x8B400000, 9, n, 9, 0, 64 - k);   // add x9, xn, x9, lsr #(64-k)
            if (!mod) {
                ubfm(c, true, d, 9, k, 63);  // asr xd, x9, #k
            } else {
                a64_bitmask(~(t - 1), true, &field);
                emit32(c, 0x92000129 | field);  // and x9, x9, #-(2^k)
                rrr(c, 0xCB000000, d, n, 9);    // sub xd, xn, x9
            }
        }
        finish(ctx, in->dst, d);
        return true;
    }
    u64 magic;
    u32 shift;
    u8 add;
    tac_div_magic(t, u, &magic, &shift, &add);
    u32 n = norm_reg(ctx, tac_a(in), 1);
    emit_mov_imm(c, 9, magic);
    rrr(c, u ? 0x9BC07C00 : 0x9B407C00, 9, n, 9);  // umulh / smulh x9, xn, x9
    if (u) {
        if (add) {
            rrr(c, 0xCB000000, 2, n, 9);           // sub x2, xn, x9
            rrr(c, 0x8B400000, 9, 9, 2, 0, 1);     // add x9, x9, x2, lsr #1
        }
        if (shift) ubfm(c, false, 9, 9, shift, 63);
    } else {
        if (add) rrr(c, 0x8B000000, 9, 9, n);
        if (shift) ubfm(c, true, 9, 9, shift, 63);
        rrr(c, 0x8B400000, 9, 9, 9, 1, 63);  // add x9, x9, x9, lsr #63
    }
    if (!mod) {
        mov(c, d, 9);
    } else {
        emit_mov_imm(c, 2, t);
        emit32(c, 0x9B008000 | 2u << 16 | n << 10 | 9u << 5 | d);  // msub xd, x9, x2, xn
    }
    finish(ctx, in->dst, d);
    return true;
}

static u32 kind_bits(u32 k) { return k == RK_I8 || k == RK_U8 ? 8 : k == RK_I16 || k == RK_U16 ? 16 : k == RK_I32 || k == RK_U32 ? 32 : 64; }
static bool narrow_kind(u32 k) { return needs_norm(k) && k != RK_BOOL; }
static bool signed_narrow(u32 k) { return k == RK_I8 || k == RK_I16 || k == RK_I32; }

// A right shift of a narrow value by a known count t: the value extended
// by its kind, shifted, is its bits t .. width-1 extended by the kind, one
// bitfield extract (all sign bits, or 0, from t = width on).
static bool emit_shr_narrow(A64GenContext *ctx, const TacInstr *in, u32 t) {
    A64Code *c = ctx->code;
    u32 ka = opnd_kind(ctx, tac_a(in));
    if (in->op != TAC_SHR || !narrow_kind(ka)) return false;
    u32 wa = kind_bits(ka), d = dst_reg(ctx, in->dst), n = opnd_reg(ctx, tac_a(in), 1);
    bool sa = signed_narrow(ka);
    if (t < wa) ubfm(c, sa, d, n, t, wa - 1);
    else if (sa) ubfm(c, true, d, n, wa - 1, wa - 1);
    else mov(c, d, 31);
    finish(ctx, in->dst, d);
    return true;
}

static bool emit_shift_k(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    i64 kb;
    if (!known(ctx, tac_b(in), &kb) || in->b_kind == TAC_OPND_NONE) return false;
    u32 t = static_cast<u32>(kb) & 63, ka = opnd_kind(ctx, tac_a(in));
    if (emit_shr_narrow(ctx, in, t)) return true;
    u32 d = dst_reg(ctx, in->dst);
    if (in->op == TAC_SHL) {
        u32 n = opnd_reg(ctx, tac_a(in), 1);
        if (t == 0) mov(c, d, n);
        else ubfm(c, false, d, n, 64 - t, 63 - t);
    } else {
        u32 n = norm_reg(ctx, tac_a(in), 1);
        bool uns = ka == RK_U8 || ka == RK_U16 || ka == RK_U32 || ka == RK_U64;
        if (t == 0) mov(c, d, n);
        else ubfm(c, !uns, d, n, t, 63);
    }
    finish(ctx, in->dst, d);
    return true;
}

// cmp of a register with a constant (w32: of their low 32 bits).
static void cmp_k(A64Code *c, u32 n, i64 k, bool w32 = false) {
    u64 u = static_cast<u64>(k);
    u32 sf = w32 ? 0 : 1u << 31;
    if (addsub_fits(u)) {
        u32 word = 0x7100001F | sf | n << 5;
        if (u > 4095) word |= 1u << 22, u >>= 12;
        return emit32(c, word | static_cast<u32>(u) << 10);
    }
    if (k < 0 && k != INT64_MIN && addsub_fits(static_cast<u64>(-k))) {
        u = static_cast<u64>(-k);
        u32 word = 0x3100001F | sf | n << 5;  // cmn
        if (u > 4095) word |= 1u << 22, u >>= 12;
        return emit32(c, word | static_cast<u32>(u) << 10);
    }
    emit_mov_imm(c, 2, u);
    if (w32) emit32(c, 0x6B00001F | 2u << 16 | n << 5);  // cmp wn, w2
    else emit_cmp_reg(c, n, 2);
}

// A compare of a with b may take the 32-bit form, which reads only the low
// halves: a is an i32 or u32 value and b one of the same kind, or a constant
// that its low 32 bits hold exactly (sign-extended for i32, zero-extended
// for u32). u32 operands then compare unsigned.
static bool cmp32(const A64GenContext *ctx, const TacOperand &a, const TacOperand &b) {
    i64 ka, kb = 0;
    bool bk = known(ctx, b, &kb);
    return a_cmp32_of(opnd_kind(ctx, a), known(ctx, a, &ka), opnd_kind(ctx, b), bk, kb);
}

static u32 mirror(u32 op) {
    switch (op) {
    case TAC_CMP_LT: return TAC_CMP_GT;
    case TAC_CMP_GT: return TAC_CMP_LT;
    case TAC_CMP_LE: return TAC_CMP_GE;
    case TAC_CMP_GE: return TAC_CMP_LE;
    default: return op;
    }
}

// Emits the compare of an integer compare instruction; returns its condition.
static u32 emit_cmp(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    TacOperand a = tac_a(in), b = tac_b(in);
    u32 op = in->op;
    i64 k;
    bool uns = unsigned_op(ctx, in);
    if (known(ctx, a, &k) && !known(ctx, b, &k)) a = tac_b(in), b = tac_a(in), op = mirror(op);
    if (cmp32(ctx, a, b)) {
        // Unsigned when either side is u64 (a sign-extended low half keeps
        // the unsigned order) or a is u32.
        uns = uns || opnd_kind(ctx, a) == RK_U32;
        u32 n = opnd_reg(ctx, a, 1);
        if (known(ctx, b, &k)) cmp_k(c, n, a_norm_const(k, opnd_kind(ctx, b)), true);
        else emit32(c, 0x6B00001F | opnd_reg(ctx, b, 2) << 16 | n << 5);  // cmp wn, wm
    } else {
        u32 n = norm_reg(ctx, a, 1);
        // Unsigned x < 2^j (x <= 2^j - 1), past the compare immediates:
        // no bit from j up is set, one tst with the mask -2^j (eq); x >= 2^j
        // and x > 2^j - 1 are ne.
        u64 h = known(ctx, b, &k) ? static_cast<u64>(a_norm_const(k, opnd_kind(ctx, b))) : 0;
        if (op == TAC_CMP_LE || op == TAC_CMP_GT) h++;
        u32 field = 0;
        if (uns && op != TAC_CMP_EQ && op != TAC_CMP_NE && h > 4096 && (h & (h - 1)) == 0 && a64_bitmask(0 - h, true, &field)) {
            emit32(c, 0xF200001F | field | n << 5);  // tst xn, #-h
            return op == TAC_CMP_LT || op == TAC_CMP_LE ? A64_EQ : A64_NE;
        }
        if (known(ctx, b, &k)) {
            cmp_k(c, n, a_norm_const(k, opnd_kind(ctx, b)));
        } else {
            u32 kb = opnd_kind(ctx, b), m = opnd_reg(ctx, b, 2);
            static const u32 k_opt[10] = {0, 0, 4, 5, 6, 0, 0, 1, 2, 0};  // extend option by kind
            if (kb == RK_BOOL) emit32(c, 0xEB20001F | m << 16 | n << 5);  // cmp xn, wm, uxtb
            else if (needs_norm(kb) && !a_is_norm(ctx, static_cast<u32>(b.value))) emit32(c, 0xEB20001F | k_opt[kb] << 13 | m << 16 | n << 5);
            else emit_cmp_reg(c, n, m);
        }
    }
    static const u32 k_scond[6] = {A64_EQ, A64_NE, A64_LT, A64_LE, A64_GT, A64_GE};
    static const u32 k_ucond[6] = {A64_EQ, A64_NE, A64_LO, A64_LS, A64_HI, A64_HS};
    return uns ? k_ucond[op - TAC_CMP_EQ] : k_scond[op - TAC_CMP_EQ];
}

static bool int_compare(const A64GenContext *ctx, const TacInstr *in) {
    return !is_float(opnd_kind(ctx, tac_a(in))) && !is_float(opnd_kind(ctx, tac_b(in)));
}

// Memory accesses at [base + off].
static const u32 k_ldr[4] = {0x39400000, 0x79400000, 0xB9400000, 0xF9400000};
static const u32 k_ldrs[4] = {0x39800000, 0x79800000, 0xB9800000, 0xF9400000};
static const u32 k_str[4] = {0x39000000, 0x79000000, 0xB9000000, 0xF9000000};
static u32 size_index(u32 w) { return w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : 3; }
static u32 width_of(u32 w) { return w == 1 || w == 2 || w == 4 ? w : 8; }

static bool off_ok(i64 off) { return off >= -0x40000000ll && off <= 0x40000000ll; }

// An access of a folded address: a known index is a displacement,
// otherwise the register-offset form (scaled when addr_shift is set).
// With a displacement, x16 takes base + (index << shift) unless it holds
// that sum already.
static void emit_folded(A64GenContext *ctx, const A64PlanIns *p, u32 word, u32 w, u32 t) {
    TacOperand base = reg_opnd(p->addr_base), index = reg_opnd(p->addr_index);
    i64 k;
    if (known(ctx, index, &k) && k <= 0x20000000ll >> p->addr_shift && k >= -(0x20000000ll >> p->addr_shift)) {
        emit_ls(ctx->code, word, w, t, opnd_reg(ctx, base, 1), static_cast<i32>((k << p->addr_shift) + p->addr_disp));
        return;
    }
    if (p->addr_disp) {
        if (!ctx->x16_ok || ctx->x16_base != p->addr_base || ctx->x16_index != p->addr_index || ctx->x16_shift != p->addr_shift) {
            u32 n = opnd_reg(ctx, base, 1), m = opnd_zr(ctx, index, 2);
            emit32(ctx->code, 0x8B000010 | m << 16 | static_cast<u32>(p->addr_shift) << 10 | n << 5);  // add x16, xn, xm, lsl #s
            ctx->x16_ok = 1, ctx->x16_base = p->addr_base, ctx->x16_index = p->addr_index, ctx->x16_shift = p->addr_shift;
        }
        emit_ls(ctx->code, word, w, t, 16, p->addr_disp);
        return;
    }
    u32 n = opnd_reg(ctx, base, 1), m = opnd_zr(ctx, index, 2);
    emit32(ctx->code, (word & 0xFCC00000) | 0x206800 | m << 16 | (p->addr_shift ? 1u : 0u) << 12 | n << 5 | t);
}

static void emit_load(A64GenContext *ctx, const A64PlanIns *p, u32 w, bool sign, i64 off, u32 norm = 0) {
    const TacInstr *in = &p->in;
    u32 d = dst_reg(ctx, in->dst), i = size_index(w), word = sign ? k_ldrs[i] : k_ldr[i];
    if (p->addr_fold) emit_folded(ctx, p, word, w, d);
    else emit_ls(ctx->code, word, w, d, opnd_reg(ctx, tac_a(in), 1), static_cast<i32>(off));
    if (norm) a64_normalize(ctx->code, d, norm);
    finish(ctx, in->dst, d);
}

static void emit_store(A64GenContext *ctx, const A64PlanIns *p, u32 w, i64 off) {
    const TacInstr *in = &p->in;
    u32 v = opnd_zr(ctx, tac_b(in), 0);
    if (p->addr_fold) emit_folded(ctx, p, k_str[size_index(w)], w, v);
    else emit_ls(ctx->code, k_str[size_index(w)], w, v, opnd_reg(ctx, tac_a(in), 1), static_cast<i32>(off));
}

// A copy between values (load and store of a local).
static void move_value(A64GenContext *ctx, u32 d, const TacOperand &s) {
    i64 k;
    u32 hd = home(ctx, d);
    if (known(ctx, s, &k)) {
        u32 r = hd != 255 ? hd : 0;
        if (k == 0 && hd == 255) r = 31;
        else emit_mov_imm(ctx->code, r, static_cast<u64>(k));
        finish(ctx, d, r);
        return;
    }
    u32 sv = static_cast<u32>(s.value);
    if (sv == d) return;
    if (hd != 255) return ld(ctx, hd, sv);
    u32 hs = home(ctx, sv);
    if (hs != 255) return st(ctx, d, hs);
    ld(ctx, 0, sv);
    st(ctx, d, 0);
}


// Float values in their float homes (v20-v31): arithmetic, compares,
// conversions, square roots, copies, loads and stores on s and d registers
// directly. A home's d view holds the 64 bits the stack-slot selector's
// sequences would leave in a slot: a scalar write of an f32 result clears
// the upper half as fmov w, s does, a copy moves all 64 bits, and a
// sign-extending 4-byte load is followed by sxtl.
static u32 fp_home(const A64GenContext *ctx, const TacOperand &o) {
    return o.kind == TAC_OPND_REG ? a_fp_home(ctx, static_cast<u32>(o.value)) : 255;
}

// A SIMD register holding the operand: its float home, else v<s> from a
// general register (x1 for v0, x2 for v1).
static u32 fp_in(A64GenContext *ctx, const TacOperand &o, u32 s, bool f32) {
    u32 h = fp_home(ctx, o);
    if (h != 255) return h;
    u32 r = opnd_reg(ctx, o, s + 1);
    emit32(ctx->code, (f32 ? 0x1e270000u : 0x9e670000u) | r << 5 | s);  // fmov s, w / d, x
    return s;
}

// The register a float result is computed in: dst's float home, else v0
// (then fp_out moves it).
static u32 fp_dst(const A64GenContext *ctx, u32 dst) {
    u32 h = dst == TAC_NONE ? 255 : a_fp_home(ctx, dst);
    return h != 255 ? h : 0;
}

static void fp_out(A64GenContext *ctx, u32 dst, u32 n, bool f32) {
    if (dst == TAC_NONE) return;
    u32 h = a_fp_home(ctx, dst);
    if (h == n) return;
    if (h != 255) return emit32(ctx->code, 0x1e604000 | n << 5 | h);  // fmov dh, dn
    u32 d = dst_reg(ctx, dst);
    emit32(ctx->code, (f32 ? 0x1e260000u : 0x9e660000u) | n << 5 | d);  // fmov w, s / x, d
    finish(ctx, dst, d);
}

// The 8-bit immediate of fmov for the bits of a double (f32: of a float),
// when they are +-(16..31)/16 * 2^(-3..4).
static bool fmov_imm(u64 x, bool f32, u32 *imm) {
    u32 frac = f32 ? 19 : 48, exp = f32 ? 8 : 11;
    if (x & ((1ull << frac) - 1)) return false;
    u32 top = static_cast<u32>(x >> (frac + 6));  // sign, exponent without its low 2 bits
    u32 b = top >> (exp - 4) & 1, rep = top & ((1u << (exp - 3)) - 1);
    if (rep != (b ? (1u << (exp - 3)) - 1 : 0) || (top >> (exp - 3) & 1) == b) return false;
    *imm = static_cast<u32>((x >> (f32 ? 31 : 63)) << 7 | b << 6 | (x >> frac & 0x3F));
    return true;
}

// 0: not a float operation; 1: f32; 2: f64 (A's kind decides, as on the
// stack-slot path).
static int fp_sel(const A64GenContext *ctx, const TacInstr *in) {
    u32 ka = opnd_kind(ctx, tac_a(in)), kb = opnd_kind(ctx, tac_b(in));
    if (!is_float(ka) && !is_float(kb)) return 0;
    return ka == RK_F32 ? 1 : 2;
}

// fcmp of a float compare; returns its condition (false when unordered,
// but for cmp_ne).
static u32 emit_fcmp(A64GenContext *ctx, const TacInstr *in) {
    bool f32 = fp_sel(ctx, in) == 1;
    u32 n = fp_in(ctx, tac_a(in), 0, f32), m = fp_in(ctx, tac_b(in), 1, f32);
    emit32(ctx->code, 0x1e202000 | (f32 ? 0u : 1u << 22) | m << 16 | n << 5);
    static const u32 k_fcond[6] = {A64_EQ, A64_NE, A64_LO, A64_LS, A64_GT, A64_GE};
    return k_fcond[in->op - TAC_CMP_EQ];
}

// A pointer or field access of a float home t.
static void fp_access(A64GenContext *ctx, const A64PlanIns *p, u32 word, u32 w, u32 t, i64 off) {
    if (p->addr_fold) emit_folded(ctx, p, word, w, t);
    else emit_ls(ctx->code, word, w, t, opnd_reg(ctx, tac_a(&p->in), 1), static_cast<i32>(off));
}

static bool emit_fp_fast(A64GenContext *ctx, const A64PlanIns *p) {
    A64Code *c = ctx->code;
    const TacInstr *in = &p->in;
    u32 R = ctx->fn->reg_count;
    switch (in->op) {
    case TAC_CONST_INT: {
        // Bits an fmov immediate makes: d (all 64 bits) or s (the low 32,
        // zero above).
        u32 h = in->dst == TAC_NONE ? 255 : a_fp_home(ctx, in->dst), imm;
        u64 x = static_cast<u64>(in->a.value);
        if (h == 255 || x == 0) return false;
        if (fmov_imm(x, false, &imm)) emit32(c, 0x1e601000 | imm << 13 | h);       // fmov dh, #imm
        else if (x >> 32 == 0 && fmov_imm(x, true, &imm)) emit32(c, 0x1e201000 | imm << 13 | h);  // fmov sh, #imm
        else return false;
        return true;
    }
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD: {
        int fs = fp_sel(ctx, in);
        if (!fs || p->op_fold) return false;
        bool f32 = fs == 1;
        u32 n = fp_in(ctx, tac_a(in), 0, f32), m = fp_in(ctx, tac_b(in), 1, f32), d = fp_dst(ctx, in->dst);
        u32 op = in->op == TAC_ADD ? 0x1e202800 : in->op == TAC_SUB ? 0x1e203800 : in->op == TAC_MUL ? 0x1e200800 : 0x1e201800;
        emit32(c, op | (f32 ? 0u : 1u << 22) | m << 16 | n << 5 | d);
        fp_out(ctx, in->dst, d, f32);
        return true;
    }
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: {
        if (!fp_sel(ctx, in)) return false;
        u32 cond = emit_fcmp(ctx, in), d = dst_reg(ctx, in->dst);
        emit_cset(c, d, cond);
        finish(ctx, in->dst, d);
        return true;
    }
    case TAC_FSQRT: {
        if (in->a_kind != TAC_OPND_REG) return false;
        bool f32 = in->extra == 4 || (in->dst != TAC_NONE && a_kind(ctx, in->dst) == RK_F32);
        u32 n = fp_in(ctx, tac_a(in), 0, f32), d = fp_dst(ctx, in->dst);
        emit32(c, 0x1e21c000 | (f32 ? 0u : 1u << 22) | n << 5 | d);
        fp_out(ctx, in->dst, d, f32);
        return true;
    }
    case TAC_CAST: {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        bool fi = from >= RK_I8 && from <= RK_U64, ti = to >= RK_I8 && to <= RK_U64;
        if (in->a_kind != TAC_OPND_REG) return false;
        if ((from == RK_F64 && to == RK_F32) || (from == RK_F32 && to == RK_F64)) {
            u32 n = fp_in(ctx, tac_a(in), 0, from == RK_F32), d = fp_dst(ctx, in->dst);
            emit32(c, (to == RK_F32 ? 0x1e624000u : 0x1e22c000u) | n << 5 | d);  // fcvt
            fp_out(ctx, in->dst, d, to == RK_F32);
            return true;
        }
        if (is_float(from) && ti) {
            u32 n = fp_in(ctx, tac_a(in), 0, from == RK_F32), d = dst_reg(ctx, in->dst);
            u32 op = to == RK_U64 ? (from == RK_F32 ? 0x9e390000u : 0x9e790000u) : (from == RK_F32 ? 0x9e380000u : 0x9e780000u);
            emit32(c, op | n << 5 | d);  // fcvtzu / fcvtzs
            finish(ctx, in->dst, d);
            return true;
        }
        if (fi && is_float(to)) {
            u32 r = opnd_reg(ctx, tac_a(in), 1), d = fp_dst(ctx, in->dst);
            u32 op = from == RK_U64 ? (to == RK_F32 ? 0x9e230000u : 0x9e630000u) : (to == RK_F32 ? 0x9e220000u : 0x9e620000u);
            emit32(c, op | r << 5 | d);  // ucvtf / scvtf
            fp_out(ctx, in->dst, d, to == RK_F32);
            return true;
        }
        // Any other cast between kinds that are not both integers copies
        // the bits.
        u32 ha = fp_home(ctx, tac_a(in)), hd = in->dst == TAC_NONE ? 255 : a_fp_home(ctx, in->dst);
        if ((fi && ti) || ha == 255 || hd == 255) return false;
        if (ha != hd) emit32(c, 0x1e604000 | ha << 5 | hd);  // fmov dd, da
        return true;
    }
    case TAC_LOAD: case TAC_STORE: {
        // A copy between two float homes.
        bool load = in->op == TAC_LOAD;
        if (!load && in->b_kind != TAC_OPND_REG) return false;
        u32 d = load ? in->dst : R + static_cast<u32>(in->a.value);
        u32 s = load ? R + static_cast<u32>(in->a.value) : static_cast<u32>(in->b.value);
        u32 hd = a_fp_home(ctx, d), hs = a_fp_home(ctx, s);
        if (hd == 255 || hs == 255) return false;
        if (hd != hs) emit32(c, 0x1e604000 | hs << 5 | hd);  // fmov dd, ds
        return true;
    }
    case TAC_LOAD_FIELD: case TAC_LOAD_PTR: {
        // 8 bytes into d; 4 into s, then sign-extended in the d view when
        // the stack-slot selector's load would be ldrsw and some read sees
        // more than the low 32 bits.
        u32 h = in->dst == TAC_NONE ? 255 : a_fp_home(ctx, in->dst), norm = 0;
        bool field = in->op == TAC_LOAD_FIELD;
        u32 w = width_of(field ? in->extra & 0xFF : in->extra);
        if (h == 255 || (w != 4 && w != 8) || (field && !off_ok(in->b.value))) return false;
        bool sign = field ? (in->extra & TAC_LOAD_FIELD_SIGNED) != 0 : codegen_ptr_load_sign(a_kind(ctx, in->dst), w, &norm);
        fp_access(ctx, p, w == 4 ? 0xBD400000 : 0xFD400000, w, h, field ? in->b.value : 0);  // ldr s / d
        bool low = ctx->plan->fp_low32 && ctx->plan->fp_low32[in->dst];
        if (w == 4 && sign && !low) emit32(c, 0x0F20A400 | h << 5 | h);  // sxtl vh.2d, vh.2s
        return true;
    }
    case TAC_STORE_FIELD: case TAC_STORE_PTR: {
        u32 h = fp_home(ctx, tac_b(in));
        bool field = in->op == TAC_STORE_FIELD;
        u32 w = field ? (in->extra > TAC_STORE_FIELD_OFFSET_MASK ? width_of(in->extra >> 28) : 8) : width_of(in->extra);
        if (h == 255 || (w != 4 && w != 8)) return false;
        fp_access(ctx, p, w == 4 ? 0xBD000000 : 0xFD000000, w, h, field ? in->extra & TAC_STORE_FIELD_OFFSET_MASK : 0);  // str s / d
        return true;
    }
    default:
        return false;
    }
}

// Branches to blocks: b.cond, cbz/cbnz and tbz/tbnz with a fixup; in the
// long-branch attempt every conditional branch is the inverted one over a b.
static void jump_to(A64GenContext *ctx, u32 label) { add_fixup(ctx, FIXUP_BLOCK, emit_b(ctx->code, 0), label); }

static void cond_to(A64GenContext *ctx, u32 word, u32 label) {
    A64Code *c = ctx->code;
    if (!ctx->long_branch) {
        add_fixup(ctx, FIXUP_BLOCK, c->len, label);
        emit32(c, word);
        return;
    }
    // The inverted branch skips the b: b.cond flips bit 0 of the condition,
    // cbz/cbnz and tbz/tbnz bit 24.
    bool bcond = (word & 0xFF000010) == 0x54000000, tb = (word & 0x7E000000) == 0x36000000;
    u32 inv = bcond ? word ^ 1 : word ^ (1u << 24);
    emit32(c, (inv & (tb ? 0xFFF8001Fu : 0xFF00001Fu)) | 2u << 5);
    jump_to(ctx, label);
}

static u32 bcond_word(u32 cond) { return 0x54000000 | cond; }

// A block worth emitting again in place of a jump to it: a compare and
// its branch alone; a loop head moved below its body (entered by a jump),
// at most eight planned register and memory instructions before its
// branch, so the loop's entry tests at once and falls into the body; or,
// reached by a jump back to it (the head of a loop kept in order), at most
// six register-only instructions before its branch. The loop then tests at
// its bottom and runs one branch fewer per iteration.
static bool copy_op(const A64PlanIns *p, bool rotated) {
    if (p->pair || p->addr_fold) return false;
    switch (p->in.op) {
    case TAC_LOAD: case TAC_STORE: case TAC_CONST_INT: case TAC_ADD: case TAC_SUB: case TAC_AND: case TAC_OR:
    case TAC_XOR:
        return true;
    case TAC_MUL: case TAC_SHL: case TAC_SHR: case TAC_CAST: case TAC_LOAD_FIELD: case TAC_LOAD_PTR:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        return rotated && p->fast;
    default:
        return false;
    }
}

static bool copyable(const A64GenContext *ctx, u32 t) {
    const A64Plan *plan = ctx->plan;
    if (ctx->fn->constant_time || t >= plan->block_count || plan->unreachable[t] || plan->csel[t]) return false;
    bool rotated = plan->rotated && plan->rotated[t];
    u32 live = 0;
    const A64PlanIns *last = nullptr;
    for (u32 k = plan->block_start[t]; k < plan->block_start[t + 1]; k++) {
        const A64PlanIns *p = &plan->ins[k];
        if (p->dead) continue;
        if (last && !copy_op(last, rotated)) return false;
        last = p;
        live++;
    }
    if (!last || last->in.op != TAC_BRANCH) return false;
    if (live == 1) return last->fused;
    if (rotated) return live <= 9;
    return live <= 7 && (plan->order_pos ? plan->order_pos[t] <= plan->order_pos[ctx->cur_block] : t <= ctx->cur_block);
}

// A copy d = s (a load or store of a local) that costs nothing at block b:
// the same value, a value nothing reads, one register, or one slot.
static bool free_copy(const A64GenContext *ctx, u32 d, u32 s, u32 b) {
    if (d == s || (ctx->vreg_unread && d < ctx->vreg_count && ctx->vreg_unread[d])) return true;
    if (d >= ctx->vreg_count || s >= ctx->vreg_count || ctx->vreg_is_const[d] || ctx->vreg_is_const[s]) return false;
    if ((ctx->vreg_fp && (ctx->vreg_fp[d] != 255 || ctx->vreg_fp[s] != 255)) ||
        (ctx->vreg_vq && (ctx->vreg_vq[d] != 255 || ctx->vreg_vq[s] != 255)))
        return false;
    u32 hd = a_home_in(ctx, ctx->plan, d, b), hs = a_home_in(ctx, ctx->plan, s, b);
    if (hd != 255 || hs != 255) return hd == hs;
    return a_slot_offset(ctx, d) == a_slot_offset(ctx, s);
}

// A block that only copies at no cost and then jumps on or falls through:
// control may pass it. Its way on, answered in *to.
static bool transparent(const A64GenContext *ctx, u32 b, u32 *to) {
    const A64Plan *plan = ctx->plan;
    u32 B = plan->block_count, R = ctx->fn->reg_count;
    if (b >= B || plan->unreachable[b] || plan->csel[b] || a_edge_has_moves(plan, 2 * b) ||
        (plan->top_edge && plan->top_edge[b] != TAC_NONE) ||
        (plan->step_start && plan->step_start[plan->block_start[b]] != plan->step_start[plan->block_start[b + 1]]))
        return false;
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
        const A64PlanIns *p = &plan->ins[k];
        const TacInstr *in = &p->in;
        if (p->dead) continue;
        if (p->addr_fold || p->pair || p->else_store || p->save_regs || p->reload_regs) return false;
        if (in->op == TAC_JUMP) {
            if (in->a.value < 0 || static_cast<u64>(in->a.value) >= B || k + 1 < plan->block_start[b + 1]) return false;
            *to = static_cast<u32>(in->a.value);
            return *to != b;
        }
        bool copy = in->op == TAC_LOAD ? free_copy(ctx, in->dst, R + static_cast<u32>(in->a.value), b)
                  : in->op == TAC_STORE && in->b_kind == TAC_OPND_REG &&
                        free_copy(ctx, R + static_cast<u32>(in->a.value), static_cast<u32>(in->b.value), b);
        if (!copy) return false;
    }
    *to = b + 1;
    return b + 1 < B;
}

// Where control really arrives going to b: past empty and jump-only
// blocks, and past at most eight copy-only blocks; the block laid out
// next is taken as soon as it is reached.
static u32 thread_emit(const A64GenContext *ctx, u32 b, u32 next) {
    b = a_thread(ctx->plan, b);
    for (u32 hop = 0; hop < 8 && b != next; hop++) {
        u32 to;
        if (!transparent(ctx, b, &to)) break;
        b = a_thread(ctx->plan, to);
    }
    return b;
}

// Transfer to block t unless it is laid out next. A copy of a block never
// copies another: the emission does not recurse past one level. A copy
// of a block whose moves run at its top (its one way in is this transfer)
// makes them first.
static void goto_block(A64GenContext *ctx, u32 t, u32 next) {
    const A64Plan *plan = ctx->plan;
    t = thread_emit(ctx, t, next);
    if (t == next) return;
    if (!ctx->copying && copyable(ctx, t)) {
        u32 cur = ctx->cur_block;
        if (plan->top_edge && plan->top_edge[t] != TAC_NONE) a_edge_moves(ctx, plan->top_edge[t]);
        ctx->copying = 1;
        ctx->cur_block = t;
        a_emit_block(ctx, t, next);
        ctx->cur_block = cur;
        ctx->copying = 0;
        if (plan->split_count) a_enter_block(ctx, cur);
        return;
    }
    jump_to(ctx, t);
}

// An unconditional transfer along an edge: its moves, then the transfer.
static void goto_edge(A64GenContext *ctx, u32 edge, u32 t, u32 next) {
    if (a_edge_moves_at_source(ctx->plan, edge)) a_edge_moves(ctx, edge);
    goto_block(ctx, t, next);
}

void a_enter_block(A64GenContext *ctx, u32 b) {
    const A64Plan *plan = ctx->plan;
    const u8 *h = plan->split_home + static_cast<size_t>(b) * plan->split_count;
    for (u32 k = 0; k < plan->split_count; k++) ctx->vreg_reg[plan->split_values[k]] = h[k];
}

void a_parallel_move(A64Code *c, u32 *from, u32 *to, u32 nm) {
    while (nm) {
        u32 k = 0;
        for (; k < nm; k++) {
            bool blocked = false;
            for (u32 q = 0; q < nm && !blocked; q++) blocked = q != k && from[q] == to[k];
            if (!blocked) break;
        }
        if (k == nm) {
            u32 s0 = from[0];
            emit_mov_reg(c, 9, s0);
            for (u32 q = 0; q < nm; q++)
                if (from[q] == s0) from[q] = 9;
            continue;
        }
        emit_mov_reg(c, to[k], from[k]);
        nm--;
        from[k] = from[nm], to[k] = to[nm];
    }
}

void a_edge_moves(A64GenContext *ctx, u32 edge) {
    const A64Plan *plan = ctx->plan;
    if (!a_edge_has_moves(plan, edge)) return;
    A64Code *c = ctx->code;
    u32 lo = plan->edge_moves_start[edge], hi = plan->edge_moves_start[edge + 1];
    // Stores first: a register loaded below may be one stored here.
    for (u32 m = lo; m < hi; m++)
        if (plan->move_src[m] != 255 && plan->move_dst[m] == 255)
            emit_ls(c, 0xF9000000, 8, plan->move_src[m], 29, a_slot_offset(ctx, plan->move_value[m]));
    u32 from[32], to[32], n = 0;
    for (u32 m = lo; m < hi; m++)
        if (plan->move_src[m] != 255 && plan->move_dst[m] != 255 && plan->move_src[m] != plan->move_dst[m] && n < 32)
            to[n] = plan->move_dst[m], from[n++] = plan->move_src[m];
    a_parallel_move(c, from, to, n);
    for (u32 m = lo; m < hi; m++)
        if (plan->move_src[m] == 255 && plan->move_dst[m] != 255)
            emit_ls(c, 0xF9400000, 8, plan->move_dst[m], 29, a_slot_offset(ctx, plan->move_value[m]));
}

// The home changes before entry k: stores, then the register moves as one
// parallel move, then loads, as on an edge; every value of a group takes
// its new home, the group's data moves once.
static void a_steps(A64GenContext *ctx, u32 k) {
    const A64Plan *plan = ctx->plan;
    u32 lo = plan->step_start[k], hi = plan->step_start[k + 1];
    if (lo == hi) return;
    A64Code *c = ctx->code;
    for (u32 s = lo; s < hi; s++)
        if (plan->step_move[s] && plan->step_src[s] != 255 && plan->step_dst[s] == 255)
            emit_ls(c, 0xF9000000, 8, plan->step_src[s], 29, a_slot_offset(ctx, plan->step_value[s]));
    u32 from[32], to[32], n = 0;
    for (u32 s = lo; s < hi; s++)
        if (plan->step_move[s] && plan->step_src[s] != 255 && plan->step_dst[s] != 255 && n < 32)
            to[n] = plan->step_dst[s], from[n++] = plan->step_src[s];
    a_parallel_move(c, from, to, n);
    for (u32 s = lo; s < hi; s++)
        if (plan->step_move[s] && plan->step_src[s] == 255 && plan->step_dst[s] != 255)
            emit_ls(c, 0xF9400000, 8, plan->step_dst[s], 29, a_slot_offset(ctx, plan->step_value[s]));
    for (u32 s = lo; s < hi; s++) ctx->vreg_reg[plan->step_value[s]] = plan->step_dst[s];
}

// Where a conditional branch along an edge goes: its target, or with moves
// the edge's out-of-line moves.
static u32 edge_label(A64GenContext *ctx, u32 edge, u32 t) {
    A64Plan *plan = ctx->plan;
    if (!a_edge_moves_at_source(plan, edge)) return t;
    plan->edge_stub_needed[edge] = 1;
    return plan->block_count + edge;
}

// Two-way transfer on word (true: g along edge eg, else h along eh) laid
// out around next. An edge with moves that the branch itself does not take
// has them inline before its transfer.
static void branch2(A64GenContext *ctx, u32 word, u32 eg, u32 g, u32 eh, u32 h, u32 next) {
    const A64Plan *plan = ctx->plan;
    bool mg = a_edge_moves_at_source(plan, eg), mh = a_edge_moves_at_source(plan, eh);
    bool bcond = (word & 0xFF000010) == 0x54000000;
    u32 inv = bcond ? word ^ 1 : word ^ (1u << 24);
    if (mg || mh) {
        if (mg && !mh) {
            cond_to(ctx, inv, h);
            a_edge_moves(ctx, eg);
            if (a_thread(plan, g) != next) jump_to(ctx, a_thread(plan, g));
        } else {
            cond_to(ctx, word, edge_label(ctx, eg, g));
            a_edge_moves(ctx, eh);
            if (a_thread(plan, h) != next) jump_to(ctx, a_thread(plan, h));
        }
        return;
    }
    if (g == h) return goto_block(ctx, g, next);
    if (g == next) {
        cond_to(ctx, inv, h);
        return;
    }
    cond_to(ctx, word, g);
    if (h != next) jump_to(ctx, h);
}

// The lanes of the vector a fused any/all test reads, folded into w0:
// their largest byte (any: non-zero when some lane is set), or that of
// the lanes equal to zero (all: zero when every lane is set).
static bool emit_lane_test(A64GenContext *ctx, const TacInstr *f) {
    A64Code *c = ctx->code;
    bool any = tac_vec_extra_op(f->extra) == TAC_VOP_ANY;
    u32 s = codegen_lane_bytes(tac_vec_extra_lane(f->extra));
    u32 sz = s == 2 ? 1 : s == 4 ? 2 : s == 8 ? 3 : 0;
    u32 n = a_vec_in(ctx, tac_a(f), 16);
    if (any) {
        emit32(c, 0x6e30a812 | n << 5);  // umaxv b18, v<n>.16b
    } else {
        emit32(c, 0x4e209812 | sz << 22 | n << 5);  // cmeq v18.T, v<n>.T, #0
        emit32(c, 0x6e30aa52);             // umaxv b18, v18.16b
    }
    emit32(c, 0x0e013e40);  // umov w0, v18.b[0]
    return any;
}

// The condition of a fused compare, integer or float, or lane test.
static u32 fused_cond(A64GenContext *ctx, const TacInstr *f) {
    if (f->op == TAC_VEC_GET) {
        bool any = emit_lane_test(ctx, f);
        emit32(ctx->code, 0x7100001f);  // cmp w0, #0
        return any ? A64_NE : A64_EQ;
    }
    return int_compare(ctx, f) ? emit_cmp(ctx, f) : emit_fcmp(ctx, f);
}

// The condition of a branch: a fused compare's, or a register against 0.
static u32 branch_cond(A64GenContext *ctx, const A64PlanIns *p) {
    if (p->bit_test) {
        u32 r = opnd_reg(ctx, reg_opnd(p->bit_reg), 1), field = 0;
        a64_bitmask(1ull << p->bit_index, true, &field);
        emit32(ctx->code, 0xF200001F | field | r << 5);  // tst xr, #(1 << bit)
        return ctx->plan->ins[p->with].in.op == TAC_CMP_NE ? A64_NE : A64_EQ;
    }
    if (p->fused) return fused_cond(ctx, &ctx->plan->ins[p->with].in);
    u32 r = opnd_reg(ctx, tac_a(&p->in), 1);
    cmp_k(ctx->code, r, 0);
    return A64_NE;
}

static void emit_branch(A64GenContext *ctx, const A64PlanIns *p, u32 next) {
    A64Code *c = ctx->code;
    const TacInstr *in = &p->in;
    u32 g = thread_emit(ctx, static_cast<u32>(in->b.value), next), h = thread_emit(ctx, in->extra, next);
    // The edges: successor 0 is the true target; one target is one edge.
    u32 eg = 2 * ctx->cur_block, eh = in->extra == static_cast<u64>(in->b.value) ? eg : eg + 1;
    if (g == h && eg == eh) return goto_edge(ctx, eg, g, next);
    i64 k;
    if (!p->fused) {
        if (known(ctx, tac_a(in), &k)) return goto_edge(ctx, k ? eg : eh, k ? g : h, next);
        u32 r = opnd_reg(ctx, tac_a(in), 1);
        return branch2(ctx, 0xB5000000 | r, eg, g, eh, h, next);  // cbnz xr
    }
    const TacInstr *f = &ctx->plan->ins[p->with].in;
    if (p->bit_test) {
        // tbnz when the compare asks for a set bit, tbz for a clear one.
        u32 bit = p->bit_index, r = opnd_reg(ctx, reg_opnd(p->bit_reg), 1);
        u32 word = (f->op == TAC_CMP_NE ? 0x37000000u : 0x36000000u) | (bit >> 5) << 31 | (bit & 31) << 19 | r;
        return branch2(ctx, word, eg, g, eh, h, next);
    }
    if (f->op == TAC_VEC_GET) {
        bool any = emit_lane_test(ctx, f);
        return branch2(ctx, any ? 0x35000000 : 0x34000000, eg, g, eh, h, next);  // cbnz / cbz w0
    }
    if (!int_compare(ctx, f)) return branch2(ctx, bcond_word(emit_fcmp(ctx, f)), eg, g, eh, h, next);
    TacOperand a = tac_a(f), b = tac_b(f);
    u32 op = f->op;
    if (known(ctx, a, &k) && !known(ctx, b, &k)) a = tac_b(f), b = tac_a(f), op = mirror(op);
    if (known(ctx, b, &k) && !known(ctx, a, &k) && a_norm_const(k, opnd_kind(ctx, b)) == 0) {
        u32 ka = opnd_kind(ctx, a);
        bool uns = unsigned_op(ctx, f);
        if (op == TAC_CMP_EQ || op == TAC_CMP_NE) {
            // cbz/cbnz: on the low half alone (w) when the compare may be 32-bit.
            bool w32 = cmp32(ctx, a, b);
            u32 r = w32 ? opnd_reg(ctx, a, 1) : norm_reg(ctx, a, 1);
            u32 word = (op == TAC_CMP_EQ ? 0xB4000000 : 0xB5000000) ^ (w32 ? 1u << 31 : 0);
            return branch2(ctx, word | r, eg, g, eh, h, next);
        }
        if (!uns && !ctx->long_branch && (op == TAC_CMP_LT || op == TAC_CMP_GE) &&
            (ka == RK_I8 || ka == RK_I16 || ka == RK_I32 || ka == RK_I64)) {
            // The sign bit of the value extended by its kind is its bit
            // 8·size - 1.
            u32 bit = ka == RK_I8 ? 7 : ka == RK_I16 ? 15 : ka == RK_I32 ? 31 : 63;
            u32 r = opnd_reg(ctx, a, 1);
            u32 word = (op == TAC_CMP_LT ? 0x37000000u : 0x36000000u) | (bit >> 5) << 31 | (bit & 31) << 19 | r;
            return branch2(ctx, word, eg, g, eh, h, next);
        }
    }
    (void)c;
    branch2(ctx, bcond_word(emit_cmp(ctx, f)), eg, g, eh, h, next);
}

// The if-converted branch of block b: both arms' values, or in a triangle
// the arm's value and the local's own, one csel; then on to the join.
static void emit_select(A64GenContext *ctx, const A64PlanIns *p, u32 next) {
    const A64Plan *plan = ctx->plan;
    u8 kind = plan->csel[ctx->cur_block];
    u32 t = static_cast<u32>(p->in.b.value), e = p->in.extra, join = 0;
    const A64PlanIns *s1 = nullptr, *s2 = nullptr;
    for (u32 arm = 0; arm < 2; arm++) {
        if ((arm == 0 && kind == 4) || (arm == 1 && kind == 3)) continue;
        for (u32 k = plan->block_start[arm ? e : t]; k < plan->block_start[(arm ? e : t) + 1]; k++) {
            const A64PlanIns *q = &plan->ins[k];
            if (q->dead) continue;
            if (q->in.op == TAC_STORE) (arm ? s2 : s1) = q;
            else if (q->in.op == TAC_JUMP) join = static_cast<u32>(q->in.a.value);
        }
    }
    if (kind == 3) join = e;
    if (kind == 4) join = t;
    const A64PlanIns *s = s1 ? s1 : s2;
    u32 cond = branch_cond(ctx, p);
    u32 local = ctx->fn->reg_count + static_cast<u32>(s->in.a.value);
    TacOperand own = reg_opnd(local);
    TacOperand other = p->else_set ? reg_opnd(p->else_value) : own;
    u32 gr = opnd_zr(ctx, s1 ? tac_b(&s1->in) : other, 2), hr = opnd_zr(ctx, s2 ? tac_b(&s2->in) : other, 9);
    u32 d = dst_reg(ctx, local);
    emit_csel(ctx->code, d, gr, hr, cond);
    finish(ctx, local, d);
    goto_block(ctx, join, next);
}

static u32 vq_home(const A64GenContext *ctx, const TacOperand &o) {
    if (!ctx->vreg_vq || o.kind != TAC_OPND_REG || static_cast<u64>(o.value) >= ctx->vreg_count) return 255;
    return ctx->vreg_vq[o.value];
}

// A vector copy through a folded address: straight between the address and
// the vector's home, else through v16 (from a folded source address too).
static void emit_vec_copy_folded(A64GenContext *ctx, const A64PlanIns *p) {
    const TacInstr *in = &p->in;
    if (p->addr_in_dst && p->src_addr_fold) {
        emit_ls(ctx->code, 0x3dc00000, 16, 16, opnd_reg(ctx, reg_opnd(p->src_addr_base), 0), p->src_addr_disp);  // ldr q16
        return emit_folded(ctx, p, 0x3d800000, 16, 16);
    }
    if (p->addr_in_dst) return emit_folded(ctx, p, 0x3d800000, 16, a_vec_in(ctx, tac_a(in), 16));  // str q
    u32 h = vq_home(ctx, reg_opnd(in->dst));
    emit_folded(ctx, p, 0x3dc00000, 16, h != 255 ? h : 16);  // ldr q
    if (h == 255) emit32(ctx->code, 0x3d800010 | opnd_reg(ctx, reg_opnd(in->dst), 0) << 5);  // str q16, [x]
}

// Two vector copies 16 bytes apart: one stp q when both vectors are in
// v registers. A vector in memory might be the bytes the first copy writes,
// so then the copies are made one after the other.
static void emit_vec_pair(A64GenContext *ctx, const A64PlanIns *p) {
    const A64PlanIns *q = &ctx->plan->ins[p->with];
    u32 hx = vq_home(ctx, tac_a(&p->in)), hy = vq_home(ctx, tac_a(&q->in));
    i64 dx = 0, dy = 0;
    if (hx == 255 || hy == 255 || !a_vec_store_disp(ctx, p, &dx) || !a_vec_store_disp(ctx, q, &dy)) {
        emit_vec_copy_folded(ctx, p);
        emit_vec_copy_folded(ctx, q);
        return;
    }
    u32 lo = dx < dy ? hx : hy, hi = dx < dy ? hy : hx, base = opnd_reg(ctx, reg_opnd(p->addr_base), 1);
    u32 imm = static_cast<u32>(((dx < dy ? dx : dy) / 16) & 0x7F);
    emit32(ctx->code, 0xAD000000 | imm << 15 | hi << 10 | base << 5 | lo);  // stp q<lo>, q<hi>, [xbase, #imm * 16]
}

static void emit_pair(A64GenContext *ctx, const A64PlanIns *p) {
    if (p->pair == 3) return emit_vec_pair(ctx, p);
    A64Code *c = ctx->code;
    const TacInstr *x = &p->in, *y = &ctx->plan->ins[p->with].in;
    bool load = p->pair == 1;
    u32 sz;
    i64 ox, oy;
    if (p->ptr_pair) {
        sz = 8;
        ox = p->ptr_pair == 1 ? 0 : 8, oy = 8 - ox;
    } else if (load) {
        u32 w = x->extra & 0xFF;
        sz = w == 4 ? 4 : 8;
        ox = x->b.value, oy = y->b.value;
    } else {
        u32 w = x->extra > TAC_STORE_FIELD_OFFSET_MASK ? x->extra >> 28 : 8;
        sz = w;
        ox = x->extra & TAC_STORE_FIELD_OFFSET_MASK, oy = y->extra & TAC_STORE_FIELD_OFFSET_MASK;
    }
    const TacInstr *lo = ox < oy ? x : y, *hi = ox < oy ? y : x;
    i64 lo_off = p->ptr_pair ? p->ptr_disp : ox < oy ? ox : oy;
    u32 imm = static_cast<u32>((lo_off / static_cast<i64>(sz)) & 0x7F);
    u32 base = opnd_reg(ctx, p->ptr_pair ? reg_opnd(p->ptr_base) : tac_a(x), 1);
    bool w64 = sz == 8;
    if (load) {
        u32 t1 = dst_reg(ctx, lo->dst), t2 = dst_reg(ctx, hi->dst);
        if (t2 == 0) t2 = 2;
        // Two values share a home only when the first is never read: the
        // second's value is the one kept.
        bool shared = t1 == t2;
        if (shared) t1 = 0;
        bool sign = !w64 && (x->extra & TAC_LOAD_FIELD_SIGNED);
        u32 op = w64 ? 0xA9400000 : sign ? 0x69400000 : 0x29400000;
        emit32(c, op | imm << 15 | t2 << 10 | base << 5 | t1);
        if (!shared) finish(ctx, lo->dst, t1);
        finish(ctx, hi->dst, t2);
    } else {
        u32 r1 = opnd_zr(ctx, tac_b(lo), 0), r2 = opnd_zr(ctx, tac_b(hi), 2);
        emit32(c, (w64 ? 0xA9000000 : 0x29000000) | imm << 15 | r2 << 10 | base << 5 | r1);
    }
}

// One planned instruction; false when the stack-slot selector must take it.
static void emit_small_arm(A64GenContext *ctx, const A64PlanIns *br, u32 next);

static bool emit_fast(A64GenContext *ctx, const A64PlanIns *p, u32 next) {
    A64Code *c = ctx->code;
    const TacInstr *in = &p->in;
    if (in->op == TAC_VEC && p->addr_fold) {
        emit_vec_copy_folded(ctx, p);
        return true;
    }
    if ((in->op == TAC_VEC || in->op == TAC_VEC_GET) && !p->fused) {
        a_emit_vec(ctx, in);
        return true;
    }
    if (in->op == TAC_ALLOCA && a_vec_alloca(ctx, in, p->no_zero)) return true;
    if (ctx->vreg_fp && emit_fp_fast(ctx, p)) return true;
    switch (in->op) {
    case TAC_CONST_INT: {
        u32 d = dst_reg(ctx, in->dst);
        if (in->a.value == 0 && home(ctx, in->dst) == 255) d = 31;
        else emit_mov_imm(c, d, static_cast<u64>(in->a.value));
        finish(ctx, in->dst, d);
        return true;
    }
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
        if (is_float(opnd_kind(ctx, tac_a(in))) || is_float(opnd_kind(ctx, tac_b(in)))) return false;
        if (p->op_fold) emit_arith_folded(ctx, p);
        else if (p->cast_u32) emit_arith32(ctx, in);
        else emit_arith(ctx, in);
        return true;
    case TAC_DIV: case TAC_MOD:
        return emit_divide_k(ctx, in);
    case TAC_SHL: case TAC_SHR:
        return emit_shift_k(ctx, in);
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: {
        if (!int_compare(ctx, in)) return false;
        u32 cond = emit_cmp(ctx, in), d = dst_reg(ctx, in->dst);
        emit_cset(c, d, cond);
        finish(ctx, in->dst, d);
        return true;
    }
    case TAC_JUMP:
        goto_edge(ctx, 2 * ctx->cur_block, static_cast<u32>(in->a.value), next);
        return true;
    case TAC_BRANCH: {
        u8 cs = ctx->plan->csel[ctx->cur_block];
        if (cs == 1 || cs == 3 || cs == 4) emit_select(ctx, p, next);
        else if (cs == 5 || cs == 6) emit_small_arm(ctx, p, next);
        else emit_branch(ctx, p, next);
        return true;
    }
    case TAC_LOAD:
        move_value(ctx, in->dst, reg_opnd(ctx->fn->reg_count + static_cast<u32>(in->a.value)));
        return true;
    case TAC_STORE:
        move_value(ctx, ctx->fn->reg_count + static_cast<u32>(in->a.value), tac_b(in));
        return true;
    case TAC_LOAD_FIELD:
        if (!off_ok(in->b.value)) return false;
        emit_load(ctx, p, width_of(in->extra & 0xFF), (in->extra & TAC_LOAD_FIELD_SIGNED) != 0, in->b.value);
        return true;
    case TAC_STORE_FIELD:
        emit_store(ctx, p, in->extra > TAC_STORE_FIELD_OFFSET_MASK ? width_of(in->extra >> 28) : 8,
                   in->extra & TAC_STORE_FIELD_OFFSET_MASK);
        return true;
    case TAC_LOAD_PTR: {
        u32 w = width_of(in->extra), norm = 0;
        bool sign = codegen_ptr_load_sign(in->dst != TAC_NONE ? a_kind(ctx, in->dst) : RK_I64, w, &norm);
        emit_load(ctx, p, w, sign, 0, norm);
        return true;
    }
    case TAC_STORE_PTR:
        emit_store(ctx, p, width_of(in->extra), 0);
        return true;
    case TAC_CAST: {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        bool fi = from >= RK_I8 && from <= RK_U64, ti = to >= RK_I8 && to <= RK_U64;
        if (!fi || !ti) return false;
        u32 k = needs_norm(to) ? to : needs_norm(from) ? from : 0;
        if (a_cast_is_copy(ctx, in)) k = 0;
        u32 n = opnd_reg(ctx, tac_a(in), 1), d = dst_reg(ctx, in->dst);
        if (k) a64_extend(c, d, n, k);
        else mov(c, d, n);
        finish(ctx, in->dst, d);
        return true;
    }
    default:
        return false;
    }
}

static bool is_terminator(u32 op) { return op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH; }

static bool carry_has(const A64GenContext *ctx, u32 v) {
    for (u32 i = 0; i < ctx->carry_count; i++)
        if (ctx->carry_vregs[i] == v) return true;
    return false;
}

// The carry record through instructions that leave the flags alone: a
// const_int, load or store writes its destination (a copy of a recorded
// value is recorded too); anything else may change the flags.
static void carry_upkeep(A64GenContext *ctx, const A64PlanIns *p) {
    if (!ctx->carry_count) return;
    const TacInstr *in = &p->in;
    u32 d, src = TAC_NONE;
    if (p->pair) {
        ctx->carry_count = 0;
        return;
    }
    switch (in->op) {
    case TAC_CONST_INT: d = in->dst; break;
    case TAC_LOAD: d = in->dst, src = ctx->fn->reg_count + static_cast<u32>(in->a.value); break;
    case TAC_STORE:
        d = ctx->fn->reg_count + static_cast<u32>(in->a.value);
        if (in->b_kind == TAC_OPND_REG) src = static_cast<u32>(in->b.value);
        break;
    default: ctx->carry_count = 0; return;
    }
    bool copy = src != TAC_NONE && carry_has(ctx, src);
    for (u32 i = 0; i < ctx->carry_count;)
        if (ctx->carry_vregs[i] == d) ctx->carry_vregs[i] = ctx->carry_vregs[--ctx->carry_count];
        else i++;
    if (copy && ctx->carry_count < 8) ctx->carry_vregs[ctx->carry_count++] = d;
}

// An add or subtract with carry at entry k of block b, with the entry after
// it when that one gives the carry out of the same operands: adds/adcs (or
// subs/sbcs) once, the sum, then cset of the carry. A carry-in still in the
// flags is not tested again. Returns the last entry consumed.
u32 a_addc_end(const A64Plan *plan, u32 b, u32 k) {
    const TacInstr *in = &plan->ins[k].in;
    if ((in->extra & TAC_ADDC_CARRY_OUT) || in->a_kind != TAC_OPND_REG || in->b_kind != TAC_OPND_REG) return k;
    u32 u = k + 1;
    while (u < plan->block_start[b + 1] && plan->ins[u].dead) u++;
    if (u >= plan->block_start[b + 1]) return k;
    const A64PlanIns *q = &plan->ins[u];
    const TacInstr *x = &q->in;
    if (!q->pair && x->op == TAC_ADDC && (x->extra & TAC_ADDC_CARRY_OUT) && ((x->extra ^ in->extra) & TAC_ADDC_SUB) == 0 &&
        x->a_kind == TAC_OPND_REG && x->b_kind == TAC_OPND_REG && x->a.value == in->a.value &&
        x->b.value == in->b.value && x->extra_reg == in->extra_reg && in->dst != static_cast<u32>(in->a.value) &&
        in->dst != static_cast<u32>(in->b.value) && in->dst != in->extra_reg)
        return u;
    return k;
}

// A carry out P (with c its value) stays in the flags alone when the next
// instructions of its block up to the next add with carry of the same
// kind only make constants or move locals (none touching c, none changing
// the flags), and every read of c is a carry-in of that next group, which
// then takes it from the flags.
void a_mark_carry_only(const A64Plan *plan, u32 nv, const u32 *use_start, const u32 *uses, A64PlanIns *ins) {
    u32 *count = static_cast<u32 *>(codegen_calloc(nv + 1, sizeof(u32)));
    if (!count) return;
    for (u32 q = 0; q < use_start[plan->count]; q++)
        if (uses[q] < nv) count[uses[q]]++;
    auto reads = [](const TacOperand &o, u32 c) { return o.kind == TAC_OPND_REG && static_cast<u64>(o.value) == c; };
    for (u32 b = 0; b < plan->block_count; b++) {
        u32 end = plan->block_start[b + 1];
        for (u32 k = plan->block_start[b]; k < end; k++) {
            const A64PlanIns *x = &plan->ins[k];
            if (x->dead || x->in.op != TAC_ADDC || x->pair) continue;
            u32 e = a_addc_end(plan, b, k);
            u32 pk = (x->in.extra & TAC_ADDC_CARRY_OUT) ? k : e != k ? e : TAC_NONE;
            if (pk == TAC_NONE) continue;
            u32 c = plan->ins[pk].in.dst, sub = x->in.extra & TAC_ADDC_SUB;
            u32 j = e + 1;
            for (; j < end; j++) {
                const A64PlanIns *y = &plan->ins[j];
                u32 op = y->in.op;
                if (op == TAC_ADDC) break;
                if (y->dead) continue;
                if (y->pair) break;
                if ((op == TAC_CONST_INT || op == TAC_LOAD) && y->in.dst != c) continue;
                if (op == TAC_STORE && !reads(tac_b(&y->in), c)) continue;
                break;
            }
            k = e;
            if (c >= nv || j >= end || !count[c]) continue;
            const A64PlanIns *n = &plan->ins[j];
            if (n->dead || n->in.op != TAC_ADDC || n->pair || (n->in.extra & TAC_ADDC_SUB) != sub) continue;
            u32 ne = a_addc_end(plan, b, j), carried = 0;
            bool ok = true;
            for (u32 q = j; q <= ne && ok; q++) {
                const A64PlanIns *y = &plan->ins[q];
                if (y->dead) continue;
                ok = !reads(tac_a(&y->in), c) && !reads(tac_b(&y->in), c) && y->in.dst != c;
                carried += y->in.extra_reg == c;
            }
            if (ok && carried == count[c]) ins[pk].carry_flag_only = 1;
        }
    }
    free(count);
}

static u32 emit_addc(A64GenContext *ctx, u32 b, u32 k) {
    A64Code *c = ctx->code;
    const A64Plan *plan = ctx->plan;
    const TacInstr *in = &plan->ins[k].in;
    bool sub = (in->extra & TAC_ADDC_SUB) != 0;
    u32 e = a_addc_end(plan, b, k);
    TacOperand cin = reg_opnd(in->extra_reg);
    i64 k0;
    bool in_flags = carry_has(ctx, in->extra_reg) && ctx->carry_sub == (sub ? 1 : 0);
    u32 n = opnd_reg(ctx, tac_a(in), 0), m = opnd_zr(ctx, tac_b(in), 1);
    u32 op;
    if (in_flags) {
        op = sub ? 0xFA000000 : 0xBA000000;  // sbcs / adcs
    } else if (known(ctx, cin, &k0) && k0 == 0) {
        op = sub ? 0xEB000000 : 0xAB000000;  // subs / adds
    } else {
        u32 r = opnd_reg(ctx, cin, 2);
        if (sub) emit32(c, 0xEB0003FF | r << 16);  // cmp xzr, xr: carry set when there is no borrow in
        else emit32(c, 0xF100041F | r << 5);        // cmp xr, #1: carry set when the carry in is not 0
        op = sub ? 0xFA000000 : 0xBA000000;
    }
    emit32(c, op | m << 16 | n << 5 | 0);
    u32 carry = TAC_NONE, pk = k;
    if (in->extra & TAC_ADDC_CARRY_OUT) {
        carry = in->dst;
    } else {
        st(ctx, in->dst, 0);
        if (e != k) carry = plan->ins[e].in.dst, pk = e;
    }
    ctx->carry_count = 0;
    if (carry != TAC_NONE) {
        if (!plan->ins[pk].carry_flag_only) {
            emit_cset(c, 0, sub ? A64_LO : A64_HS);
            st(ctx, carry, 0);
        }
        ctx->carry_vregs[ctx->carry_count++] = carry;
        ctx->carry_sub = sub ? 1 : 0;
    }
    kc_forget(ctx, in->dst);
    if (e != k) kc_forget(ctx, plan->ins[e].in.dst);
    return e;
}

// The x16 address lasts only from one folded access with a displacement to
// the next, and not past one that writes its base or index: every other
// instruction may use x16 or change the registers it was made from.
static void x16_upkeep(A64GenContext *ctx, const A64PlanIns *p) {
    u32 op = p->in.op;
    if (!ctx->x16_ok) return;
    if (p->pair || !p->addr_fold || !p->addr_disp || (op != TAC_LOAD_PTR && op != TAC_STORE_PTR && op != TAC_VEC)) ctx->x16_ok = 0;
}

// What the planned selector does not take goes to the stack-slot selector;
// around a call in a rare block the registers of the values living across
// it that it would clobber go to their call-save slots and come back.
static void emit_general(A64GenContext *ctx, const A64PlanIns *p) {
    A64Code *c = ctx->code;
    for (u32 r = 0; r < 32; r++)
        if (p->save_regs >> r & 1) emit_ls(c, 0xF9000000, 8, r, 29, a_save_slot_offset(ctx, r));
    emit_instr(ctx, &p->in);
    for (u32 r = 0; r < 32; r++)
        if (p->reload_regs >> r & 1) emit_ls(c, 0xF9400000, 8, r, 29, a_save_slot_offset(ctx, r));
}

// The if-converted branch br of the current block whose one arm is a few
// register instructions and stores (csel 5: the then arm, 6: the else
// arm): the arm runs here on both paths, each store a csel of the arm's
// value and the local's own on the branch's condition, evaluated again
// unless the store follows another; then on to the join.
static void emit_small_arm(A64GenContext *ctx, const A64PlanIns *br, u32 next) {
    const A64Plan *plan = ctx->plan;
    bool then_arm = plan->csel[ctx->cur_block] == 5;
    u32 x = then_arm ? static_cast<u32>(br->in.b.value) : br->in.extra, join = then_arm ? br->in.extra : static_cast<u32>(br->in.b.value);
    u32 cond = 0;
    bool flags = false;
    for (u32 k = plan->block_start[x]; k < plan->block_start[x + 1]; k++) {
        const A64PlanIns *p = &plan->ins[k];
        if (p->dead || p->in.op == TAC_JUMP) continue;
        if (p->in.op != TAC_STORE) {
            carry_upkeep(ctx, p);
            x16_upkeep(ctx, p);
            if (!emit_fast(ctx, p, next)) emit_general(ctx, p);
            kc_after(ctx, p);
            flags = false;
            continue;
        }
        if (!flags) cond = branch_cond(ctx, br);
        flags = true;
        u32 local = ctx->fn->reg_count + static_cast<u32>(p->in.a.value);
        u32 nr = opnd_zr(ctx, tac_b(&p->in), 2), own = opnd_zr(ctx, reg_opnd(local), 9);
        u32 d = dst_reg(ctx, local);
        emit_csel(ctx->code, d, then_arm ? nr : own, then_arm ? own : nr, cond);
        finish(ctx, local, d);
        kc_after(ctx, p);
    }
    goto_block(ctx, join, next);
}

void a_emit_block(A64GenContext *ctx, u32 b, u32 next) {
    A64Plan *plan = ctx->plan;
    if (plan->unreachable[b] || plan->csel[b] == 2) return;
    if (plan->split_count) a_enter_block(ctx, b);
    u32 last = TAC_NONE;
    ctx->kc_count = 0;
    ctx->carry_count = 0;
    ctx->x16_ok = 0;
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
        const A64PlanIns *p = &plan->ins[k];
        if (plan->step_start) a_steps(ctx, k);
        if (p->dead) continue;
        if (p->else_store && (plan->csel[b] == 3 || plan->csel[b] == 4)) continue;
        last = p->in.op;
        if (p->in.op == TAC_ADDC && !p->pair) {
            k = emit_addc(ctx, b, k);
            continue;
        }
        carry_upkeep(ctx, p);
        x16_upkeep(ctx, p);
        if (p->pair) emit_pair(ctx, p);
        else if (!emit_fast(ctx, p, next)) emit_general(ctx, p);
        if (p->in.op == TAC_LOAD_PTR && (p->in.dst == ctx->x16_base || p->in.dst == ctx->x16_index)) ctx->x16_ok = 0;
        kc_after(ctx, p);
    }
    if (last != TAC_NONE && is_terminator(last)) return;
    if (b + 1 < plan->block_count) goto_edge(ctx, 2 * b, b + 1, next);
}
