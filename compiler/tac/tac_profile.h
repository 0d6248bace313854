// Profiling instrumentation: a generated `__zirk_prof_symbols` registers
// every function's address and display name with the program's
// `__prof_add_symbol`; `main` calls it and `__prof_begin` (with a label) on
// entry and `__prof_end` before each return.
#pragma once

#include "tac.h"

// True when the instrumentation was added; false for a null or empty module,
// a missing hook or `main`, or memory that ran out before `main` changed.
bool tac_add_profiling(TacModule *m, const char *label, i32 label_len);
