// The function plan of the planned path: the instructions copied with their
// marks, compare-and-branch fusion, address folding, the liveness at the
// entry, constant registers, the general-register allocation that gives
// values their homes (its problems and results in plan_alloc.cpp), the
// value widths (width.cpp) and the block order (order.cpp). A function the
// plan cannot describe is refused and goes to the stack-slot path.
//
// Values: register r is value r, local i is value R + i (R the register
// count). A local whose address is taken, or that has no kind, stays in its
// slot. Instructions the planned selector emits itself, or that the
// stack-slot selector emits with rax, rcx, rdx and xmm0-xmm5 alone, are
// "fast"; any other (calls, strings, vectors, block copies) may clobber every
// register not preserved across calls, so the values it reads or writes live
// in preserved registers, which its code never writes (a call's result, written
// last, excepted).
#include "plan_int.h"

// Drops what x_take_ranges made.
static void drop_ranges(X64Context *ctx, CodegenPlan *plan) {
    drop(plan->split_values);
    drop(plan->split_home);
    drop(plan->edge_moves_start);
    drop(plan->move_value);
    drop(plan->move_src);
    drop(plan->move_dst);
    drop(plan->edge_stub_needed);
    drop(plan->step_start);
    drop(plan->step_value);
    drop(plan->step_src);
    drop(plan->step_dst);
    drop(plan->step_move);
    drop(plan->pred_count);
    drop(plan->in_edge);
    drop(ctx->slot_rep);
    plan->split_count = 0;
}

// The edges entering each block, by the successor pairs the allocation saw
// (succ: two per block, the second -1 when it would repeat the first), and
// the last of them; the entry counts as one more edge into block 0.
static bool count_preds(CodegenPlan *plan, const u32 *succ) {
    u32 B = plan->block_count;
    plan->pred_count = static_cast<u32 *>(codegen_calloc(B + 1, sizeof(u32)));
    plan->in_edge = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    if (!plan->pred_count || !plan->in_edge) return false;
    for (u32 b = 0; b < B; b++) plan->in_edge[b] = TAC_NONE;
    plan->pred_count[0] = 1;
    for (u32 e = 0; e < 2 * B; e++) {
        u32 t = succ[e];
        if (t >= B) continue;
        plan->pred_count[t]++;
        plan->in_edge[t] = e;
    }
    return true;
}

void x_plan_free(X64Context *ctx, CodegenPlan *plan) {
    drop(plan->instrs);
    drop(plan->block_start);
    drop(plan->live_in);
    drop(plan->entry_live);
    drop(plan->order);
    drop(plan->rotated);
    drop_ranges(ctx, plan);
    plan->live_in_count = 0;
    drop(ctx->value_gpr);
    drop(ctx->value_is_const);
    drop(ctx->value_const);
    drop(ctx->value_xmm);
    drop(ctx->vec_xmm);
    drop(ctx->vec_slot);
    ctx->vec_slot_count = 0;
    drop(ctx->slot_index);
    ctx->slot_total = 0;
    drop(ctx->value_extended);
    ctx->save_slot_mask = 0;
    drop(ctx->value_low32);
    ctx->value_count = 0;
    ctx->homes_on = 0;
}

static bool refuse(X64Context *ctx, CodegenPlan *plan, PlanWork *w) {
    work_free(w);
    x_plan_free(ctx, plan);
    ctx->plan = nullptr;
    return false;
}

