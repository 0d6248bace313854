// Carry chains: window reordering, constant carries through a local, carries
// through a local.
#include "opt_carry.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

#include "opt_work.h"

// Rewrites each block so that the addcs of one multi-word sum sit close together and hand their
// carry on in registers. opt_carry_chains makes a working copy, marks the constant registers of
// the whole function, then runs three steps on each block: gather moves independent instructions
// ahead of a run of addcs, const_carries replaces a carry-in that was loaded from a local just
// given a constant, and local_carries removes a store and load between two addcs. The steps share
// the Carry tables, and the copy is committed only when a step changed something.
static bool reg_in(const TacOperand &o, u32 n) { return o.kind == TAC_OPND_REG && o.value >= 0 && o.value < n; }

struct Carry {
    OptWork *w;
    // Reads per register over the whole function, counted once at the start; local_carries updates
    // the entries it rewires, since it compares them with the reads it finds in a block.
    u32 *uses;
    u8 *is_const;  // single-definition const_int
};

static bool single_const(const Carry *c, u32 r) { return r < c->w->reg_count && c->is_const[r]; }

// Kinds that gather may run earlier because they only compute or read a value. Forms with an
// immediate operand are left out; operands and memory order are checked by gather itself.
static bool movable_kind(const TacInstr *in) {
    switch (in->op) {
    case TAC_CONST_INT: case TAC_FN_ADDR: case TAC_LOAD: case TAC_LOCAL_ADDR: case TAC_LOAD_FIELD: case TAC_LOAD_PTR:
    case TAC_GLOBAL_ADDR:
        return true;
    case TAC_CAST:
        return in->a_kind == TAC_OPND_REG;
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
    case TAC_MULHI:
        return in->a_kind == TAC_OPND_REG && in->b_kind == TAC_OPND_REG;
    default:
        return false;
    }
}

// True when prev gives the sum word and in the carry out of the same operation: same operands,
// same carry-in, both adding or both subtracting.
static bool pair_half(const TacInstr *prev, const TacInstr *in) {
    return prev->op == TAC_ADDC && !(prev->extra & TAC_ADDC_CARRY_OUT) && (in->extra & TAC_ADDC_CARRY_OUT) &&
           (prev->extra & TAC_ADDC_SUB) == (in->extra & TAC_ADDC_SUB) && prev->a_kind == TAC_OPND_REG &&
           prev->b_kind == TAC_OPND_REG && in->a_kind == TAC_OPND_REG && in->b_kind == TAC_OPND_REG &&
           prev->a.value == in->a.value && prev->b.value == in->b.value && prev->extra_reg == in->extra_reg;
}

