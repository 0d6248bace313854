// The instruction selector: every operand is loaded into a scratch register
// (x0, x1; s0/d0, s1/d1), the operation runs there and the result goes back
// to its slot. Each operation means what it means in the virtual machine:
// narrow operands are extended by their own kind before divisions, right
// shifts and comparisons, u64 operands make the operation unsigned, a zero
// divisor traps, and alloca blocks start zeroed.
#include <cstdio>

#include "a64.h"

static bool is_float(u32 k) { return k == RK_F32 || k == RK_F64; }
static bool is_narrow(u32 k) { return (k >= RK_I8 && k <= RK_I32) || (k >= RK_U8 && k <= RK_U32); }

static u32 opnd_kind(const A64GenContext *ctx, const TacOperand &o) {
    return o.kind == TAC_OPND_REG ? a_kind(ctx, static_cast<u32>(o.value)) : RK_I64;
}

static bool unsigned_op(const A64GenContext *ctx, const TacInstr *in) {
    return (in->a_kind == TAC_OPND_REG && opnd_kind(ctx, tac_a(in)) == RK_U64) ||
           (in->b_kind == TAC_OPND_REG && opnd_kind(ctx, tac_b(in)) == RK_U64);
}

i32 a_save_slot_offset(const A64GenContext *ctx, u32 r) {
    u32 k = ctx->save_slot_base + static_cast<u32>(__builtin_popcount(ctx->save_mask & ((1u << r) - 1)));
    return -8 * (static_cast<i32>(k) + 1);
}

static bool value_ok(A64GenContext *ctx, u32 v) {
    if (v < ctx->fn->reg_count + ctx->fn->local_count) return true;
    a_refuse(ctx, "an operand names a register or local the function does not have");
    return false;
}

// On the optimising path a value lives in its home register, or is a
// constant, or stays in its slot.
void a_ld_slow(A64GenContext *ctx, u32 d, u32 v) {
    if (!value_ok(ctx, v)) return;
    if (ctx->homes_on && v < ctx->vreg_count) {
        if (ctx->vreg_is_const[v]) return emit_mov_imm(ctx->code, d, static_cast<u64>(ctx->vreg_const[v]));
        if (a_fp_home(ctx, v) != 255) return a_fp_to_gpr(ctx, d, v);
        u32 h = ctx->vreg_reg[v];
        if (h != 255) {
            if (h != d) emit_mov_reg(ctx->code, d, h);
            return;
        }
    }
    emit_slot_ls(ctx->code, 0xF9400000, d, a_slot_offset(ctx, v));
}

void a_st_slow(A64GenContext *ctx, u32 v, u32 r) {
    if (v == TAC_NONE) return;
    if (!value_ok(ctx, v)) return;
    if (ctx->homes_on && v < ctx->vreg_count) {
        if (ctx->vreg_is_const[v]) return;  // its only definitions are its constant
        if (ctx->vreg_unread && ctx->vreg_unread[v]) return;
        if (a_fp_home(ctx, v) != 255) return a_gpr_to_fp(ctx, v, r);
        u32 h = ctx->vreg_reg[v];
        if (h != 255) {
            if (r == 31) emit_mov_imm(ctx->code, h, 0);
            else if (h != r) emit_mov_reg(ctx->code, h, r);
            return;
        }
    }
    emit_slot_ls(ctx->code, 0xF9000000, r, a_slot_offset(ctx, v));
}

u32 a_fp_home(const A64GenContext *ctx, u32 v) {
    return ctx->vreg_fp && ctx->homes_on && v < ctx->vreg_count ? ctx->vreg_fp[v] : 255;
}

// A float home holds in its d view the 64 bits a general register would:
// an f32 value's upper half is whatever its definition left there (zero
// after float arithmetic, the sign after a 4-byte load), as in a slot.
void a_fp_to_gpr(A64GenContext *ctx, u32 d, u32 v) {
    emit32(ctx->code, 0x9e660000 | a_fp_home(ctx, v) << 5 | d);  // fmov xd, dh
}

