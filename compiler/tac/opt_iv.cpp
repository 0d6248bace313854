// strength_reduce, scale_folds and count_down.
#include "opt_iv.h"
#include "opt_sort.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

#include "opt_licm.h"

// Replaces work tied to a loop counter, one loop at a time: an address of the form base + counter
// * scale becomes a value that is stepped along, and a less-than exit test becomes a pointer
// comparison or a countdown to zero. Each transformation first matches the whole shape, finding
// definitions through the definition map, backward looks within a block or the hoisted list. It
// then appends the set-up code to the hoisted list and edits the loop's blocks in place.
// Registers, locals, read counts and scratch marks live in the shared OptWork, whose failed flag
// stays set once a push or insert could not be done. A return of false from a matcher leaves the
// loop itself as it was.
static bool reg_in(const TacOperand &o, u32 n) { return o.kind == TAC_OPND_REG && o.value >= 0 && o.value < n; }
static bool addr_kind(u32 k) { return k == RK_I64 || k == RK_U64 || k == RK_PTR; }
static bool float_kind(u32 k) { return k == RK_F32 || k == RK_F64; }

static u32 defs_of(const OptWork *w, u32 r) { return opt_defs(w, r); }

// The single definition of r: in the blocks, or (ARM64, none there) the first
// of the hoisted list.
static const TacInstr *def_at(const OptWork *w, const OptDefMap *m, const OptList *hoisted, u32 r, u32 isa) {
    // Registers outside the table and registers with several definitions both give null, which
    // const_of accepts as "not a constant", so lookups can be nested without a check between them.
    if (r >= w->reg_count) return nullptr;
    // The map covers the registers that existed when it was built; the tests on m->n and TAC_NONE
    // keep a register made since then from indexing past it.
    if (defs_of(w, r) == 1 && r < m->n && m->block[r] != TAC_NONE) return &w->blocks[m->block[r]].v[m->pos[r]];
    // Passing isa 0 here restricts the lookup to the blocks, whatever the target is. Callers do
    // that when the definition must still stand in the function's own code.
    if (defs_of(w, r) == 0 && isa == 1)
        for (u32 i = 0; i < hoisted->n; i++)
            if (opt_defines(hoisted->v[i].op) && hoisted->v[i].dst == r) return &hoisted->v[i];
    return nullptr;
}

// Leaves *v untouched when it returns false, so the value may be read only after a true result.
static bool const_of(const TacInstr *d, i64 *v) {
    if (!d || d->op != TAC_CONST_INT || d->a_kind != TAC_OPND_IMM) return false;
    *v = d->a.value;
    return true;
}

// How one instruction reads d for scale_folds: -1 not at all (or in a way
// that does not matter), 0 in a way that cannot take the scale, 1 as an
// address that can.
static int use_folds(const TacInstr *in, u32 d, u64 scale, u32 isa) {
    bool ua = in->a_kind == TAC_OPND_REG && in->a.value == d;
    bool ub = in->b_kind == TAC_OPND_REG && in->b.value == d;
    bool ux = (in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS) && in->extra_reg == d;
    // A TAC_VEC instruction counts its dst field as a read of d, since it serves as an address
    // there and not as a register being defined.
    bool udst = in->op == TAC_VEC && in->dst == d;
    if (isa == 0) {
        // On x64 d may appear only as the address in a. As b it would be, for instance, the value
        // a store writes, and no address mode can stand in for that.
        if (ub || ux) return 0;
        if (ua && in->op != TAC_LOAD_PTR && in->op != TAC_STORE_PTR) return 0;
        return ua ? 1 : -1;
    }
    if (!ua && !ub && !ux && !udst) return -1;
    if (ux) return 0;
    if ((in->op == TAC_LOAD_PTR || in->op == TAC_STORE_PTR) && ua && !ub) {
        // Any extra other than 1, 2 or 4 counts as an 8-byte access. The scale must equal the
        // width or be 1: a 4-byte load takes scale 4 or 1, but scale 8 gives 0.
        u32 width = in->extra == 1 || in->extra == 2 || in->extra == 4 ? in->extra : 8;
        return width == scale || scale == 1 ? 1 : 0;
    }
    // Exactly one of a and dst may be d. If both were, the two addresses would have to be folded
    // at once, so that case falls through to 0.
    if (in->op == TAC_VEC && (in->extra & 0xFF) == 0 && !ub && (ua != udst) && (scale == 1 || scale == 16)) return 1;
    return 0;
}

// Tells whether every read of d can absorb the scale into its own address mode, in which case
// strength_reduce leaves the address alone. One read that cannot settles the answer as false. With
// no reads at all x64 answers true, while the other targets need at least one folding read.
bool scale_folds(const OptWork *w, u32 d, u64 scale, u32 isa, u32 b, u32 at) {
    // No address mode takes any other scale: the answer is no whatever the
    // uses are, without looking for them over the whole function.
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8 && (isa == 0 || scale != 16)) return false;
    bool any = false;
    // The reads after the definition in its own block, when the kept counts
    // show there are no others (they never count fewer than there are).
    if (w->uses && d < w->uses_n && b < w->block_count) {
        const OptList *l = &w->blocks[b];
        // Counts down the reads still to be found. With a kept count of 2 and both reads later in
        // this block, left reaches 0 and the whole-function scan is skipped; if one is elsewhere,
        // left stays at 1 and the scan below decides.
        u32 left = w->uses[d];
        for (u32 i = at + 1; i < l->n && left; i++) {
            u32 u[4];
            u32 c = opt_uses(&l->v[i], u), seen = 0;
            for (u32 j = 0; j < c; j++) seen += u[j] == d;
            if (!seen) continue;
            // One instruction may read d in several operands, so the subtraction is capped to keep
            // the unsigned count from wrapping.
            left -= seen < left ? seen : left;
            int f = use_folds(&l->v[i], d, scale, isa);
            if (f == 0) return false;
            if (f == 1) any = true;
        }
        if (!left) return isa == 0 || any;
        // The scan below visits this block again, so what was learned here is dropped and not
        // carried over.
        any = false;
    }
    for (u32 bb = 0; bb < w->block_count; bb++)
        for (u32 i = 0; i < w->blocks[bb].n; i++) {
            w->scan_steps++;
            int f = use_folds(&w->blocks[bb].v[i], d, scale, isa);
            if (f == 0) return false;
            if (f == 1) any = true;
        }
    return isa == 0 || any;
}

// A local that changes by a constant once per round of the loop. The store's position is kept
// because the matching address updates go right behind it, so it must be shifted whenever
// instructions are inserted ahead of it in that block.
struct Iv {
    u32 local;
    // Signed: a counter stepped by subtracting 3 has step -3.
    i64 step;
    u32 sblock, spos;  // its one store in the loop
};

// One address already rewritten, waiting for its update to be inserted after the scan. p is the
// new local that holds the running address, and inc is the counter's step times the scale, modulo
// 2^64.
struct Derived {
    u32 counter;  // index into the induction list
    u32 p;
    i64 inc;
    u32 kind;
    SourcePos pos;
};

