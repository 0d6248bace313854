// Hot reload in the machine: a program polls, the driver hands it modules
// built here, and the machine takes them in place or refuses them with one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/vm.h"
#include "vm_build.h"

namespace {

// What one compile of the test program looks like.
struct Variant {
    i64 step = 1;            // what step() adds to the global `count`
    i64 main_extra = 0;      // main's result is count + this (a change to main while it runs)
    bool helper = false;     // a function `helper_name` exists (called by nobody)
    const char *helper_name = "helper";
    i64 helper_value = 7;
    const char *ext_lib = nullptr;  // an extern `ext` from this library
    bool comp_poll = false;  // C__tick calls the poll and main calls C__tick first
    const char *module_path = nullptr;  // helper lives in module 1 ("net") of this path
    bool extra_global = false;
    u32 step_params = 0;     // step's parameter count (its signature)
    bool thread = false;     // functions `W__async` and `W__run`
    i64 run_value = 0;       // what W__run returns
    bool init = false;       // a __zirk_init
    i64 init_value = 0;
    bool comp = false;       // a component C with C$alloc
    i64 comp_value = 0;      // what C$alloc's body returns
    const char *msg = "m";   // a string step() loads
    u32 line = 0;            // the source line of step's instructions
    u32 pad = 0;             // strings added before step's, which renumber it
    const char *trap_text = "trap: never\n";  // of a trap step cannot reach
};

// main: step(); poll(); step(); poll(); return step() + main_extra.
void build(TB &t, const Variant &v) {
    t.m->module_count = 1;
    tac_module_add_global(t.m, "count", 5, RK_I64);
    if (v.extra_global) tac_module_add_global(t.m, "more", 4, RK_I64);
    u32 step = t.add_fn("step", v.step_params);
    u32 poll = t.add_extern("__zirkrt_hot_poll", "zirkrt100");
    u32 main = t.add_fn("main", 0);
    u32 b = t.block(step);
    for (u32 k = 0; k < v.pad; k++) t.str("pad");
    u32 s = t.str(v.msg);
    t.e(step, b, TAC_CONST_STR, 3, I(s), N(), 0, 0, v.line);
    t.e(step, b, TAC_LOAD_GLOBAL, 0, I(0), N(), 0, 0, v.line);
    t.e(step, b, TAC_CONST_INT, 1, I(v.step), N(), 0, 0, v.line);
    t.e(step, b, TAC_ADD, 2, R(0), R(1), 0, 0, v.line);
    t.e(step, b, TAC_STORE_GLOBAL, TAC_NONE, I(0), R(2), 0, 0, v.line);
    t.e(step, b, TAC_RET, TAC_NONE, R(2), N(), 0, 0, v.line);
    u32 tb = t.block(step);
    t.e(step, tb, TAC_TRAP, TAC_NONE, I(t.str(v.trap_text)), N(), 0, 0, v.line);
    b = t.block(main);
    t.e(main, b, TAC_CALL, 0, I(step), N(), 0);
    t.e(main, b, TAC_CALL, 1, I(poll), N(), 0);
    t.e(main, b, TAC_CALL, 0, I(step), N(), 0);
    t.e(main, b, TAC_CALL, 1, I(poll), N(), 0);
    t.e(main, b, TAC_CALL, 0, I(step), N(), 0);
    t.e(main, b, TAC_CONST_INT, 2, I(v.main_extra));
    t.e(main, b, TAC_ADD, 3, R(0), R(2));
    t.e(main, b, TAC_RET, TAC_NONE, R(3));
    auto ret_const = [&](const char *name, i64 value) {
        u32 f = t.add_fn(name, 0);
        u32 fb = t.block(f);
        t.e(f, fb, TAC_CONST_INT, 0, I(value));
        t.e(f, fb, TAC_RET, TAC_NONE, R(0));
        return f;
    };
    if (v.module_path) {  // the root's path, and module 1 when helper lives there
        static const char *names[] = {"main", "net"};
        static const u32 lens[] = {4, 3};
        const char **paths = static_cast<const char **>(zirk_arena_alloc(t.arena, 2 * sizeof(char *), 8));
        paths[0] = "main.zirk";
        paths[1] = v.module_path;
        t.m->module_paths = paths;
        t.m->module_names = names;
        t.m->module_name_lens = const_cast<u32 *>(lens);
        t.m->module_count = v.helper ? 2 : 1;
    }
    if (v.helper) {
        u32 h = ret_const(v.helper_name, v.helper_value);
        if (v.module_path) t.fn(h)->module_index = 1;
    }
    if (v.ext_lib) t.add_extern("ext", v.ext_lib);
    if (v.comp_poll) {
        u32 tick = t.add_fn("C__tick", 0);
        u32 tb = t.block(tick);
        t.e(tick, tb, TAC_CALL, 0, I(poll), N(), 0, 0, 3);
        t.e(tick, tb, TAC_RET, TAC_NONE, R(0));
        TacInstr in;
        memset(&in, 0, sizeof in);
        in.op = TAC_CALL;
        in.dst = 5;
        in.a = I(tick);
        in.b = N();
        TacBlock *mb = &t.fn(main)->blocks[0];
        // First thing main does.
        tac_block_emit(mb, &in);
        memmove(mb->instrs + 1, mb->instrs, (mb->instr_count - 1) * sizeof(TacInstr));
        mb->instrs[0] = in;
    }
    if (v.thread) {
        ret_const("W__async", 0);
        ret_const("W__run", v.run_value);
    }
    if (v.init) ret_const("__zirk_init", v.init_value);
    if (v.comp) {
        u32 a = ret_const("C$alloc", v.comp_value);
        t.m->components = static_cast<TacComponentDesc *>(zirk_arena_alloc(t.arena, sizeof(TacComponentDesc), 8));
        memset(t.m->components, 0, sizeof(TacComponentDesc));
        for (i32 &f : t.m->components[0].fns) f = -1;
        t.m->components[0].fns[TAC_COMP_ALLOC] = static_cast<i32>(a);
        t.m->component_count = 1;
    }
}

struct Driver {
    std::vector<TB *> offers;  // handed out in order, then null
    size_t next = 0;
    int reloads = 0;
    ~Driver() {
        for (TB *t : offers) delete t;
    }
    void offer(const Variant &v) {
        TB *t = new TB;
        build(*t, v);
        offers.push_back(t);
    }
    void offer_none() { offers.push_back(nullptr); }
    static TacModule *recompile(void *user) {
        Driver *d = static_cast<Driver *>(user);
        if (d->next >= d->offers.size()) return nullptr;
        TB *t = d->offers[d->next++];
        return t ? t->m : nullptr;
    }
    static void reloaded(void *user) { static_cast<Driver *>(user)->reloads++; }
};

struct HotRun {
    i64 result;
    std::string err;
    u32 code_gen;
};

HotRun run(const Variant &start, Driver &d, const char *outside = nullptr, i64 fuel = 0) {
    TB t;
    build(t, start);
    VmHotOps ops = {&Driver::recompile, &d, 0, outside, &Driver::reloaded};
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.hot_ops = &ops;
    o.fuel = fuel;  // with fuel the checked loop runs
    VmState *vm = zirk_vm_create(t.m, &o);
    EXPECT_NE(vm, nullptr);
    testing::internal::CaptureStderr();
    i64 r = zirk_vm_main(vm);
    HotRun out = {r, testing::internal::GetCapturedStderr(), vm->code_gen};
    zirk_vm_destroy(vm);
    return out;
}

TEST(HotReload, ChangedFunctionIsTakenAndGlobalsKeepTheirValues) {
    Driver d;
    Variant b;
    b.step = 10;
    d.offer(b);
    HotRun r = run(Variant{}, d);
    // 1 before the reload, then +10 twice on the kept value.
    EXPECT_EQ(r.result, 21);
    EXPECT_EQ(r.err, "hot: reloaded fn step\n");
    EXPECT_EQ(d.reloads, 1);
    EXPECT_EQ(r.code_gen, 1u);
}

TEST(HotReload, NothingOfferedOrNothingChangedIsSilent) {
    Driver d;
    d.offer_none();
    d.offer(Variant{});
    HotRun r = run(Variant{}, d);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.reloads, 0);
    EXPECT_EQ(r.code_gen, 0u);
}

