// Extern calls: who answers each (host hook, compile-time hook, the machine
// itself, test support, a C library), library loading and the C call by a
// planned signature through zirk_ffi_invoke.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm_internal.h"

static bool name_is(const char *p, u32 n, const char *lit) {
    u32 l = static_cast<u32>(strlen(lit));
    return p && n == l && memcmp(p, lit, l) == 0;
}

// The runtime routine an extern stands for: known by its own name or by
// the symbol it binds (`extern("__zirkrt_alloc") fn rt_alloc`).
static bool symbol_is(const TacFn *f, const char *lit) {
    return name_is(f->name, f->name_len, lit) || (f->link_name && name_is(f->link_name, f->link_name_len, lit));
}

static u64 narrow_by_kind(u64 v, u32 k) {
    switch (k) {
    case RK_BOOL:
    case RK_U8: return v & 0xFF;
    case RK_I8: return static_cast<u64>(static_cast<i64>(static_cast<i8>(v)));
    case RK_I16: return static_cast<u64>(static_cast<i64>(static_cast<i16>(v)));
    case RK_I32: return static_cast<u64>(static_cast<i64>(static_cast<i32>(v)));
    case RK_U16: return v & 0xFFFF;
    case RK_U32: return v & 0xFFFFFFFFull;
    default: return v;
    }
}

// A kind narrow_by_kind leaves as it is (a word one of whose bytes and
// halves each has its top bit set, the top half not all ones, changes under
// every narrowing).
static bool is_wide(u32 k) {
    const u64 w = 0x8000000080008080ull;
    return narrow_by_kind(w, k) == w;
}

// Temporary blocks of the C boundary are the machine's own bookkeeping, not
// the program's memory: they do not count against its limit.
void *vm_boundary_alloc(VmState *vm, u64 size) { return vm_alloc(vm, size, true); }

void vm_boundary_free(VmState *vm, void *p) { vm_dealloc(vm, p); }

// ---- plan cache ----------------------------------------------------------------

bool vm_plans_init(VmState *root) {
    vm_plans_free(root);
    const TacModule *m = root->module;
    VmPlanCache *c = static_cast<VmPlanCache *>(vm_alloc(root, sizeof(VmPlanCache), true));
    if (!c) return false;
    c->module = m;
    c->gen = root->code_gen;
    c->fn_count = m ? m->fn_count : 0;
    c->len = m ? m->fn_count + m->cabi_sig_count : 0;
    c->slots = static_cast<VmPlanNode **>(vm_alloc(root, (c->len + c->fn_count + 1) * sizeof(VmPlanNode *), true));
    if (!c->slots) {
        vm_dealloc(root, c);
        return false;
    }
    c->direct = c->slots + c->len;
    root->plans = c;
    return true;
}

void vm_plans_free(VmState *root) {
    VmPlanCache *c = root->plans;
    if (!c) return;
    for (u32 i = 0; i < c->len; i++) {
        VmPlanNode *n = c->slots[i];
        while (n) {
            VmPlanNode *next = n->next;
            vm_dealloc(root, n);
            n = next;
        }
    }
    vm_dealloc(root, c->slots);
    vm_dealloc(root, c);
    root->plans = nullptr;
}

// The place's list head, or null when the call has no place. A reload that
// changed the module renews the cache; workers never see one (a machine with
// hot reload runs no threads).
static VmPlanNode **plan_slot(VmState *vm, u32 at) {
    if (at == VM_PLAN_NONE) return nullptr;
    VmState *root = vm_root(vm);
    VmPlanCache *c = root->plans;
    if (c && (c->module != root->module || c->gen != root->code_gen)) {
        if (vm != root || !vm_plans_init(root)) return nullptr;
        c = root->plans;
    }
    if (!c || at >= c->len) return nullptr;
    return &c->slots[at];
}

static bool key_is(const VmPlanNode *n, u32 argc, const u32 *key, u32 nkey) {
    if (n->argc != argc || n->nkey != nkey) return false;
    for (u32 i = 0; i < nkey; i++)  // a few words: no library call
        if (n->key[i] != key[i]) return false;
    return true;
}

// Arguments of a plain C call of at most this many integer registers, or of
// this many f64 ones.
enum : u32 { DIRECT_ARGS = 6, DIRECT_F64_ARGS = 4 };

#if defined(__x86_64__)
// An argument that is one scalar piece in register `reg` of kind `loc`.
static bool arg_in_reg(const CabiArgPlan *a, u32 loc, u32 reg) {
    return a->cls == CABI_ARG_SCALAR && a->piece_count == 1 && a->pieces[0].loc == loc && a->pieces[0].reg == reg;
}

