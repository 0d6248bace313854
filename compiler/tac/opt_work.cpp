// The optimiser's working state, instruction classes and control-flow facts.
#include "opt_work.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

// Doubles from the current capacity, or from first when there is none: first 8 and need 20 give
// 32. On failure the pointer and capacity stay as they were, so the old contents remain usable.
static bool grow(void **v, u32 *cap, u32 need, u32 first, u64 elem) {
    if (need <= *cap) return true;
    u32 c = *cap ? *cap : first;
    while (c < need) c *= 2;
    void *p = opt_realloc(*v, c * elem);
    if (!p) return false;
    *v = p;
    *cap = c;
    return true;
}

// Room for `need` entries. A list that lies inside another allocation (or
// in the state's shared first copy) moves to one of its own first (only its
// entries are copied).
static bool iv_grow(OptList *l, u32 need) {
    if (need <= l->cap) return true;
    // With an offset, the allocation starts at v - off, and a shared list lies inside first_copy.
    // Neither pointer may be passed to realloc.
    if (l->off || l->shared) {
        u32 c = 8;
        while (c < need) c *= 2;
        TacInstr *p = static_cast<TacInstr *>(opt_malloc(c * sizeof(TacInstr)));
        if (!p) return false;
        if (l->n) memcpy(p, l->v, l->n * sizeof(TacInstr));
        // Shared storage is left alone here, since other blocks' lists lie in it and opt_work_free
        // releases it as a whole.
        if (!l->shared) opt_free(l->v - l->off);
        l->v = p;
        l->cap = c;
        l->off = 0;
        l->shared = 0;
        return true;
    }
    return grow(reinterpret_cast<void **>(&l->v), &l->cap, need, 8, sizeof(TacInstr));
}

// The instruction must not lie in this list's own storage, which growing may free before the copy
// is made.
bool iv_push(OptList *l, const TacInstr *ins) {
    if (!iv_grow(l, l->n + 1)) return false;
    l->v[l->n++] = *ins;
    return true;
}

// Inserts before pos, and a position past the end appends. Entries from pos on move up by count,
// so positions noted elsewhere must be adjusted, and pointers into the list may be stale after
// growth.
bool iv_insert(OptList *l, u32 pos, const TacInstr *ins, u32 count) {
    if (count == 0) return true;
    if (pos > l->n) pos = l->n;
    if (!iv_grow(l, l->n + count)) return false;
    memmove(l->v + pos + count, l->v + pos, (l->n - pos) * sizeof(TacInstr));
    memcpy(l->v + pos, ins, count * sizeof(TacInstr));
    l->n += count;
    return true;
}

// Later entries move down by one, and a position past the end is ignored. The capacity is kept.
void iv_erase(OptList *l, u32 pos) {
    if (pos >= l->n) return;
    memmove(l->v + pos, l->v + pos + 1, (l->n - pos - 1) * sizeof(TacInstr));
    l->n--;
}

// The zeroed list is a valid empty one that can be pushed to again.
void iv_free(OptList *l) {
    if (l->v && !l->shared) opt_free(l->v - l->off);
    memset(l, 0, sizeof *l);
}

bool kv_push_grow(OptU32s *l, u32 v) {
    if (!grow(reinterpret_cast<void **>(&l->v), &l->cap, l->n + 1, 16, sizeof(u32))) return false;
    l->v[l->n++] = v;
    return true;
}

void kv_free(OptU32s *l) {
    opt_free(l->v);
    memset(l, 0, sizeof *l);
}

// Clears only the marks recorded in set, so a reset costs as much as the marks made since the last
// one. This relies on each marked index being in set.
bool opt_marks_reset(OptMarks *m, u32 n) {
    for (u32 i = 0; i < m->set.n; i++) m->on[m->set.v[i]] = 0;
    m->set.n = 0;
    if (n + 1 > m->cap) {
        u32 c = m->cap ? m->cap : 64;
        while (c < n + 1) c *= 2;
        u8 *p = static_cast<u8 *>(opt_realloc(m->on, c));
        if (!p) return false;
        // Bytes gained by growing are not cleared by realloc, and opt_mark would take a stray
        // nonzero byte for a mark.
        memset(p + m->cap, 0, c - m->cap);
        m->on = p;
        m->cap = c;
    }
    m->n = n;
    return true;
}

