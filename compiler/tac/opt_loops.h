// Natural loops of the optimiser's working blocks, and the placement of each
// loop's hoisted list in its preheader.
#pragma once

#include "opt_work.h"

struct OptLoop {
    u32 header;
    // The body as a bit set over `bits` blocks, of which only words lo to
    // lo + nw - 1 are held (the others are empty): a loop costs its span.
    u64 *body;
    u32 lo, nw;
    u32 size;   // blocks in the body
    OptU32s list;  // the body's blocks in increasing order (size entries)
    i32 parent;   // the smallest loop that holds this one, -1 for none
};

struct OptLoops {
    OptLoop *loops;  // smallest body first, ties in order of discovery
    u32 count;
    u32 bits;       // blocks a body set can hold (twice the block count)
    i32 *inner;     // per block (bits entries): the innermost loop, -1 for none
    u32 input_blocks;  // blocks of the function when the loops were found
};

inline bool opt_in_loop(const OptLoop *l, u32 b) {
    u32 w = b / 64;
    return w >= l->lo && w - l->lo < l->nw && ((l->body[w - l->lo] >> (b % 64)) & 1);
}
// The i-th block of loop l's body, counted in w's loop steps.
inline u32 opt_body_block(const OptWork *w, const OptLoop *l, u32 i) {
    w->loop_steps++;
    return l->list.v[i];
}


bool opt_loops_find(const OptWork *w, const OptCfg *cfg, OptLoops *out);
void opt_loops_free(OptLoops *l);

// Places `hoisted` before loop k runs: just before the jump of its only
// entering block when that block only goes to the header, else in a new block
// that every entering edge is redirected to. False when no block may be added
// (the stage is then abandoned) or memory ran out.
bool opt_place_hoisted(OptWork *w, const OptCfg *cfg, OptLoops *loops, u32 k, const OptList *hoisted);

// The only block outside loop k (reachable, or created by this run) that has
// the header among its successors; TAC_NONE when there is none or several.
u32 opt_loop_entry(const OptWork *w, const OptCfg *cfg, const OptLoops *loops, u32 k);