// Register operands an entry reads, in order (at most 4, the destination of
// an instruction that reads it included).
u32 x_reads_of(const X64Context *ctx, const PlanInstr *e, u32 out[4]) {
    const TacInstr *in = &e->instr;
    if (!e->address_folded) return codegen_reads_of(ctx->module, in, out);
    u32 n = 0;
    if (in->op == TAC_VEC) {
        // The folded address stands for A, or for the destination of a
        // stored copy, whose source is then read (or its own folded base).
        if (!e->vec_store && in->dst != TAC_NONE) out[n++] = in->dst;
        out[n++] = e->addr_base;
        out[n++] = e->addr_index;
        if (e->vec_source_folded) out[n++] = e->source_base;
        else if (e->vec_store && in->a_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(in->a.value);
        else if (!e->vec_store && x_vec_second(tac_vec_extra_op(in->extra)) && in->b_kind == TAC_OPND_REG)
            out[n++] = static_cast<u32>(in->b.value);
        return n;
    }
    switch (in->op) {
    case TAC_MOVE_BYTES: case TAC_FILL_BYTES:
        if (in->dst != TAC_NONE) out[n++] = in->dst;
        break;
    default:
        break;
    }
    out[n++] = e->addr_base;
    out[n++] = e->addr_index;
    if (in->op == TAC_STORE_PTR && in->b_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(in->b.value);
    return n;
}

// The successors of block b by its first terminator (-1 none).
static void block_succ(const CodegenPlan *plan, const PlanWork *w, u32 b, u32 out[2]) {
    out[0] = b + 1 < plan->block_count ? b + 1 : TAC_NONE;
    out[1] = TAC_NONE;
    if (w->term[b] == TAC_NONE) return;
    const TacInstr *in = &plan->instrs[w->term[b]].instr;
    out[0] = in->op == TAC_BRANCH ? static_cast<u32>(in->b.value) : in->op == TAC_JUMP ? static_cast<u32>(in->a.value) : TAC_NONE;
    if (in->op == TAC_BRANCH && in->extra != out[0]) out[1] = in->extra;
}

// Whether block t (entered once) is one to four stores into distinct
// promotable integer locals of registers no earlier store writes, then a
// jump to u.
static bool store_only(const X64Context *ctx, const CodegenPlan *plan, const PlanWork *w, u32 t, u32 u) {
    u32 stores = 0, locals[4];
    bool jumped = false;
    for (u32 k = plan->block_start[t]; k < plan->block_start[t + 1]; k++) {
        const PlanInstr *e = &plan->instrs[k];
        if (e->dead) continue;
        const TacInstr *in = &e->instr;
        if (jumped) return false;
        if (in->op == TAC_JUMP) {
            if (static_cast<u32>(in->a.value) != u) return false;
            jumped = true;
            continue;
        }
        if (in->op != TAC_STORE || stores == 4 || in->b_kind != TAC_OPND_REG || in->a.value < 0 ||
            static_cast<u64>(in->a.value) >= w->L || !w->promotable[in->a.value])
            return false;
        u32 l = w->R + static_cast<u32>(in->a.value), src = static_cast<u32>(in->b.value);
        if (src >= w->R || kind_is_float(x_reg_kind(ctx, l)) || kind_is_float(x_reg_kind(ctx, src))) return false;
        for (u32 q = 0; q < stores; q++)
            if (locals[q] == l || locals[q] == src) return false;
        locals[stores++] = l;
    }
    return jumped && stores > 0;
}

static bool if_convert(const X64Context *ctx, CodegenPlan *plan, const PlanWork *w) {
    u32 B = plan->block_count;
    u32 *enter = static_cast<u32 *>(opt_frame_zero(sizeof(u32) * (B + 1)));
    if (!enter) return false;
    for (u32 b = 0; b < B; b++) {
        u32 s[2];
        block_succ(plan, w, b, s);
        for (u32 q = 0; q < 2; q++)
            if (s[q] < B) enter[s[q]]++;
    }
    for (u32 c = 0; c < B; c++) {
        PlanInstr *br = w->term[c] != TAC_NONE ? &plan->instrs[w->term[c]] : nullptr;
        if (!br || br->dead || br->instr.op != TAC_BRANCH || br->instr.a_kind != TAC_OPND_REG) continue;
        u32 then_b = static_cast<u32>(br->instr.b.value), else_b = br->instr.extra;
        for (u32 mode = 1; mode <= 2 && !br->cmov_mode; mode++) {
            u32 t = mode == 1 ? then_b : else_b, u = mode == 1 ? else_b : then_b;
            if (t == c || t == 0 || t >= B || u >= B || t == u || enter[t] != 1 || !store_only(ctx, plan, w, t, u)) continue;
            br->cmov_mode = static_cast<u8>(mode);
            br->cmov_block = t;
            for (u32 k = plan->block_start[t]; k < plan->block_start[t + 1]; k++)
                if (!plan->instrs[k].dead && plan->instrs[k].instr.op == TAC_STORE) plan->instrs[k].emitted_elsewhere = 1;
        }
    }
    return true;
}

// Register v's value as a constant at plan index q of block b: its one
// const_int comes before q in b, or lies in block 0 while q does not (block
// 0 runs whole before any other).
static bool const_at(const CodegenPlan *plan, const u32 *cpos, u32 v, u32 b, u32 q, i64 *c) {
    u32 d = cpos[v];
    if (d == TAC_NONE) return false;
    bool before = (d >= plan->block_start[b] && d < q) || (b != 0 && d < plan->block_start[1]);
    if (before) *c = plan->instrs[d].instr.a.value;
    return before;
}

static bool opnd_const_at(const CodegenPlan *plan, const u32 *cpos, u32 R, const TacOperand &o, u32 b, u32 q, i64 *c) {
    if (o.kind == TAC_OPND_IMM) {
        *c = o.value;
        return true;
    }
    return o.kind == TAC_OPND_REG && o.value >= 0 && static_cast<u64>(o.value) < R &&
           const_at(plan, cpos, static_cast<u32>(o.value), b, q, c);
}

static bool wide_reg(const X64Context *ctx, u32 v) {
    u32 k = x_reg_kind(ctx, v);
    return k == RK_I64 || k == RK_U64;
}

// The live definition of v among the entries [lo, before), latest first.
static u32 def_before(const CodegenPlan *plan, u32 v, u32 lo, u32 before) {
    for (u32 j = before; j-- > lo;) {
        const PlanInstr *d = &plan->instrs[j];
        if (!d->dead && codegen_defines_dst(d->instr.op) && d->instr.dst == v) return j;
    }
    return TAC_NONE;
}

static bool written_between(const CodegenPlan *plan, u32 v, u32 from, u32 to) {
    for (u32 j = from; j < to; j++) {
        const PlanInstr *m = &plan->instrs[j];
        if (!m->dead && codegen_defines_dst(m->instr.op) && m->instr.dst == v) return true;
    }
    return false;
}

// The register g when the instruction d at q (in block b) is g << s (s 0-3)
// or g * 2^s (2^s 1, 2, 4 or 8), with 2^s in *scale; else TAC_NONE.
static u32 scaled_of(const CodegenPlan *plan, const u32 *cpos, u32 R, const TacInstr *d, u32 b, u32 q, u32 *scale) {
    i64 c;
    if (d->op == TAC_SHL && d->a_kind == TAC_OPND_REG && opnd_const_at(plan, cpos, R, tac_b(d), b, q, &c) && c >= 0 && c <= 3) {
        *scale = 1u << c;
        return static_cast<u32>(d->a.value);
    }
    if (d->op != TAC_MUL) return TAC_NONE;
    for (int side = 0; side < 2; side++) {
        const TacOperand &kc = side ? tac_a(d) : tac_b(d), &kg = side ? tac_b(d) : tac_a(d);
        if (kg.kind == TAC_OPND_REG && opnd_const_at(plan, cpos, R, kc, b, q, &c) && (c == 1 || c == 2 || c == 4 || c == 8)) {
            *scale = static_cast<u32>(c);
            return static_cast<u32>(kg.value);
        }
    }
    return TAC_NONE;
}

// The register whose address an entry may fold (TAC_NONE none): a pointer
// load's or store's A; a vector copy's A when it loads a vector candidate
// from memory, or its destination when it stores into memory that is no
// candidate (*store set); A of a vector operation that may read A from
// memory into a candidate.
static u32 fold_reg(const PlanInstr *m, const u8 *cand, u32 R, u8 *store) {
    const TacInstr *in = &m->instr;
    *store = 0;
    if (m->dead || in->a_kind != TAC_OPND_REG || in->a.value < 0 || static_cast<u64>(in->a.value) >= R) return TAC_NONE;
    u32 a = static_cast<u32>(in->a.value);
    if (in->op == TAC_LOAD_PTR || in->op == TAC_STORE_PTR) return a;
    if (in->op != TAC_VEC || !cand || in->dst >= R) return TAC_NONE;
    u32 op = tac_vec_extra_op(in->extra);
    if (op == TAC_VOP_COPY && !cand[in->dst]) {
        if (in->dst == a) return TAC_NONE;
        *store = 1;
        return in->dst;
    }
    return !cand[a] && cand[in->dst] && (op == TAC_VOP_COPY || x_vec_mem_source(op)) ? a : TAC_NONE;
}

// The entry of the last of the `reads` pointer loads and stores through
// register a after the entry at, when all of them come before end;
// TAC_NONE otherwise.
static u32 last_read(const CodegenPlan *plan, const u8 *cand, u32 R, u32 a, u32 at, u32 end, u32 reads) {
    u32 seen = 0;
    u8 store;
    for (u32 j = at + 1; j < end; j++)
        if (fold_reg(&plan->instrs[j], cand, R, &store) == a && ++seen == reads) return j;
    return TAC_NONE;
}

// Folds the index part ix of the sum at plan index at (read by the entry e
// at k, in block b) into a scaled index: ix = g << s or g * 2^s, single-use,
// made in the block; g itself may be g' + c, then c * 2^s goes to the
// displacement. The entries folded become dead with the sum.
static bool scale_index(const X64Context *ctx, const CodegenPlan *plan, const PlanWork *w, const u32 *cpos, u32 b,
                        u32 at, u32 k, u32 ix, u32 base, PlanInstr *e, u8 *folded) {
    u32 R = w->R, lo = plan->block_start[b];
    if (ix >= R || base >= R || opnd_float(ctx, TacOperand{base, TAC_OPND_REG}) || w->defs[ix] != 1 || w->uses[ix] != 1 ||
        !wide_reg(ctx, ix))
        return false;
    u32 q = def_before(plan, ix, lo, at);
    if (q == TAC_NONE) return false;
    const TacInstr *d = &plan->instrs[q].instr;
    u32 scale = 0, g = scaled_of(plan, cpos, R, d, b, q, &scale);
    if (g == TAC_NONE || g >= R || g == ix || !wide_reg(ctx, g) || cpos[g] != TAC_NONE || written_between(plan, g, q + 1, k))
        return false;
    u32 idx = g;
    i64 disp = 0;
    u32 q2 = w->defs[g] == 1 && w->uses[g] == 1 ? def_before(plan, g, lo, q) : TAC_NONE;
    if (q2 != TAC_NONE && plan->instrs[q2].instr.op == TAC_ADD) {
        const TacInstr *a2 = &plan->instrs[q2].instr;
        for (int side = 0; side < 2; side++) {
            const TacOperand &kc = side ? tac_a(a2) : tac_b(a2), &kg = side ? tac_b(a2) : tac_a(a2);
            i64 c2;
            if (kg.kind != TAC_OPND_REG || static_cast<u64>(kg.value) >= R || !opnd_const_at(plan, cpos, R, kc, b, q2, &c2)) continue;
            u32 g2 = static_cast<u32>(kg.value);
            i64 dd = c2 * static_cast<i64>(scale);
            if (g2 == g || !wide_reg(ctx, g2) || cpos[g2] != TAC_NONE || c2 < INT32_MIN / 8 || c2 > INT32_MAX / 8 ||
                dd < INT32_MIN || dd > INT32_MAX || written_between(plan, g2, q2 + 1, k))
                continue;
            idx = g2;
            disp = dd;
            folded[q2] = 1;
            break;
        }
    }
    e->addr_base = base;
    e->addr_index = idx;
    e->addr_scale = static_cast<u8>(scale);
    e->addr_disp = static_cast<i32>(disp);
    folded[q] = 1;
    return true;
}

// A vector stored to a folded address whose source is itself the sum of a
// register and a constant made in the block for this copy alone: the
// copy reads the source at that register plus the constant.
static void fold_source(const X64Context *ctx, const CodegenPlan *plan, const PlanWork *w, const u32 *cpos, u32 b, u32 k,
                        PlanInstr *e, u8 *folded) {
    const TacOperand &src = tac_a(&e->instr);
    u32 R = w->R, v = static_cast<u32>(src.value);
    if (src.kind != TAC_OPND_REG || v >= R || (w->vcand && w->vcand[v]) || w->defs[v] != 1 || w->uses[v] != 1) return;
    u32 q = def_before(plan, v, plan->block_start[b], k);
    if (q == TAC_NONE || folded[q]) return;
    const TacInstr *d = &plan->instrs[q].instr;
    if (d->op != TAC_ADD) return;
    for (int side = 0; side < 2; side++) {
        const TacOperand &kc = side ? tac_a(d) : tac_b(d), &kg = side ? tac_b(d) : tac_a(d);
        i64 c;
        if (kg.kind != TAC_OPND_REG || static_cast<u64>(kg.value) >= R || !opnd_const_at(plan, cpos, R, kc, b, q, &c) ||
            c < INT32_MIN || c > INT32_MAX)
            continue;
        u32 g = static_cast<u32>(kg.value);
        if (g == v || cpos[g] != TAC_NONE || opnd_float(ctx, kg) || (w->defs[g] > 1 && written_between(plan, g, q + 1, k)))
            continue;
        e->vec_source_folded = 1;
        e->source_base = g;
        e->source_disp = static_cast<i32>(c);
        folded[q] = 1;
        return;
    }
}

// A sum that reuses its address register, a = mul g, c (or shl); a = a + y;
// then a load or store through a: the address becomes y + a, and g * c
// itself when c is 1, 2, 4 or 8 (shift 0-3). The first product must be made
// in the block by a multiply or shift, which nothing else folds, so no two
// folded sums chain. Pass 0 counts the sum's read and the load's; the fold
// is done only when every read of a is in such a chain or an ordinary pair.
static void self_sum(const X64Context *ctx, const CodegenPlan *plan, PlanWork *w, const u32 *cpos, u32 b, u32 at,
                     u32 k, u32 y, int pass, PlanInstr *e, u8 *folded) {
    u32 R = w->R, a = static_cast<u32>(e->instr.a.value);
    if (y >= R || y == a || !wide_reg(ctx, a) || !wide_reg(ctx, y) || written_between(plan, y, at + 1, k) ||
        written_between(plan, a, at + 1, k))
        return;
    u32 q = def_before(plan, a, plan->block_start[b], at);
    if (q == TAC_NONE) return;
    const TacInstr *d = &plan->instrs[q].instr;
    if (d->op != TAC_MUL && d->op != TAC_SHL) return;
    if (pass == 0) {
        w->pairs[a] += 2;
        return;
    }
    if (w->pairs[a] != w->uses[a]) return;
    e->address_folded = 1;
    e->addr_base = y;
    e->addr_index = a;
    e->addr_scale = 1;
    e->addr_disp = 0;
    folded[at] = 1;
    u32 scale = 0, g = scaled_of(plan, cpos, R, d, b, q, &scale);
    if (g == TAC_NONE || g >= R || g == a || !wide_reg(ctx, g) || cpos[g] != TAC_NONE || written_between(plan, g, q + 1, k))
        return;
    e->addr_index = g;
    e->addr_scale = static_cast<u8>(scale);
    folded[q] = 1;
}

// Constant folding: a register defined once, not read before its
// definition, by a cast of a constant register or by add, sub, mul, and, or,
// xor, shl or shr of two constant registers into a wide integer becomes a
// constant itself, computed as the machine would (64-bit wrapping; shl of
// the bits as they are, shr of A extended by its kind, logical for u64) and
// its instruction dead. Sweeps repeat while they fold something: a fold may
// make the operands of a later one constant. Division is never folded (a
// zero divisor traps at run time).
static bool x_const_reg(const X64Context *ctx, u32 v, i64 *c) {
    if (v >= ctx->fn->reg_count || ctx->value_is_const[v] != 1) return false;
    *c = ctx->value_const[v];
    return true;
}

static bool fold_value(const X64Context *ctx, const TacInstr *in, i64 *out) {
    u32 td = x_reg_kind(ctx, in->dst);
    i64 a, b;
    if (in->a_kind != TAC_OPND_REG || !x_const_reg(ctx, static_cast<u32>(in->a.value), &a)) return false;
    u32 ka = x_reg_kind(ctx, static_cast<u32>(in->a.value));
    if (in->op == TAC_CAST) {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        if (from < RK_I8 || from > RK_U64 || to < RK_I8 || to > RK_U64 || to != td) return false;
        bool narrow_to = to != RK_I64 && to != RK_U64, narrow_from = from != RK_I64 && from != RK_U64;
        *out = narrow_to ? x_norm_const(a, to) : narrow_from ? x_norm_const(a, from) : a;
        return true;
    }
    if (td == RK_I8 || td == RK_I16 || td == RK_I32 || td == RK_U8 || td == RK_U16 || td == RK_U32 || kind_is_float(td))
        return false;
    if (in->b_kind != TAC_OPND_REG || !x_const_reg(ctx, static_cast<u32>(in->b.value), &b)) return false;
    if (kind_is_float(ka) || kind_is_float(x_reg_kind(ctx, static_cast<u32>(in->b.value)))) return false;
    return codegen_fold_arith(in->op, a, x_norm_const(a, ka), ka == RK_U64, b, out);
}

static void fold_constants(X64Context *ctx, CodegenPlan *plan, PlanWork *w) {
    u32 P = ctx->fn->param_count;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 0; k < plan->instr_count; k++) {
            PlanInstr *e = &plan->instrs[k];
            u32 d = e->instr.dst;
            if (e->dead || e->emitted_elsewhere || !codegen_defines_dst(e->instr.op) || d < P || d >= w->R ||
                ctx->value_is_const[d] || w->defs[d] != 1 || plan->entry_live[d] || kind_is_float(x_reg_kind(ctx, d)))
                continue;
            i64 v;
            if (!fold_value(ctx, &e->instr, &v)) continue;
            ctx->value_is_const[d] = 1;
            ctx->value_const[d] = v;
            w->vflags[d] = RA_VREG_IGNORE;
            e->dead = 1;
            changed = true;
        }
    }
}

