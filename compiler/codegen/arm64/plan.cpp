// The plan of one function on the optimising path: the instructions copied
// with their marks, compare-and-branch fusion, constant registers, the values
// live at the entry, the general-register allocation that gives values their
// homes (its problems and results in plan_alloc.cpp), load and store pairs,
// address, operand and bitfield folds, the blocks no path reaches and the
// two-armed assignments made into conditional selects; then the value widths
// and copy forwarding (width.cpp) and the block layout (order.cpp). A
// function the plan cannot describe is refused and goes down the stack-slot
// path.
//
// Values: register r is value r, local i is value R + i (R the register
// count). A local whose address is taken, or that has no kind, stays in its
// slot. Instructions that a_fast_op accepts touch only the scratch registers
// (x0-x2, x9, x16, x17, v0-v1, v16-v19) besides their own operands; any
// other (calls, strings, block copies) may clobber every register not preserved
// across calls, so the values it reads or writes live in x19-x28, which its
// code never writes (a call's result, written last, excepted).
#include "plan_int.h"

// The pool by pool index: the caller-saved registers first, so that a leaf
// function saves nothing; the last ten survive calls.
const u8 k_a64_pool[20] = {3, 4, 5, 6, 7, 8, 11, 12, 13, 15, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};

bool a_vec_lane_test(const TacInstr *in) {
    u32 op = tac_vec_extra_op(in->extra);
    return in->op == TAC_VEC_GET && (op == TAC_VOP_ANY || op == TAC_VOP_ALL) && in->a_kind == TAC_OPND_REG;
}

bool a_fast_op(u32 op) {
    switch (op) {
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD:
    case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
    case TAC_FN_ADDR: case TAC_ARG: case TAC_JUMP: case TAC_BRANCH: case TAC_LOAD: case TAC_STORE: case TAC_ALLOCA:
    case TAC_LOCAL_ADDR: case TAC_LOAD_FIELD: case TAC_STORE_FIELD: case TAC_LOAD_PTR: case TAC_STORE_PTR:
    case TAC_CAST: case TAC_LOAD_GLOBAL: case TAC_STORE_GLOBAL: case TAC_GLOBAL_ADDR: case TAC_TRAP:
    case TAC_LOAD_VOLATILE: case TAC_STORE_VOLATILE: case TAC_FSQRT: case TAC_MULHI: case TAC_ADDC:
    case TAC_ATOMIC_LOAD: case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS: case TAC_YIELD:
    case TAC_CPUID:
    // Vector operations touch x0-x2, x9, x17 and v16-v19 besides their
    // operands, and call nothing.
    case TAC_VEC: case TAC_VEC_GET:
    // A return reads its value before it restores the preserved registers.
    case TAC_RET:
        return true;
    default:
        return false;
    }
}

static void drop_ranges(A64GenContext *ctx, A64Plan *plan) {
    drop(plan->split_values);
    drop(plan->split_home);
    drop(plan->edge_moves_start);
    drop(plan->move_value);
    drop(plan->move_src);
    drop(plan->move_dst);
    drop(plan->edge_target);
    drop(plan->edge_stub_needed);
    drop(plan->top_edge);
    drop(plan->step_start);
    drop(plan->step_value);
    drop(plan->step_src);
    drop(plan->step_dst);
    drop(plan->step_move);
    drop(ctx->slot_rep);
    plan->split_count = 0;
}

void a_plan_free(A64GenContext *ctx, A64Plan *plan) {
    drop(plan->ins);
    drop(plan->block_start);
    drop(plan->pred_count);
    drop(plan->entry_live);
    drop(plan->unreachable);
    drop(plan->csel);
    drop(plan->fp_low32);
    drop(plan->order);
    drop(plan->order_pos);
    drop(plan->rotated);
    drop_ranges(ctx, plan);
    drop(ctx->vreg_reg);
    drop(ctx->vreg_is_const);
    drop(ctx->vreg_const);
    drop(ctx->vreg_fp);
    drop(ctx->vreg_vq);
    drop(ctx->slot_of);
    drop(ctx->vreg_is32);
    drop(ctx->vreg_norm);
    drop(ctx->vreg_unread);
    ctx->vreg_count = 0;
    ctx->homes_on = 0;
    ctx->callee_used = 0;
    ctx->save_mask = 0;
    ctx->plan = nullptr;
}

static bool refuse(A64GenContext *ctx, A64Plan *plan, PlanWork *w) {
    work_free(w);
    a_plan_free(ctx, plan);
    return false;
}

bool a_edge_has_moves(const A64Plan *plan, u32 edge) {
    return plan->edge_moves_start && edge < 2 * plan->block_count &&
           plan->edge_moves_start[edge] < plan->edge_moves_start[edge + 1];
}

bool a_edge_moves_at_source(const A64Plan *plan, u32 edge) {
    if (!a_edge_has_moves(plan, edge)) return false;
    u32 t = plan->edge_target[edge];
    return !plan->top_edge || t >= plan->block_count || plan->top_edge[t] != edge;
}

// An edge's moves go at the top of its target when that is the target's
// only way in: one incoming edge, not the entry (which the function's start
// also enters), and a block emitted at its own label where control arrives
// (not one threading passes, not an if-converted arm). A branch then goes
// straight to the target, with no moves of its own to place.
static bool mark_top_edges(A64Plan *plan) {
    if (!plan->edge_moves_start) return true;
    u32 B = plan->block_count;
    plan->top_edge = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    if (!plan->top_edge) return false;
    for (u32 b = 0; b <= B; b++) plan->top_edge[b] = TAC_NONE;
    for (u32 e = 0; e < 2 * B; e++) {
        u32 t = plan->edge_target[e];
        if (!a_edge_has_moves(plan, e) || t == 0 || t >= B || plan->pred_count[t] != 1) continue;
        if (plan->unreachable[t] || plan->csel[t] == 2 || a_thread(plan, t) != t) continue;
        plan->top_edge[t] = e;
    }
    return true;
}

// Threading stops at a block whose way on has moves: they must run.
u32 a_thread(const A64Plan *plan, u32 b) {
    for (u32 hop = 0; hop < 8 && b < plan->block_count; hop++) {
        if (a_edge_has_moves(plan, 2 * b)) break;
        u32 k = plan->block_start[b], e = plan->block_start[b + 1];
        while (k < e && plan->ins[k].dead) k++;
        if (k == e) {
            if (b + 1 >= plan->block_count) break;
            b++;
            continue;
        }
        const TacInstr *in = &plan->ins[k].in;
        if (in->op != TAC_JUMP || in->a.value < 0 || static_cast<u64>(in->a.value) >= plan->block_count ||
            static_cast<u32>(in->a.value) == b)
            break;
        b = static_cast<u32>(in->a.value);
    }
    return b;
}

// Pairs: two 8-byte (or two 4-byte, equally signed) field loads or stores
// through one base at neighbouring offsets. A load pair takes two adjacent
// loads; a store pair is made at the earlier store and may reach over up to
// four register-only instructions between them, but only when the later
// store's value is ready at the earlier one: it is not defined between them.
static bool pure_op(u32 op) {
    switch (op) {
    case TAC_CONST_INT: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
    case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE:
    case TAC_CMP_GT: case TAC_CMP_GE:
        return true;
    default:
        return false;
    }
}

static bool field_access(const TacInstr *in, bool load, u32 *size, i64 *off, bool *sign) {
    if (in->op != (load ? TAC_LOAD_FIELD : TAC_STORE_FIELD) || in->a_kind != TAC_OPND_REG) return false;
    if (load) {
        u32 w = in->extra & 0xFF;
        *size = w == 4 ? 4 : w == 0 || w == 8 ? 8 : 0;
        *sign = (in->extra & TAC_LOAD_FIELD_SIGNED) != 0 && *size == 4;
        *off = in->b.value;
        if (*size == 8 && (in->extra & TAC_LOAD_FIELD_SIGNED)) return false;
    } else {
        u32 w = in->extra > TAC_STORE_FIELD_OFFSET_MASK ? in->extra >> 28 : 8;
        *size = w == 4 || w == 8 ? w : 0;
        *sign = false;
        *off = in->extra & TAC_STORE_FIELD_OFFSET_MASK;
        if (in->b_kind == TAC_OPND_NONE) return false;
    }
    return *size != 0;
}

static bool pair_fits(i64 lo, u32 size) {
    return lo % size == 0 && lo / static_cast<i64>(size) >= -64 && lo / static_cast<i64>(size) <= 63;
}

static void find_pairs(A64Plan *plan, const A64GenContext *ctx) {
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 i = plan->block_start[b]; i < plan->block_start[b + 1]; i++) {
            A64PlanIns *p = &plan->ins[i];
            if (p->dead || p->pair) continue;
            bool load = p->in.op == TAC_LOAD_FIELD;
            u32 sz, sz2;
            i64 off, off2;
            bool sg, sg2;
            if (!field_access(&p->in, load, &sz, &off, &sg)) continue;
            u32 base = static_cast<u32>(p->in.a.value);
            if (load && p->in.dst == base) continue;
            u32 limit = load ? 1 : 5;
            for (u32 j = i + 1; j < plan->block_start[b + 1] && j <= i + limit; j++) {
                A64PlanIns *q = &plan->ins[j];
                if (q->dead) continue;
                if (field_access(&q->in, load, &sz2, &off2, &sg2) && !q->pair && static_cast<u32>(q->in.a.value) == base &&
                    sz2 == sz && sg2 == sg && (off2 == off + sz || off == off2 + sz) &&
                    pair_fits(off < off2 ? off : off2, sz)) {
                    bool ok = true;
                    if (load) ok = q->in.dst != base && q->in.dst != p->in.dst;
                    // The later store's value must be ready at the earlier one.
                    for (u32 k = i + 1; k < j && ok; k++) {
                        const A64PlanIns *m = &plan->ins[k];
                        if (m->dead) continue;
                        u32 d = m->in.dst;
                        if (d == base || (q->in.b_kind == TAC_OPND_REG && d == static_cast<u32>(q->in.b.value))) ok = false;
                    }
                    if (ok && !opnd_float(ctx, tac_b(&q->in)) && !opnd_float(ctx, tac_b(&p->in))) {
                        p->pair = load ? 1 : 2;
                        p->with = j;
                        q->dead = 1;
                    }
                    break;
                }
                // Only register arithmetic may lie between two stores of a pair.
                if (load || !pure_op(q->in.op)) break;
            }
        }
}

