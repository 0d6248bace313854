// Range-check fusion and float division by a power of two.
#include "opt_arith.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

// Value of the const_int that last defines r before `before` in block b.
static bool const_before(const OptWork *w, u32 b, u32 before, u32 r, i64 *out) {
    u32 p = opt_last_def(w, b, before, r);
    if (p == TAC_NONE) return false;
    const TacInstr *d = &w->blocks[b].v[p];
    if (d->op != TAC_CONST_INT || d->a_kind != TAC_OPND_IMM) return false;
    *out = d->a.value;
    return true;
}

// The local r was loaded from, last before `before` in block b, with no store
// to it after the load; TAC_NONE otherwise.
static u32 local_before(const OptWork *w, u32 b, u32 before, u32 r) {
    u32 p = opt_last_def(w, b, before, r);
    if (p == TAC_NONE) return TAC_NONE;
    const TacInstr *d = &w->blocks[b].v[p];
    if (d->op != TAC_LOAD || d->a_kind != TAC_OPND_IMM || d->a.value < 0 || d->a.value >= w->local_count)
        return TAC_NONE;
    u32 l = static_cast<u32>(d->a.value);
    // Only direct stores to the local are noticed here. A write through a pointer is not, so
    // opt_fuse_range_checks also refuses a local whose address is taken.
    for (u32 i = p + 1; i < before; i++) {
        const TacInstr *s = &w->blocks[b].v[i];
        if (s->op == TAC_STORE && s->a.value == l) return TAC_NONE;
    }
    return l;
}

// The range test comes before the callers' casts to u32, so a negative or oversized value cannot
// wrap into a valid register number.
static bool reg_operand(const TacOperand &o, u32 n) { return o.kind == TAC_OPND_REG && o.value >= 0 && o.value < n; }

// A kind whose registers hold the full 64-bit value (no stray upper bits to
// normalise): the fused subtraction works on raw register bits.
static bool wide_kind(u32 k) { return k == RK_I64 || k == RK_U64; }
// Used for the bounds of a range check. Their values are read from const_int immediates and their
// registers do not appear in the fused code, so kind 0 is accepted here, while the tested value
// itself must pass wide_kind.
static bool wide_or_untyped(u32 k) { return k == 0 || wide_kind(k); }

// Whether every register that block b defines before position `end` is read
// only inside b (uses: the function's use counts per register).
static bool defs_stay_inside(const OptWork *w, u32 b, u32 end, const u32 *uses, u32 n_uses) {
    const OptList *l = &w->blocks[b];
    for (u32 i = 0; i <= end && i < l->n; i++) {
        u32 d = opt_def(&l->v[i], w->reg_count);
        if (d == TAC_NONE) continue;
        // A register created after the uses were counted has no entry, so it is refused instead of
        // being read past the array.
        if (d >= n_uses) return false;
        // Counts reads in the whole block, also those after `end`. If uses[d] is 3 and only 2
        // reads are found here, one reader lies elsewhere and the answer is false.
        u32 inside = 0;
        for (u32 k = 0; k < l->n; k++) {
            u32 u[4];
            u32 nu = opt_uses(&l->v[k], u);
            for (u32 z = 0; z < nu; z++) inside += u[z] == d;
        }
        if (inside != uses[d]) return false;
    }
    return true;
}

// Predecessors of every block, counted; null when memory runs out. The
// passes below count them when the first candidate needs them (before they
// change anything), so a function without one is not walked for them.
static u32 *pred_counts(const OptWork *w) {
    u32 n = w->block_count;
    u32 *preds = static_cast<u32 *>(opt_calloc(n + 1, sizeof(u32)));
    if (!preds) return nullptr;
    for (u32 b = 0; b < n; b++) {
        u32 s[2];
        u32 k = opt_succs(w, b, s);
        for (u32 j = 0; j < k; j++) preds[s[j]]++;
    }
    return preds;
}

