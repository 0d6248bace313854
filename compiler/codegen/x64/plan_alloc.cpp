// The allocation half of the x86-64 plan: the problems given to the
// register allocator for the vector, vector-slot, float and general pools,
// and what is taken from their results: homes, vector slots, the location
// changes of loop promotion (at block starts, on edges and inside blocks),
// the layout-order lists of the general pool and the rare calls' masks.
#include "plan_int.h"

// The homes of loop promotion: the values whose home changes, their home
// at every block's start, the moves on the edges, the changes inside
// blocks, and the slots shared by a coalescing group (the moves name a
// group by its representative). False: a home changes where no move can be
// made, or memory ran out; the caller then allocates without promotion.
bool x_take_ranges(X64Context *ctx, CodegenPlan *plan, const PlanWork *w, const RaResult *res,
                        const u32 *block_start) {
    CodegenHomes h;
    bool ok = codegen_take_ranges(res, w->vflags, w->nv, plan->block_count, plan->instr_count, block_start, X_REGS, 11, &h);
    plan->step_start = h.step_start;
    plan->step_value = h.step_value;
    plan->step_src = h.step_src;
    plan->step_dst = h.step_dst;
    plan->step_move = h.step_move;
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
    return ok;
}

// Allocates xmm6-xmm15 (none preserved across calls) to the values vf
// leaves unflagged, over the given lists; out[v] = the XMM register of v
// (255 none), null when no value got one. Those values are ignored by the
// general pool; Win64 saves the registers given out. False: no allocation
// (*failed: memory ran out).
static RaProblem pool_problem(const CodegenPlan *plan, const PlanWork *w, const u32 *us, const u32 *uv, const u32 *ds,
                              const u32 *dv, const u8 *fl, const u8 *vf, const u32 *alt) {
    RaProblem p = {};
    p.vreg_count = w->nv;
    p.instr_count = plan->instr_count;
    p.block_count = plan->block_count;
    p.block_start = plan->block_start;
    p.succ = w->succ;
    p.use_start = us;
    p.use_vreg = uv;
    p.def_start = ds;
    p.def_vreg = dv;
    p.instr_flags = fl;
    p.copy_src = w->copy_src;
    p.vreg_flags = vf;
    p.alt_hint = alt;
    return p;
}

static bool xmm_pool(X64Context *ctx, const CodegenPlan *plan, PlanWork *w, const u32 *us, const u32 *uv,
                     const u32 *ds, const u32 *dv, const u8 *fl, const u8 *vf, const u32 *alt, u8 *&out, bool *failed) {
    static const u8 k_none[10] = {};
    u32 nv = w->nv;
    RaProblem p = pool_problem(plan, w, us, uv, ds, dv, fl, vf, alt);
    p.reg_count = 10;
    p.reg_preserved = k_none;
    *failed = false;
    RaResult res;
    if (!ra_allocate(&p, &res)) return false;
    out = static_cast<u8 *>(codegen_malloc(nv + 1));
    *failed = out == nullptr;
    u32 got = 0;
    for (u32 v = 0; out && v <= nv; v++) {
        i32 r = v < nv && vf[v] == 0 ? res.reg[v] : -1;
        out[v] = r >= 0 && r < 10 ? static_cast<u8>(6 + r) : 255;
        if (out[v] == 255) continue;
        got++;
        w->vflags[v] = RA_VREG_IGNORE;
        // xmm6-xmm15 survive calls on Win64: the prologue saves them.
        if (x64_is_win(ctx->target)) ctx->xmm_save_mask |= static_cast<u16>(1u << out[v]);
    }
    if (out && !got) drop(out);
    ra_result_free(&res);
    return true;
}

