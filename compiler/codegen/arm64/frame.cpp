// Function bodies: the frame layout, the prologue, the incoming parameters
// (or a C entry's C arguments), the blocks in TAC order, and the branches to
// the function's own blocks. Below x29 lie the value slots (value v at
// x29 - 8(v + 1)), then the C area, then the temporaries.
#include <cstdlib>

#include "../chunk.h"
#include "a64.h"

static u32 round16(u32 n) { return (n + 15) & ~15u; }

// Bytes of temporaries the instructions of f take at most.
static u64 temp_bytes(A64GenContext *ctx) {
    const TacFn *f = ctx->fn;
    u64 t = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            const TacInstr *in = &f->blocks[b].instrs[i];
            switch (in->op) {
            case TAC_ALLOCA:
                // A vector in a v register takes no memory.
                if (ctx->vreg_vq && in->dst < ctx->vreg_count && ctx->vreg_vq[in->dst] != 255) break;
                t += static_cast<u64>(in->a.value < 0 ? 0 : in->a.value) + 15;
                break;
            case TAC_STRING_COPY: case TAC_STRING_CONCAT: case TAC_STRING_APPEND: t += 32; break;
            case TAC_INT_TO_STR: t += 48; break;
            case TAC_CALL: case TAC_CALL_IND: t += a64_cabi_result_bytes(ctx, in); break;
            default: break;
            }
        }
    return t;
}

// A fresh frame's registers and locals read as zero, as in the machine.
static void zero_slots(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    emit_addsub_imm(c, true, 10, 29, ctx->slot_area);
    u32 loop = c->len;
    emit32(c, 0xa8817d5f);  // stp xzr, xzr, [x10], #16
    emit_cmp_reg(c, 10, 29);
    u32 back = c->len;
    emit32(c, 0x54000000 | A64_NE);
    a_patch(c, back, loop);
}

// An exported function is called from C too, which sets only the low bytes
// of a narrow integer (gcc stores a bool on the stack with strb): its narrow
// integer parameters are extended on entry, in x0-x7 before they are homed
// and in x16 as they are loaded.
static bool from_c(const A64GenContext *ctx) { return ctx->fn->exported || ctx->fn->lib_export; }

static void extend_from_c(A64GenContext *ctx) {
    const TacFn *f = ctx->fn;
    if (!from_c(ctx)) return;
    u32 ni = 0;
    for (u32 p = 0; p < f->param_count && ni < 8; p++) {
        u32 kind = a_kind(ctx, p);
        if (kind == RK_F32 || kind == RK_F64) continue;
        a64_normalize(ctx->code, ni++, kind);
    }
}

// Parameters by the convention between generated functions: the first eight
// of each class in registers, the rest from the caller's stack area.
static void home_params(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    const TacFn *f = ctx->fn;
    u32 i = 0, k = 0, m = 0;
    extend_from_c(ctx);
    for (u32 p = 0; p < f->param_count; p++) {
        u32 kind = a_kind(ctx, p);
        bool fl = kind == RK_F32 || kind == RK_F64;
        if (fl && k <= 7) {
            if (kind == RK_F32) emit_fmov_w_s(c, 9, k);
            else emit_fmov_x_d(c, 9, k);
            st(ctx, p, 9);
            k++;
        } else if (!fl && i <= 7) {
            st(ctx, p, i);
            i++;
        } else {
            emit_ls(c, 0xf9400000, 8, 16, 29, static_cast<i32>(ctx->in_args + 8 * m));
            if (!fl && from_c(ctx)) a64_normalize(c, 16, kind);
            st(ctx, p, 16);
            m++;
        }
    }
}

