// Register compaction for the virtual machine's optimised functions: every
// register gets a dense number, and (on request) registers whose values are
// never live at once share one, so that the frame a call pushes shrinks.
#pragma once

#include "tac.h"

enum : u32 {
    OPT_REGS_SHARE_MAX = 4096,  // a function with more registers is only renumbered densely
    OPT_FRAME_HEAD = 72,        // bytes a frame takes besides registers, locals and storage
    OPT_SPLICE_GROWTH_NUM = 5,  // a recursive function's leaf splices may grow its
    OPT_SPLICE_GROWTH_DEN = 4,  // compacted frame by at most this ratio
};

// A new function in `arena` (its calls' callees named in `m`) with every
// register it names numbered densely in the order they first appear
// (parameters keep 0..param_count-1) and the locals nothing names dropped
// (none where an address of a local is taken); `f` itself when nothing
// would shrink, a limit was hit or memory ran out. `f` and its arrays are
// never written.
//
// With `shared`, registers whose values are never live at once share a
// number too: only registers of the same scalar kind, and none of a
// parameter, a register read before any write on some path (it reads the
// zero a fresh frame gives) or a call's result that is no scalar. Registers
// written only by one constant or address share with those of the same
// value alone (the number keeps a single value a frame may preset). A
// register every read of which is by the instruction right after its one
// definition shares only with others of that form, so that the machine may
// still hand each over without storing it. In a function that may resume
// after a caught trap nothing shares (the resumption is no edge of the
// blocks).
TacFn *opt_compact_regs(ZirkArena *arena, const TacModule *m, TacFn *f, bool shared);

// Bytes of stack a frame of f takes, as the inliner counts them: registers,
// locals, frame storage and the frame's head.
u64 opt_frame_bytes(const TacModule *m, const TacFn *f);

// What the machine runs for function fn with optimisation on: the inlined
// (tac_inline_fn, machine mode) and optimised (tac_opt_fn_vm) copy, its
// registers numbered densely where it names more registers or locals than
// the module's function (else it keeps their numbers; a function the passes
// leave as it is comes back as the module's own record). A function on a cycle of calls
// (`recursive`, may be null) has its cheap leaves spliced too
// (tac_inline_leaves_vm) and its registers shared when that frame stays
// within 5/4 of the shared one without them and no bigger than the
// uncompacted one without. Null for a null module or an index past the function table.
TacFn *tac_opt_fn_vm_module(ZirkArena *arena, TacModule *m, u32 fn, const u8 *recursive);
