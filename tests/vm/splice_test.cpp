// Calls of tiny leaves spliced into their callers where no limit, trace or
// reload can see their frames: the values, traps and positions are those of
// ordinary calls in every way of running, fuel and traces keep the calls,
// and only leaves small and plain enough go into callers on no cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuse_util.h"
#include "tac/opt_inline.h"

namespace {

struct Mod {
    u32 st, g, rec;
};

// st(p) = p.x & 3 on lines 1-4; g(p) = st(p) * 10 + st(p) on lines 5-12;
// rec(p, n) = n == 0 ? 0 : st(p) + rec(p, n - 1), on a cycle of calls.
static Mod build(TB &t) {
    Mod c;
    c.st = t.add_fn("st", 1, 4);
    u32 s0 = t.block(c.st);
    t.e(c.st, s0, TAC_LOAD_FIELD, 1, R(0), I(8), 8, 0, 1);
    t.e(c.st, s0, TAC_CONST_INT, 2, I(3), N(), 0, 0, 2);
    t.e(c.st, s0, TAC_AND, 3, R(1), R(2), 0, 0, 3);
    t.e(c.st, s0, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 4);
    c.g = t.add_fn("g", 1, 6);
    u32 g0 = t.block(c.g);
    t.e(c.g, g0, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 5);
    t.e(c.g, g0, TAC_CALL, 1, I(c.st), N(), 1, 0, 6);
    t.e(c.g, g0, TAC_CONST_INT, 2, I(10), N(), 0, 0, 7);
    t.e(c.g, g0, TAC_MUL, 3, R(1), R(2), 0, 0, 8);
    t.e(c.g, g0, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 9);
    t.e(c.g, g0, TAC_CALL, 4, I(c.st), N(), 1, 0, 10);
    t.e(c.g, g0, TAC_ADD, 5, R(3), R(4), 0, 0, 11);
    t.e(c.g, g0, TAC_RET, TAC_NONE, R(5), N(), 0, 0, 12);
    c.rec = t.add_fn("rec", 2, 8);
    u32 r0 = t.block(c.rec), r1 = t.block(c.rec), r2 = t.block(c.rec);
    t.e(c.rec, r0, TAC_CONST_INT, 2, I(0), N(), 0, 0, 13);
    t.e(c.rec, r0, TAC_CMP_EQ, 3, R(1), R(2), 0, 0, 14);
    t.e(c.rec, r0, TAC_BRANCH, TAC_NONE, R(3), I(r1), r2, 0, 15);
    t.e(c.rec, r1, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 16);
    t.e(c.rec, r2, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 17);
    t.e(c.rec, r2, TAC_CALL, 4, I(c.st), N(), 1, 0, 18);
    t.e(c.rec, r2, TAC_CONST_INT, 5, I(1), N(), 0, 0, 19);
    t.e(c.rec, r2, TAC_SUB, 5, R(1), R(5), 0, 0, 20);
    t.e(c.rec, r2, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 21);
    t.e(c.rec, r2, TAC_ARG, TAC_NONE, R(5), I(1), 0, 0, 22);
    t.e(c.rec, r2, TAC_CALL, 6, I(c.rec), N(), 2, 0, 23);
    t.e(c.rec, r2, TAC_ADD, 7, R(4), R(6), 0, 0, 24);
    t.e(c.rec, r2, TAC_RET, TAC_NONE, R(7), N(), 0, 0, 25);
    return c;
}

static bool calls_in(const TacFn *f) {
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++)
            if (f->blocks[b].instrs[i].op == TAC_CALL) return true;
    return false;
}

enum Mode { PLAIN, CHECKED, FUELED, OPT, KEEP };
static const Mode k_modes[] = {PLAIN, CHECKED, FUELED, OPT, KEEP};

static VmState *make(TacModule *m, Mode mode) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = mode == FUELED ? 1000000 : 0;
    o.optimize = mode == OPT;
    if (mode == KEEP) zirk_vm_set_keep_calls(true);
    VmState *vm = zirk_vm_create(m, &o);
    if (mode == KEEP) zirk_vm_set_keep_calls(false);
    if (vm && mode == CHECKED) vm->checked = true;
    return vm;
}

// The plain and checked runs take g's copy without calls, the fuelled run
// and a machine keeping its calls the module's own; the values agree.
TEST(VmSplice, TinyLeavesRunInTheirCallersFrame) {
    TB t;
    Mod c = build(t);
    i64 word[2] = {0, 7};  // x = 7: st gives 3, g 33
    const u64 p = reinterpret_cast<u64>(word);
    for (Mode mode : k_modes) {
        VmState *vm = make(t.m, mode);
        ASSERT_NE(vm, nullptr);
        const u64 a[1] = {p};
        EXPECT_EQ(zirk_vm_call(vm, c.g, a, 1), 33u) << mode;
        EXPECT_EQ(vm->error, nullptr) << mode;
        const TacFn *gf = vm->prepared_fns[c.g].func;
        if (mode == PLAIN || mode == CHECKED) {
            EXPECT_FALSE(calls_in(gf)) << mode;
            EXPECT_EQ(vm->prepared_fns[c.st].prepared & 1, 0) << "st never ran as a call";
        } else if (mode != OPT) {
            EXPECT_EQ(gf, &t.m->fns[c.g]) << mode;
        }
        const u64 r[2] = {p, 5};
        EXPECT_EQ(zirk_vm_call(vm, c.rec, r, 2), 15u) << mode;
        const TacFn *rf = vm->prepared_fns[c.rec].func;
        // A function on a cycle of calls keeps its calls and its frame.
        if (mode != OPT) {
            EXPECT_EQ(rf, &t.m->fns[c.rec]) << mode;
        }
        zirk_vm_destroy(vm);
    }
}

