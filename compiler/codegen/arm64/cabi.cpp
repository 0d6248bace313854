// Calls by the C convention of a signature (AAPCS64 on Linux, Apple's rules
// on macOS), the parameters of a C entry and the result side of its return:
// the planner decides where every piece goes, this file turns the plan into
// moves. Scratch registers: x12 (a struct's address), x13 (a piece), x14
// (the byte loads). A struct result is copied at once into a buffer of its
// own call, so that a second call cannot overwrite the first one's result.
#include <cstdlib>

#include "../chunk.h"
#include "a64.h"

// Emits the ARM64 moves on both sides of a C call. For an outgoing call, it opens a stack area,
// fills memory, then vector and general registers, calls, and stores the result in the
// destination's home or buffer. For a C entry, a64_home_c_entry moves incoming arguments to the
// parameters' homes, and a64_emit_cabi_entry_return later puts the result where the caller expects
// it. Those two share a frame slot holding the incoming x8, so homing must run before any return.
// Each emitter builds its own plan from the signature and frees it, and struct values travel
// between these steps as addresses.
static u32 round16(u32 n) { return (n + 15) & ~15u; }


// Bounds the frame space a64_emit_cabi_call takes for one struct result. The extra 15 covers
// a_take_temp rounding up from an unaligned top: a 20-byte struct gives 32 + 15 = 47. No
// signature, a result that is not a struct, or a size above 0x1000000 gives 0; that limit also
// keeps the sum from wrapping.
u32 a64_cabi_result_bytes(const A64GenContext *ctx, const TacInstr *in) {
    const TacCabiSig *sig = codegen_call_sig(ctx->module, in);
    if (!sig || sig->result.kind != RK_STRUCT || sig->result.size > 0x1000000u) return 0;
    return round16(sig->result.size) + 15;
}

// The caller owns the returned plan and releases it with free. Null means the refusal is already
// recorded, so callers just return. The entry paths pass a null extra because their n equals the
// fixed parameter count.
static CabiPlan *plan_of(A64GenContext *ctx, const TacCabiSig *sig, u32 n, const u32 *extra) {
    CabiPlan *plan = static_cast<CabiPlan *>(codegen_malloc(sizeof(CabiPlan)));
    if (!plan) {
        a_refuse_oom(ctx);
        return nullptr;
    }
    if (!zirk_cabi_plan_call(zirk_cabi_of(ctx->target), sig, extra, n, plan)) {
        free(plan);
        a_refuse(ctx, "a C call cannot be planned");
        return nullptr;
    }
    return plan;
}

// Copies n bytes from [src + so] to [dst + d0] through x13.
static void copy_bytes(A64Code *c, u32 dst, i32 d0, u32 src, i32 so, u32 n) {
    // One register's worth at a time: 20 bytes go as 8, 8 and 4, and n = 0 emits nothing. Since
    // x13 is overwritten on each step, neither dst nor src may be x13.
    for (u32 done = 0; done < n;) {
        u32 k = n - done < 8 ? n - done : 8;
        a64_load_bytes(c, 13, src, so + static_cast<i32>(done), k);
        a64_store_bytes(c, dst, d0 + static_cast<i32>(done), 13, k);
        done += k;
    }
}

// x13 = the scalar argument v as the plan passes it: narrow integers
// extended, an f32 promoted to f64 for a variadic call.
static void scalar_arg(A64GenContext *ctx, u32 v, const CabiArgPlan *a, u32 reg) {
    A64Code *c = ctx->code;
    ld(ctx, reg, v);
    u32 k = a_kind(ctx, v);
    // The promotion runs through v16, which carries no argument, so v0 to v7 already filled for
    // this call survive. When only one side is a float, neither branch applies and the bits pass
    // unchanged.
    if (k == RK_F32 && a->kind == RK_F64) {
        emit_fmov_s_w(c, 16, reg);
        emit_fcvt_d_s(c, 16, 16);
        emit_fmov_x_d(c, reg, 16);
    } else if (k != RK_F32 && k != RK_F64 && a->kind != RK_F32 && a->kind != RK_F64) {
        // A narrow integer passes as its C type says, whatever bits the
        // register holds above it.
        a64_normalize(c, reg, a->kind);
    }
}