// Sets the sticky failed flag as well as returning false, so a caller may ignore the result and
// test w->failed once after several pushes.
static bool emit(OptList *l, TacInstr in, OptWork *w) {
    if (!iv_push(l, &in)) {
        w->failed = true;
        return false;
    }
    return true;
}

// Induction variables of loop k (at most 64 looked at), by local number.
// The body's stores are sorted by local, so a loop costs its body.
static u32 find_ivs(const OptWork *w, const OptDefMap *dm, const OptLoops *loops, u32 k, const OptList *hoisted, u32 isa,
                    Iv *out, u32 max) {
    const OptLoop *lp = &loops->loops[k];
    u32 nl = w->local_count;
    struct Store {
        u32 b, i;
    };
    Store *st_at = nullptr;
    u64 *key = nullptr;  // local << 32 | index into st_at
    // ns counts the stores collected, cap the room in both arrays, and n the induction variables
    // written to out.
    u32 ns = 0, cap = 0, n = 0;
    for (u32 bi = 0; bi < lp->size; bi++) {
        u32 b = opt_body_block(w, lp, bi);
        if (b >= w->block_count) continue;
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            if (in->op != TAC_STORE || in->a.value < 0 || in->a.value >= nl) continue;
            if (ns == cap) {
                cap = cap ? cap * 2 : 16;
                // Each array that did grow is taken over before either result is tested. If only
                // one reallocation fails, both pointers are still the live ones and can be freed.
                Store *p = static_cast<Store *>(opt_realloc(st_at, cap * sizeof(Store)));
                u64 *q = static_cast<u64 *>(opt_realloc(key, cap * sizeof(u64)));
                if (p) st_at = p;
                if (q) key = q;
                if (!p || !q) {
                    opt_free(st_at), opt_free(key);
                    // Running out of memory looks the same as finding no induction variables: the
                    // caller leaves the loop unchanged.
                    return 0;
                }
            }
            st_at[ns] = {b, i};
            // Local 5 seen as the third store gives 5 << 32 | 2. Sorting puts the stores of one
            // local side by side, and the low half leads back to the position in st_at.
            key[ns] = static_cast<u64>(in->a.value) << 32 | ns;
            ns++;
        }
    }
    opt_sort_u64(key, ns);
    for (u32 g = 0, e; g < ns && n < max; g = e) {
        u32 l = static_cast<u32>(key[g] >> 32);
        for (e = g + 1; e < ns && static_cast<u32>(key[e] >> 32) == l;) e++;
        // A second store in the body, or an address that has been taken, would let the local
        // change by something other than the one step.
        if (e - g != 1 || w->addr_taken[l]) continue;
        u32 lk = opt_local_kind(w, l);
        if (lk != RK_I64 && lk != RK_U64) continue;
        u32 b = st_at[static_cast<u32>(key[g])].b, p = st_at[static_cast<u32>(key[g])].i;
        // The store must lie directly in loop k. In a nested loop it could run many times per
        // round of k, and the step would no longer be one constant.
        if (b >= loops->bits || loops->inner[b] != static_cast<i32>(k)) continue;
        const TacInstr *st = &w->blocks[b].v[p];
        if (!reg_in(tac_b(st), w->reg_count)) continue;
        u32 v = static_cast<u32>(st->b.value);
        // The stored value has to be computed earlier in the same block; a definition in another
        // block is not followed.
        u32 vp = opt_last_def(w, b, p, v);
        if (vp == TAC_NONE) continue;
        const TacInstr *vd = &w->blocks[b].v[vp];
        if ((vd->op != TAC_ADD && vd->op != TAC_SUB) || !reg_in(tac_a(vd), w->reg_count) || !reg_in(tac_b(vd), w->reg_count))
            continue;
        // True when r, as seen by the add or subtract at vp, was loaded from l in this block. As l
        // has a single store in the loop, and it comes later in the block, that load reads the
        // value from before the step.
        auto loads_i = [&](u32 r) {
            u32 q = opt_last_def(w, b, vp, r);
            if (q == TAC_NONE) return false;
            const TacInstr *ld = &w->blocks[b].v[q];
            return ld->op == TAC_LOAD && ld->a.value == l;
        };
        i64 c;
        u32 ra = static_cast<u32>(vd->a.value), rb = static_cast<u32>(vd->b.value);
        // The negation goes through unsigned arithmetic so that the smallest i64 does not
        // overflow.
        if (loads_i(ra) && const_of(def_at(w, dm, hoisted, rb, isa), &c)) {
            out[n++] = {l, vd->op == TAC_ADD ? c : static_cast<i64>(0ull - static_cast<u64>(c)), b, p};
        } else if (vd->op == TAC_ADD && loads_i(rb) && const_of(def_at(w, dm, hoisted, ra, isa), &c)) {
            out[n++] = {l, c, b, p};
        }
    }
    opt_free(st_at), opt_free(key);
    return n;
}

