// Driver of the function optimiser: the passes in their fixed order over a
// heap working copy; only the result is built in the caller's arena.
#include "opt_fn.h"
#include "opt_sort.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

#include "opt_arith.h"
#include "opt_carry.h"
#include "opt_dead.h"
#include "opt_frames.h"
#include "opt_iv.h"
#include "opt_licm.h"
#include "opt_loops.h"
#include "opt_rotate.h"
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
    OptU32s uses;    // the registers they read, once per read
    OptU32s pure;    // the registers they define by instructions dead-code removal may delete
    OptU32s loads;   // the locals they load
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
    rc->addr = static_cast<u32 *>(opt_calloc(rc->addr_n + 1, sizeof(u32)));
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
    opt_free(rc->addr);
    kv_free(&rc->defs);
    kv_free(&rc->locals);
    kv_free(&rc->uses);
    kv_free(&rc->pure);
    kv_free(&rc->loads);
    memset(rc, 0, sizeof *rc);
}

static bool is_load_of_local(const OptWork *w, const TacInstr *ins) {
    return ins->op == TAC_LOAD && ins->a.value >= 0 && ins->a.value < w->local_count;
}

// Reads, deletable definitions and loads of every block, for the counts the
// loop steps keep current (w->uses, w->pure_defs, w->loads).
static bool track_init(OptWork *w) {
    opt_free(w->uses), opt_free(w->pure_defs), opt_free(w->loads);
    w->uses_n = w->reg_count;
    w->loads_n = w->local_count;
    w->uses = static_cast<u32 *>(opt_calloc(w->uses_n + 1, sizeof(u32)));
    w->pure_defs = static_cast<u32 *>(opt_calloc(w->uses_n + 1, sizeof(u32)));
    w->loads = static_cast<u32 *>(opt_calloc(w->loads_n + 1, sizeof(u32)));
    if (!w->uses || !w->pure_defs || !w->loads) return false;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *ins = &w->blocks[b].v[i];
            w->count_steps++;
            u32 u[4];
            u32 c = opt_uses(ins, u);
            for (u32 j = 0; j < c; j++)
                if (u[j] < w->uses_n) w->uses[u[j]]++;
            u32 d = opt_def(ins, w->reg_count);
            if (d != TAC_NONE && opt_dead_candidate(ins)) w->pure_defs[d]++;
            if (is_load_of_local(w, ins)) w->loads[ins->a.value]++;
        }
    return true;
}

static void track_free(OptWork *w) {
    opt_free(w->uses), opt_free(w->pure_defs), opt_free(w->loads);
    w->uses = w->pure_defs = w->loads = nullptr;
    w->uses_n = w->loads_n = 0;
}

static bool grow_zeroed(u32 **v, u32 have, u32 need) {
    u32 *p = static_cast<u32 *>(opt_realloc(*v, (need + 1) * sizeof(u32)));
    if (!p) return false;
    memset(p + have, 0, (need + 1 - have) * sizeof(u32));
    *v = p;
    return true;
}

// Room in the kept counts for the registers and locals made since.
static bool track_grow(OptWork *w) {
    if (w->uses_n < w->reg_count) {
        if (!grow_zeroed(&w->uses, w->uses_n, w->reg_count) || !grow_zeroed(&w->pure_defs, w->uses_n, w->reg_count))
            return false;
        w->uses_n = w->reg_count;
    }
    if (w->loads_n < w->local_count) {
        if (!grow_zeroed(&w->loads, w->loads_n, w->local_count)) return false;
        w->loads_n = w->local_count;
    }
    return true;
}

// Notes what the blocks loop k may write hold now, before its steps.
static bool recount_watch(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, Recount *rc) {
    rc->defs.n = rc->locals.n = rc->uses.n = rc->pure.n = rc->loads.n = 0;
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
            if (!w->uses) continue;
            u32 u[4];
            u32 c = opt_uses(ins, u);
            for (u32 j = 0; j < c; j++)
                if (u[j] < w->uses_n && !kv_push(&rc->uses, u[j])) return false;
            if (d != TAC_NONE && opt_dead_candidate(ins) && !kv_push(&rc->pure, d)) return false;
            if (is_load_of_local(w, ins) && !kv_push(&rc->loads, static_cast<u32>(ins->a.value))) return false;
        }
        return true;
    });
}