// A trap inside a spliced body names the body's own record, in every way of
// running; a machine that wants traces keeps the calls and lists the leaf's
// frame above its caller's.
TEST(VmSplice, ATrapInASplicedLeafReadsAsInItsOwnFrame) {
    TB t;
    Mod c = build(t);
    const u64 none[1] = {0};
    for (Mode mode : k_modes) {
        VmState *vm = make(t.m, mode);
        ASSERT_NE(vm, nullptr);
        zirk_vm_call(vm, c.g, none, 1);
        ASSERT_NE(vm->error, nullptr) << mode;
        EXPECT_STREQ(vm->error, "trap: null pointer read at t.zk:1:1\n") << mode;
        zirk_vm_destroy(vm);
    }
    VmState *vm = make(t.m, PLAIN);
    ASSERT_NE(vm, nullptr);
    vm->want_trace = true;
    zirk_vm_call(vm, c.g, none, 1);
    ASSERT_NE(vm->error, nullptr);
    EXPECT_STREQ(vm->error, "trap: null pointer read at t.zk:1:1\n");
    ASSERT_EQ(vm->trace_count, 2u);
    EXPECT_EQ(vm->trace[0].fn_index, c.st);
    EXPECT_EQ(vm->trace[0].pos.line, 1u);
    EXPECT_EQ(vm->trace[1].fn_index, c.g);
    EXPECT_EQ(vm->trace[1].pos.line, 6u);
    zirk_vm_destroy(vm);
}

// Fuel counts the calls as ordinary calls: every fuel from 1 on stops at the
// same record and counts the same as a machine that keeps its calls.
TEST(VmSplice, FuelCountsTheCallsTheModuleHolds) {
    TB t;
    Mod c = build(t);
    i64 word[2] = {0, 6};
    const std::vector<u64> a = {reinterpret_cast<u64>(word)};
    std::vector<u32> lines = {5, 6, 1, 2, 3, 4, 7, 8, 9, 10, 1, 2, 3, 4, 11, 12};
    sweep(t.m, c.g, a, lines, "");
    EXPECT_EQ(run_fn(t.m, c.g, a, 0).value, 22u);
}

// Which callees go in: at most the size limit, no loop, no call, no frame
// storage, the parameters read in place (never written), the arity the call
// gives; and callers on no cycle.
TEST(VmSplice, OnlySmallPlainLeavesAreSpliced) {
    struct Case {
        const char *what;
        u32 body;      // instructions before the return
        bool loop;     // the body goes round once through a jump back
        bool call;     // the body calls another function
        bool writes;   // the body writes its parameter
        bool spliced;
    };
    const Case cases[] = {
        {"one", 1, false, false, false, true},
        {"at the limit", TAC_INLINE_PLAIN_TINY - 1, false, false, false, true},
        {"past the limit", TAC_INLINE_PLAIN_TINY, false, false, false, false},
        {"a loop", 2, true, false, false, false},
        {"a call", 2, false, true, false, false},
        {"its parameter written", 2, false, false, true, false},
    };
    for (const Case &k : cases) {
        TB t;
        u32 other = t.add_fn("other", 0, 1);
        u32 o0 = t.block(other);
        t.e(other, o0, TAC_CONST_INT, 0, I(1));
        t.e(other, o0, TAC_RET, TAC_NONE, R(0));
        u32 leaf = t.add_fn("leaf", 1, 4);  // leaf(x) = x + 1 + 1 + ...: x + body
        u32 l0 = t.block(leaf), l1 = k.loop ? t.block(leaf) : l0;
        t.e(leaf, l0, TAC_CONST_INT, 1, I(0));
        t.e(leaf, l0, TAC_CONST_INT, 3, I(1));
        u32 sum = k.writes ? 0 : 2;
        t.e(leaf, l0, TAC_ADD, sum, R(0), R(1));
        for (u32 i = 3; i < k.body; i++) t.e(leaf, l0, TAC_ADD, sum, R(sum), R(3));
        if (k.loop) {  // round once: r1 counts 0, 1
            t.e(leaf, l0, TAC_JUMP, TAC_NONE, I(l1));
            t.e(leaf, l1, TAC_ADD, 1, R(1), R(3));
            t.e(leaf, l1, TAC_CMP_LT, 3, R(1), R(3));
            t.e(leaf, l1, TAC_BRANCH, TAC_NONE, R(3), I(l1), l1 + 1);
            u32 l2 = t.block(leaf);
            t.e(leaf, l2, TAC_RET, TAC_NONE, R(sum));
        } else {
            if (k.call) t.e(leaf, l0, TAC_CALL, 1, I(other), N(), 0);
            t.e(leaf, l0, TAC_RET, TAC_NONE, R(sum));
        }
        u32 f = t.add_fn("f", 1, 3);
        u32 f0 = t.block(f);
        t.e(f, f0, TAC_ARG, TAC_NONE, R(0), I(0));
        t.e(f, f0, TAC_CALL, 1, I(leaf), N(), 1);
        t.e(f, f0, TAC_RET, TAC_NONE, R(1));
        VmState *plain = make(t.m, PLAIN), *keep = make(t.m, KEEP);
        ASSERT_TRUE(plain && keep);
        const u64 a[1] = {40};
        EXPECT_EQ(zirk_vm_call(plain, f, a, 1), zirk_vm_call(keep, f, a, 1)) << k.what;
        EXPECT_EQ(plain->error, nullptr) << k.what;
        EXPECT_EQ(!calls_in(plain->prepared_fns[f].func), k.spliced) << k.what;
        zirk_vm_destroy(plain);
        zirk_vm_destroy(keep);
    }
}