// Parameters on the optimising path: those read before they are written
// go to their homes, the first eight integers by one parallel move out of
// x0-x7 (x9 breaks a cycle), the rest through x9 and x16 after it; other
// values read before written start as zero.
static void home_planned(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    const TacFn *f = ctx->fn;
    const A64Plan *plan = ctx->plan;
    u32 from[8], to[8], nm = 0;
    u32 ni = 0;
    extend_from_c(ctx);
    for (u32 p = 0; p < f->param_count && ni < 8; p++) {
        if (a_kind(ctx, p) == RK_F32 || a_kind(ctx, p) == RK_F64) continue;
        u32 i = ni++;
        if (p >= ctx->vreg_count || !plan->entry_live[p]) continue;
        u32 h = ctx->vreg_reg[p];
        if (h == 255) st(ctx, p, i);
        else if (h != i) from[nm] = i, to[nm] = h, nm++;
    }
    a_parallel_move(c, from, to, nm);
    u32 i = 0, fk = 0, m = 0;
    for (u32 p = 0; p < f->param_count; p++) {
        u32 kind = a_kind(ctx, p);
        bool fl = kind == RK_F32 || kind == RK_F64;
        bool live = p < ctx->vreg_count && plan->entry_live[p];
        if (fl && fk <= 7) {
            if (live) {
                if (kind == RK_F32) emit_fmov_w_s(c, 9, fk);
                else emit_fmov_x_d(c, 9, fk);
                st(ctx, p, 9);
            }
            fk++;
        } else if (!fl && i <= 7) {
            i++;
        } else {
            if (live) {
                emit_ls(c, 0xf9400000, 8, 16, 29, static_cast<i32>(ctx->in_args + 8 * m));
                if (!fl && from_c(ctx)) a64_normalize(c, 16, kind);
                st(ctx, p, 16);
            }
            m++;
        }
    }
    for (u32 v = f->param_count; v < ctx->vreg_count; v++)
        if (plan->entry_live[v] && ctx->vreg_reg[v] != 255 && !ctx->vreg_is_const[v]) emit_mov_imm(c, ctx->vreg_reg[v], 0);
}

// Some value in a slot is read before it is written: the slots start zeroed.
static bool slots_read_first(const A64GenContext *ctx) {
    for (u32 v = ctx->fn->param_count; v < ctx->vreg_count; v++)
        if (ctx->plan->entry_live[v] && ctx->vreg_reg[v] == 255 && !ctx->vreg_is_const[v]) return true;
    return false;
}

