// Locals in registers: the promotion of local slots whose address is never
// taken, and the sharing and hoisting of values that runs with it.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "lower_ctx.h"
#include "promote.h"
#include "tac/tac_emit.h"

// ---- locals in registers
//
// Lowering stores every local in a TAC local slot and loads it on each use.
// A slot whose address is never taken (no local_addr names it) is only seen
// through those loads and stores, so it can live in a register of its own
// instead: each store assigns the register and each load reads it. The
// register is then written in several blocks where the source assigns the
// variable in several places, which the machine and the optimisers accept
// (a register read before any write reads 0, as an unwritten slot does).
// A copy is a cast between pointer kinds, which moves the 8 bytes unchanged;
// most copies are then folded away: the instruction computing a stored value
// writes the register itself, and a loaded value used only a few
// instructions later in the same block, before the register is assigned
// again, is read from the register directly.

enum : u32 {
    PROMOTE_COPY = RK_PTR | (RK_PTR << 8),  // cast extra word of a raw copy
    PROMOTE_SCAN = 64,                     // instructions a loaded value is followed in its block
    PROMOTE_FAR = 64,                      // and in the blocks only its block leads to (past the checks of an index)
    ADDR_KEY = 0x10000,                    // the kind a global's address is shared under, no register's kind
};

// Register operands read by an instruction: A, B, and the third register of
// addc and atomic_cas.
static bool reads_a(const TacInstr *in) { return in->a_kind == TAC_OPND_REG && in->op != TAC_LOAD && in->op != TAC_STORE; }
static bool reads_b(const TacInstr *in) { return in->b_kind == TAC_OPND_REG; }
static bool reads_extra(const TacInstr *in) { return in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS; }

// The registers an instruction reads, renamed through `to` (registers below nr).
static void rename_instr_reads(TacInstr *in, const u32 *to, u32 nr) {
    if (reads_a(in) && in->a.value >= 0 && in->a.value < nr) in->a.value = to[in->a.value];
    if (reads_b(in) && in->b.value >= 0 && in->b.value < nr) in->b.value = to[in->b.value];
    if (reads_extra(in) && in->extra_reg < nr) in->extra_reg = to[in->extra_reg];
}

// The same for every instruction of f.
static void rename_reads(LowerContext *c, TacFn *f, const u32 *to, u32 nr) {
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            c->work++;
            rename_instr_reads(&f->blocks[bi].instrs[i], to, nr);
        }
}

// The same, answering whether any register read changed.
static bool rename_reads_changed(LowerContext *c, TacFn *f, const u32 *to, u32 nr) {
    bool any = false;
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            TacInstr *in = &f->blocks[bi].instrs[i];
            c->work++;
            if (reads_a(in) && in->a.value >= 0 && in->a.value < nr && to[in->a.value] != in->a.value) {
                in->a.value = to[in->a.value];
                any = true;
            }
            if (reads_b(in) && in->b.value >= 0 && in->b.value < nr && to[in->b.value] != in->b.value) {
                in->b.value = to[in->b.value];
                any = true;
            }
            if (reads_extra(in) && in->extra_reg < nr && to[in->extra_reg] != in->extra_reg) {
                in->extra_reg = to[in->extra_reg];
                any = true;
            }
        }
    return any;
}

// Operations that read all their operands before writing the destination
// and may write a promoted register directly.
static bool retargetable(u32 op) {
    switch (op) {
    case TAC_CONST_INT: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD: case TAC_AND:
    case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT:
    case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: case TAC_CALL: case TAC_CALL_IND: case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR: case TAC_CAST: case TAC_LOAD_GLOBAL: case TAC_GLOBAL_ADDR: case TAC_FN_ADDR:
    case TAC_MULHI: case TAC_FSQRT:
        return true;
    default:
        return false;
    }
}

static bool address_kind(u32 k) { return k == RK_PTR || k == RK_STRING; }

// Operations that read a string only through the address of its descriptor.
static bool descriptor_use(u32 op) {
    return op == TAC_STRING_APPEND || op == TAC_STRING_CONCAT || op == TAC_STRING_EQ || op == TAC_STRING_COPY ||
           op == TAC_STRING_DROP || op == TAC_LOAD_FIELD;
}

// The operand's number first: it rarely matches, and then the kind and the
// operation need not be looked at.
static u32 uses_of(const TacInstr *in, u32 r) {
    return (in->a.value == r && reads_a(in) ? 1u : 0u) + (in->b.value == r && reads_b(in) ? 1u : 0u) +
           (in->extra_reg == r && reads_extra(in) ? 1u : 0u);
}

static void replace_use(TacInstr *in, u32 from, u32 to) {
    if (in->a.value == from && reads_a(in)) in->a.value = to;
    if (in->b.value == from && reads_b(in)) in->b.value = to;
    if (in->extra_reg == from && reads_extra(in)) in->extra_reg = to;
}

// Arithmetic that reads only registers and cannot trap: it gives the same
// value wherever it runs while its operands hold what they held.
static bool sinkable(u32 op) {
    switch (op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        return true;
    default:
        return false;
    }
}

// Whether an instruction of b after index `from` and before `to` writes a
// register p reads.
static bool written_between(const TacBlock *b, u32 from, u32 to, const TacInstr *p) {
    for (u32 j = from + 1; j < to; j++) {
        const TacInstr *q = &b->instrs[j];
        if (q->op == PROMOTE_DEAD || q->dst == TAC_NONE) continue;
        if (uses_of(p, q->dst)) return true;
    }
    return false;
}

// Of a function, as the passes after the promotion find it: each register's
// definitions and, with pos, the block and place of its last one; the
// constants and globals' addresses, the operations pure_op takes, whether it
// may stop and go on (yields) and whether it has vector or machine-code
// operations (stop). Counted once and kept by the passes that remove or
// copy instructions, so the next pass need not count again; valid is
// cleared where a pass changes more than it keeps.
struct FnDefs {
    u32 *defs, *def_block, *def_at;
    u32 consts, pure;
    bool yields, stop;
    bool valid, pos;
};

// A pass run without the shared counts makes its own tables (null without
// memory).
static FnDefs *fn_defs_own(LowerContext *c, u32 nr, FnDefs *own) {
    own->defs = static_cast<u32 *>(zirk_arena_alloc(c->arena, 12ull * nr + 12, 4));
    if (!own->defs) return nullptr;
    own->def_block = own->defs + nr + 1;
    own->def_at = own->def_block + nr + 1;
    return own;
}

// What FnDefs counts of an operation, one byte per operation.
enum : u8 { OPK_STOP = 1, OPK_YIELD = 2, OPK_CONST = 4, OPK_PURE = 8 };
struct OpKinds {
    u8 of[TAC_OP_COUNT + 1];
    constexpr OpKinds() : of{} {
        of[TAC_VEC] = of[TAC_VEC_GET] = of[TAC_ASM] = OPK_STOP;
        of[TAC_YIELD] = OPK_YIELD;
        of[TAC_CONST_INT] = of[TAC_GLOBAL_ADDR] = OPK_CONST;
        of[TAC_ADD] = of[TAC_SUB] = of[TAC_MUL] = of[TAC_AND] = of[TAC_OR] = OPK_PURE;
        of[TAC_XOR] = of[TAC_SHL] = of[TAC_SHR] = of[TAC_CAST] = OPK_PURE;
    }
};
static constexpr OpKinds k_op_kinds;

static inline u8 op_kinds(u32 op) { return op <= TAC_OP_COUNT ? k_op_kinds.of[op] : 0; }

// One instruction's part of the counts (not the definitions).
static inline void count_op(FnDefs *d, u32 op) {
    u8 k = op_kinds(op);
    d->stop = d->stop || (k & OPK_STOP);
    d->yields = d->yields || (k & OPK_YIELD);
    d->consts += (k & OPK_CONST) != 0;
    d->pure += (k & OPK_PURE) != 0;
}

// The counts from the operations' numbers (seen: one count per kind byte).
static void take_op_counts(FnDefs *d, const u32 *seen) {
    d->stop = seen[OPK_STOP] != 0;
    d->yields = seen[OPK_YIELD] != 0;
    d->consts = seen[OPK_CONST];
    d->pure = seen[OPK_PURE];
}

static void count_defs(LowerContext *c, const TacFn *f, FnDefs *d) {
    const u32 nr = f->reg_count;
    memset(d->defs, 0, 4ull * nr);
    u32 seen[16] = {};
    u64 work = 0;
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            const TacInstr *in = &f->blocks[bi].instrs[i];
            work++;
            seen[op_kinds(in->op)]++;
            if (in->dst < nr) {
                d->defs[in->dst]++;
                d->def_block[in->dst] = bi;
                d->def_at[in->dst] = i;
            }
        }
    c->work += work;
    take_op_counts(d, seen);
    d->valid = d->pos = true;
}

// In a function with a loop, constants and globals' addresses that are their
// register's only definition are made once in the entry block rather than on
// every pass, and so are the descriptors of string literals: an alloca
// filled only with such constants, in its own block, and only read
// (appended, concatenated, compared, its fields loaded) holds the same bytes
// on every pass.
static bool literal_use(const TacInstr *in, bool as_a, const u8 *constant) {
    switch (in->op) {
    case TAC_STORE_FIELD: return as_a && in->b_kind == TAC_OPND_REG && constant[in->b.value];
    case TAC_STRING_APPEND: return !as_a;
    case TAC_STRING_CONCAT: case TAC_STRING_EQ: return true;
    case TAC_LOAD_FIELD: return as_a;
    default: return false;
    }
}

static void hoist_constants(LowerContext *c, TacFn *f, FnDefs *fd) {
    bool loop = false;
    for (u32 bi = 0; bi < f->block_count && !loop; bi++) {
        const TacBlock *b = &f->blocks[bi];
        if (!b->instr_count) continue;
        const TacInstr *t = &b->instrs[b->instr_count - 1];
        if (t->op == TAC_JUMP) loop = t->a.value <= static_cast<i64>(bi);
        if (t->op == TAC_BRANCH) loop = t->b.value <= static_cast<i64>(bi) || t->extra <= bi;
    }
    if (!loop) return;
    const u32 nr = f->reg_count;
    // The tables, carved out of one allocation.
    u32 *defs = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * nr + 2ull * (nr + 1ull), 4));
    if (!defs) return;
    u32 *home = defs + nr;
    u8 *constant = reinterpret_cast<u8 *>(home + nr), *literal = constant + nr + 1;
    memset(defs, 0, 4ull * nr);
    memset(constant, 0, nr);
    memset(literal, 0, nr);
    // The definitions, and the registers a constant or a stack literal
    // outside the first block writes, kept where that is the only one
    // (counted into fd where given, which the moves below keep).
    u32 *def_at = nullptr;
    if (fd) {
        defs = fd->defs;
        home = fd->def_block;
        def_at = fd->def_at;
        memset(defs, 0, 4ull * nr);
    }
    u32 seen[16] = {};
    // Each block's instructions and count, and the parameter count, held in
    // locals: the byte stores could alias them, which would have them read
    // again at every instruction.
    const u32 params = f->param_count;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        const TacInstr *ins = f->blocks[bi].instrs;
        const u32 count = f->blocks[bi].instr_count;
        c->work += count;
        for (u32 i = 0; i < count; i++) {
            const TacInstr *in = &ins[i];
            seen[op_kinds(in->op)]++;
            if (in->dst >= nr) continue;
            defs[in->dst]++;
            home[in->dst] = bi;
            if (def_at) def_at[in->dst] = i;
            if (bi == 0 || in->dst < params) continue;
            if (in->op == TAC_CONST_INT || in->op == TAC_CONST_STR || in->op == TAC_GLOBAL_ADDR) constant[in->dst] = 1;
            if (in->op == TAC_ALLOCA) literal[in->dst] = 1;
        }
    }
    if (fd) {
        take_op_counts(fd, seen);
        fd->valid = true;
        fd->pos = true;  // until something moves
    }
    u8 any_constant = 0, any_literal = 0;
    for (u32 r = 0; r < nr; r++) {
        // Without branches: the marks are 0 or 1.
        u8 one_def = defs[r] == 1, cv = constant[r] & one_def, lv = literal[r] & one_def;
        constant[r] = cv;
        literal[r] = lv;
        any_constant |= cv;
        any_literal |= lv;
    }
    if (!any_constant && !any_literal) return;  // nothing moves
    // A literal read otherwise stays (without one, nothing to look for).
    for (u32 bi = 0; any_literal && bi < f->block_count; bi++) {
        const TacInstr *ins = f->blocks[bi].instrs;
        const u32 count = f->blocks[bi].instr_count;
        for (u32 i = 0; i < count; i++) {
            const TacInstr *in = &ins[i];
            if (reads_a(in) && in->a.value >= 0 && in->a.value < nr && literal[in->a.value] &&
                (home[in->a.value] != bi || !literal_use(in, true, constant)))
                literal[in->a.value] = 0;
            if (reads_b(in) && in->b.value >= 0 && in->b.value < nr && literal[in->b.value] &&
                !literal_use(in, false, constant))
                literal[in->b.value] = 0;
            if (reads_extra(in) && in->extra_reg < nr) literal[in->extra_reg] = 0;
        }
    }
    // 1: a constant, 2: an alloca or a store into one; placed in that order.
    auto kind_of = [&](const TacInstr *in) -> u32 {
        if (in->dst < nr && constant[in->dst] && (in->op == TAC_CONST_INT || in->op == TAC_CONST_STR || in->op == TAC_GLOBAL_ADDR))
            return 1;
        if (in->op == TAC_ALLOCA && in->dst < nr && literal[in->dst]) return 2;
        if (in->op == TAC_STORE_FIELD && in->a.value >= 0 && in->a.value < nr && literal[in->a.value]) return 2;
        return 0;
    };
    // Without a literal left, each constant kept is one register's one
    // definition: they are counted by register.
    u32 counts[3] = {0, 0, 0};
    u8 literal_left = 0;
    for (u32 r = 0; any_literal && r < nr; r++) literal_left |= literal[r];
    if (literal_left) {
        for (u32 bi = 1; bi < f->block_count; bi++)
            for (u32 i = 0; i < f->blocks[bi].instr_count; i++) counts[kind_of(&f->blocks[bi].instrs[i])]++;
    } else {
        for (u32 r = 0; r < nr; r++) counts[1] += constant[r];
    }
    u32 moved = counts[1] + counts[2];
    TacBlock *entry = &f->blocks[0];
    if (!moved || !entry->arena || !tac_block_reserve(entry, entry->instr_count + moved)) return;
    if (fd) fd->pos = false;
    memmove(entry->instrs + moved, entry->instrs, sizeof(TacInstr) * entry->instr_count);
    entry->instr_count += moved;
    u32 at[3] = {0, 0, counts[1]};
    for (u32 bi = 1; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 n = 0;
        const TacInstr *const ins = b->instrs;
        for (u32 i = 0, icount = b->instr_count; i < icount; i++) {
            const TacInstr *in = &ins[i];
            u32 k = kind_of(in);
            if (k) {
                entry->instrs[at[k]++] = *in;
                continue;
            }
            if (n != i) b->instrs[n] = *in;
            n++;
        }
        b->instr_count = n;
    }
}

