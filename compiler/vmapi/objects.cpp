// Component objects a host drives: spawning and despawning them in the
// instance's machine, handles of slot and generation, handler calls under the
// dispatch budget, dispatches by kinds text and flat dispatches through the
// generated `__dx_` wrappers.
#include <stdlib.h>
#include <string.h>

#include "vm/vm_internal.h"
#include "vmapi_int.h"

// This thread's string arguments of its next flat dispatch.
static thread_local char **g_dargs;
// Parallel to g_dargs: entry i holds the byte length of text i, and the one capacity g_darg_cap
// covers both arrays.
static thread_local i64 *g_darg_lens;
static thread_local u32 g_darg_count, g_darg_cap;

// Runs on each return path of __zirkvm_dispatch_flat, the refused ones too, so texts queued for
// one dispatch cannot turn up as arguments of the next.
static void empty_queue() {
    for (u32 i = 0; i < g_darg_count; i++) free(g_dargs[i]);
    g_darg_count = 0;
    // The last dispatch of a thread leaves nothing behind.
    free(g_dargs);
    free(g_darg_lens);
    g_dargs = nullptr;
    g_darg_lens = nullptr;
    g_darg_cap = 0;
}

// True while a host function runs (busy), while a handler call is under way (in_call), or while an
// entry function's run is started and not yet ended (run_state 1 with a machine). An instance
// holding components has run_state 3, so it counts as busy only during a call.
bool vmapi_busy(const ZirkvmInstance *in) { return in->busy || in->in_call || (in->run_state == 1 && in->vm); }

// A handle is the generation in the upper 32 bits and the slot index in the lower: generation 3 in
// slot 2 is 0x300000002. Generation 0 marks a free slot, so values up to 0xFFFFFFFF are refused at
// once; otherwise they would match an empty slot. A handle kept past its despawn fails because the
// slot holds 0 or a later generation.
static bool handle_ok(const ZirkvmInstance *in, u64 h) {
    if (h <= 0xFFFFFFFFull || !in->components || !in->vm) return false;
    u32 slot = static_cast<u32>(h & 0xFFFFFFFFull);
    return slot < in->slot_count && in->slots[slot].generation == static_cast<u32>(h >> 32);
}

static const TacComponentDesc *desc_of(const ZirkvmInstance *in, u32 k) {
    return in->module && k < in->module->component_count ? &in->module->components[k] : nullptr;
}

// Gives the function's index in the module, or -1 when the component has none, the index is out of
// range or the function has no blocks. Callers take -1 as "skip this step". The index `which` is
// not checked here and must be one of the CF_ values.
static i32 comp_fn(const ZirkvmInstance *in, u32 k, u32 which) {
    const TacComponentDesc *d = desc_of(in, k);
    if (!d) return -1;
    i32 f = d->fns[which];
    return f >= 0 && static_cast<u32>(f) < in->module->fn_count && in->module->fns[f].block_count ? f : -1;
}

// Indexes of the nine generated functions of a component descriptor.
enum : u32 { CF_ALLOC = 0, CF_FREE = 1, CF_INIT_VARS = 3, CF_DROP = 4, CF_INIT_PROPS = 5, CF_INIT_VIEW = 6, CF_MOUNT = 7, CF_UNMOUNT = 8 };