// Finds adds of a loop-invariant base and counter * scale, sets a new local p to the address's
// first value in the hoisted list, and turns the add into a load of p. After the scan p gets its
// own step behind the counter's store. With scale 24 and a counter going 0, 1, 2, p holds base,
// base + 24, base + 48. The product's own instruction is left in place. The result says whether
// something was rewritten; failure shows in w->failed, which the caller has to test separately.
bool strength_reduce(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, OptList *hoisted, u32 isa,
                     OptDefMap *dmp) {
    if (!w->reg_count || !w->local_count) return false;
    const OptLoop *lp = &loops->loops[k];
    OptDefMap &dm = *dmp;
    Iv ivs[64];
    u32 niv = find_ivs(w, &dm, loops, k, hoisted, isa, ivs, 64);
    // The registers defined and the locals stored in the body.
    OptMarks *in_loop = &w->loop_regs, *stored = &w->loop_locals;
    Derived rec[OPT_MAX_DERIVED];
    u32 nrec = 0;
    if (!niv) return false;
    // These marks are scratch space shared through w. A failure here or while marking returns
    // before anything has been changed.
    if (!opt_marks_reset(in_loop, w->reg_count) || !opt_marks_reset(stored, w->local_count)) return false;
    for (u32 bi = 0; bi < lp->size; bi++) {
        u32 b = opt_body_block(w, lp, bi);
        if (b >= w->block_count) continue;
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            u32 d = opt_def(in, w->reg_count);
            if ((d != TAC_NONE && !opt_mark(in_loop, d)) ||
                (in->op == TAC_STORE && in->a.value >= 0 && in->a.value < w->local_count &&
                 !opt_mark(stored, static_cast<u32>(in->a.value))))
                return false;
        }
    }
    u32 nregs = w->reg_count;  // registers made here are never candidates
    // Locals made here are stepped in the loop (their updates go in after the
    // scan): a base loaded from one is not invariant.
    u32 nlocals = w->local_count;
    for (u32 bi = 0; bi < lp->size && nrec < OPT_MAX_DERIVED && !w->failed; bi++) {
        u32 b = opt_body_block(w, lp, bi);
        // Blocks of nested loops are skipped: there the inner loop is the innermost one, and an
        // address has to step with the loop it is computed in.
        if (b >= w->block_count || loops->inner[b] != static_cast<i32>(k)) continue;
        for (u32 mi = 0; mi < w->blocks[b].n && nrec < OPT_MAX_DERIVED && !w->failed; mi++) {
            TacInstr *m = &w->blocks[b].v[mi];
            if (m->op != TAC_ADD || !reg_in(tac_a(m), nregs) || !reg_in(tac_b(m), nregs)) continue;
            u32 d = m->dst;
            // d must have this add as its single definition, because the replacement defines d in
            // the same spot and every reader goes on using the same register.
            if (d >= nregs || defs_of(w, d) != 1 || d < w->f->param_count || !addr_kind(opt_reg_kind(w, d))) continue;
            // The product may be either operand of the add: order 0 takes a as the product and b
            // as the base, order 1 the reverse.
            for (int order = 0; order < 2; order++) {
                u32 s = static_cast<u32>(order ? m->b.value : m->a.value);
                u32 base = static_cast<u32>(order ? m->a.value : m->b.value);
                if (float_kind(opt_reg_kind(w, s))) continue;
                // Looked up with isa 0, so the multiply or shift has to be in a block and not in
                // the hoisted list.
                const TacInstr *sdp = def_at(w, &dm, hoisted, s, 0);
                if (!sdp || (sdp->op != TAC_MUL && sdp->op != TAC_SHL) || !reg_in(tac_a(sdp), nregs) || !reg_in(tac_b(sdp), nregs))
                    continue;
                // a copy: the rewrite below may move the block's instructions
                const TacInstr sdc = *sdp;
                const TacInstr *sd = &sdc;
                bool accepted = false;
                // A product is tried with the counter on either side. A shift has it on the left
                // only, since constant << counter is not linear in the counter.
                for (int side = 0; side < (sd->op == TAC_MUL ? 2 : 1) && !accepted; side++) {
                    u32 ctr = static_cast<u32>(side ? sd->b.value : sd->a.value);
                    u32 sc = static_cast<u32>(side ? sd->a.value : sd->b.value);
                    i64 cv;
                    if (float_kind(opt_reg_kind(w, sc)) || !const_of(def_at(w, &dm, hoisted, sc, isa), &cv)) continue;
                    u64 scale;
                    if (sd->op == TAC_SHL) {
                        // Limits the shift so that 1 << cv stays a positive i64; a shift by 3 is
                        // scale 8, a shift by 62 the largest accepted.
                        if (cv < 0 || cv > 62) break;
                        scale = 1ull << cv;
                    } else {
                        scale = static_cast<u64>(cv);
                    }
                    if (!addr_kind(opt_reg_kind(w, ctr))) continue;
                    // The counter side: a load of an induction variable in this
                    // block before m, or (ARM64) such a load plus a constant k
                    // added in this block before m.
                    auto iv_load = [&](u32 r, u32 before, u32 *at) -> u32 {
                        u32 q = opt_last_def(w, b, before, r);
                        if (q == TAC_NONE || w->blocks[b].v[q].op != TAC_LOAD) return TAC_NONE;
                        *at = q;
                        for (u32 t = 0; t < niv; t++)
                            if (static_cast<i64>(ivs[t].local) == w->blocks[b].v[q].a.value) return t;
                        return TAC_NONE;
                    };
                    u32 lp_pos = 0;
                    i64 offset = 0;
                    u32 iv = iv_load(ctr, mi, &lp_pos);
                    // Handles (i + k) * scale + base. p still tracks base + i * scale, and the
                    // constant k * scale is added back at the use.
                    if (iv == TAC_NONE && isa == 1) {
                        u32 ap = opt_last_def(w, b, mi, ctr);
                        const TacInstr *ad = ap == TAC_NONE ? nullptr : &w->blocks[b].v[ap];
                        if (ad && ad->op == TAC_ADD && reg_in(tac_a(ad), nregs) && reg_in(tac_b(ad), nregs))
                            for (int o = 0; o < 2 && iv == TAC_NONE; o++) {
                                u32 li = static_cast<u32>(o ? ad->b.value : ad->a.value);
                                u32 kr = static_cast<u32>(o ? ad->a.value : ad->b.value);
                                i64 kv;
                                // Either operand of the inner add may be the constant; the other
                                // one must then be the counter's load, placed before that add.
                                if (float_kind(opt_reg_kind(w, kr)) || !const_of(def_at(w, &dm, hoisted, kr, isa), &kv))
                                    continue;
                                iv = iv_load(li, ap, &lp_pos);
                                if (iv != TAC_NONE) offset = kv;
                            }
                    }
                    if (iv == TAC_NONE) continue;
                    // When the machine's address modes already absorb the scale at the uses, the
                    // add stays as it is. With a non-zero offset this test is not made.
                    if (offset == 0 && scale_folds(w, d, scale, isa, b, mi)) continue;
                    bool between = false;
                    // p is stepped right behind the counter's store. If that store lay between the
                    // counter's load and this add, the add would use the old counter, say 3, while
                    // p had already moved on to the address for 4.
                    for (u32 q = lp_pos + 1; q < mi; q++)
                        if (w->blocks[b].v[q].op == TAC_STORE && w->blocks[b].v[q].a.value == ivs[iv].local) between = true;
                    if (between) continue;
                    // The base: invariant over the loop.
                    u32 bk = opt_reg_kind(w, base);
                    if (base >= nregs || !addr_kind(bk)) continue;
                    u32 reload = TAC_NONE;
                    bool base_ok = false;
                    // The base must hold one value for the whole loop: a parameter never written,
                    // a register whose one definition is outside the body, or one defined in the
                    // hoisted list. Set-up code is appended to that list, so it comes after the
                    // base's definition there.
                    if (base < w->f->param_count && defs_of(w, base) == 0) base_ok = true;
                    else if (defs_of(w, base) == 1 && !opt_marked(in_loop, base)) base_ok = true;
                    else if (defs_of(w, base) == 0 && in_hoist(hoisted, base)) base_ok = true;
                    else if (defs_of(w, base) == 1) {
                        // A base loaded inside the loop still qualifies when its local is neither
                        // stored in the body nor has its address taken. The register itself is not
                        // set before the loop, so the set-up loads that local again into r3.
                        const TacInstr *bd = def_at(w, &dm, hoisted, base, 0);
                        if (bd && bd->op == TAC_LOAD && bd->a_kind == TAC_OPND_IMM && bd->a.value >= 0 &&
                            bd->a.value < nlocals && !opt_marked(stored, static_cast<u32>(bd->a.value)) &&
                            !w->addr_taken[bd->a.value]) {
                            base_ok = true;
                            reload = static_cast<u32>(bd->a.value);
                        }
                    }
                    if (!base_ok) continue;
                    // The initial value, from the loop's only entering block.
                    bool have_i0 = false;
                    i64 i0 = 0;
                    u32 entry = opt_loop_entry(w, cfg, loops, k);
                    if (entry != TAC_NONE) {
                        const OptList *el = &w->blocks[entry];
                        // Walking back from the terminator makes the first store met the last one
                        // executed. The search stops there even if its value is not a constant,
                        // because an earlier constant would be out of date.
                        for (u32 q = opt_term(el); q-- > 0;) {
                            const TacInstr *st = &el->v[q];
                            if (st->op != TAC_STORE || st->a.value != ivs[iv].local) continue;
                            if (reg_in(tac_b(st), nregs)) have_i0 = const_of(def_at(w, &dm, hoisted, static_cast<u32>(st->b.value), isa), &i0);
                            break;
                        }
                    }
                    // Set-up in the hoisted list.
                    u32 dk = opt_reg_kind(w, d);
                    SourcePos pos = m->pos;
                    u32 p = opt_new_local(w, dk);
                    u32 r0 = opt_new_reg(w, opt_local_kind(w, ivs[iv].local)), r1 = opt_new_reg(w, RK_I64),
                        r2 = opt_new_reg(w, RK_I64), r3 = opt_new_reg(w, bk), r4 = opt_new_reg(w, dk);
                    if (w->failed) break;
                    // Computed unsigned so that it wraps like the machine's multiplication: a
                    // start of 5 with scale 24 gives 120, a start of -1 gives the bit pattern of
                    // -24.
                    u64 first = static_cast<u64>(i0) * scale;
                    if (have_i0 && first != 0) {
                        TacInstr c = opt_instr(TAC_CONST_INT, r2, pos);
                        tac_set_a(&c, {static_cast<i64>(first), TAC_OPND_IMM});
                        emit(hoisted, c, w);
                    } else if (!have_i0) {
                        // The starting value is unknown, so the set-up loads the counter's local
                        // and multiplies once, ahead of the loop.
                        TacInstr l0 = opt_instr(TAC_LOAD, r0, pos);
                        tac_set_a(&l0, {static_cast<i64>(ivs[iv].local), TAC_OPND_IMM});
                        TacInstr c1 = opt_instr(TAC_CONST_INT, r1, pos);
                        tac_set_a(&c1, {static_cast<i64>(scale), TAC_OPND_IMM});
                        TacInstr mu = opt_instr(TAC_MUL, r2, pos);
                        tac_set_a(&mu, {r0, TAC_OPND_REG});
                        tac_set_b(&mu, {r1, TAC_OPND_REG});
                        emit(hoisted, l0, w) && emit(hoisted, c1, w) && emit(hoisted, mu, w);
                    }
                    u32 bb = base;
                    if (reload != TAC_NONE) {
                        TacInstr l3 = opt_instr(TAC_LOAD, r3, pos);
                        tac_set_a(&l3, {static_cast<i64>(reload), TAC_OPND_IMM});
                        emit(hoisted, l3, w);
                        bb = r3;
                    }
                    TacInstr st = opt_instr(TAC_STORE, TAC_NONE, pos);
                    tac_set_a(&st, {static_cast<i64>(p), TAC_OPND_IMM});
                    // A start at zero makes the first address the base itself, so no constant and
                    // no add are needed.
                    if (have_i0 && first == 0) {
                        tac_set_b(&st, {bb, TAC_OPND_REG});
                    } else {
                        TacInstr ad = opt_instr(TAC_ADD, r4, pos);
                        tac_set_a(&ad, {bb, TAC_OPND_REG});
                        tac_set_b(&ad, {r2, TAC_OPND_REG});
                        emit(hoisted, ad, w);
                        tac_set_b(&st, {r4, TAC_OPND_REG});
                    }
                    emit(hoisted, st, w);
                    // The hoisted list may hold part of a set-up by now, while the add in the loop
                    // is still the original one.
                    if (w->failed) break;
                    m = &w->blocks[b].v[mi];
                    TacInstr ld2 = opt_instr(TAC_LOAD, d, m->pos);
                    tac_set_a(&ld2, {static_cast<i64>(p), TAC_OPND_IMM});
                    if (offset != 0) {
                        // d = p + k * scale: the new local holds base + i * scale.
                        u32 q0 = opt_new_reg(w, dk), q1 = opt_new_reg(w, RK_I64);
                        if (w->failed) break;
                        TacInstr q[2];
                        q[0] = ld2;
                        q[0].dst = q0;
                        q[1] = opt_instr(TAC_CONST_INT, q1, m->pos);
                        // With k = 2 and scale 24 this is 48, the fixed distance between the
                        // running address and the one wanted here.
                        tac_set_a(&q[1], {static_cast<i64>(static_cast<u64>(offset) * scale), TAC_OPND_IMM});
                        // The load of p and the constant go in front of m; m then moves two places
                        // on and becomes the add that defines d.
                        if (!iv_insert(&w->blocks[b], mi, q, 2)) {
                            w->failed = true;
                            break;
                        }
                        // The map shows this block as it was: the definitions
                        // from m on moved two places.
                        for (u32 q = mi + 2; q < w->blocks[b].n; q++) {
                            u32 r = opt_def(&w->blocks[b].v[q], w->reg_count);
                            // Only entries still pointing at the old position are moved, which
                            // leaves registers with definitions elsewhere alone. A definition that
                            // was at 7 is now at 9, and 7 == 9 - 2 identifies it.
                            if (r < nregs && r < dm.n && dm.block[r] == b && dm.pos[r] == q - 2) dm.pos[r] = q;
                        }
                        // The recorded counter stores shift too; otherwise the updates inserted at
                        // the end would land two places early, ahead of the store.
                        for (u32 t = 0; t < niv; t++)
                            if (ivs[t].sblock == b && ivs[t].spos >= mi) ivs[t].spos += 2;
                        // Moves past the inserted pair, so the scan goes on after the instruction
                        // that defines d.
                        mi += 2;
                        m = &w->blocks[b].v[mi];
                        ld2 = opt_instr(TAC_ADD, d, m->pos);
                        tac_set_a(&ld2, {q0, TAC_OPND_REG});
                        tac_set_b(&ld2, {q1, TAC_OPND_REG});
                    }
                    *m = ld2;
                    // A counter stepping by 1 with scale 24 gives an increment of 24; a step of -1
                    // gives -24, by the same wrapping multiplication.
                    rec[nrec++] = {iv, p, static_cast<i64>(static_cast<u64>(ivs[iv].step) * scale), dk, pos};
                    accepted = true;
                }
                if (accepted || w->failed) break;
            }
        }
    }
    // Updates next to each counter's store, latest store first.
    for (u32 x = 0; x < nrec && !w->failed; x++) {
        u32 best = x;
        for (u32 y = x + 1; y < nrec; y++) {
            const Iv &a = ivs[rec[y].counter], &bst = ivs[rec[best].counter];
            if (a.sblock > bst.sblock || (a.sblock == bst.sblock && a.spos > bst.spos)) best = y;
        }
        Derived t = rec[x];
        rec[x] = rec[best];
        rec[best] = t;
    }
    for (u32 x = 0; x < nrec && !w->failed; x++) {
        const Iv &iv = ivs[rec[x].counter];
        u32 e0 = opt_new_reg(w, rec[x].kind), e1 = opt_new_reg(w, RK_I64), e2 = opt_new_reg(w, rec[x].kind);
        if (w->failed) break;
        // Load p, load the constant, add, store p. Placed directly behind the counter's store,
        // they make both change together, so code later in the round sees a matching pair.
        TacInstr q[4];
        q[0] = opt_instr(TAC_LOAD, e0, rec[x].pos);
        tac_set_a(&q[0], {static_cast<i64>(rec[x].p), TAC_OPND_IMM});
        q[1] = opt_instr(TAC_CONST_INT, e1, rec[x].pos);
        tac_set_a(&q[1], {rec[x].inc, TAC_OPND_IMM});
        q[2] = opt_instr(TAC_ADD, e2, rec[x].pos);
        tac_set_a(&q[2], {e0, TAC_OPND_REG});
        tac_set_b(&q[2], {e1, TAC_OPND_REG});
        q[3] = opt_instr(TAC_STORE, TAC_NONE, rec[x].pos);
        tac_set_a(&q[3], {static_cast<i64>(rec[x].p), TAC_OPND_IMM});
        tac_set_b(&q[3], {e2, TAC_OPND_REG});
        if (!iv_insert(&w->blocks[iv.sblock], iv.spos + 1, q, 4)) w->failed = true;
    }
    return nrec > 0;
}

