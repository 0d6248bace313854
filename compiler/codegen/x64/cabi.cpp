// Calls by the C convention of a signature, and the result side of a C
// entry's return: the planner decides where every piece goes, this file turns
// the plan into moves. Scratch registers: rax, r11 and, for two-register
// struct results, rdx.
#include <cstdlib>

#include "../chunk.h"
#include "x64.h"

static const u32 k_win_regs[4] = {RCX, RDX, R8, R9};
static const u32 k_sysv_regs[6] = {RDI, RSI, RDX, RCX, R8, R9};

// Turns the plan's register number into a machine register: number 2 is R8 on Win64 but RDX on
// System V. The mask and the clamp keep the index inside the tables.
static u32 int_reg(TargetId t, u32 n) { return x64_is_win(t) ? k_win_regs[n & 3] : k_sysv_regs[n > 5 ? 5 : n]; }

// A bool is widened as an unsigned byte.
static void extend(CodegenResult *cb, u32 reg, u32 kind) {
    emit_normalize_int_reg(cb, reg, kind == RK_BOOL ? RK_U8 : kind);
}

// Returns a heap plan that the caller must free. On null the refusal is already recorded in the
// context, so callers just stop.
static CabiPlan *plan_of(X64Context *ctx, const TacCabiSig *sig, u32 n, const u32 *extra) {
    CabiPlan *plan = static_cast<CabiPlan *>(codegen_malloc(sizeof(CabiPlan)));
    if (!plan) {
        x_refuse_oom(ctx);
        return nullptr;
    }
    if (!zirk_cabi_plan_call(zirk_cabi_of(ctx->target), sig, extra, n, plan)) {
        free(plan);
        x_refuse(ctx, "a C call cannot be planned");
        return nullptr;
    }
    return plan;
}