// Runs one function to completion on the instance's machine and leaves the machine callable
// whatever the outcome. On failure the error is moved into the instance, crashed is set and *out
// stays 0.
bool vmapi_handler_call(ZirkvmInstance *in, u32 fn, const u64 *args, u32 argc, bool budget, u64 *out) {
    VmState *vm = in->vm;
    if (out) *out = 0;
    if (!vm) return false;
    // The counters restart here, so one call's use does not count against the next call's limits.
    vm->iter_count = 0;
    vm->instr_count = 0;
    vm->budget_countdown = VM_BUDGET_STEP;
    // Only a call made with `budget` and a positive dispatch_budget gets a deadline. With
    // deadline_dispatch set, vmapi_time_check answers 2 instead of 1 once the time is over, which
    // ends the handler with a trap rather than suspending it.
    in->deadline_us = budget && in->dispatch_budget > 0 ? vmapi_now_us() + in->dispatch_budget : 0;
    in->deadline_dispatch = in->deadline_us != 0;
    in->park = 0;
    // While this is set, vmapi_busy refuses spawns, despawns and dispatches coming from a host
    // function that the handler calls, and vmapi_host_hook turns a park request into an error.
    in->in_call = 1;
    // The depth before the call, to which the machine is cut back after a failure.
    u32 base = vm->depth;
    u64 r = zirk_vm_call(vm, fn, args, argc);
    in->in_call = 0;
    in->deadline_us = 0;
    in->deadline_dispatch = 0;
    if (!vm->error && !vm->suspended) {
        if (out) *out = r;
        return true;
    }
    // A suspension without an error becomes one. The trace has to be taken while the handler's
    // frames still stand, so before the depth is cut back below.
    if (!vm->error) {
        if (vm->want_trace && !vm->trace_taken) vm_take_trace(vm);
        vm->error = "a handler was suspended";
    }
    // Must come before the resets: it reads the machine's error text, trap kind and trace, which
    // are cleared next.
    vmapi_take_error(in);
    in->crashed = 1;
    // The machine is made callable again: the handler's frames are dropped.
    vm->depth = base;
    vm->error = nullptr;
    vm->trapped = false;
    vm->suspended = false;
    vm->park_requested = false;
    vm->trap_kind = 0;
    vm->trace_taken = false;
    vm->trace_count = 0;
    return false;
}

// Finds the function named after the component, two underscores and the handler: component `Door`
// (4 bytes) and name `open` (4 bytes) give the 10 bytes `Door__open`. Returns its index, or -1.
// Answers are kept per component and name; they are indexes into the current module, and
// vmapi_end_objects discards them.
i32 vmapi_handler(ZirkvmInstance *in, u32 k, const char *name, u32 len) {
    const TacComponentDesc *d = desc_of(in, k);
    if (!d || len > 299) return -1;
    for (u32 i = 0; i < in->handler_count; i++) {
        const HandlerCacheEntry *e = &in->handlers[i];
        if (e->component == k && e->name_len == len && memcmp(e->name, name, len) == 0) return e->fn;
    }
    char full[700];
    u32 n = d->name_len + 2 + len;
    i32 found = -1;
    // A joined name that does not fit the buffer is not searched for and counts as not found.
    if (n < sizeof full) {
        memcpy(full, d->name, d->name_len);
        memcpy(full + d->name_len, "__", 2);
        memcpy(full + d->name_len + 2, name, len);
        const TacModule *m = in->module;
        for (u32 f = 0; f < m->fn_count; f++)
            if (m->fns[f].block_count && m->fns[f].name_len == n && memcmp(m->fns[f].name, full, n) == 0) {
                found = static_cast<i32>(f);
                break;
            }
    }
    // Misses are kept too: a host asking again and again costs one scan.
    if (vmapi_grow(reinterpret_cast<void **>(&in->handlers), &in->handler_cap, in->handler_count, sizeof(HandlerCacheEntry), 8)) {
        // When the copy or the growth fails, the answer is just not remembered; the caller still
        // gets it.
        char *copy = vmapi_dup(name, len);
        if (copy) in->handlers[in->handler_count++] = HandlerCacheEntry{k, copy, len, found};
    }
    return found;
}

// Frees the result strings of the last flat dispatch. The host's `out` row points straight at
// them, so they stay readable until the next flat dispatch that gets past its handle check, or
// until the objects end.
static void free_flat(ZirkvmInstance *in) {
    for (u32 i = 0; i < in->flat_count; i++) free(in->flat_strs[i]);
    free(in->flat_strs);
    free(in->flat_lens);
    in->flat_strs = nullptr;
    in->flat_lens = nullptr;
    in->flat_count = 0;
}