// An index out of range is ignored and still returns true, so false means only that memory ran
// out.
bool opt_mark(OptMarks *m, u32 i) {
    if (i >= m->n || m->on[i]) return true;
    // Recorded before the byte is set: if the push fails, no mark is left that a later reset would
    // miss.
    if (!kv_push(&m->set, i)) return false;
    m->on[i] = 1;
    return true;
}

void opt_marks_free(OptMarks *m) {
    opt_free(m->on);
    kv_free(&m->set);
    memset(m, 0, sizeof *m);
}

TacInstr opt_instr(u32 op, u32 dst, SourcePos pos) {
    TacInstr t;
    memset(&t, 0, sizeof t);
    t.op = tac_op_code(op);
    t.dst = dst;
    t.pos = pos;
    return t;
}

// For these ops dst names a register that is read, so renaming of reads must cover it. The ops in
// the next function read one more register through extra_reg.
static bool dst_is_use(u32 op) { return op == TAC_VEC || op == TAC_MOVE_BYTES || op == TAC_FILL_BYTES; }
static bool xreg_is_use(u32 op) { return op == TAC_ADDC || op == TAC_ATOMIC_CAS; }

static void subst1(u32 *r, const u32 *map, u32 n) {
    if (*r < n && map[*r] != TAC_NONE) *r = map[*r];
}

// Renames the registers an instruction reads and leaves a written destination alone. The map is
// followed one step only: with 5 to 3 and 3 to 1, a read of 5 becomes 3. Callers whose map has
// chains flatten it first.
void opt_subst(TacInstr *ins, const u32 *map, u32 n) {
    if (ins->a_kind == TAC_OPND_REG && ins->a.value >= 0 && ins->a.value < n && map[ins->a.value] != TAC_NONE)
        ins->a.value = map[ins->a.value];
    if (ins->b_kind == TAC_OPND_REG && ins->b.value >= 0 && ins->b.value < n && map[ins->b.value] != TAC_NONE)
        ins->b.value = map[ins->b.value];
    if (dst_is_use(ins->op)) subst1(&ins->dst, map, n);
    if (xreg_is_use(ins->op)) subst1(&ins->extra_reg, map, n);
}

u32 opt_succs(const OptWork *w, u32 b, u32 out[2]) {
    const OptList *l = &w->blocks[b];
    u32 t = opt_term(l);
    // When opt_term gives the list's length there is no terminator, and null stands for falling
    // through.
    return opt_term_succs(t == l->n ? nullptr : &l->v[t], b, w->block_count, out);
}

u32 opt_term_succs(const TacInstr *ins, u32 b, u32 bc, u32 out[2]) {
    u32 n = 0;
    if (!ins) {
        // Control falls into the next block, and the last block has none to fall into.
        if (b + 1 < bc) out[n++] = b + 1;
        return n;
    }
    if (ins->op == TAC_JUMP) {
        if (ins->a.value >= 0 && ins->a.value < bc) out[n++] = static_cast<u32>(ins->a.value);
    } else if (ins->op == TAC_BRANCH) {
        i64 s1 = ins->b.value, s2 = ins->extra;
        if (s1 >= 0 && s1 < bc) out[n++] = static_cast<u32>(s1);
        // A branch with both sides at block 4 gives one successor, so a predecessor list holds no
        // block twice. Targets outside the function are left out.
        if (s2 < bc && s2 != s1) out[n++] = static_cast<u32>(s2);
    }
    // A terminator that is neither jump nor branch leaves the count at zero.
    return n;
}

// These tests use the raw kind numbers and must follow any renumbering of the kinds. Kind 0 passes
// none of them.
bool opt_scalar_kind(u32 k) { return (k >= 1 && k <= 12) || k == 14 || k == 15 || k == 17; }
bool opt_int_kind(u32 k) { return k >= 2 && k <= 9; }
bool opt_unsigned_kind(u32 k) { return k >= 6 && k <= 9; }

