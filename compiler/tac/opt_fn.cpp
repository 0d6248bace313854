// Driver of the function optimiser: the passes in their fixed order over a
// heap working copy; only the result is built in the caller's arena.
#include "opt_fn.h"

#include "opt_arith.h"
#include "opt_dead.h"
#include "opt_lvn.h"
#include "opt_stores.h"
#include "opt_work.h"

// The main stage: every pass over one working copy, committed at the end.
static TacFn *main_stage(ZirkArena *arena, TacFn *f, u32 isa) {
    (void)isa;
    OptWork w;
    if (!opt_work_init(&w, f)) return f;
    bool changed = false;
    if (!f->constant_time && opt_fuse_range_checks(&w)) changed = true;
    if (!w.failed && opt_count(&w) && opt_forward_globals(&w)) changed = true;
    OptCfg cfg;
    if (!w.failed && opt_count(&w) && opt_cfg_build(&w, &cfg)) {
        if (forward_single_stores(&w, &cfg)) changed = true;
        opt_cfg_free(&cfg);
    }
    if (!w.failed && opt_count(&w) && local_value_numbering(&w)) changed = true;
    if (!w.failed && opt_count(&w) && remove_dead(&w, nullptr)) changed = true;
    TacFn *r = f;
    if (changed && !w.failed) {
        TacFn *c = opt_work_commit(&w, arena);
        if (c) r = c;
    }
    opt_work_free(&w);
    return r;
}

TacFn *tac_opt_fn_isa(ZirkArena *arena, TacFn *f, u32 isa) {
    if (!f || !arena || f->block_count == 0 || f->block_count > TAC_OPT_MAX_BLOCKS || f->asm_code) return f;
    return main_stage(arena, f, isa);
}

TacFn *tac_opt_fn(ZirkArena *arena, TacFn *f) { return tac_opt_fn_isa(arena, f, TAC_OPT_ISA_X64); }
