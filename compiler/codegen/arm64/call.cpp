// Calls and returns between generated functions: x0-x7 and s0-s7/d0-d7 carry
// the first eight arguments of each class, the rest go on the stack in
// argument order; results come back in x0 (s0/d0 for floats, x1:x0 for a
// pair). Callee-saved registers are saved above the frame record.
#include "a64.h"

static bool is_float(u32 k) { return k == RK_F32 || k == RK_F64; }
static bool is_pair(u32 k) { return k == RK_OPTIONAL || k == RK_FALLIBLE; }

// The preserved registers the homes use, from x29 + 16 upward in register
// order, two at a time.
void a64_saves(A64GenContext *ctx, bool load) {
    A64Code *c = ctx->code;
    u32 regs[10], n = 0;
    for (u32 r = 19; r <= 28; r++)
        if (ctx->callee_used >> r & 1) regs[n++] = r;
    for (u32 k = 0; k < n; k += 2) {
        u32 off = 16 + 8 * k;
        if (k + 1 < n) emit32(c, (load ? 0xA9400000u : 0xA9000000u) | (off / 8) << 15 | regs[k + 1] << 10 | 29u << 5 | regs[k]);
        else emit_ls(c, load ? 0xF9400000 : 0xF9000000, 8, regs[k], 29, static_cast<i32>(off));
    }
}

void emit_epilogue(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    if (ctx->frameless) return emit32(c, 0xd65f03c0);  // ret
    a64_saves(ctx, true);
    if (ctx->locals_size) emit32(c, 0x910003bf);  // mov sp, x29
    u32 n = ctx->save_size + 16;
    if (n <= 504) {
        emit32(c, 0xa8c07bfd | (n / 8) << 15);  // ldp x29, x30, [sp], #n
    } else {
        emit32(c, 0xa9407bfd);  // ldp x29, x30, [sp]
        emit_addsub_imm(c, false, 31, 31, n);
    }
    emit32(c, 0xd65f03c0);  // ret
}

void emit_call_fn(A64GenContext *ctx, u32 f) {
    A64Code *c = ctx->code;
    const TacModule *m = ctx->module;
    if (f < m->fn_count && !m->fns[f].block_count && !m->fns[f].asm_code) {
        add_fixup(ctx, FIXUP_IMPORT_SLOT, emit_adrp(c, 16), f);
        emit_add_pageoff(c, 16, 16);
        emit32(c, 0xf9400210);  // ldr x16, [x16]
        emit_blr(c);
    } else {
        add_fixup(ctx, FIXUP_CALL, emit_bl(c), f);
    }
}

// A float between a float home and an argument or result register: what
// goes through x with fmov s, w takes the low 32 bits for an f32.
static void fp_copy(A64Code *c, u32 kind, u32 d, u32 n) {
    emit32(c, (kind == RK_F32 ? 0x1e204000u : 0x1e604000u) | n << 5 | d);  // fmov sd, sn / dd, dn
}

// The kind that places argument i: the callee's parameter when the callee is
// known (it reads the register of its parameter's class, whatever class the
// caller's register has; the bits move), else the argument's own.
static u32 arg_kind(const A64GenContext *ctx, i32 callee, u32 i) {
    const TacModule *m = ctx->module;
    if (callee >= 0 && static_cast<u32>(callee) < m->fn_count && m->fns[callee].block_count &&
        i < m->fns[callee].param_count)
        return codegen_value_kind(&m->fns[callee], i);
    return a_kind(ctx, ctx->args[i]);
}

// Places the collected arguments; returns the bytes of the stack area.
static u32 place_args(A64GenContext *ctx, u32 count, i32 callee) {
    A64Code *c = ctx->code;
    u32 ni = 0, nf = 0, m = 0;
    u8 pos[64];
    u8 on_stack[64];
    for (u32 i = 0; i < count; i++) {
        bool fl = is_float(arg_kind(ctx, callee, i));
        u32 &k = fl ? nf : ni;
        on_stack[i] = k >= 8;
        pos[i] = static_cast<u8>(k >= 8 ? m++ : k);
        k++;
    }
    u32 area = (8 * m + 15) & ~15u;
    if (area) emit_addsub_imm(c, true, 31, 31, area);
    for (u32 i = 0; i < count; i++)
        if (on_stack[i]) {
            ld(ctx, 9, ctx->args[i]);
            emit_ls(c, 0xf9000000, 8, 9, 31, 8 * pos[i]);
        }
    for (u32 i = 0; i < count; i++) {
        if (on_stack[i]) continue;
        u32 k = arg_kind(ctx, callee, i);
        if (is_float(k) && is_float(a_kind(ctx, ctx->args[i])) && a_fp_home(ctx, ctx->args[i]) != 255) {
            fp_copy(c, k, pos[i], a_fp_home(ctx, ctx->args[i]));
        } else if (is_float(k)) {
            ld(ctx, 9, ctx->args[i]);
            if (k == RK_F32) emit_fmov_s_w(c, pos[i], 9);
            else emit_fmov_d_x(c, pos[i], 9);
        } else {
            ld(ctx, pos[i], ctx->args[i]);
        }
    }
    return area;
}

