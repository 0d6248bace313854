// Element addresses near one another: a[j - 1] beside a[j] is a[j]'s
// address less one element, not a scaling and an add of its own.
#include "lower_ctx.h"
#include "tac/tac_emit.h"

namespace {

enum : u32 { NEAR_KEEP = 16 };  // entries each table of a block holds

// t = x + d (a sub's constant negated), 64-bit integers.
struct Shift {
    u32 reg, root;
    i64 d;
};
// m = (root + d) * s.
struct Scale {
    u32 reg, root;
    i64 d, s;
};
// a = base + (root + d) * s.
struct Elem {
    u32 reg, base, root;
    i64 d, s;
};
// The add at `at` of block `block` becomes add `from`, (its d - from's d) * s.
struct Rewrite {
    u32 block, at, from, scale;  // scale: the register of (x + d2) * s the add read
    i64 delta;
};

bool wide_int(const TacFn *f, u32 r) {
    const u32 k = r < f->reg_kind_cap && f->reg_kinds ? f->reg_kinds[r] : 0;
    return k == 0 || k == RK_I64 || k == RK_U64;
}

bool ptr_reg(const TacFn *f, u32 r) { return r < f->reg_kind_cap && f->reg_kinds && f->reg_kinds[r] == RK_PTR; }

template <typename T>
void forget(T *t, u32 *n, u32 r) {
    u32 w = 0;
    for (u32 i = 0; i < *n; i++) {
        const T &e = t[i];
        bool hit = e.reg == r || e.root == r;
        if constexpr (sizeof(T) == sizeof(Elem)) hit = hit || e.base == r;
        if (!hit) t[w++] = e;
    }
    *n = w;
}

template <typename T>
void keep(T *t, u32 *n, const T &e) {
    if (*n == NEAR_KEEP) {
        memmove(t, t + 1, sizeof(T) * (NEAR_KEEP - 1));
        (*n)--;
    }
    t[(*n)++] = e;
}

// A product and an add reading it right after, twice in block b.
bool two_addresses(const TacBlock *b) {
    u32 n = 0;
    for (u32 i = 0; i + 1 < b->instr_count && n < 2; i++) {
        const TacInstr *m = &b->instrs[i], *a = m + 1;
        if (m->op != TAC_MUL || a->op != TAC_ADD || m->dst == TAC_NONE) continue;
        const i64 d = m->dst;
        n += (a->a_kind == TAC_OPND_REG && a->a.value == d) || (a->b_kind == TAC_OPND_REG && a->b.value == d);
    }
    return n >= 2;
}

}  // namespace