// An unknown register gives 0, which is not a scalar kind, so callers that test the kind turn it
// down without a range check of their own.
u32 opt_reg_kind(const OptWork *w, u32 r) { return r < w->reg_count && r < w->reg_kind_cap ? w->reg_kinds[r] : 0; }
u32 opt_local_kind(const OptWork *w, u32 l) {
    return l < w->local_count && l < w->local_kind_cap ? w->local_kinds[l] : 0;
}

// The tables are kept from count to count and grow only when the function
// gained registers or locals; each count clears them.
bool opt_count(OptWork *w) {
    if (!w->defs || w->defs_n < w->reg_count) {
        u32 *d = static_cast<u32 *>(opt_realloc(w->defs, (w->reg_count + 1) * sizeof(u32)));
        if (!d) return false;
        w->defs = d;
    }
    w->defs_n = w->reg_count;
    if (!w->addr_taken || w->addr_n < w->local_count) {
        u8 *t = static_cast<u8 *>(opt_realloc(w->addr_taken, w->local_count + 1));
        if (!t) return false;
        w->addr_taken = t;
    }
    w->addr_n = w->local_count;
    memset(w->defs, 0, (w->reg_count + 1) * sizeof(u32));
    memset(w->addr_taken, 0, w->local_count + 1);
    w->local_stores = 0;
    // Blocks count whether or not the entry reaches them, as do instructions after a terminator,
    // so a count of 1 does not say that the definition ever runs.
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *ins = &w->blocks[b].v[i];
            w->count_steps++;
            u32 d = opt_def(ins, w->reg_count);
            if (d != TAC_NONE) w->defs[d]++;
            if (ins->op == TAC_LOCAL_ADDR && ins->a.value >= 0 && ins->a.value < w->local_count)
                w->addr_taken[ins->a.value] = 1;
            if (ins->op == TAC_STORE && ins->a.value >= 0 && ins->a.value < w->local_count) w->local_stores++;
        }
    return true;
}

// Builds an editable copy of f, which itself is only read. It must outlive w, because w->f is used
// up to the commit. On failure everything is released and w is zeroed.
bool opt_work_init(OptWork *w, const TacFn *f) {
    memset(w, 0, sizeof *w);
    w->f = f;
    w->block_count = f->block_count;
    // At least 1, since opt_new_block grows by doubling and zero would stay zero.
    w->block_cap = f->block_count ? f->block_count : 1;
    w->blocks = static_cast<OptList *>(opt_calloc(w->block_cap, sizeof(OptList)));
    w->reg_count = w->input_regs = f->reg_count;
    w->local_count = w->input_locals = f->local_count;
    w->reg_kind_cap = f->reg_count + 16;
    w->local_kind_cap = f->local_count + 16;
    w->reg_kinds = static_cast<u32 *>(opt_calloc(w->reg_kind_cap, sizeof(u32)));
    w->local_kinds = static_cast<u32 *>(opt_calloc(w->local_kind_cap, sizeof(u32)));
    if (!w->blocks || !w->reg_kinds || !w->local_kinds) {
        opt_work_free(w);
        return false;
    }
    // The input's kind arrays may be absent or shorter than the counts. Entries without a source
    // keep the zero from calloc.
    for (u32 r = 0; r < f->reg_count && r < f->reg_kind_cap && f->reg_kinds; r++) w->reg_kinds[r] = f->reg_kinds[r];
    for (u32 l = 0; l < f->local_count && l < f->local_kind_cap && f->local_kinds; l++)
        w->local_kinds[l] = f->local_kinds[l];
    // Every block's list in one allocation, each with the room its own
    // allocation would have had (8, then doubling); a list that outgrows it
    // moves to an allocation of its own.
    u64 total = 0;
    // Blocks of 3, 0 and 9 instructions take 8 + 0 + 16 = 24 entries. An empty block gets no room
    // and allocates on its first push.
    for (u32 b = 0; b < f->block_count; b++) {
        u32 n = f->blocks[b].instr_count, cap = 8;
        if (!n) continue;
        while (cap < n) cap *= 2;
        total += cap;
    }
    if (total) {
        w->first_copy = static_cast<TacInstr *>(opt_malloc(total * sizeof(TacInstr)));
        if (!w->first_copy) {
            opt_work_free(w);
            return false;
        }
    }
    u64 at = 0;
    for (u32 b = 0; b < f->block_count; b++) {
        const TacBlock *src = &f->blocks[b];
        OptList *l = &w->blocks[b];
        if (src->instr_count) {
            // Must match the rounding in the sum above, or the slices would run past the
            // allocation.
            u32 cap = 8;
            while (cap < src->instr_count) cap *= 2;
            l->v = w->first_copy + at;
            at += cap;
            memcpy(l->v, src->instrs, src->instr_count * sizeof(TacInstr));
            l->n = src->instr_count;
            l->cap = cap;
            // Keeps iv_grow and iv_free from freeing a pointer into the middle of first_copy.
            l->shared = 1;
        }
    }
    if (!opt_count(w)) {
        opt_work_free(w);
        return false;
    }
    return true;
}

