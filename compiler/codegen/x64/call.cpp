// Calls between Zirk functions and returns on the stack-slot path: arguments
// in the target's C registers (Win64 by position, System V in order), stack
// arguments stored into the outgoing area (Win64) or pushed (System V),
// results in rax, xmm0, or rdx:rax for an optional or `T or E` pair.
#include "x64.h"

static const u32 k_win_regs[4] = {RCX, RDX, R8, R9};
static const u32 k_sysv_regs[6] = {RDI, RSI, RDX, RCX, R8, R9};

static bool is_float(u32 k) { return k == RK_F32 || k == RK_F64; }
static bool is_pair_kind(u32 k) { return k == RK_OPTIONAL || k == RK_FALLIBLE; }

i32 find_rt_fn(const TacModule *m, const char *name, u32 len) {
    for (u32 i = 0; m && i < m->fn_count; i++)
        if (zirk_same_bytes(m->fns[i].name, m->fns[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

static bool calls_through_slot(const X64Context *ctx, u32 f) {
    return f < ctx->module->fn_count && ctx->module->fns[f].block_count == 0 && !ctx->module->fns[f].asm_code &&
           ctx->target != ZIRK_TARGET_VEXO;
}

void emit_call_fn(X64Context *ctx, u32 f) {
    CodegenResult *cb = ctx->code;
    if (calls_through_slot(ctx, f)) {
        emit8(cb, 0xFF), emit8(cb, 0x15);
        add_fixup(ctx, FIXUP_IMPORT_SLOT, cb->code_len, f);
        emit32(cb, 0);
    } else {
        u32 at = emit_call_rel32(cb);
        add_fixup(ctx, FIXUP_CALL, at, f);
    }
}

// The kind that places argument i: the callee's parameter when the callee is
// known (it reads the register of its parameter's class, whatever class the
// caller's register has; the bits move), else the argument's own.
static u32 arg_kind(const X64Context *ctx, i32 callee, u32 i) {
    const TacModule *m = ctx->module;
    if (callee >= 0 && static_cast<u32>(callee) < m->fn_count && m->fns[callee].block_count &&
        i < m->fns[callee].param_count)
        return codegen_value_kind(&m->fns[callee], i);
    return x_reg_kind(ctx, ctx->pending_args[i]);
}

// Loads the arguments; returns the bytes pushed that the caller releases.
static u32 place_args(X64Context *ctx, u32 n, i32 callee) {
    CodegenResult *cb = ctx->code;
    if (n > 64) n = 64;
    const u32 *a = ctx->pending_args;
    if (x64_is_win(ctx->target)) {
        for (u32 i = 0; i < n && i < 4; i++) {
            u32 k = arg_kind(ctx, callee, i);
            if (is_float(k)) {
                ld(ctx, RAX, a[i]);
                emit_mov_xmm_gpr(cb, i, RAX, k == RK_F32);
            } else {
                ld(ctx, k_win_regs[i], a[i]);
            }
        }
        for (u32 i = 4; i < n; i++) {
            ld(ctx, RAX, a[i]);
            emit_store64(cb, RSP, 8 * static_cast<i32>(i), RAX);
        }
        return 0;
    }
    u8 where[64];  // 0..5 integer register, 16..23 xmm, 255 stack
    u32 ni = 0, nf = 0, ns = 0;
    for (u32 i = 0; i < n; i++) {
        bool fl = is_float(arg_kind(ctx, callee, i));
        if (fl && nf < 8) where[i] = static_cast<u8>(16 + nf++);
        else if (!fl && ni < 6) where[i] = static_cast<u8>(ni++);
        else where[i] = 255, ns++;
    }
    if (ns & 1) emit_sub_rsp_imm32(cb, 8);
    u32 pushed = 0;
    for (u32 i = n; i-- > 0;) {
        if (where[i] != 255 || pushed == ns) continue;
        ld(ctx, RAX, a[i]);
        emit_push(cb, RAX);
        pushed++;
    }
    for (u32 i = 0; i < n; i++) {
        if (where[i] == 255) continue;
        if (where[i] >= 16) {
            ld(ctx, RAX, a[i]);
            emit_mov_xmm_gpr(cb, where[i] - 16, RAX, arg_kind(ctx, callee, i) == RK_F32);
        } else {
            ld(ctx, k_sysv_regs[where[i]], a[i]);
        }
    }
    return 8 * ns + ((ns & 1) ? 8 : 0);
}

static void store_pair(X64Context *ctx, u32 dst) {
    CodegenResult *cb = ctx->code;
    ld(ctx, RCX, dst);
    emit8(cb, 0x48), emit8(cb, 0x89), emit8(cb, 0x51), emit8(cb, 0x00);  // mov [rcx],rdx
    emit8(cb, 0x48), emit8(cb, 0x89), emit8(cb, 0x41), emit8(cb, 0x08);  // mov [rcx+8],rax
}

void emit_call_instr(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    const TacModule *m = ctx->module;
    if (in->op == TAC_CALL) {
        bool known = in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count;
        u32 f = static_cast<u32>(in->a.value);
        if (!known) {
            x_refuse(ctx, "a call names a function the module does not have");
            return;
        }
        if (m->fns[f].cabi_sig) {
            emit_cabi_call(ctx, in, m->fns[f].cabi_sig, static_cast<i32>(f));
            return;
        }
        u32 pushed = place_args(ctx, in->extra, static_cast<i32>(f));
        emit_call_fn(ctx, f);
        if (pushed) emit_add_rsp_imm32(cb, pushed);
        u32 rk = m->fns[f].ret_kind;
        if (rk == RK_F32) emit_movd_eax_xmmN(cb, 0);
        else if (rk == RK_F64) emit_movq_rax_xmmN(cb, 0);
        if (in->dst != TAC_NONE) {
            if (rk == RK_OPTIONAL || rk == RK_FALLIBLE) store_pair(ctx, in->dst);
            else st(ctx, in->dst, RAX);
        }
        ctx->pending_arg_count = 0;
        return;
    }
    if (in->b_kind == TAC_OPND_IMM && in->b.value > 0 && static_cast<u64>(in->b.value) <= m->cabi_sig_count &&
        m->cabi_sigs[in->b.value - 1]) {
        emit_cabi_call(ctx, in, m->cabi_sigs[in->b.value - 1], -1);
        return;
    }
    bool pair = in->b_kind == TAC_OPND_IMM && in->b.value == -1;
    if (in->dst != TAC_NONE && !pair && is_pair_kind(x_reg_kind(ctx, in->dst))) {
        x_refuse(ctx, "a call through a function value returns an optional or `T or E` pair without the pair marker");
        return;
    }
    u32 pushed = place_args(ctx, in->extra, -1);
    ld(ctx, R11, static_cast<u32>(in->a.value));
    emit8(cb, 0x49), emit8(cb, 0xFF), emit8(cb, 0xD3);  // call r11
    if (pushed) emit_add_rsp_imm32(cb, pushed);
    if (in->dst != TAC_NONE) {
        u32 k = x_reg_kind(ctx, in->dst);
        if (k == RK_F32) emit_movd_eax_xmmN(cb, 0);
        else if (k == RK_F64) emit_movq_rax_xmmN(cb, 0);
        if (pair) store_pair(ctx, in->dst);
        else st(ctx, in->dst, RAX);
    }
    ctx->pending_arg_count = 0;
}

void emit_ret_instr(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    const TacFn *f = ctx->fn;
    if (f->c_entry && f->cabi_sig) {
        emit_cabi_entry_return(ctx, in);
    } else if (in->a_kind == TAC_OPND_REG) {
        ld(ctx, RAX, static_cast<u32>(in->a.value));
        if (f->ret_kind == RK_F32) emit_movd_xmmN_eax(cb, 0);
        else if (f->ret_kind == RK_F64) emit_movq_xmmN_rax(cb, 0);
        // A float register returned as an integer: its bits go to xmm0 as
        // well, for a caller through a pointer that takes a float there.
        else if (is_float(x_reg_kind(ctx, static_cast<u32>(in->a.value)))) emit_movq_xmmN_rax(cb, 0);
        else if (f->ret_kind == RK_OPTIONAL || f->ret_kind == RK_FALLIBLE) {
            ld(ctx, RCX, static_cast<u32>(in->a.value));
            emit8(cb, 0x48), emit8(cb, 0x8B), emit8(cb, 0x51), emit8(cb, 0x00);  // mov rdx,[rcx]
            emit8(cb, 0x48), emit8(cb, 0x8B), emit8(cb, 0x41), emit8(cb, 0x08);  // mov rax,[rcx+8]
        }
    } else {
        emit8(cb, 0x31), emit8(cb, 0xC0);
    }
    emit_restore_callee_saved(ctx);
    emit_epilogue(ctx);
}
