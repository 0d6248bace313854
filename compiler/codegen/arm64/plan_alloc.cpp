// The allocation half of the ARM64 plan: the allocation lists, the problems
// given to the register allocator for the vector, float and general pools,
// and what is taken from their results: homes, the location changes of loop
// promotion (at block starts, on edges and inside blocks), the checks of
// the selects against those homes, the rare calls' masks, and the stack
// slots of the values that live in memory.
#include "plan_int.h"

// Whether the emitter can make every step where the allocation put it:
// before an entry it emits on its own, not inside an add-with-carry chain
// that it emits as one. (Blocks made selects check their steps later.)
static bool steps_placeable(const A64Plan *plan) {
    if (!plan->step_start) return true;
    for (u32 b = 0; b < plan->block_count; b++) {
        u32 lo = plan->block_start[b], hi = plan->block_start[b + 1];
        if (plan->step_start[lo] == plan->step_start[hi]) continue;
        for (u32 k = lo; k < hi; k++) {
            if (plan->ins[k].dead || plan->ins[k].in.op != TAC_ADDC || plan->ins[k].pair) continue;
            u32 e = a_addc_end(plan, b, k);
            if (plan->step_start[k + 1] != plan->step_start[e + 1]) return false;
        }
    }
    return true;
}

// Whether block b changes homes inside it.
static bool block_steps(const A64Plan *plan, u32 b) {
    return b < plan->block_count && plan->step_start &&
           plan->step_start[plan->block_start[b]] != plan->step_start[plan->block_start[b + 1]];
}

// The homes of loop promotion: the values whose home changes, their home
// at every block's start, the moves on the edges, the changes inside
// blocks, and the slots shared by a coalescing group (the moves name a
// group by its representative). False: a home changes where no move can be
// made, or memory ran out; the caller then allocates without promotion.
bool a_take_ranges(A64GenContext *ctx, A64Plan *plan, const PlanWork *w, const RaResult *res) {
    CodegenHomes h;
    bool ok = codegen_take_ranges(res, w->vflags, w->nv, plan->block_count, plan->count, plan->block_start, k_a64_pool, 20, &h);
    plan->step_start = h.step_start;
    plan->step_value = h.step_value;
    plan->step_src = h.step_src;
    plan->step_dst = h.step_dst;
    plan->step_move = h.step_move;
    ok = ok && steps_placeable(plan);
    if (h.split_values || h.split_home || h.edge_moves_start || h.move_value || h.move_src || h.move_dst ||
        h.edge_stub_needed || h.slot_rep) {
        plan->split_values = h.split_values;
        plan->split_count = h.split_count;
        plan->split_home = h.split_home;
        plan->edge_moves_start = h.edge_moves_start;
        plan->move_value = h.move_value;
        plan->move_src = h.move_src;
        plan->move_dst = h.move_dst;
        plan->edge_stub_needed = h.edge_stub_needed;
        ctx->slot_rep = h.slot_rep;
    }
    if (!ok || !h.edge_moves_start) return ok;
    u32 B = plan->block_count;
    plan->edge_target = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (2 * B + 1)));
    if (!plan->edge_target) return false;
    for (u32 e = 0; e < 2 * B; e++) plan->edge_target[e] = w->succ[e];
    return ok;
}

u32 a_home_in(const A64GenContext *ctx, const A64Plan *plan, u32 v, u32 b) {
    for (u32 k = 0; k < plan->split_count; k++)
        if (plan->split_values[k] == v) return plan->split_home[static_cast<size_t>(b) * plan->split_count + k];
    return v < ctx->vreg_count ? ctx->vreg_reg[v] : 255;
}

// Two values that would be one place at block b: one register, or one
// slot (a coalesced group's).
static bool same_home(const A64GenContext *ctx, const A64Plan *plan, u32 u, u32 v, u32 b) {
    u32 hu = a_home_in(ctx, plan, u, b), hv = a_home_in(ctx, plan, v, b);
    if (hu != 255 || hv != 255) return hu == hv;
    return u == v || (ctx->slot_rep && ctx->slot_rep[u] == ctx->slot_rep[v]);
}

