// Records and routines the machine's own files share (not part of its API).
#pragma once

#include <cstddef>
#include <cstring>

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
// The block carries the runtime bridge allocator's mark. p is a block some
// allocator handed out (the process heap, a host allocator, the bridge).
bool vm_rt_marked(const void *p);
// The same test for any 8-aligned pointer; with `probe` set, a word in
// front of a page start is read through the platform layer, so a page with
// nothing mapped before it reads as unmarked.
bool vm_rt_mark_read(const void *p, bool probe);
// Reads of that word through the platform layer so far (a system call each).
u64 vm_rt_probe_count(void);
u64 vm_block_size(const VmState *vm, void *p);
// The bytes counted against the memory limit live in the root, shared by
// its clones: vm_mem_count adds n (of either sign) and gives the new total.
i64 vm_mem_count(VmState *vm, i64 n);
i64 vm_mem_total(VmState *vm);
// True, with the memory-limit trap pending, when n more bytes would put the
// machine over its limit (checked before a large block is made).
bool vm_mem_refuse(VmState *vm, u64 n, const SourcePos *pos);
// Releases a block of the program (string data, heap_free): uncounts a
// tagged block, frees it the way it was made, leaves bridge blocks alone.
void vm_release_block(VmState *vm, void *p);

// "trap: out of memory\n" (trap kind 3 under a host allocator).
void vm_out_of_memory(VmState *vm);
// A new string block of n + 1 bytes, counted in the bridge's counters and
// against the memory limit; null with a trap pending.
u8 *vm_new_string_block(VmState *vm, u64 n, const SourcePos *pos);
// True, with the string-limit trap pending, when n is over the limit.
bool vm_string_limit_hit(VmState *vm, u64 n, const SourcePos *pos);
// string_append of b to a in place; false with a trap pending.
bool vm_string_append(VmState *vm, StringDesc *a, const StringDesc *b, const SourcePos *pos);
// Decimal text of v, as signed when `is_signed`, into buf (at least 21
// bytes) with a NUL after it; gives the length.
u32 vm_decimal(char *buf, u64 v, bool is_signed);