// A negative callee means a call through the address in operand a; otherwise it is a function
// index. Arguments come from ctx->args, which this function leaves for its caller to reset.
void a64_emit_cabi_call(A64GenContext *ctx, const TacInstr *in, const TacCabiSig *sig, i32 callee) {
    A64Code *c = ctx->code;
    u32 n = in->extra < 64 ? in->extra : 64;
    // The clamp keeps n within extra[64], and the test on in->extra then refuses the larger count.
    // More arguments than param_count are accepted, as a variadic call needs.
    if (in->extra > 64 || n < sig->param_count || n > ctx->arg_count) {
        a_refuse(ctx, "a C call passes a different number of arguments than its signature has");
        return;
    }
    u32 extra[64];
    zirk_cabi_extra_kinds(ctx->fn, sig, ctx->args, n, extra);
    CabiPlan *plan = plan_of(ctx, sig, n, extra);
    if (!plan) return;
    const u32 *args = ctx->args;
    const CabiResultPlan *r = &plan->result;
    i32 room = 0;
    // The buffer is addressed from x29, so it stays put while sp moves for the argument area.
    if (in->dst != TAC_NONE && (r->cls == CABI_RES_STRUCT || r->cls == CABI_RES_MEMORY))
        room = a_take_temp(ctx, round16(r->size));
    // Copies of structs lie above the outgoing stack arguments: with stack_bytes 32 and
    // copy_offset 16, a copy starts at sp + 48. The sum is subtracted from sp unrounded, so the
    // plan has to keep it a multiple of 16.
    i32 f = static_cast<i32>(plan->stack_bytes);
    u32 area = plan->stack_bytes + plan->copy_bytes;
    if (area) emit_addsub_imm(c, true, 31, 31, area);
    // Memory goes first because these moves need x12 and x13 and may loop over many bytes, before
    // any argument register holds a value.
    for (u32 i = 0; i < n; i++) {  // copies and stack pieces
        const CabiArgPlan *a = &plan->args[i];
        i32 copy = f + static_cast<i32>(a->copy_offset);
        if (a->cls == CABI_ARG_COPY) {
            ld(ctx, 12, args[i]);
            copy_bytes(c, 31, copy, 12, 0, a->size);
        }
        for (u32 p = 0; p < a->piece_count; p++) {
            const CabiPiece *pc = &a->pieces[p];
            if (pc->loc != CABI_IN_STACK) continue;
            i32 so = static_cast<i32>(pc->stack_offset);
            if (a->cls == CABI_ARG_STRUCT) {
                ld(ctx, 12, args[i]);
                copy_bytes(c, 31, so, 12, static_cast<i32>(pc->value_offset), pc->size);
            } else if (a->cls == CABI_ARG_COPY) {
                // The stack piece of a copied struct is a pointer to the copy made just above, not
                // the struct's bytes.
                emit_addsub_imm(c, false, 13, 31, static_cast<u32>(copy));
                emit_ls(c, 0xf9000000, 8, 13, 31, so);
            } else {
                scalar_arg(ctx, args[i], a, 13);
                // A size of 0 means a full 8-byte slot. Narrow pieces store just their own bytes,
                // since macOS packs stack arguments without padding each to 8.
                u32 sz = pc->size ? (pc->size > 8 ? 8 : pc->size) : 8;
                a64_store_bytes(c, 31, so, 13, sz);
            }
        }
    }
    for (u32 i = 0; i < n; i++) {  // SIMD&FP registers
        const CabiArgPlan *a = &plan->args[i];
        for (u32 p = 0; p < a->piece_count; p++) {
            const CabiPiece *pc = &a->pieces[p];
            if (pc->loc != CABI_IN_VEC) continue;
            bool four;
            if (a->cls == CABI_ARG_SCALAR) {
                scalar_arg(ctx, args[i], a, 13);
                // The plan's kind decides, not the value's: an f32 promoted for a variadic call is
                // RK_F64 here and must move as 64 bits.
                four = a->kind == RK_F32;
            } else {
                ld(ctx, 12, args[i]);
                a64_load_bytes(c, 13, 12, static_cast<i32>(pc->value_offset), pc->size);
                four = pc->size == 4;
            }
            if (four) emit_fmov_s_w(c, pc->reg, 13);
            else emit_fmov_d_x(c, pc->reg, 13);
        }
    }
    for (u32 i = 0; i < n; i++) {  // general registers, last: nothing after them clobbers them
        const CabiArgPlan *a = &plan->args[i];
        for (u32 p = 0; p < a->piece_count; p++) {
            const CabiPiece *pc = &a->pieces[p];
            if (pc->loc != CABI_IN_INT) continue;
            if (a->cls == CABI_ARG_STRUCT) {
                ld(ctx, 12, args[i]);
                a64_load_bytes(c, pc->reg, 12, static_cast<i32>(pc->value_offset), pc->size);
            } else if (a->cls == CABI_ARG_COPY) {
                // Passes the address of the copy from the first pass, so a callee that writes to
                // its parameter leaves the caller's struct alone. The address holds because sp
                // does not move again before the call.
                emit_addsub_imm(c, false, pc->reg, 31, static_cast<u32>(f) + a->copy_offset);
            } else {
                scalar_arg(ctx, args[i], a, pc->reg);
            }
        }
    }
    if (plan->indirect_result_reg && in->dst != TAC_NONE) a_frame_addr(ctx, 8, room);
    else if (plan->indirect_result_reg) a_refuse(ctx, "a C call's struct result has no destination");
    if (callee < 0) {
        // Loaded after the arguments, into x16, which is not an argument register.
        ld_opnd(ctx, 16, tac_a(in));
        emit_blr(c);
    } else {
        emit_call_fn(ctx, static_cast<u32>(callee));
    }
    if (area) emit_addsub_imm(c, false, 31, 31, area);
    if (in->dst != TAC_NONE) {
        if (r->cls == CABI_RES_MEMORY) {
            a_frame_addr(ctx, 12, room);
            st(ctx, in->dst, 12);
        } else if (r->cls == CABI_RES_STRUCT) {
            // Only x13 is used as scratch here, so result registers not yet stored keep their
            // values.
            for (u32 p = 0; p < r->piece_count; p++) {
                const CabiPiece *pc = &r->pieces[p];
                i32 at = room + static_cast<i32>(pc->value_offset);
                if (pc->loc == CABI_IN_VEC) {
                    if (pc->size == 4) emit_fmov_w_s(c, 13, pc->reg);
                    else emit_fmov_x_d(c, 13, pc->reg);
                    a64_store_bytes(c, 29, at, 13, pc->size);
                } else {
                    a64_store_bytes(c, 29, at, pc->reg, pc->size);
                }
            }
            a_frame_addr(ctx, 12, room);
            st(ctx, in->dst, 12);
        } else {
            u32 k = a_kind(ctx, in->dst);
            if (r->cls == CABI_RES_SCALAR && r->piece_count && r->pieces[0].loc == CABI_IN_VEC) {
                if (r->kind == RK_F32) emit_fmov_w_s(c, 0, 0);
                else emit_fmov_x_d(c, 0, 0);
                st(ctx, in->dst, 0);
            } else if (k == RK_OPTIONAL || k == RK_FALLIBLE) {
                // dst holds the address of the 16-byte pair. It goes into x2 because x0 and x1
                // still carry the result.
                ld(ctx, 2, in->dst);
                emit32(c, 0xf9000041);  // str x1, [x2]
                emit32(c, 0xf9000440);  // str x0, [x2, #8]
            } else {
                // C leaves the bits above a narrow result unset: the C type
                // extends it, then the register's kind.
                a64_normalize(c, 0, r->kind);
                // Example: an i8 result with low byte 0xFF first becomes -1; a u8 destination then
                // makes it 255.
                a64_normalize(c, 0, k);
                st(ctx, in->dst, 0);
            }
        }
    }
    free(plan);
}