enum : u32 {
    PT_WALK_BLOCKS = 32,   // blocks the look past a loop's exit may visit
    PT_WALK_STEPS = 512,   // and instructions
};

// Whether no path from block `from` reads r before writing it, found within
// the bounds above (false when they are reached).
static bool dead_from(OptWork *w, u32 from, u32 r) {
    u32 seen[PT_WALK_BLOCKS], todo[PT_WALK_BLOCKS];
    u32 ns = 0, nt = 0, steps = 0;
    seen[ns++] = todo[nt++] = from;
    while (nt) {
        u32 b = todo[--nt];
        const OptList *l = &w->blocks[b];
        bool killed = false;
        for (u32 i = 0; i < l->n && !killed; i++) {
            w->scan_steps++;
            // Giving up answers false, meaning "may be read", which makes the caller leave the
            // loop alone.
            if (++steps > PT_WALK_STEPS) return false;
            u32 u[4];
            u32 c = opt_uses(&l->v[i], u);
            // Reads are tested before the write of the same instruction, so r = r + 1 counts as a
            // read of the old value.
            for (u32 j = 0; j < c; j++)
                if (u[j] == r) return false;
            killed = opt_def(&l->v[i], w->reg_count) == r;
            if (opt_is_term(l->v[i].op)) break;
        }
        // Past a write the old value is gone, so this path's successors need no visit.
        if (killed) continue;
        u32 s[2];
        u32 k = opt_succs(w, b, s);
        for (u32 j = 0; j < k; j++) {
            bool old = false;
            for (u32 q = 0; q < ns && !old; q++) old = seen[q] == s[j];
            if (old) continue;
            if (ns == PT_WALK_BLOCKS) return false;
            seen[ns++] = todo[nt++] = s[j];
        }
    }
    return true;
}