// Brings the counts up to date after the steps of loop k: what opt_count
// (and track_init) would give on the current blocks. With `seeds`, every
// register that may have lost a read, or got a deletable definition, in
// the watched blocks is added to it.
static bool recount_after(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, Recount *rc, OptU32s *seeds) {
    if (w->defs_n < w->reg_count) {
        u32 *d = static_cast<u32 *>(opt_realloc(w->defs, (w->reg_count + 1) * sizeof(u32)));
        if (!d) return false;
        memset(d + w->defs_n, 0, (w->reg_count + 1 - w->defs_n) * sizeof(u32));
        w->defs = d;
        w->defs_n = w->reg_count;
    }
    if (rc->addr_n < w->local_count) {
        u32 *a = static_cast<u32 *>(opt_realloc(rc->addr, (w->local_count + 1) * sizeof(u32)));
        u8 *t = static_cast<u8 *>(opt_realloc(w->addr_taken, w->local_count + 1));
        if (a) rc->addr = a;
        if (t) {
            w->addr_taken = t;
            w->addr_n = w->local_count;
        }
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
    if (w->uses) {
        if (!track_grow(w)) return false;
        for (u32 i = 0; i < rc->uses.n; i++) w->uses[rc->uses.v[i]]--;
        for (u32 i = 0; i < rc->pure.n; i++) w->pure_defs[rc->pure.v[i]]--;
        for (u32 i = 0; i < rc->loads.n; i++) w->loads[rc->loads.v[i]]--;
        for (u32 i = 0; seeds && i < rc->uses.n; i++)
            if (!kv_push(seeds, rc->uses.v[i])) return false;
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
            if (!w->uses) continue;
            u32 u[4];
            u32 c = opt_uses(ins, u);
            for (u32 j = 0; j < c; j++)
                if (u[j] < w->uses_n) w->uses[u[j]]++;
            if (d != TAC_NONE && opt_dead_candidate(ins)) {
                w->pure_defs[d]++;
                if (seeds && !kv_push(seeds, d)) return false;
            }
            if (is_load_of_local(w, ins)) w->loads[ins->a.value]++;
        }
        return true;
    });
    return ok;
}

// Brings the definition map up to date for the blocks loop k's steps wrote
// (rc holds what they defined before the steps): those registers are
// forgotten and the blocks read again; a register that still has one
// definition, not in those blocks, sends the map to be built again.
static bool defmap_refresh(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, const Recount *rc,
                           OptDefMap *dm) {
    if (!opt_defmap_grow(w, dm)) return false;
    for (u32 i = 0; i < rc->defs.n; i++) dm->block[rc->defs.v[i]] = dm->pos[rc->defs.v[i]] = TAC_NONE;
    each_watched(w, cfg, loops, k, rc->first_new, [&](u32 b) {
        opt_defmap_read(w, dm, b);
        return true;
    });
    for (u32 i = 0; i < rc->defs.n; i++) {
        u32 r = rc->defs.v[i];
        if (dm->block[r] == TAC_NONE && opt_defs(w, r) == 1) return opt_defmap_build(w, dm);
    }
    return true;
}