// The shared vector slots: the candidates vf leaves unflagged (those
// without an XMM register) get one of 32 16-byte frame slots, shared by
// vectors never live at once; vec_slot[v] = the slot (255 none). Slots
// survive calls. A failure leaves every such vector the address of its
// own 16 bytes.
static void slot_pool(X64Context *ctx, const CodegenPlan *plan, PlanWork *w, const u32 *us, const u32 *uv, const u32 *ds,
                      const u32 *dv, const u8 *fl, const u8 *vf, const u32 *alt) {
    static const u8 k_kept[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    u32 nv = w->nv;
    RaProblem p = pool_problem(plan, w, us, uv, ds, dv, fl, vf, alt);
    p.reg_count = 32;
    p.reg_preserved = k_kept;
    RaResult res;
    if (!ra_allocate(&p, &res)) return;
    u8 *out = static_cast<u8 *>(codegen_malloc(nv + 1));
    u32 count = 0;
    for (u32 v = 0; out && v <= nv; v++) {
        i32 k = v < nv && vf[v] == 0 ? res.reg[v] : -1;
        out[v] = k >= 0 && k < 32 ? static_cast<u8>(k) : 255;
        if (out[v] == 255) continue;
        if (static_cast<u32>(k) + 1 > count) count = static_cast<u32>(k) + 1;
        w->vflags[v] = RA_VREG_IGNORE;
    }
    if (out && !count) drop(out);
    ctx->vec_slot = out;
    ctx->vec_slot_count = count;
    ra_result_free(&res);
}

// Vector candidates: registers defined only by a 16-byte alloca and read
// and written only by vector operations (as whole vectors or lanes), so
// their 16 bytes may live in an XMM register or a vector slot instead of
// memory of their own.
void x_vec_candidates(const X64Context *ctx, const CodegenPlan *plan, const PlanWork *w, u8 *cand) {
    u32 R = w->R, n = plan->instr_count;
    memset(cand, 0, R + 1);
    u32 left = 0;
    for (u32 k = 0; k < n; k++) {
        const TacInstr *in = &plan->instrs[k].instr;
        if (in->op == TAC_ALLOCA && in->a_kind == TAC_OPND_IMM && in->a.value == 16 && in->dst < R &&
            in->dst >= ctx->fn->param_count && w->defs[in->dst] == 1 && (!plan->entry_live || !plan->entry_live[in->dst]))
            cand[in->dst] = 1, left++;
    }
    // The walk below only takes candidates away: it stops once none is left.
    auto drop_cand = [&](u32 r) {
        left -= cand[r];
        cand[r] = 0;
    };
    for (u32 k = 0; k < n && left; k++) {
        const TacInstr *in = &plan->instrs[k].instr;
        u32 op = tac_vec_extra_op(in->extra);
        bool vec = in->op == TAC_VEC && op != TAC_VOP_SPLAT && op != TAC_VOP_SET;
        bool a_ok = vec || in->op == TAC_VEC_GET;
        bool b_ok = in->op == TAC_VEC && x_vec_second(op);
        bool d_ok = in->op == TAC_ALLOCA || in->op == TAC_VEC;
        if (in->a_kind == TAC_OPND_REG && !a_ok && static_cast<u64>(in->a.value) < R) drop_cand(static_cast<u32>(in->a.value));
        if (in->b_kind == TAC_OPND_REG && !b_ok && static_cast<u64>(in->b.value) < R) drop_cand(static_cast<u32>(in->b.value));
        if ((in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS) && in->extra_reg < R) drop_cand(in->extra_reg);
        if (in->dst < R && !d_ok) drop_cand(in->dst);
    }
}

// A candidate's alloca need not zero its 16 bytes when the next entry of
// its block that names it is a vector operation writing all of it without
// reading it.
static void no_zero_init(CodegenPlan *plan, const u8 *cand, u32 R) {
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            PlanInstr *e = &plan->instrs[k];
            u32 r = e->instr.dst;
            if (e->dead || e->instr.op != TAC_ALLOCA || r >= R || !cand[r]) continue;
            for (u32 j = k + 1; j < plan->block_start[b + 1]; j++) {
                const TacInstr *in = &plan->instrs[j].instr;
                if (plan->instrs[j].dead) continue;
                bool a = in->a_kind == TAC_OPND_REG && in->a.value == static_cast<i64>(r);
                bool bb = in->b_kind == TAC_OPND_REG && in->b.value == static_cast<i64>(r);
                if (!a && !bb && in->dst != r) continue;
                e->no_zero_init = in->op == TAC_VEC && in->dst == r && !a && !bb && tac_vec_extra_op(in->extra) != TAC_VOP_SET;
                break;
            }
        }
}

