// Stand-ins for the coroutine and thread rewrites that the module parser runs
// at the end of a module. Until the rewrites exist they find nothing to do:
// the module keeps its `co fn`s and threads as parsed, and the later stages
// see them unrewritten. The rewrites' own files replace this one.
#include "coroutines.h"
#include "threads.h"

bool zirk_coroutines_desugar(ZirkArena *, AstModule *, DiagFn, void *) { return true; }

bool zirk_threads_desugar(ZirkArena *, AstModule *, DiagFn, void *) { return true; }
