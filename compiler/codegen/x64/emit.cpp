// The instruction selector of the stack-slot path: every operand is loaded
// into a scratch register (rax, rcx, rdx; xmm0, xmm1), the operation runs
// there and the result goes back to its slot. Each operation means what it
// means in the virtual machine: narrow operands are extended by their own
// kind before divisions, right shifts and comparisons, u64 operands make the
// operation unsigned, and alloca blocks start zeroed.
#include <cstdio>
#include <cstring>

#include "x64.h"

static bool is_float(u32 k) { return k == RK_F32 || k == RK_F64; }

static bool is_narrow(u32 k) { return (k >= RK_I8 && k <= RK_I32) || (k >= RK_U8 && k <= RK_U32); }

static u32 opnd_kind(const X64Context *ctx, TacOperand o) {
    return o.kind == TAC_OPND_REG ? x_reg_kind(ctx, static_cast<u32>(o.value)) : RK_I64;
}

static bool unsigned_op(const X64Context *ctx, const TacInstr *in) {
    return (in->a_kind == TAC_OPND_REG && opnd_kind(ctx, tac_a(in)) == RK_U64) ||
           (in->b_kind == TAC_OPND_REG && opnd_kind(ctx, tac_b(in)) == RK_U64);
}

// An operand into a register: a register operand from its slot, an
// immediate as a constant.
static void ld_opnd(X64Context *ctx, u32 reg, TacOperand o) {
    if (o.kind == TAC_OPND_REG) ld(ctx, reg, static_cast<u32>(o.value));
    else emit_mov_imm(ctx->code, reg, static_cast<u64>(o.kind == TAC_OPND_IMM ? o.value : 0));
}

// A into rax and B into rcx; B first when the previous instruction left
// it in a register (then it is a register move, not a slot load).
static void ld_pair(X64Context *ctx, const TacInstr *in) {
    if (!ctx->plan && in->b_kind == TAC_OPND_REG && ctx->code->code_len == ctx->kept_end &&
        static_cast<u32>(in->b.value) == ctx->kept_value) {
        ld_opnd(ctx, RCX, tac_b(in));
        ld_opnd(ctx, RAX, tac_a(in));
        return;
    }
    ld_opnd(ctx, RAX, tac_a(in));
    ld_opnd(ctx, RCX, tac_b(in));
}

// 0 integer, 1 f32, 2 f64: float when A's or else B's kind is a float; f32 when A's is.
static inline int float_sel(const X64Context *ctx, const TacInstr *in) {
    u32 ka = opnd_kind(ctx, tac_a(in)), kb = opnd_kind(ctx, tac_b(in));
    if (!is_float(ka) && !is_float(kb)) return 0;
    return ka == RK_F32 ? 1 : 2;
}

static void float_operands(X64Context *ctx, TacOperand x, TacOperand y, bool f32) {
    ld_opnd(ctx, RAX, x);
    emit_mov_xmm_gpr(ctx->code, 0, RAX, f32);
    ld_opnd(ctx, RAX, y);
    emit_mov_xmm_gpr(ctx->code, 1, RAX, f32);
}

// Operand o as a known constant of the stack-slot path.
static bool known_opnd(const X64Context *ctx, TacOperand o, i64 *c) {
    return o.kind == TAC_OPND_REG && x_known(ctx, static_cast<u32>(o.value), c);
}

static bool fits_i32(i64 c) { return c >= INT32_MIN && c <= INT32_MAX; }

// op rax, imm (sign-extended; imm8 when it fits) for /ext of 83 / 81.
static void emit_rax_imm(CodegenResult *cb, u32 ext, i64 c) {
    emit8(cb, 0x48);
    if (c >= -128 && c <= 127) emit8(cb, 0x83), emit8(cb, 0xC0 + ext * 8), emit8(cb, static_cast<u32>(c) & 0xFF);
    else emit8(cb, 0x81), emit8(cb, 0xC0 + ext * 8), emit32(cb, static_cast<u32>(c));
}

static void emit_arith(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    int fs = float_sel(ctx, in);
    // Arithmetic on float registers; other operations work on their bits.
    bool float_op = in->op == TAC_ADD || in->op == TAC_SUB || in->op == TAC_MUL || in->op == TAC_DIV ||
                    in->op == TAC_MOD;
    if (fs && float_op) {
        static const u8 k_op[3] = {0x58, 0x5C, 0x59};  // add, sub, mul
        u32 op = in->op == TAC_DIV || in->op == TAC_MOD ? 0x5E : k_op[in->op - TAC_ADD];
        float_operands(ctx, tac_a(in), tac_b(in), fs == 1);
        emit_sse_rr(cb, fs == 1 ? 0xF3 : 0xF2, op, 0, 1, 0);
        emit_mov_gpr_xmm(cb, RAX, 0, fs == 1);
        st(ctx, in->dst, RAX);
        return;
    }
    // A known constant as an immediate: B, or A of an operation whose
    // operands may swap.
    i64 c;
    bool known_b = known_opnd(ctx, tac_b(in), &c);
    bool swap = !known_b && in->op != TAC_SUB && in->b_kind == TAC_OPND_REG && known_opnd(ctx, tac_a(in), &c);
    if ((swap || known_b) && fits_i32(c)) {
        ld_opnd(ctx, RAX, swap ? tac_b(in) : tac_a(in));
        bool same = in->op == TAC_MUL ? c == 1 : in->op == TAC_AND ? c == -1 : c == 0;
        if (same) {
            // x + 0, x * 1, x & -1 ...: x itself
        } else if (in->op == TAC_MUL) {
            if (c >= -128 && c <= 127) emit8(cb, 0x48), emit8(cb, 0x6B), emit8(cb, 0xC0), emit8(cb, static_cast<u32>(c) & 0xFF);
            else emit8(cb, 0x48), emit8(cb, 0x69), emit8(cb, 0xC0), emit32(cb, static_cast<u32>(c));
        } else {
            u32 ext = in->op == TAC_ADD ? 0 : in->op == TAC_SUB ? 5 : in->op == TAC_AND ? 4 : in->op == TAC_OR ? 1 : 6;
            emit_rax_imm(cb, ext, c);
        }
        st(ctx, in->dst, RAX);
        return;
    }
    ld_opnd(ctx, RAX, tac_a(in));
    // B straight from its slot: op rax, [rbp+disp].
    i32 d;
    if (in->b_kind == TAC_OPND_REG && x_slot_of(ctx, static_cast<u32>(in->b.value), &d)) {
        static const u8 k_rm[6][2] = {{0x03}, {0x2B}, {0x0F, 0xAF}, {0x23}, {0x0B}, {0x33}};
        u32 i = in->op == TAC_ADD ? 0 : in->op == TAC_SUB ? 1 : in->op == TAC_MUL ? 2 : in->op == TAC_AND ? 3
              : in->op == TAC_OR ? 4 : 5;
        emit_mem_op(cb, 1, false, k_rm[i], i == 2 ? 2 : 1, RAX, RBP, d);
        st(ctx, in->dst, RAX);
        return;
    }
    ld_opnd(ctx, RCX, tac_b(in));
    switch (in->op) {
    case TAC_ADD: emit_alu_rr(cb, 0x01, RAX, RCX); break;
    case TAC_SUB: emit_alu_rr(cb, 0x29, RAX, RCX); break;
    case TAC_MUL: emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xAF), emit8(cb, 0xC1); break;
    case TAC_AND: emit_alu_rr(cb, 0x21, RAX, RCX); break;
    case TAC_OR: emit_alu_rr(cb, 0x09, RAX, RCX); break;
    default: emit_alu_rr(cb, 0x31, RAX, RCX); break;
    }
    st(ctx, in->dst, RAX);
}

