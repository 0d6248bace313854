// C calls, callbacks and worker threads against the test library: every C
// call made through the machine must give what the C compiler's own call of
// the same function gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm_build.h"

namespace {

struct S1 { uint8_t a; };
struct S2 { uint8_t a, b; };
struct S4 { uint16_t a, b; };
struct S8 { int32_t a; float b; };
struct S12 { int32_t a, b, c; };
struct S24 { int64_t a; double b; int64_t c; };

static void *lib() {
    static void *h = vm_sys_lib_open(ZIRK_VM_TESTLIB);
    return h;
}
template <typename T>
static T sym(const char *name) {
    return reinterpret_cast<T>(vm_sys_lib_sym(lib(), name));
}

static CabiType scalar(u32 k) {
    CabiType t;
    memset(&t, 0, sizeof t);
    t.kind = k;
    t.size = t.align = zirk_type_size(k) ? zirk_type_size(k) : 8;
    if (k == RK_VOID) t.size = t.align = 0;
    return t;
}

static CabiType strct(TB &t, std::initializer_list<std::pair<u32, u32>> fields, u32 size, u32 align) {
    CabiType c;
    memset(&c, 0, sizeof c);
    c.kind = RK_STRUCT;
    c.size = size;
    c.align = align;
    c.field_count = static_cast<u32>(fields.size());
    c.fields = zirk_arena_array<CabiField>(t.arena, fields.size());
    u32 i = 0;
    for (auto &f : fields) c.fields[i++] = CabiField{f.first, f.second};
    return c;
}

static TacCabiSig *sig(TB &t, CabiType result, std::initializer_list<CabiType> params, bool variadic = false) {
    TacCabiSig *s = zirk_arena_new<TacCabiSig>(t.arena);
    s->param_count = static_cast<u32>(params.size());
    s->params = zirk_arena_array<CabiType>(t.arena, params.size() ? params.size() : 1);
    u32 i = 0;
    for (auto &p : params) s->params[i++] = p;
    s->result = result;
    s->variadic = variadic;
    return s;
}

// A wrapper "w" that forwards its parameters (kinds as given) to extern `name`.
static u32 wrap(TB &t, const char *name, TacCabiSig *s, std::initializer_list<u32> kinds) {
    u32 e = t.add_extern(name, ZIRK_VM_TESTLIB, s->result.kind);
    t.fn(e)->cabi_sig = s;
    u32 n = static_cast<u32>(kinds.size());
    u32 w = t.add_fn("w", n, n + 2);
    u32 b = t.block(w);
    u32 i = 0;
    for (u32 k : kinds) {
        t.kind(w, i, k);
        t.e(w, b, TAC_ARG, TAC_NONE, R(i), I(i));
        i++;
    }
    t.e(w, b, TAC_CALL, n, I(e), N(), n);
    t.e(w, b, TAC_RET, TAC_NONE, R(n));
    return w;
}

static u64 call(TB &t, u32 w, std::initializer_list<u64> args, std::string *err = nullptr) {
    VmState *vm = zirk_vm_create(t.m, nullptr);
    std::vector<u64> a(args);
    u64 r = zirk_vm_call(vm, w, a.data(), static_cast<u32>(a.size()));
    if (err) *err = vm->error ? vm->error : "";
    else EXPECT_EQ(vm->error, nullptr) << vm->error;
    zirk_vm_destroy(vm);
    return r;
}

static u64 fb(float f) { u32 b; memcpy(&b, &f, 4); return b; }
static u64 db(double d) { u64 b; memcpy(&b, &d, 8); return b; }
static float bf(u64 b) { u32 x = static_cast<u32>(b); float f; memcpy(&f, &x, 4); return f; }
static double bd(u64 b) { double d; memcpy(&d, &b, 8); return d; }

struct Counter {
    i64 live = 0;
    i64 limit = -1;
};
static void *count_alloc(void *u, u64 n) {
    Counter *c = static_cast<Counter *>(u);
    if (c->limit >= 0 && c->live + static_cast<i64>(n) > c->limit) return nullptr;
    c->live += static_cast<i64>(n);
    return malloc(n);
}
static void count_free(void *u, void *p, u64 n) {
    static_cast<Counter *>(u)->live -= static_cast<i64>(n);
    free(p);
}

#define NEED_LIB() if (!lib()) GTEST_SKIP() << "test library not loadable: " ZIRK_VM_TESTLIB

TEST(VmFfi, ScalarsNarrowAndFloat) {
    NEED_LIB();
    {
        TB t;
        u32 w = wrap(t, "t_narrow", sig(t, scalar(RK_I64), {scalar(RK_I8), scalar(RK_U16), scalar(RK_I32)}),
                     {RK_I64, RK_I64, RK_I64});
        // Words wider than the C types: the machine narrows them as C would.
        EXPECT_EQ(static_cast<i64>(call(t, w, {0x1FF, 0x1FFFF, 0xFFFFFFFFull})),
                  sym<int64_t (*)(int8_t, uint16_t, int32_t)>("t_narrow")(-1, 0xFFFF, -1));
    }
    {
        TB t;
        u32 w = wrap(t, "t_ret_i8", sig(t, scalar(RK_I8), {scalar(RK_I32)}), {RK_I64});
        EXPECT_EQ(call(t, w, {127}), static_cast<u64>(static_cast<i64>(sym<int8_t (*)(int32_t)>("t_ret_i8")(127))));
    }
    {
        TB t;
        u32 w = wrap(t, "t_ret_u16", sig(t, scalar(RK_U16), {scalar(RK_I32)}), {RK_I64});
        EXPECT_EQ(call(t, w, {30000}), sym<uint16_t (*)(int32_t)>("t_ret_u16")(30000));
    }
    {
        TB t;
        u32 w = wrap(t, "t_fmul", sig(t, scalar(RK_F32), {scalar(RK_F32), scalar(RK_F32)}), {RK_F32, RK_F32});
        u64 r = call(t, w, {fb(1.5f), fb(-2.25f)});
        EXPECT_EQ(r >> 32, 0u);
        EXPECT_EQ(bf(r), sym<float (*)(float, float)>("t_fmul")(1.5f, -2.25f));
    }
    {
        TB t;
        u32 w = wrap(t, "t_mix",
                     sig(t, scalar(RK_F64), {scalar(RK_F32), scalar(RK_F64), scalar(RK_I32), scalar(RK_F32), scalar(RK_F64)}),
                     {RK_F32, RK_F64, RK_I32, RK_F32, RK_F64});
        EXPECT_EQ(bd(call(t, w, {fb(0.5f), db(1.25), 7, fb(3.0f), db(-2.5)})),
                  sym<double (*)(float, double, int32_t, float, double)>("t_mix")(0.5f, 1.25, 7, 3.0f, -2.5));
    }
}

TEST(VmFfi, StackArguments) {
    NEED_LIB();
    {
        TB t;
        CabiType i = scalar(RK_I64);
        u32 w = wrap(t, "t_many", sig(t, i, {i, i, i, i, i, i, i, i, i, i}),
                     {RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64});
        EXPECT_EQ(static_cast<i64>(call(t, w, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
                  sym<int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t)>(
                      "t_many")(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
    }
    {
        TB t;
        CabiType d = scalar(RK_F64);
        u32 w = wrap(t, "t_many_f", sig(t, d, {d, d, d, d, d, d, d, d, d, d}),
                     {RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64});
        EXPECT_EQ(bd(call(t, w, {db(1), db(2), db(3), db(4), db(5), db(6), db(7), db(8), db(9.5), db(10.25)})),
                  sym<double (*)(double, double, double, double, double, double, double, double, double, double)>(
                      "t_many_f")(1, 2, 3, 4, 5, 6, 7, 8, 9.5, 10.25));
    }
}

TEST(VmFfi, StructsByValueAndReturned) {
    NEED_LIB();
    S1 s1 = {200};
    S2 s2 = {3, 4};
    S4 s4 = {500, 600};
    S8 s8 = {7, 0.5f};
    S12 s12 = {1, 2, 3};
    S24 s24 = {5, 0.25, 9};
    {
        TB t;
        u32 w = wrap(t, "t_s1", sig(t, scalar(RK_I64), {strct(t, {{0, RK_U8}}, 1, 1)}), {RK_PTR});
        EXPECT_EQ(static_cast<i64>(call(t, w, {reinterpret_cast<u64>(&s1)})), sym<int64_t (*)(S1)>("t_s1")(s1));
    }
    {
        TB t;
        u32 w = wrap(t, "t_s2", sig(t, scalar(RK_I64), {strct(t, {{0, RK_U8}, {1, RK_U8}}, 2, 1)}), {RK_PTR});
        EXPECT_EQ(static_cast<i64>(call(t, w, {reinterpret_cast<u64>(&s2)})), sym<int64_t (*)(S2)>("t_s2")(s2));
    }
    {
        TB t;
        u32 w = wrap(t, "t_s4", sig(t, scalar(RK_I64), {strct(t, {{0, RK_U16}, {2, RK_U16}}, 4, 2)}), {RK_PTR});
        EXPECT_EQ(static_cast<i64>(call(t, w, {reinterpret_cast<u64>(&s4)})), sym<int64_t (*)(S4)>("t_s4")(s4));
    }
    {
        TB t;
        u32 w = wrap(t, "t_s8", sig(t, scalar(RK_F64), {strct(t, {{0, RK_I32}, {4, RK_F32}}, 8, 4)}), {RK_PTR});
        EXPECT_EQ(bd(call(t, w, {reinterpret_cast<u64>(&s8)})), sym<double (*)(S8)>("t_s8")(s8));
    }
    {
        TB t;
        u32 w = wrap(t, "t_s12", sig(t, scalar(RK_I64), {strct(t, {{0, RK_I32}, {4, RK_I32}, {8, RK_I32}}, 12, 4)}), {RK_PTR});
        EXPECT_EQ(static_cast<i64>(call(t, w, {reinterpret_cast<u64>(&s12)})), sym<int64_t (*)(S12)>("t_s12")(s12));
    }
    {
        TB t;
        u32 w = wrap(t, "t_s24", sig(t, scalar(RK_F64), {strct(t, {{0, RK_I64}, {8, RK_F64}, {16, RK_I64}}, 24, 8)}), {RK_PTR});
        EXPECT_EQ(bd(call(t, w, {reinterpret_cast<u64>(&s24)})), sym<double (*)(S24)>("t_s24")(s24));
    }
    // Results: in registers (8 and 12 bytes under System V) and through the hidden address (24).
    {
        TB t;
        u32 w = wrap(t, "t_make_s8", sig(t, strct(t, {{0, RK_I32}, {4, RK_F32}}, 8, 4), {scalar(RK_I32), scalar(RK_F32)}),
                     {RK_I32, RK_F32});
        VmState *vm = zirk_vm_create(t.m, nullptr);
        u64 a[2] = {21, fb(1.25f)};
        S8 got;
        memcpy(&got, reinterpret_cast<void *>(zirk_vm_call(vm, w, a, 2)), sizeof got);
        S8 want = sym<S8 (*)(int32_t, float)>("t_make_s8")(21, 1.25f);
        EXPECT_EQ(got.a, want.a);
        EXPECT_EQ(got.b, want.b);
        zirk_vm_destroy(vm);
    }
    {
        TB t;
        u32 w = wrap(t, "t_make_s12",
                     sig(t, strct(t, {{0, RK_I32}, {4, RK_I32}, {8, RK_I32}}, 12, 4), {scalar(RK_I32), scalar(RK_I32), scalar(RK_I32)}),
                     {RK_I32, RK_I32, RK_I32});
        VmState *vm = zirk_vm_create(t.m, nullptr);
        u64 a[3] = {1, 2, 3};
        S12 got;
        memcpy(&got, reinterpret_cast<void *>(zirk_vm_call(vm, w, a, 3)), sizeof got);
        S12 want = sym<S12 (*)(int32_t, int32_t, int32_t)>("t_make_s12")(1, 2, 3);
        EXPECT_EQ(memcmp(&got, &want, sizeof got), 0);
        zirk_vm_destroy(vm);
    }
    {
        TB t;
        u32 w = wrap(t, "t_make_s24",
                     sig(t, strct(t, {{0, RK_I64}, {8, RK_F64}, {16, RK_I64}}, 24, 8), {scalar(RK_I64), scalar(RK_F64), scalar(RK_I64)}),
                     {RK_I64, RK_F64, RK_I64});
        VmState *vm = zirk_vm_create(t.m, nullptr);
        u64 a[3] = {10, db(2.5), 30};
        S24 got;
        memcpy(&got, reinterpret_cast<void *>(zirk_vm_call(vm, w, a, 3)), sizeof got);
        S24 want = sym<S24 (*)(int64_t, double, int64_t)>("t_make_s24")(10, 2.5, 30);
        EXPECT_EQ(memcmp(&got, &want, sizeof got), 0);
        zirk_vm_destroy(vm);
    }
}

TEST(VmFfi, VariadicSnprintf) {
    NEED_LIB();
    TB t;
    CabiType p = scalar(RK_PTR);
    u32 w = wrap(t, "t_snprintf", sig(t, scalar(RK_I64), {p, scalar(RK_I64), p}, true),
                 {RK_PTR, RK_I64, RK_PTR, RK_I64, RK_F64, RK_PTR});
    char got[64], want[64];
    const char *fmt = "%lld|%.3f|%s";
    u64 r = call(t, w, {reinterpret_cast<u64>(got), sizeof got, reinterpret_cast<u64>(fmt), static_cast<u64>(-42), db(3.14159),
                        reinterpret_cast<u64>("zirk")});
    i64 wr = sym<int64_t (*)(char *, int64_t, const char *, ...)>("t_snprintf")(want, sizeof want, fmt, -42LL, 3.14159, "zirk");
    EXPECT_EQ(static_cast<i64>(r), wr);
    EXPECT_STREQ(got, want);
}

TEST(VmFfi, LibraryErrors) {
    TB t;
    u32 e = t.add_extern("nothing", "no_such_library_here");
    u32 w = t.add_fn("w", 0, 2);
    u32 b = t.block(w);
    t.e(w, b, TAC_CALL, 1, I(e), N(), 0);
    t.e(w, b, TAC_RET, TAC_NONE, R(1));
    std::string err;
    call(t, w, {}, &err);
    EXPECT_EQ(err, "cannot load library");
    if (!lib()) return;
    TB t2;
    e = t2.add_extern("t_not_there", ZIRK_VM_TESTLIB);
    w = t2.add_fn("w", 0, 2);
    b = t2.block(w);
    t2.e(w, b, TAC_CALL, 1, I(e), N(), 0);
    t2.e(w, b, TAC_RET, TAC_NONE, R(1));
    call(t2, w, {}, &err);
    EXPECT_EQ(err, "cannot resolve symbol");
}

// The trap routine and the stack guard of Linux targets import from
// "libc.so.6": a versioned name is loaded as written, with no ".so" added.
TEST(VmFfi, VersionedSharedObjectLoadsByItsName) {
#ifdef _WIN32
    GTEST_SKIP() << "no versioned shared objects on Windows";
#else
    void *libc = vm_sys_lib_open("libc.so.6");
    if (!libc) GTEST_SKIP() << "no libc.so.6 on this system";
    vm_sys_lib_close(libc);
    TB t;
    u32 e = t.add_extern("labs", "libc.so.6");
    u32 w = t.add_fn("w", 1, 2);
    u32 b = t.block(w);
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(w, b, TAC_CALL, 1, I(e), N(), 1);
    t.e(w, b, TAC_RET, TAC_NONE, R(1));
    EXPECT_EQ(call(t, w, {static_cast<u64>(-42)}), 42u);
#endif
}

// A bare name ("c", "m") finds the versioned library the process has
// loaded already: the symbols it gives are the process's own. A name no
// library has is refused.
TEST(VmFfi, BareNameFindsTheLoadedVersionedLibrary) {
#ifdef _WIN32
    GTEST_SKIP() << "no versioned shared objects on Windows";
#else
    struct Case {
        const char *name, *sym;
    };
    const Case cases[] = {{"c", "labs"}, {"m", "cbrt"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *h = vm_sys_lib_open_versioned(c.name);
        ASSERT_NE(h, nullptr);
        void *own = dlsym(RTLD_DEFAULT, c.sym);
        if (own) EXPECT_EQ(vm_sys_lib_sym(h, c.sym), own);
        else EXPECT_NE(vm_sys_lib_sym(h, c.sym), nullptr);
        vm_sys_lib_close(h);
    }
    EXPECT_EQ(vm_sys_lib_open_versioned("zirk_no_such_library_here"), nullptr);
#endif
}

TEST(VmFfi, RuntimeAnswersAndInterceptedAllocationUnderLimit) {
    TB t;
    u32 cnt = t.add_extern("__zirkrt_args_count", "anything");
    u32 al = t.add_extern("__zirkrt_alloc", "zirkrt100");
    u32 w = t.add_fn("w", 1, 4);
    u32 b = t.block(w);
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(w, b, TAC_CALL, 1, I(al), N(), 1);
    t.e(w, b, TAC_CALL, 2, I(cnt), N(), 0);
    t.e(w, b, TAC_ADD, 3, R(1), R(2));
    t.e(w, b, TAC_RET, TAC_NONE, R(2));
    const char *args[] = {"prog", "x", "y"};
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.args = args;
    o.argc = 3;
    o.intercept_rt_alloc = true;
    VmState *vm = zirk_vm_create(t.m, &o);
    vm->mem_limit = 4096;
    u64 a = 64;
    EXPECT_EQ(zirk_vm_call(vm, w, &a, 1), 3u);
    EXPECT_EQ(vm->error, nullptr);
    free(reinterpret_cast<void *>(vm->frames[0]->regs[1]));
    a = 1 << 20;  // over the limit: the block is refused and the trap is pending
    zirk_vm_call(vm, w, &a, 1);
    EXPECT_STREQ(vm->error, "trap: memory limit exceeded at ?:0:0\n");
    zirk_vm_destroy(vm);
}

// A trap also reaches __zirkrt_trap_log of a loaded library recorded as
// zirkrt100 or zirkrt100.<ext>, and of no other.
TEST(VmFfi, TrapTextReachesTheRuntimeTrapLog) {
    NEED_LIB();
    for (const char *name : {"zirkrt100.dll", "zirkrt1000", "zirkrt100"}) {
        TB t;
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ExternLib *e = &vm->lib_cache->entries[vm->lib_cache->count++];
        memcpy(e->name, name, strlen(name));
        e->name_len = static_cast<u32>(strlen(name));
        e->module = vm_sys_lib_open(ZIRK_VM_TESTLIB);  // the machine closes it again
        sym<i64 (*)(const char *, i32)>("__zirkrt_trap_log")("", 0);
        vm_report_trap(vm, "trap: logged at t.zk:1:1\n");
        std::string got = sym<const char *(*)()>("t_trap_log")();
        EXPECT_EQ(got, strcmp(name, "zirkrt1000") ? "trap: logged at t.zk:1:1\n" : "") << name;
        zirk_vm_destroy(vm);
    }
}

// ---- callbacks ---------------------------------------------------------------

// A C entry "__cabi$NAME" with signature `s`; its body is written by the caller.
static u32 c_entry(TB &t, const char *name, TacCabiSig *s, u32 regs, bool any_thread = false) {
    u32 f = t.add_fn(name, s->param_count, regs, s->result.kind);
    t.fn(f)->c_entry = 1;
    t.fn(f)->cabi_sig = s;
    t.fn(f)->any_thread = any_thread;
    return f;
}

TEST(VmCallbacks, ApplyCallsBackIntoTheRunningMachine) {
    NEED_LIB();
    TB t;
    TacCabiSig *cb = sig(t, scalar(RK_I64), {scalar(RK_I64)});
    u32 twice = c_entry(t, "__cabi$twice", cb, 3);
    u32 b = t.block(twice);
    t.e(twice, b, TAC_ADD, 1, R(0), R(0));
    t.e(twice, b, TAC_RET, TAC_NONE, R(1));
    u32 ap = t.add_extern("t_apply", ZIRK_VM_TESTLIB);
    t.fn(ap)->cabi_sig = sig(t, scalar(RK_I64), {scalar(RK_PTR), scalar(RK_I64)});
    u32 w = t.add_fn("w", 1, 4);
    b = t.block(w);
    t.e(w, b, TAC_FN_ADDR, 1, I(twice));
    t.e(w, b, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(1));
    t.e(w, b, TAC_CALL, 2, I(ap), N(), 2);
    t.e(w, b, TAC_RET, TAC_NONE, R(2));
    EXPECT_EQ(call(t, w, {20}), 41u);
}

// w(array, n) sorts n i64 with t_qsort and a machine comparator; the call
// into C stands at line `line`.
static u32 qsort_module(TB &t, u32 line = 0) {
    TacCabiSig *cs = sig(t, scalar(RK_I32), {scalar(RK_PTR), scalar(RK_PTR)});
    u32 cmp = c_entry(t, "__cabi$cmp", cs, 8);
    u32 b = t.block(cmp);
    t.e(cmp, b, TAC_LOAD_PTR, 2, R(0), N(), 8);
    t.e(cmp, b, TAC_LOAD_PTR, 3, R(1), N(), 8);
    t.e(cmp, b, TAC_CMP_GT, 4, R(2), R(3));
    t.e(cmp, b, TAC_CMP_LT, 5, R(2), R(3));
    t.e(cmp, b, TAC_SUB, 6, R(4), R(5));
    t.e(cmp, b, TAC_RET, TAC_NONE, R(6));
    u32 qs = t.add_extern("t_qsort", ZIRK_VM_TESTLIB, RK_VOID);
    t.fn(qs)->cabi_sig = sig(t, scalar(RK_VOID), {scalar(RK_PTR), scalar(RK_I64), scalar(RK_PTR)});
    u32 w = t.add_fn("w", 2, 4);
    b = t.block(w);
    t.e(w, b, TAC_FN_ADDR, 2, I(cmp));
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(w, b, TAC_ARG, TAC_NONE, R(1), I(1));
    t.e(w, b, TAC_ARG, TAC_NONE, R(2), I(2));
    t.e(w, b, TAC_CALL, TAC_NONE, I(qs), N(), 3, 0, line);
    t.e(w, b, TAC_RET, TAC_NONE, N());
    return w;
}

TEST(VmCallbacks, QsortWithAMachineComparator) {
    NEED_LIB();
    TB t;
    u32 w = qsort_module(t);
    int64_t arr[9] = {5, -3, 99, 0, 7, -100, 42, 1, 1};
    call(t, w, {reinterpret_cast<u64>(arr), 9});
    for (int i = 1; i < 9; i++) EXPECT_LE(arr[i - 1], arr[i]);
}

TEST(VmCallbacks, IndirectCallThroughOwnSlotStaysInTheMachine) {
    TB t;
    TacCabiSig *cb = sig(t, scalar(RK_I64), {scalar(RK_I64)});
    u32 sig_no = tac_module_add_cabi_sig(t.m, cb);
    u32 inc = c_entry(t, "__cabi$inc", cb, 3);
    u32 b = t.block(inc);
    t.e(inc, b, TAC_CONST_INT, 1, I(1));
    t.e(inc, b, TAC_ADD, 2, R(0), R(1));
    t.e(inc, b, TAC_RET, TAC_NONE, R(2));
    u32 w = t.add_fn("w", 1, 4);
    b = t.block(w);
    t.e(w, b, TAC_FN_ADDR, 1, I(inc));
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(w, b, TAC_CALL_IND, 2, R(1), I(sig_no + 1), 1);
    t.e(w, b, TAC_RET, TAC_NONE, R(2));
    EXPECT_EQ(call(t, w, {9}), 10u);
}

TEST(VmCallbacks, SlotPoolHolds4096) {
    TB t;
    TacCabiSig *cb = sig(t, scalar(RK_I64), {});
    for (int i = 0; i < 4097; i++) c_entry(t, "__cabi$f", cb, 1);
    u32 w = t.add_fn("w", 0, 2);
    u32 b = t.block(w);
    t.e(w, b, TAC_FN_ADDR, 1, I(4096));
    t.e(w, b, TAC_RET, TAC_NONE, R(1));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    VmState *other = zirk_vm_create(t.m, nullptr);
    u64 first = vm_cb_address(vm, 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(vm_cb_address(vm, 0), first);
    EXPECT_NE(vm_cb_address(other, 0), first);
    EXPECT_EQ(vm_cb_address(vm, t.m->fn_count), 0u);
    zirk_vm_destroy(other);
    for (u32 i = 1; i < 4096; i++) EXPECT_NE(vm_cb_address(vm, i), 0u);
    zirk_vm_call(vm, w, nullptr, 0);
    EXPECT_STREQ(vm->error, "too many zirk functions handed to C (the VM's callback pool holds 4096)");
    zirk_vm_destroy(vm);
    VmState *again = zirk_vm_create(t.m, nullptr);
    EXPECT_NE(vm_cb_address(again, 4096), 0u);
    zirk_vm_destroy(again);
}

static u32 build_on_thread(TB &t, bool any_thread) {
    TacCabiSig *cb = sig(t, scalar(RK_I64), {scalar(RK_I64)});
    u32 f = c_entry(t, "__cabi$triple", cb, 3, any_thread);
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 1, I(3));
    t.e(f, b, TAC_MUL, 2, R(0), R(1));
    t.e(f, b, TAC_RET, TAC_NONE, R(2));
    u32 ot = t.add_extern("t_on_thread", ZIRK_VM_TESTLIB);
    t.fn(ot)->cabi_sig = sig(t, scalar(RK_I64), {scalar(RK_PTR), scalar(RK_I64)});
    u32 w = t.add_fn("w", 1, 4);
    b = t.block(w);
    t.e(w, b, TAC_FN_ADDR, 1, I(f));
    t.e(w, b, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(1));
    t.e(w, b, TAC_CALL, 2, I(ot), N(), 2);
    t.e(w, b, TAC_RET, TAC_NONE, R(2));
    return w;
}

TEST(VmCallbacks, AnyThreadFunctionRunsOnAForeignThread) {
    NEED_LIB();
    TB t;
    u32 w = build_on_thread(t, true);
    EXPECT_EQ(call(t, w, {14}), 42u);
}

TEST(VmCallbacksDeathTest, ForeignThreadNeedsAnyThread) {
    NEED_LIB();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TB t;
    u32 w = build_on_thread(t, false);
    EXPECT_EXIT(call(t, w, {14}), testing::ExitedWithCode(101),
                "trap: C called 'triple' on a thread zirk did not start \\(mark it @any_thread\\)");
}

// A storm of foreign callbacks racing the machine's destruction: the machine
// is never reached after it was freed (the sanitizer build judges), and calls
// after the destruction run nothing.
TEST(VmCallbacks, CallbackStormRacingDestroy) {
    NEED_LIB();
    TB t;
    TacCabiSig *cb = sig(t, scalar(RK_I64), {scalar(RK_I64)});
    u32 f = c_entry(t, "__cabi$one", cb, 2, true);
    t.e(f, t.block(f), TAC_RET, TAC_NONE, R(0));
    auto start = sym<void (*)(u64, int64_t)>("t_storm_start");
    auto calls = sym<int64_t (*)()>("t_storm_calls");
    auto stop = sym<void (*)()>("t_storm_stop");
    for (int round = 0; round < 5; round++) {
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ASSERT_TRUE(vm->threads);
        u64 addr = vm_cb_address(vm, f);
        ASSERT_NE(addr, 0u);
        start(addr, 4);
        for (int i = 0; i < 20000 && calls() < 200; i++) vm_sys_sleep_ms(1);
        EXPECT_GE(calls(), 200);
        zirk_vm_destroy(vm);
        // The C threads live on: their calls into the released slot return 0.
        int64_t before = calls();
        for (int i = 0; i < 20000 && calls() < before + 200; i++) vm_sys_sleep_ms(1);
        EXPECT_GE(calls(), before + 200);
        stop();
    }
}

// A C call or callback whose plan or scratch cannot be had ends the run with
// the machine's error or trap, never a write through null: every memory
// limit from nothing to plenty gives either the answer or a pending failure.
TEST(VmCallbacks, BoundaryAllocationFailuresEndTheRun) {
    NEED_LIB();
    TB t;
    TacCabiSig *cb = sig(t, scalar(RK_I64), {scalar(RK_I64)});
    u32 twice = c_entry(t, "__cabi$twice", cb, 3);
    u32 b = t.block(twice);
    t.e(twice, b, TAC_ADD, 1, R(0), R(0));
    t.e(twice, b, TAC_RET, TAC_NONE, R(1));
    u32 ap = t.add_extern("t_apply", ZIRK_VM_TESTLIB);
    t.fn(ap)->cabi_sig = sig(t, scalar(RK_I64), {scalar(RK_PTR), scalar(RK_I64)});
    u32 w = t.add_fn("w", 1, 4);
    b = t.block(w);
    t.e(w, b, TAC_FN_ADDR, 1, I(twice));
    t.e(w, b, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(1));
    t.e(w, b, TAC_CALL, 2, I(ap), N(), 2);
    t.e(w, b, TAC_RET, TAC_NONE, R(2));
    bool failed_in_c = false, passed = false;
    for (i64 limit = 64; limit < 3 * static_cast<i64>(sizeof(CabiPlan)) + 4096; limit += 32) {
        Counter c;
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.host_alloc = count_alloc;
        o.host_free = count_free;
        o.alloc_user = &c;
        VmState *vm = zirk_vm_create(t.m, &o);
        vm->mem_limit = limit;
        u64 a = 20;
        u64 r = zirk_vm_call(vm, w, &a, 1);
        if (vm->error) {
            EXPECT_EQ(r, 0u);
            EXPECT_STREQ(vm->error, vm->trapped ? vm->error : "out of memory");
            if (vm->depth == 0 && strstr(vm->error, "memory limit exceeded at ?:0:0")) failed_in_c = true;
        } else {
            EXPECT_EQ(r, 41u);
            passed = true;
        }
        EXPECT_LE(vm->mem_used, limit + static_cast<i64>(sizeof(CabiPlan)));
        zirk_vm_destroy(vm);
        EXPECT_EQ(c.live, 0);
    }
    EXPECT_TRUE(failed_in_c);
    EXPECT_TRUE(passed);
}

TEST(VmFfi, RefusedPlanIsTheMachinesError) {
    NEED_LIB();
    TB t;
    u32 w = wrap(t, "t_ret_i8", sig(t, scalar(RK_I8), {scalar(RK_I32)}), {RK_I64});
    // The same C function behind a second extern: a place of its own, not planned yet.
    u32 w2 = wrap(t, "t_ret_i8", sig(t, scalar(RK_I8), {scalar(RK_I32)}), {RK_I64});
    Counter c;
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.host_alloc = count_alloc;
    o.host_free = count_free;
    o.alloc_user = &c;
    VmState *vm = zirk_vm_create(t.m, &o);
    u64 a = 5;
    EXPECT_EQ(zirk_vm_call(vm, w, &a, 1), 6u);  // frames and the prepared form exist now
    c.limit = c.live;                            // the host refuses every further block
    EXPECT_EQ(zirk_vm_call(vm, w2, &a, 1), 0u);
    EXPECT_STREQ(vm->error, "out of memory");
    c.limit = -1;
    zirk_vm_destroy(vm);
    EXPECT_EQ(c.live, 0);
}

// A call is planned once per place and shape: later calls take no block at
// all, so they go on while the host refuses every new one; calls of other
// shapes through the same variadic place get plans of their own.
TEST(VmFfi, CallsArePlannedOncePerShape) {
    NEED_LIB();
    TB t;
    u32 w = wrap(t, "t_ret_i8", sig(t, scalar(RK_I8), {scalar(RK_I32)}), {RK_I64});
    CabiType p = scalar(RK_PTR);
    TacCabiSig *vs = sig(t, scalar(RK_I64), {p, scalar(RK_I64), p}, true);
    u32 e = t.add_extern("t_snprintf", ZIRK_VM_TESTLIB, RK_I64);
    t.fn(e)->cabi_sig = vs;
    // Two call sites of one variadic extern: an integer extra, then a float and a pointer.
    u32 v = t.add_fn("v", 6, 12);
    u32 b = t.block(v);
    const u32 kinds[6] = {RK_PTR, RK_I64, RK_PTR, RK_I64, RK_PTR, RK_F64};
    for (u32 i = 0; i < 6; i++) t.kind(v, i, kinds[i]);
    for (u32 i = 0; i < 4; i++) t.e(v, b, TAC_ARG, TAC_NONE, R(i), I(i));
    t.e(v, b, TAC_CALL, 8, I(e), N(), 4);
    t.e(v, b, TAC_CONST_INT, 7, I(0));
    t.kind(v, 7, RK_PTR);
    const u32 second[5] = {0, 1, 4, 5, 7};
    for (u32 i = 0; i < 5; i++) t.e(v, b, TAC_ARG, TAC_NONE, R(second[i]), I(i));
    t.e(v, b, TAC_CALL, 9, I(e), N(), 5);
    t.e(v, b, TAC_ADD, 10, R(8), R(9));
    t.e(v, b, TAC_RET, TAC_NONE, R(10));
    Counter c;
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.host_alloc = count_alloc;
    o.host_free = count_free;
    o.alloc_user = &c;
    VmState *vm = zirk_vm_create(t.m, &o);
    char got[64];
    const char *f1 = "%lld", *f2 = "%.2f|%p";
    u64 args[6] = {reinterpret_cast<u64>(got), sizeof got, reinterpret_cast<u64>(f1), static_cast<u64>(-7),
                   reinterpret_cast<u64>(f2), db(2.5)};
    char w1[64], want[64];
    int n1 = snprintf(w1, sizeof w1, f1, -7LL);
    int n2 = snprintf(want, sizeof want, f2, 2.5, static_cast<void *>(nullptr));
    u64 a = 5;
    EXPECT_EQ(zirk_vm_call(vm, w, &a, 1), 6u);
    EXPECT_EQ(zirk_vm_call(vm, v, args, 6), static_cast<u64>(n1 + n2));
    ASSERT_EQ(vm->error, nullptr) << vm->error;
    c.limit = c.live;  // no new block from here on
    for (u64 k = 0; k < 100; k++) {
        a = k;
        ASSERT_EQ(zirk_vm_call(vm, w, &a, 1), k + 1);
        ASSERT_EQ(zirk_vm_call(vm, v, args, 6), static_cast<u64>(n1 + n2));
        ASSERT_EQ(vm->error, nullptr) << vm->error;
    }
    EXPECT_STREQ(got, want);
    c.limit = -1;
    zirk_vm_destroy(vm);
    EXPECT_EQ(c.live, 0);
}

// A call whose arguments all go in integer registers, in order, and whose
// result is an integer is made as a plain C call (1), and so is one of up to
// four f64 arguments in vector registers giving an f64 (2); every other shape
// goes through the planned block. All give what the C compiler's own call
// gives, narrow arguments and results narrowed as C has them.
TEST(VmFfi, IntegerRegisterCallsAreMadeDirectly) {
    NEED_LIB();
    const bool win = vm_sys_cabi() == CABI_WIN64;
    struct Case {
        const char *name;
        TacCabiSig *(*make)(TB &);
        std::vector<u32> kinds;
        std::vector<u64> args;
        u64 want;
        u32 direct;
    };
    const u32 f64_direct = 2;
    std::vector<Case> cases = {
        {"t_narrow", [](TB &t) { return sig(t, scalar(RK_I64), {scalar(RK_I8), scalar(RK_U16), scalar(RK_I32)}); },
         {RK_I64, RK_I64, RK_I64}, {0x1FF, 0x1FFFF, 0xFFFFFFFFull},
         static_cast<u64>(sym<int64_t (*)(int8_t, uint16_t, int32_t)>("t_narrow")(-1, 0xFFFF, -1)), true},
        // Full words only: passed as they are, fewer than the six registers.
        {"t_words", [](TB &t) { return sig(t, scalar(RK_I64), {scalar(RK_I64), scalar(RK_I64)}); }, {RK_I64, RK_I64},
         {0x7000000000000001ull, 5}, static_cast<u64>(sym<int64_t (*)(int64_t, int64_t)>("t_words")(0x7000000000000001ll, 5)),
         true},
        {"t_ret_i8", [](TB &t) { return sig(t, scalar(RK_I8), {scalar(RK_I32)}); }, {RK_I64}, {127},
         static_cast<u64>(static_cast<i64>(sym<int8_t (*)(int32_t)>("t_ret_i8")(127))), true},
        {"t_ret_u16", [](TB &t) { return sig(t, scalar(RK_U16), {scalar(RK_I32)}); }, {RK_I64}, {30000},
         sym<uint16_t (*)(int32_t)>("t_ret_u16")(30000), true},
        // Six integer registers on System V; the fifth and sixth go on the stack on Win64.
        {"t_six", [](TB &t) { CabiType x = scalar(RK_I64); return sig(t, x, {x, x, x, x, x, scalar(RK_U8)}); },
         {RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64}, {1, 2, 3, 4, 5, 0x106},
         static_cast<u64>(sym<int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, uint8_t)>("t_six")(1, 2, 3, 4, 5, 6)),
         !win},
        {"t_many", [](TB &t) { CabiType x = scalar(RK_I64); return sig(t, x, {x, x, x, x, x, x, x, x, x, x}); },
         {RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64, RK_I64}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         static_cast<u64>(sym<int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                                          int64_t)>("t_many")(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)),
         false},
        {"t_fmul", [](TB &t) { return sig(t, scalar(RK_F32), {scalar(RK_F32), scalar(RK_F32)}); }, {RK_F32, RK_F32},
         {fb(1.5f), fb(-2.25f)}, fb(sym<float (*)(float, float)>("t_fmul")(1.5f, -2.25f)), false},
        {"t_f4", [](TB &t) { CabiType x = scalar(RK_F64); return sig(t, x, {x, x, x, x}); },
         {RK_F64, RK_F64, RK_F64, RK_F64}, {db(1.5), db(-2.25), db(3.0), db(0.125)},
         db(sym<double (*)(double, double, double, double)>("t_f4")(1.5, -2.25, 3.0, 0.125)), f64_direct},
        {"t_f1", [](TB &t) { return sig(t, scalar(RK_F64), {scalar(RK_F64)}); }, {RK_F64}, {db(-3.25)},
         db(sym<double (*)(double)>("t_f1")(-3.25)), f64_direct},
        // f32 and integer arguments among f64 ones, and more than four: the block.
        {"t_mix", [](TB &t) {
             return sig(t, scalar(RK_F64), {scalar(RK_F32), scalar(RK_F64), scalar(RK_I32), scalar(RK_F32), scalar(RK_F64)});
         },
         {RK_F32, RK_F64, RK_I64, RK_F32, RK_F64}, {fb(1.5f), db(2.0), 3, fb(0.25f), db(-1.0)},
         db(sym<double (*)(float, double, int32_t, float, double)>("t_mix")(1.5f, 2.0, 3, 0.25f, -1.0)), false},
        {"t_many_f", [](TB &t) { CabiType x = scalar(RK_F64); return sig(t, x, {x, x, x, x, x, x, x, x, x, x}); },
         {RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64, RK_F64},
         {db(1), db(2), db(3), db(4), db(5), db(6), db(7), db(8), db(9), db(10)},
         db(sym<double (*)(double, double, double, double, double, double, double, double, double, double)>("t_many_f")(
             1, 2, 3, 4, 5, 6, 7, 8, 9, 10)),
         false},
    };
    for (auto &c : cases) {
        TB t;
        TacCabiSig *s = c.make(t);
        u32 e = t.add_extern(c.name, ZIRK_VM_TESTLIB, s->result.kind);
        t.fn(e)->cabi_sig = s;
        const u32 n = static_cast<u32>(c.kinds.size());
        u32 w = t.add_fn("w", n, n + 2);
        u32 b = t.block(w);
        for (u32 k = 0; k < n; k++) {
            t.kind(w, k, c.kinds[k]);
            t.e(w, b, TAC_ARG, TAC_NONE, R(k), I(k));
        }
        t.e(w, b, TAC_CALL, n, I(e), N(), n);
        t.e(w, b, TAC_RET, TAC_NONE, R(n));
        VmState *vm = zirk_vm_create(t.m, nullptr);
        for (int k = 0; k < 3; k++) EXPECT_EQ(zirk_vm_call(vm, w, c.args.data(), n), c.want) << c.name;
        ASSERT_EQ(vm->error, nullptr) << vm->error;
        ASSERT_NE(vm->plans, nullptr);
        const VmPlanNode *node = vm->plans->slots[vm_plan_of_fn(t.m, e)];
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->next, nullptr) << c.name;  // one shape, planned once
        EXPECT_EQ(node->direct, c.direct) << c.name;
        EXPECT_EQ(node->wide, strcmp(c.name, "t_words") == 0) << c.name;  // nothing to narrow only there
        // A direct plan is found by the function alone after the calls made by it.
        EXPECT_EQ(vm->plans->direct[e], c.direct ? node : nullptr) << c.name;
        zirk_vm_destroy(vm);
    }
    // Call sites of one fixed signature whose argument registers have other
    // kinds share its direct plan: the kinds do not shape it.
    TB t;
    TacCabiSig *s = sig(t, scalar(RK_I64), {scalar(RK_I8), scalar(RK_U16), scalar(RK_I32)});
    u32 e = t.add_extern("t_narrow", ZIRK_VM_TESTLIB, RK_I64);
    t.fn(e)->cabi_sig = s;
    u32 w = t.add_fn("w", 3, 8);
    u32 b = t.block(w);
    t.kind(w, 0, RK_I64);
    t.kind(w, 1, RK_I64);
    t.kind(w, 2, RK_I64);
    t.kind(w, 3, RK_I8);
    t.kind(w, 4, RK_U16);
    t.kind(w, 5, RK_I32);
    for (u32 k = 0; k < 3; k++) t.e(w, b, TAC_ARG, TAC_NONE, R(k), I(k));
    t.e(w, b, TAC_CALL, 6, I(e), N(), 3);
    for (u32 k = 0; k < 3; k++) t.e(w, b, TAC_CAST, 3 + k, R(k), N(), RK_I64 | ((k == 0 ? RK_I8 : k == 1 ? RK_U16 : RK_I32) << 8));
    for (u32 k = 0; k < 3; k++) t.e(w, b, TAC_ARG, TAC_NONE, R(3 + k), I(k));
    t.e(w, b, TAC_CALL, 7, I(e), N(), 3);
    t.e(w, b, TAC_SUB, 7, R(7), R(6));
    t.e(w, b, TAC_RET, TAC_NONE, R(7));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    u64 args[3] = {0x1FF, 0x1FFFF, 0xFFFFFFFFull};
    EXPECT_EQ(zirk_vm_call(vm, w, args, 3), 0u);  // both calls give the same
    ASSERT_EQ(vm->error, nullptr) << vm->error;
    const VmPlanNode *node = vm->plans->slots[vm_plan_of_fn(t.m, e)];
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->next, nullptr);
    zirk_vm_destroy(vm);
}

// ---- worker threads ----------------------------------------------------------

TEST(VmThreads, SpawnRunsOnACloneAndDestroyWaits) {
    TB t;
    u32 g = tac_module_add_global(t.m, "flag", 4, RK_I64);
    TacCabiSig *cb = sig(t, scalar(RK_VOID), {scalar(RK_I64)});
    u32 work = c_entry(t, "__cabi$work", cb, 3);
    u32 b = t.block(work);
    t.e(work, b, TAC_GLOBAL_ADDR, 1, I(g));
    t.e(work, b, TAC_ATOMIC_STORE, TAC_NONE, R(1), R(0), 8);
    t.e(work, b, TAC_RET, TAC_NONE, N());
    u32 spawn = t.add_extern("__zirkrt_thread_spawn", "zirkrt100");
    u32 mf = t.add_fn("main", 0, 8);
    u32 b0 = t.block(mf), b1 = t.block(mf), b2 = t.block(mf);
    t.e(mf, b0, TAC_FN_ADDR, 1, I(work));
    t.e(mf, b0, TAC_CONST_INT, 2, I(42));
    t.e(mf, b0, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(mf, b0, TAC_ARG, TAC_NONE, R(2), I(1));
    t.e(mf, b0, TAC_CALL, 3, I(spawn), N(), 2);
    t.e(mf, b0, TAC_GLOBAL_ADDR, 4, I(g));
    t.e(mf, b0, TAC_JUMP, TAC_NONE, I(b1));
    t.e(mf, b1, TAC_ATOMIC_LOAD, 5, R(4), N(), 8);
    t.e(mf, b1, TAC_BRANCH, TAC_NONE, R(5), I(b2), b1);
    t.e(mf, b2, TAC_ADD, 5, R(5), R(3));  // spawn answered 0
    t.e(mf, b2, TAC_RET, TAC_NONE, R(5));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    ASSERT_TRUE(vm_threads_allowed(vm));
    EXPECT_EQ(zirk_vm_main(vm), 42);
    zirk_vm_destroy(vm);
}

// Workers count their blocks in the machine's one total: four workers that
// each keep 1 MiB leave 4 MiB counted in the root, and giving the blocks back
// from the root's side brings the count to 0.
TEST(VmThreads, WorkersCountInTheRootsTotal) {
    TB t;
    u32 g0 = tac_module_add_global(t.m, "b0", 2, RK_I64);
    for (const char *n : {"b1", "b2", "b3"}) tac_module_add_global(t.m, n, 2, RK_I64);
    u32 done = tac_module_add_global(t.m, "done", 4, RK_I64);
    TacCabiSig *cb = sig(t, scalar(RK_VOID), {scalar(RK_I64)});
    u32 work = c_entry(t, "__cabi$work", cb, 8);
    u32 b = t.block(work);
    t.e(work, b, TAC_HEAP_ALLOC, 1, N(), N(), 1u << 20);
    t.e(work, b, TAC_GLOBAL_ADDR, 2, I(g0));
    t.e(work, b, TAC_CONST_INT, 3, I(8));
    t.e(work, b, TAC_MUL, 4, R(0), R(3));
    t.e(work, b, TAC_ADD, 2, R(2), R(4));
    t.e(work, b, TAC_ATOMIC_STORE, TAC_NONE, R(2), R(1), 8);
    t.e(work, b, TAC_GLOBAL_ADDR, 5, I(done));
    t.e(work, b, TAC_CONST_INT, 6, I(1));
    t.e(work, b, TAC_ATOMIC_ADD, 7, R(5), R(6), 8);
    t.e(work, b, TAC_RET, TAC_NONE, N());
    u32 spawn = t.add_extern("__zirkrt_thread_spawn", "zirkrt100");
    u32 mf = t.add_fn("main", 0, 10);
    u32 b0 = t.block(mf), b1 = t.block(mf), b2 = t.block(mf), b3 = t.block(mf);
    t.e(mf, b0, TAC_FN_ADDR, 1, I(work));
    t.e(mf, b0, TAC_CONST_INT, 2, I(0));
    t.e(mf, b0, TAC_CONST_INT, 3, I(1));
    t.e(mf, b0, TAC_CONST_INT, 4, I(4));
    t.e(mf, b0, TAC_JUMP, TAC_NONE, I(b1));
    t.e(mf, b1, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(mf, b1, TAC_ARG, TAC_NONE, R(2), I(1));
    t.e(mf, b1, TAC_CALL, 5, I(spawn), N(), 2);
    t.e(mf, b1, TAC_ADD, 2, R(2), R(3));
    t.e(mf, b1, TAC_CMP_LT, 6, R(2), R(4));
    t.e(mf, b1, TAC_BRANCH, TAC_NONE, R(6), I(b1), b2);
    t.e(mf, b2, TAC_GLOBAL_ADDR, 7, I(done));
    t.e(mf, b2, TAC_ATOMIC_LOAD, 8, R(7), N(), 8);
    t.e(mf, b2, TAC_CMP_LT, 6, R(8), R(4));
    t.e(mf, b2, TAC_BRANCH, TAC_NONE, R(6), I(b2), b3);
    t.e(mf, b3, TAC_RET, TAC_NONE, R(8));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    ASSERT_TRUE(vm_threads_allowed(vm));
    vm->mem_limit = 100000000;
    EXPECT_EQ(zirk_vm_main(vm), 4);
    EXPECT_GE(__atomic_load_n(&vm->mem_used, __ATOMIC_SEQ_CST), static_cast<i64>(4u << 20));
    for (u32 i = 0; i < 4; i++) {
        u64 *slot = zirk_vm_global_slot(vm, g0 + i);
        vm_release_block(vm, reinterpret_cast<void *>(__atomic_load_n(slot, __ATOMIC_SEQ_CST)));
    }
    EXPECT_EQ(vm->mem_used, 0);
    zirk_vm_destroy(vm);
}

TEST(VmThreads, CheckedMachineDoesNotHandleSpawn) {
    TB t;
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = 10;
    VmState *vm = zirk_vm_create(t.m, &o);
    EXPECT_FALSE(vm_threads_allowed(vm));
    i64 r = 0;
    EXPECT_FALSE(vm_worker_spawn(vm, reinterpret_cast<u64>(zirk_vm_cb_stubs), 0, &r));
    zirk_vm_destroy(vm);
}

// rec(x) = x == 0 ? 0 : t_apply(rec, x - 1): every level nests a callback in
// a C call in a callback. Deep enough, the nesting ends in a trap at the
// innermost call into C, never in a signal; shallow, it gives its answer.
static u32 nested_apply(TB &t) {
    TacCabiSig *cb = sig(t, scalar(RK_I64), {scalar(RK_I64)});
    u32 ap = t.add_extern("t_apply", ZIRK_VM_TESTLIB);
    t.fn(ap)->cabi_sig = sig(t, scalar(RK_I64), {scalar(RK_PTR), scalar(RK_I64)});
    u32 rec = c_entry(t, "__cabi$rec", cb, 6);
    u32 b0 = t.block(rec), b1 = t.block(rec), b2 = t.block(rec);
    t.e(rec, b0, TAC_BRANCH, TAC_NONE, R(0), I(b1), b2);
    t.e(rec, b1, TAC_FN_ADDR, 1, I(rec));
    t.e(rec, b1, TAC_CONST_INT, 2, I(1));
    t.e(rec, b1, TAC_SUB, 3, R(0), R(2));
    t.e(rec, b1, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(rec, b1, TAC_ARG, TAC_NONE, R(3), I(1));
    t.e(rec, b1, TAC_CALL, 4, I(ap), N(), 2, 0, 9);
    t.e(rec, b1, TAC_RET, TAC_NONE, R(4));
    t.e(rec, b2, TAC_RET, TAC_NONE, R(0));
    u32 w = t.add_fn("w", 1, 4);
    u32 b = t.block(w);
    t.e(w, b, TAC_FN_ADDR, 1, I(rec));
    t.e(w, b, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(1));
    t.e(w, b, TAC_CALL, 2, I(ap), N(), 2, 0, 3);
    t.e(w, b, TAC_RET, TAC_NONE, R(2));
    return w;
}

TEST(VmCallbacks, NestingThroughCIsBoundedByATrap) {
    NEED_LIB();
    for (bool checked : {false, true}) {
        TB t;
        u32 w = nested_apply(t);
        VmState *vm = zirk_vm_create(t.m, nullptr);
        vm->checked = checked;
        u64 a = 100;
        EXPECT_EQ(zirk_vm_call(vm, w, &a, 1), 101u);
        EXPECT_EQ(vm->error, nullptr) << vm->error;
        a = 1000000;
        EXPECT_EQ(zirk_vm_call(vm, w, &a, 1), 0u);
        EXPECT_STREQ(vm->error, "trap: stack overflow at t.zk:9:1\n");
        EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_DEPTH));
        EXPECT_EQ(vm->depth, 0u);
        zirk_vm_destroy(vm);
    }
}

// The same on a worker's clone: the bound is the thread's own stack.
TEST(VmCallbacksDeathTest, NestingOnAForeignThreadIsBoundedToo) {
    NEED_LIB();
    TB t;
    u32 w = nested_apply(t);
    t.fn(w - 1)->any_thread = true;  // rec, made just before w
    u32 on = t.add_extern("t_on_thread", ZIRK_VM_TESTLIB);
    t.fn(on)->cabi_sig = sig(t, scalar(RK_I64), {scalar(RK_PTR), scalar(RK_I64)});
    u32 v = t.add_fn("v", 1, 4);
    u32 b = t.block(v);
    t.e(v, b, TAC_FN_ADDR, 1, I(w - 1));
    t.e(v, b, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(v, b, TAC_ARG, TAC_NONE, R(0), I(1));
    t.e(v, b, TAC_CALL, 2, I(on), N(), 2);
    t.e(v, b, TAC_RET, TAC_NONE, R(2));
    // A trap on a foreign thread ends the process with its text and 101.
    EXPECT_EXIT(
        {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            u64 a = 1000000;
            zirk_vm_call(vm, v, &a, 1);
            std::_Exit(0);
        },
        testing::ExitedWithCode(101), "trap: stack overflow at t.zk:9:1");
}

// A C call that calls back many times into straight-line code meets the
// time budget at the callbacks' entries (no loop edge or call runs there).
TEST(VmCallbacks, TimeBudgetIsCheckedOnCallbackEntry) {
    NEED_LIB();
    TB t;
    u32 w = qsort_module(t, 5);
    std::vector<int64_t> arr(4000);
    for (size_t i = 0; i < arr.size(); i++) arr[i] = static_cast<int64_t>((i * 7919) % 4001);
    static int s_calls;
    s_calls = 0;
    VmState *vm = zirk_vm_create(t.m, nullptr);
    vm->checked = true;
    vm->budget_hook = [](VmState *) { return ++s_calls >= 3 ? 2 : 0; };
    u64 a[2] = {reinterpret_cast<u64>(arr.data()), arr.size()};
    zirk_vm_call(vm, w, a, 2);
    EXPECT_STREQ(vm->error, "trap: time budget exceeded at t.zk:5:1\n");
    EXPECT_EQ(vm->trap_kind, static_cast<u32>(VM_TRAP_TIME));
    EXPECT_EQ(s_calls, 3);
    zirk_vm_destroy(vm);
}

// A checked loop whose every pass runs a loop and then calls C, which calls
// back into a function with a loop of its own: the iteration count is every
// back edge of them all,
// whatever the loops keep to themselves while they run, and the limit traps
// on the first edge past it (the callee's last, in the last pass) with or
// without a budget hook folding the counts on each callback's entry.
TEST(VmCallbacks, EdgesOnBothSidesOfACallbackCountExactly) {
    NEED_LIB();
    const i64 n = 700, m = 5, q = 9;
    TB t;
    TacCabiSig *cb = sig(t, scalar(RK_I64), {scalar(RK_I64)});
    u32 spin = c_entry(t, "__cabi$spin", cb, 7);
    u32 s0 = t.block(spin), s1 = t.block(spin), s2 = t.block(spin);
    t.e(spin, s0, TAC_CONST_INT, 2, I(0));
    t.e(spin, s0, TAC_CONST_INT, 3, I(1));
    t.e(spin, s0, TAC_CONST_INT, 4, I(m));
    t.e(spin, s0, TAC_JUMP, TAC_NONE, I(s1));
    t.e(spin, s1, TAC_ADD, 2, R(2), R(3), 0, 0, 3);
    t.e(spin, s1, TAC_CMP_LT, 5, R(2), R(4));
    t.e(spin, s1, TAC_BRANCH, TAC_NONE, R(5), I(s1), s2);
    t.e(spin, s2, TAC_ADD, 6, R(0), R(2));
    t.e(spin, s2, TAC_RET, TAC_NONE, R(6));
    u32 ap = t.add_extern("t_apply", ZIRK_VM_TESTLIB);
    t.fn(ap)->cabi_sig = sig(t, scalar(RK_I64), {scalar(RK_PTR), scalar(RK_I64)});
    // w(n): n passes, each a loop of q passes of its own, then the call
    u32 w = t.add_fn("w", 1, 9);
    u32 b0 = t.block(w), b1 = t.block(w), b3 = t.block(w), b2 = t.block(w), b4 = t.block(w);
    t.e(w, b0, TAC_FN_ADDR, 1, I(spin));
    t.e(w, b0, TAC_CONST_INT, 2, I(0));
    t.e(w, b0, TAC_CONST_INT, 3, I(1));
    t.e(w, b0, TAC_CONST_INT, 6, I(0));
    t.e(w, b0, TAC_CONST_INT, 8, I(q));
    t.e(w, b0, TAC_JUMP, TAC_NONE, I(b1));
    t.e(w, b1, TAC_ADD, 2, R(2), R(3), 0, 0, 7);
    t.e(w, b1, TAC_CONST_INT, 7, I(0));
    t.e(w, b1, TAC_JUMP, TAC_NONE, I(b3));
    t.e(w, b3, TAC_ADD, 7, R(7), R(3), 0, 0, 8);
    t.e(w, b3, TAC_CMP_LT, 5, R(7), R(8));
    t.e(w, b3, TAC_BRANCH, TAC_NONE, R(5), I(b3), b2);
    t.e(w, b2, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(w, b2, TAC_ARG, TAC_NONE, R(2), I(1));
    t.e(w, b2, TAC_CALL, 4, I(ap), N(), 2);
    t.e(w, b2, TAC_ADD, 6, R(6), R(4));
    t.e(w, b2, TAC_CMP_LT, 5, R(2), R(0));
    t.e(w, b2, TAC_BRANCH, TAC_NONE, R(5), I(b1), b4);
    t.e(w, b4, TAC_RET, TAC_NONE, R(6));
    // spin(i) runs m passes (m - 1 back edges) and gives i + m; t_apply adds 1
    const i64 edges = (n - 1) + n * (q - 1) + n * (m - 1);
    const u64 sum = static_cast<u64>(n * (n + 1) / 2 + n * (m + 1));
    for (bool hook : {false, true}) {
        for (i64 limit : {i64{0}, edges, edges - 1}) {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            vm->checked = true;
            vm->iter_limit = limit;
            if (hook) vm->budget_hook = [](VmState *) { return 0; };
            u64 a[1] = {static_cast<u64>(n)};
            const u64 r = zirk_vm_call(vm, w, a, 1);
            if (limit == edges - 1) {
                EXPECT_STREQ(vm->error, "trap: iteration limit exceeded at t.zk:3:1\n") << hook;
                EXPECT_EQ(vm->iter_count, limit + 1) << hook;
            } else {
                EXPECT_EQ(vm->error, nullptr) << hook << " " << limit << " " << vm->error;
                EXPECT_EQ(r, sum) << hook << " " << limit;
                EXPECT_EQ(vm->iter_count, edges) << hook << " " << limit;
            }
            zirk_vm_destroy(vm);
        }
    }
}

// The plan and argument area of a C call are the machine's own: a program
// whose frames fit its limit makes C calls however small the limit.
TEST(VmFfi, CallPlanIsNotChargedToTheProgram) {
    NEED_LIB();
    TB t;
    u32 w = wrap(t, "t_ret_i8", sig(t, scalar(RK_I8), {scalar(RK_I32)}), {RK_I64});
    for (bool hosted : {false, true}) {
        Counter c;
        VmOptions o;
        memset(&o, 0, sizeof o);
        if (hosted) {
            o.host_alloc = count_alloc;
            o.host_free = count_free;
            o.alloc_user = &c;
        }
        VmState *vm = zirk_vm_create(t.m, &o);
        vm->mem_limit = 1000;
        ASSERT_GT(sizeof(CabiPlan), 1000u);
        u64 a = 41;
        EXPECT_EQ(zirk_vm_call(vm, w, &a, 1), 42u);
        EXPECT_EQ(vm->error, nullptr) << vm->error;
        EXPECT_EQ(vm->mem_used, 0);
        zirk_vm_destroy(vm);
        EXPECT_EQ(c.live, 0);
    }
}

// A @link name without an extension is the library every target has: on
// Linux "c" is libc.so (a linker script on most systems, so then the
// versioned libc.so.6) and "m" libm.so.6.
TEST(VmFfi, BareLibraryNameLoadsTheSystemsLibrary) {
#ifdef _WIN32
    GTEST_SKIP() << "a bare name is NAME.dll on Windows";
#else
    TB t;
    u32 labs_c = t.add_extern("labs", "c");
    u32 lround_m = t.add_extern("lround", "m");
    t.fn(lround_m)->cabi_sig = sig(t, scalar(RK_I64), {scalar(RK_F64)});
    u32 w = t.add_fn("w", 2, 6);
    u32 b = t.block(w);
    t.e(w, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(w, b, TAC_CALL, 2, I(labs_c), N(), 1);
    t.e(w, b, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(w, b, TAC_CALL, 3, I(lround_m), N(), 1);
    t.e(w, b, TAC_ADD, 4, R(2), R(3));
    t.e(w, b, TAC_RET, TAC_NONE, R(4));
    EXPECT_EQ(call(t, w, {static_cast<u64>(-40), db(2.6)}), 43u);
    TB t2;
    u32 e = t2.add_extern("nothing", "no_such_library_here");
    u32 w2 = t2.add_fn("w", 0, 2);
    b = t2.block(w2);
    t2.e(w2, b, TAC_CALL, 1, I(e), N(), 0);
    t2.e(w2, b, TAC_RET, TAC_NONE, R(1));
    std::string err;
    call(t2, w2, {}, &err);
    EXPECT_EQ(err, "cannot load library");
#endif
}

}  // namespace

struct FuelRun {
    u64 value;
    std::string error;
    i64 count;  // instructions the fuel counted
};

// One call of fn on a new machine with this fuel (0: the plain loop).
static FuelRun fuel_run(TacModule *m, u32 fn, u64 arg, u64 fuel) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = static_cast<i64>(fuel);
    VmState *vm = zirk_vm_create(m, &o);
    EXPECT_NE(vm, nullptr);
    FuelRun r;
    r.value = zirk_vm_call(vm, fn, &arg, 1);
    r.error = vm->error ? vm->error : "";
    r.count = vm->instr_count;
    zirk_vm_destroy(vm);
    return r;
}

// A loop calling C functions planned as plain C calls: after the first call
// of each, the loops make the call from the cached plan at once. Arguments
// and results are narrowed by their C kinds as on the general way, an f64
// goes through, and the checked loop counts every instruction, the calls
// included, exactly as it counts them one at a time (the fuel ending at
// each instruction of the first laps).
TEST(VmFfi, RepeatedPlainCallsNarrowAndCountInBothLoops) {
    NEED_LIB();
    TB t;
    u32 ei8 = t.add_extern("t_ret_i8", ZIRK_VM_TESTLIB, RK_I8);
    t.fn(ei8)->cabi_sig = sig(t, scalar(RK_I8), {scalar(RK_I32)});
    u32 enw = t.add_extern("t_narrow", ZIRK_VM_TESTLIB, RK_I64);
    t.fn(enw)->cabi_sig = sig(t, scalar(RK_I64), {scalar(RK_I8), scalar(RK_U16), scalar(RK_I32)});
    u32 ef1 = t.add_extern("t_f1", ZIRK_VM_TESTLIB, RK_F64);
    t.fn(ef1)->cabi_sig = sig(t, scalar(RK_F64), {scalar(RK_F64)});
    // f(n): for i in 0..n: s += t_ret_i8(i) + t_narrow(i, i, i) + i64(t_f1(f64(i)))
    u32 f = t.add_fn("f", 1, 12);
    for (u32 r : {7u, 8u}) t.kind(f, r, RK_F64);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(0), N(), 0, 0, 10);
    t.e(f, b0, TAC_CONST_INT, 2, I(0), N(), 0, 0, 11);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 12);
    t.e(f, b1, TAC_ARG, TAC_NONE, R(1), I(0), 0, 0, 20);
    t.e(f, b1, TAC_CALL, 3, I(ei8), N(), 1, 0, 21);
    t.e(f, b1, TAC_ADD, 2, R(2), R(3), 0, 0, 22);
    t.e(f, b1, TAC_ARG, TAC_NONE, R(1), I(0), 0, 0, 23);
    t.e(f, b1, TAC_ARG, TAC_NONE, R(1), I(1), 0, 0, 24);
    t.e(f, b1, TAC_ARG, TAC_NONE, R(1), I(2), 0, 0, 25);
    t.e(f, b1, TAC_CALL, 4, I(enw), N(), 3, 0, 26);
    t.e(f, b1, TAC_ADD, 2, R(2), R(4), 0, 0, 27);
    t.e(f, b1, TAC_CAST, 7, R(1), N(), RK_I64 | (RK_F64 << 8), 0, 28);
    t.e(f, b1, TAC_ARG, TAC_NONE, R(7), I(0), 0, 0, 29);
    t.e(f, b1, TAC_CALL, 8, I(ef1), N(), 1, 0, 30);
    t.e(f, b1, TAC_CAST, 9, R(8), N(), RK_F64 | (RK_I64 << 8), 0, 31);
    t.e(f, b1, TAC_ADD, 2, R(2), R(9), 0, 0, 32);
    t.e(f, b1, TAC_CONST_INT, 5, I(1), N(), 0, 0, 33);
    t.e(f, b1, TAC_ADD, 1, R(1), R(5), 0, 0, 34);
    t.e(f, b1, TAC_CMP_LT, 6, R(1), R(0), 0, 0, 35);
    t.e(f, b1, TAC_BRANCH, TAC_NONE, R(6), I(b1), b2, 0, 36);
    t.e(f, b2, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 40);
    const i64 n = 300;
    i64 want = 0;
    for (i64 i = 0; i < n; i++) {
        want += static_cast<int8_t>(i + 1);
        want += static_cast<int8_t>(i) * 1000000 + static_cast<uint16_t>(i) * 10 + i;
        want += static_cast<i64>(static_cast<double>(i) * static_cast<double>(i) + 0.5);
    }
    const u64 arg = static_cast<u64>(n);
    const i64 lap = 17, all = 3 + lap * n + 1;
    FuelRun plain = fuel_run(t.m, f, arg, 0);
    EXPECT_EQ(plain.error, "");
    EXPECT_EQ(static_cast<i64>(plain.value), want);
    FuelRun checked = fuel_run(t.m, f, arg, 1000000);
    EXPECT_EQ(checked.error, "");
    EXPECT_EQ(static_cast<i64>(checked.value), want);
    EXPECT_EQ(checked.count, all);
    // The fuel running out at each instruction of the first three laps and at the end.
    std::vector<i64> ends;
    for (i64 k = 1; k <= 3 + 3 * lap; k++) ends.push_back(k);
    ends.push_back(all - 1);
    for (i64 k : ends) {
        FuelRun r = fuel_run(t.m, f, arg, static_cast<u64>(k));
        EXPECT_NE(r.error.find("instruction limit exceeded"), std::string::npos) << k;
        EXPECT_EQ(r.count, k + 1) << k;
    }
}

// Arguments of a call of a module function with a body stage no kind (the
// plain copy's own code); those of a C call do, so a variadic extra's kind
// is its own after other calls staged other kinds in its place.
TEST(VmFfi, OnlyArgumentsOfCCallsStageTheirKinds) {
    KeepCalls keep;  // the calls themselves are looked at
    NEED_LIB();
    TB t;
    CabiType p = scalar(RK_PTR);
    u32 e = t.add_extern("t_snprintf", ZIRK_VM_TESTLIB, RK_I64);
    t.fn(e)->cabi_sig = sig(t, scalar(RK_I64), {p, scalar(RK_I64), p}, true);
    u32 g = t.add_fn("g", 4, 6);  // a + b + c + d
    u32 gb = t.block(g);
    t.e(g, gb, TAC_ADD, 4, R(0), R(1));
    t.e(g, gb, TAC_ADD, 4, R(4), R(2));
    t.e(g, gb, TAC_ADD, 4, R(4), R(3));
    t.e(g, gb, TAC_RET, TAC_NONE, R(4));
    // v(buf1, n, fmt1, i, fmt2, x, buf2):
    //   snprintf(buf1, n, fmt1, i, i) + g(i, i, i, i) + snprintf(buf2, n, fmt2, x, i)
    // The extra before the last argument is staged alone; the last one goes with the call.
    u32 v = t.add_fn("v", 7, 14);
    const u32 kinds[7] = {RK_PTR, RK_I64, RK_PTR, RK_I64, RK_PTR, RK_F64, RK_PTR};
    for (u32 i = 0; i < 7; i++) t.kind(v, i, kinds[i]);
    u32 b = t.block(v);
    const u32 first[5] = {0, 1, 2, 3, 3}, last[5] = {6, 1, 4, 5, 3};
    for (u32 i = 0; i < 5; i++) t.e(v, b, TAC_ARG, TAC_NONE, R(first[i]), I(i));
    t.e(v, b, TAC_CALL, 8, I(e), N(), 5);
    for (u32 i = 0; i < 4; i++) t.e(v, b, TAC_ARG, TAC_NONE, R(3), I(i));
    t.e(v, b, TAC_CALL, 9, I(g), N(), 4);
    for (u32 i = 0; i < 5; i++) t.e(v, b, TAC_ARG, TAC_NONE, R(last[i]), I(i));
    t.e(v, b, TAC_CALL, 10, I(e), N(), 5);
    t.e(v, b, TAC_ADD, 11, R(8), R(9));
    t.e(v, b, TAC_ADD, 12, R(11), R(10));
    t.e(v, b, TAC_RET, TAC_NONE, R(12));
    char w1[64], w2[64];
    const char *f1 = "%lld|%lld", *f2 = "%.2f|%lld";
    const int n1 = snprintf(w1, sizeof w1, f1, -7LL, -7LL), n2 = snprintf(w2, sizeof w2, f2, 2.5, -7LL);
    for (i64 fuel : {0, 1000000}) {
        char got1[64] = {}, got2[64] = {};
        u64 args[7] = {reinterpret_cast<u64>(got1), sizeof got1, reinterpret_cast<u64>(f1), static_cast<u64>(-7),
                       reinterpret_cast<u64>(f2), db(2.5), reinterpret_cast<u64>(got2)};
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.fuel = fuel;
        VmState *vm = zirk_vm_create(t.m, &o);
        for (int k = 0; k < 3; k++) {  // the later calls from the cached plans
            EXPECT_EQ(static_cast<i64>(zirk_vm_call(vm, v, args, 7)), n1 - 28 + n2) << fuel;
            ASSERT_EQ(vm->error, nullptr) << vm->error;
            EXPECT_STREQ(got1, w1) << fuel;
            EXPECT_STREQ(got2, w2) << fuel;
        }
        const VmPreparedFn *pf = &vm->prepared_fns[v];
        ASSERT_TRUE(pf->prepared & 1);
        auto dense = [](u32 op) { return op - TAC_VM_OP_BASE + TAC_OP_COUNT; };
        for (u32 i = 0; i < 4; i++) {
            EXPECT_EQ(pf->plain_code[i].op, dense(VM_FAST_ARG)) << i;
            EXPECT_EQ(pf->plain_code[11 + i].op, dense(VM_FAST_ARG)) << i;
        }
        for (u32 i = 0; i < 2; i++) EXPECT_EQ(pf->plain_code[6 + i].op, dense(VM_FAST_ARG_BODY)) << i;
        // the last two arguments and the call as one group, the first of them kindless too
        EXPECT_EQ(pf->plain_code[8].op, dense(VM_FUSE_ARG_ARG_CALL));
        zirk_vm_destroy(vm);
    }
}