// An 8-byte load_ptr into a wide integer or pointer, or store_ptr of a
// general register, through base + a known displacement (unfolded, or
// folded with a known index): its base and displacement.
static bool ptr_access(const A64GenContext *ctx, const A64PlanIns *p, bool load, u32 *base, i64 *disp) {
    const TacInstr *in = &p->in;
    if (p->dead || p->pair || !p->fast || in->op != (load ? TAC_LOAD_PTR : TAC_STORE_PTR) || (in->extra != 0 && in->extra != 8))
        return false;
    if (in->a_kind != TAC_OPND_REG) return false;
    if (load) {
        u32 k = in->dst < ctx->vreg_count ? a_kind(ctx, in->dst) : RK_VOID;
        if (k != RK_I64 && k != RK_U64 && k != RK_PTR) return false;
    } else if (in->b_kind != TAC_OPND_REG || opnd_float(ctx, tac_b(in))) {
        return false;
    }
    if (!p->addr_fold) {
        *base = static_cast<u32>(in->a.value), *disp = 0;
    } else {
        if (p->addr_index >= ctx->vreg_count || ctx->vreg_is_const[p->addr_index] != 1) return false;
        i64 k = ctx->vreg_const[p->addr_index];
        if (k > 0x100000 || k < -0x100000) return false;
        *base = p->addr_base, *disp = k * (1ll << p->addr_shift) + p->addr_disp;
    }
    return *base < ctx->vreg_count && !ctx->vreg_is_const[*base];
}

// Pairs of 8-byte pointer accesses through one base at neighbouring
// displacements, as the field pairs: loads next to each other, stores with
// up to four register-only instructions between them that write neither
// the base nor the later store's value (both values are ready at the
// earlier store, where the pair is made). Answers whether any was made.
static bool find_ptr_pairs(A64Plan *plan, const A64GenContext *ctx) {
    bool any = false;
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 i = plan->block_start[b]; i < plan->block_start[b + 1]; i++) {
            A64PlanIns *p = &plan->ins[i];
            u32 base, base2;
            i64 off, off2;
            bool load = p->in.op == TAC_LOAD_PTR;
            if (!ptr_access(ctx, p, load, &base, &off)) continue;
            if (load && p->in.dst == base) continue;
            u32 made[4], nm = 0;
            for (u32 j = i + 1; j < plan->block_start[b + 1]; j++) {
                A64PlanIns *q = &plan->ins[j];
                if (q->dead) continue;
                if (ptr_access(ctx, q, load, &base2, &off2)) {
                    bool ready = true;
                    for (u32 m = 0; m < nm; m++) ready = ready && (load || made[m] != static_cast<u32>(q->in.b.value));
                    if (ready && base2 == base && (off2 == off + 8 || off == off2 + 8) &&
                        pair_fits(off < off2 ? off : off2, 8) && (!load || (q->in.dst != base && q->in.dst != p->in.dst))) {
                        p->pair = load ? 1 : 2;
                        p->with = j;
                        p->ptr_pair = off < off2 ? 1 : 2;
                        p->ptr_base = base;
                        p->ptr_disp = static_cast<i32>(off < off2 ? off : off2);
                        q->dead = 1;
                        any = true;
                        i = j;
                    }
                    break;
                }
                // Only register arithmetic may lie between two stores.
                if (load || nm == 4 || !pure_op(q->in.op) || q->op_fold || q->addr_fold || q->pair) break;
                if (q->in.dst == base) break;
                made[nm++] = q->in.dst;
            }
        }
    return any;
}

// Address folding works on the allocation lists of the marks so far and
// on their liveness: reads and writes of a value by entry j.
static bool lists_hold(const VList *l, const u32 *start, u32 j, u32 v) {
    for (u32 q = start[j]; q < start[j + 1]; q++)
        if (l->v[q] == v) return true;
    return false;
}

// The entry before k in block b (at most 16 back, no call between) that
// writes v, or TAC_NONE.
static u32 def_before(const A64Plan *plan, const PlanWork *w, u32 b, u32 k, u32 v) {
    u32 lo = k - plan->block_start[b] > 16 ? k - 16 : plan->block_start[b];
    for (u32 j = k; j-- > lo;) {
        if (lists_hold(&w->def, w->def_start, j, v)) return j;
        if (w->iflags[j] & RA_INSTR_CALL) return TAC_NONE;
    }
    return TAC_NONE;
}

static bool written_in(const PlanWork *w, u32 from, u32 to, u32 v) {
    for (u32 j = from + 1; j < to; j++)
        if (lists_hold(&w->def, w->def_start, j, v)) return true;
    return false;
}

static bool read_in(const PlanWork *w, u32 from, u32 to, u32 v) {
    for (u32 j = from + 1; j < to; j++)
        if (lists_hold(&w->use, w->use_start, j, v)) return true;
    return false;
}

// v's value after entry k of block b is never read: it is written again
// before any read, or the block ends and v is not live after it.
static bool dead_after(const A64Plan *plan, const PlanWork *w, const u64 *live, u64 words, u32 b, u32 k, u32 v) {
    for (u32 j = k + 1; j < plan->block_start[b + 1]; j++) {
        if (lists_hold(&w->use, w->use_start, j, v)) return false;
        if (lists_hold(&w->def, w->def_start, j, v)) return true;
    }
    for (u32 s = 0; s < 2; s++) {
        u32 t = w->succ[2 * b + s];
        if (t < plan->block_count && (live[words * t + v / 64] >> (v % 64) & 1)) return false;
    }
    return true;
}

// A scaled index i = y + c (c a constant register, y no narrow or float
// value) made by entry t before the scaling at j and read only there: the
// access at k indexes by y and moves c (unscaled) into *disp. Answers t,
// or TAC_NONE with nothing changed.
static u32 index_add(const A64Plan *plan, const A64GenContext *ctx, const PlanWork *w, const u64 *live, u64 words,
                     const i64 *cval, const u8 *cknown, u32 b, u32 j, u32 k, u32 i, u32 *index, i32 *disp) {
    u32 t = def_before(plan, w, b, j, i);
    if (t == TAC_NONE || plan->ins[t].dead || plan->ins[t].pair) return TAC_NONE;
    const TacInstr *ti = &plan->ins[t].in;
    if (ti->op != TAC_ADD || ti->a_kind != TAC_OPND_REG || ti->b_kind != TAC_OPND_REG) return TAC_NONE;
    auto wide = [&](u32 v) {
        u32 kv = a_kind(ctx, v);
        return kv == RK_I64 || kv == RK_U64;
    };
    if (!wide(i) || read_in(w, t, j, i) || !dead_after(plan, w, live, words, b, j, i)) return TAC_NONE;
    for (u32 s = 0; s < 2; s++) {
        u32 kr = static_cast<u32>(s ? ti->a.value : ti->b.value), y = static_cast<u32>(s ? ti->b.value : ti->a.value);
        if (kr >= w->R || y >= w->R || y == i || !cknown[kr] || cknown[y] || !wide(y)) continue;
        if (cval[kr] < -(1 << 26) || cval[kr] > (1 << 26) || written_in(w, t, k, y)) continue;
        *index = y;
        *disp = static_cast<i32>(cval[kr]);
        return t;
    }
    return TAC_NONE;
}

// Address folding: a pointer load or store whose address is the sum of two
// registers made shortly before it, whose value nothing else reads,
// addresses through both; an index made by a left shift or a multiply by
// the access's size, read only by the sum, is scaled by the access itself.
// The sum and the scaling die. `cval` holds the registers whose every
// definition is one constant (-1 for the others).
static void fold_addresses(A64Plan *plan, const A64GenContext *ctx, const PlanWork *w, const u64 *live, u64 words,
                           const i64 *cval, const u8 *cknown) {
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            u32 op = e->in.op;
            // A vector copy folds the address it stores to, else the one it
            // loads from.
            bool vcopy = op == TAC_VEC && tac_vec_extra_op(e->in.extra) == TAC_VOP_COPY && e->in.dst < w->R;
            if (e->dead || e->pair || (op != TAC_LOAD_PTR && op != TAC_STORE_PTR && !vcopy) || e->in.a_kind != TAC_OPND_REG) continue;
            u32 a = static_cast<u32>(e->in.a.value);
            if (a >= w->R || (op == TAC_STORE_PTR && e->in.b_kind == TAC_OPND_REG && e->in.b.value == e->in.a.value)) continue;
            if (vcopy && a == e->in.dst) continue;
            u32 at = TAC_NONE;
            bool in_dst = false;
            if (vcopy) {
                at = def_before(plan, w, b, k, e->in.dst);
                in_dst = at != TAC_NONE && plan->ins[at].in.op == TAC_ADD;
                if (in_dst) a = e->in.dst;
            }
            if (!in_dst) at = def_before(plan, w, b, k, a);
            if (at == TAC_NONE) continue;
            A64PlanIns *d = &plan->ins[at];
            if (d->dead || d->in.op != TAC_ADD || d->in.a_kind != TAC_OPND_REG || d->in.b_kind != TAC_OPND_REG) continue;
            if (opnd_float(ctx, tac_a(&d->in)) || opnd_float(ctx, tac_b(&d->in))) continue;
            u32 x = static_cast<u32>(d->in.a.value), y = static_cast<u32>(d->in.b.value);
            if (x == y || x >= w->R || y >= w->R || read_in(w, at, k, a) || written_in(w, at, k, a)) continue;
            if (!dead_after(plan, w, live, words, b, k, a)) continue;
            u32 size = vcopy ? 16 : e->in.extra == 1 || e->in.extra == 2 || e->in.extra == 4 ? e->in.extra : 8;
            // A scaled index: idx = i << log2(size) or i * size, read only by the sum.
            u32 base = TAC_NONE, index = TAC_NONE, scale = 0, sh = TAC_NONE, inner = TAC_NONE;
            i32 disp = 0;
            for (u32 s = 0; s < 2 && size > 1 && base == TAC_NONE; s++) {
                u32 idx = s ? x : y, other = s ? y : x;
                if (other == a) continue;
                u32 j = def_before(plan, w, b, at, idx);
                if (j == TAC_NONE || plan->ins[j].dead) continue;
                const TacInstr *si = &plan->ins[j].in;
                if (si->a_kind != TAC_OPND_REG || opnd_float(ctx, tac_a(si))) continue;
                bool ok = false;
                if (si->op == TAC_SHL && si->b_kind == TAC_OPND_IMM) ok = (1ull << (si->b.value & 63)) == size;
                if (si->op == TAC_MUL && si->b_kind == TAC_OPND_IMM) ok = si->b.value == static_cast<i64>(size);
                if (si->op == TAC_MUL && si->b_kind == TAC_OPND_REG && static_cast<u64>(si->b.value) < w->R)
                    ok = cknown[si->b.value] && cval[si->b.value] == static_cast<i64>(size);
                if (si->op == TAC_SHL && si->b_kind == TAC_OPND_REG && static_cast<u64>(si->b.value) < w->R)
                    ok = cknown[si->b.value] && cval[si->b.value] >= 0 && cval[si->b.value] < 4 &&
                         (1ll << cval[si->b.value]) == static_cast<i64>(size);
                u32 i = static_cast<u32>(si->a.value);
                if (!ok || i >= w->R || i == idx || read_in(w, j, at, idx) || written_in(w, j, k, i)) continue;
                if (idx != a && !dead_after(plan, w, live, words, b, at, idx)) continue;
                base = other, index = i, sh = j;
                scale = static_cast<u32>(__builtin_ctz(size));
                inner = index_add(plan, ctx, w, live, words, cval, cknown, b, j, k, i, &index, &disp);
                disp *= static_cast<i32>(size);
            }
            if (base == TAC_NONE) {
                // Unscaled: both operands are read where the access is.
                if (x == a || y == a) continue;
                base = x, index = y;
            }
            if (written_in(w, at, k, base) || written_in(w, at, k, index)) continue;
            d->dead = 1;
            if (sh != TAC_NONE) plan->ins[sh].dead = 1;
            if (inner != TAC_NONE) plan->ins[inner].dead = 1;
            e->addr_disp = disp;
            e->addr_fold = 1;
            e->addr_base = base;
            e->addr_index = index;
            e->addr_shift = static_cast<u8>(scale);
            e->addr_in_dst = in_dst;
        }
}