// Has to run before the body reads a parameter, while the argument registers still hold what the C
// caller passed.
void a64_home_c_entry(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    const TacFn *f = ctx->fn;
    CabiPlan *plan = plan_of(ctx, f->cabi_sig, f->cabi_sig->param_count, nullptr);
    if (!plan) return;
    i32 in_args = static_cast<i32>(ctx->in_args);
    // x8 does not survive calls made by the body, so the result address is kept in the frame for
    // the return.
    if (plan->indirect_result_reg) emit_ls(c, 0xf9000000, 8, 8, 29, ctx->c_area + static_cast<i32>(ctx->c_entry_off));
    // Cursor through the area for gathered structs. It advances by the size rounded to 16, so a
    // 20-byte struct puts the next one 32 bytes on.
    i32 copy = ctx->c_area + static_cast<i32>(ctx->c_struct_off);
    for (u32 i = 0; i < plan->arg_count && i < f->param_count; i++) {
        const CabiArgPlan *a = &plan->args[i];
        if (!a->piece_count) continue;
        u32 kind = a_kind(ctx, i);
        const CabiPiece *pc = &a->pieces[0];
        // A struct that came in registers or in several pieces is reassembled in the frame. One
        // lying whole on the stack is already contiguous and is used in place below.
        if (a->cls == CABI_ARG_STRUCT && !(a->piece_count == 1 && pc->loc == CABI_IN_STACK)) {
            for (u32 p = 0; p < a->piece_count; p++) {
                const CabiPiece *q = &a->pieces[p];
                i32 at = copy + static_cast<i32>(q->value_offset);
                if (q->loc == CABI_IN_VEC) {
                    if (q->size == 4) emit_fmov_w_s(c, 13, q->reg);
                    else emit_fmov_x_d(c, 13, q->reg);
                    a64_store_bytes(c, 29, at, 13, q->size);
                } else if (q->loc == CABI_IN_INT) {
                    emit_mov_reg(c, 13, q->reg);
                    a64_store_bytes(c, 29, at, 13, q->size);
                } else {
                    copy_bytes(c, 29, at, 29, in_args + static_cast<i32>(q->stack_offset), q->size);
                }
            }
            a_frame_addr(ctx, 12, copy);
            st(ctx, i, 12);
            copy += static_cast<i32>(round16(a->size));
            continue;
        }
        if (a->cls == CABI_ARG_STRUCT) {  // one piece on the stack: its address is the value
            a_frame_addr(ctx, 13, in_args + static_cast<i32>(pc->stack_offset));
            st(ctx, i, 13);
        } else if (pc->loc == CABI_IN_INT) {
            emit_mov_reg(c, 13, pc->reg);
            // A pointer to a copied struct also arrives here and must keep all 64 bits, so only
            // scalars are extended.
            if (a->cls == CABI_ARG_SCALAR) a64_normalize(c, 13, a->kind), a64_normalize(c, 13, kind);
            st(ctx, i, 13);
        } else if (pc->loc == CABI_IN_VEC) {
            if (kind == RK_F32) emit_fmov_w_s(c, 13, pc->reg);
            else emit_fmov_x_d(c, 13, pc->reg);
            st(ctx, i, 13);
        } else {
            // A narrow argument is read at its own width, since the bytes after it may belong to
            // the next one.
            u32 sz = pc->size && pc->size < 8 ? pc->size : 8;
            a64_load_bytes(c, 13, 29, in_args + static_cast<i32>(pc->stack_offset), sz);
            if (a->cls == CABI_ARG_SCALAR) a64_normalize(c, 13, a->kind), a64_normalize(c, 13, kind);
            st(ctx, i, 13);
        }
    }
    free(plan);
}

