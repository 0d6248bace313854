// Running scripts under a time budget, the last error and its trace, host
// calls and the helpers a host function may call, and destroying instances.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vm/vm_internal.h"
#include "vmapi_int.h"

void vmapi_clear_error(ZirkvmInstance *in);

static thread_local ZirkvmInstance *g_current;
ZirkvmInstance *vmapi_current() { return g_current; }
ZirkvmInstance *vmapi_set_current(ZirkvmInstance *in) {
    ZirkvmInstance *p = g_current;
    g_current = in;
    return p;
}

// ---- the machine of an instance ---------------------------------------------------------

// A machine calls the allocator it was made with, even after the instance
// was given another (or none): its blocks go back where they came from.
static void *host_alloc(void *user, u64 size) {
    MachineAllocator *a = static_cast<MachineAllocator *>(user);
    return a->alloc_fn(a->alloc_user, a->shared, size, 16);
}
static void host_free(void *user, void *block, u64 size) {
    MachineAllocator *a = static_cast<MachineAllocator *>(user);
    a->free_fn(a->free_user, a->shared, block, size);
}
// Without a host allocator the C heap serves, still through the machine's
// block list: every block of a run is freed with its machine, also the ones
// a trap abandoned in the frames it unwound.
static void *heap_alloc(void *, u64 size) { return malloc(size ? size : 1); }
static void heap_free(void *, void *block, u64) { free(block); }

void vmapi_drop_spare(ZirkvmInstance *in) {
    if (in->spare_vm) zirk_vm_destroy(in->spare_vm);
    in->spare_vm = nullptr;
    in->spare_mark = nullptr;
    in->spare_module = nullptr;
}

// Nothing of component objects, views or dispatch results is held: a run
// of an entry function that made none has nothing for vmapi_end_objects.
static bool objects_idle(const ZirkvmInstance *in) {
    return !in->components && !in->slots && !in->slot_count && !in->last_view && !in->building.nodes &&
           !in->building.count && !in->handlers && !in->handler_count && !in->dispatch_str && !in->flat_strs &&
           !in->flat_lens && !in->flat_count;
}

void vmapi_end_run(ZirkvmInstance *in) {
    // Objects go with their machine, without their end handlers.
    if (!objects_idle(in)) vmapi_end_objects(in, false);
    if (in->vm) {
        // Everything the run made is freed now; the machine itself, with
        // its prepared functions, waits for the next start of this program.
        // A host allocator gets every block back at the end of each run, as
        // a host that frees its pool between runs expects. The record of the
        // block list stays: it is this machine's since it was taken.
        if (in->spare_vm) zirk_vm_destroy(in->spare_vm);
        in->spare_vm = nullptr;
        // (The machine's own allocator says how it was made: the allocator
        // may have changed since.)
        if (in->vm->host_alloc == heap_alloc && zirk_vm_embed_rewind(in->vm, &in->spare_mark)) {
            in->spare_vm = in->vm;
            in->spare_module = in->module;
        } else {
            zirk_vm_destroy(in->vm);
            in->spare_mark = nullptr;
            in->spare_module = nullptr;
        }
    }
    in->vm = nullptr;
    if (in->vm_allocator) free(in->vm_allocator);
    in->vm_allocator = nullptr;
    in->run_state = 0;
    if (in->inits) free(in->inits);
    in->inits = nullptr;
    in->init_count = in->init_pos = 0;
}

