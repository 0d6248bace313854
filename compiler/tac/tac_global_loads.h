// Loads of module variables made again: a load of a variable whose value a
// register already holds on the way to it (an earlier load of it, or a store
// into it, with nothing between that may write it) reads that register, and
// goes. Run on the merged program, where every function and every taking of
// a variable's address is in view.
#pragma once

#include "tac.h"

// What the pass did, for tests of its work.
struct TacGlobalLoadCounts {
    u64 dropped;  // loads that now read an earlier register
    u64 steps;    // instructions and call edges looked at
};

// Rewrites the module in place. Only a variable whose address no function
// takes is followed (a store through a pointer then never writes it), and
// only in a function that reaches no code outside the module's view (no
// library or indirect call, no inline assembly, no yield): the set of
// variables each call may write, callees' calls included, is then known, and
// no call in progress can come back into a body that was replaced since (a
// hot reload takes new code only inside such code).
void tac_share_global_loads(TacModule *m, TacGlobalLoadCounts *counts = nullptr);