// A small arm runs on the branch's other path too, and the condition is
// evaluated again after its instructions: what it writes must not be a
// value that path reads, nor share a home with one, nor with what the
// condition reads (the allocator saw the arm's values live in the arm
// alone). A value it writes without a register could share a slot: no
// small arm then. Its stores are selects, which keep the local's value.
void a_check_small_arms(const A64GenContext *ctx, A64Plan *plan, const PlanWork *w) {
    u32 B = plan->block_count, R = ctx->fn->reg_count;
    bool any = false;
    for (u32 b = 0; b < B && !any; b++) any = plan->csel[b] == 5 || plan->csel[b] == 6;
    if (!any) return;
    u64 words;
    u64 *live = a_live_in_sets(plan, w, &words);
    for (u32 b = 0; b < B; b++) {
        if (plan->csel[b] != 5 && plan->csel[b] != 6) continue;
        u32 x = w->succ[2 * b + (plan->csel[b] == 6)], o = w->succ[2 * b + (plan->csel[b] == 5)];
        const A64PlanIns *br = nullptr;
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++)
            if (!plan->ins[k].dead) br = &plan->ins[k];
        u32 reads[2], nr = br ? a_branch_reads(plan, br, reads) : 0;
        bool ok = live && br && x < B && o < B && !block_steps(plan, b) && !block_steps(plan, x);
        for (u32 k = ok ? plan->block_start[x] : 0; ok && k < plan->block_start[x + 1]; k++) {
            const A64PlanIns *p = &plan->ins[k];
            if (p->dead || p->in.op == TAC_JUMP) continue;
            bool store = p->in.op == TAC_STORE;
            u32 d = store ? R + static_cast<u32>(p->in.a.value) : p->in.dst;
            if (ctx->vreg_is_const[d]) continue;
            for (u32 q = 0; q < nr && ok; q++)
                ok = ctx->vreg_is_const[reads[q]] || !same_home(ctx, plan, reads[q], d, b);
            if (store || !ok) continue;
            u32 r = a_home_in(ctx, plan, d, b);
            ok = r != 255 && !(ctx->vreg_fp && ctx->vreg_fp[d] != 255) && !(ctx->vreg_vq && ctx->vreg_vq[d] != 255);
            for (u32 v = 0; v < w->nv && ok; v++)
                if (live[words * o + v / 64] >> (v % 64) & 1) ok = v != d && a_home_in(ctx, plan, v, o) != r;
        }
        if (ok) continue;
        plan->csel[b] = 0;
        if (x < B) plan->csel[x] = 0;
    }
    free(live);
}

// A select is emitted in its branch block with that block's homes: its arms
// and join must agree with them, and no edge among them may have moves.
// Otherwise the arms stay blocks of their own.
void a_check_selects(const A64GenContext *ctx, A64Plan *plan) {
    if (!plan->edge_moves_start) return;
    u32 B = plan->block_count;
    for (u32 b = 0; b < B; b++) {
        if (plan->csel[b] != 1 && (plan->csel[b] < 3 || plan->csel[b] > 6)) continue;
        u32 t, e, j;
        a_select_blocks(plan, b, plan->edge_target, &t, &e, &j);
        bool ok = j < B && (t < B || e < B) && !block_steps(plan, b) && !block_steps(plan, t) && !block_steps(plan, e);
        for (u32 q = 0; q < 2 && ok; q++)
            ok = !a_edge_has_moves(plan, 2 * b + q) && (t >= B || !a_edge_has_moves(plan, 2 * t + q)) &&
                 (e >= B || !a_edge_has_moves(plan, 2 * e + q));
        for (u32 k = 0; k < plan->split_count && ok; k++) {
            u32 v = plan->split_values[k], h = a_home_in(ctx, plan, v, b);
            ok = (t >= B || a_home_in(ctx, plan, v, t) == h) && (e >= B || a_home_in(ctx, plan, v, e) == h) &&
                 a_home_in(ctx, plan, v, j) == h;
        }
        if (ok) continue;
        plan->csel[b] = 0;
        if (t < B) plan->csel[t] = 0;
        if (e < B) plan->csel[e] = 0;
    }
}

// The save and reload masks of the rare calls, from pool registers to
// A64 ones (the allocation's positions are the plan's entries).
void a_take_rare_masks(A64GenContext *ctx, A64Plan *plan, const RaResult *res) {
    ctx->save_mask = 0;
    if (!res->call_save || !res->call_restore) return;
    for (u32 i = 0; i < plan->count; i++) {
        u32 save = 0, reload = 0;
        for (u32 k = 0; k < 20; k++) {
            if (res->call_save[i] >> k & 1) save |= 1u << k_a64_pool[k];
            if (res->call_restore[i] >> k & 1) reload |= 1u << k_a64_pool[k];
        }
        plan->ins[i].save_regs = save;
        plan->ins[i].reload_regs = reload;
        ctx->save_mask |= save | reload;
    }
}