// The source of a vector copy to a folded address, made just before by
// adding a constant that fits 32 bits to a register and read nowhere else:
// the copy loads from that register with the constant as displacement.
static void fold_vec_sources(A64Plan *plan, const A64GenContext *ctx, const PlanWork *w, const u64 *live, u64 words,
                             const i64 *cval, const u8 *cknown) {
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            if (e->dead || e->in.op != TAC_VEC || !e->addr_fold || !e->addr_in_dst) continue;
            u32 s = static_cast<u32>(e->in.a.value);
            if (s >= w->R || s == e->addr_base || s == e->addr_index) continue;
            u32 t = def_before(plan, w, b, k, s);
            if (t == TAC_NONE) continue;
            A64PlanIns *d = &plan->ins[t];
            if (d->dead || d->in.op != TAC_ADD || d->in.a_kind != TAC_OPND_REG || d->in.b_kind != TAC_OPND_REG) continue;
            if (read_in(w, t, k, s) || !dead_after(plan, w, live, words, b, k, s)) continue;
            for (u32 side = 0; side < 2; side++) {
                u32 c = static_cast<u32>(side ? d->in.a.value : d->in.b.value), r = static_cast<u32>(side ? d->in.b.value : d->in.a.value);
                if (c >= w->R || r >= w->R || r == s || !cknown[c] || cknown[r] || opnd_float(ctx, TacOperand{r, TAC_OPND_REG}))
                    continue;
                if (cval[c] < -0x40000000ll || cval[c] > 0x40000000ll || written_in(w, t, k, r)) continue;
                d->dead = 1;
                e->src_addr_fold = 1;
                e->src_addr_base = r;
                e->src_addr_disp = static_cast<i32>(cval[c]);
                break;
            }
        }
}

// Operand folds: operand B of add, sub, and, or or xor (either operand of
// the commutative ones) made shortly before by a shift by a constant or, for
// add and sub, a multiply, and read nowhere else, is made by the consumer
// itself: the shifted-register form, or madd/msub. A right shift folds only
// on a 64-bit kind, whose value needs no extension first.
static void fold_operands(A64Plan *plan, const A64GenContext *ctx, const PlanWork *w, const u64 *live, u64 words) {
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            u32 op = e->in.op;
            bool addsub = op == TAC_ADD || op == TAC_SUB;
            if (e->dead || !(addsub || op == TAC_AND || op == TAC_OR || op == TAC_XOR)) continue;
            if (e->in.a_kind != TAC_OPND_REG || e->in.b_kind != TAC_OPND_REG || e->in.a.value == e->in.b.value) continue;
            if (opnd_float(ctx, tac_a(&e->in)) || opnd_float(ctx, tac_b(&e->in))) continue;
            for (u32 side = 0; side < (op == TAC_SUB ? 1u : 2u); side++) {
                u32 v = static_cast<u32>(side ? e->in.a.value : e->in.b.value);
                u32 other = static_cast<u32>(side ? e->in.b.value : e->in.a.value);
                if (v >= w->R || other >= w->R) continue;
                u32 j = def_before(plan, w, b, k, v);
                if (j == TAC_NONE || plan->ins[j].dead) continue;
                const TacInstr *d = &plan->ins[j].in;
                if (d->a_kind != TAC_OPND_REG || opnd_float(ctx, tac_a(d)) || static_cast<u64>(d->a.value) >= w->R) continue;
                u32 x = static_cast<u32>(d->a.value), y = TAC_NONE;
                u8 fold = 0, kind = 0, amount = 0;
                if ((d->op == TAC_SHL || d->op == TAC_SHR) && d->b_kind == TAC_OPND_IMM) {
                    // The stack-slot path shifts right logically for u64 only
                    // (and the narrow unsigned kinds, which would need extension).
                    u32 ka = a_kind(ctx, x);
                    if (d->op == TAC_SHR && ka != RK_I64 && ka != RK_U64 && ka != RK_PTR) continue;
                    fold = 1;
                    kind = d->op == TAC_SHL ? 0 : ka == RK_U64 ? 1 : 2;
                    amount = static_cast<u8>(d->b.value & 63);
                } else if (d->op == TAC_MUL && addsub && d->b_kind == TAC_OPND_REG && !opnd_float(ctx, tac_b(d)) &&
                           static_cast<u64>(d->b.value) < w->R) {
                    fold = 2;
                    y = static_cast<u32>(d->b.value);
                } else {
                    continue;
                }
                if (x == v || y == v || other == v || read_in(w, j, k, v) || written_in(w, j, k, x)) continue;
                if (y != TAC_NONE && written_in(w, j, k, y)) continue;
                if (!dead_after(plan, w, live, words, b, k, v)) continue;
                plan->ins[j].dead = 1;
                if (side) e->in.a = e->in.b, e->in.b.value = v;  // the folded operand becomes B
                e->op_fold = fold;
                e->fold_kind = kind;
                e->fold_amount = amount;
                e->fold_a = x;
                e->fold_b = y;
                break;
            }
        }
}

// Bitfield extracts: (x >> f) & (2^g - 1), the shift by a constant read only
// by the and, is one ubfx of x's bits f .. f+g-1. The shift first extends x
// by its kind (a narrow kind of width w, else 64 bits, signed for every kind
// but u64) and shifts arithmetically: bits past the width are then x's sign,
// so a signed x folds only within its width; an unsigned one's are 0, and g
// shrinks to w - f.
static bool known_value(const TacOperand &o, const i64 *cval, const u8 *cknown, u32 R, i64 *k) {
    if (o.kind == TAC_OPND_IMM) return *k = o.value, true;
    if (o.kind == TAC_OPND_REG && static_cast<u64>(o.value) < R && cknown[o.value]) return *k = cval[o.value], true;
    return false;
}

static void fold_bitfields(A64Plan *plan, const A64GenContext *ctx, const PlanWork *w, const u64 *live, u64 words,
                           const i64 *cval, const u8 *cknown) {
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            if (e->dead || e->pair || e->op_fold || e->addr_fold || e->in.op != TAC_AND) continue;
            i64 m, f;
            TacOperand vo = tac_a(&e->in);
            if (!known_value(tac_b(&e->in), cval, cknown, w->R, &m)) {
                if (!known_value(tac_a(&e->in), cval, cknown, w->R, &m)) continue;
                vo = tac_b(&e->in);
            }
            u64 mask = static_cast<u64>(m);
            if (vo.kind != TAC_OPND_REG || static_cast<u64>(vo.value) >= w->R || mask == 0 || (mask & (mask + 1)) != 0) continue;
            u32 v = static_cast<u32>(vo.value);
            u32 j = def_before(plan, w, b, k, v);
            if (j == TAC_NONE || plan->ins[j].dead || plan->ins[j].op_fold) continue;
            const TacInstr *sh = &plan->ins[j].in;
            if (sh->op != TAC_SHR || sh->dst != v || sh->a_kind != TAC_OPND_REG || !known_value(tac_b(sh), cval, cknown, w->R, &f))
                continue;
            u32 x = static_cast<u32>(sh->a.value), kx = a_kind(ctx, x);
            if (x >= w->R || cknown[x] || x == v) continue;
            bool narrow = (kx >= RK_I8 && kx <= RK_I32) || (kx >= RK_U8 && kx <= RK_U32);
            if (!narrow && kx != RK_I64 && kx != RK_U64 && kx != RK_PTR) continue;
            u32 width = kx == RK_I8 || kx == RK_U8 ? 8 : kx == RK_I16 || kx == RK_U16 ? 16 : narrow ? 32 : 64;
            bool sign = narrow ? kx <= RK_I32 : kx != RK_U64;
            u32 lsb = static_cast<u32>(f & 63), g = static_cast<u32>(__builtin_popcountll(mask));
            if (lsb >= width) continue;
            if (lsb + g > width) {
                if (sign) continue;
                g = width - lsb;
            }
            if (read_in(w, j, k, v) || written_in(w, j, k, x) || !dead_after(plan, w, live, words, b, k, v)) continue;
            plan->ins[j].dead = 1;
            e->op_fold = 3;
            e->fold_a = x;
            e->fold_b = TAC_NONE;
            e->fold_amount = static_cast<u8>(lsb);
            e->bf_width = static_cast<u8>(g);
        }
}

