// Machine states: creation, destruction, reset, runs, the program and test
// drivers and the trap report.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tac/tac_dce.h"
#include "vm_internal.h"

// Head of this thread's chain of active runs, innermost first. run_loop links a node that lives on
// its own C stack and unlinks it before it returns, so no entry outlives its run.
thread_local VmRunningNode *g_vm_running = nullptr;
thread_local VmState *g_vm_worker = nullptr;

// These defaults feed zirk_vm_create when it gets no options. Options replace them as a whole, not
// field by field, apart from g_default_keep_calls, which is read in both cases.
static char g_default_lib_dir[512];
static u32 g_default_lib_dir_len;
static char g_default_home_dir[512];
static VmHotOps *g_default_hot;
static bool g_default_optimize;
static bool g_default_keep_calls;
static i64 g_default_fuel;
static const char *const *g_default_args;
static u32 g_default_argc;

// Takes a counted string, so the bytes need no terminator. At most 511 are kept to leave room for
// the closing zero: a len of 600 stores 511 bytes and puts the zero at index 511. Null bytes clear
// the directory whatever len says.
void zirk_vm_set_lib_dir(const char *bytes, u32 len) {
    u32 n = bytes ? (len < 511 ? len : 511) : 0;
    if (n) memcpy(g_default_lib_dir, bytes, n);
    g_default_lib_dir[n] = 0;
    g_default_lib_dir_len = n;
}
void zirk_vm_set_home_dir(const char *dir) { snprintf(g_default_home_dir, sizeof g_default_home_dir, "%s", dir ? dir : ""); }
void zirk_vm_set_hot(VmHotOps *ops) { g_default_hot = ops; }
void zirk_vm_set_optimize(bool on) { g_default_optimize = on; }
void zirk_vm_set_keep_calls(bool on) { g_default_keep_calls = on; }
// Zero and negative values both become 0, which means no limit; the stored value is returned, so
// passing -5 gives back 0.
i64 zirk_vm_set_fuel(i64 fuel) { return g_default_fuel = fuel > 0 ? fuel : 0; }
// Keeps the pointer, not a copy: the array must outlive the states created from the defaults.
void zirk_vm_set_args(const char *const *args, u32 argc) {
    g_default_args = args;
    g_default_argc = argc;
}

// ---- traps and errors ------------------------------------------------------

void vm_trap(VmState *vm, const char *msg, const SourcePos *pos) {
    // A trap raised inside an extern call (the call's own allocations, a
    // callback refused at its entry) stands at the calling instruction,
    // which the frame's pc names while the call runs.
    SourcePos at = {};
    if (!pos && vm->depth > 0) {
        at = zirk_vm_frame_loc(vm, vm->frames[vm->depth - 1]);
        pos = &at;
    }
    bool known = pos && zirk_loc_file(*pos);  // an unknown file reads "?:0:0"
    const char *file = known ? zirk_loc_file(*pos) : "?";
    u32 line = known ? pos->line : 0;
    u32 col = known ? pos->col : 0;
    // The text is built in the state's own buffer, so vm->error stays valid after msg is gone,
    // until the next trap overwrites it. Text that is too long is cut.
    snprintf(vm->trap_buf, sizeof vm->trap_buf, "trap: %s at %s:%u:%u\n", msg, file, line, col);
    vm->error = vm->trap_buf;
    vm->trapped = true;
}

// Copies text that is already complete, adding neither prefix nor position, so the caller may pass
// a temporary buffer.
void vm_trap_text(VmState *vm, const char *text) {
    snprintf(vm->trap_buf, sizeof vm->trap_buf, "%s", text);
    vm->error = vm->trap_buf;
    vm->trapped = true;
}

// Unlike the two trap functions this keeps the caller's pointer, so text must live as long as the
// error may be read; string literals do. The cleared trapped flag is what makes zirk_vm_main
// return -1 rather than 101.
void vm_error(VmState *vm, const char *text) {
    vm->error = text;
    vm->trapped = false;
}