// A predicate's chain of tests spliced before the branch on its result: its
// ways go straight to the branch's sides (no block is left that only jumps,
// no record writes the result), and every value agrees with the call's.
TEST(VmSplice, APredicatesWaysGoStraightToTheBranchOnIt) {
    TB t;
    u32 is = t.add_fn("is", 1, 6, RK_BOOL);  // is(c) = c == 97 || c == 101
    u32 i0 = t.block(is), i1 = t.block(is), i2 = t.block(is), i3 = t.block(is);
    t.e(is, i0, TAC_CONST_INT, 1, I(97));
    t.e(is, i0, TAC_CMP_EQ, 2, R(0), R(1));
    t.e(is, i0, TAC_BRANCH, TAC_NONE, R(2), I(i1), i3);
    t.e(is, i1, TAC_CONST_INT, 5, I(1));
    t.e(is, i1, TAC_RET, TAC_NONE, R(5));
    t.e(is, i2, TAC_CONST_INT, 5, I(0));
    t.e(is, i2, TAC_RET, TAC_NONE, R(5));
    t.e(is, i3, TAC_CONST_INT, 3, I(101));
    t.e(is, i3, TAC_CMP_EQ, 4, R(0), R(3));
    t.e(is, i3, TAC_BRANCH, TAC_NONE, R(4), I(i1), i2);
    t.kind(is, 2, RK_BOOL);
    t.kind(is, 4, RK_BOOL);
    t.kind(is, 5, RK_BOOL);
    u32 f = t.add_fn("f", 1, 4);  // f(c) = is(c) ? 10 : 20
    u32 f0 = t.block(f), f1 = t.block(f), f2 = t.block(f);
    t.e(f, f0, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(f, f0, TAC_CALL, 1, I(is), N(), 1);
    t.e(f, f0, TAC_BRANCH, TAC_NONE, R(1), I(f1), f2);
    t.e(f, f1, TAC_CONST_INT, 2, I(10));
    t.e(f, f1, TAC_RET, TAC_NONE, R(2));
    t.e(f, f2, TAC_CONST_INT, 2, I(20));
    t.e(f, f2, TAC_RET, TAC_NONE, R(2));
    t.kind(f, 1, RK_BOOL);
    VmState *plain = make(t.m, PLAIN), *keep = make(t.m, KEEP);
    ASSERT_TRUE(plain && keep);
    for (u64 c : {97u, 101u, 5u, 0u}) {
        const u64 a[1] = {c};
        EXPECT_EQ(zirk_vm_call(plain, f, a, 1), c == 97 || c == 101 ? 10u : 20u) << c;
        EXPECT_EQ(zirk_vm_call(keep, f, a, 1), c == 97 || c == 101 ? 10u : 20u) << c;
    }
    const TacFn *g = plain->prepared_fns[f].func;
    ASSERT_FALSE(calls_in(g));
    for (u32 b = 0; b < g->block_count; b++)
        for (u32 i = 0; i < g->blocks[b].instr_count; i++) {
            const TacInstr &in = g->blocks[b].instrs[i];
            EXPECT_FALSE(in.op == TAC_CONST_INT && in.dst == 1) << "the result is written in block " << b;
            if (in.op != TAC_BRANCH) continue;
            for (u64 to : {static_cast<u64>(in.b.value), static_cast<u64>(in.extra)}) {
                const TacBlock &tb = g->blocks[to];
                EXPECT_FALSE(tb.instr_count == 1 && tb.instrs[0].op == TAC_JUMP) << "block " << b << " to " << to;
            }
        }
    zirk_vm_destroy(plain);
    zirk_vm_destroy(keep);
}

}  // namespace