// The vector pool: candidates get xmm6-xmm15 where the vector code between
// them uses only xmm0-xmm5. Every instruction that is neither a vector
// operation nor planned nor an alloca counts as a call clobbering the pool.
// A candidate without a register stays the address of its 16 bytes.
bool x_vec_pool(X64Context *ctx, CodegenPlan *plan, PlanWork *w) {
    u32 R = w->R, nv = w->nv, n = plan->instr_count;
    u8 *cand = static_cast<u8 *>(opt_frame(R + 1));
    u8 *vf = static_cast<u8 *>(opt_frame(nv + 1));
    u8 *fl = static_cast<u8 *>(opt_frame(n + 1));
    u32 *us = static_cast<u32 *>(opt_frame(sizeof(u32) * (n + 1)));
    u32 *ds = static_cast<u32 *>(opt_frame(sizeof(u32) * (n + 1)));
    u32 *uv = static_cast<u32 *>(opt_frame(sizeof(u32) * (3 * n + 1)));
    u32 *dv = static_cast<u32 *>(opt_frame(sizeof(u32) * (n + 1)));
    u32 *cs = static_cast<u32 *>(opt_frame(sizeof(u32) * (n + 1)));
    u32 *alt = static_cast<u32 *>(opt_frame(sizeof(u32) * (n + 1)));
    bool ok = cand && vf && fl && us && ds && uv && dv && cs && alt;
    u32 count = 0;
    if (ok) {
        x_vec_candidates(ctx, plan, w, cand);
        for (u32 r = 0; r < R; r++) count += cand[r];
    }
    if (ok && count) {
        no_zero_init(plan, cand, R);
        for (u32 v = 0; v < nv; v++) vf[v] = v < R && cand[v] ? 0 : RA_VREG_IGNORE;
        u32 nu = 0, nd = 0;
        for (u32 k = 0; k < n; k++) {
            const PlanInstr *e = &plan->instrs[k];
            const TacInstr *in = &e->instr;
            u32 op = tac_vec_extra_op(in->extra);
            us[k] = nu, ds[k] = nd, cs[k] = RA_NONE, alt[k] = RA_NONE, fl[k] = 0;
            if (e->dead) continue;
            bool vec = in->op == TAC_VEC || in->op == TAC_VEC_GET;
            if (!vec && in->op != TAC_ALLOCA && !e->fast) fl[k] = RA_INSTR_CALL;
            if (!vec && in->op != TAC_ALLOCA) continue;
            auto is_cand = [&](const TacOperand &o) {
                return o.kind == TAC_OPND_REG && static_cast<u64>(o.value) < R && cand[o.value];
            };
            if (vec && is_cand(tac_a(in))) uv[nu++] = static_cast<u32>(in->a.value);
            if (in->op == TAC_VEC && x_vec_second(op) && is_cand(tac_b(in))) uv[nu++] = static_cast<u32>(in->b.value);
            if (in->op != TAC_VEC_GET && in->dst < R && cand[in->dst]) {
                if (in->op == TAC_VEC && op == TAC_VOP_SET) uv[nu++] = in->dst;  // one lane changes
                dv[nd++] = in->dst;
                if (in->op == TAC_VEC && op == TAC_VOP_COPY && is_cand(tac_a(in))) cs[k] = static_cast<u32>(in->a.value);
                // An operation that reads A into the destination's register
                // first would rather find A there.
                if (in->op == TAC_VEC && x_vec_mem_source(op) && is_cand(tac_a(in))) alt[k] = static_cast<u32>(in->a.value);
            }
        }
        us[n] = nu, ds[n] = nd;
        // The copy sources of the vector lists stand in for the general ones.
        u32 *general = w->copy_src;
        w->copy_src = cs;
        bool failed;
        ok = xmm_pool(ctx, plan, w, us, uv, ds, dv, fl, vf, alt, ctx->vec_xmm, &failed) && !failed;
        // The candidates left without a register share the vector slots.
        u32 rest = 0;
        for (u32 v = 0; ok && v < nv; v++) {
            bool left = vf[v] == 0 && (!ctx->vec_xmm || ctx->vec_xmm[v] == 255);
            vf[v] = left ? 0 : RA_VREG_IGNORE;
            rest += left;
        }
        if (ok && rest) slot_pool(ctx, plan, w, us, uv, ds, dv, fl, vf, alt);
        w->copy_src = general;
    }
    return ok;
}