// Block bi's end changed: its ways out are found again, and the ways into
// the blocks it led to and leads to now counted again.
static void relink_block(LowerContext *c, const TacFn *f, BlockLinks *links, u32 bi) {
    BlockLinks *l = &links[bi];
    for (u32 k = 0; k < l->nn; k++) links[l->next[k]].preds--;
    l->nn = block_succs(f, bi, l->next, &l->term);
    c->work += l->term + 1;
    for (u32 k = 0; k < l->nn; k++) links[l->next[k]].preds++;
}

// The immediate dominator of each block reached from the entry (the entry
// its own), TAC_NONE for the others: the closest block that runs before it
// on every way in. Found by intersecting the ways in, in reverse postorder,
// until nothing changes. The ways out are read from links where given
// (they must be the function's as it is now).
u32 *lwr_dominators(LowerContext *c, const TacFn *f, const BlockLinks *links) {
    const u32 nb = f->block_count;
    // The tables, carved out of one allocation (words, then succ_n's bytes).
    u32 *idom = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * (10ull * nb + 11) + nb + 1ull, 4));
    if (!idom) return nullptr;
    u32 *post = idom + nb + 1;     // a block's postorder number
    u32 *order = post + nb + 1;    // the blocks in postorder
    u32 *succ = order + nb + 1;
    u32 *first = succ + 2 * nb + 2;  // the ways in, by block
    u32 *from = first + nb + 2;
    u32 *stack = from + 2 * nb + 2;
    u8 *succ_n = reinterpret_cast<u8 *>(stack + 2 * nb + 2);
    memset(first, 0, 4ull * nb + 8);
    for (u32 bi = 0; bi < nb; bi++) {
        if (links) {
            succ_n[bi] = static_cast<u8>(links[bi].nn);
            for (u32 k = 0; k < links[bi].nn; k++) succ[2 * bi + k] = links[bi].next[k];
        } else {
            u32 term;
            succ_n[bi] = static_cast<u8>(block_succs(f, bi, &succ[2 * bi], &term));
        }
        for (u32 k = 0; k < succ_n[bi]; k++) first[succ[2 * bi + k] + 1]++;
        idom[bi] = post[bi] = TAC_NONE;
        c->work++;
    }
    for (u32 bi = 0; bi < nb; bi++) first[bi + 1] += first[bi];
    for (u32 bi = 0; bi < nb; bi++)
        for (u32 k = 0; k < succ_n[bi]; k++) from[first[succ[2 * bi + k]]++] = bi;
    for (u32 bi = nb; bi-- > 0;) first[bi + 1] = first[bi];
    first[0] = 0;
    // Postorder from the entry, without recursion: (block, next way out).
    u32 depth = 0, count = 0;
    stack[0] = 0;
    stack[1] = 0;
    post[0] = 0;  // on the stack
    depth = 1;
    while (depth) {
        u32 bi = stack[2 * depth - 2], &k = stack[2 * depth - 1];
        c->work++;
        if (k < succ_n[bi]) {
            u32 n = succ[2 * bi + k++];
            if (post[n] != TAC_NONE) continue;
            post[n] = 0;
            stack[2 * depth] = n;
            stack[2 * depth + 1] = 0;
            depth++;
            continue;
        }
        post[bi] = count;
        order[count++] = bi;
        depth--;
    }
    idom[0] = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 o = count; o-- > 0;) {
            u32 bi = order[o], best = TAC_NONE;
            if (bi == 0) continue;
            for (u32 j = first[bi]; j < first[bi + 1]; j++) {
                u32 p = from[j];
                c->work++;
                if (idom[p] == TAC_NONE) continue;
                if (best == TAC_NONE) {
                    best = p;
                    continue;
                }
                u32 x = p, y = best;
                while (x != y) {
                    c->work++;
                    while (post[x] < post[y]) x = idom[x];
                    while (post[y] < post[x]) y = idom[y];
                }
                best = x;
            }
            if (best != idom[bi]) {
                idom[bi] = best;
                changed = true;
            }
        }
    }
    return idom;
}

// runs_before with the dominators made only when first wanted (most
// questions are answered by the entry or the block itself): from the links
// into *idom_memo, or at once where there are no links. Where the function
// may stop and go on, only those two answer yes.
struct LazyIdom {
    LowerContext *c;
    const TacFn *f;
    const BlockLinks *links;
    const u32 **memo;
    bool yields;
};

static LazyIdom lazy_idom(LowerContext *c, const TacFn *f, const BlockLinks *links, const u32 **memo, bool yields) {
    if (!yields && !links && !*memo) *memo = lwr_dominators(c, f, links);
    return LazyIdom{c, f, links, memo, yields};
}

static bool runs_before_lazy(const LazyIdom &l, u32 from, u32 bi) {
    if (from == 0 || from == bi) return true;
    if (l.yields) return false;
    if (!*l.memo) *l.memo = lwr_dominators(l.c, l.f, l.links);
    return runs_before(*l.memo, from, bi);
}

// Where a register is read as a word alone: compared for equality. (A
// store is not: a load of what it stored is known to be the register only
// where both have one kind.)
static bool word_read(const TacInstr *in) { return in->op == TAC_CMP_EQ || in->op == TAC_CMP_NE; }

// A null and an integer zero are the same word. Of each pair in pend (a
// zero, and the zero of the other kind made before it), the one whose
// every read, and every read of those the sharing before renamed to it,
// takes it as a word alone reads the other instead and its constant goes;
// where that is the earlier one, the later one is made in its place. True
// when one went; `to` and the definitions are kept.
static bool share_zeros(LowerContext *c, TacFn *f, const u32 *pend, u32 npend, u32 *to, FnDefs *fd) {
    const u32 nr = f->reg_count;
    // 1: of a pair, 2: read otherwise too; 4: its constant went.
    u8 *mark = static_cast<u8 *>(zirk_arena_alloc(c->arena, nr + 1ull, 1));
    if (!mark) return false;
    memset(mark, 0, nr + 1ull);
    for (u32 q = 0; q < 2 * npend; q++) mark[pend[q]] = 1;
    auto look = [&](i64 v, bool word) {
        if (v < 0 || v >= nr || word) return;
        const u32 r = to[v];
        if (r < nr && mark[r]) mark[r] |= 2;
    };
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            const TacInstr *in = &f->blocks[bi].instrs[i];
            c->work++;
            if (reads_a(in)) look(in->a.value, word_read(in));
            if (reads_b(in)) look(in->b.value, word_read(in));
            if (reads_extra(in)) look(in->extra_reg, false);
        }
    u32 *const def_block = fd->def_block, *const def_at = fd->def_at;
    bool any = false;
    for (u32 q = 0; q < npend; q++) {
        const u32 later = pend[2 * q], earlier = pend[2 * q + 1];
        if ((mark[later] | mark[earlier]) & 4) continue;
        TacInstr *lin = &f->blocks[def_block[later]].instrs[def_at[later]];
        if (!(mark[later] & 2)) {
            to[later] = earlier;
            mark[later] |= 4;
        } else if (!(mark[earlier] & 2)) {
            // The later one made where the earlier one was (it stays).
            TacInstr *ein = &f->blocks[def_block[earlier]].instrs[def_at[earlier]];
            ein->dst = later;
            def_block[later] = def_block[earlier];
            to[earlier] = later;
            mark[earlier] |= 4;
        } else {
            continue;
        }
        lin->op = PROMOTE_DEAD;
        any = true;
    }
    if (!any) return false;
    // Out of the blocks that made them; the places after them move.
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 n = 0;
        for (u32 i = 0; i < b->instr_count; i++) {
            c->work++;
            if (b->instrs[i].op == PROMOTE_DEAD) continue;
            if (n != i) b->instrs[n] = b->instrs[i];
            if (b->instrs[n].dst < nr) def_at[b->instrs[n].dst] = n;
            n++;
        }
        b->instr_count = n;
    }
    // Those that read a register whose constant went read the one that
    // serves for it (which may have gone too: each goes to one that stays
    // or was made before it, so the walk ends).
    for (u32 r = 0; r < nr; r++) {
        u32 t = to[r];
        for (u32 k = 0; k < nr && t < nr && t != to[t]; k++) t = to[t];
        to[r] = t;
    }
    return true;
}