// Values nothing reads: every value the lists never name as read, but not
// a local left in memory (its address may be taken), nor a vector or
// anything a vector operation touches, nor what the stack-slot selector
// writes (its sequences may read it back), a direct call's result excepted.
// Without memory for the table every value counts as read.
void a_mark_unread(A64GenContext *ctx, const A64Plan *plan, const PlanWork *w) {
    u32 nv = w->nv;
    u8 *u = static_cast<u8 *>(codegen_malloc(nv + 1));
    if (!u) return;
    memset(u, 1, nv + 1);
    for (u32 q = 0; q < w->use.n; q++)
        if (w->use.v[q] < nv) u[w->use.v[q]] = 0;
    for (u32 i = 0; i < w->L; i++)
        if (!w->promotable[i]) u[w->R + i] = 0;
    for (u32 v = 0; v < nv; v++)
        if (ctx->vreg_vq && ctx->vreg_vq[v] != 255) u[v] = 0;
    for (u32 k = 0; k < plan->count; k++) {
        const A64PlanIns *e = &plan->ins[k];
        const TacInstr *in = &e->in;
        if (e->dead) continue;
        if (in->op == TAC_VEC || in->op == TAC_VEC_GET) {
            const TacOperand o[2] = {tac_a(in), tac_b(in)};
            for (u32 s = 0; s < 2; s++)
                if (o[s].kind == TAC_OPND_REG && static_cast<u64>(o[s].value) < nv) u[o[s].value] = 0;
            if (in->dst < nv) u[in->dst] = 0;
        }
        if (e->fast || e->pair) continue;
        bool direct = in->op == TAC_CALL && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 &&
                      static_cast<u64>(in->a.value) < ctx->module->fn_count && !ctx->module->fns[in->a.value].cabi_sig &&
                      !codegen_reads_dest(ctx->module, in);
        if (direct) continue;
        for (u32 q = w->def_start[k]; q < w->def_start[k + 1]; q++)
            if (w->def.v[q] < nv) u[w->def.v[q]] = 0;
    }
    ctx->vreg_unread = u;
}

// An allocation problem over the plan's blocks in TAC order and the
// allocation lists: its pool and value flags are the caller's.
RaProblem a_lists_problem(const A64Plan *plan, const PlanWork *w) {
    RaProblem p = {};
    p.vreg_count = w->nv;
    p.instr_count = plan->count;
    p.block_count = plan->block_count;
    p.block_start = plan->block_start;
    p.succ = w->succ;
    p.use_start = w->use_start;
    p.use_vreg = w->use.v ? w->use.v : w->use_start;
    p.def_start = w->def_start;
    p.def_vreg = w->def.v ? w->def.v : w->def_start;
    p.instr_flags = w->iflags;
    p.copy_src = w->copy_src;
    return p;
}

// Allocates v20-v31 to the values problem p does not ignore; none is
// preserved across a call. The homes (255 none), or null when none got one
// or the allocation failed; the values given one leave the general pool.
static u8 *v_homes(RaProblem *p, PlanWork *w) {
    static const u8 k_none_preserved[12] = {};
    u32 nv = w->nv;
    p->reg_count = 12;
    p->reg_preserved = k_none_preserved;
    RaResult res;
    if (!ra_allocate(p, &res)) return nullptr;
    u8 *out = static_cast<u8 *>(codegen_malloc(nv + 1));
    bool any = false;
    for (u32 v = 0; out && v <= nv; v++) {
        i32 r = v < nv && !p->vreg_flags[v] ? res.reg[v] : -1;
        out[v] = r >= 0 && r < 12 ? static_cast<u8>(20 + r) : 255;
        if (r >= 0 && r < 12) any = true, w->vflags[v] |= RA_VREG_IGNORE;
    }
    if (!any) drop(out);
    ra_result_free(&res);
    return out;
}

