// Test helper: every whole-module TAC pass over one module, in one fixed
// order, for the suites and the fuzzer that feed the passes modules read
// without the text form's range checks.
#pragma once

#include <cstdio>
#include <cstring>

#include "tac/tac_cpu.h"
#include "tac/tac_dce.h"
#include "tac/tac_fmod.h"
#include "tac/tac_frozen.h"
#include "tac/tac_global_loads.h"
#include "tac/tac_profile.h"
#include "tac/tac_purity.h"
#include "tac/tac_stack_guard.h"
#include "tac/tac_trap.h"

inline void tac_ignore_diag(const Diagnostic *, void *) {}

// Runs the passes over `m` for `target`: DCE in library mode when `library`,
// reporting to `dce_report` (null for none); profiling under `label`.
inline void tac_run_every_pass(TacModule *m, TargetId target, bool library, FILE *dce_report, const char *label) {
    tac_check_operator_purity(m, tac_ignore_diag, nullptr);
    tac_expand_float_mod(m);
    tac_needs_runtime_alloc(m);
    tac_add_frozen_checks(m);
    tac_share_global_loads(m);
    tac_add_profiling(m, label, static_cast<i32>(strlen(label)));
    TacDceOptions o = {static_cast<u8>(library), nullptr, dce_report};
    tac_dce(m, &o);
    tac_add_stack_guard(m, target);
    tac_lower_cpu_features(m, target);
    tac_lower_traps(m, target);
}
