// Calls and returns of module functions in both loops: chains of calls each
// right before its caller's return of the value (or of nothing), every way
// back into a call (a return, a callee running off its end) writing the
// register the caller reads, and the arguments of short calls reaching their
// parameters, through the full push and the inline one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuse_util.h"

namespace {

// down(n) = n == 0 ? 7 + n : down(n - 1), the recursive call right before
// the return of its value; lines 1 to 10 in the order they run.
static u32 build_down(TB &t) {
    u32 f = t.add_fn("down", 1, 4);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(0), N(), 0, 0, 1);
    t.e(f, b0, TAC_CMP_EQ, 2, R(0), R(1), 0, 0, 2);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2, 0, 3);
    t.e(f, b1, TAC_CONST_INT, 3, I(7), N(), 0, 0, 4);
    t.e(f, b1, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 5);
    t.e(f, b2, TAC_CONST_INT, 1, I(1), N(), 0, 0, 6);
    t.e(f, b2, TAC_SUB, 2, R(0), R(1), 0, 0, 7);
    t.e(f, b2, TAC_ARG, TAC_NONE, R(2), I(0), 0, 0, 8);
    t.e(f, b2, TAC_CALL, 3, I(f), N(), 1, 0, 9);
    t.e(f, b2, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 10);
    return f;
}

// The lines down(n) runs.
static std::vector<u32> down_lines(u32 n) {
    std::vector<u32> l;
    for (u32 k = 0; k < n; k++)
        for (u32 x : {1u, 2u, 3u, 6u, 7u, 8u, 9u}) l.push_back(x);
    for (u32 x : {1u, 2u, 3u, 4u, 5u}) l.push_back(x);
    for (u32 k = 0; k < n; k++) l.push_back(10);
    return l;
}

// The value goes back through every frame of the chain in the plain loop,
// the checked loop with and without fuel (the fuel counting every return,
// and running out on each of them), and after the frames are made.
TEST(VmCalls, ATailReturnGoesBackThroughEveryCaller) {
    TB t;
    u32 down = build_down(t);
    u32 f = t.add_fn("f", 1, 4);  // down(n) * 10 + 1: the outer call is not in tail form
    u32 fb = t.block(f);
    t.e(f, fb, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 11);
    t.e(f, fb, TAC_CALL, 1, I(down), N(), 1, 0, 12);
    t.e(f, fb, TAC_CONST_INT, 2, I(10), N(), 0, 0, 13);
    t.e(f, fb, TAC_MUL, 1, R(1), R(2), 0, 0, 13);
    t.e(f, fb, TAC_CONST_INT, 2, I(1), N(), 0, 0, 14);
    t.e(f, fb, TAC_ADD, 1, R(1), R(2), 0, 0, 14);
    t.e(f, fb, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 15);
    for (u64 n : {0u, 1u, 2u, 50u}) {
        EXPECT_EQ(run_fn(t.m, f, {n}, 0).value, 71u) << n;
        EXPECT_EQ(run_fn(t.m, f, {n}, 0, true).value, 71u) << n;
        EXPECT_EQ(run_fn(t.m, f, {n}, 1000000).value, 71u) << n;
        EXPECT_EQ(run_fn(t.m, down, {n}, 0).value, 7u) << n;
    }
    sweep(t.m, down, {3}, down_lines(3), "");
    VmState *vm = zirk_vm_create(t.m, nullptr);
    ASSERT_NE(vm, nullptr);
    for (u64 n : {40u, 3u, 60u}) {
        EXPECT_EQ(zirk_vm_call(vm, f, &n, 1), 71u) << n;
        EXPECT_EQ(vm->depth, 0u) << n;
        EXPECT_EQ(vm_stack_bytes(vm), 0) << n;
    }
    EXPECT_EQ(vm->error, nullptr);
    zirk_vm_destroy(vm);
}