// The float pool: f32 and f64 values get v20-v31, none of which survives
// a call, so a value live across a call (or across anything the stack-slot
// selector emits, which may call) stays in a general home or its slot. Not
// given one: parameters and values read before written (they arrive in or
// start from general registers), values a vector operation touches, and the
// operands and results of what the stack-slot selector emits other than
// calls (its sequences may read an operand after calling out). False when
// memory for the problem runs out.
bool a_float_homes(A64GenContext *ctx, A64Plan *plan, PlanWork *w) {
    u32 nv = w->nv, n = plan->count;
    u8 *flags = static_cast<u8 *>(codegen_malloc(nv + 1));
    if (!flags) return false;
    u32 cands = 0;
    for (u32 v = 0; v < nv; v++) {
        bool ok = v >= ctx->fn->param_count && kind_is_float(a_kind(ctx, v)) && !(w->vflags[v] & RA_VREG_IGNORE) &&
                  !ctx->vreg_is_const[v] && !plan->entry_live[v];
        flags[v] = ok ? 0 : RA_VREG_IGNORE;
    }
    for (u32 k = 0; k < n; k++) {
        const A64PlanIns *e = &plan->ins[k];
        u32 op = e->in.op;
        bool vec = op == TAC_VEC || op == TAC_VEC_GET;
        if (e->dead || (!vec && (e->fast || op == TAC_CALL || op == TAC_CALL_IND))) continue;
        for (u32 q = w->use_start[k]; q < w->use_start[k + 1]; q++) flags[w->use.v[q]] = RA_VREG_IGNORE;
        for (u32 q = w->def_start[k]; q < w->def_start[k + 1]; q++) flags[w->def.v[q]] = RA_VREG_IGNORE;
        if (vec) {
            const TacOperand o[2] = {tac_a(&e->in), tac_b(&e->in)};
            for (u32 s = 0; s < 2; s++)
                if (o[s].kind == TAC_OPND_REG && static_cast<u64>(o[s].value) < nv) flags[o[s].value] = RA_VREG_IGNORE;
            if (e->in.dst < nv) flags[e->in.dst] = RA_VREG_IGNORE;
        }
    }
    for (u32 v = 0; v < nv; v++) cands += flags[v] == 0;
    if (!cands) {
        free(flags);
        return true;
    }
    RaProblem p = a_lists_problem(plan, w);
    p.vreg_flags = flags;
    ctx->vreg_fp = v_homes(&p, w);
    if (ctx->vreg_fp) a_mark_low32(ctx, plan, w);
    free(flags);
    return true;  // a failed float allocation only leaves the values where they were
}

// Vector candidates: registers defined only by a 16-byte alloca and read
// only as vectors (the vector operand of a vector operation or lane query,
// the vector a vector operation writes, the vector a fused lane test
// reads), so their 16 bytes may live in a v register instead of memory.
// Anything else that reads one, an address fold or a pair included, keeps
// it an address.
static bool vec_reads_a(const TacInstr *in) {
    u32 op = tac_vec_extra_op(in->extra);
    return in->op == TAC_VEC_GET || (in->op == TAC_VEC && op != TAC_VOP_SET && op != TAC_VOP_SPLAT);
}

static bool vec_reads_b(const TacInstr *in) {
    return in->op == TAC_VEC && a_vec_b_is_vector(tac_vec_extra_op(in->extra));
}

// The lane test a fused branch reads, or null.
static const TacInstr *fused_lane_test(const A64Plan *plan, const A64PlanIns *e) {
    if (!e->fused) return nullptr;
    const TacInstr *c = &plan->ins[e->with].in;
    return c->op == TAC_VEC_GET ? c : nullptr;
}

static void vec_candidates(const A64GenContext *ctx, const A64Plan *plan, const PlanWork *w, u8 *cand) {
    u32 R = w->R, n = plan->count;
    memset(cand, 0, R + 1);
    for (u32 k = 0; k < n; k++) {
        const TacInstr *in = &plan->ins[k].in;
        if (!plan->ins[k].dead && in->op == TAC_ALLOCA && in->a_kind == TAC_OPND_IMM && in->a.value == 16 &&
            in->dst < R && in->dst >= ctx->fn->param_count && w->defs[in->dst] == 1 && !plan->entry_live[in->dst])
            cand[in->dst] = 1;
    }
    auto clear = [&](const TacOperand &o) {
        if (o.kind == TAC_OPND_REG && static_cast<u64>(o.value) < R) cand[o.value] = 0;
    };
    for (u32 k = 0; k < n; k++) {
        const A64PlanIns *e = &plan->ins[k];
        const TacInstr *in = &e->in;
        if (e->dead) continue;
        if (!vec_reads_a(in)) clear(tac_a(in));
        if (!vec_reads_b(in)) clear(tac_b(in));
        if ((in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS) && in->extra_reg < R) cand[in->extra_reg] = 0;
        if (in->dst < R && in->op != TAC_ALLOCA && in->op != TAC_VEC) cand[in->dst] = 0;
        // A fused branch reads its compare's operands.
        if (e->fused) {
            const TacInstr *c = &plan->ins[e->with].in;
            if (c->op != TAC_VEC_GET) clear(tac_a(c));
            clear(tac_b(c));
        }
    }
    // Reads the plan folded away from the operands (addresses, pairs).
    for (u32 k = 0; k < n; k++)
        for (u32 q = w->use_start[k]; q < w->use_start[k + 1]; q++) {
            u32 v = w->use.v[q];
            const A64PlanIns *e = &plan->ins[k];
            const TacInstr *in = &e->in, *t = fused_lane_test(plan, e);
            bool seen = (in->a_kind == TAC_OPND_REG && static_cast<u64>(in->a.value) == v) ||
                        (in->b_kind == TAC_OPND_REG && static_cast<u64>(in->b.value) == v) || in->dst == v ||
                        (t && t->a_kind == TAC_OPND_REG && static_cast<u64>(t->a.value) == v);
            // A vector copy through a folded address reads or writes the
            // vector at its other operand whole.
            bool vec_other = in->op == TAC_VEC && e->addr_fold &&
                             v == (e->addr_in_dst ? static_cast<u32>(in->a.value) : in->dst);
            // So does the copy a vector store pair took over.
            if (e->pair == 3 && v == static_cast<u32>(plan->ins[e->with].in.a.value)) seen = vec_other = true;
            if (v < R && (!seen || (e->pair && e->pair != 3) || (e->addr_fold && !vec_other) || e->op_fold)) cand[v] = 0;
        }
}