void opt_work_free(OptWork *w) {
    // Frees the lists that moved to storage of their own. This comes before the block array goes,
    // as each list's flags decide whether its pointer may be freed.
    if (w->blocks)
        for (u32 b = 0; b < w->block_count; b++) iv_free(&w->blocks[b]);
    opt_free(w->blocks);
    opt_free(w->first_copy);
    opt_free(w->reg_kinds);
    opt_free(w->local_kinds);
    opt_free(w->defs);
    opt_free(w->addr_taken);
    opt_free(w->agg_load);
    opt_free(w->uses);
    opt_free(w->pure_defs);
    opt_free(w->loads);
    opt_marks_free(&w->loop_regs);
    opt_marks_free(&w->loop_locals);
    memset(w, 0, sizeof *w);
}

// Flags registers loaded straight from a parameter's local of struct, string or slice kind; local
// indices below param_count are the parameters. The table is rebuilt on each call and covers the
// registers that exist at that time.
bool opt_mark_aggregate_loads(OptWork *w) {
    opt_free(w->agg_load);
    w->agg_n = w->reg_count;
    w->agg_load = static_cast<u8 *>(opt_calloc(w->agg_n + 1, 1));
    if (!w->agg_load) {
        // No table, so its recorded length must not claim any entries.
        w->agg_n = 0;
        return false;
    }
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            if (in->op != TAC_LOAD || in->a_kind != TAC_OPND_IMM || in->dst >= w->agg_n) continue;
            if (in->a.value < 0 || in->a.value >= w->f->param_count) continue;
            u32 k = opt_local_kind(w, static_cast<u32>(in->a.value));
            if (k == RK_STRUCT || k == RK_STRING || k == RK_SLICE) w->agg_load[in->dst] = 1;
        }
    return true;
}

// Only the kind table grows here. The definition counts do not cover the new register until
// opt_count runs again. On failure w->failed is set, which makes the commit return null.
u32 opt_new_reg(OptWork *w, u32 kind) {
    if (!grow(reinterpret_cast<void **>(&w->reg_kinds), &w->reg_kind_cap, w->reg_count + 1, 16, sizeof(u32))) {
        w->failed = true;
        return TAC_NONE;
    }
    w->reg_kinds[w->reg_count] = kind;
    return w->reg_count++;
}

u32 opt_new_local(OptWork *w, u32 kind) {
    if (!grow(reinterpret_cast<void **>(&w->local_kinds), &w->local_kind_cap, w->local_count + 1, 16, sizeof(u32))) {
        w->failed = true;
        return TAC_NONE;
    }
    w->local_kinds[w->local_count] = kind;
    return w->local_count++;
}

// Appends an empty block and returns its index. The array may move, so pointers to lists taken
// before the call can be stale. A last block without a terminator now falls into the new one.
u32 opt_new_block(OptWork *w) {
    if (w->block_count == w->block_cap) {
        u32 c = w->block_cap * 2;
        OptList *p = static_cast<OptList *>(opt_realloc(w->blocks, c * sizeof(OptList)));
        if (!p) {
            w->failed = true;
            return TAC_NONE;
        }
        // A zeroed slot is an empty list that shares nothing, which iv_grow and iv_free rely on.
        memset(p + w->block_cap, 0, (c - w->block_cap) * sizeof(OptList));
        w->blocks = p;
        w->block_cap = c;
    }
    return w->block_count++;
}

