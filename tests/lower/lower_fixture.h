// What the lowering tests share: running a lowered module's main with the
// machine's live-allocation counter, and a lowering context with the type
// tables of a checked module filled and laid out.
#pragma once

#include <cstring>

#include "lower/lower_ctx.h"
#include "tac/tac.h"
#include "vm/vm.h"

// The context starts zeroed, writing into a new module; without a module
// (a module that did not check) nothing more is done.
inline void fill_type_tables(LowerContext *c, ZirkArena *arena, AstModule *ast) {
    memset(c, 0, sizeof *c);
    c->arena = arena;
    c->ast = ast;
    c->module = tac_module_create(arena);
    if (!ast) return;
    lwr_fill_type_tables(c);
    lwr_compute_type_layouts(c);
}

// The count of live allocations left after the run goes to *live.

inline i64 run_main(TacModule *m, i64 *live) {
    tac_module_add_global(m, "__rt_live_allocs", 16, RK_I64);
    VmState *vm = zirk_vm_create(m, nullptr);
    if (!vm) return -1000;
    i64 r = zirk_vm_main(vm);
    *live = vm->live_allocs ? *vm->live_allocs : -1;
    zirk_vm_destroy(vm);
    return r;
}
