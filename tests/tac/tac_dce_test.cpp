#include <gtest/gtest.h>

#include <string>

#include "codegen/pool.h"
#include "tac/tac_dce.h"
#include "tac_roundtrip.h"

namespace {

struct DceFixture : TacTextFixture {
    static bool dead(const TacModule *m, const char *name) { return m->fns[index_of(m, name)].dead != 0; }
};

const char k_fn_g[] = "fn g (params=0, locals=0, regs=0):\n  bb0:\n    ret\n";

TEST_F(DceFixture, NoEntryPointChangesNothingAndALaterCallRuns) {
    TacModule *m = read(k_fn_g);
    std::string before = tac_text_of(m);
    EXPECT_FALSE(tac_dce(m, nullptr));
    EXPECT_EQ(tac_text_of(m), before);
    tac_fn_create(m, "__test_x", 8, 0);
    tac_block_create(&m->fns[1]);
    EXPECT_TRUE(tac_dce(m, nullptr));
    EXPECT_TRUE(m->fns[0].dead);
    EXPECT_FALSE(tac_dce(m, nullptr));  // at most once
}

// g is called only where pick's parameter is non-zero.
std::string folding_module(const std::string &arg_setup) {
    return "fn main (params=0, locals=0, regs=2):\n  bb0:\n" + arg_setup +
           "    arg %r0, 0\n    call @pick, argc=1\n    ret\n"
           "fn other (params=0, locals=0, regs=1):\n  flags: export\n  bb0:\n    %r0 = const_int 0\n"
           "    arg %r0, 0\n    call @pick, argc=1\n    ret\n"
           "fn pick (params=1, locals=0, regs=1):\n  bb0:\n    branch %r0, bb1, bb2\n  bb1:\n    call @g, argc=0\n"
           "    ret\n  bb2:\n    ret\n" +
           k_fn_g;
}

TEST_F(DceFixture, BranchOnAConstantParameterFolds) {
    struct Case {
        std::string setup;
        bool g_dead;
    } cases[] = {
        {"    %r0 = const_int 0\n", true},
        {"    %r0 = const_int 1\n", false},
        {"    %r0 = load_global 0\n", false},
        {"    %r0 = const_int 0\n    %r1 = const_int 2\n", true},
    };
    for (const Case &c : cases) {
        TacModule *m = read("global [0] x kind=i64\n" + folding_module(c.setup));
        ASSERT_TRUE(tac_dce(m, nullptr));
        EXPECT_EQ(dead(m, "g"), c.g_dead) << c.setup;
        EXPECT_TRUE(tac_round_trips(m));
    }
}

// Through a home local; not when the local's address is taken or the
// parameter is assigned.
TEST_F(DceFixture, HomeLocalsFoldOnlyWhenUntouched) {
    const std::string head =
        "fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 0\n    arg %r0, 0\n    call @pick, argc=1\n"
        "    ret\nfn pick (params=1, locals=1, regs=3):\n  bb0:\n    store 0, %r0\n";
    const std::string tail = "    %r1 = load 0\n    branch %r1, bb1, bb2\n  bb1:\n    call @g, argc=0\n    ret\n  bb2:\n    ret\n" +
                             std::string(k_fn_g);
    struct Case {
        std::string body;
        bool g_dead;
    } cases[] = {
        {"", true},
        {"    %r2 = local_addr 0\n", false},
        {"    %r0 = const_int 1\n", false},
        {"    store 0, %r0\n", false},  // two stores into the home in block 0
    };
    for (const Case &c : cases) {
        TacModule *m = read(head + c.body + tail);
        ASSERT_TRUE(tac_dce(m, nullptr));
        EXPECT_EQ(dead(m, "g"), c.g_dead) << c.body;
    }
}

TEST_F(DceFixture, AddressTakenInDeadCodeStaysLive) {
    TacModule *m = read(
        "fn main (params=0, locals=0, regs=1):\n  bb0:\n    ret\n  bb1:\n    %r0 = fn_addr @h\n    ret\n"
        "fn h (params=2, locals=0, regs=2):\n  bb0:\n    branch %r0, bb1, bb1\n  bb1:\n    ret\n");
    ASSERT_TRUE(tac_dce(m, nullptr));
    EXPECT_FALSE(dead(m, "h"));
}

TEST_F(DceFixture, DropNameMakesMainATrap) {
    TacModule *m = read("fn main (params=0, locals=2, regs=1):\n  flags: inline\n  bb0:\n    %r0 = const_int 1\n    ret %r0\n");
    TacDceOptions o = {0, "main", nullptr};
    ASSERT_TRUE(tac_dce(m, &o));
    const TacFn &f = m->fns[0];
    EXPECT_TRUE(f.dead);
    EXPECT_FALSE(f.is_inline);
    EXPECT_EQ(f.local_count, 0u);
    EXPECT_EQ(f.reg_count, 0u);
    ASSERT_EQ(f.block_count, 1u);
    EXPECT_EQ(f.blocks[0].instrs[0].op, static_cast<u32>(TAC_TRAP));
    EXPECT_EQ(m->unreachable_fn, m->fn_count);
    EXPECT_EQ(std::string(m->fns[1].name, m->fns[1].name_len), "__zirk_unreachable");
    EXPECT_EQ(m->fns[1].module_index, TAC_NONE);
}

TEST_F(DceFixture, NothingDeadAddsNothingButEmptiesDeadStrings) {
    TacModule *m = read("[0] \"unused\"\n[1] \"used\"\nfn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_str str[1]\n    ret\n");
    ASSERT_TRUE(tac_dce(m, nullptr));
    EXPECT_EQ(m->fn_count, 1u);
    EXPECT_EQ(m->unreachable_fn, 0u);
    EXPECT_EQ(m->str_count, 2u);
    EXPECT_EQ(tac_module_string_len(m, 0), 0u);
    EXPECT_EQ(tac_module_string_len(m, 1), 4u);
}

TEST_F(DceFixture, LibraryModeWithAnEmptyRootRangeKeepsEveryPub) {
    TacModule *m = read("fn a (params=0, locals=0, regs=0):\n  flags: pub\n  bb0:\n    ret\n"
                        "fn b (params=0, locals=0, regs=0):\n  flags: pub\n  bb0:\n    ret\n" + std::string(k_fn_g));
    TacDceOptions o = {1, nullptr, nullptr};
    ASSERT_TRUE(tac_dce(m, &o));
    EXPECT_FALSE(dead(m, "a"));
    EXPECT_FALSE(dead(m, "b"));
    EXPECT_TRUE(dead(m, "g"));
}

TEST_F(DceFixture, BlockEndingInATrapReachesEveryBlock) {
    TacModule *m = read("[0] \"t\"\nfn main (params=0, locals=0, regs=0):\n  bb0:\n    trap str[0]\n  bb1:\n    call @g, argc=0\n    ret\n" +
                        std::string(k_fn_g));
    ASSERT_TRUE(tac_dce(m, nullptr));
    EXPECT_FALSE(dead(m, "g"));
}

TEST_F(DceFixture, SwitchedOff) {
    TacModule *m = read("fn main (params=0, locals=0, regs=0):\n  bb0:\n    ret\n" + std::string(k_fn_g));
    zirk_set_dce(false);
    EXPECT_FALSE(zirk_dce_enabled());
    EXPECT_FALSE(tac_dce(m, nullptr));
    zirk_set_dce(true);
    EXPECT_TRUE(tac_dce(m, nullptr));
}

// A module of many functions, big enough that the parameters are scanned
// on the pool before the walks: the same functions and strings die on one
// thread and on many. Each p<i> branches on its parameter (directly, or
// through a home local, untouched or with its address taken) to call g<i>,
// which names string i and takes h<i>'s address; main passes 0 or 1.
std::string many_fns_module(u32 n) {
    std::string t;
    for (u32 i = 0; i < n; i++) t += "[" + std::to_string(i) + "] \"s" + std::to_string(i) + "\"\n";
    t += "fn main (params=0, locals=0, regs=1):\n  bb0:\n";
    for (u32 i = 0; i < n; i++)
        t += "    %r0 = const_int " + std::to_string(i % 3 == 0 ? 0 : 1) + "\n    arg %r0, 0\n    call @p" +
             std::to_string(i) + ", argc=1\n";
    t += "    ret\n";
    for (u32 i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        t += "fn p" + k + " (params=1, locals=1, regs=3):\n  bb0:\n";
        if (i % 4 == 0) t += "    branch %r0, bb1, bb2\n";
        else if (i % 4 == 1) t += "    store 0, %r0\n    %r1 = load 0\n    branch %r1, bb1, bb2\n";
        else if (i % 4 == 2) t += "    store 0, %r0\n    %r2 = local_addr 0\n    %r1 = load 0\n    branch %r1, bb1, bb2\n";
        else t += "    %r0 = const_int 1\n    branch %r0, bb1, bb2\n";
        t += "  bb1:\n    call @g" + k + ", argc=0\n    ret\n  bb2:\n    ret\n";
        t += "fn g" + k + " (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_str str[" + k + "]\n    %r0 = fn_addr @h" +
             k + "\n    ret\n";
        t += "fn h" + k + " (params=0, locals=0, regs=0):\n  bb0:\n    ret\n";
    }
    return t;
}

TEST_F(DceFixture, ManyFunctionsSameOnOneThreadAndOnMany) {
    const u32 n = 400;
    const std::string text = many_fns_module(n);
    // 8 and 16 threads cut the records' jobs finer than 64 functions.
    const u32 threads[] = {1, 2, 4, 8, 16};
    const u32 T = sizeof threads / sizeof threads[0];
    std::string dead_on[T], strings_on[T], text_on[T];
    u32 keep = codegen_threads();
    for (u32 k = 0; k < T; k++) {
        codegen_set_threads(threads[k]);
        TacModule *m = read(text);
        ASSERT_TRUE(tac_dce_on_threads(m, nullptr, threads[k]));
        for (u32 i = 0; i < m->fn_count; i++) dead_on[k] += m->fns[i].dead ? 'd' : 'l';
        for (u32 i = 0; i < n; i++) strings_on[k] += tac_module_string_len(m, i) ? 'l' : 'd';
        text_on[k] = tac_text_of(m);
        EXPECT_TRUE(tac_round_trips(m));
    }
    codegen_set_threads(keep);
    for (u32 k = 1; k < T; k++) {
        EXPECT_EQ(dead_on[0], dead_on[k]);
        EXPECT_EQ(strings_on[0], strings_on[k]);
        EXPECT_EQ(text_on[0], text_on[k]);
    }
    // g<i> (and with it string i and h<i>) is dead exactly where p<i>'s branch folds to 0.
    TacModule *m = read(text);
    ASSERT_TRUE(tac_dce(m, nullptr));
    for (u32 i = 0; i < n; i++) {
        bool folds = i % 3 == 0 && (i % 4 == 0 || i % 4 == 1);
        std::string k = std::to_string(i);
        EXPECT_EQ(dead(m, ("g" + k).c_str()), folds) << i;
        EXPECT_EQ(dead(m, ("h" + k).c_str()), folds) << i;
        EXPECT_EQ(tac_module_string_len(m, i) == 0, folds) << i;
    }
}

// Modules whose walks take every kind of step; each gets 150 functions no
// one calls (so that the bodies are read on threads) and must come out the
// same, text for text, on one thread and on four.
TEST_F(DceFixture, EveryStepSameOnOneThreadAndOnFour) {
    const std::string pick =
        "fn pick (params=1, locals=0, regs=1):\n  bb0:\n    branch %r0, bb1, bb2\n  bb1:\n    call @g, argc=0\n"
        "    ret\n  bb2:\n    ret\n";
    struct Case {
        const char *what;
        std::string text;
        bool g_dead;
    } cases[] = {
        // A constant whose low word is zero: the high word decides.
        {"high word", "fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 4294967296\n    arg %r0, 0\n"
                      "    call @pick, argc=1\n    ret\n" + pick + k_fn_g, false},
        {"negative", "fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int -1\n    arg %r0, 0\n"
                     "    call @pick, argc=1\n    ret\n" + pick + k_fn_g, false},
        {"zero", "fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 0\n    arg %r0, 0\n"
                 "    call @pick, argc=1\n    ret\n" + pick + k_fn_g, true},
        // An indirect call takes the pending argument: pick gets none.
        {"indirect", "fn main (params=0, locals=0, regs=2):\n  bb0:\n    %r0 = const_int 0\n    arg %r0, 0\n"
                     "    %r1 = fn_addr @h\n    call_ind %r1, argc=1\n    call @pick, argc=1\n    ret\n" + pick + k_fn_g +
                     "fn h (params=1, locals=0, regs=1):\n  bb0:\n    ret\n", false},
        // The second caller is walked later and makes the parameter vary:
        // pick is walked again.
        {"walked again", "fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 0\n    arg %r0, 0\n"
                         "    call @pick, argc=1\n    call @later, argc=0\n    ret\n"
                         "fn later (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 5\n    arg %r0, 0\n"
                         "    call @pick, argc=1\n    ret\n" + pick + k_fn_g, false},
        // Falling off a block's end reaches every block.
        {"falls off", "[0] \"t\"\nfn main (params=0, locals=0, regs=0):\n  bb0:\n    trap str[0]\n  bb1:\n"
                      "    call @g, argc=0\n    ret\n" + std::string(k_fn_g), false},
        // A branch on a value no parameter gives: both ways are walked.
        {"unknown branch", "global [0] x kind=i64\nfn main (params=0, locals=0, regs=1):\n  bb0:\n"
                           "    %r0 = load_global 0\n    branch %r0, bb1, bb2\n  bb1:\n    ret\n  bb2:\n"
                           "    call @g, argc=0\n    ret\n" + std::string(k_fn_g), false},
        // Only the code after a jump names g: nothing reaches it.
        {"after a jump", "fn main (params=0, locals=0, regs=0):\n  bb0:\n    jump bb2\n  bb1:\n    call @g, argc=0\n"
                         "    ret\n  bb2:\n    ret\n" + std::string(k_fn_g), true},
        // The address is taken in a block nothing reaches: g stays.
        {"address", "fn main (params=0, locals=0, regs=1):\n  bb0:\n    ret\n  bb1:\n    %r0 = fn_addr @g\n    ret\n" +
                    std::string(k_fn_g), false},
    };
    std::string pad;
    for (u32 i = 0; i < 150; i++)
        pad += "fn pad" + std::to_string(i) + " (params=1, locals=0, regs=1):\n  bb0:\n    branch %r0, bb1, bb1\n"
               "  bb1:\n    call @g, argc=0\n    ret\n";
    u32 keep = codegen_threads();
    codegen_set_threads(4);
    for (const Case &c : cases) {
        std::string out[2];
        for (u32 k = 0; k < 2; k++) {
            TacModule *m = read(c.text + pad);
            ASSERT_TRUE(tac_dce_on_threads(m, nullptr, k ? 4 : 1)) << c.what;
            EXPECT_EQ(dead(m, "g"), c.g_dead) << c.what;
            EXPECT_TRUE(dead(m, "pad0")) << c.what;
            out[k] = tac_text_of(m);
        }
        EXPECT_EQ(out[0], out[1]) << c.what;
    }
    codegen_set_threads(keep);
}

// A chain of 100,000 functions, half of them dead, and a wide caller: the
// work stays proportional to the module's size.
TEST_F(DceFixture, LinearInTheModuleSize) {
    const u32 n = 100000;
    u32 keep = codegen_threads();
    codegen_set_threads(4);
    for (u32 threads : {1u, 4u}) {
        TacModule *m = tac_module_create(a);
        tac_module_reserve_fns(m, n + 2);
        u64 size = 0;
        for (u32 i = 0; i < n; i++) {
            char *name = static_cast<char *>(zirk_arena_alloc(a, 16, 1));
            int len = snprintf(name, 16, i == 0 ? "main" : "f%u", i);
            TacFn *f = tac_fn_create(m, name, static_cast<u32>(len), 1);
            f->reg_count = 2;
            TacBlock *b = tac_block_create(f);
            TacInstr in = {};
            in.op = TAC_CONST_INT;
            in.dst = 1;
            tac_set_a(&in, TacOperand{static_cast<i64>(i % 3), TAC_OPND_IMM});
            tac_block_emit(b, &in);
            // Live functions call the next two live ones; odd ones call nothing.
            for (u32 next : {i + 2, i + 4}) {
                if (i % 2 || next >= n) continue;
                in = {};
                in.op = TAC_ARG;
                tac_set_a(&in, TacOperand{1, TAC_OPND_REG});
                tac_set_b(&in, TacOperand{0, TAC_OPND_IMM});
                tac_block_emit(b, &in);
                in = {};
                in.op = TAC_CALL;
                in.dst = TAC_NONE;
                tac_set_a(&in, TacOperand{next, TAC_OPND_IMM});
                in.extra = 1;
                tac_block_emit(b, &in);
            }
            in = {};
            in.op = TAC_RET;
            in.dst = TAC_NONE;
            tac_block_emit(b, &in);
            size += 1 + b->instr_count;
        }
        ASSERT_FALSE(zirk_arena_out_of_memory(a));
        ASSERT_TRUE(tac_dce_on_threads(m, nullptr, threads));
        u32 dead_count = 0;
        for (u32 i = 0; i < n; i++) dead_count += m->fns[i].dead;
        EXPECT_EQ(dead_count, n / 2);
        EXPECT_LE(tac_dce_work(), 16 * size) << "work " << tac_dce_work() << " for size " << size << " on " << threads;
    }
    codegen_set_threads(keep);
}

// Parameters from position 64 on never receive an argument: a function
// declared with millions of them costs no more work (or memory) than one
// with 64, and its branches on the first ones still fold.
TEST_F(DceFixture, HugeParameterCountCostsNoMore) {
    TacModule *m = read(
        "fn main (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = const_int 0\n    arg %r0, 0\n"
        "    call @f, argc=1\n    ret\n"
        "fn f (params=16777216, locals=0, regs=16777216):\n  bb0:\n    branch %r0, bb1, bb2\n"
        "  bb1:\n    call @g, argc=0\n    ret\n  bb2:\n    ret\n"
        "fn g (params=0, locals=0, regs=0):\n  bb0:\n    ret\n");
    ASSERT_TRUE(tac_dce(m, nullptr));
    EXPECT_FALSE(dead(m, "f"));
    EXPECT_TRUE(dead(m, "g"));
    EXPECT_LT(tac_dce_work(), 1000u);
}

}  // namespace