bool x_float_pool(X64Context *ctx, CodegenPlan *plan, PlanWork *w) {
    u32 nv = w->nv, n = plan->instr_count;
    u8 *vf = static_cast<u8 *>(opt_frame(nv + 1));
    u8 *fl = static_cast<u8 *>(opt_frame(n + 1));
    if (!vf || !fl) return false;
    u32 candidates = 0;
    for (u32 v = 0; v < nv; v++) {
        bool c = v >= ctx->fn->param_count && kind_is_float(x_reg_kind(ctx, v)) && !(w->vflags[v] & RA_VREG_IGNORE) &&
                 !plan->entry_live[v];
        vf[v] = c ? 0 : RA_VREG_IGNORE;
        candidates += c;
    }
    // The walk below only takes candidates away.
    if (!candidates) return true;
    candidates = 0;
    for (u32 k = 0; k < n; k++) {
        fl[k] = w->iflags[k] & ~RA_INSTR_RARE_CALL;
        if (plan->instrs[k].dead || plan->instrs[k].fast) continue;
        fl[k] |= RA_INSTR_CALL;
        for (u32 q = w->use_start[k]; q < w->use_start[k + 1]; q++) vf[w->use.v[q]] = RA_VREG_IGNORE;
        for (u32 q = w->def_start[k]; q < w->def_start[k + 1]; q++) vf[w->def.v[q]] = RA_VREG_IGNORE;
    }
    for (u32 v = 0; v < nv; v++) candidates += vf[v] == 0;
    bool ok = true;
    if (candidates) {
        bool failed;
        xmm_pool(ctx, plan, w, w->use_start, w->use.v ? w->use.v : w->use_start, w->def_start,
                 w->def.v ? w->def.v : w->def_start, fl, vf, nullptr, ctx->value_xmm, &failed);
        ok = !failed;
    }
    return ok;
}


void x_layout_free(LayoutLists *l) { memset(l, 0, sizeof *l); }

bool x_layout_lists(const CodegenPlan *plan, const PlanWork *w, LayoutLists *l) {
    u32 B = plan->block_count, n = plan->instr_count;
    memset(l, 0, sizeof *l);
    l->pos = static_cast<u32 *>(opt_frame(sizeof(u32) * (B + 1)));
    l->block_start = static_cast<u32 *>(opt_frame(sizeof(u32) * (B + 1)));
    l->succ = static_cast<u32 *>(opt_frame(sizeof(u32) * (2 * B + 1)));
    l->use_start = static_cast<u32 *>(opt_frame(sizeof(u32) * (n + 1)));
    l->def_start = static_cast<u32 *>(opt_frame(sizeof(u32) * (n + 1)));
    l->use_v = static_cast<u32 *>(opt_frame(sizeof(u32) * (w->use.n + 1)));
    l->def_v = static_cast<u32 *>(opt_frame(sizeof(u32) * (w->def.n + 1)));
    l->copy_src = static_cast<u32 *>(opt_frame(sizeof(u32) * (n + 1)));
    l->iflags = static_cast<u8 *>(opt_frame(n + 1));
    if (!l->pos || !l->block_start || !l->succ || !l->use_start || !l->def_start || !l->use_v || !l->def_v ||
        !l->copy_src || !l->iflags) {
        x_layout_free(l);
        return false;
    }
    for (u32 k = 0; k < B; k++) l->pos[plan->order[k]] = k;
    u32 at = 0, nu = 0, nd = 0;
    for (u32 k = 0; k < B; k++) {
        u32 b = plan->order[k];
        l->block_start[k] = at;
        for (u32 s = 0; s < 2; s++) {
            u32 t = w->succ[2 * b + s];
            l->succ[2 * k + s] = t < B ? l->pos[t] : t;
        }
        for (u32 j = plan->block_start[b]; j < plan->block_start[b + 1]; j++, at++) {
            l->use_start[at] = nu;
            for (u32 q = w->use_start[j]; q < w->use_start[j + 1]; q++) l->use_v[nu++] = w->use.v[q];
            l->def_start[at] = nd;
            for (u32 q = w->def_start[j]; q < w->def_start[j + 1]; q++) l->def_v[nd++] = w->def.v[q];
            l->copy_src[at] = w->copy_src[j];
            l->iflags[at] = w->iflags[j];
        }
    }
    l->block_start[B] = at;
    l->use_start[n] = nu;
    l->def_start[n] = nd;
    return true;
}

// Whether the emitter can make every step where the allocation put it:
// before an entry it emits on its own, in a block whose code runs as laid
// out (not one whose stores are conditional moves of the branch entering
// it), and not inside an add-with-carry pair that it emits as one.
bool x_steps_placeable(const CodegenPlan *plan) {
    if (!plan->step_start) return true;
    for (u32 b = 0; b < plan->block_count; b++) {
        u32 lo = plan->block_start[b], hi = plan->block_start[b + 1];
        if (plan->step_start[lo] == plan->step_start[hi]) continue;
        for (u32 k = lo; k < hi; k++)
            if (plan->instrs[k].emitted_elsewhere) return false;
        for (u32 k = lo; k < hi; k++) {
            if (plan->instrs[k].dead || plan->instrs[k].instr.op != TAC_ADDC) continue;
            u32 e = x_addc_end(plan, b, k);
            if (plan->step_start[k + 1] != plan->step_start[e + 1]) return false;
        }
    }
    return true;
}