void a_gpr_to_fp(A64GenContext *ctx, u32 v, u32 r) {
    emit32(ctx->code, 0x9e670000 | r << 5 | a_fp_home(ctx, v));  // fmov dh, xr
}

void a_frame_addr(A64GenContext *ctx, u32 d, i32 off) {
    if (off < 0) emit_addsub_imm(ctx->code, true, d, 29, static_cast<u32>(-off));
    else emit_addsub_imm(ctx->code, false, d, 29, static_cast<u32>(off));
}

i32 a_take_temp(A64GenContext *ctx, u32 size) {
    u32 top = (ctx->temp_top + size + 15) & ~15u;
    if (top > ctx->temp_limit) {
        a_refuse(ctx, "the frame has no room for a temporary it needs");
        return a_slot_offset(ctx, 0);
    }
    ctx->temp_top = top;
    return -static_cast<i32>(ctx->slot_area + top);
}

void a_adrp_add(A64GenContext *ctx, u32 d, u32 kind, u32 target) {
    add_fixup(ctx, kind, emit_adrp(ctx->code, d), target);
    emit_add_pageoff(ctx->code, d, d);
}

u32 a_add_string(A64GenContext *ctx, const char *bytes, u32 len) {
    u32 i = codegen_add_string(ctx->arena, ctx->result, &ctx->str_cap, bytes, len);
    if (i != TAC_NONE) return ctx->local_strings ? i | A64_LOCAL_STRING : i;
    a_refuse_oom(ctx);
    return 0;
}

void a_emit_trap(A64GenContext *ctx, const char *what, const SourcePos *pos) {
    A64Code *c = ctx->code;
    if (ctx->trap_fn >= 0) {
        char text[600];
        u32 len = codegen_trap_text(text, sizeof text, what, pos);
        a_adrp_add(ctx, 0, FIXUP_STRING, a_add_string(ctx, text, len));
        emit_mov_imm(c, 1, len);
        emit_call_fn(ctx, static_cast<u32>(ctx->trap_fn));
    }
    emit32(c, 0xd4200000);  // brk #0: the routine does not return
}



void a_patch(A64Code *c, u32 at, u32 target) {
    if (!a64_patch_branch(c, at, target)) a64_fail(c, "a branch inside one instruction does not reach");
}

void a_land(A64Code *c, u32 at) { a_patch(c, at, c->len); }

u32 a_bcond(A64Code *c, u32 cond) {
    u32 at = c->len;
    emit32(c, 0x54000000 | cond);
    return at;
}

// 0 integer, 1 f32, 2 f64: float when A's or else B's kind is a float; f32 when A's is.
static inline int float_sel(const A64GenContext *ctx, const TacInstr *in) {
    u32 ka = opnd_kind(ctx, tac_a(in)), kb = opnd_kind(ctx, tac_b(in));
    if (!is_float(ka) && !is_float(kb)) return 0;
    return ka == RK_F32 ? 1 : 2;
}

static void float_operands(A64GenContext *ctx, const TacInstr *in, bool f32) {
    A64Code *c = ctx->code;
    ld_opnd(ctx, 0, tac_a(in));
    ld_opnd(ctx, 1, tac_b(in));
    if (f32) emit_fmov_s_w(c, 0, 0), emit_fmov_s_w(c, 1, 1);
    else emit_fmov_d_x(c, 0, 0), emit_fmov_d_x(c, 1, 1);
}

static void float_result(A64GenContext *ctx, u32 dst, bool f32) {
    if (f32) emit_fmov_w_s(ctx->code, 0, 0);
    else emit_fmov_x_d(ctx->code, 0, 0);
    st(ctx, dst, 0);
}