// Reads of r in list l, and the position of the last (TAC_NONE for none).
static u32 reads_in(const OptList *l, u32 r, u32 *last) {
    // Counts operands and not instructions: r * r is two reads.
    u32 n = 0;
    *last = TAC_NONE;
    for (u32 i = 0; i < l->n; i++) {
        u32 u[4];
        u32 c = opt_uses(&l->v[i], u);
        for (u32 j = 0; j < c; j++)
            if (u[j] == r) n++, *last = i;
    }
    return n;
}

static u32 defs_in(const OptList *l, u32 r, u32 nr) {
    u32 n = 0;
    for (u32 i = 0; i < l->n; i++) n += opt_def(&l->v[i], nr) == r;
    return n;
}

// For a loop of one block that uses its counter only to form an address and to test for the end,
// drops the counter and compares pointers. With i from 0 to 100 and c = 8, p starts at base, steps
// by 8 and is compared with base + 800. Apart from running out of room, every reason to refuse is
// checked before the first edit. The order in the block must be multiply, add, body, step,
// compare, branch.
bool pointer_test(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, OptList *hoisted, const OptDefMap *dm) {
    const OptLoop *lp = &loops->loops[k];
    u32 h = lp->header, nr = w->reg_count;
    if (lp->size != 1 || h >= w->block_count) return false;
    OptList *l = &w->blocks[h];
    u32 t = opt_term(l);
    // The multiply, the add, the step and the compare take four places before the branch, so t >=
    // 5 leaves room for at least one access between them.
    if (t == l->n || t < 5 || t + 1 != l->n || l->v[t].op != TAC_BRANCH) return false;
    const TacInstr &br = l->v[t];
    if (!reg_in(tac_a(&br), nr) || br.b_kind != TAC_OPND_IMM || br.b.value != static_cast<i64>(h) || br.extra == h ||
        br.extra >= w->block_count)
        return false;
    u32 exit = br.extra;
    // g = cmp_lt i, n just before the branch; i = add i, one just before that.
    const TacInstr &cmp = l->v[t - 1];
    const TacInstr &inc = l->v[t - 2];
    if (cmp.op != TAC_CMP_LT || cmp.dst != static_cast<u32>(br.a.value) || !reg_in(tac_a(&cmp), nr) || !reg_in(tac_b(&cmp), nr))
        return false;
    u32 i = static_cast<u32>(cmp.a.value), n = static_cast<u32>(cmp.b.value);
    if (inc.op != TAC_ADD || inc.dst != i || !reg_in(tac_a(&inc), nr) || !reg_in(tac_b(&inc), nr)) return false;
    // Takes the operand that is not i. The next test confirms that i really is the other operand,
    // and refuses i + i, where this would pick i itself.
    u32 one = inc.a.value == static_cast<i64>(i) ? static_cast<u32>(inc.b.value) : static_cast<u32>(inc.a.value);
    if (one == i || (inc.a.value != static_cast<i64>(i) && inc.b.value != static_cast<i64>(i))) return false;
    i64 step, nv, cv, i0;
    // Looked up with isa 0: both constants need a single definition in the blocks. The step must
    // be exactly 1, since the pointer then moves by exactly cv per round.
    if (!const_of(def_at(w, dm, hoisted, one, 0), &step) || step != 1 || !const_of(def_at(w, dm, hoisted, n, 0), &nv))
        return false;
    // A register of no recorded kind holds an i64.
    auto kind = [&](u32 r) { return opt_reg_kind(w, r) ? opt_reg_kind(w, r) : static_cast<u32>(RK_I64); };
    u32 ki = kind(i), kn = kind(n);
    if ((ki != RK_I64 && ki != RK_U64) || (kn != RK_I64 && kn != RK_U64)) return false;
    // m = mul i, c first, then a = add m, base (either order of operands).
    const TacInstr &mul = l->v[0];
    const TacInstr &add = l->v[1];
    if (mul.op != TAC_MUL || !reg_in(tac_a(&mul), nr) || !reg_in(tac_b(&mul), nr) || add.op != TAC_ADD || !reg_in(tac_a(&add), nr) ||
        !reg_in(tac_b(&add), nr))
        return false;
    u32 m = mul.dst, a = add.dst;
    u32 cr = mul.a.value == static_cast<i64>(i) ? static_cast<u32>(mul.b.value) : static_cast<u32>(mul.a.value);
    if (cr == i || (mul.a.value != static_cast<i64>(i) && mul.b.value != static_cast<i64>(i))) return false;
    if (add.a.value != static_cast<i64>(m) && add.b.value != static_cast<i64>(m)) return false;
    u32 base = add.a.value == static_cast<i64>(m) ? static_cast<u32>(add.b.value) : static_cast<u32>(add.a.value);
    // A positive factor keeps the order of the values: a larger i means a larger address, so the
    // less-than test can be carried over.
    if (base == m || !const_of(def_at(w, dm, hoisted, cr, 0), &cv) || cv <= 0) return false;
    if (!addr_kind(kind(base)) || !addr_kind(kind(a)) || !addr_kind(kind(m)))
        return false;
    // Each role needs its own register, or one write would change another role's value. Only m and
    // a may be the same register.
    if (m == i || a == i || base == i || base == a || n == i || n == m || n == a || cr == m || cr == a || one == m ||
        one == a)
        return false;
    // The registers' only writes and reads in the block: the ones above, and
    // a read or written through between the add and the step, as an address.
    u32 last;
    // The three reads of i are those of the multiply, the step and the compare. A fourth would
    // need the counter's value, which no longer exists after the rewrite.
    if (defs_in(l, i, nr) != 1 || reads_in(l, i, &last) != 3 || defs_in(l, base, nr) || defs_in(l, n, nr) ||
        defs_in(l, cr, nr) || defs_in(l, one, nr))
        return false;
    if (m != a && (defs_in(l, m, nr) != 1 || reads_in(l, m, &last) != 1 || defs_in(l, a, nr) != 1)) return false;
    // When the add overwrites the product, the register has two writes, one by each instruction.
    if (m == a && defs_in(l, a, nr) != 2) return false;
    u32 through = 0;
    for (u32 q = 2; q < t - 2; q++) {
        const TacInstr &in = l->v[q];
        u32 u[4];
        u32 c = opt_uses(&in, u), mine = 0;
        for (u32 j = 0; j < c; j++) mine += u[j] == a;
        if (!mine) continue;
        // Only the address operand is renamed to p below, so a must not also be the value stored,
        // nor be overwritten by the load.
        bool addr = (in.op == TAC_LOAD_PTR || in.op == TAC_STORE_PTR) && in.a.value == static_cast<i64>(a) && mine == 1 &&
                    in.dst != a;
        if (!addr) return false;
        through++;
    }
    // When m and a are the same register, the add's read of the product counts too; otherwise the
    // accesses must account for all reads of a.
    if (!through || reads_in(l, a, &last) != through + (m == a)) return false;
    // i0: a constant written last in the loop's one entering block.
    u32 entry = opt_loop_entry(w, cfg, loops, k);
    if (entry == TAC_NONE) return false;
    const OptList *el = &w->blocks[entry];
    // Here the counter is a register and not a local, so its start is the last definition in the
    // entering block, not a store.
    u32 ip = opt_last_def(w, entry, opt_term(el), i);
    if (ip == TAC_NONE || !const_of(&el->v[ip], &i0)) return false;
    // Every round reads or writes base + i x c, so while the loop runs these
    // are real addresses, far below the top of the address space; with the
    // span (n - i0) x c in range the pointer test i x c + base < n x c + base,
    // unsigned, holds exactly when i < n does. The loop runs at least once.
    const i64 lim = static_cast<i64>(1) << 62;
    // The division tests nv * cv <= 2^62 without overflowing: with cv = 8, nv may be at most 2^59.
    // As 0 <= i0 < nv, the product i0 * cv is in range as well.
    if (i0 < 0 || i0 >= nv || nv > lim / cv) return false;
    // The loop stops updating i, m and a, so a read after the exit would see an old value. When a
    // and m are the same register one check covers both.
    if (!dead_from(w, exit, i) || !dead_from(w, exit, m) || (a != m && !dead_from(w, exit, a))) return false;
    // p and e are unsigned, which makes the kept less-than compare them as addresses.
    u32 p = opt_new_reg(w, RK_U64), e = opt_new_reg(w, RK_U64), k0 = opt_new_reg(w, RK_I64), k1 = opt_new_reg(w, RK_I64),
        cs = opt_new_reg(w, RK_I64);
    if (w->failed) return false;
    SourcePos pos = mul.pos;
    TacInstr set[5];
    set[0] = opt_instr(TAC_CONST_INT, k0, pos);
    // The start and end offsets are multiplied out here, so the set-up needs only two additions to
    // the base.
    tac_set_a(&set[0], {i0 * cv, TAC_OPND_IMM});
    set[1] = opt_instr(TAC_ADD, p, pos);
    tac_set_a(&set[1], {base, TAC_OPND_REG});
    tac_set_b(&set[1], {k0, TAC_OPND_REG});
    set[2] = opt_instr(TAC_CONST_INT, k1, pos);
    tac_set_a(&set[2], {nv * cv, TAC_OPND_IMM});
    set[3] = opt_instr(TAC_ADD, e, pos);
    tac_set_a(&set[3], {base, TAC_OPND_REG});
    tac_set_b(&set[3], {k1, TAC_OPND_REG});
    set[4] = opt_instr(TAC_CONST_INT, cs, pos);
    tac_set_a(&set[4], {cv, TAC_OPND_IMM});
    for (const TacInstr &in : set)
        if (!emit(hoisted, in, w)) return false;
    // The step and the compare are rewritten in their own slots, which keeps the branch and its
    // register unchanged.
    TacInstr &st = l->v[t - 2];
    SourcePos spos = st.pos;
    st = opt_instr(TAC_ADD, p, spos);
    tac_set_a(&st, {p, TAC_OPND_REG});
    tac_set_b(&st, {cs, TAC_OPND_REG});
    tac_set_a(&l->v[t - 1], {p, TAC_OPND_REG});
    tac_set_b(&l->v[t - 1], {e, TAC_OPND_REG});
    for (u32 q = 2; q < t - 2; q++)
        if (l->v[q].a_kind == TAC_OPND_REG && l->v[q].a.value == static_cast<i64>(a)) l->v[q].a.value = p;
    // The add at 1 goes before the multiply at 0, so that removing one does not shift the other
    // first.
    iv_erase(l, 1);
    iv_erase(l, 0);
    return true;
}

