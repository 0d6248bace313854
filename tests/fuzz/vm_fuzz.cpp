// libFuzzer target: TAC text through the reader, then a bounded run of every
// function in the machine (the checked loop, under fuel). Modules whose instructions
// reach raw memory (pointer loads and stores, strings, vectors, atomics, C
// calls) are skipped: a program may read any address it holds, so only the
// machine's own handling of indexes, registers, blocks, calls, limits and
// traps is judged here. The run must end (fuel and a small frame limit bound
// it) without a crash or a sanitizer report.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tac/tac_text.h"
#include "vm/vm.h"

namespace {

bool touches_memory(u32 op) {
    switch (op) {
    case TAC_LOAD_FIELD: case TAC_STORE_FIELD: case TAC_LOAD_PTR: case TAC_STORE_PTR:
    case TAC_LOAD_VOLATILE: case TAC_STORE_VOLATILE: case TAC_MOVE_BYTES: case TAC_FILL_BYTES:
    case TAC_STRING_COPY: case TAC_STRING_DROP: case TAC_STRING_CONCAT: case TAC_STRING_APPEND:
    case TAC_STRING_EQ: case TAC_HEAP_FREE: case TAC_VEC: case TAC_VEC_GET: case TAC_ATOMIC_LOAD:
    case TAC_ATOMIC_STORE: case TAC_ATOMIC_ADD: case TAC_ATOMIC_CAS: case TAC_CALL_IND:
        return true;
    default:
        return false;
    }
}

bool runnable(const TacModule *m) {
    for (u32 f = 0; f < m->fn_count; f++) {
        const TacFn *fn = &m->fns[f];
        if (fn->block_count == 0 && fn->lib_name_len) return false;  // no library loads
        // The test-support externs read the C strings and string values their
        // argument words point at: raw memory as well.
        if (fn->block_count == 0 && fn->name_len > 5 && memcmp(fn->name, "__zt_", 5) == 0) return false;
        if (fn->c_entry || fn->cabi_sig) return false;
        for (u32 b = 0; b < fn->block_count; b++)
            for (u32 i = 0; i < fn->blocks[b].instr_count; i++) {
                const TacInstr &in = fn->blocks[b].instrs[i];
                if (touches_memory(in.op)) return false;
                // Results delivered as strings or optionals are copied from the callee's word.
                if (in.op == TAC_CALL && in.a.value >= 0 && static_cast<u64>(in.a.value) < m->fn_count) {
                    u32 rk = m->fns[in.a.value].ret_kind;
                    if (rk == RK_STRING || rk == RK_OPTIONAL || rk == RK_FALLIBLE) return false;
                }
            }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) return 0;
    TacTextError err;
    TacModule *m = tac_text_read(arena, reinterpret_cast<const char *>(data), size, &err);
    if (m && runnable(m) && m->fn_count <= 64) {
        // The checked loop, so that fuel bounds every run; a host allocator,
        // so that the machine gives back every block a program left behind.
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.fuel = 20000;
        o.host_alloc = [](void *, u64 n) { return malloc(n); };
        o.host_free = [](void *, void *p, u64) { free(p); };
        VmState *vm = zirk_vm_create(m, &o);
        if (vm) {
            vm->mem_limit = 1 << 20;
            vm->depth_limit = 64;
            u64 args[4] = {1, 2, 3, 4};
            for (u32 f = 0; f < m->fn_count; f++) {
                zirk_vm_call(vm, f, args, 4);
                if (vm->error) {
                    if (vm->depth != 0) abort();  // a failed run unwinds to its base
                    vm->error = nullptr;
                    vm->trapped = false;
                }
                vm->instr_count = 0;
            }
            zirk_vm_destroy(vm);
        }
    }
    zirk_arena_destroy(arena);
    return 0;
}
