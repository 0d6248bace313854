// Driver of the function optimiser: the passes in their fixed order over a
// heap working copy; only the result is built in the caller's arena.
#include "opt_fn.h"

#include <cstdlib>
#include <cstring>

#include "opt_arith.h"
#include "opt_carry.h"
#include "opt_dead.h"
#include "opt_frames.h"
#include "opt_iv.h"
#include "opt_licm.h"
#include "opt_loops.h"
#include "opt_lvn.h"
#include "opt_stores.h"
#include "opt_work.h"

// Definition counts kept current across the per-loop steps without walking
// the whole function each time. A loop's steps write only the blocks of its
// body, the blocks that enter its header (the preheader's instructions, the
// redirected jumps) and the blocks they add; those are counted out as they
// were before the steps and counted in as they are after.
struct Recount {
    u32 *addr;       // per local: LOCAL_ADDR instructions taking its address
    u32 addr_n;
    OptU32s defs;    // the registers defined by the watched blocks, as counted
    OptU32s locals;  // the locals whose address they take, as counted
    u32 first_new;   // blocks from here on were added by the steps
};

// Calls f(b) for every block the steps of loop k may write: its body,
// the header's predecessors and the blocks added since first_new.
template <class F>
static bool each_watched(const OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, u32 first_new, F f) {
    const OptLoop *l = &loops->loops[k];
    for (u32 i = 0; i < l->size; i++)
        if (l->list.v[i] < w->block_count && !f(opt_body_block(w, l, i))) return false;
    u32 h = l->header;
    if (h < cfg->block_count)
        for (u32 p = cfg->pred_off[h]; p < cfg->pred_off[h + 1]; p++) {
            u32 b = cfg->preds[p];
            if (b < w->block_count && !(b < loops->bits && opt_in_loop(l, b)) && !f(b)) return false;
        }
    for (u32 b = first_new; b < w->block_count; b++)
        if (!(b < loops->bits && opt_in_loop(l, b)) && !f(b)) return false;
    return true;
}

static bool recount_init(OptWork *w, Recount *rc) {
    memset(rc, 0, sizeof *rc);
    rc->addr_n = w->local_count;
    rc->addr = static_cast<u32 *>(calloc(rc->addr_n + 1, sizeof(u32)));
    if (!rc->addr) return false;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *ins = &w->blocks[b].v[i];
            if (ins->op == TAC_LOCAL_ADDR && ins->a.value >= 0 && ins->a.value < w->local_count)
                rc->addr[ins->a.value]++;
        }
    rc->first_new = w->block_count;
    return true;
}

// Brings the definition map up to date for loop k's reduction, after its
// hoisting: only the blocks loop k-1's steps and loop k's hoisting may have
// written are read again (`prev` and `prev_first_new` are what loop k-1's
// watch saw, rc what loop k's saw). A register those blocks defined before
// is forgotten first; when one of them still has one definition, neither in
// those blocks nor hoisted, that definition is elsewhere and the whole map is
// built again.
static bool defmap_update(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, const Recount *rc,
                          const OptU32s *prev, u32 prev_first_new, const OptLicm *lic, OptDefMap *dm, bool *valid) {
    if (!*valid || k == 0) {
        *valid = opt_defmap_build(w, dm);
        return *valid;
    }
    if (!opt_defmap_grow(w, dm)) return *valid = false;
    const OptU32s *lists[2] = {prev, &rc->defs};
    for (const OptU32s *l : lists)
        for (u32 i = 0; i < l->n; i++)
            if (l->v[i] < dm->n) dm->block[l->v[i]] = dm->pos[l->v[i]] = TAC_NONE;
    each_watched(w, cfg, loops, k - 1, prev_first_new, [&](u32 b) {
        opt_defmap_read(w, dm, b);
        return true;
    });
    each_watched(w, cfg, loops, k, rc->first_new, [&](u32 b) {
        opt_defmap_read(w, dm, b);
        return true;
    });
    for (const OptU32s *l : lists)
        for (u32 i = 0; i < l->n; i++) {
            u32 r = l->v[i];
            if (r < dm->n && dm->block[r] == TAC_NONE && opt_defs(w, r) == 1 && !(r < lic->regs && lic->hoisted[r])) {
                *valid = opt_defmap_build(w, dm);
                return *valid;
            }
        }
    return true;
}

static void recount_free(Recount *rc) {
    free(rc->addr);
    kv_free(&rc->defs);
    kv_free(&rc->locals);
    memset(rc, 0, sizeof *rc);
}

// Notes what the blocks loop k may write hold now, before its steps.
static bool recount_watch(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, Recount *rc) {
    rc->defs.n = rc->locals.n = 0;
    rc->first_new = w->block_count;
    return each_watched(w, cfg, loops, k, rc->first_new, [&](u32 b) {
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *ins = &w->blocks[b].v[i];
            w->count_steps++;
            u32 d = opt_def(ins, w->reg_count);
            if (d != TAC_NONE && !kv_push(&rc->defs, d)) return false;
            if (ins->op == TAC_LOCAL_ADDR && ins->a.value >= 0 && ins->a.value < w->local_count &&
                !kv_push(&rc->locals, static_cast<u32>(ins->a.value)))
                return false;
        }
        return true;
    });
}