static void emit_divide(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    if (float_sel(ctx, in)) {
        emit_arith(ctx, in);
        return;
    }
    bool is_mod = in->op == TAC_MOD;
    // A known 64-bit divisor other than 0 and -1 needs neither check.
    i64 c;
    u32 kb = opnd_kind(ctx, tac_b(in));
    bool u = unsigned_op(ctx, in);
    if (known_opnd(ctx, tac_b(in), &c) && (kb == RK_I64 || kb == RK_U64) && c != 0 && (u || c != -1) &&
        !ctx->fn->constant_time) {
        ld_opnd(ctx, RAX, tac_a(in));
        emit_normalize_int_reg(cb, RAX, opnd_kind(ctx, tac_a(in)));
        emit_mov_imm(cb, RCX, static_cast<u64>(c));
        if (u) emit8(cb, 0x31), emit8(cb, 0xD2), emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, 0xF1);
        else emit_cqo(cb), emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, 0xF9);
        st(ctx, in->dst, is_mod ? RDX : RAX);
        return;
    }
    ld_opnd(ctx, RAX, tac_a(in));
    ld_opnd(ctx, RCX, tac_b(in));
    emit_normalize_int_reg(cb, RAX, opnd_kind(ctx, tac_a(in)));
    emit_normalize_int_reg(cb, RCX, opnd_kind(ctx, tac_b(in)));
    // A zero divisor traps as it does in the virtual machine.
    emit_alu_rr(cb, 0x85, RCX, RCX);
    u32 nonzero = x_jcc32(cb, CC_NE);
    x_emit_trap(ctx, "division by zero", &in->pos);
    patch_rel32(cb, nonzero, cb->code_len);
    ld_opnd(ctx, RAX, tac_a(in));
    ld_opnd(ctx, RCX, tac_b(in));
    emit_normalize_int_reg(cb, RAX, opnd_kind(ctx, tac_a(in)));
    emit_normalize_int_reg(cb, RCX, opnd_kind(ctx, tac_b(in)));
    if (unsigned_op(ctx, in)) {
        emit8(cb, 0x31), emit8(cb, 0xD2);                    // xor edx,edx
        emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, 0xF1);   // div rcx
    } else if (ctx->fn->constant_time) {
        // A division by -1 becomes one of the negated dividend by 1: no branch.
        static const u8 k_ct[] = {0x48, 0x89, 0xC2, 0x48, 0xF7, 0xDA, 0x48, 0x83, 0xF9, 0xFF, 0x48, 0x0F, 0x44, 0xC2,
                                  0xBA, 0x01, 0x00, 0x00, 0x00, 0x48, 0x0F, 0x44, 0xCA, 0x48, 0x99, 0x48, 0xF7, 0xF9};
        emit_bytes(cb, k_ct, sizeof k_ct);
    } else {
        // -1 never reaches idiv: the quotient is the negated dividend, the
        // remainder 0 (INT64_MIN / -1 is INT64_MIN).
        emit8(cb, 0x48), emit8(cb, 0x83), emit8(cb, 0xF9), emit8(cb, 0xFF);  // cmp rcx,-1
        emit8(cb, 0x75), emit8(cb, is_mod ? 0x04 : 0x05);
        if (is_mod) emit8(cb, 0x31), emit8(cb, 0xD2);                 // xor edx,edx
        else emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, 0xD8);      // neg rax
        emit8(cb, 0xEB), emit8(cb, 0x05);
        emit_cqo(cb);
        emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, 0xF9);           // idiv rcx
    }
    st(ctx, in->dst, is_mod ? RDX : RAX);
}