// Turns two nested constant bound checks into one unsigned comparison. B1 tests the lower bound
// and goes on to B2, which tests the upper one; both fail to the same block e. With inclusive
// bounds the pair equals x - lo <= hi - lo in unsigned arithmetic, because a value below lo wraps
// to a huge difference. For 5 <= x <= 9 the test is x - 5 <= 4: x = 7 gives 2 and passes, x = 3
// gives 2^64 - 2 and fails. Returns the number of pairs fused.
u32 opt_fuse_range_checks(OptWork *w) {
    u32 n = w->block_count;
    u32 n_uses = w->reg_count;
    u32 *preds = nullptr;
    u32 *uses = nullptr;  // counted when the first pair of checks is found
    u32 fused = 0;
    for (u32 b1 = 0; b1 < n && !w->failed; b1++) {
        OptList *l1 = &w->blocks[b1];
        u32 t1 = opt_term(l1);
        if (t1 == l1->n || t1 == 0 || l1->v[t1].op != TAC_BRANCH) continue;
        // The branch and the comparison are copied, since erasing and inserting in l1 shifts the
        // instructions while their fields are still needed.
        TacInstr br1 = l1->v[t1];
        TacInstr c1 = l1->v[t1 - 1];
        if (c1.op != TAC_CMP_GT && c1.op != TAC_CMP_GE) continue;
        if (!reg_operand(tac_a(&br1), w->reg_count) || c1.dst != br1.a.value) continue;
        if (!reg_operand(tac_a(&c1), w->reg_count) || !reg_operand(tac_b(&c1), w->reg_count)) continue;
        if (br1.b_kind != TAC_OPND_IMM || br1.b.value < 0 || br1.b.value >= n) continue;
        // `b` holds the target taken when the comparison is true and `extra` the one taken when it
        // is false, so e is the out-of-range exit.
        u32 b2 = static_cast<u32>(br1.b.value), e = br1.extra;
        if (b2 == b1 || b2 == e || e >= n) continue;
        if (!preds && !(preds = pred_counts(w))) break;
        if (preds[b2] != 1) continue;
        OptList *l2 = &w->blocks[b2];
        u32 t2 = opt_term(l2);
        if (t2 == l2->n || t2 == 0 || l2->v[t2].op != TAC_BRANCH) continue;
        const TacInstr &br2 = l2->v[t2];
        const TacInstr &c2 = l2->v[t2 - 1];
        if (c2.op != TAC_CMP_LT && c2.op != TAC_CMP_LE) continue;
        if (!reg_operand(tac_a(&br2), w->reg_count) || c2.dst != br2.a.value) continue;
        if (!reg_operand(tac_a(&c2), w->reg_count) || !reg_operand(tac_b(&c2), w->reg_count)) continue;
        // The fused comparison has a single failing exit, so both checks must fail to the same
        // block.
        if (br2.extra != e || br2.b_kind != TAC_OPND_IMM || br2.b.value == e || br2.b.value < 0 || br2.b.value >= n)
            continue;
        u32 tgt = static_cast<u32>(br2.b.value);
        // Whatever precedes B2's comparison is skipped after the fusion. Loads and constants can
        // be dropped; a store or a call there would be lost.
        bool plain = true;
        for (u32 i = 0; i + 1 < t2 && plain; i++)
            plain = l2->v[i].op == TAC_LOAD || l2->v[i].op == TAC_CONST_INT;
        if (!plain) continue;
        // B2 no longer runs once fused: nothing outside it may read what it defines.
        if (!uses && !(uses = opt_use_counts(w, nullptr))) break;
        if (!defs_stay_inside(w, b2, t2, uses, n_uses)) continue;
        u32 x = static_cast<u32>(c1.a.value), x2 = static_cast<u32>(c2.a.value);
        u32 bb1 = static_cast<u32>(c1.b.value), bb2 = static_cast<u32>(c2.b.value);
        u32 kx = opt_reg_kind(w, x);
        // Only full-width values: a narrow register may carry stray upper bits
        // that the comparisons normalise away but a subtraction would not.
        if (!wide_kind(kx) || opt_reg_kind(w, x2) != kx) continue;
        if (!wide_or_untyped(opt_reg_kind(w, bb1)) || !wide_or_untyped(opt_reg_kind(w, bb2))) continue;
        // A check counts as unsigned as soon as either operand is U64. Both must use the same
        // ordering, because lo..hi is one contiguous range only within a single ordering.
        bool uns1 = kx == RK_U64 || opt_reg_kind(w, bb1) == RK_U64;
        bool uns2 = kx == RK_U64 || opt_reg_kind(w, bb2) == RK_U64;
        if (uns1 != uns2) continue;
        if (x == x2) {
            // x must still hold B1's value at B2's comparison.
            if (opt_last_def(w, b2, t2 - 1, x) != TAC_NONE) continue;
        } else {
            // Different registers are accepted when both were loaded from the same local with no
            // store in between, since they then hold the same value. B2 has already been shown to
            // contain no stores before its comparison.
            u32 la = local_before(w, b1, t1 - 1, x), lb = local_before(w, b2, t2 - 1, x2);
            if (la == TAC_NONE || la != lb || w->addr_taken[la]) continue;
        }
        i64 lo, hi;
        if (!const_before(w, b1, t1 - 1, bb1, &lo) || !const_before(w, b2, t2 - 1, bb2, &hi)) continue;
        // Strict bounds become inclusive: x > 4 gives lo = 5 and x < 10 gives hi = 9. A check that
        // no value can pass, such as x greater than the maximum, has no inclusive form and is left
        // alone.
        if (c1.op == TAC_CMP_GT) {
            if (uns1 ? static_cast<u64>(lo) == ~0ull : lo == INT64_MAX) continue;
            lo = static_cast<i64>(static_cast<u64>(lo) + 1);
        }
        if (c2.op == TAC_CMP_LT) {
            if (uns1 ? hi == 0 : hi == INT64_MIN) continue;
            hi = static_cast<i64>(static_cast<u64>(hi) - 1);
        }
        // An empty range must not be fused: lo = 9 and hi = 5 would give the width 2^64 - 4 and
        // accept nearly every value. Equal bounds are fine, with width 0 accepting exactly one
        // value.
        if (uns1 ? static_cast<u64>(hi) < static_cast<u64>(lo) : hi < lo) continue;
        // The difference and the width are U64 even when x is signed, which makes the new
        // comparison unsigned.
        u32 r0 = opt_new_reg(w, RK_I64), r1 = opt_new_reg(w, RK_U64), r2 = opt_new_reg(w, RK_U64),
            r3 = opt_new_reg(w, RK_BOOL);
        if (w->failed) break;
        TacInstr q[4];
        q[0] = opt_instr(TAC_CONST_INT, r0, c1.pos);
        tac_set_a(&q[0], {lo, TAC_OPND_IMM});
        q[1] = opt_instr(TAC_SUB, r1, c1.pos);
        tac_set_a(&q[1], {x, TAC_OPND_REG});
        tac_set_b(&q[1], {r0, TAC_OPND_REG});
        q[2] = opt_instr(TAC_CONST_INT, r2, c1.pos);
        // Subtracting as u64 avoids signed overflow: INT64_MIN..INT64_MAX has the width 2^64 - 1.
        tac_set_a(&q[2], {static_cast<i64>(static_cast<u64>(hi) - static_cast<u64>(lo)), TAC_OPND_IMM});
        q[3] = opt_instr(TAC_CMP_LE, r3, c1.pos);
        tac_set_a(&q[3], {r1, TAC_OPND_REG});
        tac_set_b(&q[3], {r2, TAC_OPND_REG});
        u32 at = t1 - 1;
        // When the branch is the only reader of the old comparison, the new code takes its place.
        // Otherwise the comparison stays and the new code goes between it and the branch.
        if (c1.dst < w->reg_count && uses[c1.dst] == 1) {
            iv_erase(l1, at);
        } else {
            at = t1;
        }
        if (!iv_insert(l1, at, q, 4)) {
            w->failed = true;
            break;
        }
        // Keep the use counts of the original registers exact for the checks above.
        if (at == t1 - 1) {
            // The erased comparison read x and bb1 while the new subtraction reads x again, so
            // only bb1 loses a reader. If the comparison stayed, x gains one instead.
            if (bb1 < n_uses) uses[bb1]--;
        } else if (x < n_uses) {
            uses[x]++;
        }
        if (c1.dst < n_uses) uses[c1.dst]--;
        // The branch follows the four new instructions in both cases. Its `extra` still names e,
        // so only the condition and the taken target change.
        TacInstr *nb = &l1->v[at + 4];
        nb->a.value = r3;
        nb->b.value = tgt;
        // Later iterations test these counts again, so they must follow the redirected edge.
        preds[b2]--;
        preds[tgt]++;
        fused++;
    }
    opt_free(preds);
    opt_free(uses);
    return fused;
}