// A call of a function without a result right before a return of nothing:
// the chain of returns ends in the outer caller's next record, which runs.
TEST(VmCalls, AVoidTailReturnLeavesTheOuterCallerToGoOn) {
    TB t;
    u32 vd = t.add_fn("vd", 1, 4, RK_VOID);  // vd(n): n == 0 or vd(n - 1)
    u32 b0 = t.block(vd), b1 = t.block(vd), b2 = t.block(vd);
    t.e(vd, b0, TAC_CONST_INT, 1, I(0), N(), 0, 0, 1);
    t.e(vd, b0, TAC_CMP_EQ, 2, R(0), R(1), 0, 0, 2);
    t.e(vd, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2, 0, 3);
    t.e(vd, b1, TAC_RET, TAC_NONE, N(), N(), 0, 0, 4);
    t.e(vd, b2, TAC_CONST_INT, 1, I(1), N(), 0, 0, 6);
    t.e(vd, b2, TAC_SUB, 2, R(0), R(1), 0, 0, 7);
    t.e(vd, b2, TAC_ARG, TAC_NONE, R(2), I(0), 0, 0, 8);
    t.e(vd, b2, TAC_CALL, TAC_NONE, I(vd), N(), 1, 0, 9);
    t.e(vd, b2, TAC_RET, TAC_NONE, N(), N(), 0, 0, 10);
    u32 f = t.add_fn("f", 1, 3);  // vd(n), then n + 5
    u32 fb = t.block(f);
    t.e(f, fb, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 11);
    t.e(f, fb, TAC_CALL, TAC_NONE, I(vd), N(), 1, 0, 12);
    t.e(f, fb, TAC_CONST_INT, 1, I(5), N(), 0, 0, 13);
    t.e(f, fb, TAC_ADD, 2, R(0), R(1), 0, 0, 13);
    t.e(f, fb, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 14);
    for (u64 n : {0u, 1u, 30u}) {
        EXPECT_EQ(run_fn(t.m, f, {n}, 0).value, n + 5) << n;
        EXPECT_EQ(run_fn(t.m, f, {n}, 0, true).value, n + 5) << n;
        EXPECT_EQ(run_fn(t.m, f, {n}, 1000000).value, n + 5) << n;
    }
    VmState *vm = zirk_vm_create(t.m, nullptr);  // the frames made: inline pushes from the second call on
    ASSERT_NE(vm, nullptr);
    for (u64 n : {20u, 3u, 25u}) EXPECT_EQ(zirk_vm_call(vm, f, &n, 1), n + 5) << n;
    EXPECT_EQ(vm->depth, 0u);
    EXPECT_EQ(vm->error, nullptr);
    zirk_vm_destroy(vm);
    std::vector<u32> lines = {11, 12};
    for (u32 k = 0; k < 2; k++)
        for (u32 x : {1u, 2u, 3u, 6u, 7u, 8u, 9u}) lines.push_back(x);
    for (u32 x : {1u, 2u, 3u, 4u, 10u, 10u, 13u, 13u, 14u}) lines.push_back(x);
    sweep(t.m, f, {2}, lines, "");
}

