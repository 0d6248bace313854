// Worker threads: clones of a root machine running program threads, the
// root's thread group and the stop-and-wait of the root's destruction.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm_internal.h"

// Runs a program function on a new thread with a private copy of the root machine. vm_worker_spawn
// resolves the function's address through the callback slots, clones the root and passes clone,
// function and argument in a heap block that vm_worker_thread frees. The group's live count goes
// up before the thread starts and down as it ends; its stop flag refuses new workers and makes
// running ones leave at vm_worker_check_stop.
struct VmWorkerStart {
    VmState *vm;
    u32 fn;
    u64 arg;
};

bool vm_threads_allowed(VmState *vm) {
    VmState *r = vm_root(vm);
    return r->threads && !r->hot && !r->host_hook && !r->intrinsic_hook && !r->gate_hook && !r->host_instance &&
           !r->checked;
}

// Made on first use under g_cb_lock, so two threads asking at once get the same group. Null means
// calloc failed; a later call tries again.
VmThreadGroup *vm_group_get(VmState *root) {
    vm_lock(&g_cb_lock);
    if (!root->group) root->group = static_cast<VmThreadGroup *>(calloc(1, sizeof(VmThreadGroup)));
    VmThreadGroup *g = root->group;
    vm_unlock(&g_cb_lock);
    return g;
}

VmState *vm_clone(VmState *root) {
    VmState *c = static_cast<VmState *>(vm_heap_placed(sizeof(VmState)));
    if (!c) return nullptr;
    // Copied under the group's lock: a thread preparing a function may be
    // making the table of prepared functions (and filling the root's caches)
    // right now, and the clone reads the entries' flags without the lock.
    VmThreadGroup *g = root->group;
    if (g) vm_lock(&g->lock);
    memcpy(c, root, sizeof(VmState));
    if (g) vm_unlock(&g->lock);
    c->root = root;
    c->want_trace = c->trace_taken = false;
    c->run_depth = 0;
    c->suspended = c->park_requested = false;
    c->trap_kind = 0;
    c->host_blocks = nullptr;
    // After the memcpy these still point at the root's frames and trace; vm_worker_free would free
    // them if they were not cleared.
    c->frames = nullptr;
    c->frame_cap = c->depth = 0;
    c->frame_region = VmRegion{};  // a region of its own; the code is the root's
    c->code_region = VmRegion{};
    c->error = nullptr;
    c->trapped = c->expect_trap = c->trap_caught = c->test_aborted = false;
    c->expect_depth = c->expect_pc = 0;
    c->trace_count = c->trace_cap = 0;
    c->trace = nullptr;
    c->hot = nullptr;
    return c;
}

void vm_worker_free(VmState *c) {
    if (!c) return;
    for (u32 i = 0; i < c->frame_cap && c->frames; i++) {
        VmFrame *f = c->frames[i];
        if (!f) continue;
        free(vm_regs_block(f->regs));
        free(vm_placed_block(f->locals));
        free(f->storage);
        free(vm_frame_block(f));
    }
    vm_region_release(&c->frame_region);
    free(c->frames);
    free(c->trace);
    free(vm_placed_block(c));
}

thread_local bool g_vm_worker_thread = false;

void vm_worker_check_stop(VmState *vm) {
    if (!g_vm_worker_thread || !vm->root || vm->root == vm) return;
    VmThreadGroup *g = vm->root->group;
    if (g && vm_atomic_load32(&g->stop)) {
        g_vm_worker = nullptr;
        // vm_sys_thread_exit does not return to vm_worker_thread, so the count is lowered here
        // instead of there.
        vm_atomic_add(&g->live, -1);
        vm_sys_thread_exit();
    }
}

void vm_foreign_trap(VmState *vm, const char *text) {
    // The process exit below may skip stdio's own flush (_exit does on POSIX), so buffered program
    // output is written first.
    fflush(stdout);
    vm_report_trap(vm, text);
    vm_sys_process_exit(101);
}

static u32 vm_worker_thread(void *p) {
    VmWorkerStart st = *static_cast<VmWorkerStart *>(p);
    free(p);
    VmState *c = st.vm;
    VmThreadGroup *g = c->root->group;
    g_vm_worker = c;
    g_vm_worker_thread = true;
    u64 arg = st.arg;
    zirk_vm_call(c, st.fn, &arg, 1);
    // An error raised while the group is stopping counts as a normal end and is not reported.
    if (!c->error || vm_atomic_load32(&g->stop)) {
        g_vm_worker = nullptr;
        vm_worker_free(c);
        // Lowered last: once the count reaches zero the root may go, and neither it nor the group
        // is touched after this.
        vm_atomic_add(&g->live, -1);
        return 0;
    }
    fflush(stdout);
    if (c->trapped) {
        vm_report_trap(c, c->error);
        vm_sys_process_exit(101);
    }
    fprintf(stderr, "vm error: %s\n", c->error);
    fflush(stderr);
    vm_sys_process_exit(255);
}

// False means the call is not one for a worker thread, and *result is untouched. True means it was
// handled, with *result 0 for a started thread and -1 for a failure.
bool vm_worker_spawn(VmState *vm, u64 fn_addr, u64 arg, i64 *result) {
    VmState *r = vm_root(vm);
    if (!vm_threads_allowed(r)) return false;
    u32 slot;
    if (!vm_cb_is_slot(fn_addr, &slot)) return false;
    vm_lock(&g_cb_lock);
    bool ok = g_cb_slots[slot].in_use && g_cb_slots[slot].vm == r;
    u32 fn = g_cb_slots[slot].fn;
    vm_unlock(&g_cb_lock);
    if (!ok) return false;
    *result = -1;
    VmThreadGroup *g = vm_group_get(r);
    if (!g) return true;
    if (!r->prepared_fns || vm_atomic_load32(&g->stop)) return true;
    VmState *c = vm_clone(r);
    VmWorkerStart *st = static_cast<VmWorkerStart *>(malloc(sizeof(VmWorkerStart)));
    if (!c || !st) {
        free(vm_placed_block(c));
        free(st);
        return true;
    }
    st->vm = c;
    st->fn = fn;
    st->arg = arg;
    // Counted before the start, since the thread may end and lower the count before
    // vm_sys_thread_start returns.
    vm_atomic_add(&g->live, 1);
    if (!vm_sys_thread_start(vm_worker_thread, st, 0x800000)) {
        vm_atomic_add(&g->live, -1);
        vm_worker_free(c);
        free(st);
        return true;
    }
    *result = 0;
    return true;
}