// Pass 1 over one block: windows from an addc to the last addc it accepts.
static bool gather(Carry *c, OptList *l) {
    OptWork *w = c->w;
    u32 n = w->reg_count;
    bool changed = false;
    u8 *stay_def = static_cast<u8 *>(opt_calloc(n + 1, 1));
    u8 *stored = static_cast<u8 *>(opt_calloc(w->local_count + 1, 1));
    u8 *movable = static_cast<u8 *>(opt_malloc(l->n + 1));
    TacInstr *tmp = static_cast<TacInstr *>(opt_malloc((l->n + 1) * sizeof(TacInstr)));
    if (!stay_def || !stored || !movable || !tmp) {
        opt_free(stay_def), opt_free(stored), opt_free(movable), opt_free(tmp);
        return false;
    }
    u32 i = 0;
    while (i < l->n) {
        if (l->v[i].op != TAC_ADDC) {
            i++;
            continue;
        }
        // The window is start..last; last advances only when another addc is accepted, so whatever
        // was scanned beyond it is neither reordered nor skipped.
        u32 start = i, last = i;
        memset(stay_def, 0, n + 1);
        memset(stored, 0, w->local_count + 1);
        bool stored_taken = false;
        movable[0] = 0;
        // stay_def marks registers written by instructions that keep their place; anything reading
        // one of them must stay behind it.
        if (l->v[i].dst < n) stay_def[l->v[i].dst] = 1;
        for (u32 k = i + 1; k < l->n; k++) {
            const TacInstr *in = &l->v[k];
            movable[k - start] = 0;
            if (in->op == TAC_ADDC) {
                // A constant carry-in marks the start of another sum, so it closes the window,
                // unless this addc is the carry half of the instruction right before it.
                bool ok = !single_const(c, in->extra_reg) || pair_half(&l->v[k - 1], in);
                if (!ok) break;
                last = k;
                if (in->dst < n) stay_def[in->dst] = 1;
                continue;
            }
            // Stores stay in place without closing the window, but are noted so that no later load
            // of the same local is moved ahead of them.
            if (in->op == TAC_STORE) {
                if (in->a.value >= 0 && in->a.value < w->local_count) {
                    stored[in->a.value] = 1;
                    if (w->addr_taken[in->a.value]) stored_taken = true;
                }
                continue;
            }
            bool mv = false;
            // With a second definition of the register, moving this one up could change which
            // value a reader sees.
            if (movable_kind(in) && in->dst < n && opt_defs(w, in->dst) == 1) {
                mv = true;
                if (reg_in(tac_a(in), n) && stay_def[in->a.value]) mv = false;
                if (reg_in(tac_b(in), n) && stay_def[in->b.value]) mv = false;
                if (in->op == TAC_LOAD &&
                    (in->a.value < 0 || in->a.value >= w->local_count || w->addr_taken[in->a.value] || stored[in->a.value]))
                    mv = false;
                // A read of memory must not pass a store to a local whose address is out.
                if ((in->op == TAC_LOAD_FIELD || in->op == TAC_LOAD_PTR) && stored_taken) mv = false;
                // An earlier instruction in the window may read this register before it is set
                // here, for instance a value left from the previous trip round a loop; moving the
                // definition up would change that read.
                for (u32 q = start; q < k && mv; q++) {
                    u32 u[4];
                    u32 nu = opt_uses(&l->v[q], u);
                    for (u32 z = 0; z < nu; z++)
                        if (u[z] == in->dst) mv = false;
                }
            }
            if (mv) {
                movable[k - start] = 1;
                continue;
            }
            // A constant or local load that cannot move may remain between the addcs; any other
            // instruction that cannot move, such as a store through a pointer, ends the window.
            if (in->op == TAC_CONST_INT || in->op == TAC_LOAD) {
                if (in->dst < n) stay_def[in->dst] = 1;
                continue;
            }
            break;
        }
        // Reorder start..last: the movable ones first, then the others.
        u32 cnt = last - start + 1, o = 0;
        bool any_mv = false, any_out_of_place = false;
        for (u32 k = 0; k < cnt; k++)
            if (movable[k]) {
                if (o != k) any_out_of_place = true;
                tmp[o++] = l->v[start + k];
                any_mv = true;
            }
        // Both groups keep their own order. With addc, load, store, addc and only the load
        // movable, the result is load, addc, store, addc.
        for (u32 k = 0; k < cnt; k++)
            if (!movable[k]) tmp[o++] = l->v[start + k];
        if (any_mv && any_out_of_place) {
            memcpy(l->v + start, tmp, cnt * sizeof(TacInstr));
            changed = true;
        }
        i = last + 1;
    }
    opt_free(stay_def), opt_free(stored), opt_free(movable), opt_free(tmp);
    return changed;
}

// Pass 2: a carry-in loaded from a local that was just given a constant.
static bool const_carries(Carry *c, OptList *l) {
    OptWork *w = c->w;
    bool changed = false;
    for (u32 i = 1; i < l->n; i++) {
        TacInstr *in = &l->v[i];
        if (in->op != TAC_ADDC || in->extra_reg >= w->reg_count || opt_defs(w, in->extra_reg) != 1 ||
            single_const(c, in->extra_reg))
            continue;
        u32 p = i;
        while (p-- > 0)
            if (opt_def(&l->v[p], w->reg_count) == in->extra_reg) break;
        // When the search finds no definition, p has wrapped past zero to the largest u32, which
        // these tests reject.
        if (p == TAC_NONE || p >= i || l->v[p].op != TAC_LOAD) continue;
        i64 loc = l->v[p].a.value;
        // A local whose address is taken could be changed through a pointer between the store and
        // the load.
        if (loc < 0 || loc >= w->local_count || w->addr_taken[loc]) continue;
        u32 s = p;
        while (s-- > 0)
            if (l->v[s].op == TAC_STORE && l->v[s].a.value == loc) break;
        if (s == TAC_NONE || s >= p) continue;
        const TacInstr &st = l->v[s];
        if (!reg_in(tac_b(&st), w->reg_count) || !single_const(c, static_cast<u32>(st.b.value))) continue;
        // The store already read this register earlier in the block and it has a single
        // definition, so it still holds the constant here. The load is left in place.
        in->extra_reg = static_cast<u32>(st.b.value);
        changed = true;
    }
    return changed;
}