// Code motion merged the registers in `merged` into others over loop k's
// body and hoisted list; this carries the merge to the rest of the blocks
// loop k may write, and to every other block only when a merged register was
// read outside those when the loop's steps began (its reads then, less those
// the watched blocks held).
static bool merge_rest(OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k, const Recount *rc,
                       const OptLicm *lic, const OptU32s *merged) {
    u32 n = w->reg_count < lic->regs ? w->reg_count : lic->regs;
    each_watched(w, cfg, loops, k, rc->first_new, [&](u32 b) {
        for (u32 i = 0; i < w->blocks[b].n; i++) opt_subst(&w->blocks[b].v[i], lic->merge, n);
        return true;
    });
    u32 *seen = static_cast<u32 *>(opt_malloc((rc->uses.n + 1) * sizeof(u32)));
    if (!seen) return false;
    memcpy(seen, rc->uses.v, rc->uses.n * sizeof(u32));
    opt_sort_u32(seen, rc->uses.n);
    bool outside = false;
    for (u32 i = 0; i < merged->n && !outside; i++) {
        u32 r = merged->v[i], lo = 0, hi = rc->uses.n;
        while (lo < hi) {
            u32 mid = (lo + hi) / 2;
            if (seen[mid] < r) lo = mid + 1;
            else hi = mid;
        }
        u32 e = lo;
        while (e < rc->uses.n && seen[e] == r) e++;
        if (r < w->uses_n && w->uses[r] != e - lo) outside = true;
    }
    opt_free(seen);
    if (!outside) return true;
    u8 *watched = static_cast<u8 *>(opt_calloc(w->block_count + 1, 1));
    if (!watched) return false;
    each_watched(w, cfg, loops, k, rc->first_new, [&](u32 b) {
        watched[b] = 1;
        return true;
    });
    // The counts of the blocks outside follow here; the watched blocks' are
    // taken again after the steps.
    for (u32 b = 0; b < w->block_count; b++) {
        if (watched[b]) continue;
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            TacInstr *ins = &w->blocks[b].v[i];
            w->scan_steps++;
            u32 u[4];
            u32 c = opt_uses(ins, u);
            for (u32 j = 0; j < c; j++)
                if (u[j] < w->uses_n) w->uses[u[j]]--;
            opt_subst(ins, lic->merge, n);
            c = opt_uses(ins, u);
            for (u32 j = 0; j < c; j++)
                if (u[j] < w->uses_n) w->uses[u[j]]++;
        }
    }
    opt_free(watched);
    return true;
}

#ifdef OPT_RECOUNT_CHECK
// The kept counts against counts taken afresh; aborts on a difference. Its
// own work is not counted.
static void check_counts(OptWork *w, const OptDefMap *dm) {
    u64 steps = w->count_steps, sites = w->def_steps;
    u32 n = w->defs_n;
    u32 *saved = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    memcpy(saved, w->defs, (n + 1) * sizeof(u32));
    u32 ln = w->local_count;
    u8 *sa = static_cast<u8 *>(opt_malloc(ln + 1));
    memcpy(sa, w->addr_taken, ln + 1);
    opt_count(w);
    if (memcmp(saved, w->defs, n * sizeof(u32)) || memcmp(sa, w->addr_taken, ln)) abort();
    opt_free(saved), opt_free(sa);
    if (w->uses) {
        u32 un = w->uses_n, lon = w->loads_n;
        u32 *u = w->uses, *p = w->pure_defs, *l = w->loads;
        w->uses = w->pure_defs = w->loads = nullptr;
        track_init(w);
        if (un != w->uses_n || lon != w->loads_n || memcmp(u, w->uses, un * sizeof(u32)) ||
            memcmp(p, w->pure_defs, un * sizeof(u32)) || memcmp(l, w->loads, lon * sizeof(u32)))
            abort();
        opt_free(u), opt_free(p), opt_free(l);
    }
    if (dm) {
        OptDefMap full = {nullptr, nullptr, 0};
        opt_defmap_build(w, &full);
        for (u32 r = 0; r < full.n; r++)
            if (opt_defs(w, r) == 1 && (full.block[r] != dm->block[r] || full.pos[r] != dm->pos[r])) abort();
        opt_defmap_free(&full);
    }
    w->count_steps = steps, w->def_steps = sites;
}
#endif

// The counts made current before a pass, unless no pass changed the blocks
// since they were last taken (a pass answering false leaves them as they were).
static bool counts_current(OptWork *w, bool *stale) {
    if (!*stale) {
#ifdef OPT_RECOUNT_CHECK
        check_counts(w, nullptr);
#endif
        return true;
    }
    *stale = false;
    return opt_count(w);
}

// What one pass found on the blocks, kept for the next while they stay as
// they were.
struct OptKept {
    OptCfg cfg;
    bool have_cfg;
    u8 *early;  // opt_early_reads on cfg, or null
};

static void kept_free(OptKept *k) {
    if (k->have_cfg) opt_cfg_free(&k->cfg);
    opt_free(k->early);
    k->have_cfg = false;
    k->early = nullptr;
}

