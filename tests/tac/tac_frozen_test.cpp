#include <gtest/gtest.h>

#include <string>

#include "tac/tac_frozen.h"
#include "tac_roundtrip.h"

namespace {

struct FrozenFixture : ::testing::Test {
    ZirkArena *a = nullptr;
    void SetUp() override { a = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(a); }
    TacModule *read(const std::string &text) {
        std::string msg;
        TacModule *m = tac_read_text(a, text, &msg);
        EXPECT_NE(m, nullptr) << msg;
        return m;
    }
};

const std::string k_runtime =
    "global [0] __rt_fz_min kind=i64\nglobal [1] __rt_fz_max kind=i64\n"
    "fn task_freeze (params=0, locals=0, regs=0):\n  module 1\n  bb0:\n    ret\n"
    "fn rt_frozen_check (params=3, locals=0, regs=3):\n  module 1\n  bb0:\n    ret\n";
const std::string k_store = "fn f (params=1, locals=0, regs=2):\n  bb0:\n    %r1 = const_int 1\n    store_ptr %r0, %r1\n";

TEST_F(FrozenFixture, LeftAloneWithoutTheWholeRuntime) {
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
    EXPECT_EQ(m->fns[2].block_count, 4u);
    EXPECT_TRUE(tac_round_trips(m));
}

TEST_F(FrozenFixture, RuntimeAllocNeed) {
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

}  // namespace