// Brings the counts up to date after the steps of loop k: what opt_count
// would give on the current blocks.
static bool recount_after(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, Recount *rc) {
    if (w->defs_n < w->reg_count) {
        u32 *d = static_cast<u32 *>(realloc(w->defs, (w->reg_count + 1) * sizeof(u32)));
        if (!d) return false;
        memset(d + w->defs_n, 0, (w->reg_count + 1 - w->defs_n) * sizeof(u32));
        w->defs = d;
        w->defs_n = w->reg_count;
    }
    if (rc->addr_n < w->local_count) {
        u32 *a = static_cast<u32 *>(realloc(rc->addr, (w->local_count + 1) * sizeof(u32)));
        u8 *t = static_cast<u8 *>(realloc(w->addr_taken, w->local_count + 1));
        if (a) rc->addr = a;
        if (t) w->addr_taken = t;
        if (!a || !t) return false;
        memset(a + rc->addr_n, 0, (w->local_count + 1 - rc->addr_n) * sizeof(u32));
        memset(t + rc->addr_n, 0, w->local_count + 1 - rc->addr_n);
        rc->addr_n = w->local_count;
    }
    for (u32 i = 0; i < rc->defs.n; i++) w->defs[rc->defs.v[i]]--;
    for (u32 i = 0; i < rc->locals.n; i++) {
        u32 a = rc->locals.v[i];
        w->addr_taken[a] = --rc->addr[a] != 0;
    }
    bool ok = each_watched(w, cfg, loops, k, rc->first_new, [&](u32 b) {
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *ins = &w->blocks[b].v[i];
            w->count_steps++;
            u32 d = opt_def(ins, w->reg_count);
            if (d != TAC_NONE) w->defs[d]++;
            if (ins->op == TAC_LOCAL_ADDR && ins->a.value >= 0 && ins->a.value < w->local_count) {
                rc->addr[ins->a.value]++;
                w->addr_taken[ins->a.value] = 1;
            }
        }
        return true;
    });
    return ok;
}

// The per-loop steps, smallest loop first. False when the stage must be
// abandoned (no room for a preheader, or memory ran out).
static bool loop_steps(OptWork *w, u32 isa, bool *changed) {
    if (!opt_count(w)) return false;
    OptCfg cfg;
    if (!opt_cfg_build(w, &cfg)) return false;
    OptLoops loops;
    if (!opt_loops_find(w, &cfg, &loops)) {
        opt_cfg_free(&cfg);
        return false;
    }
    bool ok = true;
    OptLicm lic;
    memset(&lic, 0, sizeof lic);
    OptList hoisted = {nullptr, 0, 0};
    // The frame map is found once more on the current blocks, before the
    // first loop: code motion takes loads through frames the loop leaves alone.
    u8 *early = loops.count ? opt_early_reads(w, &cfg) : nullptr;
    if (loops.count && (!early || !opt_licm_init(&lic, w->reg_count) || !private_frames(w, lic.frame))) ok = false;
    lic.early = early;
    lic.early_n = early ? w->reg_count : 0;
    Recount rc;
    if (!recount_init(w, &rc)) ok = false;
    OptDefMap dm = {nullptr, nullptr, 0};
    bool dm_valid = false;
    OptU32s prev = {nullptr, 0, 0};  // what the previous loop's watch saw
    u32 prev_first_new = 0;
    for (u32 k = 0; k < loops.count && ok; k++) {
        if (k > 0 && !recount_after(w, &cfg, &loops, k - 1, &rc)) {
            ok = false;
            break;
        }
#ifdef OPT_RECOUNT_CHECK
        {
            u32 n = w->defs_n;
            u32 *saved = static_cast<u32 *>(malloc((n + 1) * sizeof(u32)));
            memcpy(saved, w->defs, (n + 1) * sizeof(u32));
            u32 ln = w->local_count;
            u8 *sa = static_cast<u8 *>(malloc(ln + 1));
            memcpy(sa, w->addr_taken, ln + 1);
            opt_count(w);
            if (memcmp(saved, w->defs, n * sizeof(u32)) || memcmp(sa, w->addr_taken, ln)) abort();
            free(saved), free(sa);
        }
#endif
        if (!recount_watch(w, &cfg, &loops, k, &rc)) {
            ok = false;
            break;
        }
        hoisted.n = 0;
        if (opt_hoist_invariants(w, &loops, k, &lic, &hoisted, isa)) *changed = true;
        if (w->failed) break;
        if (!defmap_update(w, &cfg, &loops, k, &rc, &prev, prev_first_new, &lic, &dm, &dm_valid)) {
            ok = false;
            break;
        }
#ifdef OPT_RECOUNT_CHECK
        {
            OptDefMap full = {nullptr, nullptr, 0};
            opt_defmap_build(w, &full);
            for (u32 r = 0; r < full.n; r++)
                if (opt_defs(w, r) == 1 && (full.block[r] != dm.block[r] || full.pos[r] != dm.pos[r])) abort();
            opt_defmap_free(&full);
        }
#endif
        if (strength_reduce(w, &cfg, &loops, k, &hoisted, isa, &dm)) *changed = true;
        if (w->failed) break;
        if (promote_globals(w, &loops, k, &hoisted)) *changed = true;
        if (w->failed) break;
        if (isa == TAC_OPT_ISA_ARM64) {
            // Dead code goes anywhere in the function: the map is built again.
            if (remove_dead(w, &hoisted)) *changed = true, dm_valid = false;
            // Dead code goes anywhere in the function: count it all again.
            recount_free(&rc);
            if (!opt_count(w) || !recount_init(w, &rc) || !recount_watch(w, &cfg, &loops, k, &rc)) {
                ok = false;
                break;
            }
            if (count_down(w, &cfg, &loops, k, &hoisted)) *changed = true;
            if (w->failed) break;
        }
        if (hoisted.n) {
            if (!opt_place_hoisted(w, &cfg, &loops, k, &hoisted)) ok = false;
            *changed = true;
        }
        prev.n = 0;
        for (u32 i = 0; i < rc.defs.n && ok; i++)
            if (!kv_push(&prev, rc.defs.v[i])) ok = false;
        prev_first_new = rc.first_new;
    }
    kv_free(&prev);
    opt_defmap_free(&dm);
    iv_free(&hoisted);
    recount_free(&rc);
    opt_licm_free(&lic);
    free(early);
    opt_loops_free(&loops);
    opt_cfg_free(&cfg);
    return ok && !w->failed;
}