// An alloca of a candidate whose first reader or writer in its block is a
// vector operation writing all of it without reading it needs no zeroing.
static void mark_no_zero(A64Plan *plan, const u8 *cand, u32 R) {
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            u32 d = e->in.dst;
            if (e->dead || e->in.op != TAC_ALLOCA || d >= R || !cand[d]) continue;
            auto names = [&](const TacOperand &o) { return o.kind == TAC_OPND_REG && static_cast<u64>(o.value) == d; };
            for (u32 j = k + 1; j < plan->block_start[b + 1]; j++) {
                const A64PlanIns *x = &plan->ins[j];
                if (x->dead) continue;
                const TacInstr *t = fused_lane_test(plan, x);
                bool reads = names(tac_a(&x->in)) || names(tac_b(&x->in)) || (t && names(tac_a(t)));
                if (!reads && x->in.dst != d) continue;
                e->no_zero = !reads && x->in.op == TAC_VEC && tac_vec_extra_op(x->in.extra) != TAC_VOP_SET;
                break;
            }
        }
}

// The vector pool: candidates get v20-v31 where the vector code between
// them uses only v16-v19. Every instruction that is neither a vector
// operation nor planned nor an alloca counts as a call clobbering the pool,
// so no vector home lives across one. A candidate without a register stays
// the address of its 16 bytes. The float pool then runs only when no vector
// got a register. False when memory for the problem runs out.
bool a_vec_homes(A64GenContext *ctx, A64Plan *plan, PlanWork *w) {
    u32 R = w->R, nv = w->nv, n = plan->count;
    u8 *cand = static_cast<u8 *>(codegen_malloc(R + 1));
    u8 *vf = static_cast<u8 *>(codegen_malloc(nv + 1));
    u8 *fl = static_cast<u8 *>(codegen_malloc(n + 1));
    u32 *us = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (n + 1)));
    u32 *ds = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (n + 1)));
    u32 *uv = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (2 * n + 1)));
    u32 *dv = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (n + 1)));
    u32 *cs = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (n + 1)));
    bool ok = cand && vf && fl && us && ds && uv && dv && cs;
    u32 count = 0;
    if (ok) {
        vec_candidates(ctx, plan, w, cand);
        for (u32 r = 0; r < R; r++) count += cand[r];
    }
    if (ok && count) {
        for (u32 v = 0; v < nv; v++) vf[v] = v < R && cand[v] ? 0 : RA_VREG_IGNORE;
        u32 nu = 0, nd = 0;
        auto is_cand = [&](const TacOperand &o) {
            return o.kind == TAC_OPND_REG && static_cast<u64>(o.value) < R && cand[o.value];
        };
        for (u32 k = 0; k < n; k++) {
            const A64PlanIns *e = &plan->ins[k];
            const TacInstr *in = &e->in;
            u32 op = tac_vec_extra_op(in->extra);
            us[k] = nu, ds[k] = nd, cs[k] = RA_NONE, fl[k] = 0;
            if (e->dead) continue;
            bool vec = in->op == TAC_VEC || in->op == TAC_VEC_GET;
            if (!vec && in->op != TAC_ALLOCA && !e->fast) fl[k] = RA_INSTR_CALL;
            const TacInstr *t = fused_lane_test(plan, e);
            if (t && is_cand(tac_a(t))) uv[nu++] = static_cast<u32>(t->a.value);
            if (!vec && in->op != TAC_ALLOCA) continue;
            if (vec_reads_a(in) && is_cand(tac_a(in))) uv[nu++] = static_cast<u32>(in->a.value);
            if (vec_reads_b(in) && is_cand(tac_b(in))) uv[nu++] = static_cast<u32>(in->b.value);
            if (e->pair == 3 && is_cand(tac_a(&plan->ins[e->with].in))) uv[nu++] = static_cast<u32>(plan->ins[e->with].in.a.value);
            if (in->op != TAC_VEC_GET && in->dst < R && cand[in->dst]) {
                // A lane write keeps the other lanes.
                if (in->op == TAC_VEC && op == TAC_VOP_SET) uv[nu++] = in->dst;
                dv[nd++] = in->dst;
                if (in->op == TAC_VEC && op == TAC_VOP_COPY && is_cand(tac_a(in))) cs[k] = static_cast<u32>(in->a.value);
            }
        }
        us[n] = nu, ds[n] = nd;
        RaProblem p = a_lists_problem(plan, w);
        p.use_start = us, p.use_vreg = uv, p.def_start = ds, p.def_vreg = dv;
        p.instr_flags = fl, p.copy_src = cs, p.vreg_flags = vf;
        ctx->vreg_vq = v_homes(&p, w);
        if (ctx->vreg_vq) {
            for (u32 r = 0; r < R; r++) cand[r] = cand[r] && ctx->vreg_vq[r] != 255;
            mark_no_zero(plan, cand, R);
        }
    }
    free(cand), free(vf), free(fl), free(us), free(ds), free(uv), free(dv), free(cs);
    return ok;
}