// Carry chains: the carry of an add-with-carry pair whose every read is the
// carry-in of the pair that follows it in the block, with only const_int,
// load and store entries that leave the carry alone between them, stays in
// CF alone: the entry that yields it gets carry_in_flags. reads counts each
// value's reads over every entry, dead ones included.
static bool x_mark_cf_only(X64Context *ctx, CodegenPlan *plan) {
    u32 nv = ctx->value_count;
    u32 *reads = static_cast<u32 *>(opt_frame_zero(sizeof(u32) * (nv + 1)));
    if (!reads) return false;
    for (u32 k = 0; k < plan->instr_count; k++) {
        u32 r[4];
        u32 nr = x_reads_of(ctx, &plan->instrs[k], r);
        for (u32 q = 0; q < nr; q++)
            if (r[q] < nv) reads[r[q]]++;
    }
    for (u32 b = 0; b < plan->block_count; b++) {
        u32 end = plan->block_start[b + 1];
        for (u32 k = plan->block_start[b]; k < end; k++) {
            PlanInstr *e = &plan->instrs[k];
            if (e->dead || e->emitted_elsewhere || e->instr.op != TAC_ADDC) continue;
            u32 e2 = x_addc_end(plan, b, k);
            PlanInstr *yields = (e->instr.extra & TAC_ADDC_CARRY_OUT) ? e : e2 != k ? &plan->instrs[e2] : nullptr;
            u32 c = yields ? yields->instr.dst : TAC_NONE;
            u32 f = e2 + 1;
            for (; f < end; f++) {
                const PlanInstr *m = &plan->instrs[f];
                const TacInstr *in = &m->instr;
                if (m->dead) {
                    if (in->op == TAC_ADDC) break;
                    continue;
                }
                if (m->emitted_elsewhere) break;
                bool b_is_c = in->b_kind == TAC_OPND_REG && static_cast<u32>(in->b.value) == c;
                if ((in->op == TAC_CONST_INT || in->op == TAC_LOAD) && in->dst != c && !b_is_c) continue;
                if (in->op == TAC_STORE && ctx->reg_count + static_cast<u32>(in->a.value) != c && !b_is_c) continue;
                break;
            }
            k = e2;
            if (c == TAC_NONE || c >= nv || reads[c] == 0 || f >= end) continue;
            const PlanInstr *fe = &plan->instrs[f];
            if (fe->dead || fe->emitted_elsewhere || fe->instr.op != TAC_ADDC) continue;
            u32 f2 = x_addc_end(plan, b, f), carry_reads = 0;
            bool read_otherwise = false;
            for (u32 j = f; j <= f2; j++) {
                const TacInstr *in = &plan->instrs[j].instr;
                if (plan->instrs[j].dead) continue;
                if ((in->a_kind == TAC_OPND_REG && static_cast<u32>(in->a.value) == c) ||
                    (in->b_kind == TAC_OPND_REG && static_cast<u32>(in->b.value) == c))
                    read_otherwise = true;
                if (in->extra_reg == c) carry_reads++;
            }
            if (!read_otherwise && carry_reads == reads[c]) yields->carry_in_flags = 1;
        }
    }
    return true;
}