// ---- creation ----------------------------------------------------------------

static bool env_first(const char *name, char *out) {
    const char *v = getenv(name);
    // An empty variable counts as unset, and *out is then left untouched, so callers must test the
    // result before they read the character.
    if (!v || !v[0]) return false;
    *out = v[0];
    return true;
}

static bool alloc_global_storage(VmState *vm) {
    TacModule *m = vm->module;
    tac_module_apply_str_relocs(m);
    vm->global_count = m->global_count;
    // A module without globals still gets one word, so a null table can only mean that nothing is
    // allocated.
    u64 n = m->global_count ? m->global_count : 1;
    // Each global has one 8-byte word here. A plain global keeps its value in the word; one with a
    // storage_size keeps the address of a separate block.
    vm->globals = static_cast<u64 *>(vm_alloc_placed(vm, n * 8, 0, true));
    if (!vm->globals) return false;
    for (u32 i = 0; i < m->global_count; i++) {
        const TacGlobal *g = &m->globals[i];
        if (g->storage_size) {
            // at a line start, as a native program's data would lie
            void *b = vm_alloc_placed(vm, g->storage_size, 0, true);
            // The blocks made so far stay in the table; zirk_vm_create then calls vm_destroy,
            // which frees them.
            if (!b) return false;
            vm->globals[i] = reinterpret_cast<u64>(b);
        } else {
            vm->globals[i] = g->has_init ? g->init_value : 0;
        }
    }
    return true;
}

static void free_global_storage(VmState *vm) {
    if (!vm->globals) return;
    TacModule *m = vm->module;
    // Bounded by both counts, because the module's count may differ from the one the table was
    // sized for. Only words of storage globals are addresses; freeing a plain global's word would
    // treat its value as a pointer.
    for (u32 i = 0; i < m->global_count && i < vm->global_count; i++)
        if (m->globals[i].storage_size) vm_dealloc_placed(vm, reinterpret_cast<void *>(vm->globals[i]));
    vm_dealloc_placed(vm, vm->globals);
    vm->globals = nullptr;
}