static void emit_shift(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    // A known count is an immediate (the machine takes it modulo 64 either way).
    i64 c;
    bool imm = known_opnd(ctx, tac_b(in), &c);
    ld_opnd(ctx, RAX, tac_a(in));
    if (!imm) ld_opnd(ctx, RCX, tac_b(in));
    u32 k = opnd_kind(ctx, tac_a(in)), mode = 0xE0;
    if (in->op != TAC_SHL) {
        emit_normalize_int_reg(cb, RAX, k);
        bool logical = k == RK_U8 || k == RK_U16 || k == RK_U32 || k == RK_U64;
        mode = logical ? 0xE8 : 0xF8;
    }
    if (imm) emit8(cb, 0x48), emit8(cb, 0xC1), emit8(cb, mode), emit8(cb, static_cast<u32>(c) & 63);
    else emit8(cb, 0x48), emit8(cb, 0xD3), emit8(cb, mode);
    st(ctx, in->dst, RAX);
}

static void emit_compare(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    int fs = float_sel(ctx, in);
    u32 op = in->op, cc = CC_NE;
    if (fs) {
        bool swap = op == TAC_CMP_LT || op == TAC_CMP_LE;
        float_operands(ctx, swap ? tac_b(in) : tac_a(in), swap ? tac_a(in) : tac_b(in), fs == 1);
        if (fs == 2) emit8(cb, 0x66);
        emit8(cb, 0x0F), emit8(cb, 0x2E), emit8(cb, 0xC1);  // ucomis[sd] xmm0,xmm1
        if (op == TAC_CMP_EQ) {
            emit_setcc(cb, CC_E);
            emit8(cb, 0x0F), emit8(cb, 0x9B), emit8(cb, 0xC1);  // setnp cl
            emit8(cb, 0x20), emit8(cb, 0xC8);                  // and al,cl
        } else if (op == TAC_CMP_NE) {
            emit_setcc(cb, CC_NE);
            emit8(cb, 0x0F), emit8(cb, 0x9A), emit8(cb, 0xC1);  // setp cl
            emit8(cb, 0x08), emit8(cb, 0xC8);                  // or al,cl
        } else {
            cc = op == TAC_CMP_LT || op == TAC_CMP_GT ? CC_A : CC_AE;
            emit_setcc(cb, cc);
        }
    } else {
        ld_opnd(ctx, RAX, tac_a(in));
        emit_normalize_int_reg(cb, RAX, opnd_kind(ctx, tac_a(in)));
        // A 64-bit B straight from its slot: cmp rax, [rbp+disp]; a known
        // one as an immediate (test rax,rax for 0 sets the same flags).
        i32 d;
        i64 c;
        u32 kb = opnd_kind(ctx, tac_b(in));
        if (known_opnd(ctx, tac_b(in), &c) && (kb == RK_I64 || kb == RK_U64) && fits_i32(c)) {
            if (c == 0) emit_test_rax_rax(cb);
            else if (c >= -128 && c <= 127) emit_rax_imm(cb, 7, c);
            else emit8(cb, 0x48), emit8(cb, 0x3D), emit32(cb, static_cast<u32>(c));
        } else if (in->b_kind == TAC_OPND_REG && !is_narrow(opnd_kind(ctx, tac_b(in))) &&
            x_slot_of(ctx, static_cast<u32>(in->b.value), &d)) {
            static const u8 k_cmp = 0x3B;
            emit_mem_op(cb, 1, false, &k_cmp, 1, RAX, RBP, d);
        } else {
            ld_opnd(ctx, RCX, tac_b(in));
            emit_normalize_int_reg(cb, RCX, opnd_kind(ctx, tac_b(in)));
            emit_alu_rr(cb, 0x39, RAX, RCX);
        }
        bool u = unsigned_op(ctx, in);
        cc = op == TAC_CMP_EQ ? CC_E : op == TAC_CMP_NE ? CC_NE : op == TAC_CMP_LT ? (u ? CC_B : CC_L)
           : op == TAC_CMP_LE ? (u ? CC_BE : CC_LE) : op == TAC_CMP_GT ? (u ? CC_A : CC_G) : (u ? CC_AE : CC_GE);
        // Read only by branches right after its compares (this one's
        // next): the flags are all they need.
        const TacInstr *next = ctx->next_instr;
        if (!ctx->plan && next && next->op == TAC_BRANCH && next->a_kind == TAC_OPND_REG &&
            static_cast<u32>(next->a.value) == in->dst && ctx->read_count && in->dst < ctx->fn->reg_count &&
            ctx->read_count[in->dst] == 0) {
            ctx->cmp_value = in->dst, ctx->cmp_cc = cc, ctx->cmp_end = cb->code_len;
            return;
        }
        emit_setcc(cb, cc);
    }
    emit_movzx_rax_al(cb);
    st(ctx, in->dst, RAX);
    // setcc, movzx and the store leave the flags as the compare set them
    // (for == and != on floats as the and / or of the two bytes set ZF).
    if (!ctx->plan) ctx->cmp_value = in->dst, ctx->cmp_cc = cc, ctx->cmp_end = cb->code_len;
}

// Load of width w from [rax+off] into rax.
static void emit_load_at_rax(CodegenResult *cb, u32 w, bool sign, i64 off) {
    switch (w) {
    case 4: if (sign) emit8(cb, 0x48), emit8(cb, 0x63); else emit8(cb, 0x8B); break;
    case 2: if (sign) emit8(cb, 0x48); emit8(cb, 0x0F), emit8(cb, sign ? 0xBF : 0xB7); break;
    case 1: if (sign) emit8(cb, 0x48); emit8(cb, 0x0F), emit8(cb, sign ? 0xBE : 0xB6); break;
    default: emit8(cb, 0x48), emit8(cb, 0x8B); break;
    }
    if (off == 0) {
        emit8(cb, 0x00);
    } else if (off >= -128 && off <= 127) {
        emit8(cb, 0x40), emit8(cb, static_cast<u32>(off) & 0xFF);
    } else {
        emit8(cb, 0x80);
        emit32(cb, static_cast<u32>(off));
    }
}