// The register operands of an entry that may name a local's value instead
// (load forwarding), at most 2: those of the instructions whose code reads
// its operands through their homes alone. Arguments stay registers (a call
// reads their kinds from the register table).
static u32 local_slots(PlanInstr *e, TacOperandValue *out[2]) {
    TacInstr *in = &e->instr;
    u32 n = 0;
    switch (in->op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD: case TAC_AND: case TAC_OR: case TAC_XOR:
    case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT:
    case TAC_CMP_GE: case TAC_STORE_FIELD: case TAC_STORE_PTR: case TAC_ADDC:
        if (in->a_kind == TAC_OPND_REG) out[n++] = &in->a;
        if (in->b_kind == TAC_OPND_REG) out[n++] = &in->b;
        break;
    case TAC_STORE:
        if (in->b_kind == TAC_OPND_REG) out[n++] = &in->b;
        break;
    case TAC_RET: case TAC_BRANCH: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_CAST:
        if (in->a_kind == TAC_OPND_REG) out[n++] = &in->a;
        break;
    default:
        break;
    }
    return n;
}

// A local of a scalar kind (bool, integers, floats, pointers): one value
// in one home.
static bool scalar_kind(u32 k) { return k >= RK_BOOL && k <= RK_PTR; }

// Load forwarding: a read of a register loaded from a promotable local may
// read the local itself while the local still holds what was loaded: the
// load is in the same block or in one reached through single predecessors
// of falling block numbers (at most 63), and no store to the local came
// between in the walk by block number. A load whose every read is
// forwarded is dead.
static bool forward_loads(X64Context *ctx, CodegenPlan *plan, PlanWork *w) {
    u32 R = w->R, L = w->L, B = plan->block_count;
    u32 *ver = static_cast<u32 *>(opt_frame_zero(sizeof(u32) * (L + 1)));
    u32 *from = static_cast<u32 *>(opt_frame(sizeof(u32) * (R + 1)));  // local + 1, 0 none
    u32 *at_ver = static_cast<u32 *>(opt_frame(sizeof(u32) * (R + 1)));
    u32 *at_block = static_cast<u32 *>(opt_frame(sizeof(u32) * (R + 1)));
    u32 *load_at = static_cast<u32 *>(opt_frame(sizeof(u32) * (R + 1)));
    u32 *fwd = static_cast<u32 *>(opt_frame_zero(sizeof(u32) * (R + 1)));
    u32 *pred = static_cast<u32 *>(opt_frame(sizeof(u32) * (B + 1)));
    u32 *enter = static_cast<u32 *>(opt_frame_zero(sizeof(u32) * (B + 1)));
    bool ok = ver && from && at_ver && at_block && load_at && fwd && pred && enter;
    if (ok) {
        for (u32 r = 0; r <= R; r++) from[r] = 0;
        for (u32 b = 0; b < B; b++) pred[b] = TAC_NONE;
        for (u32 b = 0; b < B; b++) {
            u32 sc[2];
            block_succ(plan, w, b, sc);
            for (u32 q = 0; q < 2; q++)
                if (sc[q] < B) enter[sc[q]]++, pred[sc[q]] = b;
        }
        for (u32 b = 0; b < B; b++)
            if (enter[b] != 1 || b == 0) pred[b] = TAC_NONE;
        for (u32 b = 0; b < B; b++)
            for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
                PlanInstr *e = &plan->instrs[k];
                if (e->dead) continue;
                TacInstr *in = &e->instr;
                TacOperandValue *sl[2];
                u32 ns = local_slots(e, sl);
                for (u32 q = 0; q < ns; q++) {
                    u32 u = static_cast<u32>(sl[q]->value);
                    if (u >= R || !from[u] || ver[from[u] - 1] != at_ver[u]) continue;
                    u32 cur = b;
                    for (u32 hops = 0; cur != at_block[u] && hops < 63; hops++) {
                        u32 p = pred[cur];
                        cur = p != TAC_NONE && p < cur ? p : TAC_NONE;
                        if (cur == TAC_NONE) break;
                    }
                    if (cur != at_block[u]) continue;
                    sl[q]->value = static_cast<i64>(R + from[u] - 1);
                    fwd[u]++;
                }
                if (in->op == TAC_LOAD && in->dst < R && w->promotable[in->a.value] && w->defs[in->dst] == 1 &&
                    !codegen_reads_dest(ctx->module, in) && scalar_kind(x_reg_kind(ctx, in->dst)) &&
                    x_reg_kind(ctx, in->dst) == x_reg_kind(ctx, R + static_cast<u32>(in->a.value))) {
                    u32 d = in->dst;
                    from[d] = static_cast<u32>(in->a.value) + 1;
                    at_ver[d] = ver[in->a.value];
                    at_block[d] = b;
                    load_at[d] = k;
                }
                if (in->op == TAC_STORE) ver[in->a.value]++;
            }
        for (u32 u = 0; u < R; u++)
            if (from[u] && fwd[u] == w->uses[u]) plan->instrs[load_at[u]].dead = 1;
    }
    return ok;
}

