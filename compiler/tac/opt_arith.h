// Arithmetic and branch rewrites of the function optimiser: range-check
// fusion, float division by a power of two, branch-block hoisting and
// increments modulo a just-tested bound.
#pragma once

#include "opt_work.h"

// Two nested comparisons of one 64-bit integer against constant bounds
// (x > lo or x >= lo, then x < hi or x <= hi on the then-path) become one
// subtraction and one unsigned comparison in the first block. Returns the
// number of fusions. Definition counts must be current.
u32 opt_fuse_range_checks(OptWork *w);

// At position i of block b: a float `div` by a single-definition constant that
// is a power of two becomes `mul` by the exact reciprocal. `uses` are the use
// counts (kept current). May insert one instruction before i; returns true
// when it rewrote (then *inserted tells whether position i moved by one).
bool opt_float_div_pow2(OptWork *w, u32 b, u32 i, u32 *uses, bool *inserted);

// The 1 to 4 integer computations of a small conditional block (ending in a
// jump, its other instructions 1 to 4 stores to locals) move into the block
// that branches to it, just before its comparison. Returns the number of
// blocks hoisted. Definition counts must be current.
u32 opt_hoist_branch_blocks(OptWork *w);

// (t + 1) % m, where a dominating branch has just tested t < m, becomes
// (t + 1) * ((t + 1) != m). Returns the number of rewrites.
u32 bounded_mods(OptWork *w, const OptCfg *cfg);