// A cheap look at opcodes and positions that pointer_test also demands. False means it would
// refuse all the loops; true only means that one has the outer shape.
bool opt_pointer_test_may_change(const OptWork *w, const OptLoops *loops) {
    for (u32 k = 0; k < loops->count; k++) {
        const OptLoop *lp = &loops->loops[k];
        if (lp->size != 1 || lp->header >= w->block_count) continue;
        const OptList *l = &w->blocks[lp->header];
        u32 n = l->n;
        // Six instructions here match t >= 5 there, with the branch in the last place.
        if (n >= 6 && l->v[n - 1].op == TAC_BRANCH && l->v[n - 2].op == TAC_CMP_LT && l->v[n - 3].op == TAC_ADD &&
            l->v[0].op == TAC_MUL && l->v[1].op == TAC_ADD)
            return true;
    }
    return false;
}

// Uses of r over the whole function and the hoisted list: from the kept
// counts when the driver keeps them.
static u32 uses_of(OptWork *w, const OptList *hoisted, u32 r) {
    u32 n = 0;
    bool kept = w->uses && r < w->uses_n;
    if (kept) n = w->uses[r];
    // Index block_count stands for the hoisted list. With kept counts the loop starts there, so
    // the blocks' reads come from the count and only the hoisted ones are looked for.
    for (u32 b = kept ? w->block_count : 0; b <= w->block_count; b++) {
        const OptList *l = b < w->block_count ? &w->blocks[b] : hoisted;
        for (u32 i = 0; i < l->n; i++) {
            if (b < w->block_count) w->scan_steps++;
            u32 u[4];
            u32 k = opt_uses(&l->v[i], u);
            for (u32 j = 0; j < k; j++) n += u[j] == r;
        }
    }
    return n;
}