// Returns null for a null module or when a needed allocation fails. The state keeps the module
// pointer and reads it until the end of vm_destroy, so the module must outlive the state.
VmState *zirk_vm_create(TacModule *m, const VmOptions *opts) {
    if (!m) return nullptr;
    VmState *vm;
    // Both functions are needed; with just one of them the state comes from the ordinary heap.
    bool host = opts && opts->host_alloc && opts->host_free;
    if (host) {
        // The 32 extra bytes in front hold the state's HostBlockHeader. The state begins at b +
        // 32, and vm_destroy steps back by the same 32 to find the block.
        u8 *b = static_cast<u8 *>(opts->host_alloc(opts->alloc_user, sizeof(VmState) + 32));
        if (!b) return nullptr;
        memset(b, 0, sizeof(VmState) + 32);
        vm = reinterpret_cast<VmState *>(b + 32);
        HostBlockHeader *h = reinterpret_cast<HostBlockHeader *>(b);
        h->tag = reinterpret_cast<u64>(vm) ^ VM_BLOCK_MARKER;
        h->size = sizeof(VmState);
        vm->module = m;
        vm->host_alloc = opts->host_alloc;
        vm->host_free = opts->host_free;
        vm->alloc_user = opts->alloc_user;
        vm->lib_cache = static_cast<ExternLibCache *>(vm_alloc(vm, sizeof(ExternLibCache), false));
    } else {
        vm = static_cast<VmState *>(vm_heap_placed(sizeof(VmState)));
        if (!vm) return nullptr;
        // The zero fill matters beyond defaults: vm_destroy tells what a half-built state owns by
        // which pointers are still null.
        memset(vm, 0, sizeof(VmState));
        vm->module = m;
        vm->lib_cache = static_cast<ExternLibCache *>(malloc(sizeof(ExternLibCache)));
    }
    // The library cache's entries are written before they are counted.
    if (vm->lib_cache) vm->lib_cache->count = 0;
    VmHotOps *hot = opts ? opts->hot_ops : g_default_hot;
    // Hot reload and the optimizer exclude each other, and hot reload wins, here and against the
    // environment setting below.
    vm->optimize = (opts ? opts->optimize : g_default_optimize) && !hot;
    vm->keep_calls = g_default_keep_calls;
    char c;
    // The environment overrides options and defaults, judged by its first character alone: "0"
    // turns optimizing off, "1" turns it on unless there are hot ops, and anything else changes
    // nothing.
    if (env_first("ZIRK_VM_OPT", &c)) {
        if (c == '1' && !hot) vm->optimize = true;
        else if (c == '0') vm->optimize = false;
    }
    if (opts) {
        u32 n = opts->lib_dir ? (opts->lib_dir_len < 511 ? opts->lib_dir_len : 511) : 0;
        if (n) memcpy(vm->lib_dir, opts->lib_dir, n);
        vm->lib_dir[n] = 0;
        snprintf(vm->home_dir, sizeof vm->home_dir, "%s", opts->home_dir ? opts->home_dir : "");
        vm->args = opts->args;
        vm->argc = opts->argc;
        vm->intercept_rt_alloc = opts->intercept_rt_alloc;
    } else {
        u32 n = g_default_lib_dir_len < 511 ? g_default_lib_dir_len : 511;
        memcpy(vm->lib_dir, g_default_lib_dir, n);
        vm->lib_dir[n] = 0;
        snprintf(vm->home_dir, sizeof vm->home_dir, "%s", g_default_home_dir);
        vm->args = g_default_args;
        vm->argc = g_default_argc;
    }
    vm->hot_ops = hot;
    i64 fuel = opts ? opts->fuel : g_default_fuel;
    vm->budget_countdown = VM_BUDGET_STEP;
    vm->edge_countdown = 1;  // none set aside
    vm->edge_span = 0;
    vm->edge_wrap = false;
    // A positive fuel also sets checked, which makes run_loop take the checked loop. With zero or
    // less the fields stay zero and the plain loop runs.
    if (fuel > 0) {
        vm->fuel = fuel;
        vm->checked = true;
    }
    vm->root = vm;
    // Threads are allowed only without hot ops, host allocation, fuel and, when options are given,
    // allocation interception. The environment check that follows can take the permission away but
    // not grant it.
    if (hot || host) vm->threads = false;
    else if (opts) vm->threads = fuel <= 0 && !opts->intercept_rt_alloc;
    else vm->threads = g_default_fuel <= 0;
    if (env_first("ZIRK_VM_THREADS", &c) && c == '0') vm->threads = false;
    if (!hot) vm->extern_addrs = static_cast<u64 *>(vm_alloc(vm, (m->fn_count ? m->fn_count : 1) * 8ull, true));
    // The failures gather here, the library cache allocation from further up included, so there is
    // one cleanup path.
    if (!vm->lib_cache || !vm_plans_init(vm) || !alloc_global_storage(vm)) {
        vm_destroy(vm);
        return nullptr;
    }
    vm_find_live_counter(vm);
    return vm;
}

// ---- destruction and reset ---------------------------------------------------

static void free_frame(VmState *vm, VmFrame *f) {
    if (!f) return;
    // The register and frame pointers are not passed on as they are; the helpers give the blocks
    // they belong to. The frame itself goes last, since its fields name the other blocks.
    vm_dealloc(vm, vm_regs_block(f->regs));
    vm_dealloc_placed(vm, f->locals);
    vm_dealloc(vm, f->storage);
    vm_dealloc(vm, vm_frame_block(f));
}

