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

}  // namespace