// Bit tests: a branch on (x & 2^k) == 0 or != 0, the and read only by the
// compare, tests bit k of x itself (tbz/tbnz). The and's kind keeps only
// its width of the mask (a signed one not its sign bit); a narrow x has
// the bit within its own width, where its register's bits are its value's
// however it was extended. x is not written between the and and the
// branch. Answers whether some and died.
static bool fold_bit_tests(A64Plan *plan, const A64GenContext *ctx, const PlanWork *w) {
    // A mask made once by a const_int counts as known however costly it is
    // to make; read by the and alone, its const_int dies with the and.
    u32 *made = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (w->R + 1)));
    if (!made) return false;
    for (u32 r = 0; r <= w->R; r++) made[r] = TAC_NONE;
    for (u32 k = 0; k < plan->count; k++) {
        const TacInstr *in = &plan->ins[k].in;
        if (in->op == TAC_CONST_INT && in->dst < w->R && w->defs[in->dst] == 1 && in->dst >= ctx->fn->param_count) made[in->dst] = k;
    }
    auto known = [&](const TacOperand &o, i64 *k) {
        if (o.kind == TAC_OPND_IMM) return *k = o.value, true;
        if (o.kind != TAC_OPND_REG || static_cast<u64>(o.value) >= w->R) return false;
        if (ctx->vreg_is_const[o.value]) return *k = ctx->vreg_const[o.value], true;
        if (made[o.value] != TAC_NONE && !plan->entry_live[o.value]) return *k = plan->ins[made[o.value]].in.a.value, true;
        return false;
    };
    auto width = [](u32 k) -> u32 {
        if (k == RK_BOOL || k == RK_I8 || k == RK_U8) return 8;
        if (k == RK_I16 || k == RK_U16) return 16;
        if (k == RK_I32 || k == RK_U32) return 32;
        return k == RK_I64 || k == RK_U64 || k == RK_PTR ? 64 : 0;
    };
    bool any = false;
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *e = &plan->ins[k];
            if (e->dead || !e->fused || e->in.op != TAC_BRANCH) continue;
            const TacInstr *c = &plan->ins[e->with].in;
            i64 zero, m;
            if ((c->op != TAC_CMP_EQ && c->op != TAC_CMP_NE) || c->a_kind != TAC_OPND_REG || !known(tac_b(c), &zero)) continue;
            if (a_norm_const(zero, c->b_kind == TAC_OPND_REG ? a_kind(ctx, static_cast<u32>(c->b.value)) : RK_I64) != 0) continue;
            u32 v = static_cast<u32>(c->a.value);
            if (v >= w->R || ctx->vreg_is_const[v] || w->defs[v] != 1 || w->uses[v] != 1) continue;
            u32 j = e->with;
            while (j-- > plan->block_start[b])
                if (!plan->ins[j].dead && plan->ins[j].in.dst == v) break;
            if (j >= e->with || j < plan->block_start[b]) continue;
            A64PlanIns *d = &plan->ins[j];
            if (d->in.op != TAC_AND || d->op_fold || d->pair || d->addr_fold) continue;
            TacOperand xo = tac_a(&d->in), mo = tac_b(&d->in);
            if (!known(mo, &m)) xo = tac_b(&d->in), mo = tac_a(&d->in);
            if (!known(mo, &m) || xo.kind != TAC_OPND_REG || static_cast<u64>(xo.value) >= w->R) continue;
            u32 x = static_cast<u32>(xo.value);
            if (ctx->vreg_is_const[x] || x == v) continue;
            u32 kv = a_kind(ctx, v), wv = width(kv), wx = width(a_kind(ctx, x));
            if (!wv || !wx) continue;
            u64 mask = static_cast<u64>(m);
            if (wv < 64) {
                mask &= (1ull << wv) - 1;
                if ((kv == RK_I8 || kv == RK_I16 || kv == RK_I32) && (mask >> (wv - 1) & 1)) continue;
            }
            if (!mask || (mask & (mask - 1))) continue;
            u32 bit = static_cast<u32>(__builtin_ctzll(mask));
            if (bit >= wx) continue;
            bool written = false;
            for (u32 q = j + 1; q < k && !written; q++) {
                const A64PlanIns *y = &plan->ins[q];
                if (y->dead) continue;
                written = (codegen_defines_dst(y->in.op) && y->in.dst == x) || (y->pair == 1 && plan->ins[y->with].in.dst == x);
            }
            if (written) continue;
            d->dead = 1;
            if (mo.kind == TAC_OPND_REG && made[mo.value] != TAC_NONE && w->uses[mo.value] == 1) plan->ins[made[mo.value]].dead = 1;
            e->bit_test = 1;
            e->bit_index = static_cast<u8>(bit);
            e->bit_reg = x;
            any = true;
        }
    free(made);
    return any;
}

// A block that is one assignment to a local and a jump: an arm of an if
// that may become a conditional select. Its store is returned.
static const A64PlanIns *arm_store(const A64Plan *plan, u32 t, u32 *join) {
    const A64PlanIns *st = nullptr;
    for (u32 k = plan->block_start[t]; k < plan->block_start[t + 1]; k++) {
        const A64PlanIns *p = &plan->ins[k];
        if (p->dead) continue;
        if (!st && p->in.op == TAC_STORE && p->in.b_kind != TAC_OPND_NONE) {
            st = p;
            continue;
        }
        if (st && p->in.op == TAC_JUMP && p->in.a.value >= 0 && static_cast<u64>(p->in.a.value) < plan->block_count) {
            *join = static_cast<u32>(p->in.a.value);
            return st;
        }
        return nullptr;
    }
    return nullptr;
}

// The value a one-armed select of store s gives its local on the other
// path: a constant register stored to the local earlier in block b, with
// nothing between that store and the branch br reading or writing the
// local and no call, takes the place of the local's own value (the store
// is left out while the select stands). Not when the condition or the
// arm's value is the local itself.
static void else_value(A64Plan *plan, const A64GenContext *ctx, u32 b, A64PlanIns *br, const A64PlanIns *s) {
    u32 R = ctx->fn->reg_count, local = static_cast<u32>(s->in.a.value), wv = R + local;
    if (br->bit_test ? br->bit_reg == wv : static_cast<u64>(br->in.a.value) == wv) return;
    if (br->fused) {
        const TacInstr *f = &plan->ins[br->with].in;
        if ((f->a_kind == TAC_OPND_REG && static_cast<u64>(f->a.value) == wv) ||
            (f->b_kind == TAC_OPND_REG && static_cast<u64>(f->b.value) == wv))
            return;
    }
    if (s->in.b_kind == TAC_OPND_REG && static_cast<u64>(s->in.b.value) == wv) return;
    for (u32 k = static_cast<u32>(br - plan->ins); k-- > plan->block_start[b];) {
        A64PlanIns *q = &plan->ins[k];
        const TacInstr *in = &q->in;
        if ((in->op == TAC_LOAD || in->op == TAC_STORE) && static_cast<u64>(in->a.value) == local) {
            if (in->op == TAC_LOAD) return;
            if (!q->dead && in->b_kind == TAC_OPND_REG && static_cast<u64>(in->b.value) < ctx->vreg_count &&
                ctx->vreg_is_const[in->b.value] == 1) {
                br->else_set = 1;
                br->else_value = static_cast<u32>(in->b.value);
                q->else_store = 1;
            }
            return;
        }
        if (in->op == TAC_CALL || in->op == TAC_CALL_IND) return;
        if (in->dst == wv || (in->a_kind == TAC_OPND_REG && static_cast<u64>(in->a.value) == wv) ||
            (in->b_kind == TAC_OPND_REG && static_cast<u64>(in->b.value) == wv))
            return;
        if (q->dead) continue;
        u32 r[4], n = reads_of(ctx, in, r);
        for (u32 j = 0; j < n; j++)
            if (r[j] == wv) return;
        // Folds read registers their operands no longer name.
        if (q->addr_fold || q->op_fold || q->pair || q->bit_test || q->fused) return;
    }
}

// If-conversion: block b ends in a branch to two arms (each reached only
// from b) that assign one local and jump to one join block: b selects the
// value with csel and jumps to the join; the arms are never emitted
// (csel 1 at b, 2 at the arms). Or one arm does so and jumps to the block
// the other target reaches (a triangle: csel 3 when the arm is the then
// target, 4 when it is the else target): b selects between the new value
// and the local's own and goes on to that block.
static void find_selects(A64Plan *plan, const A64GenContext *ctx) {
    for (u32 b = 0; b < plan->block_count; b++) {
        if (plan->unreachable[b] || plan->csel[b]) continue;
        A64PlanIns *br = nullptr;
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++)
            if (!plan->ins[k].dead) br = &plan->ins[k];
        if (!br || br->in.op != TAC_BRANCH || br->in.a_kind != TAC_OPND_REG) continue;
        u32 t = static_cast<u32>(br->in.b.value), e = br->in.extra;
        if (t >= plan->block_count || e >= plan->block_count || t == e || t == b || e == b) continue;
        auto arm = [&](u32 x, u32 *join) -> const A64PlanIns * {
            if (plan->pred_count[x] != 1 || plan->csel[x]) return nullptr;
            const A64PlanIns *st = arm_store(plan, x, join);
            return st && !opnd_float(ctx, tac_b(&st->in)) && *join != x ? st : nullptr;
        };
        u32 j1 = TAC_NONE, j2 = TAC_NONE;
        const A64PlanIns *s1 = arm(t, &j1), *s2 = arm(e, &j2);
        if (s1 && s2 && j1 == j2 && j1 != t && j1 != e && s1->in.a.value == s2->in.a.value) {
            plan->csel[b] = 1;
            plan->csel[t] = plan->csel[e] = 2;
            continue;
        }
        // A triangle's other target is the join: emitted, so no arm.
        if (s1 && a_thread(plan, j1) == a_thread(plan, e) && !plan->csel[e]) {
            plan->csel[b] = 3;
            plan->csel[t] = 2;
            else_value(plan, ctx, b, br, s1);
        } else if (s2 && a_thread(plan, j2) == a_thread(plan, t) && !plan->csel[t]) {
            plan->csel[b] = 4;
            plan->csel[e] = 2;
            else_value(plan, ctx, b, br, s2);
        }
    }
}

const A64PlanIns *a_last_live(const A64Plan *plan, u32 b) {
    const A64PlanIns *p = nullptr;
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++)
        if (!plan->ins[k].dead) p = &plan->ins[k];
    return p;
}