static void emit_arith(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    int fs = float_sel(ctx, in);
    // Arithmetic on float registers; the logic operations work on their bits.
    bool float_op = in->op == TAC_ADD || in->op == TAC_SUB || in->op == TAC_MUL || in->op == TAC_DIV ||
                    in->op == TAC_MOD;
    if (fs && float_op) {
        float_operands(ctx, in, fs == 1);
        switch (in->op) {
        case TAC_ADD: fs == 1 ? emit_fadd_s(c) : emit_fadd(c); break;
        case TAC_SUB: fs == 1 ? emit_fsub_s(c) : emit_fsub(c); break;
        case TAC_MUL: fs == 1 ? emit_fmul_s(c) : emit_fmul(c); break;
        default: fs == 1 ? emit_fdiv_s(c) : emit_fdiv(c); break;
        }
        float_result(ctx, in->dst, fs == 1);
        return;
    }
    ld_opnd(ctx, 0, tac_a(in));
    ld_opnd(ctx, 1, tac_b(in));
    switch (in->op) {
    case TAC_ADD: emit_add_reg(c, 0, 0, 1); break;
    case TAC_SUB: emit_sub_reg(c, 0, 0, 1); break;
    case TAC_MUL: emit_mul_reg(c); break;
    case TAC_AND: emit_and_reg(c); break;
    case TAC_OR: emit_orr_reg(c); break;
    default: emit_eor_reg(c); break;
    }
    st(ctx, in->dst, 0);
}

static void emit_divide(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    if (float_sel(ctx, in)) return emit_arith(ctx, in);
    // A zero divisor traps as it does in the virtual machine. A64 division
    // gives INT64_MIN for INT64_MIN / -1 (remainder 0), as the machine does.
    ld_opnd(ctx, 1, tac_b(in));
    a64_normalize(c, 1, opnd_kind(ctx, tac_b(in)));
    u32 nonzero = emit_cbnz(c, 1);
    a_emit_trap(ctx, "division by zero", &in->pos);
    a_land(c, nonzero);
    ld_opnd(ctx, 0, tac_a(in));
    ld_opnd(ctx, 1, tac_b(in));
    a64_normalize(c, 0, opnd_kind(ctx, tac_a(in)));
    a64_normalize(c, 1, opnd_kind(ctx, tac_b(in)));
    if (unsigned_op(ctx, in)) emit_udiv_reg(c);
    else emit_sdiv_reg(c);
    if (in->op == TAC_DIV) {
        st(ctx, in->dst, 2);
    } else {
        emit32(c, 0x9b018040);  // msub x0, x2, x1, x0
        st(ctx, in->dst, 0);
    }
}

static void emit_shift(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    ld_opnd(ctx, 0, tac_a(in));
    ld_opnd(ctx, 1, tac_b(in));
    u32 k = opnd_kind(ctx, tac_a(in));
    if (in->op == TAC_SHL) {
        emit_lsl_reg(c);
    } else {
        a64_normalize(c, 0, k);
        if (k == RK_U8 || k == RK_U16 || k == RK_U32 || k == RK_U64) emit_lsr_reg(c);
        else emit_asr_reg(c);
    }
    st(ctx, in->dst, 0);
}

static void emit_compare(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    int fs = float_sel(ctx, in);
    u32 op = in->op, cond;
    if (fs) {
        float_operands(ctx, in, fs == 1);
        emit32(c, fs == 1 ? 0x1e212000 : 0x1e612000);  // fcmp s0, s1 / d0, d1
        // Unordered operands compare false except for cmp_ne.
        static const u32 k_fcond[6] = {A64_EQ, A64_NE, A64_LO, A64_LS, A64_GT, A64_GE};
        cond = k_fcond[op - TAC_CMP_EQ];
    } else {
        ld_opnd(ctx, 0, tac_a(in));
        ld_opnd(ctx, 1, tac_b(in));
        a64_normalize(c, 0, opnd_kind(ctx, tac_a(in)));
        a64_normalize(c, 1, opnd_kind(ctx, tac_b(in)));
        emit_cmp_reg(c, 0, 1);
        static const u32 k_scond[6] = {A64_EQ, A64_NE, A64_LT, A64_LE, A64_GT, A64_GE};
        static const u32 k_ucond[6] = {A64_EQ, A64_NE, A64_LO, A64_LS, A64_HI, A64_HS};
        cond = unsigned_op(ctx, in) ? k_ucond[op - TAC_CMP_EQ] : k_scond[op - TAC_CMP_EQ];
    }
    emit_cset(c, 0, cond);
    st(ctx, in->dst, 0);
}