TEST(HotReload, OnlyAMovedSourcePositionOrTrapTextIsNoChange) {
    // Positions, trap texts and string numbers are not compared.
    Driver d;
    Variant moved;
    moved.line = 40;
    moved.trap_text = "trap: another text\n";
    moved.pad = 3;
    d.offer(moved);
    HotRun r = run(Variant{}, d);
    EXPECT_EQ(r.err, "");
}

TEST(HotReload, AChangedStringConstantIsAChange) {
    Driver d;
    Variant v;
    v.msg = "other";
    d.offer(v);
    HotRun r = run(Variant{}, d);
    EXPECT_EQ(r.err, "hot: reloaded fn step\n");
    EXPECT_EQ(r.result, 3);
}

TEST(HotReload, RunningFunctionKeepsItsOldCodeUntilItReturns) {
    Driver d;
    Variant b;
    b.step = 10;
    b.main_extra = 1000;
    d.offer(b);
    HotRun r = run(Variant{}, d);
    // main was running: it finishes without the +1000 of its new body.
    EXPECT_EQ(r.result, 21);
    EXPECT_EQ(r.err,
              "hot: fn main is running: the call in progress keeps its old code\n"
              "hot: reloaded fn step fn main\n");
}

TEST(HotReload, TheCheckedLoopTakesTheReloadToo) {
    Driver d;
    Variant b;
    b.step = 10;
    b.main_extra = 1000;
    d.offer(b);
    HotRun r = run(Variant{}, d, nullptr, 1000000);
    EXPECT_EQ(r.result, 21);
    EXPECT_EQ(r.err,
              "hot: fn main is running: the call in progress keeps its old code\n"
              "hot: reloaded fn step fn main\n");
}

