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
    const char *step_name = "step";  // "step$ret": the body of a function returning a string or struct
};

// main: step(); poll(); step(); poll(); return step() + main_extra.
void build(TB &t, const Variant &v) {
    t.m->module_count = 1;
    tac_module_add_global(t.m, "count", 5, RK_I64);
    if (v.extra_global) tac_module_add_global(t.m, "more", 4, RK_I64);
    u32 step = t.add_fn(v.step_name, v.step_params);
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
        tac_set_a(&in, I(tick));
        tac_set_b(&in, N());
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

// The body a function returning a string or struct has beside it is
// reported by the function's own name.
TEST(HotReload, ResultWritingBodyIsReportedByItsFunctionsName) {
    Driver d;
    Variant a, b;
    a.step_name = b.step_name = "step$ret";
    b.step = 10;
    d.offer(b);
    HotRun r = run(a, d);
    EXPECT_EQ(r.result, 21);
    EXPECT_EQ(r.err, "hot: reloaded fn step\n");
    EXPECT_EQ(d.reloads, 1);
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
    Variant plain, helper, global, sig, thr, thr2, init, init2, comp, step10;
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

// ---- components --------------------------------------------------------------

// A component C whose instances the machine makes: a 32-byte header (vtable,
// dirty mask, ...), then its members. main makes one, bumps `a`, clears the
// dirty mask, polls, and answers get() + 1000 * the on_reload calls seen +
// 100000 when the instance came back entirely dirty + 1000000 * what the
// $drop_fields calls saw.
struct CompVariant {
    i64 k = 10;               // get() = a * k + b (+ z)
    bool z = false;           // a member z in front of a and b, which move
    u32 z_size = 8;
    const char *b_name = "b";
    u64 b_type = 12;          // b's type hash
    u64 shape = 1, view = 2;
    u64 co = 0;               // a's coroutine-frame hash
    bool frame = false;       // a described as a frame (its state word is a itself)
    const TacCoPointTable *points = nullptr;  // a is a 48-byte frame suspended at these points
    i64 side = 0;             // what `side`, a function outside C nobody calls, returns
};

void build_comp(TB &t, const CompVariant &v) {
    t.m->module_count = 1;
    u32 vt = tac_module_add_global(t.m, "C$vt", 4, RK_PTR);
    t.m->globals[vt].storage_size = 584;
    t.m->globals[vt].align = 8;
    u32 seen = tac_module_add_global(t.m, "seen", 4, RK_I64);
    u32 dropped = tac_module_add_global(t.m, "dropped", 7, RK_I64);
    // A 48-byte frame: __state, __base, __self, __w[2], then the frame area of
    // a saved value; slot 0 holds that area's address, slot 1 the address of b.
    const u32 asz = v.points ? 48 : 8;
    const u32 vo = 32, za = v.z ? v.z_size : 0, oa = vo + za, ob = oa + asz, size = ob + 8;
    u32 fg[5] = {};
    static const char *const k_fg[5] = {"fw0", "fval", "fw1", "fbase", "fself"};
    for (u32 i = 0; v.points && i < 5; i++) fg[i] = tac_module_add_global(t.m, k_fg[i], static_cast<u32>(strlen(k_fg[i])), RK_I64);
    auto st = [](u32 off) { return (8u << TAC_STORE_FIELD_WIDTH_SHIFT) | off; };
    u32 alloc = t.add_fn("C$alloc", 0), fb = t.add_fn("C$free_block", 1), vtf = t.add_fn("C$vtable", 0);
    u32 iv = t.add_fn("C$init_vars", 1), df = t.add_fn("C$drop_fields", 1), rl = t.add_fn("C__on_reload", 1);
    u32 bump = t.add_fn("C__bump", 1), get = t.add_fn("C__get", 1);
    u32 poll = t.add_extern("__zirkrt_hot_poll", "zirkrt100");
    u32 main = t.add_fn("main", 0);
    u32 sd = t.add_fn("side", 0);
    u32 b = t.block(sd);
    t.e(sd, b, TAC_CONST_INT, 0, I(v.side));
    t.e(sd, b, TAC_RET, TAC_NONE, R(0));
    b = t.block(alloc);
    t.e(alloc, b, TAC_HEAP_ALLOC, 0, N(), N(), size);
    t.e(alloc, b, TAC_RET, TAC_NONE, R(0));
    b = t.block(fb);
    t.e(fb, b, TAC_HEAP_FREE, TAC_NONE, R(0));
    t.e(fb, b, TAC_RET, TAC_NONE, N());
    u32 b0 = t.block(vtf), b1 = t.block(vtf), b2 = t.block(vtf);
    t.e(vtf, b0, TAC_GLOBAL_ADDR, 1, I(vt));
    t.e(vtf, b0, TAC_LOAD_FIELD, 2, R(1), I(304), 8);
    t.e(vtf, b0, TAC_BRANCH, TAC_NONE, R(2), I(b2), b1);
    t.e(vtf, b1, TAC_FN_ADDR, 3, I(rl));
    t.e(vtf, b1, TAC_STORE_FIELD, TAC_NONE, R(1), R(3), st(568));
    t.e(vtf, b1, TAC_CONST_INT, 4, I(1));
    t.e(vtf, b1, TAC_STORE_FIELD, TAC_NONE, R(1), R(4), st(304));
    t.e(vtf, b1, TAC_JUMP, TAC_NONE, I(b2));
    t.e(vtf, b2, TAC_RET, TAC_NONE, R(1));
    b = t.block(iv);
    t.e(iv, b, TAC_CONST_INT, 1, I(5));
    t.e(iv, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(1), st(oa));
    t.e(iv, b, TAC_CONST_INT, 2, I(6));
    t.e(iv, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(2), st(ob));
    if (v.z) {
        t.e(iv, b, TAC_CONST_INT, 3, I(77));
        t.e(iv, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(3), st(vo));
    }
    t.e(iv, b, TAC_CONST_INT, 4, I(-1));
    t.e(iv, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(4), st(8));
    if (v.points) {
        const u32 words[4][2] = {{8, oa}, {16, 0}, {24, oa + 40}, {32, ob}};  // frame word, instance offset it points at
        for (const auto &wd : words) {
            t.e(iv, b, TAC_CONST_INT, 5, I(wd[1]));
            t.e(iv, b, TAC_ADD, 6, R(0), R(5));
            t.e(iv, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(6), st(oa + wd[0]));
        }
        t.e(iv, b, TAC_CONST_INT, 7, I(42));
        t.e(iv, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(7), st(oa + 40));
    }
    t.e(iv, b, TAC_RET, TAC_NONE, N());
    b = t.block(df);  // dropped = dropped * 100 + a * 10 + b of the block dropped
    t.e(df, b, TAC_LOAD_GLOBAL, 1, I(dropped));
    t.e(df, b, TAC_CONST_INT, 2, I(100));
    t.e(df, b, TAC_MUL, 3, R(1), R(2));
    t.e(df, b, TAC_LOAD_FIELD, 4, R(0), I(oa), 8);
    t.e(df, b, TAC_CONST_INT, 5, I(10));
    t.e(df, b, TAC_MUL, 6, R(4), R(5));
    t.e(df, b, TAC_LOAD_FIELD, 7, R(0), I(ob), 8);
    t.e(df, b, TAC_ADD, 8, R(3), R(6));
    t.e(df, b, TAC_ADD, 9, R(8), R(7));
    t.e(df, b, TAC_STORE_GLOBAL, TAC_NONE, I(dropped), R(9));
    t.e(df, b, TAC_RET, TAC_NONE, N());
    b = t.block(rl);
    t.e(rl, b, TAC_LOAD_GLOBAL, 1, I(seen));
    t.e(rl, b, TAC_CONST_INT, 2, I(1));
    t.e(rl, b, TAC_ADD, 3, R(1), R(2));
    t.e(rl, b, TAC_STORE_GLOBAL, TAC_NONE, I(seen), R(3));
    t.e(rl, b, TAC_RET, TAC_NONE, N());
    b = t.block(bump);
    t.e(bump, b, TAC_LOAD_FIELD, 1, R(0), I(oa), 8);
    t.e(bump, b, TAC_CONST_INT, 2, I(1));
    t.e(bump, b, TAC_ADD, 3, R(1), R(2));
    t.e(bump, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(3), st(oa));
    t.e(bump, b, TAC_RET, TAC_NONE, N());
    b = t.block(get);
    t.e(get, b, TAC_LOAD_FIELD, 1, R(0), I(oa), 8);
    t.e(get, b, TAC_CONST_INT, 2, I(v.k));
    t.e(get, b, TAC_MUL, 3, R(1), R(2));
    t.e(get, b, TAC_LOAD_FIELD, 4, R(0), I(ob), 8);
    t.e(get, b, TAC_ADD, 5, R(3), R(4));
    t.e(get, b, TAC_LOAD_FIELD, 6, R(0), I(vo), 8);
    t.e(get, b, TAC_CONST_INT, 7, I(v.z ? 1 : 0));
    t.e(get, b, TAC_MUL, 8, R(6), R(7));
    t.e(get, b, TAC_ADD, 9, R(5), R(8));
    // The frame's words, as offsets in the instance, and its area's value (a
    // restarted frame's default words point into a freed scratch block).
    if (v.points) {
        t.e(get, b, TAC_LOAD_FIELD, 10, R(0), I(oa + 24), 8);
        t.e(get, b, TAC_SUB, 11, R(10), R(0));
        t.e(get, b, TAC_STORE_GLOBAL, TAC_NONE, I(fg[0]), R(11));
        t.e(get, b, TAC_LOAD_FIELD, 12, R(0), I(oa + 40), 8);
        t.e(get, b, TAC_STORE_GLOBAL, TAC_NONE, I(fg[1]), R(12));
        const u32 rest[3] = {32, 8, 16};
        for (u32 i = 0; i < 3; i++) {
            t.e(get, b, TAC_LOAD_FIELD, 13, R(0), I(oa + rest[i]), 8);
            t.e(get, b, TAC_SUB, 14, R(13), R(0));
            t.e(get, b, TAC_STORE_GLOBAL, TAC_NONE, I(fg[2 + i]), R(14));
        }
    }
    t.e(get, b, TAC_RET, TAC_NONE, R(9));
    b = t.block(main);
    t.e(main, b, TAC_CALL, 0, I(alloc), N(), 0);
    t.e(main, b, TAC_CALL, 1, I(vtf), N(), 0);
    t.e(main, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(1), st(0));
    t.e(main, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(main, b, TAC_CALL, TAC_NONE, I(iv), N(), 1);
    t.e(main, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(main, b, TAC_CALL, TAC_NONE, I(bump), N(), 1);
    t.e(main, b, TAC_CONST_INT, 2, I(0));
    t.e(main, b, TAC_STORE_FIELD, TAC_NONE, R(0), R(2), st(8));
    t.e(main, b, TAC_CALL, 2, I(poll), N(), 0);
    t.e(main, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(main, b, TAC_CALL, 3, I(get), N(), 1);
    t.e(main, b, TAC_LOAD_FIELD, 4, R(0), I(8), 8);
    t.e(main, b, TAC_LOAD_GLOBAL, 5, I(seen));
    t.e(main, b, TAC_CONST_INT, 6, I(1000));
    t.e(main, b, TAC_MUL, 7, R(5), R(6));
    t.e(main, b, TAC_ADD, 8, R(3), R(7));
    t.e(main, b, TAC_CONST_INT, 9, I(-1));
    t.e(main, b, TAC_CMP_EQ, 10, R(4), R(9));
    t.e(main, b, TAC_CONST_INT, 11, I(100000));
    t.e(main, b, TAC_MUL, 12, R(10), R(11));
    t.e(main, b, TAC_ADD, 13, R(8), R(12));
    t.e(main, b, TAC_LOAD_GLOBAL, 14, I(dropped));
    t.e(main, b, TAC_CONST_INT, 15, I(1000000));
    t.e(main, b, TAC_MUL, 14, R(14), R(15));
    t.e(main, b, TAC_ADD, 13, R(13), R(14));
    t.e(main, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(main, b, TAC_CALL, TAC_NONE, I(fb), N(), 1);
    t.e(main, b, TAC_RET, TAC_NONE, R(13));

    TacComponentDesc *d = static_cast<TacComponentDesc *>(zirk_arena_alloc(t.arena, sizeof(TacComponentDesc), 8));
    memset(d, 0, sizeof *d);
    d->name = "C";
    d->name_len = 1;
    d->instance_size = size;
    d->vars_offset = vo;
    d->shape_hash = v.shape;
    d->view_hash = v.view;
    for (i32 &f : d->fns) f = -1;
    d->fns[TAC_COMP_ALLOC] = static_cast<i32>(alloc);
    d->fns[TAC_COMP_FREE_BLOCK] = static_cast<i32>(fb);
    d->fns[TAC_COMP_VTABLE] = static_cast<i32>(vtf);
    d->fns[TAC_COMP_INIT_VARS] = static_cast<i32>(iv);
    d->fns[TAC_COMP_DROP_FIELDS] = static_cast<i32>(df);
    d->vt_global = static_cast<i32>(vt);
    d->vt_ready_offset = TAC_VT_READY_OFFSET;
    d->vt_reload_offset = TAC_VT_RELOAD_OFFSET;
    TacComponentMember *ms = static_cast<TacComponentMember *>(zirk_arena_alloc(t.arena, 3 * sizeof(TacComponentMember), 8));
    memset(ms, 0, 3 * sizeof *ms);
    u32 n = 0;
    if (v.z) ms[n++] = {"z", 1, vo, v.z_size, 13, 0, 0, nullptr};
    TacCoFrameDesc *fd = nullptr;
    if (v.frame || v.points) {
        static const TacCoPointTable k_none = {nullptr, 0, 0};  // a coroutine with no suspension point
        fd = static_cast<TacCoFrameDesc *>(zirk_arena_alloc(t.arena, sizeof(TacCoFrameDesc), 8));
        memset(fd, 0, sizeof *fd);
        fd->points = v.points ? v.points : &k_none;
        fd->frame_size = asz;
        if (v.points) {
            fd->base_offset = 8;
            fd->self_offset = 16;
            fd->w_offset = 24;
        }
    }
    ms[n++] = {"a", 1, oa, asz, 11, 0, v.co, fd};
    ms[n++] = {v.b_name, static_cast<u32>(strlen(v.b_name)), ob, 8, v.b_type, 0, 0, nullptr};
    d->members = ms;
    d->member_count = n;
    u64 h = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < n; i++)
        h = (h ^ (ms[i].offset * 7919ull + ms[i].size * 31ull + ms[i].type_hash * 131ull + ms[i].name[0] + ms[i].co_points_hash)) *
            0x100000001b3ull;
    d->vars_hash = h;
    t.m->components = d;
    t.m->component_count = 1;
}

struct CompRun {
    i64 result;
    std::string err;
    i64 live;        // allocations still live when main returned
    i64 frame[5];    // with a 48-byte frame: fw0, fval, fw1, fbase, fself as get() left them
};

CompRun run_comp(const CompVariant &start, const CompVariant *next, i32 spare = 0) {
    Driver d;
    if (next) {
        TB *t = new TB;
        build_comp(*t, *next);
        d.offers.push_back(t);
    }
    TB t;
    build_comp(t, start);
    VmHotOps ops = {&Driver::recompile, &d, spare, nullptr, &Driver::reloaded};
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.hot_ops = &ops;
    VmState *vm = zirk_vm_create(t.m, &o);
    EXPECT_NE(vm, nullptr);
    i64 live = 0, total = 0;
    vm->live_allocs = &live;
    vm->total_allocs = &total;
    testing::internal::CaptureStderr();
    i64 r = zirk_vm_main(vm);
    CompRun out = {r, testing::internal::GetCapturedStderr(), live, {}};
    for (u32 g = 0; g < t.m->global_count; g++)
        for (u32 i = 0; i < 5; i++) {
            static const char *const k_fg[5] = {"fw0", "fval", "fw1", "fbase", "fself"};
            const TacGlobal &gl = t.m->globals[g];
            if (gl.name_len != strlen(k_fg[i]) || memcmp(gl.name, k_fg[i], gl.name_len) != 0) continue;
            u64 *slot = zirk_vm_global_slot(vm, g);
            if (slot) out.frame[i] = static_cast<i64>(*slot);
        }
    zirk_vm_destroy(vm);
    return out;
}

TEST(HotReloadComponents, AMethodBodyIsTakenWithTheInstanceKept) {
    CompVariant a, b;
    b.k = 20;
    CompRun r = run_comp(a, &b);
    EXPECT_EQ(r.err, "hot: reloaded C\n");
    // a = 6 kept, the new get, on_reload once, the instance entirely dirty.
    EXPECT_EQ(r.result, 6 * 20 + 6 + 1000 + 100000);
    EXPECT_EQ(r.live, 0);
    // Nothing offered: the old get, no on_reload, the mask as main left it.
    EXPECT_EQ(run_comp(a, nullptr).result, 6 * 10 + 6);
}

TEST(HotReloadComponents, AChangeOutsideMarksInstancesDirtyAlone) {
    CompVariant a, b;
    b.side = 1;
    CompRun r = run_comp(a, &b);
    EXPECT_EQ(r.err, "hot: reloaded fn side\n");
    EXPECT_EQ(r.result, 6 * 10 + 6 + 100000);  // no on_reload
}

TEST(HotReloadComponents, AnAddedVarReLaysTheInstanceWithItsValuesKept) {
    CompVariant a, b;
    b.z = true;
    CompRun r = run_comp(a, &b);
    EXPECT_EQ(r.err, "hot: reloaded C\n");
    // a and b moved 8 bytes on with their values; z has its default. The
    // new $drop_fields released the defaults of a and b, not used.
    EXPECT_EQ(r.result, 6 * 10 + 6 + 77 + 1000 + 100000 + 56 * 1000000);
    EXPECT_EQ(r.live, 0);
}

TEST(HotReloadComponents, LostMembersAreReportedAndGetTheirDefaults) {
    struct Case {
        const char *b_name;
        u64 b_type;
        const char *text;
    };
    const Case cases[] = {
        {"c", 12, "hot: C.b was dropped\nhot: reloaded C\n"},
        {"b", 99, "hot: C.b was retyped: its value was dropped\nhot: reloaded C\n"},
    };
    for (const Case &c : cases) {
        CompVariant a, b;
        a.k = b.k = 100;
        b.b_name = c.b_name;
        b.b_type = c.b_type;
        CompRun r = run_comp(a, &b);
        EXPECT_EQ(r.err, c.text);
        // Before the poll b was its default 6 too: the kept a tells. The old
        // $drop_fields released b alone (6), the new one a's unused default.
        EXPECT_EQ(r.result, 6 * 100 + 6 + 1000 + 100000 + 650 * 1000000ll) << c.text;
    }
}

TEST(HotReloadComponents, AFrameThatCannotBeCarriedRestarts) {
    CompVariant a, b;
    a.frame = b.frame = true;
    a.co = 3;
    b.co = 5;  // another coroutine: no member corresponds
    CompRun r = run_comp(a, &b);
    EXPECT_EQ(r.err, "hot: C.a restarts (its coroutine changed)\nhot: reloaded C\n");
    // a has its default 5; the old $drop_fields released the frame (a = 6),
    // the new one b's unused default.
    EXPECT_EQ(r.result, 5 * 10 + 6 + 1000 + 100000 + 6006 * 1000000ll);
}

// Suspension-point tables: points 0 to 3 unlabelled and bare, point 4 `top`
// keeping n (a value in the frame's area at 40) and pb (an address); the
// new code has `top` as point 1.
TacCoSaved g_top_values[2] = {
    {"n", 1, nullptr, RK_I64, 0, 40, 8},
    {"pb", 2, nullptr, RK_PTR, 1, -1, 8},
};
TacCoPoint g_old_points[5] = {{}, {}, {}, {}, {"top", 3, {}, g_top_values, 2}};
TacCoPoint g_new_points[2] = {{}, {"top", 3, {}, g_top_values, 2}};
const TacCoPointTable g_old_table = {g_old_points, 5, 0x10};
const TacCoPointTable g_new_table = {g_new_points, 2, 0x20};

// C with its frame at `old` reloaded as `next` with its frame at `nw`:
// another coroutine, so the frame is carried or restarted, never copied.
CompRun run_frames(const TacCoPointTable *old, const TacCoPointTable *nw, CompVariant next = {}) {
    CompVariant a;
    a.points = old;
    a.co = 3;
    next.points = nw;
    next.co = 5;
    return run_comp(a, &next);
}

TEST(HotReloadComponents, ASuspendedFrameContinuesAtItsLabelInTheNewCode) {
    CompVariant b;
    b.z = true;  // a and b move 8 bytes on
    CompRun r = run_frames(&g_old_table, &g_new_table, b);
    EXPECT_EQ(r.err, "hot: C.a continues at top\nhot: reloaded C\n");
    // Suspended at the new point 1 (state 3); the new $drop_fields released
    // the unused defaults of a and b.
    EXPECT_EQ(r.result, 3 * 10 + 6 + 77 + 1000 + 100000 + 56 * 1000000ll);
    // Slot 0 points at the moved area, which holds 42, slot 1 at the moved b;
    // __base is the frame's new place, __self the instance.
    EXPECT_EQ(r.frame[0], 40 + 40);
    EXPECT_EQ(r.frame[1], 42);
    EXPECT_EQ(r.frame[2], 40 + 48);
    EXPECT_EQ(r.frame[3], 40);
    EXPECT_EQ(r.frame[4], 0);
    EXPECT_EQ(r.live, 0);
}

TEST(HotReloadComponents, AChangedPointTableRestartsTheFrame) {
    // Each case changes the new point table (or the old frame's point);
    // the frame restarts with its default (a = 5).
    TacCoSaved retyped[2] = {g_top_values[0], g_top_values[1]};
    retyped[0].rtype = RK_F64;
    TacCoSaved renamed[2] = {g_top_values[0], g_top_values[1]};
    renamed[1].name = "pc";
    TacCoSaved in_slot[2] = {g_top_values[0], g_top_values[1]};
    in_slot[0].area_offset = -1;
    // Suspended at an unlabelled point, the frame cannot be found again.
    TacCoPoint bare[5] = {{}, {}, {}, {}, {nullptr, 0, {}, g_top_values, 2}};
    const TacCoPointTable bare_table = {bare, 5, 0x40};
    struct Case {
        const TacCoPointTable *old;
        TacCoPoint point;
        const char *why;
    };
    const Case cases[] = {
        {&g_old_table, {"bottom", 6, {}, g_top_values, 2}, "label gone"},
        {&g_old_table, {"top", 3, {}, g_top_values, 1}, "fewer values"},
        {&g_old_table, {"top", 3, {}, retyped, 2}, "a value's kind changed"},
        {&g_old_table, {"top", 3, {}, renamed, 2}, "a value renamed"},
        {&g_old_table, {"top", 3, {}, in_slot, 2}, "a value left its frame area"},
        {&bare_table, {"top", 3, {}, g_top_values, 2}, "an unlabelled point"},
    };
    for (const Case &c : cases) {
        TacCoPoint pts[2] = {{}, c.point};
        const TacCoPointTable table = {pts, 2, 0x30};
        CompRun r = run_frames(c.old, &table);
        EXPECT_EQ(r.err, "hot: C.a restarts (its coroutine changed)\nhot: reloaded C\n") << c.why;
        // The old $drop_fields released the frame (a = 6), the new one b's
        // unused default.
        EXPECT_EQ(r.result, 5 * 10 + 6 + 1000 + 100000 + 6006 * 1000000ll) << c.why;
        // The default frame was made on a scratch block: its __base and
        // __self name the instance.
        EXPECT_EQ(r.frame[3], 32) << c.why;
        EXPECT_EQ(r.frame[4], 0) << c.why;
        EXPECT_EQ(r.live, 0) << c.why;
    }
}

TEST(HotReloadComponents, AFrameHoldingAnAddressWithNoNewPlaceRestarts) {
    // Slot 1 points at b, which the new code renames: carried by its point
    // table, the frame cannot be rebuilt and restarts with its default.
    CompVariant b;
    b.b_name = "c";
    CompRun r = run_frames(&g_old_table, &g_new_table, b);
    EXPECT_EQ(r.err,
              "hot: C.b was dropped\nhot: C.a continues at top\nhot: C.a restarts (a value it holds has no place in the new "
              "code)\nhot: reloaded C\n");
    EXPECT_EQ(r.result % 1000000, 5 * 10 + 6 + 1000 + 100000);
    EXPECT_EQ(r.live, 0);
}

TEST(HotReloadComponents, RefusalsKeepTheInstanceAsItWas) {
    struct Case {
        CompVariant next;
        i32 spare;
        const char *text;
    };
    CompVariant shape, view, big, fits, frame_next;
    shape.shape = 9;
    view.view = 9;
    big.z = true;
    big.z_size = 72;  // members 88 bytes; the instance has 16 + 64 spare
    fits.z = true;    // 8 more bytes, with 8 spare: taken
    frame_next.co = 1;
    frame_next.k = 20;
    const Case cases[] = {
        {shape, 0, "hot: C's props, events, slots or dispatch signatures changed: restart to apply\n"},
        {view, 0,
         "hot: C's view changed shape: restart to apply (a reload keeps a view's components and nesting as they are, for now)\n"},
        {big, 0, "hot: C's vars need 88 bytes, its instances have 80: restart to apply\n"},
        {fits, 4, "hot: reloaded C\n"},
    };
    for (const Case &c : cases) {
        CompRun r = run_comp(CompVariant{}, &c.next, c.spare);
        EXPECT_EQ(r.err, c.text);
        if (strstr(c.text, "restart")) {
            EXPECT_EQ(r.result, 66) << c.text;
        }
        EXPECT_EQ(r.live, 0) << c.text;
    }
    // A member holding a coroutine frame the descriptor does not describe:
    // the suspended frame could not be matched to the new code.
    CompVariant frame;
    frame.co = 1;
    CompRun r = run_comp(frame, &frame_next);
    EXPECT_EQ(r.err, "hot: C.a holds a coroutine frame: restart to apply (its suspension points are not described)\n");
    EXPECT_EQ(r.result, 66);
}

}  // namespace