// The registers the branch at the end of block b tests: the fused
// compare's operands or the bit-tested register, else its condition.
u32 a_branch_reads(const A64Plan *plan, const A64PlanIns *br, u32 *out) {
    u32 n = 0;
    if (br->bit_test) {
        out[n++] = br->bit_reg;
    } else if (br->fused) {
        const TacInstr *f = &plan->ins[br->with].in;
        if (f->a_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(f->a.value);
        if (f->b_kind == TAC_OPND_REG) out[n++] = static_cast<u32>(f->b.value);
    } else {
        out[n++] = static_cast<u32>(br->in.a.value);
    }
    return n;
}

static bool frameless_op(const A64GenContext *ctx, const TacInstr *in);

// A small arm x of the branch br ending block b: reached only from b, at
// most six integer register instructions and one to three stores of
// registers to promotable locals, then a jump to the block the other
// target reaches. It may run on both paths, each store a select on the
// branch's condition, when nothing it writes is what the condition reads
// (the condition is evaluated again before each store) and, checked after
// allocation, nothing it writes lives on the other path.
static bool small_arm(const A64Plan *plan, const A64GenContext *ctx, const u8 *promotable, const A64PlanIns *br,
                      u32 b, u32 x, u32 other) {
    u32 B = plan->block_count, R = ctx->fn->reg_count;
    if (x == b || x >= B || plan->pred_count[x] != 1 || plan->csel[x] || plan->unreachable[x]) return false;
    u32 reads[2], nr = a_branch_reads(plan, br, reads);
    u32 stores = 0, others = 0, join = TAC_NONE;
    for (u32 k = plan->block_start[x]; k < plan->block_start[x + 1]; k++) {
        const A64PlanIns *p = &plan->ins[k];
        if (p->dead) continue;
        if (join != TAC_NONE || p->addr_fold || p->pair || p->fused || p->bit_test || p->save_regs || p->reload_regs)
            return false;
        const TacInstr *in = &p->in;
        u32 d;
        if (in->op == TAC_JUMP) {
            if (in->a.value < 0 || static_cast<u64>(in->a.value) >= B) return false;
            join = static_cast<u32>(in->a.value);
            continue;
        }
        if (in->op == TAC_STORE) {
            if (in->b_kind != TAC_OPND_REG || opnd_float(ctx, tac_b(in)) || in->a.value < 0 ||
                static_cast<u64>(in->a.value) >= ctx->fn->local_count || !promotable[in->a.value])
                return false;
            d = R + static_cast<u32>(in->a.value);
            if (kind_is_float(a_kind(ctx, d))) return false;
            stores++;
        } else {
            switch (in->op) {
            case TAC_CONST_INT: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
            case TAC_SHL: case TAC_SHR: case TAC_LOAD: case TAC_CAST:
                break;
            default:
                return false;
            }
            if (!p->fast || in->dst >= R || kind_is_float(a_kind(ctx, in->dst)) || !frameless_op(ctx, in)) return false;
            d = in->dst;
            others++;
        }
        for (u32 q = 0; q < nr; q++)
            if (reads[q] == d) return false;
    }
    return join != TAC_NONE && join != x && stores >= 1 && stores <= 3 && others <= 6 &&
           a_thread(plan, join) == a_thread(plan, other);
}

// Nothing arm x writes (but its stores' locals) is live into block o.
static bool arm_dead_into(const A64Plan *plan, const u64 *live, u64 words, u32 x, u32 o) {
    for (u32 k = plan->block_start[x]; k < plan->block_start[x + 1]; k++) {
        const TacInstr *in = &plan->ins[k].in;
        if (plan->ins[k].dead || in->op == TAC_STORE || in->op == TAC_JUMP) continue;
        if (live[words * o + in->dst / 64] >> (in->dst % 64) & 1) return false;
    }
    return true;
}

// Small arms where no select shape matched: csel 5 at b when the arm is
// the then target, 6 when it is the else target; 2 at the arm. Answers
// whether there is one.
static bool find_small_arms(A64Plan *plan, const A64GenContext *ctx, const PlanWork *w) {
    u32 B = plan->block_count;
    const u8 *promotable = w->promotable;
    u64 words;
    u64 *live = nullptr;
    bool any = false;
    for (u32 b = 0; b < B; b++) {
        if (plan->unreachable[b] || plan->csel[b]) continue;
        const A64PlanIns *br = a_last_live(plan, b);
        if (!br || br->in.op != TAC_BRANCH || br->in.a_kind != TAC_OPND_REG) continue;
        if (br->fused && plan->ins[br->with].in.op == TAC_VEC_GET) continue;
        if (!br->fused && static_cast<u64>(br->in.a.value) < ctx->vreg_count && ctx->vreg_is_const[br->in.a.value]) continue;
        u32 t = static_cast<u32>(br->in.b.value), e = br->in.extra;
        if (t >= B || e >= B || t == e) continue;
        bool st = small_arm(plan, ctx, promotable, br, b, t, e), se = !st && small_arm(plan, ctx, promotable, br, b, e, t);
        if (!st && !se) continue;
        if (!live && !(live = a_live_in_sets(plan, w, &words))) return any;
        if (st && arm_dead_into(plan, live, words, t, e)) {
            plan->csel[b] = 5;
            plan->csel[t] = 2;
            any = true;
        } else if (se && arm_dead_into(plan, live, words, e, t)) {
            plan->csel[b] = 6;
            plan->csel[e] = 2;
            any = true;
        }
    }
    free(live);
    return any;
}

// The arms and the join of the select at block b (csel 1, 3 to 6): arms
// TAC_NONE where b has none on that side.
void a_select_blocks(const A64Plan *plan, u32 b, const u32 *succ, u32 *t, u32 *e, u32 *join) {
    u32 B = plan->block_count;
    u32 bt = succ[2 * b], be = succ[2 * b + 1];
    u8 c = plan->csel[b];
    *t = c == 4 || c == 6 ? TAC_NONE : bt;
    *e = c == 3 || c == 5 ? TAC_NONE : be;
    if (c == 3 || c == 5) *join = be;
    else if (c == 4 || c == 6) *join = bt;
    else *join = bt < B ? succ[2 * bt] : TAC_NONE;
}

// With float homes the planned selector emits float arithmetic, compares,
// square roots and conversions on scratch registers alone.
static bool fp_frameless_op(const A64GenContext *ctx, const TacInstr *in) {
    if (!ctx->vreg_fp) return false;
    switch (in->op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        return opnd_float(ctx, tac_a(in)) || opnd_float(ctx, tac_b(in));
    case TAC_FSQRT:
        return in->a_kind == TAC_OPND_REG;
    case TAC_CAST: {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        bool fi = from >= RK_I8 && from <= RK_U64, ti = to >= RK_I8 && to <= RK_U64;
        return in->a_kind == TAC_OPND_REG && ((kind_is_float(from) && (ti || kind_is_float(to))) || (fi && kind_is_float(to)));
    }
    default:
        return false;
    }
}

// A leaf function needs no frame when every value it touches lives in a
// caller-saved home or is a constant, its parameters all arrive in
// registers, and every instruction is one the planned selector emits with
// scratch registers alone: no call, no slot, no temporary.
static bool frameless_op(const A64GenContext *ctx, const TacInstr *in) {
    if (fp_frameless_op(ctx, in)) return true;
    switch (in->op) {
    case TAC_CONST_INT: case TAC_JUMP: case TAC_BRANCH: case TAC_LOAD: case TAC_STORE: case TAC_LOAD_FIELD:
    case TAC_STORE_FIELD: case TAC_LOAD_PTR: case TAC_STORE_PTR: case TAC_RET: case TAC_ADDC:
        return true;
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        return !opnd_float(ctx, tac_a(in)) && !opnd_float(ctx, tac_b(in));
    case TAC_SHL: case TAC_SHR:
        return in->b_kind == TAC_OPND_IMM ||
               (in->b_kind == TAC_OPND_REG && static_cast<u64>(in->b.value) < ctx->vreg_count && ctx->vreg_is_const[in->b.value]);
    case TAC_DIV: case TAC_MOD:
        return a_divide_planned(ctx, in);
    case TAC_CAST: {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        return from >= RK_I8 && from <= RK_U64 && to >= RK_I8 && to <= RK_U64;
    }
    default:
        return false;
    }
}

// A value held in v20-v31: a float, or the 16 bytes of a vector.
bool a_v_home(const A64GenContext *ctx, u32 v) {
    return (ctx->vreg_fp && ctx->vreg_fp[v] != 255) || (ctx->vreg_vq && ctx->vreg_vq[v] != 255);
}

// Some value the instructions read or write lives in its slot.
static bool uses_slots(const A64GenContext *ctx, const PlanWork *w) {
    for (u32 q = 0; q < w->use.n + w->def.n; q++) {
        u32 v = q < w->use.n ? w->use.v[q] : w->def.v[q - w->use.n];
        if (v < w->nv && ctx->vreg_reg[v] == 255 && !ctx->vreg_is_const[v] && !a_v_home(ctx, v))
            return true;
    }
    return false;
}

static bool can_be_frameless(const A64GenContext *ctx, const A64Plan *plan) {
    const TacFn *f = ctx->fn;
    if (ctx->callee_used || f->exported || f->lib_export || ctx->module->profiling || plan->slots_used) return false;
    if (f->ret_kind == RK_OPTIONAL || f->ret_kind == RK_FALLIBLE) return false;
    u32 ni = 0, nf = 0;
    for (u32 p = 0; p < f->param_count; p++) (kind_is_float(a_kind(ctx, p)) ? nf : ni)++;
    if (ni > 8 || nf > 8) return false;
    for (u32 b = 0; b < plan->block_count; b++) {
        if (plan->unreachable[b] || plan->csel[b] == 2) continue;
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++)
            if (!plan->ins[k].dead && !frameless_op(ctx, &plan->ins[k].in)) return false;
    }
    return true;
}

// Whether instruction e reads its register v only as the low 32 bits of
// an f32: f32 arithmetic, compares (a fused branch's too), square roots,
// conversions from f32 and 4-byte stores of v.
static bool reads_low32(const A64GenContext *ctx, const A64Plan *plan, const A64PlanIns *e, u32 v) {
    const TacInstr *in = e->fused ? &plan->ins[e->with].in : &e->in;
    if (e->fused && in->op == TAC_VEC_GET) return false;
    auto is_v = [&](const TacOperand &o) { return o.kind == TAC_OPND_REG && static_cast<u64>(o.value) == v; };
    bool a32 = in->a_kind == TAC_OPND_REG && a_kind(ctx, static_cast<u32>(in->a.value)) == RK_F32;
    switch (in->op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        return a32 && !e->op_fold && !e->addr_fold;
    case TAC_FSQRT:
        return in->extra == 4 || (in->dst != TAC_NONE && a_kind(ctx, in->dst) == RK_F32);
    case TAC_CAST: {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        return from == RK_F32 && (to == RK_F64 || (to >= RK_I8 && to <= RK_U64));
    }
    case TAC_STORE_PTR: case TAC_STORE_FIELD: {
        u32 w = in->op == TAC_STORE_FIELD ? (in->extra > TAC_STORE_FIELD_OFFSET_MASK ? in->extra >> 28 : 8) : in->extra;
        return w == 4 && !e->pair && !is_v(tac_a(in)) && !(e->addr_fold && (e->addr_base == v || e->addr_index == v));
    }
    default:
        return false;
    }
}

void a_mark_low32(const A64GenContext *ctx, A64Plan *plan, const PlanWork *w) {
    u32 nv = w->nv;
    plan->fp_low32 = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    if (!plan->fp_low32) return;
    for (u32 v = 0; v < nv; v++) plan->fp_low32[v] = ctx->vreg_fp[v] != 255 && v < w->R && a_kind(ctx, v) == RK_F32;
    for (u32 k = 0; k < plan->count; k++) {
        const A64PlanIns *e = &plan->ins[k];
        if (e->dead) continue;
        for (u32 q = w->use_start[k]; q < w->use_start[k + 1]; q++) {
            u32 v = w->use.v[q];
            if (v < nv && plan->fp_low32[v] && !reads_low32(ctx, plan, e, v)) plan->fp_low32[v] = 0;
        }
    }
}

bool a_vec_store_disp(const A64GenContext *ctx, const A64PlanIns *p, i64 *disp) {
    u32 x = p->addr_index;
    if (p->in.op != TAC_VEC || !p->addr_fold || p->src_addr_fold || !p->addr_in_dst || x >= ctx->vreg_count || !ctx->vreg_is_const[x])
        return false;
    i64 k = ctx->vreg_const[x];
    if (k < -(1ll << 40) || k > (1ll << 40)) return false;
    *disp = k * (1ll << p->addr_shift) + p->addr_disp;
    return true;
}

// Vector copies to two folded addresses 16 bytes apart off one base, one
// right after the other, become one stp q at the first (emitted as such
// when both vectors have v registers). Answers whether any pair was made.
static bool pair_vec_stores(const A64GenContext *ctx, A64Plan *plan) {
    bool any = false;
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *x = &plan->ins[k];
            i64 dx, dy;
            if (x->dead || x->pair || !a_vec_store_disp(ctx, x, &dx)) continue;
            u32 j = k + 1;
            while (j < plan->block_start[b + 1] && plan->ins[j].dead) j++;
            if (j == plan->block_start[b + 1]) continue;
            A64PlanIns *y = &plan->ins[j];
            if (y->pair || !a_vec_store_disp(ctx, y, &dy) || y->addr_base != x->addr_base) continue;
            i64 lo = dx < dy ? dx : dy;
            if ((dx - dy != 16 && dy - dx != 16) || lo % 16 != 0 || lo / 16 < -64 || lo / 16 > 63) continue;
            x->pair = 3;
            x->with = j;
            y->dead = 1;
            any = true;
            k = j;
        }
    return any;
}

