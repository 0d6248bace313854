// The optimiser's and the inliner's working memory. Their passes allocate
// and free as they go; the heap-like calls of the thread's frame region let
// a caller that holds the region open around one function's inlining and
// optimising (the code generators do) serve those arrays by a pointer bump
// each, and give them all back at once. Outside an open region, and under
// the address sanitizer, they are the heap's own calls.
#pragma once

#include "../codegen/ra/ra.h"

#define opt_malloc ra_fmalloc
#define opt_calloc ra_fcalloc
#define opt_realloc ra_frealloc
#define opt_free ra_ffree