// Loop depth of every block: each backward or self edge m -> s in block
// order adds 1 to s and to every block that reaches m backwards without
// passing s (its loop). The walks are bounded: past the budget the depths
// found so far stand.
static void loop_depths(const A64Plan *plan, const u32 *succ, u32 *depth) {
    u32 B = plan->block_count;
    u32 *pstart = static_cast<u32 *>(codegen_calloc(B + 1, sizeof(u32)));
    u32 *preds = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (2 * B + 1)));
    u32 *stack = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    u32 *mark = static_cast<u32 *>(codegen_calloc(B + 1, sizeof(u32)));
    if (pstart && preds && stack && mark) {
        for (u32 e = 0; e < 2 * B; e++)
            if (succ[e] < B) pstart[succ[e] + 1]++;
        for (u32 b = 0; b < B; b++) pstart[b + 1] += pstart[b];
        for (u32 e = 0; e < 2 * B; e++)
            if (succ[e] < B) preds[pstart[succ[e]]++] = e / 2;
        for (u32 b = B; b-- > 0;) pstart[b + 1] = pstart[b];
        pstart[0] = 0;
        u64 budget = 1u << 24;
        u32 stamp = 0;
        for (u32 m = 0; m < B && budget; m++)
            for (u32 k = 0; k < 2 && budget; k++) {
                u32 s = succ[2 * m + k];
                if (s >= B || s > m || (k == 1 && s == succ[2 * m])) continue;
                stamp++;
                mark[s] = stamp;
                depth[s]++;
                u32 sp = 0;
                if (m != s) mark[m] = stamp, depth[m]++, stack[sp++] = m;
                while (sp && budget) {
                    u32 x = stack[--sp];
                    for (u32 q = pstart[x]; q < pstart[x + 1]; q++, budget--) {
                        u32 y = preds[q];
                        if (mark[y] == stamp) continue;
                        mark[y] = stamp, depth[y]++, stack[sp++] = y;
                    }
                }
            }
    }
    free(pstart), free(preds), free(stack), free(mark);
}

struct SlotWeight {
    u64 weight;
    u32 v;
};

static int slot_cmp(const void *a, const void *b) {
    const SlotWeight *x = static_cast<const SlotWeight *>(a), *y = static_cast<const SlotWeight *>(b);
    if (x->weight != y->weight) return x->weight > y->weight ? -1 : 1;
    return x->v < y->v ? -1 : x->v > y->v;
}