// An integer constant or a global's address made again, of the same kind,
// after a block that runs before it on every way in made it, or later in
// the block that made it first (each register made once): the first
// register serves, and every call makes it once. The dominators are made
// when first wanted into *idom_memo, from the links, for this pass and the next
// (neither changes a block's ways out).
static void share_constants(LowerContext *c, TacFn *f, const BlockLinks *links, const u32 **idom_memo, FnDefs *fd) {
    const u32 nr = f->reg_count;
    FnDefs own = {};
    if (!fd && !(fd = fn_defs_own(c, nr, &own))) return;
    if (!fd->valid) count_defs(c, f, fd);
    // Vector and inline-machine-code operations name registers in ways of
    // their own: such functions are left as they are.
    if (fd->stop) return;
    u32 *defs = fd->defs;
    u32 consts = fd->consts;
    bool yields = fd->yields;
    if (consts < 2) return;
    // Where a function may stop and go on, only the entry block's values
    // and a block's own are taken.
    const LazyIdom idom = lazy_idom(c, f, links, idom_memo, yields);
    // One open-addressed table of (value, kind): the register that made it
    // and its block. An entry of the entry block serves every block; one of
    // another block only the blocks it runs before, and a later block it
    // does not takes it over. The entry taken over is kept as the one
    // before (an arm of a condition takes over from the block ahead of the
    // condition, which runs before the blocks past the arm), unless the
    // one before it runs before that block too.
    struct Slot {
        i64 value;
        u32 kind, reg, block, before_reg, before_block;
    };
    u32 cap = 4;
    while (cap < 2 * consts) cap *= 2;
    Slot *table = static_cast<Slot *>(zirk_arena_alloc(c->arena, sizeof(Slot) * cap + 4ull * nr + 4, 8));  // with `to` after it
    if (!table) return;
    u32 *to = reinterpret_cast<u32 *>(table + cap);
    for (u32 i = 0; i < cap; i++) table[i].reg = TAC_NONE;
    for (u32 r = 0; r < nr; r++) to[r] = r;
    auto find = [&](i64 value, u32 k) {
        u64 h = (static_cast<u64>(value) + k) * 0x9E3779B97F4A7C15ull;
        Slot *sl = &table[(h >> 32) & (cap - 1)];
        for (u32 p = 1; sl->reg != TAC_NONE && !(sl->value == value && sl->kind == k); p++) {
            c->work++;
            sl = &table[((h >> 32) + p) & (cap - 1)];
        }
        return sl;
    };
    // Zeros of a pointer and of an i64 made after one of the other kind
    // that runs before them: (register, the other's register) pairs.
    u32 *pend = nullptr, npend = 0, pend_cap = 0;
    bool changed = false;
    // Held in locals: the stores below could alias them.
    u32 *const def_block = fd->def_block, *const def_at = fd->def_at;
    const u32 params = f->param_count;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 n = 0;
        const TacInstr *const ins = b->instrs;
        for (u32 i = 0, icount = b->instr_count; i < icount; i++) {
            const TacInstr *in = &ins[i];
            if ((in->op == TAC_CONST_INT || in->op == TAC_GLOBAL_ADDR) && in->a_kind == TAC_OPND_IMM && in->dst < nr &&
                in->dst >= params && defs[in->dst] == 1) {
                // An address is told from a constant by a kind of its own.
                u32 k = in->op == TAC_GLOBAL_ADDR ? ADDR_KEY : reg_kind_of(f, in->dst);
                Slot *sl = find(in->a.value, k);
                if (sl->reg != TAC_NONE && runs_before_lazy(idom, sl->block, bi)) {
                    to[in->dst] = sl->reg;
                    changed = true;
                    continue;
                }
                if (sl->reg != TAC_NONE && sl->before_reg != TAC_NONE && runs_before_lazy(idom, sl->before_block, bi)) {
                    to[in->dst] = sl->before_reg;
                    changed = true;
                    continue;
                }
                if (in->op == TAC_CONST_INT && in->a.value == 0 && (k == RK_PTR || k == RK_I64)) {
                    const Slot *o = find(0, k == RK_PTR ? RK_I64 : RK_PTR);
                    if (o->reg != TAC_NONE && runs_before_lazy(idom, o->block, bi)) {
                        if (npend == pend_cap) {
                            const u32 nc = pend_cap ? 2 * pend_cap : 8;
                            u32 *n2 = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * nc, 4));
                            if (n2 && pend) memcpy(n2, pend, 8ull * npend);
                            if (n2) {
                                pend = n2;
                                pend_cap = nc;
                            }
                        }
                        if (npend < pend_cap) {
                            pend[2 * npend] = in->dst;
                            pend[2 * npend + 1] = o->reg;
                            npend++;
                        }
                    }
                }
                Slot taken = Slot{in->a.value, k, in->dst, bi, TAC_NONE, 0};
                if (sl->reg != TAC_NONE) {
                    const bool keep = sl->before_reg != TAC_NONE && runs_before_lazy(idom, sl->before_block, sl->block);
                    taken.before_reg = keep ? sl->before_reg : sl->reg;
                    taken.before_block = keep ? sl->before_block : sl->block;
                }
                *sl = taken;
            }
            if (in->dst < nr) {
                def_block[in->dst] = bi;
                def_at[in->dst] = n;
            }
            if (n != i) b->instrs[n] = b->instrs[i];
            n++;
        }
        b->instr_count = n;
    }
    fd->pos = true;
    if (npend && share_zeros(c, f, pend, npend, to, fd)) changed = true;
    if (!changed) return;
    // A dropped constant was its register's only definition.
    for (u32 r = 0; r < nr; r++)
        if (to[r] != r) {
            defs[r] = 0;
            fd->consts--;
        }
    rename_reads(c, f, to, nr);
}

// Operations that compute a register from registers and literals only: the
// same operation on the same operands gives the same value. (A compare
// stays: a check made again is told by its compare and branch.)
static bool pure_op(u32 op) {
    switch (op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
    case TAC_CAST:
        return true;
    default:
        return false;
    }
}

// An operation computed again, after a block that runs before it on every
// way in computed it from the same operands (or later in the same block),
// is read from the first result: an element's address taken twice in a
// function, an index scaled twice. Every register involved is written once,
// and each operand before the first result, so both have the same value.
// A local's register may be read before its one write (it reads 0 there):
// it is never the one dropped.
static void share_values(LowerContext *c, TacFn *f, const u8 *is_local, const BlockLinks *links, const u32 **idom_memo,
                         FnDefs *fd) {
    const u32 nr = f->reg_count, nb = f->block_count;
    FnDefs own = {};
    if (!fd && !(fd = fn_defs_own(c, nr, &own))) return;
    if (!fd->valid || !fd->pos) count_defs(c, f, fd);
    if (fd->stop) return;
    u32 *defs = fd->defs, *def_block = fd->def_block, *def_at = fd->def_at;
    u32 pure = fd->pure;
    bool yields = fd->yields;
    if (pure < 2) return;
    const LazyIdom idom = lazy_idom(c, f, links, idom_memo, yields);
    struct Slot {
        u32 op, kind, extra, a_kind, b_kind;
        i64 a, b;
        u32 reg, block;
    };
    u32 cap = 4;
    while (cap < 2 * pure) cap *= 2;
    Slot *table = static_cast<Slot *>(zirk_arena_alloc(c->arena, sizeof(Slot) * cap + 4ull * nr + 4, 8));  // with `to` after it
    if (!table) return;
    u32 *to = reinterpret_cast<u32 *>(table + cap);
    for (u32 i = 0; i < cap; i++) table[i].reg = TAC_NONE;
    for (u32 r = 0; r < nr; r++) to[r] = r;
    // A register operand's value is fixed from block bi, instruction i on.
    auto settled = [&](const TacOperand &o, u32 bi, u32 i) {
        if (o.kind != TAC_OPND_REG) return o.kind == TAC_OPND_IMM;
        if (o.value < 0 || o.value >= nr) return false;
        u32 r = static_cast<u32>(o.value);
        if (r < f->param_count) return defs[r] == 0;
        if (defs[r] != 1) return false;
        if (def_block[r] == bi) return def_at[r] < i;
        return runs_before_lazy(idom, def_block[r], bi);
    };
    const u32 params = f->param_count;  // held in a local: the stores below could alias it
    bool changed = false;
    for (u32 bi = 0; bi < nb; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 n = 0;
        TacInstr *const ins = b->instrs;
        for (u32 i = 0, icount = b->instr_count; i < icount; i++) {
            TacInstr *in = &ins[i];
            if (pure_op(in->op) && in->dst < nr && in->dst >= params && defs[in->dst] == 1) {
                c->work++;
                if (in->a_kind == TAC_OPND_REG && in->a.value >= 0 && in->a.value < nr) in->a.value = to[in->a.value];
                if (in->b_kind == TAC_OPND_REG && in->b.value >= 0 && in->b.value < nr) in->b.value = to[in->b.value];
                if (settled(tac_a(in), bi, i) && (in->b_kind == TAC_OPND_NONE || settled(tac_b(in), bi, i))) {
                    Slot key = {in->op, reg_kind_of(f, in->dst), in->extra, in->a_kind, in->b_kind, in->a.value,
                                in->b_kind == TAC_OPND_NONE ? 0 : in->b.value, in->dst, bi};
                    u64 h = (static_cast<u64>(key.a) * 31 + static_cast<u64>(key.b) * 7 + key.op * 131 + key.extra +
                             key.kind) * 0x9E3779B97F4A7C15ull;
                    Slot *sl = &table[(h >> 32) & (cap - 1)];
                    for (u32 p = 1; sl->reg != TAC_NONE &&
                                    !(sl->op == key.op && sl->kind == key.kind && sl->extra == key.extra &&
                                      sl->a_kind == key.a_kind && sl->b_kind == key.b_kind && sl->a == key.a && sl->b == key.b);
                         p++) {
                        c->work++;
                        sl = &table[((h >> 32) + p) & (cap - 1)];
                    }
                    if (sl->reg != TAC_NONE && !is_local[in->dst] && runs_before_lazy(idom, sl->block, bi)) {
                        to[in->dst] = sl->reg;
                        changed = true;
                        continue;
                    }
                    *sl = key;
                }
            }
            if (n != i) b->instrs[n] = *in;
            n++;
        }
        b->instr_count = n;
    }
    if (!changed) return;
    // Places moved; a dropped operation was its register's only definition.
    fd->pos = false;
    for (u32 r = 0; r < nr; r++)
        if (to[r] != r) {
            defs[r] = 0;
            fd->pure--;
        }
    rename_reads(c, f, to, nr);
}

// Operations a short block may be copied with: they name no storage of
// their own and only read and write registers.
static bool copyable(u32 op) {
    switch (op) {
    case TAC_CONST_INT: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
    case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT:
    case TAC_CMP_GE: case TAC_CAST:
        return true;
    default:
        return false;
    }
}

// A jump to a short block that ends in a branch (a loop's test, a loop's
// step) runs that block in place: the machine takes one dispatch less, and
// a loop's body and step become one block. Longer blocks and joins that
// jump on are left: copies of them grow the code more than they save. A
// test that loads is left too: the machine's optimiser keeps less of a
// loop whose test was copied with its load (richards ran a quarter slower).
// The links, where given, are kept.
// Where copies are given (room for two words per block), each block copied
// into is noted there with the place its copy starts, their count in *copy_n.
// The copies' definitions are added to fd where given.
static bool copy_loop_tests(LowerContext *c, TacFn *f, BlockLinks *links, FnDefs *fd = nullptr, u32 *copies = nullptr,
                            u32 *copy_n = nullptr) {
    bool copied = false;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        c->work++;
        if (!b->instr_count || !b->arena) continue;
        const TacInstr *j = &b->instrs[b->instr_count - 1];
        if (j->op != TAC_JUMP || j->a.value < 0 || static_cast<u64>(j->a.value) >= f->block_count) continue;
        const TacBlock *t = &f->blocks[j->a.value];
        u32 n = t->instr_count;
        if (t == b || n == 0 || n > 4 || t->instrs[n - 1].op != TAC_BRANCH) continue;
        bool ok = true;
        for (u32 k = 0; k + 1 < n && ok; k++) ok = copyable(t->instrs[k].op);
        if (!ok || !tac_block_reserve(b, b->instr_count + n)) continue;
        b->instr_count--;
        if (copies) {
            copies[2 * *copy_n] = bi;
            copies[2 * *copy_n + 1] = b->instr_count;
            ++*copy_n;
        }
        for (u32 k = 0; k < n; k++) b->instrs[b->instr_count++] = t->instrs[k];
        if (fd && fd->valid) {
            fd->pos = false;
            for (u32 k = 0; k < n; k++) {
                const TacInstr *in = &t->instrs[k];
                if (in->dst < f->reg_count) fd->defs[in->dst]++;
                count_op(fd, in->op);
            }
        }
        if (links) relink_block(c, f, links, bi);
        copied = true;
    }
    return copied;
}

// Operations that may run where their result is not wanted: they compute a
// register from registers and literals and never trap.
static bool hoistable(u32 op) {
    switch (op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
        return true;
    default:
        return false;
    }
}