u64 vm_loop_checked(VmState *vm, u32 base, VmFrame *f);
// The edges set aside for the checked loop's back edges go back to the
// budget, and those taken to the iteration count. With none set aside the
// count is 1 (0 just after a fused transfer refused an edge). Set aside
// beyond the budget (edge_wrap), those taken are ticks of a budget that
// counts VM_BUDGET_STEP down to 1 and starts again, as the slow way's does.
static inline void vm_edges_fold(VmState *vm) {
    if (vm->edge_span) {
        const i32 left = vm->edge_countdown > 1 ? vm->edge_countdown : 1;
        const i64 taken = vm->edge_span - left;
        if (vm->edge_wrap) {
            i64 b = (static_cast<i64>(vm->budget_countdown) - 1 - taken) % VM_BUDGET_STEP;
            if (b < 0) b += VM_BUDGET_STEP;
            vm->budget_countdown = static_cast<i32>(b) + 1;
        } else {
            vm->budget_countdown += left - 1;
        }
        vm->iter_count += taken;
    }
    vm->edge_countdown = 1;
    vm->edge_span = 0;
    vm->edge_wrap = false;
}
// Most edges a span sets aside beyond the budget.
constexpr i64 VM_EDGE_WRAP_SPAN = i64{1} << 30;
// Sets aside for back edges (nothing set aside now) `num`/8 of the budget
// that is more than one tick, no more than the iteration limit leaves: each
// then costs one counter, and the budget's hook and the limit are met by the
// slow way at the same edge or call as if every one were counted there.
// Without a hook the budget is seen only by the count it leaves, which the
// fold gives exactly: the span goes beyond it, up to the iteration limit.
// (A hook is set before a run; the loop reads it again after a C call,
// where host code could set one, and takes the slow way then.)
static inline void vm_edges_arm(VmState *vm, i32 num) {
    const bool wrap = !vm->budget_hook;
    i64 r = wrap ? VM_EDGE_WRAP_SPAN
                 : vm->budget_countdown > 1 ? static_cast<i64>(vm->budget_countdown - 1) * num / 8 : 0;
    if (vm->iter_limit) {
        const i64 left = vm->iter_limit - vm->iter_count;
        if (r > left) r = left > 0 ? left : 0;
    }
    if (!wrap) vm->budget_countdown -= static_cast<i32>(r);
    vm->edge_wrap = wrap;
    vm->edge_countdown = vm->edge_span = static_cast<i32>(r) + 1;
}
u64 vm_loop_plain(VmState *vm, u32 base, VmFrame *f);
// The plain loop's handler of every dense code: preparation stores each
// record's handler in its handler word in the plain copy, which the plain
// loop jumps through (positions are read from the unfused code).
const void *const *vm_plain_handlers();
// The checked loop's handlers (the instance without fuel), for its own copy.
const void *const *vm_checked_handlers();
// In the checked loop's copy, the top bit of a branch's byte offset: that way
// goes backwards (the handler taking it counts the edge). Offsets stay below
// it (see back_edge_records).
constexpr u32 VM_BACK_MARK = 0x80000000u;
// What a checked loop's branch handler knows of its branch's two ways: none
// goes backwards, only the true one, only the false one, both; or nothing,
// so it tests the marks (the handler of the code itself).
enum : u32 { VM_WAYS_FORWARD, VM_WAYS_TRUE_BACK, VM_WAYS_FALSE_BACK, VM_WAYS_BOTH_BACK, VM_WAYS_ANY };
// A branch code's handlers in the checked loop that know its ways (indexed
// by VM_WAYS_FORWARD .. VM_WAYS_BOTH_BACK); the code's own handler is the
// one of vm_checked_handlers. The group's branch is the first branch record
// at or after the group's first record.
struct VmWayHandlers {
    u32 op;  // the dense code
    const void *way[VM_WAYS_ANY];
};
// Those of the dense code `op`; null for a code without them.
const VmWayHandlers *vm_checked_way_handlers(u32 op);
// A constant operand kept in a plain copy's record: its position's word,
// which the plain copy does not read (see vm_plain_handlers).
static_assert(sizeof(SourcePos) == 8, "a position is one word");
inline u64 vm_record_const(const VmInstr *in) {
    u64 v;
    memcpy(&v, &in->pos, 8);
    return v;
}
inline void vm_set_record_const(VmInstr *in, u64 v) {
    memcpy(&in->pos, &v, 8);
}
// A copy's branch record keeps its true target's address in the same spare
// word, and a jump record its target's (each copy its own: a copy never
// moves once made), so the plain loop takes a loop's back edge by one load.
inline const VmInstr *vm_record_target(const VmInstr *in) {
    return reinterpret_cast<const VmInstr *>(vm_record_const(in));
}
// Whether a record of code `op` (the VM's code or its dense number) keeps
// its target so.
inline bool vm_keeps_target(u32 op, bool dense) {
    const u32 d = dense ? static_cast<u32>(TAC_VM_OP_BASE) - static_cast<u32>(TAC_OP_COUNT) : 0;
    op += d;
    return op == VM_FAST_BRANCH || op == VM_FAST_JUMP || (op >= VM_FUSE_JUMP_ADD_EQ_BR && op <= VM_FUSE_JUMP_ADD_GE_U_BR);
}
// The target's address of such a record of `copy`.
inline u64 vm_target_of(const VmInstr *copy, const VmInstr *in, bool dense) {
    const bool br = in->op + (dense ? static_cast<u32>(TAC_VM_OP_BASE) - static_cast<u32>(TAC_OP_COUNT) : 0) == VM_FAST_BRANCH;
    return reinterpret_cast<u64>(copy + (br ? in->dst / sizeof(VmInstr) : in->extra_reg));
}
u64 exec_fn(VmState *vm, u32 fn, const u64 *args, u32 argc);

u64 call_extern(VmState *vm, TacFn *fn, const u64 *args, u32 argc, const u32 *kinds, void *result);
// One C call by `sig`; false (nothing called) for more than 64 arguments or
// when the plan or argument area cannot be had or counted. `plan_at` is the
// call's place in the root's plan cache (vm_plan_of_fn / vm_plan_of_sig),
// or VM_PLAN_NONE for a signature made for this call alone.
bool vm_ffi_call(VmState *vm, u64 target, const TacCabiSig *sig, const u64 *args, const u32 *kinds,
                 u32 argc, void *result, u64 *out, i64 *in_c, u32 plan_at);