static void free_handlers(ZirkvmInstance *in) {
    for (u32 i = 0; i < in->handler_count; i++) free(in->handlers[i].name);
    free(in->handlers);
    in->handlers = nullptr;
    in->handler_count = in->handler_cap = 0;
}

// Ends one object: each end function still runs after one that failed.
static void end_object(ZirkvmInstance *in, u32 k, u64 obj, bool unmount) {
    // Free comes last because the functions before it still take the object as their argument.
    // Without `unmount` the loop starts at drop, for an object whose start functions did not
    // finish.
    const u32 order[3] = {CF_UNMOUNT, CF_DROP, CF_FREE};
    for (u32 i = unmount ? 0 : 1; i < 3; i++) {
        i32 f = comp_fn(in, k, order[i]);
        // A failure is not looked at: vmapi_handler_call has made the machine callable again, so
        // the next function can run.
        if (f >= 0) vmapi_handler_call(in, static_cast<u32>(f), &obj, 1, false, nullptr);
    }
}

void vmapi_free_view(ScriptView *v) {
    for (u32 i = 0; i < v->count; i++) {
        ViewNode *n = &v->nodes[i];
        free(n->widget);
        free(n->slot);
        for (u32 s = 0; s < n->nz; s++) free(n->strings ? n->strings[s] : nullptr);
        free(n->strings);
        free(n->values);
        for (u32 e = 0; e < n->event_count; e++) free(n->events[e].name);
        free(n->events);
    }
    free(v->nodes);
    // Zeroing the view makes a second call on it do nothing, which vmapi_end_objects relies on for
    // slots already despawned.
    memset(v, 0, sizeof *v);
}

// Ends the objects of all slots and drops what the host could still read from them. With
// end_handlers false, or without a machine, the end functions are not run and only the host-side
// records go.
void vmapi_end_objects(ZirkvmInstance *in, bool end_handlers) {
    for (u32 i = 0; i < in->slot_count; i++) {
        ComponentSlot *s = &in->slots[i];
        if (s->generation && end_handlers && in->vm) end_object(in, s->component, s->object, true);
        vmapi_free_view(&s->view);
    }
    free(in->slots);
    in->slots = nullptr;
    in->slot_count = in->slot_cap = in->free_from = 0;
    // From here handle_ok refuses every handle. The generation counter is left as it is, so
    // objects spawned later do not start again from the old handle values.
    in->components = 0;
    in->last_view = 0;
    vmapi_free_view(&in->building);
    free_handlers(in);
    free(in->dispatch_str);
    in->dispatch_str = nullptr;
    in->dispatch_str_len = 0;
    free_flat(in);
}

