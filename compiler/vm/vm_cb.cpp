// Callbacks from C: the 4,096 process-wide code slots, their binding to
// {machine, C entry}, and the dispatch of a C call into a slot to the state
// that may run it on the calling thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm_internal.h"

CallbackSlot g_cb_slots[VM_CB_SLOTS];
u32 g_cb_next;
VmLock g_cb_lock;

static thread_local char g_cb_error[512];
// Callbacks running on this thread now, each inside the C call of the one before.
static thread_local u32 g_cb_nest;

bool vm_cb_is_slot(u64 addr, u32 *slot) {
    u64 start = reinterpret_cast<u64>(zirk_vm_cb_stubs);
    if (addr < start || addr >= start + 16ull * VM_CB_SLOTS || (addr - start) % 16) return false;
    *slot = static_cast<u32>((addr - start) / 16);
    return true;
}

u64 vm_cb_address(VmState *vm, u32 fn) {
    VmState *root = vm_root(vm);
    u32 n = root->module->fn_count;
    if (fn >= n) return 0;
    u64 start = reinterpret_cast<u64>(zirk_vm_cb_stubs);
    vm_lock(&g_cb_lock);
    if (!root->cb_map) {
        root->cb_map = static_cast<i32 *>(malloc(sizeof(i32) * n));
        if (!root->cb_map) {
            vm_unlock(&g_cb_lock);
            return 0;
        }
        for (u32 i = 0; i < n; i++) root->cb_map[i] = -1;
    }
    i32 slot = root->cb_map[fn];
    if (slot < 0) {
        for (u32 j = 0; j < VM_CB_SLOTS; j++) {
            u32 s = (g_cb_next + j) % VM_CB_SLOTS;
            if (!g_cb_slots[s].in_use) {
                g_cb_slots[s].vm = root;
                g_cb_slots[s].fn = fn;
                g_cb_slots[s].in_use = 1;
                root->cb_map[fn] = static_cast<i32>(s);
                g_cb_next = (s + 1) % VM_CB_SLOTS;
                slot = static_cast<i32>(s);
                break;
            }
        }
    }
    vm_unlock(&g_cb_lock);
    return slot < 0 ? 0 : start + 16ull * static_cast<u32>(slot);
}

static void release_locked(VmState *root) {
    if (!root->cb_map) return;
    for (u32 i = 0; i < root->module->fn_count; i++) {
        i32 s = root->cb_map[i];
        if (s >= 0 && g_cb_slots[s].vm == root) {
            g_cb_slots[s].vm = nullptr;
            g_cb_slots[s].fn = 0;
            g_cb_slots[s].in_use = 0;
        }
    }
    free(root->cb_map);
    root->cb_map = nullptr;
}

void vm_cb_release(VmState *vm) {
    vm_lock(&g_cb_lock);
    release_locked(vm_root(vm));
    vm_unlock(&g_cb_lock);
}

static u64 narrow_in(u64 v, u32 k) {
    switch (k) {
    case RK_BOOL:
    case RK_U8: return v & 0xFF;
    case RK_I8: return static_cast<u64>(static_cast<i64>(static_cast<i8>(v)));
    case RK_I16: return static_cast<u64>(static_cast<i64>(static_cast<i16>(v)));
    case RK_I32: return static_cast<u64>(static_cast<i64>(static_cast<i32>(v)));
    case RK_U16: return v & 0xFFFF;
    case RK_U32:
    case RK_F32: return v & 0xFFFFFFFFull;
    default: return v;
    }
}

// The checks a callback passes before it runs: the native stack left when
// it nests in another (C that calls back into code that calls C again nests
// without a bound the machine's own frames see; the first level runs on
// whatever stack its thread has) and, in the checked loop, the time budget
// (a long C call may call back into straight-line code that meets no loop
// edge). A refusal leaves the trap pending; C gets 0 from this and every
// later callback until the run ends at the pending trap.
static bool callback_may_run(VmState *vm) {
    if (g_cb_nest > 0 && vm_sys_stack_left() < VM_CB_STACK_RESERVE) {
        vm->trap_kind = VM_TRAP_DEPTH;
        vm_trap(vm, "stack overflow", nullptr);
        return false;
    }
    if (vm->checked && vm->budget_hook && (vm_edges_fold(vm), --vm->budget_countdown <= 0)) {
        vm->budget_countdown = VM_BUDGET_STEP;
        // A run cannot be suspended across C frames, so only the trap answer
        // counts here; a request to suspend waits for the loop's next check.
        if (vm->budget_hook(vm) == 2) {
            vm->trap_kind = VM_TRAP_TIME;
            vm_trap(vm, "time budget exceeded", nullptr);
            return false;
        }
    }
    return true;
}