// Replaces x / c by x * (1 / c) when c is a power of two whose reciprocal is a normal number. The
// reciprocal is then exact, so the product rounds the same value as the quotient. True means the
// division was rewritten; *inserted tells the caller that a constant was put in front of it, which
// moves the multiplication to i + 1.
bool opt_float_div_pow2(OptWork *w, u32 b, u32 i, u32 *uses, bool *inserted) {
    *inserted = false;
    OptList *l = &w->blocks[b];
    TacInstr *d = &l->v[i];
    if (d->op != TAC_DIV || d->dst >= w->reg_count) return false;
    u32 k = opt_reg_kind(w, d->dst);
    if (k != RK_F32 && k != RK_F64) return false;
    if (!reg_operand(tac_a(d), w->reg_count) || !reg_operand(tac_b(d), w->reg_count)) return false;
    u32 c = static_cast<u32>(d->b.value);
    // The constant's bits are interpreted in the format of k, so dividend, divisor and result must
    // share that kind.
    if (opt_reg_kind(w, c) != k || opt_reg_kind(w, static_cast<u32>(d->a.value)) != k) return false;
    if (c >= w->input_regs || opt_defs(w, c) != 1) return false;
    // The constant's single definition, looked for earlier in this block only
    // (a search of the whole function per division would make the walk quadratic).
    u32 dp = opt_last_def(w, b, i, c);
    TacInstr *def = dp == TAC_NONE ? nullptr : &l->v[dp];
    if (!def || def->op != TAC_CONST_INT || def->a_kind != TAC_OPND_IMM) return false;
    u64 bits = static_cast<u64>(def->a.value), rec;
    if (k == RK_F32) {
        u32 v = static_cast<u32>(bits);
        // Sign and fraction bits must be clear, which leaves a positive power of two with exponent
        // field E; zero and infinity share that shape and are refused. The reciprocal's field is
        // 254 - E, so E may be at most 253 for it to stay normal. For example 8.0 is 0x41000000,
        // and 0x7F000000 - 0x41000000 = 0x3E000000 is 0.125.
        if ((v & 0x807FFFFFu) != 0 || v == 0 || v == 0x7F800000u || v > 0x7E800000u) return false;
        rec = 0x7F000000u - v;
    } else {
        // The same test for 64 bits, with reciprocal field 2046 - E and E at most 2045. 8.0 is
        // 0x4020000000000000 and gives 0x3FC0000000000000, which is 0.125.
        if ((bits & 0x800FFFFFFFFFFFFFull) != 0 || bits == 0 || bits == 0x7FF0000000000000ull ||
            bits > 0x7FD0000000000000ull)
            return false;
        rec = 0x7FE0000000000000ull - bits;
    }
    // The division is the constant's only reader, so its single definition can be changed in
    // place.
    if (uses[c] == 1) {
        def->a.value = static_cast<i64>(rec);
        l->v[i].op = TAC_MUL;
        return true;
    }
    // Other readers still need the original constant, so the reciprocal gets a register of its
    // own.
    u32 nr = opt_new_reg(w, k);
    if (nr == TAC_NONE) return false;
    TacInstr ci = opt_instr(TAC_CONST_INT, nr, l->v[i].pos);
    tac_set_a(&ci, {static_cast<i64>(rec), TAC_OPND_IMM});
    if (!iv_insert(l, i, &ci, 1)) {
        w->failed = true;
        return false;
    }
    uses[c]--;
    // The insertion shifted the instructions, so the division is fetched again at its new index.
    TacInstr *m = &l->v[i + 1];
    m->op = TAC_MUL;
    m->b.value = nr;
    *inserted = true;
    return true;
}

