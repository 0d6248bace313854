// Global forwarding within blocks and forwarding of single-store locals.
#include "opt_stores.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

#include "opt_arith.h"

static bool reg_ok(const TacOperand &o, u32 n) { return o.kind == TAC_OPND_REG && o.value >= 0 && o.value < n; }

// A cast from kind `from` to `to` that leaves the register bits as they are,
// so that it can stand for a plain copy. A narrow integer target would
// normalise stray upper bits that the memory copy keeps.
static bool identity_cast(u32 from, u32 to) {
    bool wide_from = from == RK_I64 || from == RK_U64, wide_to = to == RK_I64 || to == RK_U64;
    if (wide_from && wide_to) return true;
    if (from != to) return false;
    // Equal 64-bit kinds were accepted above, so this turns down the narrower integers and lets
    // equal kinds outside the integer range through.
    return !(from >= RK_I8 && from <= RK_U64);
}

// Lists the instructions over which remembered globals stay valid. An op not named here takes the
// default and ends tracking, so a new op is handled conservatively until it is added.
static bool keeps_tracking(const TacInstr *in) {
    switch (in->op) {
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR:
    case TAC_XOR: case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE:
    case TAC_CMP_GT: case TAC_CMP_GE: case TAC_FN_ADDR: case TAC_LOAD: case TAC_STORE: case TAC_LOCAL_ADDR:
    case TAC_GLOBAL_ADDR: case TAC_FSQRT: case TAC_MULHI:
        return true;
    case TAC_CAST: {
        u32 from = in->extra & 0xFF, to = (in->extra >> 8) & 0xFF;
        bool ff = from == RK_F32 || from == RK_F64, tf = to == RK_F32 || to == RK_F64;
        return !(ff && !tf);
    }
    default:
        return false;
    }
}