// Planned C calls kept for reuse. Each place (an extern function of the
// module, or a signature of the module's calls through pointers) holds a
// list of plans, one per argument count and extra kinds, pushed atomically
// and never changed once published, so workers share the root's cache.
enum : u32 {
    VM_PLAN_NONE = 0xFFFFFFFFu,
    VM_PLAN_LIST_MAX = 8,  // plans per place; calls beyond plan each time
};
struct VmPlanNode {
    VmPlanNode *next;
    u32 argc;
    u32 nkey;               // kinds that shaped the plan: extras, or all for a made signature
    u32 key[VM_MAX_ARGS];
    // 1 where the call takes its arguments in integer registers only, in
    // order, and gives an integer or nothing, 2 where it takes f64 ones in
    // vector registers in order and gives an f64: it is made as a plain C
    // call.
    u8 direct;
    // 1 where the call is direct (1) and no argument nor the result is
    // narrowed on the way (every kind a full word): the words go as they are.
    u8 wide;
    CabiPlan plan;
};
struct VmPlanCache {
    const TacModule *module;  // the cache follows the module and its code generation
    u32 gen;
    u32 fn_count, len;        // places: functions first, then signatures
    VmPlanNode **slots;
    // Per function (behind the slots, in their block): its plan by its own
    // fixed signature where that is a plain C call giving a scalar, once a
    // call of the resolved extern was made by it; null before.
    VmPlanNode **direct;
};
inline u32 vm_plan_of_fn(const TacModule *m, u32 fn) { return fn < m->fn_count ? fn : VM_PLAN_NONE; }
inline u32 vm_plan_of_sig(const TacModule *m, u32 sig_index) { return m->fn_count + sig_index; }
// For a root machine: the plan of a call of module extern `fn` by its own
// fixed signature with `argc` arguments, where an earlier call made it as a
// plain C call giving a scalar and found the extern's address (in *target);
// null otherwise (the general call resolves, plans or refuses). The same plan
// call_extern takes first, looked up without its setup. `in_module`: the
// caller knows fn is inside the module (a fused call's callee), which the
// cache's own count then is as well. A plan is published there only once
// the extern's address is in extern_addrs, whose entries are never cleared:
// the address is read without a test.
inline const VmPlanNode *vm_direct_plan(const VmState *vm, u32 fn, u32 argc, u64 *target, bool in_module = false) {
    const VmPlanCache *c = vm->plans;
    if (!c || c->module != vm->module || c->gen != vm->code_gen || (!in_module && fn >= c->fn_count)) return nullptr;
    const VmPlanNode *n = __atomic_load_n(&c->direct[fn], __ATOMIC_ACQUIRE);
    if (!n || n->argc != argc) return nullptr;
    *target = vm->extern_addrs[fn];
    return n;
}
// The C call by such a plan on the machine's own thread (no worker counts it).
u64 vm_direct_call_narrow(const VmPlanNode *n, u64 target, const TacCabiSig *sig, const u64 *args, u32 argc);
// The same where `args` holds at least six words (the machine's staging
// area), for extern `f`: a plan of full words passes the first six as they
// are, and an f64 plan the first four as f64s, in the caller; the words past
// argc go in registers the callee does not read.
inline u64 vm_direct_call(const VmPlanNode *n, u64 target, const TacFn *f, const u64 *args, u32 argc) {
    if (n->wide) {
        // (the common short lists without the loads of the words past them)
        if (argc <= 2) {
            typedef u64 (*Direct2Fn)(u64, u64);
            return reinterpret_cast<Direct2Fn>(target)(args[0], args[1]);
        }
        typedef u64 (*DirectFn)(u64, u64, u64, u64, u64, u64);
        return reinterpret_cast<DirectFn>(target)(args[0], args[1], args[2], args[3], args[4], args[5]);
    }
    if (n->direct == 2) {
        typedef double (*DirectF64Fn)(double, double, double, double);
        double d[4];
        memcpy(d, args, sizeof d);
        const double r = reinterpret_cast<DirectF64Fn>(target)(d[0], d[1], d[2], d[3]);
        u64 w;
        memcpy(&w, &r, 8);
        return w;
    }
    return vm_direct_call_narrow(n, target, f->cabi_sig, args, argc);
}
// ---- vm_prep.cpp and vm_prep_frame.cpp: preparation's shared facts
// Which operands an opcode reads as registers: bit 0 A, bit 1 B, bit 2 the
// extra register; bits 3 and 4: A or B only when its kind says register.
u8 vm_reg_reads(u32 op);
// An instruction after which the next one run may not be the next record:
// a transfer, a return, a call, a trap, a failure.
bool vm_ends_run(u32 op);
// The bytes of scratch storage an instruction's result takes (0: none).
u32 vm_instr_storage(const TacModule *m, const TacInstr *in);
// The registers each read of which is by the record right after the one
// that writes them; null (none) where a read is not known exactly.
u8 *vm_plan_passed(VmState *vm, const u32 *starts, const TacFn *f, const VmInstr *code, u32 fc, u32 rc);
// The registers a push must zero, into list[0..*count).
void vm_plan_zeroing(VmState *vm, const TacFn *f, const VmInstr *code, u32 fc, u32 rc, u32 *list, u32 *count);
// Whether the function's string storage may be left unzeroed by its push.
bool vm_storage_is_lazy(const TacModule *m, const TacFn *f, const VmInstr *code, u32 fc);
// The constants a push writes; the count, 0 without memory.
u32 vm_plan_presets(VmState *vm, const u32 *starts, const TacFn *f, const VmInstr *code, u32 fc, u32 rc,
                    u32 params, const u32 *zero, u32 zc, u32 *list, u32 *to, u32 *order, bool *entry_past);