// Whether an instruction of a side block can run ahead of the predecessor's comparison, even when
// that side is not taken. Division and remainder fall to the default case: a zero divisor could
// make them fail on a path that never ran them.
static bool hoistable(const OptWork *w, const TacInstr *in, u32 cmp_dst) {
    u32 d = in->dst;
    if (!opt_defines(in->op) || d >= w->reg_count || !opt_int_kind(opt_reg_kind(w, d))) return false;
    // Executed on both paths now: the register must belong to this block
    // alone, and nothing may read the comparison that it now precedes.
    if (opt_defs(w, d) != 1 || d < w->f->param_count) return false;
    if ((in->a_kind == TAC_OPND_REG && static_cast<u32>(in->a.value) == cmp_dst) ||
        (in->b_kind == TAC_OPND_REG && static_cast<u32>(in->b.value) == cmp_dst))
        return false;
    switch (in->op) {
    case TAC_CONST_INT:
        return true;
    case TAC_ADD: case TAC_SUB: case TAC_AND: case TAC_OR: case TAC_XOR:
        return reg_operand(tac_a(in), w->reg_count) && reg_operand(tac_b(in), w->reg_count);
    case TAC_LOAD:
        // The load moves past no store, since the hoisted prefix and the comparison contain none,
        // so it reads the same value as before.
        return in->a.value >= 0 && in->a.value < w->local_count && !w->addr_taken[in->a.value];
    case TAC_CAST:
        return reg_operand(tac_a(in), w->reg_count) && opt_int_kind(in->extra & 0xFF) && opt_int_kind((in->extra >> 8) & 0xFF);
    default:
        return false;
    }
}

