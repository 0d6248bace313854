// Recursion detection, the inliner and rare blocks: the functions on a cycle
// of direct calls, a copy of one function with its small direct callees
// spliced in place of their calls, and the blocks expected to run rarely.
// None of them ever changes the module.
#pragma once

#include "tac.h"

enum : int {
    TAC_INLINE_X64 = 0,
    TAC_INLINE_ARM64 = 1,
    TAC_INLINE_VM = 2,
};

enum : u32 {
    TAC_INLINE_MAX_BLOCKS = 50000,   // a bigger function is never inlined into
    TAC_INLINE_MAX_COST = 40,        // callee cost at a call inside a loop
    TAC_INLINE_MAX_COST_FLAT = 10,   // callee cost at a call outside loops
    TAC_INLINE_MAX_COST_SELF = 24,   // cost of a function the machine's mode splices into its own calls
    TAC_INLINE_BUDGET_CAP = 20000,   // instructions the built function may reach
    TAC_INLINE_VM_TINY = 8,          // callee instructions the machine's mode splices past its loop limit
    TAC_INLINE_PLAIN_TINY = 24,      // callee instructions the machine's plain run splices
    TAC_INLINE_VM_LOOP_LIMIT = 512,  // instructions the machine's mode lets a bigger callee's splice reach
    TAC_FRAME_STORAGE_LIMIT = 1048576,  // bytes of frame storage a function may need
};

// Bytes of frame storage an instruction needs (alloca areas, the descriptors
// of string results and of calls' results), before rounding to 16: what the
// machine lays out per instruction.
u32 tac_instr_storage(const TacModule *m, const TacInstr *in);

// One byte per function (at least one), 1 when the function lies on a cycle
// of direct calls; in `arena`. Null when the arena or the result cannot be
// had; with every function marked when a working array cannot.
u8 *tac_recursive_fns(ZirkArena *arena, const TacModule *m);
// The same, its walks over the functions made by `scan`, which calls
// fn(user, first, end) over ranges that cover every function once, perhaps
// several at once on other threads.
u8 *tac_recursive_fns_spread(ZirkArena *arena, const TacModule *m,
                             void (*scan)(const TacModule *m, void (*fn)(void *user, u32 first, u32 end), void *user));

// A new function in `arena` when at least one call was inlined; the module's
// own function when nothing was or anything failed; null for a null module or
// an index past the function table. `recursive` may be null. A function on a
// cycle of calls gets nothing inlined, but in the machine's mode a small one
// has a copy of its body spliced once into each of its calls of itself.
TacFn *tac_inline_fn(ZirkArena *arena, TacModule *m, u32 fn, int mode, const u8 *recursive);

// The machine's mode for a function on a cycle of calls: `body` (function
// fn's body or a copy of it from tac_inline_fn) with its calls of cheap
// leaves spliced, in loops or not; `body` itself when none was or anything
// failed. The caller decides whether the bigger frame is worth it.
TacFn *tac_inline_leaves_vm(ZirkArena *arena, TacModule *m, u32 fn, TacFn *body, const u8 *recursive);

// The machine's plain run: function fn with its calls of tiny leaves (at
// most TAC_INLINE_PLAIN_TINY instructions, no loop, no call, no frame
// storage, nothing to zero) spliced, their arguments read in place and
// their results written straight to the calls' destinations. Only into a
// function on no cycle of calls (`recursive` is required), so no recursion
// gets a bigger frame. The module's own function when nothing was spliced
// or anything failed.
TacFn *tac_inline_tiny_vm(ZirkArena *arena, TacModule *m, u32 fn, const u8 *recursive);

// One flag per block of f (1 = rare): the target of an equality test's
// branch (the then-block of cmp_eq, the else-block of cmp_ne) entered only
// there, and every block other than the entry reached only from rare blocks.
// False, with all flags 0, when working memory cannot be had.
bool tac_rare_blocks(const TacFn *f, u8 *rare);