// The one definition of r, in the blocks or the hoisted list; null when r has
// none or several. With the driver's counts, the blocks' one is found from
// the map.
static const TacInstr *only_def(OptWork *w, const OptList *hoisted, const OptDefMap *dm, u32 r) {
    const TacInstr *found = nullptr;
    u32 n = 0;
    for (u32 i = 0; i < hoisted->n; i++)
        if (opt_def(&hoisted->v[i], w->reg_count) == r) {
            found = &hoisted->v[i];
            n++;
        }
    if (w->uses && dm) {
        u32 d = opt_defs(w, r);
        // Definitions in the hoisted list and in the blocks are added up: one in each place makes
        // two, and the value is then not unique.
        if (n + d != 1) return nullptr;
        if (n == 1) return found;
        // If the map does not deliver the instruction, the full scan below decides.
        if (const TacInstr *in = opt_defmap_only(w, dm, r)) return in;
    }
    found = nullptr;
    n = 0;
    for (u32 b = 0; b <= w->block_count; b++) {
        const OptList *l = b < w->block_count ? &w->blocks[b] : hoisted;
        for (u32 i = 0; i < l->n; i++) {
            if (b < w->block_count) w->scan_steps++;
            if (opt_def(&l->v[i], w->reg_count) == r) {
                found = &l->v[i];
                n++;
            }
        }
    }
    return n == 1 ? found : nullptr;
}

