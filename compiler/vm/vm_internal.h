// Records and routines the machine's own files share (not part of its API).
#pragma once

#include "vm.h"
#include "vm_sys.h"

struct ExternLib {
    char name[128];  // the @link name as the extern carries it; no terminator
    u32 name_len;
    void *module;
};

struct ExternLibCache {
    ExternLib entries[VM_LIB_CACHE];
    u32 count;
};

struct VmThreadGroup {
    VmLock lock;  // library cache and function preparation
    i64 live;     // threads running on clones (atomic)
    i64 in_c;     // of those, inside a C call (atomic)
    i32 stop;     // set once by the root's destruction
};

struct CallbackSlot {
    VmState *vm;
    u32 fn;
    u8 in_use;
    u32 claims;  // foreign callbacks between reading the slot and counting themselves live
};

struct VmRunningNode {
    VmState *vm;
    VmRunningNode *next;
};

extern thread_local VmRunningNode *g_vm_running;
extern thread_local VmState *g_vm_worker;
// Set on the threads the machine started for workers: only those end
// themselves at a stop request; a foreign C thread is never ended.
extern thread_local bool g_vm_worker_thread;
extern CallbackSlot g_cb_slots[VM_CB_SLOTS];
extern u32 g_cb_next;
extern VmLock g_cb_lock;

static const u64 VM_BLOCK_MARKER = 0x5A69726B564D426Cull;  // "ZirkVMBl"
static const u64 VM_RT_BLOCK_MARKER = 0x5A524B5254424C4Bull;  // the runtime bridge allocator's mark

inline VmState *vm_root(VmState *vm) { return vm->root ? vm->root : vm; }
inline i64 vm_atomic_add(i64 *p, i64 n) { return __atomic_add_fetch(p, n, __ATOMIC_SEQ_CST); }
inline i32 vm_atomic_load32(const i32 *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
inline i64 vm_atomic_load64(const i64 *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }

// Trap text "trap: MSG at FILE:LINE:COL\n" in trap_buf; sets error and trapped.
void vm_trap(VmState *vm, const char *msg, const SourcePos *pos);
// A trap whose full text is given (already in trap form).
void vm_trap_text(VmState *vm, const char *text);
void vm_error(VmState *vm, const char *text);
bool vm_has_host_alloc(const VmState *vm);
bool vm_is_tagged(const VmState *vm, const void *p);
// The block carries the runtime bridge allocator's mark.
bool vm_rt_marked(const void *p);
u64 vm_block_size(const VmState *vm, void *p);
// Releases a block of the program (string data, heap_free): uncounts a
// tagged block, frees it the way it was made, leaves bridge blocks alone.
void vm_release_block(VmState *vm, void *p);

u64 vm_loop_checked(VmState *vm, u32 base, VmFrame *f);
u64 vm_loop_plain(VmState *vm, u32 base, VmFrame *f);
u64 exec_fn(VmState *vm, u32 fn, const u64 *args, u32 argc);

u64 call_extern(VmState *vm, TacFn *fn, const u64 *args, u32 argc, const u32 *kinds, void *result);
// One C call by `sig`; false (nothing called) for more than 64 arguments or
// when the plan or argument area cannot be had or counted.
bool vm_ffi_call(VmState *vm, u64 target, const TacCabiSig *sig, const u64 *args, const u32 *kinds,
                 u32 argc, void *result, u64 *out, i64 *in_c);

bool vm_cb_is_slot(u64 addr, u32 *slot);
// Clears, under g_cb_lock, every slot this root holds, and frees its map.
void vm_cb_release(VmState *vm);

VmState *vm_clone(VmState *root);
void vm_worker_free(VmState *clone);
bool vm_worker_spawn(VmState *vm, u64 fn_addr, u64 arg, i64 *result);
[[noreturn]] void vm_foreign_trap(VmState *vm, const char *text);
// Creates the root's thread group on first need, under g_cb_lock.
VmThreadGroup *vm_group_get(VmState *root);
// A worker thread whose group is stopping ends here.
void vm_worker_check_stop(VmState *vm);