bool vmapi_make_vm(ZirkvmInstance *in) {
    VmState *vm = nullptr;
    // A spare is always a machine on the C heap: not one for a host allocator
    // given since.
    if (in->spare_vm && in->spare_module == in->module && !in->has_allocator) {
        vm = in->spare_vm;
        in->spare_vm = nullptr;
        in->spare_module = nullptr;
    } else {
        vmapi_drop_spare(in);
        MachineAllocator *a = nullptr;
        if (in->has_allocator) {
            a = static_cast<MachineAllocator *>(malloc(sizeof(MachineAllocator)));
            if (!a) return false;
            a->alloc_fn = in->alloc_fn;
            a->free_fn = in->free_fn;
            a->alloc_user = in->alloc_user;
            a->free_user = in->free_user;
            a->shared = in->shared;
        }
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.host_alloc = a ? host_alloc : heap_alloc;
        o.host_free = a ? host_free : heap_free;
        o.alloc_user = a;
        o.optimize = true;
        // Libraries a script links are looked for beside this library.
        const char *home = vmapi_home_dir();
        o.lib_dir = home;
        o.lib_dir_len = static_cast<u32>(strlen(home));
        o.home_dir = home;
        vm = zirk_vm_create(in->module, &o);
        if (!vm) {
            free(a);
            return false;
        }
        free(in->vm_allocator);  // none: a machine's record goes with it
        in->vm_allocator = a;
    }
    vm->host_hook = vmapi_host_hook;
    vm->host_instance = in;
    vm->want_trace = true;
    vm->checked = true;
    vm->budget_hook = vmapi_time_check;
    vm->budget_countdown = 256;
    const i64 *l = in->context->limits;
    vm->mem_limit = l[0];
    vm->depth_limit = l[1];
    vm->iter_limit = l[2];
    vm->fuel = l[3];
    vm->string_limit = l[4];
    vm->threads = false;
    in->vm = vm;
    TacModule *m = in->module;
    if (in->init_list_module != m) {
        free(in->init_list);
        in->init_list = nullptr;
        in->init_list_count = 0;
        in->init_list_module = nullptr;
        u32 n = 0;
        for (u32 i = 0; i < m->fn_count; i++)
            if (m->fns[i].block_count && m->fns[i].name_len == 11 && memcmp(m->fns[i].name, "__zirk_init", 11) == 0) n++;
        in->init_list = n ? static_cast<u32 *>(malloc(n * sizeof(u32))) : nullptr;
        if (in->init_list)
            for (u32 i = 0; i < m->fn_count; i++)
                if (m->fns[i].block_count && m->fns[i].name_len == 11 && memcmp(m->fns[i].name, "__zirk_init", 11) == 0)
                    in->init_list[in->init_list_count++] = i;
        // Memory that ran out stops the list there, as at every start.
        if (!n || in->init_list) in->init_list_module = m;
    }
    u32 n = in->init_list_count;
    in->inits = n ? static_cast<u32 *>(malloc(n * sizeof(u32))) : nullptr;
    in->init_count = in->inits ? n : 0;
    if (in->inits) memcpy(in->inits, in->init_list, n * sizeof(u32));
    return true;
}