static u32 width_of(u32 w) { return w == 1 || w == 2 || w == 4 ? w : 8; }


// Load of width w at [x0] into x0, sign- or zero-extended.
static void load_at_x0(A64Code *c, u32 w, bool sign) {
    switch (w) {
    case 4: emit32(c, sign ? 0xb9800000 : 0xb9400000); break;
    case 2: emit32(c, sign ? 0x79800000 : 0x79400000); break;
    case 1: emit32(c, sign ? 0x39800000 : 0x39400000); break;
    default: emit32(c, 0xf9400000); break;
    }
}

// Store of the low w bytes of x1 at [x0].
static void store_at_x0(A64Code *c, u32 w) {
    static const u32 k_str[4] = {0x39000001, 0x79000001, 0xb9000001, 0xf9000001};
    emit32(c, k_str[w == 1 ? 0 : w == 2 ? 1 : w == 4 ? 2 : 3]);
}

// x0 += off (any 64-bit offset).
static void add_offset(A64Code *c, i64 off) {
    if (off == 0) return;
    if (off > 0 && off <= 4095) return emit_addsub_imm(c, false, 0, 0, static_cast<u32>(off));
    if (off < 0 && off >= -4095) return emit_addsub_imm(c, true, 0, 0, static_cast<u32>(-off));
    emit_mov_imm(c, 9, static_cast<u64>(off));
    emit_add_reg(c, 0, 0, 9);
}

static void emit_cast(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
    bool fi = from >= RK_I8 && from <= RK_U64, ti = to >= RK_I8 && to <= RK_U64;
    ld_opnd(ctx, 0, tac_a(in));
    if (from == RK_F64 && to == RK_F32) {
        emit_fmov_d_x(c, 0, 0), emit_fcvt_s_d(c, 0, 0), emit_fmov_w_s(c, 0, 0);
    } else if (from == RK_F32 && to == RK_F64) {
        emit_fmov_s_w(c, 0, 0), emit_fcvt_d_s(c, 0, 0), emit_fmov_x_d(c, 0, 0);
    } else if (is_float(from) && ti) {
        if (from == RK_F32) emit_fmov_s_w(c, 0, 0);
        else emit_fmov_d_x(c, 0, 0);
        if (to == RK_U64) emit32(c, from == RK_F32 ? 0x9e390000 : 0x9e790000);  // fcvtzu
        else if (from == RK_F32) emit_fcvtzs_x_s(c);
        else emit_fcvtzs_x_d(c);
    } else if (fi && is_float(to)) {
        if (from == RK_U64) emit32(c, to == RK_F32 ? 0x9e230000 : 0x9e630000);  // ucvtf
        else if (to == RK_F32) emit_scvtf_s_x(c);
        else emit_scvtf_d_x(c);
        if (to == RK_F32) emit_fmov_w_s(c, 0, 0);
        else emit_fmov_x_d(c, 0, 0);
    } else if (fi && ti) {
        u32 k = is_narrow(to) ? to : is_narrow(from) ? from : 0;
        if (k) a64_normalize(c, 0, k);
    }
    st(ctx, in->dst, 0);
}

static bool global_is_block(const A64GenContext *ctx, i64 g) {
    return g >= 0 && static_cast<u64>(g) < ctx->module->global_count && ctx->module->globals[g].storage_size;
}

// Zeroes `size` bytes at the 16-aligned address in x0 (x1, x2 used).
static void zero_block(A64Code *c, u64 size) {
    u64 pairs = (size + 15) / 16;
    if (!pairs) return;
    emit_mov_reg(c, 1, 0);
    emit_mov_imm(c, 2, pairs);
    u32 loop = c->len;
    emit32(c, 0xa8817c3f);  // stp xzr, xzr, [x1], #16
    emit_addsub_imm(c, true, 2, 2, 1);
    u32 back = emit_cbnz(c, 2);
    a_patch(c, back, loop);
}