// A loop whose body is one block (it branches back to itself, or goes on
// to a block entered only from it that comes back: a step, the rest of the
// body after an index check) entered from one
// other block computes, each pass, values of registers the loop never
// writes: a row's offset `i * n` in an inner loop over `k`. Such an
// operation of the body, its result written nowhere else, runs once at the
// end of the block that enters the loop instead (that block runs before the
// loop on every way in, and the operands hold the same values there).
// Promoted locals, which may be read before their first write, never move.
// The ways out of each block are read from links where given.
static void hoist_invariants(LowerContext *c, TacFn *f, const u8 *is_local, const BlockLinks *links, const FnDefs *fd) {
    const u32 n = f->block_count, nr = f->reg_count;
    if (n < 2 || !nr) return;
    // The tables, carved out of one allocation (words, then seen's bytes).
    u32 *defs = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * nr + 16ull * n + n, 4));
    TacInstr *lift = nullptr;
    u32 lift_cap = 0;
    if (!defs) return;
    u32 *in_loop = defs + nr, *preds = in_loop + nr;
    u8 *seen = reinterpret_cast<u8 *>(preds + 4ull * n);
    u32 *from = preds + n, *stack = preds + 3ull * n;  // from: the first two ways in of each block
    memset(in_loop, 0, 4ull * nr);
    memset(preds, 0, 4ull * n);
    memset(seen, 0, n);
    if (fd && fd->valid) {
        if (fd->stop || fd->yields) return;
        defs = fd->defs;  // only read here
    } else {
        memset(defs, 0, 4ull * nr);
        for (u32 bi = 0; bi < n; bi++) {
            const TacBlock *b = &f->blocks[bi];
            for (u32 i = 0; i < b->instr_count; i++) {
                const TacInstr *in = &b->instrs[i];
                c->work++;
                if (in->op == TAC_VEC || in->op == TAC_VEC_GET || in->op == TAC_ASM || in->op == TAC_YIELD) return;
                if (in->dst < nr) defs[in->dst]++;
            }
        }
    }
    // Ways in are counted from the blocks reached from the entry (a test
    // block that copies of loop tests left behind enters nothing).
    u32 sp = 0;
    stack[sp++] = 0;
    seen[0] = 1;
    preds[0] = 1;  // the function is entered there
    from[0] = TAC_NONE;
    while (sp) {
        u32 bi = stack[--sp];
        c->work++;
        u32 out[2] = {TAC_NONE, TAC_NONE}, term;
        u32 k = links ? links[bi].nn : block_succs(f, bi, out, &term);
        for (u32 j = 0; j < k; j++) {
            u32 t = links ? links[bi].next[j] : out[j];
            if (preds[t] < 2) from[2 * t + preds[t]] = bi;
            preds[t]++;
            if (!seen[t]) {
                seen[t] = 1;
                stack[sp++] = t;
            }
        }
    }
    for (u32 li = 1; li < n; li++) {
        TacBlock *l = &f->blocks[li];
        if (!seen[li] || preds[li] != 2 || !l->arena) continue;
        u32 out[2] = {TAC_NONE, TAC_NONE}, term;
        u32 k = block_succs(f, li, out, &term);
        if (term == l->instr_count) continue;
        // The block the loop comes back from, and the one that enters it.
        u32 back = TAC_NONE, pi = TAC_NONE;
        for (u32 j = 0; j < 2; j++) {
            u32 q = from[2 * li + j], o = from[2 * li + 1 - j];
            if (q == li) {
                back = q;
                pi = o;
            } else if (q != o && ((k >= 1 && out[0] == q) || (k == 2 && out[1] == q)) && preds[q] == 1) {
                u32 sout[2] = {TAC_NONE, TAC_NONE}, sterm;
                u32 sk = block_succs(f, q, sout, &sterm);
                if (sterm < f->blocks[q].instr_count && ((sk >= 1 && sout[0] == li) || (sk == 2 && sout[1] == li))) {
                    back = q;
                    pi = o;
                }
            }
            if (back != TAC_NONE) break;
        }
        if (back == TAC_NONE || pi == TAC_NONE || pi == li || pi == back) continue;
        TacBlock *p = &f->blocks[pi];
        u32 pout[2] = {TAC_NONE, TAC_NONE}, pterm;
        block_succs(f, pi, pout, &pterm);
        if (!p->arena || pterm == p->instr_count) continue;
        // Before the compare that feeds the entering branch, when there is one.
        u32 at = pterm;
        const TacInstr *pt = &p->instrs[pterm];
        if (pterm > 0 && pt->op == TAC_BRANCH && pt->a_kind == TAC_OPND_REG && p->instrs[pterm - 1].dst == pt->a.value &&
            p->instrs[pterm - 1].op >= TAC_CMP_EQ && p->instrs[pterm - 1].op <= TAC_CMP_GE)
            at = pterm - 1;
        const TacBlock *sb = back == li ? nullptr : &f->blocks[back];
        auto count_writes = [&](const TacBlock *b, u32 end, u32 v) {
            for (u32 i = 0; i < end; i++)
                if (b->instrs[i].dst < nr) in_loop[b->instrs[i].dst] = v ? in_loop[b->instrs[i].dst] + 1 : 0;
        };
        u32 sterm = 0;
        if (sb) {
            u32 sout[2] = {TAC_NONE, TAC_NONE};
            block_succs(f, back, sout, &sterm);
            count_writes(sb, sterm, 1);
        }
        count_writes(l, term, 1);
        auto steady = [&](const TacOperand &o) {
            if (o.kind == TAC_OPND_IMM || o.kind == TAC_OPND_NONE) return true;
            if (o.kind != TAC_OPND_REG || o.value < 0 || o.value >= nr) return false;
            u32 r = static_cast<u32>(o.value);
            if (in_loop[r]) return false;
            for (u32 j = at; j < p->instr_count; j++)
                if (p->instrs[j].dst == r) return false;  // written after the place it would go
            return true;
        };
        if (lift_cap < term + 1) {
            lift_cap = term + 1;
            lift = static_cast<TacInstr *>(zirk_arena_alloc(c->arena, sizeof(TacInstr) * lift_cap, 8));
            if (!lift) return;
        }
        u32 moved = 0, w = 0;
        for (u32 i = 0; i < l->instr_count; i++) {
            const TacInstr *in = &l->instrs[i];
            c->work++;
            if (i < term && hoistable(in->op) && in->dst < nr && in->dst >= f->param_count && defs[in->dst] == 1 &&
                !(is_local && is_local[in->dst]) && steady(tac_a(in)) && steady(tac_b(in))) {
                lift[moved++] = *in;
                in_loop[in->dst]--;
                continue;
            }
            if (w != i) l->instrs[w] = *in;
            w++;
        }
        count_writes(l, w < term ? w : term, 0);
        if (sb) count_writes(sb, sterm, 0);
        if (!moved) continue;
        if (!tac_block_reserve(p, p->instr_count + moved)) {
            // No room: the loop keeps its code (the moved ones first, as
            // they read nothing the loop writes).
            memmove(l->instrs + moved, l->instrs, sizeof(TacInstr) * w);
            memcpy(l->instrs, lift, sizeof(TacInstr) * moved);
            continue;
        }
        l->instr_count = w;
        memmove(p->instrs + at + moved, p->instrs + at, sizeof(TacInstr) * (p->instr_count - at));
        memcpy(p->instrs + at, lift, sizeof(TacInstr) * moved);
        p->instr_count += moved;
    }
}

static bool int_kind(u32 k) { return k >= RK_I8 && k <= RK_U64; }

static bool fits_kind(i64 v, u32 k) {
    switch (k) {
    case RK_I8: return v >= -128 && v <= 127;
    case RK_I16: return v >= -32768 && v <= 32767;
    case RK_I32: return v >= INT32_MIN && v <= INT32_MAX;
    case RK_U8: return v >= 0 && v <= 255;
    case RK_U16: return v >= 0 && v <= 65535;
    case RK_U32: return v >= 0 && v <= static_cast<i64>(UINT32_MAX);
    default: return false;
    }
}

static u32 narrow_size(u32 k) { return k == RK_I8 || k == RK_U8 ? 1 : k == RK_I16 || k == RK_U16 ? 2 : 4; }

// Whether instruction `in` leaves its destination, of narrow kind k,
// wrapped to k (as the machine gives it), given which registers are.
static bool leaves_wrapped(const TacFn *f, const TacInstr *in, u32 k, const u8 *wrapped, u32 nr) {
    switch (in->op) {
    case TAC_CAST: {
        if (in->extra == PROMOTE_COPY)
            return in->a_kind == TAC_OPND_REG && in->a.value >= 0 && in->a.value < nr && wrapped[in->a.value] &&
                   reg_kind_of(f, static_cast<u32>(in->a.value)) == k;
        return int_kind(in->extra & 0xFF) && ((in->extra >> 8) & 0xFF) == k;
    }
    case TAC_CONST_INT: return in->a_kind == TAC_OPND_IMM && fits_kind(in->a.value, k);
    case TAC_LOAD_PTR: return true;  // extended by the destination's kind
    case TAC_LOAD_FIELD: {
        bool sign = (in->extra & TAC_LOAD_FIELD_SIGNED) != 0, want = k >= RK_I8 && k <= RK_I32;
        return (in->extra & 0xFF) == narrow_size(k) && sign == want;
    }
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: return true;
    default: return false;
    }
}

// A narrow value is wrapped to its width where it is made, and a local's
// every read wraps it again (a slot written through a pointer may hold
// more). Of a register every definition of which leaves it wrapped, such a
// re-wrap (a cast of a kind to itself) is a copy, which the fold below
// can remove.
// The links of every block. Lowering's emitter starts a new block after a
// block's end, and the passes change an end in place or replace the one at
// a block's end: a block whose last instruction is a return, jump or branch
// has no end before it, and only a block without one there (it runs on
// into the next) is searched.
BlockLinks *lwr_block_links(LowerContext *c, const TacFn *f) {
    BlockLinks *l = static_cast<BlockLinks *>(zirk_arena_alloc(c->arena, sizeof(BlockLinks) * (f->block_count + 1ull), 4));
    if (!l) return nullptr;
    for (u32 bi = 0; bi < f->block_count; bi++) l[bi].preds = 0;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        const TacBlock *b = &f->blocks[bi];
        u32 last = b->instr_count ? static_cast<u32>(b->instrs[b->instr_count - 1].op) : TAC_OP_COUNT;
        if (last == TAC_RET || last == TAC_JUMP || last == TAC_BRANCH) {
            l[bi].term = b->instr_count - 1;
            l[bi].nn = succs_from(f, bi, l[bi].term, l[bi].next);
            c->work++;
        } else {
            l[bi].nn = block_succs(f, bi, l[bi].next, &l[bi].term);
            c->work += l[bi].term + 1;
        }
        for (u32 k = 0; k < l[bi].nn; k++) l[l[bi].next[k]].preds++;
    }
    return l;
}

// The reads of copy d (of s) that follow it: in its own block, then on into
// the blocks that only that block leads to (the rest of an expression after
// a check's branch), each path until s or d is written again, at most
// `budget` instructions in all. With `apply` they read s instead.
struct CopyWalk {
    TacFn *f;
    const BlockLinks *links;
    u32 origin;
    u32 d, s;
    bool same;
    bool apply;
    u32 found;
    u32 want;  // the copy's reads: the walk ends when all are found
    u32 budget;  // instructions looked at in the copy's own block
    u32 far;     // and in the blocks after it
    bool failed;
    TacInstr *seen[4];  // the first instructions found reading d, for the change without a second walk
    u32 seen_count;
};

static void follow_copy(LowerContext *c, CopyWalk *w, u32 bi, u32 start, u32 depth) {
    TacBlock *b = &w->f->blocks[bi];
    const BlockLinks *l = &w->links[bi];
    for (u32 j = start; j < b->instr_count && j <= l->term; j++) {
        c->work++;
        u32 *budget = depth ? &w->far : &w->budget;
        if (w->found == w->want || !*budget) return;
        --*budget;
        TacInstr *in = &b->instrs[j];
        if (in->op == PROMOTE_DEAD) continue;
        u32 n = uses_of(in, w->d);
        if (n && !w->same && !descriptor_use(in->op)) {
            w->failed = true;
            return;
        }
        w->found += n;
        if (n && w->apply) replace_use(in, w->d, w->s);
        if (n && !w->apply && w->seen_count < 4) w->seen[w->seen_count] = in;
        if (n && !w->apply) w->seen_count++;
        if (in->dst == w->s || in->dst == w->d) return;
    }
    if (depth >= 8 || w->found == w->want) return;
    for (u32 k = 0; k < l->nn && !w->failed; k++) {
        u32 n = l->next[k];
        // A check's trapping block reads nothing of the expression.
        const TacBlock *t = &w->f->blocks[n];
        if (n == w->origin || w->links[n].preds != 1 || (t->instr_count && t->instrs[0].op == TAC_TRAP)) continue;
        follow_copy(c, w, n, 0, depth + 1);
    }
}

static void drop_rewraps(LowerContext *c, TacFn *f, const u32 *defs) {
    const u32 nr = f->reg_count;
    u8 *wrapped = static_cast<u8 *>(zirk_arena_alloc(c->arena, nr + 1ull, 1));
    if (!wrapped) return;
    // The function's fields read into locals: the byte stores below could
    // alias them, which would have them read again at every register.
    const u32 params = f->param_count, kind_cap = f->reg_kinds ? f->reg_kind_cap : 0;
    const u8 *kinds = f->reg_kinds;
    bool any = false;
    for (u32 r = 0; r < nr; r++) {
        // Without branches (a kind of 0 reads as i64, which is not narrow).
        u32 k = r < kind_cap ? kinds[r] : 0;
        bool w = (r >= params) & (defs[r] != 0) & lwr_is_narrow_int(k);
        wrapped[r] = w ? 1 : 0;
        any |= w;
    }
    if (!any) return;
    // The definitions of narrow registers, once.
    u32 count = 0;
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            c->work++;
            u32 d = f->blocks[bi].instrs[i].dst;
            count += d < nr && wrapped[d];
        }
    TacInstr **narrow = static_cast<TacInstr **>(zirk_arena_alloc(c->arena, sizeof(TacInstr *) * (count + 1ull), 8));
    if (!narrow) return;
    u32 n = 0;
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            TacInstr *in = &f->blocks[bi].instrs[i];
            if (in->dst < nr && wrapped[in->dst]) narrow[n++] = in;
        }
    // Every register starts wrapped and loses it at a definition that does
    // not keep it so, until nothing changes (copies pass it along).
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 0; k < n; k++) {
            const TacInstr *in = narrow[k];
            c->work++;
            if (!wrapped[in->dst] || leaves_wrapped(f, in, reg_kind_of(f, in->dst), wrapped, nr)) continue;
            wrapped[in->dst] = 0;
            changed = true;
        }
    }
    // A re-wrap writes a narrow register: it is on the list.
    for (u32 j = 0; j < n; j++) {
        TacInstr *in = narrow[j];
        if (in->op != TAC_CAST || in->a_kind != TAC_OPND_REG || in->a.value < 0 || in->a.value >= nr) continue;
        u32 k = in->extra & 0xFF, a = static_cast<u32>(in->a.value);
        if (!lwr_is_narrow_int(k) || in->extra != (k | (k << 8)) || !wrapped[a] || reg_kind_of(f, a) != k ||
            reg_kind_of(f, in->dst) != k)
            continue;
        in->extra = PROMOTE_COPY;
    }
}