// Within a block, known[g] is the register that holds global g's current value and pending[g] the
// index of the last store to g that no remaining load has read. A load with a usable known
// register becomes a cast, and a store that finds one still pending marks the older store for
// removal.
u32 opt_forward_globals(OptWork *w) {
    u32 bound = 0;
    bool div = false;
    // Sizes the tables by the highest global index seen: indices 3 and 7 give a bound of 8.
    // Indices above 0xFFFFF do not raise the bound, and an access at or past it is not tracked.
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            div = div || in->op == TAC_DIV;
            if ((in->op == TAC_LOAD_GLOBAL || in->op == TAC_STORE_GLOBAL) && in->a_kind == TAC_OPND_IMM &&
                in->a.value >= 0 && in->a.value <= 0xFFFFF && static_cast<u32>(in->a.value) + 1 > bound)
                bound = static_cast<u32>(in->a.value) + 1;
        }
    // Without a global and a division there is nothing to forward or rewrite;
    // the read counts serve the divisions only.
    if (!bound && !div) return 0;
    u32 *uses = div ? opt_use_counts(w, nullptr) : nullptr;
    // The extra entry keeps the size above zero when the function has divisions but no global.
    u32 *known = static_cast<u32 *>(opt_malloc((bound + 1) * sizeof(u32)));
    u32 *pending = static_cast<u32 *>(opt_malloc((bound + 1) * sizeof(u32)));
    OptU32s tracked = {nullptr, 0, 0};
    u8 *drop = nullptr;
    u32 drop_cap = 0, changes = 0;
    if ((div && !uses) || !known || !pending) goto out;
    for (u32 g = 0; g < bound; g++) known[g] = pending[g] = TAC_NONE;
    for (u32 b = 0; b < w->block_count; b++) {
        OptList *l = &w->blocks[b];
        if (l->n + 1 > drop_cap) {
            u8 *d = static_cast<u8 *>(opt_realloc(drop, l->n + 1));
            if (!d) break;
            drop = d;
            drop_cap = l->n + 1;
        }
        memset(drop, 0, l->n + 1);
        // Resets just the globals touched since the last reset, so the cost does not depend on the
        // size of the tables.
        auto forget = [&]() {
            for (u32 k = 0; k < tracked.n; k++) known[tracked.v[k]] = pending[tracked.v[k]] = TAC_NONE;
            tracked.n = 0;
        };
        bool any_drop = false;
        for (u32 i = 0; i < l->n; i++) {
            bool ins = false;
            if (opt_float_div_pow2(w, b, i, uses, &ins)) {
                changes++;
                if (ins) {
                    // One instruction went in at i: the drop flags follow.
                    u8 *d = static_cast<u8 *>(opt_realloc(drop, l->n + 1));
                    if (!d) {
                        w->failed = true;
                        break;
                    }
                    drop = d;
                    drop_cap = l->n + 1;
                    // The list has already grown here. If it went from 5 to 6 entries with i = 2,
                    // the 6 - 2 - 1 = 3 flags at 2 to 4 move to 3 to 5.
                    memmove(drop + i + 1, drop + i, l->n - i - 1);
                    drop[i] = 0;
                    for (u32 k = 0; k < tracked.n; k++)
                        if (pending[tracked.v[k]] != TAC_NONE && pending[tracked.v[k]] >= i) pending[tracked.v[k]]++;
                    i++;
                }
            }
            // Fetched after the division rewrite, since an insertion may have moved the list to
            // another allocation.
            TacInstr *in = &l->v[i];
            bool gidx = in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && in->a.value < bound;
            // The loaded register will stand for the global in the rest of the block, so it must
            // have a single definition. A parameter also has a value on entry and is left out.
            if (in->op == TAC_LOAD_GLOBAL && gidx && in->dst < w->reg_count && opt_defs(w, in->dst) == 1 &&
                in->dst >= w->f->param_count && opt_scalar_kind(opt_reg_kind(w, in->dst))) {
                u32 g = static_cast<u32>(in->a.value), k = opt_reg_kind(w, in->dst);
                u32 v = known[g];
                if (v != TAC_NONE && identity_cast(opt_reg_kind(w, v), k)) {
                    in->op = TAC_CAST;
                    tac_set_a(in, {v, TAC_OPND_REG});
                    tac_set_b(in, {0, TAC_OPND_NONE});
                    // The source kind goes in the low byte and the target kind in the next: kinds
                    // 5 and 9 give 5 + 2304 = 2309. An earlier pending store stays pending,
                    // because this instruction no longer reads memory.
                    in->extra = opt_reg_kind(w, v) + 256 * k;
                    changes++;
                    continue;
                }
                // Pushed only when both tables are empty for g, so that a global is listed once
                // between two resets.
                if (known[g] == TAC_NONE && pending[g] == TAC_NONE && !kv_push(&tracked, g)) {
                    w->failed = true;
                    break;
                }
                known[g] = in->dst;
                // This load still reads memory, so the store before it must stay.
                pending[g] = TAC_NONE;
                continue;
            }
            if (in->op == TAC_STORE_GLOBAL && gidx && reg_ok(tac_b(in), w->reg_count) &&
                opt_defs(w, static_cast<u32>(in->b.value)) == 1 && opt_scalar_kind(opt_reg_kind(w, static_cast<u32>(in->b.value)))) {
                u32 g = static_cast<u32>(in->a.value);
                // With stores to g at 2 and 6 and only a forwarded load between them, the store at
                // 2 is marked. Constant-time functions keep all their stores.
                if (pending[g] != TAC_NONE && !w->f->constant_time) {
                    // Only marked for now: erasing it here would shift the positions that pending
                    // holds.
                    drop[pending[g]] = 1;
                    any_drop = true;
                    changes++;
                }
                if (known[g] == TAC_NONE && pending[g] == TAC_NONE && !kv_push(&tracked, g)) {
                    w->failed = true;
                    break;
                }
                pending[g] = i;
                known[g] = static_cast<u32>(in->b.value);
                continue;
            }
            // A global access that failed the tests above gets here too, and as its op is not on
            // the list it clears all tracking.
            if (!keeps_tracking(in)) forget();
        }
        // Nothing carries over into the next block. A store still pending is kept, since other
        // code may read the global later.
        forget();
        if (any_drop) {
            u32 o = 0;
            for (u32 i = 0; i < l->n; i++)
                if (!drop[i]) l->v[o++] = l->v[i];
            l->n = o;
        }
        if (w->failed) break;
    }
out:
    opt_free(uses);
    opt_free(known);
    opt_free(pending);
    opt_free(drop);
    kv_free(&tracked);
    return changes;
}