// Leaves the frame standing; a_emit_ret emits the epilogue afterwards. That order matters because
// a struct result may still lie in this frame while it is copied out.
void a64_emit_cabi_entry_return(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    const TacCabiSig *sig = ctx->fn->cabi_sig;
    CabiPlan *plan = plan_of(ctx, sig, sig->param_count, nullptr);
    if (!plan) return;
    const CabiResultPlan *r = &plan->result;
    if (in->a_kind != TAC_OPND_REG || r->cls == CABI_RES_NONE) {
        emit_mov_imm(c, 0, 0);
    } else if (r->cls == CABI_RES_SCALAR) {
        ld(ctx, 0, static_cast<u32>(in->a.value));
        if (r->piece_count && r->pieces[0].loc == CABI_IN_VEC) {
            if (r->kind == RK_F32) emit_fmov_s_w(c, 0, 0);
            else emit_fmov_d_x(c, 0, 0);
        } else {
            a64_normalize(c, 0, r->kind);  // a narrow result extended as its C type says
        }
    } else if (r->cls == CABI_RES_STRUCT) {
        // The base sits in x12, outside the result registers, so loading the first piece into x0
        // does not destroy the address the second piece needs.
        ld(ctx, 12, static_cast<u32>(in->a.value));
        for (u32 p = 0; p < r->piece_count; p++) {
            const CabiPiece *pc = &r->pieces[p];
            if (pc->loc == CABI_IN_VEC) {
                a64_load_bytes(c, 13, 12, static_cast<i32>(pc->value_offset), pc->size);
                if (pc->size == 4) emit_fmov_s_w(c, pc->reg, 13);
                else emit_fmov_d_x(c, pc->reg, 13);
            } else {
                a64_load_bytes(c, pc->reg, 12, static_cast<i32>(pc->value_offset), pc->size);
            }
        }
    } else {
        ld(ctx, 12, static_cast<u32>(in->a.value));
        // Takes back the address a64_home_c_entry saved, copies the struct into the caller's
        // buffer and leaves that address in x0 as well.
        emit_ls(c, 0xf9400000, 8, 8, 29, ctx->c_area + static_cast<i32>(ctx->c_entry_off));
        copy_bytes(c, 8, 0, 12, 0, r->size);
        emit_mov_reg(c, 0, 8);
    }
    free(plan);
}