// Atomics through x9; widths 1 and 2 use the byte and halfword exclusive
// forms, so that neighbouring bytes are never rewritten.
static void emit_atomic(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    u32 w = in->extra == 1 || in->extra == 2 || in->extra == 4 ? in->extra : 8;
    u32 sz = w == 1 ? 0u : w == 2 ? 1u : w == 4 ? 2u : 3u;
    u32 kd = in->dst != TAC_NONE ? a_kind(ctx, in->dst) : RK_I64;
    bool zext = kd == RK_U8 || kd == RK_U16 || kd == RK_U32;
    auto widen = [&](u32 r) {
        if (w == 8 || zext) return;  // the narrow loads zero-extend already
        if (w == 4) emit_sxtw(c, r, r);
        else if (w == 2) emit_sxth(c, r, r);
        else emit_sxtb(c, r, r);
    };
    ld_opnd(ctx, 9, tac_a(in));
    switch (in->op) {
    case TAC_ATOMIC_LOAD:
        emit32(c, 0x08dffd20 | sz << 30);  // ldar w0|x0, [x9]
        widen(0);
        st(ctx, in->dst, 0);
        break;
    case TAC_ATOMIC_STORE:
        ld_opnd(ctx, 1, tac_b(in));
        emit32(c, 0x089ffd21 | sz << 30);  // stlr w1|x1, [x9]
        break;
    case TAC_ATOMIC_ADD: {
        ld_opnd(ctx, 1, tac_b(in));
        u32 loop = c->len;
        emit32(c, 0x085ffd20 | sz << 30);  // ldaxr
        emit_add_w(c, w == 8);
        emit32(c, 0x0810fd22 | sz << 30);  // stlxr w16, w2|x2, [x9]
        u32 back = c->len;
        emit32(c, 0x35000010);  // cbnz w16, #0: patched back to the loop
        a_patch(c, back, loop);
        widen(0);
        st(ctx, in->dst, 0);
        break;
    }
    default: {  // atomic_cas: 1 when the swap happened
        ld_opnd(ctx, 1, tac_b(in));
        ld(ctx, 2, in->extra_reg);
        // The expected value compared at the access width.
        if (w == 1) emit_uxtb(c, 1, 1);
        else if (w == 2) emit_uxth(c, 1, 1);
        u32 loop = c->len;
        emit32(c, 0x085ffd20 | sz << 30);
        emit_cmp_w(c, w == 8);
        u32 fail = a_bcond(c, A64_NE);
        emit32(c, 0x0810fd22 | sz << 30);
        u32 back = c->len;
        emit32(c, 0x35000010);
        a_patch(c, back, loop);
        emit32(c, 0x52800020);  // movz w0, #1
        u32 end = emit_b(c, 0);
        a_land(c, fail);
        emit_clrex(c);
        emit32(c, 0x52800000);  // movz w0, #0
        a_land(c, end);
        st(ctx, in->dst, 0);
        break;
    }
    }
}