// A result that is one scalar piece in the first register of kind `loc`.
static bool result_in_first(const CabiResultPlan *r, u32 loc) {
    return r->cls == CABI_RES_SCALAR && r->piece_count == 1 && r->pieces[0].loc == loc && r->pieces[0].reg == 0;
}
#endif

// A plan the call can follow as a plain C call of up to DIRECT_F64_ARGS f64
// arguments, each the i-th vector register, nothing on the stack but Win64's
// home area, not variadic, and an f64 result in the first vector register.
static bool plan_is_direct_f64(const CabiPlan *p, const TacCabiSig *sig, u32 argc) {
#if defined(__x86_64__)
    if (p->variadic || p->copy_bytes || p->hidden_ptr_reg >= 0 || argc > DIRECT_F64_ARGS || p->arg_count != argc ||
        sig->result.kind != RK_F64)
        return false;
    if (p->stack_bytes > (p->conv == CABI_WIN64 ? 32u : 0u)) return false;
    for (u32 i = 0; i < argc; i++)
        if (p->args[i].kind != RK_F64 || !arg_in_reg(&p->args[i], CABI_IN_VEC, i)) return false;
    return result_in_first(&p->result, CABI_IN_VEC);
#else
    (void)p;
    (void)sig;
    (void)argc;
    return false;
#endif
}

// A plan the call can follow as a plain C call of up to DIRECT_ARGS integer
// arguments: every argument one integer register, the i-th, nothing on the
// stack but Win64's home area (the C call makes that), no copies, no vector
// registers, not variadic, and a result in the integer register or none.
static bool plan_is_direct(const CabiPlan *p, const TacCabiSig *sig, u32 argc) {
#if defined(__x86_64__)
    const u32 k = sig->result.kind;
    // Win64 counts its shared register positions as vector ones too; every
    // argument's own piece is checked below.
    const bool vec = p->conv != CABI_WIN64 && p->vec_regs_used;
    if (p->variadic || p->copy_bytes || vec || p->hidden_ptr_reg >= 0 || argc > DIRECT_ARGS ||
        p->arg_count != argc || k == RK_OPTIONAL || k == RK_FALLIBLE)
        return false;
    if (p->stack_bytes > (p->conv == CABI_WIN64 ? 32u : 0u)) return false;
    for (u32 i = 0; i < argc; i++)
        if (!arg_in_reg(&p->args[i], CABI_IN_INT, i)) return false;
    return p->result.cls == CABI_RES_NONE || result_in_first(&p->result, CABI_IN_INT);
#else
    (void)p;
    (void)sig;
    (void)argc;
    return false;
#endif
}