void vm_destroy(VmState *vm) {
    if (!vm) return;
    // Slots go first, under g_cb_lock: a foreign callback counts itself in the
    // group under the same lock, so after this no callback can reach the
    // machine without being seen by the wait below.
    vm_cb_release(vm);
    vm_lock(&g_cb_lock);
    VmThreadGroup *grp = vm->group;
    vm_unlock(&g_cb_lock);
    if (grp) {
        VmThreadGroup *g = grp;
        // Asks the group's threads to stop; the loop below gives them time to notice.
        __atomic_exchange_n(&g->stop, 1, __ATOMIC_SEQ_CST);
        i64 live = 0;
        // Waits at most 2000 rounds of 1 ms, about two seconds. It ends early once the live
        // threads are no more than those counted in in_c: with live 3 and in_c 1 it goes on, with
        // live 1 and in_c 1 it stops. In that second case live is still above zero, so the return
        // below leaves the machine allocated.
        for (int i = 0; i < 2000; i++) {
            live = vm_atomic_load64(&g->live);
            if (live <= vm_atomic_load64(&g->in_c)) break;
            vm_sys_sleep_ms(1);
        }
        live = vm_atomic_load64(&g->live);
        if (live > 0) return;  // the threads still use what the root shares
        free(g);
        vm->group = nullptr;
    }
    vm_cb_release(vm);
    vm_dealloc(vm, vm->extern_addrs);
    vm->extern_addrs = nullptr;
    vm_plans_free(vm);
    free_global_storage(vm);
    if (vm->lib_cache) {
        for (u32 i = 0; i < vm->lib_cache->count; i++) vm_sys_lib_close(vm->lib_cache->entries[i].module);
        vm->lib_cache->count = 0;
        vm_dealloc(vm, vm->lib_cache);
        vm->lib_cache = nullptr;
    }
    vm_hot_destroy(vm->hot);
    vm->hot = nullptr;
    if (vm->opt_arena) zirk_arena_destroy(vm->opt_arena);
    // Relies on the table having one entry for each function of the module, which is why
    // zirk_vm_fns_grown must follow when functions are added.
    if (vm->prepared_fns) {
        for (u32 i = 0; i < vm->module->fn_count; i++) {
            VmPreparedFn *p = &vm->prepared_fns[i];
            vm_dealloc(vm, p->storage_offsets);
            vm_dealloc(vm, vm_code_block(p));
        }
        vm_dealloc_placed(vm, vm->prepared_fns);
    }
    vm_region_release(&vm->code_region);
    vm_dealloc(vm, vm->stored_words);
    vm->stored_words = nullptr;
    // Goes up to frame_cap rather than depth, so frames above the live ones are freed too.
    for (u32 i = 0; i < vm->frame_cap && vm->frames; i++) free_frame(vm, vm->frames[i]);
    vm_region_release(&vm->frame_region);
    vm_dealloc(vm, vm->frames);
    vm_dealloc(vm, vm->trace);
    if (vm_has_host_alloc(vm)) {
        // Returns to the host whatever is still on the block list. The next header is read before
        // the current block goes, and the size passed includes the 32 header bytes.
        while (vm->host_blocks) {
            HostBlockHeader *h = vm->host_blocks;
            vm->host_blocks = h->older;
            if (vm->host_blocks) vm->host_blocks->newer = nullptr;
            u64 size = h->size;
            h->tag = 0;
            vm->host_free(vm->alloc_user, h, size + 32);
        }
        HostBlockHeader *self = reinterpret_cast<HostBlockHeader *>(reinterpret_cast<u8 *>(vm) - 32);
        // Copied out first, because the state lies inside the block that is being freed.
        VmHostFree hf = vm->host_free;
        void *user = vm->alloc_user;
        self->tag = 0;
        hf(user, self, sizeof(VmState) + 32);
    } else {
        free(vm_placed_block(vm));
    }
}

void zirk_vm_destroy(VmState *vm) {
    if (vm) vm_destroy(vm);
}