// Returns the new object's handle, or a negative code: -1 for no instance or no such component, -2
// for one that cannot be spawned, -3 when the machine or object cannot be made or memory runs out,
// -4 when busy and -5 when an initializer or start function fails.
extern "C" int64_t __zirkvm_spawn(ZirkvmInstance *in, const char *name, uint32_t len) {
    if (!in) return -1;
    if (vmapi_busy(in)) return -4;
    const TacModule *m = in->module;
    if (!m || !m->component_count) return -1;
    u32 k = 0;
    while (k < m->component_count && !(m->components[k].name_len == len && memcmp(m->components[k].name, name, len) == 0)) k++;
    if (k == m->component_count) return -1;
    if (!m->components[k].spawnable || comp_fn(in, k, CF_ALLOC) < 0) return -2;
    if (in->failed) return -5;
    in->crashed = 0;
    // The first object sets up the machine that later ones share. What an earlier run left is
    // ended first, because vmapi_make_vm fills in->vm and in->inits, which vmapi_end_run clears.
    if (!in->components) {
        vmapi_end_run(in);
        if (!vmapi_make_vm(in)) return in->failed ? -5 : -3;
        for (u32 i = 0; i < in->init_count; i++)
            if (!vmapi_handler_call(in, in->inits[i], nullptr, 0, false, nullptr)) {
                // Initializers that stopped halfway leave the program half set up, so the machine
                // is given up and `failed` turns later spawns away with -5 while it stays set.
                vmapi_end_run(in);
                in->failed = 1;
                return -5;
            }
        free(in->inits);
        in->inits = nullptr;
        in->init_count = in->init_pos = 0;
        // Set after the last initializer has succeeded; until then no handle is accepted and the
        // next spawn would start over.
        in->components = 1;
        in->run_state = 3;
    }
    u64 obj = 0;
    // An allocation function that returns 0 is treated like one that failed.
    if (!vmapi_handler_call(in, static_cast<u32>(comp_fn(in, k, CF_ALLOC)), nullptr, 0, false, &obj) || !obj) return -3;
    // Props come first, then the view function where the component has one, otherwise the
    // variables function, and mount last. A component lacking one of them skips that step.
    const u32 starts[3] = {CF_INIT_PROPS, comp_fn(in, k, CF_INIT_VIEW) >= 0 ? CF_INIT_VIEW : CF_INIT_VARS, CF_MOUNT};
    for (u32 i = 0; i < 3; i++) {
        i32 f = comp_fn(in, k, starts[i]);
        if (f < 0) continue;
        u64 args[2] = {obj, 0};
        if (!vmapi_handler_call(in, static_cast<u32>(f), args, starts[i] == CF_INIT_PROPS ? 2 : 1, false, nullptr)) {
            // Read before end_object, whose own calls may fail and overwrite err_kind. The object
            // is ended without unmount, since its mount did not complete.
            i64 kind = in->err_kind;
            end_object(in, k, obj, false);
            return kind == ZIRKVM_ERR_MEMORY ? -3 : -5;
        }
    }
    // The first free slot: a scan from the lowest one that may be free, so
    // that spawning many objects costs each the same.
    u32 slot = in->free_from;
    while (slot < in->slot_count && in->slots[slot].generation) slot++;
    // No free slot was found, so one is appended. The count rises only after the array has grown;
    // if it cannot grow, the object is already mounted and is ended with unmount.
    if (slot == in->slot_count) {
        if (!vmapi_grow(reinterpret_cast<void **>(&in->slots), &in->slot_cap, in->slot_count, sizeof(ComponentSlot), 16)) {
            end_object(in, k, obj, true);
            return -3;
        }
        in->slot_count++;
    }
    // On wrapping round, 0 is skipped because it marks a free slot.
    if (++in->generation == 0) in->generation = 1;
    // Keeps the rule that no slot below free_from is free: the scan passed only occupied ones and
    // this one is now taken.
    in->free_from = slot + 1;
    ComponentSlot *s = &in->slots[slot];
    memset(s, 0, sizeof *s);
    s->object = obj;
    s->component = k;
    s->generation = in->generation;
    return static_cast<int64_t>((static_cast<u64>(in->generation) << 32) | slot);
}

// Stale handles and busy instances are ignored without an error.
extern "C" void __zirkvm_despawn(ZirkvmInstance *in, uint64_t h) {
    if (!in || vmapi_busy(in) || !handle_ok(in, h)) return;
    u32 index = static_cast<u32>(h & 0xFFFFFFFFull);
    ComponentSlot *s = &in->slots[index];
    u64 obj = s->object;
    u32 k = s->component;
    // The slot is vacated before the end functions run, so the handle is already dead for a host
    // function they call. That is why obj and k are copied out first.
    s->generation = 0;
    // Only ever lowered here: with slots 0 to 4 in use and free_from 5, despawning 2 makes it 2,
    // and despawning 4 afterwards leaves it at 2.
    if (index < in->free_from) in->free_from = index;
    s->object = 0;
    vmapi_free_view(&s->view);
    if (in->last_view == h) in->last_view = 0;
    end_object(in, k, obj, true);
}

