// The compile-time engine: runs a module's `@zirk` code while the module is
// prepared. The code is desugared into ordinary functions that call the
// intrinsics of a built-in prelude, compiled with the module into one
// compile-time image (checked and lowered by the ordinary checker and
// lowering), and run in the virtual machine under limits; `@zirk const`
// values come back as literals and replace their initialisers.
//
// One thread: the settings and counters are process-wide and unlocked, like
// the rest of the compile side.
#pragma once

#include "../front/ast.h"
#include "../front/ct_stub.h"
#include "../front/diag.h"

// ---- settings --------------------------------------------------------------

// The target `@target` names and the program text `@program` holds are set
// through zirk_comptime_set_target and zirk_comptime_set_program (the parser
// reads them; declared with the parser's side in front/ct_stub.h).

// Operations of the compile-time machine per run; 0 stores the default
// (10,000,000). Returns the stored value.
u64 zirk_comptime_set_fuel(u64 fuel);
u64 zirk_comptime_fuel(void);

// The other limits of the compile-time machine, so that no compile-time code
// exhausts the compiler. 0 in a field stores that field's default.
struct CtLimits {
    i64 memory;        // bytes the machine may hold (heap blocks and frames); default 256 MiB
    i64 depth;         // nested calls; default 10,000
    i64 string_bytes;  // longest string a string operation may make; default 16 MiB
};
void zirk_comptime_set_limits(const CtLimits *limits);
CtLimits zirk_comptime_limits(void);

// Where `@print` output goes: the callback gets each text whole. Without one
// (the default, and after a null callback) the text goes to standard error:
// standard output may be a protocol channel (the language server's).
typedef void (*CtOutputFn)(void *user, const char *text, u32 len);
void zirk_comptime_set_output(CtOutputFn fn, void *user);
// Writes text to the output sink.
void zirk_ct_out(const char *text, u32 len);

// ---- running a module's compile-time code ---------------------------------

// True when the module holds compile-time code the engine runs.
bool zirk_comptime_has_code(const AstModule *module);

// Runs every piece of compile-time code of the module, in the fixed order
// (consts, then module-level blocks, then blocks at the top of function
// bodies). `deps` are the modules before it in dependency order. 0 when all
// ran (or there was none), -1 after the first failure, which was reported.
int zirk_comptime_exec_with_deps(ZirkArena *arena, AstModule *module, AstModule *const *deps, u32 dep_count,
                                 DiagFn diag, void *user);
int zirk_comptime_exec(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);
// zirk_comptime_exec_with_deps in two steps, for a caller that does work
// only for a module with such code: the first folds the module's constants
// and tells whether compile-time code is left (one walk over its
// declarations); the second runs that code, once the first said there is.
bool zirk_comptime_fold_and_scan(ZirkArena *arena, AstModule *module);
int zirk_comptime_run_with_deps(ZirkArena *arena, AstModule *module, AstModule *const *deps, u32 dep_count,
                                DiagFn diag, void *user);

// Checks the module's compile-time code without running it: every error of
// the compile-time image that lies in compile-time code is reported. True
// when there is none.
bool zirk_typecheck_comptime(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);

// The prelude every compile-time image is built with (its length in *len).
const char *zirk_comptime_prelude(u32 *len);

// Work counters for tests: compile-time images built and compile-time
// machines created since the process started.
u64 zirk_comptime_image_builds(void);
// Work of `@emit` replays since the process started (nodes copied and list
// entries walked), for tests that the work grows with what is emitted.
u64 zirk_comptime_emit_work(void);
u64 zirk_comptime_vm_creates(void);
// Parses of the compile-time prelude since the process started: one per
// compile (its arena) with the compile driver, one per module without it.
u64 zirk_comptime_prelude_parses(void);
// Functions with a body that images took from dependency modules since the
// process started, and the names of those the last image build took (one
// per line, in merge order; empty when it took none).
u64 zirk_comptime_dep_fns_merged(void);
const char *zirk_comptime_last_merge(void);
