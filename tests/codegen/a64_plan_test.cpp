// The ARM64 plan alone: the marks its passes give instructions (fused
// compares, constants, load and store pairs, conditional selects, blocks no
// path reaches, frameless leaves), the homes it gives values, its refusals,
// the bounded copying of blocks in place of jumps, the homes loop
// promotion moves on block edges, the float and vector pools, the vector
// copies' address folds and the slot numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/arm64/a64.h"
#include "codegen/ra/ra.h"
#include "plan_check.h"
#include "tac/tac_text.h"

namespace {

struct Planned {
    ZirkArena *arena = nullptr;
    TacModule *m = nullptr;
    A64GenContext ctx;
    A64Plan plan;
    bool made = false;
    Planned(const std::string &text, const char *fn) {
        memset(&ctx, 0, sizeof ctx);
        memset(&plan, 0, sizeof plan);
        arena = zirk_arena_create(0);
        TacTextError err;
        // Unchecked: the plan's cases give immediate operands (`shl %r1, 3`),
        // which the planner folds as constants.
        m = tac_text_read_flags(arena, text.data(), static_cast<u32>(text.size()), TAC_TEXT_UNCHECKED, &err);
        EXPECT_NE(m, nullptr) << err.line << ": " << err.message;
        if (!m) return;
        for (u32 i = 0; i < m->fn_count; i++)
            if (strcmp(m->fns[i].name, fn) == 0) ctx.fn = &m->fns[i];
        if (!ctx.fn) return;
        ctx.module = m;
        ctx.target = ZIRK_TARGET_LINUX_ARM64;
        ctx.trap_fn = -1;
        made = a_plan_build(&ctx, &plan);
    }
    ~Planned() {
        if (made) a_plan_free(&ctx, &plan);
        zirk_arena_destroy(arena);
    }
    // The planned instruction k of block b (dead ones counted).
    const A64PlanIns &at(u32 b, u32 k) const { return plan.ins[plan.block_start[b] + k]; }
    u32 home(u32 v) const { return ctx.vreg_reg[v]; }
};

const char k_head[] = "fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i64\n";

TEST(A64Plan, FusedCompareAndConstants) {
    Planned p(std::string(k_head) +
                  "  bb0:\n    %r2 = const_int 5\n    %r3 = cmp_lt %r0, %r2\n    branch %r3, bb1, bb2\n"
                  "  bb1:\n    ret %r0\n  bb2:\n    %r4 = cmp_lt %r0, %r1\n    %r5 = add %r4, %r1\n    ret %r5\n",
              "f");
    ASSERT_TRUE(p.made);
    EXPECT_TRUE(p.at(0, 0).dead);  // the constant is read as an immediate
    EXPECT_TRUE(p.ctx.vreg_is_const[2]);
    EXPECT_EQ(p.ctx.vreg_const[2], 5);
    EXPECT_TRUE(p.at(0, 1).dead);   // the compare is the branch's
    EXPECT_TRUE(p.at(0, 2).fused);
    EXPECT_EQ(p.at(0, 2).with, p.plan.block_start[0] + 1);
    EXPECT_FALSE(p.at(2, 0).dead);  // a compare whose value is added stays
}

TEST(A64Plan, ConstantsReadBeforeTheirDefinitionOrCostlyKeepAHome) {
    // r2 is read on the first trip round the loop before its const_int.
    Planned p("fn f (params=1, locals=0, regs=6):\n  result i64\n  bb0:\n    %r1 = const_int 900000\n    jump bb1\n"
              "  bb1:\n    %r3 = add %r2, %r1\n    %r2 = const_int 7\n    %r4 = cmp_lt %r3, %r0\n"
              "    branch %r4, bb1, bb2\n  bb2:\n    ret %r3\n",
              "f");
    ASSERT_TRUE(p.made);
    EXPECT_FALSE(p.ctx.vreg_is_const[2]);
    EXPECT_TRUE(p.plan.entry_live[2]);
    EXPECT_FALSE(p.ctx.vreg_is_const[1]);  // 900000 takes two instructions: made once
    EXPECT_NE(p.home(1), 255);
}

TEST(A64Plan, LoadPairsTakeNeighbouringFields) {
    Planned p("fn f (params=1, locals=0, regs=6):\n  result i64\n  bb0:\n"
              "    %r1 = load_field %r0, off=16\n    %r2 = load_field %r0, off=8\n"
              "    %r3 = load_field %r0, off=32\n    %r4 = add %r1, %r2\n    %r4 = add %r4, %r3\n    ret %r4\n",
              "f");
    ASSERT_TRUE(p.made);
    EXPECT_EQ(p.at(0, 0).pair, 1);
    EXPECT_EQ(p.at(0, 0).with, p.plan.block_start[0] + 1);
    EXPECT_TRUE(p.at(0, 1).dead);
    EXPECT_EQ(p.at(0, 2).pair, 0);  // 32 is not next to 8 or 16
    EXPECT_NE(p.home(1), p.home(2));
    EXPECT_NE(p.home(1), p.home(0));  // written at once with the base read
    EXPECT_NE(p.home(2), p.home(0));
}

// The later store of a pair may be made at the earlier one only when its
// value is ready there.
TEST(A64Plan, StorePairsOnlyWithBothValuesReady) {
    const std::string head = "fn f (params=3, locals=0, regs=6):\n  result i64\n  bb0:\n";
    Planned ready(head + "    store_field %r0, %r1, off=0\n    %r3 = add %r1, %r2\n    store_field %r0, %r2, off=8\n"
                         "    ret %r3\n",
                  "f");
    ASSERT_TRUE(ready.made);
    EXPECT_EQ(ready.at(0, 0).pair, 2);
    EXPECT_TRUE(ready.at(0, 2).dead);
    Planned late(head + "    store_field %r0, %r1, off=0\n    %r2 = add %r1, %r1\n    store_field %r0, %r2, off=8\n"
                        "    ret %r2\n",
                 "f");
    ASSERT_TRUE(late.made);
    EXPECT_EQ(late.at(0, 0).pair, 0);
    EXPECT_FALSE(late.at(0, 2).dead);
    Planned rebased(head + "    store_field %r0, %r1, off=0\n    %r0 = add %r1, %r1\n    store_field %r0, %r2, off=8\n"
                           "    ret %r2\n",
                    "f");
    ASSERT_TRUE(rebased.made);
    EXPECT_EQ(rebased.at(0, 0).pair, 0);
    Planned between(head + "    store_field %r0, %r1, off=0\n    %r3 = load_field %r0, off=8\n"
                           "    store_field %r0, %r2, off=8\n    ret %r3\n",
                    "f");
    ASSERT_TRUE(between.made);
    EXPECT_EQ(between.at(0, 0).pair, 0);  // a load between them sees the first value
}

// base + (i << 3) or base + i * 8 read only by an 8-byte access becomes
// its scaled register-offset address; a sum read again is kept.
TEST(A64Plan, AddressFolds) {
    const std::string head = "fn f (params=2, locals=0, regs=6):\n  result i64\n  bb0:\n";
    Planned shl(head + "    %r2 = shl %r1, 3\n    %r3 = add %r0, %r2\n    %r4 = load_ptr %r3 !extra=8\n    ret %r4\n", "f");
    ASSERT_TRUE(shl.made);
    EXPECT_TRUE(shl.at(0, 0).dead);
    EXPECT_TRUE(shl.at(0, 1).dead);
    EXPECT_TRUE(shl.at(0, 2).addr_fold);
    EXPECT_EQ(shl.at(0, 2).addr_base, 0u);
    EXPECT_EQ(shl.at(0, 2).addr_index, 1u);
    EXPECT_EQ(shl.at(0, 2).addr_shift, 3u);
    // The index register itself is the sum's destination, as the lowering writes it.
    Planned mul(head + "    %r5 = const_int 8\n    %r2 = mul %r1, %r5\n    %r2 = add %r2, %r0\n"
                       "    store_ptr %r2, %r1 !extra=8\n    ret %r1\n",
                "f");
    ASSERT_TRUE(mul.made);
    EXPECT_TRUE(mul.at(0, 3).addr_fold);
    EXPECT_EQ(mul.at(0, 3).addr_base, 0u);
    EXPECT_EQ(mul.at(0, 3).addr_index, 1u);
    EXPECT_EQ(mul.at(0, 3).addr_shift, 3u);
    Planned bytes(head + "    %r2 = shl %r1, 3\n    %r3 = add %r0, %r2\n    %r4 = load_ptr %r3 !extra=1\n    ret %r4\n", "f");
    ASSERT_TRUE(bytes.made);
    EXPECT_TRUE(bytes.at(0, 2).addr_fold);  // unscaled: the byte access adds the shifted index
    EXPECT_EQ(bytes.at(0, 2).addr_index, 2u);
    EXPECT_EQ(bytes.at(0, 2).addr_shift, 0u);
    EXPECT_FALSE(bytes.at(0, 0).dead);
    Planned reread(head + "    %r3 = add %r0, %r1\n    %r4 = load_ptr %r3 !extra=8\n    %r4 = add %r4, %r3\n    ret %r4\n", "f");
    ASSERT_TRUE(reread.made);
    EXPECT_FALSE(reread.at(0, 1).addr_fold);
    EXPECT_FALSE(reread.at(0, 0).dead);
}

// A shift or multiply read only by the add, sub or logical operation after
// it is made by that operation; a right shift of a narrow value (extended first) is not.
TEST(A64Plan, OperandFolds) {
    const std::string head = "fn f (params=3, locals=0, regs=6):\n  result i64\n  kinds: r1=i32\n  bb0:\n";
    Planned sh(head + "    %r3 = shl %r1, 4\n    %r4 = or %r3, %r0\n    ret %r4\n", "f");
    ASSERT_TRUE(sh.made);
    EXPECT_TRUE(sh.at(0, 0).dead);
    EXPECT_EQ(sh.at(0, 1).op_fold, 1);
    EXPECT_EQ(sh.at(0, 1).fold_kind, 0);
    EXPECT_EQ(sh.at(0, 1).fold_amount, 4);
    EXPECT_EQ(sh.at(0, 1).fold_a, 1u);
    EXPECT_EQ(sh.at(0, 1).in.a.value, 0);  // the folded operand is B
    Planned ma(head + "    %r3 = mul %r1, %r2\n    %r4 = sub %r0, %r3\n    ret %r4\n", "f");
    ASSERT_TRUE(ma.made);
    EXPECT_EQ(ma.at(0, 1).op_fold, 2);
    EXPECT_EQ(ma.at(0, 1).fold_b, 2u);
    Planned subA(head + "    %r3 = mul %r1, %r2\n    %r4 = sub %r3, %r0\n    ret %r4\n", "f");
    ASSERT_TRUE(subA.made);
    EXPECT_EQ(subA.at(0, 1).op_fold, 0);  // sub takes only its second operand
    Planned narrow(head + "    %r5 = shr %r1, 4\n    %r4 = add %r5, %r0\n    ret %r4\n", "f");
    ASSERT_TRUE(narrow.made);
    EXPECT_EQ(narrow.at(0, 1).op_fold, 0);
    Planned kept(head + "    %r3 = shl %r1, 4\n    %r4 = or %r3, %r0\n    %r4 = add %r4, %r3\n    ret %r4\n", "f");
    ASSERT_TRUE(kept.made);
    EXPECT_FALSE(kept.at(0, 0).dead);
}

TEST(A64Plan, TwoArmedAssignmentIsASelect) {
    const std::string arms = "  bb0:\n    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n"
                             "  bb1:\n    store 0, %r0\n    jump bb3\n  bb2:\n    store 0, %r1\n    jump bb3\n"
                             "  bb3:\n    %r3 = load 0\n    ret %r3\n";
    Planned p(std::string(k_head) + arms, "f");
    ASSERT_TRUE(p.made);
    EXPECT_EQ(p.plan.csel[0], 1);
    EXPECT_EQ(p.plan.csel[1], 2);
    EXPECT_EQ(p.plan.csel[2], 2);
    EXPECT_EQ(p.plan.csel[3], 0);
    EXPECT_TRUE(p.plan.frameless);
    // An arm reached from elsewhere too stays a branch.
    Planned q(std::string(k_head) + "  bb0:\n    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n"
                                    "  bb1:\n    store 0, %r0\n    jump bb3\n  bb2:\n    store 0, %r1\n    jump bb1\n"
                                    "  bb3:\n    %r3 = load 0\n    ret %r3\n",
              "f");
    ASSERT_TRUE(q.made);
    // bb1 stays a block; bb2, which only stores and goes on to bb1, the
    // branch's other target, is an else arm of one.
    EXPECT_EQ(q.plan.csel[1], 0);
    EXPECT_EQ(q.plan.csel[0], 4);
    EXPECT_EQ(q.plan.csel[2], 2);
    // One-armed: a then arm whose join is the else target (3), an else arm
    // whose join is the then target (4); the join stays a block. An arm
    // that jumps elsewhere is no select; one that computes its value too
    // is a small arm (5), run on both paths.
    struct Case {
        const char *blocks;
        u8 csel[4];
    } one[] = {
        {"  bb0:\n    store 0, %r1\n    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n  bb1:\n    store 0, %r0\n    jump bb2\n"
         "  bb2:\n    %r3 = load 0\n    ret %r3\n",
         {3, 2, 0, 0}},
        {"  bb0:\n    store 0, %r1\n    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb2, bb1\n  bb1:\n    store 0, %r0\n    jump bb2\n"
         "  bb2:\n    %r3 = load 0\n    ret %r3\n",
         {4, 2, 0, 0}},
        {"  bb0:\n    store 0, %r1\n    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n  bb1:\n    store 0, %r0\n    jump bb3\n"
         "  bb2:\n    %r3 = load 0\n    ret %r3\n  bb3:\n    ret %r0\n",
         {0, 0, 0, 0}},
        {"  bb0:\n    store 0, %r1\n    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n  bb1:\n    %r4 = add %r0, %r1\n"
         "    store 0, %r4\n    jump bb2\n  bb2:\n    %r3 = load 0\n    ret %r3\n",
         {5, 2, 0, 0}},
    };
    for (const Case &c : one) {
        Planned r(std::string(k_head) + c.blocks, "f");
        ASSERT_TRUE(r.made) << c.blocks;
        for (u32 b = 0; b < r.plan.block_count && b < 4; b++) EXPECT_EQ(r.plan.csel[b], c.csel[b]) << c.blocks << " bb" << b;
    }
}

// x = 5; if c then x = a: the select takes the constant 5 on the other
// path and the earlier store is left out. A call between them, or a read
// of x, keeps the store and the select's own value.
TEST(A64Plan, OneArmedSelectTakesAnEarlierConstantStore) {
    const char head[] = "fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i64\n  bb0:\n"
                        "    %r4 = const_int 5\n    store 0, %r4\n";
    const char tail[] = "    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n  bb1:\n    store 0, %r0\n    jump bb2\n"
                        "  bb2:\n    %r3 = load 0\n    ret %r3\n";
    struct Case {
        const char *between;
        bool taken;
    } cases[] = {
        {"", true},
        {"    %r5 = add %r0, %r1\n", true},
        {"    %r5 = call @f, argc=0\n", false},
        {"    %r5 = load 0\n    %r6 = add %r5, %r1\n    store_field %r1, %r6, off=0\n", false},
    };
    for (const Case &c : cases) {
        Planned p(std::string(head) + c.between + tail, "f");
        ASSERT_TRUE(p.made) << c.between;
        ASSERT_EQ(p.plan.csel[0], 3) << c.between;
        const A64PlanIns *br = nullptr, *st = nullptr;
        for (u32 k = p.plan.block_start[0]; k < p.plan.block_start[1]; k++) {
            if (p.plan.ins[k].in.op == TAC_BRANCH) br = &p.plan.ins[k];
            if (p.plan.ins[k].in.op == TAC_STORE) st = &p.plan.ins[k];
        }
        ASSERT_TRUE(br && st);
        EXPECT_EQ(br->else_set != 0, c.taken) << c.between;
        EXPECT_EQ(st->else_store != 0, c.taken) << c.between;
    }
}

// A small arm: up to six integer register instructions and one to three
// stores of locals, then a jump to the branch's other target. It runs on
// both paths, so nothing it writes may be read on the other one.
TEST(A64Plan, SmallArmsRunOnBothPathsWhenWhatTheyWriteIsDeadThere) {
    const char head[] = "fn f (params=2, locals=4, regs=20):\n  result i64\n  kinds: l0=i64 l1=i64 l2=i64 l3=i64\n"
                        "  bb0:\n    store 0, %r1\n    store 1, %r1\n    store 2, %r1\n    store 3, %r1\n"
                        "    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n  bb1:\n";
    const char tail[] = "    jump bb2\n  bb2:\n    %r3 = load 0\n    %r4 = load 1\n    %r3 = add %r3, %r4\n"
                        "    %r4 = load 2\n    %r3 = add %r3, %r4\n    %r4 = load 3\n    %r3 = add %r3, %r4\n    ret %r3\n";
    auto adds = [](u32 n) {
        std::string t;
        for (u32 i = 0; i < n; i++) t += "    %r" + std::to_string(10 + i) + " = add %r" + std::to_string(i ? 9 + i : 0) + ", %r1\n";
        return t;
    };
    auto stores = [](u32 n) {
        std::string t;
        for (u32 i = 0; i < n; i++) t += "    store " + std::to_string(i) + ", %r10\n";
        return t;
    };
    struct Case {
        std::string arm;
        u8 csel0;
    } cases[] = {
        {adds(6) + stores(3), 5},
        {adds(7) + stores(3), 0},
        {adds(1) + stores(4), 0},
        {adds(1) + "    %r11 = div %r10, %r1\n" + stores(1), 0},
        {adds(1) + "    %r11 = load_ptr %r10\n" + stores(1), 0},
        {adds(1) + "    %r11 = call @f, argc=0\n" + stores(1), 0},
    };
    for (const Case &c : cases) {
        Planned p(head + c.arm + tail, "f");
        ASSERT_TRUE(p.made) << c.arm;
        EXPECT_EQ(p.plan.csel[0], c.csel0) << c.arm;
        EXPECT_EQ(p.plan.csel[1], c.csel0 ? 2 : 0) << c.arm;
    }
    // The arm writes r5, which the join reads on the other path too: no
    // small arm. A second way into the arm: none either.
    Planned live(std::string(k_head) + "  bb0:\n    store 0, %r1\n    %r5 = add %r0, %r1\n    %r2 = cmp_lt %r0, %r1\n"
                                       "    branch %r2, bb1, bb2\n  bb1:\n    %r5 = add %r0, %r0\n    store 0, %r5\n    jump bb2\n"
                                       "  bb2:\n    %r3 = load 0\n    %r3 = add %r3, %r5\n    ret %r3\n",
                 "f");
    ASSERT_TRUE(live.made);
    EXPECT_EQ(live.plan.csel[0], 0);
    EXPECT_EQ(live.plan.csel[1], 0);
    Planned twice(std::string(k_head) + "  bb0:\n    store 0, %r1\n    %r2 = cmp_lt %r0, %r1\n    branch %r2, bb1, bb2\n"
                                        "  bb1:\n    %r5 = add %r0, %r0\n    store 0, %r5\n    jump bb2\n"
                                        "  bb2:\n    %r3 = load 0\n    %r6 = cmp_lt %r3, %r0\n    branch %r6, bb1, bb3\n"
                                        "  bb3:\n    ret %r3\n",
                  "f");
    ASSERT_TRUE(twice.made);
    EXPECT_EQ(twice.plan.csel[0], 0);
}

TEST(A64Plan, UnreachableBlocksAndDeadTails) {
    Planned p("fn f (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n    ret %r0\n    %r1 = const_int 3\n"
              "  bb1:\n    %r1 = const_int 4\n    ret %r1\n",
              "f");
    ASSERT_TRUE(p.made);
    EXPECT_TRUE(p.at(0, 1).dead);  // after the terminator
    EXPECT_FALSE(p.plan.unreachable[0]);
    EXPECT_TRUE(p.plan.unreachable[1]);
}

TEST(A64Plan, HomesAcrossCallsArePreservedLeafHomesAreNot) {
    Planned p("fn g (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n"
              "fn f (params=2, locals=0, regs=5):\n  result i64\n  bb0:\n    %r2 = add %r0, %r1\n"
              "    %r3 = call @g, argc=0\n    %r4 = add %r2, %r3\n    ret %r4\n",
              "f");
    ASSERT_TRUE(p.made);
    EXPECT_GE(p.home(2), 19u);  // lives across the call
    EXPECT_LE(p.home(2), 28u);
    EXPECT_NE(p.ctx.callee_used & (1u << p.home(2)), 0u);
    EXPECT_FALSE(p.plan.frameless);
    for (u32 v = 0; v < 5; v++)
        if (p.home(v) != 255) {
            u32 h = p.home(v);
            EXPECT_TRUE((h >= 3 && h <= 8) || (h >= 11 && h <= 13) || h == 15 || (h >= 19 && h <= 28)) << v;
        }
    Planned leaf("fn f (params=2, locals=0, regs=3):\n  result i64\n  bb0:\n    %r2 = add %r0, %r1\n    ret %r2\n", "f");
    ASSERT_TRUE(leaf.made);
    EXPECT_EQ(leaf.ctx.callee_used, 0u);
    EXPECT_LT(leaf.home(2), 19u);
    EXPECT_TRUE(leaf.plan.frameless);
}

TEST(A64Plan, FloatValuesGetV20ToV31NoneAcrossACall) {
    Planned p("fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
              "fn f (params=2, locals=0, regs=8):\n  result i64\n"
              "  kinds: r0=f64 r1=i64 r2=f64 r4=f64 r5=i64 r6=f64 r7=bool\n"
              "  bb0:\n    %r2 = mul %r0, %r0\n    arg %r1, 0\n    %r5 = call @g, argc=1\n"
              "    %r4 = cast %r5 !extra=0xB05\n    %r6 = add %r4, %r2\n    %r7 = cmp_lt %r6, %r4\n"
              "    branch %r7, bb1, bb2\n  bb1:\n    %r5 = cast %r6 !extra=0x50B\n    ret %r5\n  bb2:\n    ret %r1\n",
              "f");
    ASSERT_TRUE(p.made);
    ASSERT_NE(p.ctx.vreg_fp, nullptr);
    EXPECT_EQ(p.ctx.vreg_fp[0], 255);  // a parameter arrives in a general register
    EXPECT_EQ(p.ctx.vreg_fp[2], 255);  // live across the call: no v register survives it
    EXPECT_NE(p.home(2), 255);
    for (u32 v : {4u, 6u}) {
        EXPECT_GE(p.ctx.vreg_fp[v], 20);
        EXPECT_LE(p.ctx.vreg_fp[v], 31);
        EXPECT_EQ(p.home(v), 255);  // and no general home beside it
    }
    EXPECT_NE(p.ctx.vreg_fp[4], p.ctx.vreg_fp[6]);
    EXPECT_TRUE(p.at(0, 6).fused);  // the float compare is the branch's
}

TEST(A64Plan, VectorsReadOnlyAsVectorsGetVHomes) {
    // r2 is copied in, added and read at a known lane, r3 read at a lane
    // known only at run time: v registers. r4 lives across a call: it stays
    // the address of its 16 bytes.
    Planned p("fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
              "fn f (params=2, locals=0, regs=10):\n  result i64\n  bb0:\n"
              "    %r2 = alloca 16\n    %r3 = alloca 16\n    %r4 = alloca 16\n"
              "    vec.copy.i8x16 [%r2] <- %r0\n    vec.add.i32x4 [%r2] <- %r2, %r2\n"
              "    %r6 = vec_get.get.i32x4 %r2, 1\n    vec.copy.i8x16 [%r3] <- %r0\n"
              "    %r7 = vec_get.get.i32x4 %r3, %r1\n    vec.copy.i8x16 [%r4] <- %r0\n"
              "    arg %r1, 0\n    %r5 = call @g, argc=1\n    vec.xor.i8x16 [%r4] <- %r4, %r4\n"
              "    %r8 = vec_get.get.i64x2 %r4, 0\n    %r9 = add %r6, %r7\n    %r9 = add %r9, %r8\n"
              "    %r9 = add %r9, %r5\n    ret %r9\n",
              "f");
    ASSERT_TRUE(p.made);
    ASSERT_NE(p.ctx.vreg_vq, nullptr);
    EXPECT_GE(p.ctx.vreg_vq[2], 20);
    EXPECT_LE(p.ctx.vreg_vq[2], 31);
    EXPECT_EQ(p.home(2), 255);  // no general home beside it
    EXPECT_GE(p.ctx.vreg_vq[3], 20);
    EXPECT_LE(p.ctx.vreg_vq[3], 31);
    EXPECT_EQ(p.ctx.vreg_vq[4], 255);
    EXPECT_EQ(p.ctx.vreg_fp, nullptr);  // the pool is the vectors'
}

TEST(A64Plan, EveryVectorOperationKeepsVHomes) {
    // Shifts, minimum, widening, narrowing, a splat, a lane write and the
    // lane tests all read and write v registers: every alloca gets one, and
    // r1 (live across them all) keeps a register that does not survive
    // calls, as nothing here calls. r6 is written whole first: not zeroed;
    // r7 gets a lane first: zeroed.
    Planned p("fn f (params=2, locals=0, regs=16):\n  result i64\n  bb0:\n"
              "    %r2 = alloca 16\n    %r3 = alloca 16\n    %r4 = alloca 16\n    %r6 = alloca 16\n    %r7 = alloca 16\n"
              "    vec.splat.i32x4 [%r2] <- %r0\n    %r8 = const_int 3\n    vec.shl.i16x8 [%r3] <- %r2, %r8\n"
              "    vec.shr.u32x4 [%r3] <- %r3, %r1\n    vec.min.i8x16 [%r4] <- %r2, %r3\n"
              "    vec.widen_hi.u8x16 [%r6] <- %r4\n    vec.narrow.i32x4 [%r6] <- %r6, %r2\n"
              "    vec.set.i32x4 [%r7] <- %r0, %r1\n    vec.max.u16x8 [%r7] <- %r7, %r6\n"
              "    %r9 = vec_get.get.i16x8 %r7, %r0\n    %r10 = vec_get.max_lanes.i8x16 %r7\n"
              "    %r11 = vec_get.any.i8x16 %r6\n    %r12 = add %r9, %r10\n    %r12 = add %r12, %r11\n"
              "    %r12 = add %r12, %r1\n    ret %r12\n",
              "f");
    ASSERT_TRUE(p.made);
    ASSERT_NE(p.ctx.vreg_vq, nullptr);
    for (u32 v : {2u, 3u, 4u, 6u, 7u}) {
        EXPECT_GE(p.ctx.vreg_vq[v], 20) << v;
        EXPECT_LE(p.ctx.vreg_vq[v], 31) << v;
    }
    EXPECT_NE(p.home(1), 255);
    EXPECT_LT(p.home(1), 19);  // not one of x19-x28
    EXPECT_TRUE(p.at(0, 3).no_zero);   // r6: widen_hi writes all of it first
    EXPECT_FALSE(p.at(0, 4).no_zero);  // r7: a lane is set first
    EXPECT_TRUE(p.at(0, 0).no_zero);   // r2: the splat
    EXPECT_FALSE(p.plan.slots_used);   // a vector in a v register needs no slot
}

TEST(A64Plan, VectorCopiesFoldTheirAddresses) {
    // A copy into a home from base + i * 16 loads through the folded
    // address (the multiply and the add die); a copy from a home to
    // base + 32 stores through its folded address.
    Planned p("fn f (params=2, locals=0, regs=12):\n  result i64\n  bb0:\n    %r2 = alloca 16\n"
              "    %r3 = const_int 16\n    %r4 = mul %r1, %r3\n    %r5 = add %r0, %r4\n    vec.copy.i8x16 [%r2] <- %r5\n"
              "    vec.add.i32x4 [%r2] <- %r2, %r2\n    %r6 = const_int 32\n    %r7 = add %r0, %r6\n"
              "    vec.copy.i8x16 [%r7] <- %r2\n    ret %r1\n",
              "f");
    ASSERT_TRUE(p.made);
    ASSERT_NE(p.ctx.vreg_vq, nullptr);
    EXPECT_NE(p.ctx.vreg_vq[2], 255);
    const A64PlanIns &ld = p.at(0, 4), &st = p.at(0, 8);
    EXPECT_TRUE(p.at(0, 2).dead);
    EXPECT_TRUE(p.at(0, 3).dead);
    EXPECT_TRUE(ld.addr_fold);
    EXPECT_FALSE(ld.addr_in_dst);
    EXPECT_EQ(ld.addr_base, 0u);
    EXPECT_EQ(ld.addr_index, 1u);
    EXPECT_EQ(ld.addr_shift, 4);
    EXPECT_TRUE(p.at(0, 7).dead);
    EXPECT_TRUE(st.addr_fold);
    EXPECT_TRUE(st.addr_in_dst);
    EXPECT_EQ(st.addr_base, 0u);
    // Two vectors copied to base + 16 and base + 32 are one store pair.
    Planned q("fn f (params=2, locals=0, regs=12):\n  result i64\n  bb0:\n    %r2 = alloca 16\n    %r3 = alloca 16\n"
              "    vec.splat.i32x4 [%r2] <- %r1\n    vec.splat.i8x16 [%r3] <- %r1\n"
              "    %r4 = const_int 32\n    %r5 = add %r0, %r4\n    vec.copy.i8x16 [%r5] <- %r3\n"
              "    %r6 = const_int 16\n    %r7 = add %r0, %r6\n    vec.copy.i8x16 [%r7] <- %r2\n    ret %r1\n",
              "f");
    ASSERT_TRUE(q.made);
    EXPECT_EQ(q.at(0, 6).pair, 3);
    EXPECT_EQ(q.at(0, 6).with, q.plan.block_start[0] + 9);
    EXPECT_TRUE(q.at(0, 9).dead);
    ASSERT_NE(q.ctx.vreg_vq, nullptr);
    EXPECT_NE(q.ctx.vreg_vq[2], 255);
    EXPECT_NE(q.ctx.vreg_vq[3], 255);
    // Memory to memory: the source address r0 + 16 is a displacement too.
    Planned m("fn f (params=2, locals=0, regs=8):\n  result i64\n  bb0:\n    %r2 = const_int 16\n"
              "    %r3 = add %r0, %r2\n    %r4 = const_int 32\n    %r5 = add %r1, %r4\n    vec.copy.i8x16 [%r5] <- %r3\n"
              "    ret %r1\n",
              "f");
    ASSERT_TRUE(m.made);
    const A64PlanIns &mm = m.at(0, 4);
    EXPECT_TRUE(mm.addr_fold && mm.addr_in_dst && mm.src_addr_fold);
    EXPECT_EQ(mm.addr_base, 1u);
    EXPECT_EQ(mm.src_addr_base, 0u);
    EXPECT_EQ(mm.src_addr_disp, 16);
    EXPECT_TRUE(m.at(0, 1).dead);
    EXPECT_TRUE(m.at(0, 3).dead);
}

TEST(A64Plan, BranchOnAnyOrAllLanesIsFused) {
    Planned p("fn f (params=2, locals=0, regs=6):\n  result i64\n  bb0:\n    %r2 = alloca 16\n"
              "    store_field %r2, %r0, off=0\n    store_field %r2, %r1, off=8\n    %r3 = vec_get.all.i32x4 %r2\n"
              "    branch %r3, bb1, bb2\n  bb1:\n    %r4 = vec_get.any.i8x16 %r2\n    %r5 = add %r4, %r0\n    ret %r5\n"
              "  bb2:\n    ret %r1\n",
              "f");
    ASSERT_TRUE(p.made);
    EXPECT_TRUE(p.at(0, 3).dead);  // the lane test is the branch's
    EXPECT_TRUE(p.at(0, 4).fused);
    EXPECT_EQ(p.at(0, 4).with, p.plan.block_start[0] + 3);
    EXPECT_FALSE(p.at(1, 0).dead);  // a test whose value is added stays
}

TEST(A64Plan, SlotsNumberedByLoopWeightedUse) {
    // l0..l2 have their addresses taken and live in memory: l1, read once in
    // a loop nested twice (weight 64), outweighs l0, read 9 times outside
    // loops; l2, read once outside, comes last of the three.
    std::string t = "fn f (params=1, locals=3, regs=9):\n  result i64\n  kinds: l0=i64 l1=i64 l2=i64\n"
                    "  bb0:\n    %r1 = local_addr 0\n    %r2 = local_addr 1\n    %r8 = local_addr 2\n";
    for (int k = 0; k < 9; k++) t += "    %r3 = load 0\n";
    t += "    %r7 = load 2\n    jump bb1\n  bb1:\n    jump bb2\n  bb2:\n    %r4 = load 1\n    %r5 = cmp_lt %r4, %r0\n"
         "    branch %r5, bb2, bb3\n  bb3:\n    %r6 = cmp_lt %r3, %r0\n    branch %r6, bb1, bb4\n  bb4:\n"
         "    ret %r7\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    ASSERT_NE(p.ctx.slot_of, nullptr);
    u32 R = 9;
    EXPECT_LT(p.ctx.slot_of[R + 1], p.ctx.slot_of[R + 0]);
    EXPECT_LT(p.ctx.slot_of[R + 0], p.ctx.slot_of[R + 2]);
    // Values with a register home come after every value in memory, and
    // no two values share a slot.
    std::vector<bool> seen(R + 3, false);
    for (u32 v = 0; v < R + 3; v++) {
        ASSERT_LT(p.ctx.slot_of[v], R + 3);
        EXPECT_FALSE(seen[p.ctx.slot_of[v]]);
        seen[p.ctx.slot_of[v]] = true;
        if (p.home(v) != 255) {
            EXPECT_GE(p.ctx.slot_of[v], 3u);
        }
    }
}

TEST(A64Plan, Refusals) {
    EXPECT_FALSE(Planned("fn f (params=0, locals=0, regs=1):\n  bb0:\n", "f").made);  // no instructions
    // Argument 0 is given in another block than its call.
    EXPECT_FALSE(Planned("fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                         "fn f (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n    arg %r0, 0\n    jump bb1\n"
                         "  bb1:\n    %r1 = call @g, argc=1\n    ret %r1\n",
                         "f")
                     .made);
    // A C entry keeps the C convention's own homing on stack slots.
    Planned c("fn f (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n", "f");
    ASSERT_TRUE(c.made);
    a_plan_free(&c.ctx, &c.plan);
    c.ctx.fn->c_entry = 1;
    c.made = a_plan_build(&c.ctx, &c.plan);
    EXPECT_FALSE(c.made);
}

// A loop whose head is a compare and branch alone, entered through a chain
// of 5,000 blocks that each jump to the next: the heads are emitted again
// in place of the jumps one level deep, and generation finishes.
TEST(A64Plan, BlockCopiesDoNotRecurse) {
    std::string t = "fn f (params=1, locals=0, regs=3):\n  result i64\n  bb0:\n    %r1 = const_int 0\n    jump bb1\n";
    const u32 n = 5000;
    for (u32 i = 1; i <= n; i++) {
        t += "  bb" + std::to_string(i) + ":\n    %r2 = cmp_lt %r1, %r0\n    branch %r2, bb" + std::to_string(i + 1) +
             ", bb" + std::to_string(n + 2) + "\n";
    }
    t += "  bb" + std::to_string(n + 1) + ":\n    %r1 = add %r1, %r0\n    jump bb1\n";
    t += "  bb" + std::to_string(n + 2) + ":\n    ret %r1\n";
    t += "fn main (params=0, locals=0, regs=2):\n  result i64\n  bb0:\n    %r0 = const_int 3\n    arg %r0, 0\n"
         "    %r1 = call @f, argc=1\n    ret %r1\n";
    ZirkArena *arena = zirk_arena_create(0);
    TacTextError err;
    TacModule *m = tac_text_read(arena, t.data(), static_cast<u32>(t.size()), &err);
    ASSERT_NE(m, nullptr) << err.line << ": " << err.message;
    CodegenResult *r = aarch64_codegen(arena, m, ZIRK_TARGET_LINUX_ARM64);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(aarch64_codegen_used_regs(), 0u);
    codegen_result_free_code(r);
    zirk_arena_destroy(arena);
}

std::string a64_fixture(const char *name) {
    std::ifstream in(std::string(ZIRK_TEST_DATA) + "/codegen/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(A64Plan, LoopPromotionMovesHomesOnTheLoopEdgesOnly) {
    Planned p(a64_fixture("promotion_wide.tac"), "main");
    ASSERT_TRUE(p.made);
    const A64Plan &pl = p.plan;
    ASSERT_GT(pl.split_count, 0u);
    ASSERT_NE(pl.edge_moves_start, nullptr);
    ASSERT_NE(p.ctx.slot_rep, nullptr);
    // Blocks: 0 entry, 1 first loop, 2 between, 3 second loop, 4 its if
    // arm, 5 a jump on, 6 its test, 7 exit. On every edge the moves take a
    // value from its home at the end of the predecessor to its home at the
    // start of the successor; a value that stays put has none.
    const u32 B = 8, none = ~0u;
    u32 succ[B][2] = {{1, none}, {1, 2}, {3, none}, {4, 5}, {5, none}, {6, none}, {3, 7}, {none, none}};
    for (u32 b = 0; b < B; b++)
        for (u32 s = 0; s < 2; s++) {
            u32 t = succ[b][s], e = 2 * b + s;
            if (t == none) {
                EXPECT_FALSE(a_edge_has_moves(&pl, e)) << "edge " << e;
                continue;
            }
            EXPECT_EQ(pl.edge_target[e], t);
            expect_edge_moves_follow_homes(pl, p.ctx.slot_rep, b, t, e);
        }
    // The loops' back edges carry no moves, their entries do; threading
    // never passes the jump-only block when its edge has moves.
    EXPECT_FALSE(a_edge_has_moves(&pl, 2 * 1 + 0));
    EXPECT_FALSE(a_edge_has_moves(&pl, 2 * 6 + 0));
    EXPECT_TRUE(a_edge_has_moves(&pl, 2 * 0) || a_edge_has_moves(&pl, 2 * 1 + 1));
    EXPECT_TRUE(a_edge_has_moves(&pl, 2 * 2) || a_edge_has_moves(&pl, 2 * 1 + 1));
    if (a_edge_has_moves(&pl, 2 * 5)) {
        EXPECT_EQ(a_thread(&pl, 5), 5u);
    }
    // The moves of an edge into a block with no other way in (the exits
    // of both loops: blocks 2 and 7) run at its top; edges into a loop's
    // head (two ways in) and into the entry keep theirs at the source.
    ASSERT_NE(pl.top_edge, nullptr);
    for (u32 t = 0; t < B; t++) {
        u32 e = pl.top_edge[t];
        if (e == none) continue;
        EXPECT_NE(t, 0u);
        EXPECT_EQ(pl.edge_target[e], t);
        EXPECT_EQ(pl.pred_count[t], 1u) << t;
        EXPECT_TRUE(a_edge_has_moves(&pl, e));
        EXPECT_FALSE(a_edge_moves_at_source(&pl, e));
    }
    EXPECT_EQ(pl.top_edge[1], none);
    EXPECT_EQ(pl.top_edge[3], none);
    if (a_edge_has_moves(&pl, 2 * 1 + 1)) {
        EXPECT_EQ(pl.top_edge[2], 2 * 1 + 1);
    }
    if (a_edge_has_moves(&pl, 2 * 6 + 1)) {
        EXPECT_EQ(pl.top_edge[7], 2 * 6 + 1);
    }
    // Every home a block starts with is a register of the pool or the slot.
    for (u32 q = 0; q < pl.split_count * B; q++) {
        u8 h = pl.split_home[q];
        EXPECT_TRUE(h == 255 || (h >= 3 && h <= 8) || h == 11 || h == 12 || h == 13 || h == 15 || (h >= 19 && h <= 28)) << +h;
    }
}

// More sums than registers preserved across calls live through a loop
// whose rare arm calls out: the call alone saves and reloads registers,
// only ones it clobbers, and they get call-save slots of their own.
TEST(A64Plan, RareCallsSaveTheClobberedRegistersTheyCross) {
    Planned p(a64_fixture("rare_calls.tac"), "scan");
    ASSERT_TRUE(p.made);
    const A64Plan &pl = p.plan;
    u32 saving = 0;
    for (u32 k = 0; k < pl.count; k++) {
        const A64PlanIns &e = pl.ins[k];
        if (!e.save_regs && !e.reload_regs) continue;
        saving++;
        EXPECT_EQ(e.in.op, static_cast<u32>(TAC_CALL));
        EXPECT_GE(k, pl.block_start[2]);
        EXPECT_LT(k, pl.block_start[3]);
        for (u32 r = 0; r < 32; r++) {
            if ((e.save_regs | e.reload_regs) >> r & 1) {
                EXPECT_TRUE(r >= 3 && r <= 15 && r != 9 && r != 10 && r != 14) << r;
            }
        }
        EXPECT_EQ(e.save_regs & ~p.ctx.save_mask, 0u);
    }
    EXPECT_EQ(saving, 1u);
    EXPECT_NE(p.ctx.save_mask, 0u);
    // The call-save slots follow the slots of the values in memory and
    // are no value's slot.
    for (u32 v = 0; v < p.ctx.vreg_count; v++) {
        u32 s = p.ctx.slot_of[p.ctx.slot_rep ? p.ctx.slot_rep[v] : v];
        EXPECT_TRUE(s < p.ctx.save_slot_base || s >= p.ctx.save_slot_base + __builtin_popcount(p.ctx.save_mask)) << v;
    }
}

// A carry out read only as the carry-in of the next add with carry stays
// in the flags: marked, unless something between the two groups may
// change the flags or reads it, or it is read elsewhere too.
TEST(A64Plan, CarriesReadOnlyByTheNextAddWithCarryStayInTheFlags) {
    const char *head = "fn f (params=4, locals=1, regs=12):\n  result i64\n  kinds: l0=i64\n  bb0:\n"
                       "    %r4 = const_int 0\n    %r5 = addc %r0, %r2, %r4\n    %r6 = addc %r0, %r2, %r4 !extra=2\n";
    const char *tail = "    %r7 = addc %r1, %r3, %r6\n    %r8 = addc %r1, %r3, %r6 !extra=2\n"
                       "    %r9 = xor %r5, %r7\n    %r9 = add %r9, %r8\n";
    struct Case {
        const char *between, *after;
        bool marked;
    } cases[] = {
        {"", "", true},
        {"    %r10 = const_int 99\n    store 0, %r10\n", "", true},
        {"    %r10 = add %r0, %r1\n", "    %r9 = add %r9, %r10\n", false},
        {"    %r10 = cmp_lt %r0, %r1\n", "    %r9 = add %r9, %r10\n", false},
        {"    store 0, %r6\n", "", false},
        {"", "    %r9 = add %r9, %r6\n", false},
    };
    for (const Case &c : cases) {
        std::string t = std::string(head) + c.between + tail + c.after + "    ret %r9\n";
        Planned p(t, "f");
        ASSERT_TRUE(p.made) << t;
        EXPECT_EQ(p.at(0, 2).carry_flag_only, c.marked) << t;
        for (u32 k = 0; k < p.plan.block_start[1]; k++) {
            if (p.plan.ins[k].in.dst == 8) {
                EXPECT_FALSE(p.plan.ins[k].carry_flag_only) << t;
            }
        }
    }
}

// A branch on (x & 2^k) compared with 0 tests bit k of x: the and dies.
// Not for an i32 and whose mask is its sign bit, nor for a bit beyond a
// narrow x's own width.
TEST(A64Plan, BranchOnOneBitTestsTheBit) {
    struct Case {
        const char *fn;
        u8 marked, bit;
    } cases[] = {{"bit3", 1, 3}, {"bit40", 1, 40}, {"top32", 1, 31}, {"sign32", 0, 0}, {"countbits", 1, 0}};
    for (const Case &c : cases) {
        Planned p(a64_fixture("bit_tests.tac"), c.fn);
        ASSERT_TRUE(p.made) << c.fn;
        u32 found = 0;
        for (u32 k = 0; k < p.plan.count; k++) {
            const A64PlanIns &e = p.plan.ins[k];
            if (!e.bit_test) continue;
            found++;
            EXPECT_EQ(e.bit_index, c.bit) << c.fn;
            EXPECT_EQ(e.bit_reg, 0u) << c.fn;
            EXPECT_TRUE(e.fused) << c.fn;
        }
        EXPECT_EQ(found, c.marked) << c.fn;
        for (u32 k = 0; k < p.plan.count; k++) {
            if (p.plan.ins[k].in.op == TAC_AND) {
                EXPECT_EQ(p.plan.ins[k].dead, c.marked) << c.fn;
            }
        }
    }
    const char *narrow = "fn f (params=1, locals=0, regs=10):\n  result i64\n  kinds: r0=u8 r2=i64\n  bb0:\n"
                         "    %r1 = const_int 256\n    %r2 = and %r0, %r1\n    %r9 = const_int 0\n    %r3 = cmp_ne %r2, %r9\n"
                         "    branch %r3, bb1, bb2\n  bb1:\n    ret %r9\n  bb2:\n    ret %r1\n";
    Planned q(narrow, "f");
    ASSERT_TRUE(q.made);
    for (u32 k = 0; k < q.plan.count; k++) EXPECT_FALSE(q.plan.ins[k].bit_test);
}

// Sums living across the calls of a loop, more than x19-x28 hold: those
// left in memory get a register that calls clobber between the calls, so
// their homes change inside the loop's block, just before each call
// (stored) and right after it (loaded). Such a function used to be planned
// without loop promotion; now the plan keeps its edge moves and carries the
// changes as steps of the entries.
TEST(A64Plan, HomesChangeAroundCallsInsideALoopBlock) {
    Planned p(a64_fixture("call_splits.tac"), "spin");
    ASSERT_TRUE(p.made);
    const A64Plan &pl = p.plan;
    ASSERT_GT(pl.split_count, 0u);
    ASSERT_NE(pl.edge_moves_start, nullptr);
    ASSERT_NE(pl.step_start, nullptr);
    u32 stores = 0, loads = 0;
    for (u32 b = 0; b < pl.block_count; b++)
        for (u32 k = pl.block_start[b]; k < pl.block_start[b + 1]; k++)
            for (u32 s = pl.step_start[k]; s < pl.step_start[k + 1]; s++) {
                EXPECT_GT(k, pl.block_start[b]) << "a step at a block's start";
                if (pl.step_dst[s] == 255) {
                    // Leaves a register that the call clobbers (x3-x15).
                    EXPECT_EQ(pl.ins[k].in.op, TAC_CALL);
                    EXPECT_LT(pl.step_src[s], 19);
                    stores++;
                } else {
                    EXPECT_EQ(pl.step_src[s], 255);
                    u32 j = k - 1;
                    while (j > pl.block_start[b] && pl.ins[j].dead) j--;
                    EXPECT_EQ(pl.ins[j].in.op, TAC_CALL);
                    EXPECT_LT(pl.step_dst[s], 19);
                    loads++;
                }
            }
    EXPECT_GT(stores, 0u);
    EXPECT_EQ(stores, loads);
    EXPECT_EQ(pl.step_start[pl.count], stores + loads);
}

// The homes taken from an allocation: a value's home may change at a
// block's start (the edge moves), at the function's end (a loop that holds
// the last block), and before an instruction inside a block reads (a step
// of the entry); between an instruction's reads and its writes it may not,
// which plans the function without promotion.
TEST(A64Plan, HomesChangeAtBlockStartsInsideBlocksAndTheEnd) {
    const u32 block_start[3] = {0, 2, 4};
    const u8 pool[2] = {19, 20};
    const u8 vflags[2] = {0, 0};
    i32 reg[2] = {-1, -1};
    u32 rep[2] = {0, 1};
    u32 edges[5] = {0, 0, 0, 0, 0};
    struct Case {
        u32 from;        // value 0 has pool register 1 from here to the end (position 8)
        bool taken;
        u32 step_instr;  // the instruction whose step loads it, or RA_NONE
    } cases[] = {{4, true, RA_NONE}, {2, true, 1}, {6, true, 3}, {3, false, RA_NONE}, {5, false, RA_NONE}};
    for (const Case &c : cases) {
        u32 range_start[3] = {0, 3, 4};
        u32 range_pos[4] = {0, c.from, 8, 0};
        i32 range_reg[4] = {-1, 1, -1, -1};
        RaResult res = {};
        res.reg = reg, res.rep = rep, res.range_start = range_start, res.range_pos = range_pos, res.range_reg = range_reg;
        res.edge_move_start = edges;
        CodegenHomes h;
        bool ok = codegen_take_ranges(&res, vflags, 2, 2, 4, block_start, pool, 2, &h);
        EXPECT_EQ(ok, c.taken) << c.from;
        if (ok) {
            ASSERT_EQ(h.split_count, 1u);
            EXPECT_EQ(h.split_values[0], 0u);
            EXPECT_EQ(h.split_home[0], c.from <= 0 ? 20 : 255) << c.from;
            EXPECT_EQ(h.split_home[1], c.from <= 4 ? 20 : 255) << c.from;
            if (c.step_instr == RA_NONE) {
                EXPECT_EQ(h.step_start, nullptr) << c.from;
            } else {
                ASSERT_NE(h.step_start, nullptr);
                ASSERT_EQ(h.step_count, 1u);
                for (u32 i = 0; i < 4; i++)
                    EXPECT_EQ(h.step_start[i + 1] - h.step_start[i], i == c.step_instr ? 1u : 0u) << c.from << " " << i;
                EXPECT_EQ(h.step_value[0], 0u);
                EXPECT_EQ(h.step_src[0], 255);
                EXPECT_EQ(h.step_dst[0], 20);
                EXPECT_EQ(h.step_move[0], 1);
            }
        }
        codegen_homes_free(&h);
    }
}

// Two values of one coalescing group change home together inside a block:
// both follow, the group's data moves once.
TEST(A64Plan, GroupStepsMoveTheDataOnce) {
    const u32 block_start[2] = {0, 4};
    const u8 pool[2] = {19, 20};
    const u8 vflags[2] = {0, 0};
    i32 reg[2] = {-1, -1};
    u32 rep[2] = {0, 0};
    u32 edges[3] = {0, 0, 0};
    u32 range_start[3] = {0, 3, 6};
    u32 range_pos[6] = {0, 4, 6, 0, 4, 6};
    i32 range_reg[6] = {-1, 0, -1, -1, 0, -1};
    RaResult res = {};
    res.reg = reg, res.rep = rep, res.range_start = range_start, res.range_pos = range_pos, res.range_reg = range_reg;
    res.edge_move_start = edges;
    CodegenHomes h;
    ASSERT_TRUE(codegen_take_ranges(&res, vflags, 2, 1, 4, block_start, pool, 2, &h));
    ASSERT_EQ(h.step_count, 4u);
    // Instruction 2 loads the group into x19, instruction 3 stores it back.
    EXPECT_EQ(h.step_start[2], 0u);
    EXPECT_EQ(h.step_start[3], 2u);
    EXPECT_EQ(h.step_start[4], 4u);
    for (u32 s = 0; s < 4; s++) {
        EXPECT_EQ(h.step_value[s], s % 2);
        EXPECT_EQ(h.step_move[s], s % 2 == 0 ? 1 : 0);
        EXPECT_EQ(h.step_dst[s], s < 2 ? 19 : 255);
    }
    codegen_homes_free(&h);
}

// Values nothing reads store nothing and need no slot: a planned result
// and a direct call's.
TEST(A64Plan, UnreadValuesStoreNothing) {
    const char *t = "fn g (params=0, locals=0, regs=1):\n  result i64\n  bb0:\n    %r0 = const_int 4\n    ret %r0\n"
                    "fn f (params=1, locals=0, regs=5):\n  result i64\n  bb0:\n    %r1 = add %r0, %r0\n"
                    "    %r2 = call @g, argc=0\n    %r4 = mul %r0, %r0\n    ret %r4\n";
    Planned p(t, "f");
    ASSERT_TRUE(p.made);
    ASSERT_NE(p.ctx.vreg_unread, nullptr);
    EXPECT_EQ(p.ctx.vreg_unread[0], 0);
    EXPECT_EQ(p.ctx.vreg_unread[1], 1);
    EXPECT_EQ(p.ctx.vreg_unread[2], 1);
    EXPECT_EQ(p.ctx.vreg_unread[4], 0);
}

}  // namespace

TEST(A64Plan, ValueWidths) {
    // A narrow value holds what made it (an add of two u8 values may leave
    // 510): only loads by their width, compares, casts to narrow kinds and
    // right shifts of narrow values leave it extended for its kind.
    Planned p("fn f (params=2, locals=0, regs=14):\n  result i64\n"
              "  kinds: r0=i64 r1=u8 r2=i32 r3=i32 r4=u8 r5=u8 r6=u16 r7=i8 r8=i16 r9=i16 r11=i64 r13=i64\n"
              "  bb0:\n    %r2 = load_ptr %r0 !extra=4\n    %r3 = add %r2, %r2\n    %r11 = cmp_lt %r3, %r2\n"
              "    store_ptr %r0, %r3 !extra=4\n    %r4 = load_ptr %r0 !extra=1\n    %r5 = load_ptr %r0 !extra=8\n"
              "    %r6 = cast %r4 !extra=0x0706\n    %r7 = add %r4, %r1\n    %r8 = cast %r7 !extra=0x0302\n"
              "    %r12 = const_int 3\n    %r9 = shr %r8, %r12\n    %r13 = add %r6, %r9\n    %r13 = add %r13, %r5\n"
              "    %r13 = add %r13, %r11\n    %r13 = add %r13, %r2\n    ret %r13\n",
              "f");
    ASSERT_TRUE(p.made);
    const u8 *is32 = p.ctx.vreg_is32, *norm = p.ctx.vreg_norm;
    ASSERT_NE(is32, nullptr);
    ASSERT_NE(norm, nullptr);
    EXPECT_TRUE(is32[3]);    // read by a compare and a 4-byte store
    EXPECT_FALSE(is32[2]);   // also added into an i64
    EXPECT_TRUE(a_op32(&p.ctx, 3));
    EXPECT_FALSE(a_op32(&p.ctx, 2));
    EXPECT_FALSE(norm[1]);   // a parameter, as its caller left it
    EXPECT_TRUE(norm[2]);    // 4-byte load into an i32
    EXPECT_TRUE(norm[4]);    // 1-byte load into a u8
    EXPECT_FALSE(norm[5]);   // 8 bytes taken as they are
    EXPECT_TRUE(norm[6]);    // a u8 cast to u16
    EXPECT_FALSE(norm[7]);   // an add keeps its carry
    EXPECT_TRUE(norm[8]);    // cast to a narrow kind
    EXPECT_TRUE(norm[9]);    // i16 shifted right stays an i16
    EXPECT_TRUE(a_cast_is_copy(&p.ctx, &p.at(0, 6).in));   // u8 -> u16 of an extended u8
    EXPECT_FALSE(a_cast_is_copy(&p.ctx, &p.at(0, 8).in));  // i8 -> i16 of an add's result
}

TEST(A64Plan, BitfieldExtracts) {
    // (x >> f) & (2^g - 1): a u32 x gives lsb f, width g, clamped to its 32
    // bits; an i32 x past its width (sign bits) and a shift read twice stay.
    struct Case {
        const char *kind;
        int shift, mask;
        bool folded;
        int width;
    } cases[] = {{"u32", 4, 255, true, 8}, {"u32", 28, 255, true, 4}, {"i32", 28, 255, false, 0},
                 {"i32", 4, 255, true, 8}, {"u64", 60, 65535, true, 4}, {"i64", 60, 65535, false, 0}};
    for (const Case &k : cases) {
        std::ostringstream t;
        t << "fn f (params=1, locals=0, regs=6):\n  result i64\n  kinds: r0=" << k.kind << "\n  bb0:\n"
          << "    %r1 = const_int " << k.shift << "\n    %r2 = shr %r0, %r1\n    %r3 = const_int " << k.mask
          << "\n    %r4 = and %r2, %r3\n    ret %r4\n";
        Planned p(t.str(), "f");
        ASSERT_TRUE(p.made);
        const A64PlanIns &a = p.at(0, 3);
        EXPECT_EQ(a.op_fold == 3, k.folded) << k.kind << " >> " << k.shift;
        EXPECT_EQ(p.at(0, 1).dead, k.folded);
        if (k.folded) {
            EXPECT_EQ(a.fold_a, 0u);
            EXPECT_EQ(a.fold_amount, k.shift);
            EXPECT_EQ(a.bf_width, k.width);
        }
    }
    Planned twice("fn f (params=1, locals=0, regs=6):\n  result i64\n  kinds: r0=u32\n  bb0:\n    %r1 = const_int 4\n"
                  "    %r2 = shr %r0, %r1\n    %r3 = const_int 255\n    %r4 = and %r2, %r3\n    %r5 = add %r4, %r2\n"
                  "    ret %r5\n",
                  "f");
    ASSERT_TRUE(twice.made);
    EXPECT_EQ(twice.at(0, 3).op_fold, 0);
}

TEST(A64Plan, BlockOrder) {
    // A branch to two arms that meet: branch, then arm, else arm, join.
    Planned arms("fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int 5\n"
                 "    %r3 = cmp_lt %r0, %r1\n    branch %r3, bb1, bb2\n  bb1:\n    %r2 = add %r0, %r0\n    jump bb3\n"
                 "  bb2:\n    %r2 = sub %r0, %r1\n    jump bb3\n  bb3:\n    ret %r2\n",
                 "f");
    ASSERT_TRUE(arms.made);
    ASSERT_NE(arms.plan.order, nullptr);
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(arms.plan.order[i], i);
    // The then arm of an equality test is rare: it goes after the rest,
    // with the loop it alone enters (a loop is never rare: its head has
    // itself for a predecessor), and an empty block no edge reaches once
    // resolved is not emitted.
    Planned rare("fn f (params=1, locals=0, regs=5):\n  result i64\n  bb0:\n    %r1 = const_int 0\n"
                 "    %r3 = cmp_eq %r0, %r1\n    branch %r3, bb1, bb2\n  bb1:\n    %r2 = add %r0, %r0\n    jump bb5\n"
                 "  bb2:\n    ret %r0\n  bb3:\n    %r2 = add %r2, %r2\n    %r1 = const_int 100\n"
                 "    %r4 = cmp_lt %r2, %r1\n    branch %r4, bb3, bb4\n  bb4:\n    ret %r2\n  bb5:\n    jump bb3\n",
                 "f");
    ASSERT_TRUE(rare.made);
    const u32 want[6] = {0, 2, 1, 3, 4, 5};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(rare.plan.order[i], want[i]) << i;
    for (u32 b = 0; b < 5; b++) EXPECT_FALSE(rare.plan.unreachable[b]) << b;
    EXPECT_TRUE(rare.plan.unreachable[5]);
}

TEST(A64Plan, LoopsRotated) {
    // P, H, L, X with H testing for the exit and L jumping back: the head
    // goes below its body, so the latch falls into the test.
    const char *loop = "fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int 0\n"
                       "    jump bb1\n  bb1:\n    %r2 = cmp_lt %r1, %r0\n    branch %r2, bb2, bb3\n"
                       "  bb2:\n    %r3 = const_int 3\n    %r1 = add %r1, %r3\n    jump bb1\n  bb3:\n    ret %r1\n";
    Planned rot(loop, "f");
    ASSERT_TRUE(rot.made);
    const u32 want[4] = {0, 2, 1, 3};
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(rot.plan.order[i], want[i]) << i;
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(rot.plan.order_pos[rot.plan.order[i]], i);
    ASSERT_NE(rot.plan.rotated, nullptr);
    for (u32 b = 0; b < 4; b++) EXPECT_EQ(rot.plan.rotated[b], b == 1) << b;
    // A loop headed by the entry block, a self-loop, and a body that only
    // jumps back (the head then branches to itself) keep their order; so
    // does a head whose branch is an if inside the body (its other arm is
    // the latch, which holds the exit test).
    struct Case {
        const char *text;
        u32 order[5];
    } keep[] = {
        {"fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r2 = cmp_lt %r0, %r0\n    branch %r2, bb1, bb2\n"
         "  bb1:\n    %r0 = add %r0, %r0\n    jump bb0\n  bb2:\n    ret %r0\n",
         {0, 1, 2, 0}},
        {"fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int 0\n    jump bb1\n"
         "  bb1:\n    %r1 = add %r1, %r0\n    %r2 = cmp_lt %r1, %r0\n    branch %r2, bb1, bb2\n  bb2:\n    ret %r1\n",
         {0, 1, 2, 0}},
        {"fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int 0\n    jump bb1\n"
         "  bb1:\n    %r1 = add %r1, %r0\n    %r2 = cmp_lt %r1, %r0\n    branch %r2, bb2, bb3\n  bb2:\n    jump bb1\n"
         "  bb3:\n    ret %r1\n",
         {0, 1, 3, 2}},
        {"fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int 0\n    jump bb1\n"
         "  bb1:\n    %r2 = cmp_lt %r1, %r0\n    branch %r2, bb2, bb3\n  bb2:\n    %r1 = add %r1, %r0\n    jump bb3\n"
         "  bb3:\n    %r1 = add %r1, %r1\n    %r3 = cmp_lt %r1, %r0\n    branch %r3, bb1, bb4\n  bb4:\n    ret %r1\n",
         {0, 1, 2, 3, 4}},
    };
    for (const Case &k : keep) {
        Planned p(k.text, "f");
        ASSERT_TRUE(p.made) << k.text;
        u32 n = p.plan.block_count;
        for (u32 i = 0; i < n && i < 5; i++) EXPECT_EQ(p.plan.order[i], k.order[i]) << k.text << " at " << i;
        EXPECT_EQ(p.plan.rotated, nullptr) << k.text;
    }
}

TEST(A64Plan, CopyForwarding) {
    // A u8 cast to u32 changes no bit of a loaded u8: its one reader, an
    // add, reads the u8 and the cast dies. An i32 cast to u32 does change
    // bits, and a cast passed to a call stays.
    auto text = [](const char *from, const char *cast, const char *use) {
        return std::string("fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                           "fn f (params=1, locals=0, regs=6):\n  result i64\n  kinds: r1=") +
               from + " r2=u32 r3=u32\n  bb0:\n    %r1 = load_ptr %r0 !extra=" + (from[1] == '8' ? "1" : "4") +
               "\n    %r2 = cast %r1 !extra=" + cast + "\n" + use + "    ret %r3\n";
    };
    Planned u8(text("u8", "0x0806", "    %r3 = add %r2, %r0\n"), "f");
    ASSERT_TRUE(u8.made);
    EXPECT_TRUE(u8.at(0, 1).dead);
    EXPECT_EQ(u8.at(0, 2).in.a.value, 1);
    Planned i32(text("i32", "0x0804", "    %r3 = add %r2, %r1\n"), "f");
    ASSERT_TRUE(i32.made);
    EXPECT_FALSE(i32.at(0, 1).dead);
    Planned arg(text("u8", "0x0806", "    arg %r2, 0\n    %r3 = call @g, argc=1\n"), "f");
    ASSERT_TRUE(arg.made);
    EXPECT_FALSE(arg.at(0, 1).dead);
}

TEST(A64Plan, ExtendingLoads) {
    // A narrow load read only by the cast after it to a kind of its size
    // writes the cast's value; a field load takes the cast's sign. A
    // four-byte load into an i16 has lost the bytes the cast reads, and a
    // load read twice keeps its cast.
    auto text = [](const char *kind, const char *load, const char *cast, const char *more) {
        return std::string("fn f (params=1, locals=0, regs=5):\n  result i64\n  kinds: r1=") + kind +
               " r2=" + (cast[3] == '4' ? "i32" : cast[3] == '8' ? "u32" : cast[3] == '7' ? "u16" : "i8") + "\n  bb0:\n    %r1 = " + load +
               "\n    %r2 = cast %r1 !extra=" + cast + "\n" + more + "    %r3 = cast %r2 !extra=0x0504\n    ret %r3\n";
    };
    struct Case {
        const char *kind, *load, *cast, *more;
        bool folds;
        u32 extra;  // the load's extra word after planning
    };
    static const Case cases[] = {
        {"i64", "load_ptr %r0 !extra=4", "0x0805", "", true, 4},
        {"i64", "load_field %r0, off=4 !extra=0x1", "0x0205", "", true, 0x101},
        {"i64", "load_field %r0, off=4 !extra=0x102", "0x0705", "", true, 0x2},
        {"i16", "load_ptr %r0 !extra=4", "0x0403", "", false, 4},
        {"i64", "load_ptr %r0 !extra=4", "0x0405", "    %r4 = add %r1, %r1\n", false, 4},
    };
    for (const Case &t : cases) {
        Planned p(text(t.kind, t.load, t.cast, t.more), "f");
        ASSERT_TRUE(p.made) << t.load << " " << t.cast;
        EXPECT_EQ(p.at(0, 1).dead, t.folds) << t.load << " " << t.cast;
        EXPECT_EQ(p.at(0, 0).in.dst, t.folds ? 2u : 1u) << t.load << " " << t.cast;
        EXPECT_EQ(p.at(0, 0).in.extra, t.extra) << t.load << " " << t.cast;
    }
}

// base + ((j + c) << s), the scaled sum read only by the scaling, indexes
// by j with c << s as the displacement; the inner add dies. A sum read
// again, or of a narrow j, keeps its add.
TEST(A64Plan, AddressDisplacements) {
    auto text = [](const char *kinds, const char *more) {
        return std::string("fn f (params=2, locals=0, regs=8):\n  result i64\n") + kinds +
               "  bb0:\n    %r5 = const_int 5\n    %r2 = add %r1, %r5\n    %r3 = shl %r2, 2\n"
               "    %r4 = add %r0, %r3\n    %r6 = load_ptr %r4 !extra=4\n" + more + "    ret %r6\n";
    };
    Planned disp(text("", ""), "f");
    ASSERT_TRUE(disp.made);
    const A64PlanIns &ld = disp.at(0, 4);
    EXPECT_TRUE(ld.addr_fold);
    EXPECT_EQ(ld.addr_base, 0u);
    EXPECT_EQ(ld.addr_index, 1u);
    EXPECT_EQ(ld.addr_shift, 2u);
    EXPECT_EQ(ld.addr_disp, 20);
    EXPECT_TRUE(disp.at(0, 1).dead);
    EXPECT_TRUE(disp.at(0, 2).dead);
    Planned again(text("", "    %r6 = add %r6, %r2\n"), "f");
    ASSERT_TRUE(again.made);
    EXPECT_EQ(again.at(0, 4).addr_disp, 0);
    EXPECT_EQ(again.at(0, 4).addr_index, 2u);
    EXPECT_FALSE(again.at(0, 1).dead);
    Planned narrow(text("  kinds: r1=i32 r2=i32\n", ""), "f");
    ASSERT_TRUE(narrow.made);
    EXPECT_EQ(narrow.at(0, 4).addr_disp, 0);
    EXPECT_FALSE(narrow.at(0, 1).dead);
}

// Arithmetic read only by the cast to u32 after it writes the cast's value
// (the 32-bit form); a cast to i32, or a sum read twice, stays.
TEST(A64Plan, U32CastsOfArithmetic) {
    auto text = [](const char *to, const char *cast, const char *more) {
        return std::string("fn f (params=2, locals=0, regs=5):\n  result i64\n  kinds: r3=") + to +
               "\n  bb0:\n    %r2 = add %r0, %r1\n    %r3 = cast %r2 !extra=" + cast + "\n" + more +
               "    %r4 = cast %r3 !extra=0x0508\n    ret %r4\n";
    };
    Planned u32(text("u32", "0x0805", ""), "f");
    ASSERT_TRUE(u32.made);
    EXPECT_TRUE(u32.at(0, 1).dead);
    EXPECT_TRUE(u32.at(0, 0).cast_u32);
    EXPECT_EQ(u32.at(0, 0).in.dst, 3u);
    EXPECT_TRUE(u32.ctx.vreg_norm[3]);
    Planned i32(text("i32", "0x0405", ""), "f");
    ASSERT_TRUE(i32.made);
    EXPECT_FALSE(i32.at(0, 1).dead);
    EXPECT_FALSE(i32.at(0, 0).cast_u32);
    Planned twice(text("u32", "0x0805", "    %r1 = add %r2, %r2\n"), "f");
    ASSERT_TRUE(twice.made);
    EXPECT_FALSE(twice.at(0, 1).dead);
}

// Constant folding: add .. shr of two constant registers into a wide value,
// and casts of a constant register, become constants themselves and die,
// over repeated sweeps; a value dear to make is made once by a const_int.
TEST(A64Plan, ConstantsFoldThroughArithmeticAndCasts) {
    struct Case {
        const char *op;
        i64 a, b, want;
        const char *kinds;
    } cases[] = {
        {"add", 5, 3, 8, ""},
        {"sub", 5, 7, -2, ""},
        {"mul", -6, 7, -42, ""},
        {"and", 12, 10, 8, ""},
        {"or", 12, 10, 14, ""},
        {"xor", 12, 10, 6, ""},
        {"shl", 3, 66, 12, ""},                         // the count is taken modulo 64
        {"shr", -64, 2, -16, ""},                       // i64: arithmetic
        {"shr", -64, 60, 15, "  kinds: r1=u64 r3=u64\n"},  // u64: logical
        {"shr", 255, 2, -1, "  kinds: r1=i8 r3=i64\n"},    // A extended by its kind first
    };
    for (const Case &c : cases) {
        Planned p(std::string("fn f (params=1, locals=0, regs=5):\n  result i64\n") + c.kinds + "  bb0:\n    %r1 = const_int " +
                      std::to_string(c.a) + "\n    %r2 = const_int " + std::to_string(c.b) + "\n    %r3 = " + c.op +
                      " %r1, %r2\n    %r4 = add %r3, %r0\n    ret %r4\n",
                  "f");
        ASSERT_TRUE(p.made) << c.op;
        EXPECT_TRUE(p.at(0, 2).dead) << c.op;
        EXPECT_EQ(p.ctx.vreg_is_const[3], 1) << c.op << " " << c.a << " " << c.b;
        EXPECT_EQ(p.ctx.vreg_const[3], c.want) << c.op << " " << c.a << " " << c.b;
        EXPECT_FALSE(p.at(0, 3).dead);
    }
    // A chain folds through: r3 = 5 + 3, r4 = r3 * r3, r5 = cast to u8 of r4.
    Planned chain("fn f (params=1, locals=0, regs=7):\n  result i64\n  kinds: r5=u8 r6=i64\n  bb0:\n"
                  "    %r1 = const_int 5\n    %r2 = const_int 3\n    %r3 = add %r1, %r2\n    %r4 = mul %r3, %r3\n"
                  "    %r5 = cast %r4 !extra=0x0605\n    %r6 = add %r5, %r0\n    ret %r6\n",
                  "f");
    ASSERT_TRUE(chain.made);
    for (u32 k = 0; k < 5; k++) EXPECT_TRUE(chain.at(0, k).dead) << k;
    EXPECT_EQ(chain.ctx.vreg_const[4], 64);
    EXPECT_EQ(chain.ctx.vreg_const[5], 64);
    // A cast from a narrow kind takes the source extended by it: i8 200 is -56.
    Planned narrow_from("fn f (params=1, locals=0, regs=4):\n  result i64\n  kinds: r1=i8 r2=i64\n  bb0:\n"
                        "    %r1 = const_int 200\n    %r2 = cast %r1 !extra=0x0502\n    %r3 = add %r2, %r0\n    ret %r3\n",
                        "f");
    ASSERT_TRUE(narrow_from.made);
    EXPECT_EQ(narrow_from.ctx.vreg_is_const[2], 1);
    EXPECT_EQ(narrow_from.ctx.vreg_const[2], -56);
    // 0x1234 << 20 takes more than one instruction: a const_int into a home.
    Planned dear("fn f (params=1, locals=0, regs=5):\n  result i64\n  bb0:\n    %r1 = const_int 4660\n"
                 "    %r2 = const_int 20\n    %r3 = shl %r1, %r2\n    %r4 = add %r3, %r0\n    ret %r4\n",
                 "f");
    ASSERT_TRUE(dear.made);
    EXPECT_FALSE(dear.ctx.vreg_is_const[3]);
    EXPECT_FALSE(dear.at(0, 2).dead);
    EXPECT_EQ(dear.at(0, 2).in.op, static_cast<u32>(TAC_CONST_INT));
    EXPECT_EQ(dear.at(0, 2).in.a.value, 4660ll << 20);
    EXPECT_NE(dear.home(3), 255);
}

TEST(A64Plan, ConstantFoldsThatMustNotApply) {
    auto folded = [](const std::string &kinds, const std::string &body) {
        Planned p("fn f (params=1, locals=0, regs=6):\n  result i64\n" + kinds + "  bb0:\n    %r1 = const_int 12\n"
                      "    %r2 = const_int 4\n" + body + "    %r4 = add %r3, %r0\n    ret %r4\n",
                  "f");
        EXPECT_TRUE(p.made) << body;
        return p.made && p.ctx.vreg_is_const[3] != 0;
    };
    EXPECT_TRUE(folded("", "    %r3 = add %r1, %r2\n"));
    EXPECT_FALSE(folded("", "    %r3 = div %r1, %r2\n"));  // division never: a zero divisor traps
    EXPECT_FALSE(folded("", "    %r3 = mod %r1, %r2\n"));
    EXPECT_FALSE(folded("  kinds: r3=i32\n", "    %r3 = add %r1, %r2\n"));  // a narrow result
    EXPECT_FALSE(folded("  kinds: r3=u8\n", "    %r3 = mul %r1, %r2\n"));
    EXPECT_FALSE(folded("", "    %r3 = add %r1, %r0\n"));  // a parameter is no constant
    EXPECT_FALSE(folded("", "    %r3 = add %r1, %r2\n    %r3 = add %r3, %r2\n"));  // defined twice
    // A parameter defined once inside the function is still no constant.
    Planned param("fn f (params=1, locals=0, regs=4):\n  result i64\n  bb0:\n    %r1 = const_int 1\n"
                  "    %r2 = const_int 2\n    %r0 = add %r1, %r2\n    %r3 = add %r0, %r0\n    ret %r3\n",
                  "f");
    ASSERT_TRUE(param.made);
    EXPECT_FALSE(param.ctx.vreg_is_const[0]);
    EXPECT_FALSE(param.at(0, 2).dead);
    // Read on the first trip round the loop before its definition.
    Planned loop("fn f (params=1, locals=0, regs=6):\n  result i64\n  bb0:\n    %r1 = const_int 2\n    jump bb1\n"
                 "  bb1:\n    %r4 = add %r3, %r0\n    %r3 = add %r1, %r1\n    %r5 = cmp_lt %r4, %r0\n"
                 "    branch %r5, bb1, bb2\n  bb2:\n    ret %r4\n",
                 "f");
    ASSERT_TRUE(loop.made);
    EXPECT_FALSE(loop.ctx.vreg_is_const[3]);
    EXPECT_FALSE(loop.at(1, 1).dead);
}

// A call takes at most 32 arguments, numbered 0 to 31; past that the
// function goes down the stack-slot path.
TEST(A64Plan, AtMost32CallArguments) {
    auto call = [](u32 argc, u32 first_index) {
        std::string t = "fn g (params=" + std::to_string(argc) + ", locals=0, regs=" + std::to_string(argc + 1) +
                        "):\n  result i64\n  bb0:\n    ret %r0\n";
        t += "fn f (params=1, locals=0, regs=2):\n  result i64\n  bb0:\n";
        for (u32 i = 0; i < argc; i++) t += "    arg %r0, " + std::to_string(i == 0 ? first_index : i) + "\n";
        t += "    %r1 = call @g, argc=" + std::to_string(argc) + "\n    ret %r1\n";
        return Planned(t, "f").made;
    };
    EXPECT_TRUE(call(31, 0));
    EXPECT_TRUE(call(32, 0));
    EXPECT_FALSE(call(33, 0));
    EXPECT_FALSE(call(1, 32));  // an argument index past 31
    EXPECT_FALSE(call(1, 31));  // index 31 given, index 0 missing
}

// t = a + b stored to a local that lives in a register: the add writes the
// local itself and the store dies, unless something between them touches
// the local or the value has another reader.
TEST(A64Plan, StoresIntoTheirDefinitions) {
    auto into = [](const std::string &body, u32 def_k, u32 store_k) {
        Planned p("fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                  "fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i64\n  bb0:\n" + body +
                      "    %r7 = load 0\n    ret %r7\n",
                  "f");
        EXPECT_TRUE(p.made) << body;
        if (!p.made) return false;
        bool moved = p.at(0, def_k).in.dst == 8 && p.at(0, store_k).dead;
        EXPECT_TRUE(moved || (p.at(0, def_k).in.dst != 8 && !p.at(0, store_k).dead)) << body;
        return moved;
    };
    EXPECT_TRUE(into("    %r2 = add %r0, %r1\n    store 0, %r2\n", 0, 1));
    EXPECT_TRUE(into("    %r2 = mul %r0, %r1\n    %r3 = sub %r0, %r1\n    store 0, %r2\n    %r4 = add %r3, %r3\n", 0, 2));
    // A read or a write of the local between them.
    EXPECT_FALSE(into("    store 0, %r1\n    %r2 = add %r0, %r1\n    %r3 = load 0\n    store 0, %r2\n"
                      "    arg %r3, 0\n    %r4 = call @g, argc=1\n", 1, 3));
    EXPECT_FALSE(into("    %r2 = add %r0, %r1\n    store 0, %r1\n    store 0, %r2\n", 0, 2));
    // Another reader of the value, or the store in another block.
    EXPECT_FALSE(into("    %r2 = add %r0, %r1\n    store 0, %r2\n    arg %r2, 0\n    %r4 = call @g, argc=1\n", 0, 1));
    Planned apart("fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i64\n  bb0:\n    %r2 = add %r0, %r1\n"
                  "    jump bb1\n  bb1:\n    store 0, %r2\n    %r7 = load 0\n    ret %r7\n",
                  "f");
    ASSERT_TRUE(apart.made);
    EXPECT_EQ(apart.at(0, 0).in.dst, 2u);
    EXPECT_FALSE(apart.at(1, 0).dead);
    // A local of another kind, and a local whose address is taken.
    Planned kinds("fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i32\n  bb0:\n    %r2 = add %r0, %r1\n"
                  "    store 0, %r2\n    %r7 = load 0\n    ret %r7\n",
                  "f");
    ASSERT_TRUE(kinds.made);
    EXPECT_FALSE(kinds.at(0, 1).dead);
    Planned addr("fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i64\n  bb0:\n    %r3 = local_addr 0\n"
                 "    %r2 = add %r0, %r1\n    store 0, %r2\n    %r7 = load_ptr %r3 !extra=8\n    ret %r7\n",
                 "f");
    ASSERT_TRUE(addr.made);
    EXPECT_FALSE(addr.at(0, 2).dead);
}

// A value also passed to a call is read there: a load whose value is passed
// keeps writing its own register rather than the cast's after it.
TEST(A64Plan, PassedValuesCountAsRead) {
    Planned p("fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
              "fn f (params=1, locals=0, regs=5):\n  result i64\n  kinds: r1=i64 r2=u32\n  bb0:\n"
              "    %r1 = load_ptr %r0 !extra=4\n    %r2 = cast %r1 !extra=0x0805\n    arg %r1, 0\n"
              "    %r3 = call @g, argc=1\n    %r4 = add %r3, %r2\n    ret %r4\n",
              "f");
    ASSERT_TRUE(p.made);
    EXPECT_EQ(p.at(0, 0).in.dst, 1u);
    EXPECT_FALSE(p.at(0, 1).dead);
}

// A register loaded from a local is read as the local itself where the
// local still holds what was loaded: in the load's block, or down a chain
// of only predecessors; a store to the local between, another path in, or
// an argument passing the register keeps the load.
TEST(A64Plan, LoadsForwardedFromTheirLocals) {
    const std::string head = "fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                             "fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i64\n";
    Planned same(head + "  bb0:\n    store 0, %r1\n    %r2 = load 0\n    %r3 = add %r2, %r0\n    %r4 = mul %r3, %r2\n"
                        "    ret %r4\n",
                 "f");
    ASSERT_TRUE(same.made);
    EXPECT_TRUE(same.at(0, 1).dead);
    EXPECT_EQ(same.at(0, 2).in.a.value, 8);
    EXPECT_EQ(same.at(0, 3).in.b.value, 8);
    // Down a chain of single predecessors: bb1 and bb2 have only bb0 and bb1.
    Planned chain(head + "  bb0:\n    store 0, %r1\n    %r2 = load 0\n    jump bb1\n  bb1:\n    jump bb2\n"
                         "  bb2:\n    %r3 = add %r2, %r0\n    ret %r3\n",
                  "f");
    ASSERT_TRUE(chain.made);
    EXPECT_TRUE(chain.at(0, 1).dead);
    EXPECT_EQ(chain.at(2, 0).in.a.value, 8);
    // A store to the local between the load and the read.
    Planned stored(head + "  bb0:\n    store 0, %r1\n    %r2 = load 0\n    store 0, %r0\n    %r3 = add %r2, %r0\n"
                          "    %r5 = load 0\n    %r4 = add %r3, %r5\n    ret %r4\n",
                   "f");
    ASSERT_TRUE(stored.made);
    EXPECT_FALSE(stored.at(0, 1).dead);
    EXPECT_EQ(stored.at(0, 3).in.a.value, 2);
    // A join of two paths: its read keeps the register.
    Planned join(head + "  bb0:\n    store 0, %r1\n    %r2 = load 0\n    %r6 = cmp_lt %r0, %r1\n    branch %r6, bb1, bb2\n"
                        "  bb1:\n    store 0, %r0\n    jump bb2\n  bb2:\n    %r3 = add %r2, %r0\n    %r5 = load 0\n"
                        "    %r4 = add %r3, %r5\n    ret %r4\n",
                 "f");
    ASSERT_TRUE(join.made);
    EXPECT_FALSE(join.at(0, 1).dead);
    EXPECT_EQ(join.at(2, 0).in.a.value, 2);
    // Passed to a call: the argument keeps the register and the load stays.
    Planned passed(head + "  bb0:\n    store 0, %r1\n    %r2 = load 0\n    %r3 = add %r2, %r0\n    arg %r2, 0\n"
                          "    %r4 = call @g, argc=1\n    %r5 = add %r3, %r4\n    ret %r5\n",
                   "f");
    ASSERT_TRUE(passed.made);
    EXPECT_FALSE(passed.at(0, 1).dead);
    EXPECT_EQ(passed.at(0, 3).in.a.value, 2);
    // A load into a register of another kind is not forwarded.
    Planned kind("fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i64 r2=u64\n  bb0:\n    store 0, %r1\n"
                 "    %r2 = load 0\n    %r3 = add %r2, %r0\n    ret %r3\n",
                 "f");
    ASSERT_TRUE(kind.made);
    EXPECT_FALSE(kind.at(0, 1).dead);
}

// The stores of a small arm of a branch stay stores, so that the arm can
// become a conditional select; the same arm with a call in it computes
// into the local.
TEST(A64Plan, SmallArmStoresAreNotComputedIntoTheirLocals) {
    auto arm_kept = [](const std::string &arm) {
        Planned p("fn g (params=1, locals=0, regs=1):\n  result i64\n  bb0:\n    ret %r0\n"
                  "fn f (params=2, locals=1, regs=8):\n  result i64\n  kinds: l0=i64\n  bb0:\n    store 0, %r0\n"
                  "    %r6 = cmp_lt %r0, %r1\n    branch %r6, bb1, bb2\n  bb1:\n" + arm + "    jump bb2\n"
                  "  bb2:\n    %r7 = load 0\n    ret %r7\n",
                  "f");
        EXPECT_TRUE(p.made) << arm;
        if (!p.made) return false;
        const A64PlanIns &st = p.at(1, 1);
        return st.in.op == TAC_STORE && !st.dead;
    };
    EXPECT_TRUE(arm_kept("    %r2 = add %r0, %r1\n    store 0, %r2\n"));
    EXPECT_TRUE(arm_kept("    %r2 = mul %r0, %r1\n    store 0, %r2\n"));
    EXPECT_FALSE(arm_kept("    %r2 = add %r0, %r1\n    store 0, %r2\n    arg %r0, 0\n    %r3 = call @g, argc=1\n"));
}