// The return of the register a call writes comes right after the call: the
// call's value is in that register also where the callee ends without a
// return (it gives 0); a return of another register after a call gives that
// register.
TEST(VmCalls, EveryWayBackWritesTheCallsRegister) {
    TB t;
    u32 z = t.add_fn("z", 1, 2);  // z(x): runs off its end, giving 0
    u32 zb = t.block(z);
    t.e(z, zb, TAC_CONST_INT, 1, I(3), N(), 0, 0, 1);
    u32 inc = build_inc(t, "inc");
    u32 cz = t.add_fn("cz", 1, 3);  // r1 = 55, then r1 = z(x), return r1
    u32 cb = t.block(cz);
    t.e(cz, cb, TAC_CONST_INT, 1, I(55), N(), 0, 0, 2);
    t.e(cz, cb, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 3);
    t.e(cz, cb, TAC_CALL, 1, I(z), N(), 1, 0, 4);
    t.e(cz, cb, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 5);
    u32 other = t.add_fn("other", 1, 3);  // r2 = x * 2, inc(x), return r2
    u32 ob = t.block(other);
    t.e(other, ob, TAC_ADD, 2, R(0), R(0), 0, 0, 6);
    t.e(other, ob, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 7);
    t.e(other, ob, TAC_CALL, 1, I(inc), N(), 1, 0, 8);
    t.e(other, ob, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 9);
    u32 top = t.add_fn("top", 1, 4);  // inc((cz(x) * 100 + other(x)) * 10), the last in tail form
    u32 tb = t.block(top);
    t.e(top, tb, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(top, tb, TAC_CALL, 1, I(cz), N(), 1);
    t.e(top, tb, TAC_CONST_INT, 2, I(100));
    t.e(top, tb, TAC_MUL, 1, R(1), R(2));
    t.e(top, tb, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(top, tb, TAC_CALL, 3, I(other), N(), 1);
    t.e(top, tb, TAC_ADD, 1, R(1), R(3));
    t.e(top, tb, TAC_CONST_INT, 2, I(10));
    t.e(top, tb, TAC_MUL, 1, R(1), R(2));
    t.e(top, tb, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(top, tb, TAC_CALL, 3, I(inc), N(), 1);
    t.e(top, tb, TAC_RET, TAC_NONE, R(3), N());
    for (bool checked : {false, true})
        for (u64 fuel : {static_cast<u64>(0), static_cast<u64>(1000000)}) {
            EXPECT_EQ(run_fn(t.m, cz, {9}, fuel, checked).value, 0u) << checked << fuel;
            EXPECT_EQ(run_fn(t.m, other, {9}, fuel, checked).value, 18u) << checked << fuel;
            EXPECT_EQ(run_fn(t.m, top, {9}, fuel, checked).value, 181u) << checked << fuel;
        }
}

// Calls of three arguments, the last two staged with the call as one group:
// the callee's parameters get them in order, and a fourth parameter that no
// argument fills reads 0, in both loops.
TEST(VmCalls, ThreeArgumentsReachTheirParameters) {
    TB t;
    u32 g3 = t.add_fn("g3", 3, 5);  // x * 100 + y * 10 + z
    u32 g4 = t.add_fn("g4", 4, 6);  // g3's value * 10 + w
    for (u32 g : {g3, g4}) {
        u32 b = t.block(g);
        t.e(g, b, TAC_CONST_INT, 4, I(10));
        t.e(g, b, TAC_MUL, 0, R(0), R(4));
        t.e(g, b, TAC_ADD, 0, R(0), R(1));
        t.e(g, b, TAC_MUL, 0, R(0), R(4));
        t.e(g, b, TAC_ADD, 0, R(0), R(2));
        if (g == g4) {
            t.e(g, b, TAC_MUL, 0, R(0), R(4));
            t.e(g, b, TAC_ADD, 0, R(0), R(3));
        }
        t.e(g, b, TAC_RET, TAC_NONE, R(0));
    }
    u32 f = t.add_fn("f", 1, 6);  // g3(n, n + 1, n + 2) * 100000 + g4(n + 2, n + 1, n)
    u32 fb = t.block(f);
    t.e(f, fb, TAC_CONST_INT, 1, I(1));
    t.e(f, fb, TAC_ADD, 2, R(0), R(1));
    t.e(f, fb, TAC_ADD, 3, R(2), R(1));
    for (u32 k = 0; k < 2; k++) {
        const i64 x = k ? 3 : 0, z = k ? 0 : 3;
        t.e(f, fb, TAC_ARG, TAC_NONE, R(x), I(0));
        t.e(f, fb, TAC_ARG, TAC_NONE, R(2), I(1));
        t.e(f, fb, TAC_ARG, TAC_NONE, R(z), I(2));
        t.e(f, fb, TAC_CALL, 4 + k, I(k ? g4 : g3), N(), 3);
    }
    t.e(f, fb, TAC_CONST_INT, 1, I(100000));
    t.e(f, fb, TAC_MUL, 4, R(4), R(1));
    t.e(f, fb, TAC_ADD, 4, R(4), R(5));
    t.e(f, fb, TAC_RET, TAC_NONE, R(4));
    // Twice in one machine: the second time the callees are prepared and
    // their frame made, so the calls take the inline push.
    for (bool checked : {false, true})
        for (i64 fuel : {0, 1000000}) {
            VmOptions o;
            memset(&o, 0, sizeof o);
            o.fuel = fuel;
            VmState *vm = zirk_vm_create(t.m, &o);
            ASSERT_NE(vm, nullptr);
            if (checked) vm->checked = true;
            for (u64 n : {1u, 4u, 1u}) {
                const u64 want = ((n * 10 + n + 1) * 10 + n + 2) * 100000 + ((n + 2) * 10 + n + 1) * 100 + n * 10;
                EXPECT_EQ(zirk_vm_call(vm, f, &n, 1), want) << checked << " " << fuel << " " << n;
            }
            EXPECT_EQ(vm->error, nullptr);
            zirk_vm_destroy(vm);
        }
}

// ---- tail calls: a call of a function on no cycle of calls right before
// the caller's return of its value, where the callee's frame takes over the
// caller's in the plain loop.

struct TailChain {
    u32 top, a, b, c, p, q, s, top2, v1, v2, top3;
};

// top(n) = a(n) * 100 + 1, the outer call not in tail form; a(x) = b(x * 2)
// (one argument); b(x) = c(x, 7) (the last two arguments); c(x, y) = x * 10
// + y. top2() = p() + 1; p() = q() (no argument); q() = s(3) (a constant
// argument); s(k) = k * 5. top3(w) stores 42 at w by v1(w) = v2(w) (a void
// call before a return of nothing), then returns what w holds. One line per
// record, in the order they stand.
static TailChain build_tail_chain(TB &t) {
    TailChain c;
    u32 line = 1;
    auto e = [&](u32 f, u32 b, u32 op, u32 dst, TacOperand x, TacOperand y = N(), u32 extra = 0) {
        t.e(f, b, op, dst, x, y, extra, 0, line++);
    };
    c.s = t.add_fn("s", 1, 3);
    u32 b = t.block(c.s);
    e(c.s, b, TAC_CONST_INT, 1, I(5));
    e(c.s, b, TAC_MUL, 2, R(0), R(1));
    e(c.s, b, TAC_RET, TAC_NONE, R(2));
    c.q = t.add_fn("q", 0, 2);
    b = t.block(c.q);
    e(c.q, b, TAC_CONST_INT, 0, I(3));
    e(c.q, b, TAC_ARG, TAC_NONE, R(0), I(0));
    e(c.q, b, TAC_CALL, 1, I(c.s), N(), 1);
    e(c.q, b, TAC_RET, TAC_NONE, R(1));
    c.p = t.add_fn("p", 0, 2);
    b = t.block(c.p);
    e(c.p, b, TAC_CALL, 0, I(c.q), N(), 0);
    e(c.p, b, TAC_RET, TAC_NONE, R(0));
    c.top2 = t.add_fn("top2", 0, 3);
    b = t.block(c.top2);
    e(c.top2, b, TAC_CALL, 0, I(c.p), N(), 0);
    e(c.top2, b, TAC_CONST_INT, 1, I(1));
    e(c.top2, b, TAC_ADD, 2, R(0), R(1));
    e(c.top2, b, TAC_RET, TAC_NONE, R(2));
    c.c = t.add_fn("c", 2, 4);
    b = t.block(c.c);
    e(c.c, b, TAC_CONST_INT, 2, I(10));
    e(c.c, b, TAC_MUL, 3, R(0), R(2));
    e(c.c, b, TAC_ADD, 3, R(3), R(1));
    e(c.c, b, TAC_RET, TAC_NONE, R(3));
    c.b = t.add_fn("b", 1, 3);
    b = t.block(c.b);
    e(c.b, b, TAC_CONST_INT, 1, I(7));
    e(c.b, b, TAC_ARG, TAC_NONE, R(0), I(0));
    e(c.b, b, TAC_ARG, TAC_NONE, R(1), I(1));
    e(c.b, b, TAC_CALL, 2, I(c.c), N(), 2);
    e(c.b, b, TAC_RET, TAC_NONE, R(2));
    c.a = t.add_fn("a", 1, 3);
    b = t.block(c.a);
    e(c.a, b, TAC_CONST_INT, 1, I(2));
    e(c.a, b, TAC_MUL, 2, R(0), R(1));
    e(c.a, b, TAC_ARG, TAC_NONE, R(2), I(0));
    e(c.a, b, TAC_CALL, 2, I(c.b), N(), 1);
    e(c.a, b, TAC_RET, TAC_NONE, R(2));
    c.top = t.add_fn("top", 1, 3);
    b = t.block(c.top);
    e(c.top, b, TAC_ARG, TAC_NONE, R(0), I(0));
    e(c.top, b, TAC_CALL, 1, I(c.a), N(), 1);
    e(c.top, b, TAC_CONST_INT, 2, I(100));
    e(c.top, b, TAC_MUL, 1, R(1), R(2));
    e(c.top, b, TAC_CONST_INT, 2, I(1));
    e(c.top, b, TAC_ADD, 1, R(1), R(2));
    e(c.top, b, TAC_RET, TAC_NONE, R(1));
    c.v2 = t.add_fn("v2", 1, 2, RK_VOID);
    b = t.block(c.v2);
    e(c.v2, b, TAC_CONST_INT, 1, I(42));
    e(c.v2, b, TAC_STORE_PTR, TAC_NONE, R(0), R(1), 8);
    e(c.v2, b, TAC_RET, TAC_NONE, N());
    c.v1 = t.add_fn("v1", 1, 2, RK_VOID);
    b = t.block(c.v1);
    e(c.v1, b, TAC_ARG, TAC_NONE, R(0), I(0));
    e(c.v1, b, TAC_CALL, TAC_NONE, I(c.v2), N(), 1);
    e(c.v1, b, TAC_RET, TAC_NONE, N());
    c.top3 = t.add_fn("top3", 1, 2);
    b = t.block(c.top3);
    e(c.top3, b, TAC_ARG, TAC_NONE, R(0), I(0));
    e(c.top3, b, TAC_CALL, TAC_NONE, I(c.v1), N(), 1);
    e(c.top3, b, TAC_LOAD_PTR, 1, R(0), N(), 8);
    e(c.top3, b, TAC_RET, TAC_NONE, R(1));
    return c;
}

static bool has_code(TacModule *m, u32 fn, const std::vector<u64> &args, u32 op) {
    std::vector<u32> code, plain;
    prepared_ops(m, fn, args, &code, &plain, nullptr, nullptr);
    for (u32 x : plain)
        if (x == dense(op)) return true;
    return false;
}

// Each form of call takes its tail code, and the values come back through
// every caller in the plain loop (whose inline pushes, from the second call
// of a machine on, take the tail calls), the checked loop with and without
// fuel, and the optimiser's mode. Plain, the frame above the outer caller's
// ends holding the last callee of the chain; checked, the first.
TEST(VmCalls, TailCalledChainsReturnTheirValues) {
    KeepCalls keep;  // the calls themselves are looked at
    TB t;
    TailChain c = build_tail_chain(t);
    EXPECT_TRUE(has_code(t.m, c.a, {1}, VM_FUSE_TAIL_ARG_CALL_ONE));
    EXPECT_TRUE(has_code(t.m, c.b, {1}, VM_FUSE_TAIL_ARG_ARG_CALL));
    EXPECT_TRUE(has_code(t.m, c.p, {}, VM_FUSE_TAIL_CALL));
    EXPECT_TRUE(has_code(t.m, c.q, {}, VM_FUSE_CONST_THEN_TAIL_ONE));
    EXPECT_FALSE(has_code(t.m, c.top, {1}, VM_FUSE_TAIL_ARG_CALL_ONE));
    enum { PLAIN, CHECKED, FUELED, OPT };
    for (int mode : {PLAIN, CHECKED, FUELED, OPT}) {
        VmOptions o;
        memset(&o, 0, sizeof o);
        o.fuel = mode == FUELED ? 1000000 : 0;
        o.optimize = mode == OPT;
        VmState *vm = zirk_vm_create(t.m, &o);
        ASSERT_NE(vm, nullptr);
        vm->checked = mode == CHECKED || mode == FUELED;
        for (u64 n : {1u, 4u, 9u, 4u}) {
            EXPECT_EQ(zirk_vm_call(vm, c.top, &n, 1), (20 * n + 7) * 100 + 1) << mode << " " << n;
            EXPECT_EQ(zirk_vm_call(vm, c.top2, nullptr, 0), 16u) << mode << " " << n;
            u64 word = 0, w = reinterpret_cast<u64>(&word);
            EXPECT_EQ(zirk_vm_call(vm, c.top3, &w, 1), 42u) << mode << " " << n;
            EXPECT_EQ(word, 42u) << mode << " " << n;
            EXPECT_EQ(vm->depth, 0u) << mode;
            EXPECT_EQ(vm_stack_bytes(vm), 0) << mode;
        }
        EXPECT_EQ(vm->error, nullptr) << mode;
        if (mode != OPT) {
            u64 n = 2;
            zirk_vm_call(vm, c.top, &n, 1);
            ASSERT_NE(vm->frames[1], nullptr);
            EXPECT_EQ(vm->frames[1]->fn_index, mode == PLAIN ? c.c : c.a) << mode;
        }
        zirk_vm_destroy(vm);
    }
    // The fuel counts every record the ordinary calls run, the callers'
    // returns included, and runs out on each of them.
    std::vector<u32> lines;
    for (u32 x : {28u, 29u, 23u, 24u, 25u, 26u, 18u, 19u, 20u, 21u, 14u, 15u, 16u, 17u, 22u, 27u, 30u, 31u, 32u, 33u, 34u})
        lines.push_back(x);
    sweep(t.m, c.top, {3}, lines, "");
}

// A void tail call leaves the outer caller to go on; the frame the callee
// took over writes nothing the caller's caller reads.
TEST(VmCalls, AVoidTailCallStoresAndReturnsNothing) {
    KeepCalls keep;  // the calls themselves are looked at
    TB t;
    TailChain c = build_tail_chain(t);
    u64 word = 0;
    EXPECT_TRUE(has_code(t.m, c.v1, {reinterpret_cast<u64>(&word)}, VM_FUSE_TAIL_ARG_CALL_ONE));
    VmState *vm = zirk_vm_create(t.m, nullptr);
    ASSERT_NE(vm, nullptr);
    for (int k = 0; k < 3; k++) {
        word = 7;
        u64 w = reinterpret_cast<u64>(&word);
        EXPECT_EQ(zirk_vm_call(vm, c.top3, &w, 1), 42u) << k;
    }
    EXPECT_EQ(vm->frames[1]->fn_index, c.v2);
    zirk_vm_destroy(vm);
}

// k_0(x) = k_1(x + 1), ..., k_{n-1}(x) = x: a chain of distinct functions,
// each calling the next right before its return. With `trap`, the last
// traps instead (line 9).
static u32 build_deep_chain(TB &t, u32 n, bool trap, std::vector<u32> *fns) {
    u32 next = 0;
    for (u32 i = n; i-- > 0;) {
        std::string name = "k" + std::to_string(i);
        u32 k = t.add_fn(name.c_str(), 1, 4);
        u32 b = t.block(k);
        if (i + 1 == n) {
            if (trap) t.e(k, b, TAC_TRAP, TAC_NONE, I(t.str("trap: at the end at t.zk:9:1\n")), N(), 0, 0, 9);
            t.e(k, b, TAC_RET, TAC_NONE, R(0));
        } else {
            t.e(k, b, TAC_CONST_INT, 1, I(1));
            t.e(k, b, TAC_ADD, 2, R(0), R(1));
            t.e(k, b, TAC_MUL, 3, R(2), R(1));  // (the argument's record then starts its own group)
            t.e(k, b, TAC_ARG, TAC_NONE, R(3), I(0));
            t.e(k, b, TAC_CALL, 2, I(next), N(), 1);
            t.e(k, b, TAC_RET, TAC_NONE, R(2));
        }
        fns->push_back(k);
        next = k;
    }
    u32 top = t.add_fn("deep_top", 1, 3);  // k_0(x) * 2
    u32 b = t.block(top);
    t.e(top, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(top, b, TAC_CALL, 1, I(next), N(), 1);
    t.e(top, b, TAC_ADD, 1, R(1), R(1));
    t.e(top, b, TAC_RET, TAC_NONE, R(1));
    return top;
}

// A deep chain of tail calls runs in one frame above its caller in the plain
// loop, and in a frame each in the checked one, which meets the depth limit.
TEST(VmCalls, ADeepTailChainRunsInOneFrame) {
    KeepCalls keep;  // the calls themselves are looked at
    TB t;
    std::vector<u32> ks;
    const u32 n = 3000;
    u32 top = build_deep_chain(t, n, false, &ks);
    for (bool checked : {false, true}) {
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ASSERT_NE(vm, nullptr);
        vm->checked = checked;
        for (u64 x : {5u, 6u, 7u}) {
            EXPECT_EQ(zirk_vm_call(vm, top, &x, 1), 2 * (x + n - 1)) << checked << " " << x;
            EXPECT_EQ(vm->depth, 0u);
        }
        EXPECT_EQ(vm->error, nullptr) << checked;
        EXPECT_EQ(vm->frames[1]->fn_index, checked ? ks.back() : ks.front()) << checked;
        if (checked) {
            vm->depth_limit = 100;
            u64 x = 1;
            zirk_vm_call(vm, top, &x, 1);
            EXPECT_TRUE(vm->trapped);
        }
        zirk_vm_destroy(vm);
    }
}

// A trap in a tail-called function reports its own record in both loops;
// where a trace is wanted it lists every frame, the callers that would have
// made their tail calls included.
TEST(VmCalls, ATrapInATailCalledFunctionReportsEveryFrame) {
    TB t;
    std::vector<u32> ks;
    const u32 n = 6;
    u32 top = build_deep_chain(t, n, true, &ks);
    for (bool checked : {false, true})
        for (bool trace : {false, true}) {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            ASSERT_NE(vm, nullptr);
            vm->checked = checked;
            vm->want_trace = trace;
            for (int round = 0; round < 3; round++) {  // from the second on the inline pushes run
                u64 x = 1;
                zirk_vm_call(vm, top, &x, 1);
                ASSERT_TRUE(vm->trapped) << checked << " " << trace << " " << round;
                EXPECT_STREQ(vm->error, "trap: at the end at t.zk:9:1\n") << checked << " " << trace;
                EXPECT_EQ(vm->depth, 0u);
                EXPECT_EQ(vm_stack_bytes(vm), 0);
                if (trace) {
                    ASSERT_EQ(vm->trace_count, n + 1) << checked << " " << round;
                    EXPECT_EQ(vm->trace[0].fn_index, ks.front()) << checked << " " << round;
                    EXPECT_EQ(vm->trace[n].fn_index, top) << checked << " " << round;
                }
                vm->error = nullptr;
                vm->trapped = false;
                vm->trap_kind = 0;
                vm->trace_taken = false;
                vm->trace_count = 0;
            }
            zirk_vm_destroy(vm);
        }
}

// Where the callee's frame may not take over the caller's, the call stays
// ordinary: a caller whose frame storage a pointer may name, a void call of
// a function that gives a value.
TEST(VmCalls, UnsafeTailCallsStayOrdinary) {
    TB t;
    u32 down = build_down(t);
    u32 inc = build_inc(t, "inc");
    u32 al = t.add_fn("al", 1, 4);  // r3 = alloca 16; return inc(x)
    u32 b = t.block(al);
    t.e(al, b, TAC_ALLOCA, 3, I(16));
    t.e(al, b, TAC_MUL, 2, R(0), R(0));
    t.e(al, b, TAC_ARG, TAC_NONE, R(2), I(0));
    t.e(al, b, TAC_CALL, 1, I(inc), N(), 1);
    t.e(al, b, TAC_RET, TAC_NONE, R(1));
    u32 vv = t.add_fn("vv", 1, 3, RK_VOID);  // inc(x); return
    b = t.block(vv);
    t.e(vv, b, TAC_MUL, 2, R(0), R(0));
    t.e(vv, b, TAC_ARG, TAC_NONE, R(2), I(0));
    t.e(vv, b, TAC_CALL, TAC_NONE, I(inc), N(), 1);
    t.e(vv, b, TAC_RET, TAC_NONE, N());
    for (u32 f : {al, vv})
        for (u32 op : {VM_FUSE_TAIL_ARG_CALL_ONE, VM_FUSE_TAIL_CALL}) EXPECT_FALSE(has_code(t.m, f, {3}, op)) << f << " " << op;
    EXPECT_EQ(run_fn(t.m, al, {3}, 0).value, 10u);
    EXPECT_EQ(run_fn(t.m, down, {3}, 0).value, 7u);
}

// ---- tail recursion: the callee's frame takes over its caller's, its stack
// bytes counted as if it were pushed one deeper.

// The ways a machine runs calls: the plain loop's tail calls, the plain loop
// with a trace wanted (ordinary calls there), the checked loop, with fuel.
enum TailMode { TAIL_PLAIN, TAIL_TRACED, TAIL_CHECKED, TAIL_FUELED };
static const TailMode k_tail_modes[] = {TAIL_PLAIN, TAIL_TRACED, TAIL_CHECKED, TAIL_FUELED};

static VmState *tail_machine(TacModule *m, TailMode mode) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = mode == TAIL_FUELED ? 4000000000ull : 0;
    VmState *vm = zirk_vm_create(m, &o);
    if (!vm) return nullptr;
    vm->checked = mode == TAIL_CHECKED || mode == TAIL_FUELED;
    vm->want_trace = mode == TAIL_TRACED;
    return vm;
}

static void clear_trap(VmState *vm) {
    vm->error = nullptr;
    vm->trapped = false;
    vm->trap_kind = 0;
    vm->trace_taken = false;
    vm->trace_count = 0;
}

// A recursion without end whose call is its last act, in each form of tail
// call: reached = n; return up(n + 1) (one argument, its value or nothing),
// up(n + 1, k) (two), up(j, n + 1, k) (three, the first staged alone), and
// up() counting in `reached` (none). Each meets the stack limit: the same
// trap text at its call's line, after as many calls, in every way of
// running, and from the second call of a machine on (its inline pushes).
TEST(VmCalls, RunawayTailRecursionTrapsWhereOrdinaryCallsDo) {
    TB t;
    const u32 reached = tac_module_add_global(t.m, "reached", 7, RK_I64);
    struct Case {
        u32 fn, op, line;
    };
    std::vector<Case> cases;
    // one argument, with its value and void: line 5
    for (bool value : {true, false}) {
        u32 f = t.add_fn(value ? "up1" : "upv", 1, 5, value ? RK_I64 : RK_VOID);
        u32 b = t.block(f);
        t.e(f, b, TAC_STORE_GLOBAL, TAC_NONE, I(reached), R(0), 0, 0, 1);
        t.e(f, b, TAC_CONST_INT, 1, I(1), N(), 0, 0, 2);
        t.e(f, b, TAC_ADD, 2, R(0), R(1), 0, 0, 3);
        t.e(f, b, TAC_MUL, 3, R(2), R(1), 0, 0, 3);  // (the argument's record then starts its own group)
        t.e(f, b, TAC_ARG, TAC_NONE, R(3), I(0), 0, 0, 4);
        t.e(f, b, TAC_CALL, value ? 4u : static_cast<u32>(TAC_NONE), I(f), N(), 1, 0, 5);
        t.e(f, b, TAC_RET, TAC_NONE, value ? R(4) : N(), N(), 0, 0, 6);
        cases.push_back({f, VM_FUSE_TAIL_ARG_CALL_ONE, 5});
    }
    // two and three arguments: line 7
    for (u32 argc : {2u, 3u}) {
        u32 f = t.add_fn(argc == 2 ? "up2" : "up3", argc, 8);
        u32 b = t.block(f);
        const u32 n = argc == 2 ? 0 : 1;  // the parameter that counts
        t.e(f, b, TAC_STORE_GLOBAL, TAC_NONE, I(reached), R(n), 0, 0, 1);
        t.e(f, b, TAC_CONST_INT, 5, I(1), N(), 0, 0, 2);
        t.e(f, b, TAC_ADD, 6, R(n), R(5), 0, 0, 3);
        t.e(f, b, TAC_CONST_INT, 5, I(0), N(), 0, 0, 4);
        if (argc == 3) t.e(f, b, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 5);
        t.e(f, b, TAC_ARG, TAC_NONE, R(6), I(argc - 2), 0, 0, 6);
        t.e(f, b, TAC_ARG, TAC_NONE, R(argc - 1), I(argc - 1), 0, 0, 6);
        t.e(f, b, TAC_CALL, 7, I(f), N(), argc, 0, 7);
        t.e(f, b, TAC_RET, TAC_NONE, R(7), N(), 0, 0, 8);
        cases.push_back({f, VM_FUSE_TAIL_ARG_ARG_CALL, 7});
    }
    {  // no argument: line 4
        u32 f = t.add_fn("up0", 0, 4);
        u32 b = t.block(f);
        t.e(f, b, TAC_LOAD_GLOBAL, 0, I(reached), N(), 0, 0, 1);
        t.e(f, b, TAC_CONST_INT, 1, I(1), N(), 0, 0, 2);
        t.e(f, b, TAC_ADD, 2, R(0), R(1), 0, 0, 2);
        t.e(f, b, TAC_STORE_GLOBAL, TAC_NONE, I(reached), R(2), 0, 0, 3);
        t.e(f, b, TAC_CALL, 3, I(f), N(), 0, 0, 4);
        t.e(f, b, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 5);
        cases.push_back({f, VM_FUSE_TAIL_CALL, 4});
    }
    for (const Case &c : cases) {
        const std::vector<u64> args(t.m->fns[c.fn].param_count, 0);
        EXPECT_TRUE(has_code(t.m, c.fn, args, c.op)) << c.fn;
        const std::string want = "trap: stack overflow at t.zk:" + std::to_string(c.line) + ":1\n";
        i64 calls = -1;
        for (TailMode mode : k_tail_modes) {
            VmState *vm = tail_machine(t.m, mode);
            ASSERT_NE(vm, nullptr);
            for (int round = 0; round < 3; round++) {
                vm->globals[reached] = 0;
                zirk_vm_call(vm, c.fn, args.data(), static_cast<u32>(args.size()));
                ASSERT_TRUE(vm->trapped) << c.fn << " " << mode << " " << round;
                EXPECT_STREQ(vm->error, want.c_str()) << c.fn << " " << mode << " " << round;
                const i64 got = static_cast<i64>(vm->globals[reached]);
                if (calls < 0) calls = got;
                EXPECT_EQ(got, calls) << c.fn << " " << mode << " " << round;
                EXPECT_EQ(vm->depth, 0u);
                EXPECT_EQ(vm_stack_bytes(vm), 0);
                // From the second call on the plain loop's callees took over
                // the frame above the root, which counted every one's bytes
                // up to the last that fit; an ordinary call's frame counts
                // its own and the root's.
                const i64 top = vm->frames[1]->stack_top;
                if (mode == TAIL_PLAIN && round > 0) {
                    EXPECT_GT(top, VM_STACK_LIMIT - 1024) << c.fn << " " << round;
                } else {
                    EXPECT_LT(top, 1024) << c.fn << " " << mode << " " << round;
                }
                clear_trap(vm);
            }
            zirk_vm_destroy(vm);
        }
        EXPECT_GT(calls, 100000) << c.fn;  // the stack limit, not another, ends it
    }
}

// sum(n, acc) = n == 0 ? acc : sum(n - 1, acc + n), its call right before
// its return (line 7). Run as the machine's first call, n + 1 frames of its
// cost each: the deepest n whose frames fit the stack limit gives its sum
// in every way of running, one more traps in every way, the tail calls
// counting as ordinary ones; a million is past the limit in all of them.
TEST(VmCalls, DeepTailRecursionEndsWithinTheStackLimitAsOrdinaryCallsDo) {
    TB t;
    u32 f = t.add_fn("sum", 2, 9);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 2, I(0), N(), 0, 0, 1);
    t.e(f, b0, TAC_CMP_EQ, 3, R(0), R(2), 0, 0, 1);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(3), I(b1), b2, 0, 1);
    t.e(f, b1, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 2);
    t.e(f, b2, TAC_CONST_INT, 4, I(1), N(), 0, 0, 3);
    t.e(f, b2, TAC_SUB, 5, R(0), R(4), 0, 0, 4);
    t.e(f, b2, TAC_ADD, 6, R(1), R(0), 0, 0, 5);
    t.e(f, b2, TAC_CONST_INT, 7, I(0), N(), 0, 0, 6);
    t.e(f, b2, TAC_ARG, TAC_NONE, R(5), I(0), 0, 0, 6);
    t.e(f, b2, TAC_ARG, TAC_NONE, R(6), I(1), 0, 0, 6);
    t.e(f, b2, TAC_CALL, 8, I(f), N(), 2, 0, 7);
    t.e(f, b2, TAC_RET, TAC_NONE, R(8), N(), 0, 0, 8);
    EXPECT_TRUE(has_code(t.m, f, {3, 0}, VM_FUSE_TAIL_ARG_ARG_CALL));
    u64 cost = 0;
    {
        VmState *vm = zirk_vm_create(t.m, nullptr);
        ASSERT_NE(vm, nullptr);
        const u64 a[2] = {3, 0};
        EXPECT_EQ(zirk_vm_call(vm, f, a, 2), 6u);
        cost = vm->prepared_fns[f].quick_cost;
        zirk_vm_destroy(vm);
    }
    ASSERT_GT(cost, 0u);
    const u64 deepest = VM_STACK_LIMIT / cost - 1;
    ASSERT_GT(deepest, 100000u);
    ASSERT_LT(deepest + 1, 1000000u);
    for (TailMode mode : k_tail_modes) {
        VmState *vm = tail_machine(t.m, mode);
        ASSERT_NE(vm, nullptr);
        bool first = true;
        for (u64 n : {deepest, deepest + 1, u64{1000000}, u64{100000}, deepest}) {
            const u64 a[2] = {n, 0};
            const u64 got = zirk_vm_call(vm, f, a, 2);
            // The frame above the root: in the plain loop from its second
            // call on, every callee's, holding the bytes of all those that
            // fit; else its own and the root's.
            const u64 frames = mode == TAIL_PLAIN && !first ? (n < deepest ? n : deepest) + 1 : 2;
            EXPECT_EQ(static_cast<u64>(vm->frames[1]->stack_top), frames * cost) << mode << " " << n;
            first = false;
            if (n <= deepest) {
                EXPECT_EQ(vm->error, nullptr) << mode << " " << n;
                EXPECT_EQ(got, n * (n + 1) / 2) << mode << " " << n;
            } else {
                ASSERT_TRUE(vm->trapped) << mode << " " << n;
                EXPECT_STREQ(vm->error, "trap: stack overflow at t.zk:7:1\n") << mode << " " << n;
                clear_trap(vm);
            }
            EXPECT_EQ(vm->depth, 0u);
            EXPECT_EQ(vm_stack_bytes(vm), 0);
        }
        zirk_vm_destroy(vm);
    }
}

}  // namespace