TEST(HotReload, TwoReloadsInARowCompareAgainstThePatchedModule) {
    Driver d;
    Variant b, c;
    b.step = 10;
    b.main_extra = 5;  // retires main once
    c.step = 100;
    c.main_extra = 5;  // main unchanged against the patched module
    d.offer(b);
    d.offer(c);
    HotRun r = run(Variant{}, d);
    EXPECT_EQ(r.result, 1 + 10 + 100);
    EXPECT_EQ(r.err,
              "hot: fn main is running: the call in progress keeps its old code\n"
              "hot: reloaded fn step fn main\n"
              "hot: reloaded fn step\n");
    EXPECT_EQ(d.reloads, 2);
}

TEST(HotReload, AddedFunctionIsTakenAndGeneratedOnesAreCounted) {
    Driver d;
    Variant h;
    h.helper = true;
    d.offer(h);
    HotRun r = run(Variant{}, d);
    EXPECT_EQ(r.err, "hot: reloaded fn helper\n");
    Driver g;
    Variant i;
    i.helper = true;
    i.helper_name = "step$cache";
    g.offer(i);
    r = run(Variant{}, g);
    EXPECT_EQ(r.err, "hot: reloaded 1 generated fn\n");
}

TEST(HotReload, RefusalsPrintOneLineAndKeepTheOldCode) {
    struct Case {
        Variant start, next;
        const char *outside;
        const char *text;
    };
    Variant plain, helper, global, sig, thr, thr2, init, init2, comp, comp2, step10;
    helper.helper = true;
    global.extra_global = true;
    sig.step_params = 1;
    thr.thread = true;
    thr2.thread = true;
    thr2.run_value = 9;
    init.init = true;
    init2.init = true;
    init2.init_value = 4;
    comp.comp = true;
    comp2.comp = true;
    comp2.comp_value = 8;
    step10.step = 10;
    Variant ext, ext2, body, body2;
    ext.ext_lib = "liba";
    ext2.ext_lib = "libb";
    body.helper = body2.helper = true;
    body.helper_name = body2.helper_name = "gen__body";
    body2.helper_value = 8;
    const Case cases[] = {
        {helper, plain, nullptr, "hot: fn helper was removed: restart to apply\n"},
        {plain, global, nullptr, "hot: global more was added: restart to apply\n"},
        {global, plain, nullptr, "hot: global more was removed: restart to apply\n"},
        {plain, sig, nullptr,
         "hot: fn step changed its signature: restart to apply (its callers were compiled against the old one)\n"},
        {thr, thr2, nullptr,
         "hot: thread fn W.run changed: restart to apply (a thread's own functions are not reloaded; what they call is)\n"},
        {plain, thr, nullptr, "hot: thread fn W.async was added: restart to apply (a thread's own functions are not reloaded)\n"},
        {init, init2, nullptr,
         "hot: fn __zirk_init changed: restart to apply (a global's initial value: the globals keep the values they have)\n"},
        {plain, comp, nullptr, "hot: component C was added: restart to apply\n"},
        {comp, plain, nullptr, "hot: component C was removed: restart to apply\n"},
        {comp, comp2, nullptr, "hot: component C changed: restart to apply (its layout cannot be compared)\n"},
        {ext, ext2, nullptr, "hot: fn ext changed: restart to apply (an extern fn)\n"},
        {body, body2, nullptr,
         "hot: fn gen__body changed: restart to apply (a plain coroutine: a suspended frame would resume in other code)\n"},
        {plain, step10, "the host API",
         "hot: the host API changed: restart to apply (code outside components is compiled against it)\n"},
    };
    for (const Case &c : cases) {
        Driver d;
        d.offer(c.next);
        HotRun r = run(c.start, d, c.outside);
        EXPECT_EQ(r.err, c.text);
        EXPECT_EQ(r.result, 3) << c.text;  // the old code ran on
        EXPECT_EQ(d.reloads, 0) << c.text;
        EXPECT_EQ(r.code_gen, 0u) << c.text;
    }
}