// The text returned is the module's own, not a copy. Null with length 0 stands for a handle that
// is no longer valid.
extern "C" const char *__zirkvm_type_of(ZirkvmInstance *in, uint64_t h, uint64_t *out_len) {
    if (out_len) *out_len = 0;
    if (!in || !handle_ok(in, h)) return nullptr;
    const TacComponentDesc *d = desc_of(in, in->slots[h & 0xFFFFFFFFull].component);
    if (!d) return nullptr;
    if (out_len) *out_len = d->name_len;
    return d->name;
}

// Records an error found by the dispatch code itself, replacing the last one. It has the trap kind
// and an empty file, and sets crashed just as a failing handler does.
static void fail_with(ZirkvmInstance *in, const char *msg) {
    vmapi_clear_error(in);
    in->err_kind = ZIRKVM_ERR_TRAP;
    in->err_message = vmapi_dup(msg, static_cast<i64>(strlen(msg)));
    in->err_file = vmapi_dup("", 0);
    in->crashed = 1;
}

// Meant for use right after a failed vmapi_handler_call, while err_kind still describes that call.
static int32_t call_failed(const ZirkvmInstance *in) {
    return in->err_kind == ZIRKVM_ERR_DISPATCH_TIME ? ZIRKVM_DISPATCH_TIME : ZIRKVM_DISPATCH_FAILED;
}

// `kinds` holds `count` characters: one per argument, then one for the result. An 's' argument
// takes two entries of `values`, its address and length; other kinds take one. With kinds "sis"
// and values {p, 5, 7}, count is 3 and the handler gets the object, a string of 5 bytes and 7.
extern "C" int32_t __zirkvm_dispatch(ZirkvmInstance *in, uint64_t h, const char *name, uint32_t len, const char *kinds,
                                     uint64_t count, const uint64_t *values) {
    if (!in) return ZIRKVM_DISPATCH_BAD_HANDLE;
    if (vmapi_busy(in)) return ZIRKVM_DISPATCH_BUSY;
    if (!handle_ok(in, h)) return ZIRKVM_DISPATCH_BAD_HANDLE;
    in->crashed = 0;
    in->dispatch_word = 0;
    // The previous result goes here, so a pointer from __zirkvm_dispatch_string lasts until the
    // next dispatch that passes the busy and handle checks.
    free(in->dispatch_str);
    in->dispatch_str = nullptr;
    in->dispatch_str_len = 0;
    // 65 allows 64 arguments plus the result's kind, which is what the arrays below can hold.
    if (count == 0 || count > 65 || !kinds || (count > 1 && !values)) {
        fail_with(in, "a dispatch's kinds are malformed");
        return ZIRKVM_DISPATCH_FAILED;
    }
    ComponentSlot *s = &in->slots[h & 0xFFFFFFFFull];
    i32 fn = vmapi_handler(in, s->component, name, len);
    // An unknown handler is reported by its code alone: no error text is set and crashed stays 0.
    if (fn < 0) return ZIRKVM_DISPATCH_NOT_FOUND;
    const TacFn *f = &in->module->fns[fn];
    // The two counts are comparable because the handler's first parameter is the object, while the
    // last kind is the result's: both are one more than the arguments.
    if (f->param_count != count) {
        char msg[600];
        snprintf(msg, sizeof msg, "the handler of dispatch '%.*s' takes %u argument(s), the dispatch gives %u",
                 static_cast<int>(len > 300 ? 300 : len), name, f->param_count ? f->param_count - 1 : 0,
                 static_cast<unsigned>(count - 1));
        fail_with(in, msg);
        return ZIRKVM_DISPATCH_FAILED;
    }
    u64 words[65];
    StringDesc strs[64];
    bool is_str[64];
    words[0] = s->object;
    u32 v = 0;
    for (u32 j = 1; j < count; j++) {
        is_str[j - 1] = kinds[j - 1] == 's';
        if (is_str[j - 1]) {
            const char *p = reinterpret_cast<const char *>(values[v]);
            i64 n = static_cast<i64>(values[v + 1]);
            v += 2;
            if (!vmapi_new_string(in->vm, p, p ? n : 0, &strs[j - 1])) {
                // Drops just the strings made before this one; entry j - 1 was not made.
                for (u32 q = 1; q < j; q++)
                    if (is_str[q - 1]) zirk_vm_string_drop(in->vm, &strs[q - 1]);
                fail_with(in, "out of memory");
                return ZIRKVM_DISPATCH_FAILED;
            }
            // The handler receives the descriptor's address, so strs has to outlive the call.
            words[j] = reinterpret_cast<u64>(&strs[j - 1]);
        } else {
            words[j] = values[v++];
        }
    }
    u64 r = 0;
    bool ok = vmapi_handler_call(in, static_cast<u32>(fn), words, static_cast<u32>(count), true, &r);
    // Comes before the check of ok, so the argument strings are dropped after a failed call as
    // well.
    for (u32 j = 1; j < count; j++)
        if (is_str[j - 1]) zirk_vm_string_drop(in->vm, &strs[j - 1]);
    if (!ok) return call_failed(in);
    if (kinds[count - 1] == 's') {
        StringDesc *sd = reinterpret_cast<StringDesc *>(r);
        if (sd) {
            // The host gets its own copy, so the machine's string can be dropped right away. A
            // null result leaves dispatch_str null, which the host can tell from an empty text.
            in->dispatch_str = vmapi_dup(reinterpret_cast<const char *>(sd->data), sd->len > 0 ? sd->len : 0);
            in->dispatch_str_len = in->dispatch_str && sd->len > 0 ? static_cast<u64>(sd->len) : 0;
            zirk_vm_string_drop(in->vm, sd);
        }
    } else {
        in->dispatch_word = r;
    }
    return ZIRKVM_DISPATCH_DONE;
}