// Copies the result into the arena, so it does not depend on w, which still has to be freed. Null
// means that the work failed or the arena gave no memory; the input function is unchanged either
// way.
TacFn *opt_work_commit(OptWork *w, ZirkArena *arena) {
    if (w->failed) return nullptr;
    TacFn *r = static_cast<TacFn *>(zirk_arena_alloc(arena, sizeof(TacFn), alignof(TacFn)));
    TacBlock *bl = static_cast<TacBlock *>(zirk_arena_alloc(arena, (w->block_count ? w->block_count : 1) * sizeof(TacBlock), alignof(TacBlock)));
    if (!r || !bl) return nullptr;
    *r = *w->f;
    for (u32 b = 0; b < w->block_count; b++) {
        const OptList *l = &w->blocks[b];
        // Arrays are cut to their exact length, but never to zero.
        u32 cap = l->n ? l->n : 1;
        TacInstr *v = static_cast<TacInstr *>(zirk_arena_alloc(arena, cap * sizeof(TacInstr), alignof(TacInstr)));
        if (!v) return nullptr;
        if (l->n) memcpy(v, l->v, l->n * sizeof(TacInstr));
        bl[b].instrs = v;
        bl[b].instr_count = l->n;
        bl[b].instr_cap = cap;
        bl[b].arena = arena;
    }
    r->blocks = bl;
    r->block_count = w->block_count;
    r->block_cap = w->block_count;
    r->arena = arena;
    // Kinds: always fresh arrays, so nothing of the input is shared for writing.
    u32 rc = w->reg_count ? w->reg_count : 1, lc = w->local_count ? w->local_count : 1;
    u8 *rk = static_cast<u8 *>(zirk_arena_alloc(arena, rc, 1));
    u8 *lk = static_cast<u8 *>(zirk_arena_alloc(arena, lc, 1));
    if (!rk || !lk) return nullptr;
    memset(rk, 0, rc);
    memset(lk, 0, lc);
    // The working kinds are 32 bits wide and are narrowed here, so a kind must fit in a byte.
    for (u32 i = 0; i < w->reg_count; i++) rk[i] = static_cast<u8>(opt_reg_kind(w, i));
    for (u32 i = 0; i < w->local_count; i++) lk[i] = static_cast<u8>(opt_local_kind(w, i));
    r->reg_kinds = rk;
    r->reg_kind_cap = rc;
    r->local_kinds = lk;
    r->local_kind_cap = lc;
    r->reg_count = w->reg_count;
    r->local_count = w->local_count;
    return r;
}

// ---- control-flow facts

void opt_cfg_free(OptCfg *c) {
    // All the fact arrays lie in this one allocation, so none is freed by itself.
    opt_free(c->block);
    memset(c, 0, sizeof *c);
}