// Store of the low w bytes of a register at [base+off]; regrm is the ModRM
// byte's register and base fields (mod 0), the displacement picks the mod.
static void emit_store_regrm(CodegenResult *cb, u32 w, i64 off, u32 regrm) {
    switch (w) {
    case 4: emit8(cb, 0x89); break;
    case 2: emit8(cb, 0x66), emit8(cb, 0x89); break;
    case 1: emit8(cb, 0x88); break;
    default: emit8(cb, 0x48), emit8(cb, 0x89); break;
    }
    if (off == 0) {
        emit8(cb, regrm);
    } else if (off >= -128 && off <= 127) {
        emit8(cb, 0x40 | regrm), emit8(cb, static_cast<u32>(off) & 0xFF);
    } else {
        emit8(cb, 0x80 | regrm);
        emit32(cb, static_cast<u32>(off));
    }
}

// Store of the low w bytes of rcx at [rax+off].
static void emit_store_at_rax(CodegenResult *cb, u32 w, i64 off) { emit_store_regrm(cb, w, off, 0x08); }

static u32 width_of(u32 w) { return w == 1 || w == 2 || w == 4 ? w : 8; }

// Store of the low w bytes of rax at [rcx+off].
static void emit_store_rax_at_rcx(CodegenResult *cb, u32 w, i64 off) { emit_store_regrm(cb, w, off, 0x01); }

// A store whose value B the previous instruction left in rax: the address
// goes to rcx and rax is stored from where it is.
static bool store_kept(X64Context *ctx, const TacInstr *in, u32 w, i64 off) {
    if (ctx->plan || in->b_kind != TAC_OPND_REG || ctx->code->code_len != ctx->kept_end || ctx->kept_reg != RAX ||
        static_cast<u32>(in->b.value) != ctx->kept_value || (in->a_kind == TAC_OPND_REG && in->a.value == in->b.value))
        return false;
    ld_opnd(ctx, RCX, tac_a(in));
    emit_store_rax_at_rcx(ctx->code, w, off);
    return true;
}

bool x_ptr_load_sign(u32 kd, u32 w, u32 *norm) {
    *norm = 0;
    if (!is_narrow(kd)) return w == 4;
    u32 size = kd == RK_I8 || kd == RK_U8 ? 1 : kd == RK_I16 || kd == RK_U16 ? 2 : 4;
    bool sign = kd == RK_I8 || kd == RK_I16 || kd == RK_I32;
    if (size == w) return sign;
    // Another width: the bytes as they are, then extended by the kind.
    if (w < 8) *norm = kd;
    return false;
}

static void emit_cast(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
    bool fi = from >= RK_I8 && from <= RK_U64, ti = to >= RK_I8 && to <= RK_U64;
    ld_opnd(ctx, RAX, tac_a(in));
    if (from == RK_F64 && to == RK_F32) {
        emit_movq_xmmN_rax(cb, 0);
        emit8(cb, 0xF2), emit8(cb, 0x0F), emit8(cb, 0x5A), emit8(cb, 0xC0);
        emit_movd_eax_xmmN(cb, 0);
    } else if (from == RK_F32 && to == RK_F64) {
        emit_movd_xmmN_eax(cb, 0);
        emit8(cb, 0xF3), emit8(cb, 0x0F), emit8(cb, 0x5A), emit8(cb, 0xC0);
        emit_movq_rax_xmmN(cb, 0);
    } else if (is_float(from) && to == RK_U64) {
        bool s = from == RK_F32;
        emit_mov_xmm_gpr(cb, 0, RAX, s);
        emit_mov_imm(cb, RCX, s ? 0x5F000000ull : 0x43E0000000000000ull);
        emit8(cb, 0x66), emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0x6E), emit8(cb, 0xC9);  // movq xmm1,rcx
        if (!s) emit8(cb, 0x66);
        emit8(cb, 0x0F), emit8(cb, 0x2F), emit8(cb, 0xC1);  // comis[sd] xmm0,xmm1
        emit8(cb, 0x73), emit8(cb, 0x07);                  // jae BIG
        emit8(cb, s ? 0xF3 : 0xF2), emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0x2C), emit8(cb, 0xC0);
        emit8(cb, 0xEB), emit8(cb, 0x0E);                  // jmp END
        emit8(cb, s ? 0xF3 : 0xF2), emit8(cb, 0x0F), emit8(cb, 0x5C), emit8(cb, 0xC1);
        emit8(cb, s ? 0xF3 : 0xF2), emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0x2C), emit8(cb, 0xC0);
        emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xBA), emit8(cb, 0xF8), emit8(cb, 0x3F);  // btc rax,63
    } else if (from == RK_U64 && is_float(to)) {
        bool s = to == RK_F32;
        u8 p = s ? 0xF3 : 0xF2;
        emit_test_rax_rax(cb);
        emit8(cb, 0x78), emit8(cb, 0x07);  // js BIG
        emit8(cb, p), emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0x2A), emit8(cb, 0xC0);
        emit8(cb, 0xEB), emit8(cb, 0x15);  // jmp END
        emit8(cb, 0x48), emit8(cb, 0x89), emit8(cb, 0xC1);              // mov rcx,rax
        emit8(cb, 0x48), emit8(cb, 0xD1), emit8(cb, 0xE9);              // shr rcx,1
        emit8(cb, 0x83), emit8(cb, 0xE0), emit8(cb, 0x01);              // and eax,1
        emit8(cb, 0x48), emit8(cb, 0x09), emit8(cb, 0xC1);              // or rcx,rax
        emit8(cb, p), emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0x2A), emit8(cb, 0xC1);
        emit8(cb, p), emit8(cb, 0x0F), emit8(cb, 0x58), emit8(cb, 0xC0);
        emit_mov_gpr_xmm(cb, RAX, 0, s);
    } else if (fi && is_float(to)) {
        bool s = to == RK_F32;
        emit8(cb, s ? 0xF3 : 0xF2), emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0x2A), emit8(cb, 0xC0);
        emit_mov_gpr_xmm(cb, RAX, 0, s);
    } else if (fi && ti) {
        u32 k = is_narrow(to) ? to : is_narrow(from) ? from : 0;
        if (k) {
            switch (k) {
            case RK_U8: emit_movzx_rax_al(cb); break;
            case RK_U16: emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xB7), emit8(cb, 0xC0); break;
            case RK_U32: emit8(cb, 0x89), emit8(cb, 0xC0); break;
            case RK_I8: emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xBE), emit8(cb, 0xC0); break;
            case RK_I16: emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0xBF), emit8(cb, 0xC0); break;
            default: emit8(cb, 0x48), emit8(cb, 0x63), emit8(cb, 0xC0); break;
            }
        }
    } else if (is_float(from) && ti) {
        bool s = from == RK_F32;
        emit_mov_xmm_gpr(cb, 0, RAX, s);
        emit8(cb, s ? 0xF3 : 0xF2), emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, 0x2C), emit8(cb, 0xC0);
    }
    st(ctx, in->dst, RAX);
}

