#include <gtest/gtest.h>

#include <string>

#include "tac/tac_global_loads.h"
#include "tac_int_eval.h"
#include "tac_roundtrip.h"

namespace {

struct GlobalLoadsFixture : TacTextFixture {};

u32 loads_in(const TacModule *m, u32 fi) {
    u32 n = 0;
    const TacFn &f = m->fns[fi];
    for (u32 b = 0; b < f.block_count; b++)
        for (u32 i = 0; i < f.blocks[b].instr_count; i++) n += f.blocks[b].instrs[i].op == TAC_LOAD_GLOBAL;
    return n;
}

const std::string k_globals = "global [0] g kind=i64 init=5\nglobal [1] h kind=i64 init=7\n";
// set_h writes h only; via_h reaches set_h through a call; set_g writes g.
const std::string k_writers =
    "fn set_h (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 40\n    store_global 1, %r0\n    ret\n"
    "fn via_h (params=0, locals=0, regs=0):\n  bb0:\n    call @set_h, argc=0\n    ret\n"
    "fn set_g (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 30\n    store_global 0, %r0\n    ret\n"
    "fn via_g (params=0, locals=0, regs=0):\n  bb0:\n    call @set_g, argc=0\n    ret\n";
const std::string k_head = "fn f (params=1, locals=0, regs=8):\n  bb0:\n";
const std::string k_sum = "    %r7 = add %r1, %r2\n    ret %r7\n";

// Each case: the body of f (one parameter, registers up to r7), the loads of
// a global left in it, and f's result (for the argument 1) the same before
// and after, with the globals as they were.
TEST_F(GlobalLoadsFixture, KnownLoadsGoAndOthersStay) {
    struct Case {
        const char *what;
        std::string body;
        u32 loads;
    } cases[] = {
        {"load again", "    %r1 = load_global 0\n    %r2 = load_global 0\n" + k_sum, 1},
        {"load after a store of a word", "    %r3 = const_int 9\n    store_global 0, %r3\n    %r1 = load_global 0\n"
                                         "    %r2 = load_global 0\n" + k_sum, 0},
        {"a parameter stored", "    store_global 0, %r0\n    %r1 = load_global 0\n    %r2 = add %r1, %r0\n    ret %r2\n", 0},
        {"across a call writing another variable",
         "    %r1 = load_global 0\n    call @via_h, argc=0\n    %r2 = load_global 0\n" + k_sum, 1},
        {"across a call writing it", "    %r1 = load_global 0\n    call @set_g, argc=0\n    %r2 = load_global 0\n" + k_sum, 2},
        {"across a call of a call writing it",
         "    %r1 = load_global 0\n    call @via_g, argc=0\n    %r2 = load_global 0\n" + k_sum, 2},
        {"after a store of the variable", "    %r1 = load_global 0\n    %r3 = const_int 11\n    store_global 0, %r3\n"
                                          "    %r2 = load_global 0\n" + k_sum, 1},
        {"another variable's store between", "    %r1 = load_global 0\n    %r3 = const_int 11\n    store_global 1, %r3\n"
                                             "    %r2 = load_global 0\n" + k_sum, 1},
        {"along a run into a block entered once",
         "    %r1 = load_global 0\n    branch %r0, bb1, bb2\n  bb1:\n    %r2 = load_global 0\n" + k_sum +
             "  bb2:\n    ret %r1\n", 1},
        {"at a join", "    %r1 = load_global 0\n    branch %r0, bb1, bb2\n  bb1:\n    jump 2 -> bb2\n  bb2:\n"
                      "    %r2 = load_global 0\n" + k_sum, 2},
        {"its register read at a join past the run",
         "    %r1 = load_global 0\n    branch %r0, bb1, bb2\n  bb1:\n    %r2 = load_global 0\n    jump 3 -> bb3\n"
         "  bb2:\n    jump 3 -> bb3\n  bb3:\n" + k_sum, 2},
        {"a register written twice", "    %r1 = load_global 0\n    %r2 = load_global 0\n    %r2 = add %r2, %r0\n" + k_sum, 2},
        {"the holder written again", "    %r1 = load_global 0\n    %r1 = add %r1, %r0\n    %r2 = load_global 0\n" + k_sum, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TacModule *m = read(k_globals + k_writers + k_head + c.body);
        ASSERT_NE(m, nullptr);
        const u32 fi = fn_named(m, "f");
        IntEval before(m);
        const u64 want = before.run(fi, {1});
        ASSERT_FALSE(before.failed);
        tac_share_global_loads(m);
        EXPECT_EQ(loads_in(m, fi), c.loads);
        IntEval after(m);
        EXPECT_EQ(after.run(fi, {1}), want);
        EXPECT_FALSE(after.failed);
        EXPECT_EQ(after.words, before.words);
        EXPECT_TRUE(tac_round_trips(m));
    }
}

// Where a store through a pointer, a call out of view or a narrow store may
// change what a second load gives, or a register read before its one write
// was stored, the function is left exactly as it was.
TEST_F(GlobalLoadsFixture, LeftAloneWhereMemoryOrCodeIsOutOfView) {
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"the variable's address taken elsewhere",
         "fn addr (params=0, locals=0, regs=1):\n  kinds: r0=ptr\n  bb0:\n    %r0 = global_addr 0\n    ret %r0\n" + k_head +
             "    %r1 = load_global 0\n    %r3 = const_int 1\n    store_ptr %r0, %r3\n    %r2 = load_global 0\n" + k_sum},
        {"a call of a declaration", "fn ext (params=0, locals=0, regs=0):\n" + k_head +
                                        "    %r1 = load_global 0\n    call @ext, argc=0\n    %r2 = load_global 0\n" + k_sum},
        {"a declaration called by a callee",
         "fn ext (params=0, locals=0, regs=0):\nfn mid (params=0, locals=0, regs=0):\n  bb0:\n    call @ext, argc=0\n    ret\n" +
             k_head + "    %r1 = load_global 0\n    call @mid, argc=0\n    %r2 = load_global 0\n" + k_sum},
        {"an indirect call", "fn one (params=0, locals=0, regs=0):\n  bb0:\n    ret\n" + k_head +
                                 "    %r1 = load_global 0\n    %r3 = fn_addr @one\n    call_ind %r3, argc=0\n"
                                 "    %r2 = load_global 0\n" + k_sum},
        {"a narrow store", "fn f (params=1, locals=0, regs=8):\n  kinds: r3=i32 r2=i32\n  bb0:\n    %r3 = const_int 9\n"
                           "    store_global 0, %r3\n    %r2 = load_global 0\n    ret %r2\n"},
        {"a register stored before its one write",
         "fn f (params=1, locals=0, regs=8):\n  bb0:\n    jump 1 -> bb1\n  bb1:\n    store_global 0, %r3\n"
         "    %r2 = load_global 0\n    %r3 = add %r0, %r0\n    ret %r2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TacModule *m = read(k_globals + c.text);
        ASSERT_NE(m, nullptr);
        const std::string before = tac_text_of(m);
        TacGlobalLoadCounts counts = {};
        tac_share_global_loads(m, &counts);
        EXPECT_EQ(counts.dropped, 0u);
        EXPECT_EQ(tac_text_of(m), before);
    }
}

// The write sets spread through a chain of calls in one step per call edge
// and change of a set, not once per function and round: a chain of n
// callers above one writer costs work linear in n.
TEST_F(GlobalLoadsFixture, WriteSetsSpreadInLinearWork) {
    auto chain = [](u32 n) {
        std::string t = k_globals + "fn c0 (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 1\n    store_global 1, %r0\n    ret\n";
        for (u32 i = 1; i < n; i++)
            t += "fn c" + std::to_string(i) + " (params=0, locals=0, regs=0):\n  bb0:\n    call @c" + std::to_string(i - 1) +
                 ", argc=0\n    ret\n";
        return t + "fn f (params=0, locals=0, regs=3):\n  bb0:\n    %r0 = load_global 0\n    call @c" + std::to_string(n - 1) +
               ", argc=0\n    %r1 = load_global 0\n    %r2 = add %r0, %r1\n    ret %r2\n";
    };
    u64 steps[2];
    const u32 sizes[2] = {100, 400};
    for (u32 k = 0; k < 2; k++) {
        TacModule *m = read(chain(sizes[k]));
        ASSERT_NE(m, nullptr);
        TacGlobalLoadCounts counts = {};
        tac_share_global_loads(m, &counts);
        EXPECT_EQ(counts.dropped, 1u);  // c0's write of h reaches f's call, g stays known
        steps[k] = counts.steps;
    }
    EXPECT_LT(steps[1], 5 * steps[0]);
}

}  // namespace