// The per-loop steps, smallest loop first. False when the stage must be
// abandoned (no room for a preheader, or memory ran out).
//
// Every count and map the steps read is kept current from the blocks each
// loop's steps may write (each_watched). On ARM64 dead code is removed after
// each loop's own steps, as over the whole function, but found from the
// registers whose reads those steps took away (remove_dead_from).
//
// `kept` holds the graph and the early reads found on the current blocks
// when no pass changed them since (null members: none kept); the steps take
// them over and free them.
static bool loop_steps(OptWork *w, u32 isa, bool vm, bool *changed, bool *stale, OptKept *kept) {
    u8 *early = kept->early;
    kept->early = nullptr;
    OptCfg cfg;
    bool have_cfg = kept->have_cfg;
    if (have_cfg) cfg = kept->cfg;
    kept->have_cfg = false;
    if (!counts_current(w, stale) || (!have_cfg && !opt_cfg_build(w, &cfg))) {
        if (have_cfg) opt_cfg_free(&cfg);
        opt_free(early);
        return false;
    }
    OptLoops loops;
    if (!opt_loops_find(w, &cfg, &loops)) {
        opt_cfg_free(&cfg);
        opt_free(early);
        return false;
    }
    bool arm = isa == TAC_OPT_ISA_ARM64;
    // Without a loop, or on x64 with loops no step could change (in the
    // machine's form, the pointer test included), the blocks stay as they
    // were and the counts current: none of the steps' tables is built.
    if (!loops.count ||
        (!arm && (!vm || !opt_pointer_test_may_change(w, &loops)) && !opt_loop_steps_may_change(w, &loops))) {
        opt_loops_free(&loops);
        opt_cfg_free(&cfg);
        opt_free(early);
        return !w->failed;
    }
    // The steps keep counts of their own across the loops.
    *stale = true;
    bool ok = true;
    OptLicm lic;
    memset(&lic, 0, sizeof lic);
    OptList hoisted = {nullptr, 0, 0, 0, 0};
    // The frame map is found once more on the current blocks, before the
    // first loop: code motion takes loads through frames the loop leaves alone.
    if (!loops.count) opt_free(early), early = nullptr;
    else if (!early) early = opt_early_reads(w, &cfg);
    if (loops.count && (!early || !opt_licm_init(&lic, w->reg_count) || !private_frames(w, lic.frame))) ok = false;
    lic.keep_arith = vm;
    lic.early = early;
    lic.early_n = early ? w->reg_count : 0;
    OptU32s merged = {nullptr, 0, 0};
    if (arm) lic.merged = &merged;
    Recount rc;
    if (!recount_init(w, &rc)) ok = false;
    if (loops.count && !track_init(w)) ok = false;
    OptDefMap dm = {nullptr, nullptr, 0};
    bool dm_valid = false;
    OptU32s prev = {nullptr, 0, 0};  // what the previous loop's watch saw
    u32 prev_first_new = 0;
    OptU32s seeds = {nullptr, 0, 0};  // for dead-code removal, since it last ran
    bool dead_before = false;         // whether it ran over these blocks yet
    u32 watch_regs = 0, watch_locals = 0;  // the counts at the last watch
    // Whether the blocks the last watch saw are as it saw them, with no
    // register, local or block made since: the counts are then current, and
    // recounting would only add the watch's reads and deletable definitions
    // to the dead-code seeds, in the order it adds them.
    auto as_watched = [&](bool moved) {
        return !moved && w->block_count == rc.first_new && w->reg_count == watch_regs && w->local_count == watch_locals &&
               w->defs_n >= w->reg_count && rc.addr_n >= w->local_count &&
               (!w->uses || (w->uses_n >= w->reg_count && w->loads_n >= w->local_count));
    };
    auto seed_watch = [&](OptU32s *to) {
        bool fine = true;
        for (u32 i = 0; to && w->uses && i < rc.uses.n && fine; i++) fine = kv_push(to, rc.uses.v[i]);
        for (u32 i = 0; to && w->uses && i < rc.pure.n && fine; i++) fine = kv_push(to, rc.pure.v[i]);
        return fine;
    };
    bool prev_same = false;  // loop k-1's blocks are as its last watch saw them
    for (u32 k = 0; k < loops.count && ok; k++) {
        if (k > 0) {
#ifdef OPT_RECOUNT_CHECK
            OptU32s check_seeds = {nullptr, 0, 0};
            if (prev_same) {
                for (u32 i = 0; arm && i < seeds.n; i++) kv_push(&check_seeds, seeds.v[i]);
                recount_after(w, &cfg, &loops, k - 1, &rc, arm ? &check_seeds : nullptr);
            }
#endif
            if (prev_same ? !seed_watch(arm ? &seeds : nullptr)
                          : !recount_after(w, &cfg, &loops, k - 1, &rc, arm ? &seeds : nullptr)) {
                ok = false;
                break;
            }
#ifdef OPT_RECOUNT_CHECK
            if (prev_same && arm && (check_seeds.n != seeds.n || memcmp(check_seeds.v, seeds.v, seeds.n * sizeof(u32))))
                abort();
            kv_free(&check_seeds);
#endif
        }
#ifdef OPT_RECOUNT_CHECK
        check_counts(w, nullptr);
#endif
        if (!recount_watch(w, &cfg, &loops, k, &rc)) {
            ok = false;
            break;
        }
        watch_regs = w->reg_count, watch_locals = w->local_count;
        bool stepped = false;  // loop k's steps changed the blocks
        hoisted.n = 0;
        merged.n = 0;
        if (opt_hoist_invariants(w, &loops, k, &lic, &hoisted, isa)) *changed = stepped = true;
        if (w->failed) break;
        if (merged.n && !merge_rest(w, &cfg, &loops, k, &rc, &lic, &merged)) {
            ok = false;
            break;
        }
        if (!defmap_update(w, &cfg, &loops, k, &rc, &prev, prev_first_new, &lic, &dm, &dm_valid)) {
            ok = false;
            break;
        }
#ifdef OPT_RECOUNT_CHECK
        {
            u64 sites = w->def_steps;
            OptDefMap full = {nullptr, nullptr, 0};
            opt_defmap_build(w, &full);
            for (u32 r = 0; r < full.n; r++)
                if (opt_defs(w, r) == 1 && (full.block[r] != dm.block[r] || full.pos[r] != dm.pos[r])) abort();
            opt_defmap_free(&full);
            w->def_steps = sites;
        }
#endif
        if (strength_reduce(w, &cfg, &loops, k, &hoisted, isa, &dm)) *changed = stepped = true;
        else if (vm && !w->failed && pointer_test(w, &cfg, &loops, k, &hoisted, &dm)) *changed = stepped = true;
        if (w->failed) break;
        if (promote_globals(w, &loops, k, &hoisted)) *changed = stepped = true;
        if (w->failed) break;
        if (arm) {
            // Dead code goes anywhere in the function, as if removed over all
            // of it: the counts are made current first, and kept so. When the
            // steps changed nothing since the watch, the counts are current
            // already and recounting would only add the watch's reads and
            // deletable definitions to the seeds, in the watch's order.
            bool same = as_watched(stepped || hoisted.n || merged.n);
#ifdef OPT_RECOUNT_CHECK
            OptU32s check_seeds = {nullptr, 0, 0};
            if (same) {
                for (u32 i = 0; i < seeds.n; i++) kv_push(&check_seeds, seeds.v[i]);
                recount_after(w, &cfg, &loops, k, &rc, &check_seeds);
            }
#endif
            if (same) ok = seed_watch(&seeds);
#ifdef OPT_RECOUNT_CHECK
            if (same && (check_seeds.n != seeds.n || memcmp(check_seeds.v, seeds.v, seeds.n * sizeof(u32)))) abort();
            kv_free(&check_seeds);
#endif
            if (!ok || (!same && !recount_after(w, &cfg, &loops, k, &rc, &seeds)) ||
                !defmap_refresh(w, &cfg, &loops, k, &rc, &dm)) {
                ok = false;
                break;
            }
            int gone = remove_dead_from(w, &hoisted, dead_before ? &seeds : nullptr, &dm);
            bool whole = gone < 0;  // removed over the whole function, the counts taken again
            if (gone < 0) {
                gone = remove_dead(w, &hoisted);
                recount_free(&rc);
                if (!opt_count(w) || !recount_init(w, &rc) || !track_init(w) || !opt_defmap_build(w, &dm)) {
                    ok = false;
                    break;
                }
            }
            if (gone) *changed = true;
            dead_before = true;
            seeds.n = 0;
#ifdef OPT_RECOUNT_CHECK
            check_counts(w, &dm);
            if (same && !whole && !gone) {
                Recount again = rc;
                memset(&again.defs, 0, sizeof again.defs), memset(&again.locals, 0, sizeof again.locals);
                memset(&again.uses, 0, sizeof again.uses), memset(&again.pure, 0, sizeof again.pure);
                memset(&again.loads, 0, sizeof again.loads);
                recount_watch(w, &cfg, &loops, k, &again);
                const OptU32s *a[5] = {&again.defs, &again.locals, &again.uses, &again.pure, &again.loads};
                const OptU32s *b[5] = {&rc.defs, &rc.locals, &rc.uses, &rc.pure, &rc.loads};
                for (u32 j = 0; j < 5; j++)
                    if (a[j]->n != b[j]->n || (a[j]->n && memcmp(a[j]->v, b[j]->v, a[j]->n * sizeof(u32)))) abort();
                if (again.first_new != rc.first_new) abort();
                for (u32 j = 0; j < 5; j++) kv_free(const_cast<OptU32s *>(a[j]));
            }
#endif
            // Nothing changed since the watch and nothing went: the watch's
            // lists are what watching again would give.
            if (!(same && !whole && !gone)) {
                if (!recount_watch(w, &cfg, &loops, k, &rc)) {
                    ok = false;
                    break;
                }
                watch_regs = w->reg_count, watch_locals = w->local_count;
            }
            // What the next loop's recount finds changed is count_down's.
            stepped = count_down(w, &cfg, &loops, k, &hoisted, &dm);
            if (stepped) *changed = true;
            if (w->failed) break;
        }
        prev_same = as_watched(stepped || hoisted.n || merged.n);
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
    kv_free(&seeds);
    kv_free(&merged);
    opt_defmap_free(&dm);
    iv_free(&hoisted);
    recount_free(&rc);
    track_free(w);
    opt_licm_free(&lic);
    opt_free(early);
    opt_loops_free(&loops);
    opt_cfg_free(&cfg);
    return ok && !w->failed;
}

static void note_counts(const OptWork *w, TacOptCounts *counts) {
    if (!counts) return;
    counts->defs = w->count_steps;
    counts->loop_blocks = w->loop_steps;
    counts->def_sites = w->def_steps;
    counts->dead = w->steps;
    counts->scans = w->scan_steps;
}

// The main stage: every pass over one working copy, committed at the end.
static TacFn *main_stage(ZirkArena *arena, TacFn *f, u32 isa, TacOptCounts *counts, bool vm) {
    OptWork w;
    if (!opt_work_init(&w, f)) return f;
    if (!opt_mark_aggregate_loads(&w)) {
        opt_work_free(&w);
        return f;
    }
    bool changed = false;
    bool stale = false;  // the blocks changed since the counts were taken
    if (!f->constant_time && opt_fuse_range_checks(&w)) changed = stale = true;
    if (!w.failed && counts_current(&w, &stale) && opt_forward_globals(&w)) changed = stale = true;
    // Branch blocks are hoisted for their stores to locals, and single
    // stores forwarded: without a store to a local neither has work.
    if (!w.failed && counts_current(&w, &stale) && w.local_stores && opt_hoist_branch_blocks(&w)) changed = stale = true;
    // The graph (and, after value numbering, the early reads) outlive a
    // pass that leaves the blocks as they were, for the next one to take.
    OptKept kept = {};
    if (!w.failed && counts_current(&w, &stale) && opt_cfg_build(&w, &kept.cfg)) {
        kept.have_cfg = true;
        bool moved = false;
        if (w.local_stores && forward_single_stores(&w, &kept.cfg)) moved = changed = stale = true;
        if (counts_current(&w, &stale) && bounded_mods(&w, &kept.cfg)) moved = changed = stale = true;
        if (moved) kept_free(&kept);
    }
    // Value numbering runs only where a block holds a pair it could merge;
    // without one the graph stays kept as it is.
    bool counted = !w.failed && counts_current(&w, &stale);
    bool numbering = counted && opt_lvn_may_merge(&w);
    if (numbering && (kept.have_cfg || (kept.have_cfg = opt_cfg_build(&w, &kept.cfg)))) {
        kept.early = opt_early_reads(&w, &kept.cfg);
        if (kept.early && local_value_numbering(&w, kept.early)) {
            changed = stale = true;
            kept_free(&kept);
        }
    } else if (!counted || numbering) {
        kept_free(&kept);
    }
    if (w.failed) kept_free(&kept);
    if (!w.failed && !loop_steps(&w, isa, vm, &changed, &stale, &kept)) {
        note_counts(&w, counts);
        opt_work_free(&w);
        return f;
    }
    if (vm && !w.failed && opt_rotate_loops(&w)) changed = stale = true;
    if (vm && !w.failed && opt_merge_jumps(&w)) changed = stale = true;
    if (vm && !w.failed && opt_drop_dead_consts(&w)) changed = stale = true;
    if (vm && !w.failed && opt_thread_jumps(&w)) changed = stale = true;
    if (!w.failed && counts_current(&w, &stale) && remove_dead(&w, nullptr)) changed = true;
    note_counts(&w, counts);
    TacFn *r = f;
    if (changed && !w.failed) {
        TacFn *c = opt_work_commit(&w, arena);
        if (c) r = c;
    }
    opt_work_free(&w);
    return r;
}

// The instructions the early stages look for, one bit each.
enum : u32 {
    HAS_ALLOCA = 1,
    HAS_FIELD = 2,       // a field load or store
    HAS_LOCAL_ADDR = 4,
    HAS_STORE_PTR = 8,
    HAS_ADDC = 16,
};

// One walk for what the early stages need: each stage can change something
// only where the instructions it rewrites are present.
static u32 op_facts(const TacFn *f) {
    u32 m = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            u32 op = f->blocks[b].instrs[i].op;
            if (op == TAC_ALLOCA) m |= HAS_ALLOCA;
            else if (op == TAC_LOAD_FIELD || op == TAC_STORE_FIELD) m |= HAS_FIELD;
            else if (op == TAC_LOCAL_ADDR) m |= HAS_LOCAL_ADDR;
            else if (op == TAC_STORE_PTR) m |= HAS_STORE_PTR;
            else if (op == TAC_ADDC) m |= HAS_ADDC;
        }
    return m;
}