static void emit_rip_lea(X64Context *ctx, u32 kind, u32 target) {
    CodegenResult *cb = ctx->code;
    emit8(cb, 0x48), emit8(cb, 0x8D), emit8(cb, 0x05);
    add_fixup(ctx, kind, cb->code_len, target);
    emit32(cb, 0);
}

static bool global_is_block(const X64Context *ctx, i64 g) {
    return g >= 0 && static_cast<u64>(g) < ctx->module->global_count && ctx->module->globals[g].storage_size;
}

// Zeroes `size` bytes at the 16-aligned address in rax (rcx, rdx used).
static void emit_zero_block(CodegenResult *cb, u64 size) {
    u64 words = (size + 7) / 8;
    if (!words) return;
    emit8(cb, 0x31), emit8(cb, 0xC9);  // xor ecx,ecx
    emit8(cb, 0xBA), emit32(cb, static_cast<u32>(words));  // mov edx,words
    static const u8 k_loop[] = {0x48, 0x89, 0x4C, 0xD0, 0xF8,  // mov [rax+rdx*8-8],rcx
                                0x48, 0xFF, 0xCA,              // dec rdx
                                0x75, 0xF6};                   // jnz loop
    emit_bytes(cb, k_loop, sizeof k_loop);
}

u32 x_add_string(X64Context *ctx, const char *bytes, u32 len) {
    u32 i = codegen_add_string(ctx->arena, ctx->result, &ctx->str_cap, bytes, len);
    if (i != TAC_NONE) return ctx->local_strings ? i | X64_LOCAL_STRING : i;
    x_refuse_oom(ctx);
    return 0;
}

void x_emit_trap(X64Context *ctx, const char *what, const SourcePos *pos) {
    CodegenResult *cb = ctx->code;
    if (ctx->trap_fn < 0) {
        emit8(cb, 0x0F), emit8(cb, 0x0B);
        return;
    }
    char text[600];
    u32 len = codegen_trap_text(text, sizeof text, what, pos);
    u32 s = x_add_string(ctx, text, len);
    bool win = x64_is_win(ctx->target);
    emit8(cb, 0x48), emit8(cb, 0x8D), emit8(cb, win ? 0x0D : 0x3D);  // lea rcx/rdi,[rip+text]
    add_fixup(ctx, FIXUP_STRING, cb->code_len, s);
    emit32(cb, 0);
    emit_mov_imm(cb, win ? RDX : RSI, len);
    emit_call_fn(ctx, static_cast<u32>(ctx->trap_fn));
    emit8(cb, 0x0F), emit8(cb, 0x0B);  // the routine does not return
}

i32 x_take_temp(X64Context *ctx, u32 size) {
    ctx->c_area_size = static_cast<i32>((static_cast<u32>(ctx->c_area_size) + size + 15) & ~15u);
    return -(ctx->local_area_size + ctx->c_area_size);
}

// Atomics at their width: 1 and 2 bytes use the byte and word forms, so that
// neighbouring bytes are never read or rewritten. A narrow old value is
// sign-extended from its width unless dst has an unsigned narrow kind.
static void emit_atomic(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    u32 w = in->extra == 1 || in->extra == 2 || in->extra == 4 ? in->extra : 8;
    u32 kd = x_reg_kind(ctx, in->dst);
    bool zext = kd == RK_U8 || kd == RK_U16 || kd == RK_U32;
    // The operand-size prefix (word) or REX.W (quadword) of the access.
    auto size_prefix = [&]() {
        if (w == 2) emit8(cb, 0x66);
        else if (w == 8) emit8(cb, 0x48);
    };
    // rax from its low w bytes, as the old value is read (a 4-byte access
    // has cleared the upper half already).
    auto widen = [&]() {
        if (w == 1) emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, zext ? 0xB6 : 0xBE), emit8(cb, 0xC0);
        else if (w == 2) emit8(cb, 0x48), emit8(cb, 0x0F), emit8(cb, zext ? 0xB7 : 0xBF), emit8(cb, 0xC0);
        else if (w == 4 && !zext) emit8(cb, 0x48), emit8(cb, 0x63), emit8(cb, 0xC0);
    };
    switch (in->op) {
    case TAC_ATOMIC_LOAD:
        ld_opnd(ctx, RCX, tac_a(in));
        if (w == 1) emit8(cb, 0x0F), emit8(cb, 0xB6), emit8(cb, 0x01);       // movzx eax, byte [rcx]
        else if (w == 2) emit8(cb, 0x0F), emit8(cb, 0xB7), emit8(cb, 0x01);  // movzx eax, word [rcx]
        else size_prefix(), emit8(cb, 0x8B), emit8(cb, 0x01);                // mov eax|rax, [rcx]
        widen();
        st(ctx, in->dst, RAX);
        break;
    case TAC_ATOMIC_STORE:
        ld_opnd(ctx, RCX, tac_a(in));
        ld_opnd(ctx, RDX, tac_b(in));
        size_prefix();
        emit8(cb, w == 1 ? 0x86 : 0x87), emit8(cb, 0x11);  // xchg [rcx], dl|dx|edx|rdx
        break;
    case TAC_ATOMIC_ADD:
        ld_opnd(ctx, RCX, tac_a(in));
        ld_opnd(ctx, RAX, tac_b(in));
        emit8(cb, 0xF0);
        size_prefix();
        emit8(cb, 0x0F), emit8(cb, w == 1 ? 0xC0 : 0xC1), emit8(cb, 0x01);  // lock xadd [rcx], al|ax|eax|rax
        widen();
        st(ctx, in->dst, RAX);
        break;
    default:  // atomic_cas
        ld_opnd(ctx, RCX, tac_a(in));
        ld(ctx, RDX, in->extra_reg);
        ld_opnd(ctx, RAX, tac_b(in));
        emit8(cb, 0xF0);
        size_prefix();
        emit8(cb, 0x0F), emit8(cb, w == 1 ? 0xB0 : 0xB1), emit8(cb, 0x11);  // lock cmpxchg [rcx], dl|dx|edx|rdx
        emit_setcc(cb, CC_E);
        emit_movzx_rax_al(cb);
        st(ctx, in->dst, RAX);
        break;
    }
}