// A negative callee means the address is in the register named by the instruction's first operand.
// Moves run in a fixed order: stack first, then float registers, then integer registers, because
// the earlier steps use rax and r11 as scratch and Win64 duplicates are read back from loaded
// float registers.
bool emit_cabi_call(X64Context *ctx, const TacInstr *in, const TacCabiSig *sig, i32 callee) {
    CodegenResult *cb = ctx->code;
    // The cap matches the extra array below; a signature with more than 64 parameters therefore
    // ends in the refusal that follows.
    u32 n = in->extra < 64 ? in->extra : 64;
    if (n < sig->param_count) {
        x_refuse(ctx, "a C call passes fewer arguments than its signature has");
        return false;
    }
    u32 extra[64];
    zirk_cabi_extra_kinds(ctx->fn, sig, ctx->pending_args, n, extra);
    CabiPlan *plan = plan_of(ctx, sig, n, extra);
    if (!plan) return false;
    const u32 *args = ctx->pending_args;
    i32 sb = static_cast<i32>(plan->stack_bytes);
    // Outgoing stack arguments lie at the bottom of the area and struct copies above them: with 48
    // stack bytes, a copy offset of 16 means rsp+64. Nothing is rounded here, so the plan's two
    // sums must themselves keep the stack aligned for the call.
    u32 area = plan->stack_bytes + plan->copy_bytes;
    if (area) emit_sub_rsp_imm32(cb, area);
    for (u32 i = 0; i < n; i++) {  // copies and stack pieces
        const CabiArgPlan *a = &plan->args[i];
        i32 copy = sb + static_cast<i32>(a->copy_offset);
        // The callee receives the address of this copy, so whatever it writes there leaves the
        // caller's struct unchanged.
        if (a->cls == CABI_ARG_COPY) {
            ld(ctx, R11, args[i]);
            emit_copy_bytes(cb, RSP, copy, R11, 0, a->size);
        }
        for (u32 p = 0; p < a->piece_count; p++) {
            const CabiPiece *pc = &a->pieces[p];
            if (pc->loc != CABI_IN_STACK) continue;
            i32 so = static_cast<i32>(pc->stack_offset);
            if (a->cls == CABI_ARG_STRUCT) {
                ld(ctx, R11, args[i]);
                emit_copy_bytes(cb, RSP, so, R11, static_cast<i32>(pc->value_offset), pc->size);
            } else if (a->cls == CABI_ARG_COPY) {
                emit_lea(cb, RAX, RSP, copy);
                emit_store64(cb, RSP, so, RAX);
            } else {
                ld(ctx, RAX, args[i]);
                extend(cb, RAX, a->kind);
                // A size of zero means a full slot, and the upper limit is the eight bytes rax can
                // hold.
                emit_store_bytes(cb, RSP, so, RAX, pc->size ? (pc->size > 8 ? 8 : pc->size) : 8);
            }
        }
    }
    for (u32 i = 0; i < n; i++) {  // float registers
        const CabiArgPlan *a = &plan->args[i];
        for (u32 p = 0; p < a->piece_count; p++) {
            const CabiPiece *pc = &a->pieces[p];
            if (pc->loc != CABI_IN_VEC) continue;
            if (a->cls != CABI_ARG_SCALAR) {
                ld(ctx, R11, args[i]);
                emit_load_bytes(cb, RAX, R11, static_cast<i32>(pc->value_offset), pc->size);
                emit_mov_xmm_gpr(cb, pc->reg, RAX, pc->size == 4);
            } else {
                ld(ctx, RAX, args[i]);
                // A float promoted for a variadic call is widened first.
                if (x_reg_kind(ctx, args[i]) == RK_F32 && a->kind == RK_F64) {
                    // The slot holds a 4-byte float, and its bits must be converted, not just
                    // moved, or the callee would read a wrong double.
                    emit_movd_xmmN_eax(cb, pc->reg);
                    emit_sse_rr(cb, 0xF3, 0x5A, pc->reg, pc->reg, 0);
                } else {
                    emit_mov_xmm_gpr(cb, pc->reg, RAX, a->kind == RK_F32);
                }
            }
        }
    }
    for (u32 i = 0; i < n; i++) {  // integer registers
        const CabiArgPlan *a = &plan->args[i];
        for (u32 p = 0; p < a->piece_count; p++) {
            const CabiPiece *pc = &a->pieces[p];
            // A duplicated float travels in both register files under one position number: number
            // 1 is xmm1 and also RDX. The loop above has to have filled the xmm register first.
            if (pc->loc == CABI_IN_VEC && pc->dup) {
                u32 r = int_reg(ctx->target, pc->reg);
                emit_mov_gpr_xmm(cb, r, pc->reg, false);
                continue;
            }
            if (pc->loc != CABI_IN_INT) continue;
            u32 r = int_reg(ctx->target, pc->reg);
            if (a->cls == CABI_ARG_STRUCT) {
                // The struct's address goes through r11, which carries no argument, so registers
                // already loaded stay intact.
                ld(ctx, R11, args[i]);
                emit_load_bytes(cb, r, R11, static_cast<i32>(pc->value_offset), pc->size);
            } else if (a->cls == CABI_ARG_COPY) {
                emit_lea(cb, r, RSP, sb + static_cast<i32>(a->copy_offset));
            } else {
                // A narrow integer passes as its C type says, whatever bits
                // the register holds above it.
                ld(ctx, r, args[i]);
                extend(cb, r, a->kind);
            }
        }
    }
    // Frame offset of the space where a struct result is put, whether the callee writes it through
    // the hidden pointer or it is stored from registers below.
    i32 room = ctx->c_area_offset + ctx->c_area_reserved;
    // The hidden pointer takes the first integer register, so the plan must number the real
    // arguments after it.
    if (plan->hidden_ptr_reg >= 0) emit_lea(cb, x64_is_win(ctx->target) ? RCX : RDI, RBP, room);
    // System V variadic callees read the count of vector registers from al. It is set this late
    // because the argument moves use rax as scratch.
    if (plan->variadic && !x64_is_win(ctx->target)) emit_mov_reg_imm64(cb, RAX, plan->vec_regs_used);
    if (callee < 0) {
        // Loaded last, since r11 served as scratch until now, and rax may already hold the vector
        // count.
        ld(ctx, R11, static_cast<u32>(in->a.value));
        emit8(cb, 0x49), emit8(cb, 0xFF), emit8(cb, 0xD3);
    } else {
        emit_call_fn(ctx, static_cast<u32>(callee));
    }
    if (area) emit_add_rsp_imm32(cb, area);
    const CabiResultPlan *r = &plan->result;
    if (in->dst != TAC_NONE) {
        if (r->cls == CABI_RES_MEMORY) {
            emit_lea(cb, RAX, RBP, room);
            st(ctx, in->dst, RAX);
        } else if (r->cls == CABI_RES_STRUCT) {
            // Integer pieces are saved first, because the vector pass goes through rax and would
            // destroy one still there. For a struct of a long and a double, rax is stored at
            // offset 0, then xmm0 at offset 8. Within the integer pass, the rax piece must be
            // listed before the rdx piece for the same reason.
            for (int pass = 0; pass < 2; pass++)
                for (u32 p = 0; p < r->piece_count; p++) {
                    const CabiPiece *pc = &r->pieces[p];
                    if ((pc->loc == CABI_IN_VEC) != (pass == 1)) continue;
                    if (pass == 0) {
                        if (pc->reg != 0) emit_mov_reg_reg(cb, RAX, RDX);
                    } else {
                        emit_movq_rax_xmmN(cb, pc->reg);
                    }
                    emit_store_bytes(cb, RBP, room + static_cast<i32>(pc->value_offset), RAX, pc->size);
                }
            emit_lea(cb, RAX, RBP, room);
            st(ctx, in->dst, RAX);
        } else {
            u32 k = x_reg_kind(ctx, in->dst);
            if (r->cls == CABI_RES_SCALAR && r->piece_count && r->pieces[0].loc == CABI_IN_VEC) {
                if (r->kind == RK_F32) emit_movd_eax_xmmN(cb, 0);
                else emit_movq_rax_xmmN(cb, 0);
                st(ctx, in->dst, RAX);
            } else if (k == RK_OPTIONAL || k == RK_FALLIBLE) {
                // The destination register holds the address of the pair's storage, so the two
                // halves are written through it and the register itself stays unchanged.
                ld(ctx, RCX, in->dst);
                emit_store64(cb, RCX, 0, RDX);
                emit_store64(cb, RCX, 8, RAX);
            } else {
                // C leaves the bits above a narrow result unset: the C type
                // extends it, then the register's kind.
                extend(cb, RAX, r->kind);
                extend(cb, RAX, k);
                st(ctx, in->dst, RAX);
            }
        }
    }
    free(plan);
    // The arguments are used up; the next call starts collecting from zero.
    ctx->pending_arg_count = 0;
    return true;
}