// Sets up the root's cache for its module (at creation, and after a reload
// changed the module); false when out of memory.
bool vm_plans_init(VmState *root);
void vm_plans_free(VmState *root);

// Zeroed scratch of the C boundary (plans, argument areas, callback
// scratch), counted against the memory limit while it lives; null with the
// machine's error or trap pending.
void *vm_boundary_alloc(VmState *vm, u64 size);
void vm_boundary_free(VmState *vm, void *p);

bool vm_cb_is_slot(u64 addr, u32 *slot);
// Clears, under g_cb_lock, every slot this root holds, and frees its map.
void vm_cb_release(VmState *vm);

// Hot reload (vm_hot.cpp). The poll answers __zirkrt_hot_poll: 1 when new
// code was applied, 0 otherwise.
HotReloadState *vm_hot_create(VmState *vm, VmHotOps *ops);
void vm_hot_destroy(HotReloadState *st);
i64 vm_hot_poll(VmState *vm);
// Before a call of function `fn` while hot reload is on: true when the call
// is a component's `$alloc`, answered here (the block through `out`, or the
// machine's error); otherwise vm_hot_free sees its arguments first.
bool vm_hot_alloc(VmState *vm, u32 fn, void **out);
void vm_hot_free(VmState *vm, u32 fn, const u64 *args, u32 argc);

VmState *vm_clone(VmState *root);
void vm_worker_free(VmState *clone);
bool vm_worker_spawn(VmState *vm, u64 fn_addr, u64 arg, i64 *result);
[[noreturn]] void vm_foreign_trap(VmState *vm, const char *text);
// Creates the root's thread group on first need, under g_cb_lock.
VmThreadGroup *vm_group_get(VmState *root);
// A worker thread whose group is stopping ends here.
void vm_worker_check_stop(VmState *vm);

// Placed blocks: the machine's hot data (the loops' copies of the code, the
// frames and their registers) starts at a cache-line boundary chosen by the
// machine, not wherever the heap's history puts it, so that a program's
// speed does not move with allocations made before (the optimiser's, the
// program's own) and a record or a frame spans as few lines as it can.
// vm_alloc_placed gives a block of `size` bytes whose byte `lead` (a
// multiple of 8) starts a line; the allocation it comes from lies in front
// (its address in the word before the block), vm_placed_block gives it.
enum : u64 { VM_LINE = 64 };
void *vm_alloc_placed(VmState *vm, u64 size, u64 lead, bool zero);
inline void *vm_placed_block(void *p) {
    void *b = nullptr;
    if (p) memcpy(&b, static_cast<u8 *>(p) - 8, 8);
    return b;
}
inline void vm_dealloc_placed(VmState *vm, void *p) { vm_dealloc(vm, vm_placed_block(p)); }
// A placed block of `size` bytes (a multiple of 8) in the machine's frame
// region, byte `lead` at a line start: the frames, their registers and
// locals lie together in the order the depths were first reached, apart
// from the program's heap, at the same places in every run of a program.
// The word in front is null (the block goes with the region, which
// vm_region_release frees). Under a host allocator, whose blocks the
// embedding layer names one by one, a placed block of its own.
void *vm_frame_take(VmState *vm, u64 size, u64 lead, bool zero);
// The same for a root's prepared code: every function's copies lie
// together in the order they were prepared. A machine that reloads code
// (whose functions are prepared again and again) takes placed blocks.
void *vm_code_take(VmState *root, u64 size, u64 lead);
void vm_region_release(VmRegion *r);
// A placed block of the process heap (a machine's own record, made before
// the machine can allocate), not zeroed; free(vm_placed_block(p)) frees it.
void *vm_heap_placed(u64 size);

