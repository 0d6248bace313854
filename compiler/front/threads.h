// The thread rewrite: turns thread declarations, thread-local variables and
// @any_thread functions into ordinary declarations that call the threads
// library.
#pragma once

#include "ast.h"

// The early pass, run by the module parser when the module declares threads
// or thread-locals or uses thread features; true on success.
bool zirk_threads_desugar(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);