static void note_counts(const OptWork *w, TacOptCounts *counts) {
    if (!counts) return;
    counts->defs = w->count_steps;
    counts->loop_blocks = w->loop_steps;
    counts->def_sites = w->def_steps;
}

// The main stage: every pass over one working copy, committed at the end.
static TacFn *main_stage(ZirkArena *arena, TacFn *f, u32 isa, TacOptCounts *counts) {
    OptWork w;
    if (!opt_work_init(&w, f)) return f;
    if (!opt_mark_aggregate_loads(&w)) {
        opt_work_free(&w);
        return f;
    }
    bool changed = false;
    if (!f->constant_time && opt_fuse_range_checks(&w)) changed = true;
    if (!w.failed && opt_count(&w) && opt_forward_globals(&w)) changed = true;
    if (!w.failed && opt_count(&w) && opt_hoist_branch_blocks(&w)) changed = true;
    OptCfg cfg;
    if (!w.failed && opt_count(&w) && opt_cfg_build(&w, &cfg)) {
        if (forward_single_stores(&w, &cfg)) changed = true;
        if (opt_count(&w) && bounded_mods(&w, &cfg)) changed = true;
        opt_cfg_free(&cfg);
    }
    if (!w.failed && opt_count(&w) && opt_cfg_build(&w, &cfg)) {
        u8 *early = opt_early_reads(&w, &cfg);
        if (early && local_value_numbering(&w, early)) changed = true;
        free(early);
        opt_cfg_free(&cfg);
    }
    if (!w.failed && !loop_steps(&w, isa, &changed)) {
        note_counts(&w, counts);
        opt_work_free(&w);
        return f;
    }
    if (!w.failed && opt_count(&w) && remove_dead(&w, nullptr)) changed = true;
    note_counts(&w, counts);
    TacFn *r = f;
    if (changed && !w.failed) {
        TacFn *c = opt_work_commit(&w, arena);
        if (c) r = c;
    }
    opt_work_free(&w);
    return r;
}

static bool has_op(const TacFn *f, u32 op) {
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++)
            if (f->blocks[b].instrs[i].op == op) return true;
    return false;
}

TacFn *tac_opt_fn_isa(ZirkArena *arena, TacFn *f, u32 isa) { return tac_opt_fn_counts(arena, f, isa, nullptr); }

TacFn *tac_opt_fn_counts(ZirkArena *arena, TacFn *f, u32 isa, TacOptCounts *counts) {
    if (counts) memset(counts, 0, sizeof *counts);
    if (!f || !arena || f->block_count == 0 || f->block_count > TAC_OPT_MAX_BLOCKS || f->asm_code) return f;
    // Stage 1: private frames into locals; stage 2: direct 64-bit local
    // stores; stage 3: carry chains.
    TacFn *cur = f;
    if (cur->reg_count && has_op(cur, TAC_ALLOCA)) cur = opt_scalarise_frames(arena, cur);
    if (cur->reg_count && cur->local_count) cur = opt_local_ptr_stores(arena, cur);
    if (cur->reg_count && has_op(cur, TAC_ADDC)) cur = opt_carry_chains(arena, cur);
    return main_stage(arena, cur, isa, counts);
}

TacFn *tac_opt_fn(ZirkArena *arena, TacFn *f) { return tac_opt_fn_isa(arena, f, TAC_OPT_ISA_X64); }
