// Fuel in the checked loop, which pays for a straight run of instructions at
// once: the count stays what counting one at a time gives, at every trap,
// at exhaustion and at the end, through calls, loops and fused groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/vm.h"
#include "vm_build.h"

namespace {

struct FuelRun {
    u64 value;
    std::string error;
    i64 count;
};

static FuelRun run_fuel(TacModule *m, u32 fn, const std::vector<u64> &args, i64 fuel) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = fuel;
    VmState *vm = zirk_vm_create(m, &o);
    EXPECT_NE(vm, nullptr);
    FuelRun r;
    r.value = zirk_vm_call(vm, fn, args.data(), static_cast<u32>(args.size()));
    r.error = vm->error ? vm->error : "";
    r.count = vm->instr_count;
    zirk_vm_destroy(vm);
    return r;
}

static std::string at(u32 line) { return "trap: instruction limit exceeded at t.zk:" + std::to_string(line) + ":1\n"; }

// Runs fn under every fuel from 1 to one past what it needs: `lines` is the
// order its instructions run in (by line). Fuel k < n stops on the (k+1)-th
// with k + 1 counted; fuel n or more runs it all and counts n (or `end`, the
// trap text of a run that traps at its last instruction).
static void sweep(TacModule *m, u32 fn, const std::vector<u64> &args, const std::vector<u32> &lines, const std::string &end) {
    const i64 n = static_cast<i64>(lines.size());
    for (i64 k = 1; k <= n + 1; k++) {
        FuelRun r = run_fuel(m, fn, args, k);
        if (k < n) {
            EXPECT_EQ(r.error, at(lines[k])) << k;
            EXPECT_EQ(r.count, k + 1) << k;
        } else {
            EXPECT_EQ(r.error, end) << k;
            EXPECT_EQ(r.count, n) << k;
        }
    }
}

// A call in the middle of a run: the caller's instructions after it are not
// paid before the callee has run, so fuel ends inside the callee where it
// should.
TEST(VmFuel, CallInsideARun) {
    TB t;
    u32 g = t.add_fn("g", 1, 3);
    u32 f = t.add_fn("f", 0, 4);
    u32 gb = t.block(g);
    t.e(g, gb, TAC_CONST_INT, 1, I(5), N(), 0, 0, 30);
    t.e(g, gb, TAC_ADD, 2, R(0), R(1), 0, 0, 31);
    t.e(g, gb, TAC_RET, TAC_NONE, R(2), N(), 0, 0, 32);
    u32 fb = t.block(f);
    t.e(f, fb, TAC_CONST_INT, 0, I(2), N(), 0, 0, 10);
    t.e(f, fb, TAC_ARG, TAC_NONE, R(0), I(0), 0, 0, 11);
    t.e(f, fb, TAC_CALL, 1, I(g), N(), 1, 0, 12);
    t.e(f, fb, TAC_ADD, 2, R(1), R(0), 0, 0, 13);
    t.e(f, fb, TAC_ADD, 3, R(2), R(2), 0, 0, 14);
    t.e(f, fb, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 15);
    sweep(t.m, f, {}, {10, 11, 12, 30, 31, 32, 13, 14, 15}, "");
    EXPECT_EQ(run_fuel(t.m, f, {}, 1000).value, 18u);
}

// A trap in the middle of a run gives back what the run had paid for the
// instructions after it.
TEST(VmFuel, TrapInsideARunCountsUpToTheTrap) {
    TB t;
    u32 f = t.add_fn("f", 0, 4);
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 0, I(7), N(), 0, 0, 10);
    t.e(f, b, TAC_CONST_INT, 1, I(0), N(), 0, 0, 11);
    t.e(f, b, TAC_ADD, 2, R(0), R(0), 0, 0, 12);
    t.e(f, b, TAC_DIV, 3, R(2), R(1), 0, 0, 13);
    t.e(f, b, TAC_ADD, 3, R(3), R(0), 0, 0, 14);
    t.e(f, b, TAC_ADD, 3, R(3), R(0), 0, 0, 15);
    t.e(f, b, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 16);
    sweep(t.m, f, {}, {10, 11, 12, 13}, "trap: division by zero at t.zk:13:1\n");
    FuelRun r = run_fuel(t.m, f, {}, 1000000);
    EXPECT_EQ(r.error, "trap: division by zero at t.zk:13:1\n");
    EXPECT_EQ(r.count, 4);
}

// A loop whose test is a fused add, compare and branch, entered at the
// compare: each member of a group counts, the last lap's exit too.
TEST(VmFuel, LoopOfFusedGroupsCountsEveryMember) {
    TB t;
    u32 f = t.add_fn("f", 1, 6);  // f(n): i = 0; while (i < n) i = i + 1; i
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 1, I(0), N(), 0, 0, 10);
    t.e(f, b0, TAC_CONST_INT, 2, I(1), N(), 0, 0, 11);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b2), N(), 0, 0, 12);
    t.e(f, b1, TAC_ADD, 1, R(1), R(2), 0, 0, 20);
    t.e(f, b2, TAC_CMP_LT, 3, R(1), R(0), 0, 0, 21);
    t.e(f, b2, TAC_BRANCH, TAC_NONE, R(3), I(b1), b3, 0, 22);
    t.e(f, b3, TAC_RET, TAC_NONE, R(1), N(), 0, 0, 30);
    for (u64 n : {0ull, 1ull, 3ull}) {
        std::vector<u32> lines = {10, 11, 12, 21, 22};
        for (u64 i = 0; i < n; i++) lines.insert(lines.end(), {20, 21, 22});
        lines.push_back(30);
        sweep(t.m, f, {n}, lines, "");
    }
    FuelRun r = run_fuel(t.m, f, {100000}, 1000000000);
    EXPECT_EQ(r.value, 100000u);
    EXPECT_EQ(r.count, 3 + 2 + 3 * 100000 + 1);
}

}  // namespace