// Whether n bytes are equal, with loads that stay inside them: words that
// may overlap at the end instead of a loop over the bytes.
static inline bool same_bytes(const char *a, const char *b, u32 n) {
    if (n >= 8) {
        u64 x, y;
        for (u32 i = 0; i + 8 <= n; i += 8) {
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        memcpy(&x, a + n - 8, 8);
        memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        u32 x0, y0, x1, y1;
        memcpy(&x0, a, 4);
        memcpy(&y0, b, 4);
        memcpy(&x1, a + n - 4, 4);
        memcpy(&y1, b + n - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (u32 i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

extern "C" int32_t __zirkvm_instance_start(ZirkvmInstance *in, const char *fn, uint32_t fn_len) {
    if (!in || in->busy || !in->module) return ZIRKVM_START_NO_PROGRAM;
    TacModule *m = in->module;
    u32 found = TAC_NONE;
    // A host that starts the same function again finds it first try; the
    // root's function names are unique, so the first match is the one.
    u32 last = in->last_start_fn;
    if (in->last_start_module == m && last < m->fn_count && m->fns[last].name_len == fn_len && fn &&
        same_bytes(m->fns[last].name, fn, fn_len))
        found = last;
    for (u32 i = m->root_fn_first; found == TAC_NONE && i < m->root_fn_first + m->root_fn_count && i < m->fn_count; i++) {
        TacFn *f = &m->fns[i];
        if (f->block_count && !f->owner && f->name_len == fn_len && memcmp(f->name, fn, fn_len) == 0) {
            found = i;
            in->last_start_fn = i;
            in->last_start_module = m;
        }
    }
    if (found == TAC_NONE) return ZIRKVM_START_NO_FUNCTION;
    TacFn *f = &m->fns[found];
    if (f->param_count > 0 || (f->ret_kind != RK_VOID && f->ret_kind != RK_I32)) return ZIRKVM_START_BAD_SIGNATURE;
    // A run that ended went with its machine already: nothing is left to end.
    if (in->vm || in->inits) vmapi_end_run(in);
    if (in->err_message || in->err_file || in->trace || in->err_kind) vmapi_clear_error(in);
    if (!vmapi_make_vm(in)) return ZIRKVM_START_NO_PROGRAM;
    in->entry = found;
    in->entry_i32 = f->ret_kind == RK_I32;
    in->init_pos = 0;
    in->run_state = 1;
    return ZIRKVM_START_READY;
}

int vmapi_time_check(VmState *vm) {
    ZirkvmInstance *in = static_cast<ZirkvmInstance *>(vm->host_instance);
    if (!in || vm->run_depth > 1 || in->deadline_us == 0) return 0;
    // A handler call's deadline ends it with a trap: a handler is never suspended.
    if (vmapi_now_us() < in->deadline_us) return 0;
    return in->deadline_dispatch ? 2 : 1;
}

void vmapi_take_error(ZirkvmInstance *in) {
    vmapi_clear_error(in);
    VmState *vm = in->vm;
    const char *t = vm->error ? vm->error : "error";
    u64 n = strlen(t);
    while (n && (t[n - 1] == '\n' || t[n - 1] == '\r')) n--;
    if (n > 5 && memcmp(t, "trap: ", 6) == 0) t += 6, n -= 6;
    u32 k = vm->trap_kind;
    in->err_kind = k >= 1 && k <= 7 ? k + 1 : (n >= 14 && memcmp(t, "stack overflow", 14) == 0 ? 5 : 1);
    // "message at file:line:column"
    const char *at = nullptr;
    for (u64 i = 0; i + 4 <= n; i++)
        if (memcmp(t + i, " at ", 4) == 0) at = t + i;
    const char *c2 = nullptr, *c1 = nullptr;
    if (at) {
        for (const char *p = t + n; p > at + 4; p--)
            if (p[-1] == ':') {
                if (!c2) c2 = p - 1;
                else {
                    c1 = p - 1;
                    break;
                }
            }
    }
    if (at && c1 && c2) {
        in->err_message = vmapi_dup(t, at - t);
        in->err_file = vmapi_dup(at + 4, c1 - (at + 4));
        in->err_line = strtoll(c1 + 1, nullptr, 10);
        in->err_column = strtoll(c2 + 1, nullptr, 10);
    } else {
        in->err_message = vmapi_dup(t, static_cast<i64>(n));
        in->err_file = vmapi_dup("", 0);
    }
    if (vm->trace_count) {
        in->trace = static_cast<ScriptFrame *>(calloc(vm->trace_count, sizeof(ScriptFrame)));
        if (in->trace) {
            for (u32 i = 0; i < vm->trace_count; i++) {
                const VmTraceEntry *e = &vm->trace[i];
                const TacFn *f = e->fn_index < in->module->fn_count ? &in->module->fns[e->fn_index] : nullptr;
                in->trace[i].function = vmapi_dup(f ? f->name : "", f ? f->name_len : 0);
                in->trace[i].file = vmapi_dup(zirk_loc_file(e->pos), zirk_loc_file(e->pos) ? static_cast<i64>(strlen(zirk_loc_file(e->pos))) : 0);
                in->trace[i].line = e->pos.line;
            }
            in->trace_count = vm->trace_count;
        }
    }
    if (in->err_line == 0 && in->trace_count && in->trace[0].file) {
        free(in->err_file);
        in->err_file = vmapi_dup(in->trace[0].file, static_cast<i64>(strlen(in->trace[0].file)));
        in->err_line = in->trace[0].line;
    }
}

extern "C" int32_t __zirkvm_instance_run(ZirkvmInstance *in, int64_t budget_us) {
    if (!in || in->busy || in->run_state != 1 || !in->vm) return ZIRKVM_RUN_NOT_RUNNABLE;
    VmState *vm = in->vm;
    in->deadline_us = budget_us > 0 ? vmapi_now_us() + budget_us : 0;
    in->park = 0;
    u64 r;
    if (vm->suspended) r = zirk_vm_resume(vm, 0);
    else r = zirk_vm_embed_call(vm, in->init_pos < in->init_count ? in->inits[in->init_pos] : in->entry, nullptr, 0);
    while (!vm->error) {
        if (vm->suspended) return in->park ? ZIRKVM_RUN_PARKED : ZIRKVM_RUN_SUSPENDED;
        if (in->init_pos >= in->init_count) {
            in->exit_code = in->entry_i32 ? static_cast<i64>(static_cast<i32>(r)) : 0;
            vmapi_end_run(in);
            in->run_state = 2;
            return ZIRKVM_RUN_FINISHED;
        }
        in->init_pos++;
        r = zirk_vm_embed_call(vm, in->init_pos < in->init_count ? in->inits[in->init_pos] : in->entry, nullptr, 0);
    }
    vmapi_take_error(in);
    vmapi_end_run(in);
    in->run_state = 2;
    return ZIRKVM_RUN_FAILED;
}

extern "C" int64_t __zirkvm_exit_code(ZirkvmInstance *in) { return in ? in->exit_code : 0; }

extern "C" const char *__zirkvm_error(ZirkvmInstance *in, uint64_t part, uint64_t *out) {
    if (!in) return nullptr;
    if (part == 2) {
        if (out) out[0] = in->err_kind, out[1] = in->err_line, out[2] = in->err_column, out[3] = in->trace_count;
        return nullptr;
    }
    const char *t = part == 0 ? in->err_message : in->err_file;
    if (!t) t = "";
    if (out) out[0] = strlen(t);
    return t;
}

extern "C" const char *__zirkvm_frame(ZirkvmInstance *in, int64_t index, uint64_t part, uint64_t *out) {
    if (!in || index < 0 || index >= in->trace_count) {
        if (out) *out = 0;
        return nullptr;
    }
    const ScriptFrame *f = &in->trace[index];
    if (part == 2) {
        if (out) *out = static_cast<u64>(f->line);
        return nullptr;
    }
    const char *t = part == 0 ? f->function : f->file;
    if (!t) t = "";
    if (out) *out = strlen(t);
    return t;
}

extern "C" void __zirkvm_instance_reset(ZirkvmInstance *in) {
    if (!in || in->busy || in->in_call) return;
    vmapi_end_objects(in, true);
    vmapi_end_run(in);
}

extern "C" void *__zirkvm_instance_user(ZirkvmInstance *in) { return in ? in->user : nullptr; }

extern "C" void __zirkvm_instance_destroy(ZirkvmInstance *in) {
    if (!in || in->busy) return;
    vmapi_unload(in);
    for (u32 i = 0; i < in->diag_count; i++) {
        free(in->diags[i].message);
        free(in->diags[i].file);
    }
    free(in->diags);
    vmapi_clear_error(in);
    vmapi_free_returned(in);
    free(in->returned);
    free(in->returned_len);
    ZirkvmContext *c = in->context;
    vmapi_lock(&c->lock);
    bool last = --c->live == 0 && c->destroy_pending;
    vmapi_unlock(&c->lock);
    free(in);
    if (last) vmapi_context_free(c);
}

// ---- host calls ----------------------------------------------------------------------

extern "C" int64_t __zirkvm_return_string(const char *text, int64_t len) {
    ZirkvmInstance *in = g_current;
    if (!in) return 0;
    if (in->returned_count >= in->returned_cap) {
        u32 nc = in->returned_cap ? in->returned_cap * 2 : 4;
        char **a = static_cast<char **>(realloc(in->returned, nc * sizeof(char *)));
        if (!a) return 0;
        in->returned = a;
        i64 *b = static_cast<i64 *>(realloc(in->returned_len, nc * sizeof(i64)));
        if (!b) return 0;
        in->returned_len = b;
        in->returned_cap = nc;
    }
    if (len < 1 || !text) len = 0;
    char *copy = vmapi_dup(text, len);
    in->returned[in->returned_count] = copy;
    in->returned_len[in->returned_count] = copy ? len : 0;
    in->returned_count++;
    return copy ? in->returned_count : 0;
}

// The trap is recorded and the host function returns on its own: the host's
// frames (and their destructors) always run to the end.
extern "C" void __zirkvm_host_trap(const char *message, uint32_t len) {
    ZirkvmInstance *in = g_current;
    if (!in || !in->busy || !in->in_host_call) {
        fwrite(message, 1, len, stderr);
        fflush(stderr);
        exit(101);
    }
    snprintf(in->trap_message, sizeof in->trap_message, "%.*s", static_cast<int>(len), message);
    in->trap_pending = 1;
}

extern "C" int32_t __zirkvm_park(void) {
    if (!g_current) return 0;
    g_current->park = 1;
    return 1;
}

extern "C" void *__zirkvm_caller(uint64_t *has) {
    if (has) *has = g_current ? 1 : 0;
    return g_current ? g_current->user : nullptr;
}

extern "C" int32_t __zirkvm_in_host_call(void) { return g_current && g_current->busy && g_current->in_host_call; }

bool vmapi_new_string(VmState *vm, const char *text, i64 len, StringDesc *out) {
    memset(out, 0, sizeof *out);
    if (len < 1) return true;
    u8 *p = static_cast<u8 *>(zirk_vm_alloc(vm, static_cast<u64>(len) + 1));
    if (!p) return false;
    memcpy(p, text, static_cast<size_t>(len));
    p[len] = 0;
    zirk_vm_count_alloc(vm, 1);
    zirk_vm_mem_take(vm, p);
    out->data = p;
    out->len = len;
    out->cap = len;
    return true;
}

// Kinds of a host site: a direct-mode entry, a slot-mode (`__hx_raw_`)
// entry, the serial module's two externs, and no entry.
enum : u8 { SITE_DIRECT = 1, SITE_SLOTS = 2, SITE_SERIAL_SV = 3, SITE_SERIAL_VW = 4, SITE_NONE = 5 };

static void look_up_site(ZirkvmInstance *in, u32 fn, HostSite *site) {
    const TacFn *f = &in->module->fns[fn];
    site->entry = nullptr;
    site->module = nullptr;
    site->kind = SITE_NONE;
    if (f->lib_name_len == 16 && memcmp(f->lib_name, "__host____serial", 16) == 0) {
        if (f->name_len == 4 && memcmp(f->name, "__sv", 4) == 0) site->kind = SITE_SERIAL_SV;
        if (f->name_len == 4 && memcmp(f->name, "__vw", 4) == 0) site->kind = SITE_SERIAL_VW;
        if (site->kind != SITE_NONE) return;
    }
    if (f->lib_name_len < 8) return;
    const char *lib = f->lib_name + 8;
    u32 ll = f->lib_name_len - 8;
    const HostModule *hm = nullptr;
    ZirkvmContext *c = in->context;
    for (u32 i = 0; i < c->host_count && !hm; i++)
        if (c->hosts[i].name_len == ll && memcmp(c->hosts[i].name, lib, ll) == 0) hm = &c->hosts[i];
    site->module = hm;
    if (!hm) return;
    const char *nm = f->name;
    u32 nl = f->name_len;
    bool slots = nl > 9 && memcmp(nm, "__hx_raw_", 9) == 0;
    if (slots) nm += 9, nl -= 9;
    if (nl > 9 && memcmp(nm, "__hx_def_", 9) == 0) nm += 9, nl -= 9;
    for (u32 k = 0; k < hm->entry_count; k++)
        if (hm->entries[k].name_len == nl && memcmp(hm->entries[k].name, nm, nl) == 0) {
            site->entry = &hm->entries[k];
            break;
        }
    if (site->entry && site->entry->entry) site->kind = slots ? SITE_SLOTS : SITE_DIRECT;
}

// The site of extern `fn`, looked up at its first call; null when memory ran out.
static HostSite *site_of(ZirkvmInstance *in, u32 fn) {
    TacModule *m = in->module;
    if (in->sites_module != m) {
        free(in->sites);
        in->sites = static_cast<HostSite *>(calloc(m->fn_count ? m->fn_count : 1, sizeof(HostSite)));
        in->sites_module = in->sites ? m : nullptr;
        if (!in->sites) return nullptr;
    }
    HostSite *s = &in->sites[fn];
    if (!s->kind) look_up_site(in, fn, s);
    return s;
}

// The argument words of a `__hx_raw_` wrapper (slot mode): its eight
// arguments are s, ns, ss, nz, r, nr, rs and nrz; the host receives the ns
// slots of s, then each of the nz strings of ss as its pointer and length.
struct SlotCall {
    u64 *words;
    u64 *block;  // 8 header words, then nr result slots
    i64 nr, nrz;
    i64 *r;
    StringDesc *rs;
};

// Bounds of one wrapper's slots: what generated wrappers ask stays far below.
enum : i64 { VMAPI_SLOTS_MAX = 1 << 20 };

static bool slot_call(VmState *vm, const u64 *args, u32 argc, SlotCall *sc) {
    memset(sc, 0, sizeof *sc);
    if (argc < 8) {
        vm_error(vm, "a host function's wrapper is malformed");
        return false;
    }
    const i64 *s = reinterpret_cast<const i64 *>(args[0]);
    i64 ns = static_cast<i64>(args[1]), nz = static_cast<i64>(args[3]);
    const StringDesc *ss = reinterpret_cast<const StringDesc *>(args[2]);
    sc->r = reinterpret_cast<i64 *>(args[4]);
    sc->nr = static_cast<i64>(args[5]);
    sc->rs = reinterpret_cast<StringDesc *>(args[6]);
    sc->nrz = static_cast<i64>(args[7]);
    if (ns < 0 || nz < 0 || sc->nr < 0 || sc->nrz < 0 || ns > VMAPI_SLOTS_MAX || nz > VMAPI_SLOTS_MAX ||
        sc->nr > VMAPI_SLOTS_MAX || sc->nrz > VMAPI_SLOTS_MAX || (ns && !s) || (nz && !ss) || (sc->nr && !sc->r) ||
        (sc->nrz && !sc->rs)) {
        vm_error(vm, "a host function's wrapper is malformed");
        return false;
    }
    sc->words = static_cast<u64 *>(malloc(static_cast<size_t>(ns + 2 * nz + 1) * sizeof(u64)));
    sc->block = static_cast<u64 *>(calloc(static_cast<size_t>(8 + sc->nr), sizeof(u64)));
    if (!sc->words || !sc->block) {
        free(sc->words);
        free(sc->block);
        sc->words = sc->block = nullptr;
        vm_error(vm, "out of memory");
        return false;
    }
    u64 w = 0;
    for (i64 i = 0; i < ns; i++) sc->words[w++] = static_cast<u64>(s[i]);
    for (i64 i = 0; i < nz; i++) {
        sc->words[w++] = ss[i].len > 0 ? reinterpret_cast<u64>(ss[i].data) : 0;
        sc->words[w++] = ss[i].len > 0 ? static_cast<u64>(ss[i].len) : 0;
    }
    return true;
}

u64 vmapi_host_hook(VmState *vm, u32 fn, u64 *args, u32 *kinds, u32 argc, void *result) {
    (void)kinds;
    ZirkvmInstance *in = static_cast<ZirkvmInstance *>(vm->host_instance);
    if (!in) {
        vm_error(vm, "a host function has no entry");
        return 0;
    }
    if (fn >= in->module->fn_count) {
        vm_error(vm, "a host function has no entry");
        return 0;
    }
    HostSite *site = site_of(in, fn);
    if (!site) {
        vm_error(vm, "out of memory");
        return 0;
    }
    if (site->kind == SITE_SERIAL_SV) return vmapi_serial_sv(in, vm, args, argc);
    if (site->kind == SITE_SERIAL_VW) return vmapi_serial_vw(in, vm, args, argc);
    if (site->kind == SITE_NONE) {
        vm_error(vm, "a host function has no entry");
        return 0;
    }
    const HostModule *hm = site->module;
    HostEntry *e = site->entry;
    const TacFn *f = &in->module->fns[fn];
    bool slots = site->kind == SITE_SLOTS;
    SlotCall sc;
    sc.words = sc.block = nullptr;
    u64 direct_words[128], direct_block[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    u64 *words = direct_words, *block = direct_block;
    if (slots) {
        if (!slot_call(vm, args, argc, &sc)) return 0;
        words = sc.words;
        block = sc.block;
    } else {
        // One word per argument, two for a string; seal refused functions
        // that would need more than the 128 words.
        u32 w = 0;
        for (u32 i = 0; i < argc; i++) {
            bool str = i < 64 && (e->string_mask >> i & 1);
            if (w + (str ? 2 : 1) > 128) break;
            if (str) {
                const StringDesc *sd = reinterpret_cast<const StringDesc *>(args[i]);
                words[w++] = sd && sd->len > 0 ? reinterpret_cast<u64>(sd->data) : 0;
                words[w++] = sd && sd->len > 0 ? static_cast<u64>(sd->len) : 0;
            } else {
                words[w++] = args[i];
            }
        }
    }
    // One look-up of the thread's slot: the empty asm keeps the address from
    // being looked up again after the entry returns.
    ZirkvmInstance **current = &g_current;
    asm("" : "+r"(current));
    ZirkvmInstance *prev = *current;
    *current = in;
    in->busy = 1;
    if (in->returned_count) vmapi_free_returned(in);
    in->trap_message[0] = 0;
    in->trap_pending = 0;
    in->in_host_call = 1;
    e->entry(words, block);
    in->in_host_call = 0;
    in->busy = 0;
    *current = prev;
    if (in->trap_pending || (block[6] == 1 && block[7])) {
        if (!in->trap_pending)
            snprintf(in->trap_message, sizeof in->trap_message, "%s", reinterpret_cast<const char *>(block[7]));
        in->trap_pending = 0;
        char *msg = in->trap_message;
        u64 n = strlen(msg);
        while (n && (msg[n - 1] == '\n' || msg[n - 1] == '\r')) msg[--n] = 0;
        if (n >= 6 && memcmp(msg, "trap: ", 6) == 0) msg += 6;
        const char *own = f->name;
        u32 ol = f->name_len;
        if (ol > 9 && memcmp(own, "__hx_raw_", 9) == 0) own += 9, ol -= 9;
        if (ol > 9 && memcmp(own, "__hx_def_", 9) == 0) own += 9, ol -= 9;
        // The first part holds at most 511 bytes: formatted whole, then cut.
        char first[1200];
        snprintf(first, sizeof first, "host function %.*s.%.*s trapped: %.511s", static_cast<int>(hm->name_len > 300 ? 300 : hm->name_len),
                 hm->name, static_cast<int>(ol > 300 ? 300 : ol), own, msg);
        first[511] = 0;
        SourcePos pos = {};
        if (vm->depth > 0) pos = zirk_vm_frame_loc(vm, vm->frames[vm->depth - 1]);
        snprintf(in->trap_text, sizeof in->trap_text, "trap: %.511s at %.200s:%u:%u\n", first, zirk_loc_file(pos) ? zirk_loc_file(pos) : "?", pos.line,
                 pos.col);
        vm_take_trace(vm);
        vm->error = in->trap_text;
        vm->trapped = true;
        vm->trap_kind = VM_TRAP_HOST;
        vmapi_free_returned(in);
        free(sc.words);
        free(sc.block);
        return 0;
    }
    if (in->park && in->in_call) {
        in->park = 0;
        vm_error(vm, "vm.park() in a dispatch handler: a handler runs to completion");
        vmapi_free_returned(in);
        return 0;
    }
    if (in->park) vm->park_requested = true;
    if (slots) {
        if (sc.nr) memcpy(sc.r, block + 8, static_cast<size_t>(sc.nr) * sizeof(u64));
        bool ok = true;
        for (i64 i = 0; i < sc.nrz && i < static_cast<i64>(in->returned_count) && ok; i++)
            ok = vmapi_new_string(vm, in->returned[i] ? in->returned[i] : "", in->returned_len[i], &sc.rs[i]);
        if (!ok) vm_error(vm, "out of memory");
        vmapi_free_returned(in);
        free(sc.words);
        free(sc.block);
        return 0;
    }
    u64 out = 0;
    switch (f->ret_kind) {
    case RK_VOID: out = 0; break;
    case RK_STRING: {
        StringDesc *sd = result ? static_cast<StringDesc *>(result) : &in->string_slot;
        if (!vmapi_new_string(vm, in->returned_count ? in->returned[0] : "", in->returned_count ? in->returned_len[0] : 0, sd)) {
            vm_error(vm, "out of memory");
            vmapi_free_returned(in);
            return 0;
        }
        out = reinterpret_cast<u64>(sd);
        break;
    }
    case RK_OPTIONAL:
    case RK_FALLIBLE: {
        // A tag word and a payload; a string payload is the address of the
        // instance's string value, holding the string the host returned.
        if (!result) {
            out = block[0];
            break;
        }
        u64 *pair = static_cast<u64 *>(result);
        pair[0] = block[0];
        pair[1] = block[1];
        if (in->returned_count) {
            if (!vmapi_new_string(vm, in->returned[0] ? in->returned[0] : "", in->returned_len[0], &in->string_slot)) {
                vm_error(vm, "out of memory");
                vmapi_free_returned(in);
                return 0;
            }
            pair[1] = reinterpret_cast<u64>(&in->string_slot);
        }
        out = reinterpret_cast<u64>(pair);
        break;
    }
    default: out = block[0]; break;
    }
    if (in->returned_count) vmapi_free_returned(in);
    return out;
}