void emit_instr(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    switch (in->op) {
    case TAC_CONST_INT:
        emit_mov_imm(c, 0, static_cast<u64>(in->a.value));
        st(ctx, in->dst, 0);
        break;
    case TAC_CONST_STR:
        a_adrp_add(ctx, 0, FIXUP_STRING, static_cast<u32>(in->a.value));
        st(ctx, in->dst, 0);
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
        a_emit_call(ctx, in);
        break;
    case TAC_ARG:
        if (in->b.value >= 0 && in->b.value <= 63) {
            ctx->args[in->b.value] = static_cast<u32>(in->a.value);
            if (ctx->arg_count < in->b.value + 1) ctx->arg_count = static_cast<u32>(in->b.value) + 1;
        } else {
            a_refuse(ctx, "a call passes more than 64 arguments");
        }
        break;
    case TAC_RET:
        a_emit_ret(ctx, in);
        break;
    case TAC_FN_ADDR:
        add_fixup(ctx, FIXUP_ADR, c->len, static_cast<u32>(in->a.value));
        emit32(c, 0x10000000);  // adr x0, #0: patched to the function
        st(ctx, in->dst, 0);
        break;
    case TAC_JUMP:
        add_fixup(ctx, FIXUP_BLOCK, emit_b(c, 0), static_cast<u32>(in->a.value));
        break;
    case TAC_BRANCH:
        if (in->a_kind == TAC_OPND_IMM) {
            add_fixup(ctx, FIXUP_BLOCK, emit_b(c, 0), in->a.value ? static_cast<u32>(in->b.value) : in->extra);
            break;
        }
        ld(ctx, 0, static_cast<u32>(in->a.value));
        if (ctx->long_branch) {
            // cbnz over an unconditional branch: the false edge reaches as far as b does.
            emit32(c, 0xb5000040);  // cbnz x0, #8: over the branch below
            add_fixup(ctx, FIXUP_BLOCK, emit_b(c, 0), in->extra);
        } else {
            add_fixup(ctx, FIXUP_BLOCK, emit_cbz(c, 0), in->extra);
        }
        add_fixup(ctx, FIXUP_BLOCK, emit_b(c, 0), static_cast<u32>(in->b.value));
        break;
    case TAC_LOAD: {
        if (in->a.value < 0 || static_cast<u64>(in->a.value) >= ctx->fn->local_count) {
            a_refuse(ctx, "an operand names a local the function does not have");
            break;
        }
        u32 v = ctx->fn->reg_count + static_cast<u32>(in->a.value);
        ld(ctx, 0, v);
        st(ctx, in->dst, 0);
        break;
    }
    case TAC_STORE:
        if (in->a.value < 0 || static_cast<u64>(in->a.value) >= ctx->fn->local_count) {
            a_refuse(ctx, "an operand names a local the function does not have");
            break;
        }
        ld_opnd(ctx, 0, tac_b(in));
        st(ctx, ctx->fn->reg_count + static_cast<u32>(in->a.value), 0);
        break;
    case TAC_ALLOCA: {
        if (a_vec_alloca(ctx, in, false)) break;
        u64 size = in->a.value > 0 ? static_cast<u64>(in->a.value) : 0;
        if (size > 0x10000000ull) {
            a_refuse(ctx, "an alloca is larger than a frame can hold");
            break;
        }
        a_frame_addr(ctx, 0, a_take_temp(ctx, static_cast<u32>(size)));
        zero_block(c, size);
        st(ctx, in->dst, 0);
        break;
    }
    case TAC_LOCAL_ADDR:
        if (in->a.value < 0 || static_cast<u64>(in->a.value) >= ctx->fn->local_count) {
            a_refuse(ctx, "an operand names a local the function does not have");
            break;
        }
        a_frame_addr(ctx, 0, a_slot_offset(ctx, ctx->fn->reg_count + static_cast<u32>(in->a.value)));
        st(ctx, in->dst, 0);
        break;
    case TAC_LOAD_FIELD:
        ld_opnd(ctx, 0, tac_a(in));
        add_offset(c, in->b.value);
        load_at_x0(c, width_of(in->extra & 0xFF), (in->extra & TAC_LOAD_FIELD_SIGNED) != 0);
        st(ctx, in->dst, 0);
        break;
    case TAC_STORE_FIELD: {
        u32 w = in->extra >= 0x10000000u ? width_of(in->extra >> 28) : 8;
        ld_opnd(ctx, 0, tac_a(in));
        ld_opnd(ctx, 1, tac_b(in));
        add_offset(c, in->extra & TAC_STORE_FIELD_OFFSET_MASK);
        store_at_x0(c, w);
        break;
    }
    case TAC_LOAD_PTR: case TAC_LOAD_VOLATILE: {
        u32 w = width_of(in->extra), norm = 0;
        bool sign = codegen_ptr_load_sign(in->dst != TAC_NONE ? a_kind(ctx, in->dst) : RK_I64, w, &norm);
        ld_opnd(ctx, 0, tac_a(in));
        load_at_x0(c, w, sign);
        if (norm) a64_normalize(c, 0, norm);
        st(ctx, in->dst, 0);
        break;
    }
    case TAC_STORE_PTR: case TAC_STORE_VOLATILE:
        ld_opnd(ctx, 0, tac_a(in));
        ld_opnd(ctx, 1, tac_b(in));
        store_at_x0(c, width_of(in->extra));
        break;
    case TAC_CAST:
        emit_cast(ctx, in);
        break;
    case TAC_LOAD_GLOBAL:
        a_adrp_add(ctx, 0, FIXUP_GLOBAL, static_cast<u32>(in->a.value));
        if (!global_is_block(ctx, in->a.value)) emit32(c, 0xf9400000);  // ldr x0, [x0]
        st(ctx, in->dst, 0);
        break;
    case TAC_STORE_GLOBAL:
        ld_opnd(ctx, 1, tac_b(in));
        a_adrp_add(ctx, 0, FIXUP_GLOBAL, static_cast<u32>(in->a.value));
        emit32(c, 0xf9000001);  // str x1, [x0]
        break;
    case TAC_GLOBAL_ADDR:
        a_adrp_add(ctx, 0, FIXUP_GLOBAL, static_cast<u32>(in->a.value));
        st(ctx, in->dst, 0);
        break;
    case TAC_HEAP_ALLOC: case TAC_HEAP_FREE: case TAC_STRING_COPY: case TAC_STRING_DROP:
    case TAC_STRING_CONCAT: case TAC_STRING_APPEND: case TAC_STRING_EQ: case TAC_INT_TO_STR:
        a_emit_string(ctx, in);
        break;
    case TAC_TRAP:
        emit32(c, 0xd4200000);  // brk #0
        break;
    case TAC_VEC: case TAC_VEC_GET:
        a_emit_vec(ctx, in);
        break;
    case TAC_MOVE_BYTES:
        emit_move_bytes(ctx, in);
        break;
    case TAC_FILL_BYTES:
        emit_fill_bytes(ctx, in);
        break;
    case TAC_FSQRT: {
        bool s = in->extra == 4 || (in->dst != TAC_NONE && a_kind(ctx, in->dst) == RK_F32);
        ld_opnd(ctx, 0, tac_a(in));
        if (s) emit_fmov_s_w(c, 0, 0);
        else emit_fmov_d_x(c, 0, 0);
        emit32(c, s ? 0x1e21c000 : 0x1e61c000);
        float_result(ctx, in->dst, s);
        break;
    }
    case TAC_MULHI:
        ld_opnd(ctx, 0, tac_a(in));
        ld_opnd(ctx, 1, tac_b(in));
        emit32(c, in->extra ? 0x9bc17c00 : 0x9b417c00);  // umulh / smulh x0, x0, x1
        st(ctx, in->dst, 0);
        break;
    case TAC_ADDC:
        ld_opnd(ctx, 0, tac_a(in));
        ld_opnd(ctx, 1, tac_b(in));
        ld(ctx, 2, in->extra_reg);
        if (in->extra & TAC_ADDC_SUB) {
            emit32(c, 0xeb0203ff);  // cmp xzr, x2: carry set when there is no borrow in
            emit32(c, 0xfa010000);  // sbcs x0, x0, x1
        } else {
            emit32(c, 0xf100045f);  // cmp x2, #1: carry set when the carry in is 1
            emit32(c, 0xba010000);  // adcs x0, x0, x1
        }
        if (in->extra & TAC_ADDC_CARRY_OUT) emit_cset(c, 0, (in->extra & TAC_ADDC_SUB) ? A64_LO : A64_HS);
        st(ctx, in->dst, 0);
        break;
    case TAC_ATOMIC_LOAD: case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS:
        emit_atomic(ctx, in);
        break;
    case TAC_YIELD:
        break;  // a hint on this path: nothing to do
    case TAC_CPUID:
        // There is no x86 CPUID on arm64: every query reads as 0.
        st(ctx, in->dst, 31);
        break;
    default:
        a_refuse(ctx, "an instruction has no ARM64 form");
        break;
    }
}