// Only places the result; emit_ret_instr then restores the saved registers and emits the epilogue.
// The function must have a C signature, which that caller checks.
bool emit_cabi_entry_return(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    const TacCabiSig *sig = ctx->fn->cabi_sig;
    CabiPlan *plan = plan_of(ctx, sig, sig->param_count, nullptr);
    if (!plan) return false;
    const CabiResultPlan *r = &plan->result;
    if (in->a_kind != TAC_OPND_REG || r->cls == CABI_RES_NONE) {
        // With no value to return, rax is still given a defined zero.
        emit_mov_reg_imm64(cb, RAX, 0);
    } else if (r->cls == CABI_RES_STRUCT) {
        ld(ctx, R11, static_cast<u32>(in->a.value));
        // Vector pieces come first because they pass through rax, which may be the final home of
        // an integer piece.
        for (u32 p = 0; p < r->piece_count; p++) {
            const CabiPiece *pc = &r->pieces[p];
            if (pc->loc != CABI_IN_VEC) continue;
            emit_load_bytes(cb, RAX, R11, static_cast<i32>(pc->value_offset), pc->size);
            emit_mov_xmm_gpr(cb, pc->reg, RAX, pc->size == 4);
        }
        for (u32 p = 0; p < r->piece_count; p++) {
            const CabiPiece *pc = &r->pieces[p];
            if (pc->loc != CABI_IN_INT) continue;
            emit_load_bytes(cb, pc->reg == 0 ? RAX : RDX, R11, static_cast<i32>(pc->value_offset), pc->size);
        }
    } else if (r->cls == CABI_RES_SCALAR) {
        ld(ctx, RAX, static_cast<u32>(in->a.value));
        if (r->piece_count && r->pieces[0].loc == CABI_IN_VEC) emit_mov_xmm_gpr(cb, 0, RAX, r->kind == RK_F32);
        else extend(cb, RAX, r->kind);  // a narrow result extended as its C type says
    } else {
        ld(ctx, R11, static_cast<u32>(in->a.value));
        // The caller's hidden result pointer is read back from its frame slot. The struct is
        // copied there, and the same address is returned in rax, as both C conventions require.
        emit_load64(cb, RCX, RBP, ctx->c_area_offset + ctx->c_entry_copy_end);
        emit_copy_bytes(cb, RCX, 0, R11, 0, r->size);
        emit_mov_reg_reg(cb, RAX, RCX);
    }
    free(plan);
    return true;
}