// The homes taken from a layout-order allocation, back in TAC block
// numbers: the rows of split_home, the steps of each entry and the moves of
// each edge.
bool x_homes_from_layout(CodegenPlan *plan, const LayoutLists *l) {
    u32 B = plan->block_count, sc = plan->split_count;
    if (plan->step_start) {
        u32 n = plan->instr_count, total = plan->step_start[n];
        u32 *start = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (n + 1))), *sv = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (total + 1)));
        u8 *ss = static_cast<u8 *>(codegen_malloc(total + 1)), *sd = static_cast<u8 *>(codegen_malloc(total + 1)),
           *sm = static_cast<u8 *>(codegen_malloc(total + 1));
        if (!start || !sv || !ss || !sd || !sm) {
            free(start), free(sv), free(ss), free(sd), free(sm);
            return false;
        }
        u32 at = 0;
        for (u32 b = 0; b < B; b++)
            for (u32 j = plan->block_start[b]; j < plan->block_start[b + 1]; j++) {
                u32 a = l->block_start[l->pos[b]] + (j - plan->block_start[b]);
                start[j] = at;
                for (u32 s = plan->step_start[a]; s < plan->step_start[a + 1]; s++, at++) {
                    sv[at] = plan->step_value[s];
                    ss[at] = plan->step_src[s];
                    sd[at] = plan->step_dst[s];
                    sm[at] = plan->step_move[s];
                }
            }
        start[n] = at;
        free(plan->step_start), free(plan->step_value), free(plan->step_src), free(plan->step_dst), free(plan->step_move);
        plan->step_start = start;
        plan->step_value = sv;
        plan->step_src = ss;
        plan->step_dst = sd;
        plan->step_move = sm;
    }
    if (plan->split_home && sc) {
        u8 *h = static_cast<u8 *>(codegen_malloc(static_cast<size_t>(sc) * B + 1));
        if (!h) return false;
        for (u32 b = 0; b < B; b++)
            memcpy(h + static_cast<size_t>(b) * sc, plan->split_home + static_cast<size_t>(l->pos[b]) * sc, sc);
        free(plan->split_home);
        plan->split_home = h;
    }
    if (!plan->edge_moves_start) return true;
    u32 total = plan->edge_moves_start[2 * B];
    u32 *start = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (2 * B + 1)));
    u32 *mv = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (total + 1)));
    u8 *ms = static_cast<u8 *>(codegen_malloc(total + 1)), *md = static_cast<u8 *>(codegen_malloc(total + 1));
    if (!start || !mv || !ms || !md) {
        free(start), free(mv), free(ms), free(md);
        return false;
    }
    u32 m = 0;
    for (u32 e = 0; e < 2 * B; e++) {
        start[e] = m;
        u32 le = 2 * l->pos[e / 2] + (e & 1);
        for (u32 q = plan->edge_moves_start[le]; q < plan->edge_moves_start[le + 1]; q++, m++)
            mv[m] = plan->move_value[q], ms[m] = plan->move_src[q], md[m] = plan->move_dst[q];
    }
    start[2 * B] = m;
    free(plan->edge_moves_start), free(plan->move_value), free(plan->move_src), free(plan->move_dst);
    plan->edge_moves_start = start;
    plan->move_value = mv;
    plan->move_src = ms;
    plan->move_dst = md;
    return true;
}

// The save and reload masks of the rare calls, from the allocation's
// positions (layout positions when l is not null) to the plan's entries.
void x_take_rare_masks(X64Context *ctx, CodegenPlan *plan, const RaResult *res, const LayoutLists *l) {
    ctx->save_slot_mask = 0;
    if (!res->call_save || !res->call_restore) return;
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 j = plan->block_start[b]; j < plan->block_start[b + 1]; j++) {
            u32 i = l ? l->block_start[l->pos[b]] + (j - plan->block_start[b]) : j;
            u16 save = 0, reload = 0;
            for (u32 k = 0; k < 11; k++) {
                if (res->call_save[i] & (1u << k)) save |= static_cast<u16>(1u << X_REGS[k]);
                if (res->call_restore[i] & (1u << k)) reload |= static_cast<u16>(1u << X_REGS[k]);
            }
            plan->instrs[j].save_mask = save;
            plan->instrs[j].reload_mask = reload;
            ctx->save_slot_mask |= save;
        }
}

