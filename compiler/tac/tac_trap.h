// The trap routine `__zirk_trap` and trap lowering: every failed runtime
// check ends the program with its message on standard error and exit code
// 101. The native code generators turn `trap` instructions into calls of a
// routine built here, in plain TAC, for their target; the small builders are
// shared with the stack guard and CPU-feature lowering.
#pragma once

#include "../front/target.h"
#include "tac.h"

// Index of the module's defined `__zirk_trap`, building it for `target` when
// there is none; TAC_NONE for a target above 6 or when the module cannot grow.
u32 trap_build_handler(TacModule *m, TargetId target);

// Replaces each block's first `trap` with a call of `__zirk_trap` (message
// pointer and length up to its first zero byte); the instructions behind it
// stay. True when the module has no trap or every one was lowered. False,
// with no trap turned into anything else, when the routine cannot be built or
// a trap does not name a string of the module: the compile must then fail,
// since a program must never run on past a failed check.
bool tac_lower_traps(TacModule *m, TargetId target);
// The same, the first `marked` functions' marks taken from a scan already
// made (trap_fn_scan per function); the rest are scanned here.
bool tac_lower_traps_scanned(TacModule *m, TargetId target, const u8 *scan, u32 marked);

// Index of the declaration (a function without blocks) with this name,
// library and parameter count, adding one (name and library kept by pointer)
// when none exists; a reused one loses its dead mark. TAC_NONE when the
// function table cannot grow.
u32 trap_extern(TacModule *m, const char *name, const char *lib, i32 param_count, u32 ret_kind);

// Index of the program's trap hook global `__zirkrt_trap_hook` (a function
// pointer the program may set), or TAC_NONE when the module has none.
u32 trap_hook_global(const TacModule *m);

// What function f holds, in one walk: TRAP_SCAN_HOLDS when it has a `trap`,
// with TRAP_SCAN_BAD when one names no string of the module, and
// TRAP_SCAN_CPU when it asks for the processor's features.
enum : u8 { TRAP_SCAN_HOLDS = 1, TRAP_SCAN_BAD = 2, TRAP_SCAN_CPU = 4 };
u8 trap_fn_scan(const TacModule *m, const TacFn *f);
// trap_fn_scan of every function of m (fn_count bytes from malloc, the caller
// frees them; null when there is no room), on the worker pool.
u8 *trap_scan_fns(const TacModule *m);
// Function fi's marks for opcode op (`trap`: HOLDS and BAD; the feature
// query: HOLDS): from the first `marked` entries of `scan`, else scanned here.
u8 trap_fn_marks(const TacModule *m, const u8 *scan, u32 marked, u32 fi, u32 op);

// New i64 register = const_int value.
u32 trap_const(TacFn *f, TacBlock *b, i64 value, SourcePos pos);
// One `arg` per register (positions 0, 1, ...), then `call` of the callee
// into a new i64 register, which is returned.
u32 trap_call(TacFn *f, TacBlock *b, u32 callee, const u32 *args, u32 count, SourcePos pos);
// With a hook global (not TAC_NONE): tests it in the function's first block
// and calls through it with registers 0 and 1 when it is set; returns the
// block where emission goes on (the join). Without one, the first block.
TacBlock *trap_emit_hook(TacFn *f, u32 hook_global, SourcePos pos);