// Operations that write no memory a load may read.
static bool keeps_memory(u32 op) {
    switch (op) {
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD:
    case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT:
    case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: case TAC_FN_ADDR: case TAC_ARG: case TAC_LOAD: case TAC_LOCAL_ADDR:
    case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_CAST: case TAC_LOAD_GLOBAL: case TAC_GLOBAL_ADDR: case TAC_FSQRT:
    case TAC_MULHI:
        return true;
    default:
        return false;
    }
}

// Compares whose result nothing reads (a test whose branch now reads an
// earlier one's) are dropped.
static void drop_unread_tests(LowerContext *c, TacFn *f) {
    const u32 nr = f->reg_count;
    u32 *reads = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr + 4, 4));
    if (!reads) return;
    memset(reads, 0, 4ull * nr);
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            const TacInstr *in = &f->blocks[bi].instrs[i];
            c->work++;
            if (in->a_kind == TAC_OPND_REG && in->a.value >= 0 && in->a.value < nr) reads[in->a.value]++;
            if (in->b_kind == TAC_OPND_REG && in->b.value >= 0 && in->b.value < nr) reads[in->b.value]++;
            if (in->extra_reg < nr) reads[in->extra_reg]++;
        }
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 w = 0;
        const TacInstr *const ins = b->instrs;
        for (u32 i = 0, icount = b->instr_count; i < icount; i++) {
            const TacInstr *in = &ins[i];
            if (in->op >= TAC_CMP_EQ && in->op <= TAC_CMP_GE && in->dst < nr && in->dst >= f->param_count && !reads[in->dst]) continue;
            if (w != i) b->instrs[w] = *in;
            w++;
        }
        b->instr_count = w;
    }
}

// A module's own global that no other name can also be (an imported
// module's variables may be one).
static bool own_global(const LowerContext *c, i64 g) {
    return g >= 0 && static_cast<u64>(g) < c->module->global_count && !c->module->globals[g].stub;
}

// Of each register written once (defs) that no local is: the own global
// into which it points (its address plus integer offsets), as 1 + the
// global's number, 0 where not known (a definition after a read in the
// blocks' order included). An element's or a field's address points into
// its own global, so a store through it leaves the words of other globals
// as they were.
static const u32 *global_roots(LowerContext *c, const TacFn *f, const u32 *defs, const u8 *is_local) {
    const u32 nr = f->reg_count;
    u32 *root = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr + 4, 4));
    if (!root) return nullptr;
    memset(root, 0, 4ull * nr);
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            const TacInstr *in = &f->blocks[bi].instrs[i];
            c->work++;
            if (in->dst >= nr || defs[in->dst] != 1 || is_local[in->dst]) continue;
            u32 ra = in->a_kind == TAC_OPND_REG && in->a.value >= 0 && in->a.value < nr ? root[in->a.value] : 0;
            bool offset = in->b_kind == TAC_OPND_IMM || (in->b_kind == TAC_OPND_REG && in->b.value >= 0 && in->b.value < nr &&
                                                         !root[in->b.value] && int_kind(reg_kind_of(f, static_cast<u32>(in->b.value))));
            if (in->op == TAC_GLOBAL_ADDR && in->a_kind == TAC_OPND_IMM && own_global(c, in->a.value))
                root[in->dst] = static_cast<u32>(in->a.value) + 1;
            else if ((in->op == TAC_ADD && offset) || (in->op == TAC_CAST && in->extra == (RK_PTR | (RK_PTR << 8))))
                root[in->dst] = ra;
        }
    return root;
}

// The same along a run of blocks each entered only from the one before (the
// rest of a statement past its index checks, the arms of a condition of
// several tests): an operation computed again from operands that no
// instruction since the first has written reads the first result. Here an
// operand may be written more than once (a local stepped by a loop): the
// table of what is known forgets every entry that reads a register, or is
// held in it, when it is written. The first result is written once, the
// dropped one too and is no local's, or a local's read only where its write
// has run (local_settled); a function that may stop and go on is left as it
// is. A compare is shared too, and a branch on a value the run's way in
// branched on (a check made again) goes the way it went then. A load (of a
// word through an address, of a field, of a global) of what was loaded, or
// stored as a whole word through an address, before, with nothing since
// that may write memory, is that value. Answers whether it changed anything (when
// not, f is exactly as it was). A branch that became a jump has its links
// made again once the walk is done (the walk reads them as they were).
enum : u32 {
    RUN_KEEP = 64,          // entries a run's table holds
    RUN_LOCAL_CHECKS = 32,  // locals' reads looked through in one walk
};

// A load a run's table may know: through a register's address, of a field
// at a constant offset from one, or of a global.
static bool run_load(const TacInstr *in) {
    return ((in->op == TAC_LOAD_PTR || in->op == TAC_LOAD_FIELD) && in->a_kind == TAC_OPND_REG &&
            (in->op == TAC_LOAD_PTR || in->b_kind == TAC_OPND_IMM)) ||
           (in->op == TAC_LOAD_GLOBAL && in->a_kind == TAC_OPND_IMM);
}

// An entry that holds what memory held.
static bool memory_entry(u32 op) { return op == TAC_LOAD_PTR || op == TAC_LOAD_FIELD || op == TAC_LOAD_GLOBAL; }

// What a run's table knows: an operation on its operands, in register reg.
struct RunKnown {
    u32 op, kind, extra, a_kind, b_kind;
    i64 a, b;
    u32 reg;
};

// What a walk that changed nothing leaves for telling whether a second one,
// after the copying of loop tests, could change anything (runs_again_idle):
// the definitions and global roots it read, each block's ways in and the
// block it was entered from, which blocks it walked, where each walk of a
// block ended and, for a block ending in a jump, what was known there.
struct RunMemo {
    bool odd;  // the table filled up, or forgot an entry only for its own register: the memo says nothing
    // The walk dropped operations only (no branch became a jump, no test
    // was redirected) and no instruction read a dropped register before
    // the walk renamed it: a second walk would read every operand as the
    // first did, know what the first knew at each place (positions counted
    // without the dropped ones) and change nothing.
    bool idle;
    u32 *defs;
    const u32 *root;
    const u32 *pred;
    u32 *preds;
    u8 *walked;
    u32 *term;
    RunKnown **jump_end;
    u32 *jump_n;
};

// A local's register written once (a `let` of a loaded value) may be read
// before that write (it reads 0 there): along a run it reads the known
// value instead only where every read of it comes after the write in the
// write's block, or in a block the write's runs before on every way in.
// Block bi is looked at as it stands mid-walk (its first w instructions
// kept, then the write). The dominators are made into *idom when first
// wanted, from the links as they were (a branch made a jump drops a way,
// which keeps every answer true); the checks are capped, each scans the
// function.
static bool local_settled(LowerContext *c, const TacFn *f, const BlockLinks *links, const u32 **idom, u32 *checks, u32 r,
                          u32 bi, u32 w) {
    if (*checks >= RUN_LOCAL_CHECKS) return false;
    ++*checks;
    if (!*idom && !(*idom = lwr_dominators(c, f, links))) return false;
    auto reads_r = [r](const TacInstr *q) {
        return (reads_a(q) && q->a.value == static_cast<i64>(r)) || (reads_b(q) && q->b.value == static_cast<i64>(r)) ||
               (reads_extra(q) && q->extra_reg == r);
    };
    for (u32 ob = 0; ob < f->block_count; ob++) {
        const TacBlock *o = &f->blocks[ob];
        if (ob == bi) {
            c->work += w;
            for (u32 k = 0; k < w; k++)
                if (reads_r(&o->instrs[k])) return false;
            continue;  // the reads after the write see it
        }
        c->work += o->instr_count;
        bool read = false;
        for (u32 k = 0; k < o->instr_count && !read; k++) read = reads_r(&o->instrs[k]);
        if (read && !runs_before(*idom, bi, ob)) return false;
    }
    return true;
}