// Picks candidate locals by their one store, strikes out those with an unsuitable load, then maps
// each loaded register to the stored one and deletes the candidates' loads and stores. The facts
// in cfg must match the current blocks.
bool forward_single_stores(OptWork *w, const OptCfg *cfg) {
    u32 nl = w->local_count, nr = w->reg_count;
    if (!nl || !nr) return false;
    u32 *count = static_cast<u32 *>(opt_calloc(nl, sizeof(u32)));
    u32 *sblock = static_cast<u32 *>(opt_calloc(nl, sizeof(u32)));
    u32 *spos = static_cast<u32 *>(opt_calloc(nl, sizeof(u32)));
    u8 *cand = static_cast<u8 *>(opt_calloc(nl, 1));
    u32 *dblock = static_cast<u32 *>(opt_malloc(nr * sizeof(u32)));
    u32 *dpos = static_cast<u32 *>(opt_malloc(nr * sizeof(u32)));
    u32 *map = static_cast<u32 *>(opt_malloc(nr * sizeof(u32)));
    bool changed = false, any = false;
    if (!count || !sblock || !spos || !cand || !dblock || !dpos || !map) goto out;
    for (u32 r = 0; r < nr; r++) map[r] = dblock[r] = dpos[r] = TAC_NONE;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            u32 d = opt_def(in, nr);
            // With several definitions the last one seen wins, which does no harm because the
            // place is used only for registers defined once.
            if (d != TAC_NONE) dblock[d] = b, dpos[d] = i;
            if (in->op == TAC_STORE && in->a.value >= 0 && in->a.value < nl) {
                u32 l = static_cast<u32>(in->a.value);
                count[l]++;
                sblock[l] = b;
                spos[l] = i;
            }
        }
    for (u32 l = 0; l < nl; l++) {
        // A local whose address is taken can be read or written without a load or store that names
        // it.
        if (count[l] != 1 || w->addr_taken[l] || !opt_scalar_kind(opt_local_kind(w, l))) continue;
        const TacInstr *s = &w->blocks[sblock[l]].v[spos[l]];
        if (!reg_ok(tac_b(s), nr)) continue;
        u32 v = static_cast<u32>(s->b.value);
        // Readers of the loaded register will read v itself, so the kinds must agree. A parameter
        // has its entry value besides any definition, so one definition does not settle what it
        // holds.
        if (v < w->f->param_count || opt_defs(w, v) != 1 || opt_reg_kind(w, v) != opt_local_kind(w, l)) continue;
        // A block the entry does not reach has no dominance facts to test against.
        if (cfg->rpo_num[sblock[l]] < 0) continue;
        // The stored register must hold the stored value wherever the store
        // reaches: its one definition comes before the store in the store's
        // block, or in a block that strictly dominates it. (A definition after
        // the store in a loop would make the register newer than the local.)
        u32 db = dblock[v];
        if (db == TAC_NONE) continue;
        // In one block, a definition at 3 suits a store at 5, while a definition at 7 does not.
        if (db == sblock[l] ? dpos[v] > spos[l] : !opt_dominates(cfg, db, sblock[l])) continue;
        cand[l] = 1;
        any = true;
    }
    // The walks below only take candidates away and rewrite what is left.
    if (!any) goto out;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            if (in->op != TAC_LOAD || in->a.value < 0 || in->a.value >= nl || !cand[in->a.value]) continue;
            u32 l = static_cast<u32>(in->a.value);
            bool ok = b == sblock[l] ? i > spos[l] : opt_dominates(cfg, sblock[l], b);
            u32 d = in->dst;
            // One unsuitable load strikes the local out for all of them, because the store cannot
            // go while any load still needs it.
            if (!ok || d >= nr || opt_defs(w, d) != 1 || opt_reg_kind(w, d) != opt_local_kind(w, l)) cand[l] = 0;
        }
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            if (in->op == TAC_LOAD && in->a.value >= 0 && in->a.value < nl && cand[in->a.value]) {
                const TacInstr *s = &w->blocks[sblock[in->a.value]].v[spos[in->a.value]];
                map[in->dst] = static_cast<u32>(s->b.value);
                changed = true;
            }
        }
    if (!changed) {
        // A candidate without loads: its store alone can go.
        for (u32 l = 0; l < nl; l++) changed |= cand[l] != 0;
        if (!changed) goto out;
    }
    // Follows chains, since a stored register may itself come from another forwarded local. If r2
    // maps to r1 and r1 to r0, r2 must go straight to r0: the load that defined r1 is deleted, and
    // opt_subst takes only one step.
    for (u32 r = 0; r < nr; r++) {
        u32 t = map[r];
        for (int k = 0; k < 64 && t != TAC_NONE && map[t] != TAC_NONE; k++) t = map[t];
        map[r] = t;
    }
    for (u32 b = 0; b < w->block_count; b++) {
        OptList *l = &w->blocks[b];
        u32 o = 0;
        for (u32 i = 0; i < l->n; i++) {
            TacInstr in = l->v[i];
            if ((in.op == TAC_LOAD || in.op == TAC_STORE) && in.a.value >= 0 && in.a.value < nl && cand[in.a.value])
                continue;
            opt_subst(&in, map, nr);
            l->v[o++] = in;
        }
        // The definition counts in w still include the deleted loads until opt_count runs again.
        l->n = o;
    }
out:
    opt_free(count), opt_free(sblock), opt_free(spos), opt_free(cand), opt_free(dblock), opt_free(dpos), opt_free(map);
    return changed;
}