// Slot numbers: every value that lives in memory at some point (no
// constant, no float home, the slot its home or one of its block homes)
// gets one through its slot representative, numbered by falling weight:
// each use and definition weighs 8^depth of its block's loops (depth at
// most 5), a group's weight is its members' sum. The other representatives
// follow in value order, so that every value keeps a slot of its own as
// before; the call-save slots lie between the two. Without memory for the
// tables the numbers stay the values' (the call-save slots after them).
void a_assign_slots(A64GenContext *ctx, const A64Plan *plan, const PlanWork *w) {
    u32 nv = w->nv, B = plan->block_count;
    u32 *depth = static_cast<u32 *>(codegen_calloc(B + 1, sizeof(u32)));
    u64 *weight = static_cast<u64 *>(codegen_calloc(nv + 1, sizeof(u64)));
    u8 *memory = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    SlotWeight *cand = static_cast<SlotWeight *>(codegen_malloc(sizeof(SlotWeight) * (nv + 1)));
    ctx->slot_of = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (nv + 1)));
    if (!depth || !weight || !memory || !cand || !ctx->slot_of) {
        free(depth), free(weight), free(memory), free(cand);
        drop(ctx->slot_of);
        return;
    }
    loop_depths(plan, w->succ, depth);
    for (u32 b = 0; b < B; b++) {
        u64 wt = 1ull << (3 * (depth[b] < 5 ? depth[b] : 5));
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            for (u32 q = w->use_start[k]; q < w->use_start[k + 1]; q++)
                if (w->use.v[q] < nv) weight[w->use.v[q]] += wt;
            for (u32 q = w->def_start[k]; q < w->def_start[k + 1]; q++)
                if (w->def.v[q] < nv) weight[w->def.v[q]] += wt;
        }
    }
    auto rep = [&](u32 v) { return ctx->slot_rep ? ctx->slot_rep[v] : v; };
    for (u32 v = 0; v < nv; v++) {
        bool mem = !ctx->vreg_is_const[v] && !a_v_home(ctx, v) && ctx->vreg_reg[v] == 255 &&
                   !(ctx->vreg_unread && ctx->vreg_unread[v]);
        for (u32 k = 0; k < plan->split_count && !mem; k++)
            if (plan->split_values[k] == v)
                for (u32 b = 0; b < B && !mem; b++) mem = plan->split_home[static_cast<size_t>(b) * plan->split_count + k] == 255;
        for (u32 s = 0; plan->step_start && s < plan->step_start[plan->count] && !mem; s++)
            mem = plan->step_value[s] == v && plan->step_dst[s] == 255;
        if (mem) memory[rep(v)] = 1;
        if (rep(v) != v) weight[rep(v)] += weight[v];
    }
    u32 n = 0;
    for (u32 v = 0; v < nv; v++)
        if (rep(v) == v && memory[v]) cand[n++] = SlotWeight{weight[v], v};
    qsort(cand, n, sizeof *cand, slot_cmp);
    for (u32 i = 0; i < n; i++) ctx->slot_of[cand[i].v] = i;
    // The call-save slots of the registers kept across rare calls come
    // next, as near x29 as the values that live in memory allow.
    ctx->save_slot_base = n;
    n += static_cast<u32>(__builtin_popcount(ctx->save_mask));
    for (u32 v = 0; v < nv; v++)
        if (rep(v) == v && !memory[v]) ctx->slot_of[v] = n++;
    for (u32 v = 0; v < nv; v++) ctx->slot_of[v] = ctx->slot_of[rep(v)];
    ctx->slot_of[nv] = nv;
    free(depth), free(weight), free(memory), free(cand);
}