// The result of a call into dst: floats from s0/d0, a pair into the 16
// bytes dst points at, anything else from x0.
static void take_result(A64GenContext *ctx, u32 dst, u32 kind, bool pair) {
    A64Code *c = ctx->code;
    if (is_float(kind) && !pair && dst != TAC_NONE && a_fp_home(ctx, dst) != 255) return fp_copy(c, kind, a_fp_home(ctx, dst), 0);
    if (kind == RK_F32) emit_fmov_w_s(c, 0, 0);
    else if (kind == RK_F64) emit_fmov_x_d(c, 0, 0);
    if (dst == TAC_NONE) return;
    if (pair) {
        ld(ctx, 2, dst);
        emit32(c, 0xf9000041);  // str x1, [x2]
        emit32(c, 0xf9000440);  // str x0, [x2, #8]
    } else {
        st(ctx, dst, 0);
    }
}

static u32 arg_count_of(A64GenContext *ctx, const TacInstr *in) {
    if (in->extra > 64 || in->extra > ctx->arg_count) {
        a_refuse(ctx, in->extra > 64 ? "a call passes more than 64 arguments" : "a call has fewer arguments than it passes");
        return 0;
    }
    return in->extra;
}

void a_emit_call(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    const TacModule *m = ctx->module;
    if (in->op == TAC_CALL) {
        u32 f = static_cast<u32>(in->a.value);
        if (in->a_kind != TAC_OPND_IMM || in->a.value < 0 || f >= m->fn_count) {
            a_refuse(ctx, "a call names a function the module does not have");
            return;
        }
        if (m->fns[f].cabi_sig) {
            a64_emit_cabi_call(ctx, in, m->fns[f].cabi_sig, static_cast<i32>(f));
            ctx->arg_count = 0;
            return;
        }
        u32 area = place_args(ctx, arg_count_of(ctx, in), static_cast<i32>(f));
        emit_call_fn(ctx, f);
        if (area) emit_addsub_imm(c, false, 31, 31, area);
        u32 rk = m->fns[f].ret_kind;
        take_result(ctx, in->dst, rk, is_pair(rk));
        ctx->arg_count = 0;
        return;
    }
    if (in->b_kind == TAC_OPND_IMM && in->b.value >= 1 && static_cast<u64>(in->b.value) <= m->cabi_sig_count &&
        m->cabi_sigs[in->b.value - 1]) {
        a64_emit_cabi_call(ctx, in, m->cabi_sigs[in->b.value - 1], -1);
        ctx->arg_count = 0;
        return;
    }
    bool pair = in->b_kind == TAC_OPND_IMM && in->b.value == -1;
    if (in->dst != TAC_NONE && !pair && is_pair(a_kind(ctx, in->dst))) {
        a_refuse(ctx, "a call through a function value returns an optional or `T or E` pair without the pair marker");
        return;
    }
    u32 area = place_args(ctx, arg_count_of(ctx, in), -1);
    ld_opnd(ctx, 16, tac_a(in));
    emit_blr(c);
    if (area) emit_addsub_imm(c, false, 31, 31, area);
    u32 rk = in->dst != TAC_NONE ? a_kind(ctx, in->dst) : RK_I64;
    take_result(ctx, in->dst, rk, pair);
    ctx->arg_count = 0;
}

void a_emit_ret(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    const TacFn *f = ctx->fn;
    if (f->c_entry && f->cabi_sig) {
        a64_emit_cabi_entry_return(ctx, in);
        emit_epilogue(ctx);
        return;
    }
    if (in->a_kind == TAC_OPND_REG || in->a_kind == TAC_OPND_IMM) {
        u32 k = f->ret_kind;
        if (is_pair(k)) {
            ld_opnd(ctx, 2, tac_a(in));
            emit32(c, 0xf9400041);  // ldr x1, [x2]
            emit32(c, 0xf9400440);  // ldr x0, [x2, #8]
        } else if (is_float(k) && in->a_kind == TAC_OPND_REG && a_fp_home(ctx, static_cast<u32>(in->a.value)) != 255) {
            fp_copy(c, k, 0, a_fp_home(ctx, static_cast<u32>(in->a.value)));
            // The bits in x0 too, as a return through x0 leaves them in both.
            if (k == RK_F32) emit_fmov_w_s(c, 0, 0);
            else emit_fmov_x_d(c, 0, 0);
        } else {
            ld_opnd(ctx, 0, tac_a(in));
            if (k == RK_F32) emit_fmov_s_w(c, 0, 0);
            else if (k == RK_F64) emit_fmov_d_x(c, 0, 0);
            // A float register returned as an integer: its bits go to d0 as
            // well, for a caller through a pointer that takes a float there.
            else if (in->a_kind == TAC_OPND_REG && is_float(a_kind(ctx, static_cast<u32>(in->a.value))))
                emit_fmov_d_x(c, 0, 0);
        }
    } else {
        emit_mov_imm(c, 0, 0);
    }
    emit_epilogue(ctx);
}