static bool share_along_runs(LowerContext *c, TacFn *f, const u8 *is_local, BlockLinks *links, RunMemo *memo, FnDefs *fd) {
    const u32 nr = f->reg_count, nb = f->block_count;
    using Known = RunKnown;
    // The pass's tables, carved out of one allocation: the tables of
    // pointers and entries first, then those of words (by register: defs,
    // to, mark; by block: pred, end_n, order, stack, and cond's three).
    const u64 head = sizeof(Known *) * (nb + 1ull) + sizeof(Known) * RUN_KEEP;
    u8 *space = static_cast<u8 *>(zirk_arena_alloc(c->arena, head + 4ull * (3ull * nr + 7ull * nb + 10), 8));
    if (!space) return false;
    Known **ends = reinterpret_cast<Known **>(space);
    Known *cur = reinterpret_cast<Known *>(space + sizeof(Known *) * (nb + 1ull));
    u32 *words = reinterpret_cast<u32 *>(space + head);
    u32 *defs = words, *to = defs + nr + 1, *mark = to + nr + 1;
    u32 *pred = mark + nr + 1, *end_n = pred + nb + 1, *order = end_n + nb + 1, *stack = order + nb + 1, *cond = stack + nb + 1;
    for (u32 bi = 0; bi < nb; bi++) {
        pred[bi] = TAC_NONE;
        ends[bi] = nullptr;
        end_n[bi] = 0;
    }
    // The shared counts, where valid, are kept: the walk drops operations
    // that were their register's one definition (a test made redundant
    // drops more, and then they are counted again).
    const bool keep_counts = fd && fd->valid;
    if (fd && fd->valid) {
        if (fd->stop || fd->yields) return false;
        memcpy(defs, fd->defs, 4ull * nr);
        for (u32 bi = 0; bi < nb; bi++)
            for (u32 k = 0; k < links[bi].nn; k++) pred[links[bi].next[k]] = bi;
    } else {
        memset(defs, 0, 4ull * nr);
        for (u32 bi = 0; bi < nb; bi++) {
            for (u32 k = 0; k < links[bi].nn; k++) pred[links[bi].next[k]] = bi;
            for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
                const TacInstr *in = &f->blocks[bi].instrs[i];
                c->work++;
                if (in->op == TAC_VEC || in->op == TAC_VEC_GET || in->op == TAC_ASM || in->op == TAC_YIELD) return false;
                if (in->dst < nr) defs[in->dst]++;
            }
        }
    }
    // Each run's blocks after the block they are entered from: the blocks
    // entered once hang from the others as trees, walked from their roots.
    u32 count = 0;
    for (u32 root = 0; root < nb; root++) {
        if (root > 0 && links[root].preds == 1) continue;
        u32 depth = 0;
        stack[depth++] = root;
        while (depth && count < nb) {
            u32 bi = stack[--depth];
            order[count++] = bi;
            for (u32 k = 0; k < links[bi].nn; k++) {
                u32 t = links[bi].next[k];
                c->work++;
                if (t > 0 && t != bi && links[t].preds == 1 && depth < nb) stack[depth++] = t;
            }
        }
    }
    // The branch each block ends in: its register, its two targets.
    // Registers an entry of the block's table may read or be held in carry
    // its number (mark): writing any other register forgets nothing.
    memset(mark, 0, 4ull * nr);
    u32 jumped = 0;  // the blocks whose branch became a jump, in stack (done with)
    // Where lowering took a global's address: the global each address
    // points into (any other function keeps none, and forgets all loads at
    // a store).
    const u32 *root = c->fn_global_addr ? global_roots(c, f, defs, is_local) : nullptr;
    u32 gen = 0;
    bool any_memory = false;
    if (memo) {
        // Its tables come after the pass's own, which it keeps.
        u8 *m = static_cast<u8 *>(zirk_arena_alloc(c->arena, (sizeof(Known *) + 12ull) * (nb + 1ull) + nb + 1ull, 8));
        if (!m) return false;
        memo->odd = false;
        memo->idle = true;
        memo->defs = defs;
        memo->root = root;
        memo->pred = pred;
        memo->jump_end = reinterpret_cast<Known **>(m);
        memo->preds = reinterpret_cast<u32 *>(m + sizeof(Known *) * (nb + 1ull));
        memo->term = memo->preds + nb + 1;
        memo->jump_n = memo->term + nb + 1;
        memo->walked = reinterpret_cast<u8 *>(memo->jump_n + nb + 1);
        for (u32 bi = 0; bi < nb; bi++) {
            memo->jump_end[bi] = nullptr;
            memo->preds[bi] = links[bi].preds;
            memo->term[bi] = TAC_NONE;
            memo->jump_n[bi] = 0;
            memo->walked[bi] = 0;
        }
        for (u32 o = 0; o < count; o++) memo->walked[order[o]] = 1;
    }
    // A bit of each entry's operation and operands, set as the block's table
    // gets it and cleared only for the next block: a key whose bit is clear
    // is in no entry, and the table is not searched for it.
    u64 sig = 0;
    auto sig_bit = [](u32 op, i64 a, i64 b) -> u64 {
        return 1ull << ((op * 31u + static_cast<u32>(a) * 7u + static_cast<u32>(b)) & 63u);
    };
    auto note = [&](const Known &q) {
        sig |= sig_bit(q.op, q.a, q.b);
        if (q.a_kind == TAC_OPND_REG && q.a >= 0 && q.a < nr) mark[q.a] = gen;
        if (q.b_kind == TAC_OPND_REG && q.b >= 0 && q.b < nr) mark[q.b] = gen;
        if (memory_entry(q.op)) {
            any_memory = true;
            // A word stored is held in the register stored, which may be
            // written after the store (the forgetting below).
            if (q.reg < nr) mark[q.reg] = gen;
        }
    };
    for (u32 bi = 0; bi < nb; bi++) cond[3 * bi] = TAC_NONE;
    const u32 *idom = nullptr;  // made for local_settled when first wanted
    u32 local_checks = 0;
    bool changed = false, redirected = false;
    // `to` names each register itself from the first change on (before it,
    // nothing reads it).
    auto change = [&]() {
        if (changed) return;
        for (u32 r = 0; r < nr; r++) to[r] = r;
        changed = true;
    };
    for (u32 o = 0; o < count; o++) {
        u32 bi = order[o];
        TacBlock *b = &f->blocks[bi];
        u32 n = 0, p = pred[bi];
        // Entered only from a block before it in the walk: what was known at
        // its end, and the value of the register its branch came here on.
        if (bi > 0 && links[bi].preds == 1 && p < nb) {
            if (ends[p]) {
                n = end_n[p];
                memcpy(cur, ends[p], sizeof(Known) * n);
            }
            u32 r = cond[3 * p];
            if (r != TAC_NONE && (cond[3 * p + 1] == bi) != (cond[3 * p + 2] == bi)) {
                if (n == RUN_KEEP) {
                    memmove(cur, cur + 1, sizeof(Known) * (n - 1));
                    n--;
                }
                cur[n++] = Known{TAC_BRANCH, 0, 0, TAC_OPND_REG, TAC_OPND_IMM, r, cond[3 * p + 1] == bi, TAC_NONE};
                if (memo && n == RUN_KEEP) memo->odd = true;
            }
        }
        gen++;
        any_memory = false;
        sig = 0;
        for (u32 k = 0; k < n; k++) note(cur[k]);
        u32 w = 0;
        for (u32 i = 0; i < b->instr_count; i++) {
            TacInstr *in = &b->instrs[i];
            c->work++;
            if (in->op == TAC_RET || in->op == TAC_JUMP || in->op == TAC_BRANCH) {
                if (memo) {
                    memo->term[bi] = w;
                    if (in->op == TAC_JUMP && n) {
                        memo->jump_end[bi] = static_cast<Known *>(zirk_arena_alloc(c->arena, sizeof(Known) * n, 8));
                        if (!memo->jump_end[bi]) memo->odd = true;
                        else memcpy(memo->jump_end[bi], cur, sizeof(Known) * n);
                        memo->jump_n[bi] = n;
                    }
                }
                if (in->op == TAC_BRANCH && in->a_kind == TAC_OPND_REG && in->a.value >= 0 && in->a.value < nr) {
                    if (changed) in->a.value = to[in->a.value];
                    u32 r = static_cast<u32>(in->a.value);
                    // A branch on a value known on the way in goes one way.
                    for (u32 k = 0; k < n; k++) {
                        c->work++;
                        if (cur[k].op != TAC_BRANCH || cur[k].a != static_cast<i64>(r)) continue;
                        i64 target = cur[k].b ? in->b.value : static_cast<i64>(in->extra);
                        SourcePos pos = in->pos;
                        *in = TacInstr{};
                        in->op = TAC_JUMP;
                        in->dst = TAC_NONE;
                        in->pos = pos;
                        in->a_kind = TAC_OPND_IMM;
                        in->a.value = target;
                        change();
                        stack[jumped++] = bi;
                        break;
                    }
                    if (in->op == TAC_BRANCH && defs[r] == 1 && in->b_kind == TAC_OPND_IMM && in->b.value >= 0 &&
                        static_cast<u64>(in->b.value) < nb && in->extra < nb) {
                        cond[3 * bi] = r;
                        cond[3 * bi + 1] = static_cast<u32>(in->b.value);
                        cond[3 * bi + 2] = in->extra;
                    }
                }
                // The end: the instructions after it never run.
                for (; i < b->instr_count; i++, w++)
                    if (w != i) b->instrs[w] = b->instrs[i];
                break;
            }
            if (changed) rename_instr_reads(in, to, nr);
            bool load = run_load(in);
            bool candidate = (pure_op(in->op) || load || (in->op >= TAC_CMP_EQ && in->op <= TAC_CMP_GE)) && in->dst < nr &&
                             defs[in->dst] == 1 && in->dst >= f->param_count && in->a_kind != TAC_OPND_NONE;
            Known key;  // read only for a candidate
            if (candidate) {
                key = Known{in->op, reg_kind_of(f, in->dst), in->extra, in->a_kind, in->b_kind, in->a.value,
                            in->b_kind == TAC_OPND_NONE ? 0 : in->b.value, in->dst};
                u32 found = TAC_NONE;
                for (u32 k = 0; k < n && found == TAC_NONE && (sig & sig_bit(key.op, key.a, key.b)); k++) {
                    const Known *q = &cur[k];
                    c->work++;
                    if (q->op == key.op && q->kind == key.kind && q->extra == key.extra && q->a_kind == key.a_kind &&
                        q->b_kind == key.b_kind && q->a == key.a && q->b == key.b)
                        found = q->reg;
                }
                if (found != TAC_NONE && (!is_local[in->dst] || local_settled(c, f, links, &idom, &local_checks, in->dst, bi, w))) {
                    change();
                    to[in->dst] = found;
                    if (keep_counts) {
                        fd->defs[in->dst] = 0;
                        fd->pure -= (op_kinds(in->op) & OPK_PURE) != 0;
                    }
                    continue;
                }
            } else if (in->op >= TAC_CMP_EQ && in->op <= TAC_CMP_GE && in->dst < nr && defs[in->dst] > 1 && i + 1 < b->instr_count &&
                       b->instrs[i + 1].op == TAC_BRANCH && b->instrs[i + 1].a_kind == TAC_OPND_REG &&
                       b->instrs[i + 1].a.value == in->dst && in->a_kind != TAC_OPND_NONE) {
                // A test written in several places (a loop's test copied
                // where it is jumped to), the same as one known here: the
                // branch right after it reads the known result instead.
                bool maybe = (sig & sig_bit(in->op, in->a.value, in->b_kind == TAC_OPND_NONE ? 0 : in->b.value)) != 0;
                for (u32 k = 0; maybe && k < n; k++) {
                    const Known *q = &cur[k];
                    c->work++;
                    if (q->op == in->op && q->kind == reg_kind_of(f, in->dst) && q->extra == in->extra && q->a_kind == in->a_kind &&
                        q->b_kind == in->b_kind && q->a == in->a.value && q->b == (in->b_kind == TAC_OPND_NONE ? 0 : in->b.value)) {
                        b->instrs[i + 1].a.value = q->reg;
                        change();
                        redirected = true;
                        break;
                    }
                }
            }
            // What reads the register this writes, or is held in it, is
            // known no more (only a register marked in this block can be
            // either). An entry made where its register is written, its
            // one write, meets no other write of it along the run; a word
            // stored from a register written once is the one entry that
            // can (the store read it before its write, as 0).
            if (in->dst < nr && mark[in->dst] == gen) {
                u32 m = 0;
                for (u32 k = 0; k < n; k++) {
                    const Known *q = &cur[k];
                    bool reads = (q->a_kind == TAC_OPND_REG && q->a == in->dst) || (q->b_kind == TAC_OPND_REG && q->b == in->dst);
                    if (memo && !reads && q->reg == in->dst) memo->odd = true;
                    if (!reads && q->reg != in->dst) cur[m++] = *q;
                }
                n = m;
            }
            // What memory held is known no more where memory may change; a
            // whole word stored is what a load of it gives.
            if (!keeps_memory(in->op)) {
                if (any_memory) {
                    // A store to a global, or through an address into one,
                    // writes that global only: the loads of other globals
                    // and through addresses into them stay known (not those
                    // through other pointers, which may point at it, nor
                    // those of an imported module's variables, two of which
                    // may be one).
                    u32 target = 0;  // 1 + the global written, 0: not known
                    if (in->op == TAC_STORE_GLOBAL && in->a_kind == TAC_OPND_IMM && own_global(c, in->a.value))
                        target = static_cast<u32>(in->a.value) + 1;
                    else if ((in->op == TAC_STORE_PTR || in->op == TAC_STORE_FIELD) && in->a_kind == TAC_OPND_REG)
                        target = root && in->a.value >= 0 && in->a.value < nr ? root[in->a.value] : 0;
                    u32 m = 0;
                    any_memory = false;
                    for (u32 k = 0; k < n && !target; k++) {
                        if (memory_entry(cur[k].op)) continue;
                        if (m != k) cur[m] = cur[k];
                        m++;
                    }
                    for (u32 k = 0; k < n && target; k++) {
                        if (memory_entry(cur[k].op)) {
                            u32 from = 0;  // 1 + the global the entry was loaded from
                            if (cur[k].op == TAC_LOAD_GLOBAL) from = own_global(c, cur[k].a) ? static_cast<u32>(cur[k].a) + 1 : 0;
                            else if (root && cur[k].a_kind == TAC_OPND_REG && cur[k].a >= 0 && cur[k].a < nr) from = root[cur[k].a];
                            if (!from || from == target) continue;
                            any_memory = true;
                        }
                        if (m != k) cur[m] = cur[k];
                        m++;
                    }
                    n = m;
                }
                if (in->op == TAC_STORE_PTR && in->extra == 8 && in->a_kind == TAC_OPND_REG && in->b_kind == TAC_OPND_REG &&
                    in->b.value >= f->param_count && in->b.value < nr && defs[in->b.value] == 1 && n < RUN_KEEP) {
                    cur[n++] = Known{TAC_LOAD_PTR, reg_kind_of(f, static_cast<u32>(in->b.value)), 8, TAC_OPND_REG,
                                     TAC_OPND_NONE, in->a.value, 0, static_cast<u32>(in->b.value)};
                    if (memo && n == RUN_KEEP) memo->odd = true;
                    note(cur[n - 1]);
                }
            }
            // Known from here on when its operands are not what it writes.
            bool self = candidate && ((key.a_kind == TAC_OPND_REG && key.a == in->dst) ||
                                      (key.b_kind == TAC_OPND_REG && key.b == in->dst));
            if (candidate && !self && defs[in->dst] == 1) {
                if (n == RUN_KEEP) {
                    memmove(cur, cur + 1, sizeof(Known) * (n - 1));
                    n--;
                }
                cur[n++] = key;
                if (memo && n == RUN_KEEP) memo->odd = true;
                note(key);
            }
            if (w != i) b->instrs[w] = *in;
            w++;
        }
        b->instr_count = w;
        // Kept for the blocks entered only from this one (none: a return,
        // a jump back to a loop's test).
        bool feeds = false;
        for (u32 k = 0; k < links[bi].nn; k++) {
            u32 t = links[bi].next[k];
            feeds = feeds || (t > 0 && t != bi && links[t].preds == 1);
        }
        if (n && feeds) {
            ends[bi] = static_cast<Known *>(zirk_arena_alloc(c->arena, sizeof(Known) * n, 8));
            if (ends[bi]) {
                memcpy(ends[bi], cur, sizeof(Known) * n);
                end_n[bi] = n;
            } else if (memo) {
                memo->odd = true;
            }
        }
    }
    if (!changed) return false;
    if (fd) {
        fd->valid = keep_counts && !redirected;
        fd->pos = false;
    }
    for (u32 k = 0; k < jumped; k++) relink_block(c, f, links, stack[k]);
    bool renamed = rename_reads_changed(c, f, to, nr);
    if (redirected) drop_unread_tests(c, f);
    if (memo) memo->idle = !jumped && !redirected && !renamed && !root;
    return true;
}