// A storage global's block stays where it is across a reset, cleared: the
// prepared code may hold its address as a constant (block_addrs_as_constants),
// so a new block would leave that code writing into the freed one.
static bool clear_global_storage(VmState *vm) {
    if (!vm->globals) return alloc_global_storage(vm);
    TacModule *m = vm->module;
    for (u32 i = 0; i < m->global_count && i < vm->global_count; i++) {
        const TacGlobal *g = &m->globals[i];
        if (g->storage_size) {
            // A storage global without a block cannot be cleared, so the reset is refused.
            if (!vm->globals[i]) return false;
            memset(reinterpret_cast<void *>(vm->globals[i]), 0, static_cast<size_t>(g->storage_size));
        } else {
            vm->globals[i] = g->has_init ? g->init_value : 0;
        }
    }
    return true;
}

// Readies the state for another run while keeping its prepared code, frames, library cache and
// options. It refuses while frames are live. If the globals cannot be cleared it returns before
// the counters, error and flags are touched.
bool zirk_vm_reset(VmState *vm) {
    if (!vm || vm->depth > 0) return false;
    if (!clear_global_storage(vm)) return false;
    // Both counter pointers are dropped before the search, so none from the earlier run remains if
    // it finds nothing.
    vm->live_allocs = nullptr;
    vm->total_allocs = nullptr;
    vm_find_live_counter(vm);
    vm->trap_kind = 0;
    vm->instr_count = vm->iter_count = 0;
    vm->error = nullptr;
    vm->trapped = vm->expect_trap = vm->trap_caught = vm->test_aborted = false;
    vm->suspended = vm->park_requested = vm->trace_taken = false;
    vm->trace_count = 0;
    vm->budget_countdown = VM_BUDGET_STEP;
    vm->edge_countdown = 1;  // none set aside
    vm->edge_span = 0;
    vm->edge_wrap = false;
    return true;
}

// Gives the address of the global's word: the value itself for a plain global, the block's address
// for a storage global. The pointer stays good across zirk_vm_reset, which reuses the table.
u64 *zirk_vm_global_slot(VmState *vm, u32 index) {
    if (!vm || index >= vm->global_count || !vm->globals) return nullptr;
    return &vm->globals[index];
}

u32 zirk_vm_lib_count(VmState *vm) { return vm && vm->lib_cache ? vm->lib_cache->count : 0; }

// ---- runs ------------------------------------------------------------------

static u64 run_loop(VmState *vm, u32 base, VmFrame *f) {
    vm->run_depth++;
    // A run can start inside another on the same thread, so the node remembers the previous head
    // and puts it back afterwards.
    VmRunningNode node = {vm_root(vm), g_vm_running};
    g_vm_running = &node;
    u64 r = vm->checked ? vm_loop_checked(vm, base, f) : vm_loop_plain(vm, base, f);
    g_vm_running = node.next;
    vm->run_depth--;
    return r;
}

// Returns 0 on failure, which is also a valid result, so callers must look at vm->error. A
// function without blocks has no code to interpret and goes to call_extern without a frame.
u64 exec_fn(VmState *vm, u32 fn, const u64 *args, u32 argc) {
    TacModule *m = vm->module;
    if (fn >= m->fn_count) {
        vm_error(vm, "function index out of range");
        return 0;
    }
    if (m->fns[fn].block_count == 0) return call_extern(vm, &m->fns[fn], args, argc, nullptr, nullptr);
    // Read before the push: this is the depth at which the run is over. With 3 frames live the
    // base is 3 and the new frame is frames[3].
    u32 base = vm->depth;
    VmFrame *f = vm_push_frame(vm, fn, args, argc, nullptr);
    if (!f) return 0;
    return run_loop(vm, base, f);
}

u64 zirk_vm_call(VmState *vm, u32 fn, const u64 *args, u32 argc) {
    if (!vm) return 0;
    return exec_fn(vm, fn, args, argc);
}