// Live-in sets of every block (words bits per block, on the heap), or null.
u64 *a_live_in_sets(const A64Plan *plan, const PlanWork *w, u64 *words_out) {
    u32 B = plan->block_count;
    u64 words = (static_cast<u64>(w->nv) + 63) / 64;
    *words_out = words;
    if (words * B > (1u << 22)) return nullptr;
    u64 *live = static_cast<u64 *>(codegen_calloc(words * B * 3 + 1, sizeof(u64)));
    if (!live) return nullptr;
    u64 *gen = live + words * B, *kill = gen + words * B;
    for (u32 b = 0; b < B; b++) {
        u64 *g = gen + words * b, *kl = kill + words * b;
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            for (u32 q = w->use_start[k]; q < w->use_start[k + 1]; q++) {
                u32 v = w->use.v[q];
                if (!(kl[v / 64] >> (v % 64) & 1)) g[v / 64] |= 1ull << (v % 64);
            }
            for (u32 q = w->def_start[k]; q < w->def_start[k + 1]; q++) kl[w->def.v[q] / 64] |= 1ull << (w->def.v[q] % 64);
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = B; b-- > 0;) {
            u64 *in = live + words * b, *g = gen + words * b, *kl = kill + words * b;
            for (u64 x = 0; x < words; x++) {
                u64 out = 0;
                for (u32 s = 0; s < 2; s++) {
                    u32 t = w->succ[2 * b + s];
                    if (t < B) out |= live[words * t + x];
                }
                u64 nin = g[x] | (out & ~kl[x]);
                if (nin != in[x]) in[x] = nin, changed = true;
            }
        }
    }
    return live;
}

// Constant folding: a register past the parameters, defined once, not read
// before its definition and written by a cast of a constant register or by
// add, sub, mul, and, or, xor, shl or shr of two constant registers into a
// wide integer, holds the value the machine computes (64-bit wrap-around;
// shl of the bits as they are, shr of A extended by its kind, logical for
// unsigned kinds). Division is never folded: a zero divisor traps at run
// time. The instruction becomes a const_int of the value, which the
// constants step then treats like any other. Sweeps repeat while they fold
// something, as a fold may make a later one's operands constant. `cval` and
// `cknown` (the registers whose every definition is one constant) grow with
// the folds. Answers whether anything folded.
static bool narrow_kind(u32 k) { return k == RK_I8 || k == RK_I16 || k == RK_I32 || k == RK_U8 || k == RK_U16 || k == RK_U32; }

static bool fold_value(const A64GenContext *ctx, const TacInstr *in, const i64 *cval, const u8 *cknown, i64 *out) {
    u32 R = ctx->fn->reg_count, td = a_kind(ctx, in->dst);
    auto known = [&](const TacOperand &o, i64 *c) {
        if (o.kind != TAC_OPND_REG || o.value < 0 || static_cast<u64>(o.value) >= R || !cknown[o.value]) return false;
        *c = cval[o.value];
        return true;
    };
    i64 a, b;
    if (!known(tac_a(in), &a)) return false;
    u32 ka = a_kind(ctx, static_cast<u32>(in->a.value));
    if (in->op == TAC_CAST) {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        if (from < RK_I8 || from > RK_U64 || to < RK_I8 || to > RK_U64 || to != td) return false;
        *out = narrow_kind(to) ? a_norm_const(a, to) : narrow_kind(from) ? a_norm_const(a, from) : a;
        return true;
    }
    if (narrow_kind(td) || kind_is_float(td) || kind_is_float(ka) || opnd_float(ctx, tac_b(in)) || !known(tac_b(in), &b))
        return false;
    bool logical = ka == RK_U64 || ka == RK_U8 || ka == RK_U16 || ka == RK_U32;
    return codegen_fold_arith(in->op, a, a_norm_const(a, ka), logical, b, out);
}

static bool fold_constants(const A64GenContext *ctx, A64Plan *plan, const PlanWork *w, const u64 *live, i64 *cval,
                           u8 *cknown) {
    u32 P = ctx->fn->param_count;
    bool any = false;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 0; k < plan->count; k++) {
            A64PlanIns *e = &plan->ins[k];
            u32 d = e->in.dst;
            if (e->dead || e->in.op == TAC_CONST_INT || !defines_dst(e->in.op) || d < P || d >= w->R || cknown[d] ||
                w->defs[d] != 1 || (live[d / 64] >> (d % 64) & 1) || reads_dest(ctx, &e->in) || e->pair)
                continue;
            i64 v;
            if (!fold_value(ctx, &e->in, cval, cknown, &v)) continue;
            e->in.op = TAC_CONST_INT;
            e->in.a_kind = TAC_OPND_IMM;
            e->in.a.value = v;
            e->in.b_kind = TAC_OPND_NONE;
            e->in.b.value = 0;
            e->in.extra = 0;
            cknown[d] = 1;
            cval[d] = v;
            changed = any = true;
        }
    }
    return any;
}

// The successors of block b from its first terminator: a branch's two
// targets (one when they are equal), a jump's target, the next block when
// the block has no terminator; RA_NONE none.
static void block_succ(const A64Plan *plan, u32 b, u32 out[2]) {
    u32 B = plan->block_count, s0 = b + 1 < B ? b + 1 : RA_NONE, s1 = RA_NONE;
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
        const TacInstr *in = &plan->ins[k].in;
        if (plan->ins[k].dead || !is_terminator(in->op)) continue;
        if (in->op == TAC_BRANCH) s0 = static_cast<u32>(in->b.value), s1 = in->extra;
        else if (in->op == TAC_JUMP) s0 = static_cast<u32>(in->a.value);
        else s0 = RA_NONE;
        break;
    }
    out[0] = s0;
    out[1] = s1 == s0 ? RA_NONE : s1;
}

// If-conversion marking: the stores of a small arm of a branch (a block
// the branch alone enters, of at most six register-only instructions and
// one to three stores to register locals, ending in a jump to where the
// other target leads) are kept as stores, so that the arm stays one the
// conditional selects can take. `uniq` is each block's only predecessor.
static u32 jump_target(const A64Plan *plan, u32 b) {
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
        const TacInstr *in = &plan->ins[k].in;
        if (plan->ins[k].dead || in->op != TAC_JUMP) continue;
        return in->a.value >= 0 && static_cast<u64>(in->a.value) < plan->block_count ? static_cast<u32>(in->a.value)
                                                                                       : RA_NONE;
    }
    return RA_NONE;
}

// Where control entering block b goes: past blocks that are only a jump
// (at most 8 of them).
static u32 resolve_block(const A64Plan *plan, u32 b) {
    for (u32 hop = 0; hop < 8 && b < plan->block_count; hop++) {
        u32 k = plan->block_start[b];
        while (k < plan->block_start[b + 1] && plan->ins[k].dead) k++;
        if (k == plan->block_start[b + 1] || plan->ins[k].in.op != TAC_JUMP) break;
        u32 t = jump_target(plan, b);
        if (t == RA_NONE || t == b) break;
        b = t;
    }
    return b;
}

static bool small_arm(const A64Plan *plan, const PlanWork *w, u32 arm) {
    u32 stores = 0, others = 0;
    bool jumped = false;
    for (u32 k = plan->block_start[arm]; k < plan->block_start[arm + 1]; k++) {
        const A64PlanIns *e = &plan->ins[k];
        const TacInstr *in = &e->in;
        if (e->dead) continue;
        if (jumped || e->addr_fold || e->pair || e->fused) return false;
        switch (in->op) {
        case TAC_CONST_INT: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
        case TAC_SHL: case TAC_SHR: case TAC_LOAD: case TAC_CAST:
            if (!a_fast_op(in->op) || in->dst >= w->R) return false;
            others++;
            break;
        case TAC_JUMP: jumped = true; break;
        case TAC_STORE:
            if (in->b_kind != TAC_OPND_REG || in->a.value < 0 || static_cast<u64>(in->a.value) >= w->L ||
                !w->promotable[in->a.value])
                return false;
            stores++;
            break;
        default: return false;
        }
    }
    return jumped && stores >= 1 && stores <= 3 && others <= 6;
}

static void mark_ifc_stores(const A64Plan *plan, PlanWork *w, const u32 *uniq) {
    u32 B = plan->block_count;
    for (u32 i = 0; i < B; i++) {
        u32 k = plan->block_start[i + 1];
        while (k > plan->block_start[i] && plan->ins[k - 1].dead) k--;
        if (k == plan->block_start[i]) continue;
        const TacInstr *v = &plan->ins[k - 1].in;
        if (v->op != TAC_BRANCH || v->a_kind != TAC_OPND_REG || v->b.value < 0) continue;
        u32 T = static_cast<u32>(v->b.value), E = v->extra;
        if (T == E) continue;
        for (int side = 0; side < 2; side++) {
            u32 arm = side ? E : T, other = side ? T : E;
            if (arm >= B || arm == i || uniq[arm] != i) continue;
            u32 t = jump_target(plan, arm);
            if (t == RA_NONE || resolve_block(plan, t) != resolve_block(plan, other) || !small_arm(plan, w, arm))
                continue;
            for (u32 q = plan->block_start[arm]; q < plan->block_start[arm + 1]; q++)
                if (!plan->ins[q].dead && plan->ins[q].in.op == TAC_STORE) w->ifc_store[q] = 1;
        }
    }
}

