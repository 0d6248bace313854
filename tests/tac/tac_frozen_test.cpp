/*
 * Tests the pass that guards stores against frozen memory, first by its effect on the module's
 * text and then by running the rewritten code. Most modules are put together from two shared
 * pieces of text, the runtime functions with their range globals and a function with one store. In
 * the run, the check function passes its arguments on to a bodiless function, which the evaluator
 * hands to frozen_os, so a call to the check leaves its arguments in a FrozenRun.
 */
#include <gtest/gtest.h>

#include <string>

#include "tac/tac_frozen.h"
#include "tac_int_eval.h"
#include "tac_roundtrip.h"

namespace {

struct FrozenFixture : TacTextFixture {};

const std::string k_runtime =
    "global [0] __rt_fz_min kind=i64\nglobal [1] __rt_fz_max kind=i64\n"
    "fn task_freeze (params=0, locals=0, regs=0):\n  module 1\n  bb0:\n    ret\n"
    "fn rt_frozen_check (params=3, locals=0, regs=3):\n  module 1\n  bb0:\n    ret\n";
// Has no terminator: each user appends ret, with or without a call to task_freeze before it.
const std::string k_store = "fn f (params=1, locals=0, regs=2):\n  bb0:\n    %r1 = const_int 1\n    store_ptr %r0, %r1\n";

TEST_F(FrozenFixture, LeftAloneWithoutTheWholeRuntime) {
    // In the last text, substr drops both globals and only the first is put back.
    const std::string cases[] = {
        k_runtime + k_store + "    ret\n",                               // task_freeze never called
        "module t0\n" + k_runtime + k_store + "    call @task_freeze, argc=0\n    ret\n",
        k_store + "    ret\n",
        "global [0] __rt_fz_min kind=i64\n" + k_runtime.substr(k_runtime.find("fn ")) + k_store +
            "    call @task_freeze, argc=0\n    ret\n",  // no __rt_fz_max
    };
    for (const std::string &text : cases) {
        TacModule *m = read(text);
        std::string before = tac_text_of(m);
        tac_add_frozen_checks(m);
        EXPECT_EQ(tac_text_of(m), before) << text;
    }
}

TEST_F(FrozenFixture, CheckedStoreRoundTrips) {
    TacModule *m = read(k_runtime + k_store + "    call @task_freeze, argc=0\n    ret\n");
    tac_add_frozen_checks(m);
    // Index 2 is f, behind the two runtime functions; guarding its store splits the single block
    // into four.
    EXPECT_EQ(m->fns[2].block_count, 4u);
    EXPECT_TRUE(tac_round_trips(m));
}

TEST_F(FrozenFixture, RuntimeAllocNeed) {
    // heap_alloc and int_to_str need the allocator, string_copy and string_drop do not, and a
    // module that already has a function named rt_alloc, even without a body, reports no need.
    struct Case {
        std::string text;
        bool need;
    } cases[] = {
        {"", false},
        {"fn f (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = heap_alloc !extra=8\n    ret\n", true},
        {"fn f (params=1, locals=0, regs=2):\n  bb0:\n    %r1 = int_to_str %r0\n    ret\n", true},
        {"fn f (params=1, locals=0, regs=2):\n  bb0:\n    %r1 = string_copy %r0\n    string_drop %r1\n    ret\n", false},
        {"fn f (params=0, locals=0, regs=1):\n  bb0:\n    %r0 = heap_alloc !extra=8\n    ret\n"
         "fn rt_alloc (params=1, locals=0, regs=1):\n", false},
    };
    for (const Case &c : cases) EXPECT_EQ(tac_needs_runtime_alloc(read(c.text)), c.need) << c.text;
}

struct FrozenRun {
    std::vector<u64> checks;  // address, length and write mark of each rt_frozen_check
};

u64 frozen_os(IntEval *, const TacFn &f, const std::vector<u64> &args, void *user) {
    EXPECT_EQ(std::string(f.name, f.name_len), "seen");
    auto *run = static_cast<FrozenRun *>(user);
    // Appended flat, three values per call, so one check gives a size of 3.
    run->checks.insert(run->checks.end(), args.begin(), args.end());
    return 0;
}

// A 4-byte store 16 bytes past a pointer parameter reaches rt_frozen_check
// with exactly those bytes when they may overlap [__rt_fz_min, __rt_fz_max),
// and not at all otherwise; the store itself happens either way.
TEST_F(FrozenFixture, CheckAtRunTime) {
    const std::string text =
        "global [0] __rt_fz_min kind=i64\nglobal [1] __rt_fz_max kind=i64\n"
        "fn seen (params=3, locals=0, regs=3):\n"
        "fn task_freeze (params=0, locals=0, regs=0):\n  module 1\n  bb0:\n    ret\n"
        "fn rt_frozen_check (params=3, locals=0, regs=4):\n  module 1\n  bb0:\n"
        "    arg %r0, 0\n    arg %r1, 1\n    arg %r2, 2\n    %r3 = call @seen, argc=3\n    ret\n"
        "fn main (params=1, locals=0, regs=2):\n  kinds: r0=ptr\n  bb0:\n    %r1 = const_int 7\n"
        "    store_field %r0, %r1, off=16 !extra=0x40000010\n    call @task_freeze, argc=0\n    ret\n";
    TacModule *m = read(text);
    tac_add_frozen_checks(m);
    // Finds the address first, because the rows are built from it. The fresh evaluator of each row
    // must return the same one, or the ranges would not line up with the store.
    IntEval probe(m);
    const u64 p = probe.alloc(64);
    struct Case {
        u64 min, max;
        bool checked;
    } cases[] = {
        {p, p + 64, true},        // frozen memory around the store
        {p + 19, p + 20, true},   // only its last byte
        {p + 20, p + 64, false},  // just after it
        {0, p, false},            // just below the pointer
        {0, p + 1, true},         // the base address is below the end: the exact test decides
        {0, 0, false},            // nothing frozen
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("frozen [p + " + std::to_string(c.min - p) + ", p + " + std::to_string(c.max - p) + ")");
        IntEval ev(m);
        ASSERT_EQ(ev.alloc(64), p);
        // Words 0 and 1 are the two range globals, in the order the text declares them.
        ev.words[0] = c.min;
        ev.words[1] = c.max;
        FrozenRun run;
        ev.external = frozen_os;
        ev.user = &run;
        ev.run(fn_named(m, "main"), {p});
        ASSERT_FALSE(ev.failed);
        EXPECT_EQ(ev.read(p + 16, 4), 7u);
        // Both ranges are half-open: [p + 19, p + 20) shares byte p + 19 with the store, while [p
        // + 20, p + 64) shares none. For [0, p + 1) the check is called, but p + 1 is not above p
        // + 16, so only the number of values is compared.
        bool exact = c.min < p + 20 && c.max > p + 16;
        if (c.checked && exact)
            EXPECT_EQ(run.checks, (std::vector<u64>{p + 16, 4, 0}));
        else if (c.checked)  // let through to the exact test, which finds no overlap
            EXPECT_EQ(run.checks.size(), 3u);
        else
            EXPECT_TRUE(run.checks.empty());
    }
}

}  // namespace