// The cached plan of this shape, planning and publishing it on first use;
// null when the place has none and may take no more (the caller plans).
static const VmPlanNode *cached_plan(VmState *vm, VmPlanNode **slot, CabiKind conv, const TacCabiSig *sig,
                                     const u32 *extra, u32 argc, const u32 *key, u32 nkey, bool *failed) {
    *failed = false;
    VmPlanNode *head = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    u32 count = 0;
    for (VmPlanNode *n = head; n; n = n->next, count++)
        if (key_is(n, argc, key, nkey)) return n;
    if (count >= VM_PLAN_LIST_MAX) return nullptr;
    VmState *root = vm_root(vm);
    VmPlanNode *n = static_cast<VmPlanNode *>(vm_alloc(root, sizeof(VmPlanNode), false));
    if (!n) return nullptr;
    if (!zirk_cabi_plan_call(conv, sig, extra, argc, &n->plan)) {
        vm_dealloc(root, n);
        *failed = true;
        return nullptr;
    }
    n->argc = argc;
    n->nkey = nkey;
    memcpy(n->key, key, nkey * sizeof(u32));
    n->direct = plan_is_direct(&n->plan, sig, argc) ? 1 : plan_is_direct_f64(&n->plan, sig, argc) ? 2 : 0;
    n->wide = n->direct == 1 && argc <= DIRECT_ARGS && is_wide(sig->result.kind);
    for (u32 i = 0; n->wide && i < argc; i++) n->wide = is_wide(n->plan.args[i].kind);
    // Another thread may publish first: its plan is as good; this one goes.
    n->next = head;
    while (!__atomic_compare_exchange_n(slot, &n->next, n, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        for (VmPlanNode *o = n->next; o; o = o->next)
            if (key_is(o, argc, key, nkey)) {
                vm_dealloc(root, n);
                return o;
            }
    }
    return n;
}

// A direct plan's call: both x86-64 conventions take the first integer
// arguments in registers and leave unused ones alone, so one call shape
// serves every direct plan.
// An f64 one likewise passes the first vector registers: its result is the
// bits of the f64 the callee gives.
static u64 direct_call(const VmPlanNode *node, u64 target, const TacCabiSig *sig, const u64 *args, u32 argc, i64 *in_c) {
#if defined(__x86_64__)
    if (node->direct == 2) {
        typedef double (*DirectF64Fn)(double, double, double, double);
        double d[DIRECT_F64_ARGS] = {0, 0, 0, 0};
        for (u32 i = 0; i < argc && i < DIRECT_F64_ARGS; i++) memcpy(&d[i], &args[i], 8);
        if (in_c) vm_atomic_add(in_c, 1);
        const double r = reinterpret_cast<DirectF64Fn>(target)(d[0], d[1], d[2], d[3]);
        if (in_c) vm_atomic_add(in_c, -1);
        u64 w;
        memcpy(&w, &r, 8);
        return w;
    }
    typedef u64 (*DirectFn)(u64, u64, u64, u64, u64, u64);
    u64 a[DIRECT_ARGS] = {0, 0, 0, 0, 0, 0};
    for (u32 i = 0; i < argc && i < DIRECT_ARGS; i++) a[i] = narrow_by_kind(args[i], node->plan.args[i].kind);
    if (in_c) vm_atomic_add(in_c, 1);
    const u64 w = reinterpret_cast<DirectFn>(target)(a[0], a[1], a[2], a[3], a[4], a[5]);
    if (in_c) vm_atomic_add(in_c, -1);
    return narrow_by_kind(w, sig->result.kind);
#else
    (void)node, (void)target, (void)sig, (void)args, (void)argc, (void)in_c;
    return 0;  // plan_is_direct marks no plan here
#endif
}

u64 vm_direct_call_narrow(const VmPlanNode *n, u64 target, const TacCabiSig *sig, const u64 *args, u32 argc) {
    return direct_call(n, target, sig, args, argc, nullptr);
}

static bool call_by_plan(VmState *vm, u64 target, const TacCabiSig *sig, const CabiPlan *plan, CabiPlan *own,
                         const u64 *args, void *result, u64 *out, i64 *in_c);

// The call of an extern by its own fixed signature with as many arguments
// as it has parameters, whose place holds a plan of that count: the plan
// depends on nothing else then, so the argument kinds are not looked at.
// False (nothing called) when the place has no such plan yet; *ok is the
// call's own answer otherwise.
static bool fixed_call(VmState *vm, u64 target, const TacCabiSig *sig, const u64 *args, u32 argc, u32 plan_at,
                       void *result, i64 *in_c, u64 *out, bool *ok) {
    if (!sig || sig->variadic || argc != sig->param_count) return false;
    VmPlanNode **slot = plan_slot(vm, plan_at);
    if (!slot) return false;
    for (const VmPlanNode *n = __atomic_load_n(slot, __ATOMIC_ACQUIRE); n; n = n->next) {
        if (n->argc != argc) continue;
        *out = 0;
        if (n->direct) {
            *out = direct_call(n, target, sig, args, argc, in_c);
            *ok = true;
        } else {
            *ok = call_by_plan(vm, target, sig, &n->plan, nullptr, args, result, out, in_c);
        }
        return true;
    }
    return false;
}

bool vm_ffi_call(VmState *vm, u64 target, const TacCabiSig *sig, const u64 *args, const u32 *kinds, u32 argc,
                 void *result, u64 *out, i64 *in_c, u32 plan_at) {
    *out = 0;
    if (argc > VM_MAX_ARGS || !sig) return false;
    u32 key[VM_MAX_ARGS];
    u32 fixed = sig->param_count < argc ? sig->param_count : argc;
    for (u32 i = 0; i < argc; i++) key[i] = kinds ? kinds[i] : RK_I64;
    const u32 *extra = key + fixed;  // the extras' kinds
    CabiKind conv = vm_sys_cabi();
    VmState *owner = vm;
    // A call's plan depends on the signature, the argument count and the
    // kinds of the extras only (and of every argument for a signature made
    // from them): it is made once per shape of each place and kept. The key
    // holds every argument's kind, which covers both.
    const CabiPlan *plan = nullptr;
    CabiPlan *own = nullptr;
    VmPlanNode **slot = plan_slot(vm, plan_at);
    if (slot) {
        bool failed = false;
        const VmPlanNode *node = cached_plan(vm, slot, conv, sig, extra, argc, key, argc, &failed);
        if (failed) return false;
        if (node && node->direct) {
            *out = direct_call(node, target, sig, args, argc, in_c);
            return true;
        }
        if (node) plan = &node->plan;
    }
    if (!plan) {
        own = static_cast<CabiPlan *>(vm_boundary_alloc(owner, sizeof(CabiPlan)));
        if (!own) {
            if (!vm->error) vm_error(vm, "out of memory");
            return false;
        }
        if (!zirk_cabi_plan_call(conv, sig, extra, argc, own)) {
            vm_boundary_free(owner, own);
            return false;
        }
        plan = own;
    }
    return call_by_plan(vm, target, sig, plan, own, args, result, out, in_c);
}

// The call by `plan` through the argument block; `own` (the plan itself, or
// null for a cached one) is freed here.
static bool call_by_plan(VmState *vm, u64 target, const TacCabiSig *sig, const CabiPlan *plan, CabiPlan *own,
                         const u64 *args, void *result, u64 *out, i64 *in_c) {
    VmState *owner = vm;
    const CabiKind conv = vm_sys_cabi();
    // Most calls' argument areas fit in the frame of this call.
    alignas(16) u8 local_area[512];
    u64 area_size = static_cast<u64>(plan->stack_bytes) + plan->copy_bytes + 16;
    u8 *area = local_area;
    if (area_size > sizeof local_area) {
        area = static_cast<u8 *>(vm_boundary_alloc(owner, area_size));
        if (!area) {
            vm_boundary_free(owner, own);
            if (!vm->error) vm_error(vm, "out of memory");
            return false;
        }
    } else {
        memset(local_area, 0, static_cast<size_t>(area_size));
    }
    u8 *copy = area + plan->stack_bytes;
    FfiBlock blk;
    memset(&blk, 0, sizeof blk);
    for (u32 i = 0; i < plan->arg_count; i++) {
        const CabiArgPlan *ap = &plan->args[i];
        u64 v = args[i];
        if (ap->cls == CABI_ARG_COPY) {
            if (v) memcpy(copy + ap->copy_offset, reinterpret_cast<void *>(v), ap->size);
            v = reinterpret_cast<u64>(copy + ap->copy_offset);
        } else if (ap->cls == CABI_ARG_SCALAR) {
            v = narrow_by_kind(v, ap->kind);
        }
        for (u32 p = 0; p < ap->piece_count; p++) {
            const CabiPiece *pc = &ap->pieces[p];
            if (ap->cls == CABI_ARG_STRUCT) {
                if (!v) continue;
                const u8 *src = reinterpret_cast<const u8 *>(v) + pc->value_offset;
                u32 n = pc->size;
                if (pc->loc == CABI_IN_INT && pc->reg < 8) memcpy(&blk.int_regs[pc->reg], src, n > 8 ? 8 : n);
                else if (pc->loc == CABI_IN_VEC && pc->reg < 8) memcpy(&blk.float_regs[pc->reg], src, n > 8 ? 8 : n);
                else if (pc->loc == CABI_IN_STACK) memcpy(area + pc->stack_offset, src, n);
            } else {
                if (pc->loc == CABI_IN_INT && pc->reg < 8) {
                    blk.int_regs[pc->reg] = v;
                } else if (pc->loc == CABI_IN_VEC && pc->reg < 8) {
                    blk.float_regs[pc->reg] = v;
                    if (conv == CABI_WIN64) blk.int_regs[pc->reg] = v;
                } else if (pc->loc == CABI_IN_STACK) {
                    memcpy(area + pc->stack_offset, &v, pc->size < 8 ? pc->size : 8);
                }
            }
        }
    }
    if (plan->hidden_ptr_reg >= 0 && plan->hidden_ptr_reg < 8) blk.int_regs[plan->hidden_ptr_reg] = reinterpret_cast<u64>(result);
    blk.stack_size = plan->stack_bytes;
    blk.stack_args = reinterpret_cast<u64>(area);
    blk.vec_count = plan->vec_regs_used;
    // The result's plan is read after the call: a callback inside it may
    // renew the cache, so it is taken now.
    CabiResultPlan rp = plan->result;
    vm_boundary_free(owner, own);
    if (in_c) vm_atomic_add(in_c, 1);
    zirk_ffi_invoke(target, &blk);
    if (in_c) vm_atomic_add(in_c, -1);
    const CabiResultPlan *r = &rp;
    u32 k = sig->result.kind;
    u64 word = blk.ret_int[0];
    if (k == RK_OPTIONAL || k == RK_FALLIBLE) {
        u64 *rb = static_cast<u64 *>(result);
        rb[0] = blk.ret_int[1];
        rb[1] = blk.ret_int[0];
        word = reinterpret_cast<u64>(result);
    } else if (r->cls == CABI_RES_SCALAR) {
        bool fl = r->piece_count && r->pieces[0].loc == CABI_IN_VEC;
        if (fl) word = k == RK_F32 ? (blk.ret_float[0] & 0xFFFFFFFFull) : blk.ret_float[0];
        else word = narrow_by_kind(blk.ret_int[0], k);
    } else if (r->cls == CABI_RES_STRUCT) {
        for (u32 p = 0; p < r->piece_count; p++) {
            const CabiPiece *pc = &r->pieces[p];
            const u64 *src = pc->loc == CABI_IN_VEC ? blk.ret_float : blk.ret_int;
            if (pc->reg < 2) memcpy(static_cast<u8 *>(result) + pc->value_offset, &src[pc->reg], pc->size > 8 ? 8 : pc->size);
        }
        word = reinterpret_cast<u64>(result);
    } else if (r->cls == CABI_RES_MEMORY) {
        word = reinterpret_cast<u64>(result);
    }
    *out = word;
    if (area != local_area) vm_boundary_free(owner, area);
    return true;
}

// ---- library cache ---------------------------------------------------------

// The file as it stands (the system's search), then in the library
// directory, then in the home directory.
static void *open_in_places(const VmState *root, const char *file) {
    void *mod = vm_sys_lib_open(file);
    char path[1100];
    u32 fl = static_cast<u32>(strlen(file));
    u32 dl = static_cast<u32>(strlen(root->lib_dir));
    if (!mod && dl && dl + fl + 1 <= 767) {
        snprintf(path, sizeof path, "%s%c%s", root->lib_dir, vm_sys_path_sep(), file);
        mod = vm_sys_lib_open(path);
    }
    if (!mod && root->home_dir[0]) {
        int w = snprintf(path, sizeof path, "%s%c%s", root->home_dir, vm_sys_path_sep(), file);
        if (w > 0 && w < 800) mod = vm_sys_lib_open(path);
    }
    return mod;
}

static std::atomic<bool> native_libs{true};

void zirk_vm_set_native_libs(bool allowed) { native_libs.store(allowed); }

static void *load_library(VmState *vm, const char *lib, u32 lib_len, const char *fn_name, u32 fn_len, bool quiet = false) {
    if (!native_libs.load()) {
        if (!quiet) {
            fprintf(stderr, "vm: libraries are not loaded here: '%.*s' for '%.*s'\n", static_cast<int>(lib_len), lib,
                    static_cast<int>(fn_len), fn_name);
            vm_error(vm, "cannot load library");
        }
        return nullptr;
    }
    VmState *root = vm_root(vm);
    ExternLibCache *c = root->lib_cache;
    VmThreadGroup *g = root->group;
    void *mod = nullptr;
    if (g) vm_lock(&g->lock);
    for (u32 i = 0; c && i < c->count && !mod; i++)
        if (c->entries[i].name_len == lib_len && memcmp(c->entries[i].name, lib, lib_len) == 0) mod = c->entries[i].module;
    // Names longer than an entry's 128 bytes cannot be remembered: they are refused.
    if (!mod && c && c->count < VM_LIB_CACHE && lib_len <= sizeof c->entries[0].name) {
        char name[300];
        u32 n = lib_len < 255 ? lib_len : 255;
        memcpy(name, lib, n);
        name[n] = 0;
        const char *suffix = vm_sys_lib_suffix();
        u32 sl = static_cast<u32>(strlen(suffix));
        bool has = n >= sl && memcmp(name + n - sl, suffix, sl) == 0;
        // A versioned shared object ("libc.so.6") is named in full already.
        for (u32 k = 0; !has && suffix[1] == 's' && k + 4 <= n; k++) has = memcmp(name + k, ".so.", 4) == 0;
        // A name without an extension stands for the platform's file names
        // of it ("c" for libc.so on Linux, the C runtime on Windows).
        char files[2][300];
        u32 nf = 1;
        if (has) memcpy(files[0], name, n + 1);
        else nf = vm_sys_lib_files(name, files);
        for (u32 i = 0; i < nf && !mod; i++) mod = open_in_places(root, files[i]);
        if (!mod && !has) mod = vm_sys_lib_open_versioned(name);
        if (mod) {
            ExternLib *e = &c->entries[c->count];
            memcpy(e->name, lib, lib_len);
            e->name_len = lib_len;
            e->module = mod;
            c->count++;
        }
    }
    if (g) vm_unlock(&g->lock);
    if (!mod && !quiet) {
        fprintf(stderr, "vm: cannot load library '%.*s' for '%.*s'\n", static_cast<int>(lib_len), lib,
                static_cast<int>(fn_len), fn_name);
        vm_error(vm, "cannot load library");
    }
    return mod;
}

// Resolves the extern's C address through its library; 0 with an error pending.
static u64 resolve(VmState *vm, const TacFn *f) {
    void *mod = load_library(vm, f->lib_name, f->lib_name_len, f->name, f->name_len);
    if (!mod) return 0;
    const char *sym = f->link_name ? f->link_name : f->name;
    u32 sl = f->link_name ? f->link_name_len : f->name_len;
    char name[256];
    u32 n = sl < 255 ? sl : 255;
    memcpy(name, sym, n);
    name[n] = 0;
    void *p = vm_sys_lib_sym(mod, name);
    if (!p) {
        fprintf(stderr, "vm: cannot resolve '%s' in '%.*s'\n", name, static_cast<int>(f->lib_name_len), f->lib_name);
        vm_error(vm, "cannot resolve symbol");
        return 0;
    }
    return reinterpret_cast<u64>(p);
}

static u64 call_extern_proc(VmState *vm, const TacFn *f, u64 addr, const u64 *args, u32 argc, const u32 *kinds,
                            void *result, u32 plan_at) {
    const TacCabiSig *sig = f->cabi_sig;
    TacCabiSig made;
    CabiType params[VM_MAX_ARGS];
    const char *nm = f->link_name ? f->link_name : f->name;
    u32 nl = f->link_name ? f->link_name_len : f->name_len;
    if (!sig) {
        if (argc > VM_MAX_ARGS) {
            fprintf(stderr, "vm: too many arguments (%u) in call to '%.*s'\n", argc, static_cast<int>(nl), nm);
            vm_error(vm, "too many extern arguments");
            return 0;
        }
        memset(&made, 0, sizeof made);
        memset(params, 0, sizeof params);
        for (u32 i = 0; i < argc; i++) {
            u32 k = kinds ? kinds[i] : RK_I64;
            params[i].kind = k >= 1 && k <= 11 ? k : RK_PTR;
            params[i].size = params[i].align = 8;
        }
        u32 rk = f->ret_kind;
        made.result.kind = (rk <= 11 || rk == RK_OPTIONAL || rk == RK_FALLIBLE) ? rk : RK_PTR;
        made.result.size = made.result.align = 8;
        made.param_count = argc;
        made.params = params;
        sig = &made;
    }
    u8 scratch[32];
    u64 big_scratch = 0;
    void *buf = result ? result : scratch;
    // A struct result larger than the scratch area gets a block of its size.
    if (!result && sig->result.kind == RK_STRUCT && sig->result.size > sizeof scratch) {
        buf = vm_boundary_alloc(vm, sig->result.size);
        if (!buf) return 0;
        big_scratch = 1;
    }
    VmState *root = vm_root(vm);
    i64 *in_c = (vm != root && root->group) ? &root->group->in_c : nullptr;
    u64 out = 0;
    bool ok = false;
    if (!(sig == f->cabi_sig && fixed_call(vm, addr, sig, args, argc, plan_at, buf, in_c, &out, &ok)))
        ok = vm_ffi_call(vm, addr, sig, args, kinds, argc, buf, &out, in_c, plan_at);
    if (big_scratch) vm_boundary_free(vm, buf);
    if (!ok) {
        if (vm->error) return 0;  // the boundary's memory limit or no memory
        fprintf(stderr, "vm: too many arguments (%u) in call to '%.*s'\n", argc, static_cast<int>(nl), nm);
        vm_error(vm, "too many extern arguments");
        return 0;
    }
    vm_worker_check_stop(vm);
    return out;
}

// ---- test support ------------------------------------------------------------

static void print_out(const char *buf, int n, int cap) {
    if (n < 0) return;
    if (n >= cap) n = cap - 1;
    fflush(stdout);
    vm_sys_write_out(buf, static_cast<u64>(n));
}

static u64 test_extern(VmState *vm, const TacFn *f, const u64 *args, u32 argc) {
    char buf[1100];
    const char *nm = f->name;
    u32 nl = f->name_len;
    if (name_is(nm, nl, "__zt_at")) {
        if (argc < 1) return 0;
        const char *s = reinterpret_cast<const char *>(args[0]);
        print_out(buf, snprintf(buf, 1100, "      at %s\n", s ? s : "?"), 1100);
    } else if (name_is(nm, nl, "__zt_fail")) {
        if (argc < 1) return 0;
        const StringDesc *s = reinterpret_cast<const StringDesc *>(args[0]);
        print_out(buf, snprintf(buf, 1024, "\n    FAIL: %.*s\n", s ? static_cast<int>(s->len) : 0, s ? reinterpret_cast<const char *>(s->data) : ""), 1024);
    } else if (name_is(nm, nl, "__zt_abort")) {
        vm->expect_trap = vm->trap_caught = false;
        vm->test_aborted = true;
        vm_error(vm, "test failed");
    } else if (name_is(nm, nl, "__zt_trap_begin")) {
        vm->expect_trap = true;
        vm->trap_caught = false;
        vm->expect_depth = vm->depth;
        if (vm->depth) vm->expect_pc = vm->frames[vm->depth - 1]->pc;
    } else if (name_is(nm, nl, "__zt_trap_end")) {
        u64 r = vm->trap_caught ? 1 : 0;
        vm->expect_trap = vm->trap_caught = false;
        return r;
    } else if (name_is(nm, nl, "__zt_assert_fail")) {
        if (argc < 1) return 0;
        print_out(buf, snprintf(buf, 1024, "\n    assertion failed: %s\n", reinterpret_cast<const char *>(args[0])), 1024);
    } else if (name_is(nm, nl, "__zt_assert_fail_cmp")) {
        if (argc < 3) return 0;
        print_out(buf, snprintf(buf, 1024, "\n    assertion failed: %s\n      expected: %lld\n           got: %lld\n",
                                reinterpret_cast<const char *>(args[0]), static_cast<long long>(args[2]),
                                static_cast<long long>(args[1])), 1024);
    } else if (name_is(nm, nl, "__zt_assert_err_fail")) {
        if (argc < 3) return 0;
        const StringDesc *g = reinterpret_cast<const StringDesc *>(args[2]);
        print_out(buf, snprintf(buf, 1024, "\n    assertion failed: @assert_err(%s)\n      expected: %s\n           got: %.*s\n",
                                reinterpret_cast<const char *>(args[0]), reinterpret_cast<const char *>(args[1]),
                                g ? static_cast<int>(g->len) : 0, g ? reinterpret_cast<const char *>(g->data) : ""), 1024);
    }
    return 0;
}

// ---- call_extern -------------------------------------------------------------

// The machine answers the runtime's heap routines itself when asked to, and
// on a host without the runtime library (Linux has no zirkrt100): the
// standard library then runs wherever the machine does. The library's
// presence is looked up once per machine.
static bool machine_heap(VmState *vm) {
    if (vm->intercept_rt_alloc) return true;
    VmState *root = vm_root(vm);
    u8 st = __atomic_load_n(&root->rt_lib_state, __ATOMIC_ACQUIRE);
    if (!st) {
        st = load_library(vm, "zirkrt100", 9, "", 0, true) ? 2 : 1;
        __atomic_store_n(&root->rt_lib_state, st, __ATOMIC_RELEASE);
    }
    return st == 1;
}

u64 call_extern(VmState *vm, TacFn *f, const u64 *args, u32 argc, const u32 *kinds, void *result) {
    TacModule *m = vm->module;
    VmState *root = vm_root(vm);
    u32 idx = static_cast<u32>(f - m->fns);
    bool in_module = f >= m->fns && idx < m->fn_count;
    if (root->extern_addrs && in_module && root->extern_addrs[idx]) {
        // A call by the extern's own fixed signature whose plan is a plain C
        // call, made without the general call's setup.
        const TacCabiSig *sig = f->cabi_sig;
        VmPlanNode **slot = sig && !sig->variadic && argc == sig->param_count ? plan_slot(vm, vm_plan_of_fn(m, idx)) : nullptr;
        if (slot) {
            const VmPlanNode *n = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
            while (n && n->argc != argc) n = n->next;
            if (n && n->direct) {
                // The plan is the function's own from now on: the loop's
                // direct call finds it by the function alone.
                if (f->ret_kind <= RK_PTR)
                    __atomic_store_n(&root->plans->direct[idx], const_cast<VmPlanNode *>(n), __ATOMIC_RELEASE);
                i64 *in_c = (vm != root && root->group) ? &root->group->in_c : nullptr;
                const u64 out = direct_call(n, root->extern_addrs[idx], sig, args, argc, in_c);
                vm_worker_check_stop(vm);
                return out;
            }
        }
        return call_extern_proc(vm, f, root->extern_addrs[idx], args, argc, kinds, result, vm_plan_of_fn(m, idx));
    }
    const char *lib = f->lib_name;
    u32 ll = lib ? f->lib_name_len : 0;
    if (vm->host_hook && ll > 8 && memcmp(lib, "__host__", 8) == 0)
        return vm->host_hook(vm, idx, const_cast<u64 *>(args), const_cast<u32 *>(kinds), argc, result);
    if (name_is(lib, ll, "__ct__")) {
        if (vm->intrinsic_hook) return vm->intrinsic_hook(vm, idx, const_cast<u64 *>(args), const_cast<u32 *>(kinds), argc, result);
        fprintf(stderr, "vm: '%.*s' is a compile-time intrinsic, called outside compile-time execution\n",
                static_cast<int>(f->name_len), f->name);
        vm_error(vm, "compile-time intrinsic called at run time");
        return 0;
    }
    bool own_heap = name_is(lib, ll, "zirkrt100") && machine_heap(vm);
    if (own_heap) {
        if (symbol_is(f, "__zirkrt_alloc")) {
            u64 size = argc ? args[0] : 0;
            if (size > (1ull << 48)) return 0;
            if (vm_mem_refuse(vm, size, nullptr)) return 0;
            void *b = vm_alloc(vm, size, true);
            if (!b) return 0;
            if (!vm_mem_take(vm, b, nullptr)) {
                vm_dealloc(vm, b);
                return 0;
            }
            return reinterpret_cast<u64>(b);
        }
        if (symbol_is(f, "__zirkrt_free")) {
            void *p = argc ? reinterpret_cast<void *>(args[0]) : nullptr;
            if (!p) return 0;
            // Only the machine's own blocks go back through its allocator,
            // and each was counted by its size when it was made.
            if (vm_has_host_alloc(vm) && !vm_is_tagged(vm, p)) return 0;
            if (vm->mem_limit) vm_mem_count(vm, -static_cast<i64>(vm_block_size(vm, p)));
            vm_dealloc(vm, p);
            return 0;
        }
    }
    if (ll == 0) {
        if (f->name_len > 5 && memcmp(f->name, "__zt_", 5) == 0) return test_extern(vm, f, args, argc);
        fprintf(stderr, "vm: unresolved extern '%.*s' (no @link directive)\n", static_cast<int>(f->name_len), f->name);
        return 0;
    }
    bool store = true;
    if (symbol_is(f, "__zirkrt_args_count")) return root->argc;
    if (symbol_is(f, "__zirkrt_arg_get")) {
        u32 i = argc ? static_cast<u32>(args[0]) : 0;
        if (!root->args || i >= root->argc) return 0;
        const char *s = root->args[i];
        // Under interception the program's __zirkrt_free reaches this
        // machine, so it gets a copy it may free; else the machine's string.
        if (own_heap && s) {
            u64 n = strlen(s);
            char *c = static_cast<char *>(vm_alloc(vm, n + 1, false));
            if (!c) return 0;
            memcpy(c, s, n + 1);
            if (!vm_mem_take(vm, c, nullptr)) {
                vm_dealloc(vm, c);
                return 0;
            }
            return reinterpret_cast<u64>(c);
        }
        return reinterpret_cast<u64>(s);
    }
    if (symbol_is(f, "__zirkrt_threads")) {
        if (!vm_threads_allowed(vm)) return 0;
        store = false;
    }
    if (symbol_is(f, "__zirkrt_thread_spawn") && argc >= 2) {
        i64 r = -1;
        if (vm_worker_spawn(vm, args[0], args[1], &r)) return static_cast<u64>(r);
        store = false;
    }
    if (symbol_is(f, "__zirkrt_hot_poll"))
        return static_cast<u64>(vm->hot ? vm_hot_poll(vm) : -1);
    if (symbol_is(f, "__zirkrt_on_zirk_thread")) return 1;
    u64 addr = resolve(vm, f);
    if (!addr) return 0;
    if (store && root->extern_addrs && in_module) root->extern_addrs[idx] = addr;
    return call_extern_proc(vm, f, addr, args, argc, kinds, result, in_module ? vm_plan_of_fn(m, idx) : VM_PLAN_NONE);
}
