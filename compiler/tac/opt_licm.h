// Loop-invariant code motion and global promotion: per loop, instructions
// whose value cannot change in the loop move to its hoisted list (placed in
// the preheader by the driver), and a loop that touches only globals of
// memory keeps each global read in a local copy.
#pragma once

#include "opt_loops.h"

// Per-function state of code motion over all loops.
struct OptLicm {
    u8 *hoisted;  // per register: hoisted already (never twice)
    u32 *merge;   // ARM64: per register, the register that replaces it, or TAC_NONE
    i32 *frame;   // per register: the root of the private frame it addresses, or -1
    u32 regs;     // entries of each
    const u8 *early;  // per register below early_n: read before its only definition
    u32 early_n;
    // When set (ARM64), the registers a loop's code motion merged into others
    // go here, and the merge reaches only that loop's body and hoisted list:
    // the caller carries it to the other blocks that read them.
    OptU32s *merged;
    // Scratch of one loop's code motion, kept across loops so that each costs
    // its body: per register the candidate it is (-1 when none, restored
    // after each loop), the registers the body defines, the frame roots it
    // writes through and the locals it stores.
    i32 *cand_of;
    OptMarks in_loop, written, stored;
    // The machine's mode: arithmetic stays in its loop, where the machine
    // fuses it with the record after it (an index's multiply and add with
    // the load they address, an add with the test that reads it).
    bool keep_arith;
};

bool opt_licm_init(OptLicm *s, u32 regs);
void opt_licm_free(OptLicm *s);

// Code motion for loop k into `hoisted` (which it empties first). True when
// something was hoisted; w->failed set on allocation failure.
bool opt_hoist_invariants(OptWork *w, const OptLoops *loops, u32 k, OptLicm *s, OptList *hoisted, u32 isa);

bool promote_globals(OptWork *w, const OptLoops *loops, u32 k, OptList *hoisted);

// Whether code motion, strength reduction or global promotion could change
// any loop of the function as it stands: false only when none of them
// would, each loop's steps then leaving the blocks as they were for the
// next. Its tests are theirs less those that need the frame, early-read and
// induction tables (a store to a local in a loop, or a global read or
// written there, counts as a change). Definition counts must be current.
bool opt_loop_steps_may_change(const OptWork *w, const OptLoops *loops);

// Whether an instruction of the hoisted list defines r.
bool in_hoist(const OptList *hoisted, u32 r);