// Computing into locals: a register made for one store into a promotable
// local, by an instruction the planned selector emits earlier in the
// block, is computed into the local directly and the store goes, unless
// the local is written or read between the two.
static void compute_into_locals(X64Context *ctx, CodegenPlan *plan, PlanWork *w) {
    u32 R = w->R;
    for (u32 b = 0; b < plan->block_count; b++) {
        u32 lo = plan->block_start[b];
        for (u32 k = lo; k < plan->block_start[b + 1]; k++) {
            PlanInstr *st = &plan->instrs[k];
            const TacInstr *in = &st->instr;
            if (st->dead || in->op != TAC_STORE || in->b_kind != TAC_OPND_REG || !w->promotable[in->a.value]) continue;
            u32 sv = static_cast<u32>(in->b.value), v = R + static_cast<u32>(in->a.value);
            if (sv >= R || w->defs[sv] != 1 || w->uses[sv] != 1 || x_reg_kind(ctx, sv) != x_reg_kind(ctx, v) ||
                !scalar_kind(x_reg_kind(ctx, v)))
                continue;
            u32 j = def_before(plan, sv, lo, k);
            if (j == TAC_NONE) continue;
            PlanInstr *d = &plan->instrs[j];
            const TacInstr *di = &d->instr;
            bool reg_ab = di->a_kind == TAC_OPND_REG && di->b_kind == TAC_OPND_REG;
            bool fast = false;
            switch (di->op) {
            case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
                fast = reg_ab && !opnd_float(ctx, tac_a(di)) && !opnd_float(ctx, tac_b(di)) && !kind_is_float(x_reg_kind(ctx, sv));
                break;
            case TAC_LOAD:
                fast = true;
                break;
            case TAC_LOAD_FIELD: case TAC_LOAD_PTR:
                fast = di->a_kind == TAC_OPND_REG;
                break;
            case TAC_CAST: {
                u32 fk = di->extra & 0xFF, tk = (di->extra >> 8) & 0xFF;
                fast = di->a_kind == TAC_OPND_REG && !kind_is_float(fk) && !kind_is_float(tk);
                break;
            }
            default:
                break;
            }
            if (!fast) continue;
            bool clash = false;
            for (u32 m = j + 1; m < k && !clash; m++) {
                PlanInstr *e = &plan->instrs[m];
                if (e->dead) continue;
                const TacInstr *mi = &e->instr;
                if ((mi->op == TAC_STORE || mi->op == TAC_LOAD) && R + static_cast<u32>(mi->a.value) == v) clash = true;
                if (codegen_defines_dst(mi->op) && mi->dst == v) clash = true;
                u32 r[4];
                u32 nr = x_reads_of(ctx, e, r);
                for (u32 q = 0; q < nr; q++) clash = clash || r[q] == v;
            }
            if (clash) continue;
            d->instr.dst = v;
            st->dead = 1;
        }
    }
}

// Narrowing casts: integer arithmetic whose one use is the narrowing cast
// right after it computes into the cast's destination (the selector then
// extends the result by that kind) and the cast goes.
static void narrow_casts(X64Context *ctx, CodegenPlan *plan, PlanWork *w) {
    for (u32 b = 0; b < plan->block_count; b++) {
        u32 end = plan->block_start[b + 1];
        for (u32 k = plan->block_start[b]; k < end; k++) {
            PlanInstr *e = &plan->instrs[k];
            const TacInstr *in = &e->instr;
            if (e->dead || e->emitted_elsewhere) continue;
            u32 d = in->dst;
            if (d >= w->R || w->defs[d] != 1 || w->uses[d] != 1) continue;
            bool regs = in->a_kind == TAC_OPND_REG && in->b_kind == TAC_OPND_REG && !opnd_float(ctx, tac_a(in)) &&
                        !opnd_float(ctx, tac_b(in));
            bool div = false;
            switch (in->op) {
            case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
                break;
            case TAC_DIV: case TAC_MOD:
                div = true;
                break;
            default:
                regs = false;
                break;
            }
            if (!regs || kind_is_float(x_reg_kind(ctx, d))) continue;
            if (div) {
                u32 ka = x_reg_kind(ctx, static_cast<u32>(in->a.value)), kb = x_reg_kind(ctx, static_cast<u32>(in->b.value));
                bool fits = ctx->fn->constant_time == 0 && narrow_kind(ka) && ka != RK_U32 && narrow_kind(kb) && kb != RK_U32;
                if (!fits) continue;
            }
            u32 j = k + 1;
            while (j < end && plan->instrs[j].dead) j++;
            if (j >= end || plan->instrs[j].emitted_elsewhere) continue;
            PlanInstr *c = &plan->instrs[j];
            const TacInstr *ci = &c->instr;
            u32 from = ci->extra & 0xFF, to = (ci->extra >> 8) & 0xFF;
            if (ci->op != TAC_CAST || ci->a_kind != TAC_OPND_REG || static_cast<u32>(ci->a.value) != d || from < RK_I8 ||
                from > RK_U64 || !narrow_kind(to) || ci->dst == TAC_NONE || ci->dst >= w->nv || x_reg_kind(ctx, ci->dst) != to ||
                (div && to != RK_I32))
                continue;
            e->instr.dst = ci->dst;
            e->narrowed = 1;
            c->dead = 1;
        }
    }
}