bool opt_cfg_build(const OptWork *w, OptCfg *c) {
    memset(c, 0, sizeof *c);
    u32 n = w->block_count;
    c->block_count = n;
    // Two allocations: the facts kept (every array sized by the block count,
    // the predecessors at most two per block) and the walks' scratch arrays.
    u64 m = n + 1ull;
    // Five arrays of m, one of m + 1 and one of 2m make 8m + 1 words. For 3 blocks, m is 4:
    // pred_off starts at 20 with 5 entries, and preds fills 25 to 32. A change to one array's size
    // moves those behind it.
    u32 *kept = static_cast<u32 *>(opt_malloc((8 * m + 1) * sizeof(u32)));
    u32 *scratch = static_cast<u32 *>(opt_malloc((11 * m + 1) * sizeof(u32)));
    if (!kept || !scratch) {
        opt_free(kept);
        opt_free(scratch);
        return false;
    }
    c->block = kept;
    c->rpo = kept;
    c->rpo_num = reinterpret_cast<i32 *>(kept + m);
    c->idom = reinterpret_cast<i32 *>(kept + 2 * m);
    c->pre = kept + 3 * m;
    c->post = kept + 4 * m;
    c->pred_off = kept + 5 * m;  // m + 1 entries
    c->preds = kept + 6 * m + 1;  // 2 * m entries
    u32 *stack = scratch;
    u8 *state = reinterpret_cast<u8 *>(scratch + m);  // m bytes, then step's m
    u8 *step = state + m;
    u32 *fill = scratch + 2 * m;
    u32 *coff = scratch + 3 * m;  // m + 1 entries
    u32 *kids = scratch + 4 * m + 1;
    u32 *cfill = scratch + 5 * m + 1;
    u32 *st = scratch + 6 * m + 1;
    u32 *next = scratch + 7 * m + 1;
    // Each reached block's successors, found when the walk first reaches it
    // and read from here by the walk's later steps and the predecessors.
    u32 *succ = scratch + 8 * m + 1;  // 2 * m entries
    u32 *succ_n = scratch + 10 * m + 1;
    memset(c->pred_off, 0, (m + 1) * sizeof(u32));
    memset(state, 0, 2 * m);
    // The -1 stays for blocks the entry does not reach, and later tests rely on it.
    for (u32 b = 0; b < n; b++) c->rpo_num[b] = -1, c->idom[b] = -1;
    // Iterative depth-first walk: state 0 pushes the first successor, 1 the
    // second, 2 appends to the post-order.
    u32 sp = 0, post = 0;
    if (n) {
        stack[sp++] = 0;
        state[0] = 1;  // visited; the walk's own step is kept in the stack below
    }
    while (sp) {
        u32 b = stack[sp - 1];
        // Runs once per block: state is set before a block is pushed, so it enters the stack a
        // single time, and step leaves 0 on its first turn.
        if (step[b] == 0) succ_n[b] = opt_succs(w, b, succ + 2 * b);
        const u32 *s = succ + 2 * b;
        u32 k = succ_n[b];
        if (step[b] < 2) {
            u32 which = step[b]++;
            if (which < k && !state[s[which]]) {
                state[s[which]] = 1;
                stack[sp++] = s[which];
            }
            continue;
        }
        // Reached after both successor turns, so a block is appended once the blocks pushed from
        // it are done. With edges 0 to 1 and 2, and both to 3, the order is 3, 1, 2, 0, reversed
        // below to 0, 2, 1, 3.
        c->rpo[post++] = b;
        sp--;
    }
    for (u32 i = 0; i < post / 2; i++) {
        u32 t = c->rpo[i];
        c->rpo[i] = c->rpo[post - 1 - i];
        c->rpo[post - 1 - i] = t;
    }
    c->rpo_count = post;
    for (u32 i = 0; i < post; i++) c->rpo_num[c->rpo[i]] = static_cast<i32>(i);
    // Predecessors by prefix sums, in reverse post-order of the predecessors.
    u32 total = 0;
    for (u32 i = 0; i < post; i++) {
        const u32 *s = succ + 2 * c->rpo[i];
        u32 k = succ_n[c->rpo[i]];
        // Counts go one slot up, so the prefix sums turn them into start offsets. In the same
        // example pred_off becomes 0, 0, 1, 2, 4, and block 3's predecessors are preds 2 and 3.
        for (u32 j = 0; j < k; j++) c->pred_off[s[j] + 1]++, total++;
    }
    for (u32 b = 0; b < n; b++) c->pred_off[b + 1] += c->pred_off[b];
    // The fill step advances a copy, since pred_off must keep the starts.
    memcpy(fill, c->pred_off, n * sizeof(u32));
    for (u32 i = 0; i < post; i++) {
        const u32 *s = succ + 2 * c->rpo[i];
        u32 k = succ_n[c->rpo[i]];
        for (u32 j = 0; j < k; j++) c->preds[fill[s[j]]++] = c->rpo[i];
    }
    // Immediate dominators, iteratively.
    if (n) c->idom[0] = 0;
    bool changed = true;
    // Repeats until a full round changes nothing, because a loop's back edge can come from a block
    // whose dominator is not known yet. Such predecessors are skipped.
    while (changed) {
        changed = false;
        for (u32 i = 1; i < post; i++) {
            u32 b = c->rpo[i];
            i32 nd = -1;
            for (u32 p = c->pred_off[b]; p < c->pred_off[b + 1]; p++) {
                c->steps++;
                i32 q = static_cast<i32>(c->preds[p]);
                if (c->idom[q] < 0) continue;
                if (nd < 0) {
                    nd = q;
                    continue;
                }
                i32 x = nd, y = q;
                // Finds the nearest common dominator by moving whichever block has the higher
                // order number up to its immediate dominator. In the example, blocks 2 and 1 both
                // climb to 0, so 0 dominates 3. The walk ends at the entry at the latest, which
                // has number 0.
                while (x != y) {
                    while (c->rpo_num[x] > c->rpo_num[y]) x = c->idom[x], c->steps++;
                    while (c->rpo_num[y] > c->rpo_num[x]) y = c->idom[y], c->steps++;
                }
                nd = x;
            }
            if (nd >= 0 && c->idom[b] != nd) {
                c->idom[b] = nd;
                changed = true;
            }
        }
    }
    // Walk the dominator tree: children by prefix sums, then an explicit stack.
    memset(c->pre, 0, 2 * m * sizeof(u32));  // pre and post
    memset(coff, 0, (m + 1) * sizeof(u32));
    memset(next, 0, m * sizeof(u32));
    if (n) {
        // Block 0 is its own immediate dominator and must not be listed as its own child, or the
        // walk below would enter it again.
        for (u32 b = 1; b < n; b++)
            if (c->idom[b] >= 0) coff[c->idom[b] + 1]++;
        for (u32 b = 0; b < n; b++) coff[b + 1] += coff[b];
        memcpy(cfill, coff, n * sizeof(u32));
        for (u32 b = 1; b < n; b++)
            if (c->idom[b] >= 0) kids[cfill[c->idom[b]]++] = b;
        u32 sp = 0, clock = 0;
        st[sp++] = 0;
        // One clock numbers both entry and exit, so a block's span encloses those of the blocks it
        // dominates. In the example block 0 spans 0 to 7, block 1 spans 1 to 2, and block 3 spans
        // 5 to 6.
        c->pre[0] = clock++;
        while (sp) {
            u32 b = st[sp - 1];
            if (coff[b] + next[b] < coff[b + 1]) {
                u32 k = kids[coff[b] + next[b]++];
                c->pre[k] = clock++;
                st[sp++] = k;
                continue;
            }
            c->post[b] = clock++;
            sp--;
        }
    }
    opt_free(scratch);
    return true;
}