// Zero after a dispatch that failed or gave a string, as the word is cleared at its start.
extern "C" uint64_t __zirkvm_dispatch_result(ZirkvmInstance *in) { return in ? in->dispatch_word : 0; }

extern "C" const char *__zirkvm_dispatch_string(ZirkvmInstance *in, uint64_t *out_len) {
    if (out_len) *out_len = in && in->dispatch_str ? in->dispatch_str_len : 0;
    return in ? in->dispatch_str : nullptr;
}

// Tells a handler or argument failure from a plain refusal. Busy and bad-handle answers return
// before the flag is cleared, so they leave the earlier value standing.
extern "C" int32_t __zirkvm_dispatch_crashed(ZirkvmInstance *in) { return in && in->crashed ? 1 : 0; }

// In microseconds, applied to the handler of each dispatch and not to the start and end functions
// of objects. Zero or less removes the limit and is stored as 0.
extern "C" int64_t __zirkvm_set_dispatch_budget(ZirkvmInstance *in, int64_t budget) {
    if (!in) return 0;
    in->dispatch_budget = budget > 0 ? budget : 0;
    return in->dispatch_budget;
}

// Queues a copy of the text for this thread's next flat dispatch and returns its position counted
// from 1, or 0 when the queue could not grow. Strings are matched by order, so a text that could
// not be copied still takes its place, as an empty one.
extern "C" int64_t __zirkvm_dispatch_arg(const char *text, int64_t len) {
    if (g_darg_count >= g_darg_cap) {
        u32 nc = g_darg_cap ? g_darg_cap * 2 : 8;
        char **a = static_cast<char **>(realloc(g_dargs, nc * sizeof(char *)));
        if (!a) return 0;
        // Stored at once, because realloc has already released the old block. The capacity changes
        // only after both arrays have grown, so if the second fails, the old capacity still holds
        // for both.
        g_dargs = a;
        i64 *b = static_cast<i64 *>(realloc(g_darg_lens, nc * sizeof(i64)));
        if (!b) return 0;
        g_darg_lens = b;
        g_darg_cap = nc;
    }
    if (len < 1 || !text) len = 0;
    char *copy = vmapi_dup(text, len);
    g_dargs[g_darg_count] = copy;
    g_darg_lens[g_darg_count] = copy ? len : 0;
    return ++g_darg_count;
}