// The allocation that holds a prepared function's code: one spare record in
// front of `code` (so a loop may point at the record before the first), the
// code, the plain loop's copy and the checked loop's, each copy at a line
// start (see vm_alloc_placed). Null when there is none or it lies in the
// root's code region (freed with the region).
inline void *vm_code_block(VmPreparedFn *p) { return p->code ? vm_placed_block(p->code - 1) : nullptr; }

// The index in `code` of the plain copy's record i: the same index except
// where preparation moved preset records to the front of their block.
inline u32 vm_code_index(const VmPreparedFn *p, u32 i) { return p->plain_moved ? p->run_len[p->code_len + 1 + i] : i; }

// The prepared flag of a function, read without the group's lock: another
// thread may be preparing it (the flag is published after the form).
inline u8 vm_prepared_flag(const VmPreparedFn *p) { return __atomic_load_n(&p->prepared, __ATOMIC_ACQUIRE); }

// Clears what a frame for prepared function p must have clear and puts the
// arguments in (vm_frame_reset also sets the head words). Only the registers
// preparation found may be read before they are written are zeroed (the rest
// are written first on every path), the parameters get their argument or 0,
// the locals are zeroed when something may read them, and the storage unless
// preparation found every area written before use. `params` is at most the
// register count (the callers bound it). The volatile stores keep the
// compiler from calling memset for a few words.
// The preset registers' values, from their records (behind the zeroing
// list), a global's address as its fast code gives it.
__attribute__((always_inline)) inline void vm_frame_presets(const VmState *vm, volatile u64 *r, const VmPreparedFn *p) {
    const u32 pc = p->preset_count;
    if (__builtin_expect(pc == 0, 1)) return;
    const u32 *z = p->zero_regs + p->zero_count;
    for (u32 i = 0; i < pc; i++) {
        const VmInstr *c = &p->code[z[i]];
        u64 x = static_cast<u64>(c->a.value);
        if (c->op == VM_FAST_GLOBAL_ADDR)
            x = x < vm->global_count ? (c->b.value ? vm->globals[x] : reinterpret_cast<u64>(&vm->globals[x])) : 0;
        r[c->dst] = x;
    }
}

enum : u8 { VM_RESET_NO_PRESETS = 4 };
// The parameter count is read from *params_at only past the common cases
// of one argument (the inline push's way gives the prepared entry's own).
__attribute__((always_inline)) inline void vm_frame_fill(const VmState *vm, VmFrame *f, const VmPreparedFn *p, const u64 *args,
                                                         u32 argc, const u32 *params_at) {
    volatile u64 *r = f->regs;
    const u8 bare = p->reset_bare;
    // A call site of one argument (the count known where this is inlined)
    // into a function of one parameter that needs nothing cleared: the
    // common case without presets by one compare.
    if (__builtin_constant_p(argc) && argc == 1) {
        if (__builtin_expect(bare == (2 | VM_RESET_NO_PRESETS), 1)) {
            f->regs[0] = args[0];  // one word: no memset to keep away
            return;
        }
        if ((bare & 3) == 2) {
            r[0] = args[0];
            vm_frame_presets(vm, r, p);
            return;
        }
    }
    const u32 params = *params_at;
    // A call site of a short argument list into a function of as many
    // parameters that needs nothing cleared and has no presets.
    if (__builtin_constant_p(argc) && argc <= 3 && params == argc && bare >= VM_RESET_NO_PRESETS) {
        for (u32 i = 0; i < argc; i++) r[i] = args[i];
        return;
    }
    if (bare < VM_RESET_NO_PRESETS) vm_frame_presets(vm, r, p);
    if (!bare) {
        const u32 zc = p->zero_count, zl = p->zero_locals;
        const u32 *z = p->zero_regs;
        for (u32 i = 0; i < zc; i++) r[z[i]] = 0;
        volatile u64 *l = f->locals;
        for (u32 i = 0; i < zl; i++) l[i] = 0;
        if (!p->storage_lazy) {
            const u32 sw = p->storage_size / 8;
            if (sw <= 32) {  // storage sizes are multiples of 16 and the buffer 16-aligned
                volatile u64 *st = reinterpret_cast<u64 *>(f->storage);
                for (u32 i = 0; i < sw; i++) st[i] = 0;
            } else {
                memset(f->storage, 0, p->storage_size);
            }
        }
    }
    // A call site of a short argument list (the count known where this is
    // inlined) into a function of as many parameters: nothing to bound or clear.
    if (__builtin_constant_p(argc) && argc <= 3 && params == argc) {
        for (u32 i = 0; i < argc; i++) r[i] = args[i];
        return;
    }
    u32 n = argc < params ? argc : params;
    switch (n) {  // the common short argument lists without a loop
    case 3: r[2] = args[2]; [[fallthrough]];
    case 2: r[1] = args[1]; [[fallthrough]];
    case 1: r[0] = args[0]; [[fallthrough]];
    case 0: break;
    default:
        for (u32 i = 0; i < n; i++) r[i] = args[i];
        break;
    }
    for (u32 i = n; i < params; i++) r[i] = 0;
}