TEST(HotReload, ComponentOnlyModuleWithOutsideNameStillReloadsNothingOutside) {
    // An unchanged component does not stand in the way of a plain change.
    Driver d;
    Variant a, b;
    a.comp = b.comp = true;
    b.step = 10;
    d.offer(b);
    HotRun r = run(a, d);
    EXPECT_EQ(r.err, "hot: reloaded fn step\n");
    EXPECT_EQ(r.result, 21);
}

TEST(HotReload, PollInsideAComponentsCodeTraps) {
    Driver d;
    Variant v;
    v.comp = v.comp_poll = true;
    d.offer(v);
    HotRun r = run(v, d);
    EXPECT_EQ(r.result, 101);
    EXPECT_EQ(r.err, "trap: hot.poll() called inside a component's code (it would return into replaced code) at t.zk:3:1\n");
    EXPECT_EQ(d.next, 0u);  // the driver was not asked
}

TEST(HotReload, ANewModuleIsAppendedAndNamesTheFunction) {
    Driver d;
    Variant a, b;
    a.module_path = b.module_path = "net.zirk";
    b.helper = true;
    d.offer(b);
    HotRun r = run(a, d);
    EXPECT_EQ(r.err, "hot: reloaded fn net.helper\n");
    EXPECT_EQ(r.result, 3);
}

TEST(HotReload, PollWithoutHotReloadAnswersMinusOne) {
    TB t;
    build(t, Variant{});
    u32 poll = 1;
    u32 f = t.add_fn("probe", 0);
    u32 b = t.block(f);
    t.e(f, b, TAC_CALL, 0, I(poll), N(), 0);
    t.e(f, b, TAC_RET, TAC_NONE, R(0));
    EXPECT_EQ(zirk_vm_run_fn(t.m, f), -1);
}

}  // namespace