void codegen_fn_body(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    TacFn *f = ctx->fn;
    u64 slots = static_cast<u64>(f->reg_count) + f->local_count;
    if (slots < 16) slots = 16;
    // The call-save slots of the registers kept across rare calls follow.
    if (!ctx->slot_of) ctx->save_slot_base = static_cast<u32>(slots < 0x4000000ull ? slots : 0x4000000ull);
    if (ctx->plan) slots += static_cast<u32>(__builtin_popcount(ctx->save_mask));
    u64 t = temp_bytes(ctx);
    if (ctx->vreg_vq) t += 31;  // the vector spill slot
    u32 pcopies = 0;
    bool c_entry = f->c_entry && f->cabi_sig;
    if (c_entry)
        for (u32 i = 0; i < f->cabi_sig->param_count; i++)
            if (f->cabi_sig->params[i].kind == RK_STRUCT) pcopies += round16(f->cabi_sig->params[i].size);
    if (slots > 0x4000000ull || t > 0x40000000ull || pcopies > 0x1000000u) {
        a_refuse(ctx, "the stack frame exceeds 1 GiB");
        return;
    }
    // On the optimising path values in homes need no slots.
    ctx->slot_area = ctx->plan && !ctx->plan->slots_used ? 0 : round16(static_cast<u32>(8 * slots));
    ctx->c_struct_off = 0;
    ctx->c_entry_off = pcopies;
    ctx->c_area_size = c_entry ? pcopies + 16 : 0;
    ctx->c_area = -static_cast<i32>(ctx->slot_area + ctx->c_area_size);
    ctx->temp_top = ctx->c_area_size;
    ctx->temp_limit = ctx->c_area_size + ((static_cast<u32>(t) + 7) & ~7u);
    ctx->locals_size = ctx->slot_area + round16(ctx->temp_limit);
    ctx->vec_spill = ctx->vreg_vq ? a_take_temp(ctx, 16) : 0;
    ctx->save_size = static_cast<u32>(8 * __builtin_popcount(ctx->callee_used) + 15) & ~15u;
    ctx->in_args = ctx->save_size + 16;
    ctx->fn_start = c->len;
    ctx->fixup_count = 0;
    ctx->arg_count = 0;
    ctx->retry = 0;

    // Labels: the blocks, then with edge moves one per edge for its
    // out-of-line moves.
    ctx->label_count = f->block_count ? f->block_count : 1;
    if (ctx->plan && ctx->plan->edge_moves_start) ctx->label_count = 3 * f->block_count + 1;
    ctx->labels = static_cast<u32 *>(codegen_calloc(ctx->label_count, sizeof(u32)));
    if (!ctx->labels) {
        a_refuse_oom(ctx);
        return;
    }

    // Prologue: the frame record with the saved preserved registers above
    // it; a frameless leaf has none (and its returns no epilogue).
    A64Plan *plan = ctx->plan;
    ctx->frameless = plan && plan->frameless && t == 0;
    if (ctx->frameless) {
        ctx->locals_size = 0;
    } else {
        emit32(c, 0xa9807bfd | ((-(ctx->save_size + 16) / 8) & 0x7F) << 15);  // stp x29, x30, [sp, #-(S+16)]!
        emit32(c, 0x910003fd);  // mov x29, sp
        a64_saves(ctx, false);
        u32 l = ctx->locals_size;
        if (l == 0) {
            // nothing below the frame record
        } else if (l <= 4095) {
            emit_addsub_imm(c, true, 31, 31, l);
        } else {
            emit_mov_imm(c, 9, l);
            emit32(c, 0xcb2963ff);  // sub sp, sp, x9
        }
    }
    if (!plan) {
        if (!ctx->homes_on && !ctx->slot_rep && !ctx->slot_of) ctx->slot_ls_count = f->reg_count + f->local_count;
        zero_slots(ctx);
        if (c_entry) a64_home_c_entry(ctx);
        else home_params(ctx);
        for (u32 b = 0; b < f->block_count; b++) {
            ctx->labels[b] = c->len;
            // In locals: the emitters never change the function.
            const TacInstr *ins = f->blocks[b].instrs;
            const u32 cnt = f->blocks[b].instr_count;
            for (u32 i = 0; i < cnt; i++) emit_instr(ctx, &ins[i]);
        }
        ctx->slot_ls_count = 0;
    } else {
        if (plan->split_count) a_enter_block(ctx, 0);
        if (slots_read_first(ctx)) zero_slots(ctx);
        ctx->homes_on = 1;
        home_planned(ctx);
        // Blocks in their order; the next one emitted is where control falls.
        u32 B = f->block_count;
        auto emitted = [&](u32 b) { return !plan->unreachable[b] && plan->csel[b] != 2; };
        auto at = [&](u32 i) { return plan->order ? plan->order[i] : i; };
        for (u32 i = 0; i < B; i++) {
            u32 b = at(i);
            ctx->labels[b] = c->len;
            if (!emitted(b)) continue;
            u32 ni = i + 1;
            while (ni < B && !emitted(at(ni))) ni++;
            u32 next = ni < B ? a_thread(plan, at(ni)) : ~0u;
            ctx->cur_block = b;
            // The moves of the block's one way in run at its top.
            if (plan->top_edge && plan->top_edge[b] != TAC_NONE) a_edge_moves(ctx, plan->top_edge[b]);
            a_emit_block(ctx, b, next);
        }
        // Out-of-line edge moves: the moves, then the jump to the edge's target.
        if (plan->edge_moves_start)
            for (u32 e = 0; e < 2 * B; e++) {
                if (!plan->edge_stub_needed[e]) continue;
                ctx->labels[B + e] = c->len;
                a_edge_moves(ctx, e);
                add_fixup(ctx, FIXUP_BLOCK, emit_b(c, 0), a_thread(plan, plan->edge_target[e]));
            }
    }
    emit32(c, 0xd503201f);  // nop

    u32 keep = 0;
    for (u32 i = 0; i < ctx->fixup_count; i++) {
        CodegenFixup fx = ctx->fixups[i];
        if (fx.kind != FIXUP_BLOCK) {
            ctx->fixups[keep++] = fx;
            continue;
        }
        if (fx.target >= (ctx->plan && ctx->plan->edge_moves_start ? ctx->label_count : f->block_count)) {
            a_refuse(ctx, "a branch names a block the function does not have");
            continue;
        }
        if (!a64_patch_branch(c, fx.offset, ctx->labels[fx.target])) ctx->retry = 1;
    }
    ctx->fixup_count = keep;
    free(ctx->labels);
    ctx->labels = nullptr;
}