__attribute__((always_inline)) inline void vm_frame_reset(const VmState *vm, VmFrame *f, const VmPreparedFn *p, u32 fn,
                                                          const u64 *args, u32 argc, u32 params) {
    f->kept = 0;  // the registers may have been moved (grown) for this push
    vm_frame_fill(vm, f, p, args, argc, &params);  // the full reset of a push
    f->reg_count = p->reg_count;
    f->local_count = p->local_count;
    f->fn_index = fn;
    f->callee = 0;
    f->pc = 0;
    f->back_in = nullptr;
}

// A frame holds a function where its registers, locals and 16-byte units of
// storage are each at least the function's: three fields of 21 bits, one
// subtraction. Field i of a frame's room is 2^20 + SPAN - cap (the capacity
// taken as at most SPAN - 1), of a function's key SPAN - need + 1 (the need
// taken as at most SPAN, which then fits no frame); room - key is then
// 2^20 + need - cap - 1 in every field, in [0, 2^21) so that no field
// borrows from the next, and its top bit (the guard) is set just where need
// > cap. A key of 0 (a function not prepared) leaves every guard set.
enum : u64 { VM_FIT_GUARDS = (1ull << 20) | (1ull << 41) | (1ull << 62) };
static const u64 VM_FIT_SPAN = 1ull << 19;
inline u64 vm_fit_need(u64 n) { return VM_FIT_SPAN - (n < VM_FIT_SPAN ? n : VM_FIT_SPAN) + 1; }
inline u64 vm_fit_cap(u64 c) { return (1ull << 20) + VM_FIT_SPAN - (c < VM_FIT_SPAN - 1 ? c : VM_FIT_SPAN - 1); }
inline u64 vm_fit_key(u32 regs, u32 locals, u32 storage) {
    return vm_fit_need(regs) | vm_fit_need(locals) << 21 | vm_fit_need((static_cast<u64>(storage) + 15) / 16) << 42;
}
inline u64 vm_fit_room(const VmFrame *f) {
    return vm_fit_cap(f->reg_cap) | vm_fit_cap(f->local_cap) << 21 | vm_fit_cap(f->storage_cap / 16) << 42;
}

// A frame's registers are allocated behind one spare word, regs[-1]: the
// inline return writes a result to the register its call record names,
// TAC_NONE (-1 as an i32) standing for that word, without a test. The
// block is placed (see vm_alloc_placed) with regs[0] at a line start; this
// is its allocation (null while the frame has none, or where it lies in the
// frame region).
inline void *vm_regs_block(u64 *regs) { return regs ? vm_placed_block(regs - 1) : nullptr; }
// A frame is a placed block starting a line; this is its allocation (null
// in the frame region).
inline void *vm_frame_block(VmFrame *f) { return vm_placed_block(f); }

// The `deeper` of a frame with no frame made after it: its room and
// capacities fit no function, so the inline pushes refuse it by the tests
// they make of any frame. Never written.
extern VmFrame vm_frame_none;