// base_depth must be the depth below the suspended run's first frame. With base 2 and depth 5 the
// run goes on in frames[4]; if depth is already at the base there is nothing to continue and the
// result is 0.
u64 zirk_vm_resume(VmState *vm, u32 base_depth) {
    if (!vm) return 0;
    vm->suspended = false;
    if (vm->depth <= base_depth) return 0;
    return run_loop(vm, base_depth, vm->frames[vm->depth - 1]);
}

static bool fn_named(const TacFn *f, const char *name) {
    // Names carry a length, so it is compared before the bytes: "main2" has length 5 and does not
    // match "main".
    u32 n = static_cast<u32>(strlen(name));
    return f->name && f->name_len == n && memcmp(f->name, name, n) == 0;
}

void zirk_vm_run_inits(VmState *vm) {
    if (!vm) return;
    // More than one function may bear the name; they run in index order. The first error ends the
    // loop, and an error already pending keeps it from starting.
    for (u32 i = 0; i < vm->module->fn_count && !vm->error; i++) {
        const TacFn *f = &vm->module->fns[i];
        if (f->block_count && fn_named(f, "__zirk_init")) exec_fn(vm, i, nullptr, 0);
    }
}

static void run_finis(VmState *vm) {
    for (u32 i = 0; i < vm->module->fn_count; i++) {
        const TacFn *f = &vm->module->fns[i];
        if (f->block_count && fn_named(f, "__zirk_fini")) {
            exec_fn(vm, i, nullptr, 0);
            // Cleared after each function, so a failure in one neither stops the next nor reaches
            // the caller.
            vm->error = nullptr;
            vm->trapped = false;
        }
    }
}

// Gives main's own result on success, -1 when there is no main or a plain error occurred, and 101
// after a trap. An error in an initializer skips main and is reported the same way.
i64 zirk_vm_main(VmState *vm) {
    if (!vm) return -1;
    u32 main_fn = TAC_NONE;
    for (u32 i = 0; i < vm->module->fn_count; i++) {
        const TacFn *f = &vm->module->fns[i];
        if (f->block_count && fn_named(f, "main")) {
            main_fn = i;
            break;
        }
    }
    if (main_fn == TAC_NONE) {
        fprintf(stderr, "vm: no main function found\n");
        return -1;
    }
    // A failure leaves hot reload off: the program runs without it.
    if (vm->hot_ops && !vm->hot) vm->hot = vm_hot_create(vm, vm->hot_ops);
    zirk_vm_run_inits(vm);
    u64 r = 0;
    if (!vm->error) r = exec_fn(vm, main_fn, nullptr, 0);
    if (!vm->error) return static_cast<i64>(r);
    if (!vm->trapped) {
        fprintf(stderr, "vm error: %s\n", vm->error);
        return -1;
    }
    vm_report_trap(vm, vm->error);
    if (vm->trap_kind == VM_TRAP_FUEL)
        fprintf(stderr, "note: the program spent its fuel of %lld instructions (raise it with zirk run --fuel <n>)\n",
                static_cast<long long>(vm->fuel));
    return 101;
}

i64 zirk_vm_run(TacModule *m) {
    // Runs before the state exists, because creation sizes its tables from the module. It changes
    // the caller's module and is left out when default hot ops are set.
    if (m && !g_default_hot) tac_dce(m, nullptr);
    VmState *vm = zirk_vm_create(m, nullptr);
    if (!vm) return -1;
    i64 r = zirk_vm_main(vm);
    vm_destroy(vm);
    return r;
}