// Pass 3: a carry out stored to a local and read back once for the next addcs.
static bool local_carries(Carry *c, OptList *l) {
    OptWork *w = c->w;
    u32 n = w->reg_count;
    bool changed = false;
    for (u32 i = 0; i < l->n; i++) {
        const TacInstr *in = &l->v[i];
        if (in->op != TAC_ADDC || !(in->extra & TAC_ADDC_CARRY_OUT) || in->dst >= n) continue;
        u32 cr = in->dst;
        // The one read has to be the store found next, so that nothing else depends on where the
        // carry goes.
        if (opt_defs(w, cr) != 1 || c->uses[cr] != 1) continue;
        u32 s = i + 1;
        while (s < l->n && !(l->v[s].op == TAC_STORE && l->v[s].b_kind == TAC_OPND_REG && l->v[s].b.value == cr)) s++;
        if (s == l->n) continue;
        i64 loc = l->v[s].a.value;
        if (loc < 0 || loc >= w->local_count || w->addr_taken[loc]) continue;
        auto touches = [&](u32 k) {
            const TacInstr &x = l->v[k];
            return (x.op == TAC_LOAD || x.op == TAC_STORE) && x.a.value == loc;
        };
        u32 ld = s + 1;
        while (ld < l->n && !touches(ld)) ld++;
        // The first access after the store must be the load; another store there would mean the
        // carry is never read back in this block.
        if (ld == l->n || l->v[ld].op != TAC_LOAD || l->v[ld].dst >= n) continue;
        u32 x = l->v[ld].dst;
        u32 end = ld + 1, count = 0;
        while (end < l->n && !touches(end)) {
            if (l->v[end].op == TAC_ADDC && l->v[end].extra_reg == x) count++;
            end++;
        }
        // The local must be overwritten later in this block, otherwise another block could still
        // read the stored carry. All reads of x must also be carry-ins found in this range: if a
        // sum addc and its carry half both take x, count is 2 and uses[x] must be 2.
        if (end == l->n || l->v[end].op != TAC_STORE || opt_defs(w, x) != 1 || count == 0 || count != c->uses[x]) continue;
        for (u32 k = ld + 1; k < end; k++)
            if (l->v[k].op == TAC_ADDC && l->v[k].extra_reg == x) l->v[k].extra_reg = cr;
        // The load lies after the store, so erasing it first keeps index s valid.
        iv_erase(l, ld);
        iv_erase(l, s);
        // The store's single read is gone and the rewired addcs read cr instead, so in the example
        // of two readers its count goes from 1 to 2.
        c->uses[cr] = count;
        c->uses[x] = 0;
        changed = true;
    }
    return changed;
}

TacFn *opt_carry_chains(ZirkArena *arena, TacFn *f) {
    OptWork w;
    if (!opt_work_init(&w, f)) return f;
    Carry c = {&w, opt_use_counts(&w, nullptr), static_cast<u8 *>(opt_calloc(w.reg_count + 1, 1))};
    TacFn *result = f;
    bool changed = false;
    if (c.uses && c.is_const) {
        // Filled for all blocks before any step runs, because a carry-in may be a constant defined
        // in another block.
        for (u32 b = 0; b < w.block_count; b++)
            for (u32 i = 0; i < w.blocks[b].n; i++) {
                const TacInstr *in = &w.blocks[b].v[i];
                if (in->op == TAC_CONST_INT && in->dst < w.reg_count && opt_defs(&w, in->dst) == 1) c.is_const[in->dst] = 1;
            }
        for (u32 b = 0; b < w.block_count; b++) {
            changed |= gather(&c, &w.blocks[b]);
            changed |= const_carries(&c, &w.blocks[b]);
            changed |= local_carries(&c, &w.blocks[b]);
        }
        if (changed) {
            // If the commit yields nothing, result is still f, which the steps never touched
            // because they edit the working copy.
            TacFn *r = opt_work_commit(&w, arena);
            if (r) result = r;
        }
    }
    opt_free(c.uses), opt_free(c.is_const);
    opt_work_free(&w);
    return result;
}
