// The function optimiser: rewrites one function into a faster equivalent just
// before it is run or compiled. A fixed sequence of passes over the function,
// no whole-module analysis.
#pragma once

#include "tac.h"

enum : u32 {
    TAC_OPT_ISA_X64 = 0,  // x86-64 and the virtual machine
    TAC_OPT_ISA_ARM64 = 1,
    TAC_OPT_MAX_BLOCKS = 100000,  // a function with more blocks comes back unchanged
};

// Returns `f` itself when nothing changed, a limit was hit or memory ran out,
// else a new function in `arena` (a copy of f's record with new block,
// instruction and kind arrays). `f` and its arrays are never written.
TacFn *tac_opt_fn_isa(ZirkArena *arena, TacFn *f, u32 isa);
TacFn *tac_opt_fn(ZirkArena *arena, TacFn *f);
// For the virtual machine: tac_opt_fn with three more forms, which the
// native code generators do not want (their own loop layout and addressing
// do better): array loops that step a pointer in place of their counter
// (pointer_test), loop rotation (a jump back to a small test block runs a
// copy of it instead) and jumps into blocks entered once merged with them.
TacFn *tac_opt_fn_vm(ZirkArena *arena, TacFn *f);
// tac_opt_fn_isa, also giving the work of its main stage (for tests of the
// optimiser's work).
struct TacOptCounts {
    u64 defs;         // instructions the definition counts looked at
    u64 loop_blocks;  // blocks the loop passes looked at
    u64 def_sites;    // instructions looked at to find where registers are defined
    u64 dead;         // steps of dead-code removal (instructions and registers looked at)
    u64 scans;        // instructions looked at by scans of the whole function inside the loop steps
};
TacFn *tac_opt_fn_counts(ZirkArena *arena, TacFn *f, u32 isa, TacOptCounts *counts);