// Calls the handler's wrapper with rows of plain slots, taking string arguments from the thread's
// queue. `out` receives nres words, then an address and a length per result string: with nres 2
// and nres_str 1, the string is at out[2] and out[3].
extern "C" int32_t __zirkvm_dispatch_flat(ZirkvmInstance *in, uint64_t h, const char *name, uint32_t len, const int64_t *args,
                                          uint64_t slot_count, int64_t nstr, int64_t *out, int64_t nres, int64_t nres_str) {
    if (!in || vmapi_busy(in) || !handle_ok(in, h)) {
        int32_t r = in && vmapi_busy(in) ? ZIRKVM_DISPATCH_BUSY : ZIRKVM_DISPATCH_BAD_HANDLE;
        empty_queue();
        return r;
    }
    in->crashed = 0;
    free_flat(in);
    if (nstr < 0) nstr = 0;
    if (nres < 0) nres = 0;
    if (nres_str < 0) nres_str = 0;
    // Cleared before the call, so after a failure the host reads zeros and null strings instead of
    // old values.
    if (out) memset(out, 0, static_cast<size_t>(nres + 2 * nres_str) * sizeof(int64_t));
    char wrapper[310];
    if (len > 299) {
        empty_queue();
        return ZIRKVM_DISPATCH_NOT_FOUND;
    }
    memcpy(wrapper, "__dx_", 5);
    memcpy(wrapper + 5, name, len);
    ComponentSlot *s = &in->slots[h & 0xFFFFFFFFull];
    // vmapi_handler refuses names above 299 bytes and the prefix counts, so a handler name of more
    // than 294 bytes ends as not found.
    i32 fn = vmapi_handler(in, s->component, wrapper, len + 5);
    if (fn < 0) {
        empty_queue();
        return ZIRKVM_DISPATCH_NOT_FOUND;
    }
    // The host's rows must be the wrapper's: it reads and writes as many
    // slots as its types take, whatever the host passed.
    char sizes_name[310];
    memcpy(sizes_name, "__dxn_", 6);
    memcpy(sizes_name + 6, name, len);
    i32 sizes = vmapi_handler(in, s->component, sizes_name, len + 6);
    u64 packed = 0;
    // The companion function is called without a budget and returns the four row sizes in one
    // word, 16 bits each from the lowest: 0x0001000300010002 means 2 argument slots, 1 string, 3
    // result slots and 1 string result.
    bool sized = sizes >= 0 && vmapi_handler_call(in, static_cast<u32>(sizes), &s->object, 1, false, &packed);
    u64 want[4] = {packed & 0xFFFF, packed >> 16 & 0xFFFF, packed >> 32 & 0xFFFF, packed >> 48};
    if (!sized || want[0] != slot_count || (want[0] && !args) || static_cast<i64>(want[1]) != nstr || static_cast<i64>(want[2]) != nres ||
        static_cast<i64>(want[3]) != nres_str) {
        char msg[700];
        if (!sized) snprintf(msg, sizeof msg, "the flat dispatch of '%.*s' has no record sizes", static_cast<int>(len), name);
        else
            snprintf(msg, sizeof msg,
                     "the flat dispatch of '%.*s' takes %llu argument slot(s), %llu string(s), %llu result slot(s) and %llu string "
                     "result(s); the host gave %llu, %lld, %lld and %lld",
                     static_cast<int>(len), name, static_cast<unsigned long long>(want[0]), static_cast<unsigned long long>(want[1]),
                     static_cast<unsigned long long>(want[2]), static_cast<unsigned long long>(want[3]),
                     static_cast<unsigned long long>(slot_count), static_cast<long long>(nstr), static_cast<long long>(nres),
                     static_cast<long long>(nres_str));
        fail_with(in, msg);
        empty_queue();
        return ZIRKVM_DISPATCH_FAILED;
    }
    // Small rows live on the stack; larger ones on the heap.
    StringDesc sargs_local[8], rs_local[8];
    i64 rw_local[16];
    bool heap = nstr > 8 || nres > 16 || nres_str > 8;
    StringDesc *sargs = sargs_local, *rs = rs_local;
    i64 *rw = rw_local;
    if (heap) {
        sargs = static_cast<StringDesc *>(calloc(static_cast<size_t>(nstr ? nstr : 1), sizeof(StringDesc)));
        rw = static_cast<i64 *>(calloc(static_cast<size_t>(nres ? nres : 1), sizeof(i64)));
        rs = static_cast<StringDesc *>(calloc(static_cast<size_t>(nres_str ? nres_str : 1), sizeof(StringDesc)));
    } else {
        memset(sargs_local, 0, sizeof sargs_local);
        memset(rs_local, 0, sizeof rs_local);
        memset(rw_local, 0, sizeof rw_local);
    }
    // Reached only with heap rows, as the local arrays have addresses that are not null; so the
    // frees act on calloc's blocks or on null.
    if (!sargs || !rw || !rs) {
        free(sargs);
        free(rw);
        free(rs);
        fail_with(in, "out of memory");
        empty_queue();
        return ZIRKVM_DISPATCH_FAILED;
    }
    // Borrowed: the machine reads the queued texts and never frees them.
    for (i64 i = 0; i < nstr && static_cast<u32>(i) < g_darg_count; i++) {
        sargs[i].data = reinterpret_cast<u8 *>(g_dargs[i]);
        sargs[i].len = g_dargs[i] ? g_darg_lens[i] : 0;
        sargs[i].cap = 0;
    }
    static const i64 none = 0;
    // The wrapper takes five words: the object, then the argument slots, argument strings, result
    // slots and result strings. `none` gives it a readable address when the host passed no
    // arguments.
    u64 words[5] = {s->object, reinterpret_cast<u64>(args ? args : &none), reinterpret_cast<u64>(sargs),
                    reinterpret_cast<u64>(rw), reinterpret_cast<u64>(rs)};
    bool ok = vmapi_handler_call(in, static_cast<u32>(fn), words, 5, true, nullptr);
    int32_t result = ZIRKVM_DISPATCH_DONE;
    if (ok) {
        if (out) memcpy(out, rw, static_cast<size_t>(nres) * sizeof(int64_t));
        if (nres_str) {
            in->flat_strs = static_cast<char **>(calloc(static_cast<size_t>(nres_str), sizeof(char *)));
            in->flat_lens = static_cast<u64 *>(calloc(static_cast<size_t>(nres_str), sizeof(u64)));
            if (in->flat_strs && in->flat_lens) {
                // Set once both arrays exist, because free_flat walks flat_strs up to this count.
                in->flat_count = static_cast<u32>(nres_str);
                for (i64 i = 0; i < nres_str; i++) {
                    i64 n = rs[i].len > 0 ? rs[i].len : 0;
                    in->flat_strs[i] = vmapi_dup(reinterpret_cast<const char *>(rs[i].data), n);
                    in->flat_lens[i] = in->flat_strs[i] ? static_cast<u64>(n) : 0;
                    if (out) {
                        out[nres + 2 * i] = reinterpret_cast<int64_t>(in->flat_strs[i]);
                        out[nres + 2 * i + 1] = static_cast<int64_t>(in->flat_lens[i]);
                    }
                }
            } else {
                free_flat(in);
            }
        }
    } else {
        result = call_failed(in);
    }
    // Runs after a failed call too, since the wrapper may have written some results before it
    // stopped. Rows it did not reach are still zeroed.
    for (i64 i = 0; i < nres_str; i++) zirk_vm_string_drop(in->vm, &rs[i]);
    if (heap) {
        free(sargs);
        free(rw);
        free(rs);
    }
    // Only now may the queued texts go: sargs pointed at them throughout the call.
    empty_queue();
    return result;
}
