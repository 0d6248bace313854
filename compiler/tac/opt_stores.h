// Store forwarding of the function optimiser: block-local forwarding of
// globals (a repeated read reuses the value, an overwritten store goes) and
// single-store locals (a local written once, by a store that dominates all its
// reads, gives way to the stored register).
#pragma once

#include "opt_work.h"

// The walk over every block that forwards globals; the float division rewrite
// runs in the same walk. Returns the number of changes. Definition counts must
// be current.
u32 opt_forward_globals(OptWork *w);

// True when a local was forwarded. Definition counts must be current.
bool forward_single_stores(OptWork *w, const OptCfg *cfg);
