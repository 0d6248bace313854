// Runs a lowered module's main in the machine with its live-allocation
// counter; the count left after the run goes to *live.
#pragma once

#include "tac/tac.h"
#include "vm/vm.h"

inline i64 run_main(TacModule *m, i64 *live) {
    tac_module_add_global(m, "__rt_live_allocs", 16, RK_I64);
    VmState *vm = zirk_vm_create(m, nullptr);
    if (!vm) return -1000;
    i64 r = zirk_vm_main(vm);
    *live = vm->live_allocs ? *vm->live_allocs : -1;
    zirk_vm_destroy(vm);
    return r;
}