// Operations of the stack-slot path whose code ends with the store of their
// result (st) and has no label after it: the next instruction may take the
// result from the register it was stored from.
static bool ends_with_store(u32 op) {
    switch (op) {
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_FN_ADDR: case TAC_ADD: case TAC_SUB: case TAC_MUL:
    case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_DIV: case TAC_MOD: case TAC_SHL: case TAC_SHR:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
    case TAC_LOAD: case TAC_STORE: case TAC_LOCAL_ADDR: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_CAST:
    case TAC_LOAD_GLOBAL: case TAC_GLOBAL_ADDR: case TAC_ALLOCA: case TAC_FSQRT: case TAC_MULHI:
        return true;
    default: return false;
    }
}

// A jump (cc: CC_ALWAYS) or conditional jump to a block. On the stack-slot
// path blocks are laid out in order, so a block at or before the current
// one is placed: rel8 when it reaches.
enum : u32 { CC_ALWAYS = 0x10 };
static void jump_block(X64Context *ctx, u32 cc, u32 block) {
    CodegenResult *cb = ctx->code;
    if (!ctx->plan && block <= ctx->current_block && block < ctx->block_offset_count) {
        i64 rel = static_cast<i64>(ctx->block_offset[block]) - (static_cast<i64>(cb->code_len) + 2);
        if (rel >= -128) {
            emit8(cb, cc == CC_ALWAYS ? 0xEB : 0x70 + cc), emit8(cb, static_cast<u32>(rel) & 0xFF);
            return;
        }
    }
    if (cc == CC_ALWAYS) x_jmp_block(ctx, block);
    else add_fixup(ctx, FIXUP_BLOCK, x_jcc32(cb, cc), block);
}

// A branch on a value whose truth is condition cc of the flags: to B when
// it holds, else to the block in extra; no jump to the block laid out next.
static void emit_branch_cc(X64Context *ctx, const TacInstr *in, u32 cc) {
    u32 yes = static_cast<u32>(in->b.value), no = in->extra, next = ctx->plan ? TAC_NONE : ctx->fallthrough;
    if (next != TAC_NONE && yes == next) {
        jump_block(ctx, cc ^ 1, no);
    } else if (next != TAC_NONE && no == next) {
        jump_block(ctx, cc, yes);
    } else {
        jump_block(ctx, cc ^ 1, no);
        jump_block(ctx, CC_ALWAYS, yes);
    }
}

static void emit_instr_op(X64Context *ctx, const TacInstr *in);

// Whether in is the one read of v, a register the previous instruction
// stored last, so that its store may go once in takes v from the register.
// Jumps and branches are left out: their rel8 forms are measured from
// where they lie.
static bool sole_reader(const X64Context *ctx, const TacInstr *in, u32 v) {
    if (!ctx->all_reads || v >= ctx->reg_count || ctx->all_reads[v] != 1 || ctx->def_count[v] != 1 ||
        v < ctx->fn->param_count || in->op == TAC_ARG || in->op == TAC_JUMP || in->op == TAC_BRANCH)
        return false;
    u32 r[4], n = codegen_reads_of(ctx->module, in, r);
    for (u32 q = 0; q < n; q++)
        if (r[q] == v) return true;
    return false;
}

// Takes the n bytes at `at` out of the code emitted since, moving what
// follows and the offsets recorded meanwhile (fixups from index fix0 on).
static void cut_bytes(X64Context *ctx, u32 at, u32 n, u32 fix0) {
    CodegenResult *cb = ctx->code;
    memmove(cb->code + at, cb->code + at + n, cb->code_len - at - n);
    cb->code_len -= n;
    for (u32 i = fix0; i < ctx->fixup_count; i++)
        if (ctx->fixups[i].offset >= at + n) ctx->fixups[i].offset -= n;
    u32 *ends[3] = {&ctx->last_st_end, &ctx->last_st_start, &ctx->cmp_end};
    for (u32 *e : ends)
        if (*e != UINT32_MAX && *e >= at + n) *e -= n;
}

void emit_instr(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    u32 cut_at = 0, cut_len = 0, fix0 = ctx->fixup_count;
    if (!ctx->plan && cb->code_len == ctx->kept_end && ctx->last_st_end == ctx->kept_end &&
        sole_reader(ctx, in, ctx->kept_value)) {
        cut_at = ctx->last_st_start, cut_len = ctx->last_st_end - ctx->last_st_start;
        ctx->watch_value = ctx->kept_value, ctx->watch_reads = 0;
    }
    ctx->instr_start = cb->code_len;
    emit_instr_op(ctx, in);
    ctx->instr_start = UINT32_MAX;
    if (ctx->plan) return;
    // The value came from the register alone: its slot is never read.
    if (cut_len && ctx->watch_reads == 0) cut_bytes(ctx, cut_at, cut_len, fix0);
    ctx->watch_value = TAC_NONE;
    if (in->op == TAC_ARG) return;  // emits nothing: what is known stays so
    if (ctx->last_st_end == ctx->code->code_len && ends_with_store(in->op)) {
        ctx->kept_value = ctx->last_st_value, ctx->kept_reg = ctx->last_st_reg, ctx->kept_end = ctx->last_st_end;
    } else {
        ctx->kept_end = UINT32_MAX;
    }
}