// The allocation lists of every entry (uses, defs, copy source, flags)
// from the marks the plan's passes have given so far.
bool a_build_lists(const A64GenContext *ctx, A64Plan *plan, PlanWork *w) {
    u32 R = w->R, B = plan->block_count;
    w->use.n = w->def.n = 0;
    memset(w->iflags, 0, plan->count);
    memset(w->vflags, 0, w->nv + 1);
    u32 pend[64];
    u32 npend = 0;
    // A small arm runs on both paths (csel 5 or 6 at its branch block): its
    // values are written at the branch already, so none shares a home with
    // a value the other path reads; each store is a select reading the
    // local's own value and what the condition reads.
    u32 *arm_of = nullptr;
    for (u32 b = 0; b < B; b++) {
        if (plan->csel[b] != 5 && plan->csel[b] != 6) continue;
        if (!arm_of) {
            arm_of = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B));
            if (!arm_of) return false;
            for (u32 q = 0; q < B; q++) arm_of[q] = TAC_NONE;
        }
        const A64PlanIns *br = a_last_live(plan, b);
        arm_of[plan->csel[b] == 5 ? static_cast<u32>(br->in.b.value) : br->in.extra] = b;
    }
    bool ok = true;
    for (u32 b = 0; b < B && ok; b++) {
        npend = 0;
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            const TacInstr *in = &e->in;
            w->use_start[k] = w->use.n;
            w->def_start[k] = w->def.n;
            w->copy_src[k] = RA_NONE;
            if (e->dead) continue;
            e->fast = a_fast_op(in->op);
            if (in->op == TAC_ARG) {
                pend[in->b.value] = static_cast<u32>(in->a.value);
                if (npend < static_cast<u32>(in->b.value) + 1) npend = static_cast<u32>(in->b.value) + 1;
                continue;
            }
            if (e->bit_test) {
                ok = vl_push(&w->use, e->bit_reg);
            } else if (e->fused) {
                const TacInstr *c = &plan->ins[e->with].in;
                if (c->a_kind == TAC_OPND_REG) ok = ok && vl_push(&w->use, static_cast<u32>(c->a.value));
                if (c->b_kind == TAC_OPND_REG) ok = ok && vl_push(&w->use, static_cast<u32>(c->b.value));
            } else if (e->op_fold) {
                ok = true;
                if (in->a_kind == TAC_OPND_REG && e->op_fold != 3) ok = vl_push(&w->use, static_cast<u32>(in->a.value));
                ok = ok && vl_push(&w->use, e->fold_a);
                if (e->fold_b != TAC_NONE) ok = ok && vl_push(&w->use, e->fold_b);
            } else if (e->addr_fold) {
                ok = vl_push(&w->use, e->addr_base) && vl_push(&w->use, e->addr_index);
                if (in->op == TAC_STORE_PTR && in->b_kind == TAC_OPND_REG) ok = ok && vl_push(&w->use, static_cast<u32>(in->b.value));
                // A vector copy reads the vector at its other operand.
                if (in->op == TAC_VEC)
                    ok = ok && vl_push(&w->use, !e->addr_in_dst ? in->dst
                                                : e->src_addr_fold ? e->src_addr_base : static_cast<u32>(in->a.value));
            } else {
                u32 r[4];
                u32 nr = reads_of(ctx, in, r);
                for (u32 q = 0; q < nr; q++) ok = ok && vl_push(&w->use, r[q]);
            }
            if (arm_of && arm_of[b] != TAC_NONE && in->op == TAC_STORE) {
                u32 r[2], nr = a_branch_reads(plan, a_last_live(plan, arm_of[b]), r);
                for (u32 q = 0; q < nr; q++) ok = ok && vl_push(&w->use, r[q]);
                ok = ok && vl_push(&w->use, R + static_cast<u32>(in->a.value));
            }
            if (in->op == TAC_BRANCH && (plan->csel[b] == 5 || plan->csel[b] == 6)) {
                u32 x = plan->csel[b] == 5 ? static_cast<u32>(in->b.value) : in->extra;
                for (u32 q = plan->block_start[x]; q < plan->block_start[x + 1]; q++) {
                    const TacInstr *a = &plan->ins[q].in;
                    if (!plan->ins[q].dead && a->op != TAC_STORE && a->op != TAC_JUMP) ok = ok && vl_push(&w->def, a->dst);
                }
            }
            if (e->pair == 2) {
                const TacInstr *q = &plan->ins[e->with].in;
                if (q->b_kind == TAC_OPND_REG) ok = ok && vl_push(&w->use, static_cast<u32>(q->b.value));
            }
            if (e->pair == 1) ok = ok && vl_push(&w->def, plan->ins[e->with].in.dst);
            if (e->pair == 3) ok = ok && vl_push(&w->use, static_cast<u32>(plan->ins[e->with].in.a.value));
            if (in->op == TAC_CALL || in->op == TAC_CALL_IND) {
                u32 na = in->extra < npend ? in->extra : npend;
                for (u32 q = 0; q < na; q++) ok = ok && vl_push(&w->use, pend[q]);
                npend = 0;
            }
            if (in->op == TAC_LOAD) {
                u32 lv = R + static_cast<u32>(in->a.value);
                ok = ok && vl_push(&w->use, lv);
                if (w->promotable[in->a.value]) w->copy_src[k] = lv;
            }
            if (in->op == TAC_STORE) {
                ok = ok && vl_push(&w->def, R + static_cast<u32>(in->a.value));
                if (in->b_kind == TAC_OPND_REG && w->promotable[in->a.value]) w->copy_src[k] = static_cast<u32>(in->b.value);
            } else if (defines_dst(in->op) && in->dst != TAC_NONE) {
                ok = ok && vl_push(&w->def, in->dst);
            }
            if (!ok) break;
            // A pair writes both destinations at once: neither may share a
            // register with the base.
            if (e->pair == 1) w->iflags[k] = RA_INSTR_EARLY_DEF;
            if (!e->fast) {
                // A call writes its result last, from x0, after every read:
                // any register holds it, one of its operands' included.
                bool last = (in->op == TAC_CALL || in->op == TAC_CALL_IND) && !reads_dest(ctx, in);
                w->iflags[k] = last ? RA_INSTR_CALL : RA_INSTR_EARLY_DEF | RA_INSTR_CALL;
                for (u32 q = w->use_start[k]; q < w->use.n; q++) w->vflags[w->use.v[q]] |= RA_VREG_NEEDS_PRESERVED;
                for (u32 q = w->def_start[k]; q < w->def.n && !last; q++) w->vflags[w->def.v[q]] |= RA_VREG_NEEDS_PRESERVED;
            }
        }
    }
    free(arm_of);
    if (!ok) return false;
    w->use_start[plan->count] = w->use.n;
    w->def_start[plan->count] = w->def.n;
    return true;
}