// Turns a loop that counts w from 0 while w < n into one that counts a new local s down to 0, for
// a w that serves nothing but the test and its own step. With n = 5, w runs 0 to 4 and s runs 5 to
// 1, five rounds either way. The block edits are made last and change instructions in place, so no
// position in the blocks moves.
bool count_down(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, OptList *hoisted, const OptDefMap *dm) {
    const OptLoop *lp = &loops->loops[k];
    u32 h = lp->header, nr = w->reg_count, nl = w->local_count;
    OptList *hl = &w->blocks[h];
    u32 t = opt_term(hl);
    if (t == hl->n || t == 0 || hl->v[t].op != TAC_BRANCH) return false;
    const TacInstr &br = hl->v[t];
    if (!reg_in(tac_a(&br), nr) || br.b_kind != TAC_OPND_IMM || br.b.value < 0 || br.b.value >= w->block_count) return false;
    // The branch must continue the loop when the test holds and leave it otherwise; the reverse
    // arrangement is refused.
    if (!opt_in_loop(lp, static_cast<u32>(br.b.value)) || br.extra >= loops->bits || opt_in_loop(lp, br.extra)) return false;
    u32 g = static_cast<u32>(br.a.value);
    u32 cp = opt_last_def(w, h, t, g);
    if (cp == TAC_NONE || hl->v[cp].op != TAC_CMP_LT) return false;
    const TacInstr &cmp = hl->v[cp];
    if (!reg_in(tac_a(&cmp), nr) || !reg_in(tac_b(&cmp), nr)) return false;
    u32 o = static_cast<u32>(cmp.a.value), n = static_cast<u32>(cmp.b.value);
    // The left side of the comparison must be a load of the counter's local in the header itself,
    // before the compare. That load is later pointed at the new local.
    u32 op = opt_last_def(w, h, cp, o);
    if (op == TAC_NONE || hl->v[op].op != TAC_LOAD) return false;
    i64 wl = hl->v[op].a.value;
    if (wl < 0 || wl >= nl || w->addr_taken[wl]) return false;
    u32 wk = opt_local_kind(w, static_cast<u32>(wl));
    if (wk != RK_I64 && wk != RK_U64) return false;
    if (opt_reg_kind(w, o) != wk) return false;  // the comparison reads the local's own kind
    // n: loaded in h from an invariant local, or not defined in the loop at all.
    u32 np = opt_last_def(w, h, cp, n), cl = TAC_NONE;
    if (np != TAC_NONE) {
        const TacInstr &nd = hl->v[np];
        if (nd.op != TAC_LOAD || nd.a.value < 0 || nd.a.value >= nl || w->addr_taken[nd.a.value]) return false;
        cl = static_cast<u32>(nd.a.value);
        // The limit is going to be read once, ahead of the loop, so a store to its local in the
        // body would make that reading out of date.
        for (u32 bi = 0; bi < lp->size; bi++) {
            u32 b = opt_body_block(w, lp, bi);
            if (b >= w->block_count) continue;
            for (u32 i = 0; i < w->blocks[b].n; i++)
                if (w->blocks[b].v[i].op == TAC_STORE && w->blocks[b].v[i].a.value == cl) return false;
        }
    } else {
        for (u32 bi = 0; bi < lp->size; bi++) {
            u32 b = opt_body_block(w, lp, bi);
            if (b >= w->block_count) continue;
            for (u32 i = 0; i < w->blocks[b].n; i++)
                if (opt_def(&w->blocks[b].v[i], nr) == n) return false;
        }
    }
    u32 a = opt_reg_kind(w, n);
    // One unsigned side is enough to treat the comparison as unsigned, which decides below whether
    // the starting count needs a clamp.
    bool uns = wk == RK_U64 || a == RK_U64;
    if (!uns && a != RK_I64) return false;
    // w: loaded twice, stored once in the body, by D = G + J with J one.
    // With the driver's load counts only the body is looked at: a load
    // outside it is never in the block of the body's store.
    u32 loads = 0, stores = 0, ob = TAC_NONE, oi = 0, sb = 0, si = 0;
    bool counted = w->loads && static_cast<u64>(wl) < w->loads_n;
    // The two loads are the one for the test and the one for the step. A third would read w for
    // some other purpose, where the reversed count would give the wrong number.
    if (counted && w->loads[wl] != 2) return false;
    for (u32 bi = 0, b; counted ? bi < lp->size : bi < w->block_count; bi++) {
        if (counted) {
            b = opt_body_block(w, lp, bi);
            if (b >= w->block_count) continue;
        } else {
            b = bi;
        }
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            if (!counted) w->scan_steps++;
            if (in->a.value != wl) continue;
            if (in->op == TAC_LOAD) {
                loads++;
                // Remembers the load that is not the header's test, which has to be the one
                // feeding the step.
                if (!(b == h && i == op)) ob = b, oi = i;
            } else if (in->op == TAC_STORE && b < loops->bits && opt_in_loop(lp, b)) {
                // Stores outside the loop are not counted; the one that sets the start is examined
                // further down.
                stores++;
                sb = b, si = i;
            }
        }
    }
    // Load and store must share a block, in that order, so that each step reads the value it
    // replaces.
    if (loads != 2 || stores != 1 || ob != sb || oi >= si) return false;
    const TacInstr &st = w->blocks[sb].v[si];
    if (!reg_in(tac_b(&st), nr)) return false;
    u32 D = static_cast<u32>(st.b.value), G = w->blocks[ob].v[oi].dst;
    u32 dp = opt_last_def(w, sb, si, D);
    if (dp == TAC_NONE || dp < oi) return false;
    const TacInstr &ad = w->blocks[sb].v[dp];
    // G must be the left operand: the add becomes a subtraction in place, and G - J counts down
    // while J - G would not.
    if (ad.op != TAC_ADD || !reg_in(tac_a(&ad), nr) || !reg_in(tac_b(&ad), nr) || static_cast<u32>(ad.a.value) != G) return false;
    if (opt_last_def(w, sb, dp, G) != oi) return false;
    u32 J = static_cast<u32>(ad.b.value);
    const TacInstr *jd = only_def(w, hoisted, dm, J);
    i64 one;
    if (!const_of(jd, &one) || one != 1) return false;
    // The loaded, added and compared values all change meaning, so each must have the matched
    // instruction as its single reader.
    if (uses_of(w, hoisted, o) != 1 || uses_of(w, hoisted, g) != 1 || uses_of(w, hoisted, G) != 1 ||
        uses_of(w, hoisted, D) != 1)
        return false;
    // Entered from one block whose last store to w is a constant 0.
    u32 entry = opt_loop_entry(w, cfg, loops, k);
    if (entry == TAC_NONE) return false;
    bool zero = false;
    const OptList *el = &w->blocks[entry];
    // The last store before the terminator decides. If it is not a constant 0 the search ends
    // there and the loop is refused.
    for (u32 q = opt_term(el); q-- > 0;) {
        const TacInstr *s0 = &el->v[q];
        if (s0->op != TAC_STORE || s0->a.value != wl) continue;
        i64 z;
        zero = reg_in(tac_b(s0), nr) && const_of(only_def(w, hoisted, dm, static_cast<u32>(s0->b.value)), &z) && z == 0;
        break;
    }
    if (!zero) return false;
    // The old local keeps its initial store, but both of its loads move to s, so its value is no
    // longer read.
    u32 s = opt_new_local(w, wk);
    u32 x0 = opt_new_reg(w, RK_I64), x1 = opt_new_reg(w, RK_BOOL), x2 = opt_new_reg(w, RK_I64),
        x3 = opt_new_reg(w, RK_I64), x4 = opt_new_reg(w, wk);
    u32 x5 = cl != TAC_NONE ? opt_new_reg(w, a) : TAC_NONE;
    if (w->failed) return false;
    SourcePos pos = cmp.pos;
    u32 nn = n;
    // The limit's register is defined in the header, inside the loop, so the set-up reads the
    // local into a register of its own.
    if (cl != TAC_NONE) {
        TacInstr l5 = opt_instr(TAC_LOAD, x5, pos);
        tac_set_a(&l5, {static_cast<i64>(cl), TAC_OPND_IMM});
        if (!emit(hoisted, l5, w)) return false;
        nn = x5;
    }
    TacInstr ss = opt_instr(TAC_STORE, TAC_NONE, pos);
    tac_set_a(&ss, {static_cast<i64>(s), TAC_OPND_IMM});
    if (uns) {
        tac_set_b(&ss, {nn, TAC_OPND_REG});
    } else {
        // A signed limit is clamped to max(n, 0) without a branch, as n * (n > 0): 7 gives 7 * 1 =
        // 7, and -3 gives -3 * 0 = 0. Unclamped, a start of -3 would count away from zero instead
        // of running no rounds.
        TacInstr c0 = opt_instr(TAC_CONST_INT, x0, pos);
        tac_set_a(&c0, {0, TAC_OPND_IMM});
        TacInstr gt = opt_instr(TAC_CMP_GT, x1, pos);
        tac_set_a(&gt, {nn, TAC_OPND_REG});
        tac_set_b(&gt, {x0, TAC_OPND_REG});
        TacInstr cs = opt_instr(TAC_CAST, x2, pos);
        tac_set_a(&cs, {x1, TAC_OPND_REG});
        // The source kind plus 256 times the target kind: the truth value becomes the i64 factor 0
        // or 1.
        cs.extra = RK_BOOL + 256 * RK_I64;
        TacInstr mu = opt_instr(TAC_MUL, x3, pos);
        tac_set_a(&mu, {nn, TAC_OPND_REG});
        tac_set_b(&mu, {x2, TAC_OPND_REG});
        if (!emit(hoisted, c0, w) || !emit(hoisted, gt, w) || !emit(hoisted, cs, w) || !emit(hoisted, mu, w)) return false;
        tac_set_b(&ss, {x3, TAC_OPND_REG});
    }
    // The zero compared against is set once ahead of the loop, so the limit's register is not
    // needed by the test any more.
    TacInstr c4 = opt_instr(TAC_CONST_INT, x4, pos);
    tac_set_a(&c4, {0, TAC_OPND_IMM});
    if (!emit(hoisted, ss, w) || !emit(hoisted, c4, w)) return false;
    hl->v[op].a.value = s;
    // Not-equal is enough because s starts at zero or above and falls by exactly 1, so it cannot
    // step over 0.
    hl->v[cp].op = TAC_CMP_NE;
    tac_set_b(&hl->v[cp], {x4, TAC_OPND_REG});
    w->blocks[ob].v[oi].a.value = s;
    // The operands stay as they were, so D = G + 1 becomes D = G - 1, and the load and store on
    // either side now use s.
    w->blocks[sb].v[dp].op = TAC_SUB;
    w->blocks[sb].v[si].a.value = s;
    return true;
}
