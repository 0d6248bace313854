// Script views: the serial module's `__vw` extern, through which a
// component's generated `__view` method records its nodes.
#include <string.h>

#include "vm/vm_internal.h"
#include "vmapi_int.h"

u64 vmapi_serial_vw(ZirkvmInstance *in, VmState *vm, const u64 *args, u32 argc) {
    (void)args;
    if (argc < 11) {
        vm_error(vm, "the view recorder is malformed");
        return 0;
    }
    if (!in->recording) {
        vm_error(vm, "a view's recorder outside a view build");
        return 0;
    }
    vm_error(vm, "the view recorder is malformed");
    return 0;
}