// Tests whether a's span encloses b's, so a block dominates itself.
bool opt_dominates(const OptCfg *c, u32 a, u32 b) {
    if (a >= c->block_count || b >= c->block_count) return false;
    // Unreached blocks have both clock values at zero and would look alike, so they are turned
    // down here and dominate nothing, not even themselves.
    if (c->idom[a] < 0 || c->idom[b] < 0) return false;
    return c->pre[a] <= c->pre[b] && c->post[b] <= c->post[a];
}
// ---- where registers are defined

bool opt_defmap_grow(OptWork *w, OptDefMap *m) {
    if (m->n >= w->reg_count && m->block) return true;
    u32 *b = static_cast<u32 *>(opt_realloc(m->block, (w->reg_count + 1) * sizeof(u32)));
    // Each pointer is stored as soon as its realloc succeeds, since the old one is gone even if
    // the other call fails.
    if (b) m->block = b;
    u32 *p = static_cast<u32 *>(opt_realloc(m->pos, (w->reg_count + 1) * sizeof(u32)));
    if (p) m->pos = p;
    if (!b || !p) return false;
    // Only the new entries are cleared, and places already recorded stay.
    for (u32 r = m->n; r <= w->reg_count; r++) m->block[r] = m->pos[r] = TAC_NONE;
    m->n = w->reg_count;
    return true;
}

// Can be run again for one changed block. Entries of definitions that have left the block are not
// cleared, and opt_defmap_only checks for that.
void opt_defmap_read(OptWork *w, OptDefMap *m, u32 b) {
    for (u32 i = 0; i < w->blocks[b].n; i++) {
        w->def_steps++;
        u32 d = opt_def(&w->blocks[b].v[i], w->reg_count);
        if (d != TAC_NONE && d < m->n) m->block[d] = b, m->pos[d] = i;
    }
}

bool opt_defmap_build(OptWork *w, OptDefMap *m) {
    if (!opt_defmap_grow(w, m)) return false;
    for (u32 r = 0; r < m->n; r++) m->block[r] = m->pos[r] = TAC_NONE;
    for (u32 b = 0; b < w->block_count; b++) opt_defmap_read(w, m, b);
    return true;
}

