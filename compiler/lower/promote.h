// The promotion passes' shared records and helpers (promote.cpp and
// promote_fields.cpp): the ways between a function's blocks and what runs
// before what. Included by those two alone.
#pragma once

#include "lower_ctx.h"

// Marks a removed instruction (an op no instruction has).
enum : u32 { PROMOTE_DEAD = TAC_OP_COUNT };

// Of each block: where its end is and the blocks it leads to, and the
// number of ways into it; made once per function and kept by the passes
// that change a block's end (relink_block). The ends' places hold only
// until instructions move: the copy walks that read them run first.
struct BlockLinks {
    u32 term;
    u32 nn;
    u32 next[2];
    u32 preds;
};

static inline u32 reg_kind_of(const TacFn *f, u32 r) {
    u32 k = r < f->reg_kind_cap && f->reg_kinds ? f->reg_kinds[r] : 0;
    return k ? k : RK_I64;
}

// The blocks control goes to from block bi's end at t, its first jump,
// branch or return (t its instruction count where it has none).
static inline u32 succs_from(const TacFn *f, u32 bi, u32 t, u32 out[2]) {
    const TacBlock *b = &f->blocks[bi];
    u32 n = 0;
    if (t == b->instr_count) {
        if (bi + 1 < f->block_count) out[n++] = bi + 1;
        return n;
    }
    const TacInstr *in = &b->instrs[t];
    if (in->op == TAC_JUMP && in->a.value >= 0 && static_cast<u64>(in->a.value) < f->block_count)
        out[n++] = static_cast<u32>(in->a.value);
    if (in->op == TAC_BRANCH) {
        if (in->b.value >= 0 && static_cast<u64>(in->b.value) < f->block_count) out[n++] = static_cast<u32>(in->b.value);
        if (in->extra < f->block_count && in->extra != static_cast<u64>(in->b.value)) out[n++] = in->extra;
    }
    return n;
}

// The blocks control goes to from block bi: its first jump or branch's
// targets, none after a return, the next block when it has no such end.
static inline u32 block_succs(const TacFn *f, u32 bi, u32 out[2], u32 *term) {
    const TacBlock *b = &f->blocks[bi];
    u32 t = 0;
    while (t < b->instr_count && b->instrs[t].op != TAC_RET && b->instrs[t].op != TAC_JUMP && b->instrs[t].op != TAC_BRANCH) t++;
    *term = t;
    return succs_from(f, bi, t, out);
}

// True when block `from` runs before block `bi` on every way into it: it is
// the entry, `bi` itself, or one of its dominators.
static inline bool runs_before(const u32 *idom, u32 from, u32 bi) {
    if (from == 0 || from == bi) return true;
    for (u32 d = 0; idom && d < 64 && bi != 0 && bi != TAC_NONE; d++) {
        bi = idom[bi];
        if (bi == from) return true;
    }
    return false;
}

// The links of every block (see BlockLinks); null out of memory.
BlockLinks *lwr_block_links(LowerContext *c, const TacFn *f);
// The immediate dominator of each block reached from the entry (see the
// definition); null out of memory.
u32 *lwr_dominators(LowerContext *c, const TacFn *f, const BlockLinks *links);
// Loads and stores through a field's address made in the function take the
// field's offset themselves (see the definition).
void lwr_fold_field_addresses(LowerContext *c, TacFn *f, const u8 *is_local, const BlockLinks *links);