// Frame grades: a frame of grade g has room for at least vm_grade_regs(g)
// registers, vm_grade_locals(g) locals and vm_grade_storage(g) bytes of
// storage. A function's rank is VM_FRAME_GRADES less the least grade that
// holds it (0 when none does, or while it is not prepared), a frame's room
// VM_FRAME_GRADES less the greatest grade it reaches (VM_FRAME_GRADES + 1
// when none): the frame holds the function where the rank is at least the
// room, one compare whichever function the frame held before.
// Frames are grown to their grade only this near the root, where functions
// of one depth take turns; a deep recursion keeps its frames at their own
// sizes (the subtraction holds them) instead of growing its memory.
enum : u32 { VM_FRAME_GRADES = 6, VM_GRADED_DEPTH = 1024 };
inline u32 vm_grade_regs(u32 g) { return 16u << g; }
inline u32 vm_grade_locals(u32 g) { return 2u << g; }
inline u32 vm_grade_storage(u32 g) { return 16u << g; }
inline u32 vm_fit_rank(u32 regs, u32 locals, u32 storage) {
    for (u32 g = 0; g < VM_FRAME_GRADES; g++)
        if (regs <= vm_grade_regs(g) && locals <= vm_grade_locals(g) && storage <= vm_grade_storage(g))
            return VM_FRAME_GRADES - g;
    return 0;
}
inline u32 vm_frame_room(const VmFrame *f) {
    for (u32 g = VM_FRAME_GRADES; g-- > 0;)
        if (f->reg_cap >= vm_grade_regs(g) && f->local_cap >= vm_grade_locals(g) && f->storage_cap >= vm_grade_storage(g))
            return VM_FRAME_GRADES - g;
    return VM_FRAME_GRADES + 1;
}

// vm_push_frame's common case for the plain loop of a root machine, which
// has its frame table and prepared table and whose callee index is inside
// the module: a prepared function, a frame already made at this depth and
// large enough, no limit in reach. Null sends the caller to vm_push_frame.
// A frame not yet made (the frame table's null entries, the one behind its
// last included) stands for the depth check.
// `p` is the function's prepared entry (the caller goes on with it).
// vm_push_frame_within is the same for a caller that has seen the machine
// has no memory limit.
// `f` is the frame at the depth (the running frame's `deeper`), or
// vm_frame_none where that frame is not yet made, which fits no function;
// `below` holds the stack bytes of the running frames (the running frame's
// stack_top), read only once the frame is found to fit.
// With `regs` given, the pushed frame's registers go there too (the caller
// need not read them back past the arguments' stores).
// A tail call (`deeper` false) gives `f`, the running frame, to the callee
// at the same depth; `below` is still that frame's own stack_top (the
// callee counts as one deeper against the stack limit), and the arguments
// are out of the frame already.
__attribute__((always_inline)) inline VmFrame *vm_push_frame_within(VmState *vm, VmFrame *f, const i64 *below,
                                                                    const VmPreparedFn *p, u32 fn, const u64 *args,
                                                                    u32 argc, u64 **regs = nullptr, bool deeper = true) {
    // A call site of two or three arguments (the count known where this is
    // inlined) into a function of as many parameters whose push writes the
    // arguments alone: the grade for all three (fit_rank_two, _three), the
    // fill the copies.
    if (__builtin_constant_p(argc) && argc >= 2 && argc <= 3 &&
        __atomic_load_n(argc == 2 ? &p->fit_rank_two : &p->fit_rank_three, __ATOMIC_ACQUIRE) >= f->room) {
        const i64 stack = *below + p->quick_cost;
        if (stack > VM_STACK_LIMIT) return nullptr;
        f->stack_top = stack;
        if (deeper) vm->depth++;
        f->last_fn = f->fn_index;
        memcpy(&f->reg_count, &p->reg_count, 16);
        u64 *r = f->regs;
        for (u32 i = 0; i < argc; i++) r[i] = args[i];
        if (regs) *regs = r;
        return f;
    }
    // The grades first (frames the full push made hold their grade), else
    // the capacities one by one in the subtraction (a frame of its
    // function's own size, a callee without a body, which fits none).
    if (__atomic_load_n(&p->fit_rank, __ATOMIC_ACQUIRE) < f->room &&
        ((f->fit_room - __atomic_load_n(&p->fit_key, __ATOMIC_ACQUIRE)) & VM_FIT_GUARDS))
        return nullptr;
    const u32 cost = p->quick_cost;  // over the stack limit when the storage is over its own
    const i64 stack = *below + cost;
    if (stack > VM_STACK_LIMIT) return nullptr;
    // The counts first: what the fill needs is then all that is live.
    f->stack_top = stack;
    if (deeper) vm->depth++;
    // reg_count, local_count, fn_index and pc from preparation's copy in
    // one move (the function's own index with them: the caller need not
    // keep `fn` in hand across the push); the callee field stays as it was.
    static_assert(offsetof(VmFrame, local_count) == offsetof(VmFrame, reg_count) + 4 &&
                      offsetof(VmFrame, fn_index) == offsetof(VmFrame, reg_count) + 8 &&
                      offsetof(VmFrame, pc) == offsetof(VmFrame, reg_count) + 12,
                  "the frame's head words follow one another");
    static_assert(offsetof(VmPreparedFn, local_count) == offsetof(VmPreparedFn, reg_count) + 4 &&
                      offsetof(VmPreparedFn, head_fn) == offsetof(VmPreparedFn, reg_count) + 8 &&
                      offsetof(VmPreparedFn, head_pc) == offsetof(VmPreparedFn, reg_count) + 12,
                  "the prepared entry's head words follow one another");
    (void)fn;  // p->head_fn
    f->last_fn = f->fn_index;
    memcpy(&f->reg_count, &p->reg_count, 16);
    vm_frame_fill(vm, f, p, args, argc, &p->param_regs);
    if (regs) *regs = f->regs;
    return f;
}