// Load forwarding: a register loaded once from a local that may live in a
// register, of the local's kind, is read as the local itself where the
// local still holds what was loaded: later in the load's block, or in a
// block whose chain of only predecessors (each of a lower number, at most
// 63 steps) reaches the load's block, with no store to the local between
// them in block order. A load all of whose reads are forwarded dies.
// Arguments are read at their call and keep the register. The counts of
// reads and writes are kept current. False when memory runs out.
static bool forward_loads(const A64GenContext *ctx, A64Plan *plan, PlanWork *w) {
    u32 R = w->R, B = plan->block_count;
    u32 *uniq = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B)), *npred = static_cast<u32 *>(codegen_calloc(B, sizeof(u32)));
    u32 *version = static_cast<u32 *>(codegen_calloc(w->L + 1, sizeof(u32)));
    u32 *load_local = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (R + 1)));
    u32 *load_version = static_cast<u32 *>(codegen_calloc(R + 1, sizeof(u32)));
    u32 *load_block = static_cast<u32 *>(codegen_calloc(R + 1, sizeof(u32)));
    u32 *load_at = static_cast<u32 *>(codegen_calloc(R + 1, sizeof(u32)));
    u32 *moved = static_cast<u32 *>(codegen_calloc(R + 1, sizeof(u32)));
    bool ok = uniq && npred && version && load_local && load_version && load_block && load_at && moved;
    if (ok) {
        for (u32 b = 0; b < B; b++) uniq[b] = RA_NONE;
        for (u32 b = 0; b < B; b++) {
            u32 two[2];
            block_succ(plan, b, two);
            for (u32 t : two)
                if (t < B && npred[t]++ == 0) uniq[t] = b;
        }
        for (u32 b = 0; b < B; b++)
            if (b == 0 || npred[b] != 1) uniq[b] = RA_NONE;
        for (u32 v = 0; v <= R; v++) load_local[v] = RA_NONE;
        auto reaches = [&](u32 from, u32 to) {
            for (u32 step = 0; step < 63 && from != to; step++) {
                u32 p = uniq[from];
                if (p == RA_NONE || p >= from) return false;
                from = p;
            }
            return from == to;
        };
        for (u32 b = 0; b < B; b++)
            for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
                A64PlanIns *e = &plan->ins[k];
                TacInstr *in = &e->in;
                if (e->dead) continue;
                if (in->op != TAC_ARG) {
                    bool local_a = in->op == TAC_LOAD || in->op == TAC_STORE || in->op == TAC_LOCAL_ADDR;
                    for (int side = 0; side < 2; side++) {
                        TacOperandValue &o = side ? in->b : in->a;
                        u32 kind = side ? in->b_kind : in->a_kind;
                        if ((side == 0 && local_a) || kind != TAC_OPND_REG || o.value < 0 ||
                            static_cast<u64>(o.value) >= R)
                            continue;
                        u32 u = static_cast<u32>(o.value), l = load_local[u];
                        if (l == RA_NONE || version[l] != load_version[u] || !reaches(b, load_block[u])) continue;
                        o.value = static_cast<i64>(R + l);
                        moved[u]++;
                    }
                }
                if (in->op == TAC_LOAD && in->a.value >= 0 && static_cast<u64>(in->a.value) < w->L) {
                    u32 l = static_cast<u32>(in->a.value), d = in->dst;
                    if (w->promotable[l] && d < R && w->defs[d] == 1 && !reads_dest(ctx, in) &&
                        a_kind(ctx, d) == a_kind(ctx, R + l))
                        load_local[d] = l, load_version[d] = version[l], load_block[d] = b, load_at[d] = k;
                }
                if (in->op == TAC_STORE && in->a.value >= 0 && static_cast<u64>(in->a.value) < w->L) version[in->a.value]++;
            }
        for (u32 d = 0; d < R; d++) {
            if (!moved[d]) continue;
            u32 lv = R + load_local[d];
            w->uses[lv] += moved[d];
            w->uses[d] -= moved[d];
            if (w->uses[d] == 0) {
                plan->ins[load_at[d]].dead = 1;
                w->defs[d]--;
                w->uses[lv]--;
            }
        }
        mark_ifc_stores(plan, w, uniq);
    }
    free(uniq), free(npred), free(version), free(load_local), free(load_version), free(load_block), free(load_at), free(moved);
    return ok;
}

// Stores into their definitions: a register that one instruction of the
// block defines and whose one reader is a later store to a local that may
// live in a register, of the same kind, is written straight into the local:
// the definition writes the local's value and the store dies. Only plain
// arithmetic, loads and casts are redirected, none another fold has
// rewritten. Nothing between the two may read or write the local.
static bool into_local_op(u32 op) {
    switch (op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD: case TAC_AND: case TAC_OR: case TAC_XOR:
    case TAC_SHL: case TAC_SHR: case TAC_LOAD: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_CAST:
        return true;
    default:
        return false;
    }
}

static bool touches_local(const A64GenContext *ctx, const TacInstr *in, u32 R, u32 l) {
    if ((in->op == TAC_LOAD || in->op == TAC_STORE) && static_cast<u64>(in->a.value) == l) return true;
    if (in->op != TAC_STORE && codegen_defines_dst(in->op) && in->dst == R + l) return true;
    u32 r[4];
    u32 nr = reads_of(ctx, in, r);
    for (u32 q = 0; q < nr; q++)
        if (r[q] == R + l) return true;
    return false;
}

static void stores_into_defs(const A64GenContext *ctx, A64Plan *plan, PlanWork *w) {
    u32 R = w->R;
    for (u32 b = 0; b < plan->block_count; b++)
        for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
            A64PlanIns *st = &plan->ins[k];
            const TacInstr *si = &st->in;
            if (st->dead || w->ifc_store[k] || si->op != TAC_STORE || si->b_kind != TAC_OPND_REG || si->a.value < 0 ||
                static_cast<u64>(si->a.value) >= w->L || !w->promotable[si->a.value] || st->pair)
                continue;
            u32 l = static_cast<u32>(si->a.value), r = static_cast<u32>(si->b.value);
            if (r >= R || w->defs[r] != 1 || w->uses[r] != 1 || a_kind(ctx, r) != a_kind(ctx, R + l)) continue;
            u32 d = k;
            while (d > plan->block_start[b]) {
                const A64PlanIns *e = &plan->ins[--d];
                if (e->dead) continue;
                if (codegen_defines_dst(e->in.op) && e->in.dst == r) break;
                if (touches_local(ctx, &e->in, R, l)) {
                    d = TAC_NONE;
                    break;
                }
            }
            if (d == TAC_NONE || d == k) continue;
            A64PlanIns *e = &plan->ins[d];
            if (e->dead || e->in.dst != r || !into_local_op(e->in.op) || !a_fast_op(e->in.op) || reads_dest(ctx, &e->in))
                continue;
            if (e->pair || e->op_fold || e->addr_fold || e->cast_u32 || e->bit_test) continue;
            if (e->in.op == TAC_LOAD && static_cast<u64>(e->in.a.value) == l) continue;
            bool taken = false;  // another instruction's pair names the definition
            for (u32 j = plan->block_start[b]; j < plan->block_start[b + 1] && !taken; j++)
                taken = plan->ins[j].pair && plan->ins[j].with == d;
            if (taken) continue;
            e->in.dst = R + l;
            st->dead = 1;
            w->defs[r]--, w->uses[r]--;
        }
}

// Address folding on the lists and liveness of the marks so far; the
// constant registers it may scale by are counted here.
static bool fold_with_liveness(const A64GenContext *ctx, A64Plan *plan, PlanWork *w) {
    if (!a_build_lists(ctx, plan, w)) return false;
    u64 words;
    u64 *live = a_live_in_sets(plan, w, &words);
    if (!live) return true;  // no folds
    i64 *cval = static_cast<i64 *>(codegen_calloc(w->R + 1, sizeof(i64)));
    u8 *cknown = static_cast<u8 *>(codegen_calloc(w->R + 1, 1));
    u32 *cdefs = static_cast<u32 *>(codegen_calloc(w->R + 1, sizeof(u32)));
    if (cval && cknown && cdefs) {
        for (u32 k = 0; k < plan->count; k++) {
            const A64PlanIns *e = &plan->ins[k];
            u32 v = e->in.dst;
            if (e->dead || e->in.op != TAC_CONST_INT || v >= w->R) continue;
            if (cdefs[v]++ == 0) cval[v] = e->in.a.value;
            else if (cval[v] != e->in.a.value) cdefs[v] = 0x80000000u;
        }
        for (u32 v = ctx->fn->param_count; v < w->R; v++)
            cknown[v] = cdefs[v] && cdefs[v] == w->defs[v] && !(live[v / 64] >> (v % 64) & 1);
        if (fold_constants(ctx, plan, w, live, cval, cknown)) {
            // The folded instructions read nothing now.
            free(live);
            if (!a_build_lists(ctx, plan, w)) {
                free(cval), free(cknown), free(cdefs);
                return false;
            }
            live = a_live_in_sets(plan, w, &words);
            if (!live) {
                free(cval), free(cknown), free(cdefs);
                return true;
            }
        }
        fold_addresses(plan, ctx, w, live, words, cval, cknown);
        fold_vec_sources(plan, ctx, w, live, words, cval, cknown);
        fold_bitfields(plan, ctx, w, live, words, cval, cknown);
    }
    free(cval), free(cknown), free(cdefs), free(live);
    // The operand folds see the lists and liveness the address folds leave.
    if (!a_build_lists(ctx, plan, w)) return false;
    live = a_live_in_sets(plan, w, &words);
    if (!live) return true;
    fold_operands(plan, ctx, w, live, words);
    free(live);
    return true;
}

// The allocation lists again after copy forwarding changed what some
// instructions read; constants and locals left in memory stay outside the
// allocation.
static bool relist(const A64GenContext *ctx, A64Plan *plan, PlanWork *w) {
    if (!a_build_lists(ctx, plan, w)) return false;
    for (u32 i = 0; i < w->L; i++)
        if (!w->promotable[i]) w->vflags[w->R + i] = RA_VREG_IGNORE;
    for (u32 v = 0; v < w->R; v++)
        if (ctx->vreg_is_const[v]) w->vflags[v] = RA_VREG_IGNORE;
    return true;
}