// The plan's working arrays (those gone when it is made) and the allocation
// results come from the thread's frame region, open while the plan is made
// and given back together when x_plan_build ends.
static bool build_plan(X64Context *ctx, CodegenPlan *plan) {
    memset(plan, 0, sizeof *plan);
    TacFn *f = ctx->fn;
    PlanWork w = {};
    u32 B = f->block_count;
    u64 total = 0;
    for (u32 b = 0; b < B; b++) total += f->blocks[b].instr_count;
    if (B == 0 || total == 0 || total > 0x3FFFFFFF || f->c_entry) return false;
    w.R = f->reg_count;
    w.L = f->local_count;
    u64 nv64 = static_cast<u64>(w.R) + w.L;
    if (nv64 > 0x3FFFFFFF) return false;
    w.nv = static_cast<u32>(nv64);
    u32 nv = w.nv, R = w.R, n = static_cast<u32>(total);
    plan->instr_count = n;
    plan->block_count = B;
    // Every entry is written whole by the copy below: no zeroing first.
    plan->instrs = static_cast<PlanInstr *>(codegen_malloc(sizeof(PlanInstr) * n));
    plan->block_start = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    // The work arrays live as long as this call: one allocation, u32 arrays
    // first; those the passes read before writing are zeroed.
    u64 n32[] = {nv + 1ull, nv + 1ull, nv + 1ull, n + 1ull, n + 1ull, n, 2ull * B, B};
    u64 n8[] = {nv + 1ull, w.L + 1ull, n, B};
    u32 **to32[] = {&w.defs, &w.uses, &w.pairs, &w.use_start, &w.def_start, &w.copy_src, &w.succ, &w.term};
    u8 **to8[] = {&w.vflags, &w.promotable, &w.iflags, &w.noreturn};
    w.block = codegen_carve(n32, to32, 8, 3ull * (nv + 1ull), n8, to8, 4);
    ctx->value_gpr = static_cast<u8 *>(codegen_malloc(nv + 1));
    if (!plan->instrs || !plan->block_start || !w.defs || !w.uses || !w.pairs || !w.vflags || !w.promotable || !w.use_start ||
        !w.def_start || !w.iflags || !w.copy_src || !w.succ || !w.noreturn || !ctx->value_gpr)
        return refuse(ctx, plan, &w);
    memset(ctx->value_gpr, 255, nv + 1);
    ctx->value_count = nv;

    // Promotable locals: a kind of their own and no address taken.
    for (u32 i = 0; i < w.L; i++) w.promotable[i] = f->local_kinds && i < f->local_kind_cap;

    // Copy, with the refusals: operands outside the function, calls whose
    // arguments the block does not give, more than 32 arguments.
    CodegenPlanCounts pc = {R, w.L, B, 32, w.uses, w.defs, w.promotable};
    u32 j = 0;
    for (u32 b = 0; b < B; b++) {
        plan->block_start[b] = j;
        const TacBlock *blk = &f->blocks[b];
        u64 given = 0;
        bool ended = false;
        w.term[b] = TAC_NONE;
        for (u32 k = 0; k < blk->instr_count; k++, j++) {
            PlanInstr *e = &plan->instrs[j];
            const TacInstr *in = &blk->instrs[k];
            memset(e, 0, sizeof *e);
            e->instr = *in;
            e->source = in;
            e->compare_index = TAC_NONE;
            if (ended) {
                e->dead = 1;
                continue;
            }
            ended = is_terminator(in->op);
            if (ended) w.term[b] = j;
            u32 r[4];
            u32 nr = x_reads_of(ctx, e, r);
            if (!codegen_plan_count(in, r, nr, &pc, &given)) return refuse(ctx, plan, &w);
            // An argument reads its register too (at its call): the rewrites
            // below must not drop what it passes. The count has checked it
            // names a register of the function.
            if (in->op == TAC_ARG) w.uses[in->a.value]++;
        }
    }
    plan->block_start[B] = n;

    if (!forward_loads(ctx, plan, &w)) return refuse(ctx, plan, &w);
    compute_into_locals(ctx, plan, &w);
    narrow_casts(ctx, plan, &w);

    // Compare-and-branch fusion: a branch on the result of the integer
    // compare just before it tests the compare's operands itself. It is done
    // for a value only when every read of it is such a branch: then no other
    // instruction needs the 0/1 the compares would write. Only a block's
    // first terminator can be such a branch: the entries after it are dead.
    for (int pass = 0; pass < 2; pass++)
        for (u32 b = 0; b < B; b++) {
            u32 k = w.term[b];
            if (k == TAC_NONE || k == plan->block_start[b]) continue;
            PlanInstr *e = &plan->instrs[k], *c = &plan->instrs[k - 1];
            if (e->dead || c->dead || e->instr.op != TAC_BRANCH || e->instr.a_kind != TAC_OPND_REG) continue;
            u32 v = static_cast<u32>(e->instr.a.value);
            if (!is_compare(c->instr.op) || c->instr.dst != v) continue;
            if ((opnd_float(ctx, tac_a(&c->instr)) || opnd_float(ctx, tac_b(&c->instr))) && !float_fuses(ctx, &c->instr)) continue;
            if (pass == 0) {
                w.pairs[v]++;
                continue;
            }
            if (w.pairs[v] != w.uses[v]) continue;
            c->dead = 1;
            e->fused_compare = 1;
            e->compare_index = k - 1;
        }

    // Conditional moves: a block entered only by a branch that holds one to
    // four stores of registers into distinct promotable integer locals and
    // then jumps to the branch's other target becomes cmovs at the branch.
    if (!if_convert(ctx, plan, &w)) return refuse(ctx, plan, &w);

    // Address folding: a pointer load or store whose address is the sum of
    // two registers made before it in its block addresses through both (a
    // constant one as displacement). It is done for an address register only
    // when every read of it is such a load or store: then no other
    // instruction needs the sums.
    // Vector copies and operations fold the address of the memory they
    // read or write when it is no vector candidate.
    memset(w.pairs, 0, sizeof(u32) * (nv + 1));
    w.vcand = static_cast<u8 *>(opt_frame(R + 1));
    if (w.vcand) x_vec_candidates(ctx, plan, &w, w.vcand);
    u8 *folded = static_cast<u8 *>(opt_frame_zero(n));
    // cpos[v]: the plan index of the one const_int that defines register v.
    u32 *cpos = static_cast<u32 *>(opt_frame(sizeof(u32) * (R + 1)));
    if (!folded || !cpos) return refuse(ctx, plan, &w);
    for (u32 v = 0; v <= R; v++) cpos[v] = TAC_NONE;
    for (u32 k = 0; k < n; k++) {
        const TacInstr *in = &plan->instrs[k].instr;
        if (!plan->instrs[k].dead && in->op == TAC_CONST_INT && in->dst < R && w.defs[in->dst] == 1) cpos[in->dst] = k;
    }
    for (int pass = 0; pass < 2; pass++)
        for (u32 b = 0; b < B; b++)
            for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
                PlanInstr *e = &plan->instrs[k];
                u32 op = e->instr.op;
                u8 store;
                u32 a = fold_reg(e, w.vcand, R, &store);
                if (a == TAC_NONE || (op == TAC_STORE_PTR && e->instr.b_kind == TAC_OPND_REG && e->instr.b.value == e->instr.a.value))
                    continue;
                // The sum is looked for among the 64 entries before (the work
                // stays linear in long blocks).
                u32 at = TAC_NONE, lo = k - plan->block_start[b] > 64 ? k - 64 : plan->block_start[b];
                for (u32 j = k; j-- > lo;) {
                    const PlanInstr *d = &plan->instrs[j];
                    if (!d->dead && codegen_defines_dst(d->instr.op) && d->instr.dst == a) {
                        at = j;
                        break;
                    }
                }
                if (at == TAC_NONE) continue;
                PlanInstr *d = &plan->instrs[at];
                if (d->instr.op != TAC_ADD || d->instr.a_kind != TAC_OPND_REG || d->instr.b_kind != TAC_OPND_REG) continue;
                if (opnd_float(ctx, tac_a(&d->instr)) || opnd_float(ctx, tac_b(&d->instr))) continue;
                u32 x = static_cast<u32>(d->instr.a.value), y = static_cast<u32>(d->instr.b.value);
                if (x >= R || y >= R) continue;  // a forwarded local: its stores are no definitions here
                if (x == a || y == a) {
                    if (op != TAC_VEC) self_sum(ctx, plan, &w, cpos, b, at, k, x == a ? y : x, pass, e, folded);
                    continue;
                }
                bool redefined = false;
                for (u32 j = at + 1; j < k && !redefined; j++) {
                    const PlanInstr *m = &plan->instrs[j];
                    redefined = !m->dead && codegen_defines_dst(m->instr.op) && (m->instr.dst == x || m->instr.dst == y);
                }
                if (redefined) continue;
                if (pass == 0) {
                    w.pairs[a]++;
                    continue;
                }
                if (w.pairs[a] != w.uses[a]) continue;
                e->address_folded = 1;
                e->vec_store = store;
                if (store) fold_source(ctx, plan, &w, cpos, b, k, e, folded);
                e->addr_base = x;
                e->addr_index = y;
                e->addr_scale = 1;
                e->addr_disp = 0;
                folded[at] = 1;  // dead once every pair is found: two reads may share one sum
                // A scaled index: one side a shift by 0-3 or a product with
                // 1, 2, 4 or 8 of a register, itself perhaps a register plus
                // a constant, each made in the block for this sum alone.
                // Only for a sum defined once and read in its block alone:
                // every read then checks its index up to the last read, so
                // all of them fold the same way.
                u32 last = w.defs[a] == 1 ? last_read(plan, w.vcand, R, a, at, plan->block_start[b + 1], w.uses[a]) : TAC_NONE;
                if (last != TAC_NONE && !scale_index(ctx, plan, &w, cpos, b, at, last, x, y, e, folded))
                    scale_index(ctx, plan, &w, cpos, b, at, last, y, x, e, folded);
            }
    for (u32 k = 0; k < n; k++)
        if (folded[k]) plan->instrs[k].dead = 1;

    // Allocation lists, per entry: uses, defs, copy source, flags. The
    // entries after a call of the trap routine never run: they get none.
    u32 pend[32];
    u32 npend = 0;
    for (u32 b = 0; b < B; b++) {
        npend = 0;
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            if (w.noreturn[b]) {
                w.use_start[k] = w.use.n;
                w.def_start[k] = w.def.n;
                w.copy_src[k] = RA_NONE;
                plan->instrs[k].fast = scratch_only(plan->instrs[k].instr.op);
                continue;
            }
            PlanInstr *e = &plan->instrs[k];
            const TacInstr *in = &e->instr;
            w.use_start[k] = w.use.n;
            w.def_start[k] = w.def.n;
            w.copy_src[k] = RA_NONE;
            if (e->dead) continue;
            if (e->emitted_elsewhere) {
                e->fast = 1;
                continue;
            }
            bool ok = true;
            e->fast = scratch_only(in->op);
            if (in->op == TAC_ARG) {
                pend[in->b.value] = static_cast<u32>(in->a.value);
                if (npend < static_cast<u32>(in->b.value) + 1) npend = static_cast<u32>(in->b.value) + 1;
                continue;
            }
            if (e->fused_compare) {
                const TacInstr *c = &plan->instrs[e->compare_index].instr;
                if (c->a_kind == TAC_OPND_REG) ok = ok && vl_push(&w.use, static_cast<u32>(c->a.value));
                if (c->b_kind == TAC_OPND_REG) ok = ok && vl_push(&w.use, static_cast<u32>(c->b.value));
            } else {
                u32 r[4];
                u32 nr = x_reads_of(ctx, e, r);
                for (u32 q = 0; q < nr; q++) ok = ok && vl_push(&w.use, r[q]);
            }
            if (e->cmov_mode) {
                // The conditional moves read and write their locals here.
                for (u32 q = plan->block_start[e->cmov_block]; q < plan->block_start[e->cmov_block + 1]; q++) {
                    const PlanInstr *s = &plan->instrs[q];
                    if (!s->emitted_elsewhere) continue;
                    ok = ok && vl_push(&w.use, R + static_cast<u32>(s->instr.a.value));
                    ok = ok && vl_push(&w.use, static_cast<u32>(s->instr.b.value));
                }
            }
            if (in->op == TAC_CALL || in->op == TAC_CALL_IND) {
                u32 na = in->extra < npend ? in->extra : npend;
                for (u32 q = 0; q < na; q++) ok = ok && vl_push(&w.use, pend[q]);
                npend = 0;
            }
            if (in->op == TAC_LOAD) {
                u32 lv = R + static_cast<u32>(in->a.value);
                ok = ok && vl_push(&w.use, lv);
                if (w.promotable[in->a.value]) w.copy_src[k] = lv;
            }
            if (in->op == TAC_STORE) {
                ok = ok && vl_push(&w.def, R + static_cast<u32>(in->a.value));
                if (in->b_kind == TAC_OPND_REG && w.promotable[in->a.value]) w.copy_src[k] = static_cast<u32>(in->b.value);
            } else if (codegen_defines_dst(in->op) && in->dst != TAC_NONE) {
                ok = ok && vl_push(&w.def, in->dst);
            }
            if (e->cmov_mode)
                for (u32 q = plan->block_start[e->cmov_block]; q < plan->block_start[e->cmov_block + 1]; q++)
                    if (plan->instrs[q].emitted_elsewhere)
                        ok = ok && vl_push(&w.def, R + static_cast<u32>(plan->instrs[q].instr.a.value));
            if (!ok) return refuse(ctx, plan, &w);
            if (!e->fast) {
                // A call writes its result last, from rax, after every read:
                // any register holds it, one of its operands' included.
                bool last = (in->op == TAC_CALL || in->op == TAC_CALL_IND) && !codegen_reads_dest(ctx->module, in);
                w.iflags[k] = last ? 0 : RA_INSTR_EARLY_DEF;
            }
            // Only what calls out clobbers the caller-saved registers; the
            // stack-slot code of the other instructions works in rax, rcx,
            // rdx and xmm0-xmm5. The trap routine's call keeps the flag: it
            // loads its arguments into registers of the pool one by one.
            if (clobbers_pool(in->op)) w.iflags[k] |= RA_INSTR_CALL;
            if (in->op == TAC_CALL && in->a_kind == TAC_OPND_IMM && ctx->trap_fn >= 0 && in->a.value == ctx->trap_fn)
                w.noreturn[b] = 1;
        }
    }
    w.use_start[n] = w.use.n;
    w.def_start[n] = w.def.n;
    codegen_mark_rare_calls(ctx->fn, ctx->trap_fn, w.iflags);
    for (u32 i = 0; i < w.L; i++)
        if (!w.promotable[i]) w.vflags[R + i] = RA_VREG_IGNORE;

    // Successors from each block's first terminator.
    for (u32 b = 0; b < B; b++) {
        u32 s0 = b + 1 < B ? b + 1 : RA_NONE, s1 = RA_NONE;
        if (w.term[b] != TAC_NONE) {
            const TacInstr *in = &plan->instrs[w.term[b]].instr;
            if (in->op == TAC_BRANCH) s0 = static_cast<u32>(in->b.value), s1 = in->extra;
            else if (in->op == TAC_JUMP) s0 = static_cast<u32>(in->a.value);
            else s0 = RA_NONE;
        }
        if (s0 != RA_NONE && s0 >= B) return refuse(ctx, plan, &w);
        if (s1 != RA_NONE && s1 >= B) return refuse(ctx, plan, &w);
        if (s1 == s0) s1 = RA_NONE;
        if (w.noreturn[b]) s0 = s1 = RA_NONE;  // control never leaves it
        w.succ[2 * b] = s0;
        w.succ[2 * b + 1] = s1;
    }

    // Values live at the entry: read before any write on some path. They
    // start as their slots hold them (a parameter, or zero).
    u64 words = (static_cast<u64>(nv) + 63) / 64;
    if (words * B > (1u << 22)) return refuse(ctx, plan, &w);
    u64 *live = static_cast<u64 *>(opt_frame_zero(sizeof(u64) * (words * B * 3 + 1)));
    if (!live) return refuse(ctx, plan, &w);
    u64 *gen = live + words * B, *kill = gen + words * B;
    for (u32 b = 0; b < B; b++) {
        u64 *g = gen + words * b, *kl = kill + words * b;
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            for (u32 q = w.use_start[k]; q < w.use_start[k + 1]; q++) {
                u32 v = w.use.v[q];
                if (!(kl[v / 64] >> (v % 64) & 1)) g[v / 64] |= 1ull << (v % 64);
            }
            for (u32 q = w.def_start[k]; q < w.def_start[k + 1]; q++) {
                u32 v = w.def.v[q];
                kl[v / 64] |= 1ull << (v % 64);
            }
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = B; b-- > 0;) {
            u64 *in = live + words * b, *g = gen + words * b, *kl = kill + words * b;
            for (u64 x = 0; x < words; x++) {
                u64 out = 0;
                for (u32 s = 0; s < 2; s++) {
                    u32 t = w.succ[2 * b + s];
                    if (t < B) out |= live[words * t + x];
                }
                u64 nin = g[x] | (out & ~kl[x]);
                if (nin != in[x]) in[x] = nin, changed = true;
            }
        }
    }
    plan->entry_live = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    if (!plan->entry_live) return refuse(ctx, plan, &w);
    for (u32 v = 0; v < nv; v++) plan->entry_live[v] = live[v / 64] >> (v % 64) & 1;
    // A local whose address is taken may be read through it before any
    // store: it counts as read at the entry.
    for (u32 i = 0; i < w.L; i++)
        if (!w.promotable[i]) plan->entry_live[R + i] = 1;

    // Constants: a register defined by one const_int, not live at the entry,
    // holds that constant wherever it is read; it gets no home, and its
    // reads become immediates.
    ctx->value_is_const = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    ctx->value_const = static_cast<i64 *>(codegen_calloc(nv + 1, sizeof(i64)));
    if (!ctx->value_is_const || !ctx->value_const) return refuse(ctx, plan, &w);
    // A register whose every definition is a const_int of the same value
    // counts as one too. pairs[v] counts its const_int definitions, and
    // value_is_const is 2 once they disagree.
    memset(w.pairs, 0, sizeof(u32) * (nv + 1));
    for (u32 k = 0; k < n; k++) {
        const PlanInstr *e = &plan->instrs[k];
        u32 v = e->instr.dst;
        if (e->dead || e->instr.op != TAC_CONST_INT || v >= R) continue;
        if (w.pairs[v]++ == 0) ctx->value_const[v] = e->instr.a.value;
        else if (ctx->value_const[v] != e->instr.a.value) ctx->value_is_const[v] = 2;
    }
    // Parameters arrive with their values: never constants.
    for (u32 v = 0; v < f->param_count && v < R; v++) ctx->value_is_const[v] = 0, ctx->value_const[v] = 0;
    for (u32 v = f->param_count; v < R; v++) {
        bool one = w.pairs[v] && w.pairs[v] == w.defs[v] && ctx->value_is_const[v] == 0;
        one = one && !plan->entry_live[v] && !kind_is_float(x_reg_kind(ctx, v));
        ctx->value_is_const[v] = one;
        if (!one) ctx->value_const[v] = 0;
        else w.vflags[v] = RA_VREG_IGNORE;
    }
    for (u32 k = 0; k < n; k++) {
        PlanInstr *e = &plan->instrs[k];
        if (!e->dead && e->instr.op == TAC_CONST_INT && e->instr.dst < R && ctx->value_is_const[e->instr.dst]) e->dead = 1;
    }
    fold_constants(ctx, plan, &w);

    // The float pool: f32 and f64 values past the parameters that are not
    // read before written get xmm6-xmm15 where the planned selector and the
    // stack-slot code between them use only xmm0-xmm5. A value an
    // instruction of another kind touches stays out, and every such
    // instruction counts as a call that clobbers the whole pool.
    if (!x_vec_pool(ctx, plan, &w)) return refuse(ctx, plan, &w);
    if (!ctx->vec_xmm && !x_float_pool(ctx, plan, &w)) return refuse(ctx, plan, &w);

    // Layout: a failure to allocate the order keeps the TAC order.
    plan->order = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B));
    x_plan_order(plan, w.succ, w.noreturn);
    x_plan_rotate(plan);

    // The general pool, over the blocks in layout order.
    LayoutLists lay;
    bool laid = plan->order && x_layout_lists(plan, &w, &lay);
    RaProblem p = {};
    p.vreg_count = nv;
    p.instr_count = n;
    p.block_count = B;
    p.block_start = plan->block_start;
    p.succ = w.succ;
    p.use_start = w.use_start;
    p.use_vreg = w.use.v ? w.use.v : w.use_start;
    p.def_start = w.def_start;
    p.def_vreg = w.def.v ? w.def.v : w.def_start;
    p.instr_flags = w.iflags;
    p.copy_src = w.copy_src;
    p.vreg_flags = w.vflags;
    p.reg_count = 11;
    p.reg_preserved = k_preserved;
    // Values may stay in caller-saved registers across everything but the
    // calls: a rare call and the stack-slot code get the registers of the
    // values living across them saved and reloaded around them.
    p.caller_saved_ok = 1;
    for (u32 v = 0; v < f->param_count && v < nv; v++)
        if (!(w.vflags[v] & RA_VREG_IGNORE)) w.vflags[v] |= RA_VREG_NEEDS_PRESERVED;
    // A parameter that arrives in a register of the pool prefers it: the
    // entry then has nothing to move.
    u32 *pref = static_cast<u32 *>(opt_frame(sizeof(u32) * (nv + 1)));
    if (!pref) {
        if (laid) x_layout_free(&lay);
        return refuse(ctx, plan, &w);
    }
    for (u32 v = 0; v <= nv; v++) pref[v] = RA_NONE;
    static const u32 k_sysv_pool[6] = {6, 5, RA_NONE, RA_NONE, 7, 8};  // rdi, rsi, rdx, rcx, r8, r9
    static const u32 k_win_pool[4] = {RA_NONE, RA_NONE, 7, 8};        // rcx, rdx, r8, r9
    bool win = x64_is_win(ctx->target);
    for (u32 i = 0, ni = 0; i < f->param_count && i < nv; i++) {
        if (kind_is_float(x_reg_kind(ctx, i))) continue;
        if (win && i < 4) pref[i] = k_win_pool[i];
        else if (!win && ni < 6) pref[i] = k_sysv_pool[ni];
        ni++;
    }
    p.pref_reg = pref;
    if (laid) {
        p.block_start = lay.block_start;
        p.succ = lay.succ;
        p.use_start = lay.use_start;
        p.use_vreg = lay.use_v;
        p.def_start = lay.def_start;
        p.def_vreg = lay.def_v;
        p.instr_flags = lay.iflags;
        p.copy_src = lay.copy_src;
    }
    // Loop promotion gives values left in memory registers inside their
    // loops; their homes then change on block edges only. A function with
    // an empty block (whose homes no position names) goes without.
    p.loop_promotion = 1;
    for (u32 b = 0; b < B; b++)
        if (plan->block_start[b] == plan->block_start[b + 1]) p.loop_promotion = 0;
    RaResult res;
    bool allocated = ra_allocate(&p, &res);
    if (allocated && (!x_take_ranges(ctx, plan, &w, &res, p.block_start) || (laid && !x_homes_from_layout(plan, &lay)) ||
                      !x_steps_placeable(plan) || (plan->edge_moves_start && !count_preds(plan, w.succ)))) {
        drop_ranges(ctx, plan);
        ra_result_free(&res);
        p.loop_promotion = 0;
        allocated = ra_allocate(&p, &res);
    }
    if (allocated) x_take_rare_masks(ctx, plan, &res, laid ? &lay : nullptr);
    if (laid) x_layout_free(&lay);
    if (!allocated) return refuse(ctx, plan, &w);
    for (u32 v = 0; v < nv; v++) {
        i32 r = res.reg[v];
        if (r >= 0 && r < 11 && !(w.vflags[v] & RA_VREG_IGNORE)) ctx->value_gpr[v] = X_REGS[r];
    }
    u16 used = 0;
    for (u32 k = 0; k < 11; k++)
        if (res.used_regs & (1u << k)) used |= static_cast<u16>(1u << X_REGS[k]);
    ra_result_free(&res);

    // Values live at the entry are loaded there; two of them in one register
    // cannot both be right.
    u16 seen = 0;
    bool clash = false;
    u32 count = 0;
    for (u32 v = 0; v < nv; v++)
        if (plan->entry_live[v] && ctx->value_gpr[v] != 255) {
            u16 bit = static_cast<u16>(1u << ctx->value_gpr[v]);
            if (seen & bit) clash = true;
            seen |= bit;
            count++;
        }
    plan->live_in = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (count + 1)));
    if (clash || !plan->live_in) return refuse(ctx, plan, &w);
    for (u32 v = 0; v < nv; v++)
        if (plan->entry_live[v] && ctx->value_gpr[v] != 255) plan->live_in[plan->live_in_count++] = v;


    if (!x_mark_cf_only(ctx, plan) || !x_value_low32(ctx, plan, &w) || !x_value_extended(ctx, plan, &w))
        return refuse(ctx, plan, &w);
    work_free(&w);

    // Preserved registers the homes use are saved by the prologue; on Win64
    // rsi and rdi are preserved for the caller too.
    u16 keep = (1u << RBX) | (1u << R12) | (1u << R13) | (1u << R14) | (1u << R15);
    if (x64_is_win(ctx->target)) keep |= (1u << RSI) | (1u << RDI);
    ctx->gpr_save_mask |= used & keep;
    x_pack_slots(ctx, plan);
    ctx->plan = plan;
    return true;
}

bool x_plan_build(X64Context *ctx, CodegenPlan *plan) {
    u32 failures = opt_mem_failures();
    OptFrameMark mark = opt_frame_open();
    bool ok = build_plan(ctx, plan);
    opt_frame_close(mark);
    if (opt_mem_failures() != failures) ctx->plan_oom = 1;
    if (ok && ctx->plan_oom) {
        x_plan_free(ctx, plan);
        ctx->plan = nullptr;
        ok = false;
    }
    return ok;
}