static void emit_instr_op(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    switch (in->op) {
    case TAC_CONST_INT:
        if (x_known(ctx, in->dst, nullptr)) break;  // read as an immediate wherever it is read
        // Into the slot as one instruction when it fits 32 bits; else
        // through rax by the shortest form (xor clobbers the flags, which
        // no instruction of the stack-slot path carries in).
        if (!ctx->plan && x_store_const_slot(ctx, in->dst, in->a.value)) break;
        if (!ctx->plan && in->a.value == 0) emit8(cb, 0x31), emit8(cb, 0xC0);  // xor eax,eax
        else emit_mov_imm(cb, RAX, static_cast<u64>(in->a.value));
        st(ctx, in->dst, RAX);
        break;
    case TAC_CONST_STR:
        emit_rip_lea(ctx, FIXUP_STRING, static_cast<u32>(in->a.value));
        st(ctx, in->dst, RAX);
        break;
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
        emit_arith(ctx, in);
        break;
    case TAC_DIV: case TAC_MOD:
        emit_divide(ctx, in);
        break;
    case TAC_SHL: case TAC_SHR:
        emit_shift(ctx, in);
        break;
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        emit_compare(ctx, in);
        break;
    case TAC_CALL: case TAC_CALL_IND:
        emit_call_instr(ctx, in);
        break;
    case TAC_ARG:
        if (in->b.value >= 0 && in->b.value <= 63) {
            ctx->pending_args[in->b.value] = static_cast<u32>(in->a.value);
            if (ctx->pending_arg_count < in->b.value + 1) ctx->pending_arg_count = static_cast<u32>(in->b.value) + 1;
        }
        break;
    case TAC_RET:
        emit_ret_instr(ctx, in);
        break;
    case TAC_FN_ADDR:
        emit_rip_lea(ctx, FIXUP_CALL, static_cast<u32>(in->a.value));
        st(ctx, in->dst, RAX);
        break;
    case TAC_JUMP:
        if (ctx->plan || ctx->fallthrough == TAC_NONE || static_cast<u32>(in->a.value) != ctx->fallthrough)
            jump_block(ctx, CC_ALWAYS, static_cast<u32>(in->a.value));
        break;
    case TAC_BRANCH: {
        if (in->a_kind == TAC_OPND_IMM) {
            u32 to = in->a.value ? static_cast<u32>(in->b.value) : in->extra;
            if (ctx->plan || ctx->fallthrough == TAC_NONE || to != ctx->fallthrough) jump_block(ctx, CC_ALWAYS, to);
            break;
        }
        // Right after the compare of its value, the flags still say it.
        u32 v = static_cast<u32>(in->a.value);
        if (!ctx->plan && cb->code_len == ctx->cmp_end && v == ctx->cmp_value) {
            emit_branch_cc(ctx, in, ctx->cmp_cc);
            break;
        }
        ld(ctx, RAX, v);
        emit_test_rax_rax(cb);
        emit_branch_cc(ctx, in, CC_NE);
        break;
    }
    case TAC_LOAD:
        ld(ctx, RAX, ctx->reg_count + static_cast<u32>(in->a.value));
        st(ctx, in->dst, RAX);
        break;
    case TAC_STORE:
        ld_opnd(ctx, RAX, tac_b(in));
        st(ctx, ctx->reg_count + static_cast<u32>(in->a.value), RAX);
        break;
    case TAC_ALLOCA: {
        // A vector in an XMM register or a vector slot starts as sixteen
        // zero bytes, unless its first use overwrites all of them.
        u32 home = x_vec_xmm(ctx, in->dst), k = x_vec_slot(ctx, in->dst);
        if (home != 255 || k != 255) {
            if (ctx->no_zero_init) break;
            u32 x = home != 255 ? home : 4;
            emit_sse_rr(cb, 0x66, 0xEF, x, x, 0);
            if (home == 255) emit_movdqu_rbp(cb, true, x, ctx->vec_slot_base - 16 * static_cast<i32>(k));
            break;
        }
        u64 size = in->a.value > 0 ? static_cast<u64>(in->a.value) : 0;
        i32 at = x_take_temp(ctx, static_cast<u32>(size));
        emit_lea(cb, RAX, RBP, at);
        emit_zero_block(cb, size);
        st(ctx, in->dst, RAX);
        break;
    }
    case TAC_LOCAL_ADDR:
        if (in->a.value < 0 || static_cast<u64>(in->a.value) >= ctx->fn->local_count) {
            x_refuse(ctx, "an operand names a local the function does not have");
            break;
        }
        emit_lea(cb, RAX, RBP, var_slot(ctx, ctx->reg_count + static_cast<u32>(in->a.value)));
        st(ctx, in->dst, RAX);
        break;
    case TAC_LOAD_FIELD: {
        u32 w = width_of(in->extra & 0xFF);
        ld_opnd(ctx, RAX, tac_a(in));
        emit_load_at_rax(cb, w, (in->extra & TAC_LOAD_FIELD_SIGNED) != 0, in->b.value);
        st(ctx, in->dst, RAX);
        break;
    }
    case TAC_STORE_FIELD: {
        u32 w = in->extra >= 0x10000000u ? width_of(in->extra >> 28) : 8;
        if (store_kept(ctx, in, w, in->extra & TAC_STORE_FIELD_OFFSET_MASK)) break;
        ld_pair(ctx, in);
        emit_store_at_rax(cb, w, in->extra & TAC_STORE_FIELD_OFFSET_MASK);
        break;
    }
    case TAC_LOAD_PTR: case TAC_LOAD_VOLATILE: {
        u32 w = width_of(in->extra), norm = 0;
        bool sign = x_ptr_load_sign(x_reg_kind(ctx, in->dst), w, &norm);
        ld_opnd(ctx, RAX, tac_a(in));
        emit_load_at_rax(cb, w, sign, 0);
        if (norm) emit_normalize_int_reg(cb, RAX, norm);
        st(ctx, in->dst, RAX);
        break;
    }
    case TAC_STORE_PTR: case TAC_STORE_VOLATILE:
        if (store_kept(ctx, in, width_of(in->extra), 0)) break;
        ld_pair(ctx, in);
        emit_store_at_rax(cb, width_of(in->extra), 0);
        break;
    case TAC_CAST:
        emit_cast(ctx, in);
        break;
    case TAC_LOAD_GLOBAL:
        if (global_is_block(ctx, in->a.value)) {
            emit_rip_lea(ctx, FIXUP_GLOBAL, static_cast<u32>(in->a.value));
        } else {
            emit8(cb, 0x48), emit8(cb, 0x8B), emit8(cb, 0x05);
            add_fixup(ctx, FIXUP_GLOBAL, cb->code_len, static_cast<u32>(in->a.value));
            emit32(cb, 0);
        }
        st(ctx, in->dst, RAX);
        break;
    case TAC_STORE_GLOBAL:
        ld_opnd(ctx, RAX, tac_b(in));
        emit8(cb, 0x48), emit8(cb, 0x89), emit8(cb, 0x05);
        add_fixup(ctx, FIXUP_GLOBAL, cb->code_len, static_cast<u32>(in->a.value));
        emit32(cb, 0);
        break;
    case TAC_GLOBAL_ADDR:
        emit_rip_lea(ctx, FIXUP_GLOBAL, static_cast<u32>(in->a.value));
        st(ctx, in->dst, RAX);
        break;
    case TAC_HEAP_ALLOC: case TAC_HEAP_FREE: case TAC_STRING_COPY: case TAC_STRING_DROP:
    case TAC_STRING_CONCAT: case TAC_STRING_APPEND: case TAC_STRING_EQ: case TAC_INT_TO_STR:
        emit_string_instr(ctx, in);
        break;
    case TAC_TRAP:
        emit8(cb, 0x0F), emit8(cb, 0x0B);
        break;
    case TAC_VEC: case TAC_VEC_GET:
        emit_vec(ctx, in);
        break;
    case TAC_CPUID:
        emit8(cb, 0x53), emit8(cb, 0x31), emit8(cb, 0xC9);
        if (in->a.value == -1) {
            static const u8 k_xg[] = {0x0F, 0x01, 0xD0, 0x48, 0xC1, 0xE2, 0x20, 0x89, 0xC0, 0x48, 0x09, 0xD0};
            emit_bytes(cb, k_xg, sizeof k_xg);
        } else {
            emit8(cb, 0xB8), emit32(cb, static_cast<u32>(in->a.value));
            emit8(cb, 0x0F), emit8(cb, 0xA2);
            static const u8 k_bx[] = {0x48, 0xC1, 0xE3, 0x20, 0x89, 0xC0, 0x48, 0x09, 0xD8};
            static const u8 k_dx[] = {0x48, 0xC1, 0xE2, 0x20, 0x89, 0xC8, 0x48, 0x09, 0xD0};
            if (in->b.value == 0) emit_bytes(cb, k_bx, sizeof k_bx);
            else emit_bytes(cb, k_dx, sizeof k_dx);
        }
        emit8(cb, 0x5B);
        st(ctx, in->dst, RAX);
        break;
    case TAC_MOVE_BYTES:
        emit_move_bytes(ctx, in);
        break;
    case TAC_FILL_BYTES:
        emit_fill_bytes(ctx, in);
        break;
    case TAC_FSQRT: {
        bool s = in->extra == 4 || x_reg_kind(ctx, in->dst) == RK_F32;
        ld_opnd(ctx, RAX, tac_a(in));
        emit_mov_xmm_gpr(cb, 0, RAX, s);
        emit8(cb, s ? 0xF3 : 0xF2), emit8(cb, 0x0F), emit8(cb, 0x51), emit8(cb, 0xC0);
        emit_mov_gpr_xmm(cb, RAX, 0, s);
        st(ctx, in->dst, RAX);
        break;
    }
    case TAC_MULHI:
        ld_opnd(ctx, RAX, tac_a(in));
        ld_opnd(ctx, RCX, tac_b(in));
        emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, in->extra ? 0xE1 : 0xE9);
        st(ctx, in->dst, RDX);
        break;
    case TAC_ADDC:
        ld_opnd(ctx, RAX, tac_a(in));
        ld_opnd(ctx, RCX, tac_b(in));
        ld(ctx, RDX, in->extra_reg);
        emit8(cb, 0x48), emit8(cb, 0xF7), emit8(cb, 0xDA);  // neg rdx: carry in CF
        // adc / sbb rax, rcx in their r/m64, r64 forms (11 /r, 19 /r)
        emit8(cb, 0x48), emit8(cb, (in->extra & TAC_ADDC_SUB) ? 0x19 : 0x11), emit8(cb, 0xC8);
        if (in->extra & TAC_ADDC_CARRY_OUT) {
            emit_setcc(cb, CC_B);
            emit_movzx_rax_al(cb);
        }
        st(ctx, in->dst, RAX);
        break;
    case TAC_ATOMIC_LOAD: case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS:
        emit_atomic(ctx, in);
        break;
    default:  // asm, cpu_features, yield and unknown operations emit nothing
        break;
    }
}