void vm_report_trap(VmState *vm, const char *text) {
    // The text is written past the stdio buffer, so anything buffered has to go out first to keep
    // the order.
    fflush(stderr);
    u64 len = strlen(text);
    vm_sys_write_err(text, len);
    if (!vm) return;
    // The library cache is looked up on the root state, so a trap in another state of the group
    // finds the same libraries.
    ExternLibCache *c = vm_root(vm)->lib_cache;
    if (!c) return;
    for (u32 i = 0; i < c->count; i++) {
        const ExternLib *l = &c->entries[i];
        // The name must be exactly "zirkrt100" or go on with a dot: "zirkrt100.dll" matches,
        // "zirkrt1001" does not. The search ends at the first match, even if that library lacks
        // the log function.
        if (l->name_len >= 9 && memcmp(l->name, "zirkrt100", 9) == 0 && (l->name_len == 9 || l->name[9] == '.')) {
            typedef i64 (*TrapLog)(const char *, i32);
            TrapLog fn = reinterpret_cast<TrapLog>(vm_sys_lib_sym(l->module, "__zirkrt_trap_log"));
            if (fn) fn(text, static_cast<i32>(len));
            return;
        }
    }
}

// Prints a failed test's text: a trap on standard output, an error on standard error.
static void print_failure(VmState *vm) {
    if (vm->trapped) {
        fflush(stdout);
        char buf[1024];
        int n = snprintf(buf, sizeof buf, "\n    %s", vm->error);
        // snprintf returns the length the full text would have had, so a longer one is clipped to
        // the 1023 characters that are really in buf.
        if (n > 0) vm_sys_write_out(buf, static_cast<u64>(n) < sizeof buf ? static_cast<u64>(n) : sizeof buf - 1);
    } else {
        fprintf(stderr, "  vm error: %s\n", vm->error);
    }
}

// Runs initializers, setup, test, teardown and finalizers on one state. A negative or out-of-range
// setup or teardown is skipped. The result is the test's own value, or -1 if any step up to
// teardown failed; finalizer errors do not count.
i64 zirk_vm_test(VmState *vm, i32 setup, u32 test, i32 teardown) {
    if (!vm) return -1;
    u32 n = vm->module->fn_count;
    if (test >= n || vm->module->fns[test].block_count == 0) return -1;
    zirk_vm_run_inits(vm);
    if (!vm->error && setup >= 0 && static_cast<u32>(setup) < n) exec_fn(vm, static_cast<u32>(setup), nullptr, 0);
    i64 r = 0;
    if (!vm->error) r = static_cast<i64>(exec_fn(vm, test, nullptr, 0));
    bool skip_teardown = false;
    if (vm->error) {
        r = -1;
        // An aborted test counts as failed but prints nothing here, and its teardown still runs.
        // Any other error is printed and skips the teardown.
        if (vm->test_aborted) {
            vm->error = nullptr;
            vm->test_aborted = false;
        } else {
            print_failure(vm);
            skip_teardown = true;
        }
    }
    if (!skip_teardown && teardown >= 0 && static_cast<u32>(teardown) < n) {
        vm->error = nullptr;
        exec_fn(vm, static_cast<u32>(teardown), nullptr, 0);
        if (vm->error) {
            r = -1;
            if (!vm->test_aborted) print_failure(vm);
        }
    }
    // Clears what the test left behind, so that the finalizers start without a pending error.
    vm->error = nullptr;
    vm->trapped = vm->expect_trap = vm->trap_caught = vm->test_aborted = false;
    vm_cb_release(vm);
    run_finis(vm);
    return r;
}

i64 zirk_vm_run_test(TacModule *m, i32 setup, u32 test, i32 teardown) {
    // A new state for each test, so globals and allocations counted by one test do not carry over
    // to the next.
    VmState *vm = zirk_vm_create(m, nullptr);
    if (!vm) return -1;
    i64 r = zirk_vm_test(vm, setup, test, teardown);
    vm_destroy(vm);
    return r;
}

i64 zirk_vm_run_fn(TacModule *m, u32 fn) { return zirk_vm_run_test(m, -1, fn, -1); }

// Returns an empty position when the frame has no prepared code or its pc is outside 1 to
// code_len.
SourcePos zirk_vm_frame_loc(VmState *vm, const VmFrame *f) {
    SourcePos z = {};
    if (!vm || !f || !vm->prepared_fns || f->fn_index >= vm->module->fn_count) return z;
    const VmPreparedFn *p = &vm->prepared_fns[f->fn_index];
    if (!(p->prepared & 1) || f->pc == 0 || f->pc > p->code_len) return z;
    // The pc is one past the instruction being run, so a pc of 1 names code[0].
    return p->code[f->pc - 1].pos;
}