// Moves the computing part of a conditional side block into the block that branches to it. If S
// holds load, add, store and a jump to J, the load and the add go before the comparison in P, and
// S keeps the store and the jump. Locals still change only on the path through S, and the moved
// results go to registers defined nowhere else. Returns the number of side blocks shortened.
u32 opt_hoist_branch_blocks(OptWork *w) {
    u32 n = w->block_count;
    u32 *preds = nullptr;
    u32 done = 0;
    for (u32 p = 0; p < n && !w->failed; p++) {
        OptList *pl = &w->blocks[p];
        u32 t = opt_term(pl);
        if (t == pl->n || t == 0 || pl->v[t].op != TAC_BRANCH) continue;
        const TacInstr &br = pl->v[t];
        const TacInstr &cmp = pl->v[t - 1];
        if (cmp.op < TAC_CMP_EQ || cmp.op > TAC_CMP_GE || !reg_operand(tac_a(&br), w->reg_count) || cmp.dst != br.a.value)
            continue;
        if (br.b_kind != TAC_OPND_IMM || br.b.value < 0 || br.b.value >= n || br.extra >= n) continue;
        // Either target may be the side block, provided it jumps to the other one: an `if` without
        // an `else`.
        u32 targets[2] = {br.extra, static_cast<u32>(br.b.value)};
        for (int side = 0; side < 2; side++) {
            u32 sb = targets[side], j = targets[1 - side];
            if (sb == p || sb == j) continue;
            if (!preds && !(preds = pred_counts(w))) break;
            // Another edge into the side block would arrive without the moved instructions having
            // run.
            if (preds[sb] != 1) continue;
            OptList *sl = &w->blocks[sb];
            u32 st = opt_term(sl);
            if (st == sl->n || st == 0 || sl->v[st].op != TAC_JUMP || sl->v[st].a.value != j) continue;
            u32 nc = 0;
            while (nc < st && nc < 5 && hoistable(w, &sl->v[nc], cmp.dst)) nc++;
            // The scan goes up to five so that a prefix longer than four shows as nc = 5 and is
            // refused instead of being split.
            if (nc == 0 || nc > 4) continue;
            u32 ns = 0;
            // After the prefix only stores may follow up to the jump. A load behind a store, for
            // instance, rejects the block.
            bool ok = true;
            for (u32 i = nc; i < st && ok; i++) {
                const TacInstr &s2 = sl->v[i];
                ok = s2.op == TAC_STORE && s2.a.value >= 0 && s2.a.value < w->local_count && !w->addr_taken[s2.a.value] &&
                     reg_operand(tac_b(&s2), w->reg_count) && opt_int_kind(opt_reg_kind(w, static_cast<u32>(s2.b.value)));
                ns++;
            }
            if (!ok || ns == 0 || ns > 4) continue;
            // Inserting at t - 1 keeps the comparison directly before the branch, the adjacency
            // that this pass and opt_fuse_range_checks look for.
            if (!iv_insert(pl, t - 1, sl->v, nc)) {
                w->failed = true;
                break;
            }
            // The stores and the jump slide down over the moved prefix. No edge changes, so the
            // predecessor counts stay valid.
            memmove(sl->v, sl->v + nc, (sl->n - nc) * sizeof(TacInstr));
            sl->n -= nc;
            done++;
            // `cmp` and `br` refer into pl, whose instructions have just shifted, so the other
            // side is not tried.
            break;
        }
    }
    opt_free(preds);
    return done;
}