// Whether a second walk along the runs, after the copying of loop tests,
// would leave f as it is, when the first left it as a second would find it
// (memo, from it: idle) and copies (copy_n blocks copied into, with where each copy starts) are
// what the copying did. It would when every block it walks was walked the
// first time, entered from the same block as then, that one copied into by
// none: each knows on the way in at most what it knew then (a copy only
// adds definitions, which makes fewer values known), and so finds nothing
// the first walk did not. A copied test is then looked for in what its
// block knew at its jump, a superset of what it knows there now. Where that
// cannot be told (the table filled, a copy writes a parameter, a local or a
// register into a global), the walk is made.
static bool runs_again_idle(LowerContext *c, const TacFn *f, const u8 *is_local, const BlockLinks *links, RunMemo *memo,
                            const u32 *copies, u32 copy_n) {
    const u32 nr = f->reg_count, nb = f->block_count;
    if (memo->odd) return false;
    u8 *copied = static_cast<u8 *>(zirk_arena_alloc(c->arena, nb + 1ull, 1));
    u32 *stack = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * (nb + 1ull), 4));
    if (!copied || !stack) return false;
    memset(copied, 0, nb);
    // A register the copies write a second time (written once before) is
    // known no more where it was; one that is a parameter's or a local's
    // may be read before it is written, and one into a global gives the
    // addresses made from it another root: those are not told apart here.
    u32 *defs = memo->defs;
    for (u32 pass = 0; pass < 2; pass++)
        for (u32 k = 0; k < copy_n; k++) {
            u32 bi = copies[2 * k], start = copies[2 * k + 1];
            copied[bi] = 1;
            const TacBlock *b = &f->blocks[bi];
            for (u32 i = start; i < b->instr_count; i++) {
                u32 d = b->instrs[i].dst;
                c->work++;
                if (d >= nr) continue;
                if (pass == 1) defs[d]++;
                else if (defs[d] == 1 && (d < f->param_count || is_local[d] || (memo->root && memo->root[d]))) return false;
            }
        }
    // The second walk's blocks, as it would find them.
    u32 depth = 0;
    for (u32 root = 0; root < nb; root++) {
        if (root > 0 && links[root].preds == 1) continue;
        if (!memo->walked[root]) return false;
        stack[depth++] = root;
        while (depth) {
            u32 bi = stack[--depth];
            for (u32 k = 0; k < links[bi].nn; k++) {
                u32 t = links[bi].next[k];
                c->work++;
                if (t == 0 || t == bi || links[t].preds != 1) continue;
                if (copied[bi] || !memo->walked[t] || memo->preds[t] != 1 || memo->pred[t] != bi) return false;
                if (depth < nb) stack[depth++] = t;
            }
        }
    }
    // Each copy, walked from what its block knew at the jump it replaced.
    for (u32 k = 0; k < copy_n; k++) {
        u32 bi = copies[2 * k], start = copies[2 * k + 1];
        if (memo->term[bi] == TAC_NONE || memo->term[bi] < start) continue;  // not walked, or the copy never reached
        if (memo->term[bi] != start) return false;
        const TacBlock *b = &f->blocks[bi];
        u32 n = memo->jump_n[bi];
        RunKnown *cur = static_cast<RunKnown *>(zirk_arena_alloc(c->arena, sizeof(RunKnown) * (n + b->instr_count - start + 1ull), 8));
        if (!cur) return false;
        if (n) memcpy(cur, memo->jump_end[bi], sizeof(RunKnown) * n);
        for (u32 i = start; i < b->instr_count; i++) {
            const TacInstr *in = &b->instrs[i];
            c->work++;
            if (in->op == TAC_RET || in->op == TAC_JUMP) break;
            if (in->op == TAC_BRANCH) {
                for (u32 q = 0; q < n; q++)
                    if (in->a_kind == TAC_OPND_REG && cur[q].op == TAC_BRANCH && cur[q].a == in->a.value) return false;
                break;
            }
            if (!keeps_memory(in->op)) return false;
            bool load = run_load(in);
            bool test = in->op >= TAC_CMP_EQ && in->op <= TAC_CMP_GE;
            bool candidate = (pure_op(in->op) || load || test) && in->dst < nr && defs[in->dst] == 1 && in->dst >= f->param_count &&
                             in->a_kind != TAC_OPND_NONE;
            bool redirect = !candidate && test && in->dst < nr && defs[in->dst] > 1 && i + 1 < b->instr_count &&
                            b->instrs[i + 1].op == TAC_BRANCH && b->instrs[i + 1].a_kind == TAC_OPND_REG &&
                            b->instrs[i + 1].a.value == in->dst && in->a_kind != TAC_OPND_NONE;
            RunKnown key = {in->op, in->dst < nr ? reg_kind_of(f, in->dst) : 0, in->extra, in->a_kind, in->b_kind, in->a.value,
                            in->b_kind == TAC_OPND_NONE ? 0 : in->b.value, in->dst};
            if (candidate || redirect)
                for (u32 q = 0; q < n; q++) {
                    c->work++;
                    if (cur[q].op == key.op && cur[q].kind == key.kind && cur[q].extra == key.extra && cur[q].a_kind == key.a_kind &&
                        cur[q].b_kind == key.b_kind && cur[q].a == key.a && cur[q].b == key.b)
                        return false;
                }
            // Forgotten: only what reads the register written (the walk
            // forgets at least that).
            if (in->dst < nr) {
                u32 m = 0;
                for (u32 q = 0; q < n; q++) {
                    bool reads = (cur[q].a_kind == TAC_OPND_REG && cur[q].a == in->dst) ||
                                 (cur[q].b_kind == TAC_OPND_REG && cur[q].b == in->dst);
                    if (!reads) cur[m++] = cur[q];
                }
                n = m;
            }
            bool self = (key.a_kind == TAC_OPND_REG && key.a == in->dst) || (key.b_kind == TAC_OPND_REG && key.b == in->dst);
            if (candidate && !self) cur[n++] = key;
        }
    }
    return true;
}

// Where the scratch arena stands before a sub-pass of the copy folding:
// what the sub-pass made for itself alone goes back after it, so that the
// next one's tables take the same room instead of piling up after them (a
// `main` that calls some thirty thousand functions made about ten
// megabytes of tables at once that way). Only while the scratch arena is
// the context's arena (lwr_in_scratch), where nothing but the passes'
// tables lives; elsewhere, and for a short body, the mark is empty and
// holds nothing back.
struct ScratchMark {
    ArenaBlock *tail;
    u64 used;
    u64 held;  // all it held then, for the test hook
};

// Test hook: of the passes run in the scratch arena on this thread, the run
// that held the most there at once: that most, and all it made (a table
// made again after a hand-back counts again), in bytes handed out.
// The switch is read on every thread (a plain load where a thread-local
// one costs a call in the library's code); the counts are each thread's.
static std::atomic<bool> g_scratch_counted{false};
static thread_local u64 g_scratch_peak, g_scratch_made;  // of that run
static thread_local u64 g_run_peak, g_run_made;          // of the run going on

static bool scratch_counted(void) { return g_scratch_counted.load(std::memory_order_relaxed); }

void zirk_lower_count_scratch(bool on) {
    g_scratch_counted.store(on, std::memory_order_relaxed);
    g_scratch_peak = g_scratch_made = 0;
}
u64 zirk_lower_scratch_peak(void) { return g_scratch_peak; }
u64 zirk_lower_scratch_made(void) { return g_scratch_made; }

static u64 arena_holds(const ZirkArena *a) {
    u64 n = 0;
    for (const ArenaBlock *b = a->head; b; b = b->next) n += b->used;
    return n;
}

// What the scratch arena holds now, for the hook, and of that what was made
// since `from` bytes were held.
static void scratch_count(const ZirkArena *a, u64 from) {
    u64 n = arena_holds(a);
    if (n > g_run_peak) g_run_peak = n;
    if (n > from) g_run_made += n - from;
}

// A body of fewer registers makes tables of some kilobytes a pass, which
// the reset after its passes gives back anyway: handing them back one pass
// at a time would cost more than it saves.
enum : u32 { SCRATCH_BACK_MIN_REGS = 4096 };
// Instructions past a block's end from which their pages are worth a call
// to give back (some 64 KB).
enum : u32 { PROMOTE_ROOM_BACK = 1024 };

// Out of line, so that the passes' loops they sit between stay as tight
// as without them.
__attribute__((noinline)) static ScratchMark scratch_mark_taken(const LowerContext *c) {
    if (!c->scratch || c->arena != c->scratch) return ScratchMark{nullptr, 0, 0};
    return ScratchMark{c->arena->tail, c->arena->tail->used, scratch_counted() ? arena_holds(c->arena) : 0};
}

__attribute__((noinline)) static void scratch_rewind(LowerContext *c, ScratchMark m) {
    if (c->arena != c->scratch) return;
    if (scratch_counted()) scratch_count(c->arena, m.held);
    zirk_arena_rewind(c->arena, m.tail, m.used);
}

// A long body comes out of the promotion, and again out of the sharing of
// constants, with far fewer instructions than it went in with (a load and a
// store per use of a local become a register, a constant made again goes):
// the pages past each block's end hold nothing and go back before the next
// passes make their tables.
static void release_past_ends(const TacFn *f) {
    for (u32 bi = 0; bi < f->block_count; bi++) {
        const TacBlock *b = &f->blocks[bi];
        if (!b->instrs || b->instr_cap - b->instr_count < PROMOTE_ROOM_BACK) continue;
        zirk_arena_release_room(b->arena, b->instrs + b->instr_count, b->instrs + b->instr_cap);
    }
}

static ScratchMark scratch_mark(const LowerContext *c, bool back) {
    return back ? scratch_mark_taken(c) : ScratchMark{nullptr, 0, 0};
}

static void scratch_back(LowerContext *c, ScratchMark m) {
    if (m.tail) scratch_rewind(c, m);
}

// What follows the promotion, also in a function with no local to promote:
// constants and values made once, short tests copied where they are jumped
// to. reg_of gives the registers of the nl promoted locals (may be null).
// The block links are made once (or come from the promotion) and kept by
// every pass that changes a block's end; none of the others does.
static void share_and_copy(LowerContext *c, TacFn *f, const u32 *reg_of, u32 nl, BlockLinks *links) {
    if (!links) links = lwr_block_links(c, f);  // still null out of memory: the runs are not shared
    const bool back = f->reg_count >= SCRATCH_BACK_MIN_REGS;
    // The definitions, counted once for the passes below (each counts its
    // own without memory for them).
    const u32 nr = f->reg_count;
    FnDefs defs = {};
    FnDefs *fd = nullptr;
    if ((defs.defs = static_cast<u32 *>(zirk_arena_alloc(c->arena, 12ull * nr + 12, 4)))) {
        defs.def_block = defs.defs + nr + 1;
        defs.def_at = defs.def_block + nr + 1;
        fd = &defs;
    }
    ScratchMark mark = scratch_mark(c, back);
    hoist_constants(c, f, fd);
    scratch_back(c, mark);
    const u32 *idom = nullptr;
    mark = scratch_mark(c, back);
    share_constants(c, f, links, &idom, fd);
    if (!idom) scratch_back(c, mark);  // the dominators made here serve the next pass
    if (back) release_past_ends(f);
    if (u8 *is_local = static_cast<u8 *>(zirk_arena_alloc(c->arena, f->reg_count + 1ull, 1))) {
        memset(is_local, 0, f->reg_count + 1ull);
        for (u32 l = 0; reg_of && l < nl; l++)
            if (reg_of[l] && reg_of[l] != TAC_NONE && reg_of[l] - 1 < f->reg_count) is_local[reg_of[l] - 1] = 1;
        mark = scratch_mark(c, back);
        share_values(c, f, is_local, links, &idom, fd);
        scratch_back(c, mark);  // the dominators are read no more
        bool again = true;
        RunMemo memo = {};
        mark = scratch_mark(c, back);  // the memo and the copies' list live until the second pass along the runs
        memo.odd = true;
        if (links) again = share_along_runs(c, f, is_local, links, &memo, fd);
        // The copies make runs of their own (a join's test copied into each
        // way in): along them a check made before is known again. A body
        // the first pass left as a second would leave it comes out of a
        // second one as it went in, and so does one whose copies make no
        // new runs of that kind.
        u32 *copies = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * (f->block_count + 1ull), 4));
        u32 copy_n = 0;
        bool copied = copy_loop_tests(c, f, links, fd, copies, copies ? &copy_n : nullptr);
        if (copied) again = !(memo.idle && links && copies && runs_again_idle(c, f, is_local, links, &memo, copies, copy_n));
        else again = again && !memo.idle;
        scratch_back(c, mark);
        mark = scratch_mark(c, back);
        if (again && links) share_along_runs(c, f, is_local, links, nullptr, fd);
        scratch_back(c, mark);
        hoist_invariants(c, f, is_local, links, fd);
        scratch_back(c, mark);
        if (c->fn_field_addr) lwr_fold_field_addresses(c, f, is_local, links);
        lwr_near_elements(c, f, is_local);
        return;
    }
    copy_loop_tests(c, f, links);
}

