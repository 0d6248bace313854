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
    for (u32 k = 0; k < loops.count && ok; k++) {
        if (!opt_count(w)) {
            ok = false;
            break;
        }
        hoisted.n = 0;
        if (opt_hoist_invariants(w, &loops, k, &lic, &hoisted, isa)) *changed = true;
        if (w->failed) break;
        if (strength_reduce(w, &cfg, &loops, k, &hoisted, isa)) *changed = true;
        if (w->failed) break;
        if (promote_globals(w, &loops, k, &hoisted)) *changed = true;
        if (w->failed) break;
        if (isa == TAC_OPT_ISA_ARM64) {
            if (remove_dead(w, &hoisted)) *changed = true;
            if (!opt_count(w)) {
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
    }
    iv_free(&hoisted);
    opt_licm_free(&lic);
    free(early);
    opt_loops_free(&loops);
    opt_cfg_free(&cfg);
    return ok && !w->failed;
}

// The main stage: every pass over one working copy, committed at the end.
static TacFn *main_stage(ZirkArena *arena, TacFn *f, u32 isa) {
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
        opt_work_free(&w);
        return f;
    }
    if (!w.failed && opt_count(&w) && remove_dead(&w, nullptr)) changed = true;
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

TacFn *tac_opt_fn_isa(ZirkArena *arena, TacFn *f, u32 isa) {
    if (!f || !arena || f->block_count == 0 || f->block_count > TAC_OPT_MAX_BLOCKS || f->asm_code) return f;
    // Stage 1: private frames into locals; stage 2: direct 64-bit local
    // stores; stage 3: carry chains.
    TacFn *cur = f;
    if (cur->reg_count && has_op(cur, TAC_ALLOCA)) cur = opt_scalarise_frames(arena, cur);
    if (cur->reg_count && cur->local_count) cur = opt_local_ptr_stores(arena, cur);
    if (cur->reg_count && has_op(cur, TAC_ADDC)) cur = opt_carry_chains(arena, cur);
    return main_stage(arena, cur, isa);
}

TacFn *tac_opt_fn(ZirkArena *arena, TacFn *f) { return tac_opt_fn_isa(arena, f, TAC_OPT_ISA_X64); }
