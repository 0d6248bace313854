// Local value numbering of the function optimiser: within each block, an
// instruction that recomputes a value already held in a register (a repeated
// constant, a repeated load of an unchanged local, repeated address
// arithmetic) is deleted and its uses take the earlier register.
#pragma once

#include "opt_work.h"

// Only single-definition registers that are not parameters are numbered.
// True when anything changed. Definition counts must be current.
// `early` (from opt_early_reads, one entry per register) keeps registers read
// before their definition out of it.
bool local_value_numbering(OptWork *w, const u8 *early);

// Whether local_value_numbering could delete anything: a block holds two
// instructions it would number with the same operation and operands. Leaves
// out the tests that need its address and early-read tables (and a block
// with very many candidates counts as holding a pair), so false means the
// pass would change nothing. Definition counts must be current.
bool opt_lvn_may_merge(const OptWork *w);