static void promote_locals(LowerContext *c, TacFn *f) {
    if (!f || f->asm_code || !f->block_count) return;
    if (!f->local_count) {
        share_and_copy(c, f, nullptr, 0, nullptr);
        return;
    }
    const u32 nl = f->local_count;
    u32 *reg_of = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nl, 4));
    if (!reg_of) return;
    for (u32 l = 0; l < nl; l++) reg_of[l] = 0;  // 0: unused, TAC_NONE: stays a slot, else register + 1
    for (u32 bi = 0; bi < f->block_count; bi++) {
        const TacInstr *ins = f->blocks[bi].instrs;
        const u32 count = f->blocks[bi].instr_count;
        for (u32 i = 0; i < count; i++) {
            const TacInstr *in = &ins[i];
            if (in->op != TAC_LOAD && in->op != TAC_STORE && in->op != TAC_LOCAL_ADDR) continue;
            c->work++;
            if (in->a_kind != TAC_OPND_IMM || in->a.value < 0 || static_cast<u64>(in->a.value) >= nl) continue;
            u32 l = static_cast<u32>(in->a.value);
            bool slot = in->op == TAC_LOCAL_ADDR || (in->op == TAC_STORE && in->b_kind != TAC_OPND_REG) ||
                        (in->op == TAC_LOAD && in->dst == TAC_NONE);
            reg_of[l] = slot || reg_of[l] == TAC_NONE ? static_cast<u32>(TAC_NONE) : 1u;
        }
    }
    bool any = false;
    for (u32 l = 0; l < nl; l++) {
        if (reg_of[l] != 1) continue;
        u32 k = l < f->local_kind_cap && f->local_kinds ? f->local_kinds[l] : 0;
        u32 r = tac_fn_alloc_reg(f);
        if (!tac_fn_set_reg_type(f, r, k ? k : RK_I64) && r != 0) return;  // out of memory: change nothing
        reg_of[l] = r + 1;
        any = true;
    }
    if (!any) {
        share_and_copy(c, f, nullptr, 0, nullptr);
        return;
    }
    // The ways out of each block, for the fold below and the passes after
    // it: the rewriting before the fold turns operations into copies where
    // they are, which leaves every block's end as it is. What comes after
    // them is the promotion's own and goes back before those passes.
    BlockLinks *links = lwr_block_links(c, f);
    if (!links) return;
    const ScratchMark own = scratch_mark(c, f->reg_count >= SCRATCH_BACK_MIN_REGS);
    const u32 nr = f->reg_count;
    u32 *defs = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * nr + nr + 1ull, 4));  // with uses and one after it
    if (!defs) return;
    u32 *uses = defs + nr;
    memset(defs, 0, 4ull * nr);
    memset(uses, 0, 4ull * nr);
    for (u32 r = 0; r < f->param_count && r < nr; r++) defs[r] = 1;
    // Registers a constant 1 writes: a multiplication by one of them, if
    // it is the register's only definition, is a copy (below).
    u8 *one = reinterpret_cast<u8 *>(uses + nr);
    memset(one, 0, nr);
    bool any_mul = false;
    // Loads and stores of promoted locals become copies.
    const u32 params = f->param_count;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacInstr *ins = f->blocks[bi].instrs;
        const u32 count = f->blocks[bi].instr_count;
        c->work += count;
        for (u32 i = 0; i < count; i++) {
            TacInstr *in = &ins[i];
            if ((in->op == TAC_LOAD || in->op == TAC_STORE) && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 &&
                static_cast<u64>(in->a.value) < nl && reg_of[in->a.value] != TAC_NONE) {
                u32 r = reg_of[in->a.value] - 1;
                if (in->op == TAC_STORE) {
                    in->dst = r;
                    tac_set_a(in, tac_b(in));
                } else {
                    tac_set_a(in, tac_reg(r));
                }
                in->op = TAC_CAST;
                tac_set_b(in, k_tac_none);
                in->extra = PROMOTE_COPY;
            }
            if (in->dst != TAC_NONE && in->dst < nr) defs[in->dst]++;
            if (in->op == TAC_CONST_INT && in->dst < nr && in->dst >= params && in->a_kind == TAC_OPND_IMM && in->a.value == 1)
                one[in->dst] = 1;
            any_mul = any_mul || in->op == TAC_MUL;
            if (reads_a(in) && in->a.value >= 0 && in->a.value < nr) uses[in->a.value]++;
            if (reads_b(in) && in->b.value >= 0 && in->b.value < nr) uses[in->b.value]++;
            if (reads_extra(in) && in->extra_reg < nr) uses[in->extra_reg]++;
        }
    }
    drop_rewraps(c, f, defs);
    // A multiplication by a constant 1 (an index scaled by a byte-sized
    // element) is a copy too, where the 1 is its register's only definition.
    for (u32 bi = 0; any_mul && bi < f->block_count; bi++) {
        TacInstr *const ins = f->blocks[bi].instrs;
        const u32 count = f->blocks[bi].instr_count;
        for (u32 i = 0; i < count; i++) {
            TacInstr *in = &ins[i];
            if (in->op != TAC_MUL || in->dst >= nr || !reads_a(in) || !reads_b(in)) continue;
            u32 ra = static_cast<u32>(in->a.value), rb = static_cast<u32>(in->b.value);
            if (ra >= nr || rb >= nr) continue;
            bool one_a = one[ra] && defs[ra] == 1, one_b = one[rb] && defs[rb] == 1;
            u32 keep = one_b ? ra : one_a ? rb : TAC_NONE;
            if (keep == TAC_NONE || reg_kind_of(f, keep) != reg_kind_of(f, in->dst)) continue;
            uses[keep == ra ? rb : ra]--;
            in->op = TAC_CAST;
            tac_set_a(in, tac_reg(keep));
            tac_set_b(in, k_tac_none);
            in->extra = PROMOTE_COPY;
        }
    }
    // Fold the copies.
    u32 *param_of = nullptr;  // index + 1 of the parameter a local's copy reads
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        TacInstr *const ins = b->instrs;
        for (u32 i = 0, icount = b->instr_count; i < icount; i++) {
            TacInstr *in = &ins[i];
            if (in->op != TAC_CAST || in->extra != PROMOTE_COPY || in->a_kind != TAC_OPND_REG) continue;
            c->work++;
            u32 d = in->dst, s = static_cast<u32>(in->a.value);
            if (d >= nr || s >= nr) continue;
            // A string's address read as a pointer may still be handed to the
            // operations that take the address of its descriptor.
            bool same = reg_kind_of(f, d) == reg_kind_of(f, s);
            if (!same && !(address_kind(reg_kind_of(f, d)) && address_kind(reg_kind_of(f, s)))) continue;
            // A stored value computed shortly before, with nothing between
            // reading or writing the register: compute it into the register.
            if (same && i > 0 && defs[s] == 1 && uses[s] == 1 && s >= f->param_count) {
                TacInstr *p = nullptr;
                u32 pj = 0;
                bool between = false;  // the register is read or written between
                for (u32 j = i; j-- > 0 && j + PROMOTE_SCAN >= i;) {
                    TacInstr *q = &b->instrs[j];
                    c->work++;
                    if (q->op != PROMOTE_DEAD && q->dst == s) {
                        p = q;
                        pj = j;
                        break;
                    }
                    if (q->dst == d || uses_of(q, d)) between = true;
                }
                if (p && !between && retargetable(p->op)) {
                    p->dst = d;
                    in->op = PROMOTE_DEAD;
                    continue;
                }
                // The register's old value is still read after the value
                // to store is made (a variable assigned from a `let` that
                // was computed from it): the arithmetic moves down to the
                // store, where its operands still hold what they held.
                if (p && between && sinkable(p->op) && !written_between(b, pj, i, p)) {
                    TacInstr moved = *p;
                    moved.dst = d;
                    p->op = PROMOTE_DEAD;
                    *in = moved;
                    continue;
                }
            }
            // A local first set from a parameter that nothing else reads,
            // in the entry block before the local is touched: the local
            // lives in the parameter's register from there on (its writes
            // and reads are pointed at it in the pass after the fold).
            // (s may be a local already pointed at its parameter.)
            const u32 s0 = param_of && param_of[s] ? param_of[s] - 1 : s;
            if (same && bi == 0 && links[0].preds == 0 && s0 < f->param_count && defs[s0] == 1 &&
                uses[s0] + (s0 != s ? uses[s] : 0) == 1 && reg_kind_of(f, s0) == reg_kind_of(f, d) &&
                d >= f->param_count && defs[d] > 1) {
                bool early = false;
                for (u32 j = 0; j < i && !early; j++) early = uses_of(&b->instrs[j], d) != 0 || b->instrs[j].dst == d;
                if (!early && !param_of) {
                    param_of = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
                    if (param_of) memset(param_of, 0, 4ull * nr);
                }
                if (!early && param_of) {
                    param_of[d] = s0 + 1;
                    uses[s0] += uses[d] + (s0 != s ? uses[s] : 0) - 1;
                    if (s0 != s) uses[s] = 0;
                    defs[s0] += defs[d] - 1;
                    uses[d] = 0;
                    defs[d] = 0;
                    in->op = PROMOTE_DEAD;
                    continue;
                }
            }
            if (defs[d] != 1 || d < f->param_count || !uses[d]) continue;
            // A parameter kept in a local that is never assigned again: read
            // the parameter's own register.
            if (same && bi == 0 && s < f->param_count && defs[s] == 1) {
                bool early = false;
                for (u32 j = 0; j < i && !early; j++) early = uses_of(&b->instrs[j], d) != 0;
                if (!early && !param_of) {
                    param_of = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
                    if (param_of) memset(param_of, 0, 4ull * nr);
                }
                if (!early && param_of) {
                    // Its reads are pointed at the parameter in one pass
                    // after the fold, for all such locals together.
                    param_of[d] = s + 1;
                    uses[s] += uses[d] - 1;
                    uses[d] = 0;
                    defs[d] = 0;
                    in->op = PROMOTE_DEAD;
                    continue;
                }
            }
            // A loaded value read shortly after: read the register there.
            CopyWalk w = {f, links, bi, d, s, same, false, 0, uses[d], PROMOTE_SCAN, PROMOTE_FAR, false, {}, 0};
            follow_copy(c, &w, bi, i + 1, 0);
            if (w.failed || w.found != uses[d]) continue;
            if (w.seen_count <= 4) {
                for (u32 k = 0; k < w.seen_count; k++) replace_use(w.seen[k], d, s);
            } else {
                w.apply = true;
                w.found = 0;
                w.budget = PROMOTE_SCAN;
                w.far = PROMOTE_FAR;
                follow_copy(c, &w, bi, i + 1, 0);
            }
            uses[s] += uses[d] - 1;
            uses[d] = 0;
            defs[d] = 0;
            in->op = PROMOTE_DEAD;
        }
    }
    // Removed only now: the walks above read blocks as they were laid out.
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 n = 0;
        TacInstr *const ins = b->instrs;
        for (u32 i = 0, icount = b->instr_count; i < icount; i++) {
            TacInstr *in = &ins[i];
            if (in->op == PROMOTE_DEAD) continue;
            if (param_of) {
                c->work++;
                if (in->dst < nr && param_of[in->dst]) in->dst = param_of[in->dst] - 1;
                if (reads_a(in) && in->a.value >= 0 && in->a.value < nr && param_of[in->a.value]) in->a.value = param_of[in->a.value] - 1;
                if (reads_b(in) && in->b.value >= 0 && in->b.value < nr && param_of[in->b.value]) in->b.value = param_of[in->b.value] - 1;
                if (reads_extra(in) && in->extra_reg < nr && param_of[in->extra_reg]) in->extra_reg = param_of[in->extra_reg] - 1;
            }
            if (n != i) b->instrs[n] = *in;
            n++;
        }
        b->instr_count = n;
    }
    scratch_back(c, own);
    if (f->reg_count >= SCRATCH_BACK_MIN_REGS) release_past_ends(f);
    share_and_copy(c, f, reg_of, nl, links);
}

// A per-function pass whose tables all die with it runs with the scratch
// arena as the context's arena, emptied afterwards: such tables are most of
// what lowering would otherwise leave behind in the module's arena.
// The pass with the test hook's counts taken around it.
__attribute__((noinline)) static void counted_pass(LowerContext *c, TacFn *f, void (*pass)(LowerContext *, TacFn *)) {
    u64 held = arena_holds(c->scratch);
    g_run_peak = g_run_made = 0;
    pass(c, f);
    scratch_count(c->scratch, held);
    if (g_run_peak > g_scratch_peak) g_scratch_peak = g_run_peak, g_scratch_made = g_run_made;
}

void lwr_in_scratch(LowerContext *c, TacFn *f, void (*pass)(LowerContext *, TacFn *)) {
    if (!c->scratch) {
        pass(c, f);
        return;
    }
    ZirkArena *keep = c->arena;
    c->arena = c->scratch;
    if (scratch_counted()) counted_pass(c, f, pass);
    else pass(c, f);
    c->arena = keep;
    if (zirk_arena_out_of_memory(c->scratch)) c->scratch_oom = 1;
    zirk_arena_reset(c->scratch);
}

void lwr_promote_locals(LowerContext *c, TacFn *f) {
    lwr_in_scratch(c, f, promote_locals);
    c->fn_global_addr = 0;
    c->fn_field_addr = 0;
}