TacFn *tac_opt_fn_isa(ZirkArena *arena, TacFn *f, u32 isa) { return tac_opt_fn_counts(arena, f, isa, nullptr); }

// With `vm`, the forms only the virtual machine gains from (see tac_opt_fn_vm).
static TacFn *opt_fn(ZirkArena *arena, TacFn *f, u32 isa, TacOptCounts *counts, bool vm) {
    if (counts) memset(counts, 0, sizeof *counts);
    if (!f || !arena || f->block_count == 0 || f->block_count > TAC_OPT_MAX_BLOCKS || f->asm_code) return f;
    // Stage 1: private frames into locals; stage 2: direct 64-bit local
    // stores; stage 3: carry chains.
    // Frames are scalarised through their field loads and stores; the local
    // pointer stores are stores through a local's address.
    TacFn *cur = f;
    u32 facts = cur->reg_count ? op_facts(cur) : 0;
    if ((facts & (HAS_ALLOCA | HAS_FIELD)) == (HAS_ALLOCA | HAS_FIELD)) {
        cur = opt_scalarise_frames(arena, cur);
        if (cur != f) facts = op_facts(cur);
    }
    if (cur->local_count && (facts & (HAS_LOCAL_ADDR | HAS_STORE_PTR)) == (HAS_LOCAL_ADDR | HAS_STORE_PTR)) {
        TacFn *prev = cur;
        cur = opt_local_ptr_stores(arena, cur);
        if (cur != prev) facts = op_facts(cur);
    }
    if (facts & HAS_ADDC) cur = opt_carry_chains(arena, cur);
    return main_stage(arena, cur, isa, counts, vm);
}

TacFn *tac_opt_fn_counts(ZirkArena *arena, TacFn *f, u32 isa, TacOptCounts *counts) {
    return opt_fn(arena, f, isa, counts, false);
}

TacFn *tac_opt_fn_vm(ZirkArena *arena, TacFn *f) { return opt_fn(arena, f, TAC_OPT_ISA_X64, nullptr, true); }

TacFn *tac_opt_fn(ZirkArena *arena, TacFn *f) { return tac_opt_fn_isa(arena, f, TAC_OPT_ISA_X64); }