void opt_defmap_free(OptDefMap *m) {
    opt_free(m->block);
    opt_free(m->pos);
    memset(m, 0, sizeof *m);
}

// Returns r's single definition, or null. The recorded place is checked against the instruction
// there now, so an outdated map gives null and not some other instruction. The pointer holds until
// the block's list moves or shifts.
TacInstr *opt_defmap_only(OptWork *w, const OptDefMap *m, u32 r) {
    if (opt_defs(w, r) != 1 || r >= m->n || m->block[r] >= w->block_count) return nullptr;
    OptList *l = &w->blocks[m->block[r]];
    if (m->pos[r] >= l->n || opt_def(&l->v[m->pos[r]], w->reg_count) != r) return nullptr;
    return &l->v[m->pos[r]];
}

u32 *opt_use_counts(const OptWork *w, const OptList *extra) {
    u32 *u = static_cast<u32 *>(opt_calloc(w->reg_count + 1, sizeof(u32)));
    if (!u) return nullptr;
    // One round past the last block takes in the extra list, which may be null. The caller frees
    // the result.
    for (u32 b = 0; b <= w->block_count; b++) {
        const OptList *l = b < w->block_count ? &w->blocks[b] : extra;
        if (!l) continue;
        for (u32 i = 0; i < l->n; i++) {
            u32 r[4];
            u32 k = opt_uses(&l->v[i], r);
            for (u32 j = 0; j < k; j++)
                if (r[j] < w->reg_count) u[r[j]]++;
        }
    }
    return u;
}

// Flags registers with one definition that a reached instruction may read before that definition
// has run. Registers with no definition or several are not judged and stay 0, so a 0 alone does
// not prove that a read comes later. The caller frees the result.
u8 *opt_early_reads(const OptWork *w, const OptCfg *c) {
    u32 n = w->reg_count;
    u8 *early = static_cast<u8 *>(opt_calloc(n + 1, 1));
    u32 *dblk = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u32 *dpos = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    if (!early || !dblk || !dpos) {
        opt_free(early), opt_free(dblk), opt_free(dpos);
        return nullptr;
    }
    for (u32 r = 0; r < n; r++) dblk[r] = dpos[r] = TAC_NONE;
    for (u32 b = 0; b < w->block_count; b++) {
        const OptList *l = &w->blocks[b];
        u32 t = opt_term(l);
        for (u32 i = 0; i < l->n; i++) {
            u32 d = opt_def(&l->v[i], n);
            if (d == TAC_NONE || opt_defs(w, d) != 1) continue;
            dblk[d] = b, dpos[d] = i;
            // A definition that never runs leaves every read with the zero.
            if (i > t || b >= c->block_count || c->rpo_num[b] < 0) early[d] = 1;
        }
    }
    for (u32 b = 0; b < w->block_count && b < c->block_count; b++) {
        if (c->rpo_num[b] < 0) continue;  // reads that never run
        const OptList *l = &w->blocks[b];
        u32 t = opt_term(l);
        // Instructions after the terminator do not run, so their reads do not count.
        for (u32 i = 0; i < l->n && i <= t; i++) {
            u32 u[4];
            u32 nu = opt_uses(&l->v[i], u);
            for (u32 k = 0; k < nu; k++) {
                u32 r = u[k];
                if (r >= n || r < w->f->param_count || dblk[r] == TAC_NONE || early[r]) continue;
                // In the defining block the definition must come strictly earlier: a read at 2
                // with the definition at 4 is early, and so is an instruction that reads its own
                // result. Elsewhere the defining block must dominate the reader.
                bool after = dblk[r] == b ? dpos[r] < i : opt_dominates(c, dblk[r], b);
                if (!after) early[r] = 1;
            }
        }
    }
    opt_free(dblk), opt_free(dpos);
    return early;
}

// Searches backwards from just before the given index: with definitions at 1 and 4, before = 4
// gives 1 and before = 5 gives 4. A value past the end covers the whole block, and other blocks
// are not searched.
u32 opt_last_def(const OptWork *w, u32 b, u32 before, u32 r) {
    const OptList *l = &w->blocks[b];
    if (before > l->n) before = l->n;
    for (u32 i = before; i-- > 0;)
        if (opt_def(&l->v[i], w->reg_count) == r) return i;
    return TAC_NONE;
}