// Looks at this state's frames only, not at those of other states in its group.
bool zirk_vm_fn_running(VmState *vm, u32 fn) {
    if (!vm) return false;
    for (u32 i = 0; i < vm->depth; i++)
        if (vm->frames[i]->fn_index == fn) return true;
    return false;
}

// The prepared table or a function's code changes under the live frames:
// their returns find the caller through the frame table again, and no frame
// made so far is taken to hold a function's presets.
static void forget_return_points(VmState *vm) {
    for (u32 i = 0; i < vm->depth; i++) vm->frames[i]->back_in = nullptr;
    for (u32 i = 0; i < vm->frame_cap && vm->frames; i++)
        if (vm->frames[i]) vm->frames[i]->kept = 0;
}

// Frees the function's code at once and zeroes its entry, so it counts as not prepared. No live
// frame may still be running fn, which zirk_vm_fn_running can tell; zirk_vm_retire_fn keeps the
// code for such frames.
void zirk_vm_forget_fn(VmState *vm, u32 fn) {
    if (!vm || !vm->prepared_fns || fn >= vm->module->fn_count) return;
    forget_return_points(vm);
    VmPreparedFn *p = &vm->prepared_fns[fn];
    vm_dealloc(vm, p->storage_offsets);
    vm_dealloc(vm, vm_code_block(p));
    memset(p, 0, sizeof *p);
}

// Call it after the module's fn_count has grown, with the count the table was made for. From 10 to
// 12, entries 0 to 9 are copied and 10 and 11 start zeroed. If the allocation fails the old table
// stays in place and the result is false.
bool zirk_vm_fns_grown(VmState *vm, u32 old_count) {
    if (!vm || !vm->prepared_fns) return true;
    u32 n = vm->module->fn_count;
    if (n <= old_count) return true;
    VmPreparedFn *t = static_cast<VmPreparedFn *>(vm_alloc_placed(vm, sizeof(VmPreparedFn) * static_cast<u64>(n), 0, false));
    if (!t) return false;
    memcpy(t, vm->prepared_fns, sizeof(VmPreparedFn) * old_count);
    vm_dealloc_placed(vm, vm->prepared_fns);
    forget_return_points(vm);
    memset(t + old_count, 0, sizeof(VmPreparedFn) * (n - old_count));
    // Prepared entries point into the module's function array, which may have moved as it grew, so
    // the pointers are taken anew.
    for (u32 i = 0; i < old_count; i++)
        if (t[i].prepared & 1) t[i].func = &vm->module->fns[i];
    vm->prepared_fns = t;
    return true;
}

// Moves the prepared code of a to index b, so live frames can finish in the old code while a is
// free to be prepared again. The old entry of b is overwritten without being freed, so b must not
// own any code.
void zirk_vm_retire_fn(VmState *vm, u32 a, u32 b) {
    if (!vm || !vm->prepared_fns || a >= vm->module->fn_count || b >= vm->module->fn_count) return;
    forget_return_points(vm);
    VmPreparedFn *t = vm->prepared_fns;
    t[b] = t[a];
    t[b].head_fn = b;  // the index the inline push gives the frames of its function
    if (t[b].prepared & 1) t[b].func = &vm->module->fns[b];
    // Zeroed but not freed: the blocks now belong to b, and a second owner would free them twice.
    memset(&t[a], 0, sizeof t[a]);
    // Live frames name functions by index, both their own and the one they are calling, so both
    // must follow the code to b.
    for (u32 i = 0; i < vm->depth; i++) {
        if (vm->frames[i]->fn_index == a) vm->frames[i]->fn_index = b;
        if (vm->frames[i]->callee == a) vm->frames[i]->callee = b;
    }
}