// Per block, with every operand written since forgotten: an element's
// address base + (x + d2) * s, where base + (x + d1) * s is known in a
// register, is that register plus (d2 - d1) * s. Address arithmetic wraps
// at 64 bits, so the two agree for every x. The scaling and the shift that
// only the rewritten add read are dropped; the new constants are made at
// the start of the entry block. Runs last of the passes after promotion (it
// moves the entry block's instructions).
void lwr_near_elements(LowerContext *c, TacFn *f, const u8 *is_local) {
    const u32 nr = f->reg_count, nb = f->block_count;
    if (!nr || !nb || !f->blocks[0].arena) return;
    // Only a block with two element addresses (lowering makes each as a
    // product and the add of it right after) gains anything.
    bool any = false;
    for (u32 bi = 0; bi < nb && !any; bi++) {
        any = two_addresses(&f->blocks[bi]);
        c->work += f->blocks[bi].instr_count;
    }
    if (!any) return;
    u32 *defs = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * nr, 4));
    if (!defs) return;
    u32 *reads = defs + nr;
    memset(defs, 0, 8ull * nr);
    // Each register's last write, as block and index: the entry block may
    // move when it grows.
    u32 *def_block = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * nr, 4));
    if (!def_block) return;
    u32 *def_at = def_block + nr;
    auto def = [&](u32 r) { return &f->blocks[def_block[r]].instrs[def_at[r]]; };
    for (u32 bi = 0; bi < nb; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            const TacInstr *in = &f->blocks[bi].instrs[i];
            c->work++;
            if (in->op == TAC_VEC || in->op == TAC_VEC_GET || in->op == TAC_ASM || in->op == TAC_YIELD) return;
            if (in->dst < nr) {
                defs[in->dst]++;
                def_block[in->dst] = bi;
                def_at[in->dst] = i;
            }
            if (in->a_kind == TAC_OPND_REG && in->op != TAC_LOAD && in->op != TAC_STORE && in->a.value >= 0 && in->a.value < nr)
                reads[in->a.value]++;
            if (in->b_kind == TAC_OPND_REG && in->b.value >= 0 && in->b.value < nr) reads[in->b.value]++;
            if (in->extra_reg < nr && (in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS)) reads[in->extra_reg]++;
        }
    // The value of an operand every read of which sees one integer constant.
    auto konst = [&](const TacOperand &o, i64 *k) {
        if (o.kind == TAC_OPND_IMM) {
            *k = o.value;
            return true;
        }
        if (o.kind != TAC_OPND_REG || o.value < f->param_count || o.value >= nr) return false;
        const u32 r = static_cast<u32>(o.value);
        if (defs[r] != 1 || is_local[r] || def(r)->op != TAC_CONST_INT || def(r)->a_kind != TAC_OPND_IMM) return false;
        *k = def(r)->a.value;
        return true;
    };
    auto reg_of = [&](const TacOperand &o, u32 *r) {
        if (o.kind != TAC_OPND_REG || o.value < 0 || o.value >= nr) return false;
        *r = static_cast<u32>(o.value);
        return true;
    };
    Shift shifts[NEAR_KEEP];
    Scale scales[NEAR_KEEP];
    Elem elems[NEAR_KEEP];
    Rewrite *rw = nullptr;
    u32 nrw = 0, cap = 0;
    for (u32 bi = 0; bi < nb; bi++) {
        const TacBlock *b = &f->blocks[bi];
        if (!two_addresses(b)) continue;
        u32 ns = 0, nm = 0, ne = 0;
        for (u32 i = 0; i < b->instr_count; i++) {
            const TacInstr *in = &b->instrs[i];
            c->work++;
            const u32 d = in->dst;
            bool has_shift = false, has_scale = false, has_elem = false;
            Shift sh{};
            Scale sc{};
            Elem el{};
            u32 x, y, em = TAC_NONE;
            i64 k;
            if (d < nr && (in->op == TAC_ADD || in->op == TAC_SUB) && wide_int(f, d)) {
                // t = x + k, t = k + x, t = x - k
                if (reg_of(tac_a(in), &x) && konst(tac_b(in), &k) && wide_int(f, x)) {
                    sh = Shift{d, x, in->op == TAC_ADD ? k : static_cast<i64>(0ull - static_cast<u64>(k))};
                    has_shift = true;
                } else if (in->op == TAC_ADD && reg_of(tac_b(in), &x) && konst(tac_a(in), &k) && wide_int(f, x)) {
                    sh = Shift{d, x, k};
                    has_shift = true;
                }
                if (has_shift) {
                    for (u32 q = 0; q < ns; q++)
                        if (shifts[q].reg == sh.root) {
                            sh.root = shifts[q].root;
                            sh.d = static_cast<i64>(static_cast<u64>(sh.d) + static_cast<u64>(shifts[q].d));
                            break;
                        }
                    has_shift = sh.root != d;
                }
            }
            if (d < nr && in->op == TAC_MUL && wide_int(f, d)) {
                bool ok = reg_of(tac_a(in), &y) && konst(tac_b(in), &k);
                if (!ok) ok = reg_of(tac_b(in), &y) && konst(tac_a(in), &k);
                if (ok && y != d && k > 0 && wide_int(f, y)) {
                    sc = Scale{d, y, 0, k};
                    for (u32 q = 0; q < ns; q++)
                        if (shifts[q].reg == y) {
                            sc.root = shifts[q].root;
                            sc.d = shifts[q].d;
                            break;
                        }
                    has_scale = sc.root != d;
                }
            }
            if (d < nr && in->op == TAC_ADD && ptr_reg(f, d) && reg_of(tac_a(in), &x) && reg_of(tac_b(in), &y)) {
                // base + m or m + base
                for (u32 side = 0; side < 2 && !has_elem; side++) {
                    const u32 base = side ? y : x, m = side ? x : y;
                    if (!ptr_reg(f, base) || base == d) continue;
                    for (u32 q = 0; q < nm; q++)
                        if (scales[q].reg == m) {
                            el = Elem{d, base, scales[q].root, scales[q].d, scales[q].s};
                            has_elem = el.root != d;
                            em = m;
                            break;
                        }
                }
                if (has_elem) {
                    for (u32 q = ne; q-- > 0;) {
                        const Elem &e = elems[q];
                        if (e.base != el.base || e.root != el.root || e.s != el.s || e.d == el.d) continue;
                        i64 delta;
                        if (__builtin_sub_overflow(el.d, e.d, &delta) || __builtin_mul_overflow(delta, el.s, &delta)) break;
                        if (nrw == cap) {
                            const u32 nc = cap ? cap * 2 : 8;
                            Rewrite *n2 = static_cast<Rewrite *>(zirk_arena_alloc(c->arena, sizeof(Rewrite) * nc, 8));
                            if (!n2) break;
                            if (rw) memcpy(n2, rw, sizeof(Rewrite) * nrw);
                            rw = n2;
                            cap = nc;
                        }
                        rw[nrw++] = Rewrite{bi, i, e.reg, em, delta};
                        break;
                    }
                }
            }
            if (d < nr) {
                if (ns) forget(shifts, &ns, d);
                if (nm) forget(scales, &nm, d);
                if (ne) forget(elems, &ne, d);
            }
            if (has_shift) keep(shifts, &ns, sh);
            if (has_scale) keep(scales, &nm, sc);
            if (has_elem) keep(elems, &ne, el);
        }
    }
    if (!nrw) return;
    // One constant register per distinct offset, made at the entry's start.
    i64 *vals = static_cast<i64 *>(zirk_arena_alloc(c->arena, 8ull * nrw, 8));
    u32 *regs = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nrw, 4));
    if (!vals || !regs) return;
    u32 nk = 0;
    for (u32 q = 0; q < nrw; q++) {
        bool seen = false;
        for (u32 j = 0; j < nk && !seen; j++) seen = vals[j] == rw[q].delta;
        if (!seen) vals[nk++] = rw[q].delta;
    }
    TacBlock *entry = &f->blocks[0];
    if (!tac_block_reserve(entry, entry->instr_count + nk)) return;
    for (u32 j = 0; j < nk; j++) {
        const u32 r = tac_fn_alloc_reg(f);
        if (!tac_fn_set_reg_type(f, r, RK_I64) && r != 0) return;  // out of memory: nothing changed yet
        regs[j] = r;
    }
    // The rewrites and the drops first (their indices are the blocks' own),
    // then the constants in front of the entry block, each at the place of
    // the first add that reads it.
    SourcePos *pos = static_cast<SourcePos *>(zirk_arena_alloc(c->arena, sizeof(SourcePos) * nk, 8));
    if (!pos) return;
    for (u32 j = 0; j < nk; j++) pos[j] = SourcePos{};
    u8 *placed = static_cast<u8 *>(zirk_arena_alloc(c->arena, nk, 1));
    if (!placed) return;
    memset(placed, 0, nk);
    u32 dropped = 0;
    for (u32 q = 0; q < nrw; q++) {
        TacInstr *in = &f->blocks[rw[q].block].instrs[rw[q].at];
        u32 kr = 0;
        for (u32 j = 0; j < nk; j++)
            if (vals[j] == rw[q].delta) {
                kr = regs[j];
                if (!placed[j]) pos[j] = in->pos;
                placed[j] = 1;
            }
        tac_set_a(in, tac_reg(rw[q].from));
        tac_set_b(in, tac_reg(kr));
        // The scaling this add read, and the shift only that read, lose a reader.
        const u32 m = rw[q].scale;
        if (m >= nr || m < f->param_count || defs[m] != 1 || is_local[m]) continue;
        if (--reads[m] != 0) continue;
        TacInstr *mi = def(m);
        if (mi->op != TAC_MUL) continue;
        if (mi->a_kind == TAC_OPND_REG && mi->a.value >= 0 && mi->a.value < nr) reads[mi->a.value]--;
        if (mi->b_kind == TAC_OPND_REG && mi->b.value >= 0 && mi->b.value < nr) reads[mi->b.value]--;
        mi->op = TAC_OP_COUNT;  // dropped below
        dropped++;
        // The shift is the scaled operand that no constant is.
        for (u32 side = 0; side < 2; side++) {
            const TacOperand &o = side ? tac_b(mi) : tac_a(mi);
            if (o.kind != TAC_OPND_REG || o.value < f->param_count || o.value >= nr) continue;
            const u32 r = static_cast<u32>(o.value);
            if (defs[r] != 1 || is_local[r] || reads[r]) continue;
            TacInstr *ti = def(r);
            if (ti->op != TAC_ADD && ti->op != TAC_SUB) continue;
            ti->op = TAC_OP_COUNT;
            dropped++;
            if (ti->a_kind == TAC_OPND_REG && ti->a.value >= 0 && ti->a.value < nr) reads[ti->a.value]--;
            if (ti->b_kind == TAC_OPND_REG && ti->b.value >= 0 && ti->b.value < nr) reads[ti->b.value]--;
        }
    }
    for (u32 bi = 0; bi < nb && dropped; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 w = 0;
        for (u32 i = 0; i < b->instr_count; i++) {
            if (b->instrs[i].op == TAC_OP_COUNT) continue;
            if (w != i) b->instrs[w] = b->instrs[i];
            w++;
        }
        b->instr_count = w;
    }
    memmove(entry->instrs + nk, entry->instrs, sizeof(TacInstr) * entry->instr_count);
    entry->instr_count += nk;
    for (u32 j = 0; j < nk; j++)
        entry->instrs[j] = tac_make(TAC_CONST_INT, regs[j], tac_imm(vals[j]), k_tac_none, 0, pos[j]);
}