// The inline push of a call of one argument `arg`. Where the callee's
// one-argument rank (fit_rank_one, nonzero only for a function whose push
// of one argument writes that register alone) reaches the frame's room, the
// grade alone says the frame fits and the fill is that one store; else the
// push is vm_push_frame_within's. The frame's registers go to *regs (the
// caller need not read them back past the argument's store).
__attribute__((always_inline)) inline VmFrame *vm_push_frame_one(VmState *vm, VmFrame *f, const i64 *below,
                                                                 const VmPreparedFn *p, u64 arg, u64 **regs,
                                                                 bool deeper = true) {
    if (__builtin_expect(__atomic_load_n(&p->fit_rank_one, __ATOMIC_ACQUIRE) < f->room, 0)) {
        const u64 one[1] = {arg};
        return vm_push_frame_within(vm, f, below, p, p->head_fn, one, 1, regs, deeper);
    }
    const i64 stack = *below + p->quick_cost;
    if (stack > VM_STACK_LIMIT) return nullptr;
    f->stack_top = stack;
    if (deeper) vm->depth++;
    f->last_fn = f->fn_index;
    memcpy(&f->reg_count, &p->reg_count, 16);  // as vm_push_frame_within copies them
    u64 *r = f->regs;
    r[0] = arg;
    *regs = r;
    return f;
}

// The push of a call whose last two arguments, x and y, are in hand (at
// `at` and at + 1, the earlier ones staged in call_args): two or three
// arguments by the pushes of fixed counts, more from the staging area (the
// caller has staged x and y there too). `deeper` as for vm_push_frame_within.
__attribute__((always_inline)) inline VmFrame *vm_push_frame_last_two(VmState *vm, VmFrame *f, const i64 *below,
                                                                      const VmPreparedFn *p, u32 fn, i64 at, u64 x,
                                                                      u64 y, u64 **regs, bool deeper = true) {
    if (at == 0) {
        const u64 two[2] = {x, y};
        return vm_push_frame_within(vm, f, below, p, fn, two, 2, regs, deeper);
    }
    if (at == 1) {
        const u64 three[3] = {vm->call_args[0], x, y};
        return vm_push_frame_within(vm, f, below, p, fn, three, 3, regs, deeper);
    }
    return vm_push_frame_within(vm, f, below, p, fn, vm->call_args, static_cast<u32>(at) + 2, regs, deeper);
}

__attribute__((always_inline)) inline VmFrame *vm_push_frame_entry(VmState *vm, VmFrame *f, const i64 *below,
                                                                   const VmPreparedFn *p, u32 fn, const u64 *args,
                                                                   u32 argc) {
    if (vm->mem_limit || !f) return nullptr;  // (a frame-table entry not yet made)
    return vm_push_frame_within(vm, f, below, p, fn, args, argc);
}

__attribute__((always_inline)) inline VmFrame *vm_push_frame_running(VmState *vm, VmFrame *f, const i64 *below, u32 fn,
                                                                     const u64 *args, u32 argc) {
    return vm_push_frame_entry(vm, f, below, &vm->prepared_fns[fn], fn, args, argc);
}

// The same from anywhere: the table, the index, the mode and the machine
// are checked first.
__attribute__((always_inline)) inline VmFrame *vm_push_frame_quick(VmState *vm, u32 fn, const u64 *args, u32 argc) {
    if (!vm->prepared_fns || !vm->frames || fn >= vm->module->fn_count || vm->checked || (vm->root && vm->root != vm)) return nullptr;
    static const i64 none = 0;
    return vm_push_frame_running(vm, vm->frames[vm->depth], vm->depth ? &vm->frames[vm->depth - 1]->stack_top : &none, fn,
                                 args, argc);
}