static bool build_plan(A64GenContext *ctx, A64Plan *plan) {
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
    plan->count = n;
    plan->block_count = B;
    // Every entry is written whole by the copy below: no zeroing first.
    plan->ins = static_cast<A64PlanIns *>(codegen_malloc(sizeof(A64PlanIns) * n));
    plan->block_start = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    plan->pred_count = static_cast<u32 *>(codegen_calloc(B, sizeof(u32)));
    plan->unreachable = static_cast<u8 *>(codegen_calloc(B, 1));
    plan->csel = static_cast<u8 *>(codegen_calloc(B, 1));
    // The work arrays live as long as this call: one allocation, u32 arrays
    // first; those the passes read before writing are zeroed.
    u64 n32[] = {nv + 1ull, nv + 1ull, nv + 1ull, n + 1ull, n + 1ull, n, 2ull * B, nv + 1ull};
    u64 n8[] = {nv + 1ull, w.L + 1ull, n, n};
    u32 **to32[] = {&w.defs, &w.uses, &w.count, &w.use_start, &w.def_start, &w.copy_src, &w.succ, &w.pref};
    u8 **to8[] = {&w.vflags, &w.promotable, &w.iflags, &w.ifc_store};
    w.block = codegen_carve(n32, to32, 8, 3ull * (nv + 1ull), n8, to8, 4);
    ctx->vreg_reg = static_cast<u8 *>(codegen_malloc(nv + 1));
    ctx->vreg_is_const = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    ctx->vreg_const = static_cast<i64 *>(codegen_calloc(nv + 1, sizeof(i64)));
    if (!plan->ins || !plan->block_start || !plan->pred_count || !plan->unreachable || !plan->csel || !w.defs || !w.uses ||
        !w.count || !w.vflags || !w.promotable || !w.use_start || !w.def_start || !w.iflags || !w.copy_src || !w.succ ||
        !w.pref || !w.ifc_store || !ctx->vreg_reg || !ctx->vreg_is_const || !ctx->vreg_const)
        return refuse(ctx, plan, &w);
    memset(ctx->vreg_reg, 255, nv + 1);
    ctx->vreg_count = nv;
    for (u32 i = 0; i < w.L; i++) w.promotable[i] = f->local_kinds && i < f->local_kind_cap;

    // Copy, with the refusals: operands outside the function, calls whose
    // arguments the block does not give, more than 32 arguments (the
    // stack-slot path takes those).
    CodegenPlanCounts pc = {R, w.L, B, 32, w.uses, w.defs, w.promotable};
    u32 j = 0;
    for (u32 b = 0; b < B; b++) {
        plan->block_start[b] = j;
        const TacBlock *blk = &f->blocks[b];
        u64 given = 0;
        bool ended = false;
        for (u32 k = 0; k < blk->instr_count; k++, j++) {
            A64PlanIns *e = &plan->ins[j];
            const TacInstr *in = &blk->instrs[k];
            memset(e, 0, sizeof *e);
            e->in = *in;
            e->with = TAC_NONE;
            if (ended) {
                e->dead = 1;
                continue;
            }
            ended = is_terminator(in->op);
            u32 r[4];
            u32 nr = reads_of(ctx, in, r);
            if (!codegen_plan_count(in, r, nr, &pc, &given)) return refuse(ctx, plan, &w);
            // An argument reads its register too (at its call): the rewrites
            // below must not take over or drop a value that is also passed.
            // The count has checked it names a register of the function.
            if (in->op == TAC_ARG) w.uses[in->a.value]++;
        }
    }
    plan->block_start[B] = n;
    if (!forward_loads(ctx, plan, &w)) return refuse(ctx, plan, &w);

    // Compare-and-branch fusion: a branch on the compare (or the any/all
    // test of a vector's lanes) just before it tests the compare's operands
    // itself, when every read of the compare's value is such a branch.
    for (int pass = 0; pass < 2; pass++)
        for (u32 b = 0; b < B; b++)
            for (u32 k = plan->block_start[b] + 1; k < plan->block_start[b + 1]; k++) {
                A64PlanIns *e = &plan->ins[k], *c = &plan->ins[k - 1];
                if (e->dead || c->dead || e->in.op != TAC_BRANCH || e->in.a_kind != TAC_OPND_REG) continue;
                u32 v = static_cast<u32>(e->in.a.value);
                if ((!is_compare(c->in.op) && !a_vec_lane_test(&c->in)) || c->in.dst != v) continue;
                if (pass == 0) {
                    w.count[v]++;
                    continue;
                }
                if (w.count[v] != w.uses[v]) continue;
                c->dead = 1;
                e->fused = 1;
                e->with = k - 1;
            }

    // Successors from each block's first terminator; predecessors; blocks
    // that no path from the entry reaches.
    for (u32 b = 0; b < B; b++) {
        u32 two[2];
        block_succ(plan, b, two);
        u32 s0 = two[0], s1 = two[1];
        w.succ[2 * b] = s0;
        w.succ[2 * b + 1] = s1;
        if (s0 != RA_NONE) plan->pred_count[s0]++;
        if (s1 != RA_NONE) plan->pred_count[s1]++;
    }
    {
        u32 *stack = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
        if (!stack) return refuse(ctx, plan, &w);
        memset(plan->unreachable, 1, B);
        u32 sp = 0;
        stack[sp++] = 0;
        plan->unreachable[0] = 0;
        while (sp) {
            u32 b = stack[--sp];
            for (u32 s = 0; s < 2; s++) {
                u32 t = w.succ[2 * b + s];
                if (t < B && plan->unreachable[t]) plan->unreachable[t] = 0, stack[sp++] = t;
            }
        }
        free(stack);
    }
    a_fold_extending_loads(ctx, plan, w.defs, w.uses);
    find_pairs(plan, ctx);
    if (!fold_with_liveness(ctx, plan, &w)) return refuse(ctx, plan, &w);
    a_fold_u32_casts(ctx, plan, w.defs, w.uses);
    stores_into_defs(ctx, plan, &w);

    // Allocation lists, per entry: uses, defs, copy source, flags.
    if (!a_build_lists(ctx, plan, &w)) return refuse(ctx, plan, &w);
    for (u32 i = 0; i < w.L; i++)
        if (!w.promotable[i]) w.vflags[R + i] = RA_VREG_IGNORE;

    // Values live at the entry: read before any write on some path. They
    // start as a parameter, or as zero.
    u64 words;
    u64 *live = a_live_in_sets(plan, &w, &words);
    if (!live) return refuse(ctx, plan, &w);
    plan->entry_live = static_cast<u8 *>(codegen_calloc(nv + 1, 1));
    if (!plan->entry_live) {
        free(live);
        return refuse(ctx, plan, &w);
    }
    for (u32 v = 0; v < nv; v++) plan->entry_live[v] = live[v / 64] >> (v % 64) & 1;
    free(live);
    for (u32 i = 0; i < w.L; i++)
        if (!w.promotable[i]) plan->entry_live[R + i] = 1;

    // Constants: a register whose every definition is a const_int of one
    // value and that is not read before it holds that value wherever it is
    // read; it gets no home and its definitions emit nothing.
    memset(w.count, 0, sizeof(u32) * (nv + 1));
    for (u32 k = 0; k < n; k++) {
        const A64PlanIns *e = &plan->ins[k];
        u32 v = e->in.dst;
        if (e->dead || e->in.op != TAC_CONST_INT || v >= R) continue;
        if (w.count[v]++ == 0) ctx->vreg_const[v] = e->in.a.value;
        else if (ctx->vreg_const[v] != e->in.a.value) ctx->vreg_is_const[v] = 2;
    }
    for (u32 v = 0; v < R; v++) {
        // A constant that takes more than one instruction to make is made
        // once into a home instead of at every read.
        i64 cv = ctx->vreg_const[v];
        bool cheap = (cv >= -65536 && cv <= 65535) || ((cv & 0xFFF) == 0 && cv > 0 && cv <= 0xFFF000);
        bool one = v >= f->param_count && w.count[v] && w.count[v] == w.defs[v] && ctx->vreg_is_const[v] == 0 && cheap;
        one = one && !plan->entry_live[v] && !kind_is_float(a_kind(ctx, v));
        ctx->vreg_is_const[v] = one;
        if (!one) ctx->vreg_const[v] = 0;
        else w.vflags[v] = RA_VREG_IGNORE;
    }
    for (u32 k = 0; k < n; k++) {
        A64PlanIns *e = &plan->ins[k];
        if (!e->dead && e->in.op == TAC_CONST_INT && e->in.dst < R && ctx->vreg_is_const[e->in.dst]) e->dead = 1;
    }
    if (fold_bit_tests(plan, ctx, &w) && !relist(ctx, plan, &w)) return refuse(ctx, plan, &w);
    if (pair_vec_stores(ctx, plan) && !relist(ctx, plan, &w)) return refuse(ctx, plan, &w);
    if (find_ptr_pairs(plan, ctx) && !relist(ctx, plan, &w)) return refuse(ctx, plan, &w);
    find_selects(plan, ctx);
    if (find_small_arms(plan, ctx, &w) && !relist(ctx, plan, &w)) return refuse(ctx, plan, &w);
    if (!a_plan_widths(ctx, plan, w.promotable)) return refuse(ctx, plan, &w);
    if (a_forward_copies(ctx, plan, w.defs, w.uses) && !relist(ctx, plan, &w)) return refuse(ctx, plan, &w);
    if (!a_vec_homes(ctx, plan, &w)) return refuse(ctx, plan, &w);
    if (!ctx->vreg_vq && !a_float_homes(ctx, plan, &w)) return refuse(ctx, plan, &w);

    // The general pool. A parameter that arrives in a register of the pool
    // prefers it: the entry then has nothing to move.
    codegen_mark_rare_calls(ctx->fn, ctx->trap_fn, w.iflags);
    RaProblem p = a_lists_problem(plan, &w);
    p.vreg_flags = w.vflags;
    p.reg_count = 20;
    p.reg_preserved = k_preserved;
    for (u32 v = 0; v <= nv; v++) w.pref[v] = RA_NONE;
    for (u32 i = 0, ni = 0; i < f->param_count && i < nv; i++) {
        if (kind_is_float(a_kind(ctx, i))) continue;
        if (ni >= 3 && ni <= 7) w.pref[i] = ni - 3;  // x3-x7 are pool indexes 0-4
        ni++;
    }
    p.pref_reg = w.pref;
    // Loop promotion gives values left in memory registers inside their
    // loops; their homes then change on block edges only. A function with
    // an empty block (whose homes no position names) goes without.
    p.loop_promotion = 1;
    for (u32 b = 0; b < B; b++)
        if (plan->block_start[b] == plan->block_start[b + 1]) p.loop_promotion = 0;
    RaResult res;
    bool allocated = ra_allocate(&p, &res);
    if (allocated && !a_take_ranges(ctx, plan, &w, &res)) {
        drop_ranges(ctx, plan);
        ra_result_free(&res);
        p.loop_promotion = 0;
        allocated = ra_allocate(&p, &res);
    }
    if (!allocated) return refuse(ctx, plan, &w);
    for (u32 v = 0; v < nv; v++) {
        i32 r = res.reg[v];
        if (r >= 0 && r < 20 && !(w.vflags[v] & RA_VREG_IGNORE)) ctx->vreg_reg[v] = k_a64_pool[r];
    }
    a_take_rare_masks(ctx, plan, &res);
    ctx->callee_used = 0;
    for (u32 k = 0; k < 20; k++)
        if (res.used_regs & (1u << k) && k_a64_pool[k] >= 19) ctx->callee_used |= 1u << k_a64_pool[k];
    ra_result_free(&res);
    for (u32 v = 0; v < nv; v++)
        if (ctx->vreg_reg[v] >= 19 && ctx->vreg_reg[v] != 255) ctx->callee_used |= 1u << ctx->vreg_reg[v];
    a_check_small_arms(ctx, plan, &w);
    a_check_selects(ctx, plan);
    plan->slots_used = uses_slots(ctx, &w) || ctx->save_mask;
    for (size_t q = 0; q < static_cast<size_t>(plan->split_count) * B; q++)
        if (plan->split_home[q] == 255) plan->slots_used = 1;
    for (u32 s = 0; plan->step_start && s < plan->step_start[plan->count]; s++)
        if (plan->step_dst[s] == 255) plan->slots_used = 1;
    plan->frameless = can_be_frameless(ctx, plan);
    a_mark_unread(ctx, plan, &w);
    a_assign_slots(ctx, plan, &w);
    a_mark_carry_only(plan, nv, w.use_start, w.use.v, plan->ins);
    if (!a_plan_order(ctx, plan) || !mark_top_edges(plan)) return refuse(ctx, plan, &w);
    work_free(&w);

    // Values live at the entry are set there, in the entry block's homes;
    // two of them in one register cannot both be right.
    ctx->plan = plan;
    if (plan->split_count) a_enter_block(ctx, 0);
    u32 seen = 0;
    for (u32 v = 0; v < nv; v++)
        if (plan->entry_live[v] && ctx->vreg_reg[v] != 255) {
            u32 bit = 1u << ctx->vreg_reg[v];
            if (seen & bit) {
                a_plan_free(ctx, plan);
                return false;
            }
            seen |= bit;
        }
    ctx->plan = plan;
    return true;
}

bool a_plan_build(A64GenContext *ctx, A64Plan *plan) {
    u32 failures = opt_mem_failures();
    bool ok = build_plan(ctx, plan);
    if (opt_mem_failures() != failures) ctx->plan_oom = 1;
    if (ok && ctx->plan_oom) {
        a_plan_free(ctx, plan);
        ok = false;
    }
    return ok;
}