static void vm_callback_run(VmState *vm, u32 fn, FfiBlock *blk) {
    if (vm->error) return;
    TacFn *f = &vm->module->fns[fn];
    const TacCabiSig *sig = f->cabi_sig;
    if (!sig) return;
    // A plan or scratch area that cannot be had ends the run with the
    // machine's error (pending on the state), never a write through null.
    CabiPlan *plan = static_cast<CabiPlan *>(vm_boundary_alloc(vm, sizeof(CabiPlan)));
    if (!plan) {
        if (!vm->error) vm_error(vm, "out of memory");
        return;
    }
    if (!zirk_cabi_plan_call(vm_sys_cabi(), sig, nullptr, sig->param_count, plan)) {
        vm_boundary_free(vm, plan);
        return;
    }
    u64 scratch_size = 16;
    for (u32 i = 0; i < plan->arg_count; i++)
        if (plan->args[i].cls == CABI_ARG_STRUCT) scratch_size += (plan->args[i].size + 15ull) & ~15ull;
    u8 *scratch = static_cast<u8 *>(vm_boundary_alloc(vm, scratch_size));
    if (!scratch) {
        vm_boundary_free(vm, plan);
        if (!vm->error) vm_error(vm, "out of memory");
        return;
    }
    u8 *stack = reinterpret_cast<u8 *>(blk->stack_args);
    u64 words[VM_MAX_ARGS];
    u64 at = 0;
    for (u32 i = 0; i < plan->arg_count; i++) {
        const CabiArgPlan *ap = &plan->args[i];
        u64 w = 0;
        if (ap->piece_count == 0) {
            w = 0;
        } else if (ap->cls == CABI_ARG_STRUCT) {
            if (ap->piece_count == 1 && ap->pieces[0].loc == CABI_IN_STACK) {
                w = reinterpret_cast<u64>(stack + ap->pieces[0].stack_offset);
            } else {
                u8 *dst = scratch + at;
                at += (ap->size + 15ull) & ~15ull;
                for (u32 p = 0; p < ap->piece_count; p++) {
                    const CabiPiece *pc = &ap->pieces[p];
                    const u8 *src = pc->loc == CABI_IN_VEC ? reinterpret_cast<const u8 *>(&blk->float_regs[pc->reg & 7])
                                  : pc->loc == CABI_IN_INT ? reinterpret_cast<const u8 *>(&blk->int_regs[pc->reg & 7])
                                                           : stack + pc->stack_offset;
                    u32 n = pc->loc == CABI_IN_STACK ? pc->size : (pc->size > 8 ? 8 : pc->size);
                    memcpy(dst + pc->value_offset, src, n);
                }
                w = reinterpret_cast<u64>(dst);
            }
        } else {
            const CabiPiece *pc = &ap->pieces[0];
            if (pc->loc == CABI_IN_INT) w = blk->int_regs[pc->reg & 7];
            else if (pc->loc == CABI_IN_VEC) w = blk->float_regs[pc->reg & 7];
            else memcpy(&w, stack + pc->stack_offset, pc->size < 8 ? pc->size : 8);
            if (ap->cls == CABI_ARG_SCALAR) w = narrow_in(w, ap->kind);
        }
        words[i] = w;
    }
    // A refused callback fails as a run of it would: a host entry hands the
    // trap to its host below.
    u64 r = 0;
    if (callback_may_run(vm)) {
        g_cb_nest++;
        r = exec_fn(vm, fn, words, plan->arg_count);
        g_cb_nest--;
    }
    if (vm->error) {
        if (f->host_entry && sig->param_count >= 2) {
            snprintf(g_cb_error, sizeof g_cb_error, "%s", vm->error);
            u64 *outw = reinterpret_cast<u64 *>(words[1]);
            if (outw) {
                outw[6] = 1;
                outw[7] = reinterpret_cast<u64>(g_cb_error);
            }
            vm->error = nullptr;
            vm->trapped = false;
            vm->trace_taken = false;
        } else {
            vm_boundary_free(vm, scratch);
            vm_boundary_free(vm, plan);
            return;
        }
    }
    const CabiResultPlan *res = &plan->result;
    if (res->cls == CABI_RES_SCALAR) {
        if (res->piece_count && res->pieces[0].loc == CABI_IN_VEC) blk->ret_float[0] = r;
        else blk->ret_int[0] = narrow_in(r, res->kind);  // extended as its C type says
    } else if (res->cls == CABI_RES_STRUCT && r) {
        for (u32 p = 0; p < res->piece_count; p++) {
            const CabiPiece *pc = &res->pieces[p];
            u64 *dst = pc->loc == CABI_IN_VEC ? blk->ret_float : blk->ret_int;
            if (pc->reg < 2) memcpy(&dst[pc->reg], reinterpret_cast<u8 *>(r) + pc->value_offset, pc->size > 8 ? 8 : pc->size);
        }
    } else if (res->cls == CABI_RES_MEMORY && r) {
        i32 h = plan->hidden_ptr_reg >= 0 ? plan->hidden_ptr_reg : 0;
        void *dst = reinterpret_cast<void *>(blk->int_regs[h & 7]);
        if (dst) memcpy(dst, reinterpret_cast<void *>(r), res->size);
        blk->ret_int[0] = reinterpret_cast<u64>(dst);
    }
    vm_boundary_free(vm, scratch);
    vm_boundary_free(vm, plan);
}

