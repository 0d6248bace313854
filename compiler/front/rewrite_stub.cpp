// Stand-in for the coroutine rewrite that the module parser runs at the end
// of a module. Until the rewrite exists it finds nothing to do: the module
// keeps its `co fn`s as parsed, and the later stages see them unrewritten.
// The rewrite's own file replaces this one.
#include "coroutines.h"

bool zirk_coroutines_desugar(ZirkArena *, AstModule *, DiagFn, void *) { return true; }
