// The thread rewrite: turns thread declarations, thread-local variables and
// @any_thread functions into ordinary declarations that call the threads
// library (imported as `__threads`).
//
// Most of what it adds is written as Zirk text, parsed under the file name
// "<threads>" and spliced into the module with the generated mark; the event
// constants, pool variables and state initialisers are built as nodes. Each
// thread is rewritten once (`AstThread.desugared`); threads holding `@zirk`
// blocks wait for the late pass. Stubs of imported declarations are skipped.
#pragma once

#include "ast.h"

// The early pass, run by the module parser when the module declares threads
// or thread-locals or uses thread features; true on success (also when there
// is nothing to do), false after any reported error or failed allocation.
bool zirk_threads_desugar(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);

// The late pass, run by the compile-time engine after the `@zirk` blocks of
// the module's threads have run: rewrites the threads the early pass left
// and the nested threads compile-time code added to rewritten ones.
bool zirk_threads_desugar_late(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);

// The thread-local late pass, run after the module-level `@zirk` blocks:
// rewrites `@thread_local` uses in the functions compile-time code added;
// true at once when the module has no `@thread_local` variable.
bool zirk_threads_walk_thread_locals_late(ZirkArena *arena, AstModule *module, DiagFn diag,
                                          void *user);

// The top-level thread of that name, or null (also for a null module).
AstThread *zirk_thread_top(const AstModule *module, const char *name, u32 len);
// The thread nested directly in `thread` with that name, or null (also for a
// null thread).
AstThread *zirk_thread_nested(const AstThread *thread, const char *name, u32 len);
