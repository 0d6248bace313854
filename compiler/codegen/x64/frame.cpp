// Function bodies on the stack-slot path: the frame layout, the prologue with
// its stack probe and register saves, the incoming parameters (or a C entry's
// C arguments), the blocks in TAC order, and the branches to the function's
// own blocks.
#include <cstdlib>

#include "../chunk.h"
#include "x64.h"

static u32 round16(u32 n) { return (n + 15) & ~15u; }
static u32 round8(u32 n) { return (n + 7) & ~7u; }

bool x64_is_win(TargetId t) { return t == ZIRK_TARGET_WIN64 || t == ZIRK_TARGET_UEFI; }

static u32 popcount16(u32 m) {
    u32 n = 0;
    for (; m; m &= m - 1) n++;
    return n;
}


void emit_nops(CodegenResult *cb, u32 n) {
    static const u8 k_nops[9][9] = {
        {0x90},
        {0x66, 0x90},
        {0x0F, 0x1F, 0x00},
        {0x0F, 0x1F, 0x40, 0x00},
        {0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
        {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    while (n) {
        u32 k = n > 9 ? 9 : n;
        emit_bytes(cb, k_nops[k - 1], k);
        n -= k;
    }
}

void emit_restore_callee_saved(X64Context *ctx) {
    i32 off = ctx->save_area_offset;
    for (u32 r = 0; r < 16; r++)
        if (ctx->xmm_save_mask & (1u << r)) emit_movdqu_rbp(ctx->code, false, r, off), off += 16;
    for (u32 r = 0; r < 16; r++)
        if (ctx->gpr_save_mask & (1u << r)) emit_load_slot(ctx->code, r, off), off += 8;
}

void emit_epilogue(X64Context *ctx) {
    static const u8 k_epi[] = {0x48, 0x89, 0xEC, 0x5D, 0xC3};
    emit_bytes(ctx->code, k_epi, sizeof k_epi);
}

// Stack allocation of n bytes. Frames of a page or more touch every page on
// the way down on every target, so that a guard page below the stack is hit
// rather than jumped over. The pages are touched through r11 before rsp
// moves: when the touch faults, rsp still lies above the guard, with room
// for the fault to be handled (the stack guard's handler reports it).
static void emit_frame_alloc(CodegenResult *cb, u32 n) {
    if (n >= 4096) {
        emit8(cb, 0x49), emit8(cb, 0x89), emit8(cb, 0xE3);  // mov r11,rsp
        emit8(cb, 0xB8), emit32(cb, n / 4096);             // mov eax,pages
        u32 loop = cb->code_len;
        static const u8 k_step[] = {0x49, 0x81, 0xEB, 0x00, 0x10, 0x00, 0x00,  // sub r11,4096
                                    0x41, 0x85, 0x03,                          // test [r11],eax
                                    0xFF, 0xC8};                               // dec eax
        emit_bytes(cb, k_step, sizeof k_step);
        patch_rel32(cb, x_jcc32(cb, CC_NE), loop);
    }
    emit_sub_rsp_imm32(cb, n);
}

static const u32 k_sysv_int[6] = {RDI, RSI, RDX, RCX, R8, R9};
static const u32 k_win_int[4] = {RCX, RDX, R8, R9};

static u32 cabi_int_reg(TargetId t, u32 n) { return x64_is_win(t) ? k_win_int[n & 3] : k_sysv_int[n > 5 ? 5 : n]; }

static void normalize_kind(CodegenResult *cb, u32 reg, u32 kind) {
    emit_normalize_int_reg(cb, reg, kind == RK_BOOL ? RK_U8 : kind);
}

// A C entry wrapper: its arguments arrive by the C convention of its signature;
// a narrow integer is taken as its C type says (C leaves the bits above it
// unset), then as its register's kind.
static void home_c_entry(X64Context *ctx, i32 g) {
    CodegenResult *cb = ctx->code;
    const TacFn *f = ctx->fn;
    CabiPlan *plan = static_cast<CabiPlan *>(codegen_malloc(sizeof(CabiPlan)));
    if (!plan) {
        x_refuse_oom(ctx);
        return;
    }
    if (!zirk_cabi_plan_call(zirk_cabi_of(ctx->target), f->cabi_sig, nullptr, f->cabi_sig->param_count, plan)) {
        free(plan);
        x_refuse(ctx, "cannot plan the C signature of the C entry");
        return;
    }
    if (plan->hidden_ptr_reg >= 0)
        emit_store64(cb, RBP, ctx->c_area_offset + ctx->c_entry_copy_end, x64_is_win(ctx->target) ? RCX : RDI);
    i32 copy = ctx->c_area_offset + g;
    for (u32 i = 0; i < plan->arg_count && i < f->param_count; i++) {
        const CabiArgPlan *a = &plan->args[i];
        u32 kind = x_reg_kind(ctx, i);
        if (a->cls == CABI_ARG_STRUCT && !(a->piece_count == 1 && a->pieces[0].loc == CABI_IN_STACK)) {
            for (u32 p = 0; p < a->piece_count; p++) {
                const CabiPiece *pc = &a->pieces[p];
                i32 at = copy + static_cast<i32>(pc->value_offset);
                if (pc->loc == CABI_IN_VEC) {
                    emit_movq_rax_xmmN(cb, pc->reg);
                    emit_store_bytes(cb, RBP, at, RAX, pc->size);
                } else if (pc->loc == CABI_IN_INT) {
                    u32 r = cabi_int_reg(ctx->target, pc->reg);
                    emit_mov_reg_reg(cb, RAX, r);
                    emit_store_bytes(cb, RBP, at, RAX, pc->size);
                } else {
                    emit_copy_bytes(cb, RBP, at, RBP, 16 + static_cast<i32>(pc->stack_offset), pc->size);
                }
            }
            emit_lea(cb, RAX, RBP, copy);
            st(ctx, i, RAX);
            copy += static_cast<i32>(round16(a->size));
            continue;
        }
        const CabiPiece *pc = &a->pieces[0];
        if (a->cls == CABI_ARG_STRUCT) {  // one piece on the stack: pass its address
            emit_lea(cb, RAX, RBP, 16 + static_cast<i32>(pc->stack_offset));
            st(ctx, i, RAX);
        } else if (pc->loc == CABI_IN_INT) {
            u32 r = cabi_int_reg(ctx->target, pc->reg);
            if (a->cls == CABI_ARG_SCALAR) normalize_kind(cb, r, a->kind), normalize_kind(cb, r, kind);
            st(ctx, i, r);
        } else if (pc->loc == CABI_IN_VEC) {
            if (kind == RK_F32) emit_movd_eax_xmmN(cb, pc->reg);
            else emit_movq_rax_xmmN(cb, pc->reg);
            st(ctx, i, RAX);
        } else {
            u32 n = pc->size < 8 ? pc->size : 8;
            emit_load_bytes(cb, RAX, RBP, 16 + static_cast<i32>(pc->stack_offset), n ? n : 8);
            if (a->cls == CABI_ARG_SCALAR) normalize_kind(cb, RAX, a->kind), normalize_kind(cb, RAX, kind);
            st(ctx, i, RAX);
        }
    }
    free(plan);
}

static bool is_float_kind(u32 k) { return k == RK_F32 || k == RK_F64; }

// Parameters by the convention between generated functions, which is the C
// convention for scalars. An exported function is called from C too, which
// sets only the low bytes of a narrow integer (gcc writes a bool on the
// stack with a 4-byte store): its narrow parameters are extended on entry.
static void home_params(X64Context *ctx) {
    CodegenResult *cb = ctx->code;
    u32 p = ctx->fn->param_count;
    bool from_c = ctx->fn->exported || ctx->fn->lib_export;
    auto from_c_extend = [&](u32 reg, u32 i) {
        if (from_c) normalize_kind(cb, reg, x_reg_kind(ctx, i));
    };
    i32 regs[8] = {};
    if (x64_is_win(ctx->target)) {
        u32 n = p < 4 ? p : 4;
        for (u32 i = 0; i < n; i++) regs[i] = is_float_kind(x_reg_kind(ctx, i)) ? -1 : static_cast<i32>(k_win_int[i]);
        for (u32 i = 0; i < n; i++)
            if (regs[i] >= 0) from_c_extend(k_win_int[i], i);
        x_home_params(ctx, regs, n);
        for (u32 i = 0; i < n; i++) {
            u32 k = x_reg_kind(ctx, i);
            if (!is_float_kind(k)) continue;
            if (k == RK_F32) emit_movd_eax_xmmN(cb, i);
            else emit_movq_rax_xmmN(cb, i);
            st(ctx, i, RAX);
        }
        for (u32 i = 4; i < p; i++) {
            emit_load_slot(cb, RAX, 48 + 8 * static_cast<i32>(i - 4));
            if (!is_float_kind(x_reg_kind(ctx, i))) from_c_extend(RAX, i);
            st(ctx, i, RAX);
        }
        return;
    }
    // System V: every integer parameter that arrives in a register is homed
    // in one step, whatever its position among float parameters.
    u32 ni = 0, nf = 0, ns = 0, nip = 0;
    u32 int_params[6];
    i32 int_regs[6];
    for (u32 i = 0; i < p; i++) {
        u32 k = x_reg_kind(ctx, i);
        if (is_float_kind(k) && nf < 8) {
            if (k == RK_F32) emit_movd_eax_xmmN(cb, nf);
            else emit_movq_rax_xmmN(cb, nf);
            nf++;
            st(ctx, i, RAX);
        } else if (!is_float_kind(k) && ni < 6) {
            from_c_extend(k_sysv_int[ni], i);
            int_params[nip] = i;
            int_regs[nip++] = static_cast<i32>(k_sysv_int[ni++]);
        } else {
            emit_load_slot(cb, RAX, 16 + 8 * static_cast<i32>(ns++));
            if (!is_float_kind(k)) from_c_extend(RAX, i);
            st(ctx, i, RAX);
        }
    }
    // The integer registers last: rax alone carried the others.
    for (u32 j = 0; j < nip; j++) {
        i32 one[32];
        for (u32 q = 0; q < 32; q++) one[q] = -1;
        if (int_params[j] < 32) {
            one[int_params[j]] = int_regs[j];
            x_home_params(ctx, one, int_params[j] + 1);
        } else {
            st(ctx, int_params[j], static_cast<u32>(int_regs[j]));
        }
    }
    (void)regs;
}

// n slots from rbp + low upwards set to rax (zero), through r10 and r11.
static void zero_run(CodegenResult *cb, i32 low, u32 n) {
    emit_lea(cb, R11, RBP, low);
    emit8(cb, 0x41), emit8(cb, 0xBA), emit32(cb, n);  // mov r10d,n
    u32 loop = cb->code_len;
    static const u8 k_step[] = {0x49, 0x89, 0x03,        // mov [r11],rax
                                0x49, 0x83, 0xC3, 0x08,  // add r11,8
                                0x41, 0xFF, 0xCA};       // dec r10d
    emit_bytes(cb, k_step, sizeof k_step);
    patch_rel32(cb, x_jcc32(cb, CC_NE), loop);
}

// A fresh frame's registers and locals read as zero, as in the machine: the
// slots past the parameters are cleared once the parameters are homed (the
// argument registers are free then). rax, r10 and r11 are volatile in both
// conventions.
static void zero_value_slots(X64Context *ctx) {
    CodegenResult *cb = ctx->code;
    u32 first = ctx->fn->param_count;
    u32 end = ctx->reg_count + ctx->fn->local_count;
    if (end <= first) return;
    u32 n = end - first;
    emit8(cb, 0x31), emit8(cb, 0xC0);  // xor eax,eax
    if (n <= 16) {
        for (u32 v = first; v < end; v++) emit_store_slot(cb, RAX, var_slot(ctx, v));
        return;
    }
    // Slot v lies at var_slot(v), downwards: from the last slot up to the first.
    zero_run(cb, var_slot(ctx, end - 1), n);
}

// The stack-slot path's zeroing, before the parameters are homed (only
// rax, r10 and r11 are used, which carry no argument in either
// convention): the slots that may be read before they are set (every slot
// when that is not known), one by one when they are few, else the run from
// the lowest to the highest.
static void zero_all_slots(X64Context *ctx) {
    CodegenResult *cb = ctx->code;
    u32 n = ctx->slot_order ? ctx->slot_order_total : ctx->reg_count + ctx->fn->local_count;
    u32 count = 0, lo = UINT32_MAX, hi = 0;
    for (u32 i = 0; i < n; i++)
        if (!ctx->zero_slot || ctx->zero_slot[i]) count++, lo = i < lo ? i : lo, hi = i;
    if (!count) return;
    auto at = [&](u32 i) { return -static_cast<i32>(ctx->save_area_size) - 8 - 8 * static_cast<i32>(i); };
    emit8(cb, 0x31), emit8(cb, 0xC0);  // xor eax,eax
    if (count > 6) {
        zero_run(cb, at(hi), hi - lo + 1);
        return;
    }
    for (u32 i = lo; i <= hi; i++)
        if (!ctx->zero_slot || ctx->zero_slot[i]) emit_store_slot(cb, RAX, at(i));
}

// The facts' arrays lie in the generator's block, which stays for the next function.
static void free_slot_facts(X64Context *ctx) {
    ctx->read_count = ctx->all_reads = ctx->def_count = ctx->slot_order = nullptr;
    ctx->known_const = ctx->reached = ctx->zero_slot = nullptr;
    ctx->known_value = nullptr;
    ctx->slot_order_total = 0;
    ctx->slot_disp_count = 0;
    ctx->watch_value = TAC_NONE;
}

// What a function's frame holds besides its slots: the temporaries of
// allocas and string operations, the most arguments of a call and the
// largest struct result.
struct FrameNeeds {
    u64 temps;
    u32 max_args, struct_result;
};

static void frame_needs(const X64Context *ctx, const TacInstr *in, FrameNeeds *need) {
    switch (in->op) {
    case TAC_ALLOCA:
        // A vector in an XMM register or a vector slot takes no room of its own.
        if (in->dst < ctx->fn->reg_count && ((ctx->vec_xmm && ctx->vec_xmm[in->dst] != 255) ||
                                             (ctx->vec_slot && ctx->vec_slot[in->dst] != 255)))
            break;
        need->temps += static_cast<u64>(in->a.value < 0 ? 0 : in->a.value) + 15;
        break;
    // The string temporaries of strings.cpp, each rounded to 16.
    case TAC_STRING_COPY: case TAC_STRING_CONCAT: case TAC_STRING_APPEND: need->temps += 32; break;
    case TAC_INT_TO_STR: need->temps += 48; break;
    case TAC_CALL:
    case TAC_CALL_IND: {
        if (in->extra > need->max_args) need->max_args = in->extra;
        const TacCabiSig *sig = codegen_call_sig(ctx->module, in);
        if (sig && sig->result.kind == RK_STRUCT && round16(sig->result.size) > need->struct_result)
            need->struct_result = round16(sig->result.size);
        break;
    }
    default: break;
    }
}

// For the stack-slot path, per register: how many instructions read it
// (an argument at its call) other than branches right after a compare that
// defines it, which test the compare's flags (read_count); its reads of
// every kind and definitions; the known constants; the blocks reached; and
// the slots. A value set and read once within one block (not as a call's
// argument, which its call reads later) takes a slot of a shared pool,
// free again after its read; the slots are ordered by use so that the
// busiest take one-byte displacements. Every array null when there is no
// room (nothing is then left out). The same walk adds up the frame's
// needs (true when it did).
static bool slot_facts(X64Context *ctx, FrameNeeds *need) {
    const TacFn *f = ctx->fn;
    u32 R = f->reg_count, N = R + f->local_count, P = f->param_count, B = f->block_count;
    ctx->read_count = ctx->all_reads = ctx->def_count = ctx->slot_order = nullptr;
    ctx->known_const = ctx->reached = ctx->zero_slot = nullptr;
    ctx->known_value = nullptr;
    ctx->slot_order_total = 0;
    ctx->slot_disp_count = 0;
    ctx->watch_value = TAC_NONE;
    // (A pool event holds a register number in 31 bits.)
    if (!N || R >= 0x80000000u) return false;
    u64 G = 0;
    for (u32 b = 0; b < B; b++) G += f->blocks[b].instr_count;
    // One block, the generator's own, grown as needed. Cleared per
    // function, first: read_count, def_count, def_at, pool_weight (R
    // each), all_reads (N: a local's entry counts its accesses, which with
    // the reads and definitions of a register are the weights the slots
    // are ordered by), known_const, the temporaries' marks (R each), the
    // entry block's defined marks, the marks of values that may be read
    // unset (N each), the slots to zero (N + 1) and reach (B). Then, each
    // entry written before it is read: known_value (R), slot_order (N),
    // pool_of, free pool slots (R each), the block stack (B) and the pool's
    // events (at most 5 per instruction: a definition and 4 reads).
    size_t cleared = sizeof(u32) * (4 * static_cast<size_t>(R) + N) + 2 * static_cast<size_t>(R) +
                     3 * static_cast<size_t>(N) + 1 + B;
    cleared = (cleared + 7) & ~static_cast<size_t>(7);
    size_t bytes = cleared + sizeof(i64) * R + sizeof(u32) * (static_cast<size_t>(N) + 2 * static_cast<size_t>(R) + B + 5 * G);
    if (bytes > ctx->facts_cap) {
        size_t cap = bytes > 2 * ctx->facts_cap ? bytes : 2 * ctx->facts_cap;
        free(ctx->facts_mem);
        ctx->facts_mem = static_cast<u8 *>(malloc(cap));
        ctx->facts_cap = ctx->facts_mem ? cap : 0;
        if (!ctx->facts_mem) return false;
    }
    u8 *mem = ctx->facts_mem;
    memset(mem, 0, cleared);
    u32 *reads = reinterpret_cast<u32 *>(mem), *defs = reads + R, *def_at = defs + R, *pool_weight = def_at + R;
    u32 *all = pool_weight + R;
    u8 *known = reinterpret_cast<u8 *>(all + N), *temp = known + R, *defined = temp + R, *unset = defined + N;
    u8 *zero = unset + N, *reach = zero + N + 1;
    i64 *value = reinterpret_cast<i64 *>(mem + cleared);
    u32 *order = reinterpret_cast<u32 *>(value + R), *pool_of = order + N;
    u32 *free_slots = pool_of + R, *stack = free_slots + R, *ev = stack + B;
    // The blocks of the stack-slot path (reach[b] = 1).
    tac_fn_mark_reached(f, reach, stack, nullptr);
    for (u32 v = 0; v < P && v < R; v++) defs[v] = 1, defined[v] = 1;
    // A const_int of the entry block read nowhere in that block before it
    // holds its value at every read, wherever the read lies; known[] is
    // its candidacy (2: refused). A value the entry block sets before it
    // reads it is never read unset (the entry block runs first, and up to
    // its first jump, branch or return); others may be (unset[]), and
    // their slots start zeroed. def_at (one past): the instruction of the
    // last definition, numbered through the function (block b's k-th is g,
    // its first g - k).
    // The walk keeps what it reads of the function in locals: the marks
    // are bytes, and a byte store may alias anything, so fields read
    // through f would be loaded again after each one.
    u32 g = 0;
    u64 nev = 0;
    const u64 L = f->local_count;
    const TacModule *m = ctx->module;
    bool entry_on = true;  // in the entry block, up to its first jump, branch or return
    for (u32 b = 0; b < B; b++) {
        const TacInstr *ins = f->blocks[b].instrs;
        const u32 cnt = f->blocks[b].instr_count, first = g;
        g += cnt;
        if (b) entry_on = false;
        if (!reach[b]) {
            // Never emitted: nothing it does counts but the frame's needs.
            for (u32 k = 0; k < cnt; k++)
                if (codegen_op_flags(ins[k].op) & CODEGEN_OP_FRAME) frame_needs(ctx, &ins[k], need);
            continue;
        }
        u32 prev_op = UINT32_MAX, prev_dst = TAC_NONE;
        for (u32 k = 0; k < cnt; k++) {
            const TacInstr *in = &ins[k];
            const u32 op = in->op, at = first + k;
            const u32 fl = codegen_op_flags(op);
            if (fl & CODEGEN_OP_FRAME) frame_needs(ctx, in, need);
            bool entry = entry_on;
            if (entry_on && (op == TAC_JUMP || op == TAC_BRANCH || op == TAC_RET)) entry_on = false;
            u32 r[5], n = codegen_reads_of(m, in, r);
            u32 d = !(fl & CODEGEN_OP_NO_DST) && in->dst < R ? in->dst : TAC_NONE;
            // The pool's events in their order: the instruction's first
            // definition of a register, then its first reads (an operand
            // read twice by one instruction is a pool member of no kind).
            if (d != TAC_NONE && defs[d] == 0) ev[nev++] = d << 1;
            bool arg = op == TAC_ARG;
            if (arg && in->a_kind == TAC_OPND_REG) r[n++] = static_cast<u32>(in->a.value);
            bool fused = op == TAC_BRANCH && in->a_kind == TAC_OPND_REG && prev_op >= TAC_CMP_EQ &&
                         prev_op <= TAC_CMP_GE && prev_dst == static_cast<u32>(in->a.value);
            prev_op = op, prev_dst = in->dst;
            for (u32 q = 0; q < n; q++) {
                u32 v = r[q];
                if (v >= R) continue;
                if (all[v]++ == 0) ev[nev++] = v << 1 | 1;
                if (!fused) reads[v]++;
                if (!defined[v]) unset[v] = 1, known[v] = 2;
                // A read in another block than the definition, or before it
                // (def_at is 0 or names an instruction before this one), or by
                // an argument.
                if (arg || def_at[v] <= first) temp[v] = 2;
            }
            if ((fl & CODEGEN_OP_LOCAL) && in->a.value >= 0 && static_cast<u64>(in->a.value) < L) {
                u32 l = R + static_cast<u32>(in->a.value);
                all[l]++;
                if (op == TAC_STORE && entry) defined[l] = 1;
                else if (!defined[l]) unset[l] = 1;  // read, or its address taken, before it is set
            }
            if (d != TAC_NONE) {
                defs[d]++;
                def_at[d] = at + 1;
                if (entry) defined[d] = 1;
                if (op == TAC_CONST_INT && entry && known[d] == 0) known[d] = 1, value[d] = in->a.value;
                else known[d] = 2;
            }
        }
    }
    // The constants and temporaries, and the values outside the pool
    // counted by weight for the counting sort below.
    const u32 W = 32;
    u32 count[W + 1] = {0};
    auto bucket = [&](u32 w) { return W - (w < W ? w : W); };
    // By ranges: the parameters (whose definition on the way in does not
    // weigh), the other registers, the locals.
    u32 total = 0, PR = P < R ? P : R;
    for (u32 v = 0; v < PR; v++) {
        known[v] = temp[v] = 0;
        count[bucket(all[v] + defs[v] - 1)]++, total++;
    }
    // def_at, read no more, becomes each register's class for the order:
    // its weight's bucket, or K_CONST or K_TEMP.
    const u32 K_CONST = W + 1, K_TEMP = W + 2;
    for (u32 v = PR; v < R; v++) {
        u32 dv = defs[v];
        bool kn = known[v] == 1 && dv == 1;
        bool tp = !kn && temp[v] == 0 && dv == 1 && all[v] == 1 && def_at[v];
        known[v] = kn, temp[v] = tp;
        if (kn || tp) {
            def_at[v] = kn ? K_CONST : K_TEMP;
            continue;
        }
        u32 c = bucket(all[v] + dv);
        def_at[v] = c;
        count[c]++, total++;
    }
    for (u32 v = R; v < N; v++) count[bucket(all[v])]++, total++;
    // The pool: a temporary takes a free slot at its definition and gives
    // it back once its reading instruction is done (never the slot of an
    // operand of the instruction that defines it).
    // (The instructions of blocks not reached were left with no
    // definition and no reads.)
    // A temporary's one definition and one read are the first ones.
    u32 pools = 0, nfree = 0;
    for (u64 i = 0; i < nev; i++) {
        u32 v = ev[i] >> 1;
        if (!temp[v]) continue;
        if (ev[i] & 1) {
            free_slots[nfree++] = pool_of[v];
        } else {
            u32 slot = nfree ? free_slots[--nfree] : pools++;
            pool_of[v] = slot;
            pool_weight[slot] += 2;
        }
    }
    // Slots by falling weight (a counting sort, ties in register order):
    // the values outside the pool, the pool's slots after them (as items
    // N + slot); the known constants share one slot after all the others.
    // Per weight, the values' first index and the pool slots' (after the
    // values of that weight).
    total += pools;
    u32 pcount[W + 1] = {0};
    for (u32 i = 0; i < pools; i++) pcount[bucket(pool_weight[i])]++;
    for (u32 i = 0, at = 0; i <= W; i++) {
        u32 c = count[i], pc = pcount[i];
        count[i] = at, pcount[i] = at + c;
        at += c + pc;
    }
    // pool_weight becomes each pool slot's index, in the same item order.
    for (u32 i = 0; i < pools; i++) pool_weight[i] = pcount[bucket(pool_weight[i])]++;
    // The pool's slots are always set before they are read, the
    // parameters' on the way in.
    for (u32 v = 0; v < PR; v++) order[v] = count[bucket(all[v] + defs[v] - 1)]++;
    for (u32 v = PR; v < R; v++) {
        u32 c = def_at[v];
        if (c <= W) {
            u32 o = count[c]++;
            order[v] = o;
            if (unset[v]) zero[o] = 1;
        } else {
            order[v] = c == K_CONST ? total : pool_weight[pool_of[v]];
        }
    }
    for (u32 v = R; v < N; v++) {
        order[v] = count[bucket(all[v])]++;
        if (v >= P && unset[v]) zero[order[v]] = 1;
    }
    ctx->read_count = reads;
    ctx->all_reads = all;
    ctx->def_count = defs;
    ctx->slot_order = order;
    ctx->slot_order_total = total + 1;
    ctx->known_const = known;
    ctx->known_value = value;
    ctx->reached = reach;
    ctx->zero_slot = zero;
    return true;
}

// The stack-slot path's slots for ld, st and x_slot_of, once the save
// area's size is known (as var_slot places them).
static void slot_disp_on(X64Context *ctx) {
    if (ctx->slot_index || ctx->slot_rep || ctx->reg_count != ctx->fn->reg_count) return;
    ctx->slot_base = -static_cast<i32>(ctx->save_area_size) - 8;
    ctx->const_slot = ctx->slot_order_total - 1;
    ctx->slot_disp_count = ctx->reg_count + ctx->fn->local_count;
}

// The parameters the plan keeps extended are extended once here: in the
// register they start in, and in their slot unless they were moved
// straight into that register (then the slot was never written).
static void extend_params(X64Context *ctx) {
    CodegenResult *cb = ctx->code;
    const CodegenPlan *plan = ctx->plan;
    for (u32 v = 0; v < ctx->fn->param_count && v < ctx->value_count; v++) {
        u32 k = x_reg_kind(ctx, v), h = ctx->value_gpr[v];
        if (!ctx->value_extended || !ctx->value_extended[v] || ctx->value_is_const[v] == 1) continue;
        bool in_reg = false, moved = false;
        for (u32 i = 0; i < plan->live_in_count; i++) in_reg = in_reg || (plan->live_in[i] == v && h != 255);
        for (u32 i = 0; in_reg && i < ctx->param_moves; i++) moved = moved || ctx->param_dst[i] == h;
        if (!moved) {
            emit_load_slot(cb, RAX, var_slot(ctx, v));
            emit_normalize_int_reg(cb, RAX, k);
            emit_store_slot(cb, RAX, var_slot(ctx, v));
        }
        if (in_reg) emit_normalize_int_reg(cb, h, k);
    }
}

// Slot packing: a value gets a stack slot of its own only where it can be
// in memory: a parameter (stored there on the way in), a local, a value
// without a register, constant or XMM home, and one whose home changes
// between blocks or that an edge moves. A coalescing group shares its
// representative's slot; the parameters' slots come first, so that the
// slots from index `first` on are free at the entry. The values that never
// live in memory share one slot after the others.
void x_pack_slots(X64Context *ctx, const CodegenPlan *plan) {
    u32 nv = ctx->value_count, R = ctx->reg_count, P = ctx->fn->param_count;
    if (!nv || !ctx->value_gpr) return;
    u8 *need = static_cast<u8 *>(calloc(nv + 1, 1));
    u32 *idx = static_cast<u32 *>(malloc(sizeof(u32) * (nv + 1)));
    if (!need || !idx) {
        free(need), free(idx);
        return;
    }
    auto rep = [&](u32 v) { return ctx->slot_rep && ctx->slot_rep[v] < nv ? ctx->slot_rep[v] : v; };
    for (u32 v = 0; v < nv; v++) {
        bool xmm = (ctx->value_xmm && ctx->value_xmm[v] != 255) || (ctx->vec_xmm && ctx->vec_xmm[v] != 255) ||
                   (ctx->vec_slot && ctx->vec_slot[v] != 255);
        if (v < P || v >= R || (ctx->value_gpr[v] == 255 && !ctx->value_is_const[v] && !xmm)) need[rep(v)] = 1;
    }
    for (u32 k = 0; k < plan->split_count; k++) need[rep(plan->split_values[k])] = 1;
    if (plan->edge_moves_start)
        for (u32 m = 0; m < plan->edge_moves_start[2 * plan->block_count]; m++) need[rep(plan->move_value[m])] = 1;
    for (u32 v = 0; v < nv; v++) idx[v] = TAC_NONE;
    u32 n = 0;
    for (u32 pass = 0; pass < 2; pass++)
        for (u32 v = pass ? P : 0; v < (pass ? nv : P); v++) {
            u32 u = rep(v);
            if (need[u] && idx[u] == TAC_NONE) idx[u] = n++;
        }
    for (u32 v = 0; v < nv; v++) idx[v] = idx[rep(v)] != TAC_NONE ? idx[rep(v)] : n;
    idx[nv] = n;
    free(need);
    ctx->slot_index = idx;
    ctx->slot_total = n + 1;
}

i32 x_save_slot(const X64Context *ctx, u32 r) {
    u32 k = ctx->slot_index ? ctx->slot_total : ctx->reg_count + ctx->fn->local_count;
    k += popcount16(ctx->save_slot_mask & ((1u << r) - 1));
    return -static_cast<i32>(ctx->save_area_size) - 8 - 8 * static_cast<i32>(k);
}

// The planned path's zeroing: the slots of values without a register that
// may be read before they are written.
static bool slot_read_first(const X64Context *ctx, u32 v) {
    return ctx->value_gpr[v] == 255 && !ctx->value_is_const[v] && ctx->plan->entry_live[v];
}

// Packed slots: every slot past the parameters' is cleared, from the
// lowest address up.
static void zero_packed_slots(X64Context *ctx) {
    CodegenResult *cb = ctx->code;
    u32 first = 0, P = ctx->fn->param_count;
    for (u32 v = 0; v < P && v < ctx->value_count; v++)
        if (ctx->slot_index[v] + 1 > first && ctx->slot_index[v] < ctx->slot_total - 1) first = ctx->slot_index[v] + 1;
    if (first >= ctx->slot_total) return;
    u32 n = ctx->slot_total - first;
    i32 low = -static_cast<i32>(ctx->save_area_size) - 8 - 8 * static_cast<i32>(ctx->slot_total - 1);
    emit8(cb, 0x31), emit8(cb, 0xC0);  // xor eax,eax
    zero_run(cb, low, n);
}

static void zero_memory_slots(X64Context *ctx) {
    u32 first = ctx->fn->param_count, end = ctx->reg_count + ctx->fn->local_count, n = 0;
    for (u32 v = first; v < end; v++) n += slot_read_first(ctx, v);
    if (n > 16 && ctx->slot_index) {
        zero_packed_slots(ctx);
        return;
    }
    if (n > 16) {
        zero_value_slots(ctx);
        return;
    }
    if (n) emit8(ctx->code, 0x31), emit8(ctx->code, 0xC0);  // xor eax,eax
    for (u32 v = first; v < end; v++)
        if (slot_read_first(ctx, v)) emit_store_slot(ctx->code, RAX, var_slot(ctx, v));
}

// The loop heads of a laid-out plan: blocks that some block at or after
// them in the layout goes to. Null without a layout or memory.
static u8 *loop_heads(const X64Context *ctx, const CodegenPlan *plan) {
    u32 B = plan->block_count;
    if (!plan->order || !B) return nullptr;
    u8 *head = static_cast<u8 *>(calloc(B, 1));
    u32 *pos = static_cast<u32 *>(malloc(sizeof(u32) * B));
    if (!head || !pos) {
        free(head), free(pos);
        return nullptr;
    }
    for (u32 i = 0; i < B; i++) pos[plan->order[i]] = i;
    for (u32 i = 0; i < B; i++) {
        u32 b = plan->order[i], succ[2] = {b + 1, TAC_NONE};
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            const PlanInstr *e = &plan->instrs[k];
            u32 op = e->instr.op;
            if (!e->dead && op == TAC_CALL && e->instr.a_kind == TAC_OPND_IMM && ctx->trap_fn >= 0 &&
                e->instr.a.value == ctx->trap_fn) {
                succ[0] = TAC_NONE;  // the trap routine does not return
                break;
            }
            if (op == TAC_BRANCH) succ[0] = static_cast<u32>(e->instr.b.value), succ[1] = e->instr.extra;
            else if (op == TAC_JUMP) succ[0] = static_cast<u32>(e->instr.a.value);
            else if (op == TAC_RET) succ[0] = TAC_NONE;
            if (op == TAC_BRANCH || op == TAC_JUMP || op == TAC_RET) break;
        }
        for (u32 s = 0; s < 2; s++) {
            if (succ[s] >= B) continue;
            u32 t = x_thread(plan, succ[s]);
            if (t < B && pos[t] <= i) head[t] = 1;
        }
    }
    free(pos);
    return head;
}

bool codegen_fn_body(X64Context *ctx) {
    if (ctx->plan_oom) {
        ctx->plan_oom = 0;
        x_refuse_oom(ctx);
        return false;
    }
    CodegenResult *cb = ctx->code;
    TacFn *f = ctx->fn;
    bool win = x64_is_win(ctx->target);
    FrameNeeds need = {16 * static_cast<u64>(ctx->vec_slot_count) + (ctx->vec_xmm ? 16 : 0), 0, 0};
    if (ctx->plan || !slot_facts(ctx, &need))
        for (u32 b = 0; b < f->block_count; b++)
            for (u32 i = 0; i < f->blocks[b].instr_count; i++)
                if (codegen_op_flags(f->blocks[b].instrs[i].op) & CODEGEN_OP_FRAME) frame_needs(ctx, &f->blocks[b].instrs[i], &need);
    u64 t = need.temps;
    u32 max_args = need.max_args, g = need.struct_result;
    if (t > 0x40000000ull) {
        x_refuse(ctx, "the frame's temporaries exceed 1 GiB");
        free_slot_facts(ctx);
        return false;
    }
    u32 e = win ? 8 * (max_args > 4 ? max_args : 4) : 0;
    u32 b0 = (f->c_entry || f->exported) ? 32 : 0;
    u32 pcopies = 0;
    if (f->c_entry && f->cabi_sig)
        for (u32 i = 0; i < f->cabi_sig->param_count; i++)
            if (f->cabi_sig->params[i].kind == RK_STRUCT) pcopies += round16(f->cabi_sig->params[i].size);
    u32 fa = b0 + g + pcopies;
    u32 msave = 16 * popcount16(ctx->xmm_save_mask) + round16(8 * popcount16(ctx->gpr_save_mask));
    u64 slots = ctx->slot_index ? ctx->slot_total : ctx->slot_order ? ctx->slot_order_total
                                                  : static_cast<u64>(ctx->reg_count) + f->local_count;
    slots += popcount16(ctx->save_slot_mask);
    if (slots < 16) slots = 16;
    u64 l = (msave + 8 * slots + 15) & ~15ull;
    u64 n = (e + l + round8(static_cast<u32>(t)) + fa + 15) & ~15ull;
    if (n > 0x7FFF0000ull) {
        x_refuse(ctx, "the stack frame exceeds 2 GiB");
        free_slot_facts(ctx);
        return false;
    }
    ctx->c_area_reserved = 0;
    ctx->c_struct_copy_size = static_cast<i32>(g);
    ctx->c_entry_copy_end = static_cast<i32>(g + pcopies);
    ctx->c_area_raw = ctx->c_area_size = static_cast<i32>(fa);
    ctx->save_area_size = msave;
    ctx->save_area_offset = -static_cast<i32>(msave);
    ctx->local_area_size = static_cast<i32>(l);
    ctx->c_area_offset = -static_cast<i32>(fa + l);
    ctx->frame_size = static_cast<u32>(n);
    if (ctx->slot_order) slot_disp_on(ctx);
    // Vector slot k is at vec_slot_base - 16k.
    ctx->vec_slot_base = ctx->vec_slot_count ? x_take_temp(ctx, 16 * ctx->vec_slot_count) + 16 * static_cast<i32>(ctx->vec_slot_count - 1) : 0;
    ctx->vec_scratch_offset = ctx->vec_xmm ? x_take_temp(ctx, 16) : 0;
    ctx->fn_start = cb->code_len;
    ctx->pending_arg_count = 0;

    // Labels: the blocks, then with edge moves one per edge for its
    // out-of-line moves.
    u32 labels = f->block_count ? f->block_count : 1;
    if (ctx->plan && ctx->plan->edge_moves_start) labels = 3 * f->block_count + 1;
    ctx->block_offset = static_cast<i32 *>(codegen_calloc(labels, sizeof(i32)));
    if (!ctx->block_offset) {
        x_refuse_oom(ctx);
        free_slot_facts(ctx);
        return false;
    }
    ctx->block_offset_count = labels;
    ctx->current_block = 0;

    emit8(cb, 0x55);
    emit8(cb, 0x48), emit8(cb, 0x89), emit8(cb, 0xE5);
    emit_frame_alloc(cb, ctx->frame_size);
    ctx->prologue_alloc_end = cb->code_len - ctx->fn_start;
    ctx->save_count = 0;
    i32 off = -static_cast<i32>(msave);
    for (u32 r = 0; r < 16; r++)
        if (ctx->xmm_save_mask & (1u << r)) {
            emit_movdqu_rbp(cb, true, r, off);
            off += 16;
            if (ctx->save_count < X64_MAX_SAVES) ctx->save_end[ctx->save_count++] = static_cast<i32>(cb->code_len - ctx->fn_start);
        }
    for (u32 r = 0; r < 16; r++)
        if (ctx->gpr_save_mask & (1u << r)) {
            emit_store_slot(cb, r, off);
            off += 8;
            if (ctx->save_count < X64_MAX_SAVES) ctx->save_end[ctx->save_count++] = static_cast<i32>(cb->code_len - ctx->fn_start);
        }

    const CodegenPlan *plan = ctx->plan;
    ctx->param_moves = 0;
    if (!plan) zero_all_slots(ctx);
    if (f->c_entry && f->cabi_sig) home_c_entry(ctx, static_cast<i32>(g));
    else home_params(ctx);
    if (plan && plan->split_count) x_enter_block(ctx, plan, 0);
    if (plan) {
        // Only the values living in memory read their slots; the others
        // live at the entry start as parameters or zero in their registers.
        zero_memory_slots(ctx);
        x_parallel_move(cb, ctx->param_dst, ctx->param_src, ctx->param_moves);
        for (u32 i = 0; i < plan->live_in_count; i++) {
            u32 v = plan->live_in[i], h = ctx->value_gpr[v];
            bool moved = false;
            for (u32 k = 0; k < ctx->param_moves; k++) moved = moved || ctx->param_dst[k] == h;
            if (moved) continue;
            if (v < f->param_count) {
                emit_load_slot(cb, h, var_slot(ctx, v));
            } else {
                static const u8 k_xor = 0x31;
                xr(cb, false, &k_xor, 1, h, h);
            }
        }
        extend_params(ctx);
        ctx->homes_on = 1;
    }
    // Loop heads start within the first half of a 16-byte line, so that
    // the first instructions of each iteration come in one fetch.
    u8 *head = plan ? loop_heads(ctx, plan) : nullptr;
    for (u32 i = 0; i < f->block_count; i++) {
        u32 b = plan && plan->order ? plan->order[i] : i;
        if (head && head[b] && cb->code_len % 16 > 8) emit_nops(cb, 16 - cb->code_len % 16);
        ctx->block_offset[b] = static_cast<i32>(cb->code_len);
        ctx->current_block = b;
        if (plan) {
            u32 next = i + 1 < f->block_count ? (plan->order ? plan->order[i + 1] : i + 1) : TAC_NONE;
            if (plan->split_count) x_enter_block(ctx, plan, b);
            // A block entered by one edge performs that edge's moves here.
            u32 in = x_start_edge(plan, b);
            if (in != TAC_NONE) x_edge_moves(ctx, plan, in);
            x_emit_block(ctx, plan, b, next);
            continue;
        }
        if (ctx->reached && !ctx->reached[b]) continue;  // no jump leads here
        // A label: nothing is known of the registers and flags here.
        x_forget(ctx);
        // The block's instructions and the block laid out next (the next
        // one reached), in locals: the emitters never change the function.
        const TacInstr *ins = f->blocks[b].instrs;
        const u32 cnt = f->blocks[b].instr_count;
        u32 next = b + 1;
        while (ctx->reached && next < f->block_count && !ctx->reached[next]) next++;
        const u32 last_fall = next < f->block_count ? next : TAC_NONE;
        for (u32 i = 0; i < cnt; i++) {
            ctx->fallthrough = i + 1 == cnt ? last_fall : TAC_NONE;
            ctx->next_instr = i + 1 < cnt ? &ins[i + 1] : nullptr;
            emit_instr(ctx, &ins[i]);
        }
    }
    ctx->fallthrough = TAC_NONE;
    ctx->next_instr = nullptr;
    free_slot_facts(ctx);
    x_forget(ctx);
    free(head);
    // Out-of-line edge moves: the moves, then the jump to the edge's target.
    if (plan && plan->edge_moves_start)
        for (u32 e = 0; e < 2 * f->block_count; e++) {
            if (!plan->edge_stub_needed[e]) continue;
            ctx->block_offset[f->block_count + e] = static_cast<i32>(cb->code_len);
            x_edge_moves(ctx, plan, e);
            x_jmp_block(ctx, x_thread(plan, x_edge_target(plan, e)));
        }
    ctx->homes_on = 0;
    emit8(cb, 0x90);

    u32 keep = 0;
    for (u32 i = 0; i < ctx->fixup_count; i++) {
        CodegenFixup fx = ctx->fixups[i];
        if (fx.kind != FIXUP_BLOCK) {
            ctx->fixups[keep++] = fx;
            continue;
        }
        if (fx.target < ctx->block_offset_count) {
            patch_rel32(cb, fx.offset, static_cast<u32>(ctx->block_offset[fx.target]));
        } else {
            x_refuse(ctx, "a branch names a block the function does not have");
        }
    }
    ctx->fixup_count = keep;
    free(ctx->block_offset);
    ctx->block_offset = nullptr;
    return !ctx->failed;
}
