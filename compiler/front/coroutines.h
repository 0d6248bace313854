// The coroutine rewrite: turns every `co fn` of a module into ordinary
// functions and frame structs, as source text parsed back into the module.
#pragma once

#include "ast.h"

// True when the module has no coroutine or the rewrite succeeded; false when
// an error was reported or an allocation failed.
bool zirk_coroutines_desugar(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);
