// Lowering: a type-checked AstModule becomes a TacModule that the virtual
// machine, the optimiser and the code generators consume.
//
// The entry points here are the whole outside view of compiler/lower; the
// state of one run (LowerContext) and the functions the lowering files share
// are in lower_ctx.h.
#pragma once

#include <cstdio>

#include "../front/ast.h"
#include "../tac/tac.h"

struct DispatchRegistry;

// Lowers one checked module into a new TacModule in `arena`, with the
// program's dispatch registry (null: the module's own). Every problem is
// reported through `diag` (severity 2; internal errors begin "internal
// error: "); the result is null when an error was reported or memory ran out.
TacModule *zirk_lower(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);
TacModule *zirk_lower_with_registry(ZirkArena *arena, AstModule *module, DispatchRegistry *registry, DiagFn diag,
                                    void *user);

// What a lowering for a whole program's build learns and is told about
// reachability. `called` (out, when asked): one byte per declared function
// (the first functions of the module, see zirk_lower_makes_fn), 1 where the
// module's code calls the function or takes its address. With `lazy`, the
// bodies lowered are only those of `roots` (declarations of this module that
// other modules' code names), of the functions dead-function elimination
// keeps as roots, and of what they reach in turn; every other function keeps
// no body and is marked `unlowered`. A module whose lowering this could
// change in other ways (globals, components, coroutines, #part twins) is
// lowered whole; `was_lazy` tells which happened.
struct LowerReach {
    u8 want_called;
    u8 *called;
    u32 called_count;
    u8 lazy;
    u8 was_lazy;
    const AstFn *const *roots;
    u32 root_count;
};
TacModule *zirk_lower_reach(ZirkArena *arena, AstModule *module, DispatchRegistry *registry, LowerReach *reach,
                            DiagFn diag, void *user);

// Process-wide settings, set before a compilation starts (no lock):
// `__zirk_fini` drops the managed globals; t0 modules get bounds checks too;
// the checking mode and the module-loader overlay are kept for the compile
// driver, which reads them through the getters.
void zirk_set_lower_global_drops(bool on);
void zirk_set_t0_bounds_checks(bool on);
void zirk_set_checking(bool on);
// Where lowering writes, one line of JSON per component with a view, its
// view cells, bindings, condition masks and dependency table (null: nowhere).
void zirk_set_lower_views_out(FILE *out);
// The `--views` document: {"views": [the lines written there], "descriptors":
// [every component descriptor of m]}.
void zirk_lower_write_views(FILE *out, const TacModule *m, FILE *lines);
// The folder of the standard library's modules (null: none), from which a
// module that interpolates floats takes conv.zirk's formatters.
void zirk_set_lower_stdlib(const char *dir);
const char *zirk_lower_stdlib(void);
bool zirk_checking(void);
// The text of an unsaved editor buffer for a path (length and change stamp
// out), or null to read the file from disk.
typedef const char *(*SourceOverlayFn)(void *user, const char *path, u64 *out_len, u64 *out_stamp);
void zirk_module_set_overlay(SourceOverlayFn fn, void *user);
SourceOverlayFn zirk_module_overlay(void **out_user);

// Whether lowering makes a function for a declaration. The first functions
// of a lowered module are those of its declarations, one each, in order: the
// compile driver maps declarations to functions by this rule when it merges.
bool zirk_lower_makes_fn(const AstFn *d);

// The work of the last lowering run on this thread (lookup steps and nodes
// lowered), for tests that guard against work growing faster than a module.
u64 zirk_lower_last_work(void);
// Test hook: the entries the memo of functions that may write globals
// looked at on this thread so far, for tests that guard its look-ups
// against growing with the number of functions.
u64 zirk_lower_write_memo_probes(void);

// Test hooks for lowering on threads: the functions per helper job (0: the
// default), the lines of bodies from which a module goes to the helpers (0:
// the default, some thousands), the bodies the last run on this thread took
// from helpers, and every `every`-th job arena refused (0: none), as when
// the module's arena cannot give one.
void zirk_lower_set_par_chunk(u32 fns);
void zirk_lower_set_par_min_lines(u32 lines);
u64 zirk_lower_last_par_fns(void);
void zirk_lower_fail_job_arenas(u32 every);

// Whether lowering on this thread gives back the tree of each body a helper
// lowered once nothing reads it again (the caller reads none of the module's
// bodies after the lowering), the bytes of trees the last run gave back, and
// how many of them it lent to the helpers' arenas to write bodies in.
void zirk_lower_release_trees(bool on);
u64 zirk_lower_last_trees_released(void);
u64 zirk_lower_last_trees_lent(void);
// The bytes of trees a module needs before they are given back at all (the
// facts published so that nobody reads a tree given back, and the calls
// giving its pages back, cost more than small programs gain); 0 keeps the
// default.
void zirk_lower_set_release_min(u64 tree_bytes);

// Test hook for the tables of the passes that run in the scratch arena:
// counting on (and the counts cleared) or off, for this thread; the most
// bytes they held at once and the bytes they made in all (a pass's tables
// handed back before the next pass makes its own count once each).
void zirk_lower_count_scratch(bool on);
u64 zirk_lower_scratch_peak(void);
u64 zirk_lower_scratch_made(void);

// Writes the layout of every struct, union, tagged union and enum of a checked
// module: "NAME\tSIZE\tALIGN" per type and "NAME.FIELD\tOFFSET" per field (for
// a tagged union "NAME.VARIANT.FIELD"). False when memory ran out.
bool zirk_lower_layouts(ZirkArena *arena, AstModule *module, FILE *out);

// The C-like layout cursor: fields placed in order at their alignment (1 in
// a packed struct), the size rounded up to the largest alignment, which is at
// least the minimum alignment given to finish.
struct LayoutState {
    u64 offset;
    u32 max_align;
    u8 packed;
};

void zirk_layout_init(LayoutState *s, bool packed);
// Places a field of `size` bytes aligned `align` (0 counts as 1); returns its
// offset. Offsets past 4 GiB read as 0xFFFFFFFF (no layout wraps around).
u32 zirk_layout_field(LayoutState *s, u32 size, u32 align);
// Ends the layout: the alignment (raised to min_align) in *out_align when
// given; returns the size. The state is not changed.
u32 zirk_layout_finish(const LayoutState *s, u32 min_align, u32 *out_align);
