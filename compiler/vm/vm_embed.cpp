// Reusing a machine for another run of the same program: what the runs left
// behind goes, what the machine built for itself (the prepared functions, the
// frames, the plans of its C calls, the globals' storage) stays, and the
// globals start over with their initial values. An embedder that starts many
// short runs pays for preparing its functions once instead of at every run.
#include <cstring>

#include "vm_internal.h"

static const u64 KEEP_FLIP = 0x4B656570ull;

static HostBlockHeader *header_of(void *p) { return reinterpret_cast<HostBlockHeader *>(static_cast<u8 *>(p) - 32); }

// Moves one block of the machine's own from the block list to `keep`; false
// when it is not a block of the list (the machine is then not reused).
static bool keep_block(VmState *vm, HostBlockHeader **keep, void *p) {
    if (!p) return true;
    if (!vm_is_tagged(vm, p)) return false;
    HostBlockHeader *h = header_of(p);
    // Marked while on `keep`: a block named twice is refused, not moved twice.
    h->tag ^= KEEP_FLIP;
    if (h->newer) h->newer->older = h->older;
    else vm->host_blocks = h->older;
    if (h->older) h->older->newer = h->newer;
    h->newer = nullptr;
    h->older = *keep;
    if (*keep) (*keep)->newer = h;
    *keep = h;
    return true;
}

// Every block the machine keeps for itself between runs, moved to `keep`.
static bool keep_own(VmState *vm, HostBlockHeader **keep) {
    TacModule *m = vm->module;
    bool ok = keep_block(vm, keep, vm->lib_cache) && keep_block(vm, keep, vm->extern_addrs);
    if (ok && vm->plans) {
        VmPlanCache *c = vm->plans;
        for (u32 i = 0; ok && i < c->len; i++)
            for (VmPlanNode *n = c->slots[i]; ok && n; n = n->next) ok = keep_block(vm, keep, n);
        ok = ok && keep_block(vm, keep, c->slots) && keep_block(vm, keep, c);
    }
    if (ok && vm->globals) {
        for (u32 i = 0; ok && i < m->global_count && i < vm->global_count; i++)
            if (m->globals[i].storage_size) ok = keep_block(vm, keep, vm_placed_block(reinterpret_cast<void *>(vm->globals[i])));
        ok = ok && keep_block(vm, keep, vm_placed_block(vm->globals));
    }
    if (ok && vm->prepared_fns) {
        for (u32 i = 0; ok && i < m->fn_count; i++) {
            VmPreparedFn *p = &vm->prepared_fns[i];
            ok = keep_block(vm, keep, p->storage_offsets) &&
                 keep_block(vm, keep, vm_code_block(p));
        }
        ok = ok && keep_block(vm, keep, vm_placed_block(vm->prepared_fns));
    }
    for (u32 i = 0; ok && vm->frames && i < vm->frame_cap; i++) {
        VmFrame *f = vm->frames[i];
        if (!f) continue;
        ok = keep_block(vm, keep, vm_regs_block(f->regs)) && keep_block(vm, keep, vm_placed_block(f->locals)) &&
             keep_block(vm, keep, f->storage) && keep_block(vm, keep, vm_frame_block(f));
    }
    return ok && keep_block(vm, keep, vm->frames) && keep_block(vm, keep, vm->trace) &&
           keep_block(vm, keep, vm->stored_words);
}

static void free_list(VmState *vm, HostBlockHeader *h) {
    while (h) {
        HostBlockHeader *older = h->older;
        u64 size = h->size;
        h->tag = 0;
        vm->host_free(vm->alloc_user, h, size + 32);
        h = older;
    }
}

bool zirk_vm_embed_rewind(VmState *vm, HostBlockHeader **mark) {
    if (!vm || vm->root != vm || !vm->host_alloc || !vm->host_free || vm->run_depth || vm->group || vm->hot || vm->hot_ops ||
        vm->cb_map || (vm->lib_cache && vm->lib_cache->count) || !vm->globals)
        return false;
    // Since the last rewind nothing was made that still lives: the list is
    // the machine's own blocks as they were then.
    if (vm->host_blocks != *mark) {
        HostBlockHeader *keep = nullptr;
        bool ok = keep_own(vm, &keep);
        for (HostBlockHeader *h = keep; h; h = h->older) h->tag ^= KEEP_FLIP;
        if (!ok) {
            // Not a machine to reuse: every block goes back on its list, for
            // the destruction to free.
            *mark = nullptr;
            HostBlockHeader *tail = keep;
            while (tail && tail->older) tail = tail->older;
            if (tail) {
                tail->older = vm->host_blocks;
                if (vm->host_blocks) vm->host_blocks->newer = tail;
                vm->host_blocks = keep;
            }
            return false;
        }
        // What is left is the runs' (also what a trap abandoned in its frames).
        free_list(vm, vm->host_blocks);
        vm->host_blocks = keep;
        *mark = keep;
    }
    TacModule *m = vm->module;
    for (u32 i = 0; i < m->global_count && i < vm->global_count; i++) {
        const TacGlobal *g = &m->globals[i];
        if (g->storage_size) memset(reinterpret_cast<void *>(vm->globals[i]), 0, g->storage_size);
        else vm->globals[i] = g->has_init ? g->init_value : 0;
    }
    if (m->global_count) {
        vm->live_allocs = nullptr;
        vm->total_allocs = nullptr;
        vm_find_live_counter(vm);
    }
    vm->mem_used = 0;
    vm->depth = 0;
    vm->error = nullptr;
    vm->trapped = vm->expect_trap = vm->trap_caught = vm->test_aborted = false;
    vm->expect_depth = vm->expect_pc = 0;
    vm->suspended = vm->park_requested = vm->trace_taken = false;
    vm->trace_count = 0;
    vm->trap_kind = 0;
    vm->instr_count = vm->iter_count = 0;
    vm->budget_countdown = VM_BUDGET_STEP;
    vm->edge_countdown = 1;  // none set aside
    vm->edge_span = 0;
    vm->edge_wrap = false;
    return true;
}

u64 zirk_vm_embed_call(VmState *vm, u32 fn, const u64 *args, u32 argc) {
    if (!vm) return 0;
    const TacModule *m = vm->module;
    // A prepared function, a frame made at this depth and large enough, no
    // memory limit and the depth limit not reached: the loops' own push,
    // without the general one's checks and preparation.
    if (fn < m->fn_count && m->fns[fn].block_count && vm->prepared_fns && vm->frames && vm->root == vm &&
        !vm->hot && !(vm->depth_limit && static_cast<i64>(vm->depth) >= vm->depth_limit)) {
        const u32 base = vm->depth;
        const i64 below = vm_stack_bytes(vm);
        VmFrame *f = vm_push_frame_entry(vm, vm->frames[base], &below, &vm->prepared_fns[fn], fn, args, argc);
        if (f) {
            f->back_in = nullptr;
            vm->run_depth++;
            // One look-up of the thread's slot: the empty asm keeps the
            // address from being looked up again after the loop returns.
            VmRunningNode **running = &g_vm_running;
            asm("" : "+r"(running));
            VmRunningNode node = {vm, *running};
            *running = &node;
            u64 r = vm->checked ? vm_loop_checked(vm, base, f) : vm_loop_plain(vm, base, f);
            *running = node.next;
            vm->run_depth--;
            return r;
        }
    }
    return zirk_vm_call(vm, fn, args, argc);
}