[[noreturn]] static void foreign_exit(VmState *vm, const char *text) {
    fflush(stdout);
    vm_report_trap(vm, text);
    vm_sys_process_exit(101);
}

static bool on_this_thread(VmState *root) {
    for (VmRunningNode *n = g_vm_running; n; n = n->next)
        if (n->vm == root) return true;
    return false;
}

extern "C" void zirk_vm_callback_dispatch(u64 slot, FfiBlock *blk) {
    memset(blk->ret_int, 0, sizeof blk->ret_int);
    memset(blk->ret_float, 0, sizeof blk->ret_float);
    memset(blk->reserved1, 0, sizeof blk->reserved1);
    if (slot >= VM_CB_SLOTS) return;
    vm_lock(&g_cb_lock);
    CallbackSlot s = g_cb_slots[slot];
    if (!s.in_use) {
        vm_unlock(&g_cb_lock);
        return;
    }
    VmState *worker = g_vm_worker;
    if (worker && vm_root(worker) == s.vm) {
        vm_unlock(&g_cb_lock);
        VmThreadGroup *g = s.vm->group;
        if (g) {
            vm_atomic_add(&g->in_c, -1);
            if (g_vm_worker_thread && vm_atomic_load32(&g->stop)) {
                g_vm_worker = nullptr;
                vm_atomic_add(&g->live, -1);
                vm_sys_thread_exit();
            }
            vm_callback_run(worker, s.fn, blk);
            vm_atomic_add(&g->in_c, 1);
        } else {
            vm_callback_run(worker, s.fn, blk);
        }
        return;
    }
    if (on_this_thread(s.vm)) {
        vm_unlock(&g_cb_lock);
        vm_callback_run(s.vm, s.fn, blk);
        return;
    }
    // A foreign thread. The claim on the machine (its group's live count) is
    // taken before g_cb_lock is released: vm_destroy releases the slots under
    // the same lock before it waits, so a machine that a callback has reached
    // is never freed under it.
    VmState *root = s.vm;
    const TacFn *f = &root->module->fns[s.fn];
    if (!f->any_thread) {
        vm_unlock(&g_cb_lock);
        char buf[300];
        const char *nm = f->name ? f->name : "";
        u32 nl = f->name_len;
        if (nl >= 8 && memcmp(nm, "__cabi$", 7) == 0) {
            nm += 7;
            nl -= 7;
        }
        snprintf(buf, sizeof buf, "trap: C called '%.*s' on a thread zirk did not start (mark it @any_thread)\n",
                 static_cast<int>(nl), nm);
        foreign_exit(root, buf);
    }
    if (!vm_threads_allowed(root)) {
        vm_unlock(&g_cb_lock);
        foreign_exit(root, "trap: this VM instance runs on one thread: C called back on another\n");
    }
    if (!root->group) {
        VmThreadGroup *g = static_cast<VmThreadGroup *>(calloc(1, sizeof(VmThreadGroup)));
        if (!g) {
            vm_unlock(&g_cb_lock);
            foreign_exit(root, "trap: out of memory\n");
        }
        root->group = g;
    }
    VmThreadGroup *g = root->group;
    vm_atomic_add(&g->live, 1);
    if (vm_atomic_load32(&g->stop)) {
        vm_atomic_add(&g->live, -1);
        vm_unlock(&g_cb_lock);
        return;
    }
    vm_unlock(&g_cb_lock);
    VmState *clone = vm_clone(root);
    if (!clone) foreign_exit(root, "trap: out of memory\n");
    VmState *saved = g_vm_worker;
    g_vm_worker = clone;
    vm_callback_run(clone, s.fn, blk);
    if (clone->error) {
        if (clone->trapped) vm_foreign_trap(clone, clone->error);
        fflush(stdout);
        fprintf(stderr, "vm error: %s\n", clone->error);
        fflush(stderr);
        vm_sys_process_exit(255);
    }
    g_vm_worker = saved;
    vm_worker_free(clone);
    vm_atomic_add(&g->live, -1);
}
