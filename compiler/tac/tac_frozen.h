// Frozen checks: in a program that calls `task_freeze`, every store through a
// pointer that could reach frozen memory is preceded by a test against the
// bounds `__rt_fz_min` / `__rt_fz_max`, and calls `rt_frozen_check` only when
// the store may fall inside. Also the driver's query whether a module
// allocates through the runtime allocator without defining it.
#pragma once

#include "tac.h"

// Adds the checks in place, or leaves the module alone (t0, no task_freeze
// call, a runtime name missing).
void tac_add_frozen_checks(TacModule *m);

// True when a heap_alloc, string_concat, string_append, int_to_str or
// heap_free appears and no function is named `rt_alloc`.
bool tac_needs_runtime_alloc(const TacModule *m);