// Checks the half-open range from..to, clamped to the list's length, for direct stores only;
// bounded_mods tests addr_taken separately.
static bool stores_local(const OptList *l, u32 local, u32 from, u32 to) {
    if (to > l->n) to = l->n;
    for (u32 i = from; i < to; i++)
        if (l->v[i].op == TAC_STORE && l->v[i].a.value == local) return true;
    return false;
}

// Only full 64-bit unsigned values: a narrow register may carry stray upper
// bits that the remainder and the comparison normalise but the product not.
static bool u64_reg(const OptWork *w, u32 r) { return opt_reg_kind(w, r) == RK_U64; }

// Rewrites d = (h + 1) % m as d = a * (a != m), where a = h + 1. This rests on h < m, for which a
// guarding branch is looked up among the dominators: a is then at most m, so the remainder is a
// itself, or 0 when a equals m. With m = 7, h = 3 gives 4 * 1 = 4 and h = 6 gives 7 * 0 = 0. The
// same condition rules out m = 0 and overflow of h + 1. Returns the number of remainders
// rewritten.
u32 bounded_mods(OptWork *w, const OptCfg *cfg) {
    u32 n = w->reg_count;
    // Only a remainder of 64-bit unsigned registers is rewritten: a function
    // without one needs none of the tables below.
    bool any = false;
    for (u32 b = 0; b < w->block_count && !any; b++)
        for (u32 i = 0; i < w->blocks[b].n && !any; i++) {
            const TacInstr &md = w->blocks[b].v[i];
            any = md.op == TAC_MOD && md.dst < n && u64_reg(w, md.dst);
        }
    if (!any) return 0;
    u32 *dblk = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u32 *dpos = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u8 *seen = static_cast<u8 *>(opt_calloc(w->block_count + 1, 1));
    u32 *stack = static_cast<u32 *>(opt_malloc((w->block_count + 1) * sizeof(u32)));
    u32 done = 0;
    if (!dblk || !dpos || !seen || !stack) goto out;
    for (u32 r = 0; r < n; r++) dblk[r] = dpos[r] = TAC_NONE;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            u32 d = opt_def(&w->blocks[b].v[i], n);
            // Registers with several definitions keep TAC_NONE, so def() below returns null for
            // them.
            if (d != TAC_NONE && opt_defs(w, d) == 1) dblk[d] = b, dpos[d] = i;
        }
    for (u32 ri = 0; ri < cfg->rpo_count && !w->failed; ri++) {
        u32 j = cfg->rpo[ri];
        for (u32 i = 0; i < w->blocks[j].n && !w->failed; i++) {
            // A copy, because md.pos is still read after the instruction has been overwritten.
            const TacInstr md = w->blocks[j].v[i];
            if (md.op != TAC_MOD || !reg_operand(tac_a(&md), n) || !reg_operand(tac_b(&md), n) || md.dst >= n) continue;
            u32 a = static_cast<u32>(md.a.value), m = static_cast<u32>(md.b.value), d = md.dst;
            if (!u64_reg(w, a) || !u64_reg(w, m) || !u64_reg(w, d)) continue;
            auto def = [&](u32 r) -> const TacInstr * {
                return r < n && dblk[r] != TAC_NONE ? &w->blocks[dblk[r]].v[dpos[r]] : nullptr;
            };
            const TacInstr *ad = def(a);
            if (!ad || ad->op != TAC_ADD || !reg_operand(tac_a(ad), n) || !reg_operand(tac_b(ad), n)) continue;
            u32 h = TAC_NONE;
            // The constant 1 may be on either side of the addition; h is the other operand.
            for (int side = 0; side < 2 && h == TAC_NONE; side++) {
                const TacInstr *one = def(static_cast<u32>(side ? ad->a.value : ad->b.value));
                if (one && one->op == TAC_CONST_INT && one->a_kind == TAC_OPND_IMM && one->a.value == 1)
                    h = static_cast<u32>(side ? ad->b.value : ad->a.value);
            }
            const TacInstr *hd = def(h);
            if (!hd || hd->op != TAC_LOAD || !u64_reg(w, h) || hd->a.value < 0 || hd->a.value >= w->local_count) continue;
            u32 t = static_cast<u32>(hd->a.value);
            // The load of t must be in block j, so that t's value there is the
            // one the guard saw (j stores t nowhere before the remainder).
            if (dblk[h] != j || dpos[h] >= i) continue;
            const TacInstr *mdf = def(m);
            u32 mt = mdf && mdf->op == TAC_LOAD && mdf->a.value >= 0 ? static_cast<u32>(mdf->a.value) : TAC_NONE;
            if (mt != TAC_NONE && (dblk[m] != j || dpos[m] >= i)) continue;
            // Writes through an address of t or m (a store through a pointer,
            // a call given the address) are not seen below: refuse those locals.
            if (w->addr_taken[t] || (mt != TAC_NONE && mt < w->local_count && w->addr_taken[mt])) continue;
            // The guard, up the dominator chain.
            u32 wb = j, gd = TAC_NONE;
            // wb is the block just below D on the dominator chain to j, and D qualifies only if
            // its true edge leads there. The climb gives up at the entry block, at a block without
            // a dominator or after 64 steps, and the remainder then stays as it is.
            for (int step = 0; step < 64 && wb != 0 && gd == TAC_NONE; step++) {
                i32 dd = cfg->idom[wb];
                if (dd < 0) break;
                u32 D = static_cast<u32>(dd);
                const OptList *dl = &w->blocks[D];
                u32 tt = opt_term(dl);
                // If both edges led to wb, reaching it would say nothing about the comparison.
                bool ok = tt < dl->n && dl->v[tt].op == TAC_BRANCH && dl->v[tt].b.value == wb && dl->v[tt].extra != wb &&
                          reg_operand(tac_a(&dl->v[tt]), n);
                if (ok) {
                    u32 cp = opt_last_def(w, D, tt, static_cast<u32>(dl->v[tt].a.value));
                    ok = cp != TAC_NONE && dl->v[cp].op == TAC_CMP_LT && reg_operand(tac_a(&dl->v[cp]), n) && reg_operand(tac_b(&dl->v[cp]), n);
                    if (ok) {
                        u32 H = static_cast<u32>(dl->v[cp].a.value), L = static_cast<u32>(dl->v[cp].b.value);
                        u32 hp = opt_last_def(w, D, cp, H);
                        ok = hp != TAC_NONE && dl->v[hp].op == TAC_LOAD && dl->v[hp].a.value == t && u64_reg(w, H);
                        u32 lp = TAC_NONE;
                        // The guard compares either with register m itself or with another
                        // register loaded from the same local mt.
                        if (ok && L != m) {
                            lp = opt_last_def(w, D, cp, L);
                            ok = mt != TAC_NONE && lp != TAC_NONE && dl->v[lp].op == TAC_LOAD && dl->v[lp].a.value == mt &&
                                 u64_reg(w, L);
                        }
                        if (ok) {
                            // The span starts at the earlier of the two loads and runs to the end
                            // of D, so a store after either load disqualifies the guard.
                            u32 from = lp != TAC_NONE && lp < hp ? lp : hp;
                            ok = !stores_local(dl, t, from, dl->n) && (mt == TAC_NONE || !stores_local(dl, mt, from, dl->n));
                        }
                    }
                }
                if (ok) gd = D;
                else wb = D;
            }
            if (gd == TAC_NONE) continue;
            // A second edge into wb could bring in control that never passed the comparison.
            if (cfg->pred_off[wb + 1] - cfg->pred_off[wb] != 1) continue;
            const OptList *jl = &w->blocks[j];
            if (stores_local(jl, t, 0, i) || (mt != TAC_NONE && stores_local(jl, mt, 0, i))) continue;
            bool clean = true;
            if (j != wb) {
                // Every block between the guard and j, w included, leaves t and mt alone.
                memset(seen, 0, w->block_count + 1);
                u32 sp = 0;
                // wb is marked in advance so that the backward walk stops there; its own stores
                // are checked after the loop. Marking blocks as they are pushed puts each on the
                // stack at most once, which bounds its size.
                seen[wb] = 1;
                stack[sp++] = j;
                seen[j] = 1;
                while (sp && clean) {
                    u32 x = stack[--sp];
                    if (x == gd) clean = false;
                    for (u32 p = cfg->pred_off[x]; p < cfg->pred_off[x + 1]; p++)
                        if (!seen[cfg->preds[p]]) seen[cfg->preds[p]] = 1, stack[sp++] = cfg->preds[p];
                    if (x != j) {
                        const OptList *xl = &w->blocks[x];
                        if (stores_local(xl, t, 0, xl->n) || (mt != TAC_NONE && stores_local(xl, mt, 0, xl->n))) clean = false;
                    }
                }
                const OptList *wl = &w->blocks[wb];
                if (stores_local(wl, t, 0, wl->n) || (mt != TAC_NONE && stores_local(wl, mt, 0, wl->n))) clean = false;
            }
            if (!clean) continue;
            u32 nb = opt_new_reg(w, RK_BOOL);
            if (nb == TAC_NONE) break;
            OptList *l = &w->blocks[j];
            // The remainder becomes the comparison in place, keeping a and m as operands. The
            // inserted product writes d, so the readers of d need no change.
            l->v[i].op = TAC_CMP_NE;
            l->v[i].dst = nb;
            TacInstr mu = opt_instr(TAC_MUL, d, md.pos);
            tac_set_a(&mu, {a, TAC_OPND_REG});
            tac_set_b(&mu, {nb, TAC_OPND_REG});
            if (!iv_insert(l, i + 1, &mu, 1)) {
                w->failed = true;
                break;
            }
            // Definitions behind the insertion point moved by one. Without this update def() would
            // return the wrong instruction for later remainders.
            for (u32 r = 0; r < n; r++)
                if (dblk[r] == j && dpos[r] != TAC_NONE && dpos[r] > i) dpos[r]++;
            // Steps over the inserted multiplication.
            i++;
            done++;
        }
    }
out:
    opt_free(dblk), opt_free(dpos), opt_free(seen), opt_free(stack);
    return done;
}
